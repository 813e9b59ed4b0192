// Usage: LoadingHost LIBRARY SERVER SERVER_NAME ask|listen|exit|fork
// With "fork" it prints how each child that it forked ended, and fails if a request failed meanwhile.

#include <Kestrova/SSOClient.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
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

/// How a child ended, or "did not end" once it has taken far longer than it should.
std::string Ending(pid_t child)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return "did not end";
        }
        std::this_thread::sleep_for(1ms);
    }
    if (WIFEXITED(status))
        return "exited with " + std::to_string(WEXITSTATUS(status));
    return "ended by signal " + std::to_string(WTERMSIG(status));
}

/// Forks children in the ways that a process with threads may, while another thread keeps asking: one
/// that execs, one that leaves with _exit.
bool ForkWhileAsking(Kestrova::SSOServices::ISSOClient& client)
{
    std::atomic<int> answers{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> stop{false};
    std::thread asker([&] {
        while (!stop) {
            if (client.IsLoggedIn())
                ++answers;
            else
                failed = true;
        }
    });
    const auto waitForAnswers = [&](int count) {
        while (answers < count && !failed)
            std::this_thread::sleep_for(1ms);
    };
    waitForAnswers(1);

    const auto forkChild = [](const char* way, void (*child)()) {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            child();
            _exit(127);
        }
        std::printf("%s: %s\n", way, pid > 0 ? Ending(pid).c_str() : "fork failed");
    };
    forkChild("exec", [] { execl("/bin/sh", "sh", "-c", "exit 3", nullptr); });
    forkChild("_exit", [] { _exit(4); });

    waitForAnswers(answers + 1);
    stop = true;
    asker.join();
    return !failed;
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
    if (mode == "fork" && (!client->RestoreLogin() || !ForkWhileAsking(*client)))
        return 1;
    factory->GetSSOClientModule()->Uninitialize();
    return 0;
}
