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

constexpr std::pair<std::string_view, WebServicesEvent> kSSOEvents[] = {
    {"AccountCreated", WebServicesEvent::AccountCreated},
    {"LoggedIn", WebServicesEvent::LoggedIn},
    {"LoginRestored", WebServicesEvent::LoginRestored},
    {"LoggedOut", WebServicesEvent::LoggedOut},
    {"TokenRefreshed", WebServicesEvent::TokenRefreshed},
    {"AboutToLogout", WebServicesEvent::AboutToLogout},
    {"LoggingOut", WebServicesEvent::LoggingOut},
    {"ServerChanged", WebServicesEvent::ServerChanged},
    {"OAuth2TokenRefreshed", WebServicesEvent::OAuth2TokenRefreshed},
    {"TokenAcquired", WebServicesEvent::TokenAcquired},
    {"TokenAvailable", WebServicesEvent::TokenAvailable},
    {"OAuth2Enabled", WebServicesEvent::OAuth2Enabled},
    {"OAuth2Disabled", WebServicesEvent::OAuth2Disabled},
    {"OAuth2TokenAcquired", WebServicesEvent::OAuth2TokenAcquired},
    {"OAuth2TokenAvailable", WebServicesEvent::OAuth2TokenAvailable},
    {"OAuth2TokenDiscarded", WebServicesEvent::OAuth2TokenDiscarded},
    {"TokenQueryFailed", WebServicesEvent::TokenQueryFailed},
    {"OAuth2TokenQueryFailed", WebServicesEvent::OAuth2TokenQueryFailed},
    {"LoginDialogTimeoutInKvSSOServer", WebServicesEvent::LoginDialogTimeoutInKvSSOServer},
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
