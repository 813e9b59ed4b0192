#pragma once

#include "StdUtil/Format.h"
#include "StdUtil/SharedMemory.h"
#include "StdUtil/SharedMemoryItem.h"

#include <boost/interprocess/file_mapping.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrova::StdUtil {

enum class AccessMode : int
{
    Read = 0,
    CreateOrWrite = 1,
    Write = 2,
};

/// Where a read of the record list ended. The numbers appear in the log.
enum class ReadStatus : int
{
    CannotOpen = 2,
    NoSharedMemory = 3,
    LengthBeyondEnd = 9,
    DataBeyondEnd = 10,
    NegativeLength = 11,
    Done = 15,
};

/// The part of SharedMemoryReader that does not depend on the type of the records.
///
/// A segment holds a 32-bit word, a 32-bit count, and that many records, each behind its 32-bit length.
/// An open reader holds the segment's guard, which is not recursive: a thread opens one reader at a time.
class SegmentReader
{
public:
    /// `cancellation` ends the wait for a stuck guard.
    SegmentReader(SharedMemory* memory, AccessMode mode, Platform::Cancellation cancellation = {});
    SegmentReader(const SegmentReader&) = delete;
    SegmentReader& operator=(const SegmentReader&) = delete;
    virtual ~SegmentReader();

    /// Takes the guard and opens the segment as the access mode says. A guard that can't be taken, even after
    /// it was broken, doesn't stop the reader: it then reads and writes without it, as SharedMemory::Lock's
    /// callers all do, rather than leave the host without an answer.
    bool Open();
    /// The two ways of opening, without the guard. Only read-write mode creates or grows a segment.
    bool OpenOrCreate(boost::interprocess::mode_t mode);
    bool Open(boost::interprocess::mode_t mode);
    bool Close();

    /// In bytes; 0 unless open.
    size_t GetSize() const;

protected:
    /// The records that `isWanted` accepts (all, if it is empty), in order, and the number of records in all.
    /// The views last until the next read or Close. A malformed list gives neither. No more of the file is
    /// read than the segment's nominal size.
    ReadStatus ReadRecords(const RecordFilter& isWanted, std::vector<std::string_view>& records, int& count);

private:
    class Segment;

    template <class... Values>
    void Log(Log::LogLevel level, std::string_view pattern, const Values&... values) const
    {
        if (mpMemory)
            WriteLog(mpMemory->GetLogger(), level, pattern, values...);
    }

    bool OpenByAccessMode();
    std::string GetFile() const;
    template <class Step>
    bool Attempt(const char* verb, const char* verbForOtherErrors, Step step);

    SharedMemory* const mpMemory;
    const AccessMode mAccessMode;
    const Platform::Cancellation mCancellation;
    std::unique_ptr<Segment> mpSegment;
    std::optional<SharedMemory::Guard> mGuard;
};

} // namespace Kestrova::StdUtil
