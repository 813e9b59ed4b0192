#include "ClientFixture.h"
#include "ListingHook.h"

#include "server/Tables.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>

using namespace Support;

namespace {

/// Well under the 15 s for which a start waits for a server to write its record.
constexpr std::chrono::milliseconds kWithoutWaiting = 10s;

/// The command line that runs `command` as in a container or a sandbox: in a mount namespace of its own, with
/// an empty segment folder and semaphores of its own. Empty where the system makes no such namespace.
std::vector<std::string> Apart(const std::vector<std::string>& command)
{
    // As tests/support/isolated makes it, but in this process's namespaces, and without a process namespace,
    // so that a server there is among this host's processes under the same id.
    const std::string enter =
        R"(mount -t tmpfs tmpfs /tmp/Kestrova && mount -t tmpfs tmpfs /dev/shm && exec "$@")";
    for (const char* const options : {"-m", "-Urm"}) {
        std::vector<std::string> apart{"unshare", options, "sh", "-c", enter, "sh"};
        std::vector<std::string> probe = apart;
        probe.emplace_back("true");
        try {
            if (Child(probe).Wait() != 0)
                continue;
        } catch (const std::system_error&) { // No unshare at all.
            return {};
        }
        apart.insert(apart.end(), command.begin(), command.end());
        return apart;
    }
    return {};
}

/// The median time that `work` takes, over that many runs.
std::chrono::nanoseconds MedianOf(int runs, const std::function<void()>& work)
{
    std::vector<std::chrono::nanoseconds> times;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::steady_clock::now() - start);
    }
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[static_cast<size_t>(runs / 2)];
}

double ResidentKiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(field.size()));
    }
    return 0;
}

/// Sanitizers make memory dear against system calls, and AddressSanitizer keeps freed memory aside for a
/// while: there, times and peaks of memory say nothing of a build's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kIsSanitized = true;
#elif defined(__has_feature)
constexpr bool kIsSanitized = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool kIsSanitized = false;
#endif

/// How far the peak resident memory rises above the current one while `work` runs.
double PeakRiseMiB(const std::function<void()>& work)
{
    std::ofstream("/proc/self/clear_refs") << "5"; // Starts the peak afresh, at the current size.
    const double before = ResidentKiB("VmRSS:");
    work();
    return (ResidentKiB("VmHWM:") - before) / 1024;
}

class ServerManager : public ClientFixture
{
protected:
    // Without Initialize, this is what sets up the log.
    ServerManager() { mpFactory->GetSSOLogger()->GetLogger(L"Host"); }

    long long Start(const char* processName, const std::vector<std::string>& extraArguments = {})
    {
        long long pid = 0;
        mpManager->SetSSOProcessName(processName);
        EXPECT_TRUE(mpManager->StartSSOServerProcess(extraArguments, kPatience, pid));
        return pid;
    }

    Json::Value LastArguments() const { return Starts().back()["Arguments"]; }
};

TEST_F(ServerManager, CommandLines)
{
    mpManager->SetSSOServerProcessArguments({"--set", "with space"});
    Start("one", {"--extra"});
    EXPECT_EQ(
        LastArguments(),
        J("['--set', 'with space', '--extra', '--process_name', 'one', '--server_name', '" + mName + "']"));
    EXPECT_TRUE(mpManager->QuitSSOServerProcess(kPatience));
    EXPECT_EQ(LastArguments(), J("['--quit', '--process_name', 'one']"));

    mpManager->SetSSOServerProcessArguments({});
    Start(nullptr, {"--server_name", "own"});
    EXPECT_EQ(LastArguments(), J("['--server_name', 'own']"));
    EXPECT_TRUE(mpManager->QuitSSOServerProcess(kPatience));
    EXPECT_EQ(LastArguments(), J("['--quit', '--process_name', '']"));

    Start("kestrova.sso.DEFAULTPROCESS-v2");
    EXPECT_TRUE(mpManager->QuitSSOServerProcess(kPatience));
    EXPECT_EQ(LastArguments(), J("['--quit']"));
}

TEST_F(ServerManager, ServersAreToldApartByProcessName)
{
    const long long first = Start("first");
    const long long second = Start("second");
    const long long third = Start("third");
    EXPECT_EQ(Start("FIRST"), first);

    long long pid = -1;
    mpManager->SetSSOProcessName("");
    EXPECT_FALSE(mpManager->IsSSOServerProcessRunning(pid) || mpManager->IsSSOServerProcessReady());
    EXPECT_EQ(pid, 0);
    EXPECT_TRUE(mpManager->QuitAllSSOServerProcesses(kPatience));
    EXPECT_EQ(Starts().size(), 3U) << "this host's own server was not running";

    mpManager->SetSSOProcessName("second");
    EXPECT_TRUE(mpManager->IsSSOServerProcessReady());
    EXPECT_TRUE(mpManager->QuitSSOServerProcess(kPatience));
    EXPECT_TRUE(IsAlive(first) && !IsAlive(second) && IsAlive(third));

    mpManager->SetSSOProcessName("third");
    EXPECT_TRUE(mpManager->QuitAllSSOServerProcesses(kPatience));
    EXPECT_EQ(LastArguments(), J("['--quit_all']"));
    EXPECT_FALSE(IsAlive(first) || IsAlive(third));
}

TEST_F(ServerManager, QuitFailsIfTheServerStays)
{
    const long long pid = Start("stubborn", {"--ignore_quit"});
    EXPECT_FALSE(mpManager->QuitSSOServerProcess(500ms));
    EXPECT_TRUE(IsAlive(pid));
}

TEST_F(ServerManager, HostWithoutAProcessNameFindsAServerThatPublishesNone)
{
    mpManager->SetSSOServerProcessArguments({"--publish_no_name"});
    Initialize();
    EXPECT_TRUE(mpClient->RestoreLogin());
    EXPECT_TRUE(mpManager->IsSSOServerProcessReady());
    EXPECT_EQ(Starts().size(), 1U);
}

TEST_F(ServerManager, ServerThatKeepsFailingToGetReadyIsKilled)
{
    long long pid = 0;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_FALSE(mpManager->StartSSOServerProcess({"--never_ready"}, 100ms, pid));
        ASSERT_TRUE(WaitUntil([&] { return ServerPid() == pid; }));
        EXPECT_EQ(IsAlive(pid), attempt < 3);
    }
    EXPECT_EQ(CountOf(LogText(), "Timed out after 100ms while waiting for SSO process to be ready"), 3);
    EXPECT_NE(Start(""), pid);
}

TEST_F(ServerManager, ServerThatExitsAtOnceIsReported)
{
    long long pid = 0;
    StandIn::Publish(StandIn::kStateTable, {}); // As earlier servers would have left it.
    OpenCounter looks(StandIn::SegmentFile(StandIn::kStateTable.name));
    const auto waited =
        TimeOf([&] { EXPECT_FALSE(mpManager->StartSSOServerProcess({"--exit_at_once"}, 1s, pid)); });
    EXPECT_THAT(LogText(), HasSubstr("Timed out after 1s while waiting for SSO process to be ready"));
    // Nor did the wait for it cost much.
    EXPECT_LE(looks.Take(), kQuickLooks + waited / 100ms);
    EXPECT_FALSE(mpManager->IsSSOServerProcessRunning(pid));
}

TEST_F(ServerManager, MissingServerGivesFailureValuesUntilItIsThere)
{
    fs::rename(mExecutable, mFolder / "away");
    Initialize();
    EXPECT_FALSE(mpClient->RestoreLogin());
    EXPECT_THAT(LogText(), HasSubstr("Failed to launch SSO process " + mExecutable.string()));

    fs::rename(mFolder / "away", mExecutable);
    EXPECT_TRUE(mpClient->IsLoggedIn());
}

TEST_F(ServerManager, ServerThatHasYetToPublishIsWaitedFor)
{
    const fs::path go = mFolder / "publish";
    Child early({mExecutable, "--publish_when", go, "--server_name", mName});
    const std::string found =
        "Found an SSO process (pid " + std::to_string(early.Pid()) + ") without app state. Waiting";
    std::thread publisher([&] {
        EXPECT_TRUE(WaitUntil([&] { return LogText().find(found) != std::string::npos; }));
        WriteFile(go, "");
    });
    Initialize();
    EXPECT_TRUE(mpClient->RestoreLogin());
    publisher.join();

    EXPECT_EQ(ServerPid(), early.Pid());
    EXPECT_EQ(Starts().size(), 1U) << "another server was launched";
    EXPECT_EQ(CountOf(LogText(), found), 1);
    EXPECT_THAT(LogText(), HasSubstr("Finished waiting for the process to write app state. Found app state"));
}

TEST_F(ServerManager, RecordWrittenWhileTheProcessesAreListedIsSeenAtOnce)
{
    // As on a machine with many processes, whose listing takes long enough for the server to publish
    // meanwhile.
    const fs::path go = mFolder / "publish";
    Child early({mExecutable, "--publish_when", go, "--process_name", "listed", "--server_name", mName});
    const auto isRunning = [&] {
        bool running = false;
        StandIn::EditTable(StandIn::kStateTable, [&](const StandIn::Records& records) {
            for (const std::string& record : records) {
                running = running ||
                          (StandIn::GetNumber(record, StandIn::kStateTable.pidOffset, 8) == early.Pid() &&
                           StandIn::GetNumber(record, 8, 4) == static_cast<int>(StandIn::State::Running));
            }
        });
        return running;
    };
    std::chrono::steady_clock::time_point published;
    const ListingHook listing([&] {
        WriteFile(go, "");
        EXPECT_TRUE(WaitUntil(isRunning));
        published = std::chrono::steady_clock::now();
    });

    long long pid = 0;
    mpManager->SetSSOProcessName("listed");
    EXPECT_TRUE(mpManager->StartSSOServerProcess({}, kPatience, pid));
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - published);
    EXPECT_EQ(pid, early.Pid());
    EXPECT_EQ(listing.Count(), 1);
    EXPECT_EQ(Starts().size(), 1U) << "another server was launched";
    // As soon as the record can be seen, and not at the next listing, 200 ms on.
    EXPECT_LT(waited.count(), 200);
    EXPECT_THAT(LogText(), HasSubstr("Finished waiting for the process to write app state. Found app state "
                                     "(State: Running)"));
}

TEST_F(ServerManager, ServerWhoseTablesAreOutOfSightIsNotWaitedFor)
{
    // A server of this user, under the same names, that publishes where this host never looks.
    const fs::path journal = mFolder / "journal-apart";
    const std::vector<std::string> server =
        Apart({"env", "STAND_IN_JOURNAL=" + journal.string(), mExecutable, "--server_name", mName});
    if (server.empty())
        GTEST_SKIP() << "The system makes no mount namespace here, not even with a user namespace";
    Child apart(server);
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(journal).find("\"Port\"") != std::string::npos; }));

    // From this host, which has a table folder, and from one apart, which has none yet.
    StandIn::SegmentFile(StandIn::kStateTable.name);
    const std::chrono::milliseconds here = TimeOf([&] {
        Initialize();
        EXPECT_TRUE(mpClient->RestoreLogin());
    });
    EXPECT_LT(here.count(), kWithoutWaiting.count());
    EXPECT_EQ(Starts().size(), 1U);
    Child host(Apart({KVSSO_LOADING_HOST, KVSSO_LIBRARY, mExecutable, mName, "ask"}));
    const std::chrono::milliseconds there = TimeOf([&] { EXPECT_EQ(host.Wait(), 0); });
    EXPECT_LT(there.count(), kWithoutWaiting.count());
    EXPECT_EQ(Starts().size(), 2U);
    // A host may still wait, briefly, for the server that it has just launched; never for the one apart.
    EXPECT_EQ(CountOf(LogText(), "Found an SSO process (pid " + std::to_string(apart.Pid()) + ")"), 0);
}

TEST_F(ServerManager, HostsChildrenInTheTablesAreLeftForTheHostToReap)
{
    // Dead servers' ids that now name children of the host: one that has ended, one that has stopped.
    const pid_t ended = fork();
    if (ended == 0)
        _exit(3);
    const pid_t stopped = fork();
    if (stopped == 0) {
        raise(SIGSTOP);
        _exit(4);
    }
    const auto isInState = [](pid_t pid, char state) {
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        return stat.find(std::string(") ") + state) != std::string::npos;
    };
    ASSERT_TRUE(WaitUntil([&] { return isInState(ended, 'Z') && isInState(stopped, 'T'); }));
    for (const pid_t pid : {ended, stopped}) {
        StandIn::EditTable(StandIn::kStateTable, [&](StandIn::Records& records) {
            records.push_back(StandIn::MakeStateRecord(pid, StandIn::State::Running, mExecutable, ""));
        });
        StandIn::EditTable(StandIn::kRegistry, [&](StandIn::Records& records) {
            records.push_back(StandIn::MakeRegistryRecord(mName, 1, pid, "", mExecutable, 0));
        });
    }

    Initialize();
    EXPECT_TRUE(mpClient->RestoreLogin());
    KillServer();
    EXPECT_TRUE(mpClient->IsLoggedIn());
    EXPECT_EQ(Starts().size(), 2U);
    long long pid = 0;
    EXPECT_TRUE(mpManager->IsSSOServerProcessRunning(pid));
    EXPECT_EQ(pid, ServerPid());

    int status = 0;
    EXPECT_EQ(waitpid(stopped, &status, WNOHANG | WUNTRACED), stopped);
    EXPECT_TRUE(WIFSTOPPED(status));
    kill(stopped, SIGKILL);
    EXPECT_EQ(waitpid(stopped, &status, 0), stopped);
    EXPECT_EQ(waitpid(ended, &status, WNOHANG), ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
}

TEST_F(ServerManager, PlantedOneByteRecordsCostLittle)
{
    const long long server = Start("planted");
    long long pid = 0;
    const auto askStatus = [&] {
        EXPECT_TRUE(mpManager->IsSSOServerProcessRunning(pid));
        EXPECT_EQ(pid, server);
    };
    const auto start = [&] {
        EXPECT_TRUE(mpManager->StartSSOServerProcess({}, kPatience, pid));
        EXPECT_EQ(pid, server);
    };
    const auto measure = [&](int runs) {
        return std::pair(MedianOf(10 * runs + 1, askStatus), MedianOf(runs + 1, start));
    };
    const auto clean = measure(30);

    // Each record is the byte 1, which reads as the id of a process that lives; 52,000 ahead of the server's
    // own, or as many as fit beside the records that the table holds already.
    const auto isPlanted = [](const std::string& record) { return record == "\x01"; };
    StandIn::EditTable(StandIn::kStateTable, [](StandIn::Records& records) {
        const size_t room = StandIn::FreeBytes(StandIn::kStateTable, records) / 5;
        records.insert(records.begin(), std::min<size_t>(52'000, room), "\x01");
    });
    std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> planted;
    const double morePeakMiB = PeakRiseMiB([&] { planted = measure(10); });
    StandIn::EditTable(StandIn::kStateTable, [&](StandIn::Records& records) {
        records.erase(std::remove_if(records.begin(), records.end(), isPlanted), records.end());
    });

    if (!kIsSanitized) {
        const auto us = [](std::chrono::nanoseconds time) {
            return std::to_string(time.count() / 1000) + " us";
        };
        EXPECT_LE(planted.first, 3 * clean.first) << us(planted.first) << " against " << us(clean.first);
        EXPECT_LE(planted.second, 3 * clean.second) << us(planted.second) << " against " << us(clean.second);
        EXPECT_LT(morePeakMiB, 4);
    }
}

} // namespace
