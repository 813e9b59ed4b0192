#include "ClientFixture.h"

#include "KvSSOClient/AppModalState.h"
#include "KvSSOClient/HostAppEventHook.h"
#include "KvSSOClient/Periods.h"
#include "KvWebServicesCryptor/MACCryptor.h"
#include "server/Tables.h"

#include <gio/gio.h>

#include <future>

using namespace Support;
using Kestrova::SSO::gPeriods;

namespace {

/// There is no shared library in this process, and so no Resources beside it.
class Recovery : public ClientFixture
{
protected:
    Recovery()
    {
        fs::create_directory(mExecutable.parent_path() / "Resources");
        fs::copy(fs::path(KVSSO_LIBRARY).parent_path() / "Resources/WebServices.logconfig",
                 mExecutable.parent_path() / "Resources");
        mpModule->SetRsaCryptor(std::make_shared<MACCryptor>(KVSSO_TEST_KEY_FILE, nullptr));
        gPeriods.watchdogTimer = 20ms;
        gPeriods.checkInterval = 10ms;
        gPeriods.pauseBetweenPings = 10ms;
    }

    /// With a server whose last request always seems long ago, and a short limit for Logout.
    void InitializeWithSilentServer()
    {
        mpManager->SetSSOServerProcessArguments({"--last_request_age", "1000"});
        Initialize();
        gPeriods.logoutRequest = 2s;
    }

    bool LogHas(const std::string& text) const { return CountOf(LogText(), text) > 0; }
};

TEST_F(Recovery, VanishedServerIsRestartedAfterItsGracePeriod)
{
    gPeriods.gracePeriod = 1s;
    Initialize();
    bool reconnected = false;
    Observer observer([&](const std::string& event) { reconnected = event == "Reconnected"; });
    mpClient->AddObserver(&observer);

    KillServer();
    EXPECT_GE(TimeOf([&] { EXPECT_TRUE(RunMainLoopUntil([&] { return reconnected; })); }), 1s);
    EXPECT_EQ(CountOf(LogText(), "It will be automatically restarted in 1s."), 1);
    EXPECT_THAT(MessageIds(ServerPid()), ElementsAre("Handshake"));
    EXPECT_TRUE(WaitFor("Pollers", 1));
    Uninitialize();
}

TEST_F(Recovery, ServerThatAnotherHostReplacedIsJoinedAtOnce)
{
    Initialize();
    KillServer();
    const long long successor = StartServer({"--server_name", mName});
    EXPECT_TRUE(RunMainLoopUntil([&] { return !MessageIds(successor).empty(); }));
    EXPECT_EQ(Starts().size(), 2U);
}

TEST_F(Recovery, WatchdogRestsBetweenChecksAndEndsWithTheClient)
{
    gPeriods.checkInterval = 1h;
    gPeriods.gracePeriod = 0s;
    Initialize();
    mpClient->DispatchEvent();
    mpClient->DispatchEvent();
    EXPECT_EQ(CountOf(LogText(), "Checking if server is running"), 1);

    Uninitialize();
    gPeriods.checkInterval = 0s;
    KillServer();
    const auto later = std::chrono::steady_clock::now() + 10 * gPeriods.watchdogTimer;
    RunMainLoopUntil([&] { return std::chrono::steady_clock::now() > later; });
    EXPECT_EQ(CountOf(LogText(), "Checking if server is running"), 1);
}

TEST_F(Recovery, FrozenServerIsReplacedAndTheRequestRunsOnce)
{
    InitializeWithSilentServer();
    gPeriods.ping = 100ms;
    for (int round = 0; round < 2; ++round) {
        const long long frozen = ServerPid();
        FreezeServer();
        EXPECT_TRUE(mpClient->Logout());
        EXPECT_FALSE(IsAlive(frozen));
        EXPECT_THAT(MessageIds(ServerPid()), ElementsAre("Handshake", "Logout"));
        EXPECT_TRUE(
            LogHas("SSO server process " + std::to_string(frozen) + " killed since ping test failed."));
    }
    EXPECT_EQ(Requests("Logout").size(), 2U);
}

TEST_F(Recovery, ServerThatFrozeBeforeTheHandshakeIsReplacedToo)
{
    const long long frozen = StartServer({"--server_name", mName, "--last_request_age", "1000"});
    ASSERT_TRUE(WaitUntil([&] { return mpManager->IsSSOServerProcessReady(); }));
    AddRule("{'On': '*', 'Hold': true, 'Times': 0}");
    gPeriods.shortRequest = 2s;
    gPeriods.ping = 100ms;
    Initialize();
    EXPECT_NE(ServerPid(), frozen);
    EXPECT_THAT(MessageIds(ServerPid()), ElementsAre("Handshake", "EnableOAuth2"));
}

TEST_F(Recovery, SlowServerThatAnswersPingsIsSpared)
{
    InitializeWithSilentServer();
    AddRule("{'On': 'Logout', 'Hold': true, 'Times': 0}");
    AddRule("{'On': 'PingSSOServer', 'Hold': true}");
    EXPECT_FALSE(mpClient->Logout());
    EXPECT_TRUE(LogHas("Finished ping test: 1 of 1 ping(s) succeeded"));

    gPeriods.logoutRequest = 50ms;
    AddRule("{'On': 'PingSSOServer', 'Reply': '[1]', 'Times': 3}");
    EXPECT_FALSE(mpClient->Logout());
    EXPECT_TRUE(LogHas("Ping 3 failed, but not timed out") && LogHas("Finished ping test: Succeeded"));
    EXPECT_TRUE(IsAlive(ServerPid()));
    EXPECT_EQ(Starts().size(), 1U);
    EXPECT_FALSE(LogHas("Resending"));
}

TEST_F(Recovery, ServerThatWasActiveLatelyIsNotEvenPinged)
{
    InitializeWithSilentServer();
    gPeriods.logoutRequest = 50ms;
    ASSERT_TRUE(mpPrivate->SetKillFrozenServerTimeout(2000s));
    FreezeServer();
    EXPECT_FALSE(mpClient->Logout());
    EXPECT_TRUE(LogHas("Will do ping test if it doesn't respond for 33m:20s."));
    EXPECT_FALSE(LogHas("Ping 1 of 3"));
    kill(static_cast<pid_t>(ServerPid()), SIGCONT);
}

TEST_F(Recovery, ServerThatExitsOrNeverGetsReadyFailsAllWhoWaitForIt)
{
    gPeriods.serverStart = 2s;
    mpManager->SetSSOServerProcessArguments({"--exit_at_once"});
    Initialize();
    EXPECT_EQ(CountOf(LogText(), "Timed out after 2s while waiting for SSO process to be ready"), 1);

    mpManager->SetSSOServerProcessArguments({"--never_ready"});
    InParallel(8, [&](int) { EXPECT_FALSE(mpClient->RestoreLogin()); });
    EXPECT_EQ(CountOf(LogText(), "Timed out after 2s while waiting for SSO process to be ready"), 2);
    EXPECT_THAT(Requests(), IsEmpty());
}

TEST_F(Recovery, ProcessThatNeverPublishesItselfIsWaitedForAtLittleCost)
{
    gPeriods.serverStart = 1s;
    mpFactory->GetSSOLogger()->GetLogger(L"Host"); // Sets up the log.
    StandIn::Publish(StandIn::kStateTable, {});    // As earlier servers would have left it.
    const TempFolder elsewhere;
    const fs::path silent = elsewhere / mExecutable.filename();
    fs::copy_file(fs::canonical("/bin/sleep"), silent);
    const Child process({silent, "100"});
    ASSERT_TRUE(WaitUntil([&] {
        std::error_code starting;
        return fs::read_symlink("/proc/" + std::to_string(process.Pid()) + "/exe", starting) == silent;
    }));

    // A record under its id that the filters leave out, as a dead process of another program may have left,
    // is no news either: it would be left out again.
    for (const bool besideForeignRecord : {false, true}) {
        SCOPED_TRACE(besideForeignRecord ? "beside a record of another program" : "alone");
        if (besideForeignRecord) {
            StandIn::EditTable(StandIn::kStateTable, [&](StandIn::Records& records) {
                records.push_back(
                    StandIn::MakeStateRecord(process.Pid(), StandIn::State::Running, "/opt/other/other", ""));
            });
        }
        OpenCounter looks(StandIn::SegmentFile(StandIn::kStateTable.name));
        long long pid = -1;
        const auto waited = TimeOf([&] { EXPECT_FALSE(mpManager->IsSSOServerProcessRunning(pid)); });
        EXPECT_GE(waited, gPeriods.serverStart);
        EXPECT_THAT(LogText(), HasSubstr("Found an SSO process (pid " + std::to_string(process.Pid()) +
                                         ") without app state."));
        // Each listing of the processes reads the table twice.
        EXPECT_LE(looks.Take(), kQuickLooks + 2 * (waited / 100ms));
    }
}

TEST_F(Recovery, MissingLogConfigurationIsReportedUntilItIsThere)
{
    if (!IsFirstInProcess())
        GTEST_SKIP() << "Needs a process of its own: the log is set up once in a process";
    const std::wstring app = mpManager->GetSSOServerAppFile();
    mpManager->SetSSOServerAppPath(nullptr, nullptr);
    testing::internal::CaptureStdout();
    mpFactory->GetSSOLogger()->GetLogger(L"a");
    mpFactory->GetSSOLogger()->GetLogger(L"a");
    mpManager->SetSSOServerAppPath(app.c_str(), nullptr);
    mpFactory->GetSSOLogger()->GetLogger(L"a")->LogError(L"at last");

    const std::string complaint =
        "Failed to locate log configuration file WebServices.logconfig in the following search paths:\n" +
        fs::read_symlink("/proc/self/exe").parent_path().string() + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), complaint + complaint);
    EXPECT_TRUE(LogHas("at last"));
}

TEST(MainThreadDispatch, FirstCallbackStaysUntilItIsReset)
{
    std::string runs;
    const auto drain = [] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    };
    // As in a fresh process, whatever earlier tests of this one left.
    ResetMainThreadDispatcherCallback();
    drain();
    DispatchInMainThread([&] { runs += "f"; });
    std::thread([&] { DispatchInMainThread([&] { runs += "g"; }); }).join();
    EXPECT_EQ(runs, "");
    drain();
    EXPECT_EQ(runs, "ff");

    DispatchInMainThread([&] { runs += "g"; });
    ResetMainThreadDispatcherCallback();
    drain();
    DispatchInMainThread([&] { runs += "h"; });
    drain();
    EXPECT_EQ(runs, "ffh");
}

TEST(ModalState, EndIsHonouredAtEveryPointOfTheHandOver)
{
    AppModalStateMac state;
    AppModalState::Error error{};
    EXPECT_FALSE(state.CanEnterModalState(error));
    EXPECT_EQ(error, AppModalState::Error::NotGuiApp);
    GApplication* const unregistered = g_application_new(nullptr, G_APPLICATION_NON_UNIQUE);

    // Before the state begins.
    EXPECT_FALSE(state.ExitModalState(true));
    EXPECT_TRUE(state.EnterModalState({}, 0, [] { return true; }));
    // When it has begun but the loop has not; whether the main thread sees that, or not.
    for (const bool seen : {false, true})
        EXPECT_TRUE(state.EnterModalState({}, 0, [&] { return state.ExitModalState(true) && seen; }));

    // In the loop, which the end that was left over from above must not cut short.
    bool activated = false;
    const auto onActivation = [&](AppModalState::Message) { activated = state.ExitModalState(false); };
    std::future<bool> fromAnotherThread;
    const auto activateOnceIdle = [](gpointer work) -> gboolean {
        return (*static_cast<std::function<bool()>*>(work))();
    };
    std::function<bool()> work = [&] {
        fromAnotherThread = std::async(std::launch::async, [&] { return state.ActivateApplication(); });
        return G_SOURCE_REMOVE;
    };
    g_idle_add(activateOnceIdle, &work);
    EXPECT_TRUE(state.EnterModalState(onActivation, 0, [] { return false; }));
    EXPECT_TRUE(activated);
    g_object_unref(unregistered);
}

} // namespace
