#pragma once

#include "server/Frames.h"
#include "server/Tables.h"

#include <Kestrova/Log/ILogger.h>

#include <gmock/gmock.h>
#include <json/writer.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <locale>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

/// Far more than anything takes, even on a loaded machine: only a failing test waits this long.
constexpr std::chrono::seconds kPatience{60};

bool WaitUntil(const std::function<bool()>& condition);

/// How long `work` took.
std::chrono::milliseconds TimeOf(const std::function<void()>& work);

/// Runs `work(index)` on that many threads at once.
void InParallel(int threads, const std::function<void(int)>& work);

std::string ReadFile(const fs::path& file);
void WriteFile(const fs::path& file, const std::string& content);
int CountOf(const std::string& text, const std::string& part);

/// The standard output of a shell command, which must succeed.
std::string Run(const std::string& command);

/// Neither gone nor a zombie.
bool IsAlive(long long pid);

/// JSON written with single quotes, for want of backslashes.
Json::Value J(std::string text);
std::string JsonText(std::string text);

/// Whether this process may act as another user.
bool CanBeAnotherUser();
constexpr int kAnotherUser = 65534;
/// What runs a command as that user, with that group and no others.
const std::vector<std::string>& AsAnotherUser();
/// Whether AsAnotherUser works here: setpriv is there, and the system lets it switch.
bool CanRunAsAnotherUser();

/// Keeps this thread, and the threads that it starts from now on, from the system's socket-diagnosis
/// interface: making a netlink socket fails with `error`, as a sandbox's filter makes it fail. The filter
/// ends with the thread. False where the system allows no such filter.
bool RefuseSocketDiagnosis(int error);

/// Whether the system's table of IPv6 sockets lists a listener on [::] at the port before one on
/// ::ffff:127.0.0.1 at the same port. The table lists them by a hash of address and port.
bool Ipv6TableListsAnyAddressFirst(int port);

class TempFolder
{
public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    const fs::path& Path() const { return mPath; }
    fs::path operator/(const fs::path& name) const { return mPath / name; }

private:
    fs::path mPath;
};

/// A child whose standard output goes to a file. It is ended with the object: asked to end, and killed if it
/// has not ended in time.
class Child
{
public:
    explicit Child(const std::vector<std::string>& commandLine);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    long long Pid() const { return mnPid; }
    std::string Output() const { return ReadFile(mFolder / "output"); }
    bool WaitForOutput(const std::string& part) const;
    /// The wait status.
    int Wait();

private:
    TempFolder mFolder;
    const std::string mName;
    pid_t mnPid = 0;
    bool mbEnded = false;
};

/// Another user's listener (see AsAnotherUser) on an IPv6 address, a v4-mapped one too, and a port, which
/// tells how many bytes came on each connection that it took. It ends with the object.
class ForeignListener
{
public:
    ForeignListener(const std::string& address, int port);

    /// False, with the reason in the output, where it could not listen there.
    bool IsListening() const { return mbListening; }
    /// "listening", then a line "ended after N bytes" for each connection once its peer has closed it.
    std::string Output() const { return mpChild->Output(); }

private:
    TempFolder mFolder;
    std::unique_ptr<Child> mpChild;
    bool mbListening = false;
};

/// Keeps every line up to a level.
class RecordingLogger final : public Kestrova::Log::ILogger
{
public:
    using LogLevel = Kestrova::Log::LogLevel;

    explicit RecordingLogger(LogLevel threshold = LogLevel::Trace) : mThreshold(threshold) {}

    std::string Text() const;

    void Log(const wchar_t* message, LogLevel level) override;
    bool IsEnabledFor(LogLevel level) override { return level <= mThreshold; }
    void LogFatal(const wchar_t* message) override { Log(message, LogLevel::Fatal); }
    void LogError(const wchar_t* message) override { Log(message, LogLevel::Error); }
    void LogWarn(const wchar_t* message) override { Log(message, LogLevel::Warn); }
    void LogInfo(const wchar_t* message) override { Log(message, LogLevel::Info); }
    void LogDebug(const wchar_t* message) override { Log(message, LogLevel::Debug); }
    void LogTrace(const wchar_t* message) override { Log(message, LogLevel::Trace); }
    void LogDebugDev(const wchar_t* message) override { Log(message, LogLevel::DebugDev); }
    void LogTest(const wchar_t* message) override { Log(message, LogLevel::Test); }
    void LogPerf(const wchar_t* message) override { Log(message, LogLevel::Perf); }

private:
    const LogLevel mThreshold;
    mutable std::mutex mMutex;
    std::string mText;
};

/// Gives the process its C and C++ locales back, at the end of the scope, as they were at its start.
class KeptLocale
{
public:
    KeptLocale();
    KeptLocale(const KeptLocale&) = delete;
    KeptLocale& operator=(const KeptLocale&) = delete;
    ~KeptLocale();

private:
    const std::locale mCppLocale;
    const std::string mCLocale;
};

/// Takes a named semaphore, as another process would, and gives it back with the object.
class ForeignHold
{
public:
    explicit ForeignHold(const std::string& name);
    ForeignHold(const ForeignHold&) = delete;
    ForeignHold& operator=(const ForeignHold&) = delete;
    ~ForeignHold();

private:
    void* mpSemaphore;
};

/// Notes which of the library's shared files are missing, and removes, with the object, those of them that
/// have appeared since: where tests can't be kept apart, they share the user's own, and must leave them as
/// they found them. These are the tables of the segments named, of this user and of the other, and their
/// guards, the two machine-wide locks, and the folders of the tables. What was there already is left alone.
class LeftAsFound
{
public:
    explicit LeftAsFound(const std::vector<std::string>& segments = {StandIn::kRegistry.name,
                                                                     StandIn::kStateTable.name});
    LeftAsFound(const LeftAsFound&) = delete;
    LeftAsFound& operator=(const LeftAsFound&) = delete;
    ~LeftAsFound();

private:
    std::vector<fs::path> mAbsent;
};

/// The count of the semaphore that has the name now; -1 if there is none.
int SemaphoreCount(const std::string& name);

/// Sets the count of a named semaphore, creating it if there is none, as any user may lift it: posting up to
/// the highest count would take a fixture many seconds.
void SetSemaphoreCount(const std::string& name, int count);

/// Counts the times that a file is opened, by anybody. Every look at a table opens its file, so this is what
/// a wait costs, in looks.
class OpenCounter
{
public:
    explicit OpenCounter(const fs::path& file);
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;
    ~OpenCounter();

    /// Since the counter was made, or since the last call.
    int Take();

private:
    const std::string mName;
    int mnInotify;
};

/// After its first quick looks, a wait looks no more often than at its pace. These are the most that its
/// first moments may add: some 25, with room to spare.
constexpr int kQuickLooks = 40;

/// Whether the next process id can be chosen, as in a process namespace of our own.
bool CanChooseProcessIds();
/// The next process or thread to start gets the id after this one, or the first free id after that.
void ChooseLastProcessId(long long pid);

/// The descriptor that this process holds on the file or folder, or -1.
int DescriptorOf(const fs::path& path);

/// What a host that closes the descriptors it doesn't know puts in their place: a descriptor of its own, open
/// at a number that the library held. Closed with the object.
class HostDescriptor
{
public:
    /// Takes `own` over, and moves it to `number`.
    HostDescriptor(int own, int number);
    HostDescriptor(const HostDescriptor&) = delete;
    HostDescriptor& operator=(const HostDescriptor&) = delete;
    ~HostDescriptor();

    int Number() const { return mnNumber; }
    /// Whether the number still holds the very file that was put there.
    bool IsIntact() const;

private:
    const int mnNumber;
    dev_t mDevice = 0;
    ino_t mInode = 0;
};

} // namespace Support
