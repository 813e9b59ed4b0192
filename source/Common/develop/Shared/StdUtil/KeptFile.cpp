#include "StdUtil/KeptFile.h"

#include <unistd.h>

#include <utility>

namespace Kestrova::StdUtil {

KeptFile::Descriptor::Descriptor(int file, const struct stat& status)
    : mnFile(file), mDevice(status.st_dev), mInode(status.st_ino), mOwner(status.st_uid)
{}

KeptFile::Descriptor::~Descriptor()
{
    close(mnFile);
}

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

std::shared_ptr<const KeptFile::Descriptor> KeptFile::Find(const struct stat& status) const
{
    const std::lock_guard lock(mMutex);
    if (mpDescriptor && mpDescriptor->mDevice == status.st_dev && mpDescriptor->mInode == status.st_ino)
        return mpDescriptor;
    return nullptr;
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

void KeptFile::Close()
{
    std::shared_ptr<const Descriptor> old;
    const std::lock_guard lock(mMutex);
    old = std::exchange(mpDescriptor, nullptr);
}

} // namespace Kestrova::StdUtil
