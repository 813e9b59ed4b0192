#pragma once

#include "KvLog/Logger.h"
#include "StdUtil/Format.h"

#include <Kestrova/Log/ILogger.h>

#include <memory>
#include <string_view>

/// The library's own logger, "KvSSOClient", which exists from load time and is never destroyed.
namespace Kestrova::Log {

inline constexpr wchar_t kModuleName[] = L"KvSSOClient";

extern const Logger& _logger;
extern const std::shared_ptr<ILogger>& _ilogger;

template <class... Values>
void LogError(std::string_view pattern, const Values&... values)
{
    StdUtil::WriteLog(&_logger, LogLevel::Error, pattern, values...);
}

template <class... Values>
void LogWarn(std::string_view pattern, const Values&... values)
{
    StdUtil::WriteLog(&_logger, LogLevel::Warn, pattern, values...);
}

template <class... Values>
void LogInfo(std::string_view pattern, const Values&... values)
{
    StdUtil::WriteLog(&_logger, LogLevel::Info, pattern, values...);
}

template <class... Values>
void LogDebug(std::string_view pattern, const Values&... values)
{
    StdUtil::WriteLog(&_logger, LogLevel::Debug, pattern, values...);
}

/// For failures that must be seen even where logging is not set up.
template <class... Values>
void LogAndPrintError(std::string_view pattern, const Values&... values)
{
    LogError(pattern, values...);
    StdUtil::PrintLine(pattern, values...);
}

} // namespace Kestrova::Log
