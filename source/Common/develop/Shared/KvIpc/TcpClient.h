#pragma once

#include "KvPlatform/Timing.h"

#include <Kestrova/Log/ILogger.h>

#include <chrono>
#include <memory>
#include <string>

class TcpClientImp;

namespace Kestrova::Ipc {

/// Sends requests to one server over a pool of up to five connections, which come and go with the load.
/// Any number of threads may use it at once.
class TcpClient
{
public:
    /// `serverPid` is the process that the server must be, or 0 for any. Connects nothing yet.
    TcpClient(const std::string& publishKey, const std::string& serverName, const std::string& processName,
              long long serverPid, std::shared_ptr<Log::ILogger> logger,
              std::chrono::milliseconds idleTimeout = Kestrova::Timing::kDisconnectServerOnIdleTimeout);
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;
    ~TcpClient();

    /// Blocks until the reply is there. A request that has failed is never written afterwards.
    /// With an `addresseePid`, the request fails rather than go to that server's successor.
    bool SendAndReceive(const std::string& request, std::string& response, std::chrono::milliseconds timeout,
                        long long addresseePid = 0);

    /// Blocks until the request is written, and asks for no reply.
    bool Send(const std::string& request, std::chrono::milliseconds timeout);

    /// Fails every request at once, those that wait and those to come, and ends the connections.
    void Disconnect();

    void SetServerPid(long long pid);

    /// As the server publishes it, in seconds since 1970; 0 if it is not registered.
    long GetLastRequestTime() const;

private:
    const std::shared_ptr<TcpClientImp> mpImp; ///< Shared with the callers that are waiting.
};

} // namespace Kestrova::Ipc
