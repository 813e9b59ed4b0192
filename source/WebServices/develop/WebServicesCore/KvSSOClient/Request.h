#pragma once

#include <json/value.h>

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <type_traits>

namespace Kestrova::SSO {

/// The body of a request. If a text in it has no UTF-8 encoding, the request fails without being sent.
class RequestBody
{
public:
    struct Member
    {
        template <class Value>
        Member(const char* name, const Value& value) : key(name), json(ToJson(value))
        {}

        const char* key;
        std::optional<Json::Value> json;
    };

    RequestBody() = default;
    RequestBody(std::initializer_list<Member> members) { Add(members); }

    void Add(std::initializer_list<Member> members);

    bool IsEncodable() const { return mbEncodable; }
    const Json::Value& GetJson() const { return mJson; }

private:
    static std::optional<Json::Value> ToJson(const std::wstring& text);
    /// Null, not an empty object, for an empty map.
    static std::optional<Json::Value> ToJson(const std::map<std::wstring, std::wstring>& texts);

    template <class Value>
    static std::optional<Json::Value> ToJson(const Value& value)
    {
        static_assert(!std::is_pointer_v<Value>, "a pointer would be sent as a bool");
        if constexpr (std::is_enum_v<Value>)
            return Json::Value(static_cast<int>(value));
        else if constexpr (std::is_same_v<Value, long long>)
            return Json::Value(Json::Int64{value});
        else
            return Json::Value(value);
    }

    Json::Value mJson;
    bool mbEncodable = true;
};

/// What came of a request. Whatever shape the server gave it, reading never fails: a member that is missing,
/// or of the wrong type or range, reads as false, 0 or empty, and so does all of a reply that never came.
class Reply
{
public:
    Reply() = default;
    Reply(bool result, Json::Value body) : mbAnswered(true), mbResult(result), mBody(std::move(body)) {}

    bool Answered() const { return mbAnswered; }
    bool Succeeded() const { return mbResult; }
    /// For members that count only if the server reports success.
    Reply IfSucceeded() const { return mbResult ? *this : Reply(); }

    const Json::Value& Body() const { return mBody; }
    const Json::Value& Member(const char* key) const;

    bool Bool(const char* key) const;
    int Int(const char* key) const;
    unsigned UInt(const char* key) const;
    long long Int64(const char* key) const;
    std::string Bytes(const char* key) const;
    std::wstring Text(const char* key) const;

    /// Every member of `object` as a text.
    static std::map<std::string, std::string> TextsOf(const Json::Value& object);

private:
    bool mbAnswered = false;
    bool mbResult = false;
    Json::Value mBody;
};

} // namespace Kestrova::SSO
