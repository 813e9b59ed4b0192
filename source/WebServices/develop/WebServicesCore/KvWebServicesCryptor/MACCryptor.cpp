#include "KvWebServicesCryptor/MACCryptor.h"

#include "KvPlatform/ExitGate.h"
#include "KvPlatform/ScopeExit.h"
#include "KvWebServicesCryptor/KeyText.h"
#include "StdUtil/Format.h"
#include "StdUtil/StdStringUtil.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdio>
#include <string_view>
#include <vector>

using namespace Kestrova::Platform;
using Kestrova::WebServices::KeyKind;

namespace {

constexpr size_t kRsaBlockSize = 128;
constexpr size_t kAesKeySize = 32;
constexpr size_t kAesBlockSize = 16;
constexpr size_t kSha1Size = 20;

template <class T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

const unsigned char* Bytes(const char* data)
{
    // To OpenSSL a null pointer may mean something other than no bytes.
    return reinterpret_cast<const unsigned char*>(data ? data : "");
}

unsigned char* WritableBytes(char* data)
{
    return reinterpret_cast<unsigned char*>(data);
}

/// A buffer that is wiped before it is freed.
class Secret
{
public:
    explicit Secret(size_t size) : mBytes(size) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { OPENSSL_cleanse(mBytes.data(), mBytes.size()); }

    char* data() { return mBytes.data(); }
    size_t size() const { return mBytes.size(); }

private:
    std::vector<char> mBytes;
};

std::shared_ptr<EVP_PKEY> ImportKey(const std::string& pem, KeyKind kind)
{
    const auto der = DecodePemKey(pem, kind);
    if (!der)
        return nullptr;
    const unsigned char* next = Bytes(der->data());
    const auto size = static_cast<long>(der->size());
    const std::shared_ptr<EVP_PKEY> key(kind == KeyKind::Public
                                            ? d2i_PUBKEY(nullptr, &next, size)
                                            : d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &next, size),
                                        EVP_PKEY_free);
    const bool fits = key && EVP_PKEY_is_a(key.get(), "RSA") && EVP_PKEY_get_size(key.get()) == kRsaBlockSize;
    return fits ? key : nullptr;
}

/// Hands a result to the caller, with a terminator if it is wanted and there is room.
bool Deliver(std::string_view result, bool terminate, char* out, size_t capacity, size_t& outLength)
{
    if (!out || result.size() > capacity)
        return false;
    outLength = result.copy(out, result.size());
    if (terminate && outLength < capacity)
        out[outLength] = '\0';
    return true;
}

/// How a decryption answers a block whose padding is wrong.
enum class BadPadding
{
    /// OpenSSL's default from 3.2 on: random bytes, the same for the same block, so that whoever sends blocks
    /// learns nothing from which of them fail. For blocks from outside.
    GivesRandomBytes,
    /// An error. For the key file's own blocks, which no one sends us: a damaged one must be told as damaged,
    /// not become a random key. OpenSSL before 3.2 answers every block so.
    Fails,
};

/// One RSA block, with OpenSSL's default padding, PKCS #1 v1.5.
bool RunRsa(EVP_PKEY* key, bool encrypt, const char* in, size_t length, char* out, size_t capacity,
            size_t& outLength, BadPadding badPadding = BadPadding::GivesRandomBytes)
{
    if (!key)
        return false;
    const auto begin = encrypt ? EVP_PKEY_encrypt_init : EVP_PKEY_decrypt_init;
    const auto run = encrypt ? EVP_PKEY_encrypt : EVP_PKEY_decrypt;

    const Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
    const auto setPadding = [&] {
        if (encrypt || badPadding == BadPadding::GivesRandomBytes)
            return true;
        // An OpenSSL that doesn't know the setting takes no notice of it, and fails anyway.
        unsigned int implicitRejection = 0;
        const OSSL_PARAM settings[] = {OSSL_PARAM_construct_uint("implicit-rejection", &implicitRejection),
                                       OSSL_PARAM_construct_end()};
        return EVP_PKEY_CTX_set_params(context.get(), settings) == 1;
    };
    Secret result(kRsaBlockSize);
    size_t size = result.size();
    return context && begin(context.get()) == 1 && setPadding() &&
           run(context.get(), WritableBytes(result.data()), &size, Bytes(in), length) == 1 &&
           Deliver({result.data(), size}, !encrypt, out, capacity, outLength);
}

} // namespace

// The key file, a line each, and what is kept of each line once it has been read. A key is kept as imported.
// The AES key and IV are kept as the blocks that encrypt them and are decrypted afresh for each call, so that
// the secrets themselves live only as long as the call.
struct MACCryptor::KeyLine
{
    size_t index; // From 0.
    KeyKind kind;
    Member<Key> kept;
};

struct MACCryptor::SecretLine
{
    size_t index;
    size_t size; // The bytes used of what the block decrypts to.
    Member<std::string> kept;
};

// The public key serves Encrypt and VerifyMessage; the private key Decrypt, SignMessage and the decryption of
// the AES key and IV, which serve EncryptAES and DecryptAES.
// clang-format off
const MACCryptor::KeyLine    MACCryptor::kPublicKey {0, KeyKind::Public,  &MACCryptor::mpublicKey};
const MACCryptor::KeyLine    MACCryptor::kPrivateKey{1, KeyKind::Private, &MACCryptor::mprivateKey};
const MACCryptor::SecretLine MACCryptor::kAesKey    {2, kAesKeySize,      &MACCryptor::mEncryptedAesKey};
const MACCryptor::SecretLine MACCryptor::kAesIv     {3, kAesBlockSize,    &MACCryptor::mEncryptedAesIv};
// clang-format on

MACCryptor::MACCryptor(std::string keyFile, std::shared_ptr<Kestrova::Log::ILogger> logger)
    : msKeyFile(std::move(keyFile)), mpLogger(std::move(logger))
{
    SetPublicKey({});
    SetPrivateKey({});
}

/// The one road of every operation into OpenSSL. Runs `work` with the thread's error queue left as the host
/// had it, and lets no exception out. If `work` fails, or OpenSSL is gone as at exit, `failureText` (unless
/// null) becomes the last error.
template <class Work>
bool MACCryptor::Run(const char* failureText, Work work)
{
    // OpenSSL registers its clean-up when it is initialised, and our gate must close before that runs.
    static const bool initialized = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
    bool succeeded = false;
    if (const auto pass = ExitGate::For<MACCryptor>().Enter(); initialized && pass) {
        ERR_set_mark();
        const ScopeExit dropOurErrors([] { ERR_pop_to_mark(); });
        succeeded = CatchAll(work);
    }
    if (!succeeded && failureText) {
        const std::lock_guard lock(mMutex);
        msLastErrorMessage = failureText;
    }
    return succeeded;
}

bool MACCryptor::SetPublicKey(const std::string&)
{
    Run(nullptr, [this] { return LoadKey(kPublicKey) != nullptr; });
    return true;
}

bool MACCryptor::SetPrivateKey(const std::string&)
{
    Run(nullptr, [this] { return LoadKey(kPrivateKey) != nullptr; });
    return true;
}

int MACCryptor::GetKeySize()
{
    return kRsaBlockSize;
}

bool MACCryptor::SignMessage(const char* message, size_t length, char* out, size_t capacity,
                             size_t& outLength)
{
    return Run("SignMessage fail", [&] {
        const Key key = GetKey(kPrivateKey);
        const Owned<EVP_MD_CTX> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        char signature[kRsaBlockSize];
        size_t size = sizeof signature;
        return key && context &&
               EVP_DigestSignInit(context.get(), nullptr, EVP_sha1(), nullptr, key.get()) == 1 &&
               EVP_DigestSign(context.get(), WritableBytes(signature), &size, Bytes(message), length) == 1 &&
               Deliver({signature, size}, false, out, capacity, outLength);
    });
}

bool MACCryptor::VerifyMessage(const char* message, size_t length, const char* signature,
                               size_t signatureLength)
{
    return Run("VerifyMessage fail", [&] {
        const Key key = GetKey(kPublicKey);
        const Owned<EVP_MD_CTX> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        return key && context && signature &&
               EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha1(), nullptr, key.get()) == 1 &&
               EVP_DigestVerify(context.get(), Bytes(signature), signatureLength, Bytes(message), length) ==
                   1;
    });
}

bool MACCryptor::Encrypt(const char* in, size_t length, char* out, size_t capacity, size_t& outLength)
{
    return Run("RSA Encryption fail",
               [&] { return RunRsa(GetKey(kPublicKey).get(), true, in, length, out, capacity, outLength); });
}

bool MACCryptor::Decrypt(const char* in, size_t length, char* out, size_t capacity, size_t& outLength)
{
    return Run("RSA Decryption fail", [&] {
        return RunRsa(GetKey(kPrivateKey).get(), false, in, length, out, capacity, outLength);
    });
}

bool MACCryptor::EncryptAES(const char* in, size_t length, char* out, size_t capacity, size_t& outLength)
{
    return RunAES(true, in, length, out, capacity, outLength);
}

bool MACCryptor::DecryptAES(const char* in, size_t length, char* out, size_t capacity, size_t& outLength)
{
    return RunAES(false, in, length, out, capacity, outLength);
}

bool MACCryptor::CreateHMACSha1(const char* key, size_t keyLength, const char* data, size_t dataLength,
                                char* out, size_t& outLength)
{
    return Run("CreateHMACSha1 fail", [&] {
        char digest[kSha1Size];
        return EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA1", nullptr, Bytes(key), keyLength, Bytes(data),
                         dataLength, WritableBytes(digest), sizeof digest, nullptr) &&
               Deliver({digest, sizeof digest}, false, out, kSha1Size, outLength);
    });
}

size_t MACCryptor::GetLastErrorMessage(char* buffer, size_t size)
{
    const std::lock_guard lock(mMutex);
    if (!buffer)
        return msLastErrorMessage.size();
    if (size == 0)
        return 0;
    const size_t length = msLastErrorMessage.copy(buffer, size - 1);
    buffer[length] = '\0';
    return length;
}

std::string MACCryptor::base64_decode(const std::string& text)
{
    using Kestrova::StdUtil::StdStringUtil;
    std::string digits = text.substr(0, text.find_first_not_of(StdStringUtil::kBase64Alphabet));
    if (digits.size() % 4 == 1) // Six bits make no byte.
        digits.pop_back();
    return StdStringUtil::FromBase64(std::move(digits));
}

bool MACCryptor::RunAES(bool encrypt, const char* in, size_t length, char* out, size_t capacity,
                        size_t& outLength)
{
    return Run("AES Encryption fail", [&] {
        if (length > INT_MAX - kAesBlockSize)
            return false;
        // One byte more, for secrets that were encrypted together with a terminator.
        Secret key(kAesKey.size + 1);
        Secret iv(kAesIv.size + 1);
        const Key privateKey = GetKey(kPrivateKey);
        if (!DecryptSecret(privateKey.get(), kAesKey, key.data(), key.size()) ||
            !DecryptSecret(privateKey.get(), kAesIv, iv.data(), iv.size()))
            return false;

        const Owned<EVP_CIPHER_CTX> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        Secret result(length + kAesBlockSize);
        int body = 0;
        int tail = 0;
        return context &&
               EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, Bytes(key.data()),
                                 Bytes(iv.data()), encrypt) == 1 &&
               EVP_CipherUpdate(context.get(), WritableBytes(result.data()), &body, Bytes(in),
                                static_cast<int>(length)) == 1 &&
               EVP_CipherFinal_ex(context.get(), WritableBytes(result.data()) + body, &tail) == 1 &&
               Deliver({result.data(), static_cast<size_t>(body + tail)}, true, out, capacity, outLength);
    });
}

bool MACCryptor::DecryptSecret(EVP_PKEY* privateKey, const SecretLine& line, char* out, size_t capacity)
{
    std::string block = Kept(line.kept);
    if (block.empty())
        block = base64_decode(ReadLine(line.index));
    size_t length = 0;
    if (!RunRsa(privateKey, false, block.data(), block.size(), out, capacity, length, BadPadding::Fails)) {
        ReportKeyFile();
        return false;
    }
    Keep(line.kept, std::move(block));
    return true;
}

MACCryptor::Key MACCryptor::GetKey(const KeyLine& line)
{
    if (Key key = Kept(line.kept))
        return key;
    return LoadKey(line);
}

MACCryptor::Key MACCryptor::LoadKey(const KeyLine& line)
{
    Key key = ImportKey(ReadLine(line.index), line.kind);
    if (!key)
        ReportKeyFile();
    Keep(line.kept, key);
    return key;
}

template <class Value>
Value MACCryptor::Kept(Member<Value> member)
{
    const std::lock_guard lock(mMutex);
    return this->*member;
}

template <class Value>
void MACCryptor::Keep(Member<Value> member, Value value)
{
    const std::lock_guard lock(mMutex);
    std::swap(this->*member, value); // The old value goes after the mutex is released.
}

std::string MACCryptor::ReadLine(size_t index) const
{
    // "e" is close-on-exec, which an ifstream can't ask for.
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(msKeyFile.c_str(), "re"), std::fclose);
    std::string text;
    size_t current = 0;
    for (int character = 0; file && current <= index && (character = std::fgetc(file.get())) != EOF;) {
        if (character == '\n')
            ++current;
        else if (current == index)
            text += static_cast<char>(character);
    }
    return text;
}

void MACCryptor::ReportKeyFile()
{
    std::call_once(mKeyFileReported, [this] {
        Kestrova::StdUtil::WriteLog(mpLogger, Kestrova::Log::LogLevel::Error,
                                    "The key file \"%1%\" is missing or damaged", msKeyFile);
    });
}
