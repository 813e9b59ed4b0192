#include "StdUtil/StdCondVar.h"

#include "KvPlatform/Futex.h"

#include <algorithm>
#include <climits>

using std::chrono::steady_clock;

namespace Kestrova::StdUtil {
namespace {

std::atomic<unsigned long> gnLooksInVain{0};

} // namespace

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
                                              std::chrono::microseconds spin)
{
    // Not counted as a waiter meanwhile, so that the signaller makes no system call either.
    if (spin > std::chrono::microseconds::zero() && Platform::CanSpin()) {
        constexpr int kLooksBetweenClockReadings = 32;
        const auto until = std::min(deadline, steady_clock::now() + spin);
        do {
            for (int look = 0; look < kLooksBetweenClockReadings; ++look) {
                if (mnSignals.load() != since)
                    return true;
                Platform::RelaxWhileSpinning();
            }
        } while (steady_clock::now() < until);
        gnLooksInVain.fetch_add(1, std::memory_order_relaxed);
    }

    ++mnWaiters;
    while (mnSignals.load() == since && steady_clock::now() < deadline)
        Platform::WaitWhileEqual(mnSignals, since, deadline);
    --mnWaiters;
    return mnSignals.load() != since;
}

unsigned long CountLooksInVain()
{
    return gnLooksInVain.load(std::memory_order_relaxed);
}

} // namespace Kestrova::StdUtil
