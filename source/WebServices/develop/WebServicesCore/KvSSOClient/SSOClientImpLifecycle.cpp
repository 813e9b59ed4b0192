#include "KvSSOClient/SSOClientImp.h"

#include "Common/HostBuffers.h"
#include "KvIpc/ServerNames.h"
#include "KvSSOClient/Facades.h"
#include "KvSSOClient/Guarded.h"
#include "KvSSOClient/HostAppEventHook.h"
#include "KvSSOClient/SSOServerProcess.h"
#include "KvWebServicesCryptor/CryptorManager.h"

using namespace Kestrova::Log;
using namespace Kestrova::SSO;
using namespace Kestrova::WebServices;
using namespace std::chrono_literals;

namespace {

struct ProcessState
{
    // Serialises the creation and the end of the client. After the UI's mutex and before all others.
    // No observer is called under it.
    std::mutex mLifecycleMutex;

    std::mutex mMutex; // Guards the rest. A leaf.
    std::shared_ptr<Kestrova::SSOServices::ISSOClient> mpInstance;
    std::shared_ptr<SSOClientImp> mpClient;
    std::shared_ptr<ServerSession> mpSession = std::make_shared<ServerSession>();
    int mnRefCount = 0;
    std::wstring msProductName;
    std::wstring msOpenSslModuleFile;
};

ProcessState& State()
{
    static auto& state = *new ProcessState;
    return state;
}

template <class Value>
using Member = Value ProcessState::*;

template <class Value>
Value Get(Member<Value> member)
{
    const std::lock_guard lock(State().mMutex);
    return State().*member;
}

template <class Value>
void Set(Member<Value> member, Value value)
{
    const std::lock_guard lock(State().mMutex);
    std::swap(State().*member, value); // The old value ends after the mutex is released.
}

} // namespace

SSOClientImp::SSOClientImp(std::shared_ptr<ServerSession> session) : mpSession(std::move(session)) {}

bool SSOClientImp::Initialize(bool enableOAuth2, bool deferInstanceInit)
{
    return DoInitialize(enableOAuth2, nullptr, deferInstanceInit) != nullptr;
}

bool SSOClientImp::Initialize(const char* tokenSpecJson, bool deferInstanceInit)
{
    return DoInitialize(true, tokenSpecJson, deferInstanceInit) != nullptr;
}

std::shared_ptr<SSOClientImp> SSOClientImp::DoInitialize(bool enableOAuth2, const char* tokenSpecJson,
                                                         bool deferInstanceInit)
{
    std::unique_lock lifecycle(State().mLifecycleMutex);
    std::shared_ptr<SSOClientImp> client = GetCurrent();
    if (!client) {
        SetupLog();
        LogInfo("Creating SSO client object");
        const auto session = GetCurrentSession();
        StartSSOProcessIfNotRunning(*session, 0ms);

        client = std::make_shared<SSOClientImp>(session);
        Set(&ProcessState::mpInstance, MakeSSOClient(client));
        Set(&ProcessState::mpClient, client);
        const std::lock_guard lock(session->mMutex);
        session->mpClient = client;
    }
    Set(&ProcessState::mnRefCount, Get(&ProcessState::mnRefCount) + 1);
    lifecycle.unlock(); // The first request may call observers.

    if (!deferInstanceInit)
        client->InitializeInstance(enableOAuth2, tokenSpecJson);
    return client;
}

void SSOClientImp::InitializeInstance(bool enableOAuth2, const char* tokenSpecJson)
{
    if (mbInitialized.exchange(true)) {
        if (enableOAuth2 && !mbOAuth2Enabled)
            EnableOAuth2(true, nullptr);
        return;
    }

    LogInfo("Initializing SSO client object");
    // The reference is counted by now, so Initialize must not report failure.
    Guarded([this] { CreateEventClient(); });
    EnableOAuth2(enableOAuth2, tokenSpecJson);
    StartWatching();
}

void SSOClientImp::CreateEventClient()
{
    auto events = std::make_shared<Kestrova::Ipc::TcpEventClient>(
        kIpcSSOServerPublishKey, GetSSOEventServerName(), GetSSOProcessName(),
        [client = weak_from_this()] { IpcEventCallback(client); }, GetLogger(kIpcLoggerName));

    const std::lock_guard lock(mpSession->mMutex);
    events->SetServerPid(mpSession->mnSSOServerPid);
    if (!mpSession->mbClosed)
        mpSession->mpIpcEventClient = std::move(events);
}

void SSOClientImp::StartWatching()
{
    // Under both mutexes, so that a shut-down on another thread is either seen here or stops what starts
    // here.
    const std::lock_guard timerLock(mMutex);
    const std::lock_guard sessionLock(mpSession->mMutex);
    if (mpSession->mbClosed)
        return;
    mCheckServerTimer.Start(gPeriods.watchdogTimer,
                            [client = weak_from_this()](void*) { CheckSSOServerTimerProc(client); });
    if (mpSession->mpIpcEventClient)
        mpSession->mpIpcEventClient->Start();
}

bool SSOClientImp::Uninitialize()
{
    const std::lock_guard lifecycle(State().mLifecycleMutex);
    const int count = Get(&ProcessState::mnRefCount);
    if (count < 1)
        return false;
    if (count > 1) {
        Set(&ProcessState::mnRefCount, count - 1);
        return true;
    }

    auto nextSession = std::make_shared<ServerSession>();
    const std::shared_ptr<SSOClientImp> client = GetCurrent();
    Set(&ProcessState::mnRefCount, 0);
    LogInfo("Uninitializing SSO client");

    const bool saidGoodbye = CloseSession(*client->mpSession);
    client->ShutDown();
    SSOServerProcess::CloseHandles();

    // The next handshake carries the last session id.
    nextSession->msSessionId = client->mpSession->Get(&ServerSession::msSessionId);
    nextSession->mnSSOServerPid = client->mpSession->Get(&ServerSession::mnSSOServerPid);
    Set(&ProcessState::mpSession, std::move(nextSession));
    Set(&ProcessState::mpInstance, {});
    Set(&ProcessState::mpClient, {});

    LogInfo(saidGoodbye ? "Uninitialized SSO client"
                        : "SSO client Uninitialization failed due to handshake failure");
    return true;
}

bool SSOClientImp::CloseSession(ServerSession& session)
{
    std::unique_lock lock(session.mMutex);
    session.mbClosed = true;
    session.mSayingGoodbye = std::this_thread::get_id();
    session.mChanged.notify_all();
    lock.unlock();

    const bool hasHandshake = Guarded([&] { return IsHandshakeDone(session); });
    if (hasHandshake)
        Goodbye(session);

    lock.lock();
    session.mSayingGoodbye = {};
    const auto requests = std::move(session.mpIpcClient);
    const auto events = std::move(session.mpIpcEventClient);
    lock.unlock();

    // Releasing them would not be enough: calls in flight share them.
    if (requests)
        requests->Disconnect();
    if (events)
        events->Stop();
    return hasHandshake;
}

// Not left to the destructor, which runs whenever the host lets go of its client object: perhaps never, and
// perhaps when the callback has become a later client's.
void SSOClientImp::ShutDown()
{
    ResetMainThreadDispatcherCallback();
    mObservers.Clear();
    mUIObservers.Clear();
    mRuntimeObservers.Clear();
    const std::lock_guard lock(mMutex);
    mCheckServerTimer.Stop();
}

bool SSOClientImp::IsInitialized()
{
    return Get(&ProcessState::mnRefCount) > 0;
}

std::shared_ptr<Kestrova::SSOServices::ISSOClient> SSOClientImp::GetInstance()
{
    if (!IsInitialized())
        LogError("SSOClient::GetInstance called before initializing. Call SSOClient::Initialize first.");
    return Get(&ProcessState::mpInstance);
}

std::shared_ptr<SSOClientImp> SSOClientImp::GetCurrent()
{
    return Get(&ProcessState::mpClient);
}

std::shared_ptr<ServerSession> SSOClientImp::GetCurrentSession()
{
    return Get(&ProcessState::mpSession);
}

std::string SSOClientImp::GetSSOProcessName()
{
    return SSOServerProcess::GetSettings().msProcessName;
}

void SSOClientImp::SetSSOProcessName(std::string name)
{
    SSOServerProcess::SetProcessName(std::move(name));
}

std::string SSOClientImp::GetSSOServerName()
{
    return SSOServerProcess::GetSettings().msServerName;
}

std::string SSOClientImp::GetSSOEventServerName()
{
    return SSOServerProcess::GetSettings().msEventServerName;
}

void SSOClientImp::SetSSOServerName(std::string name)
{
    SSOServerProcess::SetServerName(std::move(name));
}

std::wstring SSOClientImp::GetProductName()
{
    return Get(&ProcessState::msProductName);
}

void SSOClientImp::SetProductName(std::wstring name)
{
    Set(&ProcessState::msProductName, std::move(name));
}

std::wstring SSOClientImp::GetOpenSslModule()
{
    return Get(&ProcessState::msOpenSslModuleFile);
}

void SSOClientImp::SetOpenSslModule(const wchar_t* path)
{
    Set(&ProcessState::msOpenSslModuleFile, TextOf(path));
}

std::shared_ptr<IRsaCryptor> SSOClientImp::GetRsaCryptor()
{
    return CryptorManager::GetRsaCryptor();
}

void SSOClientImp::SetRsaCryptor(std::shared_ptr<IRsaCryptor> cryptor)
{
    CryptorManager::SetRsaCryptor(std::move(cryptor));
}
