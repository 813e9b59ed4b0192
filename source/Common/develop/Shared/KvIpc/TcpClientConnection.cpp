// Finding the server, connecting, and one exchange.

#include "KvIpc/TcpClientConnection.h"

#include "KvIpc/IpcServerInfoSharedMemory.h"
#include "KvPlatform/Process.h"
#include "KvPlatform/SocketOwner.h"
#include "KvPlatform/Timing.h"
#include "StdUtil/StdDateTime.h"
#include "StdUtil/StdProcessUtil.h"

#include <boost/interprocess/exceptions.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <optional>

using namespace Kestrova::StdUtil;
using namespace std::chrono_literals;
using boost::asio::ip::tcp;
using boost::system::error_code;

namespace {

/// A time limit that runs from the first time it is asked about. 0 or less is no limit.
class RetryLimit
{
public:
    explicit RetryLimit(std::chrono::milliseconds timeout) : mTimeout(timeout) {}

    // The first call only starts the clock and returns false, so even a 1 ms limit allows one
    // round before it can pass.
    bool HasPassed()
    {
        if (mStopwatch)
            return mTimeout > 0ms && mStopwatch->Elapsed() >= mTimeout;
        mStopwatch.emplace();
        return false;
    }

private:
    const std::chrono::milliseconds mTimeout;
    std::optional<Stopwatch> mStopwatch;
};

} // namespace

// The socket is built from the member mpIoContext, since the parameter has been moved from by
// then. That member must therefore stay declared before mSocket.
TcpClientConnection::TcpClientConnection(std::string publishKey, std::string serverName,
                                         std::string processName, long long pid,
                                         std::shared_ptr<boost::asio::io_context> ioContext,
                                         std::shared_ptr<Kestrova::Log::ILogger> logger)
    : msPublishKey(std::move(publishKey)), msServerName(std::move(serverName)),
      msProcessName(std::move(processName)), mnPidFilter(pid), mpIoContext(std::move(ioContext)),
      mSocket(*mpIoContext), mpLogger(std::move(logger))
{}

// Destroying a std::thread that is still joinable ends the program, and a thread can't join
// itself, so it is detached.
TcpClientConnection::~TcpClientConnection()
{
    // Nobody has joined a thread that ended by itself, and this may well be that thread.
    if (mThread.joinable())
        mThread.detach();
}

void TcpClientConnection::SetServerPid(long long pid)
{
    // Pause tests the filter with this mutex held, so a change can't slip in between its test and
    // its sleep and go unnoticed. Setting the same id again wakes nobody.
    const std::lock_guard lock(mMutex);
    if (mnPidFilter.exchange(pid) != pid)
        mWakeUp.notify_all();
}

bool TcpClientConnection::Connect()
{
    return ConnectOnce(true);
}

// Makes one attempt, from registry lookup to owner check, and leaves the socket closed if it
// fails. Errors from Boost.System and Boost.Interprocess become false; other exceptions pass
// through to the caller.
bool TcpClientConnection::ConnectOnce(bool logged)
{
    const auto log = [&](LogLevel level, std::string_view pattern, const auto&... values) {
        if (logged)
            Log(level, pattern, values...);
    };

    CloseSocket();
    std::string port;
    try {
        log(LogLevel::Info, "Querying server info in shared memory to connect");
        const Registration server = LookUpServer();
        // Stored even when nothing was found, so that the log prefix then shows 0 and not the id
        // of an earlier server.
        mnServerPid = server.pid;
        if (!server.found) {
            log(LogLevel::Info, "Server info not found in shared memory");
            return false;
        }

        port = std::to_string(server.port);
        log(LogLevel::Info, "Shared dir path used for IPC: %1%",
            SharedMemory::GetBoostInterProcessSharedDir());
        log(LogLevel::Info, "Connecting to server at port %1%", port);
        // The registry holds the port as 32 bits. Without this check the cast below would wrap,
        // and 65537 would connect to port 1.
        if (server.port < 0 || server.port > std::numeric_limits<uint16_t>::max()) {
            const error_code error = boost::asio::error::invalid_argument;
            log(LogLevel::Error, "Failed to resolve port %1%. Error: %2%: %3%", port, error.value(),
                error.message());
            return false;
        }

        OpenSocket();
        // The address is fixed to loopback: a record can choose the port but not the host. A
        // refusal throws and is handled below.
        mSocket.connect({boost::asio::ip::address_v4::loopback(), static_cast<uint16_t>(server.port)});
        // Asked before mbConnected and mnPort are set, so a refused socket is closed without ever
        // having counted as connected.
        if (!IsOwnUsersServer(port, logged)) {
            CloseSocket();
            return false;
        }
        mbConnected = true;
        mnPort = server.port;
        // After a quiet attempt too, or else the log would never name the port that was reached.
        Log(LogLevel::Info, "Connected to server at port %1%", port);
        return true;
    } catch (const boost::system::system_error& error) {
        log(LogLevel::Warn, "Failed to connect to server at port %1%. Error: system_error:%2%: %3%", port,
            error.code().value(), error.what());
    } catch (const boost::interprocess::interprocess_exception& error) {
        log(LogLevel::Error,
            "Failed to connect to server at port %1%. Error: interprocess_exception:%2%: %3%", port,
            error.get_error_code(), error.what());
    }
    CloseSocket();
    return false;
}

// Whoever may write to the registry can name any port in it, with the id of a server of ours. Only our own
// user's server may answer us, or show our user a login dialog. Its socket is looked up once for the
// connection: the exchanges on it are left as they are.
bool TcpClientConnection::IsOwnUsersServer(const std::string& port, bool logged)
{
    const Kestrova::Platform::SocketOwner owner = Kestrova::Platform::GetPeerOwner(mSocket.native_handle());
    const unsigned user = Kestrova::Platform::GetOwnUserId();
    // An owner that can't be told is refused just like another user; what follows only chooses the
    // message.
    if (owner.known && owner.uid == user)
        return true;
    if (!logged)
        return false;
    if (owner.known) {
        Log(LogLevel::Warn,
            "Failed to connect to server at port %1%. Error: its socket belongs to user %2%, not to this user (%3%), by %4%",
            port, owner.uid, user, owner.source);
    } else {
        Log(LogLevel::Warn,
            "Failed to connect to server at port %1%. Error: the owner of its socket can't be told, so it is not trusted: %2%",
            port, owner.problem);
    }
    return false;
}

// Each round makes one logged attempt, waits for a registration if there is none, then tries
// quietly until the next logged attempt is due. The wait has a limit of its own, and the clock
// here starts only after it. With a timeout of 10 s and a server that registers after 8 s,
// connecting may take about 10 s more. A timeout of 0 or less never passes.
bool TcpClientConnection::Connect(bool retry, std::chrono::milliseconds timeout)
{
    LookSchedule attempts(Kestrova::Timing::kConnectRetryPause);
    for (RetryLimit limit(timeout); ShouldGoOn();) {
        if (Connect())
            return true;
        if (!retry)
            return false;
        // A server that is registered but refuses the connection is not waited for. One that has just
        // registered is likely to accept soon.
        if (LookUpServer().port == 0) {
            if (!WaitForServer(timeout))
                return false;
            // The server has only just registered, so the pauses start over instead of going on
            // from where the earlier attempts had got to.
            attempts = LookSchedule(Kestrova::Timing::kConnectRetryPause);
        }
        if (limit.HasPassed())
            return false;
        if (ConnectQuietly(attempts))
            return true;
    }
    return false;
}

/// Tries between the logged attempts, until the next of them is due or the server that is wanted changes.
bool TcpClientConnection::ConnectQuietly(LookSchedule& attempts)
{
    // Kept to notice a change of server during a pause. Returning false then is no failure: it
    // sends Connect back to a logged attempt with the new filter.
    const long long wantedPid = mnPidFilter;
    for (bool afterLogged = true;; afterLogged = false) {
        const LookSchedule::Look attempt = attempts.Next(afterLogged);
        if (!Pause(attempt.pause) || attempt.isLogged || mnPidFilter != wantedPid)
            return false;
        if (ConnectOnce(false))
            return true;
    }
}

// Waits for a registration only and does not connect. A lookup follows each pause before the limit
// is tested again, so a server that registers during the last pause is still found.
bool TcpClientConnection::WaitForServer(std::chrono::milliseconds timeout)
{
    if (!ShouldGoOn())
        return false;
    if (LookUpServer().port != 0)
        return true;

    Log(LogLevel::Info, "Server info not found in shared memory. Waiting.");
    RetryLimit limit(timeout);
    LookSchedule schedule(timeout > 0ms ? Kestrova::Timing::kConnectRetryPause
                                        : Kestrova::Timing::kConnectPauseWithoutLimit);
    LookSchedule::Look look{{}, true};
    do {
        if (limit.HasPassed()) {
            Log(LogLevel::Warn, "Timed out while waiting for server info in shared memory");
            return false;
        }
        const long long addressee = mpCurrentRequest ? mpCurrentRequest->addresseePid : 0;
        // A request bound to one process can't be served by a successor with another id, so once
        // that process has ended there is nothing to wait for.
        const bool canNeverCome = addressee != 0 && !StdProcessUtil::IsProcessRunning(addressee);
        look = schedule.Next(look.isLogged);
        if (canNeverCome || !Pause(look.pause)) {
            Log(LogLevel::Info, "Stopped while waiting for server info in shared memory");
            return false;
        }
    } while (LookUpServer().port == 0);
    Log(LogLevel::Info, "Server info found in shared memory");
    return true;
}

// Runs at most twice. The second pass is only for a server that has moved to another port between
// the write and the reply.
bool TcpClientConnection::SendAndReceive(IpcRequest& request)
{
    for (bool firstPass = true;; firstPass = false) {
        if (!WriteOrReconnect(request))
            return false;
        if ((request.requestHeader.flag & IpcMessageHeader::ResponseExpected) == 0)
            return true;

        // Kept before the read, because closing the socket sets mnPort to 0 and the comparison
        // below needs the port that was used.
        const int oldPort = mnPort;
        if (Read(request))
            return true;
        if (!firstPass || !ShouldGoOn()) {
            Log(LogLevel::Info, "Failed to read response from socket at port %1%", oldPort);
            return false;
        }

        const Registration server = LookUpServer();
        mnServerPid = server.pid;
        // If the request went to port 5001 and the registry now says 5002, it is written again. If
        // it still says 5001, the request fails, as that same server may already have acted on it.
        if (!server.found || server.port == oldPort)
            return false;
        Log(LogLevel::Info,
            "Failed to read from old port %1%. Current port is %2%. Possibly server has restarted. Retrying write.",
            oldPort, server.port);
    }
}

// ShouldGoOn is asked with the socket already open, right before each write. So an asker that gives up is
// either seen here, or finds the socket and shuts it down: its request is never written after it has
// returned.
bool TcpClientConnection::WriteOrReconnect(const IpcRequest& request)
{
    if (!ShouldGoOn())
        return false;
    if (Write(request))
        return true;

    Log(LogLevel::Info, "Failed to write. Retrying connection.");
    // Asked on both sides of Connect: before, to spare a useless attempt, and after, because the
    // caller may have given up while the connection was being made.
    if (!ShouldGoOn() || !Connect() || !ShouldGoOn())
        return false;

    const int port = mnPort;
    Log(LogLevel::Info, "Connection retry successful. Retrying write at port %1%.", port);
    if (!Write(request)) {
        Log(LogLevel::Error, "Write retry failed at port %1%.", port);
        return false;
    }
    Log(LogLevel::Info, "Write retry successful at port %1%.", port);
    return true;
}

void TcpClientConnection::Disconnect()
{
    if (!mbConnected)
        return;
    // Copied because CloseSocket resets mnPort before the error is logged.
    const int port = mnPort;
    Log(LogLevel::Info, "Disconnecting from server at port %1%", port);
    if (const error_code error = CloseSocket())
        Log(LogLevel::Error, "Failed to disconnect at port %1%. Error: %2%: %3%", port, error.value(),
            error.message());
}

// Unlike Disconnect, this also closes a socket that was opened but never connected, and reports no
// error from closing.
void TcpClientConnection::CloseAfterFailure()
{
    if (mbConnected)
        Log(LogLevel::Info, "Closing socket at port %1%", mnPort.load());
    CloseSocket();
}

void TcpClientConnection::OpenSocket()
{
    // Asio's own open would let the host's children inherit the socket.
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        throw boost::system::system_error(errno, boost::system::system_category(), "socket");

    // InterruptLocked looks at the socket from other threads, so it is changed only under the
    // mutex.
    const std::lock_guard lock(mMutex);
    error_code error;
    // Until assign succeeds the descriptor belongs to this function, which must close it or leak
    // it; afterwards mSocket closes it.
    if (mSocket.assign(tcp::v4(), descriptor, error)) {
        close(descriptor);
        throw boost::system::system_error(error, "assign");
    }
    // Turns off Nagle's algorithm, which could hold back a small write until earlier data is
    // acknowledged.
    mSocket.set_option(tcp::no_delay(true));
}

error_code TcpClientConnection::CloseSocket()
{
    error_code error;
    // A peer that has already gone gives not_connected, which is no cause for a warning. The close
    // below overwrites the shutdown's error, so callers see only the result of closing.
    if (mbConnected && mSocket.shutdown(tcp::socket::shutdown_both, error) &&
        error != boost::asio::error::not_connected) {
        Log(LogLevel::Warn, "Failed to shutdown socket at port %1%. Error: %2%: %3%", mnPort.load(),
            error.value(), error.message());
    }

    // Closing under the mutex keeps InterruptLocked from shutting down a descriptor number that
    // has just been closed and perhaps reused.
    const std::lock_guard lock(mMutex);
    mbConnected = false;
    mnPort = 0;
    mnBuffered = 0;
    return mSocket.close(error);
}

// The caller must hold mMutex. The socket is only shut down, which ends a blocking read or write
// on it, while closing is left to CloseSocket. The notification ends a Pause.
void TcpClientConnection::InterruptLocked()
{
    error_code ignored;
    if (mSocket.is_open())
        mSocket.shutdown(tcp::socket::shutdown_both, ignored);
    mWakeUp.notify_all();
}

TcpClientConnection::Registration TcpClientConnection::LookUpServer()
{
    Registration server;
    // The lookup can be cancelled for the same reasons that end the other steps. Without a match
    // the port stays 0, which the waiting code takes to mean not registered.
    server.found = Kestrova::Ipc::shm().GetServerPort(
        msServerName, msProcessName, mnPidFilter, true, server.port, server.pid,
        Kestrova::Platform::Cancellation([this] { return !ShouldGoOn(); }));
    return server;
}

// A request addressed to process 4711 goes on only while the filter is 4711 as well; a filter of
// 4800, or of 0, ends it. Without a current request, only mbStop counts.
bool TcpClientConnection::ShouldGoOn() const
{
    if (mbStop)
        return false;
    // Without the lock: this is the thread that writes it.
    const IpcRequest* const request = mpCurrentRequest;
    return !request ||
           (!request->abandoned && (request->addresseePid == 0 || request->addresseePid == mnPidFilter));
}

// Ends early on a stop or a change of filter. A change alone still returns true, so a caller that
// cares must compare the filter itself, as ConnectQuietly does.
bool TcpClientConnection::Pause(std::chrono::milliseconds duration)
{
    std::unique_lock lock(mMutex);
    const long long wantedPid = mnPidFilter;
    mWakeUp.wait_for(lock, duration, [&] { return !ShouldGoOn() || mnPidFilter != wantedPid; });
    return ShouldGoOn();
}

std::wstring TcpClientConnection::GetLogPrefix() const
{
    // Tells connections to the same server apart in the log. A 64-bit pointer written as 0x and 16
    // digits takes 19 characters with the terminator, so 24 are enough.
    char address[24];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return Format("%1%:%2%:%3%:%4%:%5%", mbEventPoller ? "EventClient" : "Client", msServerName,
                  mnServerPid.load(), mnPort.load(), address);
}
