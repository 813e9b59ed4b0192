#pragma once

#include <Kestrova/Log/ILogger.h>

#include <functional>
#include <memory>
#include <string>

class TcpEventClientImp;

namespace Kestrova::Ipc {

/// Polls a server for events, through its restarts, and queues them. Any thread may use it.
class TcpEventClient
{
public:
    /// `onEvent` runs on the polling thread after each event was queued. It may call anything here, but must
    /// not wait for a thread that stops the client.
    TcpEventClient(const std::string& publishKey, const std::string& eventServerName,
                   const std::string& processName, std::function<void()> onEvent,
                   std::shared_ptr<Log::ILogger> logger);
    ~TcpEventClient();

    /// Whether a poller runs now. Does not wait for the server.
    bool Start();
    /// Also discards the queued events.
    bool Stop();

    /// Takes effect when the poller next connects.
    void SetServerPid(long long pid);

    /// Takes the oldest event, without waiting.
    bool PollEvent(std::string& event);
    bool HasEvent() const;
    void ClearEventQueue();

private:
    const std::unique_ptr<TcpEventClientImp> mpImp;
};

} // namespace Kestrova::Ipc
