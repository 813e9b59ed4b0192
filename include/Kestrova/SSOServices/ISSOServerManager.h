#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace Kestrova::SSOServices {

/// Chooses and controls the server process. The order of its operations is fixed.
/// The general rules are in <Kestrova/SSOClient.h>.
///
/// Everything here works without Initialize. Set the executable and the server name before it. Hosts that
/// name the same process name and server name share one server.
///
/// A narrow getter copies its text, terminated and cut to `size` - 1 bytes, and returns the length copied.
/// With a null buffer it returns 0.
class ISSOServerManager
{
public:
    virtual ~ISSOServerManager() = default;

    /// Fills whichever buffers are given.
    virtual void GetSSOServerAppPath(wchar_t* appPath, int appPathSize, wchar_t* exeFile,
                                     int exeFileSize) = 0;
    /// `appPath` is the server's folder. `exeFile` is the program that is launched, and running servers are
    /// recognised by its file name, so it must not be a script, or a link to a file of another name.
    virtual void SetSSOServerAppPath(const wchar_t* appPath, const wchar_t* exeFile) = 0;
    virtual std::wstring GetSSOServerAppFile() = 0;
    virtual std::wstring GetSSOServerAppExeFile() = 0;

    /// Optional.
    virtual int GetSSOProcessName(char* buffer, int size) = 0;
    virtual void SetSSOProcessName(const char* name) = 0;

    /// Required: without it every request times out.
    virtual int GetSSOServerName(char* buffer, int size) = 0;
    virtual void SetSSOServerName(const char* name) = 0;
    /// The server name followed by ".Events".
    virtual int GetSSOEventServerName(char* buffer, int size) = 0;

    /// Starts the server unless it runs. With a positive `wait`, true only if it is ready within that time.
    /// `pid` is 0 if no process was found or launched.
    virtual bool StartSSOServerProcess(std::chrono::milliseconds wait, long long& pid) = 0;
    virtual bool StartSSOServerProcess(const std::vector<std::string>& extraArguments,
                                       std::chrono::milliseconds wait, long long& pid) = 0;

    /// Arguments for every launch. They appear in the log and in the process table, so put no secret in them.
    virtual bool GetSSOServerProcessArguments(std::vector<std::string>& arguments) = 0;
    virtual void SetSSOServerProcessArguments(const std::vector<std::string>& arguments) = 0;

    /// Waits up to 15 s for a server that has been launched but has not yet published itself.
    virtual bool IsSSOServerProcessRunning(long long& pid) = 0;
    virtual bool IsSSOServerProcessReady() = 0;

    /// Ask this host's server, or all servers of its executable, to quit. With a positive `wait` they block
    /// for up to twice that, and are true only if the servers have ended. If this host's server is not
    /// running, both do nothing and are true. Every host that shares the server loses it, in the middle of
    /// its requests and dialogs, so a host that may run beside another of the same server does not call
    /// these.
    virtual bool QuitSSOServerProcess(std::chrono::milliseconds wait) = 0;
    virtual bool QuitAllSSOServerProcesses(std::chrono::milliseconds wait) = 0;
};

} // namespace Kestrova::SSOServices
