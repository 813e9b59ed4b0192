#include "KvIpc/IpcMessage.h"
#include "KvIpc/ServerNames.h"
#include "KvIpc/TcpClient.h"
#include "StdUtil/StdCondVar.h"
#include "server/Keys.h"
#include "server/Tables.h"
#include "support/StandInFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <future>
#include <optional>
#include <set>
#include <thread>

using namespace Support;
using namespace std::string_literals;
using Kestrova::Ipc::TcpClient;
using std::chrono::milliseconds;

namespace {

std::string Request(const std::string& messageId, const std::string& body = "")
{
    return JsonText("{'Payload': {'MessageId': '" + messageId + "', 'Body': '" + body + "'}}");
}

/// Registered, but not yet listening: every attempt to connect is refused until it listens.
class RefusingServer
{
public:
    explicit RefusingServer(const std::string& name)
        : mnListener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(bind(mnListener, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(getsockname(mnListener, reinterpret_cast<sockaddr*>(&address), &size), 0);
        mPort = std::to_string(ntohs(address.sin_port));
        StandIn::Publish(StandIn::kRegistry,
                         {StandIn::MakeRegistryRecord(name, ntohs(address.sin_port), getpid(), "", "", 0)});
    }

    RefusingServer(const RefusingServer&) = delete;
    RefusingServer& operator=(const RefusingServer&) = delete;
    ~RefusingServer() { close(mnListener); }

    const std::string& Port() const { return mPort; }

    /// Echoes one request.
    void ListenAndAnswer() const
    {
        listen(mnListener, 1);
        const int connection = StandIn::Accept(mnListener);
        if (const auto request = StandIn::ReceiveFrame(connection))
            StandIn::SendBytes(connection, StandIn::MakeFrame(request->body, 0));
        close(connection);
    }

private:
    const int mnListener;
    std::string mPort;
};

class RequestClient : public StandInFixture
{
protected:
    RequestClient()
    {
        StartServer({"--server_name", mName});
        MakeClient(20s);
    }

    void MakeClient(milliseconds idleTimeout)
    {
        mpClient = std::make_unique<TcpClient>(Kestrova::SSO::kIpcSSOServerPublishKey, mName, "", 0, mpLogger,
                                               idleTimeout);
    }

    bool Ask(const std::string& messageId, milliseconds timeout = kPatience, long long addressee = 0)
    {
        std::string response = "stale";
        const bool answered = mpClient->SendAndReceive(Request(messageId), response, timeout, addressee);
        EXPECT_EQ(answered, !response.empty());
        return answered;
    }

    bool Echoes(const std::string& text)
    {
        std::string response;
        return mpClient->SendAndReceive(Request("Echo", text), response, kPatience) &&
               StandIn::Parse(response)["Body"] == text;
    }

    /// Requests that the server holds until ReleaseHeld.
    std::vector<std::future<bool>> Occupy(int count)
    {
        AddRule("{'On': 'Dialog', 'Hold': true, 'Times': 0}");
        std::vector<std::future<bool>> dialogs;
        for (int index = 0; index < count; ++index) {
            dialogs.push_back(std::async(std::launch::async, [client = mpClient.get()] {
                std::string response;
                return client->SendAndReceive(Request("Dialog"), response, 2 * kPatience);
            }));
        }
        EXPECT_TRUE(WaitFor("Held", count));
        return dialogs;
    }

    size_t ConnectionsUsed() const
    {
        std::set<int> numbers;
        for (const Json::Value& request : Requests())
            numbers.insert(request["Connection"].asInt());
        return numbers.size();
    }

    /// How many looks for the answer or for the next request ended without it, over these requests. They are
    /// asked on a thread of their own, which has yet to learn how its waits end.
    unsigned long LooksInVainOver(int requests, const std::function<void()>& between)
    {
        const unsigned long before = Kestrova::StdUtil::CountLooksInVain();
        std::thread([&] {
            for (int request = 0; request < requests; ++request) {
                between();
                ASSERT_TRUE(Ask("Echo"));
            }
        }).join();
        return Kestrova::StdUtil::CountLooksInVain() - before;
    }

    const std::shared_ptr<RecordingLogger> mpLogger = std::make_shared<RecordingLogger>();
    std::unique_ptr<TcpClient> mpClient;
};

/// Every thread of the process, and those that they start, on the processor of the calling thread, as
/// `taskset -a -p` or a cpuset would move a running host; until the end of the object.
// The stand-in's own command line.
class StandInServer : public StandInFixture
{};

TEST_F(StandInServer, HelpPrintsTheUsageAndStartsNoServer)
{
    Child server({mExecutable, "--help", "--server_name", mName});
    ASSERT_TRUE(WaitUntil([&] { return !IsAlive(server.Pid()); })) << "it went on as a server";
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_THAT(server.Output(), testing::StartsWith("Usage: " + mExecutable.string() + " [OPTION]..."));
    EXPECT_THAT(server.Output(), HasSubstr("--publish_when FILE"));
    EXPECT_TRUE(Starts().empty());
}

class OnOneProcessor
{
public:
    OnOneProcessor()
    {
        EXPECT_EQ(sched_getaffinity(0, sizeof mAllowed, &mAllowed), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        Apply(one);
    }
    OnOneProcessor(const OnOneProcessor&) = delete;
    OnOneProcessor& operator=(const OnOneProcessor&) = delete;
    ~OnOneProcessor() { Apply(mAllowed); }

private:
    static void Apply(const cpu_set_t& processors)
    {
        for (const auto& task : fs::directory_iterator("/proc/self/task"))
            EXPECT_EQ(sched_setaffinity(std::stoi(task.path().filename()), sizeof processors, &processors),
                      0);
    }

    cpu_set_t mAllowed{};
};

TEST_F(RequestClient, FrameIsExactAndItsBodyStaysOutOfTheLog)
{
    ASSERT_TRUE(Echoes("hunter2"));
    ASSERT_EQ(Request("Echo", "hunter2").size(), 0x35U);
    EXPECT_EQ(StandIn::FromBase64(Requests().at(0)["Header"].asString()),
              "\x38\0\0\0\0\0\0\0"s + "\x35\0\0\0\0\0\0\0"s + "\1\0\0\0"s + "1.0" + std::string(33, '\0'));
    EXPECT_THAT(mpLogger->Text(),
                HasSubstr(": Writing message to socket (109 bytes). Payload:\n"
                          "Header: Header size: 56, Flag: 1, Version: 1.0, Message size: 53\n"
                          "Message: <53 bytes>\n"));
    EXPECT_THAT(mpLogger->Text(), Not(HasSubstr("hunter2")));
    EXPECT_NEAR(mpClient->GetLastRequestTime(), std::time(nullptr), kPatience.count());
}

TEST_F(RequestClient, RequestsInSequenceShareOneConnection)
{
    EXPECT_TRUE(mpClient->Send(Request("Echo", "no reply wanted"), kPatience));
    for (int round = 0; round < 200; ++round)
        ASSERT_TRUE(Echoes(std::to_string(round)));
    EXPECT_EQ(Requests().size(), 201U);
    EXPECT_EQ(ConnectionsUsed(), 1U);
}

TEST_F(RequestClient, ConcurrentCallersGetTheirOwnReplies)
{
    InParallel(12, [&](int caller) {
        for (int round = 0; round < 50; ++round)
            ASSERT_TRUE(Echoes(std::to_string(caller) + "/" + std::to_string(round)));
    });
    EXPECT_LE(ConnectionsUsed(), 5U);
}

TEST_F(RequestClient, NobodyWaitsBehindADialogWhileThePoolHasRoom)
{
    // With one idle worker, which all of the requests that arrive together can see.
    for (int round = 0; round < 10; ++round) {
        MakeClient(20s);
        ASSERT_TRUE(Ask("Echo"));
        auto dialogs = Occupy(5);
        ReleaseHeld();
        for (auto& dialog : dialogs)
            ASSERT_TRUE(dialog.get());
    }
}

TEST_F(RequestClient, RequestThatTimedOutInTheQueueIsNeverWritten)
{
    auto dialogs = Occupy(5);
    EXPECT_FALSE(Ask("Logout", 50ms));
    EXPECT_THAT(
        mpLogger->Text(),
        HasSubstr("Client:" + mName + ":0: Timed out while waiting to send message or receive response"));
    ReleaseHeld();
    dialogs.clear();
    ASSERT_TRUE(Ask("Echo"));
    EXPECT_THAT(Requests("Logout"), IsEmpty());
}

TEST_F(RequestClient, UnansweredRequestsFreeTheirWorkersAndAreNotResent)
{
    AddRule("{'On': 'Logout', 'Hold': true, 'Times': 0}");
    for (int round = 0; round < 7; ++round)
        EXPECT_FALSE(Ask("Logout", 50ms));
    EXPECT_TRUE(Echoes("the pool is free"));

    KillServer();
    const long long successor = StartServer({"--server_name", mName});
    EXPECT_TRUE(Echoes("after the restart"));
    EXPECT_THAT(MessageIds(successor), ElementsAre("Echo"));
}

TEST_F(RequestClient, BrokenFramesFailOneRequestOnly)
{
    std::vector<std::string> faults{"'ClaimSize': " + std::to_string(kMaxIpcMessageSize + 1),
                                    "'ClaimSize': 18446744073709551615"};
    for (int length = 0; length < 56 + 4; ++length)
        faults.push_back("'Reply': 'abcd', 'CutAt': " + std::to_string(length));

    for (const std::string& fault : faults) {
        AddRule("{'On': 'Broken', " + fault + "}");
        EXPECT_LT(TimeOf([&] { EXPECT_FALSE(Ask("Broken")) << fault; }), kPatience);
        ASSERT_TRUE(Echoes(fault.substr(1, 5)));
    }
    EXPECT_EQ(CountOf(mpLogger->Text(), "Closing socket at port"), static_cast<int>(faults.size()));
    EXPECT_EQ(CountOf(mpLogger->Text(), "Refusing a message of"), 2);
}

TEST_F(RequestClient, LargeAndTricklingFramesArriveWhole)
{
    AddRule("{'On': 'Echo', 'Trickle': true}");
    EXPECT_TRUE(Echoes("in pieces"));
    EXPECT_TRUE(Echoes(std::string(8 << 20, 'x')));

    AddRule("{'On': 'Echo', 'Size': " + std::to_string(kMaxIpcMessageSize) + "}");
    std::string response;
    EXPECT_TRUE(mpClient->SendAndReceive(Request("Echo"), response, kPatience));
    EXPECT_EQ(response.size(), kMaxIpcMessageSize);
}

TEST_F(RequestClient, RequestIsWrittenAgainToAServerOnAnotherPort)
{
    auto dialog = Occupy(1);
    const long long first = ServerPid();
    const long long second = StartServer({"--server_name", mName});
    kill(static_cast<pid_t>(first), SIGTERM);

    EXPECT_TRUE(dialog[0].get());
    EXPECT_THAT(MessageIds(second), ElementsAre("Dialog"));
    EXPECT_THAT(mpLogger->Text(), HasSubstr("Possibly server has restarted. Retrying write."));
}

TEST_F(RequestClient, AddressedRequestGoesToThatProcessOrNowhere)
{
    const long long first = ServerPid();
    mpClient->SetServerPid(first);
    ASSERT_TRUE(Ask("ForFirst", kPatience, first));

    // The first server lives on, and the pooled connection still leads to it.
    const long long second = StartServer({"--server_name", mName});
    mpClient->SetServerPid(second);
    EXPECT_TRUE(Ask("ForSecond", kPatience, second));
    EXPECT_FALSE(Ask("TooLate", kPatience, first));
    EXPECT_THAT(MessageIds(first), ElementsAre("ForFirst"));
    EXPECT_THAT(MessageIds(second), ElementsAre("ForSecond"));
}

// The registry is only as trustworthy as whoever may write to it: a record under our names, with the id of
// our live server and the port of another user's.
TEST_F(RequestClient, ServerOfAnotherUserIsNeverAsked)
{
    if (!CanRunAsAnotherUser())
        GTEST_SKIP() << "needs a second user, and setpriv to become it";
    const long long ours = ServerPid();
    const Json::Value theirs = StartServerAsAnotherUser({"--server_name", mName + ".Theirs"});
    const std::string forged = StandIn::MakeRegistryRecord(mName, theirs["Port"].asInt(), ours, "", "", 0);
    StandIn::EditTable(StandIn::kRegistry,
                       [&](StandIn::Records& records) { records.insert(records.begin(), forged); });
    mpClient->SetServerPid(ours);

    EXPECT_FALSE(Ask("Echo", 2s));
    EXPECT_THAT(MessageIds(theirs["Pid"].asInt64()), IsEmpty());
    EXPECT_THAT(mpLogger->Text(),
                HasSubstr("Failed to connect to server at port " + theirs["Port"].asString() +
                          ". Error: its socket belongs to user 65534"));

    // A refused port is a failed connect, and no more.
    StandIn::EditTable(StandIn::kRegistry, [&](StandIn::Records& records) {
        records.erase(std::remove(records.begin(), records.end(), forged), records.end());
    });
    EXPECT_TRUE(Ask("Echo"));
    EXPECT_THAT(MessageIds(ours), ElementsAre("Echo"));
}

/// This user's listener on [::] that takes no IPv4 connection, as every listener on [::] is where the system
/// makes them IPv6-only. Closed with the object.
class Ipv6OnlyListener
{
public:
    Ipv6OnlyListener() : mnListener(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const int only = 1;
        EXPECT_EQ(setsockopt(mnListener, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only), 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        socklen_t size = sizeof address;
        EXPECT_EQ(bind(mnListener, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(listen(mnListener, 16), 0);
        EXPECT_EQ(getsockname(mnListener, reinterpret_cast<sockaddr*>(&address), &size), 0);
        mnPort = ntohs(address.sin6_port);
    }

    Ipv6OnlyListener(const Ipv6OnlyListener&) = delete;
    Ipv6OnlyListener& operator=(const Ipv6OnlyListener&) = delete;
    ~Ipv6OnlyListener() { close(mnListener); }

    int Port() const { return mnPort; }

private:
    const int mnListener;
    int mnPort = 0;
};

// Another user listens on ::ffff:127.0.0.1 beside it at the same port, and takes every connection to
// 127.0.0.1 there, although the system's table of IPv6 sockets lists this user's listener first.
TEST_F(RequestClient, ServerOfAnotherUserBesideAnIpv6OnlyListenerIsNeverAsked)
{
    if (!CanRunAsAnotherUser())
        GTEST_SKIP() << "needs a second user, and setpriv to become it";
    const long long ours = ServerPid();
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "where the system refuses its lookup" : "by the system's lookup");
        std::optional<Ipv6OnlyListener> own;
        std::optional<ForeignListener> theirs;
        for (int attempt = 0; attempt < 100 && !theirs; ++attempt) {
            own.emplace();
            theirs.emplace("::ffff:127.0.0.1", own->Port());
            if (!theirs->IsListening() || !Ipv6TableListsAnyAddressFirst(own->Port()))
                theirs.reset();
        }
        ASSERT_TRUE(theirs.has_value()) << "no port where this user's listener is listed first";
        const std::string port = std::to_string(own->Port());
        const std::string forged = StandIn::MakeRegistryRecord(mName, own->Port(), ours, "", "", 0);
        StandIn::EditTable(StandIn::kRegistry,
                           [&](StandIn::Records& records) { records.insert(records.begin(), forged); });

        bool filtered = true;
        std::thread([&] {
            // The client's threads are started from this one, and are kept from the lookup with it.
            if (refused && !(filtered = RefuseSocketDiagnosis(EPERM)))
                return;
            MakeClient(20s);
            mpClient->SetServerPid(ours);
            EXPECT_FALSE(Ask("Echo", 2s));
            mpClient.reset();
        }).join();
        if (!filtered)
            GTEST_SKIP() << "tried the system's lookup only: the system allows no filter to refuse it";

        EXPECT_THAT(mpLogger->Text(),
                    HasSubstr("Failed to connect to server at port " + port +
                              ". Error: its socket belongs to user 65534, not to this user (" +
                              std::to_string(geteuid()) + "), by the system's " +
                              (refused ? "tables" : "lookup")));
        // Each connection that it took ends without a byte of a request.
        ASSERT_TRUE(WaitUntil([&] { return CountOf(theirs->Output(), "ended after") > 0; }));
        const std::string told = theirs->Output();
        EXPECT_EQ(CountOf(told, "ended after 0 bytes"), CountOf(told, "ended after")) << told;
        StandIn::EditTable(StandIn::kRegistry, [&](StandIn::Records& records) {
            records.erase(std::remove(records.begin(), records.end(), forged), records.end());
        });
    }
}

TEST_F(RequestClient, IdleWorkersLeaveAndAreReplaced)
{
    MakeClient(2ms);
    ASSERT_TRUE(Ask("Echo"));
    ASSERT_TRUE(WaitFor("Connections", 0));
    EXPECT_THAT(mpLogger->Text(), HasSubstr("since connection has been idle for 2ms"));

    // Requests that arrive just as a worker gives up.
    for (int round = 0; round < 200; ++round) {
        std::this_thread::sleep_for(std::chrono::microseconds(1500 + 10 * round));
        ASSERT_TRUE(Ask("Echo"));
    }
}

TEST_F(RequestClient, ReleaseFailsTheWaitingRequestsAtOnce)
{
    auto dialogs = Occupy(5);
    EXPECT_LT(TimeOf([&] {
                  mpClient.reset();
                  for (auto& dialog : dialogs)
                      EXPECT_FALSE(dialog.get());
              }),
              kPatience);
    const std::string log = mpLogger->Text();
    EXPECT_LT(log.find("TcpClientImp dtor"), log.find("Disconnecting all connections to server"));
    EXPECT_THAT(log, HasSubstr("All connections disconnected"));
}

TEST_F(RequestClient, StopEndsTheWaitForAStuckGuard)
{
    const ForeignHold stuck(Kestrova::SSO::kIpcSSOServerPublishKey + ".lock"s);
    std::vector<std::future<bool>> requests;
    for (int index = 0; index < 7; ++index)
        requests.push_back(std::async(std::launch::async, [&] { return Ask("Echo"); }));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(mpLogger->Text(), "Querying server info") == 5; }));

    mpClient->Disconnect();
    for (auto& request : requests)
        EXPECT_FALSE(request.get());
    EXPECT_EQ(SemaphoreCount(Kestrova::SSO::kIpcSSOServerPublishKey + ".lock"s), 0)
        << "it sat out the guard and broke it";
}

TEST_F(RequestClient, MissingServerIsWaitedForButNotForEver)
{
    KillServer();
    OpenCounter looks(StandIn::SegmentFile(StandIn::kRegistry.name));
    const auto waited = TimeOf([&] { EXPECT_FALSE(Ask("Echo")); });
    EXPECT_THAT(mpLogger->Text(), HasSubstr("Timed out while waiting for server info in shared memory"));
    EXPECT_LE(looks.Take(), kQuickLooks + waited / 100ms);

    auto request = std::async(std::launch::async, [&] { return Ask("Echo"); });
    ASSERT_TRUE(WaitUntil([&] { return CountOf(mpLogger->Text(), "Waiting.") == 2; }));
    StartServer({"--server_name", mName});
    EXPECT_TRUE(request.get());
}

TEST_F(RequestClient, RefusedConnectionIsRetriedOftenButLoggedAtTheOldPace)
{
    KillServer();
    OpenCounter looks(StandIn::SegmentFile(StandIn::kRegistry.name));
    RefusingServer refusing(mName);
    std::thread server([&] {
        std::this_thread::sleep_for(1s);
        refusing.ListenAndAnswer();
    });
    const auto waited = TimeOf([&] { EXPECT_TRUE(Ask("Echo")); });
    server.join();

    const int logged = CountOf(mpLogger->Text(), "Connecting to server at port");
    EXPECT_GE(logged, 2);
    EXPECT_LE(logged, 1 + waited / 100ms);
    EXPECT_EQ(CountOf(mpLogger->Text(), "Connected to server at port " + refusing.Port()), 1);
    // A logged attempt looks at the registry twice: to connect, and to see whether the server is there.
    EXPECT_LE(looks.Take(), kQuickLooks + 2 * (waited / 100ms));

    // Refused only by the first attempt, which is logged: one of the quiet ones that follow it within 100 ms
    // gets through, and the log names the port that it reached.
    MakeClient(20s);
    RefusingServer soon(mName);
    const size_t start = mpLogger->Text().size();
    const auto logSince = [&] { return mpLogger->Text().substr(start); };
    std::thread listener([&] {
        EXPECT_TRUE(
            WaitUntil([&] { return CountOf(logSince(), "Failed to connect to server at port") > 0; }));
        soon.ListenAndAnswer();
    });
    EXPECT_TRUE(Ask("Echo"));
    listener.join();
    EXPECT_EQ(CountOf(logSince(), "Connecting to server at port"), 1) << "no quiet attempt got through";
    EXPECT_EQ(CountOf(logSince(), "Connected to server at port " + soon.Port()), 1);
}

// The asker looks for its answer, and the worker for the next request, before they sleep; that pays only
// where it comes within the look while the other side runs on a processor of its own. These requests are
// counted in hundreds, so that a look that is merely tried now and then stays far below them.
TEST_F(RequestClient, HostThatAsksNowAndThenSoonStopsLooking)
{
    ASSERT_TRUE(Ask("Echo"));
    // The worker's look for the next request never lasts until it comes.
    EXPECT_LT(LooksInVainOver(400, [] { std::this_thread::sleep_for(1ms); }), 400U / 8);
}

TEST_F(RequestClient, HostNarrowedToOneProcessorSoonStopsLooking)
{
    ASSERT_TRUE(Ask("Echo")); // The worker is there before the host is narrowed.
    const OnOneProcessor narrowed;
    // Each side's look holds the one processor that the other side needs.
    EXPECT_LT(LooksInVainOver(400, [] {}), 400U / 8);
}

} // namespace
