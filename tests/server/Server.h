#pragma once

#include "server/Account.h"
#include "server/Frames.h"
#include "server/Tables.h"

#include <condition_variable>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace StandIn {

struct Options
{
    std::string processName = "Kestrova.SSO.DefaultProcess-v2";
    std::string serverName;
    std::string executable;
    long long lastRequestAge = 0;
    std::vector<Json::Value> rules;
};

/// Appends a line to the journal, if there is one.
void Record(Json::Value entry);

/// Serves requests and event polls, on a thread for each connection. It lasts as long as the process.
class Server
{
public:
    explicit Server(Options options);

    /// Starts to listen, and gives the port for requests.
    int Start();
    int EventPort() const { return mnEventPort; }
    void SetState(State state);
    void Withdraw();

private:
    void AcceptForever(int listener, void (Server::*serve)(int socket, int number));
    void ServeRequests(int socket, int number);
    void ServeEvents(int socket, int number);
    bool ServeRequest(int socket, int number, const Frame& frame);
    Json::Value Control(const Json::Value& command);
    Json::Value TakeRule(const std::string& messageId);
    std::string Answer(const Json::Value& payload, bool isAllowed);
    void QueueEvent(const std::string& text);
    void NoteRequestTime();
    void Signal(int signal);

    const Options mOptions;
    int mnRequestPort = 0;
    int mnEventPort = 0;

    std::mutex mTablesMutex;
    long long mnPublishedTime = 0;

    std::mutex mMutex;
    std::condition_variable mChanged;
    Account mAccount;
    std::list<Json::Value> mRules;
    std::set<std::string> mSessions;
    std::vector<std::string> mEvents;
    size_t mnEventsAtLastHandshake = 0;
    int mnPollers = 0;
    int mnConnections = 0;
    int mnHeld = 0;
    int mnReleases = 0;
};

} // namespace StandIn
