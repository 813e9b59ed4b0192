// Restarting a server that has vanished, and killing one that has frozen.

#include "KvSSOClient/SSOClientImp.h"

#include "KvPlatform/Process.h"
#include "KvPlatform/ScopeExit.h"
#include "KvPlatform/Timing.h"
#include "KvSSOClient/Guarded.h"
#include "KvSSOClient/SSOServerProcess.h"
#include "StdUtil/StdDateTime.h"

#include <ctime>

using namespace Kestrova::Log;
using namespace Kestrova::Platform;
using namespace Kestrova::SSO;
using namespace std::chrono;
using Kestrova::StdUtil::StdDateTime;

namespace {

std::atomic<seconds> mKillFrozenServerTimeout{Kestrova::Timing::kDefaultKillFrozenServerTimeout};

/// With the session's mutex held. The user may have quit the server on purpose, so it is not restarted at
/// once.
bool HasGracePeriodPassed(ServerSession& session)
{
    if (!session.mSeverNotRunningSince) {
        session.mSeverNotRunningSince = steady_clock::now();
        LogInfo(
            "SSO process quit or crashed while this client is still connected. It will be automatically restarted in %1%.",
            gPeriods.gracePeriod);
        return false;
    }
    const auto elapsed = duration_cast<seconds>(steady_clock::now() - *session.mSeverNotRunningSince);
    if (elapsed < gPeriods.gracePeriod)
        return false;
    LogInfo("%1% has elapsed since SSO process quit or crashed. Restarting it.", elapsed);
    return true;
}

bool HasBeenSilentTooLong(ServerSession& session, long long pid, milliseconds requestTimeout)
{
    const auto ipcClient = session.Get(&ServerSession::mpIpcClient);
    const long long published = ipcClient ? ipcClient->GetLastRequestTime() : 0;
    const long long now = std::time(nullptr);
    const long long known =
        std::min(now, published > 0 ? published : session.mnSSOServerLastRequestTime.load());

    // With nothing to go by, the silence is counted from the start of the request that has just timed out.
    const long long lastActivity = known > 0 ? known : now - duration_cast<seconds>(requestTimeout).count();
    session.mnSSOServerLastRequestTime = lastActivity;
    const seconds silence(known > 0 ? now - known : 0);

    const seconds limit = mKillFrozenServerTimeout;
    if (known <= 0 || silence < limit) {
        LogInfo(
            "Finished SSO server process check. Server responded %1% ago at %2%. Will do ping test if it doesn't respond for %3%.",
            silence, StdDateTime::ToUtcString(lastActivity),
            std::min(limit, duration_cast<seconds>(milliseconds::max())));
        return false;
    }
    LogInfo(
        "SSO process %1% is running, but may not be responding. Its last response was %2% ago at %3%. Starting ping test.",
        pid, silence, StdDateTime::ToUtcString(lastActivity));
    return true;
}

bool KillFrozenServer(ServerSession& session, long long pid)
{
    LogError("Finished ping test: Failed. All pings timed out. SSO process %1% is not responding.", pid);
    const bool killed = SSOServerProcess::Kill(pid);
    long long successor = 0;
    const bool anyRuns = SSOServerProcess::IsRunning(successor);

    const std::lock_guard lock(session.mMutex);
    // Another thread may have connected to a successor already.
    if (killed && session.mnSSOServerPid == pid)
        session.mnSSOServerPid = 0;
    if (!anyRuns)
        session.mbRestartServerAndReconnect = true;
    if (killed)
        LogInfo("Finished SSO server process check. SSO server process %1% killed since ping test failed.",
                pid);
    return killed;
}

} // namespace

void SSOClientImp::CheckSSOServerTimerProc(const std::weak_ptr<SSOClientImp>& client)
{
    if (const auto alive = client.lock())
        Guarded([&] { CheckAndRestartSSOServer(*alive->mpSession); });
}

void SSOClientImp::CheckAndRestartSSOServer(ServerSession& session)
{
    std::unique_lock lock(session.mMutex);
    const auto lastChecked = session.mLastCheckedServerRunningAt;
    if (session.mbClosed || (lastChecked && steady_clock::now() - *lastChecked < gPeriods.checkInterval))
        return;
    if (!session.mbRestartServerAndReconnect)
        LogDebug("Checking if server is running");
    lock.unlock();

    long long pid = 0;
    const bool isRunning = SSOServerProcess::IsRunning(pid);

    lock.lock();
    if (session.mbHandshakeDone && !isRunning)
        session.mbRestartServerAndReconnect = true;
    const bool restart = session.mbHandshakeDone && isRunning
                             ? session.mbRestartServerAndReconnect || pid != session.mnSSOServerPid
                             : session.mbRestartServerAndReconnect && HasGracePeriodPassed(session);
    lock.unlock();

    if (restart)
        StartSSOProcessIfNotRunning(session, gPeriods.serverStart);

    lock.lock();
    session.mLastCheckedServerRunningAt = steady_clock::now();
}

bool SSOClientImp::CheckAndKillSSOServerIfFrozen(ServerSession& session, milliseconds timeout)
{
    const auto skipAsInProgress = [] {
        LogInfo("Skipping SSO server process check since it is already in progress");
        return false;
    };

    LogInfo("Starting SSO server process check");
    if (session.mbExecutingPingTest)
        return skipAsInProgress();

    long long pid = 0;
    if (!SSOServerProcess::IsRunning(pid)) {
        LogInfo("Skipping SSO server process check since server process is not running or quitting");
        return false;
    }
    if (!HasBeenSilentTooLong(session, pid, timeout))
        return false;

    if (session.mbExecutingPingTest.exchange(true))
        return skipAsInProgress();
    const ScopeExit endPingTest([&] { session.mbExecutingPingTest = false; });
    return DoAllPingsTimeOut(session) && KillFrozenServer(session, pid);
}

bool SSOClientImp::DoAllPingsTimeOut(ServerSession& session)
{
    int succeeded = 0;
    int failed = 0;
    int timedOut = 0;
    for (int ping = 1; ping <= Kestrova::Timing::kPingCount && succeeded == 0; ++ping) {
        if (ping > 1) {
            std::unique_lock lock(session.mMutex);
            session.mChanged.wait_for(lock, gPeriods.pauseBetweenPings, [&] { return !session.MaySend(); });
        }

        LogInfo("Ping %1% of %2%", ping, Kestrova::Timing::kPingCount);
        const Kestrova::StdUtil::Stopwatch stopwatch;
        std::map<std::string, std::string> details;
        if (Ping(session, details, gPeriods.ping)) {
            ++succeeded;
            LogInfo("Ping %1% succeeded. Stopping ping test.", ping);
        } else if (stopwatch.Elapsed() < gPeriods.ping) {
            ++failed;
            LogError("Ping %1% failed, but not timed out", ping);
        } else {
            ++timedOut;
            LogError("Ping %1% timed out", ping);
        }
    }

    if (timedOut == 0)
        LogInfo("Finished ping test: Succeeded");
    else if (succeeded > 0)
        // Of the pings that ended before their limit: those that timed out are the verdict's own business,
        // and the line has always been read so.
        LogWarn("Finished ping test: %1% of %2% ping(s) succeeded", succeeded, succeeded + failed);
    return timedOut == Kestrova::Timing::kPingCount;
}

bool SSOClientImp::Ping(ServerSession& session, std::map<std::string, std::string>& details,
                        milliseconds timeout)
{
    const Reply reply =
        SendAndReceiveStatic(session, "PingSSOServer", {{"ClientPid", GetOwnProcessId()}}, timeout);
    if (!reply.Succeeded())
        return false;
    for (auto& [name, value] : Reply::TextsOf(reply.Body()))
        details[name] = std::move(value);
    return true;
}

bool SSOClientImp::FreezeSSOServerProcess(AuthenticatorFunction authenticator)
{
    const auto session = GetCurrentSession();
    return AuthenticateClient(authenticator, L"FreezeSSOServerProcess") &&
           SendAndReceiveStatic(*session, "FreezeSSOServerProcess", {{"ClientPid", GetOwnProcessId()}})
               .Succeeded();
}

seconds SSOClientImp::GetKillFrozenServerTimeout()
{
    return mKillFrozenServerTimeout;
}

bool SSOClientImp::SetKillFrozenServerTimeout(seconds timeout)
{
    if (timeout < duration_cast<seconds>(gPeriods.lowestKillTimeout))
        return false;
    mKillFrozenServerTimeout = timeout;
    return true;
}
