#pragma once

#include "KvLog/Logger.h"

#include <Kestrova/Log/ILogger.h>

#include <memory>

namespace Kestrova::Log {

/// A Logger behind the interface that components and hosts share. Over an empty pointer it is silent.
class LoggerWrapper final : public ILogger
{
public:
    explicit LoggerWrapper(std::shared_ptr<Logger> logger);

    /// A wrapper over a new handle of the named logger.
    static std::shared_ptr<ILogger> Create(const wchar_t* name);

    void LogFatal(const wchar_t* message) override { mpLogger->LogFatal(message); }
    void LogError(const wchar_t* message) override { mpLogger->LogError(message); }
    void LogWarn(const wchar_t* message) override { mpLogger->LogWarn(message); }
    void LogInfo(const wchar_t* message) override { mpLogger->LogInfo(message); }
    void LogDebug(const wchar_t* message) override { mpLogger->LogDebug(message); }
    void LogTrace(const wchar_t* message) override { mpLogger->LogTrace(message); }
    void LogDebugDev(const wchar_t* message) override { mpLogger->LogDebugDev(message); }
    void LogTest(const wchar_t* message) override { mpLogger->LogTest(message); }
    void LogPerf(const wchar_t* message) override { mpLogger->LogPerf(message); }
    void Log(const wchar_t* message, LogLevel level) override { mpLogger->Log(message, level); }
    bool IsEnabledFor(LogLevel level) override { return mpLogger->IsEnabledFor(level); }

private:
    const std::shared_ptr<Logger> mpLogger; ///< Never empty: a disabled logger stands in.
};

} // namespace Kestrova::Log
