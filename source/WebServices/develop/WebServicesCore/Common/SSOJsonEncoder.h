#pragma once

#include <Kestrova/Log/ILogger.h>
#include <Kestrova/WebServices/IRsaCryptor.h>
#include <Kestrova/WebServices/WebServicesConfiguration.h>

#include <json/forwards.h>

#include <string>

namespace Kestrova::SSO {

/// The envelopes of requests, replies and events, and the JSON form of a configuration.
class SSOJsonEncoder
{
public:
    /// Signs the payload if the message id calls for it. If that fails, the request is written unsigned.
    /// `cryptor` and `logger` may be null.
    static bool EncodeRequest(const std::string& sessionId, const std::string& messageId,
                              const Json::Value& body, std::string& text, WebServices::IRsaCryptor* cryptor,
                              Log::ILogger* logger);

    static bool DecodeResponse(const std::string& text, bool& result, Json::Value& body);
    static bool DecodeEvent(const std::string& text, std::string& messageId, Json::Value& body);

    /// False if a text has no UTF-8 encoding. Other members of `json` stay.
    static bool WebServicesConfigurationToJson(const WebServices::WebServicesConfiguration& configuration,
                                               Json::Value& json);

    /// On failure the fields before the offending member have their new values.
    static bool JsonToWebServicesConfiguration(const Json::Value& json,
                                               WebServices::WebServicesConfiguration& configuration);
};

} // namespace Kestrova::SSO
