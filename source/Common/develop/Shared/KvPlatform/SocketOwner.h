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

/// The owner of the listening socket that a connected IPv4 TCP socket reached: the user of the server that
/// took the connection. A socket connected to itself has no listener, and so no owner.
///
/// Reads the system's tables of sockets in `tables` (those of this process's network, by default) as far as
/// their listeners, which come before the connections. Ask once for a new connection, not for each exchange
/// on it. Thread-safe; never throws.
SocketOwner GetPeerOwner(int socket, const std::string& tables = "/proc/net");

} // namespace Kestrova::Platform
