#pragma once

#include "KvPlatform/MainLoop.h"

#include <chrono>
#include <functional>
#include <optional>

namespace Kestrova::StdUtil {

/// A repeating timer on the event loop of the thread that starts it.
///
/// Any thread may stop or destroy it, but not two at once. A firing that has already begun is not waited for.
class Timer
{
public:
    /// Is given the address of the timer.
    using Callback = std::function<void(void*)>;

    /// An empty callback keeps the one from before; false if there is none. A running timer starts afresh.
    bool Start(std::chrono::milliseconds interval, Callback callback);
    bool Stop();

private:
    static void TimerProc(const Callback& callback, void* timer);

    Callback mCallback;
    std::optional<Platform::LoopTimer> mLoopTimer;
};

} // namespace Kestrova::StdUtil
