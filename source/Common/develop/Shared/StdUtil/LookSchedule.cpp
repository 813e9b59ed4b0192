#include "StdUtil/LookSchedule.h"

#include <algorithm>

using std::chrono::milliseconds;

namespace Kestrova::StdUtil {
namespace {

constexpr milliseconds kFirstStep{2};
// A quiet step is this part of the time waited so far. A look and the wake-up before it cost some 50 us of
// processor time: steps of 2 ms throughout would cost a few percent of a processor for as long as a wait
// lasts. In these, a wait looks three or four times in its second 100 ms, and after 400 ms at a 100 ms pace
// only the paced looks are left.
constexpr int kSlowing = 4;

milliseconds Since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
}

} // namespace

LookSchedule::LookSchedule(milliseconds pace) : mPace(pace), mStart(Clock::now()), mLastLogged(mStart) {}

LookSchedule::Look LookSchedule::Next(bool afterLogged)
{
    if (afterLogged)
        mLastLogged = Clock::now();
    const milliseconds quiet = std::clamp(Since(mStart) / kSlowing, kFirstStep, mPace);
    // Rounded up, as the whole milliseconds since are rounded down: a paced look never comes early.
    const milliseconds untilLogged = mPace - Since(mLastLogged);
    if (quiet < untilLogged)
        return {quiet, false};
    return {std::max(untilLogged, milliseconds(0)), true};
}

} // namespace Kestrova::StdUtil
