#include "KvLog/LoggerImp.h"

#include "KvPlatform/CatchAll.h"
#include "StdUtil/StdStringUtil.h"

#include <log4cplus/helpers/stringhelper.h>
#include <log4cplus/nullappender.h>

#include <map>
#include <mutex>

using Kestrova::Log::Logger;
using Kestrova::Log::LogLevel;
using Kestrova::Platform::ExitGate;
using Kestrova::StdUtil::StdStringUtil;

namespace {

constexpr char DEBUGDEV_LOG_LEVEL_STR[] = "DEBUGDEV";
constexpr char TEST_LOG_LEVEL_STR[] = "TEST";
constexpr char PERF_LOG_LEVEL_STR[] = "PERF";
constexpr char UNKNOWN_LOG_LEVEL_STR[] = "";

struct LevelRow
{
    LogLevel level;
    int number;
    const char* customName = nullptr;
};

constexpr LevelRow kLevels[] = {
    {LogLevel::Info, log4cplus::INFO_LOG_LEVEL},         {LogLevel::Debug, log4cplus::DEBUG_LOG_LEVEL},
    {LogLevel::Trace, log4cplus::TRACE_LOG_LEVEL},       {LogLevel::Warn, log4cplus::WARN_LOG_LEVEL},
    {LogLevel::Error, log4cplus::ERROR_LOG_LEVEL},       {LogLevel::Fatal, log4cplus::FATAL_LOG_LEVEL},
    {LogLevel::Off, log4cplus::OFF_LOG_LEVEL},           {LogLevel::NotSet, log4cplus::NOT_SET_LOG_LEVEL},
    {LogLevel::DebugDev, 70000, DEBUGDEV_LOG_LEVEL_STR}, {LogLevel::Test, 90000, TEST_LOG_LEVEL_STR},
    {LogLevel::Perf, 80000, PERF_LOG_LEVEL_STR},
};

std::map<int, std::string> MakeCustomNames()
{
    std::map<int, std::string> names;
    for (const LevelRow& row : kLevels) {
        if (row.customName)
            names[row.number] = row.customName;
    }
    return names;
}

std::map<int, std::wstring> MakeWideNames()
{
    const auto pass = LoggerImp::EnterLibrary();
    std::map<int, std::wstring> names;
    for (const LevelRow& row : kLevels) {
        names[row.number] =
            pass ? StdStringUtil::Utf8ToWString(log4cplus::getLogLevelManager().toString(row.number)) : L"";
    }
    return names;
}

} // namespace

LoggerImp::LoggerImp()
{
    RegisterCustomLogLevels();
}

LoggerImp::LoggerImp(const wchar_t* name) : LoggerImp()
{
    if (const auto pass = EnterLibrary())
        mLogger = Hierarchy().getInstance(StdStringUtil::EncodeUtf8Lossy(name ? name : L""));
}

LoggerImp::LoggerImp(const log4cplus::Logger& logger) : LoggerImp()
{
    mLogger = logger;
}

Logger LoggerImp::GetInstance(const log4cplus::Logger& logger)
{
    return Logger(std::make_unique<LoggerImp>(logger));
}

Logger LoggerImp::GetRoot()
{
    const auto pass = EnterLibrary();
    return pass ? GetInstance(Hierarchy().getRoot()) : Logger();
}

log4cplus::Hierarchy& LoggerImp::Hierarchy()
{
    static auto& hierarchy = *[] {
        auto* const made = new log4cplus::Hierarchy;
        QuietenRoot(*made);
        return made;
    }();
    return hierarchy;
}

void LoggerImp::QuietenRoot(log4cplus::Hierarchy& hierarchy)
{
    // A record that finds no appender makes log4cplus complain on the host's standard error.
    log4cplus::Logger root = hierarchy.getRoot();
    if (root.getAllAppenders().empty())
        root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
}

ExitGate::Pass LoggerImp::EnterLibrary()
{
    return ExitGate::For<LoggerImp>().Enter();
}

int LoggerImp::ConvertLogLevel(LogLevel level)
{
    for (const LevelRow& row : kLevels) {
        if (row.level == level)
            return row.number;
    }
    return log4cplus::INFO_LOG_LEVEL;
}

LogLevel LoggerImp::ConvertLogLevel(int number)
{
    for (const LevelRow& row : kLevels) {
        if (row.number == number)
            return row.level;
    }
    return LogLevel::Info;
}

const wchar_t* LoggerImp::LogLevelToString(LogLevel level)
{
    RegisterCustomLogLevels();
    static const auto& names = *new auto(MakeWideNames());
    return names.at(ConvertLogLevel(level)).c_str();
}

bool LoggerImp::NamesRootLevel(const std::string& name)
{
    RegisterCustomLogLevels();
    const std::string upper = log4cplus::helpers::toUpper(name);
    if (upper == "ALL") // log4cplus's one other name for a level: Trace's.
        return true;
    for (const LevelRow& row : kLevels) {
        if (row.number != log4cplus::NOT_SET_LOG_LEVEL &&
            upper == log4cplus::getLogLevelManager().toString(row.number))
            return true;
    }
    return false;
}

void LoggerImp::RegisterCustomLogLevels()
{
    static std::once_flag mbCustomLogLevelRegistered;
    std::call_once(mbCustomLogLevelRegistered, [] {
        log4cplus::getLogLevelManager().pushToStringMethod(LogLevelToStringMethod);
        log4cplus::getLogLevelManager().pushFromStringMethod(StringToLogLevelMethod);
    });
}

const std::string& LoggerImp::LogLevelToStringMethod(int number)
{
    static const auto& names = *new auto(MakeCustomNames());
    static const auto& unknown = *new std::string(UNKNOWN_LOG_LEVEL_STR);
    const auto found = names.find(number);
    return found == names.end() ? unknown : found->second;
}

int LoggerImp::StringToLogLevelMethod(const std::string& name)
{
    for (const LevelRow& row : kLevels) {
        if (row.customName && name == row.customName)
            return row.number;
    }
    return log4cplus::NOT_SET_LOG_LEVEL;
}

void LoggerImp::Write(LogLevel level, const wchar_t* message) const
{
    if (!message || !IsEnabledFor(level))
        return;
    if (const auto pass = EnterLibrary()) {
        Kestrova::Platform::CatchAll([&] {
            mLogger->forcedLog(ConvertLogLevel(level), StdStringUtil::EncodeUtf8Lossy(message), __FILE__,
                               __LINE__, "LoggerImp::Write");
        });
    }
}

std::wstring LoggerImp::GetName() const
{
    return mLogger ? StdStringUtil::Utf8ToWString(mLogger->getName()) : std::wstring();
}

LogLevel LoggerImp::GetLogLevel() const
{
    return mLogger ? ConvertLogLevel(mLogger->getLogLevel()) : LogLevel::NotSet;
}

void LoggerImp::SetLogLevel(LogLevel level)
{
    const auto pass = EnterLibrary();
    if (!pass || !mLogger)
        return;
    // Log4cplus lets the root go without a level, and then throws from every test of a level.
    if (level == LogLevel::NotSet && mLogger->getName() == Hierarchy().getRoot().getName())
        return;
    mLogger->setLogLevel(ConvertLogLevel(level));
}

bool LoggerImp::IsEnabledFor(LogLevel level) const
{
    const auto pass = EnterLibrary();
    return pass && mLogger &&
           Kestrova::Platform::CatchAll([&] { return mLogger->isEnabledFor(ConvertLogLevel(level)); });
}
