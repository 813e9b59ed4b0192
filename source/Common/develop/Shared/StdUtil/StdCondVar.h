#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Kestrova::StdUtil {

/// A wake-up that is lost when nobody waits.
class StdConditionVariable
{
public:
    /// A point in the sequence of signals. Take one before looking at the state that a signal announces, and
    /// a signal that falls between that look and the wait is not missed.
    using Ticket = uint64_t;
    Ticket GetTicket() const;

    void Signal(bool all);

    /// False if the time ran out. A negative time has no limit.
    bool WaitForSignal(long long milliseconds);
    bool WaitForSignal(long long milliseconds, Ticket since);

private:
    std::condition_variable mCondition;
    mutable std::mutex mMutex; ///< Guards mnSignals. A leaf.
    Ticket mnSignals = 0;
};

} // namespace Kestrova::StdUtil
