/*
 * Tests the path and process helpers on real files, environment variables and processes: expanding
 * variables, searching folders, and launching, finding, killing and awaiting programs. Launches
 * hand back process ids, and the later lookups, kills and waits use those ids, so the order of the
 * steps matters. Where processes are looked up by name, a copy of sleep runs under a name of the
 * test's own. Several tests change the environment, the working folder or the locale, which belong
 * to the whole process.
 */
#include "KvPlatform/ScopeExit.h"
#include "StdUtil/StdGeneralUtil.h"
#include "StdUtil/StdProcessUtil.h"
#include "support/Support.h"

#include <unistd.h>

#include <clocale>

using namespace Kestrova::StdUtil;
using namespace Support;
using Paths = StdGeneralUtil;
using Processes = StdProcessUtil;
using Option = StdProcessUtil::LaunchOption;

namespace {

TEST(Paths, VariablesExpand)
{
    // The count is of variables found, not of those replaced: %no% counts although it stays. In
    // "50% of %a%" the first two signs enclose " of ", which is unknown, and the last sign has no
    // partner, so the count is 1. A newline can't be part of a name, so the sign before it stays
    // single.
    const std::tuple<std::wstring, std::wstring, int> cases[] = {
        {L"%a%/%a%", L"<%a%>/<%a%>", 2},   {L"%no%/x", L"%no%/x", 1},
        {L"50% of %a%", L"50% of %a%", 1}, {L"%%", L"%%", 1},
        {L"%\n%a%", L"%\n<%a%>", 1},       {L"plain", L"plain", 0}};
    for (auto [text, expanded, count] : cases) {
        const auto resolve = [](const std::wstring& name, std::wstring& value) {
            // The value itself contains %a%, which must not be expanded again. It is also set when
            // the answer is false, and must then be ignored.
            value = L"<%a%>";
            return name == L"a";
        };
        EXPECT_EQ(Paths::ExpandVariables(text, resolve), count);
        EXPECT_EQ(text, expanded);
    }
}

TEST(Paths, PathVariablesResolveAndAreCleaned)
{
    // A relative folder here is ignored, and .local/share under HOME takes its place.
    setenv("XDG_DATA_HOME", "relative", 1);
    setenv("HOME", "/nowhere/zo\xC3\xAB", 1);
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();

    // Only some results are cleaned: the ".." after %exepath% is resolved, while the one after
    // %AppData% stays as written.
    std::vector<std::wstring> paths{L"%exepath%/..",    L"%AppData%/x/..", L"%Unknown%",
                                    L"%BundleHelpers%", L"%BundleDir%",    L""};
    Paths::ExpandPathVariables(paths);
    EXPECT_THAT(paths, ElementsAre(folder.parent_path().wstring(), L"/nowhere/zo\u00EB/.local/share/x/..",
                                   L"%Unknown%", (folder / "Helpers").wstring(),
                                   folder.parent_path().wstring(), L""));
    EXPECT_EQ(Paths::GetFrameworkResourcePath(L"NotLoaded"), L"");
}

TEST(Paths, SearchTakesTheFirstHitAndNeverTheWorkingFolder)
{
    const TempFolder folder;
    for (const char* file : {"name", "a/name", "b/name"})
        WriteFile(folder / file, "");
    const fs::path workingFolder = fs::current_path();
    // Declared after the temporary folder, so it runs first and the process has left the folder
    // before that is destroyed. The error code keeps a failure from throwing during cleanup.
    const Kestrova::Platform::ScopeExit back([&] {
        std::error_code ignored;
        fs::current_path(workingFolder, ignored);
    });
    // This folder has a file called "name" too, which an empty entry in the list would find if it
    // were taken as a relative path.
    fs::current_path(folder.Path());

    std::wstring found;
    EXPECT_TRUE(Paths::SearchFile(
        L"name", {L"", L"/nowhere", (folder / "a").wstring(), (folder / "b").wstring()}, found));
    EXPECT_EQ(found, (folder / "a/name").wstring());
    EXPECT_FALSE(Paths::SearchFile(L"name", {L""}, found));
    // A failed search empties the result, so the earlier hit does not linger.
    EXPECT_EQ(found, L"");
}

TEST(Processes, AreKnownByTheirFileNameEvenAfterAnUpgrade)
{
    const TempFolder folder;
    // The temporary folder's name makes this one unique, so no other process on the machine should
    // match it.
    const fs::path program = folder / (folder.Path().filename().string() + "-Sleeper");
    const std::wstring otherSpelling = L"/elsewhere/" + folder.Path().filename().wstring() + L"-sLEEPER";
    fs::copy_file("/bin/sleep", program);
    EXPECT_FALSE(Processes::IsProcessRunning(otherSpelling));

    long long pids[3] = {};
    ASSERT_TRUE(Processes::LaunchProcess(program, {"100"}, Option::Normal, pids[0]));
    // One instance is running by now, so its id is returned and nothing is started. That is why
    // the lookup below finds two processes after three launches.
    ASSERT_TRUE(Processes::LaunchProcess(program, {"100"}, Option::NoNewInstance, pids[1]));
    ASSERT_TRUE(Processes::LaunchProcess(program, {"100"}, Option::Normal, pids[2]));
    EXPECT_EQ(pids[1], pids[0]);
    // Linux now adds " (deleted)" to the path of the running program, and the lookups must still
    // recognize the name.
    fs::remove(program);

    long status = 0;
    EXPECT_THAT(Processes::GetPidOfExecutable(otherSpelling, true, true),
                testing::UnorderedElementsAre(pids[0], pids[2]));
    EXPECT_TRUE(Processes::IsProcessRunning(pids[0], otherSpelling, status));
    EXPECT_FALSE(Processes::IsProcessRunning(pids[0], L"another", status));
    EXPECT_FALSE(Processes::KillProcess(pids[0], L"another"));
    EXPECT_FALSE(Processes::WaitToQuit(pids[0], 100ms, status));
    EXPECT_EQ(status, -1);

    EXPECT_TRUE(Processes::KillProcess(pids[0], otherSpelling) &&
                Processes::KillProcess(pids[2], otherSpelling));
    std::map<long long, long> statuses;
    EXPECT_TRUE(Processes::WaitToQuit({pids[0], pids[2]}, kPatience, &statuses));
    // Ended by KillProcess, both count as 0, unlike the -1 of the wait that ran out.
    EXPECT_EQ(statuses, (std::map<long long, long>{{pids[0], 0}, {pids[2], 0}}));
}

TEST(Processes, RunningTestFoldsTheLettersOfTheLocale)
{
    const KeptLocale kept;
    ASSERT_TRUE(std::setlocale(LC_CTYPE, "C.UTF-8"));
    const TempFolder folder;
    // The literal is split because "f" and "e" are hexadecimal digits and would otherwise be read
    // as part of the escape before them.
    const fs::path program = folder / "Schl\xC3\xA4"
                                      "fer";
    fs::copy_file("/bin/sleep", program);
    const Child child({program, "100"});

    long status = 0;
    EXPECT_TRUE(Processes::IsProcessRunning(child.Pid(), L"/elsewhere/SCHL\u00C4FER", status));
    // Case is folded but the accent is not dropped, so a plain A does not match.
    EXPECT_FALSE(Processes::IsProcessRunning(child.Pid(), L"SCHLAFER", status));
}

TEST(Processes, ForkedChildGivesItsExitCodeAndRunsNoneOfOurExitHandlers)
{
    // The handler is a plain function without captures, so the id must be static. A forked child
    // that ran the handlers would end with 1, which neither of the expected codes is.
    static const pid_t self = getpid();
    std::atexit([] {
        if (getpid() != self)
            _exit(1);
    });
    const auto exitCodeOf = [](const std::string& program, const std::vector<std::string>& arguments) {
        long long pid = 0;
        long status = -1;
        EXPECT_TRUE(Processes::LaunchProcess(program, arguments, Option::ForkExec, pid));
        EXPECT_TRUE(Processes::WaitToQuit(pid, kPatience, status));
        return status;
    };
    EXPECT_EQ(exitCodeOf("/bin/sh", {"-c", "exit 7"}), 7);
    // The file exists but can't be executed, so the launch succeeds and the child reports the
    // failure with 255. The names below fail in the launch itself, which also resets the id to 0.
    EXPECT_EQ(exitCodeOf("/etc/passwd", {}), 255);

    for (const char* notAProgram : {"/bin", "/no/such/file", ""}) {
        long long pid = 1;
        EXPECT_FALSE(Processes::LaunchProcess(notAProgram, {}, Option::ForkExec, pid));
        EXPECT_EQ(pid, 0);
    }
}

} // namespace
