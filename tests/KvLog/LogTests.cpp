/*
 * Runs the logging library end to end: a test writes a log4cplus configuration into a temporary
 * folder, has the library load it, logs through several loggers and checks the resulting files and
 * levels. The loggers and the environment belong to the whole process, so a test sets up what it
 * needs before it logs, and what it leaves there can outlast it. The global new and delete are
 * replaced as well, so that the last test can tell whether a write below the log level touched the
 * heap.
 */
#include "KvLog/LogConfigurator.h"
#include "KvLog/LoggerWrapper.h"
#include "KvLog/ModuleLoggers.h"
#include "KvLog/StdLogUtil.h"
#include "support/Support.h"

using namespace Kestrova::Log;
using namespace Support;
using Kestrova::StdUtil::StdLogUtil;

namespace {
// Kept per thread, so that allocations on another thread can't disturb a comparison of before and
// after. It is never reset: a test compares two readings.
thread_local size_t gAllocations = 0;
}

// Not inlined, or the compiler would pair a caller's new with this free.
[[gnu::noinline]] void* operator new(size_t size)
{
    // The default array forms of new call this one, so they are counted too.
    ++gAllocations;
    return std::malloc(size);
}

[[gnu::noinline]] void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    // Passes through the plain form, so the allocation is counted once and comes from malloc, as
    // the deletes need.
    return operator new(size);
}

[[gnu::noinline]] void operator delete(void* memory) noexcept
{
    std::free(memory);
}

// The compiler may call this form where it knows the size, so it has to release memory in the same
// way as the other.
[[gnu::noinline]] void operator delete(void* memory, size_t) noexcept
{
    std::free(memory);
}

namespace {

class Logging : public testing::Test
{
protected:
    // The level in the environment wins if it names a usable one; otherwise `rootLevel` applies,
    // and INFO if that is NotSet. The result reaches the configuration through ${RootLogLevel}, so
    // a `rootLogger` without that placeholder tests a file that ignores it.
    bool SetUpLog(const char* levelInEnvironment, LogLevel rootLevel = LogLevel::NotSet,
                  const std::string& rootLogger = "${RootLogLevel}, File")
    {
        // The placeholders go into the file as they stand, for the library to fill in. The pattern
        // holds just level and message, with no time or thread, so that tests can compare whole
        // lines.
        WriteFile(mFolder / "config", "log4cplus.rootLogger=" + rootLogger +
                                          "\n"
                                          "log4cplus.appender.File=log4cplus::FileAppender\n"
                                          "log4cplus.appender.File.File=${Folder}/${AppName}.log\n"
                                          "log4cplus.appender.File.layout=log4cplus::PatternLayout\n"
                                          "log4cplus.appender.File.layout.ConversionPattern=%p %m%n\n");
        // Has to precede SetupLog, which reads the variable; the 1 replaces the value left by an
        // earlier call.
        setenv("TEST_LEVEL", levelInEnvironment, 1);
        return StdLogUtil::SetupLog((mFolder / "config").wstring(), L"", L"TEST_LEVEL", rootLevel,
                                    {{L"Folder", mFolder.Path().wstring()}, {L"AppName", L"zo\u00EB"}});
    }

    // The name is the UTF-8 form of the wide AppName given above: U+00EB becomes C3 AB.
    std::string LogText() const { return ReadFile(mFolder / "zo\xC3\xAB.log"); }

    TempFolder mFolder;
};

TEST_F(Logging, FileGetsUtf8WhateverIsWritten)
{
    // The host gets its environment back as it was: its values byte for byte, and no variable it had not set.
    setenv("Folder", "the host's \xFF", 1);
    // Makes sure that the null expected after the setup doesn't depend on the environment the
    // tests were started in.
    unsetenv("RootLogLevel");
    ASSERT_TRUE(SetUpLog(""));
    EXPECT_STREQ(getenv("Folder"), "the host's \xFF");
    EXPECT_EQ(getenv("RootLogLevel"), nullptr);

    Logger::GetRoot().LogInfo(L"\u20AC \U0001F511");
    // 0xD800 is half of a surrogate pair and has no UTF-8 form, so EF BF BD, the replacement
    // character U+FFFD, is expected in its place.
    _logger.LogWarn(std::wstring{L'a', 0xD800, L'b'}.c_str());
    _ilogger->LogError(L"still here");
    // The first four lines come from the setup itself, which logs at INFO. The literal is split
    // before "b" because b is a hex digit and would otherwise be read as part of \xBD.
    EXPECT_EQ(LogText(), "INFO Log setup using log configuration file " + (mFolder / "config").string() +
                             "\n"
                             "INFO Log file is saved in folder \n"
                             "INFO Root log level picked up based on configuration: INFO\n"
                             "INFO Loggers and log levels: KvSSOClient=NOTSET\n"
                             "INFO \xE2\x82\xAC \xF0\x9F\x94\x91\n"
                             "WARN a\xEF\xBF\xBD"
                             "b\n"
                             "ERROR still here\n");
}

TEST_F(Logging, FileIsFilledInFromTheVariablesAheadOfTheEnvironment)
{
    // Known to the environment alone, so the first case shows the fallback. It also gives Nested
    // its point: a second pass would turn ${HostFolder} into a real path instead of leaving it in
    // the file name.
    setenv("HostFolder", mFolder.Path().c_str(), 1);
    setenv("Empty", "the host's", 1);
    const Variables variables{
        {L"Ours", mFolder.Path().wstring()}, {L"Empty", L""}, {L"Nested", L"${HostFolder}"}};
    const struct
    {
        const char* file;
        const char* written;
    } cases[] = {
        {"${HostFolder}/host.log", "host.log"},
        {"${Ours}/ours.log", "ours.log"},
        {"${Ours}/${Empty}.log", "${Empty}.log"}, // Not the host's variable of that name.
        {"${Ours}/${Unknown}.log", "${Unknown}.log"},
        {"${Ours}/${Nested}.log", "${HostFolder}.log"}, // What is filled in is not looked at again.
    };
    for (const auto& test : cases) {
        WriteFile(mFolder / "config", "log4cplus.rootLogger=INFO, File\n"
                                      "log4cplus.appender.File=log4cplus::FileAppender\n"
                                      "log4cplus.appender.File.File=" +
                                          std::string(test.file) + "\n");
        ASSERT_TRUE(LogConfigurator::Configure((mFolder / "config").wstring().c_str(), variables));
        Logger::GetRoot().LogInfo(L"here");
        EXPECT_TRUE(fs::exists(mFolder / test.written)) << test.file;
    }
    EXPECT_STREQ(getenv("Empty"), "the host's");
    EXPECT_EQ(getenv("Ours"), nullptr);
}

TEST_F(Logging, EnvironmentOverridesTheRootLevel)
{
    // Names match in any case, as "verbose" and "DebugDev" show. An empty or unknown value gives
    // way to the Warn passed below.
    const std::pair<const char*, LogLevel> cases[] = {
        {"verbose", LogLevel::Trace}, {"perf", LogLevel::Perf},   {"DebugDev", LogLevel::DebugDev},
        {"", LogLevel::Warn},         {"Error", LogLevel::Error}, {"nonsense", LogLevel::Warn}};
    for (const auto& [value, level] : cases) {
        ASSERT_TRUE(SetUpLog(value, LogLevel::Warn));
        EXPECT_EQ(Logger::GetRoot().GetLogLevel(), level) << value;
    }
}

TEST_F(Logging, RootLevelThatLog4cplusCannotUseIsTheDefault)
{
    // `summary` tells where the level was looked for, which can differ from where it came from:
    // "NOTSET" with Trace given is reported as picked up from the environment, yet the level is
    // TRACE.
    const struct
    {
        const char* environment;
        LogLevel given;
        const char* rootLogger;
        const char* summary;
    } cases[] = {
        {"notset", LogLevel::NotSet, "${RootLogLevel}, File",
         "INFO Root log level picked up from environment variable TEST_LEVEL: INFO\n"},
        {"NOTSET", LogLevel::Trace, "${RootLogLevel}, File",
         "INFO Root log level picked up from environment variable TEST_LEVEL: TRACE\n"},
        {"", LogLevel::NotSet, "${RootLoglevel}, File",
         "INFO Log configuration file names no root log level, so it is INFO\n"},
        {"", LogLevel::Debug, "INHERITED, File",
         "INFO Log configuration file names no root log level, so it is DEBUG\n"},
        {"", LogLevel::NotSet, " , File",
         "INFO Log configuration file names no root log level, so it is INFO\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.rootLogger);
        // log4cplus reports its own complaints on stderr, so the empty capture below shows that it
        // was never handed a level it rejects.
        testing::internal::CaptureStderr();
        ASSERT_TRUE(SetUpLog(test.environment, test.given, test.rootLogger));
        const LogLevel expected = test.given == LogLevel::NotSet ? LogLevel::Info : test.given;
        EXPECT_EQ(Logger::GetRoot().GetLogLevel(), expected);
        // Clearing the level brings back the one from the setup, so with Debug given the root is
        // at DEBUG again, not at INFO.
        Logger::GetRoot().SetLogLevel(LogLevel::NotSet);
        EXPECT_EQ(Logger::GetRoot().GetLogLevel(), expected) << "the root always has a level";
        EXPECT_TRUE(_logger.IsEnabledFor(LogLevel::Error));
        _logger.LogError(L"still logging");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_THAT(LogText(), HasSubstr(test.summary));
        EXPECT_THAT(LogText(), HasSubstr("ERROR still logging\n"));
    }
}

TEST_F(Logging, OffReadsNoFile)
{
    // Success is reported although nothing was configured: a file appender would have created the
    // log file on opening it.
    EXPECT_TRUE(SetUpLog("off"));
    EXPECT_FALSE(_logger.IsEnabledFor(LogLevel::Fatal));
    EXPECT_FALSE(fs::exists(mFolder / "zo\xC3\xAB.log"));
}

TEST_F(Logging, CustomLevelsRankAboveOff)
{
    // At "error" the INFO lines of the setup stay out of the file, which leaves just the lines
    // written below.
    ASSERT_TRUE(SetUpLog("error"));
    Logger handle;
    // Handle and wrapper share the logger of that name, so a level set through one governs the
    // other.
    handle = Logger(L"Named");
    const auto logger = LoggerWrapper::Create(L"Named");
    for (const LogLevel threshold : {LogLevel::Off, LogLevel::Perf}) {
        handle.SetLogLevel(threshold);
        logger->LogFatal(L"-");
        logger->LogDebugDev(L"-");
        logger->LogPerf(L"-");
        logger->LogTest(L"-");
        logger->Log(L"not through Log", LogLevel::Test);
    }
    // Off holds back Fatal but lets DebugDev, Perf and Test through, giving three lines; Perf then
    // holds back DebugDev as well, giving two. Log writes nothing for Test in either round.
    EXPECT_EQ(LogText(), "DEBUGDEV -\nPERF -\nTEST -\nPERF -\nTEST -\n");
}

TEST_F(Logging, SilentWriteAllocatesNothing)
{
    ASSERT_TRUE(SetUpLog("warn"));
    // Too long for the string's internal buffer, so even a copy of it would be counted.
    const std::string text(100, 'x');
    LoggerWrapper empty(nullptr);

    // Read after the setup and the strings above, which allocate themselves.
    const size_t before = gAllocations;
    LogInfo("A line that is long enough to need the heap: %1% %2% %3%", text, 15000ms, 7);
    _ilogger->LogDebug(L"A line that is long enough to need the heap");
    empty.LogFatal(L"A line that is long enough to need the heap");
    EXPECT_EQ(gAllocations, before);
    EXPECT_EQ(LogText(), "");

    // A write that does reach the file has to raise the count; without this, a counter that never
    // moved would pass the test too.
    const size_t beforeLoudWrite = gAllocations;
    LogWarn("%1%", text);
    EXPECT_GT(gAllocations, beforeLoudWrite);
}

} // namespace
