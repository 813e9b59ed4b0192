// The check before every request that the handshake's server still serves, which keeps descriptors between
// requests.

#include "KvSSOClient/SSOServerProcess.h"
#include "server/Tables.h"
#include "support/Support.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

using namespace Support;
using Kestrova::StdUtil::AppInstance;
using Kestrova::StdUtil::AppStateManager;
using StandIn::State;

namespace {

// The iterator's own descriptor on the folder is in the count, so the result is one more than the
// number otherwise open. The tests compare such counts only with each other, where this cancels
// out.
size_t CountDescriptors()
{
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

class Serving : public testing::Test
{
protected:
    // The check is reached through static functions, so what it keeps would outlive the fixture
    // and pass into the next test. This body runs before mServer and mLeftAsFound are destroyed.
    ~Serving() override { SSOServerProcess::CloseHandles(); }

    /// A record that this process could have published, as a server.
    static std::string RecordOf(const Child& process, State state)
    {
        return StandIn::MakeStateRecord(process.Pid(), state, Executable(process), "p");
    }

    static std::string Executable(const Child& process)
    {
        return fs::read_symlink("/proc/" + std::to_string(process.Pid()) + "/exe");
    }

    static void Publish(const std::string& record)
    {
        StandIn::EditTable(StandIn::kStateTable, [&](StandIn::Records& records) { records = {record}; });
    }

    /// Another file under the table's name, which a descriptor of the old one would not see.
    static void Replace(const std::string& record)
    {
        const std::string file = StandIn::SegmentFile(StandIn::kStateTable.name);
        struct stat before = {};
        ASSERT_EQ(stat(file.c_str(), &before), 0);
        fs::remove(file);
        Publish(record);
        struct stat after = {};
        ASSERT_EQ(stat(file.c_str(), &after), 0);
        // A file system may give a new file the inode number that was just freed. A failure here
        // tells such a case apart from a check that missed the replacement.
        ASSERT_NE(before.st_ino, after.st_ino);
    }

    /// Once the check has seen it serve.
    void EndServer()
    {
        Publish(RecordOf(mServer, State::Running));
        ASSERT_TRUE(SSOServerProcess::IsServing(mServer.Pid()));
        // The record stays at Running, so from here on only the process itself can show that the
        // server is gone.
        kill(static_cast<pid_t>(mServer.Pid()), SIGKILL);
        // Reaping frees the id. Until then the ended process still holds it, and no successor
        // could get it.
        mServer.Wait();
    }

    /// A process that is given the ended server's id.
    std::unique_ptr<Child> StartSuccessor()
    {
        // Ids are handed out in ascending order: for a server with id 4321 the last one is set to
        // 4320, and the next process gets 4321. If another process starts in between, the
        // comparison of the ids shows it.
        ChooseLastProcessId(mServer.Pid() - 1);
        auto successor = std::make_unique<Child>(std::vector<std::string>{"sleep", "60"});
        EXPECT_EQ(successor->Pid(), mServer.Pid());
        return successor;
    }

    // Declared before mServer, so it is constructed first and destroyed last.
    const LeftAsFound mLeftAsFound;
    Child mServer{{"sleep", "60"}};
};

TEST_F(Serving, SeesEveryChangeOfTheTableAndTheServersEnd)
{
    const long long pid = mServer.Pid();
    const size_t descriptorsBefore = CountDescriptors();
    Publish(RecordOf(mServer, State::Running));
    EXPECT_TRUE(SSOServerProcess::IsServing(pid));
    // Taken after the first successful check, which may open what is kept. The hundred checks that
    // follow must add nothing to it.
    const size_t descriptorsKept = CountDescriptors();
    for (int request = 0; request < 100; ++request)
        ASSERT_TRUE(SSOServerProcess::IsServing(pid));
    EXPECT_EQ(CountDescriptors(), descriptorsKept);
    EXPECT_EQ(SemaphoreCount(StandIn::kStateTable.name + ".lock"), 1);

    Publish(RecordOf(mServer, State::Quitting));
    EXPECT_FALSE(SSOServerProcess::IsServing(pid));
    Publish(RecordOf(mServer, State::Running));
    EXPECT_TRUE(SSOServerProcess::IsServing(pid));
    EXPECT_FALSE(SSOServerProcess::IsServing(pid + 1));

    // A descriptor kept from the old file would still read Running there, so the answer depends on
    // noticing that the name now leads to another file.
    Replace(RecordOf(mServer, State::Quitting));
    EXPECT_FALSE(SSOServerProcess::IsServing(pid));
    Replace(RecordOf(mServer, State::Running));
    EXPECT_TRUE(SSOServerProcess::IsServing(pid));
    // The removed file can still be read through a descriptor that is open on it, yet a table
    // without a name must count as no server.
    fs::remove(StandIn::SegmentFile(StandIn::kStateTable.name));
    EXPECT_FALSE(SSOServerProcess::IsServing(pid));

    // The server here is a child of the host, whose end is the host's to reap.
    Publish(RecordOf(mServer, State::Running));
    EXPECT_TRUE(SSOServerProcess::IsServing(pid));
    kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return !SSOServerProcess::IsServing(pid); }));
    // The killed child stays a zombie until this call. That the signal still arrives here shows
    // that the check noticed the end without reaping the child itself.
    const int status = mServer.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    SSOServerProcess::CloseHandles();
    EXPECT_EQ(CountDescriptors(), descriptorsBefore);
}

TEST_F(Serving, ReusedProcessIdIsNotMistakenForTheServer)
{
    if (!CanChooseProcessIds())
        GTEST_SKIP() << "process ids can't be chosen here";

    const long long pid = mServer.Pid();
    EndServer();
    const auto successor = StartSuccessor();
    AppInstance record;
    StandIn::EditTable(StandIn::kStateTable, [&](StandIn::Records& records) {
        std::memcpy(&record, records.at(0).data(), sizeof record);
    });
    ASSERT_TRUE(AppStateManager::IsAlive(record)) << "the process id alone would pass for the server";
    EXPECT_FALSE(SSOServerProcess::IsServing(pid));
}

TEST_F(Serving, NextServerThatGetsTheEndedOnesIdIsFound)
{
    if (!CanChooseProcessIds())
        GTEST_SKIP() << "process ids can't be chosen here";

    const long long pid = mServer.Pid();
    EndServer();
    // The check has now seen this id end. What it remembers of that must not be held against the
    // next process with the same id.
    EXPECT_FALSE(SSOServerProcess::IsServing(pid));
    const auto successor = StartSuccessor();
    Publish(RecordOf(*successor, State::Running));
    for (int request = 0; request < 3; ++request)
        EXPECT_TRUE(SSOServerProcess::IsServing(pid)) << request;

    // And its own end is seen as the first one's was.
    kill(static_cast<pid_t>(pid), SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return !SSOServerProcess::IsServing(pid); }));
    successor->Wait();
}

} // namespace
