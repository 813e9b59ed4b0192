#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace Kestrova::StdUtil {

/// A file's descriptor, kept open between reads for as long as the file's name still names that file. Any
/// number of threads may use one; a descriptor that is in use stays open until its users let go.
///
/// The number is not trusted: a host may close descriptors that it doesn't know, and the number may then
/// be given to one of its files, or to one of ours. So the descriptor is looked at before each use and
/// before it is closed, and one that no longer stands for the file it was opened on is forgotten without
/// being closed. The name is looked at only when that look shows a change to the file, and otherwise at
/// least every second.
class KeptFile
{
public:
    class Descriptor
    {
    public:
        Descriptor(int file, const struct stat& status);
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        /// Closes the file, unless its number is no longer ours.
        ~Descriptor();

        /// Whether the number still stands for the file it was opened on; if so, `status` is that file's.
        bool IsOurs(struct stat& status) const;

        const int mnFile;
        const dev_t mDevice;
        const ino_t mInode;
        const uid_t mOwner;

    private:
        friend class KeptFile;
        /// Once the number is found to be another's, it is never used nor closed again.
        mutable std::atomic<bool> mbLost{false};
        /// The file's ctime when its name was last found to name it, and when that was. Under the mutex.
        mutable struct timespec mNamedAtChange = {};
        mutable std::chrono::steady_clock::time_point mNamedAt;
    };

    /// Until it is enabled, it keeps nothing.
    void Enable();
    bool IsEnabled() const;

    /// The kept descriptor, if it is still ours and `name` still names its file; then `status` is the file's.
    /// Otherwise null, and `error` is 0 or the error of looking the name up: with ENOENT, no file has the
    /// name, and the kept descriptor is closed.
    std::shared_ptr<const Descriptor> Find(const std::string& name, struct stat& status, int& error);
    /// Takes `file` over, in place of the one kept so far. If this throws, `file` is still the caller's.
    std::shared_ptr<const Descriptor> Keep(int file, const struct stat& status);
    void Close();

private:
    bool IsNameStillChecked(const Descriptor& descriptor, const struct stat& status) const;
    /// Lets go of `descriptor` if it is still the kept one.
    void Drop(const std::shared_ptr<const Descriptor>& descriptor);

    mutable std::mutex mMutex; ///< Guards the rest. A leaf.
    bool mbEnabled = false;
    std::shared_ptr<const Descriptor> mpDescriptor;
};

} // namespace Kestrova::StdUtil
