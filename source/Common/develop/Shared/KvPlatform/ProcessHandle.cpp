#include "KvPlatform/ProcessHandle.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

namespace Kestrova::Platform {

ProcessHandle ProcessHandle::Open(long long pid)
{
    if (pid < 1 || pid > std::numeric_limits<pid_t>::max())
        return {};
#ifdef SYS_pidfd_open
    // The kernel makes the descriptor close-on-exec by itself.
    const long descriptor = syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U);
    if (descriptor >= 0)
        return {static_cast<int>(descriptor), pid};
#endif
    return {};
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : mnDescriptor(std::exchange(other.mnDescriptor, -1)), mnPid(std::exchange(other.mnPid, 0))
{}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept
{
    ProcessHandle taken(std::move(other));
    std::swap(mnDescriptor, taken.mnDescriptor);
    std::swap(mnPid, taken.mnPid);
    return *this;
}

ProcessHandle::~ProcessHandle()
{
    if (mnDescriptor >= 0)
        close(mnDescriptor);
}

std::optional<bool> ProcessHandle::HasEnded() const
{
    if (mnDescriptor < 0)
        return std::nullopt;
    // Readable once the process has ended. A look, not a wait.
    pollfd handle{mnDescriptor, POLLIN, 0};
    const int ready = TEMP_FAILURE_RETRY(poll(&handle, 1, 0));
    if (ready < 0 || (handle.revents & (POLLERR | POLLNVAL)) != 0)
        return std::nullopt;
    return ready > 0;
}

} // namespace Kestrova::Platform
