#include "StdUtil/AppStateManager.h"

#include "KvPlatform/Process.h"
#include "KvPlatform/Timing.h"
#include "StdUtil/LookSchedule.h"
#include "StdUtil/SharedMemoryReader.h"
#include "StdUtil/StdDateTime.h"
#include "StdUtil/StdGeneralUtil.h"
#include "StdUtil/StdProcessUtil.h"
#include "StdUtil/StdStringUtil.h"

#include <algorithm>
#include <cstddef>
#include <thread>
#include <unordered_map>

namespace Kestrova::StdUtil {
namespace {

bool Passes(std::string_view filter, std::string_view text)
{
    // Texts of different lengths never match, and a table may hold many thousands of records to tell.
    return filter.empty() ||
           (filter.size() == text.size() && StdStringUtil::EqualsIgnoringCase(filter, text));
}

long long PidOf(std::string_view record)
{
    return PeekField<int64_t>(record, offsetof(AppInstance, pid));
}

} // namespace

AppStateManager::AppStateManager(std::string segmentName, long long size,
                                 std::shared_ptr<Log::ILogger> logger)
    : mMemory(std::move(segmentName), size), mpLogger(std::move(logger))
{}

std::vector<AppInstance> AppStateManager::GetAll()
{
    // An empty record names no process, and would cost a whole record each: a table full of them, which
    // anyone who can write the table can leave, is a hundred megabytes a read.
    return Read([](std::string_view record) { return !record.empty(); });
}

std::vector<AppInstance> AppStateManager::GetInstancesOf(long long pid)
{
    return Read([pid](std::string_view record) { return PidOf(record) == pid; });
}

std::vector<AppInstance> AppStateManager::Read(const RecordFilter& isWanted)
{
    std::vector<SharedMemoryItem<AppInstance>> items;
    Platform::CatchAll(
        [&] {
            items = SharedMemoryReader<AppInstance>(&mMemory, AccessMode::Read)
                        .ReadAndTrace(mpLogger, "GetAll", isWanted);
        },
        [](const char*) { PrintLine("Exception in AppStateManager::GetAll"); });

    Trace(
        "AppStateManager::GetAll Before calling ToAppInstances() to convert raw SharedMemoryItem into AppInstance instances");
    std::vector<AppInstance> instances = ToAppInstances(items);
    Trace(
        "AppStateManager::GetAll After calling ToAppInstances() to convert raw SharedMemoryItem into AppInstance instances");
    return instances;
}

std::vector<AppInstance>
AppStateManager::ToAppInstances(const std::vector<SharedMemoryItem<AppInstance>>& items)
{
    std::vector<AppInstance> instances;
    instances.reserve(items.size());
    for (const auto& item : items)
        instances.push_back(item.GetRecord());
    return instances;
}

bool AppStateManager::IsAlive(const AppInstance& instance)
{
    // Asked about id 0, IsProcessRunning would look for any process of that name.
    long exitStatus = 0;
    return instance.pid != 0 &&
           StdProcessUtil::IsProcessRunning(
               instance.pid, StdStringUtil::CharToWString(StdStringUtil::FieldText(instance.executable)),
               exitStatus);
}

std::vector<AppInstance> AppStateManager::GetRunningInstances(const std::string& exe, const std::string& name,
                                                              const std::string& processName,
                                                              bool excludeSelf)
{
    Trace("AppStateManager::GetRunningInstances Begin");
    const std::string fileName = StdGeneralUtil::GetFileName(exe);
    const long long self = Platform::GetOwnProcessId();
    // A record is judged by its stored bytes first, so that one that fails costs no copy; by its texts
    // first, which a record too short to name a process has none of.
    const auto isWanted = [&](std::string_view record) {
        if (!Passes(fileName, StdGeneralUtil::GetFileName(PeekText(record, offsetof(AppInstance, executable),
                                                                   sizeof AppInstance::executable))) ||
            !Passes(name, PeekText(record, offsetof(AppInstance, name), sizeof AppInstance::name)) ||
            !Passes(processName,
                    PeekText(record, offsetof(AppInstance, processName), sizeof AppInstance::processName)))
            return false;
        const long long pid = PidOf(record);
        return Platform::CanBeProcessId(pid) && !(excludeSelf && pid == self);
    };
    std::vector<AppInstance> instances = Read(isWanted);

    // Each process is looked at once, however many records name it, and after the table's guard is given
    // back, which the looks would keep from the servers.
    std::unordered_map<long long, Platform::ProcessStatus> processes;
    const auto isDead = [&](const AppInstance& instance) {
        auto [process, isNew] = processes.try_emplace(instance.pid);
        if (isNew)
            process->second = Platform::ProbeProcess(instance.pid);
        return !StdProcessUtil::IsProcessRunning(
            process->second, StdStringUtil::CharToWString(StdStringUtil::FieldText(instance.executable)));
    };
    instances.erase(std::remove_if(instances.begin(), instances.end(), isDead), instances.end());
    Trace("AppStateManager::GetRunningInstances End");
    return instances;
}

std::vector<AppInstance> AppStateManager::GetRunningInstances(const std::string& exe, bool excludeSelf)
{
    return GetRunningInstances(exe, {}, {}, excludeSelf);
}

const AppInstance* AppStateManager::Choose(const std::vector<AppInstance>& instances)
{
    for (const AppInstance& instance : instances) {
        if (instance.IsStartingOrRunning())
            return &instance;
    }
    return instances.empty() ? nullptr : &instances.back();
}

bool AppStateManager::GetAppInstance(const std::string& exe, const std::string& name,
                                     const std::string& processName, AppInstance& instance)
{
    const std::vector<AppInstance> instances = GetRunningInstances(exe, name, processName, true);
    Trace("AppState AppStateManager::GetAppInstance executed GetRunningInstances");
    const AppInstance* const chosen = Choose(instances);
    if (chosen)
        instance = *chosen;
    return chosen != nullptr;
}

AppState AppStateManager::GetAppInstanceInfo(const std::string& exe, const std::string& name,
                                             const std::string& processName, long long& pid, int& info)
{
    AppInstance instance;
    GetAppInstance(exe, name, processName, instance);
    pid = instance.pid;
    info = instance.info;
    return instance.state;
}

AppState AppStateManager::GetAppState(const std::string& exe, const std::string& name,
                                      const std::string& processName, long long& pid)
{
    int info = 0;
    return GetAppInstanceInfo(exe, name, processName, pid, info);
}

AppState AppStateManager::GetAppState(const std::string& exe, const std::string& name,
                                      const std::string& processName)
{
    long long pid = 0;
    return GetAppState(exe, name, processName, pid);
}

bool AppStateManager::WaitForState(const std::string& segmentName, AppState wanted, long long pid,
                                   std::chrono::milliseconds timeout, std::shared_ptr<Log::ILogger> logger,
                                   const Platform::Cancellation& cancellation)
{
    AppStateManager traced(segmentName, kSegmentSize, std::move(logger));
    AppStateManager quiet(segmentName, kSegmentSize);
    const auto hasWanted = [&](AppStateManager& manager) {
        const std::vector<AppInstance> instances = manager.GetInstancesOf(pid);
        return (instances.empty() ? AppState::NotRunning : instances.front().state) == wanted;
    };

    const Stopwatch stopwatch;
    LookSchedule schedule(Timing::kStatePollInterval);
    for (LookSchedule::Look look{{}, true};;) {
        if (hasWanted(look.isLogged ? traced : quiet))
            return true;
        look = schedule.Next(look.isLogged);
        std::this_thread::sleep_for(std::min(look.pause, timeout - stopwatch.Elapsed()));
        if (stopwatch.Elapsed() >= timeout || cancellation.IsRequested())
            return false;
    }
}

std::string AppStateManager::ToString(AppState state)
{
    switch (state) {
    case AppState::NotRunning:
        return "Not Running";
    case AppState::Starting:
        return "Starting";
    case AppState::Running:
        return "Running";
    case AppState::Quitting:
        return "Quitting";
    case AppState::Quit:
        return "Quit";
    }
    return "Unknown: " + std::to_string(static_cast<int>(state));
}

void AppStateManager::Trace(const char* text) const
{
    WriteLog(mpLogger, Log::LogLevel::Info, text);
}

} // namespace Kestrova::StdUtil
