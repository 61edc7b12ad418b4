// The telnet option filter on received blocks: what stays as data and what
// is answered.
#include "net/telnet.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a byte vector from int literals; the cast keeps only the low eight bits, so values
// outside 0..255 would not keep their value.
Bytes bytes(std::initializer_list<int> list)
{
    Bytes b;
    for (int v : list) b.push_back((uint8_t)v);
    return b;
}
// Copies the string's characters as bytes, with no terminating zero.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Joins the parts in the order given; an empty part adds nothing.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Send callback for telnetFilter. The context must point at a std::vector<Bytes>. Each call
// appends one reply as its own element, so the tests can compare replies one by one and in order.
// It reports all n bytes as sent.
int record(void* context, const uint8_t* b, int n)
{
    auto* sent = static_cast<std::vector<Bytes>*>(context);
    sent->emplace_back(b, b + n);
    return n;
}

// The answer expected to a terminal-type SEND: a subnegotiation for option 24, code 0, the name
// "korvex", then IAC SE. The single-block, mixed and split cases all share it.
const Bytes termTypeIs = cat({bytes({0xFF, 0xFA, 24, 0}), text("korvex"), bytes({0xFF, 0xF0})});

// One table row: the received block, the bytes the filter must leave at the front of the buffer,
// and the replies it must send.
struct FilterCase {
    const char* name;
    Bytes in;
    Bytes data;                 // what the filter leaves
    std::vector<Bytes> replies; // what it sends, in order
};

// Each row is run on its own copy of in. DO for terminal type is answered WILL and DO for any
// other option WONT. WILL for 37 or 38 is refused with DONT; other WILL, WONT and DONT vanish
// unanswered. IAC IAC is one data byte, and IAC before an unknown command byte drops only the IAC.
// Without a carry pointer, a command cut off by the end of the block is dropped along with the
// rest of it.
std::vector<FilterCase> filterCases()
{
    return {
        {"DoTerminalType", bytes({0xFF, 0xFD, 24}), {}, {bytes({0xFF, 0xFB, 24})}},
        {"DoOtherOption", bytes({0xFF, 0xFD, 1}), {}, {bytes({0xFF, 0xFC, 1})}},
        {"TerminalTypeSend", bytes({0xFF, 0xFA, 24, 1, 0xFF, 0xF0}), {}, {termTypeIs}},
        {"OtherSubnegotiationIgnored", bytes({0xFF, 0xFA, 31, 1, 0xFF, 0xF0}), {}, {}},
        {"WillWontDontIgnored", cat({text("a"), bytes({0xFF, 0xFB, 1, 0xFF, 0xFC, 3, 0xFF, 0xFE, 5}), text("b")}),
         text("ab"), {}},
        {"EncryptionOfferRefused", bytes({0xFF, 0xFB, 38}), {}, {bytes({0xFF, 0xFE, 38})}},
        {"AuthenticationOfferRefused", bytes({0xFF, 0xFB, 37}), {}, {bytes({0xFF, 0xFE, 37})}},
        {"SubnegotiationEnd", cat({text("x"), bytes({0xFF, 0xF0}), text("y")}), text("xy"), {}},
        {"OtherCommandDropsIacOnly", cat({bytes({0xFF, 0xF1}), text("z")}), cat({bytes({0xF1}), text("z")}), {}},
        {"EscapedIacIsData", cat({text("a"), bytes({0xFF, 0xFF}), text("b")}), cat({text("a"), bytes({0xFF}), text("b")}),
         {}},
        {"IacAtEndDropped", cat({text("login:"), bytes({0xFF})}), text("login:"), {}},
        {"IncompleteDoDropped", cat({text("ok"), bytes({0xFF, 0xFD})}), text("ok"), {}},
        {"IncompleteSubnegotiationDropsTail", cat({text("p"), bytes({0xFF, 0xFA, 24, 1, 0xFF})}), text("p"), {}},
        {"PlainDataUnchanged", text("Debian GNU/Linux 12\r\n"), text("Debian GNU/Linux 12\r\n"), {}},
        // What inetutils telnetd opens with.
        {"TelnetdOpening",
         bytes({0xFF, 0xFB, 38, 0xFF, 0xFD, 24, 0xFF, 0xFD, 32, 0xFF, 0xFD, 35, 0xFF, 0xFD, 39, 0xFF, 0xFD, 36}),
         {},
         {bytes({0xFF, 0xFE, 38}), bytes({0xFF, 0xFB, 24}), bytes({0xFF, 0xFC, 32}), bytes({0xFF, 0xFC, 35}),
          bytes({0xFF, 0xFC, 39}), bytes({0xFF, 0xFC, 36})}},
        {"CommandsBetweenData",
         cat({text("one"), bytes({0xFF, 0xFD, 24}), text("two"), bytes({0xFF, 0xFA, 24, 1, 0xFF, 0xF0}), text("three")}),
         text("onetwothree"),
         {bytes({0xFF, 0xFB, 24}), termTypeIs}},
    };
}

// Makes gtest name a failing case by its name instead of dumping its byte vectors.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class TelnetFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(TelnetFilter, LeavesDataAndAnswers)
{
    const FilterCase& c = GetParam();
    // The filter rewrites the buffer in place, so it gets a copy. Its result counts the data bytes
    // left at the front.
    Bytes buf = c.in;
    std::vector<Bytes> sent;
    int left = telnetFilter(buf.data(), (int)buf.size(), record, &sent);
    // A negative count would make the slice below invalid, so the test stops here.
    ASSERT_GE(left, 0);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + left), c.data);
    EXPECT_EQ(sent, c.replies);
}

// Each case's name becomes the test's suffix, so names must be unique valid identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, TelnetFilter, testing::ValuesIn(filterCases()),
                         [](const testing::TestParamInfo<FilterCase>& i) { return std::string(i.param.name); });

TEST(TelnetFilterCount, NothingReceivedIsPassedThrough)
{
    // A zero count returns 0 and a negative count is returned unchanged; neither sends anything.
    // The one-byte array only supplies a valid pointer.
    uint8_t b[1] = {0};
    std::vector<Bytes> sent;
    EXPECT_EQ(telnetFilter(b, 0, record, &sent), 0);
    EXPECT_EQ(telnetFilter(b, -1, record, &sent), -1);
    EXPECT_TRUE(sent.empty());
}

// A command cut by the end of a read is held back and completed by the next
// one: nothing of it shows as data and its answer still goes out.
TEST(TelnetFilterSplit, CommandCutByTheReadIsCarriedToTheNext)
{
    // One split: the first read, the second read, the data expected across both, and the replies
    // expected.
    struct Cut {
        Bytes first, second, data;
        std::vector<Bytes> replies;
    };
    // The splits are: a lone IAC before DO; IAC DO before its option; a subnegotiation without its
    // end; and IAC followed by IAC in the next read, which must join into one data byte 0xFF.
    const Cut cuts[] = {
        {cat({text("ab"), bytes({0xFF})}), cat({bytes({0xFD, 24}), text("cd")}), text("abcd"), {bytes({0xFF, 0xFB, 24})}},
        {cat({text("ab"), bytes({0xFF, 0xFD})}), cat({bytes({24}), text("cd")}), text("abcd"), {bytes({0xFF, 0xFB, 24})}},
        {cat({text("x"), bytes({0xFF, 0xFA, 24})}), cat({bytes({1, 0xFF, 0xF0}), text("y")}), text("xy"), {termTypeIs}},
        {cat({text("x"), bytes({0xFF})}), cat({bytes({0xFF}), text("y")}), cat({text("x"), bytes({0xFF}), text("y")}), {}},
    };
    for (const Cut& c : cuts) {
        std::vector<Bytes> sent;
        Bytes buf = c.first;
        // Starts at -1 so the assertions below prove that the filter wrote it.
        int held = -1;
        int data = telnetFilter(buf.data(), (int)buf.size(), record, &sent, &held);
        ASSERT_GE(data, 0);
        // The held bytes lie right after the data bytes in buf. The test requires at least one and
        // at most TN_CARRY_MAX of them, which bounds what a caller must keep between reads.
        ASSERT_GT(held, 0);
        ASSERT_LE(held, TN_CARRY_MAX);
        // The next read is the held tail followed by the new bytes, as a caller would build it.
        Bytes next(buf.begin() + data, buf.begin() + data + held);
        Bytes shown(buf.begin(), buf.begin() + data);
        next.insert(next.end(), c.second.begin(), c.second.end());
        int more = telnetFilter(next.data(), (int)next.size(), record, &sent, &held);
        // Once the cut command completes, nothing stays held.
        EXPECT_EQ(held, 0);
        shown.insert(shown.end(), next.begin(), next.begin() + more);
        EXPECT_EQ(shown, c.data);
        EXPECT_EQ(sent, c.replies);
    }
}

// Where a window size is kept, NAWS is offered when the host asks and
// withdrawn when it says DONT; the size goes as two 16-bit numbers, width
// first, with a 0xFF byte doubled.
TEST(TelnetNaws, AskedForAndWithdrawn)
{
    std::vector<Bytes> sent;
    Bytes in = cat({text("a"), bytes({0xFF, 0xFD, 31}), text("b")});
    int naws = -1;
    ASSERT_EQ(telnetFilter(in.data(), (int)in.size(), record, &sent, nullptr, &naws), 2);
    EXPECT_EQ(naws, 1);
    EXPECT_EQ(sent, std::vector<Bytes>{bytes({0xFF, 0xFB, 31})});
    in = bytes({0xFF, 0xFE, 31});
    sent.clear();
    ASSERT_EQ(telnetFilter(in.data(), (int)in.size(), record, &sent, nullptr, &naws), 0);
    EXPECT_EQ(naws, 0);
    EXPECT_TRUE(sent.empty());
}

TEST(TelnetNaws, SizeSubnegotiation)
{
    uint8_t out[TN_NAWS_MAX];
    int n = telnetNaws(24, 80, out);
    EXPECT_EQ(Bytes(out, out + n), bytes({0xFF, 0xFA, 31, 0, 80, 0, 24, 0xFF, 0xF0}));
    n = telnetNaws(255, 511, out);
    EXPECT_EQ(Bytes(out, out + n), bytes({0xFF, 0xFA, 31, 1, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xF0}));
}

} // namespace
