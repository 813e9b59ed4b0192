#include "KvPlatform/ProcessHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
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
    struct stat status = {};
    if (descriptor < 0)
        return {};
    if (fstat(descriptor, &status) != 0) {
        close(descriptor);
        return {};
    }
    return ProcessHandle(OwnedDescriptor(descriptor, status), pid);
}

ProcessHandle::ProcessHandle(OwnedDescriptor descriptor, long long pid)
    : mDescriptor(std::move(descriptor)), mnPid(pid),
      // Only the process's own folder has its first thread's folder in it, whatever else may have taken the
      // number: a link read through it is the process's, with no look at the number first.
      msExecutableLink("task/" + std::to_string(pid) + "/exe")
{}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
{
    Swap(other);
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept
{
    ProcessHandle taken(std::move(other));
    Swap(taken);
    return *this;
}

void ProcessHandle::Swap(ProcessHandle& other) noexcept
{
    std::swap(mDescriptor, other.mDescriptor);
    std::swap(mnPid, other.mnPid);
    std::swap(msExecutableLink, other.msExecutableLink);
}

std::optional<std::string> ProcessHandle::GetExecutableLink() const
{
    if (!mDescriptor)
        return std::nullopt;
    char buffer[PATH_MAX];
    const ssize_t size = readlinkat(mDescriptor.GetNumber(), msExecutableLink.c_str(), buffer, sizeof buffer);
    if (size >= 0)
        return std::string(buffer, static_cast<size_t>(size));
    const int error = errno;
    if (!mDescriptor.IsOurs())
        return std::nullopt;
    // A reaped process's folder is gone, whatever process has its id now.
    if (error == ENOENT || error == ESRCH)
        return std::string();
    return std::nullopt;
}

} // namespace Kestrova::Platform
