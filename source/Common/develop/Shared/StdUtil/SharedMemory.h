#pragma once

#include "KvPlatform/Cancellation.h"
#include "KvPlatform/ExitGate.h"
#include "KvPlatform/NamedLock.h"
#include "KvPlatform/Timing.h"
#include "StdUtil/KeptFile.h"

#include <Kestrova/Log/ILogger.h>

#include <chrono>
#include <memory>
#include <string>

namespace Kestrova::StdUtil {

/// The names and the guard of one segment. The segment is a file of one user, which only that user may read
/// or write; its guard is shared by all users. Any number of threads may use one object.
class SharedMemory
{
public:
    /// True while it holds the segment's guard.
    class Guard
    {
    public:
        explicit operator bool() const { return static_cast<bool>(mHold); }

    private:
        friend class SharedMemory;
        /// A host that exited while one of its threads held the guard would stall every other process.
        Platform::ExitGate::Pass mPass;
        Platform::NamedLock::Hold mHold;
    };

    /// Opens nothing.
    SharedMemory(std::string name, long long size, std::shared_ptr<Log::ILogger> logger = nullptr,
                 std::chrono::milliseconds lockTimeout = Timing::kSegmentGuardTimeout);

    static std::string GetNativeName(const std::string& name);
    static std::string GetBoostInterProcessSharedDir();
    /// Makes the folder and those above it that are missing; gives whether it is there.
    static bool CreateBoostInterProcessSharedDir();
    /// Makes sticky, as /tmp is, each of these folders that is this user's and that anyone may write to, so
    /// that nobody else removes or replaces this user's tables. Another user's folder is left as it is.
    static void ProtectBoostInterProcessSharedDir();

    const std::string& GetName() const { return msName; }
    const std::string& GetNativeName() const { return msNativeName; }
    std::string GetMutexName() const { return msName + ".lock"; }
    long long GetRequiredSize() const { return mnRequiredSize; }
    const std::shared_ptr<Log::ILogger>& GetLogger() const { return mpLogger; }
    /// Where the readers that only read keep the segment's file open, once it is enabled.
    KeptFile& GetKeptFile() { return mKeptFile; }

    /// Takes the guard, breaking it if it is still taken after the lock timeout. Callers go on either way.
    Guard Lock(const Platform::Cancellation& cancellation = {});
    Guard TimedLock(std::chrono::steady_clock::time_point deadline,
                    const Platform::Cancellation& cancellation = {});
    /// Throws if the release fails, which a guard's destructor would pass over.
    static void Unlock(Guard guard);
    /// Gets rid of a stuck guard.
    bool RemoveMutex();

private:
    const std::string msName;
    const std::string msNativeName;
    const long long mnRequiredSize;
    const std::shared_ptr<Log::ILogger> mpLogger;
    const std::chrono::milliseconds mLockTimeout;
    Platform::NamedLock mLock;
    KeptFile mKeptFile;
};

} // namespace Kestrova::StdUtil
