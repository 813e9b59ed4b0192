#include "KvSSOClient/AppModalState.h"

#include "KvPlatform/Application.h"
#include "KvPlatform/Thread.h"
#include "KvSSOClient/AppModalController.h"

namespace {

using Error = AppModalState::Error;

bool IsApplicationRunningModalState()
{
    return AppModalController::isInitialized() &&
           AppModalController::getController().isApplicationRunningModalState();
}

Error CanSwitchToModalState()
{
    if (IsApplicationRunningModalState())
        return Error::AlreadyInModalState;
    if (!Kestrova::Platform::IsDesktopApplication())
        return Error::NotGuiApp;
    return Kestrova::Platform::IsMainThread() ? Error::None : Error::NotMainThread;
}

bool BringApplicationToModalState(AppModalState::Callback callback, const std::function<bool()>& isOver)
{
    if (CanSwitchToModalState() != Error::None)
        return false;
    const AppModalCallBackClass callbacks(std::move(callback));
    AppModalController::getController().runApplicationModalState(callbacks, isOver);
    return true;
}

bool CancelApplicationModalState(bool bringToFront)
{
    if (!IsApplicationRunningModalState())
        return false;
    AppModalController::getController().cancelApplicationModalState(bringToFront);
    return true;
}

bool BringApplicationToFront()
{
    if (!IsApplicationRunningModalState())
        return false;
    AppModalController::getController().bringApplicationToFront();
    return true;
}

} // namespace

bool AppModalStateMac::CanEnterModalState(Error& error)
{
    error = CanSwitchToModalState();
    return error == Error::None;
}

bool AppModalStateMac::EnterModalState(Callback callback, long, const std::function<bool()>& isOver)
{
    return BringApplicationToModalState(std::move(callback), isOver);
}

bool AppModalStateMac::ExitModalState(bool bringAppToFront)
{
    return CancelApplicationModalState(bringAppToFront);
}

bool AppModalStateMac::ActivateApplication()
{
    return BringApplicationToFront();
}
