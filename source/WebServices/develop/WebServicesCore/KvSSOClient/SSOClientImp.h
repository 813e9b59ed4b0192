/*
 * Declares the client that turns the host's calls into named requests with a JSON body, sends them
 * to a separate server process and unpacks the replies. Instance requests go through Ask; static
 * ones that need the server take the current session and use SendAndReceiveStatic, so they work
 * without a client. Settings that a new server process must learn again are kept in the members at
 * the end and replayed after a restart. Locks are taken in the order lifecycle mutex, mMutex,
 * session mutex. The timer and event callbacks receive a weak_ptr, so they do not prolong the
 * client's life.
 */
#pragma once

#include "Common/NetworkCookie.h"
#include "Common/OAuth2Token.h"
#include "KvSSOClient/AppModalState.h"
#include "KvSSOClient/ObserverList.h"
#include "KvSSOClient/Periods.h"
#include "KvSSOClient/Request.h"
#include "KvSSOClient/ServerSession.h"
#include "StdUtil/StdSafeContainers.h"
#include "StdUtil/Timer.h"

#include <Kestrova/SSOClient.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

/// The client behind the host's interfaces. One instance is current from the first Initialize to the last
/// Uninitialize; the static operations work without one. Each duty has its own source file, and any thread
/// may call anything. Callers share ownership of the instance for as long as their call lasts.
class SSOClientImp : public std::enable_shared_from_this<SSOClientImp>
{
public:
    using milliseconds = std::chrono::milliseconds;
    using AuthenticatorFunction = Kestrova::WebServices::AuthenticatorFunction;
    using CacheType = Kestrova::WebServices::CacheType;
    using Configuration = Kestrova::WebServices::WebServicesConfiguration;
    using Server = Kestrova::WebServices::Server;
    using WebServicesEvent = Kestrova::WebServices::WebServicesPrivateCore::WebServicesEvent;
    using UrlOverrides = std::map<std::wstring, std::wstring>;
    using Reply = Kestrova::SSO::Reply;
    using RequestBody = Kestrova::SSO::RequestBody;
    using ServerSession = Kestrova::SSO::ServerSession;

    // The session is made elsewhere and shared. It can therefore outlive this client, or be in use
    // by a static operation while the client comes or goes.
    explicit SSOClientImp(std::shared_ptr<ServerSession> session);

    // Lifecycle

    static bool Initialize(bool enableOAuth2, bool deferInstanceInit);
    // Take care with the argument type when calling this pair. A wide string cannot become a const
    // char*, but it does convert to bool, so it would choose the overload above without a compile
    // error.
    static bool Initialize(const char* tokenSpecJson, bool deferInstanceInit);
    /// Gives the client that this call has counted a reference to.
    static std::shared_ptr<SSOClientImp> DoInitialize(bool enableOAuth2, const char* tokenSpecJson,
                                                      bool deferInstanceInit);
    void InitializeInstance(bool enableOAuth2, const char* tokenSpecJson);
    static bool Uninitialize();
    static bool IsInitialized();
    /// The facade, and the client behind it. Empty unless initialised.
    static std::shared_ptr<Kestrova::SSOServices::ISSOClient> GetInstance();
    static std::shared_ptr<SSOClientImp> GetCurrent();
    // Must give a session even when no client is current. GetSupportFileSearchPaths and
    // SetSupportFileSearchPaths dereference the result without a check, and they may be called
    // before Initialize.
    static std::shared_ptr<ServerSession> GetCurrentSession();
    // Reads the flag in the session instead of keeping one here, so the client and the static
    // operations that hold the same session see the same state.
    bool IsShutDown() const { return mpSession->mbClosed; }

    static std::string GetSSOProcessName();
    static void SetSSOProcessName(std::string name);
    static std::string GetSSOServerName();
    static std::string GetSSOEventServerName();
    static void SetSSOServerName(std::string name);
    static std::wstring GetProductName();
    static void SetProductName(std::wstring name);
    static std::wstring GetOpenSslModule();
    static void SetOpenSslModule(const wchar_t* path);
    static std::shared_ptr<Kestrova::WebServices::IRsaCryptor> GetRsaCryptor();
    static void SetRsaCryptor(std::shared_ptr<Kestrova::WebServices::IRsaCryptor> cryptor);

    // Log set-up

    static bool SetupLog();
    static std::shared_ptr<Kestrova::Log::ILogger> GetLogger(const std::wstring& name);

    // Events

    void AddObserver(Kestrova::WebServices::IWebServicesObserver* observer) { mObservers.Add(observer); }
    // The static type of the pointer picks the list. An object that implements two of the observer
    // interfaces has to be added once for each, with a cast, since a call with the object's own
    // type would be ambiguous.
    void AddObserver(Kestrova::WebServicesUI::IWebServicesUIObserver* observer)
    {
        mUIObservers.Add(observer);
    }
    void AddObserver(Kestrova::WebServicesUI::IWebServicesRuntimeObserver* observer)
    {
        mRuntimeObservers.Add(observer);
    }
    // Remove through the same interface type that was used to add. An object added as a UI
    // observer is not found in the list of web-services observers.
    void RemoveObserver(Kestrova::WebServices::IWebServicesObserver* observer)
    {
        mObservers.Remove(observer);
    }
    void RemoveObserver(Kestrova::WebServicesUI::IWebServicesUIObserver* observer)
    {
        mUIObservers.Remove(observer);
    }
    void RemoveObserver(Kestrova::WebServicesUI::IWebServicesRuntimeObserver* observer)
    {
        mRuntimeObservers.Remove(observer);
    }
    bool DispatchEvent();
    bool HasEvent() const;
    void ClearEventQueue();
    /// With an `answer`, web-services observers are asked about a logout, and called only while it is true.
    void RaiseEvent(WebServicesEvent event, const Json::Value& body, bool interProcess,
                    bool* answer = nullptr);

    // Watchdog

    static bool Ping(ServerSession& session, std::map<std::string, std::string>& details,
                     milliseconds timeout);
    static bool FreezeSSOServerProcess(AuthenticatorFunction authenticator);
    static std::chrono::seconds GetKillFrozenServerTimeout();
    static bool SetKillFrozenServerTimeout(std::chrono::seconds timeout);

    // Login-state lock

    static bool LockLoginStateFile();
    static bool UnlockLoginStateFile();

    // Session requests

    static constexpr int kEntitlementNotAnswered = 4;

    static std::string GetSessionState(bool clientInfo);
    bool IsLoggedIn();
    bool IsLoginValid();
    std::wstring GetLoginUserName();
    std::wstring GetUserId();
    std::wstring GetUserEmail();
    std::wstring GetUserFirstName();
    std::wstring GetUserLastName();
    std::wstring GetUserInfo();
    std::wstring GetAccessToken(bool waitToGetValidToken = false);
    bool IsCacheEnabled(CacheType type);
    void EnableCache(CacheType type, bool enable);
    bool IsCacheAvailable(CacheType type);
    void InvalidateCache(CacheType type);
    int GetLoginCookie(unsigned char*& cookie);
    bool IsTokenAvailable();
    bool IsTokenExpired();
    unsigned GetTokenExpiryDate();
    bool IsLoginExpired();
    unsigned GetLoginExpiryDate();
    int GetServiceEntitlement(const wchar_t* serviceName, std::wstring& xml);
    bool GetServiceEntitlementEx(const wchar_t* serviceName, std::wstring& xml);
    bool GetServiceEntitlementEx(std::wstring& xml);
    bool GetCloudStorageQuota(long long& total, long long& used);
    bool HasProxyInfo();
    bool ClearProxyInfo();
    // A fixed answer, given without a request to the server.
    bool IsSSOEnabledForAllUsers() { return false; }
    std::wstring GetLdapDomainKey();
    bool RestoreLogin(bool forceReload = false);
    bool RefreshToken(bool waitToFinish);

    // Configuration requests

    /// Never throws, since there would be nothing to return.
    const Configuration& GetConfiguration();
    // Keeps one configuration per server. Setting one for a second server leaves the first in the
    // record; setting one again for the same server replaces it.
    bool SetConfiguration(const Configuration& configuration);
    Server GetServer();
    // Sends the choice and records nothing, unlike SetConfiguration and SetUrlOverrides, which
    // write to the maps below first.
    bool SetServer(Server server);
    std::wstring GetUrl(Kestrova::WebServices::WebServicesUrlCode code);
    std::wstring GetUrl(const std::wstring& urlKey);
    UrlOverrides GetUrlOverrides(Server server);
    // Replaces the whole set for that server and does not merge. Setting {a, b} and then {c}
    // leaves only {c}.
    bool SetUrlOverrides(Server server, const UrlOverrides& overrides);
    // Differs from setting an empty set: this removes the server's entry, while SetUrlOverrides
    // with an empty map keeps an entry that holds nothing.
    bool ClearUrlOverrides(Server server);
    std::wstring Encrypt(const std::wstring& text);
    void GetCurrentConfigurationConsumerKey(std::wstring& consumerKey, std::wstring& encryptedConsumerSecret);
    Kestrova::StdUtil::RetrySchedule GetActiveOAuth2TokenRefreshRetrySchedule();
    bool SetOAuth2TokenRefreshRetrySchedule(const Kestrova::StdUtil::RetrySchedule& schedule);
    // Both search-path operations are static and talk to the server through the current session,
    // so the host can use them with no client. The paths are not recorded on this side.
    static std::wstring GetSupportFileSearchPaths();
    static bool SetSupportFileSearchPaths(const std::wstring& paths);
    static std::wstring ServerToServerName(Server server);
    static Server ServerNameToServer(const std::wstring& name);
    static std::wstring GetLoginStateFile();
    static std::wstring GetLoginStateCacheFile(const std::wstring& name, Server server, bool local);

    // OAuth2 requests. A null token spec means none.

    bool EnableOAuth2(bool enable, const char* tokenSpecJson);
    bool IsOAuth2Enabled();
    bool GetOAuth2AccessToken(const char* tokenSpecJson, Kestrova::WebServices::OAuth2Token& token,
                              AuthenticatorFunction authenticator, bool queryIfNotAvailable);
    std::wstring GetOAuth2AccessToken(AuthenticatorFunction authenticator, bool queryIfNotAvailable);
    bool GetOAuth2AccessToken(const char* tokenSpecJson, char*& tokenJson,
                              AuthenticatorFunction authenticator, bool queryIfNotAvailable);
    bool RefreshOAuth2Token(const char* tokenSpecJson, bool waitToFinish);
    bool IsOAuth2TokenExpired(const char* tokenSpecJson);
    unsigned GetOAuth2TokenExpiryDate(const char* tokenSpecJson);
    bool IsOAuth2TokenAvailable(const char* tokenSpecJson);

    // Signing, proxy, login and logout requests

    std::wstring SignRequest(const std::wstring& url, const Kestrova::WebServices::RequestParam* params,
                             int count, Kestrova::WebServices::HttpMethod method,
                             Kestrova::WebServices::ParsingMode parsingMode,
                             const std::wstring& encryptedConsumerKey,
                             const std::wstring& encryptedConsumerSecret,
                             AuthenticatorFunction authenticator);
    std::wstring SignUrlForBrowser(const std::wstring& url, bool isEncoded,
                                   AuthenticatorFunction authenticator);
    bool GetProxyAuthenticationDialogText(std::wstring& title, std::wstring& message);
    void SetProxyAuthenticationDialogText(const std::wstring&, const std::wstring&) {}
    bool HasProxyAuthentication(const std::wstring& hostName, int port);
    bool GetProxyAuthentication(const std::wstring& hostName, int port, std::wstring& userName,
                                std::wstring& password, AuthenticatorFunction authenticator);
    bool SetProxyAuthentication(const std::wstring& hostName, int port, const std::wstring& userName,
                                const std::wstring& password, AuthenticatorFunction authenticator);
    std::wstring GetLoginInfo(AuthenticatorFunction authenticator);
    bool InitiateLogin(const std::wstring& domainKey, std::wstring& url,
                       Kestrova::WebServices::LoginErrorEx& error, int& httpCode);
    bool CompleteLogin(const Kestrova::WebServices::NetworkCookieJar* jar = nullptr);
    bool CompleteLogin(const std::string& cookieJarJson);
    bool Logout();
    bool InitiateLogout(std::wstring& url, Kestrova::WebServices::NetworkCookieJar& jar,
                        AuthenticatorFunction authenticator);
    bool InitiateLogout(std::wstring& url, std::string& cookieJarJson, AuthenticatorFunction authenticator);
    bool CompleteLogout();

    // Dialogs

    bool Login(const wchar_t* domainKey, const wchar_t* userName, const wchar_t* password, bool acceptTOS,
               bool showDialogDuringAutoLogin);
    bool ShowAccountSettings();
    bool IsLoginInProgress();
    // The dialog requests read this when they start, to name the parent window to the server and
    // to enter the modal state. A later change does not affect a dialog that is already open.
    long GetHostApplicationWindow() const { return mHostApplicationWindow; }
    void SetHostApplicationWindow(long window) { mHostApplicationWindow = window; }

private:
    using Addressee = Kestrova::SSO::Addressee;
    using OAuth2TokenSpec = Kestrova::WebServices::OAuth2TokenSpec;

    static constexpr wchar_t kIpcLoggerName[] = L"KvSSOClient.Ipc";
    /// The module's logger, for the components that are handed one.
    static const std::shared_ptr<Kestrova::Log::ILogger>& mpLogger;

    // Lifecycle
    void CreateEventClient();
    void StartWatching();
    void ShutDown();
    static bool CloseSession(ServerSession& session);

    // Log set-up
    static std::wstring LocateLogConfigFile(std::vector<std::wstring>& searchedFolders);
    static std::wstring GetSSOServicesFrameworkPath();

    // Transport. Nothing here throws.
    Reply Ask(const std::string& messageId, const RequestBody& body = {},
              milliseconds timeout = Kestrova::SSO::gPeriods.shortRequest);
    /// `longNotShortLimit` picks the limit: the long one of the requests that may make the server go to the
    /// web (30 s), or the short one (15 s).
    Reply AskLong(const std::string& messageId, const RequestBody& body = {}, bool longNotShortLimit = true);
    // Takes the session as an argument because there may be no client to take it from. The caller
    // must keep the session alive for the call, as only a reference is passed.
    static Reply SendAndReceiveStatic(ServerSession& session, const std::string& messageId,
                                      const RequestBody& body = {},
                                      milliseconds timeout = Kestrova::SSO::gPeriods.shortRequest);
    // Expects a body that is already encoded as JSON. A timeout is reported apart from the reply,
    // so that a caller can tell a server that is silent from one that failed in another way.
    static Reply SendAndReceiveStaticWorker(ServerSession& session, const std::string& messageId,
                                            const Json::Value& body, milliseconds timeout, bool& timedOut);
    static std::shared_ptr<Kestrova::Ipc::TcpClient> GetIpcClient(ServerSession& session);

    // Handshake
    /// Makes sure that a server runs and, with a positive timeout, that there is a session with it.
    static std::optional<Addressee> StartSSOProcessIfNotRunning(ServerSession& session, milliseconds timeout);
    static std::optional<Addressee> LeadStartAndHandshake(ServerSession& session, milliseconds timeout);
    static std::optional<Addressee> AddresseeForLeadersOwnRequest(ServerSession& session,
                                                                  milliseconds timeout);
    static bool StartAndTrackServer(ServerSession& session, milliseconds timeout);
    static bool HandshakeIfNotDone(ServerSession& session);
    static bool Handshake(ServerSession& session);
    static bool IsHandshakeDone(ServerSession& session);
    static bool Goodbye(ServerSession& session);
    void RestoreConfigurationAndLoginState();
    bool EnableOAuth2InSSOServer(bool enable, const OAuth2TokenSpec* spec);
    // Sends without touching the record. SetConfiguration writes the record and then calls this,
    // and a value that is already recorded can be sent to a new server without locking the map
    // again.
    bool SetConfigurationInSSOServer(const Configuration& configuration);
    // The sending half of SetUrlOverrides, split off in the same way.
    bool SetUrlOverridesInSSOServer(Server server, const UrlOverrides& overrides);

    // Events
    static void IpcEventCallback(const std::weak_ptr<SSOClientImp>& client);
    void RaiseEvent(const std::string& messageId, const Json::Value& body);
    void RaiseInterProcessEvent(WebServicesEvent event);
    bool IsThisProductsConsumerKey(const std::wstring& key) const;
    static std::wstring Decrypt(const std::string& cipherBytes);

    // Watchdog
    static void CheckSSOServerTimerProc(const std::weak_ptr<SSOClientImp>& client);
    // Works on the session alone, like the other static watchdog steps, so it needs no client to
    // be alive while it runs.
    static void CheckAndRestartSSOServer(ServerSession& session);
    /// Whether it killed the server.
    static bool CheckAndKillSSOServerIfFrozen(ServerSession& session, milliseconds timeout);
    static bool DoAllPingsTimeOut(ServerSession& session);

    // Authentication
    static bool AuthenticateClient(AuthenticatorFunction authenticator, const std::wstring& operationName);
    // Fills error only when it returns false. The length is passed separately because a signature
    // is raw bytes and may contain zeros, so it must not be treated as a C string.
    static bool VerifySignature(const std::string& message, const char* signature, size_t signatureLength,
                                std::string& error);

    // Dialogs
    bool ActivateLoginDialog();
    bool ActivateAccountSettingsDialog();
    // Sends the request on a second thread while the calling thread sits in the modal state.
    // activateDialog is the request that brings this kind of dialog to the front; it is called if
    // the user turns to the blocked host in the meantime.
    Reply SendAndReceiveAsModal(const std::string& messageId, const RequestBody& body,
                                bool (SSOClientImp::*activateDialog)());

    // The pointer is const, so a client keeps one session for life and it can be read from any
    // thread without a lock.
    const std::shared_ptr<ServerSession> mpSession;
    std::atomic<bool> mbInitialized{false};
    // What GetConfiguration refers to when the server gives no usable answer. It is a member
    // because a reference to it is handed out, and it never changes after construction.
    const Configuration mDefaultConfiguration;
    // The last configuration that was read successfully. GetConfiguration returns a reference to
    // it, valid only while the client lives, and the next successful read overwrites it in place.
    // Copy whatever has to last longer.
    Configuration mConfiguration;
    // One list per observer interface, since the three have no common type through which an event
    // could be delivered.
    Kestrova::SSO::ObserverList<Kestrova::WebServices::IWebServicesObserver> mObservers;
    Kestrova::SSO::ObserverList<Kestrova::WebServicesUI::IWebServicesUIObserver> mUIObservers;
    Kestrova::SSO::ObserverList<Kestrova::WebServicesUI::IWebServicesRuntimeObserver> mRuntimeObservers;
    // Atomic because the host may set the window on one thread while a dialog request reads it on
    // another. Zero means that the host has named no window.
    std::atomic<long> mHostApplicationWindow{0};

    // What is replayed to a new server process. The maps' mutexes are never held across a request.
    Kestrova::StdUtil::StdSafeMap<Server, Configuration> mConfigurations;
    // The flags are separate atomics, so each is read and written whole, but two of them read in a
    // row need not belong to the same moment.
    std::atomic<bool> mbRestoreLogin{false};
    std::atomic<bool> mbOAuth2Enabled{false};
    std::atomic<bool> mbOAuth2EnableRequested{false};
    // The specs are shared and const. A caller can copy the pointer under the map's mutex, release
    // it, and go on reading the spec during a request even if the entry is replaced meanwhile.
    Kestrova::StdUtil::StdSafeMap<std::wstring, std::shared_ptr<const OAuth2TokenSpec>> mOAuth2TokenSpecs;
    // Keyed by server, so overrides set for one server stay recorded while another is in use.
    Kestrova::StdUtil::StdSafeMap<Server, UrlOverrides> mUrlOverrides;

    std::mutex mMutex; ///< Guards the timer. After the lifecycle mutex, before the session's.
    // Declared after the session, the observer lists and the replay maps. Members are destroyed in
    // reverse order, so the timer goes before them; keep it below whatever its work may touch.
    Kestrova::StdUtil::Timer mCheckServerTimer;
    // One per client, so it also tells whether a dialog is already open: a second dialog request
    // finds it in use and only brings the application forward.
    AppModalStateMac mAppModalState;
};
