#pragma once

#include "KvPlatform/Cancellation.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace Kestrova::Platform {

/// A lock shared by name between all processes and users of the machine: a POSIX semaphore that counts 1
/// when free. It does not notice a holder's death, so its users wait with a deadline and then break it.
///
/// Safe for any number of threads. Failures throw boost::interprocess::interprocess_exception.
class NamedLock
{
    class Semaphore;

public:
    /// Releases the very semaphore that was taken, even if the name has been given to another since.
    class Hold
    {
    public:
        Hold() = default;
        Hold(Hold&&) noexcept = default;
        Hold& operator=(Hold&& other) noexcept;
        ~Hold();

        explicit operator bool() const { return mpSemaphore != nullptr; }
        void Release();
        /// Leaves the lock taken, for a later NamedLock::Release.
        void Keep() { mpSemaphore.reset(); }

    private:
        friend class NamedLock;
        std::shared_ptr<Semaphore> mpSemaphore;
    };

    /// Opens nothing yet. `name` has no leading slash.
    explicit NamedLock(std::string name);

    /// Opens the semaphore that has the name now, creating it with mode 0666 if there is none, unless one is
    /// open already: that one stays, even if it has lost the name since.
    void Open();

    /// Tries at least once. The hold is empty if the deadline passed or the wait was cancelled.
    Hold TakeBefore(std::chrono::steady_clock::time_point deadline, const Cancellation& cancellation = {});

    /// Frees the lock whoever holds it. A free lock stays as it is.
    void Release();

    /// Removes the name, so that the next taker makes a new semaphore. False if another user owns it.
    bool RemoveName();

    /// Frees a stuck lock: removes its name or, where that is not allowed, releases the stale hold.
    void Break();

private:
    std::shared_ptr<Semaphore> Opened();
    std::shared_ptr<Semaphore> Reopen();

    const std::string msName;
    std::mutex mMutex; ///< Guards mpSemaphore. Comes after all others, and is not held while waiting.
    std::shared_ptr<Semaphore> mpSemaphore;
};

} // namespace Kestrova::Platform
