#pragma once

#include <sys/stat.h>

#include <atomic>

namespace Kestrova::Platform {

/// A descriptor that we opened, and the file that it was opened on.
///
/// The number is not trusted: a host may close descriptors that it doesn't know, and the number may then be
/// given to one of its files, or to one of ours. So it is looked at before it is used and before it is
/// closed. A number that stands for another file, or that can't be looked at, is lost: it is never used nor
/// closed again, since a descriptor left open costs less than another's file closed.
///
/// Any number of threads may look at one; moving it is for one thread alone.
class OwnedDescriptor
{
public:
    OwnedDescriptor() = default;
    /// Takes `number` over; `status` is the file it was opened on.
    OwnedDescriptor(int number, const struct stat& status) noexcept;
    OwnedDescriptor(OwnedDescriptor&& other) noexcept;
    OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept;
    /// Closes the number, unless it is no longer ours.
    ~OwnedDescriptor();

    /// -1 for none.
    int GetNumber() const { return mnNumber; }
    /// Whether there is a number that has not been found lost.
    explicit operator bool() const { return mnNumber >= 0 && !mbLost; }
    /// Whether `status` is of the file that the number was opened on.
    bool IsFileOf(const struct stat& status) const;

    /// Whether the number still stands for the file it was opened on; if so, `status` is that file's, and
    /// otherwise zero. Once not, never again.
    bool IsOurs(struct stat& status) const;
    bool IsOurs() const;

private:
    void Swap(OwnedDescriptor& other) noexcept;

    int mnNumber = -1;
    dev_t mDevice = 0;
    ino_t mInode = 0;
    mutable std::atomic<bool> mbLost{false};
};

} // namespace Kestrova::Platform
