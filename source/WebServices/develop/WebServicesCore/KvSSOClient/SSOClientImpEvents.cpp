// From the server's event messages to the host's observers.

#include "KvSSOClient/SSOClientImp.h"

#include "Common/InternalServices.h"
#include "Common/JsonUtil.h"
#include "Common/SSOJsonEncoder.h"
#include "Common/SSOUtil.h"
#include "Common/WebServicesConfigurationImp.h"
#include "KvSSOClient/Guarded.h"
#include "KvSSOClient/HostAppEventHook.h"
#include "KvWebServicesCryptor/CryptorManager.h"
#include "StdUtil/StdStringUtil.h"

using namespace Kestrova::Log;
using namespace Kestrova::SSO;
using namespace Kestrova::WebServices;
using Kestrova::Platform::CatchAll;
using Kestrova::StdUtil::StdStringUtil;

namespace {

using Event = WebServicesEvent;
using Web = IWebServicesObserver;
using Web2 = IWebServicesObserver2;
using Web3 = IWebServicesObserver3;
using Web4 = IWebServicesObserver4;
using UI = Kestrova::WebServicesUI::IWebServicesUIObserver;
using Runtime = Kestrova::WebServicesUI::IWebServicesRuntimeObserver;

constexpr int kDefaultPriority = 100;

/// A call that is ready to be made, or empty if the observer does not implement the operation's interface.
using Call = std::function<void()>;

template <class Observer, class Interface, class Result>
Call BindTo(Observer* observer, Result (Interface::*operation)())
{
    if (auto* const target = dynamic_cast<Interface*>(observer))
        return [=] { (target->*operation)(); };
    return {};
}

template <auto Operation, class Observer>
Call Bind(Observer* observer)
{
    return BindTo(observer, Operation);
}

enum Audience
{
    Everyone,
    ThatProduct, // Of the web-services observers, only those of the product that the event names.
};

struct Delivery
{
    Event event;
    Audience audience;
    Call (*web)(Web*);
    Call (*ui)(UI*) = nullptr;
    Call (*runtime)(Runtime*) = nullptr;
};

// Events that are not listed reach nobody.
// clang-format off
constexpr Delivery kDeliveries[] = {
    {Event::AccountCreated, Everyone, Bind<&Web::OnAccountCreated>, Bind<&UI::OnAccountCreated>,
     Bind<&Runtime::OnAccountCreated>},
    {Event::LoggedIn, Everyone, Bind<&Web::OnLoggedIn>, Bind<&UI::OnLoggedIn>, Bind<&Runtime::OnLoggedIn>},
    {Event::LoggedOut, Everyone, Bind<&Web::OnLoggedOut>, Bind<&UI::OnLoggedOut>, Bind<&Runtime::OnLoggedOut>},
    {Event::TokenRefreshed, ThatProduct, Bind<&Web::OnTokenRefreshed>, Bind<&UI::OnTokenRefreshed>,
     Bind<&Runtime::OnTokenRefreshed>},
    {Event::AboutToLogout, Everyone, nullptr, nullptr, Bind<&Runtime::OnAboutToLogout>},
    {Event::LoggingOut, Everyone, Bind<&Web::OnLoggingOut>},
    {Event::ServerChanged, Everyone, Bind<&Web::OnServerChanged>, nullptr, Bind<&Runtime::OnServerChanged>},
    {Event::OAuth2TokenRefreshed, ThatProduct, Bind<&Web2::OnOAuth2TokenRefreshed>},
    {Event::TokenAvailable, ThatProduct, Bind<&Web2::OnTokenAvailable>},
    {Event::OAuth2TokenAvailable, ThatProduct, Bind<&Web2::OnOAuth2TokenAvailable>},
    {Event::OAuth2TokenDiscarded, ThatProduct, Bind<&Web2::OnOAuth2TokenDiscarded>},
    {Event::TokenQueryFailed, ThatProduct, Bind<&Web3::OnTokenQueryFailed>},
    {Event::OAuth2TokenQueryFailed, ThatProduct, Bind<&Web3::OnOAuth2TokenQueryFailed>},
    {Event::Reconnected, Everyone, Bind<&Web4::OnReconnected>},
    {Event::LoginDialogTimeoutInKvSSOServer, Everyone, Bind<&Web::OnLoginDialogTimeout>,
     Bind<&UI::OnLoginDialogTimeout>},
};
// clang-format on

struct RankedObserver
{
    int priority; // Asked once: host code must not run inside the sort.
    std::shared_ptr<ObserverList<Web>::Registration> registration;
};

bool ObserverPriorityLessThan(const RankedObserver& left, const RankedObserver& right)
{
    return left.priority < right.priority;
}

std::vector<RankedObserver> Rank(const ObserverList<Web>& observers)
{
    std::vector<RankedObserver> ranked;
    for (const auto& registration : observers.Snapshot()) {
        auto* const choosy = dynamic_cast<IWebServicesObserverPrivate*>(registration->Get());
        const auto getPriority = [&] { return choosy ? choosy->GetPriority() : kDefaultPriority; };
        ranked.push_back({Guarded(kDefaultPriority, getPriority), registration});
    }
    std::stable_sort(ranked.begin(), ranked.end(), ObserverPriorityLessThan);
    return ranked;
}

template <class Observer>
void CallEach(const ObserverList<Observer>& observers, Call (*bind)(Observer*))
{
    if (!bind)
        return;
    for (const auto& registration : observers.Snapshot()) {
        if (const Call call = bind(registration->Get()))
            Guarded(call);
    }
}

} // namespace

void SSOClientImp::IpcEventCallback(const std::weak_ptr<SSOClientImp>& client)
{
    LogInfo(
        "Web Services event received and added to queue. Posting message in main thread to dispatch the event in main thread.");
    DispatchInMainThread([client] {
        if (const auto alive = client.lock())
            Guarded([&] { alive->DispatchEvent(); });
    });
}

bool SSOClientImp::DispatchEvent()
{
    CheckAndRestartSSOServer(*mpSession);
    const auto events = mpSession->Get(&ServerSession::mpIpcEventClient);
    if (!events)
        return false;

    LogDebug("Dispatching events");
    bool dispatched = false;
    for (std::string text; events->PollEvent(text);) {
        std::string messageId;
        Json::Value body;
        if (SSOJsonEncoder::DecodeEvent(text, messageId, body)) {
            LogInfo("Dispatching %1% event in this process", messageId);
            RaiseEvent(messageId, body);
            dispatched = true;
        } else {
            LogError("Failed to decode event: %1%", text);
        }
    }
    return dispatched;
}

bool SSOClientImp::HasEvent() const
{
    const auto events = mpSession->Get(&ServerSession::mpIpcEventClient);
    return events && events->HasEvent();
}

void SSOClientImp::ClearEventQueue()
{
    if (const auto events = mpSession->Get(&ServerSession::mpIpcEventClient))
        events->ClearEventQueue();
}

void SSOClientImp::RaiseEvent(const std::string& messageId, const Json::Value& body)
{
    RaiseEvent(SSOUtil::SSOMessageIdToWebServicesEvent(messageId), body, false);
}

void SSOClientImp::RaiseEvent(WebServicesEvent event, const Json::Value& body, bool interProcess,
                              bool* answer)
{
    if (interProcess)
        RaiseInterProcessEvent(event);

    const auto delivery = std::find_if(std::begin(kDeliveries), std::end(kDeliveries),
                                       [&](const Delivery& row) { return row.event == event; });
    if (delivery == std::end(kDeliveries))
        return;

    const std::wstring product =
        delivery->audience == ThatProduct ? CatchAll([&] { return ReadWideText(body["ConsumerKey"]); }) : L"";
    const auto bind = [&](Web* observer) {
        if (event == Event::AboutToLogout)
            return answer && observer ? Call([=] { *answer = observer->OnAboutToLogout(); }) : Call();
        return delivery->web(observer);
    };

    for (const RankedObserver& ranked : Rank(mObservers)) {
        const Call call = bind(ranked.registration->Get());
        // The filter may run a host's cryptor, so the registration is looked at again after it.
        if (!call || !(product.empty() || IsThisProductsConsumerKey(product)) || !ranked.registration->Get())
            continue;
        Guarded(call);
        if (answer && !*answer)
            break;
    }
    CallEach(mUIObservers, delivery->ui);
    CallEach(mRuntimeObservers, delivery->runtime);
}

void SSOClientImp::RaiseInterProcessEvent(WebServicesEvent event)
{
    Ask("RaiseEvent", {{"WebServicesEvent", event}, {"RaiseInterProcessEvent", true}});
}

bool SSOClientImp::IsThisProductsConsumerKey(const std::wstring& key) const
{
    const auto holdsKey = [&](const auto& entry) {
        const std::wstring stored =
            InternalServices::GetImpObj(&entry.second)->GetText(WebServicesConfigurationImp::ConsumerKey);
        return CatchAll([&] {
            return StdStringUtil::EqualsIgnoringCase(
                key, Decrypt(StdStringUtil::FromBase64(StdStringUtil::WcharToString(stored))));
        });
    };
    const auto configurations = mConfigurations.copy();
    return !key.empty() && std::any_of(configurations.begin(), configurations.end(), holdsKey);
}

std::wstring SSOClientImp::Decrypt(const std::string& cipherBytes)
{
    if (cipherBytes.empty())
        return {};

    const auto cryptor = CryptorManager::GetValidRsaCryptor();
    char plain[256];
    size_t length = 0;
    if (cryptor->Decrypt(cipherBytes.data(), cipherBytes.size(), plain, sizeof plain, length) &&
        length <= sizeof plain)
        return StdStringUtil::Utf8ToWString({plain, length});
    LogError("Failed to decrypt text. Error: %1%", SSOUtil::GetLastErrorMessage(*cryptor, 256));
    return {};
}
