#include "StdUtil/StdProcessUtil.h"

#include "KvPlatform/Process.h"
#include "KvPlatform/Timing.h"
#include "StdUtil/StdDateTime.h"
#include "StdUtil/StdGeneralUtil.h"
#include "StdUtil/StdStringUtil.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <thread>

using namespace std::chrono_literals;

namespace Kestrova::StdUtil {
namespace {

using LaunchOption = StdProcessUtil::LaunchOption;

constexpr size_t kMaxGroupsExamined = 17;

bool Has(LaunchOption options, LaunchOption flag)
{
    return (static_cast<int>(options) & static_cast<int>(flag)) != 0;
}

bool HasSameFileName(std::string_view path, std::string_view otherPath)
{
    return !path.empty() && StdStringUtil::EqualsIgnoringCase(StdGeneralUtil::GetFileName(path),
                                                              StdGeneralUtil::GetFileName(otherPath));
}

std::vector<std::string> ToUtf8(const std::vector<std::wstring>& texts)
{
    std::vector<std::string> result;
    result.reserve(texts.size());
    for (const std::wstring& text : texts)
        result.push_back(StdStringUtil::WcharToString(text));
    return result;
}

long long FindOtherInstance(const std::wstring& exe)
{
    const std::vector<long long> pids = StdProcessUtil::GetPidOfExecutable(exe, false, true);
    return pids.empty() ? 0 : pids.front();
}

} // namespace

std::vector<long long> StdProcessUtil::GetPidOfExecutable(const std::wstring& exe, bool findAll,
                                                          bool excludeSelf)
{
    const std::string wanted = StdStringUtil::WcharToString(exe);
    std::vector<long long> pids =
        Platform::FindUserProcesses([&](const std::string& path) { return HasSameFileName(path, wanted); });
    if (excludeSelf)
        pids.erase(std::remove(pids.begin(), pids.end(), Platform::GetOwnProcessId()), pids.end());
    if (!findAll && !pids.empty())
        pids.resize(1);
    return pids;
}

bool StdProcessUtil::IsProcessRunning(long long pid, const std::wstring& exe, long& exitStatus)
{
    if (pid == 0 && !exe.empty())
        pid = FindOtherInstance(exe);

    const Platform::ProcessStatus status = Platform::ProbeProcess(pid);
    exitStatus = status.exitStatus;
    return IsProcessRunning(status, exe);
}

bool StdProcessUtil::IsProcessRunning(const Platform::ProcessStatus& status, const std::wstring& exe)
{
    if (!status.running)
        return false;
    // Unlike the listing, this test folds every letter that the host's locale knows, not only ASCII ones.
    return exe.empty() || status.executable.empty() ||
           StdStringUtil::EqualsIgnoringCase(
               StdGeneralUtil::GetFileName(StdStringUtil::CharToWString(status.executable)),
               StdGeneralUtil::GetFileName(exe));
}

bool StdProcessUtil::IsProcessRunning(long long pid)
{
    long exitStatus = 0;
    return IsProcessRunning(pid, {}, exitStatus);
}

bool StdProcessUtil::IsProcessRunning(const std::wstring& exe)
{
    long exitStatus = 0;
    return IsProcessRunning(0, exe, exitStatus);
}

bool StdProcessUtil::LaunchProcess(const std::wstring& exe, const std::vector<std::wstring>& args,
                                   LaunchOption option, const std::wstring&, long long& pid)
{
    pid = 0;
    const std::string file = StdStringUtil::WcharToString(exe);
    boost::system::error_code ignored;
    const auto status = boost::filesystem::status(file, ignored);
    if (!exists(status) || is_directory(status))
        return false;

    if (Has(option, LaunchOption::ForkExec))
        pid = Platform::LaunchChild(file, ToUtf8(args));
    else if (int launched = 0; LaunchProcessByNSWorkspace(exe, args, option, launched))
        pid = launched;
    return pid != 0;
}

bool StdProcessUtil::LaunchProcess(const std::string& exe, const std::vector<std::string>& args,
                                   LaunchOption option, long long& pid)
{
    return LaunchProcess(StdStringUtil::CharToWString(exe), StdStringUtil::StringToWString(args), option, {},
                         pid);
}

bool StdProcessUtil::LaunchProcessByNSWorkspace(const std::wstring& exe,
                                                const std::vector<std::wstring>& args, LaunchOption option,
                                                int& pid)
{
    long long instance = Has(option, LaunchOption::NoNewInstance) ? FindOtherInstance(exe) : 0;
    if (instance == 0)
        instance = Platform::LaunchDetached(StdStringUtil::WcharToString(exe), ToUtf8(args));
    if (instance == 0)
        return false;
    pid = static_cast<int>(instance);
    return true;
}

bool StdProcessUtil::WaitToQuit(const std::vector<long long>& pids, std::chrono::milliseconds timeout,
                                std::map<long long, long>* exitStatuses)
{
    const auto hasEnded = [&](long long pid) {
        long exitStatus = 0;
        if (IsProcessRunning(pid, {}, exitStatus))
            return false;
        if (exitStatuses)
            (*exitStatuses)[pid] = exitStatus;
        return true;
    };

    const Stopwatch stopwatch;
    for (std::vector<long long> left = pids; !left.empty();
         std::this_thread::sleep_for(Timing::kQuitPollInterval)) {
        left.erase(std::remove_if(left.begin(), left.end(), hasEnded), left.end());
        if (stopwatch.Elapsed() >= timeout)
            return left.empty();
    }
    return true;
}

bool StdProcessUtil::WaitToQuit(long long pid, std::chrono::milliseconds timeout, long& exitStatus)
{
    std::map<long long, long> exitStatuses{{pid, -1}};
    const bool ended = WaitToQuit({pid}, timeout, &exitStatuses);
    exitStatus = exitStatuses[pid];
    return ended;
}

bool StdProcessUtil::KillProcess(long long pid, const std::wstring& exe)
{
    return HasSameFileName(Platform::GetExecutableOfProcess(pid), StdStringUtil::WcharToString(exe)) &&
           Platform::KillProcess(pid);
}

bool StdProcessUtil::IsRunningAsAdmin()
{
    static const bool isAdmin = Platform::IsUserInGroup("admin", kMaxGroupsExamined);
    return isAdmin;
}

} // namespace Kestrova::StdUtil
