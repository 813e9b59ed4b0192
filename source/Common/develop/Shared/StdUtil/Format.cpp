#include "StdUtil/Format.h"

#include "KvPlatform/Console.h"
#include "StdUtil/StdDateTime.h"
#include "StdUtil/StdStringUtil.h"

#include <boost/format.hpp>

namespace Kestrova::StdUtil {

std::wstring ToText(std::wstring_view text)
{
    return std::wstring(text);
}

std::wstring ToText(std::string_view text)
{
    // What is shown may be broken, or cut in the middle of a character, and should still be readable.
    return StdStringUtil::DecodeUtf8Lossy(text);
}

std::wstring ToText(std::chrono::milliseconds duration)
{
    return ToText(StdDateTime::ToString(duration));
}

std::wstring FillPlaceholders(std::string_view pattern, std::initializer_list<std::wstring> values)
{
    boost::wformat text(ToText(pattern), std::locale::classic());
    for (const std::wstring& value : values)
        text % value;
    return text.str();
}

void PrintText(std::wstring_view line)
{
    Platform::WriteLineToStandardOutput(StdStringUtil::EncodeUtf8Lossy(line));
}

} // namespace Kestrova::StdUtil
