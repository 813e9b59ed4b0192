#pragma once

#include "KvPlatform/Application.h"
#include "KvPlatform/MainLoop.h"
#include "KvSSOClient/AppModalState.h"

#include <mutex>

class AppModalCallBackClass
{
public:
    explicit AppModalCallBackClass(AppModalState::Callback callback) : mpAppModalCallBack(std::move(callback))
    {}

    void bringDialogToFront() const
    {
        if (mpAppModalCallBack)
            mpAppModalCallBack(AppModalState::Message::BringDialogToFront);
    }

private:
    const AppModalState::Callback mpAppModalCallBack;
};

/// Runs the modal loop on the main thread, and takes requests about it from any thread.
class AppModalController
{
public:
    /// The first call is on the main thread. The controller is never destroyed.
    static AppModalController& getController();
    static bool isInitialized();

    void runApplicationModalState(const AppModalCallBackClass& callbacks,
                                  const std::function<bool()>& isOver);
    /// True until the main thread has left the loop.
    bool isApplicationRunningModalState();
    void cancelApplicationModalState(bool bringToFront);
    void bringApplicationToFront();

private:
    AppModalController();

    void modalStateDone();
    void applicationWillBecomeActive();

    Kestrova::Platform::MainThreadCall& mModalStateDone;
    Kestrova::Platform::MainThreadCall& mBecomeActive;

    std::mutex mMutex; ///< Guards what follows. A leaf, not held while the callback runs.
    bool mbAppInModalState = false;
    bool mbBringAppToFront = true;
    /// Both point into the main thread's stack while it is in runApplicationModalState.
    const AppModalCallBackClass* mCallbacks = nullptr;
    Kestrova::Platform::ModalLoop* mpLoop = nullptr;
};
