/*
 * Checks the JSON envelope that carries a request, byte for byte, and how a reply is taken apart.
 * A request's session, message id and body become a payload whose text the cryptor signs, and the
 * signature travels beside a timestamp. Without a usable key the request still goes out, unsigned.
 * Replies run through a table of texts, good and bad.
 */
#include "Common/SSOJsonEncoder.h"
#include "KvWebServicesCryptor/MACCryptor.h"
#include "server/Keys.h"
#include "support/Support.h"

using namespace Support;
using Kestrova::SSO::SSOJsonEncoder;

namespace {

TEST(Envelope, SignatureCoversExactlyThisText)
{
    MACCryptor cryptor(KVSSO_TEST_KEY_FILE, nullptr);
    std::string text;
    ASSERT_TRUE(SSOJsonEncoder::EncodeRequest("s1", "Login", J("{'b': 1, 'a': '\xC3\xA9'}"), text, &cryptor,
                                              nullptr));

    const std::string payload =
        JsonText("{\n\t'Body' : \n\t{\n\t\t'a' : '\\u00e9',\n\t\t'b' : 1\n\t},\n"
                 "\t'MessageId' : 'Login',\n\t'SessionId' : 's1',\n\t'Type' : 'request'\n}");
    const Json::Value envelope = StandIn::Parse(text);
    EXPECT_EQ(envelope["Payload"], StandIn::Parse(payload));
    // Comparing for equality works because PKCS #1 v1.5 signatures hold nothing random.
    EXPECT_EQ(envelope["Authorization"]["Signature"], StandIn::ToBase64(StandIn::Sign(payload)));
    EXPECT_NEAR(envelope["Authorization"]["Timestamp"].asInt64(), std::time(nullptr), kPatience.count());
}

TEST(Envelope, GoesUnsignedIfSigningFails)
{
    MACCryptor keyless("/nowhere", nullptr);
    RecordingLogger logger;
    std::string text;
    ASSERT_TRUE(SSOJsonEncoder::EncodeRequest("", "Logout", {}, text, &keyless, &logger));

    // The timestamp is the one part that varies, so it is taken from the output itself. The rest
    // must match exactly, which also shows that no Signature key is left behind.
    const std::string timestamp = StandIn::Parse(text)["Authorization"]["Timestamp"].asString();
    EXPECT_EQ(text, JsonText("{\n\t'Authorization' : \n\t{\n\t\t'Timestamp' : " + timestamp +
                             "\n\t},\n"
                             "\t'Payload' : \n\t{\n\t\t'Body' : {},\n\t\t'MessageId' : 'Logout',\n"
                             "\t\t'SessionId' : '',\n\t\t'Type' : 'request'\n\t}\n}"));
    EXPECT_EQ(logger.Text(), "Failed to sign message. Error: SignMessage fail\n");
}

TEST(Envelope, RepliesOfAnyShape)
{
    // Each case holds the reply, whether it decodes, and the result and body expected. The number
    // 2 counts as true, but the string 'true' is refused.
    const std::tuple<std::string, bool, bool, const char*> cases[] = {
        {"{'Result': true, 'Body': {'a': 1}}", true, true, "{'a': 1}"},
        {"{'Result': 2}", true, true, "null"},
        {"{}", true, false, "null"},
        {"null", true, false, "null"},
        {"[1]", false, false, "null"},
        {"'x'", false, false, "null"},
        {"{'Result': 'true', 'Body': {}}", false, false, "null"},
        {std::string(5000, '['), false, false, "null"}};
    for (const auto& [text, decodes, expectedResult, expectedBody] : cases) {
        // Both outputs start out wrong, so a decoder that leaves them untouched on failure is
        // caught.
        bool result = !expectedResult;
        Json::Value body = "stale";
        EXPECT_EQ(SSOJsonEncoder::DecodeResponse(JsonText(text), result, body), decodes)
            << text.substr(0, 40);
        EXPECT_EQ(result, expectedResult);
        EXPECT_EQ(body, J(expectedBody));
    }
}

} // namespace
