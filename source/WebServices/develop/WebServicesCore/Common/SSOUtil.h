#pragma once

#include "StdUtil/AppStateManager.h"

#include <Kestrova/WebServices/IRsaCryptor.h>
#include <Kestrova/WebServices/Types.h>

#include <json/forwards.h>

#include <string>
#include <string_view>
#include <vector>

namespace Kestrova::SSO {

using WebServices::WebServicesPrivateCore::WebServicesEvent;

inline constexpr auto kUnknownEvent = static_cast<WebServicesEvent>(-1);

class SSOUtil
{
public:
    /// Never throws.
    static bool StringToJson(const std::string& text, Json::Value& json);

    static bool IsSignatureRequired(std::string_view messageId);

    /// Without regard to case; kUnknownEvent if nothing matches.
    static WebServicesEvent SSOMessageIdToWebServicesEvent(std::string_view messageId);

    /// Null if there are none. Throws std::invalid_argument for a negative length, or a length without bytes.
    static Json::Value RequestParamsToJson(const WebServices::RequestParam* params, int count);

    /// The cryptor's text, cut to fit `bufferSize` bytes. A host's cryptor is not trusted to terminate it.
    static std::string GetLastErrorMessage(WebServices::IRsaCryptor& cryptor, size_t bufferSize);

    /// The live records of that executable, whatever their process names and states.
    static std::vector<StdUtil::AppInstance> GetAllSSOServerInstances(const std::wstring& exe,
                                                                      bool excludeSelf);

    /// These only build paths; nothing on disk is touched. A `name` that could lead out of the folder gives
    /// the empty text.
    static std::wstring GetLoginStateFile();
    static std::wstring GetLoginStateCacheFolder(WebServices::Server server, bool local);
    static std::wstring GetLoginStateCacheFile(const std::wstring& name, WebServices::Server server,
                                               bool local);
};

} // namespace Kestrova::SSO
