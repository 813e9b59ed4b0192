#pragma once

#include "Common/OAuth2Token.h"

#include <Kestrova/WebServices/Types.h>

#include <string>
#include <vector>

namespace Kestrova::WebServices {

inline constexpr wchar_t kWebServicesSubDir[] = L"Kestrova/Web Services";
inline constexpr wchar_t kLoginStateFileName[] = L"LoginState.xml";
inline constexpr wchar_t kWebServicesLogConfigFile[] = L"WebServices.logconfig";
inline constexpr wchar_t kLogSubDir[] = L"Log";
inline constexpr wchar_t kLogFileName[] = L"WebServices.log";
inline constexpr wchar_t kEnvWebServicesLogFileDir[] = L"KVWS_LOGFILEDIR";
inline constexpr wchar_t kEnvWebServicesLogLevel[] = L"KVWS_LOGLEVEL";

class WebServicesCoreUtil
{
public:
    /// The user's settings folder, which is not created here.
    static std::wstring GetSettingsPath();

    /// The default folder and file. Where records really go is up to the log configuration.
    static std::wstring GetLogFilePath();
    static std::wstring GetLogFile();

    /// If `configFile` does not exist, it is taken as a name to look for.
    static bool SetupLog(const std::wstring& configFile);

    /// Looks around the host's executable. Appends the folders that it searched to `searchedFolders`, if
    /// given.
    static std::wstring LocateLogConfigFile(const std::wstring& fileName,
                                            std::vector<std::wstring>* searchedFolders);
    /// The same in `folders`, which may hold path variables.
    static std::wstring LocateFile(const std::wstring& fileName, std::vector<std::wstring> folders,
                                   std::vector<std::wstring>* searchedFolders);

    static std::wstring ServerToServerName(Server server);
    /// -1 if the name is none of the accepted spellings.
    static int ServerNameToServer(const std::wstring& name);

    /// The same for specs of the same type and scope.
    static std::wstring GenerateIdFromOAuth2TokenSpec(const OAuth2TokenSpec& spec);
};

} // namespace Kestrova::WebServices
