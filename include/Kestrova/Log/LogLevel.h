#pragma once

namespace Kestrova::Log {

/// DebugDev, Perf and Test rank, in that order, above Off: no ordinary threshold holds them back.
enum class LogLevel : int
{
    NotSet = -1,
    Off = 0,
    Fatal = 1,
    Error = 2,
    Warn = 4,
    Info = 8,
    Debug = 16,
    Trace = 32,
    DebugDev = 64,
    Test = 128,
    Perf = 256,
};

} // namespace Kestrova::Log
