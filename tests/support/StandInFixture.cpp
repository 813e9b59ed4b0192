/*
 * Starts servers from a copied executable, steers them over their request port, and reads back
 * what they wrote to a journal of JSON lines. The journal's path reaches the servers through the
 * environment, so it must be set before a launch. Which server is current is not stored: the
 * queries parse the journal anew, and the last entry with a "Port" decides where the controls go.
 * A control opens a connection of its own and sends one frame, and waits for the answer except
 * when freezing.
 */
#include "support/StandInFixture.h"

#include "server/Keys.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <sstream>

namespace Support {

StandInFixture::StandInFixture()
    : mExecutable(mFolder / "server" / ("stand-in-" + mFolder.Path().filename().string())),
      mName(mFolder.Path().filename())
{
    fs::create_directory(mExecutable.parent_path());
    fs::copy_file(KVSSO_STAND_IN, mExecutable);
    setenv("STAND_IN_JOURNAL", (mFolder / "journal").c_str(), 1);
    setenv("STAND_IN_OWNER", std::to_string(getpid()).c_str(), 1);
}

// Goes by the journal, so that servers which StartServer didn't launch end too. Comparing the
// executable spares a process that has since been given a dead server's id.
StandInFixture::~StandInFixture()
{
    for (const Json::Value& start : Starts()) {
        std::error_code gone;
        if (fs::read_symlink("/proc/" + start["Pid"].asString() + "/exe", gone) == mExecutable)
            kill(start["Pid"].asInt(), SIGKILL);
    }
}

long long StandInFixture::StartServer(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), mExecutable);
    // By its own entry: an earlier server may have had the same id.
    const auto listening = [this] {
        const std::vector<Json::Value> starts = Starts();
        return std::count_if(starts.begin(), starts.end(),
                             [](const Json::Value& start) { return start.isMember("Port"); });
    };
    // Taken before the launch: with two listening entries so far, the wait needs a third. The
    // server writes it once its port is open but before it sets the state Running, so a caller may
    // still meet Starting.
    const auto before = listening();
    const long long pid = mChildren.emplace_back(std::make_unique<Child>(arguments))->Pid();
    EXPECT_TRUE(WaitUntil([&] { return listening() > before && ServerPid() == pid; }));
    return pid;
}

Json::Value StandInFixture::StartServerAsAnotherUser(std::vector<std::string> arguments)
{
    // Its executable and its journal are in our folder.
    fs::permissions(mFolder.Path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    // Opened without O_TRUNC, so that earlier entries stay. The mode is set separately, because
    // the umask would cut the one given to open.
    const fs::path journal = mFolder / "journal";
    const int file = open(journal.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    close(file);
    fs::permissions(journal, fs::perms(0666));

    std::vector<std::string> commandLine = AsAnotherUser();
    commandLine.push_back(mExecutable);
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    const long long pid = mChildren.emplace_back(std::make_unique<Child>(commandLine))->Pid();
    // Through setpriv, which runs the server in its own place.
    EXPECT_TRUE(WaitUntil([&] { return ServerPid() == pid; }));
    return LastServer();
}

std::vector<Json::Value> StandInFixture::ReadJournal() const
{
    std::vector<Json::Value> entries;
    std::istringstream journal(ReadFile(mFolder / "journal"));
    // A last line without its newline may still be in the writing, and is left for a later call. A
    // missing journal reads as empty.
    for (std::string line; std::getline(journal, line) && !journal.eof();)
        entries.push_back(StandIn::Parse(line));
    return entries;
}

std::vector<Json::Value> StandInFixture::Starts() const
{
    std::vector<Json::Value> starts;
    for (const Json::Value& entry : ReadJournal()) {
        if (entry.isMember("Arguments"))
            starts.push_back(entry);
    }
    return starts;
}

std::vector<Json::Value> StandInFixture::Requests(const std::string& messageId) const
{
    std::vector<Json::Value> requests;
    for (const Json::Value& entry : ReadJournal()) {
        if (entry.isMember("MessageId") && (messageId.empty() || entry["MessageId"] == messageId))
            requests.push_back(entry);
    }
    return requests;
}

std::vector<std::string> StandInFixture::MessageIds(long long serverPid) const
{
    std::vector<std::string> ids;
    for (const Json::Value& request : Requests()) {
        if (serverPid == 0 || request["Pid"].asInt64() == serverPid)
            ids.push_back(request["MessageId"].asString());
    }
    return ids;
}

std::vector<std::string> StandInFixture::Bodies() const
{
    std::vector<std::string> bodies;
    for (const Json::Value& entry : ReadJournal()) {
        for (const char* member : {"Bytes", "ReplyBytes"}) {
            if (entry.isMember(member))
                bodies.push_back(StandIn::FromBase64(entry[member].asString()));
        }
    }
    return bodies;
}

int StandInFixture::UnaskedSent() const
{
    const std::vector<Json::Value> entries = ReadJournal();
    return static_cast<int>(std::count_if(
        entries.begin(), entries.end(), [](const Json::Value& entry) { return entry.isMember("Unasked"); }));
}

// A null value if no server has listened yet, from which ServerPid gets 0. Starts without a
// "Port", such as those for --quit, are passed over.
Json::Value StandInFixture::LastServer() const
{
    Json::Value last;
    for (const Json::Value& start : Starts()) {
        if (start.isMember("Port"))
            last = start;
    }
    return last;
}

long long StandInFixture::ServerPid() const
{
    return LastServer()["Pid"].asInt64();
}

void StandInFixture::ReplyTo(const std::string& messageId, const std::string& reply)
{
    Json::Value rule;
    rule["On"] = messageId;
    rule["Reply"] = JsonText(reply);
    Control("Rule", rule);
}

// ServerPid is checked first, as there is no port to connect to before a server has listened. The
// count must match exactly at the moment of a poll.
bool StandInFixture::WaitFor(const char* what, int count)
{
    return WaitUntil([&] { return ServerPid() != 0 && Control("Status")[what] == count; });
}

void StandInFixture::KillServer()
{
    // A killed server loses its memory, and with it /proc/PID/exe, before its threads have closed its
    // sockets: until then its listening socket still takes connections. Its descriptor becomes readable only
    // once every thread has ended, which is when a client can no longer reach it nor find it running.
    const int process = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(ServerPid()), 0));
    ASSERT_GE(process, 0) << "the server is gone already";
    // The descriptor was opened before this, so it stays tied to this process even if the id is
    // given out again.
    Control("Signal", SIGKILL);
    pollfd ended{process, POLLIN, 0};
    const int ready = poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count()));
    close(process);
    ASSERT_EQ(ready, 1) << "the server lives on";
}

void StandInFixture::FreezeServer()
{
    // Not through Control, which would wait for an answer that a stopped server can't give.
    const int socket = SendControl("Signal", SIGSTOP);
    // Threads stop one by one, so the status file of each has to show T.
    const fs::path threads = "/proc/" + std::to_string(ServerPid()) + "/task";
    EXPECT_TRUE(WaitUntil([&] {
        return std::all_of(
            fs::directory_iterator(threads), fs::directory_iterator(),
            [](const fs::path& thread) { return CountOf(ReadFile(thread / "status"), "State:\tT") == 1; });
    }));
    close(socket);
}

// The caller gets the open socket and must close it.
int StandInFixture::SendControl(const char* name, const Json::Value& value)
{
    Json::Value command;
    command["Control"] = name;
    command["Value"] = value;
    const int socket = StandIn::Connect(LastServer()["Port"].asInt());
    StandIn::SendBytes(socket, StandIn::MakeFrame(StandIn::OnOneLine(command), StandIn::kResponseExpected));
    return socket;
}

// Blocks until the answer comes, and gives null if the connection ends without a frame.
Json::Value StandInFixture::Control(const char* name, const Json::Value& value)
{
    const int socket = SendControl(name, value);
    const auto status = StandIn::ReceiveFrame(socket);
    close(socket);
    return status ? StandIn::Parse(status->body) : Json::Value();
}

} // namespace Support
