// Usage: LoadingHost LIBRARY SERVER SERVER_NAME ask|listen|exit

#include <Kestrova/SSOClient.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

using namespace Kestrova::WebServices;
using namespace std::chrono_literals;

namespace {

struct Listener final : IWebServicesObserver3
{
    void OnTokenQueryFailed() override { heard = true; }

    void OnLoggedIn() override {}
    void OnLoggedOut() override {}
    void OnAccountCreated() override {}
    void OnTokenRefreshed() override {}
    void OnServerChanged() override {}
    bool OnAboutToLogout() override { return true; }
    void OnLoggingOut() override {}
    void OnLoginDialogTimeout() override {}
    void OnTokenAvailable() override {}
    void OnOAuth2TokenAvailable() override {}
    void OnOAuth2TokenRefreshed() override {}
    void OnOAuth2TokenDiscarded() override {}
    void OnOAuth2TokenQueryFailed() override {}

    bool heard = false;
};

void Listen(Kestrova::SSOServices::ISSOClient& client)
{
    Listener listener;
    client.AddObserver(&listener);
    std::puts("listening");
    std::fflush(stdout);
    while (!listener.heard) {
        if (!client.HasEvent() || !client.DispatchEvent())
            std::this_thread::sleep_for(1ms);
    }
    client.RemoveObserver(&listener);
}

/// Leaves threads in the middle of signed requests.
void GetBusy(const std::shared_ptr<Kestrova::SSOServices::ISSOClient>& client)
{
    static std::atomic<int> answers{0};
    for (int thread = 0; thread < 4; ++thread) {
        std::thread([client] {
            for (;;)
                answers += client->Logout();
        }).detach();
    }
    while (answers < 20)
        std::this_thread::sleep_for(1ms);
}

} // namespace

int main(int argc, char** argv)
{
    void* const library = argc == 5 ? dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!library)
        return 2;
    const auto factory =
        reinterpret_cast<decltype(&GetSSOClientFactory)>(dlsym(library, "GetSSOClientFactory"))();
    dlclose(library);
    std::filesystem::current_path("/");

    factory->GetSSOServerManager()->SetSSOServerAppPath(nullptr,
                                                        std::filesystem::path(argv[2]).wstring().c_str());
    factory->GetSSOServerManager()->SetSSOServerName(argv[3]);
    factory->GetSSOClientModule()->Initialize(false, false);
    const auto client = factory->GetSSOClient();

    WebServicesConfiguration configuration;
    configuration.SetServer(Server::Staging);
    if (!client->SetConfiguration(configuration) || client->GetConfiguration().GetServer() != Server::Staging)
        return 1;

    const std::string_view mode = argv[4];
    if (mode == "exit") {
        GetBusy(client);
        return 0;
    }
    if (mode == "listen")
        Listen(*client);
    factory->GetSSOClientModule()->Uninitialize();
    return 0;
}
