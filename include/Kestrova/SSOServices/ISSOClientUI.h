#pragma once

#include <Kestrova/WebServicesUI/IWebServicesUIObserver.h>

#include <string>

namespace Kestrova::SSOServices {

/// The server's dialogs. The order of its operations is fixed. The general rules are in
/// <Kestrova/SSOClient.h>.
///
/// Login and ShowAccountSettings return when the dialog closes, or after 315 s. On the main thread of a host
/// that has a GApplication they hold the host modal: its main loop goes on painting and delivering events,
/// but its windows take no input. Anywhere else they simply block. While the host is held, a second such call
/// brings the open dialog forward and returns true at once.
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
