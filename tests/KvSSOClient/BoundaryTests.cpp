#include "ClientFixture.h"

#include <cstring>

using namespace Support;
using namespace Kestrova::WebServicesUI;
using namespace std::string_literals;
using Kestrova::Log::ILogger;

namespace {

using Boundary = ClientFixture;

template <class Signature, class Interface>
using Operation = Signature Interface::*;

/// In the Itanium ABI, a pointer to a virtual function begins with its offset in the table, plus one.
template <class Signature, class Interface>
size_t Slot(Operation<Signature, Interface> operation)
{
    size_t offset = 0;
    std::memcpy(&offset, &operation, sizeof offset);
    return offset / sizeof(void*);
}

/// A virtual destructor takes the first two slots.
void ExpectInOrder(size_t first, const std::vector<size_t>& slots)
{
    for (size_t index = 0; index < slots.size(); ++index)
        EXPECT_EQ(slots[index], first + index) << "operation " << index + 1 << " of " << slots.size();
}

template <class Result, class... Arguments>
Result CallSlot(void* object, size_t slot, Arguments... arguments)
{
    using Function = Result (*)(void*, Arguments...);
    return (*static_cast<Function**>(object))[slot](object, arguments...);
}

using Text = const wchar_t*;
using Auth = AuthenticatorFunction;

TEST(SlotOrder, Client)
{
    using I = ISSOClient;
    ExpectInOrder(2, {Slot(&I::GetConfiguration),
                      Slot(&I::SetConfiguration),
                      Slot(&I::GetCachePath),
                      Slot<int(Text)>(&I::GetServiceEntitlement),
                      Slot<int(Text, wchar_t*&)>(&I::GetServiceEntitlement),
                      Slot<bool(Text, wchar_t*&)>(&I::GetServiceEntitlementEx),
                      Slot<bool(wchar_t*&)>(&I::GetServiceEntitlementEx),
                      Slot(&I::GetLoginStateFile),
                      Slot(&I::GetUserName),
                      Slot(&I::GetLoginUserName),
                      Slot(&I::GetUserId),
                      Slot(&I::GetUserEmail),
                      Slot(&I::GetUserFirstName),
                      Slot(&I::GetUserLastName),
                      Slot(&I::GetUserInfo),
                      Slot(&I::IsTokenAvailable),
                      Slot<int(wchar_t*, int)>(&I::GetAccessToken),
                      Slot<int(wchar_t*, int, bool)>(&I::GetAccessToken),
                      Slot(&I::IsCacheEnabled),
                      Slot(&I::EnableCache),
                      Slot(&I::IsCacheAvailable),
                      Slot(&I::InvalidateCache),
                      Slot(&I::GetLoginCookie),
                      Slot(&I::IsLoggedIn),
                      Slot(&I::GetTokenExpiryDate),
                      Slot(&I::IsTokenExpired),
                      Slot(&I::GetLoginExpiryDate),
                      Slot(&I::IsLoginExpired),
                      Slot(&I::IsLoginValid),
                      Slot(&I::RefreshToken),
                      Slot(&I::SignRequest),
                      Slot(&I::SignUrlForBrowser),
                      Slot(&I::GetServer),
                      Slot(&I::SetServer),
                      Slot(&I::GetUrl),
                      Slot(&I::GetCloudStorageQuota),
                      Slot<bool(wchar_t*, int)>(&I::InitiateLogin),
                      Slot<bool(wchar_t*, int, LoginError&, int&)>(&I::InitiateLogin),
                      Slot<bool(Text, int, wchar_t*, int, LoginError&, int&)>(&I::InitiateLogin),
                      Slot<bool()>(&I::CompleteLogin),
                      Slot(&I::RestoreLogin),
                      Slot(&I::Logout),
                      Slot(&I::AddObserver),
                      Slot(&I::RemoveObserver),
                      Slot(&I::GetProxyAuthenticationDialogText),
                      Slot(&I::SetProxyAuthenticationDialogText),
                      Slot(&I::HasProxyAuthentication),
                      Slot(&I::GetProxyAuthentication),
                      Slot(&I::SetProxyAuthentication),
                      Slot(&I::IsLogEnabled),
                      Slot(&I::HasProxyInfo),
                      Slot(&I::ClearProxyInfo),
                      Slot(&I::IsOAuth2Enabled),
                      Slot<bool(bool)>(&I::EnableOAuth2),
                      Slot<int(wchar_t*, int, Auth, bool)>(&I::GetOAuth2AccessToken),
                      Slot<bool(bool)>(&I::RefreshOAuth2Token),
                      Slot<bool() const>(&I::IsOAuth2TokenExpired),
                      Slot<long long() const>(&I::GetOAuth2TokenExpiryDate),
                      Slot<bool() const>(&I::IsOAuth2TokenAvailable),
                      Slot(&I::IsSSOEnabledForAllUsers),
                      Slot(&I::GetLdapDomainKey),
                      Slot(&I::DispatchEvent),
                      Slot(&I::HasEvent),
                      Slot<bool(Text, wchar_t*, int, LoginErrorEx&, int&)>(&I::InitiateLogin),
                      Slot<bool(const char*)>(&I::EnableOAuth2),
                      Slot(&I::DisableOAuth2),
                      Slot<bool(const char*, char*&, Auth, bool)>(&I::GetOAuth2AccessToken),
                      Slot<bool(const char*, bool)>(&I::RefreshOAuth2Token),
                      Slot<bool(const char*) const>(&I::IsOAuth2TokenExpired),
                      Slot<long long(const char*) const>(&I::GetOAuth2TokenExpiryDate),
                      Slot<bool(const char*) const>(&I::IsOAuth2TokenAvailable),
                      Slot(&I::InitiateLogout),
                      Slot(&I::CompleteLogout),
                      Slot<bool(const char*)>(&I::CompleteLogin)});
}

TEST(SlotOrder, FactoryModuleAndManager)
{
    using F = ISSOClientFactory;
    ExpectInOrder(2,
                  {Slot(&F::GetSSOLogger), Slot(&F::GetSSOClientModule), Slot(&F::GetSSOClient),
                   Slot(&F::GetSSOClientUI), Slot(&F::GetSSOClientPrivate), Slot(&F::GetSSOServerManager)});
    ExpectInOrder(2, {Slot(&ISSOLogger::GetLogger)});

    using M = ISSOClientModule;
    ExpectInOrder(2, {Slot<bool(bool, bool)>(&M::Initialize), Slot(&M::IsInitialized), Slot(&M::Uninitialize),
                      Slot<bool(bool, bool)>(&M::InitializeUI), Slot(&M::IsUIInitialized),
                      Slot(&M::UninitializeUI), Slot(&M::GetOpenSslModule), Slot(&M::SetOpenSslModule),
                      Slot(&M::GetRsaCryptor), Slot(&M::SetRsaCryptor), Slot(&M::GetSupportFileSearchPaths),
                      Slot(&M::SetSupportFileSearchPaths), Slot(&M::GetProductName), Slot(&M::SetProductName),
                      Slot(&M::VornaWorkaround), Slot(&M::EnableMacAppStoreCompatibility),
                      Slot(&M::IsMacAppStoreCompatibilityEnabled), Slot<bool(const char*)>(&M::Initialize),
                      Slot<bool(const char*)>(&M::InitializeUI)});

    using S = ISSOServerManager;
    using std::chrono::milliseconds;
    ExpectInOrder(
        2, {Slot(&S::GetSSOServerAppPath), Slot(&S::SetSSOServerAppPath), Slot(&S::GetSSOServerAppFile),
            Slot(&S::GetSSOServerAppExeFile), Slot(&S::GetSSOProcessName), Slot(&S::SetSSOProcessName),
            Slot(&S::GetSSOServerName), Slot(&S::SetSSOServerName), Slot(&S::GetSSOEventServerName),
            Slot<bool(milliseconds, long long&)>(&S::StartSSOServerProcess),
            Slot<bool(const std::vector<std::string>&, milliseconds, long long&)>(&S::StartSSOServerProcess),
            Slot(&S::GetSSOServerProcessArguments), Slot(&S::SetSSOServerProcessArguments),
            Slot(&S::IsSSOServerProcessRunning), Slot(&S::IsSSOServerProcessReady),
            Slot(&S::QuitSSOServerProcess), Slot(&S::QuitAllSSOServerProcesses)});
}

TEST(SlotOrder, UIAndPrivate)
{
    using std::wstring;
    using U = ISSOClientUI;
    ExpectInOrder(2,
                  {Slot(&U::GetCurrentLocale), Slot(&U::SetCurrentLocale), Slot(&U::GetHostApplicationWindow),
                   Slot(&U::SetHostApplicationWindow), Slot<bool()>(&U::Login), Slot<bool(Text)>(&U::Login),
                   Slot<bool(Text, Text, bool)>(&U::Login), Slot<bool(Text, Text, bool, wstring&)>(&U::Login),
                   Slot(&U::IsLoginInProgress), Slot(&U::Logout), Slot(&U::ShowAccountSettings),
                   Slot(&U::Share), Slot<void(IWebServicesUIObserver*)>(&U::AddObserver),
                   Slot<void(IWebServicesUIObserver*)>(&U::RemoveObserver),
                   Slot<void(IWebServicesRuntimeObserver*)>(&U::AddObserver),
                   Slot<void(IWebServicesRuntimeObserver*)>(&U::RemoveObserver),
                   Slot<bool(Text, Text, bool, bool, wstring&)>(&U::Login)});

    using P = ISSOClientPrivate;
    ExpectInOrder(2, {Slot<wstring()>(&P::GetLoginInfo),
                      Slot<wstring(WebServicesUrlCode)>(&P::GetUrl),
                      Slot<wstring(wstring)>(&P::GetUrl),
                      Slot(&P::GetUrlOverrides),
                      Slot(&P::SetUrlOverrides),
                      Slot(&P::ClearUrlOverrides),
                      Slot(&P::ServerToServerName),
                      Slot(&P::ServerNameToServer),
                      Slot(&P::Encrypt),
                      Slot(&P::GetCurrentConfigurationConsumerKey),
                      Slot(&P::GetSettingsPath),
                      Slot(&P::GetLoginStateFile),
                      Slot(&P::GetLogFile),
                      Slot(&P::GetCachePath),
                      Slot(&P::GetCacheFile),
                      Slot(&P::GetActiveOAuth2TokenRefreshRetrySchedule),
                      Slot(&P::SetOAuth2TokenRefreshRetrySchedule),
                      Slot<wstring(wstring, Server)>(&P::GetLoginStateCacheFile),
                      Slot<wstring(wstring, Server, bool)>(&P::GetLoginStateCacheFile),
                      Slot(&P::RestoreLogin),
                      Slot(&P::RaiseEvent),
                      Slot(&P::ToJsonString),
                      Slot(&P::FromJsonString),
                      Slot(&P::Equals),
                      Slot(&P::LockLoginStateFile),
                      Slot(&P::UnlockLoginStateFile),
                      Slot(&P::Ping),
                      Slot(&P::GetClientInfo),
                      Slot(&P::ClearEventQueue),
                      Slot(&P::FreezeSSOServerProcess),
                      Slot(&P::GetKillFrozenServerTimeout),
                      Slot(&P::SetKillFrozenServerTimeout),
                      Slot<wstring(Auth)>(&P::GetLoginInfo),
                      Slot(&P::GetSessionState)});
}

TEST(SlotOrder, LoggerCryptorAndObservers)
{
    using L = ILogger;
    ExpectInOrder(2, {Slot(&L::LogFatal), Slot(&L::LogError), Slot(&L::LogWarn), Slot(&L::LogInfo),
                      Slot(&L::LogDebug), Slot(&L::LogTrace), Slot(&L::LogDebugDev), Slot(&L::LogTest),
                      Slot(&L::LogPerf), Slot(&L::Log), Slot(&L::IsEnabledFor)});

    using C = IRsaCryptor;
    ExpectInOrder(2, {Slot(&C::GetKeySize), Slot(&C::SignMessage), Slot(&C::VerifyMessage), Slot(&C::Encrypt),
                      Slot(&C::Decrypt), Slot(&C::EncryptAES), Slot(&C::DecryptAES), Slot(&C::CreateHMACSha1),
                      Slot(&C::GetLastErrorMessage)});

    using W = IWebServicesObserver4;
    ExpectInOrder(0, {Slot(&W::OnLoggedIn), Slot(&W::OnLoggedOut), Slot(&W::OnAccountCreated),
                      Slot(&W::OnTokenRefreshed), Slot(&W::OnServerChanged), Slot(&W::OnAboutToLogout),
                      Slot(&W::OnLoggingOut), Slot(&W::OnLoginDialogTimeout), Slot(&W::OnTokenAvailable),
                      Slot(&W::OnOAuth2TokenAvailable), Slot(&W::OnOAuth2TokenRefreshed),
                      Slot(&W::OnOAuth2TokenDiscarded), Slot(&W::OnTokenQueryFailed),
                      Slot(&W::OnOAuth2TokenQueryFailed), Slot(&W::OnReconnected)});
    ExpectInOrder(12, {Slot(&IWebServicesObserverPrivate::GetPriority)});

    using U = IWebServicesUIObserver;
    ExpectInOrder(0, {Slot(&U::OnLoggedIn), Slot(&U::OnLoggedOut), Slot(&U::OnAccountCreated),
                      Slot(&U::OnTokenRefreshed), Slot(&U::OnLoginDialogTimeout)});

    using R = IWebServicesRuntimeObserver;
    ExpectInOrder(0, {Slot(&R::OnLoggedIn), Slot(&R::OnLoggedOut), Slot(&R::OnAccountCreated),
                      Slot(&R::OnTokenRefreshed), Slot(&R::OnServerChanged), Slot(&R::OnAboutToLogout)});
}

TEST_F(Boundary, MainRoadWorksBySlotNumber)
{
    const auto module = CallSlot<std::shared_ptr<ISSOClientModule>>(mpFactory.get(), 3);
    ASSERT_TRUE(CallSlot<bool>(module.get(), 2, false, false));
    const auto client = CallSlot<std::shared_ptr<ISSOClient>>(mpFactory.get(), 4);
    EXPECT_TRUE(CallSlot<bool>(client.get(), 75, "{}"));
    wchar_t email[32];
    CallSlot<int>(client.get(), 13, email, 32);
    EXPECT_STREQ(email, L"zoe@example.com");
    EXPECT_TRUE(CallSlot<bool>(module.get(), 4));
    EXPECT_THAT(MessageIds(),
                ElementsAre("Handshake", "EnableOAuth2", "CompleteLogin", "GetUserEmail", "Goodbye"));
}

TEST(Exports, AreExactlyOne)
{
    EXPECT_EQ(Support::Run(KVSSO_NM " -D --defined-only -j '" KVSSO_LIBRARY "'"), "GetSSOClientFactory\n");
}

TEST_F(Boundary, BufferConventions)
{
    mpModule->SetProductName(L"abc");
    const std::tuple<int, int, std::wstring> cases[] = {{-5, 0, L"######"},
                                                        {0, 0, L"######"},
                                                        {1, 0, L"\0#####"s},
                                                        {3, 2, L"ab\0###"s},
                                                        {5, 3, L"abc\0\0#"s}};
    for (const auto& [size, length, content] : cases) {
        std::wstring buffer(6, L'#');
        EXPECT_EQ(mpModule->GetProductName(buffer.data(), size), length);
        EXPECT_EQ(buffer, content);
    }
    EXPECT_EQ(mpModule->GetProductName(nullptr, 0), 3);

    std::string narrow(12, '#');
    mpManager->SetSSOServerName("ab");
    EXPECT_EQ(mpManager->GetSSOEventServerName(nullptr, 12), 0);
    EXPECT_EQ(mpManager->GetSSOEventServerName(narrow.data(), 12), 9);
    EXPECT_EQ(narrow, "ab.Events\0##"s);
    EXPECT_EQ(mpManager->GetSSOServerName(narrow.data(), 2), 1);
    EXPECT_EQ(narrow, "a\0.Events\0##"s);
}

TEST_F(Boundary, TokenIsNeverCut)
{
    Initialize();
    ASSERT_TRUE(mpUI->Login());
    const int length = mpClient->GetOAuth2AccessToken(nullptr, 0, Authenticate, false);
    std::wstring buffer(64, L'#');
    EXPECT_EQ(mpClient->GetOAuth2AccessToken(buffer.data(), length, Authenticate, false), 0);
    EXPECT_STREQ(buffer.c_str(), L"");
    EXPECT_EQ(mpClient->GetOAuth2AccessToken(buffer.data(), length + 1, Authenticate, false), length);
    EXPECT_STREQ(buffer.c_str(), L"made-up-oauth2-token");
    EXPECT_EQ(CountOf(LogText(), "Insufficient buffer size"), 1);
}

TEST_F(Boundary, LocalOperationsNeedNoServer)
{
    const std::wstring settings = (mFolder / "data/Kestrova/Web Services").wstring();
    EXPECT_EQ(mpPrivate->GetSettingsPath(), settings);
    EXPECT_EQ(mpPrivate->GetLogFile(), settings + L"/Log/WebServices.log");
    EXPECT_EQ(mpPrivate->GetLoginStateFile(), settings + L"/LoginState.xml");
    EXPECT_EQ(mpPrivate->GetLoginStateCacheFile(L"al", Server{7}),
              settings + L"/LoginStateCache/Unknown/LoginState-al.xml");
    EXPECT_EQ(mpPrivate->GetLoginStateCacheFile(L"al", Server::Staging, true),
              settings + L"/LoginStateCache/Staging/-Local/LoginState-al.xml");
    for (const std::wstring& name : {L"/../../x"s, L"a\0b"s})
        EXPECT_EQ(mpPrivate->GetLoginStateCacheFile(name, Server::Staging), L"");

    for (const auto& [name, value] :
         {std::pair(L"prod", 0), {L"STG", 1}, {L"DevelopmentServer", 2}, {L" Dev", -1}, {L"", -1}})
        EXPECT_EQ(mpPrivate->ServerNameToServer(name), Server{value});

    WebServicesConfiguration original;
    WebServicesConfiguration copy;
    original.SetOAuth2AccessTokenScope(L"read");
    EXPECT_FALSE(mpPrivate->Equals(original, copy));
    EXPECT_TRUE(mpPrivate->FromJsonString(&copy, mpPrivate->ToJsonString(&original)));
    EXPECT_FALSE(mpPrivate->FromJsonString(&copy, "not JSON") || mpPrivate->FromJsonString(nullptr, "{}"));
    EXPECT_TRUE(mpPrivate->Equals(original, copy));
    EXPECT_EQ(mpPrivate->ToJsonString(nullptr), "");

    EXPECT_FALSE(mpPrivate->SetKillFrozenServerTimeout(14s));
    EXPECT_EQ(mpPrivate->GetKillFrozenServerTimeout(), 120s);
    EXPECT_TRUE(mpPrivate->SetKillFrozenServerTimeout(15s));

    // These need the client.
    EXPECT_EQ(mpPrivate->Encrypt(L"x"), L"");
    EXPECT_FALSE(mpPrivate->RestoreLogin(true));
    mpPrivate->RaiseEvent(WebServicesEvent::LoggedIn, true);
    mpPrivate->ClearEventQueue();
    EXPECT_THAT(Starts(), IsEmpty());
}

TEST_F(Boundary, LoginStateLockSurvivesStaleHoldersAndExtraUnlocks)
{
    const std::string name = "KvSSOLoginStateFileLock";
    {
        const ForeignHold slowHolder(name);
        EXPECT_TRUE(mpPrivate->UnlockLoginStateFile());
        EXPECT_EQ(SemaphoreCount(name), 0) << "it had never opened the lock";
        EXPECT_GE(TimeOf([&] { EXPECT_TRUE(mpPrivate->LockLoginStateFile()); }), 1s);
        EXPECT_EQ(SemaphoreCount(name), 0);
    }
    for (int unlock = 0; unlock < 2; ++unlock)
        EXPECT_TRUE(mpPrivate->UnlockLoginStateFile());
    EXPECT_EQ(SemaphoreCount(name), 1);
}

TEST_F(Boundary, LogIsSetUpOnceAndSharedWithTheHost)
{
    if (!IsFirstInProcess())
        GTEST_SKIP() << "Needs a process of its own: the log is set up once in a process";
    unsetenv("KVWS_LOGFILEDIR");
    const auto logger = mpFactory->GetSSOLogger()->GetLogger(L"Host");
    EXPECT_EQ(mpFactory->GetSSOLogger()->GetLogger(L"Host"), logger);
    Initialize();
    Uninitialize();
    logger->LogWarn(L"from the host");

    const std::string log = ReadFile(mpPrivate->GetLogFile());
    EXPECT_EQ(
        CountOf(log, "KvSSOClient module loaded (Version: 13.210.0.1807 Config: x64-Release Elevated: "), 1);
    EXPECT_EQ(CountOf(log, "File: " + fs::canonical(KVSSO_LIBRARY).string() + ")"), 1);
    EXPECT_EQ(CountOf(log, "WARN  Host: from the host"), 1);
}

} // namespace
