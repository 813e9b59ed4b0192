#include "KvLog/LogConfigurator.h"

#include "KvLog/LoggerImp.h"
#include "KvPlatform/ScopeExit.h"
#include "StdUtil/StdStringUtil.h"

#include <log4cplus/configurator.h>

#include <cstdlib>

using Kestrova::Log::Variables;
using Kestrova::StdUtil::StdStringUtil;

namespace {

class LogConfiguratorImp
{
public:
    static bool Configure(const wchar_t* propertiesFile, const Variables& variables)
    {
        const auto pass = LoggerImp::EnterLibrary();
        if (!pass)
            return false;
        LoggerImp::RegisterCustomLogLevels();

        Environment wanted;
        for (const auto& [name, value] : variables)
            wanted[StdStringUtil::WcharToString(name)] = StdStringUtil::WcharToString(value);

        Environment saved;
        const Kestrova::Platform::ScopeExit restore([&] { SetEnvironmentVariables(saved, nullptr); });
        SetEnvironmentVariables(wanted, &saved);
        log4cplus::PropertyConfigurator::doConfigure(StdStringUtil::WcharToUtf8(propertiesFile),
                                                     log4cplus::Logger::getDefaultHierarchy());
        return true;
    }

private:
    // As bytes, so that the host gets back exactly what it had, UTF-8 or not.
    using Environment = std::map<std::string, std::string>;

    static void SetEnvironmentVariables(const Environment& variables, Environment* saved)
    {
        for (const auto& [name, value] : variables) {
            if (saved) {
                const char* const current = std::getenv(name.c_str());
                (*saved)[name] = current ? current : "";
            }
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
};

} // namespace

namespace Kestrova::Log {

bool LogConfigurator::Configure(const wchar_t* propertiesFile, const Variables& variables)
{
    return LogConfiguratorImp::Configure(propertiesFile, variables);
}

const wchar_t* LogConfigurator::LogLevelToString(LogLevel level)
{
    return LoggerImp::LogLevelToString(level);
}

} // namespace Kestrova::Log
