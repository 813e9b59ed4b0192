#include "ClientFixture.h"

#include <sstream>

using namespace Support;
using namespace std::string_literals;
using testing::AllOf;
using testing::Contains;
using testing::Each;
using testing::EndsWith;

namespace {

/// Hosts that log with log4cplus themselves, each a process of its own, with a log folder of their own.
class HostLog : public ClientFixture
{
protected:
    HostLog()
    {
        // GCC 12's LeakSanitizer crashes when it guesses the bounds of the thread-local data of a library
        // that was loaded at run time.
        setenv("ASAN_OPTIONS", "intercept_tls_get_addr=0", 1);
        setenv("KVWS_LOGFILEDIR", mLogFile.parent_path().c_str(), 1);
    }

    /// What the host wrote to its standard output and error; empty if it failed.
    std::string RunHost(const fs::path& library, const char* mode) const
    {
        Child host({KVSSO_LOGGING_HOST, library, mExecutable, mName, mode});
        const int status = host.Wait();
        EXPECT_EQ(status, 0) << mode << ": " << host.Output();
        return status == 0 ? host.Output() : "";
    }

    /// Copies the library, beside a copy of its log configuration that the test may change.
    void CopyLibrary() const
    {
        fs::create_directories(mLibrary.parent_path());
        fs::copy_file(fs::canonical(KVSSO_LIBRARY), mLibrary);
        fs::copy(fs::path(KVSSO_LIBRARY).parent_path() / "Resources", mConfiguration.parent_path());
    }

    /// Copies the library, with a log that rolls over soon.
    void CopyLibraryWithSmallLog() const
    {
        CopyLibrary();
        std::string configuration = ReadFile(mConfiguration);
        const std::string shippedSize = "MaxFileSize=5MB";
        ASSERT_EQ(CountOf(configuration, shippedSize), 1);
        configuration.replace(configuration.find(shippedSize), shippedSize.size(), "MaxFileSize=200KB");
        WriteFile(mConfiguration, configuration);
    }

    const fs::path mLogFile = mFolder / "hosts/WebServices.log";
    const fs::path mLibrary = mFolder / "lib/libKvSSOClient.so";
    const fs::path mConfiguration = mLibrary.parent_path() / "Resources/WebServices.logconfig";
};

std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(HostLog, HostKeepsItsLog4cplusAndOursStaysApart)
{
    EXPECT_EQ(RunHost(KVSSO_LIBRARY, "appender"),
              "Host INFO: before the library\nHost INFO: after Initialize\nHost INFO: after Uninitialize\n");
    EXPECT_EQ(RunHost(KVSSO_LIBRARY, "bare"), "") << "nothing of ours, before our log was set up or after";
    for (int round = 0; round < 5; ++round)
        EXPECT_EQ(RunHost(KVSSO_LIBRARY, "exit"),
                  "Host INFO: before the library\nHost INFO: after Initialize\n");

    const std::string log = ReadFile(mLogFile);
    EXPECT_EQ(CountOf(log, "KvSSOClient module loaded"), 7);
    EXPECT_EQ(CountOf(log, "INFO  KvSSOClient.Host: through the library's logger\n"), 2);
    EXPECT_EQ(CountOf(log, " Host: "), 0);
}

TEST_F(HostLog, ChildrenOfTheHostGetNoneOfOurLogFiles)
{
    CopyLibraryWithSmallLog();

    // Two listings: with the log as Initialize opened it, and as its rollover opened it anew.
    const std::vector<std::string> listings = LinesOf(RunHost(mLibrary, "exec"));
    EXPECT_THAT(listings, Each(Not(EndsWith("/WebServices.log"))));
    // The host's own files are as log4cplus makes them, inheritable: that is for the host to change.
    for (const std::string& file : {"HostBefore.log"s, "HostAfter.log"s}) {
        EXPECT_THAT(listings, Contains(EndsWith("/" + file)).Times(2));
        EXPECT_THAT(ReadFile(mLogFile.parent_path() / file), HasSubstr("a file of the host's\n"));
    }

    EXPECT_TRUE(fs::exists(mLogFile.string() + ".1"));
    EXPECT_THAT(ReadFile(mLogFile), HasSubstr("Uninitialized SSO client\n")) << "written after the rollover";
}

TEST_F(HostLog, HostCarriesOnWithoutALogThatCantBeOpened)
{
    const std::string dataFolder = (mFolder / "data").string();
    const struct
    {
        const char* what;
        const char* logFolder; // null: not set
        std::string userData;
    } cases[] = {
        {"a folder that even root can't write", "/proc/1", dataFolder},
        {"a file", "/etc/hostname", dataFolder},
        // Its folder can't be named in text, so the configuration's reference to it stays as it is.
        {"the default, in a user folder that isn't UTF-8", nullptr, dataFolder + "/\xff"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        if (test.logFolder)
            setenv("KVWS_LOGFILEDIR", test.logFolder, 1);
        else
            unsetenv("KVWS_LOGFILEDIR");
        setenv("XDG_DATA_HOME", test.userData.c_str(), 1);

        EXPECT_THAT(RunHost(KVSSO_LIBRARY, "appender"),
                    AllOf(HasSubstr("log4cplus:ERROR could not open or create file "),
                          HasSubstr("Host INFO: after Uninitialize\n")));
    }
}

TEST_F(HostLog, HostCarriesOnWhenOurLogCantBeOpenedAtARollover)
{
    CopyLibraryWithSmallLog();
    EXPECT_THAT(RunHost(mLibrary, "unwritable"), HasSubstr("Host INFO: after Uninitialize\n"));
    // Only a rollover stops it growing.
    EXPECT_GT(fs::file_size(mLogFile.parent_path().string() + ".moved/WebServices.log"), 200U * 1024);
}

TEST_F(HostLog, HostKeepsItsSizeOfLog4cplusThreadPool)
{
    EXPECT_THAT(RunHost(KVSSO_LIBRARY, "pool"), HasSubstr("Host INFO: after Uninitialize\n"));
}

TEST_F(HostLog, RootLevelThatNamesNoLevelIsTheDefault)
{
    CopyLibrary();
    const std::string shipped = ReadFile(mConfiguration);
    const std::string shippedRoot = "log4cplus.rootLogger=${RootLogLevel},";
    ASSERT_EQ(CountOf(shipped, shippedRoot), 1);

    const struct
    {
        const char* environment;
        const char* rootLogger;
        const char* summary;
    } cases[] = {
        {"notset", "${RootLogLevel}",
         "Root log level picked up from environment variable KVWS_LOGLEVEL: INFO\n"},
        {"NotSet", "NOTSET", "Log configuration file names no root log level, so it is INFO\n"},
        {"", "${RootLoglevel}", "Log configuration file names no root log level, so it is INFO\n"},
        {"debug", " ", "Log configuration file names no root log level, so it is DEBUG\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.environment + " "s + test.rootLogger);
        std::string changed = shipped;
        changed.replace(changed.find(shippedRoot), shippedRoot.size(),
                        "log4cplus.rootLogger="s + test.rootLogger + ",");
        WriteFile(mConfiguration, changed);
        setenv("KVWS_LOGLEVEL", test.environment, 1);
        fs::remove(mLogFile);

        EXPECT_EQ(RunHost(mLibrary, "bare"), "");
        const std::string log = ReadFile(mLogFile);
        EXPECT_THAT(log, HasSubstr(test.summary));
        EXPECT_THAT(log, HasSubstr(" KvSSOClient.Host: through the library's logger\n"));
        EXPECT_THAT(log, HasSubstr("Uninitialized SSO client\n"));
    }
}

} // namespace
