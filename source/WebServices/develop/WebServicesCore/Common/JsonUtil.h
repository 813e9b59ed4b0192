#pragma once

#include "KvPlatform/CatchAll.h"

#include <json/value.h>

#include <string>
#include <string_view>

namespace Kestrova::SSO {

/// False for anything that does not parse, however deeply it is nested.
bool ParseJson(std::string_view text, Json::Value& json);

/// With jsoncpp's default writer. Signatures cover this very text, so its settings are part of the protocol.
std::string WriteJson(const Json::Value& json);

/// Empty if the text is not UTF-8. Throws for an array or an object.
std::wstring ReadWideText(const Json::Value& json);

/// Throws if the text has no UTF-8 encoding.
Json::Value WriteWideText(std::wstring_view text);

/// Runs the steps of a conversion, and gives false if one of them throws, as jsoncpp does for a member of
/// the wrong type or range.
template <class Steps>
bool Convert(Steps&& steps)
{
    return Platform::CatchAll([&] {
        steps();
        return true;
    });
}

} // namespace Kestrova::SSO
