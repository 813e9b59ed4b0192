#include "Common/HostBuffers.h"
#include "KvSSOClient/Facades.h"
#include "KvSSOClient/Guarded.h"
#include "KvSSOClient/SSOClientImp.h"

using Kestrova::WebServicesUI::IWebServicesRuntimeObserver;
using Kestrova::WebServicesUI::IWebServicesUIObserver;

namespace Kestrova::SSO {
namespace {

class SSOClientUI final : public SSOServices::ISSOClientUI
{
public:
    explicit SSOClientUI(const std::shared_ptr<SSOClientImp>& client) : mpImp(client) {}

    /// From now on every operation fails, whether or not the client lives on.
    void Detach() { mbDetached = true; }

    int GetCurrentLocale(wchar_t* buffer, int size) const override
    {
        return WebServices::CopyToBuffer({}, buffer, size);
    }
    void SetCurrentLocale(const wchar_t*) override {}

    long GetHostApplicationWindow() override { return CallAttached(&SSOClientImp::GetHostApplicationWindow); }
    void SetHostApplicationWindow(long window) override
    {
        CallAttached(&SSOClientImp::SetHostApplicationWindow, window);
    }

    bool Login() override { return Login(nullptr); }

    bool Login(const wchar_t* domainKey) override
    {
        return CallAttached(&SSOClientImp::Login, domainKey, nullptr, nullptr, false, false);
    }

    bool Login(const wchar_t* userName, const wchar_t* password, bool showDialogDuringAutoLogin) override
    {
        std::wstring error;
        return Login(userName, password, showDialogDuringAutoLogin, error);
    }

    bool Login(const wchar_t* userName, const wchar_t* password, bool showDialogDuringAutoLogin,
               std::wstring& error) override
    {
        return Login(userName, password, false, showDialogDuringAutoLogin, error);
    }

    bool Login(const wchar_t* userName, const wchar_t* password, bool acceptTOS,
               bool showDialogDuringAutoLogin, std::wstring& error) override
    {
        error.clear();
        return CallAttached(&SSOClientImp::Login, nullptr, userName, password, acceptTOS,
                            showDialogDuringAutoLogin);
    }

    bool IsLoginInProgress() const override { return CallAttached(&SSOClientImp::IsLoginInProgress); }
    bool Logout() override { return CallAttached(&SSOClientImp::Logout); }
    bool ShowAccountSettings() override { return CallAttached(&SSOClientImp::ShowAccountSettings); }
    bool Share(const wchar_t*, bool, bool) override { return false; }

    void AddObserver(IWebServicesUIObserver* observer) override { Add(observer); }
    void RemoveObserver(IWebServicesUIObserver* observer) override { Remove(observer); }
    void AddObserver(IWebServicesRuntimeObserver* observer) override { Add(observer); }
    void RemoveObserver(IWebServicesRuntimeObserver* observer) override { Remove(observer); }

private:
    /// Runs an operation of the client while this facade is attached to it and it has not shut down, or gives
    /// the failure value. The facade does not keep its client alive.
    template <class Operation, class... Arguments>
    auto CallAttached(Operation operation, Arguments... arguments) const
        -> std::invoke_result_t<Operation, SSOClientImp&, Arguments...>
    {
        using Result = std::invoke_result_t<Operation, SSOClientImp&, Arguments...>;
        const auto client = mpImp.lock();
        if (mbDetached || !client || client->IsShutDown())
            return Result();
        return Guarded([&] { return std::invoke(operation, *client, arguments...); });
    }

    template <class Observer>
    void Add(Observer* observer)
    {
        CallAttached([&](SSOClientImp& client) { client.AddObserver(observer); });
    }

    // Works when detached too: the client may live on, and the host must be able to take its observer back.
    template <class Observer>
    void Remove(Observer* observer)
    {
        if (const auto client = mpImp.lock())
            client->RemoveObserver(observer);
    }

    const std::weak_ptr<SSOClientImp> mpImp;
    std::atomic<bool> mbDetached{false};
};

struct UIState
{
    std::mutex
        mMutex; // Guards the rest. Before the client's lifecycle mutex; no observer is called under it.
    int mnRefCount = 0;
    std::shared_ptr<SSOClientUI> mpInstance;
};

UIState& State()
{
    static auto& state = *new UIState;
    return state;
}

} // namespace

bool SSOClientUIImp::DoInitialize(bool enableOAuth2, const char* tokenSpecJson)
{
    std::shared_ptr<SSOClientImp> client;
    {
        const std::lock_guard lock(State().mMutex);
        if (!State().mpInstance) {
            client = SSOClientImp::DoInitialize(enableOAuth2, nullptr, true);
            State().mpInstance = std::make_shared<SSOClientUI>(client);
        }
        ++State().mnRefCount;
    }
    if (client)
        client->InitializeInstance(enableOAuth2, tokenSpecJson);
    return true;
}

bool SSOClientUIImp::Uninitialize()
{
    {
        const std::lock_guard lock(State().mMutex);
        if (State().mnRefCount < 1)
            return false;
        if (--State().mnRefCount > 0)
            return true;
        State().mpInstance->Detach();
        State().mpInstance.reset();
    }
    SSOClientImp::Uninitialize();
    return true;
}

bool SSOClientUIImp::IsInitialized()
{
    return GetInstance() != nullptr;
}

std::shared_ptr<SSOServices::ISSOClientUI> SSOClientUIImp::GetInstance()
{
    const std::lock_guard lock(State().mMutex);
    return State().mpInstance;
}

} // namespace Kestrova::SSO
