#include "StdUtil/StdCondVar.h"

namespace Kestrova::StdUtil {

StdConditionVariable::Ticket StdConditionVariable::GetTicket() const
{
    const std::lock_guard lock(mMutex);
    return mnSignals;
}

void StdConditionVariable::Signal(bool all)
{
    {
        const std::lock_guard lock(mMutex);
        ++mnSignals;
    }
    if (all)
        mCondition.notify_all();
    else
        mCondition.notify_one();
}

bool StdConditionVariable::WaitForSignal(long long milliseconds)
{
    return WaitForSignal(milliseconds, GetTicket());
}

bool StdConditionVariable::WaitForSignal(long long milliseconds, Ticket since)
{
    if (milliseconds == 0)
        return false;

    std::unique_lock lock(mMutex);
    const auto isSignalled = [&] { return mnSignals != since; };
    if (milliseconds > 0)
        return mCondition.wait_for(lock, std::chrono::milliseconds(milliseconds), isSignalled);
    mCondition.wait(lock, isSignalled);
    return true;
}

} // namespace Kestrova::StdUtil
