#include "ClientFixture.h"

#include "server/Tables.h"

#include <boost/crc.hpp>
#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <future>

using namespace Support;
using testing::ContainsRegex;

namespace {

/// Written whenever a request finds the server gone and leads a start.
constexpr char kLeadLine[] = "use the timed mutex";

class Lifecycle : public ClientFixture
{
protected:
    // For the hosts: GCC 12's LeakSanitizer crashes when it guesses the bounds of the thread-local data of a
    // library that was loaded at run time.
    Lifecycle() { setenv("ASAN_OPTIONS", "intercept_tls_get_addr=0", 1); }

    std::unique_ptr<Child> StartHost(const char* mode) const
    {
        // By a relative path, which the host makes useless by changing its working folder.
        return std::make_unique<Child>(std::vector<std::string>{
            KVSSO_LOADING_HOST, "." / fs::relative(KVSSO_LIBRARY), mExecutable, mName, mode});
    }

    void SetConfiguration(Server server)
    {
        WebServicesConfiguration configuration;
        configuration.SetServer(server);
        EXPECT_TRUE(mpClient->SetConfiguration(configuration));
    }
};

TEST_F(Lifecycle, InitialisationsAreCounted)
{
    if (!IsFirstInProcess())
        GTEST_SKIP() << "Needs a process of its own: its first handshake is the process's first";
    EXPECT_EQ(mpFactory->GetSSOClient(), nullptr);
    mpModule->SetProductName(L"Zo\u00EB");
    EXPECT_TRUE(mpModule->Initialize(false, false));
    EXPECT_TRUE(mpModule->Initialize(R"({"type": 2})"));
    EXPECT_TRUE(mpModule->InitializeUI(true, false) && mpModule->InitializeUI(nullptr));

    const std::vector<Json::Value> requests = Requests();
    ASSERT_THAT(MessageIds(), ElementsAre("Handshake", "EnableOAuth2", "EnableOAuth2"));
    EXPECT_EQ(requests[0]["Body"],
              J("{'ProductName': 'Zo\xC3\xAB', 'Pid': " + std::to_string(getpid()) + ", 'ExecutableFile': '" +
                fs::read_symlink("/proc/self/exe").string() + "', 'KvSSOClientVersion': '13.210.0.1807'}"));
    EXPECT_EQ(requests[0]["SessionId"], "");
    EXPECT_EQ(requests[1]["Body"], J("{'Enable': false}"));
    EXPECT_EQ(requests[2]["Body"], J("{'Enable': true}"));

    mpModule->UninitializeUI();
    EXPECT_NE(mpFactory->GetSSOClientUI(), nullptr);
    mpModule->UninitializeUI();
    mpModule->Uninitialize();
    EXPECT_TRUE(mpModule->IsInitialized() && !mpModule->IsUIInitialized());
    EXPECT_EQ(GetSSOClientFactory(), mpFactory);
    EXPECT_THAT(Requests("Goodbye"), IsEmpty());

    EXPECT_TRUE(mpModule->Uninitialize() && mpModule->Uninitialize());
    EXPECT_EQ(Requests("Goodbye").size(), 1U);
    EXPECT_NE(GetSSOClientFactory(), mpFactory);
    EXPECT_EQ(GetSSOClientFactory()->GetSSOServerManager(), mpManager);

    mpModule->InitializeUI(R"({"type": 2})");
    EXPECT_EQ(Requests("Handshake").at(1)["SessionId"], requests[1]["SessionId"]);
    EXPECT_EQ(Requests().back()["Body"]["OAuth2TokenSpec"]["type"], 2);
    EXPECT_EQ(Starts().size(), 1U);
}

TEST_F(Lifecycle, SomeRequestsWorkBeforeInitialize)
{
    mpModule->SetSupportFileSearchPaths(L"/early");
    EXPECT_EQ(mpModule->GetSupportFileSearchPaths(nullptr, 0), 6);
    Initialize();
    EXPECT_EQ(Requests("Handshake").size(), 1U);
    EXPECT_TRUE(WaitFor("Pollers", 1));
}

TEST_F(Lifecycle, NewServerIsToldWhatTheOldOneKnew)
{
    Initialize();
    mpClient->EnableOAuth2(R"({"type": 2, "scope": "data:read"})");
    mpClient->EnableOAuth2(R"({"type": 1})");
    mpClient->EnableOAuth2(R"({"type": 1})");
    ReplyTo("EnableOAuth2", "{'Result': false}");
    mpClient->EnableOAuth2(R"({"type": 2, "scope": "refused"})");
    mpClient->DisableOAuth2();
    for (const Server server : {Server::Development, Server::Staging, Server::Production})
        mpPrivate->SetUrlOverrides(server, {{L"key", L"url"}});
    mpPrivate->ClearUrlOverrides(Server::Staging);
    mpClient->SetServer(Server::Staging);
    mpPrivate->RestoreLogin(true);

    KillServer();
    EXPECT_TRUE(mpClient->IsLoggedIn());
    EXPECT_THAT(MessageIds(ServerPid()), ElementsAre("Handshake", "RestoreLogin", "IsLoggedIn"))
        << "no configuration yet";

    SetConfiguration(Server::Development);
    SetConfiguration(Server::Staging);
    KillServer();
    EXPECT_TRUE(mpClient->IsLoggedIn());

    std::vector<std::string> replay;
    for (const Json::Value& request : Requests()) {
        const Json::Value& body = request["Body"];
        if (request["Pid"].asInt64() == ServerPid()) {
            replay.push_back(request["MessageId"].asString() + " " + body["Enable"].asString() +
                             body["OAuth2TokenSpec"]["type"].asString() + body["Server"].asString() +
                             body["WebServicesConfiguration"]["server"].asString() +
                             body["ForceReload"].asString());
        }
    }
    EXPECT_THAT(replay, ElementsAre("Handshake ", "EnableOAuth2 false", "EnableOAuth2 2", "EnableOAuth2 1",
                                    "SetUrlOverrides 0", "SetUrlOverrides 2", "SetConfiguration 1",
                                    "SetConfiguration 2", "RestoreLogin false", "IsLoggedIn "));
    EXPECT_EQ(CountOf(LogText(), "Reconnected to SSO process"), 2);
}

TEST_F(Lifecycle, NextServerThatGetsTheKilledOnesIdIsToldWhatTheOldOneKnewAndServesAtOnce)
{
    if (!CanChooseProcessIds())
        GTEST_SKIP() << "process ids can't be chosen here";
    Initialize();
    ASSERT_TRUE(mpClient->RestoreLogin());
    const long long pid = ServerPid();
    KillServer();

    // Started by another host, say, once the killed one has been reaped.
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
    ChooseLastProcessId(pid - 1);
    ASSERT_EQ(StartServer({"--server_name", mName}), pid);
    const int leads = CountOf(LogText(), kLeadLine);
    for (int request = 0; request < 20; ++request)
        EXPECT_TRUE(mpClient->IsLoggedIn()) << request;
    // The first request leads. Under load a second lead is seen now and then: the killed server's own record
    // and registration, under the same id, can be taken for the new server's, and a handshake sent to them
    // fails. A handle that kept its ended process would make every request lead.
    EXPECT_LE(CountOf(LogText(), kLeadLine), leads + 2) << "requests after the first still lead";
    EXPECT_EQ(Requests("Handshake").size(), 2U);
    EXPECT_EQ(Requests("RestoreLogin").size(), 2U);
    for (const Json::Value& request : Requests())
        EXPECT_TRUE(request["HasSession"].asBool() || request["MessageId"] == "Handshake") << request;
}

TEST_F(Lifecycle, AfterACrashManyThreadsCauseOneLaunchHandshakeAndReplay)
{
    Initialize();
    mpClient->RestoreLogin();
    // An observer that waits for another thread's request shows that no lock is held.
    std::atomic<int> reconnections{0};
    Observer observer([&](const std::string&) {
        reconnections += std::async(std::launch::async, [&] { return mpClient->IsLoggedIn(); }).get();
    });
    mpClient->AddObserver(&observer);
    mpManager->SetSSOServerProcessArguments(
        {"--rule", JsonText("{'On': '*', 'Times': 2, 'DelayUs': 50000}")});

    KillServer();
    InParallel(8, [&](int) { EXPECT_TRUE(mpClient->IsLoggedIn()); });
    EXPECT_EQ(Starts().size(), 2U);
    std::vector<std::string> expected{"Handshake", "RestoreLogin"};
    expected.insert(expected.end(), 9, "IsLoggedIn");
    EXPECT_EQ(MessageIds(ServerPid()), expected);
    EXPECT_EQ(reconnections, 1);
    Uninitialize();
}

TEST_F(Lifecycle, CrashInTheReplaySendsNothingWithAStaleSession)
{
    Initialize();
    SetConfiguration(Server::Staging);
    mpClient->RestoreLogin();
    mpManager->SetSSOServerProcessArguments(
        {"--rule", JsonText("{'On': 'SetConfiguration', 'Crash': true}")});
    KillServer();
    EXPECT_FALSE(mpClient->IsLoggedIn());

    mpManager->SetSSOServerProcessArguments({});
    EXPECT_TRUE(mpClient->IsLoggedIn());
    for (const Json::Value& request : Requests())
        EXPECT_TRUE(request["HasSession"].asBool() || request["MessageId"] == "Handshake") << request;
}

TEST_F(Lifecycle, FailedHandshakeIsTriedAgainByTheNextRequest)
{
    StartServer({"--server_name", mName});
    for (const char* reply :
         {"", "{'Result': true, 'Body': {'SessionId': []}}", "{'Body': {'SessionId': 'abc'}}"})
        ReplyTo("Handshake", reply);
    Initialize();
    mpClient->IsLoggedIn();
    mpClient->IsLoggedIn();
    EXPECT_THAT(MessageIds(), ElementsAre("Handshake", "Handshake", "Handshake", "IsLoggedIn"));
    EXPECT_EQ(Requests().back()["SessionId"], "abc");
    EXPECT_THAT(LogText(), HasSubstr("Handshake successful. Session id: a...\n"));
}

TEST_F(Lifecycle, RequestsToARunningServerIgnoreTheLaunchLock)
{
    Initialize();
    ASSERT_TRUE(mpUI->Login());
    const ForeignHold stuck("KvSSOLaunchLock");
    EXPECT_TRUE(mpClient->IsLoggedIn());

    long long pid = -1;
    EXPECT_FALSE(mpManager->StartSSOServerProcess(0ms, pid));
    EXPECT_EQ(pid, 0);
    EXPECT_TRUE(mpManager->StartSSOServerProcess(0ms, pid));
    EXPECT_EQ(pid, ServerPid());
    EXPECT_EQ(SemaphoreCount("KvSSOLaunchLock"), -1);
}

// Every user shares the guards by name, and one that another user made closed to the rest (under a umask of
// 022, say) can be neither taken, nor removed, nor waited out by them.
TEST_F(Lifecycle, GuardsClosedToThisUserHoldUpNoneOfItsHosts)
{
    if (!CanRunAsAnotherUser())
        GTEST_SKIP() << "needs a second user, and setpriv to become it";
    const std::vector<std::string> guards{"KvSSOLaunchLock", "KvSSOLoginStateFileLock",
                                          StandIn::kRegistry.name + ".lock",
                                          StandIn::kStateTable.name + ".lock"};
    for (const std::string& guard : guards) {
        if (SemaphoreCount(guard) >= 0)
            GTEST_SKIP() << "needs the guards to itself, and " << guard << " is in use here";
    }
    for (const std::string& guard : guards) {
        sem_t* const closed = sem_open(("/" + guard).c_str(), O_CREAT | O_EXCL, 0644, 1);
        ASSERT_NE(closed, SEM_FAILED) << guard;
        sem_close(closed);
        fs::permissions("/dev/shm/sem." + guard, fs::perms(0644));
    }

    // Its server runs, and has a record, which its hosts read past the closed guard.
    fs::permissions(mFolder.Path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    std::vector<std::string> server = AsAnotherUser();
    server.insert(server.end(), {mExecutable, "--server_name", mName, "--publish_when", mFolder / "never"});
    const Child theirs(server);
    // It takes no SIGTERM while it waits to publish.
    const struct Ending
    {
        const Child& server;
        ~Ending() { kill(static_cast<pid_t>(server.Pid()), SIGKILL); }
    } ending{theirs};
    const fs::path table =
        fs::path(StandIn::SegmentFile(StandIn::kStateTable.name))
            .replace_filename(StandIn::kStateTable.name + "-" + std::to_string(kAnotherUser));
    WriteFile(table, StandIn::MakeSegment(
                         {StandIn::MakeStateRecord(theirs.Pid(), StandIn::State::Running, mExecutable, "")},
                         StandIn::kStateTable.size));
    ASSERT_EQ(chown(table.c_str(), kAnotherUser, kAnotherUser), 0);

    std::vector<std::string> host = AsAnotherUser();
    host.insert(host.end(), {KVSSO_LOADING_HOST, KVSSO_LIBRARY, mExecutable, mName, "guards"});
    Child child(host);
    ASSERT_EQ(child.Wait(), 0) << child.Output();
    const std::string output = child.Output();

    // Found, and not launched again, at once.
    const std::string pid = std::to_string(theirs.Pid());
    EXPECT_THAT(output, ContainsRegex("start: 1 pid " + pid + " in [0-9]{1,3} ms\n"));
    EXPECT_THAT(output, ContainsRegex("running: 1 pid " + pid + " in [0-9]{1,3} ms\n"));
    EXPECT_THAT(Starts(), IsEmpty());
    // Not taken, and gone on without, as with a lock that can't be opened at all.
    EXPECT_THAT(output, ContainsRegex("lock: 1 in [0-9]{1,3} ms\nunlock: 1 in [0-9]{1,3} ms\n"));
    for (const std::string& guard : guards) {
        EXPECT_EQ(fs::status("/dev/shm/sem." + guard).permissions(), fs::perms(0644)) << guard;
        EXPECT_EQ(SemaphoreCount(guard), 1) << guard;
    }
}

TEST_F(Lifecycle, LiftedCountOfTheRegistrysGuardHoldsUpNeitherARequestNorTheStop)
{
    // Any user may lift the count of a guard as high as it goes. Bringing all of that down takes seconds.
    constexpr auto kPrompt = 2s;
    const std::string guard = StandIn::kRegistry.name + ".lock";
    // Where tests run without namespaces of their own, the guard is the user's, and is left as it was found.
    struct Restore
    {
        const std::string& guard;
        const int count = SemaphoreCount(guard);
        ~Restore()
        {
            if (count >= 0)
                SetSemaphoreCount(guard, count);
            else
                sem_unlink(("/" + guard).c_str());
        }
    } restore{guard};
    Initialize();
    AddRule("{'On': 'Logout', 'Hold': true, 'Times': 2}");
    std::vector<std::future<bool>> held;
    const auto occupyAConnection = [&] {
        held.push_back(std::async(std::launch::async, [&] { return mpClient->Logout(); }));
        return WaitFor("Held", static_cast<int>(held.size()));
    };
    const auto lookUps = [&] { return CountOf(LogText(), "Querying server info"); };

    // With every connection busy, the next request opens another, which looks the server up.
    ASSERT_TRUE(occupyAConnection());
    int before = lookUps();
    SetSemaphoreCount(guard, INT_MAX);
    EXPECT_LT(TimeOf([&] { EXPECT_FALSE(mpClient->IsLoggedIn()); }), kPrompt);
    EXPECT_GT(lookUps(), before);

    // And the stop while one is looking.
    ASSERT_TRUE(occupyAConnection());
    before = lookUps();
    SetSemaphoreCount(guard, INT_MAX);
    auto lookingUp = std::async(std::launch::async, [&] { return mpClient->IsLoggedIn(); });
    ASSERT_TRUE(WaitUntil([&] { return lookUps() > before; }));
    EXPECT_LT(TimeOf([&] { Uninitialize(); }), kPrompt);
    EXPECT_EQ(lookingUp.wait_for(kPatience), std::future_status::ready);
    for (auto& request : held)
        EXPECT_EQ(request.wait_for(kPatience), std::future_status::ready);
}

TEST_F(Lifecycle, RequestsInFlightFailAtTheLastUninitialize)
{
    Initialize();
    AddRule("{'On': 'Logout', 'Hold': true}");
    auto held = std::async(std::launch::async, [&] { return mpClient->Logout(); });
    ASSERT_TRUE(WaitFor("Held", 1));
    Uninitialize();
    ASSERT_EQ(held.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(held.get());
    EXPECT_EQ(MessageIds().back(), "Goodbye");

    // And one that is waiting for a server to get ready.
    Initialize();
    mpManager->SetSSOServerProcessArguments({"--never_ready"});
    KillServer();
    auto starting = std::async(std::launch::async, [&] { return mpClient->Logout(); });
    ASSERT_TRUE(WaitUntil([&] { return Starts().size() == 2; }));
    Uninitialize();
    EXPECT_FALSE(starting.get());
    EXPECT_THAT(LogText(), Not(HasSubstr("while waiting for SSO process to be ready")));
    EXPECT_THAT(LogText(), HasSubstr("SSO client Uninitialization failed due to handshake failure"));
}

TEST_F(Lifecycle, KeptObjectsFailAndDisturbNothing)
{
    Initialize();
    auto oldClient = mpClient;
    const auto oldUI = mpUI;
    Uninitialize();
    KillServer();
    EXPECT_FALSE(oldClient->RestoreLogin() || oldClient->DispatchEvent() || oldClient->HasEvent() ||
                 oldUI->Login());
    EXPECT_EQ(Starts().size(), 1U);

    Initialize();
    int logins = 0;
    Observer observer([&](const std::string&) { ++logins; });
    mpClient->AddObserver(&observer);
    EXPECT_FALSE(oldClient->RestoreLogin() || oldUI->Login());
    ASSERT_TRUE(mpUI->Login());
    ASSERT_TRUE(WaitUntil([&] { return CountOf(LogText(), "Posting message in main thread") == 1; }));
    oldClient.reset();
    EXPECT_TRUE(RunMainLoopUntil([&] { return logins == 1; }));
    EXPECT_THAT(MessageIds(ServerPid()), ElementsAre("Handshake", "EnableOAuth2", "Login"));
    Uninitialize();
}

TEST_F(Lifecycle, AnyThreadMayDoAnythingAtAnyTime)
{
    setenv("KVWS_LOGLEVEL", "warn", 1);
    Observer observer([](const std::string&) {});
    Initialize();
    Uninitialize();
    InParallel(6, [&](int thread) {
        for (int round = 0; round < 25; ++round) {
            thread % 2 ? mpModule->Initialize(true, false) : mpModule->InitializeUI(false, false);
            const auto client = GetSSOClientFactory()->GetSSOClient();
            client->AddObserver(&observer);
            EXPECT_TRUE(client->SetConfiguration(WebServicesConfiguration(client->GetConfiguration())));
            EXPECT_TRUE(client->EnableOAuth2(R"({"type": 2})"));
            EXPECT_TRUE(mpPrivate->SetUrlOverrides(Server{round % 3}, {{L"key", L"url"}}));
            mpModule->SetProductName(L"name");
            mpManager->SetSSOServerName(mName.c_str());
            mpPrivate->RaiseEvent(WebServicesEvent::TokenRefreshed, true);
            client->DispatchEvent();
            client->RemoveObserver(&observer);
            thread % 2 ? mpModule->Uninitialize() : mpModule->UninitializeUI();
            client->IsLoggedIn();
        }
    });
    EXPECT_FALSE(mpModule->IsInitialized());
    EXPECT_EQ(Starts().size(), 1U);
}

TEST_F(Lifecycle, HostsThatStartTogetherShareOneServer)
{
    std::vector<std::unique_ptr<Child>> hosts;
    for (int host = 0; host < 6; ++host)
        hosts.push_back(StartHost("ask"));
    for (const auto& host : hosts)
        EXPECT_EQ(host->Wait(), 0);
    EXPECT_EQ(Starts().size(), 1U);
    EXPECT_EQ(Requests("Goodbye").size(), hosts.size());
    EXPECT_EQ(CountOf(LogText(), "Uninitialized SSO client\n"), 6) << "they share one log";
}

TEST_F(Lifecycle, EventRaisedHereReachesAnotherHost)
{
    Initialize();
    const auto host = StartHost("listen");
    ASSERT_TRUE(host->WaitForOutput("listening"));
    mpPrivate->RaiseEvent(WebServicesEvent::TokenQueryFailed, true);
    EXPECT_EQ(host->Wait(), 0);
}

TEST_F(Lifecycle, HostThatTakesTheNumbersOfOurDescriptorsKeepsItsFiles)
{
    Initialize();
    ASSERT_TRUE(mpClient->RestoreLogin());
    const int table = DescriptorOf(StandIn::SegmentFile(StandIn::kStateTable.name));
    const int server = DescriptorOf("/proc/" + std::to_string(ServerPid()));
    ASSERT_NE(table, -1);
    ASSERT_NE(server, -1);

    // As a host that closes every descriptor that it doesn't know, and opens its own files.
    const TempFolder host;
    WriteFile(host / "notes", std::string(10000, 'n'));
    const HostDescriptor notes(open((host / "notes").c_str(), O_RDONLY | O_CLOEXEC), table);
    const HostDescriptor folder(open(host.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), server);
    const int leads = CountOf(LogText(), kLeadLine);
    for (int request = 0; request < 20; ++request)
        EXPECT_TRUE(mpClient->IsLoggedIn());
    EXPECT_EQ(CountOf(LogText(), kLeadLine), leads) << "requests led starts";

    // A new server, whose handle replaces the old one, and the last Uninitialize, which lets the table go.
    KillServer();
    EXPECT_TRUE(mpClient->IsLoggedIn());
    Uninitialize();
    EXPECT_TRUE(notes.IsIntact());
    EXPECT_TRUE(folder.IsIntact());
    char bytes[4] = {};
    EXPECT_EQ(pread(notes.Number(), bytes, sizeof bytes, 0), 4);
    EXPECT_EQ(std::string(bytes, 4), "nnnn");
}

TEST_F(Lifecycle, HostMayExitWithThreadsAtWork)
{
    for (int round = 0; round < 10; ++round) {
        ASSERT_EQ(StartHost("exit")->Wait(), 0);
        ASSERT_EQ(SemaphoreCount("KvSSOAppState-v2.lock"), 1);
    }
}

TEST_F(Lifecycle, HostForksChildrenThatExecOrLeaveWithUnderscoreExit)
{
    // The host gives each child a time limit of its own, and says if one did not end.
    const auto host = StartHost("fork");
    ASSERT_TRUE(WaitUntil([&] { return !IsAlive(host->Pid()); })) << host->Output();
    EXPECT_EQ(host->Wait(), 0) << "the library failed a request of the parent's";
    EXPECT_EQ(host->Output(), "exec: exited with 3\n_exit: exited with 4\n");
    EXPECT_EQ(Requests("Goodbye").size(), 1U);
}

TEST_F(Lifecycle, HostsEnvironmentIsLeftAsItWasWhileItsThreadsReadIt)
{
    // The library's log setup hands its variables to the log configuration. Were they put in the
    // environment, even for a moment, a thread of the host's that reads it then could read freed memory.
    const auto host = StartHost("environment");
    EXPECT_EQ(host->Wait(), 0);
    EXPECT_EQ(host->Output(), "");
}

TEST_F(Lifecycle, FrameLinesGiveNothingOfARequestOrReplyAway)
{
    // A CRC-32 is linear: with the size and the known shape of a reply it narrows a short password down.
    for (const char* level : {"debug", "trace"}) {
        setenv("KVWS_LOGLEVEL", level, 1);
        ASSERT_EQ(StartHost("ask")->Wait(), 0);
    }
    const std::string log = LogText();
    const std::vector<std::string> bodies = Bodies();
    ASSERT_GE(bodies.size(), 8U);
    for (const std::string& body : bodies) {
        boost::crc_32_type crc;
        crc.process_bytes(body.data(), body.size());
        EXPECT_EQ(CountOf(log, std::to_string(crc.checksum())), 0) << body;
    }

    // The first host's first request and the second host's last reply, with their sizes.
    const auto frame = [](const std::string& body) {
        return "socket \\(" + std::to_string(56 + body.size()) + " bytes\\)";
    };
    EXPECT_THAT(log, ContainsRegex("DEBUG [^\n]*: Writing message to " + frame(bodies.front()) + "\n"));
    EXPECT_THAT(log,
                ContainsRegex("TRACE [^\n]*: Read response from " + frame(bodies.back()) + "\\. Payload:"));
}

} // namespace
