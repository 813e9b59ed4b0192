#include "Common/JsonUtil.h"

#include "StdUtil/StdStringUtil.h"

#include <json/reader.h>
#include <json/writer.h>

#include <array>
#include <atomic>
#include <memory>
#include <sstream>

using Kestrova::StdUtil::StdStringUtil;

namespace Kestrova::SSO {
namespace {

const Json::CharReaderBuilder& MakeReaderSettings()
{
    auto& settings = *new Json::CharReaderBuilder;
    settings["collectComments"] = false;
    return settings;
}

/// A few readers or writers kept for the next message, since making one reads all its settings anew. Each is
/// used by one thread at a time; when all are in use, another is made for the moment.
template <class T>
class Spares
{
public:
    /// Null if none is free.
    std::unique_ptr<T> Take()
    {
        for (auto& slot : mSlots) {
            if (T* spare = slot.exchange(nullptr))
                return std::unique_ptr<T>(spare);
        }
        return nullptr;
    }

    void Give(std::unique_ptr<T> spare)
    {
        for (auto& slot : mSlots) {
            if (T* empty = nullptr; slot.compare_exchange_strong(empty, spare.get())) {
                spare.release();
                return;
            }
        }
    }

private:
    std::array<std::atomic<T*>, 8> mSlots{};
};

// Never destroyed: any thread may read or write a message at exit.
template <class T>
Spares<T>& SparesOf()
{
    static auto& spares = *new Spares<T>;
    return spares;
}

} // namespace

bool ParseJson(std::string_view text, Json::Value& json)
{
    return Platform::CatchAll([&] {
        std::unique_ptr<Json::CharReader> reader = SparesOf<Json::CharReader>().Take();
        if (!reader) {
            static const auto& settings = MakeReaderSettings();
            reader.reset(settings.newCharReader());
        }
        const bool parsed = reader->parse(text.data(), text.data() + text.size(), &json, nullptr);
        // Not after a throw, which may leave a reader half way through.
        SparesOf<Json::CharReader>().Give(std::move(reader));
        return parsed;
    });
}

std::string WriteJson(const Json::Value& json)
{
    static const auto& settings = *new Json::StreamWriterBuilder;
    std::unique_ptr<Json::StreamWriter> writer = SparesOf<Json::StreamWriter>().Take();
    if (!writer)
        writer.reset(settings.newStreamWriter());
    std::ostringstream text;
    writer->write(json, &text);
    SparesOf<Json::StreamWriter>().Give(std::move(writer));
    return std::move(text).str();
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
