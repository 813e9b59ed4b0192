#include "StdUtil/Format.h"
#include "StdUtil/StdDateTime.h"
#include "StdUtil/StdStringUtil.h"
#include "StdUtil/UniqueNumberGenerator.h"
#include "support/Support.h"

#include <Kestrova/StdUtil/RetrySchedule.h>

#include <climits>
#include <clocale>

using namespace Kestrova::StdUtil;
using namespace Support;
using namespace std::string_literals;
using Text = StdStringUtil;

namespace {

TEST(Utf8, ValidTextConvertsBothWays)
{
    const std::string narrow = "\xEF\xBB\xBF"s + "a\0\xC3\xA9\xE2\x82\xAC\xF4\x8F\xBF\xBF"s;
    const std::wstring wide = L"\uFEFFa\0\u00E9\u20AC\U0010FFFF"s;
    EXPECT_EQ(Text::Utf8ToWString(narrow), wide);
    EXPECT_EQ(Text::CharToWString(narrow.data(), narrow.size()), wide);
    EXPECT_EQ(Text::WcharToString(wide.data(), wide.size()), narrow);
    EXPECT_EQ(Text::WcharToUtf8(nullptr), "");
}

TEST(Utf8, InvalidTextGivesNothingPartial)
{
    for (const char* bytes : {"ok\xC3", "ok\xED\xA0\x80", "ok\xC0\xAF", "ok\xF4\x90\x80\x80", "ok\x80"})
        EXPECT_EQ(Text::Utf8ToWString(bytes), L"") << bytes;
    for (const wchar_t character : {0xD800, 0x110000, -1}) {
        const std::wstring text{L'a', character};
        EXPECT_EQ(Text::WcharToString(text), "");
        EXPECT_THROW(Text::WcharToUtf8(text.c_str()), std::range_error);
    }
}

TEST(Utf8, LocaleFallbackStopsAtTheFirstNul)
{
    EXPECT_EQ(Text::CharToWString("ab\0\xFF", 4), L"ab");
    EXPECT_EQ(Text::WcharToString(std::wstring{L'a', 0, 0xD800}), "a");
    const KeptLocale kept;
    ASSERT_TRUE(std::setlocale(LC_CTYPE, "C.UTF-8"));
    EXPECT_EQ(Text::CharToMultiByteString("\xC3\xA9xyz", 3), L"\u00E9x");
}

TEST(Base64, FollowsTheStandardAndRefusesTheRest)
{
    const std::pair<std::string, std::string> pairs[] = {
        {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"\xFB\xFF\0"s, "+/8A"}};
    for (const auto& [bytes, text] : pairs) {
        EXPECT_EQ(Text::ToBase64(bytes.data(), static_cast<int>(bytes.size())), text);
        EXPECT_EQ(Text::FromBase64(text), bytes);
    }
    EXPECT_EQ(Text::FromBase64("YW I="), "ab");
    EXPECT_EQ(Text::FromBase64("YQ"), "a");
    for (const char* text : {"Y", "YW*=", "YWI=\n", "==", "===="})
        EXPECT_THROW(Text::FromBase64(text), std::invalid_argument) << text;
}

TEST(Lists, JoinQuoteDeduplicateAndTruncate)
{
    EXPECT_EQ(Text::Join({"", "a b", "", "c\td", "e \"f"}, ",", true), "\"a b\",c\td,e \"f");
    EXPECT_EQ(Text::Join({L"a b", L"c", L""}, L" ", false), L"a b c");

    std::vector<std::wstring> items{L"A", L"a", L"A"};
    EXPECT_EQ(Text::RemoveDuplicates(items, false), 1);
    EXPECT_THAT(items, ElementsAre(L"A", L"a"));
    EXPECT_EQ(Text::RemoveDuplicates(items, true), 1);
    EXPECT_THAT(items, ElementsAre(L"A"));

    EXPECT_EQ(Text::Truncate(std::string(1015, 'x'), 1000), std::string(1015, 'x'));
    EXPECT_EQ(Text::Truncate(std::string(1016, 'x'), 1000), std::string(1000, 'x') + "... <truncated>");
}

TEST(Format, IgnoresTheHostsLocaleAndSurvivesBrokenText)
{
    struct Grouping : std::numpunct<wchar_t>
    {
        std::string do_grouping() const override { return "\3"; }
    };
    const KeptLocale kept;
    std::locale::global(std::locale(std::locale::classic(), new Grouping));
    EXPECT_EQ(Format("%2% %1% %3% %4%", 1234567, L"100%", 60500ms, "cut \xC3"),
              L"100% 1234567 1m:0.5s cut \uFFFD");
}

TEST(DateTime, Texts)
{
    const std::pair<long long, const char*> durations[] = {{0, "0ms"},
                                                           {-999, "-999ms"},
                                                           {1000, "1s"},
                                                           {8001, "8.001s"},
                                                           {12345, "12.345s"},
                                                           {60001, "1m:0.001s"},
                                                           {3600000, "1h"},
                                                           {86400001, "1d:0.001s"},
                                                           {86399999, "23h:59m:59.999s"},
                                                           {-93784500, "-1d:2h:3m:4.5s"},
                                                           {LLONG_MIN, "-106751991167d:7h:12m:55.808s"}};
    for (const auto& [count, text] : durations)
        EXPECT_EQ(StdDateTime::ToString(std::chrono::milliseconds(count)), text);

    EXPECT_EQ(StdDateTime::ToUtcString(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(StdDateTime::ToUtcString(1700000000), "2023-11-14T22:13:20Z");
    EXPECT_EQ(StdDateTime::ToUtcString(LONG_MAX), "");
}

TEST(RetrySchedule, JsonForm)
{
    for (const char* form :
         {"{'maxRetryPeriod': 5, 'RetrySteps': null}",
          "{'maxRetryPeriod': -5000000000, 'RetrySteps': [{'maxPeriod': 2, 'interval': 1},"
          "                                               {'maxPeriod': 4, 'interval': 3}]}"})
        EXPECT_EQ(RetrySchedule::FromJson(J(form)).ToJson(), J(form));

    const RetrySchedule sparse = RetrySchedule::FromJson(J("{'RetrySteps': [{'interval': 7}]}"));
    ASSERT_EQ(sparse.steps.size(), 1U);
    EXPECT_EQ(sparse.steps[0].interval, 7);
    EXPECT_EQ(sparse.steps[0].maxPeriod, 0);
    EXPECT_THROW(RetrySchedule::FromJson(J("{'RetrySteps': {'a': {}}}")), Json::Exception);
}

TEST(UniqueNumbers, CounterSkipsZero)
{
    UniqueNumberGenerator generator;
    for (int call = 0; call < 300; ++call)
        ASSERT_EQ(generator.Generate() & 0xFF, call % 255 + 1);
}

} // namespace
