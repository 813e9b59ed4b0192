#include "KvPlatform/NamedLock.h"

#include "KvPlatform/CatchAll.h"
#include "KvPlatform/Timing.h"

#include <boost/interprocess/exceptions.hpp>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

using std::chrono::steady_clock;

// The rules that the shared-memory guards keep with this lock (stuck, replaced and released locks, and the
// host's exit) are written down once, in SharedMemory::Lock.

namespace Kestrova::Platform {
namespace {

constexpr mode_t kEveryone = 0666;

[[noreturn]] void ThrowLastError()
{
    throw boost::interprocess::interprocess_exception(boost::interprocess::error_info(errno));
}

std::string FileOf(const std::string& name)
{
    return "/dev/shm/sem." + name;
}

std::optional<struct stat> StatusOf(const std::string& file)
{
    struct stat status = {};
    if (lstat(file.c_str(), &status) == 0)
        return status;
    if (errno != ENOENT)
        ThrowLastError();
    return std::nullopt;
}

std::optional<ino_t> IdentityOf(const std::string& file)
{
    const auto status = StatusOf(file);
    return status ? std::optional(status->st_ino) : std::nullopt;
}

// The C library keeps a table of open semaphores under a lock of its own, which ThreadSanitizer can't see.
std::mutex gOpenAndCloseMutex; // A leaf, after NamedLock's own mutex.

sem_t* OpenSemaphore(const std::string& name, int flags)
{
    const std::lock_guard lock(gOpenAndCloseMutex);
    return sem_open(("/" + name).c_str(), flags, kEveryone, 1);
}

void CloseSemaphore(sem_t* semaphore)
{
    const std::lock_guard lock(gOpenAndCloseMutex);
    sem_close(semaphore);
}

void CreateIfMissing(const std::string& name)
{
    sem_t* const created = OpenSemaphore(name, O_CREAT | O_EXCL);
    if (created == SEM_FAILED) {
        if (errno != EEXIST)
            ThrowLastError();
        return;
    }
    CloseSemaphore(created);

    // sem_open applies the umask, which belongs to the host and to all its threads.
    const int file = open(FileOf(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (file >= 0) {
        fchmod(file, kEveryone);
        close(file);
    }
}

} // namespace

class NamedLock::Semaphore
{
public:
    explicit Semaphore(const std::string& name) : msFile(FileOf(name))
    {
        // Other processes may remove or replace the name between any two of these steps.
        for (;;) {
            const auto status = StatusOf(msFile);
            if (!status) {
                CreateIfMissing(name);
                continue;
            }
            // The C library maps whatever file has the name, and the first use of a short one would end the
            // host with SIGBUS. It never gives the name to a file before the semaphore is written into it,
            // so anything else was put there by somebody else.
            if (!S_ISREG(status->st_mode) || status->st_size < static_cast<off_t>(sizeof(sem_t)))
                throw boost::interprocess::interprocess_exception(boost::interprocess::error_info(EINVAL));
            mIdentity = status->st_ino;
            mpHandle.reset(OpenSemaphore(name, 0));
            if (!mpHandle && errno != ENOENT)
                ThrowLastError();
            if (mpHandle && StillHasName())
                return;
        }
    }

    bool StillHasName() const { return IdentityOf(msFile) == mIdentity; }

    /// False if the wait ended first, or the take was cancelled while it brought a lifted count down.
    bool TakeBefore(steady_clock::time_point waitEnd, steady_clock::time_point deadline,
                    const Cancellation& cancellation)
    {
        const auto since = std::chrono::nanoseconds(waitEnd.time_since_epoch()).count();
        const timespec until{since / std::nano::den, since % std::nano::den};
        if (sem_clockwait(mpHandle.get(), CLOCK_MONOTONIC, &until) != 0) {
            if (errno != ETIMEDOUT && errno != EINTR)
                ThrowLastError();
            return false;
        }
        if (Drain(deadline, cancellation))
            return true;
        // By the rule of a release, this lifts the count only where the drain brought it all the way down.
        Release();
        return false;
    }

    void Release()
    {
        int count = 0;
        if (sem_getvalue(mpHandle.get(), &count) != 0 || (count < 1 && sem_post(mpHandle.get()) != 0))
            ThrowLastError();
    }

private:
    /// Two releases at the same instant, or a careless peer, may have lifted the count above 1. False if
    /// cancelled before it was down.
    bool Drain(steady_clock::time_point deadline, const Cancellation& cancellation)
    {
        // No more than it was, or a peer that goes on lifting it would keep this here.
        int count = 0;
        if (sem_getvalue(mpHandle.get(), &count) != 0 || count < 1)
            return true;
        const auto end = std::min(deadline, steady_clock::now() + Timing::kNamedLockDrainSlice);
        for (int turn = 1; turn <= count; ++turn) {
            if (sem_trywait(mpHandle.get()) != 0)
                return true;
            if (turn % Timing::kNamedLockTurnsBetweenLooks == 0) {
                if (cancellation.IsRequested())
                    return false;
                if (steady_clock::now() >= end)
                    return true;
            }
        }
        return true;
    }

    const std::string msFile;
    std::optional<ino_t> mIdentity;
    std::unique_ptr<sem_t, void (*)(sem_t*)> mpHandle{nullptr, CloseSemaphore};
};

NamedLock::Hold& NamedLock::Hold::operator=(Hold&& other) noexcept
{
    Hold taken(std::move(other));
    std::swap(mpSemaphore, taken.mpSemaphore);
    return *this;
}

NamedLock::Hold::~Hold()
{
    CatchAll([this] { Release(); });
}

void NamedLock::Hold::Release()
{
    if (const auto semaphore = std::exchange(mpSemaphore, nullptr))
        semaphore->Release();
}

NamedLock::NamedLock(std::string name) : msName(std::move(name)) {}

void NamedLock::Open()
{
    Opened();
}

NamedLock::Hold NamedLock::TakeBefore(steady_clock::time_point deadline, const Cancellation& cancellation)
{
    for (auto semaphore = Opened();;) {
        Hold hold;
        if (semaphore->TakeBefore(std::min(deadline, steady_clock::now() + Timing::kNamedLockWaitSlice),
                                  deadline, cancellation))
            hold.mpSemaphore = semaphore;

        // A semaphore that has lost its name excludes nobody, and if it is stuck nobody will free it.
        if (!semaphore->StillHasName())
            semaphore = Reopen();
        else if (hold || steady_clock::now() >= deadline || cancellation.IsRequested())
            return hold;
    }
}

void NamedLock::Release()
{
    Opened()->Release();
}

bool NamedLock::RemoveName()
{
    // If ours has lost its name, another process was quicker, and the name is now a healthy semaphore's.
    if (const std::lock_guard lock(mMutex); mpSemaphore && !mpSemaphore->StillHasName())
        return true;
    if (sem_unlink(("/" + msName).c_str()) == 0 || errno == ENOENT)
        return true;
    if (errno != EACCES && errno != EPERM)
        ThrowLastError();
    return false;
}

void NamedLock::Break()
{
    if (!RemoveName())
        Release();
}

std::shared_ptr<NamedLock::Semaphore> NamedLock::Opened()
{
    const std::lock_guard lock(mMutex);
    if (!mpSemaphore)
        mpSemaphore = std::make_shared<Semaphore>(msName);
    return mpSemaphore;
}

std::shared_ptr<NamedLock::Semaphore> NamedLock::Reopen()
{
    const std::lock_guard lock(mMutex);
    return mpSemaphore = std::make_shared<Semaphore>(msName);
}

} // namespace Kestrova::Platform
