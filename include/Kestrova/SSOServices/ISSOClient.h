#pragma once

#include <Kestrova/WebServices/IWebServicesObserver.h>
#include <Kestrova/WebServices/Types.h>
#include <Kestrova/WebServices/WebServicesConfiguration.h>

namespace Kestrova::SSOServices {

/// Asks about the signed-in user. The order of its operations is fixed.
/// The general rules for threads, failures, buffers and ownership are in <Kestrova/SSOClient.h>.
///
/// An operation asks the server with a limit of 15 s, unless it gives another limit or says that it is local.
/// One that takes an authenticator sends nothing unless the authenticator passes. Dates are the server's own
/// numbers. A token spec is the JSON text {"type": number, "scope": text, "legacy": bool}; a cookie jar is
/// {"Cookies": [{"Name", "Value", "Domain", "Path", "IsSecure", "IsHttpOnly", "ExpiryDate"}, ...]}.
class ISSOClient
{
public:
    using AuthenticatorFunction = WebServices::AuthenticatorFunction;

    virtual ~ISSOClient() = default;

    /// An empty configuration on failure. The reference lasts as long as this object, and shows the result of
    /// each later call that succeeds.
    virtual const WebServices::WebServicesConfiguration& GetConfiguration() const = 0;
    /// Kept, one for each Server, and replayed to a restarted server even if this call fails.
    virtual bool SetConfiguration(const WebServices::WebServicesConfiguration& configuration) = 0;

    /// Local, and always empty.
    virtual int GetCachePath(wchar_t* buffer, int size) const = 0;

    /// 30 s. The server's code, or 4 if it did not answer. `xml` is null unless the code is 0.
    virtual int GetServiceEntitlement(const wchar_t* serviceName) = 0;
    virtual int GetServiceEntitlement(const wchar_t* serviceName, wchar_t*& xml) = 0;
    /// 30 s. `xml` is null on failure.
    virtual bool GetServiceEntitlementEx(const wchar_t* serviceName, wchar_t*& xml) = 0;
    virtual bool GetServiceEntitlementEx(wchar_t*& xml) = 0;

    /// Local.
    virtual int GetLoginStateFile(wchar_t* buffer, int size) const = 0;

    /// 30 s. The first two are the same.
    virtual int GetUserName(wchar_t* buffer, int size) const = 0;
    virtual int GetLoginUserName(wchar_t* buffer, int size) const = 0;
    virtual int GetUserId(wchar_t* buffer, int size) const = 0;
    virtual int GetUserEmail(wchar_t* buffer, int size) const = 0;
    virtual int GetUserFirstName(wchar_t* buffer, int size) const = 0;
    virtual int GetUserLastName(wchar_t* buffer, int size) const = 0;
    /// 30 s. False, and `info` null, if there is none.
    virtual bool GetUserInfo(wchar_t*& info) = 0;

    virtual bool IsTokenAvailable() const = 0;
    /// A buffer that is too small gets a token that is cut. 30 s when waiting.
    virtual int GetAccessToken(wchar_t* buffer, int size) = 0;
    virtual int GetAccessToken(wchar_t* buffer, int size, bool waitToGetValidToken) = 0;

    virtual bool IsCacheEnabled(WebServices::CacheType type) const = 0;
    virtual void EnableCache(WebServices::CacheType type, bool enable) = 0;
    virtual bool IsCacheAvailable(WebServices::CacheType type) const = 0;
    virtual void InvalidateCache(WebServices::CacheType type) = 0;

    /// The number of bytes in `cookie`, which has no terminator, and is null if there are none.
    virtual int GetLoginCookie(unsigned char*& cookie) = 0;

    virtual bool IsLoggedIn() const = 0;
    virtual long long GetTokenExpiryDate() const = 0;
    virtual bool IsTokenExpired() const = 0;
    virtual long long GetLoginExpiryDate() const = 0;
    virtual bool IsLoginExpired() const = 0;
    virtual bool IsLoginValid() const = 0;
    /// 30 s when waiting.
    virtual bool RefreshToken(bool waitToFinish) = 0;

    /// 30 s. Null on failure. `params` may be null.
    virtual wchar_t* SignRequest(const wchar_t* url, const WebServices::RequestParam* params, int count,
                                 WebServices::HttpMethod method, WebServices::ParsingMode parsingMode,
                                 const wchar_t* encryptedConsumerKey, const wchar_t* encryptedConsumerSecret,
                                 AuthenticatorFunction authenticator) = 0;
    virtual wchar_t* SignUrlForBrowser(const wchar_t* url, bool isEncoded,
                                       AuthenticatorFunction authenticator) = 0;

    /// Production on failure.
    virtual WebServices::Server GetServer() const = 0;
    /// Not replayed to a restarted server.
    virtual bool SetServer(WebServices::Server server) = 0;
    virtual int GetUrl(WebServices::WebServicesUrlCode code, wchar_t* buffer, int size) const = 0;

    /// 30 s. Both are 0 if the server did not answer.
    virtual bool GetCloudStorageQuota(long long& total, long long& used) const = 0;

    /// Older forms of the InitiateLogin further down.
    virtual bool InitiateLogin(wchar_t* url, int urlSize) = 0;
    virtual bool InitiateLogin(wchar_t* url, int urlSize, WebServices::LoginError& error, int& httpCode) = 0;
    virtual bool InitiateLogin(const wchar_t* domainKey, int unused, wchar_t* url, int urlSize,
                               WebServices::LoginError& error, int& httpCode) = 0;
    /// 30 s.
    virtual bool CompleteLogin() = 0;
    /// Once asked for, it is repeated with every restarted server.
    virtual bool RestoreLogin() = 0;
    /// 60 s.
    virtual bool Logout() = 0;

    /// Local. An observer is held once at most, and null is refused. Removal does not wait for a call that is
    /// already under way on another thread.
    virtual void AddObserver(WebServices::IWebServicesObserver* observer) = 0;
    virtual void RemoveObserver(WebServices::IWebServicesObserver* observer) = 0;

    /// Local. The texts are always empty, and setting them does nothing. False if a buffer is null.
    virtual bool GetProxyAuthenticationDialogText(wchar_t* title, int titleSize, wchar_t* message,
                                                  int messageSize) = 0;
    virtual void SetProxyAuthenticationDialogText(const wchar_t* title, const wchar_t* message) = 0;

    virtual bool HasProxyAuthentication(const wchar_t* hostName, int port) = 0;
    /// Needs both buffers.
    virtual bool GetProxyAuthentication(const wchar_t* hostName, int port, wchar_t* userName,
                                        int userNameSize, wchar_t* password, int passwordSize,
                                        AuthenticatorFunction authenticator) = 0;
    virtual bool SetProxyAuthentication(const wchar_t* hostName, int port, const wchar_t* userName,
                                        const wchar_t* password, AuthenticatorFunction authenticator) = 0;

    /// Local, and always false.
    virtual bool IsLogEnabled() const = 0;

    virtual bool HasProxyInfo() const = 0;
    virtual bool ClearProxyInfo() = 0;

    virtual bool IsOAuth2Enabled() const = 0;
    /// Replayed to a restarted server, if the host has set a configuration.
    virtual bool EnableOAuth2(bool enable) = 0;
    /// Only for tokens of the type RT. Never cuts the token: a buffer that is too small gives 0. 30 s when
    /// querying.
    virtual int GetOAuth2AccessToken(wchar_t* buffer, int size, AuthenticatorFunction authenticator,
                                     bool queryIfNotAvailable) = 0;
    /// 30 s when waiting.
    virtual bool RefreshOAuth2Token(bool waitToFinish) = 0;
    virtual bool IsOAuth2TokenExpired() const = 0;
    virtual long long GetOAuth2TokenExpiryDate() const = 0;
    virtual bool IsOAuth2TokenAvailable() const = 0;

    /// Local, and always false.
    virtual bool IsSSOEnabledForAllUsers() const = 0;
    virtual int GetLdapDomainKey(wchar_t* buffer, int size) = 0;

    /// For hosts without a GLib main loop: checks on the server, then delivers the queued events on the
    /// calling thread. True if there was one.
    virtual bool DispatchEvent() = 0;
    /// Local.
    virtual bool HasEvent() const = 0;

    /// 30 s. Begins a login in the host's own web view, at `url`. Without a buffer the error is 1. If the
    /// server does not answer, `error` and `httpCode` are left alone.
    virtual bool InitiateLogin(const wchar_t* domainKey, wchar_t* url, int urlSize,
                               WebServices::LoginErrorEx& error, int& httpCode) = 0;

    /// A spec that the server accepts is replayed like the switch above, even after DisableOAuth2.
    virtual bool EnableOAuth2(const char* tokenSpecJson) = 0;
    virtual bool DisableOAuth2() = 0;
    /// `tokenJson` is {"OAuth2AccessToken": text, "OAuth2TokenSpec": spec}, or null on failure. 30 s when
    /// querying. Here and below, a spec that is null, empty or not JSON is left out of the request.
    virtual bool GetOAuth2AccessToken(const char* tokenSpecJson, char*& tokenJson,
                                      AuthenticatorFunction authenticator, bool queryIfNotAvailable) = 0;
    virtual bool RefreshOAuth2Token(const char* tokenSpecJson, bool waitToFinish) = 0;
    virtual bool IsOAuth2TokenExpired(const char* tokenSpecJson) const = 0;
    virtual long long GetOAuth2TokenExpiryDate(const char* tokenSpecJson) const = 0;
    virtual bool IsOAuth2TokenAvailable(const char* tokenSpecJson) const = 0;

    /// 30 s. Begins a logout in the host's own web view. Needs the buffer; `cookieJarJson` is null on
    /// failure.
    virtual bool InitiateLogout(wchar_t* url, int urlSize, char*& cookieJarJson,
                                AuthenticatorFunction authenticator) = 0;
    virtual bool CompleteLogout() = 0;
    /// 30 s. A jar that can't be read is sent as an empty one.
    virtual bool CompleteLogin(const char* cookieJarJson) = 0;
};

} // namespace Kestrova::SSOServices
