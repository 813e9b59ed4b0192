#include "DesktopFixture.h"

#include <sys/stat.h>

#include <csignal>

namespace Support {
namespace {

// Without animations, during which a click would miss the moving window.
constexpr char kWindowManagerSettings[] = R"(<openbox_config xmlns="http://openbox.org/3.4/rc">
    <theme><animateIconify>no</animateIconify></theme>
    <keyboard><keybind key="A-F4"><action name="Close"/></keybind></keyboard>
</openbox_config>)";

} // namespace

void DesktopFixture::SetUp()
{
    // Before the bus starts, which looks for it too.
    const fs::path runtime = mFolder / "runtime";
    fs::create_directory(runtime);
    chmod(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    // The display that is free, even with other tests' X servers on the machine.
    mDisplay.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset",
                                              "-screen", "0", "800x600x24"});
    if (mbSessionBus)
        mBus.emplace(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address",
                                              "--address=unix:dir=" + mFolder.Path().string()});
    ASSERT_TRUE(mDisplay->WaitForOutput("\n") && (!mBus || mBus->WaitForOutput("\n")));
    const std::pair<const char*, std::string> environment[] = {
        {"DISPLAY", ":" + std::to_string(std::stoi(mDisplay->Output()))},
        {"HOME", mFolder.Path()},
        {"XDG_DATA_HOME", ""},
        {"XDG_CONFIG_HOME", ""},
        {"XDG_CACHE_HOME", ""},
        {"DBUS_SESSION_BUS_ADDRESS", mBus ? mBus->Output().substr(0, mBus->Output().find('\n'))
                                          : "unix:path=" + (mFolder / "no-bus").string()},
        {"GIO_USE_VFS", "local"},
        {"GDK_BACKEND", "x11"},
        {"GSK_RENDERER", "cairo"},
        // Else GTK loads the GL driver, whose leftovers the leak checker reports and, once GTK 4 has unloaded
        // it at exit, cannot even name. Qt is kept from it likewise. GTK 3 reads the first of these, GTK 4
        // before 4.18 the second, GTK 4.18 the third (and prints that it no longer knows the second).
        {"GDK_GL", "disable"},
        {"GDK_DEBUG", "gl-disable"},
        {"GDK_DISABLE", "gl"},
        {"QT_XCB_GL_INTEGRATION", "none"},
        {"QT_QPA_PLATFORM", "xcb"},
        {"GSETTINGS_BACKEND", "memory"},
        {"GTK_A11Y", "none"},
        {"NO_AT_BRIDGE", "1"},
        {"QT_ACCESSIBILITY", "0"},
        // Without a session bus GLib complains, harmlessly, each time the application's busy state changes.
        {"G_DEBUG", mBus ? "fatal-criticals" : ""}};
    for (const auto& [name, value] : environment)
        value.empty() ? unsetenv(name) : setenv(name, value.c_str(), 1);

    // The sanitizers go on checking our code in the host, but not the toolkit's: the leaks of other libraries
    // are left out as in the tests themselves, and ThreadSanitizer can't see the locks between GLib's own
    // threads.
    setenv("LSAN_OPTIONS", "suppressions='" KVSSO_LEAK_SUPPRESSIONS "'", 1);
    setenv("TSAN_OPTIONS", "ignore_noninstrumented_modules=1", 1);

    WriteFile(mFolder / "openbox.xml", kWindowManagerSettings);
    mWindowManager.emplace(std::vector<std::string>{"openbox", "--config-file", mFolder / "openbox.xml",
                                                    "--startup", "echo ready"});
    ASSERT_TRUE(mWindowManager->WaitForOutput("ready"));
    StartServer({"--server_name", mName});
}

void DesktopFixture::TearDown()
{
    if (!mHost)
        return;
    if (HasFailure())
        std::cerr << "The host said:\n"
                  << mHost->Output() << (IsAlive(mHost->Pid()) ? "" : "and has ended\n");
    // A host that is held puts off ending until the dialog is over.
    kill(static_cast<pid_t>(mHost->Pid()), SIGKILL);
}

void DesktopFixture::StartHost(const std::string& executable, const std::string& title,
                               const std::vector<std::string>& options)
{
    mTitle = title;
    std::vector<std::string> commandLine{executable, mExecutable, mName};
    commandLine.insert(commandLine.end(), options.begin(), options.end());
    mHost.emplace(commandLine);
    ASSERT_TRUE(FindWindow(title, mWindow));
    ASSERT_TRUE(WaitUntil([&] { return IsActive(); }))
        << "the window manager did not activate the new window " << mWindow << "; the active window is "
        << ActiveWindow();
}

testing::AssertionResult DesktopFixture::FindWindow(const std::string& pattern, std::string& window) const
{
    std::string found;
    WaitUntil([&] {
        found = Do("search --onlyvisible --name '" + pattern + "' || true");
        return !found.empty() || !IsAlive(mHost->Pid());
    });
    if (found.empty())
        return testing::AssertionFailure() << "no window named '" << pattern << "' was shown"
                                           << (IsAlive(mHost->Pid()) ? "" : " before the host ended");
    window = found.substr(0, found.find('\n'));
    return testing::AssertionSuccess();
}

void DesktopFixture::Click(int x, int y) const
{
    Do("mousemove --window " + mWindow + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

bool DesktopFixture::IsActive() const
{
    return ActiveWindow() == mWindow;
}

std::string DesktopFixture::ActiveWindow() const
{
    const std::string active = Do("getactivewindow 2>/dev/null || true");
    return active.empty() ? "none" : active.substr(0, active.find('\n'));
}

bool DesktopFixture::IsVisible() const
{
    return CountOf(Do("search --onlyvisible --name '" + mTitle + "' || true"), mWindow + "\n") == 1;
}

void DesktopFixture::SendAway() const
{
    Do("windowminimize " + mWindow);
    ASSERT_TRUE(WaitUntil([&] { return !IsVisible() && !IsActive(); }))
        << "the host's window " << mWindow << " was not minimized: it is " << (IsVisible() ? "" : "not ")
        << "shown, and the active window is " << ActiveWindow();
}

testing::AssertionResult DesktopFixture::Activate() const
{
    Do("windowactivate " + mWindow);
    if (WaitUntil([&] { return IsActive(); }))
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "the window manager did not activate the host's window " << mWindow << ", which is "
           << (IsVisible() ? "" : "not ") << "shown; the active window is " << ActiveWindow();
}

bool DesktopFixture::HostSays(const std::string& line, int times) const
{
    return WaitUntil([&] { return CountOf(mHost->Output(), line + "\n") >= times; });
}

testing::AssertionResult DesktopFixture::HasEnded() const
{
    if (WaitUntil([&] { return !IsAlive(mHost->Pid()); }))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the host is still running";
}

void DesktopFixture::BeginLogin(const std::function<void()>& clickLogIn, const std::string& moreRule)
{
    AddRule("{'On': 'Login', 'Hold': true" + moreRule + "}");
    clickLogIn();
    ASSERT_TRUE(WaitFor("Held", 1));
    SendEvent("{'MessageId': 'LoggedOut'}");
    ASSERT_TRUE(HostSays("event: logged out"));
}

} // namespace Support
