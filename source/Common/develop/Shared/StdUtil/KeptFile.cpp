#include "StdUtil/KeptFile.h"

#include "KvPlatform/Timing.h"

#include <cerrno>
#include <utility>

namespace Kestrova::StdUtil {
namespace {

bool IsSameTime(const struct timespec& left, const struct timespec& right)
{
    return left.tv_sec == right.tv_sec && left.tv_nsec == right.tv_nsec;
}

} // namespace

KeptFile::Descriptor::Descriptor(int file, const struct stat& status)
    : mFile(file, status), mOwner(status.st_uid), mNamedAtChange(status.st_ctim),
      mNamedAt(std::chrono::steady_clock::now())
{}

void KeptFile::Enable()
{
    const std::lock_guard lock(mMutex);
    mbEnabled = true;
}

bool KeptFile::IsEnabled() const
{
    const std::lock_guard lock(mMutex);
    return mbEnabled;
}

std::shared_ptr<const KeptFile::Descriptor> KeptFile::Find(const std::string& name, struct stat& status,
                                                           int& error)
{
    error = 0;
    status = {};
    std::shared_ptr<const Descriptor> descriptor;
    {
        const std::lock_guard lock(mMutex);
        descriptor = mpDescriptor;
    }
    if (!descriptor)
        return nullptr;
    if (!descriptor->mFile.IsOurs(status)) {
        Drop(descriptor);
        return nullptr;
    }
    // A file that has lost its last name is named by none.
    if (status.st_nlink > 0 && IsNameStillChecked(*descriptor, status))
        return descriptor;

    if (lstat(name.c_str(), &status) != 0) {
        error = errno;
        status = {};
        if (error == ENOENT)
            Close();
        return nullptr;
    }
    if (!descriptor->mFile.IsFileOf(status)) {
        status = {};
        return nullptr;
    }
    const std::lock_guard lock(mMutex);
    descriptor->mNamedAtChange = status.st_ctim;
    descriptor->mNamedAt = std::chrono::steady_clock::now();
    return descriptor;
}

// The file itself says when it was renamed, linked or unlinked, but a folder above it may be renamed or
// mounted over without a change to the file: so a check of the name holds only for a while.
bool KeptFile::IsNameStillChecked(const Descriptor& descriptor, const struct stat& status) const
{
    const std::lock_guard lock(mMutex);
    return IsSameTime(status.st_ctim, descriptor.mNamedAtChange) &&
           std::chrono::steady_clock::now() - descriptor.mNamedAt < Timing::kNameCheckInterval;
}

std::shared_ptr<const KeptFile::Descriptor> KeptFile::Keep(int file, const struct stat& status)
{
    auto descriptor = std::make_shared<const Descriptor>(file, status);
    // The old one is closed once its last user lets go, and not under the mutex.
    std::shared_ptr<const Descriptor> old;
    const std::lock_guard lock(mMutex);
    old = std::exchange(mpDescriptor, descriptor);
    return descriptor;
}

void KeptFile::Drop(const std::shared_ptr<const Descriptor>& descriptor)
{
    std::shared_ptr<const Descriptor> old;
    const std::lock_guard lock(mMutex);
    if (mpDescriptor == descriptor)
        old = std::exchange(mpDescriptor, nullptr);
}

void KeptFile::Close()
{
    std::shared_ptr<const Descriptor> old;
    const std::lock_guard lock(mMutex);
    old = std::exchange(mpDescriptor, nullptr);
}

} // namespace Kestrova::StdUtil
