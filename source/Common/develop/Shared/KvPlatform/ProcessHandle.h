#pragma once

#include <optional>

namespace Kestrova::Platform {

/// A process itself rather than its id, which the system gives to another process once this one has been
/// reaped. Holds a descriptor, close-on-exec, until it is destroyed. It neither waits for nor reaps a child.
class ProcessHandle
{
public:
    /// Empty if the process no longer exists, or where the system refuses such handles (an old kernel, or a
    /// filter on system calls).
    static ProcessHandle Open(long long pid);

    ProcessHandle() = default;
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ~ProcessHandle();

    explicit operator bool() const { return mnDescriptor >= 0; }
    long long GetPid() const { return mnPid; }

    /// Whether the process has ended; one that has ended and not yet been reaped has. Empty if the handle is
    /// empty, or the system can't tell.
    std::optional<bool> HasEnded() const;

private:
    ProcessHandle(int descriptor, long long pid) : mnDescriptor(descriptor), mnPid(pid) {}

    int mnDescriptor = -1;
    long long mnPid = 0;
};

} // namespace Kestrova::Platform
