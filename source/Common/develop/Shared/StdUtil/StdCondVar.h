#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace Kestrova::StdUtil {

/// A wake-up that is lost when nobody waits. It takes no lock, and a signal with nobody waiting costs no
/// system call.
class StdConditionVariable
{
public:
    /// A point in the sequence of signals. Take one before looking at the state that a signal announces, and
    /// a signal that falls between that look and the wait is not missed.
    using Ticket = uint32_t;
    Ticket GetTicket() const;

    void Signal(bool all);

    /// False if the time ran out. A negative time has no limit.
    bool WaitForSignal(long long milliseconds);
    bool WaitForSignal(long long milliseconds, Ticket since);
    /// `spin` is how long it looks for the signal before it sleeps, for a signal that is due within
    /// microseconds: one that comes meanwhile costs neither side a system call, and the waiter no wake-up.
    bool WaitForSignalUntil(std::chrono::steady_clock::time_point deadline, Ticket since,
                            std::chrono::microseconds spin = {});

private:
    std::atomic<Ticket> mnSignals{0};
    std::atomic<int> mnWaiters{0};
};

/// How many looks for a signal have ended without it in this process, each of which held a processor for
/// nothing: for tests.
unsigned long CountLooksInVain();

} // namespace Kestrova::StdUtil
