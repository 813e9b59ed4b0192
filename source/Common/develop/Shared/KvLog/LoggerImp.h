#pragma once

#include "KvLog/Logger.h"
#include "KvPlatform/ExitGate.h"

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

    /// Needed for every use of log4cplus, which tears itself down at exit under the feet of running threads.
    static Kestrova::Platform::ExitGate::Pass EnterLibrary();

    /// Whatever has no counterpart is Info.
    static int ConvertLogLevel(LogLevel level);
    static LogLevel ConvertLogLevel(int number);
    /// Valid for the life of the process.
    static const wchar_t* LogLevelToString(LogLevel level);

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
