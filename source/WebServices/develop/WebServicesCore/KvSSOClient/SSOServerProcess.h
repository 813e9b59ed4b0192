#pragma once

#include "StdUtil/AppStateManager.h"

#include <chrono>
#include <string>
#include <vector>

/// Finds, starts and stops the server process. Any thread may use it; everything blocks the caller.
class SSOServerProcess
{
public:
    using milliseconds = std::chrono::milliseconds;
    using Cancellation = Kestrova::Platform::Cancellation;

    /// What the host has set.
    struct Settings
    {
        std::string msProcessName;
        std::string msServerName;
        std::string msEventServerName;
        std::wstring msServerAppPath;
        std::wstring msServerAppExeFile;
        std::wstring msServerAppExeFileName;
        std::vector<std::string> mSSOServerProcessArgs;
    };

    static Settings GetSettings();
    static void SetProcessName(std::string name);
    static void SetServerName(std::string name);
    static void SetSSOServerAppPath(std::wstring appPath, std::wstring appExeFile);
    static void GetSSOServerAppPath(std::wstring& appPath, std::wstring& appExeFile);
    static void SetSSOServerProcessArguments(const std::vector<std::string>& args);

    /// Whether this client's server is starting or running; if not, `pid` is 0. Waits up to 15 s for a server
    /// process that has not published itself yet.
    static bool IsRunning(long long& pid, Kestrova::StdUtil::AppInstance& instance,
                          const Cancellation& cancellation = {});
    static bool IsRunning(long long& pid);
    static Kestrova::StdUtil::AppState GetAppStateAndPid(long long& pid);
    static bool IsReady();
    /// Whether that process is alive and its record says Running. Cheap enough for every request.
    static bool IsServing(long long pid);
    /// Closes the descriptors that IsServing keeps, for the last Uninitialize. The next call opens them anew.
    static void CloseHandles();

    /// Launches the server unless it runs and, with a positive `wait`, waits for it to be ready. A server
    /// that keeps failing to get ready is killed.
    static bool Start(const std::vector<std::string>& args, milliseconds wait, long long& pid,
                      const Cancellation& cancellation = {});

    /// These launch one more instance of the server, whose command line tells it to end the others.
    static bool Quit(bool all, milliseconds wait);
    static bool QuitUsingCommandLine(bool all, milliseconds wait);

    /// Whether the process ran the server's executable, was killed, and has ended.
    static bool Kill(long long pid);

private:
    /// The live records of the server's executable, whatever their process name or state; none while no
    /// executable is set.
    static std::vector<Kestrova::StdUtil::AppInstance> GetAllInstances(const Settings& settings);
};
