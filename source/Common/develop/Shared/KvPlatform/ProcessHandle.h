#pragma once

#include <sys/types.h>

#include <atomic>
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
/// The descriptor's number is not trusted: a host may close descriptors that it doesn't know, and the number
/// may then be given to one of its files, or to one of ours. A handle whose number is found to stand for
/// anything else tells nothing more and is never closed.
class ProcessHandle
{
public:
    /// Empty if the process no longer exists, or where the system has no such folders.
    static ProcessHandle Open(long long pid);

    ProcessHandle() = default;
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ~ProcessHandle();

    explicit operator bool() const { return mnDescriptor >= 0 && !mbLost; }
    long long GetPid() const { return mnPid; }

    /// The text of the process's link to its executable: empty once the process has begun to exit, and
    /// nothing if the handle is empty or lost or the system won't tell (as for another user's process).
    std::optional<std::string> GetExecutableLink() const;

private:
    ProcessHandle(int descriptor, long long pid, dev_t device, ino_t inode);
    void Swap(ProcessHandle& other) noexcept;
    /// Whether the number still stands for the folder that it was opened on. Once not, never again.
    bool IsOurs() const;

    int mnDescriptor = -1;
    long long mnPid = 0;
    dev_t mDevice = 0;
    ino_t mInode = 0;
    /// Relative to the folder: the link as the process's first thread has it.
    std::string msExecutableLink;
    mutable std::atomic<bool> mbLost{false};
};

} // namespace Kestrova::Platform
