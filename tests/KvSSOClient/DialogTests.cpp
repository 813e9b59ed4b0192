#include "ClientFixture.h"

#include <gio/gio.h>

#include <future>

using namespace Support;

namespace {

/// A host with a GApplication and no GTK, as a Qt host is.
class Dialogs : public ClientFixture
{
protected:
    Dialogs()
    {
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        setenv("KVWS_LOGLEVEL", "info", 1);
        mpApplication = g_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
        EXPECT_TRUE(g_application_register(mpApplication, nullptr, nullptr));
        Initialize();
        mpClient->AddObserver(&mObserver);
    }

    ~Dialogs() override
    {
        Uninitialize();
        g_object_unref(mpApplication);
    }

    bool IsBusy() const { return g_application_get_is_busy(mpApplication); }

    /// Holds the next request of that id, and runs `step` from the main loop while it is held.
    void DuringDialog(const std::string& messageId, std::function<void()> step)
    {
        AddRule("{'On': '" + messageId + "', 'Hold': true}");
        mOnEvent["ServerChanged"] = [=] {
            EXPECT_TRUE(IsBusy());
            EXPECT_TRUE(WaitFor("Held", 1));
            step();
        };
        SendEvent("{'MessageId': 'ServerChanged'}");
    }

    GApplication* mpApplication = nullptr;
    std::map<std::string, std::function<void()>> mOnEvent;
    Observer mObserver{[this](const std::string& event) {
        if (const auto step = mOnEvent.extract(event))
            step.mapped()();
    }};
};

TEST_F(Dialogs, HostIsBusyAndItsActivationRaisesTheOpenDialog)
{
    DuringDialog("ShowAccountSettings", [&] {
        g_application_activate(mpApplication);
        EXPECT_TRUE(mpUI->Login());
        ReleaseHeld();
    });
    EXPECT_TRUE(mpUI->ShowAccountSettings());
    EXPECT_FALSE(IsBusy());
    EXPECT_THAT(MessageIds(), ElementsAre("Handshake", "EnableOAuth2", "ShowAccountSettings",
                                          "ActivateAccountSettingsDialog", "ActivateAccountSettingsDialog"));
}

TEST_F(Dialogs, EventsArriveDuringADialogThatAnObserverOpened)
{
    bool loggedIn = false;
    mOnEvent["LoggedOut"] = [&] {
        DuringDialog("Login", [&] { ReleaseHeld(); });
        loggedIn = mpUI->Login();
    };
    SendEvent("{'MessageId': 'LoggedOut'}");
    EXPECT_TRUE(RunMainLoopUntil([&] { return loggedIn; }));
}

TEST_F(Dialogs, ReplyAtAnyMomentEndsTheModalState)
{
    for (int round = 0; round < 400; ++round) {
        if (round % 2)
            AddRule("{'On': 'ShowAccountSettings', 'DelayUs': " + std::to_string(round) + "}");
        ASSERT_TRUE(mpUI->ShowAccountSettings());
        ASSERT_FALSE(IsBusy());
    }
    for (const char* reply : {"", "[1]", "{'Body': 7}", "{'Body': {'CanceledByAnotherProcess': []}}"}) {
        ReplyTo("Login", reply);
        EXPECT_FALSE(mpUI->Login()) << reply;
    }

    // Whatever those left posted must not end the next one.
    DuringDialog("Login", [&] { ReleaseHeld(); });
    EXPECT_TRUE(mpUI->Login());
    EXPECT_THAT(mOnEvent, IsEmpty());
}

TEST_F(Dialogs, ShutDownEndsTheDialog)
{
    DuringDialog("Login", [&] { Uninitialize(); });
    EXPECT_FALSE(mpUI->Login());
    EXPECT_FALSE(IsBusy());
}

TEST_F(Dialogs, OffTheMainThreadTheRequestIsSentPlainly)
{
    EXPECT_TRUE(std::async(std::launch::async, [&] { return mpUI->Login(); }).get());
    EXPECT_THAT(
        LogText(),
        HasSubstr(
            "Cannot enter application modal state for request Login. Reason: This thread is not main thread."));
}

} // namespace
