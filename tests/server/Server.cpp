#include "server/Server.h"

#include "server/Keys.h"

#include <fcntl.h>
#include <json/writer.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <thread>
#include <utility>

using namespace std::chrono_literals;

namespace StandIn {
namespace {

constexpr auto kPollHoldTime = 1s;

const char* const kJournal = std::getenv("STAND_IN_JOURNAL");

const std::set<std::string> kSignedIds{"Handshake",
                                       "SignRequest",
                                       "SignUrlForBrowser",
                                       "GetProxyAuthentication",
                                       "SetProxyAuthentication",
                                       "GetOAuth2AccessToken",
                                       "InitiateLogin",
                                       "CompleteLogin",
                                       "Login",
                                       "Logout",
                                       "FreezeSSOServerProcess",
                                       "GetLoginInfo"};
const std::set<std::string> kIdsWithoutSession{"Handshake", "PingSSOServer", "Echo"};

std::string CheckSignature(const Json::Value& envelope)
{
    const Json::Value& signature = envelope["Authorization"]["Signature"];
    if (signature.isNull())
        return "none";
    const std::string payload = Json::writeString(Json::StreamWriterBuilder(), envelope["Payload"]);
    return Verify(payload, FromBase64(signature.asString())) ? "valid" : "invalid";
}

/// False if the connection is to be closed.
bool SendAsScripted(int socket, const std::string& body, const Json::Value& rule)
{
    if (rule.isMember("ClaimSize"))
        return SendBytes(socket, MakeHeader(rule["ClaimSize"].asUInt64(), 0));
    const std::string frame =
        MakeFrame(rule.isMember("Size") ? std::string(rule["Size"].asUInt64(), 'x') : body, 0);
    if (rule.isMember("CutAt")) {
        SendBytes(socket, frame.substr(0, rule["CutAt"].asUInt()));
        return false;
    }
    if (rule.isMember("Then")) {
        // A frame that nobody asked for, after the reply: in the same segment, or some time later.
        const std::string unasked = MakeFrame(OnOneLine(rule["Then"]), 0);
        const int afterUs = rule["ThenAfterUs"].asInt();
        if (afterUs > 0) {
            if (!SendBytes(socket, frame))
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(afterUs));
        }
        if (!SendBytes(socket, afterUs > 0 ? unasked : frame + unasked))
            return false;
        Json::Value sent;
        sent["Unasked"] = static_cast<Json::UInt64>(unasked.size());
        Record(sent);
        return true;
    }
    if (!rule["Trickle"].asBool())
        return SendBytes(socket, frame);
    for (size_t offset = 0; offset < frame.size(); offset += 7) {
        SendBytes(socket, frame.substr(offset, 7));
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

void Record(Json::Value entry)
{
    if (!kJournal)
        return;
    entry["Pid"] = getpid();
    const std::string line = OnOneLine(entry) + "\n";
    const int file = open(kJournal, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    [[maybe_unused]] const ssize_t written = write(file, line.data(), line.size());
    close(file);
}

Server::Server(Options options)
    : mOptions(std::move(options)), mAccount([this](const std::string& name) {
          QueueEvent(R"({"MessageId": ")" + name + R"(", "Body": {}})");
      }),
      mRules(mOptions.rules.begin(), mOptions.rules.end())
{}

int Server::Start()
{
    std::thread(&Server::AcceptForever, this, Listen(mnRequestPort), &Server::ServeRequests).detach();
    std::thread(&Server::AcceptForever, this, Listen(mnEventPort), &Server::ServeEvents).detach();
    NoteRequestTime();
    return mnRequestPort;
}

void Server::SetState(State state)
{
    const std::lock_guard lock(mTablesMutex);
    Publish(kStateTable, {MakeStateRecord(getpid(), state, mOptions.executable, mOptions.processName)});
}

void Server::Withdraw()
{
    SetState(State::Quitting);
    mTablesMutex.lock(); // For good: no thread may publish again, or hold a guard when the process ends.
    Publish(kRegistry, {});
    Publish(kStateTable, {});
}

void Server::NoteRequestTime()
{
    const std::lock_guard lock(mTablesMutex);
    const long long time = std::time(nullptr) - mOptions.lastRequestAge;
    if (std::exchange(mnPublishedTime, time) == time)
        return;
    const auto record = [&](const std::string& name, int port) {
        return MakeRegistryRecord(name, port, getpid(), mOptions.processName, mOptions.executable, time);
    };
    Publish(kRegistry, {record(mOptions.serverName, mnRequestPort),
                        record(mOptions.serverName + ".Events", mnEventPort)});
}

void Server::Signal(int signal)
{
    const std::lock_guard notWhileHoldingAGuard(mTablesMutex);
    std::raise(signal);
}

void Server::AcceptForever(int listener, void (Server::*serve)(int, int))
{
    for (int number = 1;; ++number) {
        std::thread([=, socket = Accept(listener)] {
            (this->*serve)(socket, number);
            close(socket);
        }).detach();
    }
}

void Server::ServeRequests(int socket, int number)
{
    const auto count = [this](int change) {
        const std::lock_guard lock(mMutex);
        mnConnections += change;
    };
    count(+1);
    while (const auto frame = ReceiveFrame(socket)) {
        if (!ServeRequest(socket, number, *frame))
            break;
    }
    count(-1);
}

bool Server::ServeRequest(int socket, int number, const Frame& frame)
{
    // The least that a server can do, for measuring the bare round trip.
    if (frame.body.empty())
        return SendBytes(socket, MakeFrame({}, 0));

    const Json::Value envelope = Parse(frame.body);
    if (envelope.isMember("Control"))
        return SendBytes(socket, MakeFrame(OnOneLine(Control(envelope)), 0));

    NoteRequestTime();
    const Json::Value& payload = envelope["Payload"];
    const std::string messageId = payload["MessageId"].asString();
    const std::string signature = CheckSignature(envelope);
    std::unique_lock lock(mMutex);
    const bool hasSession = mSessions.count(payload["SessionId"].asString()) != 0;
    const Json::Value rule = TakeRule(messageId);
    if (kJournal) {
        Json::Value entry = payload;
        entry["Signature"] = signature;
        entry["HasSession"] = hasSession;
        entry["Connection"] = number;
        entry["Header"] = ToBase64(frame.header);
        entry["Bytes"] = ToBase64(frame.body);
        Record(entry);
    }
    if (rule["Hold"].asBool()) {
        ++mnHeld;
        mChanged.wait(lock, [this, before = mnReleases] { return mnReleases != before; });
        --mnHeld;
    }
    lock.unlock();

    std::this_thread::sleep_for(std::chrono::microseconds(rule["DelayUs"].asInt()));
    if (rule["Crash"].asBool())
        Signal(SIGKILL);

    const bool isAllowed = (hasSession || kIdsWithoutSession.count(messageId) != 0) &&
                           (signature == "valid" || kSignedIds.count(messageId) == 0);
    const std::string reply = rule.isMember("Reply") ? rule["Reply"].asString() : Answer(payload, isAllowed);
    const bool isAnswered = (frame.flags & kResponseExpected) != 0;
    if (isAnswered) {
        Json::Value sent;
        sent["ReplyBytes"] = ToBase64(reply);
        Record(sent);
    }
    const bool goOn = !isAnswered || SendAsScripted(socket, reply, rule);
    if (isAllowed && messageId == "FreezeSSOServerProcess" && rule.isNull())
        Signal(SIGSTOP);
    return goOn;
}

Json::Value Server::TakeRule(const std::string& messageId)
{
    for (auto rule = mRules.begin(); rule != mRules.end(); ++rule) {
        if ((*rule)["On"] != messageId && (*rule)["On"] != "*")
            continue;
        Json::Value taken = *rule;
        const int left = rule->get("Times", 1).asInt() - 1;
        (*rule)["Times"] = left;
        if (left == 0)
            mRules.erase(rule);
        return taken;
    }
    return {};
}

std::string Server::Answer(const Json::Value& payload, bool isAllowed)
{
    const std::lock_guard lock(mMutex);
    const std::string messageId = payload["MessageId"].asString();
    std::optional<Json::Value> body;
    if (isAllowed && messageId == "Handshake") {
        std::random_device random;
        const std::string sessionId = std::to_string(random()) + "-" + std::to_string(random());
        mSessions.insert(sessionId);
        mnEventsAtLastHandshake = mEvents.size();
        body.emplace();
        (*body)["SessionId"] = sessionId;
        (*body)["ServerVersion"] = "stand-in";
    } else if (isAllowed) {
        body = messageId == "Echo" ? payload["Body"] : mAccount.Answer(messageId, payload["Body"]);
    }

    Json::Value reply;
    reply["Result"] = body.has_value();
    reply["Body"] = body.value_or(Json::objectValue);
    return OnOneLine(reply);
}

Json::Value Server::Control(const Json::Value& command)
{
    const Json::Value& name = command["Control"];
    if (name == "Signal")
        Signal(command["Value"].asInt());

    const std::lock_guard lock(mMutex);
    if (name == "Rule")
        mRules.push_back(command["Value"]);
    else if (name == "Event")
        QueueEvent(command["Value"].asString());
    else if (name == "Release")
        ++mnReleases;
    mChanged.notify_all();

    Json::Value status;
    status["Held"] = mnHeld;
    status["Pollers"] = mnPollers;
    status["Connections"] = mnConnections - 1; // Without the one that asks.
    return status;
}

/// With the mutex held.
void Server::QueueEvent(const std::string& text)
{
    mEvents.push_back(text);
    mChanged.notify_all();
}

void Server::ServeEvents(int socket, int)
{
    std::unique_lock lock(mMutex);
    ++mnPollers;
    // A client connects here some time after its handshake, and should miss nothing that happened in between.
    size_t next = mnEventsAtLastHandshake;
    lock.unlock();

    while (const auto poll = ReceiveFrame(socket)) {
        if (poll->header != MakeHeader(0, kResponseExpected | kEventPoll))
            return;
        lock.lock();
        const bool hasEvent = mChanged.wait_for(lock, kPollHoldTime, [&] { return next < mEvents.size(); });
        const std::string frame = hasEvent ? MakeFrame(mEvents[next++], 0) : MakeFrame("no event", kNoEvent);
        lock.unlock();
        SendBytes(socket, frame);
    }
}

} // namespace StandIn
