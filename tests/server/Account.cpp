/*
 * Answers the requests of a single sign-on client with made-up data, while remembering whether a
 * user is signed in and which settings were sent. Each request goes first to the login answers,
 * then to the fixed ones and a few computed ones, and last to the settings. Signing in or out
 * flips one flag, which decides whether the requests about the user have an answer at all. Events
 * leave through the callback given at construction, during the call and so before its answer is
 * returned. An empty optional means that there is no answer, unlike an empty object, which is an
 * answer without members.
 */
#include "server/Account.h"

#include "server/Frames.h"
#include "server/Keys.h"

#include <unistd.h>

#include <map>

namespace StandIn {
namespace {

// The answers that never change.
const Json::Value kForAnyone = Parse(R"({
    "Goodbye": {}, "FreezeSSOServerProcess": {}, "EnableCache": {}, "InvalidateCache": {}, "ClearProxyInfo": {},
    "ActivateLoginDialog": {}, "ActivateAccountSettingsDialog": {},
    "ShowAccountSettings": {"CanceledByAnotherProcess": false},
    "IsLoginInProgress": {"IsLoginInProgress": false},
    "IsCacheEnabled": {"IsCacheEnabled": true},
    "IsCacheAvailable": {"IsCacheAvailable": true},
    "HasProxyInfo": {"HasProxyInfo": false},
    "GetLdapDomainKey": {"LdapDomainKey": "example"},
    "GetClientInfo": {"Server": "stand-in"},
    "GetUrl": {"Url": "https://sso.example/"},
    "InitiateLogin": {"Url": "https://sso.example/login", "LoginErrorEx": 0, "HttpCode": 200},
    "GetCurrentConfigurationConsumerKey": {"ConsumerKey": "key", "EncryptedConsumerSecret": "secret"}
})");

// Looked up only while the user is signed in. The refresh requests here raise no event, and the
// expiry answers have to agree with each other: dates ahead, nothing expired. The dates exceed a
// signed 32-bit integer, and the total quota an unsigned one too, so a reader needs 64 bits.
const Json::Value kForSignedInUser = Parse(R"({
    "RefreshToken": {}, "RefreshOAuth2Token": {},
    "IsLoginValid": {"IsLoginValid": true},
    "IsLoginExpired": {"IsLoginExpired": false},
    "GetLoginExpiryDate": {"LoginExpiryDate": 4000000000},
    "GetLoginUserName": {"LoginUserName": "zoe"},
    "GetUserId": {"UserId": "U-1001"},
    "GetUserEmail": {"UserEmail": "zoe@example.com"},
    "GetUserFirstName": {"UserFirstName": "Zo\u00eb"},
    "GetUserLastName": {"UserLastName": "Example"},
    "GetUserInfo": {"UserInfo": "<user id='U-1001'/>"},
    "GetLoginInfo": {"LoginInfo": "<login user='zoe'/>"},
    "GetLoginCookie": {"LoginCookie": "made-up-cookie"},
    "GetAccessToken": {"AccessToken": "made-up-access-token"},
    "IsTokenAvailable": {"IsTokenAvailable": true},
    "IsTokenExpired": {"IsTokenExpired": false},
    "GetTokenExpiryDate": {"TokenExpiryDate": 4000000000},
    "IsOAuth2TokenAvailable": {"IsOAuth2TokenAvailable": true},
    "IsOAuth2TokenExpired": {"IsOAuth2TokenExpired": false},
    "GetOAuth2TokenExpiryDate": {"OAuth2TokenExpiryDate": 4000000000},
    "GetServiceEntitlement": {"ServiceEntitlement": 0, "ServiceEntitlementXml": "<entitled/>"},
    "GetServiceEntitlementEx": {"ServiceEntitlementExXml": "<entitled/>"},
    "GetCloudStorageQuota": {"TotalQuota": 5000000000, "UsedQuota": 1200},
    "SignRequest": {"Signature": "made-up-signature"},
    "SignUrlForBrowser": {"Signature": "https://sso.example/?signed"},
    "InitiateLogout": {"Url": "https://sso.example/logout",
                       "LoginCookies": {"Cookies": [{"Name": "login", "Value": "made-up-cookie"}]}}
})");

// Pairs of requests that write and read one value.
struct Setting
{
    const char* setter;
    const char* getter;
    // Names the value in the setter's request, in the getter's answer and in mSettings alike.
    const char* member;
};

// A new row must not use OAuth2, UrlOverrides or Proxies as its member, since mSettings keeps
// other values under those keys.
constexpr Setting kSettings[] = {
    {"SetConfiguration", "GetConfiguration", "WebServicesConfiguration"},
    {"SetServer", "GetServer", "Server"},
    {"SetSupportFileSearchPaths", "GetSupportFileSearchPaths", "Paths"},
    {"SetOAuth2TokenRefreshRetrySchedule", "GetActiveOAuth2TokenRefreshRetrySchedule", "RetrySchedule"},
};

// A number that is not listed, such as 18, raises nothing.
const std::map<int, std::string> kEventNames{{0, "AccountCreated"},
                                             {1, "LoggedIn"},
                                             {2, "LoginRestored"},
                                             {3, "LoggedOut"},
                                             {4, "TokenRefreshed"},
                                             {5, "AboutToLogout"},
                                             {6, "LoggingOut"},
                                             {7, "ServerChanged"},
                                             {8, "OAuth2TokenRefreshed"},
                                             {9, "TokenAcquired"},
                                             {10, "TokenAvailable"},
                                             {11, "OAuth2Enabled"},
                                             {12, "OAuth2Disabled"},
                                             {13, "OAuth2TokenAcquired"},
                                             {14, "OAuth2TokenAvailable"},
                                             {15, "OAuth2TokenDiscarded"},
                                             {16, "TokenQueryFailed"},
                                             {17, "OAuth2TokenQueryFailed"},
                                             {19, "LoginDialogTimeoutInKvSSOServer"}};

const Json::Value kNothing(Json::objectValue);

Json::Value Object(const char* key, const Json::Value& value)
{
    // Starts as null and becomes a JSON object with the first member that is set.
    Json::Value object;
    object[key] = value;
    return object;
}

// The answer repeats the spec that was asked for, or {"type": 1} if the request had none. Only the
// integer 1 as type selects RSA: {"type": 2}, or a spec without a type, gets the token encrypted
// with AES.
Json::Value MakeToken(const Json::Value& askedSpec)
{
    const std::string token = "made-up-oauth2-token";
    const Json::Value spec = askedSpec.isObject() ? askedSpec : Object("type", 1);
    Json::Value json = Object("OAuth2TokenSpec", spec);
    json["EncryptedOAuth2AccessToken"] = ToBase64(spec["type"] == 1 ? EncryptRsa(token) : EncryptAes(token));
    return json;
}

} // namespace

// The callback must not be empty, as it is called without a check.
Account::Account(std::function<void(const std::string&)> raiseEvent) : mRaiseEvent(std::move(raiseEvent)) {}

// The settings come last because looking there leaves entries behind even for a message that
// nobody knows.
std::optional<Json::Value> Account::Answer(const std::string& messageId, const Json::Value& request)
{
    if (auto answer = AnswerAboutLogin(messageId, request))
        return answer;
    if (kForAnyone.isMember(messageId))
        return kForAnyone[messageId];
    // The real id of the process that runs this code, not a made-up value.
    if (messageId == "PingSSOServer")
        return Object("ServerPid", getpid());
    if (messageId == "Encrypt")
        return Object("EncryptedText", ToBase64(EncryptAes(request["Text"].asString())));
    // Only raises the event: 3 sends LoggedOut, yet the user stays signed in here. An unlisted
    // number is still answered with an empty object, and a missing one reads as 0, which is
    // AccountCreated.
    if (messageId == "RaiseEvent") {
        if (const auto name = kEventNames.find(request["WebServicesEvent"].asInt());
            name != kEventNames.end())
            mRaiseEvent(name->second);
        return kNothing;
    }
    return AnswerAboutSettings(messageId, request);
}

std::optional<Json::Value> Account::AnswerAboutLogin(const std::string& messageId, const Json::Value& request)
{
    // Sets the flag before raising the event, so whatever the callback leads to already finds the
    // new state. The event is raised even if the state was the same before.
    const auto change = [&](bool loggedIn, const char* event) {
        mbLoggedIn = loggedIn;
        mRaiseEvent(event);
        return kNothing;
    };

    if (messageId == "IsLoggedIn" || messageId == "GetSessionState")
        return Object("IsLoggedIn", mbLoggedIn);
    // The one change of state whose answer has a member, so the empty object from the helper is
    // dropped.
    if (messageId == "Login") {
        change(true, "LoggedIn");
        return Object("CanceledByAnotherProcess", false);
    }
    // InitiateLogin and InitiateLogout merely return fixed answers; the state changes once the
    // matching completion arrives.
    if (messageId == "CompleteLogin")
        return change(true, "LoggedIn");
    if (messageId == "RestoreLogin")
        return change(true, "LoginRestored");
    if (messageId == "Logout" || messageId == "CompleteLogout")
        return change(false, "LoggedOut");
    if (mbLoggedIn && messageId == "GetOAuth2AccessToken")
        return Object("OAuth2Token", MakeToken(request["OAuth2TokenSpec"]));
    // Signed out, GetUserId and its like fall through to the end and, as no later step knows them,
    // get no answer.
    if (mbLoggedIn && kForSignedInUser.isMember(messageId))
        return kForSignedInUser[messageId];
    return std::nullopt;
}

std::optional<Json::Value> Account::AnswerAboutSettings(const std::string& messageId,
                                                        const Json::Value& request)
{
    const auto store = [](Json::Value& place, const Json::Value& value) {
        place = value;
        return kNothing;
    };

    // SetServer with {"Server": "a"} stores "a", and GetServer then returns {"Server": "a"}. A
    // getter that comes before its setter returns the member as null.
    for (const Setting& setting : kSettings) {
        if (messageId == setting.setter)
            return store(mSettings[setting.member], request[setting.member]);
        if (messageId == setting.getter)
            return Object(setting.member, mSettings[setting.member]);
    }

    // A request without Enable switches it on. Until the first such request the stored value is
    // null, which reads as false below.
    if (messageId == "EnableOAuth2")
        return store(mSettings["OAuth2"], request.get("Enable", true));
    if (messageId == "IsOAuth2Enabled")
        return Object("IsOAuth2Enabled", mSettings["OAuth2"].asBool());

    // Kept per server. The lookup adds a null entry if there is none, so a server without
    // overrides is answered with null.
    Json::Value& overrides = mSettings["UrlOverrides"][request["Server"].asString()];
    // Clearing works by storing the null that a request without UrlOverrides yields.
    if (messageId == "SetUrlOverrides" || messageId == "ClearUrlOverrides")
        return store(overrides, request["UrlOverrides"]);
    if (messageId == "GetUrlOverrides")
        return Object("UrlOverrides", overrides);

    // Host and port form one key, such as "proxy.example:8080", and the port may be a number or a
    // string. The lookup itself adds a null entry, so null, not absence, marks a proxy without
    // authentication.
    Json::Value& proxy =
        mSettings["Proxies"][request["HostName"].asString() + ":" + request["Port"].asString()];
    // Keeps the whole request, which GetProxyAuthentication later returns as it came.
    if (messageId == "SetProxyAuthentication")
        return store(proxy, request);
    if (messageId == "HasProxyAuthentication")
        return Object("HasProxyAuthentication", !proxy.isNull());
    if (messageId == "GetProxyAuthentication" && !proxy.isNull())
        return proxy;
    return std::nullopt;
}

} // namespace StandIn
