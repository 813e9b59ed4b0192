#pragma once

#include "StdUtil/Format.h"
#include "StdUtil/SegmentReader.h"
#include "StdUtil/SharedMemoryItem.h"

#include <memory>
#include <string_view>
#include <vector>

namespace Kestrova::StdUtil {

template <class T>
class SharedMemoryReader : public SegmentReader
{
public:
    using SegmentReader::SegmentReader;

    /// Opens the segment if need be, and leaves it open. Gives the number of records.
    int ReadList(std::vector<SharedMemoryItem<T>>& items, ReadStatus& status)
    {
        return ReadList(items, status, nullptr);
    }

    /// The same, but only the records that `isWanted` accepts (all, if it is empty) become items. The others
    /// cost no copy, so a list that claims many records that can't matter costs little more than its bytes.
    int ReadList(std::vector<SharedMemoryItem<T>>& items, ReadStatus& status, const RecordFilter& isWanted)
    {
        items.clear();
        std::vector<std::string_view> records;
        int count = 0;
        status = ReadRecords(isWanted, records, count);
        for (const std::string_view record : records)
            items.emplace_back(record.data(), static_cast<int>(record.size()));
        return count;
    }

    /// ReadList, with its outcome written to `logger` in lines that begin with `context`.
    std::vector<SharedMemoryItem<T>> ReadAndTrace(const std::shared_ptr<Log::ILogger>& logger,
                                                  const char* context, const RecordFilter& isWanted = nullptr)
    {
        std::vector<SharedMemoryItem<T>> items;
        ReadStatus status{};
        const int count = ReadList(items, status, isWanted);
        Trace(logger, context, static_cast<size_t>(count), status);
        return items;
    }

    void Trace(const std::shared_ptr<Log::ILogger>& logger, const char* context, size_t count,
               ReadStatus status) const
    {
        WriteLog(logger, Log::LogLevel::Info, "%1% Shared memory size: %2% bytes", context, GetSize());
        WriteLog(logger, Log::LogLevel::Info, "%1% Shared memory item count: %2%", context, count);
        WriteLog(logger, Log::LogLevel::Info, "%1% Shared memory readstatus: %2%", context, status);
    }
};

} // namespace Kestrova::StdUtil
