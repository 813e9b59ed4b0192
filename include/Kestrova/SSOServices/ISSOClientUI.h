#pragma once

#include <Kestrova/WebServicesUI/IWebServicesUIObserver.h>

#include <string>

namespace Kestrova::SSOServices {

/// The server's dialogs. The order of its operations is fixed. The general rules are in
/// <Kestrova/SSOClient.h>.
///
/// Login and ShowAccountSettings return when the dialog closes, or after 315 s. On the main thread of a host
/// that has a GApplication they hold the host modal: its main loop goes on painting and delivering events,
/// and the application, if it is registered, is marked busy. Anywhere else they simply block. While the host
/// is held, a second such call brings the open dialog forward and returns true at once.
///
/// In a GTK host the library holds the windows that exist when the dialog begins: they take no input and
/// can't be closed meanwhile, bringing one forward brings the dialog forward, and afterwards they are as they
/// were, except what the host disabled meanwhile in a way that nothing showed. A window that the host creates
/// during the dialog is not held. docs/host-guide.md says what else a GTK host does, for quitting and
/// signals among other things.
///
/// Any other host, Qt for one, holds its own windows, as docs/host-guide.md shows in full. Its main loop must
/// run GLib's default context, as Qt's does on Linux, and it adds these few lines (in Qt, with <gio/gio.h>
/// included before Qt's headers):
///
///     // At start-up. The first GApplication is the default one, and only a registered one can be busy.
///     GApplication* application = g_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
///     g_application_register(application, nullptr, nullptr);
///     g_signal_connect(application, "notify::is-busy", G_CALLBACK(OnBusyChanged), nullptr);
///     // While g_application_get_is_busy(application) is true: the windows are disabled (in
///     // OnBusyChanged), refuse to close, and a quit waits until it is false again.
///     // Whenever the user brings the host forward (in Qt, when the application state becomes active):
///     if (g_application_get_is_busy(application))
///         g_application_activate(application);
///
/// Without a D-Bus session bus GLib reports a failed "g_dbus_connection_emit_signal" assertion when the
/// application is marked busy and again when it is no longer: harmless, as the busy state is still set and
/// notified, unless G_DEBUG=fatal-criticals or fatal-warnings makes it end the process.
///
/// After the last UninitializeUI the object gives failure values; observers can still be removed.
class ISSOClientUI
{
public:
    virtual ~ISSOClientUI() = default;

    /// The locale is always empty, and setting it does nothing.
    virtual int GetCurrentLocale(wchar_t* buffer, int size) const = 0;
    virtual void SetCurrentLocale(const wchar_t* locale) = 0;

    /// The window that the server makes the parent of its dialogs; 0 until it is set.
    virtual long GetHostApplicationWindow() = 0;
    virtual void SetHostApplicationWindow(long window) = 0;

    virtual bool Login() = 0;
    virtual bool Login(const wchar_t* domainKey) = 0;
    /// Without a user name, the password and the flags are not sent. `error` is always left empty.
    virtual bool Login(const wchar_t* userName, const wchar_t* password, bool showDialogDuringAutoLogin) = 0;
    virtual bool Login(const wchar_t* userName, const wchar_t* password, bool showDialogDuringAutoLogin,
                       std::wstring& error) = 0;

    /// 15 s.
    virtual bool IsLoginInProgress() const = 0;
    /// 60 s, and not modal.
    virtual bool Logout() = 0;
    virtual bool ShowAccountSettings() = 0;

    /// Does nothing, and gives false.
    virtual bool Share(const wchar_t*, bool, bool) = 0;

    /// As in ISSOClient.
    virtual void AddObserver(WebServicesUI::IWebServicesUIObserver* observer) = 0;
    virtual void RemoveObserver(WebServicesUI::IWebServicesUIObserver* observer) = 0;
    virtual void AddObserver(WebServicesUI::IWebServicesRuntimeObserver* observer) = 0;
    virtual void RemoveObserver(WebServicesUI::IWebServicesRuntimeObserver* observer) = 0;

    virtual bool Login(const wchar_t* userName, const wchar_t* password, bool acceptTOS,
                       bool showDialogDuringAutoLogin, std::wstring& error) = 0;
};

} // namespace Kestrova::SSOServices
