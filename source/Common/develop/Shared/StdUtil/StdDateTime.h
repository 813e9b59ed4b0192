#pragma once

#include <chrono>
#include <string>

namespace Kestrova::StdUtil {

class StdDateTime
{
public:
    /// Such as "500ms", "15s" or "1m:0.5s".
    static std::string ToString(std::chrono::milliseconds duration);

    /// Such as "2023-11-14T22:13:20Z", from seconds since 1970. Empty if the year is out of range.
    static std::string ToUtcString(long seconds);
};

/// Whole milliseconds on the steady clock since it was made.
class Stopwatch
{
public:
    std::chrono::milliseconds Elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     mStart);
    }

private:
    std::chrono::steady_clock::time_point mStart = std::chrono::steady_clock::now();
};

} // namespace Kestrova::StdUtil
