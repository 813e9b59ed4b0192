#pragma once

#include "KvIpc/IpcMessage.h"
#include "KvPlatform/Timing.h"
#include "StdUtil/Format.h"
#include "StdUtil/LookSchedule.h"
#include "StdUtil/StdSafeContainers.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

/// One loopback connection to a server, and the thread that works it: either a request worker, which serves
/// the queue of a pool, or an event poller. The thread owns the connection until it ends.
///
/// Once the thread runs, the socket is its alone. Other threads only ever shut the socket down, which ends a
/// blocked call without freeing the descriptor under it.
class TcpClientConnection : public std::enable_shared_from_this<TcpClientConnection>
{
public:
    using Pool = Kestrova::StdUtil::StdSafeVector<std::shared_ptr<TcpClientConnection>>;
    using RequestQueue = Kestrova::StdUtil::StdSafeQueue<std::shared_ptr<IpcRequest>>;
    using EventQueue = Kestrova::StdUtil::StdSafeQueue<std::shared_ptr<IpcEvent>>;
    using LogLevel = Kestrova::Log::LogLevel;

    /// `pid` is the process that the server must be, or 0 for any. Connects nothing and starts nothing.
    TcpClientConnection(std::string publishKey, std::string serverName, std::string processName,
                        long long pid, std::shared_ptr<boost::asio::io_context> ioContext,
                        std::shared_ptr<Kestrova::Log::ILogger> logger);
    ~TcpClientConnection();

    // For the owner, on any thread.

    /// The worker leaves the pool by itself after `idleTimeout` without work.
    void StartRequestProcessing(std::shared_ptr<Pool> pool, std::shared_ptr<RequestQueue> queue,
                                std::chrono::milliseconds idleTimeout);
    /// `callback` runs on the poller's thread after each event was queued.
    void StartEventPolling(std::shared_ptr<EventQueue> queue, std::function<void()> callback);
    /// Ends the thread for good and, unless called on that thread, waits for it.
    void Stop();
    void SetServerPid(long long pid);
    /// Whether the worker will take the next request. Changes to false only under the queue's mutex.
    bool IsIdle() const { return mbIdle; }
    /// Breaks off the exchange of an abandoned request, if it is on this connection.
    void Abort(const IpcRequest& request);

    static void SetResponseAndNotify(IpcRequest& request, bool succeeded);

    // For the connection's own thread.

    bool Connect();
    /// A timeout of 0 or less has no limit.
    bool Connect(bool retry, std::chrono::milliseconds timeout);
    bool WaitForServer(std::chrono::milliseconds timeout);
    /// Reconnects if the write fails, and starts over once if the server has moved to another port.
    bool SendAndReceive(IpcRequest& request);
    bool Write(const IpcRequest& request);
    bool Read(IpcRequest& request);
    void Disconnect();

private:
    struct Registration
    {
        bool found = false;
        int port = 0;
        long long pid = 0;
    };

    bool ConnectOnce(bool logged);
    bool IsOwnUsersServer(const std::string& port, bool logged);
    bool ConnectQuietly(Kestrova::StdUtil::LookSchedule& attempts);
    Registration LookUpServer();
    void OpenSocket();
    bool WriteOrReconnect(const IpcRequest& request);
    /// False once nobody wants what the thread is doing. For the worker's thread only.
    bool ShouldGoOn() const;
    /// Gives ShouldGoOn, and ends early when that or the wanted process id changes.
    bool Pause(std::chrono::milliseconds duration);
    bool ReadExactly(void* data, size_t size);
    /// Drops what came before a request was written, which would pass for its answer. `look` adds a call to
    /// see what came after the last read. Closes the connection if that leaves it inside a frame.
    void DropUnasked(bool look);
    void CloseAfterFailure();
    boost::system::error_code CloseSocket();
    void InterruptLocked();
    void LogFrame(const char* verb, const char* direction, const char* kind, const IpcMessageHeader& header,
                  const std::vector<char>& body) const;

    void StartThread(void (TcpClientConnection::*loop)());
    void RunRequestProcessingLoop();
    /// `waited` is how long the worker waited for the request that it returns.
    std::shared_ptr<IpcRequest> TakeRequestOrLeave(std::chrono::nanoseconds& waited);
    bool Serve(IpcRequest& request, std::chrono::nanoseconds quietFor);
    void SetCurrentRequest(const IpcRequest* request);
    void RunEventPollingLoop();
    void PollOnce();

    std::wstring GetLogPrefix() const;

    template <class... Values>
    void Log(LogLevel level, std::string_view pattern, const Values&... values) const
    {
        using namespace Kestrova::StdUtil;
        if (mpLogger && mpLogger->IsEnabledFor(level)) {
            Kestrova::Platform::CatchAll(
                [&] { WriteLog(mpLogger, level, "%1%: %2%", GetLogPrefix(), Format(pattern, values...)); });
        }
    }

    const std::string msPublishKey;
    const std::string msServerName;
    const std::string msProcessName;
    std::atomic<long long> mnPidFilter;
    std::atomic<long long> mnServerPid{0};
    const std::shared_ptr<boost::asio::io_context> mpIoContext;
    boost::asio::ip::tcp::socket mSocket;
    bool mbConnected = false;
    std::atomic<int> mnPort{0};
    std::atomic<bool> mbStop{false};
    std::atomic<bool> mbIdle{false};
    bool mbEventPoller = false;
    std::thread mThread;
    std::shared_ptr<Pool> mpConnections;
    std::shared_ptr<RequestQueue> mpRequestQueue;
    std::shared_ptr<EventQueue> mpEventQueue;
    std::chrono::milliseconds mIdleTimeout{};
    const std::shared_ptr<Kestrova::Log::ILogger> mpLogger;
    std::function<void()> mEventCallback;

    /// What the last read took beyond the frame it was for: the next event on the poller's connection, and
    /// dropped before the next request on a worker's. Small enough for a stop to be seen between the chunks
    /// of a long body. The worker's alone; emptied when the socket closes.
    std::array<char, 4096> mReceiveBuffer;
    size_t mnBufferedAt = 0;
    size_t mnBuffered = 0;
    /// Whether the worker looks for the next request before it sleeps. The worker's alone.
    Kestrova::StdUtil::AdaptiveLook mLookForRequests{Kestrova::Timing::kHandOverLook};

    /// Guards exactly these:
    /// - mSocket's descriptor: the worker opens and closes it under the lock, and other threads shut it down
    ///   only under the lock, so that a shutdown never meets a descriptor that is being closed or reused;
    /// - mThread;
    /// - writes of mpCurrentRequest, and every read of it on another thread than the worker;
    /// - the waits on mWakeUp and what wakes them (a stop, an interruption, a new pid filter), so that no
    ///   wake-up is lost between a waiter's look and its sleep.
    /// A leaf, after the queue's and the pool's mutexes; never held across a blocking call.
    std::mutex mMutex;
    std::condition_variable mWakeUp;
    /// The request that the worker is serving, if any. Only the worker writes it, so the worker itself reads
    /// it without the lock (as ShouldGoOn does); what it points to stays alive while the worker serves it.
    const IpcRequest* mpCurrentRequest = nullptr;
};
