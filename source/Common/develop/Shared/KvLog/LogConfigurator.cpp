#include "KvLog/LogConfigurator.h"

#include "KvLog/FileAppenders.h"
#include "KvLog/LoggerImp.h"
#include "StdUtil/StdStringUtil.h"

#include <log4cplus/config.hxx>
#include <log4cplus/configurator.h>
#include <log4cplus/helpers/loglog.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <string>

using Kestrova::Log::LogLevel;
using Kestrova::Log::Variables;
using Kestrova::StdUtil::StdStringUtil;

namespace {

// As bytes, so that a variable is filled in exactly as it was given, UTF-8 or not.
using FileVariables = std::map<std::string, std::string>;

/// Fills in the "${name}" references of a key or a value of the file as log4cplus would from the environment,
/// with `variables` taking the place of environment variables of their names: a reference that names an
/// empty or unknown variable stays as it stands, and what is filled in is not looked at again. False, and
/// `text` unchanged, if nothing was filled in or a reference has no end.
bool FillIn(std::string& text, const FileVariables& variables)
{
    std::string result = text;
    bool changed = false;
    for (size_t from = 0;;) {
        const size_t start = result.find("${", from);
        if (start == std::string::npos)
            break;
        const size_t stop = result.find('}', start);
        if (stop == std::string::npos) {
            // As log4cplus reports it.
            log4cplus::helpers::getLogLog().error("\"" + result +
                                                  "\" has no closing brace. Opening brace at position " +
                                                  std::to_string(start) + ".");
            return false;
        }
        const std::string name = result.substr(start + 2, stop - start - 2);
        std::string value;
        if (const auto variable = variables.find(name); variable != variables.end())
            value = variable->second;
        else if (const char* const environment = std::getenv(name.c_str()))
            value = environment;
        if (value.empty()) {
            from = stop + 1;
            continue;
        }
        result.replace(start, stop - start + 1, value);
        from = start + value.size();
        changed = true;
    }
    if (changed)
        text = std::move(result);
    return changed;
}

/// The file's properties with their references filled in, keys and values alike.
log4cplus::helpers::Properties FilledIn(log4cplus::helpers::Properties properties,
                                        const FileVariables& variables)
{
    for (const std::string& key : properties.propertyNames()) {
        const std::string value = properties.getProperty(key);
        std::string filledKey = key;
        if (FillIn(filledKey, variables)) {
            properties.removeProperty(key);
            properties.setProperty(filledKey, value);
        }
        std::string filledValue = value;
        if (FillIn(filledValue, variables))
            properties.setProperty(filledKey, filledValue);
    }
    return properties;
}

/// Configures the library's hierarchy and nothing that the host shares with it.
class LibraryConfigurator final : public log4cplus::PropertyConfigurator
{
public:
    // log4cplus would fill the file's references in from the process environment, where the variables would
    // have to be put first; but the host's other threads may be reading the environment, and changing it
    // under them can make them read freed memory. So log4cplus is given nothing, and the file is read and
    // filled in here.
    LibraryConfigurator(const std::string& file, const FileVariables& variables, LogLevel rootLevel)
        : PropertyConfigurator(log4cplus::helpers::Properties(), LoggerImp::Hierarchy()),
          mRootLevel(rootLevel == LogLevel::NotSet ? LogLevel::Info : rootLevel)
    {
        properties =
            FilledIn(log4cplus::helpers::Properties(file), variables).getPropertySubset("log4cplus.");
    }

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

        FileVariables fileVariables;
        for (const auto& [name, value] : variables)
            fileVariables[StdStringUtil::WcharToString(name)] = StdStringUtil::WcharToString(value);
        LibraryConfigurator configurator(StdStringUtil::WcharToUtf8(propertiesFile), fileVariables,
                                         rootLevel);
        configurator.configure();
        if (rootLevelReplaced)
            *rootLevelReplaced = configurator.mbRootLevelReplaced;
        return true;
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
