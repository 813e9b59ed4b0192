// The Qt example on a real X server with a window manager, worked with real clicks and keys. The library
// knows no Qt windows: what holds them is the host's own few lines from the host guide.

#include "DesktopFixture.h"

#include <csignal>

using namespace Support;

namespace {

class QtDesktop : public DesktopFixture, public testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        mbSessionBus = GetParam();
        DesktopFixture::SetUp();
    }

    void Start(const std::vector<std::string>& options = {})
    {
        StartHost(KVSSO_QT_HOST, "KvSSOClient Qt example", options);
    }

    // The window is 300 by 240: a menu bar at the top, and below it four buttons one above the other.
    void ClickCounter() const { Click(150, 45); }
    void ClickLogIn() const { Click(150, 100); }
    /// The window manager's button, at the right end of its title bar.
    void ClickClose() const { Click(290, -10); }

    void BeginLogin()
    {
        DesktopFixture::BeginLogin([&] { ClickLogIn(); }, "");
    }
};

TEST_P(QtDesktop, HostIsHeldDuringLoginAndIsItsOldSelfAfterwards)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ClickCounter();
    ASSERT_TRUE(HostSays("count 1"));

    ASSERT_NO_FATAL_FAILURE(BeginLogin());
    ClickCounter();
    ClickLogIn();
    Do("key space");
    // The menu's Quit, through the menu's keys and through its shortcut, would quit the host after the
    // dialog.
    Do("key alt+f q ctrl+q");
    ClickClose();
    // Input is handled in order, so once this activation is through, all of the above has had its chance.
    SendAway();
    // Qt takes a moment to believe that its window has lost the focus: only then does it count as away.
    ASSERT_TRUE(HostSays("inactive"));
    ASSERT_TRUE(Activate());
    ASSERT_TRUE(WaitUntil([&] { return !Requests("ActivateLoginDialog").empty(); }));
    EXPECT_EQ(mHost->Output(), "active\ncount 1\nsigning in\nevent: logged out\ninactive\nactive\n");
    EXPECT_TRUE(IsVisible());

    ReleaseHeld();
    EXPECT_TRUE(HostSays("signed in") && HostSays("event: logged in"));
    ClickCounter();
    EXPECT_TRUE(HostSays("count 2"));
    // The same click as above, which now closes the window, and with it the host.
    ClickClose();
    ASSERT_TRUE(HostSays("closing") && HasEnded());
    EXPECT_EQ(mHost->Wait(), 0);
}

TEST_P(QtDesktop, QuitAskedForDuringTheDialogComesAfterIt)
{
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_NO_FATAL_FAILURE(BeginLogin());
    kill(static_cast<pid_t>(mHost->Pid()), SIGTERM);
    ASSERT_TRUE(HostSays("asked to quit"));
    // Still at work: its loop delivers another event, and its window is there.
    SendEvent("{'MessageId': 'LoggedOut'}");
    ASSERT_TRUE(HostSays("event: logged out", 2));
    EXPECT_TRUE(IsVisible());

    ReleaseHeld();
    ASSERT_TRUE(HasEnded());
    EXPECT_EQ(mHost->Wait(), 0);
    const std::string output = mHost->Output();
    EXPECT_THAT(output, HasSubstr("asked to quit\nevent: logged out\n"));
    EXPECT_EQ(CountOf(output, "closing\n"), 1);
    EXPECT_GT(output.find("closing"), output.find("signed in\n"));
}

TEST_P(QtDesktop, QuitAskedForDuringTheDialogWaitsForTheOneThatFollowsIt)
{
    ASSERT_NO_FATAL_FAILURE(Start({"--settings-after-login"}));
    AddRule("{'On': 'ShowAccountSettings', 'Hold': true}");
    ASSERT_NO_FATAL_FAILURE(BeginLogin());
    kill(static_cast<pid_t>(mHost->Pid()), SIGINT);
    ASSERT_TRUE(HostSays("asked to quit"));

    // The account settings begin as the login ends, before the quit that waited for it comes due.
    ReleaseHeld();
    ASSERT_TRUE(HostSays("showing account settings"));
    ASSERT_TRUE(WaitUntil([&] { return !Requests("ShowAccountSettings").empty(); }));
    ASSERT_TRUE(WaitFor("Held", 1));
    SendEvent("{'MessageId': 'LoggedOut'}");
    ASSERT_TRUE(HostSays("event: logged out", 2));
    EXPECT_TRUE(IsVisible());

    ReleaseHeld();
    ASSERT_TRUE(HasEnded());
    EXPECT_EQ(mHost->Wait(), 0);
    const std::string output = mHost->Output();
    EXPECT_EQ(CountOf(output, "closing\n"), 1);
    EXPECT_GT(output.find("closing"), output.find("account settings closed\n"));
}

TEST_P(QtDesktop, WindowThatTheHostHasDisabledStaysSoAfterTheDialog)
{
    ASSERT_NO_FATAL_FAILURE(Start({"--disabled-window"}));
    std::string disabled;
    ASSERT_TRUE(FindWindow("^Disabled by the host$", disabled));
    ASSERT_NO_FATAL_FAILURE(BeginLogin());
    ReleaseHeld();
    ASSERT_TRUE(HostSays("signed in"));

    Do("mousemove --window " + disabled + " 150 50 click 1");
    ClickCounter();
    // Input is handled in order, so once the second click has counted, the first has had its chance.
    ASSERT_TRUE(HostSays("count 1"));
    EXPECT_THAT(mHost->Output(), Not(HasSubstr("disabled window clicked")));
    Do("key ctrl+q");
    ASSERT_TRUE(HostSays("closing") && HasEnded());
    EXPECT_EQ(mHost->Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Qt, QtDesktop, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& bus) {
                             return bus.param ? "WithSessionBus" : "WithoutSessionBus";
                         });

} // namespace
