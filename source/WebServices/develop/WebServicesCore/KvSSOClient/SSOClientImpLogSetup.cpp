#include "KvSSOClient/SSOClientImp.h"

#include "Common/WebServicesCoreUtil.h"
#include "KvLog/LoggerWrapper.h"
#include "KvLog/ModuleLoggers.h"
#include "KvSSOClient/SSOServerProcess.h"
#include "KvWebServicesCryptor/CryptorManager.h"
#include "StdUtil/StdGeneralUtil.h"
#include "StdUtil/StdProcessUtil.h"
#include "StdUtil/StdStringUtil.h"

using namespace Kestrova::Log;
using namespace Kestrova::StdUtil;
using namespace Kestrova::WebServices;

namespace {

constexpr wchar_t kKvSSOServicesModuleName[] = L"KvSSOServices";

struct LogState
{
    // Guards the rest, and the set-up itself. After the lifecycle mutex, before the cryptor manager's.
    std::recursive_mutex mMutex;
    bool mbLogSetup = false;
    std::map<std::wstring, std::shared_ptr<ILogger>> mLoggers;
};

LogState& State()
{
    static auto& state = *new LogState;
    return state;
}

} // namespace

const std::shared_ptr<ILogger>& SSOClientImp::mpLogger = *new auto(LoggerWrapper::Create(kModuleName));

bool SSOClientImp::SetupLog()
{
    const std::lock_guard lock(State().mMutex);
    if (State().mbLogSetup)
        return true;

    std::vector<std::wstring> searchedFolders;
    const std::wstring file = LocateLogConfigFile(searchedFolders);
    const std::wstring searched = StdStringUtil::Join(searchedFolders, L"\n", false);
    if (file.empty()) {
        PrintLine("Failed to locate log configuration file %1% in the following search paths:\n%2%",
                  kWebServicesLogConfigFile, searched);
        return false;
    }

    State().mbLogSetup = WebServicesCoreUtil::SetupLog(file);
    LogInfo("Log configuration file %1% was located after searching the following search paths:\n%2%", file,
            searched);
    LogInfo("%1% module loaded (Version: %2% Config: %3% Elevated: %4% File: %5%)", kModuleName,
            KVSSO_VERSION, StdGeneralUtil::GetCurrentBuildConfiguration(),
            StdProcessUtil::IsRunningAsAdmin() ? "Yes" : "No",
            StdGeneralUtil::GetModuleFilePath(kModuleName));
    CryptorManager::SetLogger(mpLogger);
    return State().mbLogSetup;
}

std::shared_ptr<ILogger> SSOClientImp::GetLogger(const std::wstring& name)
{
    const std::lock_guard lock(State().mMutex);
    SetupLog();
    std::shared_ptr<ILogger>& logger = State().mLoggers[name];
    if (!logger)
        logger = LoggerWrapper::Create(name.c_str());
    return logger;
}

std::wstring SSOClientImp::LocateLogConfigFile(std::vector<std::wstring>& searchedFolders)
{
    return WebServicesCoreUtil::LocateFile(kWebServicesLogConfigFile,
                                           {StdGeneralUtil::GetFrameworkResourcePath(kModuleName),
                                            StdGeneralUtil::GetFrameworkDirPath(kModuleName),
                                            GetSSOServicesFrameworkPath(), L"%ExePath%",
                                            StdGeneralUtil::GetBundleResourcesDirPathInBundleFile(
                                                SSOServerProcess::GetSettings().msServerAppPath)},
                                           &searchedFolders);
}

std::wstring SSOClientImp::GetSSOServicesFrameworkPath()
{
    return StdGeneralUtil::GetFrameworkDirPath(kKvSSOServicesModuleName);
}
