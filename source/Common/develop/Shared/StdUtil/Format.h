#pragma once

#include "KvPlatform/CatchAll.h"

#include <Kestrova/Log/ILogger.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

/// Message texts with "%1%"-style placeholders.
namespace Kestrova::StdUtil {

std::wstring ToText(std::wstring_view text);
std::wstring ToText(std::string_view text);
std::wstring ToText(std::chrono::milliseconds duration);

template <class Number, std::enable_if_t<std::is_integral_v<Number> || std::is_enum_v<Number>, int> = 0>
std::wstring ToText(Number number)
{
    return std::to_wstring(
        static_cast<std::conditional_t<std::is_unsigned_v<Number>, size_t, long long>>(number));
}

std::wstring FillPlaceholders(std::string_view pattern, std::initializer_list<std::wstring> values);

/// Takes narrow and wide texts, numbers and durations. The host's locale has no say in the result.
template <class... Values>
std::wstring Format(std::string_view pattern, const Values&... values)
{
    return FillPlaceholders(pattern, {ToText(values)...});
}

/// Formats nothing unless `logger`, a pointer that may be null, is enabled for `level`. Never throws.
template <class LoggerPointer, class... Values>
void WriteLog(const LoggerPointer& logger, Log::LogLevel level, std::string_view pattern,
              const Values&... values)
{
    if (logger != nullptr && logger->IsEnabledFor(level))
        Platform::CatchAll([&] { logger->Log(Format(pattern, values...).c_str(), level); });
}

void PrintText(std::wstring_view line);

/// A line on the standard output.
template <class... Values>
void PrintLine(std::string_view pattern, const Values&... values)
{
    PrintText(Format(pattern, values...));
}

} // namespace Kestrova::StdUtil
