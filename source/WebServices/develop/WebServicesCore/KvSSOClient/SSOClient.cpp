#include "Common/HostBuffers.h"
#include "Common/InternalServices.h"
#include "KvSSOClient/Facades.h"
#include "KvSSOClient/Guarded.h"
#include "KvSSOClient/SSOClientImp.h"

using namespace Kestrova::WebServices;

namespace Kestrova::SSO {
namespace {

using Imp = SSOClientImp;

constexpr auto kNoUrlBuffer = static_cast<LoginErrorEx>(1);

LoginError ToLoginError(LoginErrorEx error)
{
    const auto code = static_cast<int>(error);
    if (code == 0)
        return LoginError{0};
    return LoginError{code == 3 || code == 4 ? 1 : 2};
}

/// Like CopyToBuffer, but a token that is cut would be worse than none.
int CopyWholeToken(const std::wstring& token, wchar_t* buffer, int size)
{
    if (!buffer || token.empty() || static_cast<long long>(token.size()) < size)
        return CopyToBuffer(token, buffer, size);
    if (size > 0)
        buffer[0] = L'\0';
    Log::LogError(
        "GetOAuth2AccessToken failed. Insufficient buffer size. Pass null to get buffer size required.");
    return 0;
}

class SSOClient final : public SSOServices::ISSOClient
{
    friend class ::InternalServices;
    std::shared_ptr<Imp> mpImp;

    /// Runs an operation of this facade's own client, which it shares for the length of the call: an observer
    /// may drop the facade meanwhile.
    template <class Operation, class... Arguments>
    auto CallOwn(Operation operation, Arguments&&... arguments) const
    {
        return Guarded([&, imp = InternalServices::GetImpObj(this)] {
            return std::invoke(operation, *imp, arguments...);
        });
    }

    template <class Operation, class... Arguments>
    int CallInto(wchar_t* buffer, int size, Operation operation, Arguments&&... arguments) const
    {
        return CopyToBuffer(CallOwn(operation, arguments...), buffer, size);
    }

    /// For the operations that give a result and, if it is true, a text for the host to keep.
    template <class Operation>
    bool CallForCopy(wchar_t*& copy, Operation operation) const
    {
        copy = nullptr;
        return CallOwn([&](Imp& imp) {
            if (std::wstring text; operation(imp, text))
                copy = NewCopy(text);
            return copy != nullptr;
        });
    }

public:
    explicit SSOClient(std::shared_ptr<Imp> imp) : mpImp(std::move(imp)) {}

    const WebServicesConfiguration& GetConfiguration() const override
    {
        return InternalServices::GetImpObj(this)->GetConfiguration();
    }

    bool SetConfiguration(const WebServicesConfiguration& configuration) override
    {
        return CallOwn(&Imp::SetConfiguration, configuration);
    }

    int GetCachePath(wchar_t* buffer, int size) const override { return CopyToBuffer({}, buffer, size); }

    int GetServiceEntitlement(const wchar_t* serviceName) override
    {
        wchar_t* xml = nullptr;
        const int code = GetServiceEntitlement(serviceName, xml);
        delete[] xml;
        return code;
    }

    int GetServiceEntitlement(const wchar_t* serviceName, wchar_t*& xml) override
    {
        int code = Imp::kEntitlementNotAnswered;
        const bool copied = CallForCopy(xml, [&](Imp& imp, std::wstring& text) {
            code = imp.GetServiceEntitlement(serviceName, text);
            return code == 0;
        });
        return copied || code != 0 ? code : Imp::kEntitlementNotAnswered;
    }

    bool GetServiceEntitlementEx(const wchar_t* serviceName, wchar_t*& xml) override
    {
        return CallForCopy(xml, [&](Imp& imp, std::wstring& text) {
            return imp.GetServiceEntitlementEx(serviceName, text);
        });
    }

    bool GetServiceEntitlementEx(wchar_t*& xml) override
    {
        return CallForCopy(xml,
                           [](Imp& imp, std::wstring& text) { return imp.GetServiceEntitlementEx(text); });
    }

    int GetLoginStateFile(wchar_t* buffer, int size) const override
    {
        return CopyToBuffer(Guarded(Imp::GetLoginStateFile), buffer, size);
    }

    int GetUserName(wchar_t* buffer, int size) const override { return GetLoginUserName(buffer, size); }
    int GetLoginUserName(wchar_t* buffer, int size) const override
    {
        return CallInto(buffer, size, &Imp::GetLoginUserName);
    }
    int GetUserId(wchar_t* buffer, int size) const override
    {
        return CallInto(buffer, size, &Imp::GetUserId);
    }
    int GetUserEmail(wchar_t* buffer, int size) const override
    {
        return CallInto(buffer, size, &Imp::GetUserEmail);
    }
    int GetUserFirstName(wchar_t* buffer, int size) const override
    {
        return CallInto(buffer, size, &Imp::GetUserFirstName);
    }
    int GetUserLastName(wchar_t* buffer, int size) const override
    {
        return CallInto(buffer, size, &Imp::GetUserLastName);
    }

    bool GetUserInfo(wchar_t*& info) override
    {
        info = CallOwn([](Imp& imp) { return NewCopyUnlessEmpty(imp.GetUserInfo()); });
        return info != nullptr;
    }

    bool IsTokenAvailable() const override { return CallOwn(&Imp::IsTokenAvailable); }
    int GetAccessToken(wchar_t* buffer, int size) override { return GetAccessToken(buffer, size, false); }

    int GetAccessToken(wchar_t* buffer, int size, bool waitToGetValidToken) override
    {
        return CallInto(buffer, size, &Imp::GetAccessToken, waitToGetValidToken);
    }

    bool IsCacheEnabled(CacheType type) const override { return CallOwn(&Imp::IsCacheEnabled, type); }
    void EnableCache(CacheType type, bool enable) override { CallOwn(&Imp::EnableCache, type, enable); }
    bool IsCacheAvailable(CacheType type) const override { return CallOwn(&Imp::IsCacheAvailable, type); }
    void InvalidateCache(CacheType type) override { CallOwn(&Imp::InvalidateCache, type); }

    int GetLoginCookie(unsigned char*& cookie) override { return CallOwn(&Imp::GetLoginCookie, cookie); }
    bool IsLoggedIn() const override { return CallOwn(&Imp::IsLoggedIn); }
    long long GetTokenExpiryDate() const override { return CallOwn(&Imp::GetTokenExpiryDate); }
    bool IsTokenExpired() const override { return CallOwn(&Imp::IsTokenExpired); }
    long long GetLoginExpiryDate() const override { return CallOwn(&Imp::GetLoginExpiryDate); }
    bool IsLoginExpired() const override { return CallOwn(&Imp::IsLoginExpired); }
    bool IsLoginValid() const override { return CallOwn(&Imp::IsLoginValid); }
    bool RefreshToken(bool waitToFinish) override { return CallOwn(&Imp::RefreshToken, waitToFinish); }

    wchar_t* SignRequest(const wchar_t* url, const RequestParam* params, int count, HttpMethod method,
                         ParsingMode parsingMode, const wchar_t* encryptedConsumerKey,
                         const wchar_t* encryptedConsumerSecret, AuthenticatorFunction authenticator) override
    {
        return CallOwn([&](Imp& imp) {
            return NewCopyUnlessEmpty(imp.SignRequest(TextOf(url), params, count, method, parsingMode,
                                                      TextOf(encryptedConsumerKey),
                                                      TextOf(encryptedConsumerSecret), authenticator));
        });
    }

    wchar_t* SignUrlForBrowser(const wchar_t* url, bool isEncoded,
                               AuthenticatorFunction authenticator) override
    {
        return CallOwn([&](Imp& imp) {
            return NewCopyUnlessEmpty(imp.SignUrlForBrowser(TextOf(url), isEncoded, authenticator));
        });
    }

    Server GetServer() const override { return CallOwn(&Imp::GetServer); }
    bool SetServer(Server server) override { return CallOwn(&Imp::SetServer, server); }

    int GetUrl(WebServicesUrlCode code, wchar_t* buffer, int size) const override
    {
        return CallInto(buffer, size, [&](Imp& imp) { return imp.GetUrl(code); });
    }

    bool GetCloudStorageQuota(long long& total, long long& used) const override
    {
        return CallOwn(&Imp::GetCloudStorageQuota, total, used);
    }

    bool InitiateLogin(wchar_t* url, int urlSize) override
    {
        LoginError error{};
        int httpCode = 0;
        return InitiateLogin(url, urlSize, error, httpCode);
    }

    bool InitiateLogin(wchar_t* url, int urlSize, LoginError& error, int& httpCode) override
    {
        return InitiateLogin(nullptr, 0, url, urlSize, error, httpCode);
    }

    bool InitiateLogin(const wchar_t* domainKey, int, wchar_t* url, int urlSize, LoginError& error,
                       int& httpCode) override
    {
        // If the server does not answer, this stays as it is, and must not read as "no error".
        LoginErrorEx detailed{-1};
        httpCode = 0;
        const bool initiated = InitiateLogin(domainKey, url, urlSize, detailed, httpCode);
        error = ToLoginError(detailed);
        return initiated;
    }

    bool InitiateLogin(const wchar_t* domainKey, wchar_t* url, int urlSize, LoginErrorEx& error,
                       int& httpCode) override
    {
        if (!HasRoom(url, urlSize)) {
            error = kNoUrlBuffer;
            httpCode = 0;
            return false;
        }
        std::wstring text;
        const bool initiated =
            CallOwn([&](Imp& imp) { return imp.InitiateLogin(TextOf(domainKey), text, error, httpCode); });
        CopyToBuffer(text, url, urlSize);
        return initiated;
    }

    bool CompleteLogin() override
    {
        return CallOwn([](Imp& imp) { return imp.CompleteLogin(); });
    }

    bool CompleteLogin(const char* cookieJarJson) override
    {
        return CallOwn([&](Imp& imp) { return imp.CompleteLogin(TextOf(cookieJarJson)); });
    }

    bool RestoreLogin() override { return CallOwn(&Imp::RestoreLogin, false); }
    bool Logout() override { return CallOwn(&Imp::Logout); }

    bool InitiateLogout(wchar_t* url, int urlSize, char*& cookieJarJson,
                        AuthenticatorFunction authenticator) override
    {
        cookieJarJson = nullptr;
        if (!HasRoom(url, urlSize))
            return false;
        url[0] = L'\0';
        return CallOwn([&](Imp& imp) {
            std::wstring text;
            std::string cookies;
            if (!imp.InitiateLogout(text, cookies, authenticator))
                return false;
            cookieJarJson = NewCopy(cookies);
            CopyToBuffer(text, url, urlSize);
            return true;
        });
    }

    bool CompleteLogout() override { return CallOwn(&Imp::CompleteLogout); }

    void AddObserver(IWebServicesObserver* observer) override
    {
        CallOwn([&](Imp& imp) { imp.AddObserver(observer); });
    }

    void RemoveObserver(IWebServicesObserver* observer) override
    {
        CallOwn([&](Imp& imp) { imp.RemoveObserver(observer); });
    }

    bool DispatchEvent() override { return CallOwn(&Imp::DispatchEvent); }
    bool HasEvent() const override { return CallOwn(&Imp::HasEvent); }

    bool GetProxyAuthenticationDialogText(wchar_t* title, int titleSize, wchar_t* message,
                                          int messageSize) override
    {
        std::wstring titleText;
        std::wstring messageText;
        if (!title || !message || !CallOwn(&Imp::GetProxyAuthenticationDialogText, titleText, messageText))
            return false;
        CopyToBuffer(titleText, title, titleSize);
        CopyToBuffer(messageText, message, messageSize);
        return true;
    }

    void SetProxyAuthenticationDialogText(const wchar_t* title, const wchar_t* message) override
    {
        CallOwn([&](Imp& imp) { imp.SetProxyAuthenticationDialogText(TextOf(title), TextOf(message)); });
    }

    bool HasProxyAuthentication(const wchar_t* hostName, int port) override
    {
        return CallOwn([&](Imp& imp) { return imp.HasProxyAuthentication(TextOf(hostName), port); });
    }

    bool GetProxyAuthentication(const wchar_t* hostName, int port, wchar_t* userName, int userNameSize,
                                wchar_t* password, int passwordSize,
                                AuthenticatorFunction authenticator) override
    {
        if (!HasRoom(userName, userNameSize) || !HasRoom(password, passwordSize))
            return false;
        userName[0] = password[0] = L'\0';
        return CallOwn([&](Imp& imp) {
            std::wstring userText;
            std::wstring passwordText;
            if (!imp.GetProxyAuthentication(TextOf(hostName), port, userText, passwordText, authenticator))
                return false;
            CopyToBuffer(userText, userName, userNameSize);
            CopyToBuffer(passwordText, password, passwordSize);
            return true;
        });
    }

    bool SetProxyAuthentication(const wchar_t* hostName, int port, const wchar_t* userName,
                                const wchar_t* password, AuthenticatorFunction authenticator) override
    {
        return CallOwn([&](Imp& imp) {
            return imp.SetProxyAuthentication(TextOf(hostName), port, TextOf(userName), TextOf(password),
                                              authenticator);
        });
    }

    bool IsLogEnabled() const override { return false; }
    bool HasProxyInfo() const override { return CallOwn(&Imp::HasProxyInfo); }
    bool ClearProxyInfo() override { return CallOwn(&Imp::ClearProxyInfo); }
    bool IsSSOEnabledForAllUsers() const override { return CallOwn(&Imp::IsSSOEnabledForAllUsers); }
    int GetLdapDomainKey(wchar_t* buffer, int size) override
    {
        return CallInto(buffer, size, &Imp::GetLdapDomainKey);
    }

    bool IsOAuth2Enabled() const override { return CallOwn(&Imp::IsOAuth2Enabled); }
    bool EnableOAuth2(bool enable) override { return CallOwn(&Imp::EnableOAuth2, enable, nullptr); }
    bool EnableOAuth2(const char* tokenSpecJson) override
    {
        return CallOwn(&Imp::EnableOAuth2, true, tokenSpecJson);
    }
    bool DisableOAuth2() override { return EnableOAuth2(false); }

    int GetOAuth2AccessToken(wchar_t* buffer, int size, AuthenticatorFunction authenticator,
                             bool queryIfNotAvailable) override
    {
        const auto getToken = [&](Imp& imp) {
            return imp.GetOAuth2AccessToken(authenticator, queryIfNotAvailable);
        };
        return CopyWholeToken(CallOwn(getToken), buffer, size);
    }

    bool GetOAuth2AccessToken(const char* tokenSpecJson, char*& tokenJson,
                              AuthenticatorFunction authenticator, bool queryIfNotAvailable) override
    {
        return CallOwn([&](Imp& imp) {
            return imp.GetOAuth2AccessToken(tokenSpecJson, tokenJson, authenticator, queryIfNotAvailable);
        });
    }

    bool RefreshOAuth2Token(bool waitToFinish) override { return RefreshOAuth2Token(nullptr, waitToFinish); }
    bool IsOAuth2TokenExpired() const override { return IsOAuth2TokenExpired(nullptr); }
    long long GetOAuth2TokenExpiryDate() const override { return GetOAuth2TokenExpiryDate(nullptr); }
    bool IsOAuth2TokenAvailable() const override { return IsOAuth2TokenAvailable(nullptr); }

    bool RefreshOAuth2Token(const char* tokenSpecJson, bool waitToFinish) override
    {
        return CallOwn(&Imp::RefreshOAuth2Token, tokenSpecJson, waitToFinish);
    }

    bool IsOAuth2TokenExpired(const char* tokenSpecJson) const override
    {
        return CallOwn(&Imp::IsOAuth2TokenExpired, tokenSpecJson);
    }

    long long GetOAuth2TokenExpiryDate(const char* tokenSpecJson) const override
    {
        return CallOwn(&Imp::GetOAuth2TokenExpiryDate, tokenSpecJson);
    }

    bool IsOAuth2TokenAvailable(const char* tokenSpecJson) const override
    {
        return CallOwn(&Imp::IsOAuth2TokenAvailable, tokenSpecJson);
    }
};

} // namespace

std::shared_ptr<SSOServices::ISSOClient> MakeSSOClient(std::shared_ptr<SSOClientImp> client)
{
    return std::make_shared<SSOClient>(std::move(client));
}

} // namespace Kestrova::SSO
