#pragma once

#include "support/StandInFixture.h"

#include <optional>

namespace Support {

/// An X server of its own with a window manager, a session bus and a stand-in server, and on it one host,
/// worked with real clicks and keys.
class DesktopFixture : public StandInFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    /// Starts the host with these options, and returns once its window is the active one.
    void StartHost(const std::string& executable, const std::string& title,
                   const std::vector<std::string>& options = {});

    /// Every command ends in time, even one that waits for what never comes. Those here wait in our own
    /// loops, which say what they waited for: xdotool's own waits give up without a word, or never.
    static std::string Do(const std::string& commands)
    {
        return Support::Run("timeout " + std::to_string(kPatience.count()) + " xdotool " + commands);
    }

    /// The first shown window whose name matches the pattern, once the host has shown one.
    testing::AssertionResult FindWindow(const std::string& pattern, std::string& window) const;
    /// At a point of the host's window; y < 0 is on the window manager's title bar.
    void Click(int x, int y) const;
    bool IsActive() const;
    bool IsVisible() const;
    /// The window manager's active window, or "none".
    std::string ActiveWindow() const;
    /// Minimizes the host's window, and returns once it is neither shown nor active.
    void SendAway() const;
    /// Asks the window manager to activate the host's window, and returns once it is the active one.
    testing::AssertionResult Activate() const;
    bool HostSays(const std::string& line, int times = 1) const;
    testing::AssertionResult HasEnded() const;

    /// Starts a login that the server holds, with a rule of more members, and returns once the host is in its
    /// modal loop, which is what delivers the event that it is sent meanwhile.
    void BeginLogin(const std::function<void()>& clickLogIn, const std::string& moreRule);

    /// False for a host that is to run without a session bus.
    bool mbSessionBus = true;

private:
    // In the order of starting: each ends before those that it needs.
    std::optional<Child> mDisplay;
    std::optional<Child> mBus;
    std::optional<Child> mWindowManager;

protected:
    std::optional<Child> mHost;
    std::string mWindow;

private:
    std::string mTitle;
};

} // namespace Support
