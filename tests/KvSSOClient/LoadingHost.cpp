// Usage: LoadingHost LIBRARY SERVER SERVER_NAME ask|listen|exit|fork|guards|environment
// With "fork" it prints how each child that it forked ended, and fails if a request failed meanwhile. With
// "guards" it only starts the server, looks for it and takes the login-state lock, and prints a line for each
// of these, with its result and the milliseconds that it took. With "environment" a thread of its own reads
// the environment all along, as a toolkit's threads do, and it prints each way in which the environment
// differs from what it was before the library was loaded.

#include <Kestrova/SSOClient.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

/// What `step` gave, and how long it took.
void Print(const char* what, const std::function<std::string()>& step)
{
    const auto start = std::chrono::steady_clock::now();
    const std::string result = step();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("%s: %s in %lld ms\n", what, result.c_str(), static_cast<long long>(took.count()));
    std::fflush(stdout);
}

/// The steps that take the machine-wide guards, and nothing that needs a handshake.
void TakeGuards(Kestrova::SSOServices::ISSOClientFactory& factory)
{
    const auto manager = factory.GetSSOServerManager();
    const auto withPid = [](bool done, long long pid) {
        return std::to_string(done) + " pid " + std::to_string(pid);
    };
    Print("start", [&] {
        long long pid = -1;
        const bool started = manager->StartSSOServerProcess(15s, pid);
        return withPid(started, pid);
    });
    Print("running", [&] {
        long long pid = -1;
        const bool running = manager->IsSSOServerProcessRunning(pid);
        return withPid(running, pid);
    });
    const auto client = factory.GetSSOClientPrivate();
    Print("lock", [&] { return std::to_string(client->LockLoginStateFile()); });
    Print("unlock", [&] { return std::to_string(client->UnlockLoginStateFile()); });
}

/// The environment as its readers find it: the array, and the entries in it.
struct Environment
{
    Environment()
    {
        for (char** entry = environ; *entry; ++entry)
            entries.emplace_back(*entry);
    }

    char** const array = environ;
    std::vector<std::string> entries;
};

/// Prints each way in which the environment now differs from `before`.
void PrintChanges(const Environment& before)
{
    const Environment now;
    if (now.array != before.array)
        std::puts("the array was replaced");
    for (const std::string& entry : now.entries)
        if (std::find(before.entries.begin(), before.entries.end(), entry) == before.entries.end())
            std::printf("now: %s\n", entry.c_str());
    for (const std::string& entry : before.entries)
        if (std::find(now.entries.begin(), now.entries.end(), entry) == now.entries.end())
            std::printf("gone: %s\n", entry.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const bool watchEnvironment = argc == 5 && std::string_view(argv[4]) == "environment";
    const Environment before;
    std::atomic<bool> stopReading{false};
    std::thread reader;
    if (watchEnvironment) {
        reader = std::thread([&] {
            while (!stopReading) {
                for (const char* name : {"HOME", "FONTCONFIG_FILE", "XDG_DATA_HOME", "KVWS_LOGFILEDIR"})
                    (void)std::getenv(name);
            }
        });
    }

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
    const std::string_view mode = argv[4];
    if (mode == "guards") {
        TakeGuards(*factory);
        return 0;
    }
    factory->GetSSOClientModule()->Initialize(false, false);
    const auto client = factory->GetSSOClient();

    WebServicesConfiguration configuration;
    configuration.SetServer(Server::Staging);
    if (!client->SetConfiguration(configuration) || client->GetConfiguration().GetServer() != Server::Staging)
        return 1;

    if (watchEnvironment) {
        stopReading = true;
        reader.join();
        PrintChanges(before);
    }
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
