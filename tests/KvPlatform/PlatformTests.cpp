#include "KvPlatform/Console.h"
#include "KvPlatform/Folders.h"
#include "KvPlatform/NamedLock.h"
#include "KvPlatform/Process.h"
#include "KvPlatform/ProcessHandle.h"
#include "support/Support.h"

#include <boost/interprocess/exceptions.hpp>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <cwchar>
#include <future>
#include <optional>

using namespace Kestrova::Platform;
using namespace Support;
using std::chrono::steady_clock;

namespace {

std::string UniqueName()
{
    return TempFolder().Path().filename();
}

TEST(NamedLock, IsOpenToAllUsersWhateverTheUmask)
{
    const std::string name = UniqueName();
    umask(077);
    NamedLock lock(name);
    lock.Open();
    EXPECT_EQ(fs::status("/dev/shm/sem." + name).permissions(), fs::perms(0666));
    EXPECT_EQ(umask(077), 077U);
    lock.RemoveName();
}

TEST(NamedLock, ExcludesEvenWhenEveryHolderRemovesTheName)
{
    const std::string name = UniqueName();
    std::atomic<int> inside{0};
    InParallel(4, [&](int) {
        for (int round = 0; round < 200; ++round) {
            NamedLock lock(name);
            const auto hold = lock.TakeBefore(steady_clock::now() + kPatience);
            ASSERT_TRUE(hold);
            EXPECT_EQ(++inside, 1);
            std::this_thread::yield();
            --inside;
            lock.RemoveName();
        }
    });
}

TEST(NamedLock, WaiterMovesToAReplacementAndOldHolderReleasesItsOwn)
{
    const std::string name = UniqueName();
    NamedLock lock(name);
    auto stuck = lock.TakeBefore(steady_clock::now());
    auto waiter =
        std::async(std::launch::async, [&] { return lock.TakeBefore(steady_clock::now() + kPatience); });

    sem_unlink(("/" + name).c_str());
    auto fresh = waiter.get();
    ASSERT_TRUE(fresh);
    stuck.Release();
    EXPECT_EQ(SemaphoreCount(name), 0);
    fresh.Release();
    EXPECT_EQ(SemaphoreCount(name), 1);
    lock.RemoveName();
}

TEST(NamedLock, PlantedFileIsRefusedRatherThanMapped)
{
    const std::string name = UniqueName();
    const fs::path file = "/dev/shm/sem." + name;
    for (const std::string& content : {std::string(), std::string(sizeof(sem_t) - 1, '\0')}) {
        WriteFile(file, content);
        NamedLock lock(name);
        EXPECT_THROW(lock.TakeBefore(steady_clock::now()), boost::interprocess::interprocess_exception);
    }
    fs::remove(file);
}

TEST(NamedLock, StuckLockOfAnotherUserIsReleasedInPlace)
{
    if (!CanBeAnotherUser())
        GTEST_SKIP() << "needs root";
    const std::string name = UniqueName();
    NamedLock lock(name);
    lock.TakeBefore(steady_clock::now()).Keep();

    ASSERT_EQ(seteuid(kAnotherUser), 0);
    EXPECT_FALSE(lock.RemoveName());
    lock.Break();
    EXPECT_EQ(SemaphoreCount(name), 1);
    ASSERT_EQ(seteuid(0), 0);
    lock.RemoveName();
}

TEST(DetachedLaunch, SharesNothingWithTheHost)
{
    const int inheritable = open("/dev/zero", O_RDONLY);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGCHLD, SIG_IGN);

    const long long pid = LaunchDetached("/bin/sleep", {"100"});
    ASSERT_NE(pid, 0);
    EXPECT_EQ(fs::path(GetExecutableOfProcess(pid)).filename(), "sleep");
    EXPECT_EQ(getsid(static_cast<pid_t>(pid)), pid);

    const fs::path process = "/proc/" + std::to_string(pid);
    const std::string status = ReadFile(process / "status");
    EXPECT_THAT(status, Not(HasSubstr("PPid:\t" + std::to_string(getpid()) + "\n")));
    EXPECT_THAT(status, HasSubstr("SigBlk:\t0000000000000000"));
    EXPECT_THAT(status,
                testing::ContainsRegex("SigIgn:\t[0-9a-f]{9}0000000")); // The C library keeps two to itself.
    for (const char* stream : {"fd/0", "fd/1", "fd/2"})
        EXPECT_EQ(fs::read_symlink(process / stream), "/dev/null");
    std::error_code closed;
    EXPECT_NE(fs::read_symlink(process / "fd" / std::to_string(inheritable), closed), "/dev/zero");
    EXPECT_TRUE(KillProcess(pid));
}

TEST(DetachedLaunch, ReportsAFailedExecAndLeavesNoChild)
{
    EXPECT_EQ(LaunchDetached("/etc/passwd", {}), 0);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(Processes, ZombieIsNotRunning)
{
    // The sleep that the shell turns into never reaps the shell's child.
    const Child parent({"sh", "-c", "sleep 100 & echo $!; exec sleep 100"});
    ASSERT_TRUE(parent.WaitForOutput("\n"));
    ASSERT_TRUE(
        WaitUntil([&] { return fs::path(GetExecutableOfProcess(parent.Pid())).filename() == "sleep"; }));
    const int pid = std::stoi(parent.Output());
    EXPECT_TRUE(ProbeProcess(pid).running);

    kill(pid, SIGKILL);
    EXPECT_TRUE(WaitUntil([&] { return !ProbeProcess(pid).running; }));
    EXPECT_EQ(kill(pid, 0), 0);
}

TEST(Processes, OnlyOwnChildrenAreReaped)
{
    std::signal(SIGCHLD, SIG_DFL); // As a host that waits for its children has it.
    const pid_t own = static_cast<pid_t>(LaunchChild("/bin/sh", {"-c", "exit 5"}));
    const pid_t hosts = fork();
    if (hosts == 0)
        _exit(6);
    ASSERT_GT(own, 0);

    ProcessStatus status;
    ASSERT_TRUE(WaitUntil([&] { return !(status = ProbeProcess(own)).running; }));
    EXPECT_EQ(status.exitStatus, 5);
    EXPECT_EQ(waitpid(own, nullptr, WNOHANG), -1);

    ASSERT_TRUE(WaitUntil([&] { return !(status = ProbeProcess(hosts)).running; }));
    EXPECT_EQ(status.exitStatus, 6);
    EXPECT_EQ(ProbeProcess(hosts).exitStatus, 6);
    int waitStatus = 0;
    EXPECT_EQ(waitpid(hosts, &waitStatus, WNOHANG), hosts);
    EXPECT_EQ(WEXITSTATUS(waitStatus), 6);
}

TEST(Processes, ImpossibleIdsAreNeitherRunningNorSignalled)
{
    const Child bystander({"sleep", "100"});
    for (const long long pid : {0LL, -1LL, (1LL << 32) + bystander.Pid(), 4294967295LL}) {
        ASSERT_FALSE(ProbeProcess(pid).running) << pid;
        EXPECT_FALSE(KillProcess(pid)) << pid;
    }
    EXPECT_TRUE(ProbeProcess(bystander.Pid()).running);
}

TEST(Processes, StartTimeIsReadPastANameThatLooksLikeFields)
{
    const TempFolder folder;
    const fs::path oddName = folder / "x) S 1 2 3";
    fs::copy_file("/bin/sleep", oddName);
    const unsigned long long own = GetProcessStartTime(GetOwnProcessId());
    const Child odd({oddName, "100"});
    const Child plain({"sleep", "100"});
    ASSERT_TRUE(WaitUntil([&] { return GetExecutableOfProcess(odd.Pid()) == oddName.string(); }));
    const unsigned long long started = GetProcessStartTime(odd.Pid());
    EXPECT_GT(own, 0U);
    EXPECT_GE(started, own);
    EXPECT_LE(started, GetProcessStartTime(plain.Pid()));
    EXPECT_EQ(GetProcessStartTime(0), 0U);
}

TEST(Processes, HandleWhoseNumberWasTakenNeitherAnswersNorClosesIt)
{
    const Child server({"sleep", "100"});
    const Child bystander({"sleep", "100"});
    ASSERT_TRUE(WaitUntil([&] {
        return GetExecutableOfProcess(server.Pid()) == GetExecutableOfProcess(bystander.Pid()) &&
               fs::path(GetExecutableOfProcess(server.Pid())).filename() == "sleep";
    }));
    const TempFolder folder;
    WriteFile(folder / "file", "the host's");
    const std::string serverFolder = "/proc/" + std::to_string(server.Pid());
    const std::string bystanderFolder = "/proc/" + std::to_string(bystander.Pid());
    // What a host may open in its place: a folder, a file, or the folder of a process that runs the same
    // file.
    const std::vector<std::function<int()>> takers{
        [&] { return open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); },
        [&] { return open((folder / "file").c_str(), O_RDONLY | O_CLOEXEC); },
        [&] { return open(bystanderFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }};

    for (size_t taker = 0; taker < takers.size(); ++taker) {
        SCOPED_TRACE(taker);
        std::optional<HostDescriptor> other;
        {
            const ProcessHandle handle = ProcessHandle::Open(server.Pid());
            const std::optional<std::string> link = handle.GetExecutableLink();
            ASSERT_TRUE(link && fs::path(*link).filename() == "sleep");
            other.emplace(takers[taker](), DescriptorOf(serverFolder));
            EXPECT_EQ(handle.GetExecutableLink(), std::nullopt);
        }
        EXPECT_TRUE(other->IsIntact());
    }
}

TEST(Console, LeavesTheOrientationAloneAndSurvivesAClosedPipe)
{
    const TempFolder folder;
    const int original = dup(STDOUT_FILENO);
    std::fflush(stdout);
    ASSERT_TRUE(std::freopen((folder / "out").c_str(), "w", stdout));
    WriteLineToStandardOutput("Zo\xC3\xAB");
    const int orientation = std::fwide(stdout, 0);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    dup2(ends[1], STDOUT_FILENO);
    WriteLineToStandardOutput("nobody reads this");

    dup2(original, STDOUT_FILENO);
    EXPECT_EQ(orientation, 0);
    EXPECT_EQ(ReadFile(folder / "out"), "Zo\xC3\xAB\n");
}

TEST(Folders, BundleIsTheEnclosingAppOrElseTheExecutablesFolder)
{
    const TempFolder folder;
    fs::create_directories(folder / "X.app/Contents/Bin");
    const Bundle app = GetBundleOfExecutable(folder / "X.app/Contents/Bin/x");
    EXPECT_EQ(app.root, folder / "X.app");
    EXPECT_EQ(app.resources, folder / "X.app/Contents/Resources");

    EXPECT_EQ(GetBundleOfExecutable(folder / "x").resources, folder.Path());
    fs::create_directory(folder / "Resources");
    EXPECT_EQ(GetBundleOfExecutable(folder / "x").resources, folder / "Resources");
    EXPECT_EQ(GetBundleAt(folder / "missing").resources, "");
}

TEST(Folders, LoadedLibraryIsFoundByItsModuleName)
{
    const fs::path file = GetLoadedLibraryFile("jsoncpp");
    EXPECT_EQ(file, fs::canonical(file));
    EXPECT_THAT(file.filename(), testing::StartsWith("libjsoncpp.so."));
    EXPECT_NE(GetLoadedLibraryFile("libc.so.6"), "");
    for (const char* module : {"json", "KvPlatformTests", ""})
        EXPECT_EQ(GetLoadedLibraryFile(module), "") << module;
}

} // namespace
