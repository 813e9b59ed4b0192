#include "KvSSOClient/AppModalController.h"

#include "KvPlatform/ScopeExit.h"
#include "KvPlatform/Thread.h"

#include <atomic>

using namespace Kestrova::Platform;

namespace {

std::atomic<AppModalController*> sAppModalController{nullptr};

} // namespace

AppModalController::AppModalController()
    : mModalStateDone(*new MainThreadCall([] { getController().modalStateDone(); })),
      mBecomeActive(*new MainThreadCall([] { getController().applicationWillBecomeActive(); }))
{}

AppModalController& AppModalController::getController()
{
    if (!isInitialized())
        sAppModalController = new AppModalController;
    return *sAppModalController;
}

bool AppModalController::isInitialized()
{
    return sAppModalController != nullptr;
}

void AppModalController::runApplicationModalState(const AppModalCallBackClass& callbacks,
                                                  const std::function<bool()>& isOver)
{
    ModalLoop loop([this] { applicationWillBecomeActive(); });
    {
        const std::lock_guard lock(mMutex);
        mbAppInModalState = true;
        mCallbacks = &callbacks;
        mpLoop = &loop;
    }
    const ScopeExit leave([this] {
        const std::lock_guard lock(mMutex);
        mbAppInModalState = false;
        mCallbacks = nullptr;
        mpLoop = nullptr;
    });

    if (!isOver())
        loop.Run();
}

bool AppModalController::isApplicationRunningModalState()
{
    const std::lock_guard lock(mMutex);
    return mpLoop != nullptr;
}

void AppModalController::cancelApplicationModalState(bool bringToFront)
{
    {
        const std::lock_guard lock(mMutex);
        mbAppInModalState = false;
        mbBringAppToFront = bringToFront;
    }
    mModalStateDone.Post();
}

void AppModalController::bringApplicationToFront()
{
    if (IsMainThread())
        applicationWillBecomeActive();
    else
        mBecomeActive.Post();
}

void AppModalController::modalStateDone()
{
    const std::lock_guard lock(mMutex);
    // A call that was posted for a loop which never ran must not end a later one.
    if (mpLoop && !mbAppInModalState)
        mpLoop->Quit(mbBringAppToFront);
}

void AppModalController::applicationWillBecomeActive()
{
    std::unique_lock lock(mMutex);
    const AppModalCallBackClass* const callbacks = mbAppInModalState ? mCallbacks : nullptr;
    lock.unlock();
    if (callbacks)
        callbacks->bringDialogToFront();
}
