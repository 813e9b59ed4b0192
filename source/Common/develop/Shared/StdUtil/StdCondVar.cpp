#include "StdUtil/StdCondVar.h"

#include "KvPlatform/Futex.h"
#include "KvPlatform/Timing.h"

#include <algorithm>
#include <climits>
#include <utility>

using std::chrono::steady_clock;

namespace Kestrova::StdUtil {
namespace {

std::atomic<unsigned long> gnLooksInVain{0};

constexpr StallWatch::Clock::duration QuietAfter(int stalls)
{
    return Timing::kQuietAfterStall * (1 << (stalls - 1));
}

StallWatch gProcessStalls;

} // namespace

bool StallWatch::AllowsLooks(Clock::time_point now) const
{
    return now.time_since_epoch().count() >= mnQuietUntil.load(std::memory_order_relaxed);
}

void StallWatch::Stalled(Clock::time_point now)
{
    // Another waiter that the same stall held up finds the looks stopped already.
    if (!AllowsLooks(now))
        return;
    const int stalls = std::min(mnStalls.load(std::memory_order_relaxed) + 1, Timing::kMostStalls);
    mnStalls.store(stalls, std::memory_order_relaxed);
    const auto until = (now + QuietAfter(stalls)).time_since_epoch().count();
    mnStallFreeSince.store(until, std::memory_order_relaxed);
    mnQuietUntil.store(until, std::memory_order_relaxed);
}

void StallWatch::Caught(Clock::time_point now)
{
    // So that a quota which every stretch of looks runs into keeps them stopped for ever longer.
    int stalls = mnStalls.load(std::memory_order_relaxed);
    if (stalls == 0 || now.time_since_epoch().count() - mnStallFreeSince.load(std::memory_order_relaxed) <
                           QuietAfter(stalls).count())
        return;
    if (mnStalls.compare_exchange_strong(stalls, stalls - 1, std::memory_order_relaxed))
        mnStallFreeSince.store(now.time_since_epoch().count(), std::memory_order_relaxed);
}

std::chrono::microseconds AdaptiveLook::Plan(Clock::time_point now)
{
    if (std::exchange(mbLeaveOutNext, false) || !Stalls().AllowsLooks(now))
        return {};
    if (mnWaitsWithoutLook > 0) {
        --mnWaitsWithoutLook;
        return {};
    }
    return mLongest;
}

void AdaptiveLook::Learn(Outcome outcome, Clock::time_point now)
{
    if (outcome == Outcome::Caught) {
        // A failure on its own is often the other side's: its wake-up from a sleep delays its signal. So it
        // costs no look, and one catch ends the failures in a row.
        mnFailures = 0;
        Stalls().Caught(now);
        return;
    }
    mnFailures = std::min(mnFailures + 1, Timing::kMostFailures);
    mnWaitsWithoutLook = (1 << (mnFailures - 1)) - 1;
    if (outcome == Outcome::Stalled)
        Stalls().Stalled(now);
}

void AdaptiveLook::WokeUp(Clock::time_point slept, Clock::time_point signalled, Clock::time_point now)
{
    // An earlier signal was for an earlier wait.
    if (signalled < slept)
        return;
    if (now - signalled > Timing::kLongGap)
        Stalls().Stalled(now);
    else if (mSleeps == Sleeps::TellOfMissedCatches && signalled - slept <= mLongest)
        mnFailures = mnWaitsWithoutLook = 0;
}

StallWatch& AdaptiveLook::Stalls() const
{
    return mpStalls != nullptr ? *mpStalls : gProcessStalls;
}

// The signaller counts first and then looks for waiters; a waiter is counted first and then looks at the
// signals. Both in sequentially consistent order, so either the signaller sees the waiter, or the waiter sees
// the signal (and the kernel looks at the word once more before it sleeps).

StdConditionVariable::Ticket StdConditionVariable::GetTicket() const
{
    return mnSignals.load();
}

bool StdConditionVariable::Signal(bool all)
{
    // Before the count, where a waiter that wakes finds it. A waiter that was counted too late for this look
    // finds an older time, from before its wait, which it leaves out.
    // Before the signal: a waiter that it wakes may be looking again, for the next one, by the time that the
    // wake-up returns.
    const bool aWaiterLooks = mnLookers.load() != 0;
    if (mnWaiters.load() != 0)
        mnSignalledAt.store(steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    mnSignals.fetch_add(1);
    if (mnWaiters.load() != 0)
        Platform::WakeWaiters(mnSignals, all ? INT_MAX : 1);
    return aWaiterLooks;
}

bool StdConditionVariable::WaitForSignal(long long milliseconds)
{
    return WaitForSignal(milliseconds, GetTicket());
}

bool StdConditionVariable::WaitForSignal(long long milliseconds, Ticket since)
{
    if (milliseconds == 0)
        return false;
    return WaitForSignalUntil(milliseconds < 0
                                  ? steady_clock::time_point::max()
                                  : steady_clock::now() + std::chrono::milliseconds(milliseconds),
                              since);
}

bool StdConditionVariable::WaitForSignalUntil(steady_clock::time_point deadline, Ticket since,
                                              AdaptiveLook* look)
{
    steady_clock::time_point start;
    // Not counted as a waiter meanwhile, so that the signaller makes no system call either.
    if (look != nullptr) {
        start = steady_clock::now();
        if (const auto longest = look->Plan(start); longest > std::chrono::microseconds::zero()) {
            ++mnLookers;
            const auto [outcome, end] = LookFor(since, start, std::min(deadline, start + longest));
            --mnLookers;
            look->Learn(outcome, end);
            if (outcome != AdaptiveLook::Outcome::Caught)
                gnLooksInVain.fetch_add(1, std::memory_order_relaxed);
            if (mnSignals.load() != since)
                return true;
        }
    }

    ++mnWaiters;
    while (mnSignals.load() == since && steady_clock::now() < deadline)
        Platform::WaitWhileEqual(mnSignals, since, deadline);
    --mnWaiters;
    const bool signalled = mnSignals.load() != since;
    if (signalled && look != nullptr) {
        // Not at the deadline: a signal that woke another waiter leaves this one asleep until then.
        if (const auto now = steady_clock::now(); now < deadline) {
            const steady_clock::time_point signalledAt(
                steady_clock::duration(mnSignalledAt.load(std::memory_order_relaxed)));
            look->WokeUp(start, signalledAt, now);
        }
    }
    return signalled;
}

std::pair<AdaptiveLook::Outcome, steady_clock::time_point>
StdConditionVariable::LookFor(Ticket since, steady_clock::time_point start,
                              steady_clock::time_point until) const
{
    using Outcome = AdaptiveLook::Outcome;
    // Often enough that a longer gap between two readings of the clock means that the thread was off its
    // processor: it costs a small part of a glance.
    constexpr int kGlancesBetweenClockReadings = 8;
    for (auto last = start;;) {
        for (int glance = 0; glance < kGlancesBetweenClockReadings; ++glance) {
            if (mnSignals.load() != since) {
                const auto now = steady_clock::now();
                if (now - last > Timing::kLongGap)
                    return {Outcome::Stalled, now};
                return {now - last > Timing::kShortGap ? Outcome::Preempted : Outcome::Caught, now};
            }
            Platform::RelaxWhileSpinning();
        }
        const auto now = steady_clock::now();
        if (now - last > Timing::kLongGap)
            return {Outcome::Stalled, now};
        if (now >= until)
            return {Outcome::Missed, now};
        last = now;
    }
}

unsigned long CountLooksInVain()
{
    return gnLooksInVain.load(std::memory_order_relaxed);
}

} // namespace Kestrova::StdUtil
