// The host's configuration, the choice of server, and URLs. What is replayed is recorded before it is sent,
// so that it reaches the next server even if this one never hears of it.

#include "KvSSOClient/SSOClientImp.h"

#include "Common/SSOJsonEncoder.h"
#include "Common/SSOUtil.h"
#include "Common/WebServicesCoreUtil.h"
#include "KvSSOClient/Guarded.h"
#include "StdUtil/StdStringUtil.h"

using namespace Kestrova::SSO;
using namespace Kestrova::StdUtil;
using namespace Kestrova::WebServices;

// Falls back to the default configuration, not to the last one received, when the request or the
// decoding fails. The caller gets a reference in either case.
const WebServicesConfiguration& SSOClientImp::GetConfiguration()
{
    const bool read = Guarded([this] {
        const Reply reply = Ask("GetConfiguration");
        Configuration received;
        if (!reply.Succeeded() || !SSOJsonEncoder::JsonToWebServicesConfiguration(
                                      reply.Member("WebServicesConfiguration"), received))
            return false;
        // Assigned only after decoding into a local has succeeded, so a damaged reply cannot leave
        // a half-filled configuration behind.
        mConfiguration = received;
        return true;
    });
    return read ? mConfiguration : mDefaultConfiguration;
}

bool SSOClientImp::SetConfiguration(const Configuration& configuration)
{
    {
        // The inner block ends the lock before the request is sent. Otherwise a slow server would
        // hold up every thread that needs the map.
        const std::lock_guard lock(mConfigurations.mutex());
        mConfigurations[configuration.GetServer()] = configuration;
    }
    return SetConfigurationInSSOServer(configuration);
}

bool SSOClientImp::SetConfigurationInSSOServer(const Configuration& configuration)
{
    Json::Value json;
    // If the encoding fails, nothing is sent and the result is false. When called from
    // SetConfiguration, the record has been made by then and stays.
    return SSOJsonEncoder::WebServicesConfigurationToJson(configuration, json) &&
           Ask("SetConfiguration", {{"WebServicesConfiguration", json}}).Succeeded();
}

Server SSOClientImp::GetServer()
{
    return static_cast<Server>(Ask("GetServer").Int("Server"));
}

bool SSOClientImp::SetServer(Server server)
{
    return Ask("SetServer", {{"Server", server}}).Succeeded();
}

std::wstring SSOClientImp::GetUrl(WebServicesUrlCode code)
{
    return Ask("GetUrl", {{"UrlCode", code}}).Text("Url");
}

std::wstring SSOClientImp::GetUrl(const std::wstring& urlKey)
{
    return Ask("GetUrl", {{"UrlKey", urlKey}}).Text("Url");
}

SSOClientImp::UrlOverrides SSOClientImp::GetUrlOverrides(Server server)
{
    const Reply reply = Ask("GetUrlOverrides", {{"Server", server}});
    // Stays empty when the reply yields no entries, so a caller cannot tell a failed request from
    // a server without overrides.
    UrlOverrides overrides;
    for (const auto& [key, url] : Reply::TextsOf(reply.Member("UrlOverrides")))
        overrides[StdStringUtil::Utf8ToWString(key)] = StdStringUtil::Utf8ToWString(url);
    return overrides;
}

bool SSOClientImp::SetUrlOverrides(Server server, const UrlOverrides& overrides)
{
    {
        const std::lock_guard lock(mUrlOverrides.mutex());
        mUrlOverrides[server] = overrides;
    }
    return SetUrlOverridesInSSOServer(server, overrides);
}

bool SSOClientImp::SetUrlOverridesInSSOServer(Server server, const UrlOverrides& overrides)
{
    // The test here and in ClearUrlOverrides is Answered(), while the configuration and server
    // setters use Succeeded(). The two are not interchangeable.
    return Ask("SetUrlOverrides", {{"Server", server}, {"UrlOverrides", overrides}}).Answered();
}

bool SSOClientImp::ClearUrlOverrides(Server server)
{
    {
        const std::lock_guard lock(mUrlOverrides.mutex());
        // Erasing leaves nothing to replay for this server. If it had no entry, erase does nothing
        // and the request is still sent.
        mUrlOverrides.container().erase(server);
    }
    return Ask("ClearUrlOverrides", {{"Server", server}}).Answered();
}

std::wstring SSOClientImp::Encrypt(const std::wstring& text)
{
    return Ask("Encrypt", {{"Text", text}}).Text("EncryptedText");
}

void SSOClientImp::GetCurrentConfigurationConsumerKey(std::wstring& consumerKey,
                                                      std::wstring& encryptedConsumerSecret)
{
    // Both values come from one reply, so they belong together. With two requests, the
    // configuration could change in between and the key would not match the secret.
    const Reply reply = Ask("GetCurrentConfigurationConsumerKey");
    consumerKey = reply.Text("ConsumerKey");
    encryptedConsumerSecret = reply.Text("EncryptedConsumerSecret");
}

RetrySchedule SSOClientImp::GetActiveOAuth2TokenRefreshRetrySchedule()
{
    const Reply reply = Ask("GetActiveOAuth2TokenRefreshRetrySchedule");
    // Only the parsing needs the guard, because Ask does not throw.
    return Kestrova::Platform::CatchAll(
        [&] { return RetrySchedule::FromJson(reply.Member("RetrySchedule")); });
}

bool SSOClientImp::SetOAuth2TokenRefreshRetrySchedule(const RetrySchedule& schedule)
{
    return Ask("SetOAuth2TokenRefreshRetrySchedule", {{"RetrySchedule", schedule.ToJson()}}).Succeeded();
}

std::wstring SSOClientImp::GetSupportFileSearchPaths()
{
    // The temporary shared_ptr lives to the end of the full expression. It keeps the session alive
    // through the request, even if another thread replaces the current session meanwhile.
    return SendAndReceiveStatic(*GetCurrentSession(), "GetSupportFileSearchPaths").Text("Paths");
}

bool SSOClientImp::SetSupportFileSearchPaths(const std::wstring& paths)
{
    return SendAndReceiveStatic(*GetCurrentSession(), "SetSupportFileSearchPaths", {{"Paths", paths}})
        .Succeeded();
}

std::wstring SSOClientImp::ServerToServerName(Server server)
{
    return WebServicesCoreUtil::ServerToServerName(server);
}

Server SSOClientImp::ServerNameToServer(const std::wstring& name)
{
    return static_cast<Server>(WebServicesCoreUtil::ServerNameToServer(name));
}

std::wstring SSOClientImp::GetLoginStateFile()
{
    return SSOUtil::GetLoginStateFile();
}

std::wstring SSOClientImp::GetLoginStateCacheFile(const std::wstring& name, Server server, bool local)
{
    return SSOUtil::GetLoginStateCacheFile(name, server, local);
}
