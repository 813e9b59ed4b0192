// The GTK example on a real X server with a window manager, worked with real clicks and keys.

#include "support/StandInFixture.h"

using namespace Support;

namespace {

// Without animations, during which a click would miss the moving window.
constexpr char kWindowManagerSettings[] = R"(<openbox_config xmlns="http://openbox.org/3.4/rc">
    <theme><animateIconify>no</animateIconify></theme>
    <keyboard><keybind key="A-F4"><action name="Close"/></keybind></keyboard>
</openbox_config>)";

class Desktop : public StandInFixture, public testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mDisplay.WaitForOutput("\n") && mBus.WaitForOutput("\n"));
        const std::pair<const char*, std::string> environment[] = {
            {"DISPLAY", ":" + std::to_string(std::stoi(mDisplay.Output()))},
            {"HOME", mFolder.Path()},
            {"XDG_DATA_HOME", ""},
            {"XDG_CONFIG_HOME", ""},
            {"XDG_CACHE_HOME", ""},
            {"DBUS_SESSION_BUS_ADDRESS", mBus.Output().substr(0, mBus.Output().find('\n'))},
            {"GIO_USE_VFS", "local"},
            {"GDK_BACKEND", "x11"},
            {"GSK_RENDERER", "cairo"},
            // Else GTK 4 loads the GL driver only to unload it at exit, and the leak checker can no longer
            // name what the driver left behind.
            {"GDK_DEBUG", "gl-disable"},
            {"GSETTINGS_BACKEND", "memory"},
            {"GTK_A11Y", "none"},
            {"NO_AT_BRIDGE", "1"},
            {"G_DEBUG", "fatal-criticals"}};
        for (const auto& [name, value] : environment)
            value.empty() ? unsetenv(name) : setenv(name, value.c_str(), 1);

        // The sanitizers go on checking our code in the host, but not GTK's: fontconfig never frees its
        // configuration, and ThreadSanitizer can't see the locks between GLib's own threads.
        WriteFile(mFolder / "leaks", "leak:libfontconfig.so\n");
        setenv("LSAN_OPTIONS", ("suppressions=" + (mFolder / "leaks").string()).c_str(), 1);
        setenv("TSAN_OPTIONS", "ignore_noninstrumented_modules=1", 1);

        WriteFile(mFolder / "openbox.xml", kWindowManagerSettings);
        mWindowManager.emplace(std::vector<std::string>{"openbox", "--config-file", mFolder / "openbox.xml",
                                                        "--startup", "echo ready"});
        ASSERT_TRUE(mWindowManager->WaitForOutput("ready"));
        StartServer({"--server_name", mName});
        mHost.emplace(std::vector<std::string>{GetParam() == 3 ? KVSSO_GTK3_HOST : KVSSO_GTK4_HOST,
                                               mExecutable, mName});
        mWindow = std::to_string(std::stol(Do("search --sync --onlyvisible --name 'KvSSOClient example'")));
        ASSERT_TRUE(WaitUntil([&] { return IsActive(); }));
    }

    void TearDown() override
    {
        if (HasFailure() && mHost)
            std::cerr << "The host said:\n"
                      << mHost->Output() << (IsAlive(mHost->Pid()) ? "" : "and has ended\n");
    }

    static std::string Do(const std::string& commands) { return Support::Run("xdotool " + commands); }

    void ClickWork() const { Do("mousemove --window " + mWindow + " 150 50 click 1"); }
    void ClickSignIn() const { Do("mousemove --window " + mWindow + " 150 150 click 1"); }
    bool IsActive() const { return Do("getactivewindow 2>/dev/null || true") == mWindow + "\n"; }

    void SendAway() const
    {
        Do("windowminimize --sync " + mWindow);
        ASSERT_TRUE(WaitUntil([&] { return !IsActive(); }));
    }

    bool HostSays(const std::string& line, int times = 1) const
    {
        return WaitUntil([&] { return CountOf(mHost->Output(), line + "\n") >= times; });
    }

    /// Returns once the host is in its modal loop, which is what delivers this event.
    void BeginLogin(const std::string& moreRule)
    {
        AddRule("{'On': 'Login', 'Hold': true" + moreRule + "}");
        ClickSignIn();
        ASSERT_TRUE(WaitFor("Held", 1));
        SendEvent("{'MessageId': 'LoggedOut'}");
        ASSERT_TRUE(HostSays("event: logged out"));
    }

    const Child mDisplay{
        {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "800x600x24"}};
    const Child mBus{{"dbus-daemon", "--session", "--nofork", "--print-address",
                      "--address=unix:dir=" + mFolder.Path().string()}};
    std::optional<Child> mWindowManager;
    std::optional<Child> mHost;
    std::string mWindow;
};

TEST_P(Desktop, HostIsHeldDuringLoginAndIsItsOldSelfAfterwards)
{
    ClickWork();
    Do("key F5");
    ASSERT_TRUE(HostSays("working", 2));

    ASSERT_NO_FATAL_FAILURE(BeginLogin(""));
    ClickWork();
    Do("key F5 key space key alt+F4");
    // Input is handled in order, so once this activation is through, all of the above has had its chance.
    SendAway();
    Do("windowactivate --sync " + mWindow);
    ASSERT_TRUE(WaitUntil([&] { return !Requests("ActivateLoginDialog").empty(); }));
    EXPECT_EQ(mHost->Output(), "working\nworking\nsigning in\nevent: logged out\n");

    SendAway();
    ReleaseHeld();
    EXPECT_TRUE(HostSays("signed in") && HostSays("event: logged in"));
    ASSERT_TRUE(WaitUntil([&] { return IsActive(); })) << "the host was not brought forward";

    Do("key space"); // The focus is back on the button that had it.
    EXPECT_TRUE(HostSays("signed in", 2));
    ClickWork();
    Do("key F5");
    EXPECT_TRUE(HostSays("working", 4));
    Do("key alt+F4");
    ASSERT_TRUE(HostSays("closing"));
    EXPECT_EQ(mHost->Wait(), 0);
}

TEST_P(Desktop, HostStaysBehindWhenAnotherProcessCanceledTheDialog)
{
    ASSERT_NO_FATAL_FAILURE(BeginLogin(R"(, 'Reply': '{\'Body\': {\'CanceledByAnotherProcess\': true}}')"));
    SendAway();
    ReleaseHeld();
    ASSERT_TRUE(HostSays("not signed in"));
    SendEvent("{'MessageId': 'LoggedOut'}");
    ASSERT_TRUE(HostSays("event: logged out", 2));
    EXPECT_FALSE(IsActive());
}

INSTANTIATE_TEST_SUITE_P(Gtk, Desktop, testing::Values(3, 4));

} // namespace
