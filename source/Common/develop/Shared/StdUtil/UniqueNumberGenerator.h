#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

namespace Kestrova::StdUtil {

class UniqueNumberGenerator
{
public:
    /// The steady clock's nanoseconds, followed by eight bits that count from 1 to 255.
    long long Generate()
    {
        const std::lock_guard lock(mMutex);
        mnCounter = static_cast<int16_t>(mnCounter % 255 + 1);
        const std::chrono::nanoseconds now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<long long>(static_cast<uint64_t>(now.count()) << 8 |
                                      static_cast<uint64_t>(mnCounter));
    }

private:
    std::recursive_mutex mMutex; ///< Guards the counter. A leaf.
    int16_t mnCounter = 0;
};

} // namespace Kestrova::StdUtil
