#pragma once

namespace Kestrova::WebServices {

/// Hears about the user's sign-in. The order of the operations here and in the derived interfaces is fixed.
///
/// The server's events arrive on the main thread. An observer may call anything in the library, even the last
/// Uninitialize. The library never deletes an observer, and begins no call to it after its removal.
///
/// Token events that name another product's consumer key are not delivered. The library finds the derived
/// interfaces with dynamic_cast, so observers need run-time type information.
class IWebServicesObserver
{
public:
    virtual void OnLoggedIn() = 0;
    virtual void OnLoggedOut() = 0;
    virtual void OnAccountCreated() = 0;
    virtual void OnTokenRefreshed() = 0;
    virtual void OnServerChanged() = 0;
    /// Whether the logout may go on. Nothing in this library asks.
    virtual bool OnAboutToLogout() = 0;
    virtual void OnLoggingOut() = 0;
    virtual void OnLoginDialogTimeout() = 0;

protected:
    ~IWebServicesObserver() = default;
};

class IWebServicesObserver2 : public IWebServicesObserver
{
public:
    virtual void OnTokenAvailable() = 0;
    virtual void OnOAuth2TokenAvailable() = 0;
    virtual void OnOAuth2TokenRefreshed() = 0;
    virtual void OnOAuth2TokenDiscarded() = 0;

protected:
    ~IWebServicesObserver2() = default;
};

class IWebServicesObserver3 : public IWebServicesObserver2
{
public:
    virtual void OnTokenQueryFailed() = 0;
    virtual void OnOAuth2TokenQueryFailed() = 0;

protected:
    ~IWebServicesObserver3() = default;
};

class IWebServicesObserver4 : public IWebServicesObserver3
{
public:
    /// The client has a session with a new server process, and has replayed its state. This one is called on
    /// whichever thread's request made the connection, which need not be the main thread.
    virtual void OnReconnected() = 0;

protected:
    ~IWebServicesObserver4() = default;
};

class IWebServicesObserverPrivate : public IWebServicesObserver2
{
public:
    /// Lower numbers are called first. Other observers count as 100.
    virtual int GetPriority() = 0;

protected:
    ~IWebServicesObserverPrivate() = default;
};

} // namespace Kestrova::WebServices
