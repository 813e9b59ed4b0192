/*
 * Compares the signing, RSA and AES of MACCryptor with the openssl command, checks HMAC and base64
 * against fixed values, and tests which cryptor CryptorManager hands out. Most operations go
 * through Apply, which calls a member of IRsaCryptor by pointer and turns the output buffer and
 * its length into an optional string. The fixture supplies a cryptor over the test key file and a
 * temporary folder, where openssl finds its input and where the tests write key files of their
 * own. Tests of other key files build a separate cryptor for each, while the CryptorManager test
 * works on state that the whole process shares.
 */
#include "KvWebServicesCryptor/CryptorManager.h"
#include "KvWebServicesCryptor/MACCryptor.h"
#include "server/Keys.h"
#include "support/Support.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <optional>
#include <random>
#include <regex>
#include <sstream>

using namespace Kestrova::WebServices;
using namespace Support;
using namespace std::string_literals;

namespace {

using Operation = bool (IRsaCryptor::*)(const char*, size_t, char*, size_t, size_t&);

// A refusal gives no value, which keeps it apart from a success with empty output, as when an
// empty text is decrypted. Tests pass a capacity to probe the exact limit: a signature fits into
// 128 bytes and is refused at 127.
std::optional<std::string> Apply(IRsaCryptor& cryptor, Operation operation, const std::string& input,
                                 size_t capacity = 256)
{
    std::vector<char> output(capacity); // No spare byte, so that an overrun is caught.
    size_t length = 0;
    if (!(cryptor.*operation)(input.data(), input.size(), output.data(), capacity, length))
        return std::nullopt;
    return std::string(output.data(), length);
}

std::string LastError(IRsaCryptor& cryptor)
{
    char text[64];
    // The count leaves out the terminating zero, so it is the length of the string.
    return {text, cryptor.GetLastErrorMessage(text, sizeof text)};
}

class Cryptor : public testing::Test
{
protected:
    /// What the openssl command makes of `input`. Its arguments can use key.der and the function `secret
    /// LINE`.
    std::string OpenSsl(const std::string& arguments, const std::string& input)
    {
        // The input goes through a file, as a zero byte could not be passed in the command line.
        WriteFile(mFolder / "input", input);
        return Support::Run(
            "set -e; cd " + mFolder.Path().string() +
            "; keys='" KVSSO_TEST_KEY_FILE "'\n"
            "sed -n '2s/-----[^-]*-----//gp' \"$keys\" | base64 -d > key.der\n"
            "secret() { sed -n $1p \"$keys\" | base64 -d | openssl pkeyutl -decrypt -inkey key.der | od -An -tx1 -v | tr -d ' \n'; }\n"
            "openssl " +
            arguments + " < input");
    }

    TempFolder mFolder;
    MACCryptor mCryptor{KVSSO_TEST_KEY_FILE, nullptr};
    // The suffix keeps all 13 bytes. Without it the string would end before the zero byte.
    const std::string mBytes = "not text: \xFF\0\xC3"s;
};

TEST_F(Cryptor, SignaturesAgreeWithOpenSsl)
{
    // This kind of RSA signature has no random part, so the same key and message give the same
    // bytes and the two can be compared directly.
    const std::string signature = OpenSsl("dgst -sha1 -sign key.der", mBytes);
    EXPECT_EQ(Apply(mCryptor, &IRsaCryptor::SignMessage, mBytes, 128), signature);
    EXPECT_FALSE(
        mCryptor.VerifyMessage(mBytes.data(), mBytes.size() - 1, signature.data(), signature.size()));
    // A success leaves the last error as it was: the message read next still comes from the failed
    // call before this one.
    EXPECT_TRUE(mCryptor.VerifyMessage(mBytes.data(), mBytes.size(), signature.data(), signature.size()));
    EXPECT_EQ(LastError(mCryptor), "VerifyMessage fail");

    EXPECT_FALSE(Apply(mCryptor, &IRsaCryptor::SignMessage, mBytes, 127));
    char cut[5];
    // Without a buffer the whole length is returned: "SignMessage fail" has 16 characters. With 5
    // bytes, 4 characters and the terminating zero are written, and 4 is returned.
    EXPECT_EQ(mCryptor.GetLastErrorMessage(nullptr, 0), 16U);
    EXPECT_EQ(mCryptor.GetLastErrorMessage(cut, sizeof cut), 4U);
    EXPECT_STREQ(cut, "Sign");
}

TEST_F(Cryptor, RsaBlocksAgreeWithOpenSsl)
{
    // The padding is random, so two encryptions of one text differ and can't be compared. Each
    // direction is therefore checked by letting the other side decrypt.
    const std::string block = OpenSsl("pkeyutl -encrypt -inkey key.der", mBytes);
    // Room for the 13 bytes of text is enough, although the block itself has 128.
    EXPECT_EQ(Apply(mCryptor, &IRsaCryptor::Decrypt, block, mBytes.size()), mBytes);
    EXPECT_FALSE(Apply(mCryptor, &IRsaCryptor::Decrypt, block, mBytes.size() - 1));

    // The padding takes at least 11 of a block's 128 bytes, which leaves 117 for the text. One
    // more is refused, even with room for the output.
    const std::string longest(117, 'x');
    EXPECT_EQ(OpenSsl("pkeyutl -decrypt -inkey key.der",
                      Apply(mCryptor, &IRsaCryptor::Encrypt, longest, 128).value()),
              longest);
    EXPECT_FALSE(Apply(mCryptor, &IRsaCryptor::Encrypt, longest + "x"));
}

TEST_F(Cryptor, AesAgreesWithOpenSsl)
{
    // Padding fills up the last block and is added even to whole ones, so 0, 13 and 16 bytes of
    // text become 16, 16 and 32 bytes.
    for (const std::string& plain : {""s, mBytes, std::string(16, 'x')}) {
        const std::string cipher = OpenSsl("enc -aes-256-cbc -K $(secret 3) -iv $(secret 4)", plain);
        EXPECT_EQ(Apply(mCryptor, &IRsaCryptor::EncryptAES, plain, cipher.size()), cipher);
        EXPECT_EQ(Apply(mCryptor, &IRsaCryptor::DecryptAES, cipher, cipher.size()), plain);
        EXPECT_FALSE(Apply(mCryptor, &IRsaCryptor::EncryptAES, plain, cipher.size() - 1));
    }
    EXPECT_EQ(LastError(mCryptor), "AES Encryption fail");
}

TEST_F(Cryptor, HmacAgreesWithRfc2202)
{
    char digest[20];
    size_t length = 0;
    ASSERT_TRUE(mCryptor.CreateHMACSha1("Jefe", 4, "what do ya want for nothing?", 28, digest, length));
    EXPECT_EQ(std::string(digest, length),
              "\xef\xfc\xdf\x6a\xe5\xeb\x2f\xa2\xd2\x74\x16\xd5\xf1\x84\xdf\x9c\x25\x9a\x7c\x79");
    // An empty key and an empty message are valid input for an HMAC, even when given as null
    // pointers.
    EXPECT_TRUE(mCryptor.CreateHMACSha1(nullptr, 0, nullptr, 0, digest, length));
}

TEST(CryptorBase64, StopsAtTheFirstCharacterOutsideTheAlphabet)
{
    // Each character carries 6 bits, and bits that don't fill a byte are dropped. "QUJ" before the
    // newline gives 18 bits, so 2 bytes; "QUJDRA" gives 36 bits, so 4; "QUJDR" gives 30, so 3. A
    // "=" ends the text even when more follows.
    const std::pair<const char*, const char*> cases[] = {{"QUJD", "ABC"},      {"QUJD=REVG", "ABC"},
                                                         {"QUJ\nEREVG", "AB"}, {"QUJDRA", "ABCD"},
                                                         {"QUJDR", "ABC"},     {"", ""}};
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(MACCryptor::base64_decode(text), bytes) << text;
}

TEST_F(Cryptor, LeavesTheHostsErrorQueueAlone)
{
    // OpenSSL keeps one error queue for each thread, which the host's own calls share. The 17
    // bytes below can't be whole blocks of 16, so decryption fails, but the host's entry must stay
    // and no other may join it.
    ERR_raise(ERR_LIB_USER, 7);
    const unsigned long hostsError = ERR_peek_error();
    EXPECT_FALSE(Apply(mCryptor, &IRsaCryptor::DecryptAES, "not a whole block"));
    EXPECT_EQ(ERR_get_error(), hostsError);
    EXPECT_EQ(ERR_get_error(), 0U);
}

TEST_F(Cryptor, KeyFileMayLackItsMarkersButNothingElse)
{
    const std::string good = ReadFile(KVSSO_TEST_KEY_FILE);
    const auto edited = [&](const char* pattern, const char* replacement) {
        return std::regex_replace(good, std::regex(pattern), replacement);
    };
    // The markers may be missing together but not singly: the first case removes both and works,
    // the second removes just the closing one and is refused.
    const std::pair<std::string, bool> cases[] = {{edited("-----[A-Z ]+-----", ""), true},
                                                  {edited("-----END[A-Z ]+-----", ""), false},
                                                  {edited("RSA PRIVATE", "PUBLIC"), false},
                                                  {edited("\n", "\r\n"), false},
                                                  {good.substr(0, 700), false},
                                                  {good.substr(0, good.size() - 100), false}};
    for (const auto& [content, works] : cases) {
        WriteFile(mFolder / "keys", content);
        MACCryptor cryptor(mFolder / "keys", nullptr);
        // AES serves as the probe because its key and initialization vector lie in the lines that
        // the RSA key must decrypt, so it needs more than the first key alone.
        EXPECT_EQ(Apply(cryptor, &IRsaCryptor::EncryptAES, "x").has_value(), works) << content;
    }
}

TEST_F(Cryptor, KeyFileWithADamagedSecretIsRefused)
{
    // Blocks that RSA can decrypt but whose padding is wrong, as a damaged line gives. OpenSSL may answer
    // such a block with random bytes rather than an error, which would make random keys of the key file's
    // secrets.
    std::vector<std::string> lines;
    std::istringstream good(ReadFile(KVSSO_TEST_KEY_FILE));
    for (std::string line; std::getline(good, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), 4U);

    // The fixed seed gives the same blocks in each run, so a failure can be repeated.
    std::mt19937 random(20261230);
    for (const size_t damaged : {2, 3}) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            unsigned char block[128] = {}; // Its first byte 0 keeps it below the modulus.
            for (size_t i = 1; i < sizeof block; ++i)
                block[i] = static_cast<unsigned char>(random());
            // 128 bytes become 43 groups of 4 characters, 172 in all, and a terminating zero. The
            // expression gives 170 + 4 = 174, which is enough.
            unsigned char text[4 * sizeof block / 3 + 4];
            text[EVP_EncodeBlock(text, block, sizeof block)] = '\0';

            std::vector<std::string> edited = lines;
            edited[damaged] = reinterpret_cast<const char*>(text);
            std::string content;
            for (const std::string& line : edited)
                content += line + "\n";
            WriteFile(mFolder / "keys", content);
            MACCryptor cryptor(mFolder / "keys", nullptr);
            EXPECT_FALSE(Apply(cryptor, &IRsaCryptor::EncryptAES, "x")) << "line " << damaged + 1;
        }
    }
}

TEST_F(Cryptor, MissingKeyFileIsReportedOnceAndLookedForAgain)
{
    const auto logger = std::make_shared<RecordingLogger>();
    MACCryptor cryptor(mFolder / "keys", logger);
    const auto operations = {&IRsaCryptor::SignMessage, &IRsaCryptor::Encrypt, &IRsaCryptor::EncryptAES};
    for (const Operation operation : operations)
        EXPECT_FALSE(Apply(cryptor, operation, "x"));
    EXPECT_EQ(logger->Text(), "The key file \"" + (mFolder / "keys").string() + "\" is missing or damaged\n");

    // The cryptor has already failed and reported by now. The same object must find the file,
    // without being built anew.
    fs::copy(KVSSO_TEST_KEY_FILE, mFolder / "keys");
    // No operation has succeeded yet, so the four threads may all come upon the newly found key
    // file at once.
    InParallel(4, [&](int) {
        for (const Operation operation : operations) {
            EXPECT_TRUE(Apply(cryptor, operation, "x"));
            EXPECT_FALSE(Apply(cryptor, operation, "x", 1));
            // The last error belongs to the cryptor and not to a thread, so it may tell of another
            // thread's operation. Only the common ending is certain.
            EXPECT_THAT(LastError(cryptor), testing::EndsWith(" fail"));
        }
    });
}

TEST(CryptorManager, ChoosesBetweenTheHostsAndOneDefault)
{
    const auto logger = std::make_shared<RecordingLogger>();
    const auto hosts = std::make_shared<MACCryptor>(KVSSO_TEST_KEY_FILE, nullptr);
    CryptorManager::SetLogger(logger);
    const auto fallback = CryptorManager::GetValidRsaCryptor();
    // The default is handed out without being entered as the host's choice.
    EXPECT_EQ(CryptorManager::GetRsaCryptor(), nullptr);

    // Each value is set twice, but the log below has one line for each change. Null brings back
    // the same default object as before, not a new one.
    for (const auto& cryptor : {hosts, hosts, {}, {}}) {
        CryptorManager::SetRsaCryptor(cryptor);
        EXPECT_EQ(CryptorManager::GetValidRsaCryptor(), cryptor ? cryptor : fallback);
    }
    EXPECT_EQ(logger->Text(), "Cryptor set to valid cryptor using SetRsaCryptor\n"
                              "Cryptor set to null cryptor using SetRsaCryptor\n");

    // A reader must get one of the two cryptors whole, whatever the other threads set meanwhile.
    // Round 199, the last, is odd, so the host's cryptor stays set when the test ends.
    InParallel(4, [&](int) {
        for (int round = 0; round < 200; ++round) {
            CryptorManager::SetRsaCryptor(round % 2 ? hosts : nullptr);
            EXPECT_THAT(CryptorManager::GetValidRsaCryptor(), testing::AnyOf(hosts, fallback));
        }
    });
}

} // namespace
