/*
 * Runs one background connection that polls a server for events and hands what arrives to callers
 * through a shared queue. The poller's thread pushes each event and then runs the callback, while
 * callers take events out without touching the connection. Starting, stopping and changing the
 * process id are serialised by one mutex; taking events relies on the queue alone. The public
 * class forwards each call to the implementation object.
 */
#include "KvIpc/TcpEventClient.h"

#include "KvIpc/TcpClientConnection.h"

class TcpEventClientImp
{
public:
    TcpEventClientImp(std::string publishKey, std::string eventServerName, std::string processName,
                      std::function<void()> onEvent, std::shared_ptr<Kestrova::Log::ILogger> logger)
        : msPublishKey(std::move(publishKey)), msServerName(std::move(eventServerName)),
          msProcessName(std::move(processName)), mpLogger(std::move(logger)),
          mEventCallback(std::move(onEvent))
    {}

    // The poller's thread holds a reference to its own connection, so dropping the pointer alone
    // would leave it polling.
    ~TcpEventClientImp() { Stop(); }

    bool Start()
    {
        const std::lock_guard lock(mStartStopMutex);
        if (msServerName.empty())
            return false;
        // A second start keeps the running poller. The member is set last, so an exception on the
        // way leaves it empty and a later start can try again.
        return mpConnection || Kestrova::Platform::CatchAll([this] {
                   auto poller = std::make_shared<TcpClientConnection>(
                       msPublishKey, msServerName, msProcessName, mnPidFilter, mpIoContext, mpLogger);
                   poller->StartEventPolling(mpEventQueue, mEventCallback);
                   mpConnection = std::move(poller);
                   return true;
               });
    }

    bool Stop()
    {
        std::shared_ptr<TcpClientConnection> poller;
        {
            const std::lock_guard lock(mStartStopMutex);
            // Taken out under the lock but joined outside it: the callback may be waiting for this
            // mutex on the very thread being joined.
            poller.swap(mpConnection);
        }
        if (poller) {
            poller->Stop();
            // Cleared after the join, or the poller could still add an event behind it.
            mpEventQueue->clear();
        }
        return true;
    }

    void SetServerPid(long long pid)
    {
        const std::lock_guard lock(mStartStopMutex);
        // Kept even while stopped, so that the next start passes it on; 0 accepts any process.
        mnPidFilter = pid;
        if (mpConnection)
            mpConnection->SetServerPid(pid);
    }

    bool PollEvent(std::string& event)
    {
        event.clear();
        std::shared_ptr<IpcEvent> oldest;
        if (!mpEventQueue->pop(oldest))
            return false;
        event.assign(oldest->body.begin(), oldest->body.end());
        return true;
    }

    TcpClientConnection::EventQueue& GetQueue() const { return *mpEventQueue; }

private:
    const std::string msPublishKey;
    const std::string msServerName;
    const std::string msProcessName;
    const std::shared_ptr<boost::asio::io_context> mpIoContext = std::make_shared<boost::asio::io_context>();
    const std::shared_ptr<TcpClientConnection::EventQueue> mpEventQueue =
        std::make_shared<TcpClientConnection::EventQueue>();
    const std::shared_ptr<Kestrova::Log::ILogger> mpLogger;
    const std::function<void()> mEventCallback;

    // Guards the two below. Before the connection's mutex; never held while the poller is joined.
    std::mutex mStartStopMutex;
    long long mnPidFilter = 0;
    std::shared_ptr<TcpClientConnection> mpConnection; // Set while started.
};

namespace Kestrova::Ipc {

TcpEventClient::TcpEventClient(const std::string& publishKey, const std::string& eventServerName,
                               const std::string& processName, std::function<void()> onEvent,
                               std::shared_ptr<Log::ILogger> logger)
    : mpImp(std::make_unique<TcpEventClientImp>(publishKey, eventServerName, processName, std::move(onEvent),
                                                std::move(logger)))
{}

// Defined here because unique_ptr needs the complete implementation type to delete it.
TcpEventClient::~TcpEventClient() = default;

bool TcpEventClient::Start()
{
    return mpImp->Start();
}

bool TcpEventClient::Stop()
{
    return mpImp->Stop();
}

void TcpEventClient::SetServerPid(long long pid)
{
    mpImp->SetServerPid(pid);
}

bool TcpEventClient::PollEvent(std::string& event)
{
    return mpImp->PollEvent(event);
}

bool TcpEventClient::HasEvent() const
{
    // Only a snapshot: another thread may take the event before the caller does.
    return mpImp->GetQueue().size() > 0;
}

void TcpEventClient::ClearEventQueue()
{
    mpImp->GetQueue().clear();
}

} // namespace Kestrova::Ipc
