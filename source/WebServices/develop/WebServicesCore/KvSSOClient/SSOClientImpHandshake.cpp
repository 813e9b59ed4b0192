// Making sure of a server and of a session with it, and telling a new server what the old one knew.
//
// Every request asks StartSSOProcessIfNotRunning for its addressee: the pid of the server it may talk to and
// the session id that server gave us. While the server of the last handshake still serves, that check is all
// there is, and the session's mutex is not held across it.
//
// Otherwise one thread, the leader, takes mStartingCommunication and does the rest alone
// (LeadStartAndHandshake): it starts the server or finds the one that runs, shakes hands and replays what the
// client had told the old server. Its own nested requests (the handshake and each replayed one) come back
// here on the leader's thread and are let through (AddresseeForLeadersOwnRequest); it would otherwise wait
// for itself. The leader lets go of mStartingCommunication on every road out, counts in mnFailedStarts a lead
// that ended without an addressee, and notifies mChanged. It raises Reconnected only after that, since an
// observer may wait for a thread that waits here.
//
// Every other thread waits on mChanged until no one leads or the session closes, and then:
// - gives up when the session closed, or when mnFailedStarts grew while it waited: a lead's failure counts
//   for all its waiters, or each of them in turn would spend a whole start timeout on a server that will
//   not come;
// - uses the session when its server serves;
// - otherwise leads itself, unless mnStarts shows that another thread took the lead while it checked; then it
//   waits for that one.
// A closed session gives an addressee only to the thread that says goodbye.

#include "KvSSOClient/SSOClientImp.h"

#include "KvPlatform/Process.h"
#include "KvPlatform/ScopeExit.h"
#include "KvSSOClient/Guarded.h"
#include "KvSSOClient/SSOServerProcess.h"
#include "StdUtil/StdStringUtil.h"

using namespace Kestrova::Log;
using namespace Kestrova::Platform;
using namespace Kestrova::SSO;
using namespace std::chrono_literals;
using Kestrova::StdUtil::StdStringUtil;

namespace {

constexpr size_t kMaxExecutableLength = 1023;

/// With the session's mutex held.
std::optional<Addressee> HandshakePartner(const ServerSession& session)
{
    if (!session.mbHandshakeDone)
        return std::nullopt;
    return Addressee{session.mnHandshakeDoneWithPid, session.msSessionId};
}

/// Enough to tell sessions apart in a log, and never enough to use one.
std::string Abbreviate(const std::string& sessionId)
{
    return sessionId.substr(0, std::min<size_t>(4, sessionId.size() / 2)) + "...";
}

} // namespace

std::optional<Addressee> SSOClientImp::StartSSOProcessIfNotRunning(ServerSession& session,
                                                                   milliseconds timeout)
{
    std::unique_lock lock(session.mMutex);
    session.ForgetPendingRestart();

    if (session.mbClosed)
        return session.MaySend() ? HandshakePartner(session) : std::nullopt;
    if (session.mStartingCommunication == std::this_thread::get_id()) {
        lock.unlock();
        return AddresseeForLeadersOwnRequest(session, timeout);
    }

    for (const unsigned failedBefore = session.mnFailedStarts;;) {
        session.mChanged.wait(
            lock, [&] { return session.mbClosed || session.mStartingCommunication == std::thread::id(); });
        // A failure counts for all who waited for it. Trying in turn, the last of them would wait for
        // minutes.
        if (session.mbClosed || session.mnFailedStarts != failedBefore)
            return std::nullopt;

        auto partner = HandshakePartner(session);
        if (!partner)
            break;

        // The road of almost every request. It needs neither the launch lock nor the process table.
        const unsigned startsBefore = session.mnStarts;
        lock.unlock();
        if (SSOServerProcess::IsServing(partner->pid))
            return partner;
        lock.lock();
        if (session.mnStarts == startsBefore)
            break;
    }

    session.mStartingCommunication = std::this_thread::get_id();
    ++session.mnStarts;
    lock.unlock();
    return LeadStartAndHandshake(session, timeout);
}

/// For the thread that has just taken the lead, which it gives up on return.
std::optional<Addressee> SSOClientImp::LeadStartAndHandshake(ServerSession& session, milliseconds timeout)
{
    std::optional<Addressee> addressee;
    std::shared_ptr<SSOClientImp> client;
    bool isReconnection = false;
    {
        const ScopeExit letOthersGoOn([&] {
            const std::lock_guard lock(session.mMutex);
            session.mStartingCommunication = {};
            session.mbReplaying = false;
            session.mnFailedStarts += addressee ? 0 : 1;
            session.mChanged.notify_all();
        });

        const bool hadSession = session.Get(&ServerSession::mbHandshakeDone);
        if (!StartAndTrackServer(session, timeout))
            return std::nullopt;

        std::unique_lock lock(session.mMutex);
        if (timeout <= 0ms || session.mbHandshakeDone) {
            addressee = Addressee{session.mnSSOServerPid, session.msSessionId};
            return addressee;
        }
        lock.unlock();

        isReconnection = hadSession;
        if (isReconnection) {
            LogInfo("SSO process has restarted. Reconnecting.");
            LogInfo("Re-doing handshake with SSO process");
        }
        if (HandshakeIfNotDone(session)) {
            lock.lock();
            addressee = HandshakePartner(session);
            client = session.mpClient.lock();
            session.mbReplaying = true;
            lock.unlock();
        }
        if (client)
            client->RestoreConfigurationAndLoginState();
    }

    // Only now, since an observer may wait for a thread that was waiting for us.
    if (client)
        client->RaiseEvent(WebServicesEvent::Reconnected, {}, false);
    if (isReconnection)
        LogInfo("Reconnected to SSO process");
    return addressee;
}

/// For the requests that the leader itself sends while it leads. Until the handshake is done, a server that
/// has vanished meanwhile is started again.
std::optional<Addressee> SSOClientImp::AddresseeForLeadersOwnRequest(ServerSession& session,
                                                                     milliseconds timeout)
{
    std::unique_lock lock(session.mMutex);
    // Should the server die now, the rest of the replay fails, and the next request begins anew.
    if (session.mbReplaying)
        return HandshakePartner(session);

    const long long pid = session.mnSSOServerPid;
    lock.unlock();
    if (!SSOServerProcess::IsServing(pid) && !StartAndTrackServer(session, timeout))
        return std::nullopt;
    lock.lock();
    return Addressee{session.mnSSOServerPid, session.msSessionId};
}

bool SSOClientImp::StartAndTrackServer(ServerSession& session, milliseconds timeout)
{
    long long pid = 0;
    if (!SSOServerProcess::Start({}, timeout, pid, session.WhenClosed()))
        return false;
    if (pid < 1)
        Kestrova::StdUtil::PrintLine("Unexpected error: pid of SSO server process is invalid: %1%", pid);

    // A server that was given the id of one that has ended never shook hands with us.
    const unsigned long long startTime = GetProcessStartTime(pid);
    const std::lock_guard lock(session.mMutex);
    if (pid != session.mnSSOServerPid || pid != session.mnHandshakeDoneWithPid ||
        startTime != session.mnHandshakeDoneWithStartTime) {
        session.mbHandshakeDone = false;
        session.mnHandshakeDoneWithPid = 0;
    }
    session.mnSSOServerPid = pid;
    session.mnSSOServerStartTime = startTime;
    if (session.mpIpcClient)
        session.mpIpcClient->SetServerPid(pid);
    if (session.mpIpcEventClient)
        session.mpIpcEventClient->SetServerPid(pid);
    return true;
}

bool SSOClientImp::HandshakeIfNotDone(ServerSession& session)
{
    if (session.Get(&ServerSession::mbHandshakeDone))
        return true;
    if (!Handshake(session))
        return false;

    const std::lock_guard lock(session.mMutex);
    session.mbHandshakeDone = true;
    session.mnHandshakeDoneWithPid = session.mnSSOServerPid;
    session.mnHandshakeDoneWithStartTime = session.mnSSOServerStartTime;
    return true;
}

bool SSOClientImp::Handshake(ServerSession& session)
{
    const std::string executable = GetOwnExecutable();
    const RequestBody body{{"ProductName", StdStringUtil::EncodeUtf8Lossy(GetProductName())},
                           {"Pid", GetOwnProcessId()},
                           {"ExecutableFile", executable.size() <= kMaxExecutableLength ? executable : ""},
                           {"KvSSOClientVersion", KVSSO_VERSION}};
    LogInfo("Sending handshake");
    const Reply reply = SendAndReceiveStatic(session, "Handshake", body);
    if (!reply.Answered()) {
        LogAndPrintError("Handshake failed");
        return false;
    }

    const std::string sessionId = reply.Bytes("SessionId");
    {
        const std::lock_guard lock(session.mMutex);
        session.msSessionId = sessionId;
    }
    if (sessionId.empty())
        LogError("Handshake failed. Got empty session id from server.");
    else
        LogInfo("Handshake successful. Session id: %1%", Abbreviate(sessionId));
    LogInfo("Connected to KvSSO server version %1%", reply.Bytes("ServerVersion"));
    return !sessionId.empty();
}

bool SSOClientImp::IsHandshakeDone(ServerSession& session)
{
    long long pid = 0;
    return session.Get(&ServerSession::mbHandshakeDone) && SSOServerProcess::IsRunning(pid) &&
           pid == session.Get(&ServerSession::mnSSOServerPid);
}

bool SSOClientImp::Goodbye(ServerSession& session)
{
    return SendAndReceiveStatic(session, "Goodbye").Answered();
}

void SSOClientImp::RestoreConfigurationAndLoginState()
{
    if (const auto configurations = mConfigurations.copy(); !configurations.empty()) {
        LogInfo("Re-sending configuration to SSO process");
        if (mbOAuth2EnableRequested)
            EnableOAuth2InSSOServer(mbOAuth2Enabled, nullptr);
        for (const auto& [id, spec] : mOAuth2TokenSpecs.copy())
            EnableOAuth2InSSOServer(true, spec.get());
        for (const auto& [server, overrides] : mUrlOverrides.copy())
            SetUrlOverridesInSSOServer(server, overrides);
        for (const auto& [server, configuration] : configurations)
            SetConfigurationInSSOServer(configuration);
    }
    if (mbRestoreLogin)
        RestoreLogin(false);
}
