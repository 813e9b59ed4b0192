#include "KvSSOClient/Request.h"

#include "KvPlatform/CatchAll.h"
#include "StdUtil/StdStringUtil.h"

using Kestrova::StdUtil::StdStringUtil;

namespace Kestrova::SSO {
namespace {

template <class Result>
Result Read(const Json::Value& json, Result (Json::Value::*as)() const)
{
    return Platform::CatchAll([&] { return (json.*as)(); });
}

} // namespace

void RequestBody::Add(std::initializer_list<Member> members)
{
    for (const Member& member : members) {
        if (member.json)
            mJson[member.key] = *member.json;
        else
            mbEncodable = false;
    }
}

std::optional<Json::Value> RequestBody::ToJson(const std::wstring& text)
{
    const auto encoded = StdStringUtil::EncodeUtf8(text);
    return encoded ? std::optional(Json::Value(*encoded)) : std::nullopt;
}

std::optional<Json::Value> RequestBody::ToJson(const std::map<std::wstring, std::wstring>& texts)
{
    Json::Value object;
    for (const auto& [key, text] : texts) {
        const auto encodedKey = StdStringUtil::EncodeUtf8(key);
        const auto encodedText = StdStringUtil::EncodeUtf8(text);
        if (!encodedKey || !encodedText)
            return std::nullopt;
        object[*encodedKey] = *encodedText;
    }
    return object;
}

const Json::Value& Reply::Member(const char* key) const
{
    return mBody.isObject() ? mBody[key] : Json::Value::nullSingleton();
}

bool Reply::Bool(const char* key) const
{
    return Read(Member(key), &Json::Value::asBool);
}

int Reply::Int(const char* key) const
{
    return Read(Member(key), &Json::Value::asInt);
}

unsigned Reply::UInt(const char* key) const
{
    return Read(Member(key), &Json::Value::asUInt);
}

long long Reply::Int64(const char* key) const
{
    return Read(Member(key), &Json::Value::asInt64);
}

std::string Reply::Bytes(const char* key) const
{
    return Read(Member(key), &Json::Value::asString);
}

std::wstring Reply::Text(const char* key) const
{
    return StdStringUtil::Utf8ToWString(Bytes(key));
}

std::map<std::string, std::string> Reply::TextsOf(const Json::Value& object)
{
    std::map<std::string, std::string> texts;
    if (object.isObject()) {
        for (auto member = object.begin(); member != object.end(); ++member)
            texts[member.name()] = Read(*member, &Json::Value::asString);
    }
    return texts;
}

} // namespace Kestrova::SSO
