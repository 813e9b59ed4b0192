#include "Common/HostBuffers.h"
#include "KvSSOClient/Facades.h"
#include "KvSSOClient/Guarded.h"
#include "KvSSOClient/SSOClientImp.h"
#include "KvSSOClient/SSOServerProcess.h"

using namespace Kestrova::WebServices;
using std::chrono::milliseconds;

namespace Kestrova::SSO {
namespace {

class SSOServerManager final : public SSOServices::ISSOServerManager
{
public:
    void GetSSOServerAppPath(wchar_t* appPath, int appPathSize, wchar_t* exeFile, int exeFileSize) override
    {
        Guarded([&] {
            std::wstring folder;
            std::wstring executable;
            SSOServerProcess::GetSSOServerAppPath(folder, executable);
            CopyToBuffer(folder, appPath, appPathSize);
            CopyToBuffer(executable, exeFile, exeFileSize);
        });
    }

    void SetSSOServerAppPath(const wchar_t* appPath, const wchar_t* exeFile) override
    {
        Guarded([&] { SSOServerProcess::SetSSOServerAppPath(TextOf(appPath), TextOf(exeFile)); });
    }

    std::wstring GetSSOServerAppFile() override
    {
        return Guarded([] { return SSOServerProcess::GetSettings().msServerAppPath; });
    }

    std::wstring GetSSOServerAppExeFile() override
    {
        return Guarded([] { return SSOServerProcess::GetSettings().msServerAppExeFile; });
    }

    int GetSSOProcessName(char* buffer, int size) override
    {
        return CopyToNarrowBuffer(Guarded(SSOClientImp::GetSSOProcessName), buffer, size);
    }

    void SetSSOProcessName(const char* name) override
    {
        Guarded([&] { SSOClientImp::SetSSOProcessName(TextOf(name)); });
    }

    int GetSSOServerName(char* buffer, int size) override
    {
        return CopyToNarrowBuffer(Guarded(SSOClientImp::GetSSOServerName), buffer, size);
    }

    void SetSSOServerName(const char* name) override
    {
        Guarded([&] { SSOClientImp::SetSSOServerName(TextOf(name)); });
    }

    int GetSSOEventServerName(char* buffer, int size) override
    {
        return CopyToNarrowBuffer(Guarded(SSOClientImp::GetSSOEventServerName), buffer, size);
    }

    bool StartSSOServerProcess(milliseconds wait, long long& pid) override
    {
        return StartSSOServerProcess({}, wait, pid);
    }

    bool StartSSOServerProcess(const std::vector<std::string>& extraArguments, milliseconds wait,
                               long long& pid) override
    {
        return Guarded([&] { return SSOServerProcess::Start(extraArguments, wait, pid); });
    }

    bool GetSSOServerProcessArguments(std::vector<std::string>& arguments) override
    {
        return Guarded([&] {
            arguments = SSOServerProcess::GetSettings().mSSOServerProcessArgs;
            return true;
        });
    }

    void SetSSOServerProcessArguments(const std::vector<std::string>& arguments) override
    {
        Guarded([&] { SSOServerProcess::SetSSOServerProcessArguments(arguments); });
    }

    bool IsSSOServerProcessRunning(long long& pid) override
    {
        return Guarded([&] { return SSOServerProcess::IsRunning(pid); });
    }

    bool IsSSOServerProcessReady() override { return Guarded(SSOServerProcess::IsReady); }

    bool QuitSSOServerProcess(milliseconds wait) override
    {
        return Guarded([&] { return SSOServerProcess::Quit(false, wait); });
    }

    bool QuitAllSSOServerProcesses(milliseconds wait) override
    {
        return Guarded([&] { return SSOServerProcess::Quit(true, wait); });
    }
};

} // namespace

std::shared_ptr<SSOServices::ISSOServerManager> MakeSSOServerManager()
{
    return std::make_shared<SSOServerManager>();
}

} // namespace Kestrova::SSO
