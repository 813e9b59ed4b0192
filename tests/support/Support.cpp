/*
 * Gives tests what they need to watch and disturb a system from outside: polling, child processes,
 * another user's processes, semaphores, descriptors and counts of file opens. WaitUntil carries
 * the waits that have a limit, and Child runs the programs, with their standard output going to a
 * file. Several classes change something in the constructor and undo it in the destructor, so the
 * order in which a test declares them decides the order of the clean-up. A constructor that can't
 * do its part mostly throws std::system_error, while an expectation that isn't met is reported to
 * the test framework.
 */
#include "support/Support.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <semaphore.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

using std::chrono::steady_clock;

namespace Support {

// The condition is tested before the clock, so it runs at least once, and one that holds already
// costs no sleep. The deadline is only looked at between calls: a condition that blocks is not cut
// short.
bool WaitUntil(const std::function<bool()>& condition)
{
    for (const auto deadline = steady_clock::now() + kPatience; !condition();
         std::this_thread::sleep_for(2ms)) {
        if (steady_clock::now() > deadline)
            return false;
    }
    return true;
}

// Rounds down to whole milliseconds: 1.9 ms of work gives 1.
std::chrono::milliseconds TimeOf(const std::function<void()>& work)
{
    const auto start = steady_clock::now();
    work();
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start);
}

// Each thread gets its own index, from 0 to threads - 1. An exception that leaves the work ends
// the whole process, as it does in any std::thread.
void InParallel(int threads, const std::function<void(int)>& work)
{
    std::vector<std::thread> running;
    for (int index = 0; index < threads; ++index)
        running.emplace_back(work, index);
    for (std::thread& thread : running)
        thread.join();
}

// Reads to the end instead of asking for the size, which files under /proc give as 0. A missing
// file gives an empty string.
std::string ReadFile(const fs::path& file)
{
    std::ostringstream content;
    content << std::ifstream(file, std::ios::binary).rdbuf();
    return content.str();
}

void WriteFile(const fs::path& file, const std::string& content)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// Matches don't overlap: "aa" is found once in "aaa". The part must not be empty, or the search
// would never move on.
int CountOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != text.npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Waits before it reads, so the output is complete. It holds standard output only, and a command
// that exits with anything but 0 fails the test.
std::string Run(const std::string& command)
{
    Child shell({"sh", "-c", command});
    EXPECT_EQ(shell.Wait(), 0) << command;
    return shell.Output();
}

// A process that has ended but was not waited for has no readable exe link, so it counts as dead,
// though a signal 0 would still reach it. So does one whose link this user may not read.
bool IsAlive(long long pid)
{
    std::error_code error;
    return !fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).empty();
}

// Turns {'a': 'b'} into {"a": "b"}, which spares tests the escapes. An apostrophe can't be part of
// a value, as it is replaced too.
std::string JsonText(std::string text)
{
    std::replace(text.begin(), text.end(), '\'', '"');
    return text;
}

// Null stands for text that can't be parsed, so only the literal null may give it without failing
// the test.
Json::Value J(std::string text)
{
    const Json::Value json = StandIn::Parse(JsonText(text));
    EXPECT_TRUE(!json.isNull() || text == "null") << "not JSON: " << text;
    return json;
}

// Tries it on a folder of its own, since giving files away takes a privilege that tests may lack.
bool CanBeAnotherUser()
{
    const TempFolder folder;
    return chown(folder.Path().c_str(), kAnotherUser, kAnotherUser) == 0;
}

// Words to put in front of a program and its arguments. setpriv then executes that program in the
// same process, so the child's id is the program's.
const std::vector<std::string>& AsAnotherUser()
{
    static const std::vector<std::string> command{"setpriv", "--reuid=" + std::to_string(kAnotherUser),
                                                  "--regid=" + std::to_string(kAnotherUser),
                                                  "--clear-groups"};
    return command;
}

// Runs the command true behind the prefix, so a missing setpriv and a refused change of user both
// give false.
bool CanRunAsAnotherUser()
{
    std::string command;
    for (const std::string& word : AsAnotherUser())
        command += word + " ";
    return std::system((command + "true 2>/dev/null").c_str()) == 0;
}

// There is no way back: a filter can't be taken off again, so this belongs in a thread or process
// that may lose such sockets for good. False if the filter can't be set, or on another
// architecture.
bool RefuseSocketDiagnosis(int error)
{
#if defined(__x86_64__) || defined(__aarch64__)
#ifdef __x86_64__
    // Call numbers differ between architectures, so the filter compares this before it looks at
    // the number.
    constexpr unsigned kArchitecture = AUDIT_ARCH_X86_64;
#else
    constexpr unsigned kArchitecture = AUDIT_ARCH_AARCH64;
#endif
    // socket(AF_NETLINK, ...) fails; every other call, and a call of another architecture, passes. The
    // family is the first argument's low word, which comes first on these little-endian systems.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The order of the two calls below matters: without privileges, a filter is accepted only once
    // no_new_privs is set.
    const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Both hold for the calling thread alone, and for those that it starts.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
#else
    (void)error;
    return false;
#endif
}

// True only if both listeners are in the table. A missing any-address line gives npos, which is
// not less than the other position. Port 8080 is looked for as 1F90.
bool Ipv6TableListsAnyAddressFirst(int port)
{
    char any[80];
    char mapped[80];
    // A listener's line gives its own end, the other end as all zeros, and the state 0A.
    std::snprintf(any, sizeof any,
                  "00000000000000000000000000000000:%04X 00000000000000000000000000000000:0000 0A",
                  static_cast<unsigned>(port));
    std::snprintf(mapped, sizeof mapped,
                  "0000000000000000FFFF00000100007F:%04X 00000000000000000000000000000000:0000 0A",
                  static_cast<unsigned>(port));
    const std::string table = ReadFile("/proc/net/tcp6");
    const size_t mappedAt = table.find(mapped);
    return mappedAt != std::string::npos && table.find(any) < mappedAt;
}

ForeignListener::ForeignListener(const std::string& address, int port)
{
    // In a folder that the other user may reach.
    fs::permissions(mFolder.Path(), fs::perms(0755));
    // A copy, because the other user may have no access to the folder of the original.
    const fs::path executable = mFolder / "ForeignListener";
    fs::copy_file(KVSSO_FOREIGN_LISTENER, executable);
    std::vector<std::string> commandLine = AsAnotherUser();
    commandLine.insert(commandLine.end(), {executable.string(), address, std::to_string(port)});
    mpChild = std::make_unique<Child>(commandLine);
    EXPECT_TRUE(WaitUntil([&] { return Output().find('\n') != std::string::npos; }));
    // The first line is complete by now, and is either this one or begins with "failed: ".
    mbListening = Output().rfind("listening\n", 0) == 0;
}

// mkdtemp fills in the X's in place and opens the folder to its owner only. The path is resolved
// so that it compares equal to what links under /proc give, even if the temporary folder is
// reached through a symbolic link.
TempFolder::TempFolder()
{
    std::string pattern = fs::temp_directory_path() / "kvsso-test-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::system_error(errno, std::system_category(), "mkdtemp");
    mPath = fs::canonical(pattern);
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    fs::remove_all(mPath, ignored);
}

// The command line must have at least the program, which is looked up in PATH if it has no slash.
// Output goes to a file, not a pipe, so a child never blocks because nobody reads it.
Child::Child(const std::vector<std::string>& commandLine) : mName(commandLine.at(0))
{
    std::vector<char*> arguments;
    for (const std::string& argument : commandLine)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (mFolder / "output").c_str(),
                                     O_WRONLY | O_CREAT, 0600);
    // The error is the return value, not errno. Passing environ hands on what the test has set
    // with setenv.
    const int error = posix_spawnp(&mnPid, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::system_error(error, std::system_category(), commandLine[0]);
}

Child::~Child()
{
    // waitpid gives 0 only while the child runs. Any other result means that it was reaped just
    // now or is no longer ours, and its id must not be signalled.
    if (mbEnded || waitpid(mnPid, nullptr, WNOHANG) != 0)
        return;
    kill(mnPid, SIGTERM);
    // One that has stopped answering would hold the test up for good.
    if (!WaitUntil([&] { return waitpid(mnPid, nullptr, WNOHANG) != 0; })) {
        ADD_FAILURE() << mName << " did not end when asked to, and is killed";
        kill(mnPid, SIGKILL);
        Wait();
    }
}

bool Child::WaitForOutput(const std::string& part) const
{
    return WaitUntil([&] { return Output().find(part) != std::string::npos; });
}

// Gives the raw status: an exit code of 3 is 768, and death by SIGKILL is 9. It stays -1 if there
// is no such child to wait for. mbEnded keeps the destructor away from an id that may be in use
// again.
int Child::Wait()
{
    int status = -1;
    TEMP_FAILURE_RETRY(waitpid(mnPid, &status, 0));
    mbEnded = true;
    return status;
}

std::string RecordingLogger::Text() const
{
    const std::lock_guard lock(mMutex);
    return mText;
}

// Each wide character is narrowed to one char, so only ASCII text is sure to be found again in
// Text.
void RecordingLogger::Log(const wchar_t* message, LogLevel level)
{
    const std::lock_guard lock(mMutex);
    if (IsEnabledFor(level))
        mText.append(message, message + std::wcslen(message)).append("\n");
}

// With a null pointer setlocale only asks. Its result has to be copied, since later calls may
// overwrite it.
KeptLocale::KeptLocale() : mCLocale(std::setlocale(LC_ALL, nullptr)) {}

KeptLocale::~KeptLocale()
{
    // In this order, since a named C++ locale sets the C locale too.
    std::locale::global(mCppLocale);
    std::setlocale(LC_ALL, mCLocale.c_str());
}

// Waits without a limit until the semaphore is free, then keeps it until destruction, so that
// others find it taken.
ForeignHold::ForeignHold(const std::string& name) : mpSemaphore(StandIn::OpenGuard(name))
{
    if (mpSemaphore == SEM_FAILED)
        throw std::system_error(errno, std::system_category(), "sem_open");
    sem_wait(static_cast<sem_t*>(mpSemaphore));
}

ForeignHold::~ForeignHold()
{
    sem_post(static_cast<sem_t*>(mpSemaphore));
    sem_close(static_cast<sem_t*>(mpSemaphore));
}

// The last test only opens the file for writing, which shows whether this process may, and writes
// nothing.
bool CanChooseProcessIds()
{
    // The first process namespace has this inode; only in another may a process choose ids.
    constexpr ino_t kInitialNamespace = 0xEFFFFFFC;
    struct stat own = {};
    return stat("/proc/self/ns/pid", &own) == 0 && own.st_ino != kInitialNamespace &&
           std::ofstream("/proc/sys/kernel/ns_last_pid");
}

// The kernel goes on from this number: after 4999 the next process gets 5000, if that is free and
// no other process starts first.
void ChooseLastProcessId(long long pid)
{
    std::ofstream("/proc/sys/kernel/ns_last_pid") << pid << std::flush;
}

// The path must be absolute and resolved, as the kernel names it. A descriptor that closes during
// the walk gives an empty link, which doesn't match.
int DescriptorOf(const fs::path& path)
{
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code gone;
        if (fs::read_symlink(entry.path(), gone) == path)
            return std::stoi(entry.path().filename());
    }
    return -1;
}

// Takes over own and moves it to number, closing whatever was open there. The two must differ,
// since own is closed afterwards. Device and inode are kept to recognise the file later.
HostDescriptor::HostDescriptor(int own, int number) : mnNumber(number)
{
    if (own < 0 || dup2(own, number) != number)
        throw std::system_error(errno, std::system_category(), "dup2");
    close(own);
    struct stat status = {};
    fstat(number, &status);
    mDevice = status.st_dev;
    mInode = status.st_ino;
}

HostDescriptor::~HostDescriptor()
{
    close(mnNumber);
}

// Notices a closed descriptor, and also one that was closed and whose number now belongs to
// another file.
bool HostDescriptor::IsIntact() const
{
    struct stat status = {};
    return fstat(mnNumber, &status) == 0 && status.st_dev == mDevice && status.st_ino == mInode;
}

// Opens without creating, so -1 means that the semaphore doesn't exist or can't be opened.
int SemaphoreCount(const std::string& name)
{
    int count = -1;
    if (sem_t* const semaphore = sem_open(("/" + name).c_str(), 0); semaphore != SEM_FAILED) {
        sem_getvalue(semaphore, &count);
        sem_close(semaphore);
    }
    return count;
}

namespace {

// The C library of x86_64 keeps the count in the low 32 bits of the semaphore's first 64-bit word, and the
// number of waiters in the high ones, which stay as they are.
void WriteSemaphoreCount(const std::string& name, int count)
{
    // Opened only so that the semaphore exists, and with it the file that is written below.
    sem_t* const semaphore = StandIn::OpenGuard(name);
    if (semaphore == SEM_FAILED)
        throw std::system_error(errno, std::system_category(), "sem_open");
    sem_close(semaphore);

    const int file = open(("/dev/shm/sem." + name).c_str(), O_WRONLY | O_CLOEXEC);
    // Writes just the four bytes of the count. Unlike sem_post, this wakes nobody who is waiting
    // already.
    const bool written = file >= 0 && pwrite(file, &count, sizeof count, 0) == sizeof count;
    // Saved because close may change errno.
    const int error = errno;
    if (file >= 0)
        close(file);
    if (!written)
        throw std::system_error(error, std::system_category(), "pwrite");
}

} // namespace

void SetSemaphoreCount(const std::string& name, int count)
{
    // Checked on a semaphore of our own, which nobody takes meanwhile: the one asked for may be in use.
    static const bool kLaidOutSo = [] {
        // The process id keeps test processes that run at the same time apart.
        const std::string own = "kvsso-test-layout-" + std::to_string(getpid());
        WriteSemaphoreCount(own, 123456789);
        const bool laidOutSo = SemaphoreCount(own) == 123456789;
        sem_unlink(("/" + own).c_str());
        return laidOutSo;
    }();
    if (!kLaidOutSo)
        throw std::runtime_error("the C library keeps the count of a semaphore elsewhere");
    WriteSemaphoreCount(name, count);
}

// Notes which of the shared files and folders are absent now, as only those may be removed later.
// For a segment A these are its guard sem.A.lock and a file A-UID for each of the two users. A
// path that can't be examined for another reason than ENOENT is left alone.
LeftAsFound::LeftAsFound(const std::vector<std::string>& segments)
{
    const fs::path folder = "/tmp/Kestrova/KvSSO/boost_interprocess";
    std::vector<fs::path> shared;
    for (const std::string& segment : segments) {
        shared.push_back("/dev/shm/sem." + segment + ".lock");
        for (const uid_t user : {getuid(), static_cast<uid_t>(kAnotherUser)})
            shared.push_back(folder / (segment + "-" + std::to_string(user)));
    }
    for (const char* lock : {"KvSSOLaunchLock", "KvSSOLoginStateFileLock"})
        shared.push_back(std::string("/dev/shm/sem.") + lock);
    // The folders last, once the files in them are gone.
    shared.push_back(folder);
    shared.push_back(folder.parent_path());

    for (const fs::path& path : shared) {
        struct stat status = {};
        if (lstat(path.c_str(), &status) != 0 && errno == ENOENT)
            mAbsent.push_back(path);
    }
}

LeftAsFound::~LeftAsFound()
{
    for (const fs::path& path : mAbsent) {
        // A folder that holds what somebody else made since stays.
        std::error_code inUse;
        // Paths that were never created are no error here.
        fs::remove(path, inUse);
    }
}

// Watches the folder, not the file, so the count goes on when the file is replaced or doesn't
// exist yet. Events then carry the name of the file, which Take compares.
OpenCounter::OpenCounter(const fs::path& file)
    : mName(file.filename()), mnInotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    // The closes too, or else the opens that follow each other unread would count as one.
    if (inotify_add_watch(mnInotify, file.parent_path().c_str(), IN_OPEN | IN_CLOSE) < 0)
        throw std::system_error(errno, std::system_category(), "inotify_add_watch");
}

OpenCounter::~OpenCounter()
{
    close(mnInotify);
}

// Counts the opens since the last call and empties the queue. The descriptor doesn't block, so
// read fails once nothing is left, which ends the loop.
int OpenCounter::Take()
{
    int opens = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t size; (size = read(mnInotify, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < size;) {
            const auto* const event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_Q_OVERFLOW)
                ADD_FAILURE() << "Too many opens of " << mName << " to count";
            // Events without a name have a length of 0, and there is nothing to compare.
            if ((event->mask & IN_OPEN) && event->len > 0 && event->name == mName)
                ++opens;
            // Events vary in size: a 16-byte header with a name padded to 16 bytes moves on by 32.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return opens;
}

} // namespace Support
