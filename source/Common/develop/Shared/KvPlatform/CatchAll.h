#pragma once

#include <cxxabi.h>

#include <exception>

namespace Kestrova::Platform {

/// Runs `work` and gives its result; if it throws, gives what `onError(description)` returns instead.
/// Every road out of the library (a host's call, a thread, a main-loop callback) passes through here.
template <class Work, class OnError>
auto CatchAll(Work&& work, OnError&& onError) -> decltype(work())
{
    try {
        return work();
    } catch (const abi::__forced_unwind&) {
        throw; // The host is cancelling this thread; swallowing that would abort the process.
    } catch (const std::exception& error) {
        return onError(error.what());
    } catch (...) {
        return onError("unknown exception");
    }
}

/// The same, giving false, 0 or an empty value if `work` throws.
template <class Work>
auto CatchAll(Work&& work) -> decltype(work())
{
    using Result = decltype(work());
    return CatchAll(work, [](const char*) { return Result(); });
}

} // namespace Kestrova::Platform
