#include "server/Keys.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace StandIn {
namespace {

constexpr size_t kBlockSize = 128;

template <class T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

const unsigned char* In(const std::string& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

unsigned char* Out(std::string& bytes)
{
    return reinterpret_cast<unsigned char*>(bytes.data());
}

void Require(bool succeeded)
{
    if (!succeeded)
        throw std::runtime_error("an OpenSSL call failed; the keys are in " KVSSO_TEST_KEY_FILE);
}

std::string KeyLine(size_t index)
{
    std::ifstream file(KVSSO_TEST_KEY_FILE);
    std::array<std::string, 4> lines;
    for (std::string& line : lines)
        std::getline(file, line);
    return lines.at(index);
}

EVP_PKEY* KeyPair()
{
    static EVP_PKEY* const key = [] {
        const std::string pem = KeyLine(1);
        const size_t begin = pem.find("KEY-----") + 8;
        const std::string der = FromBase64(pem.substr(begin, pem.find('-', begin) - begin));
        const unsigned char* next = In(der);
        return d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &next, static_cast<long>(der.size()));
    }();
    Require(key);
    return key;
}

std::string RunRsa(decltype(EVP_PKEY_encrypt_init) begin, decltype(EVP_PKEY_encrypt) run,
                   const std::string& input)
{
    const Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(KeyPair(), nullptr), EVP_PKEY_CTX_free);
    std::string output(kBlockSize, '\0');
    size_t size = output.size();
    Require(begin(context.get()) == 1 &&
            run(context.get(), Out(output), &size, In(input), input.size()) == 1);
    return output.substr(0, size);
}

} // namespace

std::string ToBase64(const std::string& bytes)
{
    std::string text(bytes.size() * 2 + 4, '\0');
    return text.substr(
        0, static_cast<size_t>(EVP_EncodeBlock(Out(text), In(bytes), static_cast<int>(bytes.size()))));
}

std::string FromBase64(const std::string& text)
{
    std::string bytes(text.size(), '\0');
    const int size = EVP_DecodeBlock(Out(bytes), In(text), static_cast<int>(text.size()));
    const size_t padding = text.size() - (text.find_last_not_of('=') + 1);
    return size <= 0 ? std::string() : bytes.substr(0, static_cast<size_t>(size) - padding);
}

std::string Sign(const std::string& message)
{
    const Owned<EVP_MD_CTX> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string signature(kBlockSize, '\0');
    size_t size = signature.size();
    Require(EVP_DigestSignInit(context.get(), nullptr, EVP_sha1(), nullptr, KeyPair()) == 1 &&
            EVP_DigestSign(context.get(), Out(signature), &size, In(message), message.size()) == 1);
    return signature;
}

bool Verify(const std::string& message, const std::string& signature)
{
    return signature == Sign(message); // This kind of signature has nothing random in it.
}

std::string EncryptRsa(const std::string& plain)
{
    return RunRsa(EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, plain);
}

std::string EncryptAes(const std::string& plain)
{
    const std::string key = RunRsa(EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, FromBase64(KeyLine(2)));
    const std::string iv = RunRsa(EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, FromBase64(KeyLine(3)));
    const Owned<EVP_CIPHER_CTX> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string cipher(plain.size() + 16, '\0');
    int body = 0;
    int tail = 0;
    Require(EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, In(key), In(iv)) == 1 &&
            EVP_EncryptUpdate(context.get(), Out(cipher), &body, In(plain), static_cast<int>(plain.size())) ==
                1 &&
            EVP_EncryptFinal_ex(context.get(), Out(cipher) + body, &tail) == 1);
    return cipher.substr(0, static_cast<size_t>(body + tail));
}

} // namespace StandIn
