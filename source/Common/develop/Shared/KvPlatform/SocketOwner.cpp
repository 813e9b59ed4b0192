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
#include <vector>

namespace Kestrova::Platform {
namespace {

/// The listeners that a connection to an IPv4 end may have reached, as the tables write their ends: the
/// address as the 32-bit word that holds it, then the port, both in hexadecimal. The table of IPv6 sockets
/// holds dual-stack listeners, on :: or on the address as ::ffff:a.b.c.d, which it writes word by word.
std::vector<std::string> ListenerForms(const sockaddr_in& end, bool inIpv6Table)
{
    const unsigned port = ntohs(end.sin_port);
    char specific[48];
    char any[48];
    if (inIpv6Table) {
        std::snprintf(specific, sizeof specific, "0000000000000000%08X%08X:%04X", unsigned{htonl(0xFFFF)},
                      unsigned{end.sin_addr.s_addr}, port);
        std::snprintf(any, sizeof any, "00000000000000000000000000000000:%04X", port);
    } else {
        std::snprintf(specific, sizeof specific, "%08X:%04X", unsigned{end.sin_addr.s_addr}, port);
        std::snprintf(any, sizeof any, "00000000:%04X", port);
    }
    return {specific, any};
}

/// The field that starts at or after `at`, which is moved past it; empty after the last.
std::string_view NextField(std::string_view line, size_t& at)
{
    const size_t start = std::min(line.find_first_not_of(' ', at), line.size());
    at = std::min(line.find(' ', start), line.size());
    return line.substr(start, at - start);
}

enum class Line
{
    Listener, ///< The one looked for; `uid` has its owner.
    OtherListener,
    NoListener, ///< Neither a listener nor the table's heading: the listeners, which come first, are over.
};

/// A line reads "number: local remote state queues timer retransmits uid ...".
Line ReadLine(std::string_view line, const std::vector<std::string>& forms, unsigned& uid)
{
    size_t at = 0;
    if (NextField(line, at) == "sl")
        return Line::OtherListener; // The heading.
    const std::string_view local = NextField(line, at);
    NextField(line, at);
    constexpr std::string_view kListening = "0A";
    if (NextField(line, at) != kListening)
        return Line::NoListener;
    if (std::find(forms.begin(), forms.end(), local) == forms.end())
        return Line::OtherListener;
    for (int skipped = 0; skipped < 3; ++skipped)
        NextField(line, at);
    const std::string_view number = NextField(line, at);
    return !number.empty() &&
                   std::from_chars(number.data(), number.data() + number.size(), uid).ec == std::errc()
               ? Line::Listener
               : Line::OtherListener;
}

enum class Look
{
    Found,
    Missing,
    Unreadable,
};

/// Reads the table no further than its listeners, which the system lists before the connections, of which a
/// busy machine has thousands, written as they are read.
Look FindOwner(const std::string& table, const std::vector<std::string>& forms, unsigned& uid, int& error)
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
            return !text.empty() && ReadLine(text, forms, uid) == Line::Listener ? Look::Found
                                                                                 : Look::Missing;

        size_t start = 0;
        for (size_t end = 0; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
            switch (ReadLine(text.substr(start, end - start), forms, uid)) {
            case Line::Listener:
                return Look::Found;
            case Line::NoListener:
                return Look::Missing;
            case Line::OtherListener:
                break;
            }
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

    // The listener, not the connection that it made for us: until the server has taken that one from its
    // queue, some systems give it no owner. Only one user's listeners can take connections to an address and
    // port, which the system refuses to others, so the first that can is the one. A table that changes while
    // it is read may skip a line, as each read goes on by counting lines, so it is looked for once more.
    for (int pass = 0; pass < 2; ++pass) {
        for (const bool inIpv6Table : {false, true}) {
            const std::string table = tables + (inIpv6Table ? "/tcp6" : "/tcp");
            int error = 0;
            switch (FindOwner(table, ListenerForms(theirs, inIpv6Table), owner.uid, error)) {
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
    owner.problem = "neither " + tables + "/tcp nor " + tables + "/tcp6 lists its listener";
    return owner;
}

} // namespace Kestrova::Platform
