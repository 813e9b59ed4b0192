#include "StdUtil/LookSchedule.h"

#include "KvPlatform/Timing.h"

#include <algorithm>

using std::chrono::milliseconds;

namespace Kestrova::StdUtil {
namespace {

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
    const milliseconds quiet =
        std::clamp(Since(mStart) / Timing::kQuietLookSlowing, Timing::kFirstQuietLook, mPace);
    // Rounded up, as the whole milliseconds since are rounded down: a paced look never comes early.
    const milliseconds untilLogged = mPace - Since(mLastLogged);
    if (quiet < untilLogged)
        return {quiet, false};
    return {std::max(untilLogged, milliseconds(0)), true};
}

} // namespace Kestrova::StdUtil
