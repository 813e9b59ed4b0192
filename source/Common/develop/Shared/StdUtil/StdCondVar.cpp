#include "StdUtil/StdCondVar.h"

#include "KvPlatform/Futex.h"

#include <algorithm>
#include <climits>
#include <utility>

using std::chrono::steady_clock;

namespace Kestrova::StdUtil {
namespace {

std::atomic<unsigned long> gnLooksInVain{0};

// With each failed look in a row after the first, the waits without a look double up to 127; with each
// stalled look, the time without looks doubles from 100 ms up to 6.4 s. Longer would only delay the return
// of looks that pay.
constexpr int kMostFailures = 8;
constexpr int kMostStalls = 7;

constexpr std::chrono::milliseconds QuietAfter(int stalls)
{
    return std::chrono::milliseconds(100) * (1 << (stalls - 1));
}

} // namespace

std::chrono::microseconds AdaptiveLook::Plan(Clock::time_point now)
{
    if (now < mNextLook)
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
        // A stall is forgiven only after looks have gone without one for as long as they were stopped, so
        // that a quota which every stretch of looks runs into keeps them stopped for ever longer.
        if (mnStalls > 0 && now - mStallFreeSince >= QuietAfter(mnStalls)) {
            --mnStalls;
            mStallFreeSince = now;
        }
        return;
    }
    mnFailures = std::min(mnFailures + 1, kMostFailures);
    mnWaitsWithoutLook = (1 << (mnFailures - 1)) - 1;
    if (outcome == Outcome::Stalled) {
        mnStalls = std::min(mnStalls + 1, kMostStalls);
        mNextLook = now + QuietAfter(mnStalls);
        mStallFreeSince = mNextLook;
    }
}

// The signaller counts first and then looks for waiters; a waiter is counted first and then looks at the
// signals. Both in sequentially consistent order, so either the signaller sees the waiter, or the waiter sees
// the signal (and the kernel looks at the word once more before it sleeps).

StdConditionVariable::Ticket StdConditionVariable::GetTicket() const
{
    return mnSignals.load();
}

void StdConditionVariable::Signal(bool all)
{
    mnSignals.fetch_add(1);
    if (mnWaiters.load() != 0)
        Platform::WakeWaiters(mnSignals, all ? INT_MAX : 1);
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
    // Not counted as a waiter meanwhile, so that the signaller makes no system call either.
    if (look != nullptr) {
        const auto start = steady_clock::now();
        if (const auto longest = look->Plan(start); longest > std::chrono::microseconds::zero()) {
            const auto [outcome, end] = LookFor(since, start, std::min(deadline, start + longest));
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
    return mnSignals.load() != since;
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
                if (now - last > AdaptiveLook::kLongGap)
                    return {Outcome::Stalled, now};
                return {now - last > AdaptiveLook::kShortGap ? Outcome::Preempted : Outcome::Caught, now};
            }
            Platform::RelaxWhileSpinning();
        }
        const auto now = steady_clock::now();
        if (now - last > AdaptiveLook::kLongGap)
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
