#include "KvIpc/IpcServerInfoSharedMemory.h"
#include "server/Tables.h"
#include "support/StandInFixture.h"

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>

using namespace Support;
using StandIn::kRegistry;
using StandIn::MakeRegistryRecord;
using StandIn::MakeSegment;

namespace {

TEST(Registry, FindsTheFirstLiveMatchAndDumpsAll)
{
    const std::string segment = TempFolder().Path().filename();
    const LeftAsFound leftAsFound({segment});
    const std::string unterminated(128, 'n');
    const auto logger = std::make_shared<RecordingLogger>();
    IpcServerInfoSharedMemory registry(segment, logger);
    const auto portOf = [&](const std::string& serverName, const std::string& processName, long long pid) {
        int port = -1;
        long long serverPid = -1;
        const bool found = registry.GetServerPort(serverName, processName, pid, true, port, serverPid);
        EXPECT_EQ(found, serverPid != 0);
        return port;
    };
    EXPECT_EQ(portOf("name", "process", 0), 0);

    WriteFile(StandIn::SegmentFile(segment),
              StandIn::MakeSegment(
                  {MakeRegistryRecord("name", 1, INT_MAX, "process", "/dead", 1700000000),
                   MakeRegistryRecord("name", 2, getpid(), "process", "", 5),
                   MakeRegistryRecord("name", 3, getppid(), "process", "", 6).substr(0, 300),
                   MakeRegistryRecord("name", 4, getpid(), "Kestrova.SSO.DefaultProcess-v2", "", 0),
                   MakeRegistryRecord(unterminated, 5, getpid(), "", "", 0)},
                  131072));
    EXPECT_EQ(portOf("NAME", "Process", 0), 2);
    EXPECT_EQ(portOf("name", "process", getppid()), 3);
    EXPECT_EQ(portOf("name", "process", INT_MAX), 0);
    EXPECT_EQ(portOf("name", "", 0), 4);
    EXPECT_EQ(portOf(unterminated, "", 0), 5);
    EXPECT_EQ(portOf("", "process", 0), 0);

    long time = 0;
    registry.GetLastRequestTime("name", "process", 0, false, time);
    EXPECT_EQ(time, 5);
    EXPECT_THAT(logger->Text(), HasSubstr("Shared memory item count: 5\n"
                                          "Shared memory item 1:\n"
                                          "    Process name: process (pid 2147483647)\n"
                                          "    Server name: name\n"
                                          "    Port: 1\n"
                                          "    Executable: /dead\n"
                                          "    Process state: Dead\n"
                                          "    Last request time: 2023-11-14T22:13:20Z (1700000000)\n"));
}

TEST(Registry, CrowdedOrHugeTableIsReadNoFurtherThanItsSize)
{
    const std::string segment = TempFolder().Path().filename();
    const LeftAsFound leftAsFound({segment});
    const std::string file = StandIn::SegmentFile(segment);
    IpcServerInfoSharedMemory registry(segment, nullptr);
    const auto portOf = [&](long long pid) {
        int port = -1;
        long long serverPid = -1;
        registry.GetServerPort("name", "process", pid, true, port, serverPid);
        return port;
    };
    const std::string live = MakeRegistryRecord("name", 7, getpid(), "process", "", 0);

    // As many empty records as the table holds, in front of the one that counts.
    StandIn::Records crowd(32'000);
    crowd.push_back(live);
    WriteFile(file, StandIn::MakeSegment(crowd, 131072));
    EXPECT_EQ(portOf(0), 7);
    EXPECT_EQ(portOf(getpid()), 7);

    // A count that no table can hold, in a file far larger than any: the list runs past the table's end.
    std::string huge = StandIn::MakeSegment({live}, 4096);
    StandIn::PutNumber(huge, 4, 4, INT_MAX);
    WriteFile(file, huge);
    fs::resize_file(file, 1ULL << 40);
    EXPECT_EQ(portOf(0), 0);

    // A sound list that ends beyond the table's size, in a file that holds all of it.
    crowd.insert(crowd.begin(), 100, std::string(1336, '\0'));
    WriteFile(file, StandIn::MakeSegment(crowd, 1 << 20));
    EXPECT_EQ(portOf(0), 0);
}

/// A registry that the user's other servers have written to, and a stand-in server beside them.
class RegistryOfOthers : public StandInFixture
{
protected:
    /// As the library finds it; 0 if it finds none.
    int PortOf(const std::string& name, long long pid = 0)
    {
        int port = 0;
        long long serverPid = 0;
        mRegistry.GetServerPort(name, name, pid, false, port, serverPid);
        return port;
    }

    long long CountInFile() const { return StandIn::GetNumber(ReadFile(mFile), 4, 4); }

    const std::string mFile = StandIn::SegmentFile(kRegistry.name);
    const std::string mGuard = kRegistry.name + ".lock";
    IpcServerInfoSharedMemory mRegistry{kRegistry.name, nullptr};
    const std::string mOther = MakeRegistryRecord("other", 9, getpid(), "other", "", 0);
    const std::string mOthers = MakeRegistryRecord("other.Events", 10, getpid(), "other.Events", "", 0);
};

TEST_F(RegistryOfOthers, ServerOnAListThatBreaksOffKeepsTheWholeRecords)
{
    // As a list that was cut at the end of the table leaves it: a record runs past the end, and another one
    // lies beyond it.
    std::string table = MakeSegment({mOther, mOthers, std::string(200'000, '\0'), mOther}, 1 << 20);
    table.resize(kRegistry.size);
    WriteFile(mFile, table);
    ASSERT_EQ(PortOf("other"), 0);

    const long long pid = StartServer({"--process_name", mName, "--server_name", mName});
    EXPECT_NE(PortOf(mName, pid), 0);
    EXPECT_EQ(PortOf("other"), 9);
    EXPECT_EQ(PortOf("other.Events"), 10);
    EXPECT_EQ(CountInFile(), 4);

    kill(static_cast<pid_t>(pid), SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return !IsAlive(pid); }));
    EXPECT_TRUE(ReadFile(mFile) == MakeSegment({mOther, mOthers}, kRegistry.size));
    EXPECT_EQ(SemaphoreCount(mGuard), 1);
}

TEST_F(RegistryOfOthers, EditThatDoesNotFitIsRefusedAndChangesNothing)
{
    // Others' records behind as many empty ones as leave no room for another record.
    StandIn::Records records(32'000);
    records.insert(records.end(), {mOther, mOthers});
    const std::string table = MakeSegment(records, kRegistry.size);
    WriteFile(mFile, table);

    EXPECT_THAT([&] { StandIn::EditTable(kRegistry, [&](StandIn::Records& all) { all.push_back(mOther); }); },
                testing::ThrowsMessage<std::length_error>(HasSubstr("can't write " + kRegistry.name)));
    EXPECT_TRUE(ReadFile(mFile) == table);
    EXPECT_EQ(SemaphoreCount(mGuard), 1);

    Child server({mExecutable, "--process_name", mName, "--server_name", mName});
    const int status = server.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_TRUE(ReadFile(mFile) == table);
    EXPECT_EQ(PortOf("other"), 9);
    EXPECT_EQ(SemaphoreCount(mGuard), 1);
}

TEST_F(RegistryOfOthers, FailureThatNothingCatchesLeavesTheGuardFree)
{
    WriteFile(mFile, MakeSegment({mOther}, kRegistry.size));
    // A thread of its own, where nothing above the edit catches, and the process ends without unwinding.
    EXPECT_DEATH(
        {
            pthread_t thread{};
            pthread_create(
                &thread, nullptr,
                [](void*) -> void* {
                    StandIn::EditTable(kRegistry, [](StandIn::Records&) { throw std::runtime_error("no"); });
                    return nullptr;
                },
                nullptr);
            pthread_join(thread, nullptr);
        },
        "");
    EXPECT_EQ(SemaphoreCount(mGuard), 1);
    EXPECT_EQ(PortOf("other"), 9);
}

} // namespace
