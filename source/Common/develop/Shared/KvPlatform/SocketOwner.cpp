// The owner of a connection's other end: asked of the system, or read from its tables of TCP sockets where
// it won't be asked.

#include "KvPlatform/SocketOwner.h"

#include "KvPlatform/Process.h"
#include "KvPlatform/ScopeExit.h"
#include "KvPlatform/Timing.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

namespace Kestrova::Platform {
namespace {

constexpr const char* kLookup = "the system's lookup";
constexpr const char* kTables = "the system's tables";

std::string Message(int error)
{
    return std::system_category().message(error);
}

enum class Look
{
    Found,
    Missing,
    Refused, ///< The system won't be asked here; its tables may still tell.
    Failed,
};

/// Errors that say that this process may not ask the system, or that the system has no means to answer,
/// rather than anything about the connection: a sandbox's filter, a security module, a system without them.
bool IsRefusal(int error)
{
    return error == EPERM || error == EACCES || error == EAFNOSUPPORT || error == EPROTONOSUPPORT ||
           error == EOPNOTSUPP || error == ENOSYS;
}

/// Every connection to an address of this machine arrives on its loopback device, which the system numbers 1
/// in each of its networks. The lookup names it, since a listener bound to that device takes them too.
constexpr unsigned kLoopbackDevice = 1;

/// The socket that the system would give a packet from `remote` to `local` on the loopback device: the
/// connection between them if there is one, and otherwise the listener that would take a new one. A remote
/// port of 0, which no connection has, leaves only the listener.
Look LookUp(int diagnosis, unsigned sequence, const sockaddr_in& local, const sockaddr_in& remote,
            inet_diag_msg& found, int& error)
{
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP: one socket, looked up as a packet is, and not a walk of all of them.
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = sequence;
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    // An exact lookup takes no notice of states; any that it finds is the one.
    request.body.idiag_states = ~0U;
    request.body.id.idiag_sport = local.sin_port;
    request.body.id.idiag_src[0] = local.sin_addr.s_addr;
    request.body.id.idiag_dport = remote.sin_port;
    request.body.id.idiag_dst[0] = remote.sin_addr.s_addr;
    request.body.id.idiag_if = kLoopbackDevice;
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (TEMP_FAILURE_RETRY(sendto(diagnosis, &request, sizeof request, 0,
                                  reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel)) < 0) {
        error = errno;
        return IsRefusal(error) ? Look::Refused : Look::Failed;
    }

    // The system answers before the write returns. Only its answers count: another process of enough
    // privilege could write to this socket too, for as long as the wait lasts.
    const auto deadline = std::chrono::steady_clock::now() + Timing::kListenerLookupWait;
    alignas(nlmsghdr) char reply[8192];
    for (;;) {
        sockaddr_nl from{};
        socklen_t fromSize = sizeof from;
        const ssize_t size = recvfrom(diagnosis, reply, sizeof reply, MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (size < 0 && errno == EINTR)
            continue;
        if (size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd readable{diagnosis, POLLIN, 0};
            const int ready =
                left.count() > 0 ? TEMP_FAILURE_RETRY(poll(&readable, 1, static_cast<int>(left.count()))) : 0;
            if (ready > 0)
                continue;
            error = ready == 0 ? ETIMEDOUT : errno;
            return Look::Failed;
        }
        if (size < 0) {
            error = errno;
            return IsRefusal(error) ? Look::Refused : Look::Failed;
        }
        const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
        if (from.nl_pid != 0 || !NLMSG_OK(header, static_cast<size_t>(size)) ||
            header->nlmsg_seq != sequence) {
            if (std::chrono::steady_clock::now() >= deadline) {
                error = ETIMEDOUT;
                return Look::Failed;
            }
            continue;
        }
        if (header->nlmsg_type == NLMSG_ERROR && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            nlmsgerr answer{};
            std::memcpy(&answer, NLMSG_DATA(header), sizeof answer);
            error = -answer.error;
            if (error == ENOENT)
                return Look::Missing;
            return IsRefusal(error) ? Look::Refused : Look::Failed;
        }
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof found)) {
            error = EBADMSG;
            return Look::Failed;
        }
        std::memcpy(&found, NLMSG_DATA(header), sizeof found);
        return Look::Found;
    }
}

/// Asks the system which listener it gives a connection from our address to theirs, and whose it is. It
/// weighs them all as it does for the connection itself: IPv6-only listeners and dual-stack ones, a specific
/// address before any address, a listener bound to a device, a group that shares the port. A descriptor for
/// each call costs a few microseconds, and leaves a forked child nothing to share and the host's descriptors
/// as they were between connects.
Look AskTheSystem(const sockaddr_in& ours, const sockaddr_in& theirs, SocketOwner& owner)
{
    const int diagnosis = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diagnosis < 0) {
        const int error = errno;
        owner.problem = std::string(kLookup) + " can't be made: " + Message(error);
        return IsRefusal(error) ? Look::Refused : Look::Failed;
    }
    const ScopeExit closeIt([diagnosis] { close(diagnosis); });

    sockaddr_in fromNoPort = ours;
    fromNoPort.sin_port = 0;
    inet_diag_msg listener{};
    int error = 0;
    const Look look = LookUp(diagnosis, 1, theirs, fromNoPort, listener, error);
    if (look == Look::Found) {
        if (listener.idiag_state != TCP_LISTEN || listener.id.idiag_sport != theirs.sin_port) {
            owner.problem = std::string(kLookup) + " gives another socket than its listener";
            return Look::Failed;
        }
        owner.uid = listener.idiag_uid;
        return Look::Found;
    }
    if (look != Look::Missing) {
        owner.problem = std::string(kLookup) + " failed: " + Message(error);
        return look;
    }

    // A system that can't look up TCP sockets says so as it says that there is no such socket. Our own end
    // is one, which it finds where it can.
    inet_diag_msg ownEnd{};
    switch (const Look ownLook = LookUp(diagnosis, 2, ours, theirs, ownEnd, error)) {
    case Look::Found:
        owner.problem = std::string(kLookup) + " finds no listener";
        return Look::Missing;
    case Look::Missing:
        owner.problem = std::string(kLookup) + " doesn't know TCP sockets";
        return Look::Refused;
    case Look::Refused:
    case Look::Failed:
        owner.problem = std::string(kLookup) + " failed: " + Message(error);
        return ownLook;
    }
    return Look::Failed;
}

/// The listeners that a connection to an IPv4 end may have reached, as the tables write their ends: the
/// address as the 32-bit word that holds it, then the port, both in hexadecimal. The table of IPv6 sockets
/// holds dual-stack listeners, on :: or on the address as ::ffff:a.b.c.d, which it writes word by word, and
/// IPv6-only ones on ::, which it writes alike.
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
    Listener, ///< One that could take the connection; `uid` has its owner.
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

/// What the tables list of the listeners that could take the connection: none, this user's only, or one of
/// another user's, which is all that counts once it is found.
struct Listeners
{
    bool any = false;
    bool anotherUsers = false;
    unsigned uid = 0;

    void Add(unsigned owner, unsigned self)
    {
        if (anotherUsers)
            return;
        any = true;
        uid = owner;
        anotherUsers = owner != self;
    }
};

/// Reads the table no further than its listeners, which the system lists before the connections, of which a
/// busy machine has thousands, written as they are read; or than another user's listener that could take the
/// connection. False where it can't be read, with `error` set.
bool FindListeners(const std::string& table, const std::vector<std::string>& forms, unsigned self,
                   Listeners& listeners, int& error)
{
    const int file = open(table.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        error = errno;
        return false;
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
            return false;
        }
        const std::string_view text(buffer, kept + static_cast<size_t>(size));
        unsigned uid = 0;
        if (size == 0) {
            if (!text.empty() && ReadLine(text, forms, uid) == Line::Listener)
                listeners.Add(uid, self);
            return true;
        }

        size_t start = 0;
        for (size_t end = 0; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
            switch (ReadLine(text.substr(start, end - start), forms, uid)) {
            case Line::Listener:
                listeners.Add(uid, self);
                if (listeners.anotherUsers)
                    return true;
                break;
            case Line::NoListener:
                return true;
            case Line::OtherListener:
                break;
            }
        }
        kept = text.size() - start;
        // No line of these tables is that long: a table that has them is not one.
        if (kept == sizeof buffer)
            return true;
        std::memmove(buffer, buffer + start, kept);
    }
}

/// Where the system won't be asked. Only one user's listeners can share an address and port, but an
/// IPv6-only listener on :: leaves IPv4 connections to another user's on ::ffff:a.b.c.d, and the tables don't
/// say which listeners are IPv6-only. So the owner is another user whenever any listener that could take the
/// connection is another user's.
SocketOwner ReadTheTables(const sockaddr_in& theirs, const std::string& tables)
{
    SocketOwner owner;
    owner.source = kTables;
    const unsigned self = GetOwnUserId();
    Listeners listeners;
    // A table that changes while it is read may skip a line, as each read goes on by counting lines, so one
    // that seems to have no listener is read once more.
    for (int pass = 0; pass < 2 && !listeners.any; ++pass) {
        for (const bool inIpv6Table : {false, true}) {
            const std::string table = tables + (inIpv6Table ? "/tcp6" : "/tcp");
            int error = 0;
            if (!FindListeners(table, ListenerForms(theirs, inIpv6Table), self, listeners, error)) {
                // A system without IPv6 has no table for it.
                if (inIpv6Table && error == ENOENT)
                    continue;
                owner.problem = table + " can't be read: " + Message(error);
                return owner;
            }
            if (listeners.anotherUsers)
                break;
        }
    }
    owner.known = listeners.any;
    owner.uid = listeners.uid;
    if (!owner.known)
        owner.problem = "neither " + tables + "/tcp nor " + tables + "/tcp6 lists its listener";
    return owner;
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
        owner.problem = "its ends can't be told: " + Message(errno);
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
    // queue, some systems give it no owner.
    owner.source = kLookup;
    switch (AskTheSystem(ours, theirs, owner)) {
    case Look::Found:
        owner.known = true;
        return owner;
    case Look::Missing:
    case Look::Failed:
        return owner;
    case Look::Refused:
        break;
    }
    return ReadTheTables(theirs, tables);
}

} // namespace Kestrova::Platform
