#include "StdUtil/SegmentReader.h"

#include "KvPlatform/Process.h"

#include <boost/interprocess/exceptions.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace ipc = boost::interprocess;
using Kestrova::Log::LogLevel;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "segments and frames are used as they lie in memory");

namespace Kestrova::StdUtil {
namespace {

constexpr long long kCountOffset = 4;
constexpr long long kFirstRecordOffset = 8;
constexpr long long kLengthSize = 4;
constexpr long long kFallbackSize = 4096;
constexpr long long kReadAhead = 8192;
/// Only this user's processes, the host and its servers, have any business in this user's tables.
constexpr mode_t kOwnerOnly = 0600;

/// A table of this user's that others may read or write, as a server may have made it, is made this user's
/// alone. The file is known to be ours, and a failure leaves it as readable as it was.
void KeepToOwner(int file, const struct stat& status)
{
    if ((status.st_mode & 077) != 0)
        fchmod(file, kOwnerOnly);
}

[[noreturn]] void Throw(int error)
{
    throw ipc::interprocess_exception(ipc::error_info(error));
}

} // namespace

/// A segment's file. It is read rather than mapped, which gives the same bytes: unmapping interrupts every
/// running thread of the host, took a third of a request's time, and a mapped file that shrinks is a SIGBUS.
class SegmentReader::Segment
{
public:
    /// Null if there is no such file.
    static std::unique_ptr<Segment> Open(const std::string& file, ipc::mode_t mode, int createFlags = 0,
                                         KeptFile* kept = nullptr)
    {
        if (kept && mode == ipc::read_only && createFlags == 0 && kept->IsEnabled())
            return OpenKept(file, *kept);

        // Every user keeps tables in the folder. A registry that somebody else planted, or linked to, would
        // send this user's passwords to that somebody's port; a planted pipe would block the open.
        const int flags = (mode == ipc::read_write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
        auto segment = std::make_unique<Segment>();
        segment->mnFile = open(file.c_str(), flags | createFlags, kOwnerOnly);
        if (segment->mnFile < 0 && errno == ENOENT && createFlags == 0)
            return nullptr;

        struct stat status = {};
        if (segment->mnFile < 0 || fstat(segment->mnFile, &status) != 0)
            Throw(errno);
        if (!S_ISREG(status.st_mode) || status.st_uid != Platform::GetOwnUserId())
            Throw(EACCES);
        KeepToOwner(segment->mnFile, status);
        SharedMemory::ProtectBoostInterProcessSharedDir();
        segment->mnSize = status.st_size;
        return segment;
    }

    /// The same, with one look at the kept descriptor in place of opening the file anew, for as long as the
    /// name names the kept file.
    static std::unique_ptr<Segment> OpenKept(const std::string& file, KeptFile& kept)
    {
        struct stat status = {};
        int error = 0;
        auto segment = std::make_unique<Segment>();
        if (auto descriptor = kept.Find(file, status, error)) {
            if (!S_ISREG(status.st_mode) || status.st_uid != descriptor->mOwner)
                Throw(EACCES);
            KeepToOwner(descriptor->mFile.GetNumber(), status);
            segment->mnFile = descriptor->mFile.GetNumber();
            segment->mnSize = status.st_size;
            segment->mpKept = std::move(descriptor);
            return segment;
        }
        if (error == ENOENT)
            return nullptr;
        if (error != 0)
            Throw(error);

        segment = Open(file, ipc::read_only);
        // What was opened, which need not be what the name named a moment ago.
        if (segment && fstat(segment->mnFile, &status) == 0)
            segment->mpKept = kept.Keep(segment->mnFile, status);
        return segment;
    }

    static std::unique_ptr<Segment> Create(const std::string& file, long long size)
    {
        auto segment = Open(file, ipc::read_write, O_CREAT);
        fchmod(segment->mnFile, kOwnerOnly); // Whatever the host's umask.
        segment->Resize(0); // So that the count is 0, even if another process has made the file meanwhile.
        segment->Resize(size);
        return segment;
    }

    ~Segment()
    {
        if (mnFile >= 0 && !mpKept)
            close(mnFile);
    }

    void Resize(long long size)
    {
        if (ftruncate(mnFile, size) != 0)
            Throw(errno);
        mnSize = size;
    }

    long long GetSize() const { return mnSize; }

    /// The records that `isWanted` accepts (all, if it is empty), in order, and the number of records in all;
    /// a malformed list gives neither. The views last until the next call. No more than `limit` bytes are
    /// read, whatever size the file has and whatever count it claims: the list ends there, as it would at the
    /// end of a file of that size. A record that is not wanted costs only the reading of its bytes.
    ReadStatus SplitRecords(long long limit, const RecordFilter& isWanted,
                            std::vector<std::string_view>& records, int& count)
    {
        mBytes.clear();
        mnReadable = std::min(mnSize, limit);
        std::vector<std::pair<long long, int32_t>> wanted;
        // Empty records are what a count that claims too much gives; they are all alike.
        const bool isEmptyWanted = !isWanted || isWanted({});
        const int32_t claimed = ReadInt32(kCountOffset);
        long long offset = kFirstRecordOffset;
        for (int32_t left = claimed; left > 0; --left) {
            const long long data = offset + kLengthSize;
            if (data >= mnReadable)
                return ReadStatus::LengthBeyondEnd;
            const int32_t length = ReadInt32(offset);
            if (data + length >= mnReadable)
                return ReadStatus::DataBeyondEnd;
            if (length < 0)
                return ReadStatus::NegativeLength;
            if (length == 0 && !isEmptyWanted) { // This one, and any empty ones right after it.
                const int32_t run = CountEmptyRecords(data, left - 1);
                left -= run;
                offset = data + kLengthSize * run;
                continue;
            }
            const bool isKept = length == 0 || IsWanted(isWanted, data, length);
            // Any copies right after it are judged as it is.
            const long long period = kLengthSize + length;
            const int32_t copies = CountCopies(offset, period, left - 1);
            for (int32_t copy = 0; isKept && copy <= copies; ++copy)
                wanted.emplace_back(data + period * copy, length);
            left -= copies;
            offset += period * (copies + 1);
        }

        count = std::max(claimed, 0);
        for (const auto& [data, length] : wanted)
            records.push_back(
                std::string_view(mBytes).substr(static_cast<size_t>(data), static_cast<size_t>(length)));
        return ReadStatus::Done;
    }

private:
    /// How many empty records, up to `most`, lie at `offset` and fit before the end. A run of them, as a
    /// count that claims too much gives, is passed over at the speed of memory.
    int32_t CountEmptyRecords(long long offset, int32_t most)
    {
        // An empty record fits if its length field ends before the last byte.
        const long long fitting = std::max(0LL, (mnReadable - 1 - offset) / kLengthSize);
        const auto limit = static_cast<int32_t>(std::min<long long>(most, fitting));
        LoadUpTo(offset + kLengthSize * limit);
        const char* const words = &mBytes[static_cast<size_t>(offset)];
        int32_t run = 0;
        for (uint64_t pair = 0; run + 2 <= limit; run += 2) {
            std::memcpy(&pair, words + kLengthSize * run, sizeof pair);
            if (pair != 0)
                break;
        }
        for (int32_t word = 0; run < limit; ++run) {
            std::memcpy(&word, words + kLengthSize * run, sizeof word);
            if (word != 0)
                break;
        }
        return run;
    }

    /// How many records, up to `most`, right after the one whose length field is at `offset` are copies of
    /// it, byte for byte, and fit before the end. A run of them, which anyone who can write the table can
    /// leave, is passed over at the speed of memory: each byte of a copy is the byte one record before it.
    int32_t CountCopies(long long offset, long long period, int32_t most)
    {
        // Most records are no copy of the one before, which a look at the start of the next one tells without
        // the divisions below.
        const long long next = offset + period;
        if (most <= 0 || next + period >= mnReadable || ReadInt64(next) != ReadInt64(offset))
            return 0;
        // A copy fits if its data end before the last byte.
        const long long fitting = std::max(0LL, (mnReadable - 1 - offset) / period - 1);
        const long long end = offset + period * (1 + std::min<long long>(most, fitting));
        long long same = offset + period; // The bytes before this one are known to repeat.
        for (long long chunk = same; same == chunk && chunk < end;) {
            chunk = std::min(end, chunk + kReadAhead);
            LoadUpTo(chunk);
            const char* const bytes = mBytes.data();
            for (uint64_t word = 0, before = 0; same + 8 <= chunk; same += 8) {
                std::memcpy(&word, bytes + same, sizeof word);
                std::memcpy(&before, bytes + same - period, sizeof before);
                // A copy that ends inside a word that differs is left for the next record's count.
                if (word != before)
                    return static_cast<int32_t>((same - offset - period) / period);
            }
            while (same < chunk && bytes[same] == bytes[same - period])
                ++same;
        }
        return static_cast<int32_t>((same - offset - period) / period);
    }

    /// A record that is kept is loaded whole, filter or none: the views are made of what is loaded.
    bool IsWanted(const RecordFilter& isWanted, long long data, int32_t length)
    {
        LoadUpTo(data + length);
        if (!isWanted)
            return true;
        return isWanted(
            std::string_view(mBytes).substr(static_cast<size_t>(data), static_cast<size_t>(length)));
    }

    /// Most of a segment is empty, so only as much is read as the records need, a little ahead, and more
    /// ahead the more they need. What can't be read is zeros.
    void LoadUpTo(long long end)
    {
        const auto loaded = static_cast<long long>(mBytes.size());
        if (end <= loaded)
            return;
        const long long size = std::max(end, std::min(end + std::max(kReadAhead, loaded), mnReadable));
        mBytes.resize(static_cast<size_t>(size));
        if (const long long wanted = std::min(size, mnReadable) - loaded; wanted > 0) {
            TEMP_FAILURE_RETRY(pread(mnFile, &mBytes[static_cast<size_t>(loaded)],
                                     static_cast<size_t>(wanted), static_cast<off_t>(loaded)));
        }
    }

    int64_t ReadInt64(long long offset)
    {
        int64_t value = 0;
        LoadUpTo(offset + sizeof value);
        std::memcpy(&value, &mBytes[static_cast<size_t>(offset)], sizeof value);
        return value;
    }

    int32_t ReadInt32(long long offset)
    {
        int32_t value = 0;
        LoadUpTo(offset + kLengthSize);
        std::memcpy(&value, &mBytes[static_cast<size_t>(offset)], sizeof value);
        return value;
    }

    int mnFile = -1;
    std::shared_ptr<const KeptFile::Descriptor> mpKept; ///< The owner of mnFile, if it is kept.
    long long mnSize = 0;
    long long mnReadable = 0; // Of the file, by the list that is being split.
    std::string mBytes;       // The start of the file.
};

SegmentReader::SegmentReader(SharedMemory* memory, AccessMode mode, Platform::Cancellation cancellation)
    : mpMemory(memory), mAccessMode(mode), mCancellation(std::move(cancellation))
{}

SegmentReader::~SegmentReader()
{
    Platform::CatchAll([this] { Close(); });
}

bool SegmentReader::Open()
{
    Log(LogLevel::Info, "SharedMemoryReader::Open Begin");
    if (mpSegment) {
        Log(LogLevel::Info, "SharedMemoryReader::Open End [Already Opened]");
        return true;
    }
    if (!mpMemory)
        return false;

    const bool opened = Platform::CatchAll(
        [this] {
            Log(LogLevel::Info, "SharedMemoryReader::Open Before shared memory lock");
            mGuard.emplace(mpMemory->Lock(mCancellation));
            Log(LogLevel::Info, "SharedMemoryReader::Open After shared memory lock");
            return OpenByAccessMode();
        },
        [this](const char*) {
            Log(LogLevel::Error, "Exception in SharedMemoryReader::Open");
            PrintLine("Exception in SharedMemoryReader::Open");
            return false;
        });
    if (!opened) {
        Log(LogLevel::Info, "SharedMemoryReader::Open Before shared memory unlock");
        mGuard.reset();
        Log(LogLevel::Info, "SharedMemoryReader::Open After shared memory unlock");
    }
    Log(LogLevel::Info, "SharedMemoryReader::Open End");
    return opened;
}

bool SegmentReader::OpenByAccessMode()
{
    if (mAccessMode == AccessMode::Write) {
        Log(LogLevel::Info, "SharedMemoryReader::Open Before shared memory OPen with read_write");
        const bool opened = Open(ipc::read_write);
        Log(LogLevel::Info, "SharedMemoryReader::Open After shared memory Open with read_write");
        return opened;
    }

    const bool writes = mAccessMode == AccessMode::CreateOrWrite;
    const char* const modeName = writes ? "read_write" : "read_only";
    Log(LogLevel::Info, "SharedMemoryReader::Open Before shared memory OpenOrCreate with %1%", modeName);
    const bool opened = OpenOrCreate(writes ? ipc::read_write : ipc::read_only);
    Log(LogLevel::Info, "SharedMemoryReader::Open After shared memory OpenOrCreate with %1%", modeName);
    return opened;
}

/// Runs a step that gives a segment, or null. False, with a log line, if it throws or the file is empty.
template <class Step>
bool SegmentReader::Attempt(const char* verb, const char* verbForOtherErrors, Step step)
{
    try {
        auto segment = step();
        if (segment && segment->GetSize() == 0)
            Throw(EINVAL);
        mpSegment = std::move(segment);
        return true;
    } catch (const ipc::interprocess_exception& error) {
        Log(LogLevel::Error, "Failed to %1% shared memory %2%. Error: %3%: %4%", verb,
            mpMemory->GetNativeName(), error.get_error_code(), error.what());
    } catch (const std::exception& error) {
        Log(LogLevel::Error, "Failed to %1% shared memory %2%. Error: std::exception: %3%",
            verbForOtherErrors, mpMemory->GetNativeName(), error.what());
    }
    return false;
}

bool SegmentReader::OpenOrCreate(ipc::mode_t mode)
{
    if (mpSegment || !mpMemory)
        return false;

    const long long required = mpMemory->GetRequiredSize();
    const auto openExisting = [&] {
        auto segment = Segment::Open(GetFile(), mode, 0, &mpMemory->GetKeptFile());
        if (segment && mode == ipc::read_write && segment->GetSize() < required) {
            Log(LogLevel::Info,
                "Size of existing shared memory %1% (%2% bytes) is less than required size (%3% bytes). Increasing the size to %4% bytes.",
                mpMemory->GetNativeName(), segment->GetSize(), required, required);
            segment->Resize(required);
        }
        return segment;
    };
    const auto create = [&] {
        SharedMemory::CreateBoostInterProcessSharedDir();
        return Segment::Create(GetFile(), required > 0 ? required : kFallbackSize);
    };

    if (!Attempt("open", "create", openExisting))
        return false;
    return mpSegment || (mode == ipc::read_write && Attempt("create", "create", create));
}

bool SegmentReader::Open(ipc::mode_t mode)
{
    if (!mpSegment && mpMemory)
        Attempt("read", "read", [&] { return Segment::Open(GetFile(), mode, 0, &mpMemory->GetKeptFile()); });
    return mpSegment != nullptr;
}

bool SegmentReader::Close()
{
    // Others wait for the guard, so it goes first. The segment is closed even if that throws.
    const auto segment = std::move(mpSegment);
    if (auto guard = std::exchange(mGuard, std::nullopt))
        SharedMemory::Unlock(std::move(*guard));
    return true;
}

size_t SegmentReader::GetSize() const
{
    return mpSegment ? static_cast<size_t>(mpSegment->GetSize()) : 0;
}

ReadStatus SegmentReader::ReadRecords(const RecordFilter& isWanted, std::vector<std::string_view>& records,
                                      int& count)
{
    records.clear();
    count = 0;
    if (!mpMemory)
        return ReadStatus::NoSharedMemory;
    if (!mpSegment && !Open())
        return ReadStatus::CannotOpen;
    const long long nominal = mpMemory->GetRequiredSize();
    return mpSegment->SplitRecords(nominal > 0 ? nominal : kFallbackSize, isWanted, records, count);
}

std::string SegmentReader::GetFile() const
{
    return SharedMemory::GetBoostInterProcessSharedDir() + "/" + mpMemory->GetNativeName();
}

} // namespace Kestrova::StdUtil
