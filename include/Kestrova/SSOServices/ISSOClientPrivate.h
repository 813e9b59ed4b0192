#pragma once

#include <Kestrova/StdUtil/RetrySchedule.h>
#include <Kestrova/WebServices/Types.h>
#include <Kestrova/WebServices/WebServicesConfiguration.h>

#include <chrono>
#include <map>
#include <string>

namespace Kestrova::SSOServices {

/// For trusted components of the product family. The order of its operations is fixed.
/// The general rules are in <Kestrova/SSOClient.h>.
///
/// An operation asks the server with a limit of 15 s and fails unless the module is initialised, except that
/// local ones and those marked "any time" work without Initialize.
class ISSOClientPrivate
{
public:
    using Server = WebServices::Server;
    using Configuration = WebServices::WebServicesConfiguration;

    virtual ~ISSOClientPrivate() = default;

    /// Local, and always empty: use the form with an authenticator.
    virtual std::wstring GetLoginInfo() = 0;

    virtual std::wstring GetUrl(WebServices::WebServicesUrlCode code) = 0;
    virtual std::wstring GetUrl(std::wstring key) = 0;

    virtual std::map<std::wstring, std::wstring> GetUrlOverrides(Server server) = 0;
    /// These two are true if the server answered at all. The overrides are replayed to a restarted server if
    /// the host has set a configuration.
    virtual bool SetUrlOverrides(Server server, const std::map<std::wstring, std::wstring>& overrides) = 0;
    virtual bool ClearUrlOverrides(Server server) = 0;

    /// Local. "Unknown", and the value -1, stand for what is none of the three environments.
    virtual std::wstring ServerToServerName(Server server) = 0;
    virtual Server ServerNameToServer(std::wstring name) = 0;

    virtual std::wstring Encrypt(const std::wstring& text) = 0;
    virtual void GetCurrentConfigurationConsumerKey(std::wstring& consumerKey,
                                                    std::wstring& encryptedConsumerSecret) = 0;

    /// Local. The log file is the default one, whatever the log configuration says.
    virtual std::wstring GetSettingsPath() = 0;
    virtual std::wstring GetLoginStateFile() = 0;
    virtual std::wstring GetLogFile() = 0;

    /// Local, and always empty.
    virtual std::wstring GetCachePath(std::wstring) = 0;
    virtual std::wstring GetCacheFile(std::wstring) = 0;

    virtual StdUtil::RetrySchedule GetActiveOAuth2TokenRefreshRetrySchedule() = 0;
    /// Not replayed to a restarted server.
    virtual bool SetOAuth2TokenRefreshRetrySchedule(const StdUtil::RetrySchedule& schedule) = 0;

    /// Local. Empty if the name holds a slash or a NUL.
    virtual std::wstring GetLoginStateCacheFile(std::wstring userName, Server server) = 0;
    virtual std::wstring GetLoginStateCacheFile(std::wstring userName, Server server, bool local) = 0;

    virtual bool RestoreLogin(bool forceReload) = 0;

    /// Calls this process's observers on the calling thread. With `interProcess` it first asks the server to
    /// pass the event on to the other hosts.
    virtual void RaiseEvent(WebServices::WebServicesPrivateCore::WebServicesEvent event,
                            bool interProcess) = 0;

    /// Local.
    virtual std::string ToJsonString(const Configuration* configuration) = 0;
    virtual bool FromJsonString(Configuration* configuration, const std::string& text) = 0;
    virtual bool Equals(const Configuration& left, const Configuration& right) = 0;

    /// Local. One lock for the whole machine, not recursive. Hold it for well under a second: after waiting
    /// that long, the next caller takes it over. Both are true if the lock can't be opened at all.
    virtual bool LockLoginStateFile() = 0;
    virtual bool UnlockLoginStateFile() = 0;

    /// Any time. Adds the members of the server's answer to `details`.
    virtual bool Ping(std::map<std::string, std::string>& details) = 0;
    /// Any time. JSON text.
    virtual std::string GetClientInfo() = 0;

    /// Local. Discards the events that have not been delivered yet.
    virtual void ClearEventQueue() = 0;

    /// Any time. Asks the server to stop answering, in order to try out the recovery from that.
    virtual bool FreezeSSOServerProcess(WebServices::AuthenticatorFunction authenticator) = 0;

    /// Local. How long the server must have been silent before a request that timed out has it pinged and,
    /// if that fails, killed. 120 s at first; less than 15 s is refused.
    virtual std::chrono::seconds GetKillFrozenServerTimeout() = 0;
    virtual bool SetKillFrozenServerTimeout(std::chrono::seconds timeout) = 0;

    /// 30 s.
    virtual std::wstring GetLoginInfo(WebServices::AuthenticatorFunction authenticator) = 0;

    /// Any time. JSON text.
    virtual std::string GetSessionState() = 0;
};

} // namespace Kestrova::SSOServices
