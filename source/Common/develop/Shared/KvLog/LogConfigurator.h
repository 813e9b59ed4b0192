#pragma once

#include <Kestrova/Log/LogLevel.h>

#include <map>
#include <string>

namespace Kestrova::Log {

using Variables = std::map<std::wstring, std::wstring>;

class LogConfigurator
{
public:
    /// Applies a log4cplus property file. It sees `variables` as environment variables, which they are for
    /// the duration of the call. True even if the file can't be read.
    static bool Configure(const wchar_t* propertiesFile, const Variables& variables);

    static const wchar_t* LogLevelToString(LogLevel level);
};

} // namespace Kestrova::Log
