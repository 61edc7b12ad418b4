// The JSON of served requests: what parses, what is refused and why, and
// the texts written back.
#include "auto/srvjson.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Parses the text and writes the value back, so one string checks both the writer's output and, on
// refusal, the reason; a negative parse result becomes "error: " plus what the parser put in why.
std::string roundTrip(const std::string& text)
{
    SrvJson v;
    std::string why;
    if (srvJsonParse(text.data(), text.size(), v, &why) < 0)
        return "error: " + why;
    std::string out;
    srvJsonWrite(out, v);
    return out;
}

// One input and its expected roundTrip result; each instance runs as its own parameterized test.
struct Case {
    const char* in;
    const char* out;   // the value written back, or "error: " and the reason
};

class SrvJsonParse : public ::testing::TestWithParam<Case> {};

TEST_P(SrvJsonParse, WritesBackOrRefuses)
{
    // The input is streamed on failure so that the failing case names itself.
    EXPECT_EQ(roundTrip(GetParam().in), GetParam().out) << GetParam().in;
}

INSTANTIATE_TEST_SUITE_P(
    Values, SrvJsonParse,
    ::testing::Values(
        Case{R"( {"id": 1, "cmd": "screen", "session": 2} )", R"({"id":1,"cmd":"screen","session":2})"},
        Case{R"({"id": -1.5e3, "a": [true, false, null, {}, []]})", R"({"id":-1.5e3,"a":[true,false,null,{},[]]})"},
        Case{R"("tab\there \"q\" \\ \/ \u00e9 \ud83d\ude00")", "\"tab\\u0009here \\\"q\\\" \\\\ / \xc3\xa9 \xf0\x9f\x98\x80\""},
        Case{"\"caf\xc3\xa9\"", "\"caf\xc3\xa9\""},
        Case{"", "error: not JSON"},
        Case{"garbage", "error: not JSON"},
        Case{"{\"a\":1", "error: unterminated"},
        Case{"{\"a\" 1}", "error: ':' expected"},
        Case{"{1: 2}", "error: object key expected"},
        Case{"[1 2]", "error: ',' expected"},
        Case{"[1,]", "error: not JSON"},
        Case{"{} {}", "error: text after the value"},
        Case{"01", "error: text after the value"},
        Case{"1.", "error: bad number"},
        Case{"12345678901234567890123456789012345678901", "error: number too long"},
        Case{"\"abc", "error: unterminated string"},
        Case{"\"a\nb\"", "error: control character in a string"},
        Case{"\"\\x\"", "error: bad escape"},
        Case{"\"\\u12\"", "error: bad \\u escape"},
        Case{"\"\\udc00\"", "error: lone surrogate"},
        Case{"\"\\ud800x\"", "error: lone surrogate"},
        Case{"\"\xff\"", "error: not UTF-8"},
        Case{"\"\xc0\xaf\"", "error: not UTF-8"},          // overlong slash
        Case{"\"\xed\xa0\x80\"", "error: not UTF-8"},      // an encoded surrogate
        Case{"\"\xe2\x82\"", "error: not UTF-8"},          // cut short
        Case{"tru", "error: not JSON"},
        Case{"nul", "error: not JSON"}));

// Exactly SRV_JSON_DEPTH_MAX levels of nesting pass and one more level is refused.
TEST(SrvJson, DepthAndSizeAreBounded)
{
    std::string ok = std::string(SRV_JSON_DEPTH_MAX, '[') + std::string(SRV_JSON_DEPTH_MAX, ']');
    EXPECT_EQ(roundTrip(ok), ok);
    std::string deep = std::string(SRV_JSON_DEPTH_MAX + 1, '[') + std::string(SRV_JSON_DEPTH_MAX + 1, ']');
    EXPECT_EQ(roundTrip(deep), "error: nested too deep");
    // Far deeper than any stack would hold is refused the same way.
    std::string abyss(1000000, '[');
    // A million open brackets with no closers must give the depth error, not "unterminated", so
    // depth is checked while descending.
    EXPECT_EQ(roundTrip(abyss), "error: nested too deep");
    // The array holds SRV_JSON_VALUES_MAX + 1 numbers, at least one value over the cap.
    std::string many = "[";
    for (int i = 0; i < SRV_JSON_VALUES_MAX; ++i)
        many += "0,";
    many += "0]";
    EXPECT_EQ(roundTrip(many), "error: too many values");
}

// A repeated key is not an error: get returns the last value given and nullptr for a key that is
// absent.
TEST(SrvJson, TheLastOfARepeatedKeyCounts)
{
    SrvJson v;
    const std::string text = R"({"cmd":"a","cmd":"b","n":3})";
    ASSERT_EQ(srvJsonParse(text.data(), text.size(), v, nullptr), 0);
    ASSERT_NE(v.get("cmd"), nullptr);
    EXPECT_EQ(v.get("cmd")->text, "b");
    EXPECT_EQ(v.get("n")->number, 3);
    EXPECT_EQ(v.get("none"), nullptr);
}

TEST(SrvJson, DisplayBytesAreWrittenAsTheirUnicodeCharacters)
{
    std::string out;
    const char bytes[] = "\x80 \x93q\x94 caf\xe9 \x01";
    srvJsonCp1252(out, bytes, sizeof bytes - 1);
    EXPECT_EQ(out, "\"\xe2\x82\xac \xe2\x80\x9cq\xe2\x80\x9d caf\xc3\xa9 \\u0001\"");
}

TEST(SrvJson, UnicodeTextsBecomeDisplayBytesWhereTheyHaveOne)
{
    std::string bytes;
    // The trailing backslash and n are two plain characters and pass through unchanged.
    EXPECT_TRUE(srvUtf8ToCp1252("\xe2\x82\xac caf\xc3\xa9 \\n", bytes));
    EXPECT_EQ(bytes, "\x80 caf\xe9 \\n");
    // False marks a character with no single display byte, or bytes that are not UTF-8.
    EXPECT_FALSE(srvUtf8ToCp1252("\xe2\x98\x83", bytes));   // a snowman has no byte
    EXPECT_FALSE(srvUtf8ToCp1252("\xc2\x81", bytes));       // nor U+0081
    EXPECT_FALSE(srvUtf8ToCp1252("\xff", bytes));
}

} // namespace
