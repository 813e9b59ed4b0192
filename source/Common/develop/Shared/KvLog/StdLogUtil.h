#pragma once

#include "KvLog/LogConfigurator.h"

#include <string>
#include <vector>

namespace Kestrova::StdUtil {

class StdLogUtil
{
public:
    /// Applies `configFile`, which may refer to `variables` and to RootLogLevel, AppName and LocalAppData,
    /// and logs a summary. The environment variable `envVarName` overrides `rootLevel`; NotSet means Info.
    /// `registryKey` has no effect on this platform.
    static bool SetupLog(const std::wstring& configFile, const std::wstring& registryKey,
                         const std::wstring& envVarName, Log::LogLevel rootLevel,
                         const Log::Variables& variables);
    static bool SetupLog(const std::wstring& configFile, const std::wstring& registryKey,
                         const std::wstring& envVarName, const Log::Variables& variables);

    static std::vector<Log::LogLevel> GetAllLogLevels();
};

} // namespace Kestrova::StdUtil
