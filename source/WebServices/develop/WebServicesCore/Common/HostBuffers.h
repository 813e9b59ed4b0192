#pragma once

#include <algorithm>
#include <cwchar>
#include <string>
#include <string_view>

/// The ways in which text crosses to and from a host.
namespace Kestrova::WebServices {

/// Null is the empty text.
template <class Char>
std::basic_string<Char> TextOf(const Char* text)
{
    return text ? text : std::basic_string<Char>();
}

inline bool HasRoom(const void* buffer, int size)
{
    return buffer && size >= 1;
}

/// Cuts the text to fit, fills the rest of the buffer with zeros, and gives the length copied.
/// A null buffer asks for the text's length.
inline int CopyToBuffer(const std::wstring& text, wchar_t* buffer, int size)
{
    if (!buffer)
        return static_cast<int>(text.size());
    if (size < 1)
        return 0;
    std::wcsncpy(buffer, text.c_str(), static_cast<size_t>(size));
    buffer[size - 1] = L'\0';
    return static_cast<int>(std::wcslen(buffer));
}

/// Cuts the text to fit, leaves the rest of the buffer alone, and gives the length copied. No length query.
inline int CopyToNarrowBuffer(const std::string& text, char* buffer, int size)
{
    if (!HasRoom(buffer, size))
        return 0;
    const size_t length = std::string_view(text.c_str()).copy(buffer, static_cast<size_t>(size - 1));
    buffer[length] = '\0';
    return static_cast<int>(length);
}

/// A terminated copy that the host frees with delete[].
template <class Char>
Char* NewCopy(const std::basic_string<Char>& text)
{
    auto* const copy = new Char[text.size() + 1];
    std::copy_n(text.c_str(), text.size() + 1, copy);
    return copy;
}

inline wchar_t* NewCopyUnlessEmpty(const std::wstring& text)
{
    return text.empty() ? nullptr : NewCopy(text);
}

} // namespace Kestrova::WebServices
