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

    static std::string Do(const std::string& commands) { return Support::Run("xdotool " + commands); }

    /// At a point of the host's window; y < 0 is on the window manager's title bar.
    void Click(int x, int y) const;
    bool IsActive() const;
    bool IsVisible() const;
    void SendAway() const;
    bool HostSays(const std::string& line, int times = 1) const;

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
