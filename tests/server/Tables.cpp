#include "server/Tables.h"

#include "server/Frames.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <stdexcept>

namespace StandIn {
namespace {

void PutText(std::string& record, size_t offset, size_t size, const std::string& text)
{
    text.copy(&record.at(offset), size);
}

class Guard
{
public:
    explicit Guard(const std::string& table)
        : mpSemaphore(sem_open(("/" + table + ".lock").c_str(), O_CREAT, 0666, 1))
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

std::string SegmentFile(const std::string& name)
{
    std::string folder = "/tmp";
    for (const char* level : {"/Kestrova", "/KvSSO", "/boost_interprocess"}) {
        if (mkdir((folder += level).c_str(), 0777) == 0)
            chmod(folder.c_str(), 0777);
    }
    return folder + "/" + name + "-" + std::to_string(getuid());
}

std::string MakeSegment(const Records& records, size_t size)
{
    std::string segment(8, '\0');
    PutNumber(segment, 4, 4, static_cast<long long>(records.size()));
    for (const std::string& record : records) {
        segment.append(4, '\0');
        PutNumber(segment, segment.size() - 4, 4, static_cast<long long>(record.size()));
        segment += record;
    }
    segment.resize(size);
    return segment;
}

void EditTable(const Table& table, const std::function<void(Records&)>& edit)
{
    const Guard guard(table.name);
    const int file = open(SegmentFile(table.name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    std::string segment(table.size, '\0');
    if (pread(file, segment.data(), segment.size(), 0) < 0)
        throw std::runtime_error("can't read " + table.name);

    Records records(static_cast<size_t>(GetNumber(segment, 4, 4)));
    size_t offset = 8;
    for (std::string& record : records) {
        record = segment.substr(offset + 4, static_cast<size_t>(GetNumber(segment, offset, 4)));
        offset += 4 + record.size();
    }
    edit(records);

    segment = MakeSegment(records, table.size);
    const bool written =
        pwrite(file, segment.data(), segment.size(), 0) == static_cast<ssize_t>(segment.size());
    close(file);
    if (!written)
        throw std::runtime_error("can't write " + table.name);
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
