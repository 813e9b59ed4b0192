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
    /// Where the answer came from, for the log: "the system's lookup" or "the system's tables".
    std::string source;
    /// Why it isn't known, in a few words for the log.
    std::string problem;
};

/// The owner of the listening socket that a connected IPv4 TCP socket reached: the user of the server that
/// took the connection. A socket connected to itself has no listener, and so no owner.
///
/// Asks the system which of its listeners takes a connection from this socket's address to its peer, as it
/// chooses for an arriving connection, and whose that listener is. Where the system refuses to be asked (a
/// sandbox, or a system without the means), reads its tables of sockets in `tables` (those of this process's
/// network, by default) as far as their listeners, which come before the connections. The tables can't tell
/// which of several listeners takes the connection, so there the owner is another user whenever any
/// listener that could take it is another user's.
///
/// Ask once for a new connection, not for each exchange on it. Opens a descriptor of its own for the call,
/// close-on-exec, and closes it before it returns. Thread-safe; never throws.
SocketOwner GetPeerOwner(int socket, const std::string& tables = "/proc/net");

} // namespace Kestrova::Platform
