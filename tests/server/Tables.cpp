#include "server/Tables.h"

#include "server/Frames.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <exception>
#include <stdexcept>

namespace StandIn {
namespace {

constexpr size_t kListStart = 8;
constexpr size_t kLengthSize = 4;

void PutText(std::string& record, size_t offset, size_t size, const std::string& text)
{
    text.copy(&record.at(offset), size);
}

class Guard
{
public:
    explicit Guard(const std::string& table) : mpSemaphore(OpenGuard(table + ".lock"))
    {
        if (mpSemaphore == SEM_FAILED)
            throw std::runtime_error("can't open the guard of " + table);
        // After that long the holder is dead, and our release takes the place of its own.
        const timespec deadline{std::time(nullptr) + 10, 0};
        TEMP_FAILURE_RETRY(sem_timedwait(mpSemaphore, &deadline));
    }

    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    ~Guard()
    {
        sem_post(mpSemaphore);
        sem_close(mpSemaphore);
    }

private:
    sem_t* const mpSemaphore;
};

class File
{
public:
    explicit File(const std::string& path)
        : mnDescriptor(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
    {
        if (mnDescriptor < 0)
            throw std::runtime_error("can't open " + path);
    }

    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { close(mnDescriptor); }

    int Descriptor() const { return mnDescriptor; }

private:
    const int mnDescriptor;
};

/// Where the list ends: the offset of the first byte after its last record.
size_t ListEnd(const Records& records)
{
    size_t end = kListStart;
    for (const std::string& record : records)
        end += kLengthSize + record.size();
    return end;
}

/// Empty if the list fits in a segment of that size. The library reads no list whose last record ends at the
/// segment's last byte or beyond.
std::string WhyItDoesNotFit(const Records& records, size_t size)
{
    if (ListEnd(records) < size)
        return {};
    return std::to_string(records.size()) + " records would take " + std::to_string(ListEnd(records)) +
           " bytes, and a segment of " + std::to_string(size) + " holds a list of at most " +
           std::to_string(size - 1);
}

/// The records as the library reads them, but for a list that breaks off, as one that was cut at the end of
/// the segment does: the library reads none of it, and the whole records before the break are kept here, so
/// that a server that writes the table gives the others' records back and a count that they fill.
Records ReadList(const std::string& segment)
{
    Records records;
    size_t offset = kListStart;
    for (auto left = static_cast<int32_t>(GetNumber(segment, 4, 4)); left > 0; --left) {
        if (offset + kLengthSize >= segment.size())
            break;
        const auto length = static_cast<int32_t>(GetNumber(segment, offset, 4));
        if (length < 0 || offset + kLengthSize + static_cast<size_t>(length) >= segment.size())
            break;
        records.push_back(segment.substr(offset + kLengthSize, static_cast<size_t>(length)));
        offset += kLengthSize + records.back().size();
    }
    return records;
}

void EditUnderGuard(const Table& table, const std::function<void(Records&)>& edit)
{
    const File file(SegmentFile(table.name));
    std::string segment(table.size, '\0');
    if (pread(file.Descriptor(), segment.data(), segment.size(), 0) < 0)
        throw std::runtime_error("can't read " + table.name);

    Records records = ReadList(segment);
    edit(records);
    if (const std::string why = WhyItDoesNotFit(records, table.size); !why.empty())
        throw std::length_error("can't write " + table.name + ": " + why);
    segment = MakeSegment(records, table.size);
    if (pwrite(file.Descriptor(), segment.data(), segment.size(), 0) != static_cast<ssize_t>(segment.size()))
        throw std::runtime_error("can't write " + table.name);
}

} // namespace

std::string MakeStateRecord(long long pid, State state, const std::string& executable,
                            const std::string& processName)
{
    std::string record(1600, '\0');
    PutNumber(record, 0, 8, pid);
    PutNumber(record, 8, 4, static_cast<int>(state));
    PutText(record, 12, 1024, executable);
    PutText(record, 1036, 260, "Stand-in");
    PutText(record, 1296, 256, processName);
    PutNumber(record, 1556, 4, 42);
    return record;
}

std::string GetExecutable(const std::string& stateRecord)
{
    return stateRecord.substr(12, 1024).c_str();
}

std::string GetProcessName(const std::string& stateRecord)
{
    return stateRecord.substr(1296, 256).c_str();
}

std::string MakeRegistryRecord(const std::string& serverName, int port, long long pid,
                               const std::string& processName, const std::string& executable,
                               long long lastRequestTime)
{
    std::string record(1336, '\0');
    PutNumber(record, 0, 4, 1336);
    PutText(record, 4, 128, serverName);
    PutNumber(record, 132, 4, port);
    PutNumber(record, 136, 8, pid);
    PutText(record, 144, 128, processName);
    PutText(record, 272, 1024, executable);
    PutNumber(record, 1296, 8, lastRequestTime);
    return record;
}

sem_t* OpenGuard(const std::string& name)
{
    const std::string path = "/" + name;
    sem_t* created = SEM_FAILED;
    // Until it is made or opened: another process may remove the name in between.
    while ((created = sem_open(path.c_str(), O_CREAT | O_EXCL, 0666, 1)) == SEM_FAILED) {
        if (errno != EEXIST)
            return SEM_FAILED;
        if (sem_t* const opened = sem_open(path.c_str(), 0); opened != SEM_FAILED || errno != ENOENT)
            return opened;
    }
    // Made under the umask, which would shut other users out of a guard that all of them share.
    const int file = open(("/dev/shm/sem." + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (file >= 0) {
        fchmod(file, 0666);
        close(file);
    }
    return created;
}

std::string SegmentFile(const std::string& name)
{
    std::string folder = "/tmp";
    for (const char* level : {"/Kestrova", "/KvSSO", "/boost_interprocess"}) {
        // Sticky, as the library makes them: nobody removes another user's tables.
        if (mkdir((folder += level).c_str(), 01777) == 0)
            chmod(folder.c_str(), 01777);
    }
    return folder + "/" + name + "-" + std::to_string(getuid());
}

size_t FreeBytes(const Table& table, const Records& records)
{
    const size_t end = ListEnd(records);
    return end < table.size ? table.size - 1 - end : 0;
}

std::string MakeSegment(const Records& records, size_t size)
{
    if (const std::string why = WhyItDoesNotFit(records, size); !why.empty())
        throw std::length_error(why);
    std::string segment(kListStart, '\0');
    PutNumber(segment, 4, 4, static_cast<long long>(records.size()));
    for (const std::string& record : records) {
        segment.append(kLengthSize, '\0');
        PutNumber(segment, segment.size() - kLengthSize, kLengthSize, static_cast<long long>(record.size()));
        segment += record;
    }
    segment.resize(size);
    return segment;
}

void EditTable(const Table& table, const std::function<void(Records&)>& edit)
{
    // A failure is told only once the guard is released: a process that ends of one that nothing catches
    // would end holding it, and leave every server and client of the user waiting for it.
    std::exception_ptr failure;
    {
        const Guard guard(table.name);
        try {
            EditUnderGuard(table, edit);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void Publish(const Table& table, const Records& own)
{
    EditTable(table, [&](Records& records) {
        const auto isStale = [&](const std::string& record) {
            // A record too short to hold an id is left alone, as the readers take its id to be 0.
            if (record.size() < table.pidOffset + 8)
                return false;
            const auto pid = static_cast<pid_t>(GetNumber(record, table.pidOffset, 8));
            return pid == getpid() || kill(pid, 0) != 0;
        };
        records.erase(std::remove_if(records.begin(), records.end(), isStale), records.end());
        records.insert(records.end(), own.begin(), own.end());
    });
}

} // namespace StandIn
