// The owner of a connection's other end, from the system's tables of TCP sockets.

#include "KvPlatform/SocketOwner.h"

#include "KvPlatform/ScopeExit.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>

namespace Kestrova::Platform {
namespace {

/// The line looked for, by the two ends that it starts with.
struct Ends
{
    std::string local;
    std::string remote;
};

/// An IPv4 end as a table writes it: the address as the 32-bit word that holds it, then the port, both in
/// hexadecimal. The table of IPv6 sockets holds the ends of connections that a dual-stack socket accepted,
/// as ::ffff:a.b.c.d, which it writes word by word.
std::string TableForm(const sockaddr_in& end, bool inIpv6Table)
{
    char text[48];
    if (inIpv6Table) {
        std::snprintf(text, sizeof text, "0000000000000000%08X%08X:%04X", unsigned{htonl(0xFFFF)},
                      unsigned{end.sin_addr.s_addr}, unsigned{ntohs(end.sin_port)});
    } else {
        std::snprintf(text, sizeof text, "%08X:%04X", unsigned{end.sin_addr.s_addr},
                      unsigned{ntohs(end.sin_port)});
    }
    return text;
}

/// The field that starts at or after `at`, which is moved past it; empty after the last.
std::string_view NextField(std::string_view line, size_t& at)
{
    const size_t start = std::min(line.find_first_not_of(' ', at), line.size());
    at = std::min(line.find(' ', start), line.size());
    return line.substr(start, at - start);
}

/// A line reads "number: local remote state queues timer retransmits uid ...".
bool ReadOwner(std::string_view line, const Ends& ends, unsigned& uid)
{
    size_t at = 0;
    NextField(line, at);
    if (NextField(line, at) != ends.local || NextField(line, at) != ends.remote)
        return false;
    // A connection that has ended lingers for a while, with 0 in place of an owner.
    constexpr std::string_view kTimeWait = "06";
    if (NextField(line, at) == kTimeWait)
        return false;
    for (int skipped = 0; skipped < 3; ++skipped)
        NextField(line, at);
    const std::string_view number = NextField(line, at);
    return !number.empty() &&
           std::from_chars(number.data(), number.data() + number.size(), uid).ec == std::errc();
}

enum class Look
{
    Found,
    Missing,
    Unreadable,
};

/// Reads the table no further than the line. On a busy machine it has thousands, which the system writes as
/// they are read.
Look FindOwner(const std::string& table, const Ends& ends, unsigned& uid, int& error)
{
    const int file = open(table.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        error = errno;
        return Look::Unreadable;
    }
    const ScopeExit closeFile([file] { close(file); });

    // Each read gives a page or so; a line that it cuts waits at the front for the rest.
    char buffer[16384];
    size_t kept = 0;
    for (;;) {
        const ssize_t size = read(file, buffer + kept, sizeof buffer - kept);
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0) {
            error = errno;
            return Look::Unreadable;
        }
        const std::string_view text(buffer, kept + static_cast<size_t>(size));
        if (size == 0)
            return ReadOwner(text, ends, uid) ? Look::Found : Look::Missing;

        size_t start = 0;
        for (size_t end = 0; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
            if (ReadOwner(text.substr(start, end - start), ends, uid))
                return Look::Found;
        }
        kept = text.size() - start;
        // No line of these tables is that long: a table that has them is not one.
        if (kept == sizeof buffer)
            return Look::Missing;
        std::memmove(buffer, buffer + start, kept);
    }
}

} // namespace

SocketOwner GetPeerOwner(int socket, const std::string& tables)
{
    SocketOwner owner;
    sockaddr_in ours{};
    sockaddr_in theirs{};
    socklen_t oursSize = sizeof ours;
    socklen_t theirsSize = sizeof theirs;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&ours), &oursSize) != 0 ||
        getpeername(socket, reinterpret_cast<sockaddr*>(&theirs), &theirsSize) != 0) {
        owner.problem = "its ends can't be told: " + std::system_category().message(errno);
        return owner;
    }
    if (ours.sin_family != AF_INET || theirs.sin_family != AF_INET) {
        owner.problem = "it is not an IPv4 socket";
        return owner;
    }
    // Connecting to a free port of the range that the system picks from may meet itself.
    if (ours.sin_addr.s_addr == theirs.sin_addr.s_addr && ours.sin_port == theirs.sin_port) {
        owner.problem = "it is connected to itself";
        return owner;
    }

    // The other end's line has its own end first. A table that changes while it is read may skip a line, as
    // each read goes on by counting lines, so a line that isn't there is looked for once more.
    for (int pass = 0; pass < 2; ++pass) {
        for (const bool inIpv6Table : {false, true}) {
            const std::string table = tables + (inIpv6Table ? "/tcp6" : "/tcp");
            int error = 0;
            switch (FindOwner(table, {TableForm(theirs, inIpv6Table), TableForm(ours, inIpv6Table)},
                              owner.uid, error)) {
            case Look::Found:
                owner.known = true;
                return owner;
            case Look::Unreadable:
                // A system without IPv6 has no table for it.
                if (inIpv6Table && error == ENOENT)
                    break;
                owner.problem = table + " can't be read: " + std::system_category().message(error);
                return owner;
            case Look::Missing:
                break;
            }
        }
    }
    owner.problem = "neither " + tables + "/tcp nor " + tables + "/tcp6 lists it";
    return owner;
}

} // namespace Kestrova::Platform
