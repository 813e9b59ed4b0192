// A host without a display or a main loop. It kills its server along the way, to show that it can carry on.
// Usage: ConsoleHost SERVER_EXECUTABLE KEY_FILE

#include "Authenticator.h"

#include <Kestrova/SSOClient.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace Kestrova::SSOServices;
using namespace Kestrova::WebServices;
using namespace std::chrono_literals;

namespace {

struct Observer final : IWebServicesObserver
{
    void OnLoggedIn() override { Hear("signed in"); }
    void OnLoggedOut() override { Hear("signed out"); }
    void OnAccountCreated() override {}
    void OnTokenRefreshed() override {}
    void OnServerChanged() override {}
    bool OnAboutToLogout() override { return true; }
    void OnLoggingOut() override {}
    void OnLoginDialogTimeout() override {}

    void Hear(const char* news)
    {
        std::printf("  Event: the user has %s.\n", news);
        ++heard;
    }

    int heard = 0;
};

void Require(bool succeeded, const char* step)
{
    if (!succeeded)
        throw std::runtime_error(step);
}

bool WaitUntil(const std::function<bool()>& condition)
{
    for (const auto end = std::chrono::steady_clock::now() + 30s; !condition();
         std::this_thread::sleep_for(10ms)) {
        if (std::chrono::steady_clock::now() > end)
            return false;
    }
    return true;
}

void PrintUser(const ISSOClient& client)
{
    wchar_t name[256];
    wchar_t email[256];
    Require(client.GetUserFirstName(name, 256) > 0 && client.GetUserEmail(email, 256) > 0, "get the user");
    std::printf("  The user is %ls <%ls>.\n", name, email);
}

void Run(ISSOClientFactory& factory, Observer& observer)
{
    const auto client = factory.GetSSOClient();
    const auto manager = factory.GetSSOServerManager();
    client->AddObserver(&observer);

    // Without a main loop, the host hands itself the events.
    const auto hearEvent = [&](int number) {
        return WaitUntil(
            [&] { return client->HasEvent() && client->DispatchEvent() && observer.heard >= number; });
    };

    WebServicesConfiguration configuration;
    configuration.SetServer(Server::Staging);
    configuration.SetProductLineCode(L"DEMO");
    Require(client->SetConfiguration(configuration), "reach the server");

    std::puts("Signing in.");
    Require(factory.GetSSOClientUI()->Login(L"zoe", L"any password", false), "sign in");
    Require(hearEvent(1), "hear of the login");
    PrintUser(*client);
    client->RestoreLogin(); // From now on, each new server is asked to do the same.

    std::puts("Asking for a token, with the authenticator.");
    char* json = nullptr;
    Require(client->GetOAuth2AccessToken(R"({"type": 2, "scope": "data:read"})", json, SignChallenge, true),
            "get a token");
    const std::unique_ptr<char[]> token(json);
    std::printf("  Got %zu bytes of token and spec, which are not for showing.\n", std::strlen(token.get()));

    long long pid = 0;
    Require(manager->IsSSOServerProcessRunning(pid), "find the server");
    std::printf("Killing the server (process %lld).\n", pid);
    kill(static_cast<pid_t>(pid), SIGKILL);
    Require(WaitUntil([&] { return !manager->IsSSOServerProcessReady(); }), "kill the server");
    PrintUser(*client);
    Require(manager->IsSSOServerProcessRunning(pid), "find the new server");
    std::printf("  That answer came from a new server (process %lld).\n", pid);

    std::puts("Signing out.");
    Require(client->Logout() && hearEvent(2) && !client->IsLoggedIn(), "sign out");
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc != 3 || !LoadPrivateKey(argv[2])) {
        std::fprintf(stderr, "usage: %s SERVER_EXECUTABLE KEY_FILE\n", argv[0]);
        return 2;
    }

    const auto factory = GetSSOClientFactory();
    const auto manager = factory->GetSSOServerManager();
    const std::filesystem::path server = std::filesystem::absolute(argv[1]);
    manager->SetSSOServerAppPath(server.parent_path().wstring().c_str(), server.wstring().c_str());
    manager->SetSSOProcessName("ConsoleExample");
    manager->SetSSOServerName("ConsoleExample");

    const auto module = factory->GetSSOClientModule();
    module->SetProductName(L"Console example");
    module->InitializeUI(true, false);

    Observer observer;
    bool succeeded = true;
    try {
        Run(*factory, observer);
    } catch (const std::runtime_error& step) {
        std::printf("Failed to %s. The log says why.\n", step.what());
        succeeded = false;
    }

    module->UninitializeUI();
    // A real host leaves the server running for the others.
    return manager->QuitSSOServerProcess(10s) && succeeded ? 0 : 1;
}
