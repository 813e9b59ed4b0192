#include "Common/NetworkCookie.h"

#include "Common/HostBuffers.h"
#include "Common/JsonUtil.h"

using namespace Kestrova::WebServices;
using namespace Kestrova::SSO;

namespace Kestrova::WebServices {

NetworkCookie::NetworkCookie() : mpImp(std::make_unique<NetworkCookieImp>()) {}

NetworkCookie::NetworkCookie(const NetworkCookie& other) : mpImp(std::make_unique<NetworkCookieImp>(other)) {}

NetworkCookie::~NetworkCookie() = default;

NetworkCookieJar::NetworkCookieJar() : mpImp(std::make_unique<NetworkCookieJarImp>()) {}

NetworkCookieJar::~NetworkCookieJar() = default;

} // namespace Kestrova::WebServices

bool NetworkCookieImp::FromJson(const Json::Value& json)
{
    return json.isObject() && Convert([&] {
               mName = json["Name"].asString();
               mValue = json["Value"].asString();
               msDomain = ReadWideText(json["Domain"]);
               msPath = ReadWideText(json["Path"]);
               mbSecure = json["IsSecure"].asBool();
               mbHttpOnly = json["IsHttpOnly"].asBool();
               mnExpiryDate = json["ExpiryDate"].asInt64();
           });
}

bool NetworkCookieImp::ToJson(Json::Value& json) const
{
    return Convert([&] {
        json["Name"] = mName;
        json["Value"] = mValue;
        json["Domain"] = WriteWideText(msDomain);
        json["Path"] = WriteWideText(msPath);
        json["IsSecure"] = mbSecure;
        json["IsHttpOnly"] = mbHttpOnly;
        json["ExpiryDate"] = Json::Int64{mnExpiryDate};
    });
}

bool NetworkCookieJarImp::AddCookie(const NetworkCookie& cookie)
{
    mCookies.push_back(std::make_unique<NetworkCookie>(cookie));
    return true;
}

bool NetworkCookieJarImp::FromJson(const Json::Value& json)
{
    if (json.isNull())
        return false;
    // Whatever else it holds, the jar is read anew: no cookie of an earlier read may survive a failed one.
    mCookies.clear();
    if (!json.isObject())
        return false;
    for (const Json::Value& element : json["Cookies"]) {
        const NetworkCookie cookie;
        if (!element.isNull() && !cookie.mpImp->FromJson(element))
            return false;
        AddCookie(cookie);
    }
    return true;
}

bool NetworkCookieJarImp::FromJson(const char* text)
{
    Json::Value json;
    return ParseJson(TextOf(text), json) && FromJson(json);
}

bool NetworkCookieJarImp::ToJson(Json::Value& json) const
{
    Json::Value cookies(Json::arrayValue);
    for (const auto& cookie : mCookies) {
        if (!cookie->mpImp->ToJson(cookies.append(Json::objectValue)))
            return false;
    }
    return Convert([&] { json["Cookies"] = std::move(cookies); });
}

bool NetworkCookieJarImp::ToJson(std::string& text) const
{
    Json::Value json;
    const bool written = ToJson(json);
    text = written ? WriteJson(json) : std::string();
    return written;
}
