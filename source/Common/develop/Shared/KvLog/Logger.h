#pragma once

#include <Kestrova/Log/LogLevel.h>

#include <memory>
#include <string>

class LoggerImp;

namespace Kestrova::Log {

/// A handle of a named logger. All handles of one name share its level and its destinations.
class Logger
{
public:
    /// Disabled: it writes nothing, and has no name and no level.
    Logger();
    explicit Logger(const wchar_t* name);
    explicit Logger(std::unique_ptr<LoggerImp> imp);
    Logger(const Logger& other);
    Logger& operator=(const Logger& other);
    ~Logger();

    static Logger GetInstance(const wchar_t* name);
    static Logger GetRoot();
    /// All named loggers, in an array that the caller frees with delete[]. Gives their number.
    static int GetCurrentLoggers(Logger*& loggers);

    void LogFatal(const wchar_t* message) const;
    void LogError(const wchar_t* message) const;
    void LogWarn(const wchar_t* message) const;
    void LogInfo(const wchar_t* message) const;
    void LogDebug(const wchar_t* message) const;
    void LogTrace(const wchar_t* message) const;
    void LogDebugDev(const wchar_t* message) const;
    void LogTest(const wchar_t* message) const;
    void LogPerf(const wchar_t* message) const;
    /// Only the levels Fatal to Trace write anything.
    void Log(const wchar_t* message, LogLevel level) const;

    std::wstring GetName() const;
    /// NotSet if the logger inherits its level.
    LogLevel GetLogLevel() const;
    void SetLogLevel(LogLevel level);
    bool IsEnabledFor(LogLevel level) const;

private:
    std::unique_ptr<LoggerImp> mpImp;
};

} // namespace Kestrova::Log
