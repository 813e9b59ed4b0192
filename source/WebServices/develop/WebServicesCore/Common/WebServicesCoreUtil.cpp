#include "Common/WebServicesCoreUtil.h"

#include "KvLog/StdLogUtil.h"
#include "StdUtil/Format.h"
#include "StdUtil/StdGeneralUtil.h"
#include "StdUtil/StdStringUtil.h"

#include <boost/crc.hpp>
#include <boost/filesystem/operations.hpp>

#include <array>

using namespace Kestrova::StdUtil;

namespace Kestrova::WebServices {
namespace {

struct ServerNames
{
    Server server;
    std::array<const wchar_t*, 3> spellings; // The first is the display name.
};

constexpr ServerNames kServerNames[] = {
    {Server::Production, {L"Production", L"ProductionServer", L"Prod"}},
    {Server::Staging, {L"Staging", L"StagingServer", L"Stg"}},
    {Server::Development, {L"Development", L"DevelopmentServer", L"Dev"}},
};

const char* NameOf(OAuth2TokenType type)
{
    switch (type) {
    case OAuth2TokenType::Invalid:
        return "Invalid";
    case OAuth2TokenType::RT:
        return "RT";
    case OAuth2TokenType::JWT:
        return "JWT";
    }
    return "Unknown";
}

} // namespace

std::wstring WebServicesCoreUtil::GetSettingsPath()
{
    return StdGeneralUtil::JoinPath(StdGeneralUtil::GetAppDataPath(), kWebServicesSubDir);
}

std::wstring WebServicesCoreUtil::GetLogFilePath()
{
    return StdGeneralUtil::JoinPath(GetSettingsPath(), kLogSubDir);
}

std::wstring WebServicesCoreUtil::GetLogFile()
{
    return StdGeneralUtil::JoinPath(GetLogFilePath(), kLogFileName);
}

bool WebServicesCoreUtil::SetupLog(const std::wstring& configFile)
{
    const std::wstring file =
        StdGeneralUtil::Exists(configFile) ? configFile : LocateLogConfigFile(configFile, nullptr);
    if (file.empty())
        return false;

    std::wstring folder = StdGeneralUtil::GetEnvironmentVariable(kEnvWebServicesLogFileDir);
    if (folder.empty())
        folder = GetLogFilePath();
    boost::system::error_code ignored;
    boost::filesystem::create_directories(StdStringUtil::WcharToString(folder), ignored);

    return StdLogUtil::SetupLog(
        file, {}, kEnvWebServicesLogLevel,
        {{L"WebServicesDataPath", GetSettingsPath()}, {L"WebServicesLogFilePath", folder}});
}

std::wstring WebServicesCoreUtil::LocateLogConfigFile(const std::wstring& fileName,
                                                      std::vector<std::wstring>* searchedFolders)
{
    const std::wstring library = StdGeneralUtil::GetModuleDirPath(L"libKvWebServices-13.dylib");
    return LocateFile(fileName,
                      {L"%BundleResources%", L"%ExePath%", L"%ExePath%/..", L"%ExePath%/TestHarness", library,
                       StdGeneralUtil::JoinPath(library, L"TestHarness")},
                      searchedFolders);
}

std::wstring WebServicesCoreUtil::LocateFile(const std::wstring& fileName, std::vector<std::wstring> folders,
                                             std::vector<std::wstring>* searchedFolders)
{
    StdGeneralUtil::ExpandPathVariables(folders);
    StdStringUtil::RemoveDuplicates(folders, false);
    if (searchedFolders)
        searchedFolders->insert(searchedFolders->end(), folders.begin(), folders.end());

    std::wstring file;
    StdGeneralUtil::SearchFile(fileName, folders, file);
    return file;
}

std::wstring WebServicesCoreUtil::ServerToServerName(Server server)
{
    for (const ServerNames& names : kServerNames) {
        if (names.server == server)
            return names.spellings.front();
    }
    return L"Unknown";
}

int WebServicesCoreUtil::ServerNameToServer(const std::wstring& name)
{
    for (const ServerNames& names : kServerNames) {
        for (const wchar_t* spelling : names.spellings) {
            if (StdStringUtil::EqualsIgnoringCase(name, spelling))
                return static_cast<int>(names.server);
        }
    }
    return -1;
}

std::wstring WebServicesCoreUtil::GenerateIdFromOAuth2TokenSpec(const OAuth2TokenSpec& spec)
{
    std::wstring scope(static_cast<size_t>(spec.GetScope(nullptr, 0)) + 1, L'\0');
    scope.resize(static_cast<size_t>(spec.GetScope(scope.data(), static_cast<int>(scope.size()))));

    const std::string text = StdStringUtil::WcharToString(
        Format("{%1%};{%2%}", NameOf(static_cast<OAuth2TokenType>(spec.GetType())), scope));
    boost::crc_32_type crc;
    crc.process_bytes(text.data(), text.size());
    return std::to_wstring(crc.checksum());
}

} // namespace Kestrova::WebServices
