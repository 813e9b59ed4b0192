// Acting for the user: signing, proxy credentials, and the logins and logouts that the host drives itself.

#include "KvSSOClient/SSOClientImp.h"

#include "Common/JsonUtil.h"
#include "Common/SSOServicesPrivate.h"
#include "Common/SSOUtil.h"
#include "KvLog/ModuleLoggers.h"

using namespace Kestrova::Log;
using namespace Kestrova::SSO;
using namespace Kestrova::WebServices;

namespace {

// Cookies are secrets, so only their size is shown.
void LogUnreadableJar(size_t size)
{
    LogError("Failed to read json into NetworkCookieJar object: <%1% bytes>", size);
}

} // namespace

std::wstring SSOClientImp::SignRequest(const std::wstring& url, const RequestParam* params, int count,
                                       HttpMethod method, ParsingMode parsingMode,
                                       const std::wstring& encryptedConsumerKey,
                                       const std::wstring& encryptedConsumerSecret,
                                       AuthenticatorFunction authenticator)
{
    if (url.empty() || !authenticator || !AuthenticateClient(authenticator, L"SignRequest"))
        return {};

    RequestBody body{{"Url", url},
                     {"HttpMethod", method},
                     {"ParsingMode", parsingMode},
                     {"EncryptedConsumerKey", encryptedConsumerKey},
                     {"EncryptedConsumerSecret", encryptedConsumerSecret}};
    if (params && !Convert([&] { body.Add({{"Params", SSOUtil::RequestParamsToJson(params, count)}}); })) {
        LogError("Request SignRequest is not sent: a parameter has an impossible length");
        return {};
    }
    return AskLong("SignRequest", body).Text("Signature");
}

std::wstring SSOClientImp::SignUrlForBrowser(const std::wstring& url, bool isEncoded,
                                             AuthenticatorFunction authenticator)
{
    if (!authenticator || !AuthenticateClient(authenticator, L"SignUrlForBrowser"))
        return {};
    return AskLong("SignUrlForBrowser", {{"Url", url}, {"IsEncoded", isEncoded}}).Text("Signature");
}

bool SSOClientImp::GetProxyAuthenticationDialogText(std::wstring& title, std::wstring& message)
{
    title.clear();
    message.clear();
    return true;
}

bool SSOClientImp::HasProxyAuthentication(const std::wstring& hostName, int port)
{
    return Ask("HasProxyAuthentication", {{"HostName", hostName}, {"Port", port}})
        .Bool("HasProxyAuthentication");
}

bool SSOClientImp::GetProxyAuthentication(const std::wstring& hostName, int port, std::wstring& userName,
                                          std::wstring& password, AuthenticatorFunction authenticator)
{
    if (!authenticator || !AuthenticateClient(authenticator, L"GetProxyAuthentication"))
        return false;
    const Reply reply = Ask("GetProxyAuthentication", {{"HostName", hostName}, {"Port", port}}).IfSucceeded();
    userName = reply.Text("UserName");
    password = reply.Text("Password");
    return reply.Succeeded();
}

bool SSOClientImp::SetProxyAuthentication(const std::wstring& hostName, int port,
                                          const std::wstring& userName, const std::wstring& password,
                                          AuthenticatorFunction authenticator)
{
    if (!authenticator || !AuthenticateClient(authenticator, L"SetProxyAuthentication"))
        return false;
    const RequestBody body{
        {"HostName", hostName}, {"Port", port}, {"UserName", userName}, {"Password", password}};
    return Ask("SetProxyAuthentication", body).Succeeded();
}

std::wstring SSOClientImp::GetLoginInfo(AuthenticatorFunction authenticator)
{
    if (!authenticator || !AuthenticateClient(authenticator, L"GetLoginInfo"))
        return {};
    return AskLong("GetLoginInfo").IfSucceeded().Text("LoginInfo");
}

bool SSOClientImp::InitiateLogin(const std::wstring& domainKey, std::wstring& url, LoginErrorEx& error,
                                 int& httpCode)
{
    const Reply reply = AskLong("InitiateLogin", {{"DomainKey", domainKey}});
    if (reply.Answered()) {
        url = reply.Text("Url");
        error = static_cast<LoginErrorEx>(reply.Int("LoginErrorEx"));
        httpCode = reply.Int("HttpCode");
    }
    return reply.Succeeded();
}

bool SSOClientImp::CompleteLogin(const NetworkCookieJar* jar)
{
    if (!jar)
        return AskLong("CompleteLogin").Succeeded();
    Json::Value cookies;
    return SSOServicesPrivate::NetworkCookieJarToJson(*jar, cookies) &&
           AskLong("CompleteLogin", {{"LoginCookies", cookies}}).Succeeded();
}

bool SSOClientImp::CompleteLogin(const std::string& cookieJarJson)
{
    if (NetworkCookieJar jar; SSOServicesPrivate::JsonToNetworkCookieJar(cookieJarJson.c_str(), jar))
        return CompleteLogin(&jar);

    LogUnreadableJar(cookieJarJson.size());
    const NetworkCookieJar empty; // Not the one above, which may hold the cookies before the bad one.
    return CompleteLogin(&empty);
}

bool SSOClientImp::Logout()
{
    return Ask("Logout", {}, gPeriods.logoutRequest).Succeeded();
}

bool SSOClientImp::InitiateLogout(std::wstring& url, NetworkCookieJar& jar,
                                  AuthenticatorFunction authenticator)
{
    if (!AuthenticateClient(authenticator, L"InitiateLogout"))
        return false;
    const Reply reply = AskLong("InitiateLogout");
    if (!reply.Answered())
        return false;

    url = reply.Text("Url");
    const Json::Value& cookies = reply.Member("LoginCookies");
    if (cookies.isNull() || SSOServicesPrivate::JsonToNetworkCookieJar(cookies, jar))
        return true;
    LogUnreadableJar(WriteJson(cookies).size());
    return false;
}

bool SSOClientImp::InitiateLogout(std::wstring& url, std::string& cookieJarJson,
                                  AuthenticatorFunction authenticator)
{
    cookieJarJson.clear();
    NetworkCookieJar jar;
    if (!InitiateLogout(url, jar, authenticator))
        return false;
    if (SSOServicesPrivate::NetworkCookieJarToJson(jar, cookieJarJson))
        return true;
    LogError("Failed to write NetworkCookieJar as json");
    return false;
}

bool SSOClientImp::CompleteLogout()
{
    return Ask("CompleteLogout").Succeeded();
}
