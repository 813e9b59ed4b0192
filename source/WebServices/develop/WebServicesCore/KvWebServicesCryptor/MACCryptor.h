#pragma once

#include <Kestrova/Log/ILogger.h>
#include <Kestrova/WebServices/IRsaCryptor.h>

#include <memory>
#include <mutex>
#include <string>

struct evp_pkey_st;

/// The default cryptor: RSA-1024 with PKCS #1 v1.5 padding, SHA-1 and AES-256-CBC, as the server speaks them.
///
/// Its key file has four lines: the public key and the private key as PEM texts, and the AES key and
/// initialisation vector, each encrypted with the public key and in Base64. Whatever could not be loaded is
/// looked for again when it is next needed.
class MACCryptor final : public Kestrova::WebServices::IRsaCryptor
{
public:
    /// `logger` may be empty. It hears once if the key file is missing or damaged.
    MACCryptor(std::string keyFile, std::shared_ptr<Kestrova::Log::ILogger> logger);

    /// Load that key from the key file again, and give true even if it fails. The argument is not used.
    bool SetPublicKey(const std::string& unused);
    bool SetPrivateKey(const std::string& unused);

    int GetKeySize() override;
    bool SignMessage(const char* message, size_t length, char* out, size_t capacity,
                     size_t& outLength) override;
    bool VerifyMessage(const char* message, size_t length, const char* signature,
                       size_t signatureLength) override;
    bool Encrypt(const char* in, size_t length, char* out, size_t capacity, size_t& outLength) override;
    bool Decrypt(const char* in, size_t length, char* out, size_t capacity, size_t& outLength) override;
    bool EncryptAES(const char* in, size_t length, char* out, size_t capacity, size_t& outLength) override;
    bool DecryptAES(const char* in, size_t length, char* out, size_t capacity, size_t& outLength) override;
    bool CreateHMACSha1(const char* key, size_t keyLength, const char* data, size_t dataLength, char* out,
                        size_t& outLength) override;
    size_t GetLastErrorMessage(char* buffer, size_t size) override;

    /// Decodes up to the first character outside the Base64 alphabet.
    static std::string base64_decode(const std::string& text);

private:
    using Key = std::shared_ptr<evp_pkey_st>;
    template <class Value>
    using Member = Value MACCryptor::*;
    struct KeyLine;
    struct SecretLine;

    // The four lines of the key file, and where what was read of each is kept.
    static const KeyLine kPublicKey;
    static const KeyLine kPrivateKey;
    static const SecretLine kAesKey;
    static const SecretLine kAesIv;

    template <class Work>
    bool Run(const char* failureText, Work work);
    bool RunAES(bool encrypt, const char* in, size_t length, char* out, size_t capacity, size_t& outLength);
    bool DecryptSecret(evp_pkey_st* privateKey, const SecretLine& line, char* out, size_t capacity);
    Key GetKey(const KeyLine& line);
    Key LoadKey(const KeyLine& line);
    std::string ReadLine(size_t index) const;
    void ReportKeyFile();

    template <class Value>
    Value Kept(Member<Value> member);
    template <class Value>
    void Keep(Member<Value> member, Value value);

    const std::string msKeyFile;
    const std::shared_ptr<Kestrova::Log::ILogger> mpLogger;
    std::once_flag mKeyFileReported;

    std::mutex mMutex; ///< Guards what follows. A leaf, not held while a key is used.
    Key mpublicKey;
    Key mprivateKey;
    std::string mEncryptedAesKey;
    std::string mEncryptedAesIv;
    std::string msLastErrorMessage;
};
