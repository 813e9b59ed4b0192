/*
 * Checks how configurations, token specs, tokens and cookie jars turn into JSON and back, and what
 * each keeps when a read fails. Most tests feed JSON to a converter and then look at the value
 * through its getters or by writing it out again. Tokens also pass through a cryptor, which the
 * spec's type steers between RSA and AES. The failure rules differ: a token keeps its old text,
 * while a cookie jar is emptied by JSON that parses to something other than null.
 */
#include "Common/SSOJsonEncoder.h"
#include "Common/SSOServicesPrivate.h"
#include "Common/SSOUtil.h"
#include "Common/WebServicesCoreUtil.h"
#include "KvWebServicesCryptor/MACCryptor.h"
#include "server/Keys.h"
#include "support/Support.h"

using namespace Kestrova::SSO;
using namespace Kestrova::WebServices;
using namespace Support;
using namespace std::string_literals;
using Converters = SSOServicesPrivate;
using Configuration = WebServicesConfiguration;

namespace {

TEST(Configuration, EveryFieldHasItsKey)
{
    // Ties each JSON key to its setter and getter, so that one loop can fill the fields and
    // another can check them.
    const std::tuple<const char*, void (Configuration::*)(const wchar_t*),
                     int (Configuration::*)(wchar_t*, int) const>
        fields[] = {
            {"encryptedConsumerKey", &Configuration::SetConsumerKey, &Configuration::GetConsumerKey},
            {"encryptedConsumerSecret", &Configuration::SetConsumerSecret, &Configuration::GetConsumerSecret},
            {"serialNumber", &Configuration::SetSerialNumber, &Configuration::GetSerialNumber},
            {"productLineCode", &Configuration::SetProductLineCode, &Configuration::GetProductLineCode},
            {"upiRelease", &Configuration::SetUPIRelease, &Configuration::GetUPIRelease},
            {"upiMaster", &Configuration::SetUPIMaster, &Configuration::GetUPIMaster},
            {"upiBuild", &Configuration::SetUPIBuild, &Configuration::GetUPIBuild},
            {"featureName", &Configuration::SetFeatureName, &Configuration::GetFeatureName},
            {"featureVersion", &Configuration::SetFeatureVersion, &Configuration::GetFeatureVersion},
            {"encryptedOAuth2ConsumerKey", &Configuration::SetOAuth2ConsumerKey,
             &Configuration::GetOAuth2ConsumerKey},
            {"encryptedOAuth2ConsumerSecret", &Configuration::SetOAuth2ConsumerSecret,
             &Configuration::GetOAuth2ConsumerSecret},
            {"oauth2AccessTokenScope", &Configuration::SetOAuth2AccessTokenScope,
             &Configuration::GetOAuth2AccessTokenScope}};

    Configuration original;
    original.SetServer(Server{7});
    Json::Value expected = J("{'server': 7}");
    size_t length = 300;
    for (const auto& [key, set, get] : fields) {
        (original.*set)((std::wstring(++length, L'x') + L"\u00E9").c_str());
        // The same character is one wchar_t in the configuration but two bytes of UTF-8 in the
        // JSON.
        expected[key] = std::string(length, 'x') + "\xC3\xA9";
    }

    Json::Value written;
    // Writes from a copy, so the copy constructor has to carry every field too.
    ASSERT_TRUE(SSOJsonEncoder::WebServicesConfigurationToJson(Configuration(original), written));
    EXPECT_EQ(written, expected);

    Configuration read;
    ASSERT_TRUE(SSOJsonEncoder::JsonToWebServicesConfiguration(expected, read));
    EXPECT_EQ(read.GetServer(), Server{7});
    // Follows the lengths set above: the first getter must return 302, the next 303, and so on in
    // table order.
    int expectedLength = 301;
    for (const auto& [key, set, get] : fields)
        EXPECT_EQ((read.*get)(nullptr, 0), ++expectedLength) << key;
}

TEST(Configuration, GettersCutPadAndTerminate)
{
    Configuration configuration;
    EXPECT_EQ(configuration.GetServer(), Server::Production);
    EXPECT_EQ(configuration.GetConsumerKey(nullptr, 0), 0);

    configuration.SetConsumerKey(L"abcdef");
    // Without a buffer the getter returns the full length, terminator not counted, whatever size
    // is passed.
    EXPECT_EQ(configuration.GetConsumerKey(nullptr, 2), 6);
    // Each case holds the size passed, the buffer afterwards and the returned length. Size 8 pads
    // the rest with zeros; size 4 cuts to three characters and a terminator, and returns 3. Size 0
    // writes nothing, not even the terminator.
    const std::tuple<int, std::wstring, int> cases[] = {
        {8, L"abcdef\0\0"s, 6}, {4, L"abc\0####"s, 3}, {1, L"\0#######"s, 0}, {0, L"########"s, 0}};
    for (const auto& [size, expected, result] : cases) {
        std::wstring buffer(8, L'#');
        EXPECT_EQ(configuration.GetConsumerKey(buffer.data(), size), result) << size;
        EXPECT_EQ(buffer, expected) << size;
    }
}

TEST(Configuration, ReaderIsLenientAboutScalarsOnly)
{
    Configuration configuration;
    wchar_t version[8];
    ASSERT_TRUE(SSOJsonEncoder::JsonToWebServicesConfiguration(J("{'featureVersion': 13}"), configuration));
    configuration.GetFeatureVersion(version, 8);
    EXPECT_STREQ(version, L"13");

    // A string is no server number, 1e40 does not fit an integer, and an array is not turned into
    // text as the 13 above was.
    for (const char* json : {"[]", "7", "{'server': '1'}", "{'server': 1e40}", "{'upiBuild': []}"})
        EXPECT_FALSE(SSOJsonEncoder::JsonToWebServicesConfiguration(J(json), configuration)) << json;

    // A lone surrogate has no UTF-8 form, so writing must fail rather than emit broken text.
    configuration.SetUPIBuild(std::wstring(1, 0xD800).c_str());
    Json::Value json;
    EXPECT_FALSE(SSOJsonEncoder::WebServicesConfigurationToJson(configuration, json));
}

TEST(TokenSpec, JsonFormAndId)
{
    // Reads a spec, then returns the JSON written from it together with its id.
    const auto roundTrip = [](const std::string& text) {
        OAuth2TokenSpec spec;
        Json::Value json;
        EXPECT_TRUE(Converters::JsonToOAuth2TokenSpec(JsonText(text).c_str(), spec));
        EXPECT_TRUE(Converters::OAuth2TokenSpecToJson(spec, json));
        return std::pair(json, WebServicesCoreUtil::GenerateIdFromOAuth2TokenSpec(spec));
    };
    const std::string full = "{'type': 2, 'scope': 'data:read', 'legacy': true}";
    // The ids are pinned as literal numbers, so a change in how they are computed shows up even if
    // it is consistent with itself.
    EXPECT_EQ(roundTrip(full), std::pair(J(full), L"1991764061"s));
    EXPECT_EQ(roundTrip("{}").first, J("{'type': 0, 'scope': '', 'legacy': false}"));
    EXPECT_EQ(WebServicesCoreUtil::GenerateIdFromOAuth2TokenSpec(OAuth2TokenSpec()), L"2898412756");

    // The two scopes differ only in their 301st character, so the id must depend on more than a
    // leading part of a long scope.
    const std::string longScope = "{'scope': '" + std::string(300, 's');
    EXPECT_NE(roundTrip(longScope + "a'}").second, roundTrip(longScope + "b'}").second);
}

TEST(TokenSpec, HostileTextIsRefused)
{
    OAuth2TokenSpec spec;
    EXPECT_FALSE(Converters::JsonToOAuth2TokenSpec(nullptr, spec));
    // 4294967296 is 2^32, which would turn into type 0 if it were cut to 32 bits. The last text
    // nests 100000 arrays and must be refused without exhausting the stack.
    for (const std::string& text : {""s, "{"s, "null"s, "[]"s, "{'type': 'RT'}"s, "{'type': 4294967296}"s,
                                    "{'scope': {}}"s, "{'legacy': 'yes'}"s, std::string(100000, '[')})
        EXPECT_FALSE(Converters::JsonToOAuth2TokenSpec(JsonText(text).c_str(), spec)) << text.substr(0, 20);
}

// Each test reads into the same token repeatedly, so what an earlier read left, the spec's type
// above all, bears on the next one.
class Token : public testing::Test
{
protected:
    bool Read(const std::string& json) { return Converters::JsonToOAuth2Token(J(json), mToken, mpCryptor); }

    // Builds a token that has only cipher text, under a spec that gives only the type.
    static std::string Encrypted(int type, const std::string& cipher)
    {
        return "{'OAuth2TokenSpec': {'type': " + std::to_string(type) + "}, 'EncryptedOAuth2AccessToken': '" +
               StandIn::ToBase64(cipher) + "'}";
    }

    const std::shared_ptr<IRsaCryptor> mpCryptor = std::make_shared<MACCryptor>(KVSSO_TEST_KEY_FILE, nullptr);
    OAuth2Token mToken;
};

// Type 1 is decrypted with RSA, types 0 and 2 with AES.
TEST_F(Token, PlainWinsAndTheTypeChoosesTheCipher)
{
    ASSERT_TRUE(Read(Encrypted(1, StandIn::EncryptRsa("by RSA"))));
    EXPECT_STREQ(mToken.GetToken(), L"by RSA");
    ASSERT_TRUE(Read(Encrypted(0, StandIn::EncryptAes("type 0 is not RSA"))));
    EXPECT_STREQ(mToken.GetToken(), L"type 0 is not RSA");
    ASSERT_TRUE(Read(Encrypted(2, StandIn::EncryptAes("by AES"))));
    EXPECT_STREQ(mToken.GetToken(), L"by AES");
    // The cipher text '*' is not Base64, so this passes only if the plain text is preferred. There
    // is no spec here, so type 2 stays from the read before and appears in the text below.
    ASSERT_TRUE(Read("{'OAuth2AccessToken': 'plain', 'EncryptedOAuth2AccessToken': '*'}"));

    std::string text;
    ASSERT_TRUE(Converters::OAuth2TokenToJson(mToken, text));
    EXPECT_EQ(text, JsonText("{\n\t'OAuth2AccessToken' : 'plain',\n\t'OAuth2TokenSpec' : \n\t{\n"
                             "\t\t'legacy' : false,\n\t\t'scope' : '',\n\t\t'type' : 2\n\t}\n}"));
}

TEST_F(Token, FailedReadKeepsTheText)
{
    ASSERT_TRUE(Read("{'OAuth2AccessToken': 'kept'}"));
    // Failures come from each stage: the JSON's shape, text that is not UTF-8, a bad type inside a
    // spec, and decryption. The RSA case decrypts well, but to a byte that is not UTF-8; the last
    // cipher is 17 bytes, no multiple of AES's 16.
    for (const std::string& json :
         {"null"s, "[]"s, "{}"s, "{'OAuth2AccessToken': '\xFF'}"s, "{'OAuth2AccessToken': []}"s,
          "{'OAuth2AccessToken': 'x', 'OAuth2TokenSpec': {'type': 'RT'}}"s,
          "{'EncryptedOAuth2AccessToken': '===='}"s, Encrypted(1, StandIn::EncryptRsa("\xFF")),
          Encrypted(2, "not a whole block")}) {
        EXPECT_FALSE(Read(json)) << json;
        EXPECT_STREQ(mToken.GetToken(), L"kept");
    }
    // Encrypted text can't be read without a cryptor, even if the cipher is sound.
    EXPECT_FALSE(Converters::JsonToOAuth2Token(J(Encrypted(1, StandIn::EncryptRsa("x"))), mToken, nullptr));
}

TEST_F(Token, SpecOfTheWrongTypeReadsAsMissing)
{
    ASSERT_TRUE(Read(Encrypted(2, StandIn::EncryptAes("first"))));
    // None of these specs is an object, and each is ignored. An object with a bad type inside, by
    // contrast, fails the whole read.
    for (const std::string& spec : {"1"s, "'RT'"s, "[2]"s, "true"s}) {
        EXPECT_TRUE(Read("{'OAuth2AccessToken': 'plain', 'OAuth2TokenSpec': " + spec + "}")) << spec;
        EXPECT_STREQ(mToken.GetToken(), L"plain");
        // The spec stays as it was, and still chooses the cipher.
        EXPECT_TRUE(Read("{'OAuth2TokenSpec': " + spec + ", 'EncryptedOAuth2AccessToken': '" +
                         StandIn::ToBase64(StandIn::EncryptAes("by AES")) + "'}"))
            << spec;
        EXPECT_STREQ(mToken.GetToken(), L"by AES");
        EXPECT_EQ(mToken.GetSpec().GetType(), 2);
    }
}

TEST_F(Token, WriterEncryptsWithinTwiceTheLength)
{
    OAuth2TokenImp token;
    Json::Value json;
    ASSERT_TRUE(
        token.FromJson(J("{'OAuth2TokenSpec': {'type': 2}, 'OAuth2AccessToken': 'long enough'}"), nullptr));
    ASSERT_TRUE(token.ToJson(json, mpCryptor));
    // The key and the initialisation vector both come from the key file, so equal text gives equal
    // cipher text and can be compared.
    EXPECT_EQ(json["EncryptedOAuth2AccessToken"], StandIn::ToBase64(StandIn::EncryptAes("long enough")));
    EXPECT_FALSE(json.isMember("OAuth2AccessToken"));

    // The type stays 2, so AES is used again. Five characters allow 10 bytes of cipher, but one
    // block takes 16, so writing fails; the 11 characters above allowed 22.
    ASSERT_TRUE(token.FromJson(J("{'OAuth2AccessToken': 'short'}"), nullptr));
    EXPECT_FALSE(token.ToJson(json, mpCryptor));
}

TEST(Cookies, JsonForm)
{
    NetworkCookieJar jar;
    const auto content = [&] {
        Json::Value json;
        EXPECT_TRUE(Converters::NetworkCookieJarToJson(jar, json));
        return json;
    };
    // Picks values that are easily damaged: a byte that is not UTF-8, an embedded null character,
    // and an expiry date beyond 32 bits.
    const std::string full =
        "{'Name': 'raw\xFF', 'Value': 'a\\u0000b', 'Domain': '\xC3\xA9.example', 'Path': '/',"
        " 'IsSecure': true, 'IsHttpOnly': false, 'ExpiryDate': 5000000000}";
    const std::string blank =
        "{'Name': '', 'Value': '', 'Domain': '', 'Path': '', 'IsSecure': false, 'IsHttpOnly': false, 'ExpiryDate': 0}";

    // Equal cookies are both kept, and a null entry becomes a blank cookie.
    ASSERT_TRUE(
        Converters::JsonToNetworkCookieJar(J("{'Cookies': [" + full + ", " + full + ", null]}"), jar));
    const Json::Value three = J("{'Cookies': [" + full + ", " + full + ", " + blank + "]}");
    EXPECT_EQ(content(), three);
    // Text that does not parse, or that parses to null, fails before the jar is touched.
    for (const char* text : {"", "null", "{"})
        EXPECT_FALSE(Converters::JsonToNetworkCookieJar(text, jar));
    EXPECT_EQ(content(), three);

    // Whatever a value that is not null holds, the jar is emptied first.
    for (const char* json : {"[]", "7", "'text'", "{'Cookies': [1]}", "{'Cookies': [{'Name': []}]}",
                             "{'Cookies': [{'ExpiryDate': 1e40}]}"}) {
        // Refills the jar for each case, so that the emptiness seen below is the work of the
        // failed read.
        ASSERT_TRUE(Converters::JsonToNetworkCookieJar(three, jar));
        EXPECT_FALSE(Converters::JsonToNetworkCookieJar(J(json), jar)) << json;
        EXPECT_EQ(content(), J("{'Cookies': []}")) << json;
    }

    std::string text;
    // An object without Cookies is accepted, and the empty jar is still written with its key.
    ASSERT_TRUE(Converters::JsonToNetworkCookieJar("{}", jar));
    ASSERT_TRUE(Converters::NetworkCookieJarToJson(jar, text));
    EXPECT_EQ(text, "{\n\t\"Cookies\" : []\n}");
}

} // namespace
