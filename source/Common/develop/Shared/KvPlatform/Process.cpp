#include "KvPlatform/Process.h"

#include "KvPlatform/ProcFileSystem.h"
#include "KvPlatform/ScopeExit.h"
#include "KvPlatform/Thread.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace Kestrova::Platform {
namespace {

constexpr int kExecFailed = 255;

// To kill and waitpid, 0 and negative numbers mean whole groups of processes, and so does an id that wraps.
bool IsValidId(long long pid)
{
    return pid >= 1 && pid <= std::numeric_limits<pid_t>::max();
}

std::string ProcPath(long long pid, const char* entry)
{
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

/// Gives 0, or the error number.
int ReadExecutable(const std::string& link, std::string& executable)
{
    char buffer[PATH_MAX];
    const ssize_t size = readlink(link.c_str(), buffer, sizeof buffer);
    if (size < 0)
        return errno;
    executable = WithoutDeletedMark(std::string(buffer, static_cast<size_t>(size)));
    return 0;
}

/// The plain children that we started and have not reaped. Only these are ours to reap: any other child is
/// the host's, and its exit status and stop reports are the host's to take.
class OwnChildren
{
public:
    static OwnChildren& Get()
    {
        static auto& children = *new OwnChildren; // Never destroyed: any thread may launch or probe at exit.
        return children;
    }

    void Add(pid_t pid)
    {
        const std::lock_guard lock(mMutex);
        mPids.insert(pid);
    }

    /// Whether it runs, if it is ours; the exit code once it has ended or stopped. It stays ours until it has
    /// ended and been reaped here.
    std::optional<bool> Reap(pid_t pid, long& exitStatus)
    {
        const std::lock_guard lock(mMutex);
        const auto found = mPids.find(pid);
        if (found == mPids.end())
            return std::nullopt;
        int waitStatus = 0;
        const pid_t reported = waitpid(pid, &waitStatus, WNOHANG | WUNTRACED);
        if (reported < 0) { // The host has reaped it after all, or ignores SIGCHLD.
            mPids.erase(found);
            return std::nullopt;
        }
        if (reported > 0 && !WIFSTOPPED(waitStatus))
            mPids.erase(found);
        exitStatus = reported > 0 ? WEXITSTATUS(waitStatus) : 0;
        return reported == 0;
    }

private:
    std::mutex mMutex; ///< Guards mPids. Taken alone.
    std::set<pid_t> mPids;
};

/// The same for a child of the host, which keeps its report of an end or a stop for the host to take.
std::optional<bool> PeekAtHostsChild(pid_t pid, long& exitStatus)
{
    siginfo_t report{};
    if (waitid(P_PID, static_cast<id_t>(pid), &report, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0)
        return std::nullopt;
    if (report.si_pid != pid)
        return true;
    // As the wait status's exit-code bits would say.
    exitStatus = report.si_code == CLD_EXITED || report.si_code == CLD_STOPPED ? report.si_status : 0;
    return false;
}

/// Whether a child of this process runs; nothing for any other process.
std::optional<bool> ProbeChild(pid_t pid, long& exitStatus)
{
    const std::optional<bool> own = OwnChildren::Get().Reap(pid, exitStatus);
    return own ? own : PeekAtHostsChild(pid, exitStatus);
}

bool HasEnded(long long pid)
{
    const std::string status = ReadProcFile(ProcPath(pid, "status"));
    return status.empty() || status.find("\nState:\tZ") != status.npos;
}

bool RunsAsCurrentUser(long long pid)
{
    const std::string status = ReadProcFile(ProcPath(pid, "status"));
    const size_t line = status.find("\nUid:");
    unsigned effective = 0;
    return line != status.npos && std::sscanf(&status[line], "\nUid: %*u %u", &effective) == 1 &&
           effective == GetOwnUserId();
}

// Built before the fork: the child of a threaded process must not allocate.
std::vector<char*> MakeArgumentVector(const std::string& executable,
                                      const std::vector<std::string>& arguments)
{
    std::vector<char*> vector{const_cast<char*>(executable.c_str())};
    for (const std::string& argument : arguments)
        vector.push_back(const_cast<char*>(argument.c_str()));
    vector.push_back(nullptr);
    return vector;
}

void CloseDescriptorsFrom(int first)
{
    if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0)
        return;
    for (long descriptor = first, end = sysconf(_SC_OPEN_MAX); descriptor < end; ++descriptor)
        close(static_cast<int>(descriptor));
}

void ResetSignals()
{
    for (int number = 1; number < NSIG; ++number)
        std::signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

/// Writes a byte to `failurePipe` unless the exec works.
[[noreturn]] void ExecDetached(char* const* arguments, int failurePipe)
{
    // Just above the standard streams, so that everything beyond can be closed in one sweep.
    constexpr int kFailurePipe = STDERR_FILENO + 1;
    dup2(failurePipe, kFailurePipe);
    fcntl(kFailurePipe, F_SETFD, FD_CLOEXEC);

    setsid();
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            dup2(null, stream);
        CloseDescriptorsFrom(kFailurePipe + 1);
        ResetSignals();
        execv(arguments[0], arguments);
    }
    [[maybe_unused]] const ssize_t written = write(kFailurePipe, "!", 1);
    _exit(kExecFailed);
}

/// The go-between, whose end orphans the new process. Writes the id to `resultPipe` if the exec worked.
[[noreturn]] void LaunchAndLeave(char* const* arguments, int resultPipe)
{
    // Made here, where there is one thread: in the host, another thread's fork could keep the pipe open.
    int failurePipe[2];
    const pid_t pid = pipe2(failurePipe, O_CLOEXEC) == 0 ? fork() : -1;
    if (pid == 0)
        ExecDetached(arguments, failurePipe[1]);
    if (pid < 0)
        _exit(kExecFailed);

    close(failurePipe[1]);
    char failure = 0;
    if (TEMP_FAILURE_RETRY(read(failurePipe[0], &failure, 1)) != 0)
        _exit(kExecFailed);
    _exit(write(resultPipe, &pid, sizeof pid) == sizeof pid ? 0 : kExecFailed);
}

std::vector<gid_t> GetUserGroups(std::vector<char>& scratch)
{
    std::vector<gid_t> groups(NGROUPS_MAX);
    int count = static_cast<int>(groups.size());
    passwd user{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &user, scratch.data(), scratch.size(), &found) == 0 && found)
        getgrouplist(user.pw_name, user.pw_gid, groups.data(), &count);
    else
        count = getgroups(count, groups.data());
    groups.resize(static_cast<size_t>(std::clamp(count, 0, NGROUPS_MAX)));
    return groups;
}

} // namespace

unsigned GetOwnUserId()
{
    return geteuid();
}

long long GetOwnProcessId()
{
    return getpid();
}

bool CanBeProcessId(long long pid)
{
    return IsValidId(pid);
}

std::string GetOwnExecutable()
{
    std::string executable;
    ReadExecutable("/proc/self/exe", executable);
    return executable;
}

std::string GetExecutableOfProcess(long long pid)
{
    std::string executable;
    ReadExecutable(ProcPath(pid, "exe"), executable);
    return executable;
}

std::vector<long long> FindUserProcesses(const std::function<bool(const std::string&)>& isWanted)
{
    std::vector<long long> found;
    const std::unique_ptr<DIR, int (*)(DIR*)> table(opendir("/proc"), closedir);
    while (const dirent* entry = table ? readdir(table.get()) : nullptr) {
        const long long pid = std::strtoll(entry->d_name, nullptr, 10);
        if (!IsValidId(pid))
            continue;
        const std::string executable = GetExecutableOfProcess(pid);
        if (!executable.empty() && isWanted(executable) && RunsAsCurrentUser(pid))
            found.push_back(pid);
    }
    return found;
}

std::optional<bool> SeesSameFolder(long long pid, const std::string& folder)
{
    // Through the process's root, the path is walked in its mount namespace. Theirs is looked at first: a
    // folder that is missing here afterwards can't be the same one. An absolute link on the way is followed
    // from our own root, not theirs: in practice to our own folder or to none, either of which says "same"
    // or nothing, never "another".
    struct stat theirs = {};
    struct stat ours = {};
    if (!IsValidId(pid) || folder.empty() || folder.front() != '/' ||
        stat((ProcPath(pid, "root") + folder).c_str(), &theirs) != 0 || !S_ISDIR(theirs.st_mode))
        return std::nullopt;
    if (stat(folder.c_str(), &ours) != 0)
        return errno == ENOENT || errno == ENOTDIR ? std::optional<bool>(false) : std::nullopt;
    return ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino;
}

ProcessStatus ProbeProcess(long long pid)
{
    ProcessStatus status;
    if (!IsValidId(pid))
        return status;

    status.exitStatus = 0;
    const std::optional<bool> childRuns = ProbeChild(static_cast<pid_t>(pid), status.exitStatus);
    if (childRuns ? !*childRuns : kill(static_cast<pid_t>(pid), 0) != 0)
        return status;

    // A zombie still takes signals. But a process loses its executable as soon as it begins to exit, so the
    // slower look at its state is needed only where we may not read the link.
    const int error = ReadExecutable(ProcPath(pid, "exe"), status.executable);
    status.running = childRuns.has_value() || error == 0 || (error != ENOENT && !HasEnded(pid));
    return status;
}

unsigned long long GetProcessStartTime(long long pid)
{
    if (!IsValidId(pid))
        return 0;
    // The name in parentheses may hold anything; the start time is the 20th field after the state.
    const std::string stat = ReadProcFile(ProcPath(pid, "stat"));
    const size_t nameEnd = stat.rfind(')');
    unsigned long long started = 0;
    if (nameEnd == stat.npos ||
        std::sscanf(&stat[nameEnd],
                    ") %*c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s "
                    "%*s %llu",
                    &started) != 1)
        return 0;
    return started;
}

long long LaunchDetached(const std::string& executable, const std::vector<std::string>& arguments)
{
    const std::vector<char*> argumentVector = MakeArgumentVector(executable, arguments);
    int resultPipe[2];
    if (pipe2(resultPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 0;
    const ScopeExit closePipe([&] {
        close(resultPipe[0]);
        close(resultPipe[1]);
    });

    const SignalBlock noHostHandlersInTheChildren;
    const pid_t goBetween = fork();
    if (goBetween == 0)
        LaunchAndLeave(argumentVector.data(), resultPipe[1]);
    if (goBetween < 0)
        return 0;

    // Fails if the host ignores or reaps its children, but then too only after the go-between has ended.
    TEMP_FAILURE_RETRY(waitpid(goBetween, nullptr, 0));
    pid_t pid = 0;
    return read(resultPipe[0], &pid, sizeof pid) == sizeof pid ? pid : 0;
}

long long LaunchChild(const std::string& executable, const std::vector<std::string>& arguments)
{
    const std::vector<char*> argumentVector = MakeArgumentVector(executable, arguments);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argumentVector[0], argumentVector.data());
        _exit(kExecFailed); // Not exit(), which would run the host's exit handlers a second time.
    }
    if (pid > 0)
        OwnChildren::Get().Add(pid);
    return std::max(pid, 0);
}

bool KillProcess(long long pid)
{
    return IsValidId(pid) && kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

bool IsUserInGroup(const std::string& name, size_t maxGroups)
{
    std::vector<char> scratch(size_t{1} << 16);
    std::vector<gid_t> groups = GetUserGroups(scratch);
    groups.resize(std::min(groups.size(), maxGroups));
    return std::any_of(groups.begin(), groups.end(), [&](gid_t id) {
        group entry{};
        group* found = nullptr;
        return getgrgid_r(id, &entry, scratch.data(), scratch.size(), &found) == 0 && found &&
               name == entry.gr_name;
    });
}

} // namespace Kestrova::Platform
