#include "Common/OAuth2Token.h"

#include "Common/HostBuffers.h"
#include "Common/JsonUtil.h"
#include "KvPlatform/CatchAll.h"
#include "StdUtil/StdStringUtil.h"

#include <optional>

using namespace Kestrova::WebServices;
using namespace Kestrova::SSO;
using Kestrova::Platform::CatchAll;
using Kestrova::StdUtil::StdStringUtil;

namespace {

using Operation = bool (IRsaCryptor::*)(const char*, size_t, char*, size_t, size_t&);

std::optional<std::string> Apply(IRsaCryptor& cryptor, Operation operation, const std::string& input,
                                 size_t capacity)
{
    std::string output(capacity, '\0');
    size_t length = 0;
    if (!(cryptor.*operation)(input.data(), input.size(), output.data(), capacity, length) ||
        length > capacity)
        return std::nullopt;
    output.resize(length);
    return output;
}

size_t RsaCapacity(IRsaCryptor& cryptor)
{
    return static_cast<size_t>(std::max(cryptor.GetKeySize(), 0)) + 1;
}

} // namespace

namespace Kestrova::WebServices {

OAuth2TokenSpec::OAuth2TokenSpec() : mpImp(std::make_unique<OAuth2TokenSpecImp>()) {}

OAuth2TokenSpec::OAuth2TokenSpec(const OAuth2TokenSpec& other)
    : mpImp(std::make_unique<OAuth2TokenSpecImp>(*other.mpImp))
{}

OAuth2TokenSpec::~OAuth2TokenSpec() = default;

int OAuth2TokenSpec::GetType() const
{
    return mpImp->GetType();
}

int OAuth2TokenSpec::GetScope(wchar_t* buffer, int size) const
{
    return CopyToBuffer(mpImp->GetScope(), buffer, size);
}

OAuth2Token::OAuth2Token() : mpImp(std::make_unique<OAuth2TokenImp>()) {}

OAuth2Token::~OAuth2Token() = default;

const wchar_t* OAuth2Token::GetToken() const
{
    return mpImp->GetToken();
}

OAuth2TokenSpec OAuth2Token::GetSpec() const
{
    return mpImp->GetSpec();
}

} // namespace Kestrova::WebServices

bool OAuth2TokenSpecImp::FromJson(const Json::Value& json)
{
    return json.isObject() && Convert([&] {
               mnType = json["type"].asInt();
               msScope = ReadWideText(json["scope"]);
               mbLegacy = json["legacy"].asBool();
           });
}

bool OAuth2TokenSpecImp::FromJson(const char* text)
{
    Json::Value json;
    return ParseJson(TextOf(text), json) && FromJson(json);
}

bool OAuth2TokenSpecImp::ToJson(Json::Value& json) const
{
    return Convert([&] {
        json["type"] = mnType;
        json["scope"] = WriteWideText(msScope);
        json["legacy"] = mbLegacy;
    });
}

bool OAuth2TokenImp::FromJson(const Json::Value& json, const Cryptor& cryptor)
{
    if (!json.isObject())
        return false;
    // A spec that is no object reads as missing, as any member of the wrong type does: the token stays
    // usable.
    const Json::Value& spec = json["OAuth2TokenSpec"];
    if (spec.isObject() && !mSpec.mpImp->FromJson(spec))
        return false;

    const auto token = CatchAll([&]() -> std::optional<std::wstring> {
        if (const std::string plain = json["OAuth2AccessToken"].asString(); !plain.empty())
            return StdStringUtil::DecodeUtf8(plain);
        if (!cryptor)
            return std::nullopt;
        const std::string cipher = StdStringUtil::FromBase64(json["EncryptedOAuth2AccessToken"].asString());
        const auto plain = UsesRsa() ? Apply(*cryptor, &IRsaCryptor::Decrypt, cipher, RsaCapacity(*cryptor))
                                     : Apply(*cryptor, &IRsaCryptor::DecryptAES, cipher, cipher.size());
        return plain ? StdStringUtil::DecodeUtf8(*plain) : std::nullopt;
    });
    if (token)
        msToken = *token;
    return token.has_value();
}

bool OAuth2TokenImp::ToJson(Json::Value& json, const Cryptor& cryptor) const
{
    return CatchAll([&] {
        const std::string plain = WriteWideText(msToken).asString();
        if (cryptor) {
            const auto cipher = UsesRsa()
                                    ? Apply(*cryptor, &IRsaCryptor::Encrypt, plain, RsaCapacity(*cryptor))
                                    : Apply(*cryptor, &IRsaCryptor::EncryptAES, plain, 2 * plain.size());
            if (!cipher)
                return false;
            json["EncryptedOAuth2AccessToken"] =
                StdStringUtil::ToBase64(cipher->data(), static_cast<int>(cipher->size()));
        } else {
            json["OAuth2AccessToken"] = plain;
        }
        return mSpec.mpImp->ToJson(json["OAuth2TokenSpec"] = Json::objectValue);
    });
}

bool OAuth2TokenImp::ToJson(std::string& text) const
{
    Json::Value json;
    const bool written = ToJson(json, nullptr);
    text = written ? WriteJson(json) : std::string();
    return written;
}

bool OAuth2TokenImp::UsesRsa() const
{
    return mSpec.GetType() == static_cast<int>(OAuth2TokenType::RT);
}
