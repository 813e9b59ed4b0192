#include "Common/JsonUtil.h"

#include "StdUtil/StdStringUtil.h"

#include <json/reader.h>
#include <json/writer.h>

using Kestrova::StdUtil::StdStringUtil;

namespace Kestrova::SSO {
namespace {

const Json::CharReaderBuilder& MakeReaderSettings()
{
    auto& settings = *new Json::CharReaderBuilder;
    settings["collectComments"] = false;
    return settings;
}

} // namespace

bool ParseJson(std::string_view text, Json::Value& json)
{
    static const auto& settings = MakeReaderSettings();
    return Platform::CatchAll([&] {
        const std::unique_ptr<Json::CharReader> reader(settings.newCharReader());
        return reader->parse(text.data(), text.data() + text.size(), &json, nullptr);
    });
}

std::string WriteJson(const Json::Value& json)
{
    static const auto& settings = *new Json::StreamWriterBuilder;
    return Json::writeString(settings, json);
}

std::wstring ReadWideText(const Json::Value& json)
{
    return StdStringUtil::Utf8ToWString(json.asString());
}

Json::Value WriteWideText(std::wstring_view text)
{
    return StdStringUtil::EncodeUtf8(text).value();
}

} // namespace Kestrova::SSO
