#pragma once

#include <cstddef>

namespace Kestrova::WebServices {

/// The library's cryptography, which a host may replace. The order of its operations is fixed.
///
/// Inputs and outputs are bytes, not texts; `capacity` is the room at `out`. On failure an operation returns
/// false, leaves `outLength` alone, and has its reason ready in GetLastErrorMessage. Several threads call it
/// at once.
class IRsaCryptor
{
public:
    virtual ~IRsaCryptor() = default;

    /// The size of an RSA block in bytes: what Encrypt and SignMessage write.
    virtual int GetKeySize() = 0;

    /// Signs the request payloads that go to the server (by default RSA PKCS #1 v1.5 over SHA-1, with the
    /// private key). The library gives 256 bytes of room.
    virtual bool SignMessage(const char* message, size_t length, char* out, size_t capacity,
                             size_t& outLength) = 0;
    /// Whether `signature` is a valid signature of `message` by the private key that matches the public key.
    /// It decides whether a host that asks for a secret is given it.
    virtual bool VerifyMessage(const char* message, size_t length, const char* signature,
                               size_t signatureLength) = 0;

    /// RSA, one block. Decrypt writes a terminator after the plain bytes when there is room, which
    /// `outLength` does not count.
    virtual bool Encrypt(const char* in, size_t length, char* out, size_t capacity, size_t& outLength) = 0;
    virtual bool Decrypt(const char* in, size_t length, char* out, size_t capacity, size_t& outLength) = 0;

    /// With the cryptor's own AES key. The library gives DecryptAES as much room as the cipher text is long.
    virtual bool EncryptAES(const char* in, size_t length, char* out, size_t capacity, size_t& outLength) = 0;
    virtual bool DecryptAES(const char* in, size_t length, char* out, size_t capacity, size_t& outLength) = 0;

    /// `out` holds 20 bytes.
    virtual bool CreateHMACSha1(const char* key, size_t keyLength, const char* data, size_t dataLength,
                                char* out, size_t& outLength) = 0;

    /// Copies the UTF-8 text of the last failure, terminated and cut to fit, and returns the bytes copied.
    /// With a null buffer, returns the text's length.
    virtual size_t GetLastErrorMessage(char* buffer, size_t size) = 0;
};

} // namespace Kestrova::WebServices
