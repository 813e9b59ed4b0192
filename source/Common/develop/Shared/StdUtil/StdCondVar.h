#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

namespace Kestrova::StdUtil {

/// Whether one waiter looks for its signal for a moment before it sleeps, learnt from how its own looks
/// ended, at no system call. A look pays only where the signal comes within it while the signaller runs on
/// another processor: then neither side makes a system call, and the waiter needs no wake-up. So a waiter
/// whose looks keep failing looks ever more rarely, at last once in 128 waits, and a catch wins the looks
/// back. A look fails where the signal comes later, and where it comes while the looking thread is off its
/// processor, which the signaller may have needed (a host narrowed to one). A look that is kept off its
/// processor for long (by a quota of processor time, or by other work) ends at once, and the waiter then
/// looks at no wait for a while, which grows while that keeps happening. For one waiting thread at a time.
class AdaptiveLook
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Outcome
    {
        Caught,
        Missed,
        /// The signal came while the look was off its processor.
        Preempted,
        /// The look was off its processor for longer than kLongGap.
        Stalled
    };

    /// Between two readings of the clock, a look that is not interrupted sees well under kShortGap pass.
    static constexpr std::chrono::microseconds kShortGap{4};
    static constexpr std::chrono::milliseconds kLongGap{1};

    explicit constexpr AdaptiveLook(std::chrono::microseconds longest) : mLongest(longest) {}

    /// How long to look before the wait that begins `now`; zero for not at all.
    std::chrono::microseconds Plan(Clock::time_point now);
    void Learn(Outcome outcome, Clock::time_point now);

private:
    const std::chrono::microseconds mLongest;
    /// Failed looks in a row: each one more after the first doubles the waits without a look after it.
    int mnFailures = 0;
    int mnWaitsWithoutLook = 0;
    /// Stalled looks lately; when looks may begin again; and since when they have not stalled.
    int mnStalls = 0;
    Clock::time_point mNextLook{};
    Clock::time_point mStallFreeSince{};
};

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
    /// With a `look`, for a signal that is often due within microseconds, it may look for the signal before
    /// it sleeps: one that comes meanwhile costs neither side a system call, and the waiter no wake-up.
    bool WaitForSignalUntil(std::chrono::steady_clock::time_point deadline, Ticket since,
                            AdaptiveLook* look = nullptr);

private:
    /// What ended the look, and when.
    std::pair<AdaptiveLook::Outcome, std::chrono::steady_clock::time_point>
    LookFor(Ticket since, std::chrono::steady_clock::time_point start,
            std::chrono::steady_clock::time_point until) const;

    std::atomic<Ticket> mnSignals{0};
    std::atomic<int> mnWaiters{0};
};

/// How many looks for a signal have ended without it in this process, each of which held a processor for
/// nothing: for tests.
unsigned long CountLooksInVain();

} // namespace Kestrova::StdUtil
