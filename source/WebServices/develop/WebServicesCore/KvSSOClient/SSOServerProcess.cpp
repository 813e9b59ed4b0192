#include "KvSSOClient/SSOServerProcess.h"

#include "Common/SSOUtil.h"
#include "KvIpc/ServerNames.h"
#include "KvLog/ModuleLoggers.h"
#include "KvPlatform/NamedLock.h"
#include "KvPlatform/Process.h"
#include "KvPlatform/ProcessHandle.h"
#include "KvPlatform/Timing.h"
#include "StdUtil/LookSchedule.h"
#include "StdUtil/SharedMemory.h"
#include "StdUtil/StdDateTime.h"
#include "StdUtil/StdGeneralUtil.h"
#include "StdUtil/StdProcessUtil.h"
#include "StdUtil/StdStringUtil.h"

#include <boost/interprocess/exceptions.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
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
    /// For the checks that a wait makes between the reads that it logs.
    AppStateManager quietStateMgr{msAppStateKey, AppStateManager::kSegmentSize};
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

std::vector<AppInstance> GetAllInstances(const Settings& settings)
{
    // An empty name would be no filter at all.
    if (settings.msServerAppExeFileName.empty())
        return {};
    return SSOUtil::GetAllSSOServerInstances(settings.msServerAppExeFileName, true);
}

bool IsOurs(const Settings& settings, const AppInstance& instance)
{
    return MatchesProcessName(settings.msProcessName, StdStringUtil::FieldText(instance.processName));
}

/// Whether a server without a record may yet write one where we read the table. Its records go to a file in
/// the segment folder, and one that has another folder under that path (a container, a sandboxed app, a
/// test that runs apart) writes where we never look. The semaphores' folder doesn't decide it: a server with
/// guards of its own but our segment folder still writes to our table. Where it can't be told, it may.
bool MayPublishToUs(long long pid)
{
    return Kestrova::Platform::SeesSameFolder(pid, SharedMemory::GetBoostInterProcessSharedDir())
        .value_or(true);
}

/// The processes that may yet publish a record that we can see. Those with one come off first: the look at
/// a folder is for the few without.
std::vector<long long> FindUnpublished(std::vector<long long> pids, const std::vector<AppInstance>& instances)
{
    for (const AppInstance& instance : instances)
        pids.erase(std::remove(pids.begin(), pids.end(), instance.pid), pids.end());
    pids.erase(std::remove_if(pids.begin(), pids.end(), [](long long pid) { return !MayPublishToUs(pid); }),
               pids.end());
    return pids;
}

/// Until one of them writes its record, all of them have ended, the processes are to be listed again (they
/// have just been), or the time left is over.
void WaitForPublication(const Settings& settings, const std::vector<long long>& unpublished,
                        LookSchedule& listings, std::chrono::milliseconds left,
                        const std::function<bool()>& shouldStop)
{
    // News is a record of theirs that the table's filters keep, as the next pass would see it: whenever it
    // came, even while the processes were listed. One that the filters leave out, such as a dead process's
    // under the same id, would be left out next time too.
    const std::string executable = StdStringUtil::WcharToString(settings.msServerAppExeFileName);
    const auto hasNews = [&] {
        const std::vector<AppInstance> kept = State().quietStateMgr.GetRunningInstances(executable, true);
        return std::any_of(kept.begin(), kept.end(), [&](const AppInstance& instance) {
            return std::find(unpublished.begin(), unpublished.end(), instance.pid) != unpublished.end();
        });
    };
    const auto haveEnded = [&] {
        return std::none_of(unpublished.begin(), unpublished.end(),
                            [](long long pid) { return StdProcessUtil::IsProcessRunning(pid); });
    };

    // A slow listing gives a server time to publish before we begin to wait.
    if (hasNews())
        return;
    const Stopwatch stopwatch;
    for (LookSchedule::Look look{{}, true}; !shouldStop();) {
        look = listings.Next(look.isLogged);
        std::this_thread::sleep_for(std::min(look.pause, left - stopwatch.Elapsed()));
        if (look.isLogged || hasNews() || haveEnded())
            return;
    }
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

/// Looks and launches under one machine-wide lock, so that hosts which start together get one server.
std::optional<Server> FindOrLaunch(const Arguments& extra, const Cancellation& cancellation)
{
    NamedLock lock(kSSOServerStartMutex);
    try {
        lock.Open();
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

        std::optional<Server> server;
        AppInstance instance;
        if (long long pid = 0; SSOServerProcess::IsRunning(pid, instance, cancellation))
            server = Server{pid, true};
        else if (const auto launched = cancellation.IsRequested() ? std::nullopt : Launch(extra))
            server = Server{*launched, false};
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

bool SSOServerProcess::IsRunning(long long& pid, AppInstance& instance, const Cancellation& cancellation)
{
    const Settings settings = GetSettings();
    const Stopwatch stopwatch;
    const auto hasTimedOut = [&] { return stopwatch.Elapsed() >= gPeriods.serverStart; };

    pid = 0;
    bool waited = false;
    LookSchedule listings(Timing::kPublishPollInterval);
    for (bool done = false; !done && !hasTimedOut() && !cancellation.IsRequested();) {
        const std::vector<AppInstance> instances = GetAllInstances(settings);
        const auto ours = std::find_if(instances.begin(), instances.end(), [&](const AppInstance& candidate) {
            return IsOurs(settings, candidate) && candidate.IsStartingOrRunning();
        });
        if (ours != instances.end()) {
            instance = *ours;
            pid = ours->pid;
            break;
        }

        // Only now, since listing the processes costs many times as much as reading the table.
        const auto pids = StdProcessUtil::GetPidOfExecutable(settings.msServerAppExeFileName, true, true);
        if (pids.empty())
            break;
        const std::vector<long long> unpublished = FindUnpublished(pids, instances);
        if (!waited) {
            for (const long long starting : unpublished)
                LogInfo(
                    "Found an SSO process (pid %1%) without app state. Waiting for the process to write app state.",
                    starting);
        }
        // Once every process has a record, or can have none that we see, and none is ours, there is nothing
        // to wait for.
        done = unpublished.empty();
        waited = waited || !done;
        if (!done)
            WaitForPublication(settings, unpublished, listings, gPeriods.serverStart - stopwatch.Elapsed(),
                               [&] { return hasTimedOut() || cancellation.IsRequested(); });
    }

    if (waited) {
        LogInfo("Finished waiting for the process to write app state. %1%.",
                hasTimedOut()
                    ? L"Timed out"
                    : Format("Found app state (State: %1%)", AppStateManager::ToString(instance.state)));
    }
    return pid != 0;
}

bool SSOServerProcess::IsRunning(long long& pid)
{
    AppInstance instance;
    return IsRunning(pid, instance);
}

AppState SSOServerProcess::GetAppStateAndPid(long long& pid)
{
    // Not the table's own filter, to which an empty process name would mean everybody's server.
    const Settings settings = GetSettings();
    std::vector<AppInstance> instances = GetAllInstances(settings);
    const auto isForeign = [&](const AppInstance& instance) { return !IsOurs(settings, instance); };
    instances.erase(std::remove_if(instances.begin(), instances.end(), isForeign), instances.end());

    const AppInstance* const chosen = AppStateManager::Choose(instances);
    pid = chosen ? chosen->pid : 0;
    return chosen ? chosen->state : AppState::NotRunning;
}

bool SSOServerProcess::IsReady()
{
    long long pid = 0;
    return GetAppStateAndPid(pid) == AppState::Running;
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
