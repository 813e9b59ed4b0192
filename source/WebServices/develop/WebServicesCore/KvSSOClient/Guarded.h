#pragma once

#include "KvLog/ModuleLoggers.h"
#include "KvPlatform/CatchAll.h"

namespace Kestrova::SSO {

inline void LogUnexpectedError(const char* description)
{
    Log::LogError("Unexpected error: %1%", description);
}

/// Runs `work`. An exception is logged, and becomes false, 0 or an empty value.
template <class Work>
auto Guarded(Work&& work) -> decltype(work())
{
    using Result = decltype(work());
    return Platform::CatchAll(work, [](const char* description) {
        LogUnexpectedError(description);
        return Result();
    });
}

/// The same where the failure value is another.
template <class Result, class Work>
Result Guarded(Result failure, Work&& work)
{
    return Platform::CatchAll(work, [&](const char* description) {
        LogUnexpectedError(description);
        return failure;
    });
}

} // namespace Kestrova::SSO
