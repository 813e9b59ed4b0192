#pragma once

#include "KvLog/Logger.h"
#include "KvPlatform/ExitGate.h"

#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>

#include <optional>
#include <string>

/// The bridge to log4cplus, which is built for narrow text: everything reaches it as UTF-8.
class LoggerImp
{
public:
    using LogLevel = Kestrova::Log::LogLevel;

    LoggerImp();
    explicit LoggerImp(const wchar_t* name);
    explicit LoggerImp(const log4cplus::Logger& logger);

    static Kestrova::Log::Logger GetInstance(const log4cplus::Logger& logger);
    static Kestrova::Log::Logger GetRoot();

    /// The library's loggers live apart from the host's, which may use log4cplus too: the default hierarchy
    /// is shared with everyone in the process. Until it is configured, what is written here goes nowhere.
    static log4cplus::Hierarchy& Hierarchy();
    /// Gives the root an appender that drops everything, unless it has one.
    static void QuietenRoot(log4cplus::Hierarchy& hierarchy);

    /// Needed for every use of log4cplus, which tears itself down at exit under the feet of running threads.
    static Kestrova::Platform::ExitGate::Pass EnterLibrary();

    /// Whatever has no counterpart is Info.
    static int ConvertLogLevel(LogLevel level);
    static LogLevel ConvertLogLevel(int number);
    /// Valid for the life of the process.
    static const wchar_t* LogLevelToString(LogLevel level);
    /// Whether log4cplus reads `name` as a level that a root logger can have, without a word to standard
    /// error.
    static bool NamesRootLevel(const std::string& name);

    static void RegisterCustomLogLevels();
    static const std::string& LogLevelToStringMethod(int number);
    static int StringToLogLevelMethod(const std::string& name);

    void Write(LogLevel level, const wchar_t* message) const;
    std::wstring GetName() const;
    LogLevel GetLogLevel() const;
    void SetLogLevel(LogLevel level);
    bool IsEnabledFor(LogLevel level) const;

private:
    std::optional<log4cplus::Logger> mLogger; ///< Empty in a disabled logger.
};
