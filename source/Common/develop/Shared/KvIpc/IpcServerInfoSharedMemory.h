#pragma once

#include "KvPlatform/Process.h"
#include "StdUtil/SharedMemory.h"
#include "StdUtil/SharedMemoryItem.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

/// Reads the registry in which running servers publish their ports. Nothing is cached, and any thread may
/// ask.
class IpcServerInfoSharedMemory
{
public:
    /// Read the texts with StdStringUtil::FieldText.
    struct IpcServerInfo
    {
        int32_t recordSize = sizeof(IpcServerInfo);
        char serverName[128] = {};
        int32_t port = 0;
        int64_t pid = Kestrova::Platform::GetOwnProcessId();
        char processName[128] = {};
        char executable[1024] = {};
        int64_t lastRequestTime = 0; ///< Seconds since 1970.
        char reserved[32] = {};
    };
    using Item = Kestrova::StdUtil::SharedMemoryItem<IpcServerInfo>;
    using Cancellation = Kestrova::Platform::Cancellation;

    IpcServerInfoSharedMemory(std::string name, std::shared_ptr<Kestrova::Log::ILogger> logger);

    /// Finds the first live record with these names and, unless `pid` is 0, this process id.
    bool GetServerInfo(const std::string& serverName, const std::string& processName, long long pid,
                       bool dump, IpcServerInfo& info, const Cancellation& cancellation = {});
    /// These give zeros when no record matches.
    bool GetServerPort(const std::string& serverName, const std::string& processName, long long pid,
                       bool dump, int& port, long long& serverPid, const Cancellation& cancellation = {});
    void GetLastRequestTime(const std::string& serverName, const std::string& processName, long long pid,
                            bool dump, long& lastRequestTime);

    /// From the list only; the segment is the servers' to change. Gives the number removed.
    int RemoveDeadProcesses(std::vector<Item>& items, bool log);

    /// If the logger is at Debug or Trace.
    void DumpToLog(const std::string& context);

private:
    template <class... Values>
    void Log(std::string_view pattern, const Values&... values) const;

    std::recursive_mutex mMutex; ///< One lookup or dump at a time. Taken before the segment's guard.
    Kestrova::StdUtil::SharedMemory mMemory;
    const std::shared_ptr<Kestrova::Log::ILogger> mpLogger;
};

static_assert(sizeof(IpcServerInfoSharedMemory::IpcServerInfo) == 1336);
static_assert(offsetof(IpcServerInfoSharedMemory::IpcServerInfo, serverName) == 4);
static_assert(offsetof(IpcServerInfoSharedMemory::IpcServerInfo, port) == 132);
static_assert(offsetof(IpcServerInfoSharedMemory::IpcServerInfo, pid) == 136);
static_assert(offsetof(IpcServerInfoSharedMemory::IpcServerInfo, processName) == 144);
static_assert(offsetof(IpcServerInfoSharedMemory::IpcServerInfo, executable) == 272);
static_assert(offsetof(IpcServerInfoSharedMemory::IpcServerInfo, lastRequestTime) == 1296);

namespace Kestrova::Ipc {

/// The process-wide registry. It has no logger, and is never destroyed.
IpcServerInfoSharedMemory& shm();

} // namespace Kestrova::Ipc
