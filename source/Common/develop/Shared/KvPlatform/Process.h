#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

/// Finding, testing, launching and killing processes. An id that the system can't have is not running.
namespace Kestrova::Platform {

long long GetOwnProcessId();

/// This process's user, as the system counts who owns what: the effective user. The files that the process
/// makes are that user's (the file system's user follows it), and so are the server that it launches, which
/// keeps that user across the exec, and the server's files and sockets. So a host that is set-user-ID, or has
/// set its effective user, trusts what it and its server make, and only that. The tables' names carry the
/// real user instead (SharedMemory::GetNativeName), as the server names them: it has the host's real user
/// too.
unsigned GetOwnUserId();

/// Whether a process could have this id. No live process has any other.
bool CanBeProcessId(long long pid);

/// Empty when it can't be read.
std::string GetOwnExecutable();
std::string GetExecutableOfProcess(long long pid);

/// This user's processes (GetOwnUserId) whose executable can be read and is accepted by `isWanted`.
std::vector<long long> FindUserProcesses(const std::function<bool(const std::string& executable)>& isWanted);

/// Whether the process has the very folder that this one has at `folder`, an absolute path: false where it
/// has another one there, as in a mount namespace of its own, or has one where this process has none.
/// Nothing where that can't be told: the process is gone, its files are not ours to look into, or it has no
/// such folder (yet).
std::optional<bool> SeesSameFolder(long long pid, const std::string& folder);

struct ProcessStatus
{
    bool running = false;
    /// As the exit-code bits of a wait status read: the exit code of a child that has exited, and the signal
    /// that stopped a child that is stopped. 0 for any other id that a process could have (a child that runs
    /// or was killed by a signal, or another's process); -1 for an id that none could.
    long exitStatus = -1;
    std::string executable; ///< Empty when it can't be read.
};

/// When the process started, in clock ticks since the system did; 0 if it can't be read. With the id, it
/// tells a process from one that is given the same id after it.
unsigned long long GetProcessStartTime(long long pid);

/// A child that has ended or stopped is not running. Only a child that LaunchChild started is reaped here:
/// the host's own children are looked at without taking their exit statuses or stop reports.
ProcessStatus ProbeProcess(long long pid);

/// Starts a process that shares nothing with this one but the environment and the working folder, and
/// outlives it. Gives its id once it runs `executable`, or 0.
long long LaunchDetached(const std::string& executable, const std::vector<std::string>& arguments);

/// Starts a plain child and gives its id, or 0. The child exits with 255 if it can't run `executable`. It is
/// ours to reap, which ProbeProcess does once it has ended.
long long LaunchChild(const std::string& executable, const std::vector<std::string>& arguments);

bool KillProcess(long long pid);

/// Looks at the first `maxGroups` groups of the real user (this process's own, where that user has no entry
/// in the user database): a question about the one who runs the host, not about what the host owns.
bool IsUserInGroup(const std::string& name, size_t maxGroups);

} // namespace Kestrova::Platform
