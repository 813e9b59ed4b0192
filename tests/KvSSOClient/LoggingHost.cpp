// Usage: LoggingHost LIBRARY SERVER SERVER_NAME appender|bare|exit
// A host that has log4cplus, and loads the library at run time. With "appender" it logs to its standard
// error, and configures log4cplus anew once the library has set up its log; "bare" gives log4cplus no
// appender and logs nothing; "exit" ends log4cplus and exits while the library's threads are at work.
// Its standard error joins its standard output, so that the one shows whatever reached either. It exits
// with 0 when its root logger still has the appenders it gave it.

#include <Kestrova/SSOClient.h>

#include <dlfcn.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>

using namespace Kestrova::WebServices;

int main(int argc, char** argv)
{
    dup2(STDOUT_FILENO, STDERR_FILENO);
    std::optional<log4cplus::Initializer> initializer(std::in_place);
    const std::string_view mode = argc == 5 ? argv[4] : "";
    const bool withAppender = mode != "bare";
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    const auto addAppender = [&] {
        const log4cplus::SharedAppenderPtr appender(new log4cplus::ConsoleAppender(true, true));
        appender->setLayout(std::make_unique<log4cplus::PatternLayout>("%c %p: %m%n"));
        root.addAppender(appender);
    };
    if (withAppender)
        addAppender();
    const log4cplus::Logger host = log4cplus::Logger::getInstance("Host");
    const auto say = [&](const char* line) {
        if (withAppender)
            LOG4CPLUS_INFO(host, line);
    };
    say("before the library");

    void* const library = argc == 5 ? dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!library)
        return 2;
    const auto factory =
        reinterpret_cast<decltype(&GetSSOClientFactory)>(dlsym(library, "GetSSOClientFactory"))();
    const auto manager = factory->GetSSOServerManager();
    manager->SetSSOServerAppPath(nullptr, std::filesystem::path(argv[2]).wstring().c_str());
    manager->SetSSOServerName(argv[3]);
    manager->SetSSOServerProcessArguments({}); // The library logs this, before its log is set up.
    factory->GetSSOClientModule()->Initialize(false, false);
    const auto client = factory->GetSSOClient();
    client->IsLoggedIn();
    say("after Initialize");
    if (mode == "exit") {
        for (int thread = 0; thread < 4; ++thread) {
            std::thread([client] {
                for (;;)
                    client->IsLoggedIn();
            }).detach();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        initializer.reset();
        return 0;
    }
    if (withAppender) {
        log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
        addAppender();
    }
    client->IsLoggedIn();
    factory->GetSSOLogger()->GetLogger(L"KvSSOClient.Host")->LogInfo(L"through the library's logger");
    factory->GetSSOClientModule()->Uninitialize();
    say("after Uninitialize");
    return root.getAllAppenders().size() == (withAppender ? 1U : 0U) ? 0 : 1;
}
