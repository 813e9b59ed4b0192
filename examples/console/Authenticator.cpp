#include "Authenticator.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> gPrivateKey(nullptr, EVP_PKEY_free);

} // namespace

bool LoadPrivateKey(const char* keyFile)
{
    std::ifstream file(keyFile);
    std::string line;
    std::getline(file, line);
    std::getline(file, line);
    const std::string base64 = std::regex_replace(line, std::regex("-----[A-Z ]+-----"), "");

    std::vector<unsigned char> der(base64.size());
    const int size = EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                                     static_cast<int>(base64.size()));
    const unsigned char* next = der.data();
    gPrivateKey.reset(size > 0 ? d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &next, size) : nullptr);
    return gPrivateKey != nullptr;
}

int SignChallenge(const char* challenge, int challengeLength, char* signature, int capacity, void*)
{
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    auto size = static_cast<size_t>(capacity);
    const bool isSigned =
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha1(), nullptr, gPrivateKey.get()) == 1 &&
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature), &size,
                       reinterpret_cast<const unsigned char*>(challenge),
                       static_cast<size_t>(challengeLength)) == 1;
    return isSigned ? static_cast<int>(size) : 0;
}
