#pragma once

#include "KvPlatform/OwnedDescriptor.h"

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace Kestrova::StdUtil {

/// A file's descriptor, kept open between reads for as long as the file's name still names that file. Any
/// number of threads may use one; a descriptor that is in use stays open until its users let go.
///
/// The number is looked at before each use (see Platform::OwnedDescriptor), and one that is no longer ours
/// is forgotten without being closed. The name is looked up again when that look shows a change to the file,
/// and otherwise at the first use a second or more after it was last found to name the file: no oftener than
/// once a second while the file stays as it was.
class KeptFile
{
public:
    class Descriptor
    {
    public:
        Descriptor(int file, const struct stat& status);
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;

        /// Closed with this, unless its number is no longer ours.
        const Platform::OwnedDescriptor mFile;
        const uid_t mOwner;

    private:
        friend class KeptFile;
        /// The file's ctime when its name was last found to name it, and when that was. Under the mutex.
        mutable struct timespec mNamedAtChange = {};
        mutable std::chrono::steady_clock::time_point mNamedAt;
    };

    /// A switch for the users, which stays on once set: they keep the descriptor only once it is on. Find and
    /// Keep don't look at it.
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
