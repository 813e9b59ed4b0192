#pragma once

#include "support/Support.h"

namespace Support {

/// A private copy of the stand-in server, and the means to script it and to read what it received.
/// Scripting goes to the server that started last. All of them end with the test.
class StandInFixture : public testing::Test
{
protected:
    StandInFixture();
    ~StandInFixture() override;

    /// Starts a server without the library's help, and waits until it listens.
    long long StartServer(std::vector<std::string> arguments);
    /// The same, as another user (see CanRunAsAnotherUser), which may write to the journal. Gives its entry.
    Json::Value StartServerAsAnotherUser(std::vector<std::string> arguments);

    /// What the journal holds of launches, and of requests.
    std::vector<Json::Value> Starts() const;
    std::vector<Json::Value> Requests(const std::string& messageId = {}) const;
    std::vector<std::string> MessageIds(long long serverPid = 0) const;
    long long ServerPid() const;
    /// The body of every request and of every reply, byte for byte.
    std::vector<std::string> Bodies() const;
    /// How many frames the servers have sent that nobody asked for.
    int UnaskedSent() const;

    void AddRule(const std::string& rule) { Control("Rule", J(rule)); }
    /// The next request of that id is answered with this text.
    void ReplyTo(const std::string& messageId, const std::string& reply);
    void ReleaseHeld() { Control("Release"); }
    void SendEvent(const std::string& text) { Control("Event", JsonText(text)); }
    /// Waits until the server counts that many "Held", "Connections" or "Pollers".
    bool WaitFor(const char* what, int count);
    /// These return once it has happened.
    void KillServer();
    void FreezeServer();

    /// First, so that it looks once every server has ended.
    const LeftAsFound mLeftAsFound;
    TempFolder mFolder;
    const fs::path mExecutable;
    /// Unique, for systems on which tests can't be kept apart.
    const std::string mName;

private:
    std::vector<Json::Value> ReadJournal() const;
    Json::Value LastServer() const;
    int SendControl(const char* name, const Json::Value& value);
    Json::Value Control(const char* name, const Json::Value& value = {});

    std::vector<std::unique_ptr<Child>> mChildren;
};

} // namespace Support
