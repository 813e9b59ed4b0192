#pragma once

#include <Kestrova/WebServices/IRsaCryptor.h>

#include <memory>

namespace Kestrova::SSOServices {

/// Starts the library and shuts it down. The order of its operations is fixed.
/// The general rules are in <Kestrova/SSOClient.h>.
class ISSOClientModule
{
public:
    virtual ~ISSOClientModule() = default;

    /// Calls are counted, and each needs its Uninitialize. The first starts or finds the server that
    /// ISSOServerManager names, and blocks until it has connected. True even if that fails: each later
    /// request tries again. The watchdog runs on the calling thread's event loop, so call this on the main
    /// thread.
    virtual bool Initialize(bool enableOAuth2, bool unused) = 0;
    virtual bool IsInitialized() = 0;
    /// The last one says goodbye to the server, which keeps running. Requests in flight fail, observers are
    /// forgotten, and a client object that the host has kept gives failure values from then on. Always true.
    virtual bool Uninitialize() = 0;

    /// In place of Initialize, for hosts that want dialogs: afterwards GetSSOClientUI gives the dialogs,
    /// and GetSSOClient and IsInitialized work as after Initialize. All UI initialisations together count as
    /// one Initialize, and each needs its UninitializeUI; a host that calls both kinds needs both kinds of
    /// Uninitialize. The same thread rule holds.
    virtual bool InitializeUI(bool enableOAuth2, bool unused) = 0;
    virtual bool IsUIInitialized() = 0;
    virtual bool UninitializeUI() = 0;

    /// A path that is only stored.
    virtual int GetOpenSslModule(wchar_t* buffer, int size) = 0;
    virtual void SetOpenSslModule(const wchar_t* path) = 0;

    /// The host's own cryptor; empty means the default one.
    virtual std::shared_ptr<WebServices::IRsaCryptor> GetRsaCryptor() = 0;
    virtual void SetRsaCryptor(std::shared_ptr<WebServices::IRsaCryptor> cryptor) = 0;

    /// These two ask the server (15 s), even before Initialize. The paths are not replayed to a new server.
    virtual int GetSupportFileSearchPaths(wchar_t* buffer, int size) = 0;
    virtual void SetSupportFileSearchPaths(const wchar_t* paths) = 0;

    /// The name under which the host introduces itself in the next handshake.
    virtual int GetProductName(wchar_t* buffer, int size) = 0;
    virtual void SetProductName(const wchar_t* name) = 0;

    /// These three do nothing, and give false.
    virtual bool VornaWorkaround(char*, int&, const wchar_t*, int (*)(const wchar_t*, char*, int)) = 0;
    virtual void EnableMacAppStoreCompatibility(bool enable) = 0;
    virtual bool IsMacAppStoreCompatibilityEnabled() = 0;

    /// With OAuth2 on and, if this is the first initialisation, a token spec as for ISSOClient::EnableOAuth2.
    virtual bool Initialize(const char* tokenSpecJson) = 0;
    virtual bool InitializeUI(const char* tokenSpecJson) = 0;
};

} // namespace Kestrova::SSOServices
