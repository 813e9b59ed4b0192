#include "KvPlatform/Futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
              "the kernel sleeps on the word itself");
// The wait's deadline is on CLOCK_MONOTONIC, which is what the library's steady clock reads.
static_assert(std::chrono::steady_clock::is_steady);

namespace Kestrova::Platform {
namespace {

uint32_t* Address(const std::atomic<uint32_t>& word)
{
    return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(&word));
}

} // namespace

void WaitWhileEqual(const std::atomic<uint32_t>& word, uint32_t expected,
                    std::chrono::steady_clock::time_point deadline)
{
    timespec until{};
    const timespec* limit = nullptr;
    if (deadline != std::chrono::steady_clock::time_point::max()) {
        const auto since = std::chrono::nanoseconds(deadline.time_since_epoch()).count();
        until = {static_cast<time_t>(since / std::nano::den), static_cast<long>(since % std::nano::den)};
        limit = &until;
    }
    // Not a plain FUTEX_WAIT, whose time limit is relative. Every outcome, a timeout or EAGAIN included, is
    // left to the caller's next look.
    syscall(SYS_futex, Address(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, limit, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

void WakeWaiters(const std::atomic<uint32_t>& word, int count)
{
    syscall(SYS_futex, Address(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, count, nullptr, nullptr, 0);
}

} // namespace Kestrova::Platform
