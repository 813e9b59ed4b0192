#pragma once

#include "StdUtil/SharedMemory.h"
#include "StdUtil/SharedMemoryItem.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Kestrova::StdUtil {

enum class AppState : int32_t
{
    NotRunning = 0,
    Starting = 1,
    Running = 2,
    Quitting = 3,
    Quit = 4,
};

/// What a server publishes about itself. Read the texts with StdStringUtil::FieldText.
struct AppInstance
{
    int64_t pid = 0;
    AppState state = AppState::NotRunning;
    char executable[1024] = {};
    char name[260] = {};
    char processName[256] = {};
    char reserved1[4] = {};
    int32_t info = 0;
    int32_t secondValue = -1;
    char reserved2[32] = {};
    char padding[4] = {};

    bool IsStartingOrRunning() const { return state == AppState::Starting || state == AppState::Running; }
};

static_assert(sizeof(AppInstance) == 1600);
static_assert(offsetof(AppInstance, state) == 8);
static_assert(offsetof(AppInstance, executable) == 12);
static_assert(offsetof(AppInstance, name) == 1036);
static_assert(offsetof(AppInstance, processName) == 1296);
static_assert(offsetof(AppInstance, info) == 1556);
static_assert(offsetof(AppInstance, secondValue) == 1560);

/// Reads the table in which the servers publish their states. A table that can't be read is an empty one.
///
/// Filters are UTF-8 and compared without regard to case; an empty one matches every record.
/// Any number of threads may use one manager.
class AppStateManager
{
public:
    static constexpr char kSegmentName[] = "KvSSOAppState-v2";
    static constexpr long long kSegmentSize = 262144;

    AppStateManager(std::string segmentName, long long size, std::shared_ptr<Log::ILogger> logger = nullptr);

    /// Dead processes' records too, but no empty records, which name no process.
    std::vector<AppInstance> GetAll();
    /// The records of that process, dead or alive. Unlike GetAll, it costs nothing for the others.
    std::vector<AppInstance> GetInstancesOf(long long pid);
    static std::vector<AppInstance> ToAppInstances(const std::vector<SharedMemoryItem<AppInstance>>& items);

    /// Whether the record's process still runs the record's executable.
    static bool IsAlive(const AppInstance& instance);

    std::vector<AppInstance> GetRunningInstances(const std::string& exe, const std::string& name,
                                                 const std::string& processName, bool excludeSelf);
    std::vector<AppInstance> GetRunningInstances(const std::string& exe, bool excludeSelf);

    /// The first that is starting or running, or else the last; null if there are none.
    static const AppInstance* Choose(const std::vector<AppInstance>& instances);

    /// These answer for the record chosen among the running instances other than this process.
    bool GetAppInstance(const std::string& exe, const std::string& name, const std::string& processName,
                        AppInstance& instance);
    AppState GetAppInstanceInfo(const std::string& exe, const std::string& name,
                                const std::string& processName, long long& pid, int& info);
    AppState GetAppState(const std::string& exe, const std::string& name, const std::string& processName,
                         long long& pid);
    AppState GetAppState(const std::string& exe, const std::string& name, const std::string& processName);

    /// A process without a record is in the state NotRunning.
    static bool WaitForState(const std::string& segmentName, AppState wanted, long long pid,
                             std::chrono::milliseconds timeout,
                             std::shared_ptr<Log::ILogger> logger = nullptr,
                             const Platform::Cancellation& cancellation = {});

    static std::string ToString(AppState state);

    /// Reads keep the table's file open between them, for as long as its name names that file. Closed by
    /// CloseKeptFile or with the manager; the next read opens it again.
    void KeepFileOpen() { mMemory.GetKeptFile().Enable(); }
    void CloseKeptFile() { mMemory.GetKeptFile().Close(); }

private:
    /// GetAll, but only the records whose stored bytes `isWanted` accepts (all, if it is empty) are copied.
    std::vector<AppInstance> Read(const RecordFilter& isWanted);
    void Trace(const char* text) const;

    SharedMemory mMemory;
    const std::shared_ptr<Log::ILogger> mpLogger;
};

} // namespace Kestrova::StdUtil
