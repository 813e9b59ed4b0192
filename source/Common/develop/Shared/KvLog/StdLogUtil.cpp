#include "KvLog/StdLogUtil.h"

#include "KvLog/Logger.h"
#include "StdUtil/Format.h"
#include "StdUtil/StdGeneralUtil.h"
#include "StdUtil/StdStringUtil.h"

#include <boost/filesystem/operations.hpp>

#include <memory>

namespace fs = boost::filesystem;
using Kestrova::Log::LogConfigurator;
using Kestrova::Log::Logger;
using Kestrova::Log::LogLevel;

namespace Kestrova::StdUtil {
namespace {

struct RootLevel
{
    LogLevel level;
    std::wstring note; // Where the level came from.
};

RootLevel ChooseRootLevel(LogLevel given, const std::wstring& envVarName)
{
    RootLevel root{given, {}};
    if (given == LogLevel::NotSet)
        root = {LogLevel::Info, L"Root log level picked up based on configuration"};

    const std::wstring value = StdGeneralUtil::GetEnvironmentVariable(envVarName);
    if (value.empty())
        return root;

    root.note = Format("Root log level picked up from environment variable %1%", envVarName);
    if (StdStringUtil::EqualsIgnoringCase(value, L"VERBOSE"))
        root.level = LogLevel::Trace;
    // NotSet would leave the root without a level: it names none here.
    for (const LogLevel level : StdLogUtil::GetAllLogLevels()) {
        if (level != LogLevel::NotSet &&
            StdStringUtil::EqualsIgnoringCase(value, LogConfigurator::LogLevelToString(level)))
            root.level = level;
    }
    return root;
}

void LogSummary(const std::string& configFile, const std::wstring& logFolder, const RootLevel& root,
                bool rootLevelReplaced)
{
    Logger* loggers = nullptr;
    const int count = Logger::GetCurrentLoggers(loggers);
    const std::unique_ptr<Logger[]> owner(loggers);

    const std::wstring appName = StdGeneralUtil::GetAppExeFileBaseName();
    const Logger* summary = count > 0 ? loggers : nullptr;
    std::vector<std::wstring> levels;
    for (const Logger* logger = loggers; logger != loggers + count; ++logger) {
        if (StdStringUtil::EqualsIgnoringCase(logger->GetName(), appName))
            summary = logger;
        levels.push_back(
            Format("%1%=%2%", logger->GetName(), LogConfigurator::LogLevelToString(logger->GetLogLevel())));
    }

    WriteLog(summary, LogLevel::Info, "Log setup using log configuration file %1%", configFile);
    WriteLog(summary, LogLevel::Info, "Log file is saved in folder %1%", logFolder);
    if (!root.note.empty())
        WriteLog(summary, LogLevel::Info, "%1%: %2%", root.note,
                 LogConfigurator::LogLevelToString(root.level));
    if (rootLevelReplaced)
        WriteLog(summary, LogLevel::Info, "Log configuration file names no root log level, so it is %1%",
                 LogConfigurator::LogLevelToString(root.level));
    WriteLog(summary, LogLevel::Info, "Loggers and log levels: %1%",
             StdStringUtil::Join(levels, L", ", false));
}

} // namespace

bool StdLogUtil::SetupLog(const std::wstring& configFile, const std::wstring&, const std::wstring& envVarName,
                          LogLevel rootLevel, const Log::Variables& variables)
{
    const RootLevel root = ChooseRootLevel(rootLevel, envVarName);
    if (root.level == LogLevel::Off) {
        Logger::GetRoot().SetLogLevel(LogLevel::Off);
        return true;
    }

    Log::Variables merged = variables; // The caller's win, since emplace replaces nothing.
    merged.emplace(L"RootLogLevel", LogConfigurator::LogLevelToString(root.level));
    merged.emplace(L"AppName", StdGeneralUtil::GetAppExeFileBaseName());
    merged.emplace(L"LocalAppData", StdGeneralUtil::GetAppDataPath());

    return Platform::CatchAll([&] {
        try {
            const fs::path file = StdStringUtil::WcharToString(configFile);
            const fs::path shown = file.has_root_directory() ? file : fs::absolute(file);
            bool rootLevelReplaced = false;
            const bool configured =
                LogConfigurator::Configure(configFile.c_str(), merged, root.level, &rootLevelReplaced);
            LogSummary(shown.string(), merged[L"WebServicesLogFilePath"], root, rootLevelReplaced);
            return configured;
        } catch (const fs::filesystem_error& error) {
            PrintLine("SetopLog fail, due to: %1%", error.what());
            return false;
        }
    });
}

bool StdLogUtil::SetupLog(const std::wstring& configFile, const std::wstring& registryKey,
                          const std::wstring& envVarName, const Log::Variables& variables)
{
    return SetupLog(configFile, registryKey, envVarName, LogLevel::NotSet, variables);
}

std::vector<LogLevel> StdLogUtil::GetAllLogLevels()
{
    return {LogLevel::Off,  LogLevel::Fatal, LogLevel::Error, LogLevel::Warn,
            LogLevel::Info, LogLevel::Debug, LogLevel::Trace, LogLevel::DebugDev,
            LogLevel::Test, LogLevel::Perf,  LogLevel::NotSet};
}

} // namespace Kestrova::StdUtil
