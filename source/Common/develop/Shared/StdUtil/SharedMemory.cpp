#include "StdUtil/SharedMemory.h"

#include "KvPlatform/Process.h"
#include "StdUtil/Format.h"

#include <boost/interprocess/exceptions.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

using boost::interprocess::interprocess_exception;
using Kestrova::Log::LogLevel;

namespace Kestrova::StdUtil {
namespace {

Platform::ExitGate& GetExitGate()
{
    return Platform::ExitGate::For<SharedMemory>();
}

constexpr char kTop[] = "/tmp";
constexpr std::array<const char*, 3> kLevels = {"Kestrova", "KvSSO", "boost_interprocess"};
/// As /tmp is: every user keeps segments here, and none removes or renames another's.
constexpr mode_t kSharedFolderMode = S_ISVTX | 0777;

/// A folder of this user's that anyone may write to, in which anyone could remove this user's tables.
bool IsOpenAndOurs(const struct stat& status)
{
    return status.st_uid == Platform::GetOwnUserId() && (status.st_mode & S_IWOTH) != 0 &&
           (status.st_mode & S_ISVTX) == 0;
}

/// Opens each folder of the path inside the one opened before it, never through a link, and makes it
/// sticky if it is this user's and open to all; with `create`, makes the missing ones first. A folder that
/// somebody swaps for a link meanwhile is therefore not the one changed, and a folder of another user's is
/// left as it is: it can't be changed, and the tables in it are still files that only their user may write.
/// Gives whether the innermost folder could be opened.
bool WalkSharedFolders(bool create)
{
    int folder = open(kTop, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const char* const level : kLevels) {
        if (folder < 0)
            return false;
        // The mode is set afterwards, since the umask is the host's.
        const bool made = create && mkdirat(folder, level, kSharedFolderMode) == 0;
        const int inner = openat(folder, level, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(folder);
        folder = inner;
        struct stat status = {};
        if (folder < 0 || fstat(folder, &status) != 0 || status.st_uid != Platform::GetOwnUserId())
            continue;
        if (made)
            fchmod(folder, kSharedFolderMode);
        else if (IsOpenAndOurs(status))
            fchmod(folder, (status.st_mode & 07777) | S_ISVTX);
    }
    if (folder < 0)
        return false;
    close(folder);
    return true;
}

} // namespace

SharedMemory::SharedMemory(std::string name, long long size, std::shared_ptr<Log::ILogger> logger,
                           std::chrono::milliseconds lockTimeout)
    : msName(std::move(name)), msNativeName(GetNativeName(msName)), mnRequiredSize(size),
      mpLogger(std::move(logger)), mLockTimeout(lockTimeout), mLock(GetMutexName())
{}

// By the real user, not Platform::GetOwnUserId(): a server names its tables so, and one that a host launches
// has the host's real user.
std::string SharedMemory::GetNativeName(const std::string& name)
{
    return name + "-" + std::to_string(getuid());
}

std::string SharedMemory::GetBoostInterProcessSharedDir()
{
    std::string folder = kTop;
    for (const char* const level : kLevels)
        (folder += '/').append(level);
    return folder;
}

bool SharedMemory::CreateBoostInterProcessSharedDir()
{
    return WalkSharedFolders(true);
}

void SharedMemory::ProtectBoostInterProcessSharedDir()
{
    // A look at each folder by its name costs far less than the walk, which only a folder to change needs.
    std::string folder = kTop;
    for (const char* const level : kLevels) {
        struct stat status = {};
        if (lstat((folder += '/').append(level).c_str(), &status) != 0)
            return;
        if (S_ISDIR(status.st_mode) && IsOpenAndOurs(status)) {
            WalkSharedFolders(false);
            return;
        }
    }
}

// The road of a segment's guard, from here down to its semaphore in NamedLock, keeps these rules.
// - Waiting. The guard is a named semaphore that every user of the machine shares, and a holder that died
//   never frees it. A taker waits until the lock timeout, in slices short enough to see a cancellation and a
//   replaced guard in time. A cancelled wait ends without the guard and breaks nothing.
// - A stuck guard. One still taken at the deadline is broken: its name is removed, so that the next taker
//   creates a new semaphore, or, where the name is another user's and can't be removed, it is released in
//   place. Then it is tried once more, with no new wait.
// - A replaced guard. Any process may remove or replace the name at any moment, and a semaphore that has
//   lost its name excludes nobody. A waiter that finds another file, or none, under the name (told by its
//   inode) opens the semaphore that has the name now. A hold is released on the very semaphore it took.
// - A release in place lifts the count from 0 to 1 and never higher (sem_getvalue first), and a taker
//   drains any count above 1, so two releases at once, or a careless peer, never let two holders in.
//   Any user may lift the count as high as it goes, which takes seconds to drain: a take drains no more
//   than the count it read, for a short slice at most and not past its deadline, and stops when cancelled
//   (and then holds nothing); the takes after it go on with the rest.
// - The exit gate. exit() ends state that the guard's users need. Once it has begun, no guard is taken and
//   waiters give up as if cancelled; exit() waits briefly for those that hold one.
SharedMemory::Guard SharedMemory::Lock(const Platform::Cancellation& cancellation)
{
    const Platform::Cancellation giveUp(
        [&] { return cancellation.IsRequested() || GetExitGate().IsClosed(); });
    const auto deadline = std::chrono::steady_clock::now() + mLockTimeout;
    if (Guard guard = TimedLock(deadline, giveUp); guard || giveUp.IsRequested())
        return guard;

    // "10 secs" whatever the limit: the guards have that one but in tests, and the line is known by its text.
    PrintLine("Failed to lock inter-process mutex %1% in 10 secs. Removing the mutex to unlock it.",
              GetMutexName());
    if (!RemoveMutex()) {
        PrintLine("Failed to remove inter-process mutex");
        return {};
    }
    PrintLine("Removed inter-process mutex. Trying to lock again.");
    Guard guard = TimedLock(deadline);
    PrintLine(guard ? "Locked inter-process mutex successfully"
                    : "Failed second time to lock inter-process mutex in 10 secs");
    return guard;
}

SharedMemory::Guard SharedMemory::TimedLock(std::chrono::steady_clock::time_point deadline,
                                            const Platform::Cancellation& cancellation)
{
    Guard guard;
    guard.mPass = GetExitGate().Enter();
    try {
        if (guard.mPass)
            guard.mHold = mLock.TakeBefore(deadline, cancellation);
    } catch (const interprocess_exception& error) {
        WriteLog(mpLogger, LogLevel::Error, "Failed to open or create named_mutex %1%. Error: %2%: %3%",
                 GetMutexName(), error.get_error_code(), error.what());
    }
    return guard;
}

void SharedMemory::Unlock(Guard guard)
{
    guard.mHold.Release();
}

bool SharedMemory::RemoveMutex()
{
    try {
        mLock.Break();
        return true;
    } catch (const interprocess_exception& error) {
        WriteLog(mpLogger, LogLevel::Error, "Failed to remove mutex %1%. Error: %2%: %3%", GetMutexName(),
                 error.get_error_code(), error.what());
    } catch (const std::exception& error) {
        WriteLog(mpLogger, LogLevel::Error, "Failed to remove mutex %1%. Error: std::exception: %2%",
                 GetMutexName(), error.what());
    }
    return false;
}

} // namespace Kestrova::StdUtil
