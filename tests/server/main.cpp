// A stand-in for the SSO server, for the tests, the examples and the benchmark. It speaks the real protocol,
// but its one user is made up, and it signs nobody in to anything.
//
// Its command line, beside what the library gives it, and its environment are in kUsage below, which
// --help prints.
//
// A frame {"Control": name, "Value": value} on the request port scripts a running server, and is answered
// with its numbers of held requests, open connections and pollers so far:
//   Rule     what to do about the next "Times" (default 1; 0 for all) requests whose message id is "On" (or
//            "*"): "Hold" it, wait "DelayUs", "Crash", answer with the text "Reply" or with "Size" bytes,
//            "Trickle" the frame, close after "CutAt" bytes of it, or only "ClaimSize" bytes in a header, or
//            follow it with a frame of the JSON "Then", unasked, in the same segment or "ThenAfterUs" later
//   Release  let the held requests go on
//   Event    send this text to every poller
//   Signal   raise this signal, at a moment when no guard is held
// The message id "Echo" is answered with its own body.

#include "server/Server.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>

using namespace StandIn;

namespace {

class CommandLine
{
public:
    CommandLine(int count, char** values) : mArguments(values + 1, values + count) {}

    bool Has(const char* option) const
    {
        return std::count(mArguments.begin(), mArguments.end(), option) != 0;
    }

    std::vector<std::string> GetAll(const char* option) const
    {
        std::vector<std::string> values;
        for (size_t index = 1; index < mArguments.size(); ++index) {
            if (mArguments[index - 1] == option)
                values.push_back(mArguments[index]);
        }
        return values;
    }

    std::string Get(const char* option, const std::string& fallback) const
    {
        const auto values = GetAll(option);
        return values.empty() || values.front().empty() ? fallback : values.front();
    }

    Json::Value ToJson() const
    {
        Json::Value list(Json::arrayValue);
        for (const std::string& argument : mArguments)
            list.append(argument);
        return list;
    }

private:
    const std::vector<std::string> mArguments;
};

constexpr char kUsage[] = R"(Usage: %s [OPTION]...
A stand-in for the SSO server, for tests and examples. Its one user is made up.

The library's options:
  --server_name NAME      publish the ports under NAME and NAME.Events
  --process_name NAME     the process name to publish
  --quit                  tell the server of this process name to end, and exit
  --quit_all              tell every server of this executable to end, and exit

Its own:
  --rule JSON             a rule for the requests to come
  --exit_at_once          end without publishing anything
  --never_ready           stay in the state Starting
  --ignore_quit           do not end when told to
  --publish_no_name       publish an empty process name
  --publish_when FILE     publish nothing until the file is there
  --last_request_age N    publish a last request time that is N seconds too early
  --help                  print this, and exit

In the environment, STAND_IN_JOURNAL names a file that gets a line of JSON for each start and each
request, and STAND_IN_OWNER the id of a process that the server must not outlive.
)";

void TellServersToQuit(const Options& options, bool all)
{
    const std::string defaultName = Options().processName;
    EditTable(kStateTable, [&](const Records& records) {
        for (const std::string& record : records) {
            const std::string name = GetProcessName(record).empty() ? defaultName : GetProcessName(record);
            const std::string pid = std::to_string(GetNumber(record, kStateTable.pidOffset, 8));
            std::error_code gone;
            if (std::filesystem::read_symlink("/proc/" + pid + "/exe", gone) == options.executable &&
                (all || strcasecmp(name.c_str(), options.processName.c_str()) == 0))
                kill(std::stoi(pid), SIGTERM);
        }
    });
}

bool OwnerLives()
{
    const char* const owner = std::getenv("STAND_IN_OWNER");
    // A server of another user may not signal its owner, which lives on all the same.
    return !owner || kill(std::stoi(owner), 0) == 0 || errno == EPERM;
}

void WaitForTheEnd(const sigset_t& quitSignal, bool ignoreQuit)
{
    const timespec interval{0, 200'000'000};
    while (OwnerLives()) {
        if (sigtimedwait(&quitSignal, nullptr, &interval) == SIGTERM && !ignoreQuit)
            return;
    }
}

/// False if the owner ended first.
bool WaitForFile(const std::string& file)
{
    const timespec interval{0, 10'000'000};
    while (access(file.c_str(), F_OK) != 0) {
        if (!OwnerLives())
            return false;
        nanosleep(&interval, nullptr);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const CommandLine commandLine(argc, argv);
    if (commandLine.Has("--help")) {
        std::printf(kUsage, argv[0]);
        return 0;
    }

    umask(0); // The guards are for all users.
    sigset_t quitSignal;
    sigemptyset(&quitSignal);
    sigaddset(&quitSignal, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quitSignal, nullptr);

    Options options;
    options.processName =
        commandLine.Has("--publish_no_name") ? "" : commandLine.Get("--process_name", options.processName);
    options.serverName = commandLine.Get("--server_name", "");
    options.executable = std::filesystem::read_symlink("/proc/self/exe");
    options.lastRequestAge = std::stoll(commandLine.Get("--last_request_age", "0"));
    for (const std::string& rule : commandLine.GetAll("--rule"))
        options.rules.push_back(Parse(rule));

    Json::Value start;
    start["Arguments"] = commandLine.ToJson();
    if (commandLine.Has("--quit") || commandLine.Has("--quit_all") || commandLine.Has("--exit_at_once")) {
        Record(start);
        if (!commandLine.Has("--exit_at_once"))
            TellServersToQuit(options, commandLine.Has("--quit_all"));
        _exit(0);
    }

    if (const std::string file = commandLine.Get("--publish_when", ""); !file.empty() && !WaitForFile(file))
        _exit(0);
    Server server(options);
    try {
        server.SetState(State::Starting);
        start["Port"] = server.Start();
        start["EventPort"] = server.EventPort();
    } catch (const std::exception& error) {
        // A table without room for this server's records, for one: nobody could find it. What it did
        // publish goes, which takes no room.
        std::fprintf(stderr, "The stand-in server can't start: %s\n", error.what());
        Publish(kRegistry, {});
        Publish(kStateTable, {});
        _exit(1);
    }
    Record(start);
    if (!commandLine.Has("--never_ready"))
        server.SetState(State::Running);

    WaitForTheEnd(quitSignal, commandLine.Has("--ignore_quit"));
    server.Withdraw();
    _exit(0); // The connections' threads are still running.
}
