#pragma once

#include <Kestrova/Log/LogLevel.h>

namespace Kestrova::Log {

/// A named logger. The order of its operations is fixed.
///
/// Messages are finished, NUL-terminated texts. Any thread may write, and no operation fails or throws.
class ILogger
{
public:
    virtual ~ILogger() = default;

    virtual void LogFatal(const wchar_t* message) = 0;
    virtual void LogError(const wchar_t* message) = 0;
    virtual void LogWarn(const wchar_t* message) = 0;
    virtual void LogInfo(const wchar_t* message) = 0;
    virtual void LogDebug(const wchar_t* message) = 0;
    virtual void LogTrace(const wchar_t* message) = 0;
    virtual void LogDebugDev(const wchar_t* message) = 0;
    virtual void LogTest(const wchar_t* message) = 0;
    virtual void LogPerf(const wchar_t* message) = 0;

    /// Writes at one of the levels Fatal to Trace. Any other level writes nothing.
    virtual void Log(const wchar_t* message, LogLevel level) = 0;

    virtual bool IsEnabledFor(LogLevel level) = 0;
};

} // namespace Kestrova::Log
