#include "KvPlatform/MainLoop.h"

#include "KvPlatform/CatchAll.h"
#include "KvPlatform/Thread.h"

#include <glib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace Kestrova::Platform {
namespace {

struct TimerTask
{
    std::function<void()> onFire;
    bool repeats;
};

// GLib only wakes the loop. What a callback needs, it finds here.
struct Sources
{
    std::mutex mutex; // Guards the timers and every MainThreadCall. A leaf, never held while work runs.
    std::map<const GSource*, std::shared_ptr<const TimerTask>> timers;
};

Sources& GetSources()
{
    static auto& sources = *new Sources;
    return sources;
}

gboolean FireTimer(gpointer source)
{
    std::shared_ptr<const TimerTask> task;
    {
        const std::lock_guard lock(GetSources().mutex);
        const auto found = GetSources().timers.find(static_cast<GSource*>(source));
        if (found == GetSources().timers.end())
            return G_SOURCE_REMOVE;
        task = found->second;
    }
    CatchAll(task->onFire);
    return task->repeats ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean DispatchCallback(GSource*, GSourceFunc callback, gpointer data)
{
    return callback(data);
}

constexpr gint64 kReadyNow = 0;
constexpr gint64 kNeverReady = -1;

} // namespace

LoopTimer::LoopTimer(std::chrono::milliseconds interval, std::function<void()> onFire)
{
    GMainContext* const context =
        IsMainThread() ? g_main_context_default() : g_main_context_get_thread_default();
    if (!context)
        return;

    auto task = std::make_shared<const TimerTask>(TimerTask{std::move(onFire), interval.count() > 0});
    const std::lock_guard lock(GetSources().mutex);
    mpSource =
        g_timeout_source_new(static_cast<guint>(std::clamp<long long>(interval.count(), 0, G_MAXUINT)));
    GetSources().timers[mpSource] = std::move(task);
    g_source_set_callback(mpSource, FireTimer, mpSource, nullptr);
    g_source_attach(mpSource, context);
}

LoopTimer::~LoopTimer()
{
    if (!mpSource)
        return;

    // Declared before the lock: what the function has captured must not be destroyed under it.
    decltype(Sources::timers)::node_type task;
    const std::lock_guard lock(GetSources().mutex);
    task = GetSources().timers.extract(mpSource);
    g_source_destroy(mpSource);
    g_source_unref(mpSource);
}

MainThreadCall::MainThreadCall(void (*function)())
{
    static GSourceFuncs functions{nullptr, nullptr, DispatchCallback, nullptr, nullptr, nullptr};

    const std::lock_guard lock(GetSources().mutex);
    mpFunction = function;
    mpSource = g_source_new(&functions, sizeof(GSource));
    g_source_set_can_recurse(mpSource, TRUE);
    g_source_set_callback(mpSource, RunOne, this, nullptr);
    g_source_attach(mpSource, g_main_context_default());
}

void MainThreadCall::Post()
{
    const std::lock_guard lock(GetSources().mutex);
    ++mnPending;
    g_source_set_ready_time(mpSource, kReadyNow);
}

int MainThreadCall::RunOne(void* self)
{
    auto& call = *static_cast<MainThreadCall*>(self);
    {
        const std::lock_guard lock(GetSources().mutex);
        if (call.mnPending == 0)
            return G_SOURCE_CONTINUE;
        if (--call.mnPending == 0)
            g_source_set_ready_time(call.mpSource, kNeverReady);
    }
    CatchAll(call.mpFunction);
    return G_SOURCE_CONTINUE;
}

} // namespace Kestrova::Platform
