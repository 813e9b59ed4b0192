#pragma once

#include <string>

/// Cryptography with the build's throwaway keys.
namespace StandIn {

std::string ToBase64(const std::string& bytes);
std::string FromBase64(const std::string& text);

std::string Sign(const std::string& message);
bool Verify(const std::string& message, const std::string& signature);
std::string EncryptRsa(const std::string& plain);
std::string EncryptAes(const std::string& plain);

} // namespace StandIn
