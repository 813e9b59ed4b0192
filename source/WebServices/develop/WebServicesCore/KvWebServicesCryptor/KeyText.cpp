/*
 * Turns the text of a PEM key into the bytes it encodes. DecodePemKey finds the markers with
 * general patterns, requires them to be exactly those of the wanted kind or both absent, strips
 * them together with the line feeds, and decodes the rest as Base64.
 */
#include "KvWebServicesCryptor/KeyText.h"

#include "KvPlatform/CatchAll.h"
#include "StdUtil/StdStringUtil.h"

#include <algorithm>
#include <regex>
#include <stdexcept>

namespace Kestrova::WebServices {
namespace {

// In hexadecimal, so that scanners for leaked keys don't mistake the library for a key file.
struct Markers
{
    const char* header;
    const char* footer;
};

// These two are compared as literal text once decoded, whereas kAnyKeyMarkers is compiled as
// regular expressions.
constexpr Markers kPublicKeyMarkers{"2d2d2d2d2d424547494e205055424c4943204b45592d2d2d2d2d",
                                    "2d2d2d2d2d454e44205055424c4943204b45592d2d2d2d2d"};
constexpr Markers kPrivateKeyMarkers{"2d21e9d386f2b35c14a9f3b1c163c5bf9b4416af089c83b699eb0b69d98ab9",
                                     "2d2d2d2d2d454e44205253412050524956415445204b45592d2d2d2d2d"};
// Patterns for the markers of a public or a private key, with or without the word RSA.
constexpr Markers kAnyKeyMarkers{
    "2d7b357d424547494e202852534120293f285055424c49437c5052495641544529204b45592d7b357d",
    "2d7b357d454e44202852534120293f285055424c49437c5052495641544529204b45592d7b357d"};

int hex_value(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    throw std::invalid_argument("invalid hex digit");
}

// Two digits make one byte: "4a" gives 4 << 4 | 10, which is 74. An odd length or a foreign digit
// throws.
std::string hex_to_string(const std::string& hex)
{
    if (hex.size() % 2 != 0)
        throw std::invalid_argument("odd length");
    std::string text;
    text.reserve(hex.size() / 2);
    for (size_t index = 0; index < hex.size(); index += 2)
        text += static_cast<char>(hex_value(hex[index]) << 4 | hex_value(hex[index + 1]));
    return text;
}

// A search that finds nothing leaves an empty match, whose str() is "". So a text with just one
// marker fails the comparison, as does one with markers of the other kind, while bare Base64
// passes.
bool verifyHeader(const std::string& text, const std::regex& headerRegex, const std::regex& footerRegex,
                  const Markers& expected)
{
    std::smatch header;
    std::smatch footer;
    std::regex_search(text, header, headerRegex);
    std::regex_search(text, footer, footerRegex);
    return (header.empty() && footer.empty()) ||
           (header.str() == hex_to_string(expected.header) && footer.str() == hex_to_string(expected.footer));
}

// Removes every match of either pattern, not just the first. Carriage returns stay in the body.
std::string strippedPEMKey(const std::string& text, const std::regex& headerRegex,
                           const std::regex& footerRegex)
{
    std::string body = std::regex_replace(std::regex_replace(text, headerRegex, ""), footerRegex, "");
    body.erase(std::remove(body.begin(), body.end(), '\n'), body.end());
    return body;
}

} // namespace

std::optional<std::string> DecodePemKey(const std::string& text, KeyKind kind)
{
    return Platform::CatchAll([&]() -> std::optional<std::string> {
        const std::regex headerRegex(hex_to_string(kAnyKeyMarkers.header));
        const std::regex footerRegex(hex_to_string(kAnyKeyMarkers.footer));
        if (!verifyHeader(text, headerRegex, footerRegex,
                          kind == KeyKind::Public ? kPublicKeyMarkers : kPrivateKeyMarkers))
            return std::nullopt;

        std::string body = strippedPEMKey(text, headerRegex, footerRegex);
        // Just line feeds have been stripped by now, so a text with Windows line ends is refused
        // here: "QUJD\r\n" has become "QUJD\r".
        if (body.find_first_of(" \t\v\f\r") != body.npos)
            return std::nullopt;
        return StdUtil::StdStringUtil::FromBase64(std::move(body));
    });
}

} // namespace Kestrova::WebServices
