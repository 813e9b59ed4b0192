#include "KvSSOClient/SSOServerProcess.h"

#include "KvIpc/ServerNames.h"
#include "KvLog/ModuleLoggers.h"
#include "KvPlatform/CatchAll.h"
#include "KvPlatform/NamedLock.h"
#include "KvPlatform/ProcessHandle.h"
#include "KvPlatform/Timing.h"
#include "StdUtil/StdGeneralUtil.h"
#include "StdUtil/StdProcessUtil.h"
#include "StdUtil/StdStringUtil.h"

#include <boost/interprocess/exceptions.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>

using namespace Kestrova::Log;
using namespace Kestrova::SSO;
using namespace Kestrova::StdUtil;
using namespace std::chrono_literals;
namespace Timing = Kestrova::Timing;
using Kestrova::Platform::Cancellation;
using Kestrova::Platform::NamedLock;
using Kestrova::Platform::ProcessHandle;

namespace {

using Settings = SSOServerProcess::Settings;
using Arguments = std::vector<std::string>;

constexpr const char* msAppStateKey = AppStateManager::kSegmentName;
constexpr char kSSOServerStartMutex[] = "KvSSOLaunchLock";

/// A handle on the server, and the link to its executable when the handle was found to be of the server.
struct ServerHandle
{
    ProcessHandle handle;
    std::string executableLink;
};

struct ProcessState
{
    ProcessState() { appStateMgr.KeepFileOpen(); }

    std::mutex mMutex; // Guards the settings and mpServer. A leaf.
    Settings mSettings;
    // 1 after a launch, and one more for each wait for readiness that has timed out since.
    std::atomic<int> kmbWaitStateCount{0};
    /// Read for every request, and so its file is kept open.
    AppStateManager appStateMgr{msAppStateKey, AppStateManager::kSegmentSize, _ilogger};
    /// The server that the last request went to, once it has been found to run the server's executable.
    std::shared_ptr<const ServerHandle> mpServer;
};

ProcessState& State()
{
    static auto& state = *new ProcessState;
    return state;
}

/// Whether the record's process still runs its executable. A reused process id cannot fool a handle, and a
/// look through one is a single system call; where the system gives no handle, this is the table's own test.
bool IsAlive(const AppInstance& instance)
{
    ProcessState& state = State();
    std::shared_ptr<const ServerHandle> server;
    {
        const std::lock_guard lock(state.mMutex);
        if (state.mpServer && state.mpServer->handle.GetPid() == instance.pid)
            server = state.mpServer;
    }
    if (server) {
        const std::optional<std::string> link = server->handle.GetExecutableLink();
        if (link && *link == server->executableLink)
            return true;
        if (link && link->empty()) {
            // Its process has ended, and the next server may be given its id: that one is looked at afresh.
            std::shared_ptr<const ServerHandle> ended;
            const std::lock_guard lock(state.mMutex);
            if (state.mpServer == server)
                ended = std::exchange(state.mpServer, nullptr); // Closed after the mutex is released.
            return false;
        }
    }

    // The handle comes first: if its process still runs the same file after the test, the test was of it.
    auto opened = std::make_shared<ServerHandle>();
    opened->handle = ProcessHandle::Open(instance.pid);
    if (!AppStateManager::IsAlive(instance))
        return false;
    const std::optional<std::string> link = opened->handle.GetExecutableLink();
    if (link && !link->empty()) {
        opened->executableLink = *link;
        std::shared_ptr<const ServerHandle> old = std::move(opened);
        const std::lock_guard lock(state.mMutex);
        std::swap(state.mpServer, old); // The old handle is closed after the mutex is released.
    }
    return true;
}

Arguments MakeStartArguments(const Settings& settings, const Arguments& extra)
{
    Arguments arguments = settings.mSSOServerProcessArgs;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const auto addUnlessPresent = [&](const char* option, const std::string& value) {
        if (!value.empty() && std::find(arguments.begin(), arguments.end(), option) == arguments.end())
            arguments.insert(arguments.end(), {option, value});
    };
    addUnlessPresent("--process_name", settings.msProcessName);
    addUnlessPresent("--server_name", settings.msServerName);
    return arguments;
}

std::optional<long long> Launch(const Arguments& extra)
{
    const Settings settings = SSOServerProcess::GetSettings();
    const std::string executable = StdStringUtil::WcharToString(settings.msServerAppExeFile);
    const Arguments arguments = MakeStartArguments(settings, extra);
    LogInfo("SSO process is not running. Starting it.");
    LogInfo("Launching SSO process with command line: %1% %2%", executable,
            StdStringUtil::Join(arguments, " ", true));

    long long pid = 0;
    const bool launched =
        StdProcessUtil::LaunchProcess(executable, arguments, StdProcessUtil::LaunchOption::Normal, pid);
    State().kmbWaitStateCount = 1;
    if (!launched) {
        LogAndPrintError("Failed to launch SSO process %1%", executable);
        return std::nullopt;
    }
    LogInfo("Launched SSO server process successfully. Pid: %1%", pid);
    return pid;
}

struct Server
{
    long long pid;
    bool wasRunning;
};

std::optional<Server> FindOrLaunchUnlocked(const Arguments& extra, const Cancellation& cancellation)
{
    AppInstance instance;
    if (long long pid = 0; SSOServerProcess::IsRunning(pid, instance, cancellation))
        return Server{pid, true};
    if (const auto launched = cancellation.IsRequested() ? std::nullopt : Launch(extra))
        return Server{*launched, false};
    return std::nullopt;
}

/// Looks and launches under one machine-wide lock, so that hosts which start together get one server.
std::optional<Server> FindOrLaunch(const Arguments& extra, const Cancellation& cancellation)
{
    NamedLock lock(kSSOServerStartMutex);
    try {
        try {
            lock.Open();
        } catch (const boost::interprocess::interprocess_exception& error) {
            if (error.get_native_error() != EACCES)
                throw;
            // Another user made it closed to the others. No host of this user can take it, remove it or wait
            // it out, and without it they would never have a server. At worst two of them launch one each.
            LogWarn("kSSOServerStartMutex is closed to this user: %1%. Starting without it.", error.what());
            return FindOrLaunchUnlocked(extra, cancellation);
        }
        LogInfo("On MAC Platform, use the timed mutex, the timeout duration is: %1%ms",
                Timing::kLaunchLockTimeout.count());
        NamedLock::Hold hold =
            lock.TakeBefore(std::chrono::steady_clock::now() + Timing::kLaunchLockTimeout, cancellation);
        if (!hold) {
            if (!cancellation.IsRequested()) {
                LogWarn(
                    "kSSOServerStartMutex is locked, after waiting %1%ms, TIMEOUT! the lock of kSSOServerStartMutex is removed.",
                    Timing::kLaunchLockTimeout.count());
                lock.Break();
            }
            return std::nullopt;
        }

        const std::optional<Server> server = FindOrLaunchUnlocked(extra, cancellation);
        // Each start makes the semaphore afresh, so that no count that a careless or dead holder left behind
        // outlives one start. A host that waits on this one meanwhile sees it lose its name and opens the
        // new.
        lock.RemoveName();
        hold.Release();
        return server;
    } catch (const boost::interprocess::interprocess_exception& error) {
        Kestrova::Platform::CatchAll([&] { lock.RemoveName(); });
        LogAndPrintError("Exception in SSOServerProcess::Start: %1%", error.what());
        return std::nullopt;
    }
}

} // namespace

Settings SSOServerProcess::GetSettings()
{
    const std::lock_guard lock(State().mMutex);
    return State().mSettings;
}

void SSOServerProcess::SetProcessName(std::string name)
{
    const std::lock_guard lock(State().mMutex);
    State().mSettings.msProcessName = std::move(name);
}

void SSOServerProcess::SetServerName(std::string name)
{
    const std::lock_guard lock(State().mMutex);
    State().mSettings.msEventServerName = name + ".Events";
    State().mSettings.msServerName = std::move(name);
}

void SSOServerProcess::SetSSOServerAppPath(std::wstring appPath, std::wstring appExeFile)
{
    const std::lock_guard lock(State().mMutex);
    State().mSettings.msServerAppExeFileName = StdGeneralUtil::GetFileName(appExeFile);
    State().mSettings.msServerAppPath = std::move(appPath);
    State().mSettings.msServerAppExeFile = std::move(appExeFile);
}

void SSOServerProcess::GetSSOServerAppPath(std::wstring& appPath, std::wstring& appExeFile)
{
    const std::lock_guard lock(State().mMutex);
    appPath = State().mSettings.msServerAppPath;
    appExeFile = State().mSettings.msServerAppExeFile;
}

void SSOServerProcess::SetSSOServerProcessArguments(const Arguments& args)
{
    LogInfo("Command line arguments set for SSO server process: %1%", StdStringUtil::Join(args, " ", false));
    const std::lock_guard lock(State().mMutex);
    State().mSettings.mSSOServerProcessArgs = args;
}

bool SSOServerProcess::IsServing(long long pid)
{
    const std::vector<AppInstance> instances = State().appStateMgr.GetInstancesOf(pid);
    return std::any_of(instances.begin(), instances.end(), [pid](const AppInstance& instance) {
        return instance.pid == pid && instance.state == AppState::Running && IsAlive(instance);
    });
}

void SSOServerProcess::CloseHandles()
{
    std::shared_ptr<const ServerHandle> server;
    {
        const std::lock_guard lock(State().mMutex);
        server = std::move(State().mpServer);
    }
    State().appStateMgr.CloseKeptFile();
}

bool SSOServerProcess::Start(const Arguments& args, milliseconds wait, long long& pid,
                             const Cancellation& cancellation)
{
    pid = 0;
    const std::optional<Server> server = FindOrLaunch(args, cancellation);
    if (!server)
        return false;
    pid = server->pid;
    if (wait < 1ms || (server->wasRunning && IsReady()))
        return true;

    LogInfo("SSO process is not ready yet. Waiting %1% for it to be ready.", wait);
    if (AppStateManager::WaitForState(msAppStateKey, AppState::Running, pid, wait, _ilogger, cancellation)) {
        LogInfo("SSO process is ready");
        return true;
    }
    if (cancellation.IsRequested())
        return false;

    const int count = ++State().kmbWaitStateCount;
    LogAndPrintError("Timed out after %1% while waiting for SSO process to be ready", wait);
    if (count >= Timing::kWaitStateCountToKill && Kill(pid))
        State().kmbWaitStateCount = 0;
    return false;
}

bool SSOServerProcess::Quit(bool all, milliseconds wait)
{
    long long pid = 0;
    return !IsRunning(pid) || QuitUsingCommandLine(all, wait);
}

bool SSOServerProcess::QuitUsingCommandLine(bool all, milliseconds wait)
{
    const Settings settings = GetSettings();
    const std::string executable = StdStringUtil::WcharToString(settings.msServerAppExeFile);
    std::vector<long long> targets;
    Arguments arguments{all ? "--quit_all" : "--quit"};

    if (all) {
        std::vector<std::string> ids;
        for (const AppInstance& instance : GetAllInstances(settings)) {
            targets.push_back(instance.pid);
            ids.push_back(std::to_string(instance.pid));
        }
        if (targets.empty())
            return true;
        const std::string idList = StdStringUtil::Join(ids, ", ", false);
        LogInfo("Quitting %1% SSO processe(s) %2% using command line:\n%3% %4%", targets.size(), idList,
                executable, StdStringUtil::Join(arguments, " ", true));
        PrintLine("Quitting all the %1% SSO processes %2% using quit signal", targets.size(), idList);
    } else {
        long long pid = 0;
        if (!IsRunning(pid))
            return true;
        targets.push_back(pid);
        if (!StdStringUtil::EqualsIgnoringCase(settings.msProcessName, kDefaultSSOProcessName))
            arguments.insert(arguments.end(), {"--process_name", settings.msProcessName});
        LogInfo("Quitting SSO server process %1% using command line:\n%2% %3%", pid, executable,
                StdStringUtil::Join(arguments, " ", true));
        PrintLine("Quitting SSO server process %1% using quit signal", pid);
    }

    long long quitter = 0;
    if (!StdProcessUtil::LaunchProcess(executable, arguments, StdProcessUtil::LaunchOption{}, quitter)) {
        LogAndPrintError("Failed to launch SSO server process to quit the other instance: %1%", executable);
        return false;
    }
    if (wait <= 0ms)
        return true;

    // The servers have until the quitting instance is done, which may be after their own wait.
    StdProcessUtil::WaitToQuit(targets, wait, nullptr);
    return StdProcessUtil::WaitToQuit({quitter}, wait, nullptr) &&
           StdProcessUtil::WaitToQuit(targets, 0ms, nullptr);
}

bool SSOServerProcess::Kill(long long pid)
{
    LogError("Killing and restarting SSO process %1% since it is not responding", pid);
    const bool killed = StdProcessUtil::KillProcess(pid, GetSettings().msServerAppExeFileName) &&
                        StdProcessUtil::WaitToQuit({pid}, Timing::kKillTimeout, nullptr);
    if (killed)
        LogInfo("SSO process %1% killed successfully", pid);
    else
        LogError("Failed to kill SSO process %1%", pid);
    return killed;
}
