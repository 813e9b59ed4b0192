#include "KvLog/LogConfigurator.h"

#include "KvLog/FileAppenders.h"
#include "KvLog/LoggerImp.h"
#include "KvPlatform/ScopeExit.h"
#include "StdUtil/StdStringUtil.h"

#include <log4cplus/config.hxx>
#include <log4cplus/configurator.h>
#include <log4cplus/helpers/loglog.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

using Kestrova::Log::LogLevel;
using Kestrova::Log::Variables;
using Kestrova::StdUtil::StdStringUtil;

namespace {

/// Configures the library's hierarchy and nothing that the host shares with it.
class LibraryConfigurator final : public log4cplus::PropertyConfigurator
{
public:
    LibraryConfigurator(const std::string& file, LogLevel rootLevel)
        : PropertyConfigurator(file, LoggerImp::Hierarchy()),
          mRootLevel(rootLevel == LogLevel::NotSet ? LogLevel::Info : rootLevel)
    {}

    void configure() override
    {
        // These would switch log4cplus's own messages for the whole process, the host's included.
        properties.removeProperty("configDebug");
        properties.removeProperty("quietMode");
        ReplaceUnusableRootLevel();
        MakeFileAppenders();
        ConfigureHierarchy();
        LoggerImp::QuietenRoot(h);
    }

    bool mbRootLevelReplaced = false;

private:
    // A root without a level would make log4cplus throw from every later test of a level.
    void ReplaceUnusableRootLevel()
    {
        if (!properties.exists("rootLogger")) {
            h.getRoot().setLogLevel(LoggerImp::ConvertLogLevel(mRootLevel));
            mbRootLevelReplaced = true;
            return;
        }
        std::string value = properties.getProperty("rootLogger");
        value.erase(
            std::remove_if(value.begin(), value.end(), [](unsigned char c) { return std::isspace(c); }),
            value.end());
        const size_t comma = std::min(value.find(','), value.size());
        if (LoggerImp::NamesRootLevel(value.substr(0, comma)))
            return;
        properties.setProperty("rootLogger",
                               StdStringUtil::WcharToUtf8(LoggerImp::LogLevelToString(mRootLevel)) +
                                   value.substr(comma));
        mbRootLevelReplaced = true;
    }

    // log4cplus would make these through the factories that the whole process shares with the host. Made
    // here, they are the library's own, and the host's files stay as log4cplus makes them.
    void MakeFileAppenders()
    {
        const log4cplus::helpers::Properties defined = properties.getPropertySubset("appender.");
        for (const std::string& name : defined.propertyNames()) {
            const std::string& className = defined.getProperty(name);
            if (name.find('.') != std::string::npos || !FileAppenders::Has(className))
                continue;
            // Else log4cplus would make one more.
            properties.removeProperty("appender." + name);
            try {
                log4cplus::SharedAppenderPtr appender =
                    FileAppenders::Make(className, defined.getPropertySubset(name + "."));
                appender->setName(name);
                appenders[name] = appender;
            } catch (const std::exception& error) {
                // As log4cplus reports it.
                log4cplus::helpers::getLogLog().error(
                    "PropertyConfigurator::configureAppenders()- Error while creating Appender: " +
                    std::string(error.what()));
            }
        }
    }

    // As log4cplus's own configure() does, but for the size of its thread pool: that would be set for the
    // whole process, to 4 where the file names none, and the host may have chosen a size of its own.
    void ConfigureHierarchy()
    {
        bool disableOverride = false;
        properties.getBool(disableOverride, "disableOverride");
        log4cplus::initialize();
        configureAppenders();
        configureLoggers();
        configureAdditivity();
        if (disableOverride)
            h.disable(log4cplus::Hierarchy::DISABLE_OVERRIDE);
        // The loggers now hold the appenders that they use; the rest go.
        appenders.clear();
    }

    const LogLevel mRootLevel;
};

class LogConfiguratorImp
{
public:
    static bool Configure(const wchar_t* propertiesFile, const Variables& variables, LogLevel rootLevel,
                          bool* rootLevelReplaced)
    {
        const auto pass = LoggerImp::EnterLibrary();
        if (!pass)
            return false;
        LoggerImp::RegisterCustomLogLevels();

        Environment wanted;
        for (const auto& [name, value] : variables)
            wanted[StdStringUtil::WcharToString(name)] = StdStringUtil::WcharToString(value);

        Saved saved;
        const Kestrova::Platform::ScopeExit restore([&] { Restore(saved); });
        SetEnvironmentVariables(wanted, saved);
        LibraryConfigurator configurator(StdStringUtil::WcharToUtf8(propertiesFile), rootLevel);
        configurator.configure();
        if (rootLevelReplaced)
            *rootLevelReplaced = configurator.mbRootLevelReplaced;
        return true;
    }

private:
    // As bytes, so that the host gets back exactly what it had, UTF-8 or not; a variable that it had not set
    // is unset again.
    using Environment = std::map<std::string, std::string>;
    using Saved = std::map<std::string, std::optional<std::string>>;

    static void SetEnvironmentVariables(const Environment& variables, Saved& saved)
    {
        for (const auto& [name, value] : variables) {
            const char* const current = std::getenv(name.c_str());
            saved[name] = current ? std::optional<std::string>(current) : std::nullopt;
            setenv(name.c_str(), value.c_str(), 1);
        }
    }

    static void Restore(const Saved& saved)
    {
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
};

} // namespace

namespace Kestrova::Log {

bool LogConfigurator::Configure(const wchar_t* propertiesFile, const Variables& variables, LogLevel rootLevel,
                                bool* rootLevelReplaced)
{
    return LogConfiguratorImp::Configure(propertiesFile, variables, rootLevel, rootLevelReplaced);
}

const wchar_t* LogConfigurator::LogLevelToString(LogLevel level)
{
    return LoggerImp::LogLevelToString(level);
}

} // namespace Kestrova::Log
