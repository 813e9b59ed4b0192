#pragma once

#include <cstddef>

namespace Kestrova::WebServices {

/// The library's cryptography, which a host may replace. The order of its operations is fixed.
///
/// Inputs and outputs are bytes, not texts. On failure an operation returns false, leaves `outLength` alone,
/// and has its reason ready in GetLastErrorMessage. Several threads call it at once.
class IRsaCryptor
{
public:
    virtual ~IRsaCryptor() = default;

    /// The size of an RSA block in bytes.
    virtual int GetKeySize() = 0;

    virtual bool SignMessage(const char* message, size_t length, char* out, size_t capacity,
                             size_t& outLength) = 0;
    virtual bool VerifyMessage(const char* message, size_t length, const char* signature,
                               size_t signatureLength) = 0;

    /// RSA, one block.
    virtual bool Encrypt(const char* in, size_t length, char* out, size_t capacity, size_t& outLength) = 0;
    virtual bool Decrypt(const char* in, size_t length, char* out, size_t capacity, size_t& outLength) = 0;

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
