#pragma once

#include <Kestrova/WebServices/IRsaCryptor.h>
#include <Kestrova/WebServices/Types.h>

#include <json/forwards.h>

#include <memory>
#include <string>

class OAuth2TokenImp;
class OAuth2TokenSpecImp;
class SSOServicesPrivate;

namespace Kestrova::WebServices {

/// A kind of OAuth2 token. It is filled through its JSON form, by SSOServicesPrivate.
class OAuth2TokenSpec
{
public:
    OAuth2TokenSpec();
    OAuth2TokenSpec(const OAuth2TokenSpec& other);
    OAuth2TokenSpec& operator=(const OAuth2TokenSpec&) = delete;
    ~OAuth2TokenSpec();

    /// An OAuth2TokenType, or whatever other number was read.
    int GetType() const;
    /// With the buffer rule of WebServicesConfiguration's getters.
    int GetScope(wchar_t* buffer, int size) const;

private:
    friend class ::SSOServicesPrivate;
    friend class ::OAuth2TokenImp;
    const std::unique_ptr<OAuth2TokenSpecImp> mpImp;
};

/// An access token and the spec that it was issued for.
class OAuth2Token
{
public:
    OAuth2Token();
    ~OAuth2Token();

    /// Valid until the token changes.
    const wchar_t* GetToken() const;
    OAuth2TokenSpec GetSpec() const;

private:
    friend class ::SSOServicesPrivate;
    const std::unique_ptr<OAuth2TokenImp> mpImp;
};

} // namespace Kestrova::WebServices

/// No reader or writer throws. A read that fails leaves the fields it had not reached as they were.
class OAuth2TokenSpecImp
{
public:
    int GetType() const { return mnType; }
    std::wstring GetScope() const { return msScope; }

    bool FromJson(const Json::Value& json);
    bool FromJson(const char* text);
    bool ToJson(Json::Value& json) const;

private:
    bool mbLegacy = false;
    int mnType = static_cast<int>(Kestrova::WebServices::OAuth2TokenType::RT);
    std::wstring msScope;
};

class OAuth2TokenImp
{
public:
    using Cryptor = std::shared_ptr<Kestrova::WebServices::IRsaCryptor>;

    const wchar_t* GetToken() const { return msToken.c_str(); }
    Kestrova::WebServices::OAuth2TokenSpec GetSpec() const { return mSpec; }

    /// A plain token wins over an encrypted one, which needs the cryptor.
    bool FromJson(const Json::Value& json, const Cryptor& cryptor);
    /// Encrypts the token if there is a cryptor.
    bool ToJson(Json::Value& json, const Cryptor& cryptor) const;
    bool ToJson(std::string& text) const;

private:
    bool UsesRsa() const;

    std::wstring msToken;
    Kestrova::WebServices::OAuth2TokenSpec mSpec;
};
