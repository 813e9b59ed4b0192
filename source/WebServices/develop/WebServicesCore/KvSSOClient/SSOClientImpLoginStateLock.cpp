// The machine-wide lock on the login-state files. The library itself never touches those files.

#include "KvSSOClient/SSOClientImp.h"

#include "KvLog/ModuleLoggers.h"
#include "KvPlatform/NamedLock.h"
#include "KvPlatform/Timing.h"

#include <boost/interprocess/exceptions.hpp>

using namespace Kestrova::Log;
using boost::interprocess::interprocess_exception;
using Kestrova::Platform::NamedLock;

namespace {

constexpr char kLoginStateFileLockMutex[] = "KvSSOLoginStateFileLock";

struct LockState
{
    std::mutex mStaticMutex; // Serialises this process's releases. Before the named lock's own mutex.
    NamedLock mLoginStateFileMutex{kLoginStateFileLockMutex};
    std::atomic<bool> mbOpened{false};

    void Release()
    {
        const std::lock_guard lock(mStaticMutex);
        mLoginStateFileMutex.Release();
    }
};

LockState& State()
{
    static auto& state = *new LockState;
    return state;
}

void LogFailure(const char* pattern, const interprocess_exception& error)
{
    LogError(pattern, kLoginStateFileLockMutex, error.get_error_code(), error.what());
}

} // namespace

bool SSOClientImp::LockLoginStateFile()
{
    NamedLock& lock = State().mLoginStateFileMutex;
    try {
        lock.Open();
        State().mbOpened = true;
    } catch (const interprocess_exception& error) {
        LogFailure("Failed to open or create named_mutex %1%. Error: %2%: %3%", error);
        return true; // Better to go on without the lock than to shut the user out.
    }

    LogInfo("Acquiring login state file lock in client");
    LogInfo("The Lock of LoginStateFile, use the timed mutex, the timeout duration is: %1%ms",
            Kestrova::Timing::kLoginStateLockTimeout.count());
    try {
        const auto deadline = std::chrono::steady_clock::now() + Kestrova::Timing::kLoginStateLockTimeout;
        NamedLock::Hold hold = lock.TakeBefore(deadline);
        if (!hold) {
            State().Release(); // Nobody holds it this long and lives.
            hold = lock.TakeBefore(deadline);
        }
        if (hold) {
            hold.Keep();
            LogInfo("Acquired login state file lock in client");
            return true;
        }
        LogError("Acquired login state file lock in client Failed!!");
    } catch (const interprocess_exception& error) {
        LogFailure("Failed to lock LockLoginStateFile named_mutex %1%. Error: %2%: %3%", error);
    }
    return false;
}

bool SSOClientImp::UnlockLoginStateFile()
{
    if (!State().mbOpened)
        return true;
    try {
        State().Release();
        LogInfo("Released login state file lock in client");
        return true;
    } catch (const interprocess_exception& error) {
        LogFailure("Failed to unlock LockLoginStateFile named_mutex %1%. Error: %2%: %3%", error);
        return false;
    }
}
