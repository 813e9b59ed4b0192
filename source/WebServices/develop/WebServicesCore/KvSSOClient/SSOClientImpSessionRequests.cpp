// Questions about the session and the signed-in user.

#include "KvSSOClient/SSOClientImp.h"

#include "Common/HostBuffers.h"
#include "Common/JsonUtil.h"

using Kestrova::WebServices::TextOf;

std::string SSOClientImp::GetSessionState(bool clientInfo)
{
    const Reply reply =
        SendAndReceiveStatic(*GetCurrentSession(), clientInfo ? "GetClientInfo" : "GetSessionState");
    return reply.Succeeded() ? Kestrova::SSO::WriteJson(reply.Body()) : std::string();
}

bool SSOClientImp::IsLoggedIn()
{
    return Ask("IsLoggedIn").Bool("IsLoggedIn");
}

bool SSOClientImp::IsLoginValid()
{
    return Ask("IsLoginValid").Bool("IsLoginValid");
}

std::wstring SSOClientImp::GetLoginUserName()
{
    return AskLong("GetLoginUserName").Text("LoginUserName");
}

std::wstring SSOClientImp::GetUserId()
{
    return AskLong("GetUserId").Text("UserId");
}

std::wstring SSOClientImp::GetUserEmail()
{
    return AskLong("GetUserEmail").Text("UserEmail");
}

std::wstring SSOClientImp::GetUserFirstName()
{
    return AskLong("GetUserFirstName").Text("UserFirstName");
}

std::wstring SSOClientImp::GetUserLastName()
{
    return AskLong("GetUserLastName").Text("UserLastName");
}

std::wstring SSOClientImp::GetUserInfo()
{
    return AskLong("GetUserInfo").Text("UserInfo");
}

std::wstring SSOClientImp::GetAccessToken(bool waitToGetValidToken)
{
    return AskLong("GetAccessToken", {{"WaitToGetValidToken", waitToGetValidToken}}, waitToGetValidToken)
        .Text("AccessToken");
}

bool SSOClientImp::IsCacheEnabled(CacheType type)
{
    return Ask("IsCacheEnabled", {{"CacheType", type}}).Bool("IsCacheEnabled");
}

void SSOClientImp::EnableCache(CacheType type, bool enable)
{
    Ask("EnableCache", {{"CacheType", type}, {"Enable", enable}});
}

bool SSOClientImp::IsCacheAvailable(CacheType type)
{
    return Ask("IsCacheAvailable", {{"CacheType", type}}).Bool("IsCacheAvailable");
}

void SSOClientImp::InvalidateCache(CacheType type)
{
    Ask("InvalidateCache", {{"CacheType", type}});
}

int SSOClientImp::GetLoginCookie(unsigned char*& cookie)
{
    cookie = nullptr;
    const std::string bytes = Ask("GetLoginCookie").Bytes("LoginCookie");
    if (!bytes.empty()) {
        cookie = new unsigned char[bytes.size()];
        std::copy(bytes.begin(), bytes.end(), cookie);
    }
    return static_cast<int>(bytes.size());
}

bool SSOClientImp::IsTokenAvailable()
{
    return Ask("IsTokenAvailable").Bool("IsTokenAvailable");
}

bool SSOClientImp::IsTokenExpired()
{
    return Ask("IsTokenExpired").Bool("IsTokenExpired");
}

unsigned SSOClientImp::GetTokenExpiryDate()
{
    return Ask("GetTokenExpiryDate").UInt("TokenExpiryDate");
}

bool SSOClientImp::IsLoginExpired()
{
    return Ask("IsLoginExpired").Bool("IsLoginExpired");
}

unsigned SSOClientImp::GetLoginExpiryDate()
{
    return Ask("GetLoginExpiryDate").UInt("LoginExpiryDate");
}

int SSOClientImp::GetServiceEntitlement(const wchar_t* serviceName, std::wstring& xml)
{
    const Reply reply = AskLong("GetServiceEntitlement", {{"ServiceName", TextOf(serviceName)}});
    xml = reply.Text("ServiceEntitlementXml");
    return reply.Answered() ? reply.Int("ServiceEntitlement") : kEntitlementNotAnswered;
}

bool SSOClientImp::GetServiceEntitlementEx(const wchar_t* serviceName, std::wstring& xml)
{
    const Reply reply = AskLong("GetServiceEntitlementEx", {{"ServiceName", TextOf(serviceName)}});
    xml = reply.Text("ServiceEntitlementExXml");
    return reply.Succeeded();
}

bool SSOClientImp::GetServiceEntitlementEx(std::wstring& xml)
{
    const Reply reply = AskLong("GetServiceEntitlementEx");
    xml = reply.Text("ServiceEntitlementExXml");
    return reply.Succeeded();
}

bool SSOClientImp::GetCloudStorageQuota(long long& total, long long& used)
{
    const Reply reply = AskLong("GetCloudStorageQuota");
    total = reply.Int64("TotalQuota");
    used = reply.Int64("UsedQuota");
    return reply.Succeeded();
}

bool SSOClientImp::HasProxyInfo()
{
    return Ask("HasProxyInfo").Bool("HasProxyInfo");
}

bool SSOClientImp::ClearProxyInfo()
{
    return Ask("ClearProxyInfo").Succeeded();
}

std::wstring SSOClientImp::GetLdapDomainKey()
{
    return Ask("GetLdapDomainKey").Text("LdapDomainKey");
}

bool SSOClientImp::RestoreLogin(bool forceReload)
{
    mbRestoreLogin = true;
    return Ask("RestoreLogin", {{"ForceReload", forceReload}}).Succeeded();
}

bool SSOClientImp::RefreshToken(bool waitToFinish)
{
    return AskLong("RefreshToken", {{"WaitToFinish", waitToFinish}}, waitToFinish).Succeeded();
}
