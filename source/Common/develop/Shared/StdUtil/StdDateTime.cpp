#include "StdUtil/StdDateTime.h"

#include "StdUtil/StdStringUtil.h"

#include <cstdio>
#include <ctime>

namespace Kestrova::StdUtil {
namespace {

std::string Piece(unsigned long long count, char unit)
{
    return count == 0 ? std::string() : std::to_string(count) + unit;
}

// From integers, because printing a double would follow the host's locale.
std::string SecondsPiece(unsigned long long milliseconds)
{
    if (milliseconds % 1000 == 0)
        return Piece(milliseconds / 1000, 's');
    std::string fraction = std::to_string(1000 + milliseconds % 1000).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    return std::to_string(milliseconds / 1000) + '.' + fraction + 's';
}

} // namespace

std::string StdDateTime::ToString(std::chrono::milliseconds duration)
{
    constexpr unsigned long long kMinute = 60'000;
    constexpr unsigned long long kHour = 60 * kMinute;
    constexpr unsigned long long kDay = 24 * kHour;

    const long long count = duration.count();
    if (count > -1000 && count < 1000)
        return std::to_string(count) + "ms";

    const auto bits = static_cast<unsigned long long>(count);
    const unsigned long long magnitude = count < 0 ? 0 - bits : bits;
    const std::vector<std::string> pieces{Piece(magnitude / kDay, 'd'), Piece(magnitude % kDay / kHour, 'h'),
                                          Piece(magnitude % kHour / kMinute, 'm'),
                                          SecondsPiece(magnitude % kMinute)};
    return (count < 0 ? "-" : "") + StdStringUtil::Join(pieces, ":", false);
}

std::string StdDateTime::ToUtcString(long seconds)
{
    const std::time_t time = seconds;
    std::tm utc{};
    if (!gmtime_r(&time, &utc))
        return {};
    char text[96];
    std::snprintf(text, sizeof text, "%4ld-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900L, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

} // namespace Kestrova::StdUtil
