#include "KvIpc/IpcServerInfoSharedMemory.h"
#include "server/Tables.h"
#include "support/Support.h"

#include <unistd.h>

#include <climits>

using namespace Support;
using StandIn::MakeRegistryRecord;

namespace {

TEST(Registry, FindsTheFirstLiveMatchAndDumpsAll)
{
    const std::string segment = TempFolder().Path().filename();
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
    fs::remove(StandIn::SegmentFile(segment));
}

TEST(Registry, CrowdedOrHugeTableIsReadNoFurtherThanItsSize)
{
    const std::string segment = TempFolder().Path().filename();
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
    fs::remove(file);
}

} // namespace
