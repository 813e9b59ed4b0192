#pragma once

#include "KvPlatform/OwnedDescriptor.h"

#include <sys/types.h>

#include <optional>
#include <string>

namespace Kestrova::Platform {

/// A process itself rather than its id, which the system gives to another process once this one has been
/// reaped: a descriptor of the process's folder in /proc, close-on-exec, held until the handle is destroyed.
/// It neither waits for nor reaps a child.
///
/// Not a pidfd: that turns readable only after the process has closed its descriptors, so for a moment a
/// server whose sockets are closed would still count as running. A process loses its executable as soon as
/// it begins to exit, and a look at that through the handle is one system call.
///
/// A handle whose descriptor is found to be no longer ours (see OwnedDescriptor) tells nothing more.
class ProcessHandle
{
public:
    /// Empty if the process no longer exists, or where the system has no such folders.
    static ProcessHandle Open(long long pid);

    ProcessHandle() = default;
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;

    explicit operator bool() const { return static_cast<bool>(mDescriptor); }
    long long GetPid() const { return mnPid; }

    /// The text of the process's link to its executable: empty once the process has begun to exit, and
    /// nothing if the handle is empty or lost or the system won't tell (as for another user's process).
    std::optional<std::string> GetExecutableLink() const;

private:
    ProcessHandle(OwnedDescriptor descriptor, long long pid);
    void Swap(ProcessHandle& other) noexcept;

    OwnedDescriptor mDescriptor;
    long long mnPid = 0;
    /// Relative to the folder: the link as the process's first thread has it.
    std::string msExecutableLink;
};

} // namespace Kestrova::Platform
