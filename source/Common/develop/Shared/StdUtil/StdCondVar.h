#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

// The words of these waits:
// - A look: for a moment before it sleeps, a waiter reads the signal count over and over on its processor.
//   A signal that comes meanwhile costs neither side a system call, and the waiter no wake-up.
// - A catch: a look that sees its signal come while its thread is on its processor, which it tells by the
//   clock: within Timing::kShortGap of its last reading. Any other end of a look is a failure: the
//   signal came after the look, or while the look was off its processor, or the look stalled.
// - A stall: a waiter kept off its processor for longer than Timing::kLongGap: as long between two
//   readings of the clock in a look, or between its signal and its wake-up.

namespace Kestrova::StdUtil {

/// What the waits of a process find out about its processors. Stalls are the marks of a quota of processor
/// time that the process has used up, or of other work on its processors, where every look takes processor
/// time from the thread that it waits for. After a stall no look begins for a while
/// (Timing::kQuietAfterStall), which doubles with each stall not yet forgiven. A catch forgives one once the
/// looks have gone without a stall for as long as the quiet after that many. Any thread; no lock.
class StallWatch
{
public:
    using Clock = std::chrono::steady_clock;

    bool AllowsLooks(Clock::time_point now) const;
    void Stalled(Clock::time_point now);
    void Caught(Clock::time_point now);

private:
    std::atomic<Clock::rep> mnQuietUntil{0};
    std::atomic<Clock::rep> mnStallFreeSince{0};
    std::atomic<int> mnStalls{0};
};

/// Whether one waiter looks before it sleeps, learnt from how its own looks ended, at no system call. Only a
/// catch pays, and it needs the signaller to run on another processor: a look that was off its processor may
/// have kept the signaller from its own (a host narrowed to one). So a waiter whose looks keep failing looks
/// ever more rarely, at last once in 128 waits, and a catch wins the looks back. Stalls stop the looks of the
/// whole process for a while (see StallWatch). For one waiting thread at a time.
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
        /// The look was off its processor for longer than Timing::kLongGap.
        Stalled
    };

    enum class Sleeps
    {
        SayNothing,
        /// A wait without a look whose signal came within the look ends the waits without a look: for a
        /// waiter that looks only while its signaller runs on another processor.
        TellOfMissedCatches
    };

    /// With the stalls of the whole process, unless given others.
    explicit constexpr AdaptiveLook(std::chrono::microseconds longest, Sleeps sleeps = Sleeps::SayNothing,
                                    StallWatch* stalls = nullptr)
        : mLongest(longest), mSleeps(sleeps), mpStalls(stalls)
    {}

    /// How long to look before the wait that begins `now`; zero for not at all.
    std::chrono::microseconds Plan(Clock::time_point now);
    /// Whether the next wait goes without a look, whatever the looks before it found, and counts for nothing.
    void LeaveOutNextLook(bool leaveOut) { mbLeaveOutNext = leaveOut; }
    void Learn(Outcome outcome, Clock::time_point now);
    /// A wait that slept from `slept` was signalled at `signalled`, and its thread ran again at `now`.
    void WokeUp(Clock::time_point slept, Clock::time_point signalled, Clock::time_point now);

private:
    StallWatch& Stalls() const;

    const std::chrono::microseconds mLongest;
    const Sleeps mSleeps;
    StallWatch* const mpStalls;
    /// Failed looks in a row: each one more after the first doubles the waits without a look after it.
    int mnFailures = 0;
    int mnWaitsWithoutLook = 0;
    bool mbLeaveOutNext = false;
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

    /// Whether a waiter was looking for the signal, which it sees without a wake-up.
    bool Signal(bool all);

    /// False if the time ran out. A negative time has no limit.
    bool WaitForSignal(long long milliseconds);
    bool WaitForSignal(long long milliseconds, Ticket since);
    /// With a `look`, for a signal that is often due within microseconds, it may look for the signal before
    /// it sleeps: one that comes meanwhile costs neither side a system call, and the waiter no wake-up. The
    /// look learns how the wait went.
    bool WaitForSignalUntil(std::chrono::steady_clock::time_point deadline, Ticket since,
                            AdaptiveLook* look = nullptr);

private:
    /// What ended the look, and when.
    std::pair<AdaptiveLook::Outcome, std::chrono::steady_clock::time_point>
    LookFor(Ticket since, std::chrono::steady_clock::time_point start,
            std::chrono::steady_clock::time_point until) const;

    std::atomic<Ticket> mnSignals{0};
    std::atomic<int> mnWaiters{0};
    std::atomic<int> mnLookers{0};
    /// When a signal last found a waiter counted, on the steady clock.
    std::atomic<std::chrono::steady_clock::rep> mnSignalledAt{0};
};

/// How many looks for a signal have ended without it in this process, each of which held a processor for
/// nothing: for tests.
unsigned long CountLooksInVain();

} // namespace Kestrova::StdUtil
