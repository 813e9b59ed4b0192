#include "StdUtil/StdStringUtil.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/archive/iterators/base64_from_binary.hpp>
#include <boost/archive/iterators/transform_width.hpp>
#include <boost/locale/utf.hpp>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <iterator>
#include <stdexcept>

namespace utf = boost::locale::utf;

namespace Kestrova::StdUtil {
namespace {

template <class To, class From>
std::optional<std::basic_string<To>> Transcode(std::basic_string_view<From> text,
                                               std::optional<utf::code_point> replacement = std::nullopt)
{
    std::basic_string<To> result;
    result.reserve(text.size());
    for (auto next = text.begin(); next != text.end();) {
        utf::code_point character = utf::utf_traits<From>::decode(next, text.end());
        if (character == utf::illegal || character == utf::incomplete) {
            if (!replacement)
                return std::nullopt;
            character = *replacement;
        }
        utf::utf_traits<To>::encode(character, std::back_inserter(result));
    }
    return result;
}

template <class To, class From>
std::basic_string<To> ConvertByLocale(const From* text, size_t size,
                                      size_t (*convert)(To*, const From*, size_t))
{
    if (!text)
        return {};
    const std::basic_string<From> terminated(text, std::find(text, text + size, From()));
    const size_t length = convert(nullptr, terminated.c_str(), 0);
    if (length == static_cast<size_t>(-1))
        return {};
    std::basic_string<To> result(length, To());
    convert(result.data(), terminated.c_str(), length);
    return result;
}

} // namespace

std::optional<std::wstring> StdStringUtil::DecodeUtf8(std::string_view text)
{
    return Transcode<wchar_t>(text);
}

std::optional<std::string> StdStringUtil::EncodeUtf8(std::wstring_view text)
{
    return Transcode<char>(text);
}

std::wstring StdStringUtil::DecodeUtf8Lossy(std::string_view text)
{
    return *Transcode<wchar_t>(text, U'\uFFFD');
}

std::string StdStringUtil::EncodeUtf8Lossy(std::wstring_view text)
{
    return *Transcode<char>(text, U'\uFFFD');
}

std::wstring StdStringUtil::Utf8ToWString(const std::string& text)
{
    return DecodeUtf8(text).value_or(std::wstring());
}

std::string StdStringUtil::WcharToUtf8(const wchar_t* text)
{
    auto encoded = EncodeUtf8(text ? text : L"");
    if (!encoded)
        throw std::range_error("text has no UTF-8 encoding");
    return std::move(*encoded);
}

std::wstring StdStringUtil::CharToWString(const char* text, size_t size)
{
    auto decoded = DecodeUtf8({text, text ? size : 0});
    return decoded ? std::move(*decoded) : CharToMultiByteString(text, size);
}

std::string StdStringUtil::WcharToString(const wchar_t* text, size_t size)
{
    auto encoded = EncodeUtf8({text, text ? size : 0});
    return encoded ? std::move(*encoded) : MultiByteCharToString(text, size);
}

std::vector<std::wstring> StdStringUtil::StringToWString(const std::vector<std::string>& texts)
{
    std::vector<std::wstring> result;
    result.reserve(texts.size());
    for (const std::string& text : texts)
        result.push_back(CharToWString(text));
    return result;
}

std::wstring StdStringUtil::CharToMultiByteString(const char* text, size_t size)
{
    return ConvertByLocale<wchar_t>(text, size, std::mbstowcs);
}

std::string StdStringUtil::MultiByteCharToString(const wchar_t* text, size_t size)
{
    return ConvertByLocale<char>(text, size, std::wcstombs);
}

std::string StdStringUtil::FromBase64(std::string text)
{
    const auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };

    if (!text.empty() && isSpace(text.back()))
        throw std::invalid_argument("Base64 text ends in white space");
    text.erase(std::remove_if(text.begin(), text.end(), isSpace), text.end());
    const auto padding = static_cast<size_t>(std::count(text.begin(), text.end(), '='));

    std::string bytes;
    unsigned pending = 0;
    unsigned pendingBits = 0;
    for (const char character : text) {
        const size_t value = character == '=' ? 0 : kBase64Alphabet.find(character);
        if (value == kBase64Alphabet.npos)
            throw std::invalid_argument("character outside the Base64 alphabet");
        pending = pending << 6 | static_cast<unsigned>(value);
        pendingBits += 6;
        if (pendingBits >= 8) {
            pendingBits -= 8;
            bytes += static_cast<char>(pending >> pendingBits);
        }
    }
    if (text.size() % 4 == 1 || padding > bytes.size())
        throw std::invalid_argument("Base64 text has an impossible length");
    bytes.resize(bytes.size() - padding);
    return bytes;
}

std::string StdStringUtil::ToBase64(const char* data, int length)
{
    namespace iterators = boost::archive::iterators;
    using Encoder = iterators::base64_from_binary<iterators::transform_width<const char*, 6, 8>>;

    std::string text(Encoder(data), Encoder(data + std::max(length, 0)));
    text.append((4 - text.size() % 4) % 4, '=');
    return text;
}

std::string StdStringUtil::Join(const std::vector<std::string>& items, const std::string& separator,
                                bool quote)
{
    return JoinStrings<std::string>(items, separator, quote, "\"");
}

std::wstring StdStringUtil::Join(const std::vector<std::wstring>& items, const std::wstring& separator,
                                 bool quote)
{
    return JoinStrings<std::wstring>(items, separator, quote, L"\"");
}

int StdStringUtil::RemoveDuplicates(std::vector<std::wstring>& items, bool ignoreCase)
{
    std::vector<std::wstring> kept;
    for (std::wstring& item : items) {
        const auto isSame = [&](const std::wstring& earlier) {
            return ignoreCase ? EqualsIgnoringCase(earlier, item) : earlier == item;
        };
        if (std::none_of(kept.begin(), kept.end(), isSame))
            kept.push_back(std::move(item));
    }
    const size_t removed = items.size() - kept.size();
    items = std::move(kept);
    return static_cast<int>(removed);
}

std::string StdStringUtil::Truncate(const std::string& text, size_t size)
{
    constexpr std::string_view kNote = "... <truncated>";
    if (text.size() <= size || text.size() - size <= kNote.size())
        return text;
    return text.substr(0, size).append(kNote);
}

bool StdStringUtil::EqualsIgnoringCase(std::string_view left, std::string_view right)
{
    // Letter by letter, so texts of different lengths differ; and that is told without copying a locale.
    return left.size() == right.size() && boost::iequals(left, right, std::locale::classic());
}

bool StdStringUtil::EqualsIgnoringCase(std::wstring_view left, std::wstring_view right)
{
    return boost::equals(left, right,
                         [](wint_t a, wint_t b) { return std::towlower(a) == std::towlower(b); });
}

} // namespace Kestrova::StdUtil
