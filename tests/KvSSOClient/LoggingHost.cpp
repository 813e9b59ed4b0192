// Usage: LoggingHost LIBRARY SERVER SERVER_NAME appender|bare|exit|exec|unwritable|pool
// A host that has log4cplus, and loads the library at run time. With "appender" it logs to its standard
// error, and configures log4cplus anew once the library has set up its log; "bare" gives log4cplus no
// appender and logs nothing; "exit" ends log4cplus and exits while the library's threads are at work;
// "exec" does as "appender", and also logs to files of its own in the library's log folder, one set up
// before it loads the library and one after, and runs a shell that lists the descriptors it inherited:
// once the library's log is set up, and again once the library's log has rolled over.
// "unwritable" does as "appender", and once the library's log is set up, moves the log folder aside, puts a
// file in its place and logs through the library until the moved log stops growing, as it does when the
// log rolls over and can't be opened anew. "pool" does as "appender" with log4cplus's thread pool set to a
// size of its own before it loads the library, and exits with 4 unless, after Initialize, that many of its
// asynchronous appenders are at work at once.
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

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

using namespace Kestrova::WebServices;

namespace {

constexpr unsigned kHostPoolSize = 6;

/// How many lines the appenders hold, and whether they may let them go.
struct Holding
{
    std::mutex mutex;
    std::condition_variable changed;
    unsigned held = 0;
    bool released = false;
};

/// Appends on log4cplus's thread pool, and holds its thread there until released: each one held is one
/// thread of the pool.
class HoldingAppender final : public log4cplus::Appender
{
public:
    explicit HoldingAppender(Holding& holding) : mHolding(holding) { async = true; }
    ~HoldingAppender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const log4cplus::spi::InternalLoggingEvent&) override
    {
        std::unique_lock lock(mHolding.mutex);
        ++mHolding.held;
        mHolding.changed.notify_all();
        mHolding.changed.wait(lock, [&] { return mHolding.released; });
    }

private:
    Holding& mHolding;
};

/// Whether as many lines as the host's pool has threads are appended at once.
bool PoolHasHostsSize()
{
    Holding holding;
    log4cplus::Logger pool = log4cplus::Logger::getInstance("Host.Pool");
    pool.setAdditivity(false);
    std::vector<log4cplus::SharedAppenderPtr> appenders;
    for (unsigned count = 0; count < kHostPoolSize; ++count) {
        appenders.emplace_back(new HoldingAppender(holding));
        pool.addAppender(appenders.back());
    }
    LOG4CPLUS_INFO(pool, "on the pool");
    bool allHeld = false;
    {
        std::unique_lock lock(holding.mutex);
        // Ends at once when the pool has the host's size; only a smaller one waits it out.
        allHeld = holding.changed.wait_for(lock, std::chrono::seconds(10),
                                           [&] { return holding.held == kHostPoolSize; });
        holding.released = true;
        holding.changed.notify_all();
    }
    for (const log4cplus::SharedAppenderPtr& appender : appenders)
        appender->waitToFinishAsyncLogging();
    pool.removeAllAppenders();
    return allHeld;
}

} // namespace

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
    if (mode == "pool")
        log4cplus::setThreadPoolSize(kHostPoolSize);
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
    if (mode == "pool" && !PoolHasHostsSize())
        return 4;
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
