#pragma once

#include <string>

/// Who is at the other end of a TCP connection on this machine.
namespace Kestrova::Platform {

struct SocketOwner
{
    bool known = false;
    /// The user, as this process counts users, when known. One that this process can't name counts as the
    /// system's overflow user.
    unsigned uid = 0;
    /// Why it isn't known, in a few words for the log.
    std::string problem;
};

/// The owner of the socket that a connected IPv4 TCP socket is connected to: the user of the server that
/// accepted it. A socket connected to itself has no other end, and so no owner.
///
/// Reads the system's tables of sockets in `tables` (those of this process's network, by default) up to the
/// line that it looks for. On a machine with thousands of sockets that takes a good part of a millisecond:
/// ask once for a new connection, not for each exchange on it. Thread-safe; never throws.
SocketOwner GetPeerOwner(int socket, const std::string& tables = "/proc/net");

} // namespace Kestrova::Platform
