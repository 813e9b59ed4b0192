#include "KvIpc/ServerNames.h"
#include "KvIpc/TcpEventClient.h"
#include "server/Tables.h"
#include "support/StandInFixture.h"

#include <atomic>

using namespace Support;
using Kestrova::Ipc::TcpEventClient;

namespace {

class EventClient : public StandInFixture
{
protected:
    void StartClient(std::function<void()> onEvent)
    {
        mpClient = std::make_unique<TcpEventClient>(Kestrova::SSO::kIpcSSOServerPublishKey, mName + ".Events",
                                                    "", std::move(onEvent), mpLogger);
        ASSERT_TRUE(mpClient->Start());
    }

    // Empties the queue; PollEvent gives false once nothing is left.
    std::vector<std::string> Drain()
    {
        std::vector<std::string> events;
        for (std::string event = "stale"; mpClient->PollEvent(event);)
            events.push_back(event);
        return events;
    }

    const std::shared_ptr<RecordingLogger> mpLogger = std::make_shared<RecordingLogger>();
    std::atomic<int> mnCalls{0};
    // Declared last, so it is destroyed first: its callbacks use the counter above.
    std::unique_ptr<TcpEventClient> mpClient;
};

TEST_F(EventClient, QueuesEventsInOrderAndFollowsARestart)
{
    StartClient([&] { ++mnCalls; });
    // Starting twice is allowed, and so is starting before there is a server.
    EXPECT_TRUE(mpClient->Start());
    StartServer({"--server_name", mName});
    // An answer without an event shows that the client is polling, and it must not be queued.
    ASSERT_TRUE(WaitUntil([&] { return CountOf(mpLogger->Text(), "Message: no event") > 0; }));
    EXPECT_FALSE(mpClient->HasEvent());

    SendEvent("one");
    SendEvent("two");
    // Both events must have been fetched before the kill, or they could be lost with the server.
    ASSERT_TRUE(WaitUntil([&] { return mnCalls == 2; }));
    KillServer();
    StartServer({"--server_name", mName});
    SendEvent("three");
    ASSERT_TRUE(WaitUntil([&] { return mnCalls == 3; }));
    EXPECT_TRUE(mpClient->HasEvent());
    EXPECT_THAT(Drain(), ElementsAre("one", "two", "three"));
}

TEST_F(EventClient, PollsOnlyTheWantedProcess)
{
    StartClient([&] { ++mnCalls; });
    // No process has this id, so the first server is left alone although its name matches.
    mpClient->SetServerPid(INT32_MAX);
    StartServer({"--server_name", mName});
    SendEvent("from the first");
    mpClient->SetServerPid(StartServer({"--server_name", mName}));
    SendEvent("from the second");
    ASSERT_TRUE(WaitUntil([&] { return mnCalls == 1; }));
    EXPECT_THAT(Drain(), ElementsAre("from the second"));
}

TEST_F(EventClient, ServerOfAnotherUserIsNeverPolled)
{
    if (!CanRunAsAnotherUser())
        GTEST_SKIP() << "needs a second user, and setpriv to become it";
    const long long ours = StartServer({"--server_name", mName});
    const Json::Value theirs = StartServerAsAnotherUser({"--server_name", mName + ".Theirs"});
    // The forged record goes in front, as the first match counts. It pairs our server's live id
    // with the other server's port.
    StandIn::EditTable(StandIn::kRegistry, [&](StandIn::Records& records) {
        records.insert(records.begin(), StandIn::MakeRegistryRecord(
                                            mName + ".Events", theirs["EventPort"].asInt(), ours, "", "", 0));
    });
    SendEvent("from them"); // To the server that started last: theirs.

    StartClient([&] { ++mnCalls; });
    mpClient->SetServerPid(ours);
    const auto refusals = [&] { return CountOf(mpLogger->Text(), "belongs to user 65534"); };
    // Ends early on a wrong callback; otherwise three refusals show that retrying does not wear
    // the check down.
    EXPECT_TRUE(WaitUntil([&] { return mnCalls > 0 || refusals() >= 3; }));
    EXPECT_EQ(mnCalls, 0);
    EXPECT_GE(refusals(), 3);
}

TEST_F(EventClient, CallbackMayReleaseTheClient)
{
    StartClient([&] {
        // Holds the callback until StartClient has returned, since resetting the pointer while it
        // is still in use there would be a race.
        while (mnCalls == 0)
            std::this_thread::yield();
        // Destroys the client on its own thread, inside the very function it is calling, so the
        // destructor can't simply join that thread.
        mpClient.reset();
    });
    ++mnCalls;
    StartServer({"--server_name", mName});
    SendEvent("the last");
    EXPECT_TRUE(WaitUntil([&] { return CountOf(mpLogger->Text(), "Disconnecting from server") == 1; }));
}

TEST_F(EventClient, NeedsAServerName)
{
    EXPECT_FALSE(TcpEventClient("", "", "", {}, nullptr).Start());
}

} // namespace
