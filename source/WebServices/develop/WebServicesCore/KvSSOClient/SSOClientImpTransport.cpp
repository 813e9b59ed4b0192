// The one road of every request. The texts of requests and replies hold secrets, and are never logged.

#include "KvSSOClient/SSOClientImp.h"

#include "Common/SSOJsonEncoder.h"
#include "KvIpc/ServerNames.h"
#include "KvSSOClient/Guarded.h"
#include "KvWebServicesCryptor/CryptorManager.h"
#include "StdUtil/StdDateTime.h"

using namespace Kestrova::Log;
using namespace Kestrova::SSO;
using Kestrova::WebServices::CryptorManager;

namespace {

Reply Decode(const std::string& messageId, const std::string& response)
{
    if (response.empty()) {
        LogAndPrintError("Finished request %1%. But response is empty.", messageId);
        return {};
    }

    bool result = false;
    Json::Value body;
    if (!SSOJsonEncoder::DecodeResponse(response, result, body)) {
        LogError("Finished request %1%. Failed to decode response: <%2% bytes>", messageId, response.size());
        return {};
    }
    LogInfo("Finished request %1%. Result from server: %2%", messageId, result ? "Succeeded" : "Failed");
    return {result, std::move(body)};
}

} // namespace

Reply SSOClientImp::Ask(const std::string& messageId, const RequestBody& body, milliseconds timeout)
{
    return SendAndReceiveStatic(*mpSession, messageId, body, timeout);
}

Reply SSOClientImp::AskLong(const std::string& messageId, const RequestBody& body, bool longNotShortLimit)
{
    return Ask(messageId, body, longNotShortLimit ? gPeriods.longRequest : gPeriods.shortRequest);
}

Reply SSOClientImp::SendAndReceiveStatic(ServerSession& session, const std::string& messageId,
                                         const RequestBody& body, milliseconds timeout)
{
    if (!body.IsEncodable()) {
        LogError("Request %1% is not sent: a text in it has no UTF-8 encoding", messageId);
        return {};
    }

    return Guarded([&] {
        bool timedOut = false;
        Reply reply = SendAndReceiveStaticWorker(session, messageId, body.GetJson(), timeout, timedOut);
        if (reply.Answered()) {
            session.mnSSOServerLastRequestTime = 0;
        } else if (timedOut && !session.mbExecutingPingTest &&
                   CheckAndKillSSOServerIfFrozen(session, timeout)) {
            LogInfo("Resending request %1%", messageId);
            reply = SendAndReceiveStaticWorker(session, messageId, body.GetJson(), timeout, timedOut);
            if (!reply.Answered())
                LogError("Retried request %1%, but failed again", messageId);
        }
        return reply;
    });
}

Reply SSOClientImp::SendAndReceiveStaticWorker(ServerSession& session, const std::string& messageId,
                                               const Json::Value& body, milliseconds timeout, bool& timedOut)
{
    timedOut = false;
    LogInfo("Preparing to send request %1%", messageId);
    const std::optional<Addressee> addressee = StartSSOProcessIfNotRunning(session, gPeriods.serverStart);
    const auto ipcClient = addressee ? GetIpcClient(session) : nullptr;
    if (!ipcClient) {
        if (session.mbClosed)
            LogWarn("Request %1% is not sent: the client has been uninitialized", messageId);
        return {};
    }

    // Without any cryptor at all, not even the default one, nothing is sent rather than everything unsigned.
    const auto cryptor = CryptorManager::GetValidRsaCryptor();
    if (!cryptor)
        return {};
    std::string request;
    SSOJsonEncoder::EncodeRequest(addressee->sessionId, messageId, body, request, cryptor.get(),
                                  mpLogger.get());

    LogInfo("Sending request %1% with %2% timeout", messageId, timeout);
    const Kestrova::StdUtil::Stopwatch stopwatch;
    std::string response;
    if (ipcClient->SendAndReceive(request, response, timeout, addressee->pid))
        return Decode(messageId, response);

    timedOut = stopwatch.Elapsed() >= timeout;
    if (timedOut)
        LogError("Finished request %1%. Request timed out after %2%.", messageId, timeout);
    else
        LogError("Finished request %1%. Failed to send request. Unknown error.", messageId);
    return {};
}

/// Empty once the session is closed.
std::shared_ptr<Kestrova::Ipc::TcpClient> SSOClientImp::GetIpcClient(ServerSession& session)
{
    std::unique_lock lock(session.mMutex);
    if (session.MaySend() && !session.mpIpcClient) {
        lock.unlock(); // This may set up the log.
        auto logger = GetLogger(kIpcLoggerName);
        lock.lock();
        if (session.MaySend() && !session.mpIpcClient) {
            session.mpIpcClient = std::make_shared<Kestrova::Ipc::TcpClient>(
                kIpcSSOServerPublishKey, GetSSOServerName(), GetSSOProcessName(), session.mnSSOServerPid,
                std::move(logger));
        }
    }
    return session.MaySend() ? session.mpIpcClient : nullptr;
}
