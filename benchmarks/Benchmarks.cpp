// The library through its public interface, against the stand-in server, with the log at WARN.
// The floor is a bare loopback round trip to the same server: an empty frame that it answers without a look.
// The hand-off floor is that round trip made on another thread, which the asking thread hands it to and waits
// for with the standard library's condition variables; against it counts the processor time of the whole
// process, a request. With --brief, everything runs a hundredth as long.

#include "KvPlatform/SocketOwner.h"
#include "server/Frames.h"
#include "server/Tables.h"

#include <Kestrova/SSOClient.h>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using benchmark::State;
using Clock = std::chrono::steady_clock;

namespace {

int gDivisor = 1;
double gFloorMedian = 0;
double gRequestMedian = 0;

void Require(bool succeeded, const char* what)
{
    if (!succeeded)
        throw std::runtime_error(what);
}

/// An initialised client with a signed-in user.
struct Host
{
    Host()
    {
        factory->GetSSOClientModule()->Initialize(false, false);
        client = factory->GetSSOClient();
        Require(client->RestoreLogin(), "the server does not answer");
    }

    ~Host() { Uninitialize(); }

    void Uninitialize() const { factory->GetSSOClientModule()->Uninitialize(); }
    void Ask() const { Require(client->IsLoggedIn(), "a request failed"); }

    const std::shared_ptr<Kestrova::SSOServices::ISSOClientFactory> factory = GetSSOClientFactory();
    std::shared_ptr<Kestrova::SSOServices::ISSOClient> client;
};

/// A plain socket to the running server.
class BareConnection
{
public:
    BareConnection()
    {
        long long pid = 0;
        GetSSOClientFactory()->GetSSOServerManager()->IsSSOServerProcessRunning(pid);
        StandIn::EditTable(StandIn::kRegistry, [&](const StandIn::Records& records) {
            for (const std::string& record : records) {
                if (mnSocket < 0 && StandIn::GetNumber(record, StandIn::kRegistry.pidOffset, 8) == pid)
                    mnSocket = StandIn::Connect(static_cast<int>(StandIn::GetNumber(record, 132, 4)));
            }
        });
    }

    ~BareConnection() { close(mnSocket); }

    /// Null if the server closes the connection instead of answering.
    Json::Value Control(const std::string& name, const std::string& value = "null") const
    {
        const auto status = Exchange(R"({"Control": ")" + name + R"(", "Value": )" + value + "}");
        return status ? StandIn::Parse(status->body) : Json::Value();
    }

    std::optional<StandIn::Frame> Exchange(const std::string& body) const
    {
        StandIn::SendBytes(mnSocket, StandIn::MakeFrame(body, StandIn::kResponseExpected));
        return StandIn::ReceiveFrame(mnSocket);
    }

private:
    int mnSocket = -1;
};

void OnThreads(int count, const std::function<void()>& work)
{
    std::vector<std::thread> threads;
    for (int index = 0; index < count; ++index)
        threads.emplace_back(work);
    for (std::thread& thread : threads)
        thread.join();
}

double SecondsFor(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Runs `iteration`, which gives the seconds that count, and reports the median and the slowest.
double Measure(State& state, const std::function<double()>& iteration)
{
    std::vector<double> times;
    for ([[maybe_unused]] auto _ : state)
        state.SetIterationTime(times.emplace_back(iteration()));
    std::sort(times.begin(), times.end());
    state.counters["median_s"] = times[times.size() / 2];
    state.counters["slowest_s"] = times.back();
    return times[times.size() / 2];
}

/// Median seconds, and processor seconds of the whole process, a request.
struct Figures
{
    double median = 0;
    double processor = 0;
};

/// The processor time of the whole process, every thread of the host's and the library's.
double ProcessorSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// As Measure, and also the processor time of the process over the run, a request.
Figures MeasureWithProcessorTime(State& state, const std::function<double()>& iteration)
{
    const double before = ProcessorSeconds();
    Figures figures;
    figures.median = Measure(state, iteration);
    figures.processor = (ProcessorSeconds() - before) / static_cast<double>(state.iterations());
    state.counters["processor_us"] = figures.processor * 1e6;
    return figures;
}

void ReportRatio(State& state, const char* name, double median, double base)
{
    if (base > 0) // Unless a filter has left that benchmark out.
        state.counters[name] = median / base;
}

/// The same bare round trip, made on a thread of its own for a thread that waits for it, as a host would hand
/// work to another thread with the standard library.
class HandOff
{
public:
    HandOff()
        : mWorker([this] {
              for (std::unique_lock lock(mMutex);;) {
                  mAsked.wait(lock, [this] { return mbAsked || mbStop; });
                  if (mbStop)
                      return;
                  mbAsked = false;
                  lock.unlock();
                  Require(mBare.Exchange({}).has_value(), "no answer");
                  lock.lock();
                  mbAnswered = true;
                  mAnswered.notify_one();
              }
          })
    {}

    ~HandOff()
    {
        {
            const std::lock_guard lock(mMutex);
            mbStop = true;
        }
        mAsked.notify_one();
        mWorker.join();
    }

    void Ask()
    {
        std::unique_lock lock(mMutex);
        mbAsked = true;
        mAsked.notify_one();
        mAnswered.wait(lock, [this] { return mbAnswered; });
        mbAnswered = false;
    }

private:
    const BareConnection mBare;
    std::mutex mMutex;
    std::condition_variable mAsked;
    std::condition_variable mAnswered;
    bool mbAsked = false;
    bool mbAnswered = false;
    bool mbStop = false;
    std::thread mWorker;
};

/// Every thread of the process, and those that they start, on one processor, as `taskset -a -p` or a cpuset
/// would move a running host; until the end of the object. The same one each time, the last allowed, so that
/// a figure and its floor are measured on it alike.
class OnOneProcessor
{
public:
    OnOneProcessor()
    {
        Require(sched_getaffinity(0, sizeof mAllowed, &mAllowed) == 0, "no affinity");
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int processor = CPU_SETSIZE - 1; processor >= 0; --processor) {
            if (CPU_ISSET(processor, &mAllowed)) {
                CPU_SET(processor, &one);
                break;
            }
        }
        Apply(one);
    }

    ~OnOneProcessor() { Apply(mAllowed); }

private:
    static void Apply(const cpu_set_t& processors)
    {
        for (const auto& task : fs::directory_iterator("/proc/self/task"))
            sched_setaffinity(std::stoi(task.path().filename()), sizeof processors, &processors);
    }

    cpu_set_t mAllowed{};
};

/// How the requests of a benchmark come: one right after another; one a millisecond, as a host that asks now
/// and then; or back to back, with the whole process narrowed to one processor after it has started.
enum class Pace
{
    BackToBack,
    Paced,
    Narrowed
};

/// The hand-off floor of each pace.
std::map<Pace, Figures> gHandOffFloors;

Figures MeasureRequests(State& state, Pace pace, const std::function<void()>& request)
{
    std::optional<OnOneProcessor> narrowed;
    if (pace == Pace::Narrowed)
        narrowed.emplace();
    auto start = Clock::now();
    return MeasureWithProcessorTime(state, [&] {
        if (pace == Pace::Paced)
            std::this_thread::sleep_until(start + 1ms);
        start = Clock::now();
        return SecondsFor(request);
    });
}

void Floor(State& state)
{
    const Host host;
    const BareConnection bare;
    gFloorMedian = Measure(
        state, [&] { return SecondsFor([&] { Require(bare.Exchange({}).has_value(), "no answer"); }); });
}

void HandOffFloor(State& state, Pace pace)
{
    const Host host;
    HandOff handOff;
    gHandOffFloors[pace] = MeasureRequests(state, pace, [&] { handOff.Ask(); });
}

/// Against the hand-off floor of the same pace: the median, and the processor time of the process a request.
Figures AskAgainstHandOff(State& state, Pace pace)
{
    const Host host;
    const Figures figures = MeasureRequests(state, pace, [&] { host.Ask(); });
    const Figures base = gHandOffFloors[pace];
    ReportRatio(state, "times_hand_off", figures.median, base.median);
    ReportRatio(state, "processor_times_hand_off", figures.processor, base.processor);
    return figures;
}

void IsLoggedInAt(State& state, Pace pace)
{
    AskAgainstHandOff(state, pace);
}

void IsLoggedIn(State& state)
{
    gRequestMedian = AskAgainstHandOff(state, Pace::BackToBack).median;
    ReportRatio(state, "times_floor", gRequestMedian, gFloorMedian);
}

/// Children of the benchmark, ended all at once with the object or before.
class Children
{
public:
    Children() = default;
    ~Children() { End(); }

    Children(const Children&) = delete;
    Children& operator=(const Children&) = delete;

    void Add(pid_t pid) { mPids.push_back(pid); }
    size_t Count() const { return mPids.size(); }

    void End()
    {
        for (const pid_t pid : mPids)
            kill(pid, SIGKILL);
        for (const pid_t pid : mPids)
            waitpid(pid, nullptr, 0);
        mPids.clear();
    }

private:
    std::vector<pid_t> mPids;
};

/// Sleeping children of the benchmark, as a desktop session has hundreds of other processes; until the end of
/// the object.
class Crowd
{
public:
    explicit Crowd(size_t count)
    {
        const char* const sleep[] = {"sleep", "600", nullptr};
        for (pid_t pid = 0; mChildren.Count() < count; mChildren.Add(pid)) {
            if (posix_spawnp(&pid, sleep[0], nullptr, nullptr, const_cast<char**>(sleep), environ) != 0)
                throw std::runtime_error("no process");
        }
    }

private:
    Children mChildren;
};

void IsLoggedInAmongMoreProcesses(State& state)
{
    const Crowd crowd(static_cast<size_t>(1000 / gDivisor));
    const Host host;
    ReportRatio(state, "times_uncrowded", Measure(state, [&] { return SecondsFor([&] { host.Ask(); }); }),
                gRequestMedian);
}

/// Fills both tables with empty records in front of the servers' own, up to as many as they hold, as any
/// process of the user can; and takes out again as many as it put in. Only the room that is left is filled:
/// the tables may hold the records of the user's other servers, which stay as they are.
class CrowdedTables
{
public:
    CrowdedTables()
    {
        for (Crowd& crowd : mCrowds) {
            StandIn::EditTable(*crowd.table, [&](StandIn::Records& records) {
                crowd.added = std::min(crowd.most, StandIn::FreeBytes(*crowd.table, records) / 4);
                records.insert(records.begin(), crowd.added, std::string());
            });
        }
    }

    CrowdedTables(const CrowdedTables&) = delete;
    CrowdedTables& operator=(const CrowdedTables&) = delete;

    ~CrowdedTables()
    {
        for (const Crowd& crowd : mCrowds) {
            try {
                StandIn::EditTable(*crowd.table, [&](StandIn::Records& records) {
                    // Servers write their records behind these, and leave them where they are.
                    const auto end =
                        records.begin() + static_cast<long>(std::min(crowd.added, records.size()));
                    records.erase(records.begin(),
                                  std::find_if(records.begin(), end,
                                               [](const std::string& record) { return !record.empty(); }));
                });
            } catch (const std::exception& error) {
                std::fprintf(stderr, "The empty records stay in %s: %s\n", crowd.table->name.c_str(),
                             error.what());
            }
        }
    }

private:
    struct Crowd
    {
        const StandIn::Table* table;
        size_t most;
        size_t added;
    };

    Crowd mCrowds[2] = {{&StandIn::kStateTable, 64'000, 0}, {&StandIn::kRegistry, 32'000, 0}};
};

double ReadStatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::strlen(field)));
    }
    return 0;
}

/// How far the peak resident memory rises above the current one while `work` runs.
double PeakRiseMiB(const std::function<void()>& work)
{
    std::ofstream("/proc/self/clear_refs") << "5"; // Starts the peak afresh, at the current size.
    const double before = ReadStatusKiB("VmRSS:");
    work();
    return (ReadStatusKiB("VmHWM:") - before) / 1024;
}

void IsLoggedInWithCrowdedTables(State& state)
{
    const Host host;
    host.Ask();
    const CrowdedTables crowded;
    state.counters["more_peak_MiB"] = PeakRiseMiB([&] {
        ReportRatio(state, "times_uncrowded", Measure(state, [&] { return SecondsFor([&] { host.Ask(); }); }),
                    gRequestMedian);
    });
}

/// Each Initialize looks the server up in both tables.
void InitializeWithCrowdedTables(State& state)
{
    const Host keepsTheServer;
    const auto initializeAndAsk = [] { return SecondsFor([] { Host().Ask(); }); };
    std::vector<double> uncrowded(static_cast<size_t>(std::max(1, 100 / gDivisor)));
    std::generate(uncrowded.begin(), uncrowded.end(), initializeAndAsk);
    std::sort(uncrowded.begin(), uncrowded.end());

    const CrowdedTables crowded;
    state.counters["more_peak_MiB"] = PeakRiseMiB([&] {
        ReportRatio(state, "times_uncrowded", Measure(state, initializeAndAsk),
                    uncrowded[uncrowded.size() / 2]);
    });
}

/// What else the network holds, where a new connection's check of its server's user is measured.
enum class Sockets
{
    None,
    ListenersOfAnotherUser, ///< 20,000, as many as a busy machine's users may leave
    Connections,            ///< 10,000, each with both of its ends
};

/// Makes the network of the calling thread, which the processes that it forks share, one of its own, with its
/// loopback device up and nothing else: what the benchmark puts in it leaves with the thread and them.
bool InNetworkOfItsOwn()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq device{};
    std::strncpy(device.ifr_name, "lo", sizeof device.ifr_name - 1);
    const bool up = control >= 0 && ioctl(control, SIOCGIFFLAGS, &device) == 0 &&
                    (device.ifr_flags = static_cast<short>(device.ifr_flags | IFF_UP),
                     ioctl(control, SIOCSIFFLAGS, &device) == 0);
    close(control);
    return up;
}

sockaddr_in LoopbackAddress(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

/// A listener on 127.0.0.1, at a port of the system's choosing by default; -1 if there is none to be had.
int ListenOnLoopback(uint16_t port = 0)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = LoopbackAddress(port);
    if (listener >= 0 && (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                          listen(listener, 64) != 0)) {
        close(listener);
        return -1;
    }
    return listener;
}

int ConnectToListener(int listener)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    const int connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection >= 0 &&
        connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(connection);
        return -1;
    }
    return connection;
}

/// Processes that fill the network with sockets, as another user where this one may become them, and hold
/// them until they are ended with the object. Each holds no more descriptors than a user's limit allows
/// everywhere. They are children of a process with threads, so they only make system calls.
class SocketCrowd
{
public:
    SocketCrowd(Sockets sockets, int count)
    {
        // A connection is two of them.
        const int each = sockets == Sockets::Connections ? kDescriptorsEach / 2 : kDescriptorsEach;
        for (int left = count; left > 0; left -= each)
            Start(sockets, std::min(left, each), count - left);
    }

    bool isAnotherUser = true;

private:
    static constexpr int kDescriptorsEach = 10'000;
    static constexpr int kFirstListenerPort = 2'000;

    /// `first` is the number of the first of them in the whole crowd.
    void Start(Sockets sockets, int count, int first)
    {
        int ready[2];
        Require(pipe2(ready, O_CLOEXEC) == 0, "no pipe");
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            Fill(sockets, count, first, ready[1]);
        }
        close(ready[1]);
        if (pid > 0)
            mChildren.Add(pid);
        pollfd told{ready[0], POLLIN, 0};
        char answer = 0;
        const bool isFull = pid > 0 && poll(&told, 1, 60'000) == 1 && read(ready[0], &answer, 1) == 1;
        close(ready[0]);
        if (!isFull || answer == 0) {
            mChildren.End();
            throw std::runtime_error("the crowd of sockets could not be made");
        }
        isAnotherUser = isAnotherUser && answer == 2;
    }

    /// Tells 0 on `ready` if it fails, 1 once full as this user and 2 once full as another one.
    [[noreturn]] static void Fill(Sockets sockets, int count, int first, int ready)
    {
        char answer = 0;
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::max(limit.rlim_cur, std::min(limit.rlim_max, rlim_t{kDescriptorsEach + 64}));
        if (setrlimit(RLIMIT_NOFILE, &limit) == 0) {
            answer = 1;
            if (sockets == Sockets::ListenersOfAnotherUser && getuid() == 0 && setgid(65534) == 0 &&
                setuid(65534) == 0)
                answer = 2;
            const int listener = sockets == Sockets::Connections ? ListenOnLoopback() : -1;
            for (int index = 0; index < count && answer != 0; ++index) {
                if (sockets == Sockets::ListenersOfAnotherUser) {
                    // Ports of its own, below those that the system picks, which it would otherwise search
                    // through for each.
                    const auto port = static_cast<uint16_t>(kFirstListenerPort + first + index);
                    answer = ListenOnLoopback(port) >= 0 ? answer : 0;
                } else {
                    answer = ConnectToListener(listener) >= 0 &&
                                     accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) >= 0
                                 ? answer
                                 : 0;
                }
            }
        }
        if (write(ready, &answer, 1) == 1 && answer != 0)
            pause();
        _exit(0);
    }

    Children mChildren;
};

double ThreadProcessorSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// The check that each new connection makes of its server's user, alone, in processor time: in a network of
/// its own that holds a listener of this user's and a connection to it, and the crowd of sockets.
void OwnerCheck(State& state, Sockets sockets)
{
    std::thread([&] {
        try {
            if (!InNetworkOfItsOwn()) {
                state.SkipWithError("needs a network of its own, which needs CAP_SYS_ADMIN");
                return;
            }
            const int count = (sockets == Sockets::ListenersOfAnotherUser ? 20'000 : 10'000) / gDivisor;
            std::optional<SocketCrowd> crowd;
            if (sockets != Sockets::None)
                crowd.emplace(sockets, count);
            const int listener = ListenOnLoopback();
            const int connection = ConnectToListener(listener);
            const unsigned self = geteuid();
            Measure(state, [&] {
                const double before = ThreadProcessorSeconds();
                const Kestrova::Platform::SocketOwner owner =
                    Kestrova::Platform::GetPeerOwner(connection, "/proc/thread-self/net");
                const double seconds = ThreadProcessorSeconds() - before;
                Require(owner.known && owner.uid == self, "the server's user can't be told");
                return seconds;
            });
            close(connection);
            close(listener);
            if (sockets == Sockets::ListenersOfAnotherUser)
                state.counters["another_user"] = crowd->isAnotherUser ? 1 : 0;
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
        }
    }).join();
}

void Throughput(State& state)
{
    const Host host;
    const auto threads = static_cast<int>(state.range());
    const int each = 40'000 / gDivisor / threads;
    const auto askOften = [&] {
        for (int request = 0; request < each; ++request)
            host.Ask();
    };
    for ([[maybe_unused]] auto _ : state)
        state.SetIterationTime(SecondsFor([&] { OnThreads(threads, askOften); }));
    state.SetItemsProcessed(state.iterations() * threads * each);
}

void FromKilledServerToNextAnswer(State& state)
{
    const Host host;
    Measure(state, [&] {
        const BareConnection bare;
        return SecondsFor([&] {
            bare.Control("Signal", std::to_string(SIGKILL));
            host.Ask();
        });
    });
}

/// The port of the process's record in the registry once it is there, and its state table record says
/// Running.
std::optional<int> FindReadyServer(pid_t pid)
{
    bool isRunning = false;
    std::optional<int> port;
    StandIn::EditTable(StandIn::kStateTable, [&](const StandIn::Records& records) {
        for (const std::string& record : records) {
            isRunning =
                isRunning || (StandIn::GetNumber(record, StandIn::kStateTable.pidOffset, 8) == pid &&
                              StandIn::GetNumber(record, 8, 4) == static_cast<int>(StandIn::State::Running));
        }
    });
    StandIn::EditTable(StandIn::kRegistry, [&](const StandIn::Records& records) {
        for (const std::string& record : records) {
            if (!port && StandIn::GetNumber(record, StandIn::kRegistry.pidOffset, 8) == pid)
                port = static_cast<int>(StandIn::GetNumber(record, 132, 4));
        }
    });
    return isRunning ? port : std::nullopt;
}

/// The server's own start-up, which no client can shorten: from its launch to its first answer, to a client
/// that looks for it as often as it can.
double SecondsForBareStart()
{
    const char* const arguments[] = {KVSSO_STAND_IN,  "--process_name", "Benchmarks",
                                     "--server_name", "Benchmarks",     nullptr};
    pid_t pid = 0;
    const auto start = Clock::now();
    Require(posix_spawn(&pid, arguments[0], nullptr, nullptr, const_cast<char**>(arguments), environ) == 0,
            "no server");
    std::optional<int> port;
    while (!(port = FindReadyServer(pid)))
        std::this_thread::sleep_for(100us);
    const int socket = StandIn::Connect(*port);
    StandIn::SendBytes(socket, StandIn::MakeFrame({}, StandIn::kResponseExpected));
    Require(StandIn::ReceiveFrame(socket).has_value(), "no answer");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    close(socket);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return seconds;
}

/// Less the server's own start-up, which is measured apart each time.
void FromInitializeToFirstAnswer(State& state)
{
    const auto manager = GetSSOClientFactory()->GetSSOServerManager();
    Require(manager->QuitSSOServerProcess(10s), "the server does not quit");
    Measure(state, [&] {
        const double serverStart = SecondsForBareStart();
        const auto factory = GetSSOClientFactory();
        const double seconds = SecondsFor([&] {
            factory->GetSSOClientModule()->Initialize(false, false);
            Require(factory->GetSSOClient()->RestoreLogin(), "the server does not answer");
        });
        factory->GetSSOClientModule()->Uninitialize();
        Require(manager->QuitSSOServerProcess(10s), "the server does not quit");
        return std::max(0.0, seconds - serverStart);
    });
}

/// The same on a machine as full as a desktop session. All of them are looked at when the processes are
/// listed, while the server is starting; the server's own start-up is measured among them too.
void FromInitializeToFirstAnswerAmongMoreProcesses(State& state)
{
    const Crowd crowd(1000);
    FromInitializeToFirstAnswer(state);
}

void LastUninitializeWithFiveConnections(State& state)
{
    Measure(state, [] {
        const Host host;
        const BareConnection bare;
        bare.Control("Rule", R"({"On": "IsLoggedIn", "Hold": true, "Times": 5})");
        std::thread releaser([&] {
            while (bare.Control("Status")["Held"] != 5)
                std::this_thread::yield();
            bare.Control("Release");
        });
        OnThreads(5, [&] { host.Ask(); });
        releaser.join();
        return SecondsFor([&] { host.Uninitialize(); });
    });
}

struct Footprint
{
    Footprint()
    {
        const auto count = [](const char* folder) {
            return static_cast<double>(std::distance(fs::directory_iterator(folder), {}));
        };
        std::ifstream("/proc/self/statm") >> residentKiB >> residentKiB;
        residentKiB *= getpagesize() / 1024.0;
        descriptors = count("/proc/self/fd");
        threads = count("/proc/self/task");
    }

    double residentKiB = 0;
    double descriptors = 0;
    double threads = 0;
};

/// How much more the process holds after the iterations than after a first one to warm up.
void MeasureGrowth(State& state, const std::function<void()>& iteration)
{
    iteration();
    const Footprint before;
    for ([[maybe_unused]] auto _ : state)
        state.SetIterationTime(SecondsFor(iteration));
    const Footprint after;
    state.counters["resident_MiB"] = after.residentKiB / 1024;
    state.counters["more_KiB"] = after.residentKiB - before.residentKiB;
    state.counters["more_descriptors"] = after.descriptors - before.descriptors;
    state.counters["more_threads"] = after.threads - before.threads;
}

void GrowthOverRequests(State& state)
{
    const Host host;
    while (!host.client->HasEvent()) // So that the poller's socket is counted in both footprints.
        std::this_thread::sleep_for(1ms);
    MeasureGrowth(state, [&] { host.Ask(); });
}

void GrowthOverInitializations(State& state)
{
    MeasureGrowth(state, [] { Host().Ask(); });
}

void IdleClient(State& state)
{
    const Host host;
    for ([[maybe_unused]] auto _ : state) {
        const std::clock_t before = std::clock();
        const double seconds = SecondsFor([] { std::this_thread::sleep_for(10'000ms / gDivisor); });
        state.SetIterationTime(seconds);
        state.counters["percent_of_core"] =
            100.0 * static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC / seconds;
    }
}

void RegisterAll()
{
    const auto add = [](const char* name, void (*function)(State&), int iterations) {
        return benchmark::RegisterBenchmark(name, function)
            ->Iterations(std::max(1, iterations / gDivisor))
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    };
    // These first, while the process holds nothing of the other benchmarks.
    add("GrowthOverRequests", GrowthOverRequests, 100'000);
    add("GrowthOverInitializations", GrowthOverInitializations, 100);
    add("Floor", Floor, 100'000);
    const auto paced = [](const char* name, void (*function)(State&, Pace), Pace pace, int iterations) {
        benchmark::RegisterBenchmark(name, function, pace)
            ->Iterations(std::max(1, iterations / gDivisor))
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    };
    paced("HandOffFloor", HandOffFloor, Pace::BackToBack, 100'000);
    paced("HandOffFloorPaced", HandOffFloor, Pace::Paced, 5'000);
    paced("HandOffFloorNarrowed", HandOffFloor, Pace::Narrowed, 20'000);
    add("IsLoggedIn", IsLoggedIn, 100'000);
    paced("IsLoggedInPaced", IsLoggedInAt, Pace::Paced, 5'000);
    paced("IsLoggedInNarrowed", IsLoggedInAt, Pace::Narrowed, 20'000);
    add("IsLoggedInAmongMoreProcesses", IsLoggedInAmongMoreProcesses, 100'000);
    add("IsLoggedInWithCrowdedTables", IsLoggedInWithCrowdedTables, 10'000);
    add("InitializeWithCrowdedTables", InitializeWithCrowdedTables, 100);
    const auto ownerCheck = [](const char* name, Sockets sockets) {
        benchmark::RegisterBenchmark(name, OwnerCheck, sockets)
            ->Iterations(std::max(1, 2'000 / gDivisor))
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    };
    ownerCheck("OwnerCheckInEmptyNetwork", Sockets::None);
    ownerCheck("OwnerCheckAmongListenersOfAnotherUser", Sockets::ListenersOfAnotherUser);
    ownerCheck("OwnerCheckAmongConnections", Sockets::Connections);
    add("Throughput", Throughput, 1)->ArgName("threads")->Arg(1)->Arg(8);
    add("FromKilledServerToNextAnswer", FromKilledServerToNextAnswer, 20);
    add("FromInitializeToFirstAnswer", FromInitializeToFirstAnswer, 20);
    add("FromInitializeToFirstAnswerAmongMoreProcesses", FromInitializeToFirstAnswerAmongMoreProcesses, 20);
    add("LastUninitializeWithFiveConnections", LastUninitializeWithFiveConnections, 20);
    add("IdleClient", IdleClient, 1);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc == 2 && argv[1] == std::string_view("--brief"))
        gDivisor = 100;
    else if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;

    setenv("KVWS_LOGLEVEL", "WARN", 1);
    setenv("KVWS_LOGFILEDIR", fs::read_symlink("/proc/self/exe").parent_path().c_str(), 1);
    setenv("STAND_IN_OWNER", std::to_string(getpid()).c_str(), 1);
    const auto manager = GetSSOClientFactory()->GetSSOServerManager();
    manager->SetSSOServerAppPath(nullptr, fs::path(KVSSO_STAND_IN).wstring().c_str());
    manager->SetSSOProcessName("Benchmarks");
    manager->SetSSOServerName("Benchmarks");

    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return manager->QuitSSOServerProcess(10s) ? 0 : 1;
}
