#include "Common/SSOUtil.h"

#include "Common/JsonUtil.h"
#include "Common/WebServicesCoreUtil.h"
#include "KvLog/ModuleLoggers.h"
#include "StdUtil/StdGeneralUtil.h"
#include "StdUtil/StdStringUtil.h"

#include <algorithm>
#include <stdexcept>

using namespace Kestrova::StdUtil;
using namespace Kestrova::WebServices;

namespace Kestrova::SSO {
namespace {

constexpr std::string_view kSignedMessageIds[] = {
    "Handshake",
    "SignRequest",
    "SignUrlForBrowser",
    "GetProxyAuthentication",
    "SetProxyAuthentication",
    "GetOAuth2AccessToken",
    "InitiateLogin",
    "CompleteLogin",
    "Login",
    "Logout",
    "FreezeSSOServerProcess",
    "GetLoginInfo",
};

// The names on the wire. Reconnected has none, since it never leaves the process.
constexpr char kSSOEventAccountCreated[] = "AccountCreated";
constexpr char kSSOEventLoggedIn[] = "LoggedIn";
constexpr char kSSOEventLoginRestored[] = "LoginRestored";
constexpr char kSSOEventLoggedOut[] = "LoggedOut";
constexpr char kSSOEventTokenRefreshed[] = "TokenRefreshed";
constexpr char kSSOEventAboutToLogout[] = "AboutToLogout";
constexpr char kSSOEventLoggingOut[] = "LoggingOut";
constexpr char kSSOEventServerChanged[] = "ServerChanged";
constexpr char kSSOEventOAuth2TokenRefreshed[] = "OAuth2TokenRefreshed";
constexpr char kSSOEventTokenAcquired[] = "TokenAcquired";
constexpr char kSSOEventTokenAvailable[] = "TokenAvailable";
constexpr char kSSOEventOAuth2Enabled[] = "OAuth2Enabled";
constexpr char kSSOEventOAuth2Disabled[] = "OAuth2Disabled";
constexpr char kSSOEventOAuth2TokenAcquired[] = "OAuth2TokenAcquired";
constexpr char kSSOEventOAuth2TokenAvailable[] = "OAuth2TokenAvailable";
constexpr char kSSOEventOAuth2TokenDiscarded[] = "OAuth2TokenDiscarded";
constexpr char kSSOEventTokenQueryFailed[] = "TokenQueryFailed";
constexpr char kSSOEventOAuth2TokenQueryFailed[] = "OAuth2TokenQueryFailed";
constexpr char kSSOEventLoginDialogTimeoutInKvSSOServer[] = "LoginDialogTimeoutInKvSSOServer";

constexpr std::pair<std::string_view, WebServicesEvent> kSSOEvents[] = {
    {kSSOEventAccountCreated, WebServicesEvent::AccountCreated},
    {kSSOEventLoggedIn, WebServicesEvent::LoggedIn},
    {kSSOEventLoginRestored, WebServicesEvent::LoginRestored},
    {kSSOEventLoggedOut, WebServicesEvent::LoggedOut},
    {kSSOEventTokenRefreshed, WebServicesEvent::TokenRefreshed},
    {kSSOEventAboutToLogout, WebServicesEvent::AboutToLogout},
    {kSSOEventLoggingOut, WebServicesEvent::LoggingOut},
    {kSSOEventServerChanged, WebServicesEvent::ServerChanged},
    {kSSOEventOAuth2TokenRefreshed, WebServicesEvent::OAuth2TokenRefreshed},
    {kSSOEventTokenAcquired, WebServicesEvent::TokenAcquired},
    {kSSOEventTokenAvailable, WebServicesEvent::TokenAvailable},
    {kSSOEventOAuth2Enabled, WebServicesEvent::OAuth2Enabled},
    {kSSOEventOAuth2Disabled, WebServicesEvent::OAuth2Disabled},
    {kSSOEventOAuth2TokenAcquired, WebServicesEvent::OAuth2TokenAcquired},
    {kSSOEventOAuth2TokenAvailable, WebServicesEvent::OAuth2TokenAvailable},
    {kSSOEventOAuth2TokenDiscarded, WebServicesEvent::OAuth2TokenDiscarded},
    {kSSOEventTokenQueryFailed, WebServicesEvent::TokenQueryFailed},
    {kSSOEventOAuth2TokenQueryFailed, WebServicesEvent::OAuth2TokenQueryFailed},
    {kSSOEventLoginDialogTimeoutInKvSSOServer, WebServicesEvent::LoginDialogTimeoutInKvSSOServer},
};

std::string BytesOf(const char* data, int length)
{
    if (length < 0 || (length > 0 && !data))
        throw std::invalid_argument("request parameter with an impossible length");
    return {data, data + length};
}

} // namespace

bool SSOUtil::StringToJson(const std::string& text, Json::Value& json)
{
    return ParseJson(text, json);
}

bool SSOUtil::IsSignatureRequired(std::string_view messageId)
{
    return std::find(std::begin(kSignedMessageIds), std::end(kSignedMessageIds), messageId) !=
           std::end(kSignedMessageIds);
}

WebServicesEvent SSOUtil::SSOMessageIdToWebServicesEvent(std::string_view messageId)
{
    for (const auto& [name, event] : kSSOEvents) {
        if (StdStringUtil::EqualsIgnoringCase(name, messageId))
            return event;
    }
    return kUnknownEvent;
}

Json::Value SSOUtil::RequestParamsToJson(const RequestParam* params, int count)
{
    Json::Value list;
    for (int index = 0; index < count; ++index) {
        Json::Value& item = list.append(Json::objectValue);
        item["Name"] = BytesOf(params[index].name, params[index].nameLength);
        item["Value"] = BytesOf(params[index].value, params[index].valueLength);
    }
    return list;
}

std::string SSOUtil::GetLastErrorMessage(IRsaCryptor& cryptor, size_t bufferSize)
{
    std::string buffer(bufferSize, '\0');
    cryptor.GetLastErrorMessage(buffer.data(), buffer.size());
    return buffer.substr(0, buffer.find('\0'));
}

std::vector<AppInstance> SSOUtil::GetAllSSOServerInstances(const std::wstring& exe, bool excludeSelf)
{
    AppStateManager manager(AppStateManager::kSegmentName, AppStateManager::kSegmentSize, Log::_ilogger);
    return manager.GetRunningInstances(StdStringUtil::WcharToString(exe), excludeSelf);
}

std::wstring SSOUtil::GetLoginStateFile()
{
    return StdGeneralUtil::JoinPath(WebServicesCoreUtil::GetSettingsPath(), kLoginStateFileName);
}

std::wstring SSOUtil::GetLoginStateCacheFolder(Server server, bool local)
{
    return StdGeneralUtil::JoinPath(WebServicesCoreUtil::GetSettingsPath(),
                                    L"LoginStateCache/" + WebServicesCoreUtil::ServerToServerName(server) +
                                        (local ? L"/-Local" : L""));
}

std::wstring SSOUtil::GetLoginStateCacheFile(const std::wstring& name, Server server, bool local)
{
    if (name.find(L'/') != name.npos || name.find(L'\0') != name.npos)
        return {};
    return StdGeneralUtil::JoinPath(GetLoginStateCacheFolder(server, local), L"LoginState-" + name + L".xml");
}

} // namespace Kestrova::SSO
