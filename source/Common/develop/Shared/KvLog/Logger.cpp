#include "KvLog/Logger.h"

#include "KvLog/LoggerImp.h"

namespace Kestrova::Log {

Logger::Logger() : mpImp(std::make_unique<LoggerImp>()) {}

Logger::Logger(const wchar_t* name) : mpImp(std::make_unique<LoggerImp>(name)) {}

Logger::Logger(std::unique_ptr<LoggerImp> imp) : mpImp(std::move(imp)) {}

Logger::Logger(const Logger& other) : mpImp(std::make_unique<LoggerImp>(*other.mpImp)) {}

Logger& Logger::operator=(const Logger& other)
{
    if (this != &other)
        *mpImp = *other.mpImp;
    return *this;
}

Logger::~Logger() = default;

Logger Logger::GetInstance(const wchar_t* name)
{
    return Logger(name);
}

Logger Logger::GetRoot()
{
    return LoggerImp::GetRoot();
}

int Logger::GetCurrentLoggers(Logger*& loggers)
{
    const auto pass = LoggerImp::EnterLibrary();
    const log4cplus::LoggerList current =
        pass ? LoggerImp::Hierarchy().getCurrentLoggers() : log4cplus::LoggerList();
    auto handles = std::make_unique<Logger[]>(current.size());
    for (size_t index = 0; index < current.size(); ++index)
        handles[index] = LoggerImp::GetInstance(current[index]);
    loggers = handles.release();
    return static_cast<int>(current.size());
}

void Logger::LogFatal(const wchar_t* message) const
{
    mpImp->Write(LogLevel::Fatal, message);
}

void Logger::LogError(const wchar_t* message) const
{
    mpImp->Write(LogLevel::Error, message);
}

void Logger::LogWarn(const wchar_t* message) const
{
    mpImp->Write(LogLevel::Warn, message);
}

void Logger::LogInfo(const wchar_t* message) const
{
    mpImp->Write(LogLevel::Info, message);
}

void Logger::LogDebug(const wchar_t* message) const
{
    mpImp->Write(LogLevel::Debug, message);
}

void Logger::LogTrace(const wchar_t* message) const
{
    mpImp->Write(LogLevel::Trace, message);
}

void Logger::LogDebugDev(const wchar_t* message) const
{
    mpImp->Write(LogLevel::DebugDev, message);
}

void Logger::LogTest(const wchar_t* message) const
{
    mpImp->Write(LogLevel::Test, message);
}

void Logger::LogPerf(const wchar_t* message) const
{
    mpImp->Write(LogLevel::Perf, message);
}

void Logger::Log(const wchar_t* message, LogLevel level) const
{
    switch (level) {
    case LogLevel::Fatal:
    case LogLevel::Error:
    case LogLevel::Warn:
    case LogLevel::Info:
    case LogLevel::Debug:
    case LogLevel::Trace:
        mpImp->Write(level, message);
        break;
    default:
        break;
    }
}

std::wstring Logger::GetName() const
{
    return mpImp->GetName();
}

LogLevel Logger::GetLogLevel() const
{
    return mpImp->GetLogLevel();
}

void Logger::SetLogLevel(LogLevel level)
{
    mpImp->SetLogLevel(level);
}

bool Logger::IsEnabledFor(LogLevel level) const
{
    return mpImp->IsEnabledFor(level);
}

} // namespace Kestrova::Log
