/*
 * Writes shared tables as files, byte by byte, and checks what SharedMemoryReader and
 * AppStateManager make of them. MakeSegment lays out the bytes, MakeStateRecord supplies records
 * for the state table, and the readers open the file under the name they share with the test. The
 * fixture takes that name from a temporary folder, so that tests don't meet each other's table or
 * lock. A read takes an inter-process lock, has to leave it free again, and may also tighten the
 * permissions of the file and its folders. State records are matched with live processes as well,
 * so several tests start some.
 */
#include "KvPlatform/ScopeExit.h"
#include "StdUtil/AppStateManager.h"
#include "StdUtil/SharedMemoryReader.h"
#include "StdUtil/StdProcessUtil.h"
#include "StdUtil/StdStringUtil.h"
#include "server/Tables.h"
#include "support/Support.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <thread>

using namespace Kestrova::StdUtil;
using namespace Support;
using namespace std::string_literals;
using StandIn::MakeSegment;
using StandIn::MakeStateRecord;
using StandIn::State;

namespace {

struct Record
{
    // The size shows in the results: "ab" is filled up with zeros to 4 bytes, while the longer
    // "cdefgh" keeps its 6 bytes but has the last one set to zero.
    char bytes[4];
};

class Segments : public testing::Test
{
protected:
    // The two checks hold for each shape of table, so they are made here: the returned count
    // agrees with the list, and the semaphore is back at 1, which means that the lock is free even
    // after a failed read.
    std::pair<int, std::vector<std::string>> Read()
    {
        std::vector<SharedMemoryItem<Record>> items;
        ReadStatus status{};
        const int count = SharedMemoryReader<Record>(&mMemory, AccessMode::Read).ReadList(items, status);
        EXPECT_EQ(static_cast<size_t>(count), items.size());
        EXPECT_EQ(SemaphoreCount(mMemory.GetMutexName()), 1);

        std::vector<std::string> records;
        for (const auto& item : items)
            records.emplace_back(item.GetData(), item.GetSize());
        return {static_cast<int>(status), records};
    }

    // The temporary folder object lasts for this line only, and just its unique name is kept. The
    // members below are initialized from the name, so it must stay the first.
    const std::string mName = TempFolder().Path().filename();
    const fs::path mFile = "/tmp/Kestrova/KvSSO/boost_interprocess/" + mName + "-" + std::to_string(getuid());
    const LeftAsFound mLeftAsFound{{mName}};
    SharedMemory mMemory{mName, 64, nullptr, 100ms};
};

/// Whether a shell command succeeds when another user runs it.
bool AnotherUserCan(const std::string& command)
{
    // The command is put between single quotes and so can't contain any. False also comes back
    // when the command could not be started at all, so a test should first show that the same
    // command can succeed.
    std::string line;
    for (const std::string& word : AsAnotherUser())
        line += word + " ";
    return std::system((line + "sh -c '" + command + "' 2>/dev/null").c_str()) == 0;
}

// The segment is taken by value, so the caller's copy stays as it was. In these tables offset 4
// holds the number of records, and each record starts with its length in 4 bytes.
std::string WithNumber(std::string segment, size_t offset, long long value)
{
    StandIn::PutNumber(segment, offset, 4, value);
    return segment;
}

TEST_F(Segments, EveryShapeGivesItsStatus)
{
    EXPECT_EQ(Read().first, 2);
    // Reading must not create the table as a side effect.
    EXPECT_FALSE(fs::exists(mFile));

    const std::string two = MakeSegment({"ab", "cdefgh"}, 64);
    // Copies of a record, and copies that run to the end of the segment, which the last one can't fit.
    const std::string copy = "abcdefghij";
    // Each copy takes 4 + 10 bytes, so the three start at 8, 22 and 36, and a fourth, pasted in at
    // 50, ends exactly at 64. A record has to end before the end of the segment, so the fourth is
    // refused and the three before it are given up too.
    std::string cut = WithNumber(MakeSegment({copy, copy, copy}, 64), 4, 4);
    cut.replace(50, 14, cut.substr(8, 14));
    // In `two` the records start at 8 and 14 and the content ends at 24. A count of 3 therefore
    // reads the zeros after it as an empty record, while a file cut to 24 bytes is refused because
    // its last record touches the end. Offset 14 is the length of the second record: when that is
    // impossible, the first is not returned either. An empty file gives the same status as none.
    const std::tuple<std::string, int, std::vector<std::string>> cases[] = {
        {two, 15, {"ab\0\0"s, "cdefg\0"s}},
        {two + std::string(30000, 'x'), 15, {"ab\0\0"s, "cdefg\0"s}},
        {MakeSegment({"ab", "ab", "ab", "cd"}, 64), 15, {"ab\0\0"s, "ab\0\0"s, "ab\0\0"s, "cd\0\0"s}},
        {cut, 10, {}},
        {MakeSegment({std::string(20000, 'x'), "ab"}, 30000),
         10,
         {}}, // Not read beyond the nominal 64 bytes.
        {"", 2, {}},
        {"abc", 15, {}},
        {two.substr(0, 6), 9, {}},
        {WithNumber(two, 4, -1), 15, {}},
        {WithNumber(two, 4, 3), 15, {"ab\0\0"s, "cdefg\0"s, "\0\0\0\0"s}},
        {WithNumber(two, 4, INT_MAX), 9, {}},
        {two.substr(0, 24), 10, {}},
        {WithNumber(two, 14, INT_MAX), 10, {}},
        {WithNumber(two, 14, INT_MIN), 11, {}},
    };
    for (const auto& [segment, status, records] : cases) {
        WriteFile(StandIn::SegmentFile(mName), segment);
        EXPECT_EQ(Read(), std::pair(status, records)) << testing::PrintToString(segment);
    }
}

TEST_F(Segments, PlantedFilesAreNotOpened)
{
    const TempFolder folder;
    WriteFile(folder / "planted", MakeSegment({"ab"}, 64));
    // The target is a well-formed table, so following the link would give records. The status must
    // be the one for a missing file.
    fs::create_symlink(folder / "planted", StandIn::SegmentFile(mName));
    EXPECT_EQ(Read().first, 2);

    fs::remove(mFile);
    // Opening a FIFO to read normally waits for a writer, so without care this read would hang.
    mkfifo(mFile.c_str(), 0600);
    EXPECT_EQ(Read().first, 2);

    fs::remove(mFile);
    // The same bytes in a regular file are accepted, which shows that the refusals came from the
    // kind of file and not from its content.
    fs::copy(folder / "planted", mFile);
    EXPECT_EQ(Read().first, 15);
    // Changing the owner takes privileges. Without them this last case is passed over, as it is
    // when the tests already run as that other user.
    if (chown(mFile.c_str(), kAnotherUser, kAnotherUser) == 0 && getuid() != kAnotherUser) {
        EXPECT_EQ(Read().first, 2);
    }
}

TEST(ThisUser, IsTheEffectiveOneOfAHostThatRunsAsAnother)
{
    if (!CanBeAnotherUser())
        GTEST_SKIP() << "needs root";
    // As a set-user-ID host runs when another user starts it. What it makes is its effective user's, and so
    // is the server that it launches, which keeps that user across the exec.
    const TempFolder folder;
    const fs::path server = folder / (folder.Path().filename().string() + "-Server");
    fs::copy_file("/bin/sleep", server);
    const std::string name = folder.Path().filename().string() + "-Table";
    long long pid = 0;
    {
        // Only the real user id changes. The effective and the saved one stay 0, which allows the
        // way back below.
        ASSERT_EQ(setresuid(kAnotherUser, 0, 0), 0);
        const Kestrova::Platform::ScopeExit back([] { EXPECT_EQ(setresuid(0, 0, 0), 0); });
        SharedMemory memory{name, 64, nullptr, 100ms};
        // There is no fixture here to clean up, so the table and the semaphore, which Linux keeps
        // under /dev/shm, are removed by hand. Declared last, this runs while the process still
        // has the mixed ids, and the ids are restored after it.
        const Kestrova::Platform::ScopeExit removed([&] {
            fs::remove(StandIn::SegmentFile(name));
            fs::remove("/dev/shm/sem." + memory.GetMutexName());
        });
        EXPECT_TRUE(SharedMemoryReader<Record>(&memory, AccessMode::CreateOrWrite).Open());
        WriteFile(StandIn::SegmentFile(name), MakeSegment({"ab"}, 64));
        std::vector<SharedMemoryItem<Record>> items;
        ReadStatus status{};
        // The file belongs to the effective user. A reader that compared its owner with the real
        // user would take it for somebody else's and give no record.
        EXPECT_EQ(SharedMemoryReader<Record>(&memory, AccessMode::Read).ReadList(items, status), 1);

        ASSERT_TRUE(StdProcessUtil::LaunchProcess(server.string(), {"100"},
                                                  StdProcessUtil::LaunchOption::Normal, pid));
        EXPECT_THAT(StdProcessUtil::GetPidOfExecutable(server.wstring(), true, true),
                    testing::ElementsAre(pid));
    }
    // Done after the block, with all ids back at 0, so an early return from the block skips it.
    EXPECT_TRUE(StdProcessUtil::KillProcess(pid, server.wstring()) &&
                StdProcessUtil::WaitToQuit({pid}, kPatience, nullptr));
}

TEST_F(Segments, WritersCreateAndGrow)
{
    // Such a mask would leave a newly made folder at 0700, so the 01777 below can't come from the
    // mode given at creation alone.
    umask(077);
    // Plain Write needs an existing table; only CreateOrWrite makes one.
    EXPECT_FALSE(SharedMemoryReader<Record>(&mMemory, AccessMode::Write).Open());
    EXPECT_TRUE(SharedMemoryReader<Record>(&mMemory, AccessMode::CreateOrWrite).Open());
    EXPECT_EQ(ReadFile(mFile), std::string(64, '\0'));
    EXPECT_EQ(fs::status(mFile).permissions(), fs::perms(0600));
    EXPECT_EQ(fs::status(mFile.parent_path()).permissions(), fs::perms(01777));

    // This table is shorter than the nominal 64 bytes. Opening it to write must extend it with
    // zeros and keep the record that it has.
    WriteFile(StandIn::SegmentFile(mName), MakeSegment({"ab"}, 16));
    EXPECT_TRUE(SharedMemoryReader<Record>(&mMemory, AccessMode::CreateOrWrite).Open());
    EXPECT_EQ(ReadFile(mFile), MakeSegment({"ab"}, 64));
}

TEST_F(Segments, TablesAreThisUsersAlone)
{
    if (!CanRunAsAnotherUser())
        GTEST_SKIP() << "needs a second user, and setpriv to become it";
    // The two folders directly above the table. The one above these is not checked.
    const fs::path folders[] = {mFile.parent_path().parent_path(), mFile.parent_path()};
    const std::string file = mFile.string();
    const auto permissions = [](const fs::path& path) { return fs::status(path).permissions(); };

    // As a server may leave them: its table, and the folders above it, open to all and not sticky.
    WriteFile(StandIn::SegmentFile(mName), MakeSegment({"ab"}, 64));
    fs::permissions(mFile, fs::perms(0666));
    for (const fs::path& folder : folders)
        fs::permissions(folder, fs::perms(0777));
    // The same command is expected to fail later. That it works now shows that the later refusal
    // is due to the permissions and not to the command.
    ASSERT_TRUE(AnotherUserCan("exec 3<>" + file));

    // A mere read is enough to tighten the file and both folders.
    EXPECT_EQ(Read(), std::pair(15, std::vector{"ab\0\0"s}));
    EXPECT_EQ(permissions(mFile), fs::perms(0600));
    for (const fs::path& folder : folders)
        EXPECT_EQ(permissions(folder), fs::perms(01777)) << folder;
    EXPECT_FALSE(AnotherUserCan("exec 3<>" + file));
    EXPECT_FALSE(AnotherUserCan("exec 3<" + file));
    // Neither command may succeed, as one success of the two would make the whole line succeed.
    EXPECT_FALSE(AnotherUserCan("rm -f " + file + " || mv " + file + " " + file + ".theirs"));
    EXPECT_TRUE(fs::exists(mFile));

    // This user's servers still read and write it, and a reader that keeps the file open still tightens it.
    StandIn::EditTable({mName, 64, 0}, [](StandIn::Records& records) { records.emplace_back("cd"); });
    AppStateManager manager(mName, 64);
    manager.KeepFileOpen();
    EXPECT_EQ(manager.GetAll().size(), 2U);
    fs::permissions(mFile, fs::perms(0666));
    // The file is still open from the read before, so the permissions have to be looked at on each
    // read and not just when the file is opened.
    EXPECT_EQ(manager.GetAll().size(), 2U);
    EXPECT_EQ(permissions(mFile), fs::perms(0600));
    manager.CloseKeptFile();

    // Another user's folder is left as it is, and what lies in it is read as before.
    if (CanBeAnotherUser()) {
        // The folder is shared with the other tests, so its owner and mode are put back below. The
        // owner comes first, so that the folder is this user's again when its mode changes.
        fs::permissions(folders[1], fs::perms(0777));
        ASSERT_EQ(chown(folders[1].c_str(), kAnotherUser, kAnotherUser), 0);
        EXPECT_EQ(Read().first, 15);
        EXPECT_EQ(permissions(folders[1]), fs::perms(0777));
        EXPECT_EQ(chown(folders[1].c_str(), getuid(), getgid()), 0);
        fs::permissions(folders[1], fs::perms(01777));
    }
}

TEST_F(Segments, StuckGuardIsBrokenOnceForEverybody)
{
    WriteFile(StandIn::SegmentFile(mName), MakeSegment({"ab"}, 64));
    // It uses the mutex before that is removed, and again afterwards. The second use must succeed
    // on the new mutex without breaking it once more, which the output shows by telling of a
    // single removal.
    SharedMemory anotherProcess(mName, 64, nullptr, 100ms);
    EXPECT_TRUE(anotherProcess.Lock());
    const ForeignHold stuck(mMemory.GetMutexName());

    testing::internal::CaptureStdout();
    EXPECT_EQ(Read().first, 15);
    EXPECT_TRUE(anotherProcess.Lock());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to lock inter-process mutex " + mName +
                  ".lock in 10 secs. Removing the mutex to unlock it.\n"
                  "Removed inter-process mutex. Trying to lock again.\n"
                  "Locked inter-process mutex successfully\n");
}

TEST_F(Segments, StateTableIsFilteredAndChosenFrom)
{
    const Child first({"sleep", "100"});
    const Child second({"sleep", "100"});
    // Until its exec, a forked child still shows this test's own program under /proc, and its
    // record would not match.
    ASSERT_TRUE(WaitUntil([&] {
        return fs::read_symlink("/proc/" + std::to_string(second.Pid()) + "/exe").filename() == "sleep";
    }));
    const std::string self = fs::read_symlink("/proc/self/exe");
    WriteFile(StandIn::SegmentFile(mName),
              MakeSegment({MakeStateRecord(getpid(), State::Running, self, "own"),
                           MakeStateRecord(INT_MAX, State::Running, "/bin/sleep", "dead"),
                           MakeStateRecord(0, State::Running, "/bin/sleep", "dead"),
                           MakeStateRecord(first.Pid(), State::Running, "/bin/another", "reused"),
                           MakeStateRecord(first.Pid(), State::Quitting, "/bin/sleep", "live"),
                           MakeStateRecord(second.Pid(), State::Starting, "/bin/sleep", "live"),
                           MakeStateRecord(first.Pid(), State::Quitting, "/bin/sleep", "gone"),
                           MakeStateRecord(second.Pid(), State::Quit, "/bin/sleep", "gone")},
                          AppStateManager::kSegmentSize));

    AppStateManager manager(mName, AppStateManager::kSegmentSize);
    // GetAll does not compare records with processes, so all eight are there. The filters apply in
    // the calls below.
    EXPECT_EQ(manager.GetAll().size(), 8U);
    EXPECT_EQ(manager.GetRunningInstances(self, false).size(), 1U);
    // None of these may count: this process itself, ids without a usable process, an id whose
    // process runs another program, and a name of which just the beginning matches.
    for (const char* processName : {"own", "dead", "reused", "liv"})
        EXPECT_EQ(manager.GetAppState("", "", processName), AppState::NotRunning) << processName;
    EXPECT_EQ(manager.GetAppState("sleep", "another application", "live"), AppState::NotRunning);
    // Two live processes have a record called "gone", one Quitting and one Quit. The answer is
    // that of the later record, as it is for "live" below. An empty application name matches any.
    EXPECT_EQ(manager.GetAppState("sleep", "", "gone"), AppState::Quit);

    long long pid = 0;
    int info = 0;
    // The folder and the case of the letters don't matter in any of the three names.
    EXPECT_EQ(manager.GetAppInstanceInfo("/x/SLEEP", "STAND-IN", "LIVE", pid, info), AppState::Starting);
    EXPECT_EQ(pid, second.Pid());
    EXPECT_EQ(info, 42);
}

TEST_F(Segments, WaitForStateSeesAChange)
{
    const auto publish = [&](State state) {
        StandIn::EditTable({mName, AppStateManager::kSegmentSize, 0}, [&](StandIn::Records& records) {
            // Id 7 belongs to no process of this test. Waiting goes by the table alone and does
            // not ask whether the process lives.
            records = {MakeStateRecord(7, state, "x", "")};
        });
    };
    // No table exists yet, which counts as NotRunning, so even a wait of 0 ms succeeds.
    EXPECT_TRUE(AppStateManager::WaitForState(mName, AppState::NotRunning, 7, 0ms));
    publish(State::Starting);

    // In its first moments it looks more often than it logs, which it does every 100 ms. How much more often
    // depends on how soon a busy machine wakes it from its short pauses, but a look between the logged ones
    // is always made.
    OpenCounter looks(mFile);
    const auto first = std::make_shared<RecordingLogger>();
    EXPECT_FALSE(AppStateManager::WaitForState(mName, AppState::Running, 7, 300ms, first));
    EXPECT_GE(looks.Take(), CountOf(first->Text(), "GetAll Shared memory item count: 1") + 2);

    // It logs no more often than every 100 ms, and after its first quick looks it looks hardly more often.
    const auto logger = std::make_shared<RecordingLogger>();
    const auto waited =
        TimeOf([&] { EXPECT_FALSE(AppStateManager::WaitForState(mName, AppState::Running, 7, 1s, logger)); });
    const long long traced = CountOf(logger->Text(), "GetAll Shared memory item count: 1");
    EXPECT_GE(traced, 1);
    // With the time really waited, not the one asked for, a slow machine can't break the limit:
    // 1000 ms allow 11 entries, 1200 ms allow 13.
    EXPECT_LE(traced, 1 + waited / 100ms);
    EXPECT_LE(looks.Take(), kQuickLooks + waited / 100ms);

    // The change may come before the first look or during the wait; either has to be seen. The
    // long limit matters only when the test fails.
    std::thread server(publish, State::Running);
    EXPECT_TRUE(AppStateManager::WaitForState(mName, AppState::Running, 7, kPatience));
    server.join();
}

TEST_F(Segments, CrowdedOrHugeStateTableIsReadNoFurtherThanItsSize)
{
    const Child server({"sleep", "100"});
    ASSERT_TRUE(WaitUntil([&] {
        return fs::read_symlink("/proc/" + std::to_string(server.Pid()) + "/exe").filename() == "sleep";
    }));
    const std::string live = MakeStateRecord(server.Pid(), State::Running, "/bin/sleep", "live");
    AppStateManager manager(mName, AppStateManager::kSegmentSize);

    // As many empty records as the table holds, in front of the one that counts.
    StandIn::Records crowd(64'000);
    crowd.push_back(live);
    WriteFile(StandIn::SegmentFile(mName), MakeSegment(crowd, AppStateManager::kSegmentSize));
    long long pid = 0;
    // An empty record still takes 4 bytes for its length, so the reader has to get past 256,000
    // bytes to reach the live one.
    EXPECT_EQ(manager.GetAppState("sleep", "", "live", pid), AppState::Running);
    EXPECT_EQ(pid, server.Pid());
    EXPECT_EQ(manager.GetInstancesOf(server.Pid()).size(), 1U);
    EXPECT_TRUE(AppStateManager::WaitForState(mName, AppState::Running, server.Pid(), 0ms));

    // A count that no table can hold, in a file far larger than any: the list runs past the table's end.
    WriteFile(StandIn::SegmentFile(mName), WithNumber(MakeSegment({live}, 4096), 4, INT_MAX));
    // The file becomes 1 TiB long but stays sparse, so it takes hardly any disk space. A reader
    // that went by the file's length instead of the table's would try to take in all of it.
    fs::resize_file(mFile, 1ULL << 40);
    EXPECT_EQ(manager.GetAppState("sleep", "", "live"), AppState::NotRunning);
    EXPECT_THAT(manager.GetAll(), IsEmpty());
    EXPECT_FALSE(AppStateManager::WaitForState(mName, AppState::Running, server.Pid(), 0ms));
}

TEST_F(Segments, PlantedEmptyRecordsAreLeftOutOfTheStateTable)
{
    AppStateManager manager(mName, AppStateManager::kSegmentSize);
    const auto pidsOfAll = [&] {
        std::vector<long long> pids;
        for (const AppInstance& instance : manager.GetAll())
            pids.push_back(instance.pid);
        return pids;
    };
    // As many as the table holds, which any process that can write it can leave there; and a few around
    // the records of two servers.
    WriteFile(StandIn::SegmentFile(mName),
              MakeSegment(StandIn::Records(65'533), AppStateManager::kSegmentSize));
    // The plain reader hands an empty record over as zeros, as the case with a count of 3 shows,
    // so it is for AppStateManager to leave them out.
    EXPECT_THAT(pidsOfAll(), IsEmpty());

    StandIn::Records records(30'000);
    records.push_back(MakeStateRecord(7, State::Running, "x", "first"));
    records.insert(records.end(), 3, std::string());
    records.push_back(MakeStateRecord(8, State::Starting, "x", "second"));
    records.emplace_back();
    WriteFile(StandIn::SegmentFile(mName), MakeSegment(records, AppStateManager::kSegmentSize));
    // The records that remain keep the order they have in the table.
    EXPECT_THAT(pidsOfAll(), ElementsAre(7, 8));
}

TEST_F(Segments, EveryRecordOfALongListIsReadWhole)
{
    // Each record ends in bytes of its own, so that one cut short shows.
    const auto recordOf = [](int number) {
        return MakeStateRecord(number, State::Running, "/x/server-" + std::to_string(number),
                               "process-" + std::to_string(number));
    };
    SharedMemory memory(mName, AppStateManager::kSegmentSize);
    AppStateManager manager(mName, AppStateManager::kSegmentSize);
    // Each length has a different last record and ends at a different offset, and the list of
    // items grows to a different size.
    for (int count = 1; count <= 12; ++count) {
        SCOPED_TRACE(count);
        StandIn::Records written;
        for (int number = 1; number <= count; ++number)
            written.push_back(recordOf(number));
        WriteFile(StandIn::SegmentFile(mName), MakeSegment(written, AppStateManager::kSegmentSize));

        std::vector<SharedMemoryItem<AppInstance>> items;
        ReadStatus status{};
        EXPECT_EQ(SharedMemoryReader<AppInstance>(&memory, AccessMode::Read).ReadList(items, status), count);
        std::vector<int> cut; // The numbers of the records that were not read as they were written.
        for (size_t index = 0; index < items.size(); ++index) {
            // The whole record is compared, including the zeros between its fields. Should more
            // items come back than were written, at() throws instead of reading past the end.
            if (std::string(items[index].GetData(), items[index].GetSize()) != written.at(index))
                cut.push_back(static_cast<int>(index) + 1);
        }
        EXPECT_EQ(items.size(), written.size());
        EXPECT_THAT(cut, IsEmpty());

        std::vector<std::string> names;
        for (const AppInstance& instance : manager.GetAll())
            names.emplace_back(StdStringUtil::FieldText(instance.processName));
        // This must stop the test on a mismatch, because back() on an empty list is undefined.
        ASSERT_EQ(names.size(), written.size());
        EXPECT_EQ(names.back(), "process-" + std::to_string(count));
    }
}

TEST_F(Segments, KeptDescriptorWhoseNumberWasTakenIsLeftToItsNewOwner)
{
    AppStateManager manager(mName, AppStateManager::kSegmentSize);
    manager.KeepFileOpen();
    const auto publish = [&](const char* processName) {
        WriteFile(StandIn::SegmentFile(mName),
                  MakeSegment({MakeStateRecord(7, State::Running, "x", processName)},
                              AppStateManager::kSegmentSize));
    };
    const auto readNames = [&] {
        std::vector<std::string> names;
        for (const AppInstance& instance : manager.GetAll())
            names.emplace_back(StdStringUtil::FieldText(instance.processName));
        return names;
    };
    // A host's file that reads as a table, and one of our own sockets.
    const TempFolder folder;
    // This one is a regular file with a valid record, so neither the kind of file nor its content
    // gives it away. Reading it by mistake would show the name "host".
    WriteFile(folder / "host",
              MakeSegment({MakeStateRecord(8, State::Running, "x", "host")}, AppStateManager::kSegmentSize));
    // Functions rather than open descriptors, so that each is opened in its own round, when the
    // manager already keeps the table open.
    const std::vector<std::function<int()>> takers{
        [&] { return open((folder / "host").c_str(), O_RDONLY | O_CLOEXEC); },
        [] { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }};

    for (size_t taker = 0; taker < takers.size(); ++taker) {
        SCOPED_TRACE(taker);
        publish("ours");
        ASSERT_THAT(readNames(), ElementsAre("ours"));
        // The host's descriptor now has the number that the manager remembers for the table, as
        // happens when a host closes descriptors it does not know and opens its own.
        const HostDescriptor other(takers[taker](), DescriptorOf(mFile));
        EXPECT_THAT(readNames(), ElementsAre("ours"));
        // The table has been opened again and is kept under another number.
        EXPECT_NE(DescriptorOf(mFile), -1);

        // Another file under the name, and then none: each lets the kept one go.
        fs::remove(mFile);
        publish("replaced");
        EXPECT_THAT(readNames(), ElementsAre("replaced"));
        manager.CloseKeptFile();
        // Through the new look, the replacement and the closing, the manager must not have closed
        // the number it once owned, since that now belongs to the host.
        EXPECT_TRUE(other.IsIntact());
    }
}

} // namespace
