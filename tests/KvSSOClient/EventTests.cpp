#include "ClientFixture.h"

#include "server/Keys.h"

#include <thread>

using namespace Support;
using Kestrova::WebServicesUI::IWebServicesRuntimeObserver;
using Kestrova::WebServicesUI::IWebServicesUIObserver;

namespace {

class Events : public InitializedClientFixture
{
protected:
    /// An observer that notes its name, and then does `more`.
    template <class Interface>
    std::unique_ptr<BasicObserver<Interface>> Add(const std::string& name, std::function<void()> more = {})
    {
        auto observer = std::make_unique<BasicObserver<Interface>>([=](const std::string& operation) {
            EXPECT_EQ(std::this_thread::get_id(), mMainThread);
            mHeard += name;
            mOperations.push_back(operation);
            if (more)
                more();
        });
        if constexpr (std::is_base_of_v<IWebServicesObserver, Interface>)
            mpClient->AddObserver(observer.get());
        else
            mpUI->AddObserver(observer.get());
        return observer;
    }

    /// The names of those who hear of an event from the server.
    std::string Deliver(const std::string& event)
    {
        mHeard.clear();
        mOperations.clear();
        SendEvent(event);
        EXPECT_TRUE(WaitUntil([client = mpClient.get()] { return client->HasEvent(); }));
        EXPECT_TRUE(RunMainLoopUntil([&] { return !mpClient || !mpClient->HasEvent(); }));
        return mHeard;
    }

    std::string Deliver(const std::string& name, const std::string& body)
    {
        return Deliver("{'MessageId': '" + name + "', 'Body': " + body + "}");
    }

    const std::thread::id mMainThread = std::this_thread::get_id();
    std::string mHeard;
    std::vector<std::string> mOperations;
};

TEST_F(Events, EachReachesItsOperationsAndForeignTokensAreFiltered)
{
    const auto runtime = Add<IWebServicesRuntimeObserver>("R");
    const auto ui = Add<IWebServicesUIObserver>("U");
    const auto first = Add<IWebServicesObserver>("1");
    const auto second = Add<IWebServicesObserver2>("2");
    const auto fourth = Add<IWebServicesObserver4>("4");
    mpClient->AddObserver(first.get());
    mpClient->AddObserver(nullptr);

    // Who hears of it, and who does if it names another product.
    const std::tuple<std::string, const char*, const char*> cases[] = {
        {"AccountCreated", "124UR", "124UR"},
        {"LoggedIn", "124UR", "124UR"},
        {"LoginRestored", "", ""},
        {"LoggedOut", "124UR", "124UR"},
        {"TokenRefreshed", "124UR", "UR"},
        {"AboutToLogout", "R", "R"},
        {"LoggingOut", "124", "124"},
        {"ServerChanged", "124R", "124R"},
        {"OAuth2TokenRefreshed", "24", ""},
        {"TokenAcquired", "", ""},
        {"TokenAvailable", "24", ""},
        {"OAuth2Enabled", "", ""},
        {"OAuth2Disabled", "", ""},
        {"OAuth2TokenAcquired", "", ""},
        {"OAuth2TokenAvailable", "24", ""},
        {"OAuth2TokenDiscarded", "24", ""},
        {"TokenQueryFailed", "4", ""},
        {"OAuth2TokenQueryFailed", "4", ""},
        {"Reconnected", "", ""},
        {"LoginDialogTimeoutInKvSSOServer", "124U", "124U"}};
    for (const auto& [name, hearers, hearersIfForeign] : cases) {
        EXPECT_EQ(Deliver(name, "{}"), hearers) << name;
        EXPECT_THAT(mOperations, testing::Each(name));
        EXPECT_EQ(Deliver(name, "{'ConsumerKey': 'foreign'}"), hearersIfForeign) << name;
    }
    EXPECT_EQ(Deliver("lOGGEDiN", "{}"), "124UR");
    EXPECT_EQ(Deliver("LoggedIn ", "{}"), "");
}

TEST_F(Events, TokenEventForOneOfOurConfigurationsPasses)
{
    const std::string stored = StandIn::ToBase64(StandIn::EncryptRsa("Our-Key"));
    // The last is longer than a buffer of 256 characters would hold.
    const std::wstring keys[] = {L"not Base64!", L"AAAA",
                                 std::wstring(100, L' ') + std::wstring(stored.begin(), stored.end())};
    for (int server = 0; server < 3; ++server) {
        WebServicesConfiguration configuration;
        configuration.SetServer(Server{server});
        configuration.SetConsumerKey(keys[server].c_str());
        mpClient->SetConfiguration(configuration);
    }
    const auto observer = Add<IWebServicesObserver2>("heard");
    EXPECT_EQ(Deliver("TokenAvailable", "{'ConsumerKey': 'our-KEY'}"), "heard");
    EXPECT_EQ(Deliver("TokenAvailable", "{'ConsumerKey': 'our'}"), "");
}

TEST_F(Events, LowerPrioritiesComeFirstAndEqualOnesKeepTheirOrder)
{
    const auto last = Add<IWebServicesObserverPrivate>("d");
    const auto plain = Add<IWebServicesObserver>("b");
    const auto first = Add<IWebServicesObserverPrivate>("a");
    const auto equal = Add<IWebServicesObserverPrivate>("c");
    last->mnPriority = 101;
    first->mnPriority = 99;
    equal->mnPriority = 100;
    EXPECT_EQ(Deliver("LoggedIn", "{}"), "abcd");
}

TEST_F(Events, NeitherBadEventsNorBadObserversStopTheRest)
{
    const auto thrower = Add<IWebServicesObserver>("a", [] { throw 7; });
    const auto next = Add<IWebServicesUIObserver>("b");
    for (const std::string event : {"not JSON", "", "[1]", "{'MessageId': []}"})
        EXPECT_EQ(Deliver(event), "") << event;
    EXPECT_EQ(Deliver(std::string(5000, '[')), "");
    EXPECT_EQ(CountOf(LogText(), "Failed to decode event: "), 5);
    for (const char* body : {"7", "{'ConsumerKey': {}}"})
        EXPECT_EQ(Deliver("TokenRefreshed", body), "ab");
}

TEST_F(Events, ObserversDeletedDuringADeliveryAreNotCalled)
{
    std::unique_ptr<BasicObserver<IWebServicesObserver>> killer, web, late;
    std::unique_ptr<BasicObserver<IWebServicesUIObserver>> uiKiller, ui;
    killer = Add<IWebServicesObserver>("k", [&] {
        for (auto* victim : {&web, &killer}) {
            mpClient->RemoveObserver(victim->get());
            victim->reset();
        }
        late = Add<IWebServicesObserver>("late");
    });
    web = Add<IWebServicesObserver>("web");
    uiKiller = Add<IWebServicesUIObserver>("K", [&] {
        mpUI->RemoveObserver(ui.get());
        ui.reset();
    });
    ui = Add<IWebServicesUIObserver>("ui");
    EXPECT_EQ(Deliver("LoggedIn", "{}"), "kK");
    EXPECT_EQ(Deliver("LoggedIn", "{}"), "lateK");
}

TEST_F(Events, ObserverMayShutTheLibraryDown)
{
    const auto first = Add<IWebServicesObserver>("first", [&] {
        Uninitialize();
        mpClient.reset();
        mpUI.reset();
    });
    const auto second = Add<IWebServicesObserver>("second");
    const auto third = Add<IWebServicesRuntimeObserver>("third");
    EXPECT_EQ(Deliver("LoggedIn", "{}"), "first");
}

TEST_F(Events, HostWithoutAMainLoopDispatchesForItself)
{
    const auto observer = Add<IWebServicesObserver>("x");
    EXPECT_FALSE(mpClient->DispatchEvent());
    ASSERT_TRUE(mpUI->Login() && mpUI->Logout());
    ASSERT_TRUE(WaitUntil([&] { return CountOf(LogText(), "added to queue") == 2; }));
    EXPECT_TRUE(mpClient->DispatchEvent());
    EXPECT_THAT(mOperations, ElementsAre("LoggedIn", "LoggedOut"));

    ASSERT_TRUE(mpUI->Login() && WaitUntil([&] { return mpClient->HasEvent(); }));
    mpPrivate->ClearEventQueue();
    EXPECT_FALSE(mpClient->DispatchEvent());
}

TEST_F(Events, UIObjectKeptWhileTheClientLivesOnCanStillRemoveItsObservers)
{
    mpModule->Initialize(false, false);
    const auto observer = Add<IWebServicesUIObserver>("ui");
    mpModule->UninitializeUI();
    EXPECT_FALSE(mpUI->Login());
    mpPrivate->RaiseEvent(WebServicesEvent::LoggedIn, false);
    mpUI->RemoveObserver(observer.get());
    mpPrivate->RaiseEvent(WebServicesEvent::LoggedOut, false);
    EXPECT_THAT(mOperations, ElementsAre("LoggedIn"));
    EXPECT_THAT(MessageIds(), ElementsAre("Handshake", "EnableOAuth2"));
}

} // namespace
