#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kestrova::StdUtil {

/// Narrow text is UTF-8; wide text holds one code point in each element.
class StdStringUtil
{
public:
    static constexpr std::string_view kBase64Alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    /// Nothing if the text is not valid UTF-8.
    static std::optional<std::wstring> DecodeUtf8(std::string_view text);
    /// Nothing if the text holds a surrogate or a value above U+10FFFF.
    static std::optional<std::string> EncodeUtf8(std::wstring_view text);
    /// For people to read: U+FFFD stands for whatever can't be converted.
    static std::wstring DecodeUtf8Lossy(std::string_view text);
    static std::string EncodeUtf8Lossy(std::wstring_view text);

    /// Empty if the text is not valid UTF-8.
    static std::wstring Utf8ToWString(const std::string& text);
    /// Throws std::range_error if the text can't be encoded. Null is the empty text.
    static std::string WcharToUtf8(const wchar_t* text);

    /// As UTF-8 or, failing that, by the C locale's conversion.
    static std::wstring CharToWString(const char* text, size_t size);
    static std::wstring CharToWString(std::string_view text)
    {
        return CharToWString(text.data(), text.size());
    }
    static std::string WcharToString(const wchar_t* text, size_t size);
    static std::string WcharToString(std::wstring_view text)
    {
        return WcharToString(text.data(), text.size());
    }
    static std::vector<std::wstring> StringToWString(const std::vector<std::string>& texts);

    /// By the C locale's conversion, up to the first NUL. Empty if that fails.
    static std::wstring CharToMultiByteString(const char* text, size_t size);
    static std::string MultiByteCharToString(const wchar_t* text, size_t size);

    /// Throws std::invalid_argument if the text is not Base64.
    static std::string FromBase64(std::string text);
    static std::string ToBase64(const char* data, int length);

    /// Leaves out empty items. With `quote`, an item with a space and no double quote is put in double
    /// quotes.
    static std::string Join(const std::vector<std::string>& items, const std::string& separator, bool quote);
    static std::wstring Join(const std::vector<std::wstring>& items, const std::wstring& separator,
                             bool quote);

    template <class String>
    static String JoinStrings(const std::vector<String>& items, const String& separator, bool quote,
                              const String& quoteMark)
    {
        String joined;
        for (const String& item : items) {
            if (item.empty())
                continue;
            if (!joined.empty())
                joined += separator;
            const bool wrap = quote && item.find(' ') != String::npos && item.find(quoteMark) == String::npos;
            if (wrap)
                joined.append(quoteMark).append(item).append(quoteMark);
            else
                joined += item;
        }
        return joined;
    }

    /// Keeps the first of equal items, and gives the number removed.
    static int RemoveDuplicates(std::vector<std::wstring>& items, bool ignoreCase);

    /// The first `size` bytes and a note, where that is shorter than the whole.
    static std::string Truncate(const std::string& text, size_t size);

    /// The narrow form folds ASCII letters only; the wide form follows the C locale.
    static bool EqualsIgnoringCase(std::string_view left, std::string_view right);
    static bool EqualsIgnoringCase(std::wstring_view left, std::wstring_view right);

    /// The text in a fixed-size field that another process wrote, and may not have terminated.
    template <size_t Size>
    static std::string_view FieldText(const char (&field)[Size])
    {
        const std::string_view whole(field, Size);
        return whole.substr(0, whole.find('\0'));
    }
};

} // namespace Kestrova::StdUtil
