// Usage: LoggingHost LIBRARY SERVER SERVER_NAME appender|bare|exit|exec|unwritable
// A host that has log4cplus, and loads the library at run time. With "appender" it logs to its standard
// error, and configures log4cplus anew once the library has set up its log; "bare" gives log4cplus no
// appender and logs nothing; "exit" ends log4cplus and exits while the library's threads are at work;
// "exec" does as "appender", and also logs to files of its own in the library's log folder, one set up
// before it loads the library and one after, and runs a shell that lists the descriptors it inherited:
// once the library's log is set up, and again once the library's log has rolled over.
// "unwritable" does as "appender", and once the library's log is set up, moves the log folder aside, puts a
// file in its place and logs through the library until the moved log stops growing, as it does when the
// log rolls over and can't be opened anew.
// Its standard error joins its standard output, so that the one shows whatever reached either. It exits
// with 0 when its root logger still has the appenders it gave it.

#include <Kestrova/SSOClient.h>

#include <dlfcn.h>
#include <log4cplus/configurator.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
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
    // Of the class that the library's log configuration names too.
    const auto addFile = [](const std::string& name) {
        const std::string appender = "log4cplus.appender." + name;
        std::istringstream properties("log4cplus.logger.Host." + name + "=INFO, " + name + "\n" + appender +
                                      "=log4cplus::RollingFileAppender\n" + appender + ".CreateDirs=true\n" +
                                      appender + ".File=" + std::getenv("KVWS_LOGFILEDIR") + "/" + name +
                                      ".log\n");
        log4cplus::PropertyConfigurator(properties).configure();
        LOG4CPLUS_INFO(log4cplus::Logger::getInstance("Host." + name), "a file of the host's");
    };
    if (mode == "exec")
        addFile("HostBefore");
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
    if (mode == "exec") {
        addFile("HostAfter");
        const auto listInherited = [] { return std::system("ls -l /proc/$$/fd") == 0; };
        bool listed = listInherited();
        const auto logger = factory->GetSSOLogger()->GetLogger(L"KvSSOClient.Host");
        const std::wstring line(100, L'x');
        const std::string rolled = std::getenv("KVWS_LOGFILEDIR") + std::string("/WebServices.log.1");
        for (int count = 0; count < 100000 && !std::filesystem::exists(rolled); ++count)
            logger->LogInfo(line.c_str());
        listed = listInherited() && listed;
        if (!listed)
            return 3;
    }
    if (mode == "unwritable") {
        const std::filesystem::path folder = std::getenv("KVWS_LOGFILEDIR");
        const std::filesystem::path moved = folder.string() + ".moved";
        std::filesystem::rename(folder, moved);
        std::ofstream(folder) << "not a folder\n";
        const auto logger = factory->GetSSOLogger()->GetLogger(L"KvSSOClient.Host");
        const std::wstring line(100, L'x');
        std::uintmax_t size = 0;
        for (int count = 0; count < 100000; ++count) {
            logger->LogInfo(line.c_str());
            const std::uintmax_t before = size;
            size = std::filesystem::file_size(moved / "WebServices.log");
            if (size == before)
                break;
        }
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
