// Finding this client's server, and waiting for one that has yet to publish itself.
//
// This client's server is the first live record in the application-state table that names the server's
// executable, our process name, and the state Starting or Running. IsRunning looks for it in passes, and a
// pass reads the table first; GetAppStateAndPid and IsReady read the table once and never wait.
//
// When the processes are listed: only in a pass whose table holds no server of ours, since listing them
// costs many times as much as reading the table. Of the processes of this user that run the server's
// executable, those that have a record (whatever its process name or state) are not waited for, nor are
// those that write their records to another segment folder, where we never look: the rest are unpublished.
// While any are, a pass comes at the publication pace; in between, the table is read quietly, often at first
// and then ever less often (LookSchedule).
//
// What counts as news: a record of an unpublished process that the table's filters keep, whenever it came,
// even while the processes were being listed; or the end of every unpublished process. Either brings the
// next pass at once. A record that the filters leave out, such as a dead process's under the same id, would
// be left out by the next pass too, and is no news.
//
// When to give up: at once when a pass finds none unpublished, since no process runs the executable, or each
// that does has a record or writes where we never look, and no record is ours; otherwise when the server's
// start time is up, counted from the finding's start, or when the caller cancels. The first pass that finds
// unpublished processes logs each of them, and a finding that waited logs its end.
//
// When to kill: never here. A process that never publishes is left running when the time is up, since
// nothing says that it is ours. A server of ours that publishes and never gets ready is Start's to kill
// (kWaitStateCountToKill), and one that stops answering is the watchdog's.

#include "KvSSOClient/SSOServerProcess.h"

#include "Common/SSOUtil.h"
#include "KvIpc/ServerNames.h"
#include "KvLog/ModuleLoggers.h"
#include "KvPlatform/Process.h"
#include "KvPlatform/Timing.h"
#include "StdUtil/LookSchedule.h"
#include "StdUtil/SharedMemory.h"
#include "StdUtil/StdDateTime.h"
#include "StdUtil/StdProcessUtil.h"
#include "StdUtil/StdStringUtil.h"

#include <algorithm>
#include <thread>

using namespace Kestrova::Log;
using namespace Kestrova::SSO;
using namespace Kestrova::StdUtil;
namespace Timing = Kestrova::Timing;

namespace {

using Settings = SSOServerProcess::Settings;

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

/// Whether one of them has a record that the table's filters keep, as the next pass would see it. Read
/// without the trace lines that a pass logs.
bool HasNews(const std::string& executable, const std::vector<long long>& unpublished)
{
    static auto& quietTable =
        *new AppStateManager{AppStateManager::kSegmentName, AppStateManager::kSegmentSize};
    const std::vector<AppInstance> kept = quietTable.GetRunningInstances(executable, true);
    return std::any_of(kept.begin(), kept.end(), [&](const AppInstance& instance) {
        return std::find(unpublished.begin(), unpublished.end(), instance.pid) != unpublished.end();
    });
}

bool HaveEnded(const std::vector<long long>& unpublished)
{
    return std::none_of(unpublished.begin(), unpublished.end(),
                        [](long long pid) { return StdProcessUtil::IsProcessRunning(pid); });
}

} // namespace

std::vector<AppInstance> SSOServerProcess::GetAllInstances(const Settings& settings)
{
    // An empty name would be no filter at all.
    if (settings.msServerAppExeFileName.empty())
        return {};
    return SSOUtil::GetAllSSOServerInstances(settings.msServerAppExeFileName, true);
}

bool SSOServerProcess::IsRunning(long long& pid, AppInstance& instance, const Cancellation& cancellation)
{
    const Settings settings = GetSettings();
    const std::string executable = StdStringUtil::WcharToString(settings.msServerAppExeFileName);
    const Stopwatch stopwatch;
    const auto hasTimedOut = [&] { return stopwatch.Elapsed() >= gPeriods.serverStart; };
    const auto shouldStop = [&] { return hasTimedOut() || cancellation.IsRequested(); };

    pid = 0;
    bool waited = false;
    LookSchedule looks(Timing::kPublishPollInterval);
    while (!shouldStop()) {
        const std::vector<AppInstance> instances = GetAllInstances(settings);
        const auto ours = std::find_if(instances.begin(), instances.end(), [&](const AppInstance& candidate) {
            return IsOurs(settings, candidate) && candidate.IsStartingOrRunning();
        });
        if (ours != instances.end()) {
            instance = *ours;
            pid = ours->pid;
            break;
        }

        const std::vector<long long> unpublished = FindUnpublished(
            StdProcessUtil::GetPidOfExecutable(settings.msServerAppExeFileName, true, true), instances);
        if (unpublished.empty())
            break;
        if (!waited) {
            for (const long long starting : unpublished)
                LogInfo(
                    "Found an SSO process (pid %1%) without app state. Waiting for the process to write app state.",
                    starting);
        }
        waited = true;

        // A slow listing gives a server time to publish before the quiet looks begin.
        if (HasNews(executable, unpublished))
            continue;
        for (LookSchedule::Look look = looks.Next(true); !shouldStop(); look = looks.Next(false)) {
            std::this_thread::sleep_for(std::min(look.pause, gPeriods.serverStart - stopwatch.Elapsed()));
            if (look.isLogged || HasNews(executable, unpublished) || HaveEnded(unpublished))
                break;
        }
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
