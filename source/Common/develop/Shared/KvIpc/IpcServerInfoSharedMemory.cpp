#include "KvIpc/IpcServerInfoSharedMemory.h"

#include "KvIpc/ServerNames.h"
#include "KvPlatform/CatchAll.h"
#include "KvPlatform/Timing.h"
#include "StdUtil/SharedMemoryReader.h"
#include "StdUtil/StdDateTime.h"
#include "StdUtil/StdProcessUtil.h"
#include "StdUtil/StdStringUtil.h"

#include <algorithm>
#include <cstddef>
#include <thread>

using namespace Kestrova::StdUtil;
using Kestrova::Log::LogLevel;

namespace {

using IpcServerInfo = IpcServerInfoSharedMemory::IpcServerInfo;
using Reader = SharedMemoryReader<IpcServerInfo>;

constexpr long long kSegmentSize = 131072;

std::wstring Describe(const IpcServerInfo& info, size_t number)
{
    return Format("Shared memory item %1%:\n"
                  "    Process name: %2% (pid %3%)\n"
                  "    Server name: %4%\n"
                  "    Port: %5%\n"
                  "    Executable: %6%\n"
                  "    Process state: %7%\n"
                  "    Last request time: %8% (%9%)",
                  number, StdStringUtil::FieldText(info.processName), info.pid,
                  StdStringUtil::FieldText(info.serverName), info.port,
                  StdStringUtil::FieldText(info.executable),
                  StdProcessUtil::IsProcessRunning(info.pid) ? "Running" : "Dead",
                  StdDateTime::ToUtcString(info.lastRequestTime), info.lastRequestTime);
}

} // namespace

IpcServerInfoSharedMemory& Kestrova::Ipc::shm()
{
    static auto& registry = *new IpcServerInfoSharedMemory(SSO::kIpcSSOServerPublishKey, nullptr);
    return registry;
}

IpcServerInfoSharedMemory::IpcServerInfoSharedMemory(std::string name,
                                                     std::shared_ptr<Kestrova::Log::ILogger> logger)
    : mMemory(std::move(name), kSegmentSize), mpLogger(std::move(logger))
{}

template <class... Values>
void IpcServerInfoSharedMemory::Log(std::string_view pattern, const Values&... values) const
{
    WriteLog(mpLogger, LogLevel::Info, pattern, values...);
}

bool IpcServerInfoSharedMemory::GetServerInfo(const std::string& serverName, const std::string& processName,
                                              long long pid, bool dump, IpcServerInfo& info,
                                              const Cancellation& cancellation)
{
    Log("IpcServerInfoSharedMemory::GetServerInfo Begin");

    // The mutex's holder may be sitting out a stuck guard, which a connection that is stopping can't wait
    // for.
    std::unique_lock lock(mMutex, std::defer_lock);
    while (!lock.try_lock()) {
        if (cancellation.IsRequested())
            return false;
        std::this_thread::sleep_for(Kestrova::Timing::kRegistryLookupPace);
    }

    if (dump)
        DumpToLog("before reading from IpcServerInfoSharedMemory::GetServerInfo");

    // Like any other failure to read, one to allocate gives no record.
    return Kestrova::Platform::CatchAll([&] {
        // Only a record of a process that may be live, and the one asked for, can match: the others are
        // not even copied.
        const auto canMatch = [pid](std::string_view record) {
            const auto recordPid = PeekField<int64_t>(record, offsetof(IpcServerInfo, pid));
            return Kestrova::Platform::CanBeProcessId(recordPid) && (pid == 0 || pid == recordPid);
        };
        Reader reader(&mMemory, AccessMode::Read, cancellation);
        std::vector<Item> items = reader.ReadAndTrace(mpLogger, "GetServerInfo", canMatch);
        if (items.empty())
            return false;

        RemoveDeadProcesses(items, false);
        const auto found = std::find_if(items.begin(), items.end(), [&](const Item& item) {
            const IpcServerInfo record = item.GetRecord();
            return StdStringUtil::EqualsIgnoringCase(serverName,
                                                     StdStringUtil::FieldText(record.serverName)) &&
                   Kestrova::SSO::MatchesProcessName(processName,
                                                     StdStringUtil::FieldText(record.processName));
        });
        if (found != items.end())
            info = found->GetRecord();
        Log("IpcServerInfoSharedMemory::GetServerInfo End");
        return found != items.end();
    });
}

bool IpcServerInfoSharedMemory::GetServerPort(const std::string& serverName, const std::string& processName,
                                              long long pid, bool dump, int& port, long long& serverPid,
                                              const Cancellation& cancellation)
{
    IpcServerInfo info;
    const bool found = GetServerInfo(serverName, processName, pid, dump, info, cancellation);
    port = found ? info.port : 0;
    serverPid = found ? info.pid : 0;
    return found;
}

void IpcServerInfoSharedMemory::GetLastRequestTime(const std::string& serverName,
                                                   const std::string& processName, long long pid, bool dump,
                                                   long& lastRequestTime)
{
    IpcServerInfo info;
    lastRequestTime = GetServerInfo(serverName, processName, pid, dump, info) ? info.lastRequestTime : 0;
}

int IpcServerInfoSharedMemory::RemoveDeadProcesses(std::vector<Item>& items, bool log)
{
    const auto dead = std::remove_if(items.begin(), items.end(), [&](const Item& item) {
        const IpcServerInfo info = item.GetRecord();
        if (StdProcessUtil::IsProcessRunning(info.pid))
            return false;
        if (log) {
            Log("Deleting server info of dead process %1% in server info shared memory %2%: Process name: %3%, Server name: %4%, Server executable: %5%, Port: %6%",
                info.pid, mMemory.GetName(), StdStringUtil::FieldText(info.processName),
                StdStringUtil::FieldText(info.serverName), StdStringUtil::FieldText(info.executable),
                info.port);
        }
        return true;
    });
    const auto count = static_cast<int>(items.end() - dead);
    items.erase(dead, items.end());
    return count;
}

void IpcServerInfoSharedMemory::DumpToLog(const std::string& context)
{
    Log("IpcServerInfoSharedMemory::DumpToLog Begin");
    if (!mpLogger)
        return;
    if (!mpLogger->IsEnabledFor(LogLevel::Debug) && !mpLogger->IsEnabledFor(LogLevel::Trace)) {
        Log("IpcServerInfoSharedMemory::DumpToLog End [Not Debug and Trace log level]");
        return;
    }

    const std::lock_guard lock(mMutex);
    Reader reader(&mMemory, AccessMode::Read);
    std::vector<Item> items;
    ReadStatus status{};
    Log("IpcServerInfoSharedMemory::Dump Before reading from shared memory");
    reader.ReadList(items, status);
    Log("IpcServerInfoSharedMemory::Dump After reading from shared memory");
    reader.Trace(mpLogger, "DumpToLog", items.size(), status);
    if (items.empty())
        return;

    std::vector<std::wstring> lines{Format("Shared memory size: %1% bytes", reader.GetSize()),
                                    Format("Shared memory item count: %1%", items.size())};
    for (size_t index = 0; index < items.size(); ++index)
        lines.push_back(Describe(items[index].GetRecord(), index + 1));
    Log("Dump of Ipc server info shared memory %1% (context: %2%):\n%3%", mMemory.GetName(), context,
        StdStringUtil::Join(lines, L"\n", false));
    Log("IpcServerInfoSharedMemory::DumpToLog End");
}
