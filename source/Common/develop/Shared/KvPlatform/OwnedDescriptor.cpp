/*
 * Pairs a descriptor number with the device and inode it was opened on, and checks the pair by
 * fstat before closing. Both moves go through Swap, so one object at a time holds the number.
 */
#include "KvPlatform/OwnedDescriptor.h"

#include <unistd.h>

#include <utility>

namespace Kestrova::Platform {

OwnedDescriptor::OwnedDescriptor(int number, const struct stat& status) noexcept
    : mnNumber(number), mDevice(status.st_dev), mInode(status.st_ino)
{}

OwnedDescriptor::OwnedDescriptor(OwnedDescriptor&& other) noexcept
{
    Swap(other);
}

OwnedDescriptor& OwnedDescriptor::operator=(OwnedDescriptor&& other) noexcept
{
    // The file held until now ends up in `taken`, which closes it on return; a self-move gets its
    // own back.
    OwnedDescriptor taken(std::move(other));
    Swap(taken);
    return *this;
}

OwnedDescriptor::~OwnedDescriptor()
{
    if (mnNumber >= 0 && IsOurs())
        close(mnNumber);
}

void OwnedDescriptor::Swap(OwnedDescriptor& other) noexcept
{
    std::swap(mnNumber, other.mnNumber);
    std::swap(mDevice, other.mDevice);
    std::swap(mInode, other.mInode);
    // Atomics can't be std::swapped.
    mbLost = other.mbLost.exchange(mbLost);
}

bool OwnedDescriptor::IsFileOf(const struct stat& status) const
{
    return status.st_dev == mDevice && status.st_ino == mInode;
}

bool OwnedDescriptor::IsOurs(struct stat& status) const
{
    if (!mbLost && fstat(mnNumber, &status) == 0 && IsFileOf(status))
        return true;
    mbLost = true;
    // fstat may have filled it with another file's data.
    status = {};
    return false;
}

bool OwnedDescriptor::IsOurs() const
{
    struct stat status = {};
    return IsOurs(status);
}

} // namespace Kestrova::Platform
