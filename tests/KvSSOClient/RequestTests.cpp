#include "ClientFixture.h"

#include "server/Keys.h"

#include <set>

using namespace Support;
using namespace std::string_literals;

namespace {

using Catalogue = InitializedClientFixture;

// Whatever an operation gives back, as one text. Pointers are the caller's, and are freed.
template <class Number>
std::string Show(Number number)
{
    return std::to_string(static_cast<long long>(number));
}

std::string Show(const std::string& text)
{
    return text;
}

std::string Show(const std::wstring& text)
{
    std::string shown;
    for (const wchar_t character : text)
        shown +=
            character < 128 ? std::string(1, static_cast<char>(character)) : "#" + std::to_string(character);
    return shown;
}

template <class Char>
std::string Take(Char* text)
{
    const std::unique_ptr<Char[]> owner(text);
    return text ? Show(std::basic_string<Char>(text)) : "null";
}

template <class... Values>
std::string ShowAll(const Values&... values)
{
    std::string shown;
    ((shown += Show(values) + "|"), ...);
    return shown.substr(0, shown.size() - 1);
}

std::string Compact(const std::string& json)
{
    return json.empty() || json == "null" ? json : StandIn::OnOneLine(StandIn::Parse(json));
}

// Whether `log` lacks `text`. If not, its lines up to the last one with `text`: the whole trace log of the
// catalogue runs to hundreds of kilobytes.
testing::AssertionResult Lacks(const std::string& log, const std::string& text)
{
    constexpr int kLinesShown = 12;
    const size_t found = log.rfind(text);
    if (found == log.npos)
        return testing::AssertionSuccess();
    const size_t end = std::min(log.find('\n', found), log.size());
    // Ends on the line break before the first line shown, if there is one.
    size_t begin = end;
    for (int line = 0; line < kLinesShown && begin != log.npos; ++line)
        begin = begin == 0 ? log.npos : log.rfind('\n', begin - 1);
    begin = begin == log.npos ? 0 : begin + 1;
    return testing::AssertionFailure() << "the log has \"" << text << "\", the last time here:\n"
                                       << log.substr(begin, end - begin);
}

struct Row
{
    const char* messageId;
    const char* timeout;
    std::string body;
    std::string reply;
    std::function<std::string()> call;
    // What the call shows when the server says yes, when it says no, and when it gives no usable answer.
    std::string onYes;
    std::string onNo;
    std::string onSilence;
};

Row Question(const char* id, const std::string& body, std::function<bool()> call)
{
    return {id, "15s", body, "{'"s + id + "': true}", [=] { return Show(call()); }, "1", "1", "0"};
}

Row Order(const char* id, const char* timeout, const std::string& body, std::function<bool()> call,
          const char* onNo = "0")
{
    return {id, timeout, body, "{}", [=] { return Show(call()); }, "1", onNo, "0"};
}

Row Unreported(const char* id, const std::string& body, std::function<void()> call)
{
    return {id, "15s", body, "{}", [=] { return call(), ""s; }, "", "", ""};
}

template <class Call>
Row Integer(const char* id, const char* timeout, const std::string& body, const std::string& member,
            int value, Call call, const char* onSilence = "0")
{
    const std::string shown = Show(value);
    return {id,    timeout, body,     "{'" + member + "': " + shown + "}", [=] { return Show(call()); },
            shown, shown,   onSilence};
}

Row Date(const char* id, const std::string& body, std::function<long long()> call)
{
    return {
        id,           "15s",        body, "{'"s + (id + 3) + "': 4294967295}", [=] { return Show(call()); },
        "4294967295", "4294967295", "0"};
}

Row Text(const char* id, const char* timeout, const std::string& body, const std::string& member,
         std::function<std::wstring()> call)
{
    return {id,       timeout,  body, "{'" + member + "': 'Zo\xC3\xAB'}", [=] { return Show(call()); },
            "Zo#235", "Zo#235", ""};
}

std::function<std::wstring()> Buffered(std::function<int(wchar_t*, int)> call)
{
    return [=] {
        wchar_t buffer[32] = L"stale";
        const int length = call(buffer, 32);
        EXPECT_EQ(length, static_cast<int>(std::wcslen(buffer)));
        return std::wstring(buffer);
    };
}

// clang-format off
std::vector<Row> SessionRows(ISSOClient& client, ISSOClientPrivate& trusted)
{
    const auto userText = [&](const char* id, int (ISSOClient::*get)(wchar_t*, int) const) {
        return Text(id, "30s", "{}", id + 3, Buffered([&client, get](wchar_t* b, int n) { return (client.*get)(b, n); }));
    };
    return {
        Question("IsLoggedIn", "{}", [&] { return client.IsLoggedIn(); }),
        Question("IsLoginValid", "{}", [&] { return client.IsLoginValid(); }),
        Question("IsLoginExpired", "{}", [&] { return client.IsLoginExpired(); }),
        Question("IsTokenAvailable", "{}", [&] { return client.IsTokenAvailable(); }),
        Question("IsTokenExpired", "{}", [&] { return client.IsTokenExpired(); }),
        Question("HasProxyInfo", "{}", [&] { return client.HasProxyInfo(); }),
        Question("IsCacheEnabled", "{'CacheType': 3}", [&] { return client.IsCacheEnabled(CacheType{3}); }),
        Question("IsCacheAvailable", "{'CacheType': 4}", [&] { return client.IsCacheAvailable(CacheType{4}); }),
        Unreported("EnableCache", "{'CacheType': 5, 'Enable': true}", [&] { client.EnableCache(CacheType{5}, true); }),
        Unreported("InvalidateCache", "{'CacheType': 6}", [&] { client.InvalidateCache(CacheType{6}); }),
        userText("GetLoginUserName", &ISSOClient::GetUserName),
        userText("GetLoginUserName", &ISSOClient::GetLoginUserName),
        userText("GetUserId", &ISSOClient::GetUserId),
        userText("GetUserEmail", &ISSOClient::GetUserEmail),
        userText("GetUserFirstName", &ISSOClient::GetUserFirstName),
        userText("GetUserLastName", &ISSOClient::GetUserLastName),
        Text("GetAccessToken", "15s", "{'WaitToGetValidToken': false}", "AccessToken",
             Buffered([&](wchar_t* b, int n) { return client.GetAccessToken(b, n); })),
        Text("GetAccessToken", "30s", "{'WaitToGetValidToken': true}", "AccessToken",
             Buffered([&](wchar_t* b, int n) { return client.GetAccessToken(b, n, true); })),
        Text("GetLdapDomainKey", "15s", "{}", "LdapDomainKey",
             Buffered([&](wchar_t* b, int n) { return client.GetLdapDomainKey(b, n); })),
        Date("GetTokenExpiryDate", "{}", [&] { return client.GetTokenExpiryDate(); }),
        Date("GetLoginExpiryDate", "{}", [&] { return client.GetLoginExpiryDate(); }),
        Order("ClearProxyInfo", "15s", "{}", [&] { return client.ClearProxyInfo(); }),
        Order("RestoreLogin", "15s", "{'ForceReload': false}", [&] { return client.RestoreLogin(); }),
        Order("RestoreLogin", "15s", "{'ForceReload': true}", [&] { return trusted.RestoreLogin(true); }),
        Order("RefreshToken", "15s", "{'WaitToFinish': false}", [&] { return client.RefreshToken(false); }),
        Order("RefreshToken", "30s", "{'WaitToFinish': true}", [&] { return client.RefreshToken(true); }),
        {"GetUserInfo", "30s", "{}", "{'UserInfo': 'i'}",
         [&] { wchar_t* info = nullptr; const bool ok = client.GetUserInfo(info); return ShowAll(ok, Take(info)); },
         "1|i", "1|i", "0|null"},
        {"GetLoginCookie", "15s", "{}", "{'LoginCookie': 'a\\u0000b'}",
         [&] {
             unsigned char* bytes = nullptr;
             const int size = client.GetLoginCookie(bytes);
             const std::unique_ptr<unsigned char[]> owner(bytes);
             return bytes ? std::string(bytes, bytes + size) : Show(size);
         }, "a\0b"s, "a\0b"s, "0"},
        Integer("GetServiceEntitlement", "30s", "{'ServiceName': ''}", "ServiceEntitlement", 2,
                [&] { return client.GetServiceEntitlement(nullptr); }, "4"),
        {"GetServiceEntitlement", "30s", "{'ServiceName': 's'}", "{'ServiceEntitlement': 0, 'ServiceEntitlementXml': 'x'}",
         [&] { wchar_t* xml = nullptr; const int code = client.GetServiceEntitlement(L"s", xml); return ShowAll(code, Take(xml)); },
         "0|x", "0|x", "4|null"},
        {"GetServiceEntitlementEx", "30s", "{'ServiceName': 's'}", "{'ServiceEntitlementExXml': 'x'}",
         [&] { wchar_t* xml = nullptr; const bool ok = client.GetServiceEntitlementEx(L"s", xml); return ShowAll(ok, Take(xml)); },
         "1|x", "0|null", "0|null"},
        {"GetServiceEntitlementEx", "30s", "{}", "{'ServiceEntitlementExXml': ''}",
         [&] { wchar_t* xml = nullptr; const bool ok = client.GetServiceEntitlementEx(xml); return ShowAll(ok, Take(xml)); },
         "1|", "0|null", "0|null"},
        {"GetCloudStorageQuota", "30s", "{}", "{'TotalQuota': 5000000000, 'UsedQuota': 7}",
         [&] { long long total = -1, used = -1; const bool ok = client.GetCloudStorageQuota(total, used); return ShowAll(ok, total, used); },
         "1|5000000000|7", "0|5000000000|7", "0|0|0"},
        {"GetSessionState", "15s", "{}", "{'a': 1}", [&] { return trusted.GetSessionState(); }, "{\n\t\"a\" : 1\n}", "", ""},
        {"GetClientInfo", "15s", "{}", "{'a': 1}", [&] { return trusted.GetClientInfo(); }, "{\n\t\"a\" : 1\n}", "", ""},
        {"PingSSOServer", "15s", "{'ClientPid': " + Show(getpid()) + "}", "{'a': 1, 'b': 'new'}",
         [&] {
             std::map<std::string, std::string> details{{"b", "old"}, {"c", "kept"}};
             const bool ok = trusted.Ping(details);
             return ShowAll(ok, details["a"], details["b"], details["c"]);
         }, "1|1|new|kept", "0||old|kept", "0||old|kept"},
        Order("FreezeSSOServerProcess", "15s", "{'ClientPid': " + Show(getpid()) + "}",
              [&] { return trusted.FreezeSSOServerProcess(Authenticate); }),
        Unreported("RaiseEvent", "{'WebServicesEvent': 7, 'RaiseInterProcessEvent': true}",
                   [&] { trusted.RaiseEvent(WebServicesEvent::ServerChanged, true); }),
    };
}

std::vector<Row> ConfigurationRows(ISSOClient& client, ISSOClientPrivate& trusted, ISSOClientModule& module)
{
    WebServicesConfiguration configuration;
    configuration.SetSerialNumber(L"123");
    const std::string schedule = "{'RetrySchedule': {'maxRetryPeriod': 9, 'RetrySteps': [{'maxPeriod': 2, 'interval': 1}]}}";
    return {
        Order("SetConfiguration", "15s", "{'WebServicesConfiguration': " + trusted.ToJsonString(&configuration) + "}",
              [&client, configuration] { return client.SetConfiguration(configuration); }),
        {"GetConfiguration", "15s", "{}", "{'WebServicesConfiguration': {'server': 2}}",
         [&] { return Show(client.GetConfiguration().GetServer()); }, "2", "0", "0"},
        Integer("GetServer", "15s", "{}", "Server", 1, [&] { return client.GetServer(); }),
        Order("SetServer", "15s", "{'Server': 2}", [&] { return client.SetServer(Server::Development); }),
        Text("GetUrl", "15s", "{'UrlCode': 8}", "Url",
             Buffered([&](wchar_t* b, int n) { return client.GetUrl(WebServicesUrlCode{8}, b, n); })),
        Text("GetUrl", "15s", "{'UrlCode': 9}", "Url", [&] { return trusted.GetUrl(WebServicesUrlCode{9}); }),
        Text("GetUrl", "15s", "{'UrlKey': 'k'}", "Url", [&] { return trusted.GetUrl(L"k"); }),
        {"GetUrlOverrides", "15s", "{'Server': 1}", "{'UrlOverrides': {'a': 'x', 'b': 'y'}}",
         [&] { auto all = trusted.GetUrlOverrides(Server::Staging); const size_t count = all.size(); return ShowAll(count, all[L"a"], all[L"b"]); },
         "2|x|y", "2|x|y", "0||"},
        Order("SetUrlOverrides", "15s", "{'Server': 1, 'UrlOverrides': {'a': 'x'}}",
              [&] { return trusted.SetUrlOverrides(Server::Staging, {{L"a", L"x"}}); }, "1"),
        Order("SetUrlOverrides", "15s", "{'Server': 0, 'UrlOverrides': null}",
              [&] { return trusted.SetUrlOverrides(Server::Production, {}); }, "1"),
        Order("ClearUrlOverrides", "15s", "{'Server': 1}", [&] { return trusted.ClearUrlOverrides(Server::Staging); }, "1"),
        Text("Encrypt", "15s", "{'Text': '\xE2\x82\xAC'}", "EncryptedText", [&] { return trusted.Encrypt(L"\u20AC"); }),
        {"GetCurrentConfigurationConsumerKey", "15s", "{}", "{'ConsumerKey': 'k', 'EncryptedConsumerSecret': 's'}",
         [&] { std::wstring key = L"old", secret = L"old"; trusted.GetCurrentConfigurationConsumerKey(key, secret); return ShowAll(key, secret); },
         "k|s", "k|s", "|"},
        {"GetActiveOAuth2TokenRefreshRetrySchedule", "15s", "{}", schedule,
         [&] { const auto active = trusted.GetActiveOAuth2TokenRefreshRetrySchedule(); return ShowAll(active.maxRetryPeriod, active.steps.size()); },
         "9|1", "9|1", "0|0"},
        Order("SetOAuth2TokenRefreshRetrySchedule", "15s", schedule,
              [&] { return trusted.SetOAuth2TokenRefreshRetrySchedule({9, {{2, 1}}}); }),
        Text("GetSupportFileSearchPaths", "15s", "{}", "Paths",
             Buffered([&](wchar_t* b, int n) { return module.GetSupportFileSearchPaths(b, n); })),
        Unreported("SetSupportFileSearchPaths", "{'Paths': '/a'}", [&] { module.SetSupportFileSearchPaths(L"/a"); }),
    };
}

std::vector<Row> OAuth2Rows(ISSOClient& client)
{
    static constexpr char kSpec[] = R"({"type": 2})";
    const std::string spec = "'OAuth2TokenSpec': {'type': 2}";
    const auto encrypted = [](int type, const std::string& cipher) {
        return "{'OAuth2Token': {'OAuth2TokenSpec': {'type': " + Show(type) + "}, 'EncryptedOAuth2AccessToken': '" + StandIn::ToBase64(cipher) + "'}}";
    };
    const auto getIntoBuffer = [&] {
        return Show(Buffered([&](wchar_t* b, int n) { return client.GetOAuth2AccessToken(b, n, Authenticate, false); })());
    };
    const std::string token = JsonText("1|{'OAuth2AccessToken':'t','OAuth2TokenSpec':{'legacy':false,'scope':'','type':2}}");
    return {
        Order("EnableOAuth2", "15s", "{'Enable': true}", [&] { return client.EnableOAuth2(true); }),
        Order("EnableOAuth2", "15s", "{'Enable': false}", [&] { return client.DisableOAuth2(); }),
        Order("EnableOAuth2", "15s", "{'OAuth2TokenSpec': {'type': 2, 'scope': '', 'legacy': false}}", [&] { return client.EnableOAuth2(kSpec); }),
        Order("EnableOAuth2", "15s", "{'Enable': true}", [&] { return client.EnableOAuth2("not JSON"); }),
        Question("IsOAuth2Enabled", "{}", [&] { return client.IsOAuth2Enabled(); }),
        Question("IsOAuth2TokenExpired", "{}", [&] { return client.IsOAuth2TokenExpired(); }),
        Question("IsOAuth2TokenExpired", "{" + spec + "}", [&] { return client.IsOAuth2TokenExpired(kSpec); }),
        Question("IsOAuth2TokenAvailable", "{}", [&] { return client.IsOAuth2TokenAvailable(); }),
        Question("IsOAuth2TokenAvailable", "{}", [&] { return client.IsOAuth2TokenAvailable("{"); }),
        Question("IsOAuth2TokenAvailable", "{" + spec + "}", [&] { return client.IsOAuth2TokenAvailable(kSpec); }),
        Date("GetOAuth2TokenExpiryDate", "{}", [&] { return client.GetOAuth2TokenExpiryDate(); }),
        Date("GetOAuth2TokenExpiryDate", "{" + spec + "}", [&] { return client.GetOAuth2TokenExpiryDate(kSpec); }),
        Order("RefreshOAuth2Token", "15s", "{'WaitToFinish': false}", [&] { return client.RefreshOAuth2Token(false); }),
        Order("RefreshOAuth2Token", "30s", "{'WaitToFinish': true, " + spec + "}", [&] { return client.RefreshOAuth2Token(kSpec, true); }),
        {"GetOAuth2AccessToken", "15s", "{'QueryIfNotAvailable': false, 'FormatVersion': 2}",
         encrypted(1, StandIn::EncryptRsa("t")), getIntoBuffer, "t", "t", ""},
        {"GetOAuth2AccessToken", "15s", "{'QueryIfNotAvailable': false, 'FormatVersion': 2}",
         encrypted(2, StandIn::EncryptAes("too new for this form")), getIntoBuffer, "", "", ""},
        {"GetOAuth2AccessToken", "15s", "{'QueryIfNotAvailable': false, 'FormatVersion': 2}",
         "{'OAuth2Token': {'OAuth2TokenSpec': 7, 'OAuth2AccessToken': 't'}}", getIntoBuffer, "t", "t", ""},
        {"GetOAuth2AccessToken", "30s", "{'QueryIfNotAvailable': true, 'FormatVersion': 2, " + spec + "}",
         encrypted(2, StandIn::EncryptAes("t")),
         [&] { char* json = nullptr; const bool ok = client.GetOAuth2AccessToken(kSpec, json, Authenticate, true); return ShowAll(ok, Compact(Take(json))); },
         token, token, "0|null"},
    };
}

std::vector<Row> LoginRows(ISSOClient& client, ISSOClientPrivate& trusted, ISSOClientUI& ui)
{
    static constexpr RequestParam kParams[] = {{3, "abcdef", 3, "x\0y"}};
    const auto sign = [&](const RequestParam* params, int count) {
        return [&client, params, count] {
            return Take(client.SignRequest(L"u", params, count, HttpMethod{1}, ParsingMode{2}, L"k", L"s", Authenticate));
        };
    };
    const std::string toSign = "{'Url': 'u', 'HttpMethod': 1, 'ParsingMode': 2, 'EncryptedConsumerKey': 'k', 'EncryptedConsumerSecret': 's'";
    const std::string initiated = "{'Url': 'u', 'LoginErrorEx': 3, 'HttpCode': 401}";
    const std::string jar = "{'Cookies':[{'Domain':'d','ExpiryDate':1,'IsHttpOnly':true,'IsSecure':false,'Name':'n','Path':'/','Value':'v'}]}";
    const std::string dialog = "{'ParentWindow': 5000000000, 'ShowDialogAsModeless': true";
    const std::string credentials = dialog + ", 'DomainKey': '', 'UserName': 'u', ";
    ui.SetHostApplicationWindow(5000000000);
    return {
        {"SignRequest", "30s", toSign + ", 'Params': [{'Name': 'abc', 'Value': 'x\\u0000y'}]}", "{'Signature': 's'}", sign(kParams, 1), "s", "s", "null"},
        {"SignRequest", "30s", toSign + ", 'Params': null}", "{'Signature': 's'}", sign(kParams, 0), "s", "s", "null"},
        {"SignRequest", "30s", toSign + "}", "{'Signature': 's'}", sign(nullptr, 1), "s", "s", "null"},
        {"SignUrlForBrowser", "30s", "{'Url': '', 'IsEncoded': true}", "{'Signature': 's'}",
         [&] { return Take(client.SignUrlForBrowser(nullptr, true, Authenticate)); }, "s", "s", "null"},
        Question("HasProxyAuthentication", "{'HostName': 'h', 'Port': 80}", [&] { return client.HasProxyAuthentication(L"h", 80); }),
        {"GetProxyAuthentication", "15s", "{'HostName': 'h', 'Port': 80}", "{'UserName': 'u', 'Password': 'p'}",
         [&] {
             wchar_t user[8] = L"old", password[8] = L"old";
             const bool ok = client.GetProxyAuthentication(L"h", 80, user, 8, password, 8, Authenticate);
             return ShowAll(ok, std::wstring(user), std::wstring(password));
         }, "1|u|p", "0||", "0||"},
        Order("SetProxyAuthentication", "15s", "{'HostName': 'h', 'Port': 80, 'UserName': 'u', 'Password': 'p'}",
              [&] { return client.SetProxyAuthentication(L"h", 80, L"u", L"p", Authenticate); }),
        {"GetLoginInfo", "30s", "{}", "{'LoginInfo': 'i'}", [&] { return Show(trusted.GetLoginInfo(Authenticate)); }, "i", "", ""},
        {"InitiateLogin", "30s", "{'DomainKey': 'd'}", initiated,
         [&] {
             wchar_t url[8] = L"old"; LoginErrorEx error{77}; int code = 77;
             const bool ok = client.InitiateLogin(L"d", url, 8, error, code);
             return ShowAll(ok, std::wstring(url), error, code);
         }, "1|u|3|401", "0|u|3|401", "0||77|77"},
        {"InitiateLogin", "30s", "{'DomainKey': 'd'}", initiated,
         [&] {
             wchar_t url[8]; LoginError error{77}; int code = 77;
             const bool ok = client.InitiateLogin(L"d", 0, url, 8, error, code);
             return ShowAll(ok, error, code);
         }, "1|1|401", "0|1|401", "0|2|0"},
        Order("InitiateLogin", "30s", "{'DomainKey': ''}", [&] { wchar_t url[8]; return client.InitiateLogin(url, 8); }),
        Order("CompleteLogin", "30s", "{}", [&] { return client.CompleteLogin(); }),
        Order("CompleteLogin", "30s", "{'LoginCookies': " + jar + "}", [&client, jar] { return client.CompleteLogin(JsonText(jar).c_str()); }),
        Order("CompleteLogin", "30s", "{'LoginCookies': {'Cookies': []}}", [&] { return client.CompleteLogin(R"({"Cookies": [{}, 7]})"); }),
        Order("Logout", "1m", "{}", [&] { return client.Logout(); }),
        Order("Logout", "1m", "{}", [&] { return ui.Logout(); }),
        {"InitiateLogout", "30s", "{}", "{'Url': 'u', 'LoginCookies': " + jar + "}",
         [&] {
             wchar_t url[8] = L"old"; char* cookies = nullptr;
             const bool ok = client.InitiateLogout(url, 8, cookies, Authenticate);
             return ShowAll(ok, std::wstring(url), Compact(Take(cookies)));
         }, JsonText("1|u|" + jar), JsonText("1|u|" + jar), "0||null"},
        Order("CompleteLogout", "15s", "{}", [&] { return client.CompleteLogout(); }),
        Question("IsLoginInProgress", "{}", [&] { return ui.IsLoginInProgress(); }),
        Order("ShowAccountSettings", "5m:15s", dialog + "}", [&] { return ui.ShowAccountSettings(); }),
        Order("Login", "5m:15s", dialog + ", 'DomainKey': ''}", [&] { return ui.Login(); }),
        Order("Login", "5m:15s", dialog + ", 'DomainKey': 'd'}", [&] { return ui.Login(L"d"); }),
        Order("Login", "5m:15s", dialog + ", 'DomainKey': ''}", [&] { return ui.Login(L"", L"dropped", true); }),
        Order("Login", "5m:15s", credentials + "'Password': '', 'AcceptTOS': false, 'ShowDialogDuringAutoLogin': true}",
              [&] { return ui.Login(L"u", nullptr, true); }),
        Order("Login", "5m:15s", credentials + "'Password': 'p', 'AcceptTOS': true, 'ShowDialogDuringAutoLogin': false}",
              [&] { std::wstring error = L"old"; return ui.Login(L"u", L"p", true, false, error) && error.empty(); }),
    };
}
// clang-format on

std::vector<Row> AllRows(ISSOClient& client, ISSOClientPrivate& trusted, ISSOClientModule& module,
                         ISSOClientUI& ui)
{
    std::vector<Row> rows;
    for (const auto& group : {SessionRows(client, trusted), ConfigurationRows(client, trusted, module),
                              OAuth2Rows(client), LoginRows(client, trusted, ui)})
        rows.insert(rows.end(), group.begin(), group.end());
    return rows;
}

TEST_F(Catalogue, EachHasItsIdBodySignatureTimeoutAndRule)
{
    const std::set<std::string> signedIds{"SignRequest",
                                          "SignUrlForBrowser",
                                          "GetProxyAuthentication",
                                          "SetProxyAuthentication",
                                          "GetOAuth2AccessToken",
                                          "InitiateLogin",
                                          "CompleteLogin",
                                          "Login",
                                          "Logout",
                                          "FreezeSSOServerProcess",
                                          "GetLoginInfo"};

    size_t sent = Requests().size();
    for (const Row& row : AllRows(*mpClient, *mpPrivate, *mpModule, *mpUI)) {
        SCOPED_TRACE(row.messageId + " "s + row.body);
        const auto callWith = [&](const std::string& reply) {
            ReplyTo(row.messageId, reply);
            ++sent;
            return row.call();
        };
        const size_t logSize = LogText().size();
        EXPECT_EQ(callWith("{'Result': true, 'Body': " + row.reply + "}"), row.onYes);
        EXPECT_EQ(callWith("{'Result': false, 'Body': " + row.reply + "}"), row.onNo);
        EXPECT_EQ(callWith("[1]"), row.onSilence);
        EXPECT_THAT(LogText().substr(logSize),
                    HasSubstr("Sending request "s + row.messageId + " with " + row.timeout + " timeout"));

        const std::vector<Json::Value> requests = Requests();
        ASSERT_EQ(requests.size(), sent);
        EXPECT_EQ(requests.back()["MessageId"], row.messageId);
        EXPECT_EQ(requests.back()["Body"], J(row.body));
        EXPECT_EQ(requests.back()["Signature"], signedIds.count(row.messageId) ? "valid" : "none");
        EXPECT_EQ(requests.back()["HasSession"], true);
    }
}

TEST_F(Catalogue, WrongShapesReadAsMissing)
{
    size_t logChecked = 0;
    for (const Row& row : AllRows(*mpClient, *mpPrivate, *mpModule, *mpUI)) {
        const auto callWith = [&](const Json::Value& body) {
            ReplyTo(row.messageId, "{'Result': false, 'Body': " + StandIn::OnOneLine(body) + "}");
            return row.call();
        };
        Json::Value wrongTypes = J(row.reply);
        wrongTypes.removeMember("LoginCookies"); // A jar that can't be read is a failure of its own.
        for (Json::Value& member : wrongTypes)
            member = J("[[7]]");

        const std::string withNothing = callWith(J("{}"));
        for (const Json::Value& body : {wrongTypes, J("[7]"), J("'text'")})
            EXPECT_EQ(callWith(body), withNothing) << row.messageId << " " << body;

        const std::string log = LogText();
        EXPECT_TRUE(Lacks(log.substr(logChecked), "Unexpected error")) << row.messageId << " " << row.body;
        logChecked = log.size();
    }

    ReplyTo("GetTokenExpiryDate", "{'Body': {'TokenExpiryDate': -1}}");
    EXPECT_EQ(mpClient->GetTokenExpiryDate(), 0);
}

TEST_F(Catalogue, StandInKnowsThemAll)
{
    ASSERT_TRUE(mpClient->SetProxyAuthentication(L"h", 80, L"u", L"p", Authenticate));
    size_t logChecked = 0;
    for (const Row& row : AllRows(*mpClient, *mpPrivate, *mpModule, *mpUI)) {
        if (row.messageId != "FreezeSSOServerProcess"s && mpUI->Login())
            row.call();
        const std::string log = LogText();
        EXPECT_TRUE(Lacks(log.substr(logChecked), "Result from server: Failed"))
            << row.messageId << " " << row.body;
        logChecked = log.size();
    }
    EXPECT_GT(Requests().size(), 150U);
}

TEST_F(Catalogue, ConfigurationReferenceShowsOnlyWhatWasReadWhole)
{
    ReplyTo("GetConfiguration", "{'Result': true, 'Body': {'WebServicesConfiguration': {'server': 1}}}");
    ReplyTo("GetConfiguration",
            "{'Result': true, 'Body': {'WebServicesConfiguration': {'server': 2, 'upiBuild': []}}}");
    ReplyTo("GetConfiguration", "{'Result': true, 'Body': {'WebServicesConfiguration': {'server': 2}}}");
    const WebServicesConfiguration& kept = mpClient->GetConfiguration();
    EXPECT_EQ(mpClient->GetConfiguration().GetServer(), Server::Production);
    EXPECT_EQ(kept.GetServer(), Server::Staging);
    mpClient->GetConfiguration();
    EXPECT_EQ(kept.GetServer(), Server::Development);
}

TEST_F(Catalogue, BadArgumentsSendNothing)
{
    const size_t before = Requests().size();
    const std::wstring bad(1, 0xD800);
    WebServicesConfiguration configuration;
    configuration.SetFeatureName(bad.c_str());
    const RequestParam negative{-1, "n", 1, "v"};
    wchar_t buffer[8];
    char* cookies = nullptr;
    LoginErrorEx error{};
    int httpCode = 77;

    EXPECT_FALSE(mpClient->SetConfiguration(configuration));
    EXPECT_EQ(mpClient->GetServiceEntitlement(bad.c_str()), 4);
    EXPECT_FALSE(mpPrivate->SetUrlOverrides(Server::Staging, {{bad, L"x"}}));
    EXPECT_FALSE(mpUI->Login(L"user", bad.c_str(), false));
    EXPECT_EQ(mpClient->SignRequest(L"u", &negative, 1, {}, {}, L"", L"", Authenticate), nullptr);
    EXPECT_EQ(mpClient->SignRequest(L"", nullptr, 0, {}, {}, L"", L"", Authenticate), nullptr);
    EXPECT_FALSE(mpClient->GetProxyAuthentication(L"h", 80, buffer, 8, buffer, 0, Authenticate));
    EXPECT_FALSE(mpClient->InitiateLogout(nullptr, 8, cookies, Authenticate));
    EXPECT_FALSE(mpClient->InitiateLogin(L"d", nullptr, 8, error, httpCode));
    EXPECT_EQ(ShowAll(error, httpCode), "1|0");
    EXPECT_EQ(Requests().size(), before);
}

TEST_F(Catalogue, RefusedAuthenticatorSendsNothing)
{
    const AuthenticatorFunction refused[] = {
        nullptr, [](const char*, int, char*, int, void*) { return 0; },
        [](const char*, int, char*, int, void*) -> int { throw std::runtime_error("from the host"); },
        [](const char* text, int size, char* out, int capacity, void*) {
            return Authenticate(text, size - 1, out, capacity, nullptr);
        },
        [](const char* text, int size, char* out, int capacity, void*) {
            return Authenticate(text, size, out, capacity, nullptr) + 129;
        }};

    const size_t before = Requests().size();
    for (const AuthenticatorFunction authenticator : refused) {
        wchar_t buffer[8];
        char* json = nullptr;
        EXPECT_EQ(mpClient->SignRequest(L"u", nullptr, 0, {}, {}, L"", L"", authenticator), nullptr);
        EXPECT_EQ(mpClient->SignUrlForBrowser(L"u", false, authenticator), nullptr);
        EXPECT_FALSE(mpClient->GetProxyAuthentication(L"h", 80, buffer, 8, buffer, 8, authenticator));
        EXPECT_FALSE(mpClient->SetProxyAuthentication(L"h", 80, L"u", L"p", authenticator));
        EXPECT_EQ(mpClient->GetOAuth2AccessToken(buffer, 8, authenticator, false), 0);
        EXPECT_FALSE(mpClient->GetOAuth2AccessToken(nullptr, json, authenticator, false));
        EXPECT_FALSE(mpClient->InitiateLogout(buffer, 8, json, authenticator));
        EXPECT_EQ(mpPrivate->GetLoginInfo(authenticator), L"");
        EXPECT_FALSE(mpPrivate->FreezeSSOServerProcess(authenticator));
    }
    EXPECT_EQ(Requests().size(), before);
    EXPECT_THAT(
        LogText(),
        HasSubstr(
            "Failed to authenticate caller SignRequest. Signature verification failed: VerifyMessage fail"));
}

TEST_F(Catalogue, AuthenticatorIsChallengedAnewUntilItPasses)
{
    static std::set<std::string> challenges;
    const AuthenticatorFunction secondTimeLucky = [](const char* text, int size, char* out, int capacity,
                                                     void* context) {
        EXPECT_STREQ(static_cast<wchar_t*>(context), L"");
        challenges.emplace(text, size);
        return challenges.size() == 1 ? 0 : Authenticate(text, size, out, capacity, context);
    };
    for (const bool passes : {false, true, true})
        EXPECT_EQ(mpClient->SetProxyAuthentication(L"h", 80, L"u", L"p", secondTimeLucky), passes);
    EXPECT_EQ(challenges.size(), 2U);
}

/// How long after the reply the server sends a frame that nobody asked for (0: in the reply's segment), and
/// how many bytes of filler make that frame longer.
class UnaskedFrame : public InitializedClientFixture, public testing::WithParamInterface<std::pair<int, int>>
{};

TEST_P(UnaskedFrame, IsNotTakenForTheNextAnswer)
{
    const auto [afterUs, filler] = GetParam();
    const auto email = [this] {
        wchar_t buffer[64] = L"";
        mpClient->GetUserEmail(buffer, 64);
        return std::wstring(buffer);
    };
    ASSERT_TRUE(mpUI->Login(L"user", L"password", false));
    AddRule("{'On': 'GetUserEmail', 'ThenAfterUs': " + std::to_string(afterUs) +
            ", 'Then': {'Result': true, 'Body': {'UserEmail': 'unasked@example.com', 'Filler': '" +
            std::string(filler, 'x') + "'}}}");
    EXPECT_EQ(email(), L"zoe@example.com");
    // One that comes with the reply is there before the next request, asked back to back.
    if (afterUs > 0) {
        ASSERT_TRUE(WaitUntil([this] { return UnaskedSent() == 1; }));
    }
    EXPECT_EQ(email(), L"zoe@example.com");
    EXPECT_EQ(email(), L"zoe@example.com");

    const std::string log = LogText();
    EXPECT_EQ(CountOf(log, "bytes that came unasked"), 1);
    EXPECT_EQ(CountOf(log, "unasked@example.com"), 0);
}

// In the reply's segment; some time later, while the connection idles; in the reply's segment, but too long
// to be taken whole by the read that took the reply.
INSTANTIATE_TEST_SUITE_P(Stray, UnaskedFrame,
                         testing::Values(std::pair{0, 0}, std::pair{20000, 0}, std::pair{0, 10000}));

TEST_F(Catalogue, NoSecretReachesATraceLog)
{
    wchar_t buffer[64];
    char* json = nullptr;
    EXPECT_TRUE(mpUI->Login(L"user", L"planted-password", false));
    EXPECT_TRUE(mpClient->SetProxyAuthentication(L"h", 80, L"u", L"planted-password", Authenticate));
    EXPECT_TRUE(mpClient->GetProxyAuthentication(L"h", 80, buffer, 64, buffer, 64, Authenticate));
    EXPECT_GT(mpClient->GetAccessToken(buffer, 64), 0);
    EXPECT_TRUE(mpClient->CompleteLogin(R"({"Cookies": [{"Value": "planted-cookie"}, )"));

    ReplyTo("GetAccessToken", "{'Body': {'AccessToken': 'planted-token'");
    ReplyTo(
        "GetOAuth2AccessToken",
        "{'Body': {'OAuth2Token': {'OAuth2TokenSpec': {'type': 'RT'}, 'OAuth2AccessToken': 'planted-token'}}}");
    ReplyTo("InitiateLogout", "{'Body': {'LoginCookies': {'Cookies': ['planted-cookie']}}}");
    EXPECT_EQ(mpClient->GetAccessToken(buffer, 64), 0);
    EXPECT_FALSE(mpClient->GetOAuth2AccessToken(nullptr, json, Authenticate, false));
    EXPECT_FALSE(mpClient->InitiateLogout(buffer, 64, json, Authenticate));

    const std::string log = LogText();
    for (const char* line :
         {"TRACE", "Failed to decode response", "into OAuth2Token object", "into NetworkCookieJar object"})
        EXPECT_GT(CountOf(log, line), 0) << line;
    for (const std::string& secret : {"planted"s, "made-up"s, Requests().back()["SessionId"].asString()})
        EXPECT_EQ(CountOf(log, secret), 0) << secret;
}

} // namespace
