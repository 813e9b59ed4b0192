// Requests that the server answers when the user closes a dialog, while the host is held modal.

#include "KvSSOClient/SSOClientImp.h"

#include "Common/HostBuffers.h"
#include "KvLog/ModuleLoggers.h"
#include "KvPlatform/ScopeExit.h"
#include "KvPlatform/Thread.h"

using namespace Kestrova::Log;
using namespace Kestrova::Platform;
using namespace Kestrova::SSO;
using Kestrova::WebServices::TextOf;

namespace {

// Gives the reason for the log. AlreadyInModalState has no case because the caller deals with it
// before it asks for a text.
const char* Describe(AppModalState::Error error)
{
    switch (error) {
    case AppModalState::Error::NotGuiApp:
        return "Not a GUI app";
    case AppModalState::Error::NotMainThread:
        return "This thread is not main thread";
    default:
        return "Unknown";
    }
}

} // namespace

bool SSOClientImp::Login(const wchar_t* domainKey, const wchar_t* userName, const wchar_t* password,
                         bool acceptTOS, bool showDialogDuringAutoLogin)
{
    RequestBody body{{"ParentWindow", GetHostApplicationWindow()},
                     {"DomainKey", TextOf(domainKey)},
                     {"ShowDialogAsModeless", true}};
    // Without a user name, null or empty, the four fields on automatic login are left out
    // altogether, so a password given alone is not sent.
    if (userName && *userName) {
        body.Add({{"UserName", TextOf(userName)},
                  {"Password", TextOf(password)},
                  {"AcceptTOS", acceptTOS},
                  {"ShowDialogDuringAutoLogin", showDialogDuringAutoLogin}});
    }
    // Checked first, so a body that cannot be encoded fails before the host is put into the modal
    // state.
    return body.IsEncodable() &&
           SendAndReceiveAsModal("Login", body, &SSOClientImp::ActivateLoginDialog).Succeeded();
}

bool SSOClientImp::ShowAccountSettings()
{
    const RequestBody body{{"ParentWindow", GetHostApplicationWindow()}, {"ShowDialogAsModeless", true}};
    return SendAndReceiveAsModal("ShowAccountSettings", body, &SSOClientImp::ActivateAccountSettingsDialog)
        .Succeeded();
}

bool SSOClientImp::IsLoginInProgress()
{
    return Ask("IsLoginInProgress").Bool("IsLoginInProgress");
}

bool SSOClientImp::ActivateLoginDialog()
{
    return Ask("ActivateLoginDialog").Answered();
}

bool SSOClientImp::ActivateAccountSettingsDialog()
{
    return Ask("ActivateAccountSettingsDialog").Answered();
}

// Has three outcomes: no request if a dialog is already open, a plain blocking request if the
// modal state is not possible, or else a request on a worker thread while this thread stays modal.
Reply SSOClientImp::SendAndReceiveAsModal(const std::string& messageId, const RequestBody& body,
                                          bool (SSOClientImp::*activateDialog)())
{
    if (AppModalState::Error error{}; !mAppModalState.CanEnterModalState(error)) {
        if (error == AppModalState::Error::AlreadyInModalState) {
            LogInfo("Application is already in modal state for request %1%. Bringing window to front.",
                    messageId);
            mAppModalState.ActivateApplication();
            // A reply made up here. Nothing has been sent, and the dialog that is open goes on
            // under its own request.
            return {true, {}};
        }
        LogError("Cannot enter application modal state for request %1%. Reason: %2%.", messageId,
                 Describe(error));
        // The request is still made, and this thread waits for the answer within the dialog limit.
        return Ask(messageId, body, gPeriods.dialogRequest);
    }

    LogInfo("Entering application modal state for request %1%", messageId);
    // Declared outside the block because the worker writes it. It may be read here only after the
    // block has ended and the worker has been joined.
    Reply reply;
    {
        std::atomic<bool> done{false};
        std::thread worker = StartThread([&] {
            // Runs when the worker's function ends, in whatever way, and so after reply is set.
            // Without it the host would stay modal. done is set before ExitModalState, so the
            // predicate already holds when the modal state is told to end.
            const ScopeExit releaseHost([&] {
                done = true;
                LogInfo("Exiting application modal state for request %1%", messageId);
                mAppModalState.ExitModalState(!reply.Bool("CanceledByAnotherProcess"));
            });
            reply = Ask(messageId, body, gPeriods.dialogRequest);
        });
        // Declared after the thread, so it runs before the thread's destructor, which would
        // terminate the process if the thread were still joinable. It also keeps done and reply
        // alive until the worker has finished with them.
        const ScopeExit joinWorker([&] { worker.join(); });

        // Sends a second, short request while the worker's long one is still waiting for its
        // answer.
        const auto onMessage = [&](AppModalState::Message message) {
            if (message == AppModalState::Message::BringDialogToFront)
                (this->*activateDialog)();
        };
        // The worker may finish before this thread gets here, and its call to ExitModalState would
        // then have come first. The predicate lets the modal state see that there is nothing left
        // to wait for.
        mAppModalState.EnterModalState(onMessage, GetHostApplicationWindow(), [&] { return done.load(); });
        LogInfo("Exited application modal state for request %1%", messageId);
    }
    return reply;
}
