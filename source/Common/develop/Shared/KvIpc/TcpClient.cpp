/*
 * Passes requests from any number of calling threads to a few worker connections through one
 * shared queue. A caller queues its request, which may first start another connection, and then
 * waits on the request's own condition until it is finished or the deadline passes. A caller that
 * times out withdraws its request and aborts it on the pooled connections. Disconnect is final: it
 * fails what is queued, stops the pool and makes later requests fail at once.
 */
#include "KvIpc/TcpClient.h"

#include "KvIpc/IpcServerInfoSharedMemory.h"
#include "KvIpc/TcpClientConnection.h"
#include "KvPlatform/Timing.h"

using Kestrova::Log::LogLevel;
using std::chrono::milliseconds;

/// Lock order: the request queue's mutex, then the pool's, then a connection's.
class TcpClientImp
{
public:
    TcpClientImp(std::string publishKey, std::string serverName, std::string processName, long long serverPid,
                 std::shared_ptr<Kestrova::Log::ILogger> logger, milliseconds idleTimeout)
        : msPublishKey(std::move(publishKey)), msServerName(std::move(serverName)),
          msProcessName(std::move(processName)), mnPidFilter(serverPid), mIdleTimeout(idleTimeout),
          mpLogger(std::move(logger))
    {}

    /// Expects a reply unless `response` is null.
    bool SendAndReceive(const std::string& body, std::string* response, milliseconds timeout,
                        long long addresseePid)
    {
        if (response)
            response->clear();

        // The queue shares ownership and the body is copied, so a caller that times out can
        // return, and free its string, while a worker still holds the request.
        const auto request = std::make_shared<IpcRequest>();
        request->requestHeader.flag = response ? uint32_t{IpcMessageHeader::ResponseExpected} : 0;
        request->requestHeader.messageSize = body.size();
        request->requestBody.assign(body.begin(), body.end());
        request->addresseePid = addresseePid;
        bool aWorkerLooks = false;
        if (!Enqueue(request, aWorkerLooks))
            return false;

        if (!WaitToFinish(*request, timeout, aWorkerLooks)) {
            Abandon(request);
            Log(LogLevel::Warn, "Timed out while waiting to send message or receive response");
            return false;
        }
        // An unsuccessful request leaves the response empty, as it was cleared at the start; no
        // partial reply or earlier text gets through.
        if (request->succeeded && response)
            response->assign(request->responseBody.begin(), request->responseBody.end());
        return request->succeeded;
    }

    /// The owner lets go; callers that still wait keep the rest alive until they return.
    void Release()
    {
        Log(LogLevel::Info, "TcpClientImp dtor");
        Disconnect();
    }

    void Disconnect()
    {
        std::vector<std::shared_ptr<TcpClientConnection>> connections;
        {
            // Enqueue tests the flag, starts connections and pushes under this same mutex. So a
            // request is either in the queue and failed here, or sees the flag, and no connection
            // can join the pool after it has been emptied.
            const std::lock_guard lock(mpRequestQueue->mutex());
            mbDisconnected = true;
            for (const auto& request : mpRequestQueue->take())
                TcpClientConnection::SetResponseAndNotify(*request, false);
            connections = mpConnections->take();
        }
        if (connections.empty())
            return;

        Log(LogLevel::Info, "Disconnecting all connections to server");
        // Done with the queue's mutex released, so a worker that still needs the queue on its way
        // out is not held up by this thread.
        for (const auto& connection : connections)
            connection->Stop();
        Log(LogLevel::Info, "All connections disconnected");
    }

    void SetServerPid(long long pid)
    {
        // StartNewConnection holds this mutex while it reads the filter and adds to the pool. A
        // new connection therefore either starts with the new id or is already in the pool to be
        // told.
        const std::lock_guard lock(mpConnections->mutex());
        mnPidFilter = pid;
        for (const auto& connection : mpConnections->container())
            connection->SetServerPid(pid);
    }

    long GetLastRequestTime() const
    {
        long time = 0;
        Kestrova::Ipc::shm().GetLastRequestTime(msServerName, msProcessName, mnPidFilter, true, time);
        return time;
    }

private:
    // When all five are busy, a sixth request stays queued until a worker takes it or its caller
    // times out.
    static constexpr size_t mnMaxConnections = 5;

    // An empty queue with one idle worker gives 0 >= 1, so nothing is started; one request already
    // waiting gives 1 >= 1 and starts another connection. With no workers at all, 0 >= 0 starts
    // the first.
    bool Enqueue(const std::shared_ptr<IpcRequest>& request, bool& aWorkerLooks)
    {
        {
            const std::lock_guard lock(mpRequestQueue->mutex());
            if (mbDisconnected)
                return false;
            // One idle worker is not enough if another request waits for it too: that may be a long dialog.
            if (mpRequestQueue->size() >= CountIdleConnections())
                StartNewConnection();
            // Queued even if no connection could be started: a busy worker may take it later, and
            // otherwise the caller's timeout ends the wait.
            mpRequestQueue->push(request);
        }
        // With the mutex free, or the worker would wake only to wait for it.
        aWorkerLooks = mpRequestQueue->condition().Signal(false);
        return true;
    }

    // Called with the queue's mutex held, which keeps to the lock order.
    size_t CountIdleConnections() const
    {
        const std::lock_guard lock(mpConnections->mutex());
        const auto& pool = mpConnections->container();
        return static_cast<size_t>(std::count_if(
            pool.begin(), pool.end(), [](const auto& connection) { return connection->IsIdle(); }));
    }

    void StartNewConnection()
    {
        const std::lock_guard lock(mpConnections->mutex());
        if (msServerName.empty() || mpConnections->size() >= mnMaxConnections)
            return;
        Kestrova::Platform::CatchAll(
            [this] {
                const auto connection = std::make_shared<TcpClientConnection>(
                    msPublishKey, msServerName, msProcessName, mnPidFilter, mpIoContext, mpLogger);
                // Started before it is pooled, so a connection whose start throws never counts
                // towards the limit. The exception is logged and the request is still queued.
                connection->StartRequestProcessing(mpConnections, mpRequestQueue, mIdleTimeout);
                mpConnections->push_back(connection);
            },
            [this](const char* error) {
                Log(LogLevel::Error, std::string("Failed to start a connection: ") + error);
            });
    }

    // True means finished, not succeeded; the caller reads the outcome from the request.
    static bool WaitToFinish(IpcRequest& request, milliseconds timeout, bool aWorkerLooks)
    {
        // Only a worker that is looking for the request takes it at once, on a processor of its own; one that
        // has to wake up first, or to finish another request, answers too late for a look, and that says
        // nothing of the pace. Each host thread learns from its own requests: one may ask back to back,
        // another now and then.
        using Kestrova::StdUtil::AdaptiveLook;
        static thread_local AdaptiveLook tLookForAnswers{Kestrova::Timing::kHandOverLook,
                                                         AdaptiveLook::Sleeps::TellOfMissedCatches};
        tLookForAnswers.LeaveOutNextLook(!aWorkerLooks);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (auto* look = &tLookForAnswers;; look = nullptr) {
            // The ticket must be taken before `finished` is read. A signal that comes between that
            // check and the wait then ends the wait instead of being missed.
            const auto beforeTheLook = request.condition.GetTicket();
            if (const std::lock_guard lock(request.mutex); request.finished)
                return true;
            if (!request.condition.WaitForSignalUntil(deadline, beforeTheLook, look)) {
                // A last check, so that an answer arriving just at the deadline still counts.
                const std::lock_guard lock(request.mutex);
                return request.finished;
            }
        }
    }

    void Abandon(const std::shared_ptr<IpcRequest>& request)
    {
        // Set first, so a worker that takes the request before the erase finds it abandoned. Abort
        // then reaches a connection that is already busy with it.
        request->abandoned = true;
        mpRequestQueue->erase(request);
        for (const auto& connection : mpConnections->copy())
            connection->Abort(*request);
    }

    void Log(LogLevel level, std::string_view text) const
    {
        Kestrova::StdUtil::WriteLog(mpLogger, level, "Client:%1%:%2%: %3%", msServerName, mnPidFilter.load(),
                                    text);
    }

    const std::string msPublishKey;
    const std::string msServerName;
    const std::string msProcessName;
    std::atomic<long long> mnPidFilter;
    // Each connection's socket is built on this context and must not outlive it, hence the shared
    // ownership.
    const std::shared_ptr<boost::asio::io_context> mpIoContext = std::make_shared<boost::asio::io_context>();
    const std::shared_ptr<TcpClientConnection::RequestQueue> mpRequestQueue =
        std::make_shared<TcpClientConnection::RequestQueue>();
    const std::shared_ptr<TcpClientConnection::Pool> mpConnections =
        std::make_shared<TcpClientConnection::Pool>();
    const milliseconds mIdleTimeout;
    const std::shared_ptr<Kestrova::Log::ILogger> mpLogger;
    bool mbDisconnected = false; // Under the request queue's mutex.
};

namespace Kestrova::Ipc {

TcpClient::TcpClient(const std::string& publishKey, const std::string& serverName,
                     const std::string& processName, long long serverPid,
                     std::shared_ptr<Log::ILogger> logger, milliseconds idleTimeout)
    : mpImp(std::make_shared<TcpClientImp>(publishKey, serverName, processName, serverPid, std::move(logger),
                                           idleTimeout))
{}

TcpClient::~TcpClient()
{
    // Waiting callers hold references too, so the implementation's destructor might not run now.
    // Release wakes them by failing the requests that are queued.
    mpImp->Release();
}

bool TcpClient::SendAndReceive(const std::string& request, std::string& response, milliseconds timeout,
                               long long addresseePid)
{
    // The temporary copy lives until the call returns, so the implementation outlasts a TcpClient
    // that is destroyed during the wait.
    return std::shared_ptr(mpImp)->SendAndReceive(request, &response, timeout, addresseePid);
}

bool TcpClient::Send(const std::string& request, milliseconds timeout)
{
    return std::shared_ptr(mpImp)->SendAndReceive(request, nullptr, timeout, 0);
}

void TcpClient::Disconnect()
{
    mpImp->Disconnect();
}

void TcpClient::SetServerPid(long long pid)
{
    mpImp->SetServerPid(pid);
}

long TcpClient::GetLastRequestTime() const
{
    return mpImp->GetLastRequestTime();
}

} // namespace Kestrova::Ipc
