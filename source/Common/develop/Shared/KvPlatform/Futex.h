#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

/// Sleeping on a word of memory until another thread changes it. It carries no data: what the word announces
/// is read under a mutex, or through atomics, as anywhere else.
namespace Kestrova::Platform {

/// Returns once `word` may no longer hold `expected`, at a wake, at the deadline, or for no reason at all;
/// the caller looks again. The steady clock's greatest time point is no deadline.
void WaitWhileEqual(const std::atomic<uint32_t>& word, uint32_t expected,
                    std::chrono::steady_clock::time_point deadline);

/// Wakes up to `count` threads that wait on `word`.
void WakeWaiters(const std::atomic<uint32_t>& word, int count);

/// One step of such a look, which leaves the processor's core to other work for a moment.
inline void RelaxWhileSpinning()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace Kestrova::Platform
