#pragma once

#include "KvIpc/TcpClient.h"
#include "KvIpc/TcpEventClient.h"
#include "KvPlatform/Cancellation.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class SSOClientImp;

namespace Kestrova::SSO {

/// The server process that a request is meant for, and the session id that this process knows us by.
struct Addressee
{
    long long pid;
    std::string sessionId;
};

/// The client's dealings with the server, through any number of its restarts, up to the last Uninitialize.
///
/// There is always one current session. The last Uninitialize closes it and puts a new one in its place, so
/// whatever still holds the old one (a request in flight, an object that the host has kept) fails from then
/// on, and can neither start a server nor disturb a later Initialize.
struct ServerSession
{
    using TimePoint = std::chrono::steady_clock::time_point;

    /// Set under mMutex, and never cleared.
    std::atomic<bool> mbClosed{false};
    std::atomic<bool> mbExecutingPingTest{false};
    /// Seconds since 1970; 0 if unknown.
    std::atomic<long long> mnSSOServerLastRequestTime{0};

    /// Guards all that follows. After the client object's mutex and before the IPC clients' mutexes; never
    /// held across a request, a launch or a call to the host.
    std::mutex mMutex;
    /// Notified when the session closes, and when a thread gives up mStartingCommunication.
    std::condition_variable mChanged;

    std::weak_ptr<SSOClientImp> mpClient;
    std::shared_ptr<Ipc::TcpClient> mpIpcClient;
    std::shared_ptr<Ipc::TcpEventClient> mpIpcEventClient;

    std::string msSessionId;
    long long mnSSOServerPid = 0;
    /// With the pid, it tells the server from a later one that the system gave the same id; 0 if unknown.
    unsigned long long mnSSOServerStartTime = 0;
    bool mbHandshakeDone = false;
    long long mnHandshakeDoneWithPid = 0;
    unsigned long long mnHandshakeDoneWithStartTime = 0;

    /// The one thread, if any, that is starting the server, shaking hands or replaying: the leader. Others
    /// wait for it.
    std::thread::id mStartingCommunication;
    /// Whether the leader has shaken hands and is replaying; its requests then go to that server as they are.
    bool mbReplaying = false;
    /// How many leads have begun, so that a thread that found the server gone knows whether another has
    /// taken the lead since.
    unsigned mnStarts = 0;
    /// How many leads have ended without an addressee, so that their waiters give up with them.
    unsigned mnFailedStarts = 0;

    /// The one thread, if any, that may still send although the session is closed.
    std::thread::id mSayingGoodbye;

    // The watchdog's view of a server that vanished while we were connected. Every request clears all three
    // (ForgetPendingRestart), since a request starts or finds a server itself.

    /// The server vanished, or was killed as frozen, while we were connected, and is to be started again.
    bool mbRestartServerAndReconnect = false;
    /// When that pending restart was first noticed: the start of the grace period that the user gets to have
    /// quit the server on purpose. Empty while no restart is pending or the grace period has not begun.
    std::optional<TimePoint> mSeverNotRunningSince;
    /// When the watchdog's last look at whether the server runs ended; the next look waits for the check
    /// interval from then. Empty when no look has ended since the last request.
    std::optional<TimePoint> mLastCheckedServerRunningAt;

    template <class Value>
    using Member = Value ServerSession::*;

    /// A member's value, read under the mutex.
    template <class Value>
    Value Get(Member<Value> member)
    {
        const std::lock_guard lock(mMutex);
        return this->*member;
    }

    Platform::Cancellation WhenClosed()
    {
        return Platform::Cancellation([this] { return mbClosed.load(); });
    }

    /// With mMutex held.
    bool MaySend() const { return !mbClosed || mSayingGoodbye == std::this_thread::get_id(); }

    /// With mMutex held. For a request that is about to start or find the server itself: a restart that the
    /// watchdog holds back for the grace period is then no longer pending, and the watchdog's next look is
    /// not held back by its check interval.
    void ForgetPendingRestart()
    {
        mbRestartServerAndReconnect = false;
        mSeverNotRunningSince.reset();
        mLastCheckedServerRunningAt.reset();
    }
};

} // namespace Kestrova::SSO
