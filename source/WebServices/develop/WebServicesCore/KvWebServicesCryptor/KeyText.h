#pragma once

#include <optional>
#include <string>

namespace Kestrova::WebServices {

enum class KeyKind
{
    Public,  ///< An X.509 SubjectPublicKeyInfo.
    Private, ///< A PKCS #1 RSA private key.
};

/// The DER bytes in a PEM text, which has both markers of its kind or none, and no white space but line
/// feeds.
std::optional<std::string> DecodePemKey(const std::string& text, KeyKind kind);

} // namespace Kestrova::WebServices
