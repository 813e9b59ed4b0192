#pragma once

#include "support/StandInFixture.h"

#include <Kestrova/SSOClient.h>
#include <sys/types.h>

namespace Support {

using namespace Kestrova::SSOServices;
using namespace Kestrova::WebServices;
using WebServicesPrivateCore::WebServicesEvent;

/// An authenticator that has the right key.
int Authenticate(const char* challenge, int length, char* signature, int capacity, void* context);

/// Runs the main loop, as a desktop host does, until the condition holds.
bool RunMainLoopUntil(const std::function<bool()>& condition);

/// Reports the name of each operation that is called on it.
template <class Interface>
class BasicObserver : public Interface
{
public:
    using Handler = std::function<void(const std::string& operation)>;
    explicit BasicObserver(Handler handler) : mHandler(std::move(handler)) {}
    virtual ~BasicObserver() = default;

    // Whichever of these the interface has, they override.
    // NOLINTBEGIN(modernize-use-override)
    virtual void OnLoggedIn() { Report("LoggedIn"); }
    virtual void OnLoggedOut() { Report("LoggedOut"); }
    virtual void OnAccountCreated() { Report("AccountCreated"); }
    virtual void OnTokenRefreshed() { Report("TokenRefreshed"); }
    virtual void OnServerChanged() { Report("ServerChanged"); }
    virtual bool OnAboutToLogout() { return Report("AboutToLogout"); }
    virtual void OnLoggingOut() { Report("LoggingOut"); }
    virtual void OnLoginDialogTimeout() { Report("LoginDialogTimeoutInKvSSOServer"); }
    virtual void OnTokenAvailable() { Report("TokenAvailable"); }
    virtual void OnOAuth2TokenAvailable() { Report("OAuth2TokenAvailable"); }
    virtual void OnOAuth2TokenRefreshed() { Report("OAuth2TokenRefreshed"); }
    virtual void OnOAuth2TokenDiscarded() { Report("OAuth2TokenDiscarded"); }
    virtual void OnTokenQueryFailed() { Report("TokenQueryFailed"); }
    virtual void OnOAuth2TokenQueryFailed() { Report("OAuth2TokenQueryFailed"); }
    virtual void OnReconnected() { Report("Reconnected"); }
    virtual int GetPriority() { return mnPriority; }
    // NOLINTEND(modernize-use-override)

    int mnPriority = 0;

private:
    bool Report(const std::string& operation) const
    {
        const Handler handler = mHandler; // It may delete this observer.
        handler(operation);
        return true;
    }

    const Handler mHandler;
};

using Observer = BasicObserver<IWebServicesObserver4>;

/// A host that has named the stand-in as its server, with a log at the trace level.
class ClientFixture : public StandInFixture
{
protected:
    ClientFixture();
    ~ClientFixture() override;

    /// Initialises the UI, and with it the client.
    void Initialize();
    void Uninitialize();
    /// What the library logged since this test began. The log is set up once in a process, so all the tests
    /// of a process share a log folder; hosts that the test starts write there too.
    std::string LogText() const;
    /// For a test that needs a process of its own: the first of the process.
    bool IsFirstInProcess() const { return mbFirstInProcess; }

    const std::shared_ptr<ISSOClientFactory> mpFactory = GetSSOClientFactory();
    const std::shared_ptr<ISSOClientModule> mpModule = mpFactory->GetSSOClientModule();
    const std::shared_ptr<ISSOServerManager> mpManager = mpFactory->GetSSOServerManager();
    const std::shared_ptr<ISSOClientPrivate> mpPrivate = mpFactory->GetSSOClientPrivate();
    std::shared_ptr<ISSOClient> mpClient;
    std::shared_ptr<ISSOClientUI> mpUI;

private:
    const bool mbFirstInProcess;
    /// The log file and its size when the test began; no file has inode 0.
    ino_t mnLogInode = 0;
    std::uintmax_t mnLogStart = 0;
};

class InitializedClientFixture : public ClientFixture
{
protected:
    InitializedClientFixture() { Initialize(); }
};

} // namespace Support
