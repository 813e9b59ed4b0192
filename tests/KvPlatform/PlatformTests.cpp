#include "KvPlatform/Console.h"
#include "KvPlatform/Folders.h"
#include "KvPlatform/NamedLock.h"
#include "KvPlatform/Process.h"
#include "KvPlatform/ProcessHandle.h"
#include "KvPlatform/SocketOwner.h"
#include "KvPlatform/Timing.h"
#include "support/Support.h"

#include <boost/interprocess/exceptions.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <future>
#include <optional>
#include <thread>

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

TEST(NamedLock, LiftedCountIsBroughtDownWithoutCostingTheDeadlineOrACancellation)
{
    const std::string name = UniqueName();
    NamedLock lock(name);

    // A count that two releases at once, or a careless peer, lifted a little is set right by the next take,
    // however slow the machine: the take looks at its clock only after more turns than this.
    static_assert(1000 < Kestrova::Timing::kNamedLockTurnsBetweenLooks);
    SetSemaphoreCount(name, 1000);
    {
        const auto hold = lock.TakeBefore(steady_clock::now() + kPatience);
        ASSERT_TRUE(hold);
        EXPECT_EQ(SemaphoreCount(name), 0);
    }
    EXPECT_EQ(SemaphoreCount(name), 1);

    // Any user may lift it as high as it goes, and bringing all of that down takes seconds. A take pays a
    // little of it, and still ends by its deadline, or at once when it is cancelled.
    constexpr auto kPrompt = 2s;
    std::atomic<bool> cancelled{false};
    const Cancellation cancellation([&] { return cancelled.load(); });
    SetSemaphoreCount(name, INT_MAX);
    EXPECT_LT(TimeOf([&] { EXPECT_TRUE(lock.TakeBefore(steady_clock::now() + 100ms, cancellation)); }),
              kPrompt);
    EXPECT_LT(SemaphoreCount(name), INT_MAX - 1) << "it drained nothing";

    SetSemaphoreCount(name, INT_MAX);
    cancelled = true;
    EXPECT_LT(TimeOf([&] { EXPECT_FALSE(lock.TakeBefore(steady_clock::now() + kPatience, cancellation)); }),
              kPrompt);
    lock.RemoveName();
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

/// A descriptor, closed with the object.
class Descriptor
{
public:
    explicit Descriptor(int number) : mnNumber(number) { EXPECT_GE(number, 0) << std::strerror(errno); }
    Descriptor(Descriptor&& other) noexcept : mnNumber(std::exchange(other.mnNumber, -1)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor()
    {
        if (mnNumber >= 0)
            close(mnNumber);
    }

    operator int() const { return mnNumber; } // NOLINT(google-explicit-constructor)

private:
    int mnNumber;
};

sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

int PortOf(int socket)
{
    sockaddr_in6 address{};
    socklen_t size = sizeof address;
    EXPECT_EQ(getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size), 0);
    return ntohs(address.sin6_port); // At the same place in both families.
}

/// The ends that a server may listen on for connections to 127.0.0.1.
enum class End
{
    Ipv4,
    DualStack, ///< [::], for both families.
    Ipv6Only,  ///< [::], which takes no IPv4 connection.
    Mapped,    ///< ::ffff:127.0.0.1, which takes IPv4 connections only.
    Ipv4OnLoopbackDevice,
};

/// With `taken`, a port that another socket of the machine holds meanwhile is told there rather than failed.
Descriptor Listen(End end, int port = 0, bool* taken = nullptr)
{
    const auto bound = [&](int result) {
        if (result != 0 && errno == EADDRINUSE && taken && port != 0)
            *taken = true;
        else
            EXPECT_EQ(result, 0) << std::strerror(errno);
    };
    const bool ipv6 = end == End::DualStack || end == End::Ipv6Only || end == End::Mapped;
    Descriptor listener(socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (ipv6) {
        const int only = end == End::Ipv6Only ? 1 : 0;
        EXPECT_EQ(setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only), 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<uint16_t>(port));
        if (end == End::Mapped) {
            EXPECT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr), 1);
        }
        bound(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    } else {
        if (end == End::Ipv4OnLoopbackDevice) {
            EXPECT_EQ(setsockopt(listener, SOL_SOCKET, SO_BINDTODEVICE, "lo", 3), 0) << std::strerror(errno);
        }
        const sockaddr_in loopback = Loopback(port);
        bound(bind(listener, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback));
    }
    if (taken && *taken)
        return listener;
    EXPECT_EQ(listen(listener, 4096), 0);
    return listener;
}

Descriptor ConnectTo(int port)
{
    Descriptor connection(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in server = Loopback(port);
    EXPECT_EQ(connect(connection, reinterpret_cast<const sockaddr*>(&server), sizeof server), 0);
    return connection;
}

/// The process acts as this user until the end of the scope. The sockets that it makes meanwhile are theirs.
class ActingAs
{
public:
    explicit ActingAs(unsigned user) : mnOwn(geteuid()) { EXPECT_EQ(seteuid(user), 0); }
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;
    ~ActingAs() { EXPECT_EQ(seteuid(mnOwn), 0); }

private:
    const uid_t mnOwn;
};

/// How the owner is told: by the system's lookup, or, where a sandbox refuses that, by its tables.
enum class Way
{
    Lookup,
    Tables,
};

const char* SourceOf(Way way)
{
    return way == Way::Lookup ? "the system's lookup" : "the system's tables";
}

/// Runs `work` on a thread of its own, kept from the system's lookup for the tables' way. False where the
/// system allows no filter to keep it so, and `work` has not run.
bool ByWay(Way way, const std::function<void()>& work)
{
    bool ran = false;
    std::thread([&] {
        if (way == Way::Tables && !RefuseSocketDiagnosis(EPERM))
            return;
        SCOPED_TRACE(SourceOf(way));
        work();
        ran = true;
    }).join();
    return ran;
}

TEST(PeerOwner, IsTheUserOfTheListenerAndOfTheAcceptor)
{
    const bool canBeAnother = CanBeAnotherUser();
    for (const Way way : {Way::Lookup, Way::Tables}) {
        const bool ran = ByWay(way, [&] {
            for (const End end : {End::Ipv4, End::DualStack, End::Mapped, End::Ipv4OnLoopbackDevice}) {
                for (const unsigned user : {static_cast<unsigned>(geteuid()), unsigned{kAnotherUser}}) {
                    if (user == kAnotherUser && !canBeAnother)
                        continue;
                    SCOPED_TRACE(testing::Message() << "user " << user << ", end " << static_cast<int>(end));
                    const Descriptor listener = [&] {
                        const ActingAs as(user);
                        return Listen(end);
                    }();
                    const Descriptor client = ConnectTo(PortOf(listener));
                    const auto expectOwner = [&](const char* when) {
                        const SocketOwner owner = GetPeerOwner(client);
                        EXPECT_TRUE(owner.known) << when << ": " << owner.problem;
                        EXPECT_EQ(owner.uid, user) << when;
                        EXPECT_EQ(owner.source, SourceOf(way)) << when;
                    };
                    expectOwner("before its server has taken it");
                    const Descriptor accepted = [&] {
                        const ActingAs as(user);
                        return Descriptor(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
                    }();
                    expectOwner("once taken");
                }
            }
        });
        if (!ran)
            GTEST_SKIP() << "tried the system's lookup only: the system allows no filter to refuse it";
    }
    if (!canBeAnother)
        GTEST_SKIP() << "tried this user only: another one needs root";
}

// Where another user listens beside this user on the same port, at an end that the system's tables can't tell
// from ours, only the system knows whose listener takes the connection; the tables' way refuses wherever it
// may be theirs.
TEST(PeerOwner, IsTheListenerThatTheSystemGivesTheConnection)
{
    if (!CanBeAnotherUser())
        GTEST_SKIP() << "needs root, to listen as another user";
    const unsigned self = geteuid();
    const struct
    {
        End ours;
        End theirs;
        unsigned byLookup;
        unsigned byTables;
    } cases[] = {
        // Ours comes first in the table of IPv6 sockets, and takes no IPv4 connection: theirs does.
        {End::Ipv6Only, End::Mapped, kAnotherUser, kAnotherUser},
        // Theirs takes no IPv4 connection, but the tables don't say so.
        {End::Ipv4, End::Ipv6Only, self, kAnotherUser},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << "ours " << static_cast<int>(test.ours) << ", theirs "
                                        << static_cast<int>(test.theirs));
        std::optional<Descriptor> ours;
        std::optional<Descriptor> theirs;
        // The port that the system gives ours is free only for ours: any other socket on the machine may hold
        // it for theirs, which is then tried at another.
        bool taken = true;
        for (int attempt = 0; attempt < 100; ++attempt) {
            theirs.reset();
            ours.reset();
            ours.emplace(Listen(test.ours));
            const ActingAs as(kAnotherUser);
            taken = false;
            theirs.emplace(Listen(test.theirs, PortOf(*ours), &taken));
            if (!taken && (test.ours != End::Ipv6Only || Ipv6TableListsAnyAddressFirst(PortOf(*ours))))
                break;
        }
        ASSERT_FALSE(taken);
        ASSERT_TRUE(test.ours != End::Ipv6Only || Ipv6TableListsAnyAddressFirst(PortOf(*ours)));
        const Descriptor client = ConnectTo(PortOf(*ours));
        for (const Way way : {Way::Lookup, Way::Tables}) {
            ByWay(way, [&] {
                const SocketOwner owner = GetPeerOwner(client);
                EXPECT_TRUE(owner.known) << owner.problem;
                EXPECT_EQ(owner.uid, way == Way::Lookup ? test.byLookup : test.byTables);
                EXPECT_EQ(owner.source, SourceOf(way));
            });
        }
        // The system's answer is the socket that took the connection.
        if (test.byLookup == kAnotherUser) {
            const ActingAs as(kAnotherUser);
            EXPECT_GE(Descriptor(accept4(*theirs, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)), 0);
        } else {
            EXPECT_GE(Descriptor(accept4(*ours, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)), 0);
        }
    }
}

TEST(PeerOwner, IsUnknownWithoutAnotherEndOrItsTables)
{
    // Connected to itself, as a connect to a free port of the range that the system picks from may be.
    const Descriptor itself(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in any = Loopback(0);
    ASSERT_EQ(bind(itself, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    const sockaddr_in own = Loopback(PortOf(itself));
    ASSERT_EQ(connect(itself, reinterpret_cast<const sockaddr*>(&own), sizeof own), 0);
    const Descriptor unconnected(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Taken, and its listener gone since.
    std::optional<Descriptor> gone(Listen(End::Ipv4));
    const Descriptor orphan = ConnectTo(PortOf(*gone));
    const Descriptor accepted(accept4(*gone, nullptr, nullptr, SOCK_CLOEXEC));
    gone.reset();

    const Descriptor listener = Listen(End::Ipv4);
    const Descriptor client = ConnectTo(PortOf(listener));
    const TempFolder withoutIt;
    WriteFile(withoutIt / "tcp",
              "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n");

    const struct
    {
        Way way;
        int socket;
        std::string tables;
        std::string problem;
    } cases[] = {
        {Way::Lookup, itself, "/proc/net", "it is connected to itself"},
        {Way::Lookup, unconnected, "/proc/net", "its ends can't be told"},
        {Way::Lookup, orphan, "/proc/net", "the system's lookup finds no listener"},
        {Way::Tables, orphan, "/proc/net", "neither /proc/net/tcp nor /proc/net/tcp6 lists its listener"},
        {Way::Tables, client, "/nonexistent", "/nonexistent/tcp can't be read: No such file or directory"},
        {Way::Tables, client, withoutIt.Path(),
         "nor " + withoutIt.Path().string() + "/tcp6 lists its listener"},
    };
    for (const auto& test : cases) {
        if (!ByWay(test.way, [&] {
                const SocketOwner owner = GetPeerOwner(test.socket, test.tables);
                EXPECT_FALSE(owner.known) << test.problem;
                EXPECT_THAT(owner.problem, HasSubstr(test.problem));
            }))
            GTEST_SKIP() << "the system allows no filter to refuse its lookup";
    }
}

TEST(PeerOwner, IsFoundAmongThousandsOfSocketsAndOtherListeners)
{
    const Descriptor listener = Listen(End::Ipv4);
    std::vector<Descriptor> crowd;
    for (int connection = 0; connection < 1500; ++connection) {
        crowd.push_back(ConnectTo(PortOf(listener)));
        crowd.emplace_back(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    }
    for (const Way way : {Way::Lookup, Way::Tables}) {
        ByWay(way, [&] {
            for (const int client : {int{crowd.front()}, int{crowd[crowd.size() - 2]}}) {
                const SocketOwner owner = GetPeerOwner(client);
                EXPECT_TRUE(owner.known) << owner.problem;
                EXPECT_EQ(owner.uid, geteuid());
            }
        });
    }

    // A table that is a plain file comes in reads that cut its lines. Thousands of other listeners, one of
    // another address with the same port and one on another port, come before the server's; after it, the
    // connections, with ours among them, whose owner some systems give as 0 until the server has taken it.
    // This user's listener on any address comes before another user's on the server's address, which may
    // be the one that takes the connection.
    const int client = crowd.front();
    sockaddr_in theirs{};
    socklen_t size = sizeof theirs;
    ASSERT_EQ(getpeername(client, reinterpret_cast<sockaddr*>(&theirs), &size), 0);
    const unsigned port = ntohs(theirs.sin_port);
    std::string table = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n";
    char line[200];
    const auto add = [&](int number, const char* local, unsigned localPort, const char* state, unsigned uid) {
        std::snprintf(
            line, sizeof line,
            "%4d: %s:%04X 00000000:0000 %s 00000000:00000000 00:00000000 00000000  %u        0 %d 1 0000000000000000 20 4 30 10 -1\n",
            number, local, localPort, state, uid, 100000 + number);
        table += line;
    };
    for (int number = 0; number < 3000; ++number)
        add(number, "0100007F", (port + 1 + static_cast<unsigned>(number)) % 65536, "0A", 1000);
    add(3000, "0200007F", port, "0A", 1000);
    add(3001, "00000000", port, "0A", geteuid());
    add(3002, "0100007F", port, "0A", 4242);
    add(3003, "0100007F", port, "01", 0);
    const TempFolder tables;
    WriteFile(tables / "tcp", table);
    if (!ByWay(Way::Tables, [&] {
            const SocketOwner owner = GetPeerOwner(client, tables.Path());
            EXPECT_TRUE(owner.known) << owner.problem;
            EXPECT_EQ(owner.uid, 4242U);
        }))
        GTEST_SKIP() << "the system allows no filter to refuse its lookup";
}

} // namespace
