#pragma once

#include <json/forwards.h>

#include <memory>
#include <string>
#include <vector>

class NetworkCookieImp;
class NetworkCookieJarImp;
class SSOServicesPrivate;

namespace Kestrova::WebServices {

/// Cookies are filled and read only through their jar's JSON form, by SSOServicesPrivate.
class NetworkCookie
{
public:
    NetworkCookie();
    NetworkCookie(const NetworkCookie& other);
    NetworkCookie& operator=(const NetworkCookie&) = delete;
    ~NetworkCookie();

private:
    friend class ::NetworkCookieImp;
    friend class ::NetworkCookieJarImp;
    const std::unique_ptr<NetworkCookieImp> mpImp;
};

class NetworkCookieJar
{
public:
    NetworkCookieJar();
    ~NetworkCookieJar();

private:
    friend class ::SSOServicesPrivate;
    const std::unique_ptr<NetworkCookieJarImp> mpImp;
};

} // namespace Kestrova::WebServices

/// No reader or writer throws.
class NetworkCookieImp
{
public:
    NetworkCookieImp() = default;
    explicit NetworkCookieImp(const Kestrova::WebServices::NetworkCookie& cookie) { CopyFrom(cookie); }

    void CopyFrom(const Kestrova::WebServices::NetworkCookie& cookie) { *this = *cookie.mpImp; }
    bool FromJson(const Json::Value& json);
    bool ToJson(Json::Value& json) const;

private:
    std::string mName; ///< Name and value are raw bytes.
    std::string mValue;
    std::wstring msDomain;
    std::wstring msPath;
    bool mbSecure = false;
    bool mbHttpOnly = false;
    long long mnExpiryDate = 0;
};

class NetworkCookieJarImp
{
public:
    bool AddCookie(const Kestrova::WebServices::NetworkCookie& cookie);

    /// Replaces the cookies. On failure the jar may hold those that were read until then.
    bool FromJson(const Json::Value& json);
    bool FromJson(const char* text);
    bool ToJson(Json::Value& json) const;
    bool ToJson(std::string& text) const;

private:
    std::vector<std::unique_ptr<Kestrova::WebServices::NetworkCookie>> mCookies;
};
