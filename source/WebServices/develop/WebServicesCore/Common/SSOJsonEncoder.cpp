#include "Common/SSOJsonEncoder.h"

#include "Common/InternalServices.h"
#include "Common/JsonUtil.h"
#include "Common/SSOUtil.h"
#include "Common/WebServicesConfigurationImp.h"
#include "StdUtil/Format.h"
#include "StdUtil/StdStringUtil.h"

#include <ctime>

using namespace Kestrova::WebServices;

namespace Kestrova::SSO {
namespace {

using Field = WebServicesConfigurationImp::Field;

// In the order of the fields. Whatever a key says, the value is the text as the host set it.
constexpr const char* kConfigurationKeys[] = {
    "encryptedConsumerKey",
    "encryptedConsumerSecret",
    "serialNumber",
    "productLineCode",
    "upiRelease",
    "upiMaster",
    "upiBuild",
    "featureName",
    "featureVersion",
    "encryptedOAuth2ConsumerKey",
    "encryptedOAuth2ConsumerSecret",
    "oauth2AccessTokenScope",
};
static_assert(std::size(kConfigurationKeys) == Field::kFieldCount);

void Sign(const std::string& payload, IRsaCryptor& cryptor, Log::ILogger* logger, Json::Value& authorization)
{
    char signature[256];
    size_t length = 0;
    if (cryptor.SignMessage(payload.data(), payload.size(), signature, sizeof signature, length) &&
        length <= sizeof signature) {
        authorization["Signature"] = StdUtil::StdStringUtil::ToBase64(signature, static_cast<int>(length));
    } else if (logger) {
        StdUtil::WriteLog(logger, Log::LogLevel::Error, "Failed to sign message. Error: %1%",
                          SSOUtil::GetLastErrorMessage(cryptor, 256));
    }
}

} // namespace

bool SSOJsonEncoder::EncodeRequest(const std::string& sessionId, const std::string& messageId,
                                   const Json::Value& body, std::string& text, IRsaCryptor* cryptor,
                                   Log::ILogger* logger)
{
    // Keys that are never copied, for a request's worth of allocations less.
    using Key = Json::StaticString;
    Json::Value envelope;
    Json::Value& payload = envelope[Key("Payload")];
    payload[Key("Type")] = Key("request");
    payload[Key("SessionId")] = sessionId;
    payload[Key("MessageId")] = messageId;
    payload[Key("Body")] = body.isNull() ? Json::Value(Json::objectValue) : body;

    Json::Value& authorization = envelope[Key("Authorization")];
    if (cryptor && SSOUtil::IsSignatureRequired(messageId))
        Sign(WriteJson(payload), *cryptor, logger, authorization);
    authorization[Key("Timestamp")] = Json::Int64{std::time(nullptr)};

    text = WriteJson(envelope);
    return true;
}

bool SSOJsonEncoder::DecodeResponse(const std::string& text, bool& result, Json::Value& body)
{
    result = false;
    body = Json::Value();
    Json::Value envelope;
    return SSOUtil::StringToJson(text, envelope) && Convert([&] {
               result = envelope["Result"].asBool();
               body.swap(envelope["Body"]);
           });
}

bool SSOJsonEncoder::DecodeEvent(const std::string& text, std::string& messageId, Json::Value& body)
{
    messageId.clear();
    body = Json::Value();
    Json::Value event;
    return SSOUtil::StringToJson(text, event) && Convert([&] {
               messageId = event["MessageId"].asString();
               body.swap(event["Body"]);
           });
}

bool SSOJsonEncoder::WebServicesConfigurationToJson(const WebServicesConfiguration& configuration,
                                                    Json::Value& json)
{
    return Convert([&] {
        const auto values = InternalServices::GetImpObj(&configuration)->GetValues();
        json["server"] = static_cast<int>(values.server);
        for (size_t field = 0; field < Field::kFieldCount; ++field)
            json[kConfigurationKeys[field]] = WriteWideText(values.texts[field]);
    });
}

bool SSOJsonEncoder::JsonToWebServicesConfiguration(const Json::Value& json,
                                                    WebServicesConfiguration& configuration)
{
    return Convert([&] {
        WebServicesConfigurationImp& imp = *InternalServices::GetImpObj(&configuration);
        imp.SetServer(static_cast<Server>(json["server"].asInt()));
        for (size_t field = 0; field < Field::kFieldCount; ++field)
            imp.SetText(static_cast<Field>(field), ReadWideText(json[kConfigurationKeys[field]]));
    });
}

} // namespace Kestrova::SSO
