#pragma once

namespace Kestrova::WebServicesUI {

/// Called after the web-services observers, under the same rules but without the consumer-key filter.
/// The order of its operations is fixed.
class IWebServicesUIObserver
{
public:
    virtual void OnLoggedIn() = 0;
    virtual void OnLoggedOut() = 0;
    virtual void OnAccountCreated() = 0;
    virtual void OnTokenRefreshed() = 0;
    virtual void OnLoginDialogTimeout() = 0;

protected:
    ~IWebServicesUIObserver() = default;
};

/// Called after the UI observers, under the same rules. The order of its operations is fixed.
class IWebServicesRuntimeObserver
{
public:
    virtual void OnLoggedIn() = 0;
    virtual void OnLoggedOut() = 0;
    virtual void OnAccountCreated() = 0;
    virtual void OnTokenRefreshed() = 0;
    virtual void OnServerChanged() = 0;
    /// The result is not used.
    virtual bool OnAboutToLogout() = 0;

protected:
    ~IWebServicesRuntimeObserver() = default;
};

} // namespace Kestrova::WebServicesUI
