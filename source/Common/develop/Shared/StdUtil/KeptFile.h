#pragma once

#include <sys/stat.h>

#include <memory>
#include <mutex>

namespace Kestrova::StdUtil {

/// A file's descriptor, kept open between reads for as long as the file's name still names that file. Any
/// number of threads may use one; a descriptor that is in use stays open until its users let go.
class KeptFile
{
public:
    struct Descriptor
    {
        Descriptor(int file, const struct stat& status);
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        ~Descriptor();

        const int mnFile;
        const dev_t mDevice;
        const ino_t mInode;
        const uid_t mOwner;
    };

    /// Until it is enabled, it keeps nothing.
    void Enable();
    bool IsEnabled() const;

    /// The kept descriptor, if it is of the file that `status` describes.
    std::shared_ptr<const Descriptor> Find(const struct stat& status) const;
    /// Takes `file` over, in place of the one kept so far. If this throws, `file` is still the caller's.
    std::shared_ptr<const Descriptor> Keep(int file, const struct stat& status);
    void Close();

private:
    mutable std::mutex mMutex; ///< Guards the rest. A leaf.
    bool mbEnabled = false;
    std::shared_ptr<const Descriptor> mpDescriptor;
};

} // namespace Kestrova::StdUtil
