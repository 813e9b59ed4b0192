// OAuth2: turning it on, with the token specs that each new server is told again, and the tokens, which only
// a host that has proved itself is given. What the server decides about a spec is its own business.

#include "KvSSOClient/SSOClientImp.h"

#include "Common/HostBuffers.h"
#include "Common/JsonUtil.h"
#include "Common/SSOServicesPrivate.h"
#include "Common/SSOUtil.h"
#include "Common/WebServicesCoreUtil.h"
#include "KvLog/ModuleLoggers.h"
#include "KvWebServicesCryptor/CryptorManager.h"

using namespace Kestrova::Log;
using namespace Kestrova::SSO;
using namespace Kestrova::WebServices;

namespace {

constexpr int kTokenFormatVersion = 2;

void LogUnreadableSpec(const char* tokenSpecJson)
{
    LogError("Failed to read json into OAuth2TokenSpec object: %1%", tokenSpecJson);
}

/// Any JSON is passed on as the spec; judging it is the server's business.
RequestBody WithOptionalSpec(const char* tokenSpecJson, RequestBody body = {})
{
    if (!tokenSpecJson || !*tokenSpecJson)
        return body;
    if (Json::Value spec; SSOUtil::StringToJson(tokenSpecJson, spec))
        body.Add({{"OAuth2TokenSpec", spec}});
    else
        LogUnreadableSpec(tokenSpecJson);
    return body;
}

} // namespace

bool SSOClientImp::EnableOAuth2(bool enable, const char* tokenSpecJson)
{
    mbOAuth2Enabled = enable;
    if (!tokenSpecJson) {
        mbOAuth2EnableRequested = true;
        return EnableOAuth2InSSOServer(enable, nullptr);
    }

    const auto spec = std::make_shared<OAuth2TokenSpec>();
    if (!SSOServicesPrivate::JsonToOAuth2TokenSpec(tokenSpecJson, *spec)) {
        LogUnreadableSpec(tokenSpecJson);
        return EnableOAuth2InSSOServer(enable, nullptr);
    }
    if (!EnableOAuth2InSSOServer(enable, spec.get()))
        return false;

    mbOAuth2Enabled = true;
    const std::wstring id = WebServicesCoreUtil::GenerateIdFromOAuth2TokenSpec(*spec);
    const std::lock_guard lock(mOAuth2TokenSpecs.mutex());
    mOAuth2TokenSpecs[id] = spec;
    return true;
}

bool SSOClientImp::EnableOAuth2InSSOServer(bool enable, const OAuth2TokenSpec* spec)
{
    if (!spec)
        return Ask("EnableOAuth2", {{"Enable", enable}}).Succeeded();
    Json::Value json;
    return SSOServicesPrivate::OAuth2TokenSpecToJson(*spec, json) &&
           Ask("EnableOAuth2", {{"OAuth2TokenSpec", json}}).Succeeded();
}

bool SSOClientImp::IsOAuth2Enabled()
{
    return Ask("IsOAuth2Enabled").Bool("IsOAuth2Enabled");
}

bool SSOClientImp::GetOAuth2AccessToken(const char* tokenSpecJson, OAuth2Token& token,
                                        AuthenticatorFunction authenticator, bool queryIfNotAvailable)
{
    if (!authenticator || !AuthenticateClient(authenticator, L"GetOAuth2AccessToken"))
        return false;

    const RequestBody options{{"QueryIfNotAvailable", queryIfNotAvailable},
                              {"FormatVersion", kTokenFormatVersion}};
    const Reply reply =
        AskLong("GetOAuth2AccessToken", WithOptionalSpec(tokenSpecJson, options), queryIfNotAvailable);
    if (!reply.Answered())
        return false;

    const auto cryptor = CryptorManager::GetValidRsaCryptor();
    if (!cryptor)
        return false;
    const Json::Value& json = reply.Member("OAuth2Token");
    if (SSOServicesPrivate::JsonToOAuth2Token(json, token, cryptor))
        return true;
    LogError("Failed to read json into OAuth2Token object: <%1% bytes>", WriteJson(json).size());
    return false;
}

std::wstring SSOClientImp::GetOAuth2AccessToken(AuthenticatorFunction authenticator, bool queryIfNotAvailable)
{
    OAuth2Token token;
    if (!GetOAuth2AccessToken(nullptr, token, authenticator, queryIfNotAvailable))
        return {};
    if (token.GetSpec().GetType() == static_cast<int>(OAuth2TokenType::RT))
        return token.GetToken();
    LogError(
        "GetOAuth2AccessToken failed. Cannot use deprecated overload GetOAuth2AccessToken(wchar_t*,...) for new feature. This overload is supported only for legacy code. Use the new overload which returns OAuth2Token.");
    return {};
}

bool SSOClientImp::GetOAuth2AccessToken(const char* tokenSpecJson, char*& tokenJson,
                                        AuthenticatorFunction authenticator, bool queryIfNotAvailable)
{
    tokenJson = nullptr;
    OAuth2Token token;
    if (!GetOAuth2AccessToken(tokenSpecJson, token, authenticator, queryIfNotAvailable))
        return false;

    std::string text;
    if (!SSOServicesPrivate::OAuth2TokenToJson(token, text)) {
        LogError("Failed to write OAuth2Token object as json");
        return false;
    }
    tokenJson = NewCopy(text);
    return true;
}

bool SSOClientImp::RefreshOAuth2Token(const char* tokenSpecJson, bool waitToFinish)
{
    const RequestBody body = WithOptionalSpec(tokenSpecJson, {{"WaitToFinish", waitToFinish}});
    return AskLong("RefreshOAuth2Token", body, waitToFinish).Succeeded();
}

bool SSOClientImp::IsOAuth2TokenExpired(const char* tokenSpecJson)
{
    return Ask("IsOAuth2TokenExpired", WithOptionalSpec(tokenSpecJson)).Bool("IsOAuth2TokenExpired");
}

unsigned SSOClientImp::GetOAuth2TokenExpiryDate(const char* tokenSpecJson)
{
    return Ask("GetOAuth2TokenExpiryDate", WithOptionalSpec(tokenSpecJson)).UInt("OAuth2TokenExpiryDate");
}

bool SSOClientImp::IsOAuth2TokenAvailable(const char* tokenSpecJson)
{
    return Ask("IsOAuth2TokenAvailable", WithOptionalSpec(tokenSpecJson)).Bool("IsOAuth2TokenAvailable");
}
