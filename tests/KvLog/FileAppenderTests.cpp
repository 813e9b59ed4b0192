#include "KvLog/LogConfigurator.h"
#include "KvLog/Logger.h"
#include "support/Support.h"

#include <sstream>

using namespace Kestrova::Log;
using namespace Support;

namespace {

/// What a child gets of the file: the lines of its listing of descriptors that name it.
std::vector<std::string> Inherited(const fs::path& file)
{
    std::vector<std::string> found;
    std::istringstream listing(Run("ls -l /proc/$$/fd"));
    for (std::string line; std::getline(listing, line);) {
        if (line.size() >= file.native().size() &&
            line.compare(line.size() - file.native().size(), std::string::npos, file.native()) == 0)
            found.push_back(line);
    }
    return found;
}

/// The library's loggers, with a file appender for the root.
class LogFiles : public testing::Test
{
protected:
    /// The appender is of that class, and `more` holds further properties of it.
    void Configure(const std::string& appender, const std::string& more = "")
    {
        WriteFile(mFolder / "config", "log4cplus.rootLogger=INFO, File\n"
                                      "log4cplus.appender.File=" +
                                          appender +
                                          "\n"
                                          "log4cplus.appender.File.File=" +
                                          mLogFile.string() +
                                          "\n"
                                          "log4cplus.appender.File.layout=log4cplus::PatternLayout\n"
                                          "log4cplus.appender.File.layout.ConversionPattern=%p %m%n\n" +
                                          more);
        ASSERT_TRUE(LogConfigurator::Configure((mFolder / "config").wstring().c_str(),
                                               {{L"Folder", mFolder.Path().wstring()}}));
    }

    const Logger mRoot = Logger::GetRoot();
    TempFolder mFolder;
    const fs::path mLogFile = mFolder / "the.log";
};

/// Each class of file appender that the library makes itself, with the further properties that it needs here:
/// those that roll over when they close would take the file from under the next one.
const std::pair<const char*, const char*> kAppenders[] = {
    {"log4cplus::FileAppender", ""},
    {"log4cplus::RollingFileAppender", ""},
    {"log4cplus::DailyRollingFileAppender", "log4cplus.appender.File.Schedule=DAILY\n"
                                            "log4cplus.appender.File.RollOnClose=false\n"},
    {"log4cplus::TimeBasedRollingFileAppender",
     "log4cplus.appender.File.FilenamePattern=${Folder}/%d{yyyy-MM-dd}.log\n"
     "log4cplus.appender.File.RollOnClose=false\n"},
};

TEST_F(LogFiles, ChildGetsNoLogFileOfAnyKind)
{
    for (const auto& [appender, more] : kAppenders) {
        SCOPED_TRACE(appender);
        fs::remove(mLogFile);
        Configure(appender, more);
        mRoot.LogInfo(L"written");
        EXPECT_EQ(ReadFile(mLogFile), "INFO written\n");
        EXPECT_THAT(Inherited(mLogFile), IsEmpty());
    }
}

TEST_F(LogFiles, FileOfAnyKindThatCantBeOpenedIsNoLog)
{
    // Not even root may make a file there.
    const std::string unwritable = "log4cplus.appender.File.File=/proc/1/the.log\n"
                                   "log4cplus.appender.File.FilenamePattern=/proc/1/%d{yyyy-MM-dd}.log\n";
    for (const auto& [appender, more] : kAppenders) {
        SCOPED_TRACE(appender);
        testing::internal::CaptureStderr();
        Configure(appender, more + unwritable);
        mRoot.LogInfo(L"written nowhere");
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("log4cplus:ERROR "));
        EXPECT_FALSE(fs::exists("/proc/1/the.log"));
    }
}

TEST_F(LogFiles, ChildGetsNoLogFileAfterARollover)
{
    Configure("log4cplus::RollingFileAppender", "log4cplus.appender.File.MaxFileSize=200KB\n"
                                                "log4cplus.appender.File.MaxBackupIndex=2\n"
                                                "log4cplus.appender.File.UseLockFile=true\n");
    const fs::path rolled = mLogFile.string() + ".1";
    const std::wstring line(200, L'x');
    for (int count = 0; count < 10000 && !fs::exists(rolled); ++count)
        mRoot.LogInfo(line.c_str());
    ASSERT_TRUE(fs::exists(rolled));
    mRoot.LogInfo(L"after the rollover");
    EXPECT_THAT(ReadFile(mLogFile), HasSubstr("INFO after the rollover\n"));
    EXPECT_THAT(Inherited(mLogFile), IsEmpty());
}

TEST_F(LogFiles, ChildGetsNoLogFileThatWasOpenedAgainAfterAFailedWrite)
{
    // Every write to this file fails, and every next line opens it again.
    Configure("log4cplus::FileAppender", "log4cplus.appender.File.File=/dev/full\n"
                                         "log4cplus.appender.File.ReopenDelay=0\n");
    testing::internal::CaptureStderr();
    mRoot.LogInfo(L"fails");
    mRoot.LogInfo(L"fails again");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_THAT(Inherited("/dev/full"), IsEmpty());
}

} // namespace
