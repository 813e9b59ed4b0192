// The connection's thread: the request worker, the event poller, and stopping them.

#include "KvIpc/TcpClientConnection.h"

#include "KvPlatform/Thread.h"
#include "KvPlatform/Timing.h"
#include "StdUtil/StdDateTime.h"

using namespace std::chrono_literals;
using Kestrova::Platform::CatchAll;

void TcpClientConnection::StartRequestProcessing(std::shared_ptr<Pool> pool,
                                                 std::shared_ptr<RequestQueue> queue,
                                                 std::chrono::milliseconds idleTimeout)
{
    mpConnections = std::move(pool);
    mpRequestQueue = std::move(queue);
    mIdleTimeout = idleTimeout;
    mbIdle = true;
    StartThread(&TcpClientConnection::RunRequestProcessingLoop);
}

void TcpClientConnection::StartEventPolling(std::shared_ptr<EventQueue> queue, std::function<void()> callback)
{
    mpEventQueue = std::move(queue);
    mEventCallback = std::move(callback);
    mbEventPoller = true;
    StartThread(&TcpClientConnection::RunEventPollingLoop);
}

void TcpClientConnection::StartThread(void (TcpClientConnection::*loop)())
{
    const std::lock_guard lock(mMutex);
    mThread = Kestrova::Platform::StartThread([self = shared_from_this(), loop] { ((*self).*loop)(); });
}

void TcpClientConnection::Stop()
{
    Log(LogLevel::Info, "Stopping connection");
    std::thread worker;
    {
        const std::lock_guard lock(mMutex);
        mbStop = true;
        InterruptLocked();
        if (mThread.get_id() == std::this_thread::get_id())
            return;
        worker = std::move(mThread);
    }
    if (mpRequestQueue)
        mpRequestQueue->condition().Signal(true);

    Log(LogLevel::Info, "Waiting for worker thread to finish");
    if (worker.joinable())
        worker.join();
    Log(LogLevel::Info, "Worker thread finished");
}

void TcpClientConnection::Abort(const IpcRequest& request)
{
    const std::lock_guard lock(mMutex);
    if (mpCurrentRequest == &request)
        InterruptLocked();
}

void TcpClientConnection::SetResponseAndNotify(IpcRequest& request, bool succeeded)
{
    {
        const std::lock_guard lock(request.mutex);
        request.finished = true;
        request.succeeded = succeeded;
    }
    request.condition.Signal(false);
}

// Until stopped or idle for the idle timeout: take the oldest request, or wait for one; serve it; answer.
// Then disconnect. The thread's own reference keeps the connection alive after it has left the pool.
void TcpClientConnection::RunRequestProcessingLoop()
{
    std::chrono::nanoseconds waited{};
    while (const std::shared_ptr<IpcRequest> request = TakeRequestOrLeave(waited)) {
        const bool succeeded = Serve(*request, waited);
        // Before the asker wakes, or its next request would start a second connection.
        mbIdle = true;
        SetResponseAndNotify(*request, succeeded);
    }
    if (!mbStop) {
        Log(LogLevel::Info,
            "Disconnecting connection and ending connection thread since connection has been idle for %1%",
            mIdleTimeout);
    }
    Disconnect();
}

// Taking a request and leaving the pool both happen under the queue's mutex, where askers compare the
// requests waiting with the workers idle. So no asker counts on a worker that is already busy or going.
std::shared_ptr<IpcRequest> TcpClientConnection::TakeRequestOrLeave(std::chrono::nanoseconds& waited)
{
    const auto began = std::chrono::steady_clock::now();
    for (auto* look = &mLookForRequests;; look = nullptr) {
        // Taken before the look, so that a request queued after it ends the wait below at once.
        const auto beforeTheLook = mpRequestQueue->condition().GetTicket();
        waited = std::chrono::steady_clock::now() - began;
        const auto timeLeft = mIdleTimeout - waited;
        {
            const std::lock_guard lock(mpRequestQueue->mutex());
            const auto leave = [&] {
                mbIdle = false;
                mpConnections->erase(shared_from_this());
                return nullptr;
            };
            if (mbStop)
                return leave();
            if (std::shared_ptr<IpcRequest> request; mpRequestQueue->pop(request)) {
                mbIdle = false;
                return request;
            }
            if (timeLeft <= 0ms)
                return leave();
        }
        mpRequestQueue->condition().WaitForSignalUntil(began + mIdleTimeout, beforeTheLook, look);
    }
}

bool TcpClientConnection::Serve(IpcRequest& request, std::chrono::nanoseconds quietFor)
{
    SetCurrentRequest(&request);
    const bool succeeded = CatchAll([&] {
        // The owner has moved on to another server process since this socket was connected.
        if (const long long wanted = mnPidFilter; wanted != 0 && wanted != mnServerPid)
            Disconnect();
        DropUnasked(quietFor >= Kestrova::Timing::kQuietBeforeLook);
        return (mbConnected || Connect(true, Kestrova::Timing::kConnectTimeout)) && SendAndReceive(request);
    });
    SetCurrentRequest(nullptr);

    // Frames carry no request id, so a reply that was not read would pass for the next request's.
    if (!succeeded || request.abandoned)
        Disconnect();
    return succeeded;
}

void TcpClientConnection::SetCurrentRequest(const IpcRequest* request)
{
    const std::lock_guard lock(mMutex);
    mpCurrentRequest = request;
}

void TcpClientConnection::RunEventPollingLoop()
{
    Log(LogLevel::Info, "Start polling server for events");
    do {
        CatchAll([this] { PollOnce(); }, [this](const char*) { Disconnect(); });
    } while (Pause(Kestrova::Timing::kPauseBetweenPolls));
    Log(LogLevel::Info, "Finished polling server for events");
    Disconnect();
}

void TcpClientConnection::PollOnce()
{
    IpcRequest poll;
    poll.requestHeader.flag = IpcMessageHeader::ResponseExpected | IpcMessageHeader::EventPoll;
    const bool answered =
        (mbConnected || Connect(true, Kestrova::Timing::kNoTimeLimit)) && SendAndReceive(poll);
    if (!answered || mbStop || (poll.responseHeader.flag & IpcMessageHeader::NoEvent) != 0)
        return;

    mpEventQueue->push(std::make_shared<IpcEvent>(std::move(poll.responseBody)));
    if (mEventCallback)
        CatchAll(mEventCallback);
}
