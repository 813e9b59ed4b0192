#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

struct _GSource; // NOLINT(bugprone-reserved-identifier): GLib's own name.

/// Work done by a thread's event loop. The main thread's loop is GLib's default context, which GTK and Qt
/// applications run anyway; another thread's is its thread-default context.
namespace Kestrova::Platform {

/// Calls a function at every interval on the loop of the thread that made it; once, if the interval is not
/// positive; never, on a thread without a loop. May be destroyed on any thread, even by the function itself.
class LoopTimer
{
public:
    LoopTimer(std::chrono::milliseconds interval, std::function<void()> onFire);
    LoopTimer(const LoopTimer&) = delete;
    LoopTimer& operator=(const LoopTimer&) = delete;
    /// No firing begins afterwards. One that is under way on another thread is not waited for.
    ~LoopTimer();

private:
    _GSource* mpSource = nullptr;
};

/// Runs one function on the main thread, once for each Post, even from a loop nested inside that function.
/// Made to last as long as the process.
class MainThreadCall
{
public:
    explicit MainThreadCall(void (*function)());
    MainThreadCall(const MainThreadCall&) = delete;
    MainThreadCall& operator=(const MainThreadCall&) = delete;
    ~MainThreadCall() = delete;

    /// From any thread. Never runs the function before it returns.
    void Post();

private:
    static int RunOne(void* self);

    void (*mpFunction)() = nullptr;
    _GSource* mpSource = nullptr;
    size_t mnPending = 0;
};

} // namespace Kestrova::Platform
