#include "KvSSOClient/HostAppEventHook.h"

#include "KvPlatform/MainLoop.h"

#include <mutex>

namespace {

class MainThreadDispatcher
{
public:
    static MainThreadDispatcher& Get()
    {
        static auto& dispatcher = *new MainThreadDispatcher;
        return dispatcher;
    }

    void ResetCallback(std::function<void()> callback)
    {
        const std::lock_guard lock(mMutex);
        if (!mMainThreadCallback || !callback)
            mMainThreadCallback.swap(callback);
    }

    static void Dispatch()
    {
        static auto& call = *new Kestrova::Platform::MainThreadCall(Callback);
        call.Post();
    }

private:
    static void Callback()
    {
        std::unique_lock lock(Get().mMutex);
        const std::function<void()> callback = Get().mMainThreadCallback;
        lock.unlock();
        if (callback)
            callback();
    }

    std::mutex mMutex; // Guards the callback. A leaf, not held while it runs.
    std::function<void()> mMainThreadCallback;
};

} // namespace

void DispatchInMainThread(std::function<void()> callback)
{
    MainThreadDispatcher::Get().ResetCallback(std::move(callback));
    MainThreadDispatcher::Dispatch();
}

void ResetMainThreadDispatcherCallback()
{
    MainThreadDispatcher::Get().ResetCallback({});
}
