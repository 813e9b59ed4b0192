#include "KvPlatform/ProcessHandle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <limits>
#include <utility>

namespace Kestrova::Platform {

ProcessHandle ProcessHandle::Open(long long pid)
{
    if (pid < 1 || pid > std::numeric_limits<pid_t>::max())
        return {};
    const int descriptor =
        open(("/proc/" + std::to_string(pid)).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return descriptor >= 0 ? ProcessHandle(descriptor, pid) : ProcessHandle();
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

std::optional<std::string> ProcessHandle::GetExecutableLink() const
{
    if (mnDescriptor < 0)
        return std::nullopt;
    char buffer[PATH_MAX];
    const ssize_t size = readlinkat(mnDescriptor, "exe", buffer, sizeof buffer);
    if (size >= 0)
        return std::string(buffer, static_cast<size_t>(size));
    // A reaped process's folder is gone, whatever process has its id now.
    if (errno == ENOENT || errno == ESRCH)
        return std::string();
    return std::nullopt;
}

} // namespace Kestrova::Platform
