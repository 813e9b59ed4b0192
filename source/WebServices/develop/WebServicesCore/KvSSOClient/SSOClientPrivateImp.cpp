#include "Common/InternalServices.h"
#include "Common/JsonUtil.h"
#include "Common/SSOJsonEncoder.h"
#include "Common/SSOUtil.h"
#include "Common/WebServicesConfigurationImp.h"
#include "Common/WebServicesCoreUtil.h"
#include "KvSSOClient/Facades.h"
#include "KvSSOClient/Guarded.h"
#include "KvSSOClient/SSOClientImp.h"

using namespace Kestrova::WebServices;
using Kestrova::StdUtil::RetrySchedule;

namespace Kestrova::SSO {
namespace {

/// Runs an operation of whichever client is current at the call, or gives its failure value if there is none.
template <class Operation, class... Arguments>
auto CallCurrent(Operation operation, Arguments&&... arguments)
{
    using Result = std::invoke_result_t<Operation, SSOClientImp&, Arguments&...>;
    return Guarded([&] {
        const auto client = SSOClientImp::GetCurrent();
        return client ? std::invoke(operation, *client, arguments...) : Result();
    });
}

class SSOClientPrivateImp final : public SSOServices::ISSOClientPrivate
{
public:
    std::wstring GetLoginInfo() override { return {}; }

    std::wstring GetLoginInfo(AuthenticatorFunction authenticator) override
    {
        return CallCurrent(&SSOClientImp::GetLoginInfo, authenticator);
    }

    std::wstring GetUrl(WebServicesUrlCode code) override
    {
        return CallCurrent([&](SSOClientImp& client) { return client.GetUrl(code); });
    }

    std::wstring GetUrl(std::wstring key) override
    {
        return CallCurrent([&](SSOClientImp& client) { return client.GetUrl(key); });
    }

    SSOClientImp::UrlOverrides GetUrlOverrides(Server server) override
    {
        return CallCurrent(&SSOClientImp::GetUrlOverrides, server);
    }

    bool SetUrlOverrides(Server server, const SSOClientImp::UrlOverrides& overrides) override
    {
        return CallCurrent(&SSOClientImp::SetUrlOverrides, server, overrides);
    }

    bool ClearUrlOverrides(Server server) override
    {
        return CallCurrent(&SSOClientImp::ClearUrlOverrides, server);
    }

    std::wstring ServerToServerName(Server server) override
    {
        return Guarded([&] { return SSOClientImp::ServerToServerName(server); });
    }

    Server ServerNameToServer(std::wstring name) override
    {
        return Guarded(Server{-1}, [&] { return SSOClientImp::ServerNameToServer(name); });
    }

    std::wstring Encrypt(const std::wstring& text) override
    {
        return CallCurrent(&SSOClientImp::Encrypt, text);
    }

    void GetCurrentConfigurationConsumerKey(std::wstring& consumerKey,
                                            std::wstring& encryptedConsumerSecret) override
    {
        consumerKey.clear();
        encryptedConsumerSecret.clear();
        CallCurrent(&SSOClientImp::GetCurrentConfigurationConsumerKey, consumerKey, encryptedConsumerSecret);
    }

    std::wstring GetSettingsPath() override { return Guarded(WebServicesCoreUtil::GetSettingsPath); }
    std::wstring GetLoginStateFile() override { return Guarded(SSOUtil::GetLoginStateFile); }
    std::wstring GetLogFile() override { return Guarded(WebServicesCoreUtil::GetLogFile); }
    std::wstring GetCachePath(std::wstring) override { return {}; }
    std::wstring GetCacheFile(std::wstring) override { return {}; }

    RetrySchedule GetActiveOAuth2TokenRefreshRetrySchedule() override
    {
        return CallCurrent(&SSOClientImp::GetActiveOAuth2TokenRefreshRetrySchedule);
    }

    bool SetOAuth2TokenRefreshRetrySchedule(const RetrySchedule& schedule) override
    {
        return CallCurrent(&SSOClientImp::SetOAuth2TokenRefreshRetrySchedule, schedule);
    }

    std::wstring GetLoginStateCacheFile(std::wstring userName, Server server) override
    {
        return GetLoginStateCacheFile(std::move(userName), server, false);
    }

    std::wstring GetLoginStateCacheFile(std::wstring userName, Server server, bool local) override
    {
        return Guarded([&] { return SSOClientImp::GetLoginStateCacheFile(userName, server, local); });
    }

    bool RestoreLogin(bool forceReload) override
    {
        return CallCurrent(&SSOClientImp::RestoreLogin, forceReload);
    }

    void RaiseEvent(WebServicesEvent event, bool interProcess) override
    {
        CallCurrent([&](SSOClientImp& client) { client.RaiseEvent(event, {}, interProcess); });
    }

    std::string ToJsonString(const Configuration* configuration) override
    {
        return Guarded([&] {
            Json::Value json;
            const bool written =
                configuration && SSOJsonEncoder::WebServicesConfigurationToJson(*configuration, json);
            return written ? WriteJson(json) : std::string();
        });
    }

    bool FromJsonString(Configuration* configuration, const std::string& text) override
    {
        return Guarded([&] {
            Json::Value json;
            return configuration && SSOUtil::StringToJson(text, json) &&
                   SSOJsonEncoder::JsonToWebServicesConfiguration(json, *configuration);
        });
    }

    bool Equals(const Configuration& left, const Configuration& right) override
    {
        return Guarded(
            [&] { return InternalServices::GetImpObj(&left)->Equals(*InternalServices::GetImpObj(&right)); });
    }

    bool LockLoginStateFile() override { return Guarded(SSOClientImp::LockLoginStateFile); }
    bool UnlockLoginStateFile() override { return Guarded(SSOClientImp::UnlockLoginStateFile); }

    bool Ping(std::map<std::string, std::string>& details) override
    {
        return Guarded([&] {
            return SSOClientImp::Ping(*SSOClientImp::GetCurrentSession(), details, gPeriods.shortRequest);
        });
    }

    std::string GetClientInfo() override
    {
        return Guarded([] { return SSOClientImp::GetSessionState(true); });
    }

    std::string GetSessionState() override
    {
        return Guarded([] { return SSOClientImp::GetSessionState(false); });
    }

    void ClearEventQueue() override { CallCurrent(&SSOClientImp::ClearEventQueue); }

    bool FreezeSSOServerProcess(AuthenticatorFunction authenticator) override
    {
        return Guarded([&] { return SSOClientImp::FreezeSSOServerProcess(authenticator); });
    }

    std::chrono::seconds GetKillFrozenServerTimeout() override
    {
        return SSOClientImp::GetKillFrozenServerTimeout();
    }

    bool SetKillFrozenServerTimeout(std::chrono::seconds timeout) override
    {
        return SSOClientImp::SetKillFrozenServerTimeout(timeout);
    }
};

} // namespace

std::shared_ptr<SSOServices::ISSOClientPrivate> MakeSSOClientPrivate()
{
    return std::make_shared<SSOClientPrivateImp>();
}

} // namespace Kestrova::SSO
