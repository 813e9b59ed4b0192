#pragma once

#include <Kestrova/Log/LogLevel.h>

#include <map>
#include <string>

namespace Kestrova::Log {

using Variables = std::map<std::wstring, std::wstring>;

class LogConfigurator
{
public:
    /// Applies a log4cplus property file to the library's loggers. Its references are filled in from
    /// `variables` as if they were environment variables, ahead of the environment's own, which is left as
    /// it is. True even if the file can't be read.
    /// Where the file gives the root logger no level that log4cplus can use, the root gets `rootLevel` and
    /// `rootLevelReplaced`, when given, is set.
    static bool Configure(const wchar_t* propertiesFile, const Variables& variables,
                          LogLevel rootLevel = LogLevel::Info, bool* rootLevelReplaced = nullptr);

    static const wchar_t* LogLevelToString(LogLevel level);
};

} // namespace Kestrova::Log
