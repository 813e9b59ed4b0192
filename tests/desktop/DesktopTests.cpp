// The GTK example on a real X server with a window manager, worked with real clicks and keys.

#include "DesktopFixture.h"

#include <csignal>

using namespace Support;

namespace {

class Desktop : public DesktopFixture, public testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DesktopFixture::SetUp());
        StartHost(GetParam() == 3 ? KVSSO_GTK3_HOST : KVSSO_GTK4_HOST, "KvSSOClient example");
    }

    void ClickWork() const { Click(150, 50); }
    void ClickSignIn() const { Click(150, 150); }
    void BeginLogin(const std::string& moreRule)
    {
        DesktopFixture::BeginLogin([&] { ClickSignIn(); }, moreRule);
    }
};

TEST_P(Desktop, HostIsHeldDuringLoginAndIsItsOldSelfAfterwards)
{
    ClickWork();
    Do("key F5");
    ASSERT_TRUE(HostSays("working", 2));

    ASSERT_NO_FATAL_FAILURE(BeginLogin(""));
    ClickWork();
    Do("key F5 key space key alt+F4 key ctrl+q");
    // Input is handled in order, so once this activation is through, all of the above has had its chance.
    SendAway();
    ASSERT_TRUE(Activate());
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
    ASSERT_TRUE(HostSays("closing") && HasEnded());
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

    // Refused during the dialog, its Quit shortcut works afterwards.
    ASSERT_TRUE(Activate());
    Do("key ctrl+q");
    ASSERT_TRUE(HasEnded());
    EXPECT_EQ(mHost->Wait(), 0);
}

TEST_P(Desktop, QuitAskedForDuringTheDialogComesAfterIt)
{
    ASSERT_NO_FATAL_FAILURE(BeginLogin(""));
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
    EXPECT_THAT(output, HasSubstr("signed in\n"));
}

INSTANTIATE_TEST_SUITE_P(Gtk, Desktop, testing::Values(3, 4));

// A host that locks and unlocks, as it hears of logins and logouts, what the library holds: the window in
// GTK 3, its content in GTK 4.
class LockingDesktop : public DesktopFixture, public testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DesktopFixture::SetUp());
        StartHost(GetParam() == 3 ? KVSSO_LOCKING_GTK3_HOST : KVSSO_LOCKING_GTK4_HOST,
                  "KvSSOClient locking host");
    }

    void ClickWork() const { Click(150, 50); }
    void ClickSignIn() const { Click(150, 150); }
};

TEST_P(LockingDesktop, WhatTheHostLockedDuringTheDialogStaysLocked)
{
    // Answered without the event that a login sends, after which the host would unlock.
    ASSERT_NO_FATAL_FAILURE(BeginLogin([&] { ClickSignIn(); }, R"(, 'Reply': '{\'Result\': true}')"));
    SendEvent("{'MessageId': 'LoggedIn'}");
    ASSERT_TRUE(HostSays("event: logged in"));
    SendEvent("{'MessageId': 'LoggedOut'}");
    ASSERT_TRUE(HostSays("event: logged out", 2));
    ReleaseHeld();
    ASSERT_TRUE(HostSays("signed in"));
    ASSERT_TRUE(WaitUntil([&] { return IsActive(); }));

    const size_t seen = mHost->Output().size();
    ClickWork();
    // Input is handled in order, so once the window has been left and activated again, the click has had its
    // chance.
    SendAway();
    ASSERT_TRUE(Activate());
    ASSERT_TRUE(
        WaitUntil([&] { return mHost->Output().find("inactive\nactive\n", seen) != std::string::npos; }));
    EXPECT_THAT(mHost->Output(), Not(HasSubstr("working")));
}

TEST_P(LockingDesktop, WhatTheHostUnlocksDuringTheDialogTakesNoInputUntilItsEnd)
{
    // The login locks the host, and the event that it sends meanwhile unlocks it again.
    ASSERT_NO_FATAL_FAILURE(BeginLogin([&] { ClickSignIn(); }, R"(, 'Reply': '{\'Result\': true}')"));
    SendEvent("{'MessageId': 'LoggedIn'}");
    ASSERT_TRUE(HostSays("event: logged in"));

    const size_t seen = mHost->Output().size();
    ClickWork();
    ClickSignIn();
    Do("key F5");
    // Input is handled in order, so once the window has been left and activated again, the clicks and the
    // key have had their chance.
    SendAway();
    ASSERT_TRUE(Activate());
    ASSERT_TRUE(
        WaitUntil([&] { return mHost->Output().find("inactive\nactive\n", seen) != std::string::npos; }));
    EXPECT_THAT(mHost->Output(), Not(HasSubstr("working")));
    EXPECT_EQ(CountOf(mHost->Output(), "signing in\n"), 1) << "a second login began";

    ReleaseHeld();
    ASSERT_TRUE(HostSays("signed in"));
    ASSERT_TRUE(WaitUntil([&] { return IsActive(); }));
    // The host's own state stands: unlocked.
    ClickWork();
    Do("key F5");
    EXPECT_TRUE(HostSays("working", 2));
}

INSTANTIATE_TEST_SUITE_P(Gtk, LockingDesktop, testing::Values(3, 4));

} // namespace
