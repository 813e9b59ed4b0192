#include "StdUtil/Timer.h"

namespace Kestrova::StdUtil {

bool Timer::Start(std::chrono::milliseconds interval, Callback callback)
{
    if (callback)
        mCallback = std::move(callback);
    if (!mCallback)
        return false;

    // The loop has its own copy, so the callback may restart or destroy this timer.
    mLoopTimer.emplace(interval, [copy = mCallback, this] { TimerProc(copy, this); });
    return true;
}

bool Timer::Stop()
{
    mLoopTimer.reset();
    return true;
}

void Timer::TimerProc(const Callback& callback, void* timer)
{
    callback(timer);
}

} // namespace Kestrova::StdUtil
