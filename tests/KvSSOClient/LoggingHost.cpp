// Usage: LoggingHost LIBRARY SERVER SERVER_NAME appender|bare
// A host that has log4cplus, and loads the library at run time. With "appender" it logs to its standard
// error; "bare" gives log4cplus no appender and logs nothing. Its standard error joins its standard output,
// so that the one shows whatever reached either. It exits with 0 when its root logger still has the
// appenders it gave it.

#include <Kestrova/SSOClient.h>

#include <dlfcn.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

using namespace Kestrova::WebServices;

int main(int argc, char** argv)
{
    dup2(STDOUT_FILENO, STDERR_FILENO);
    const log4cplus::Initializer initializer;
    const bool withAppender = argc == 5 && std::string_view(argv[4]) == "appender";
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    if (withAppender) {
        const log4cplus::SharedAppenderPtr appender(new log4cplus::ConsoleAppender(true, true));
        appender->setLayout(std::make_unique<log4cplus::PatternLayout>("%c %p: %m%n"));
        root.addAppender(appender);
    }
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
    factory->GetSSOClient()->IsLoggedIn();
    say("after Initialize");
    factory->GetSSOLogger()->GetLogger(L"KvSSOClient.Host")->LogInfo(L"through the library's logger");
    factory->GetSSOClientModule()->Uninitialize();
    say("after Uninitialize");
    return root.getAllAppenders().size() == (withAppender ? 1U : 0U) ? 0 : 1;
}
