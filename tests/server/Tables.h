#pragma once

#include <semaphore.h>

#include <functional>
#include <string>
#include <vector>

/// The two tables in shared memory, as a server writes them.
namespace StandIn {

enum class State
{
    Starting = 1,
    Running = 2,
    Quitting = 3,
    Quit = 4,
};

struct Table
{
    std::string name;
    size_t size;
    size_t pidOffset;
};

inline const Table kStateTable{"KvSSOAppState-v2", 262144, 0};
inline const Table kRegistry{"DwNJKUufMwklqbg-j0", 131072, 136};

using Records = std::vector<std::string>;

std::string MakeStateRecord(long long pid, State state, const std::string& executable,
                            const std::string& processName);
std::string GetExecutable(const std::string& stateRecord);
std::string GetProcessName(const std::string& stateRecord);

std::string MakeRegistryRecord(const std::string& serverName, int port, long long pid,
                               const std::string& processName, const std::string& executable,
                               long long lastRequestTime);

/// Opens a table's guard or another named semaphore (no leading slash) as the library does, creating it, if
/// there is none, open to every user whatever the umask. SEM_FAILED if it can't.
sem_t* OpenGuard(const std::string& name);

/// Makes the folder, so that the file can be written.
std::string SegmentFile(const std::string& name);
/// Throws std::length_error if the records don't fit: they are never cut.
std::string MakeSegment(const Records& records, size_t size);
/// How many bytes more the records may take and still be read.
size_t FreeBytes(const Table& table, const Records& records);

/// Reads, changes and writes a table under its guard, creating it if need be. A list that breaks off is read
/// up to its last whole record. An edit that doesn't fit is refused with std::length_error, and the table is
/// left as it was. Whatever the edit or the writing throws comes out once the guard is released.
void EditTable(const Table& table, const std::function<void(Records&)>& edit);

/// Replaces the records of this process, and drops those of dead ones.
void Publish(const Table& table, const Records& own);

} // namespace StandIn
