#pragma once

#include "Common/NetworkCookie.h"
#include "Common/OAuth2Token.h"

/// The JSON forms of token specs, tokens and cookie jars. Every failure is a false result.
class SSOServicesPrivate
{
    using NetworkCookieJar = Kestrova::WebServices::NetworkCookieJar;
    using OAuth2Token = Kestrova::WebServices::OAuth2Token;
    using OAuth2TokenSpec = Kestrova::WebServices::OAuth2TokenSpec;

public:
    static bool JsonToOAuth2TokenSpec(const char* text, OAuth2TokenSpec& spec)
    {
        return spec.mpImp->FromJson(text);
    }

    static bool OAuth2TokenSpecToJson(const OAuth2TokenSpec& spec, Json::Value& json)
    {
        return spec.mpImp->ToJson(json);
    }

    static bool JsonToOAuth2Token(const Json::Value& json, OAuth2Token& token,
                                  const OAuth2TokenImp::Cryptor& cryptor)
    {
        return token.mpImp->FromJson(json, cryptor);
    }

    /// With the token in the clear.
    static bool OAuth2TokenToJson(const OAuth2Token& token, std::string& text)
    {
        return token.mpImp->ToJson(text);
    }

    static bool JsonToNetworkCookieJar(const char* text, NetworkCookieJar& jar)
    {
        return jar.mpImp->FromJson(text);
    }

    static bool JsonToNetworkCookieJar(const Json::Value& json, NetworkCookieJar& jar)
    {
        return jar.mpImp->FromJson(json);
    }

    static bool NetworkCookieJarToJson(const NetworkCookieJar& jar, std::string& text)
    {
        return jar.mpImp->ToJson(text);
    }

    static bool NetworkCookieJarToJson(const NetworkCookieJar& jar, Json::Value& json)
    {
        return jar.mpImp->ToJson(json);
    }
};
