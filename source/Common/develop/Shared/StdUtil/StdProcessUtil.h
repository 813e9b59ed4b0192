#pragma once

#include "KvPlatform/Process.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace Kestrova::StdUtil {

/// Executables are told apart by their file names alone, without regard to case.
class StdProcessUtil
{
public:
    /// Bit flags. Without ForkExec the new process is detached from this one.
    enum class LaunchOption : int
    {
        Normal = 1,
        ForkExec = 2,
        NoNewInstance = 4,
    };

    /// Among the current user's processes.
    static std::vector<long long> GetPidOfExecutable(const std::wstring& exe, bool findAll, bool excludeSelf);

    /// With id 0 the process is looked up by `exe`; with an empty `exe` any live process will do. A child
    /// that has ended or stopped gives its exit code (a stop, its signal); any other valid id gives the
    /// status 0, an invalid one -1. Only a child started with ForkExec is reaped: the host's own children
    /// are left for the host to wait for.
    static bool IsProcessRunning(long long pid, const std::wstring& exe, long& exitStatus);
    static bool IsProcessRunning(long long pid);
    static bool IsProcessRunning(const std::wstring& exe);
    /// IsProcessRunning's answer from one look at the process, which may serve many questions about it.
    static bool IsProcessRunning(const Platform::ProcessStatus& status, const std::wstring& exe);

    /// `pid` is 0 on failure.
    static bool LaunchProcess(const std::wstring& exe, const std::vector<std::wstring>& args,
                              LaunchOption option, const std::wstring& ignored, long long& pid);
    static bool LaunchProcess(const std::string& exe, const std::vector<std::string>& args,
                              LaunchOption option, long long& pid);

    /// The detached launch. `pid` is set only on success.
    static bool LaunchProcessByNSWorkspace(const std::wstring& exe, const std::vector<std::wstring>& args,
                                           LaunchOption option, int& pid);

    /// Whether all of them ended in time.
    static bool WaitToQuit(const std::vector<long long>& pids, std::chrono::milliseconds timeout,
                           std::map<long long, long>* exitStatuses);
    static bool WaitToQuit(long long pid, std::chrono::milliseconds timeout, long& exitStatus);

    /// Sends SIGKILL, but only if the process is seen, just before, to run `exe`: ids are reused.
    static bool KillProcess(long long pid, const std::wstring& exe);

    static bool IsRunningAsAdmin();
};

} // namespace Kestrova::StdUtil
