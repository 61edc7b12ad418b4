// UTS input: the bytes a transmission sends for screens painted by UTS
// streams, by transmit mode and option.
#include "uts_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

const std::string CLEAR = "\x1b" "e" "\x1b" "M";

std::string at(int row, int col) { return std::string("\x1b\x0b") + char(0x20 + row) + char(0x20 + col) + std::string("\0\x0f", 2); }
// An FCC: M (colour; +8 without tab stop; "0" to "3" also mark a protected
// field for transmission, "4" to "7" do not) and N (0 any, 1 alphabetic,
// 3 protected).
std::string fcc(int row, int col, char m, char n) { return std::string("\x1f") + char(0x20 + row) + char(0x20 + col) + m + n; }
std::string start(int row, int col) { return std::string("\x1b\x0b") + char(0x20 + row) + char(0x20 + col) + std::string("\0\x0f", 2); }

struct Case {
    const char* name;
    std::string screen;     // UTS stream painted on a cleared 24 x 80 screen
    int row, col;           // the cursor when the operator transmits
    uint8_t mode;           // sXmit
    uint32_t options;
    std::string sent;
};

class UtsIn : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { ASSERT_TRUE(utsrig::open(r)); }
    void TearDown() override { utsrig::close(r); }
    utsrig::Rig r;
};

TEST_P(UtsIn, SendsWhatTheTerminalWould)
{
    const Case& c = GetParam();
    utsrig::feed(r, CLEAR + c.screen);
    r.fs->mcsRow = (int16_t)c.row;
    r.fs->mcsCol = (int16_t)c.col;
    r.fs->sXmit = c.mode;
    uint8_t buf[2048];
    const int n = utsIn(*r.fs, buf, sizeof buf, c.options, ' ');
    EXPECT_EQ(std::string((const char*)buf, (size_t)n), c.sent);
    EXPECT_EQ(buf[n], 0);
    EXPECT_EQ(r.fs->mcsRow, c.row) << "the cursor stays";
    EXPECT_EQ(r.fs->mcsCol, c.col);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, UtsIn,
    ::testing::Values(
        Case{"AllFromHomeWithoutSoe", "HELLO", 5, 10, 'A', 0, start(0, 0) + "HELLO\r\r\r\r\r" + std::string(10, ' ')},
        Case{"FromTheSoeOnly", at(1, 0) + "OLD" + at(2, 0) + "\x1e" "abc", 2, 4, 'V', 0, start(2, 0) + "\x1e" "abc"},
        Case{"PositionOnly", "HELLO", 3, 7, 'P', 0, start(3, 7)},
        Case{"EditedDataKeepsTheCharacters", at(2, 0) + "\x1e" "run it", 2, 7, 'V', 0x200, "run it"},
        Case{"NoStartSequence", at(2, 0) + "\x1e" "go", 2, 3, 'V', 0x10, "go"},
        Case{"UnprotectedFieldGetsItsFcc", at(0, 0) + fcc(0, 0, '0', '1') + "ab", 0, 2, 'V', 0,
             start(0, 0) + fcc(0, 0, '0', '1') + "ab"},
        Case{"ProtectedFieldIsSkippedWithOneSub", fcc(0, 0, '0', '1') + "ab" + fcc(0, 2, '4', '3') + "XYZ" + at(0, 7), 0, 7,
             'V', 0, start(0, 0) + fcc(0, 0, '0', '1') + "ab\x1a"},
        Case{"EveryCellInModeA", fcc(0, 0, '0', '1') + "ab" + fcc(0, 2, '4', '3') + "XYZ" + at(0, 5), 0, 5, 'A', 0,
             start(0, 0) + fcc(0, 0, '0', '1') + "ab" + fcc(0, 2, '0', '3') + "XYZ"},
        Case{"ChangedOnlySendsTheMarkedFieldsAlone",
             fcc(0, 0, '4', '1') + "old" + fcc(0, 5, '0', '1') + "new" + fcc(0, 9, '4', '1') + "zz" + at(0, 11), 0, 11,
             'V', 0x100000, start(0, 0) + fcc(0, 5, '0', '1') + "new\x1a"},
        Case{"WithoutChangedOnlyEveryUnprotectedFieldGoes",
             fcc(0, 0, '4', '1') + "old" + fcc(0, 5, '0', '1') + "new" + at(0, 8), 0, 8, 'V', 0,
             start(0, 0) + fcc(0, 0, '0', '1') + "old" + fcc(0, 5, '0', '1') + "new"},
        Case{"FccsRemoved", fcc(0, 0, '0', '1') + "ab" + at(0, 2), 0, 2, 'V', 0x400, start(0, 0) + "ab"},
        Case{"PreviewSkipsABlankFieldAndNamesTheNext",
             fcc(0, 0, '0', '1') + "    " + fcc(0, 4, '4', '3') + "|" + fcc(0, 5, '0', '1') + "GO  " + at(0, 9), 0, 9, 'V',
             0x80, "GO"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(UtsInWide, ColumnsFromEightyTakeTwoBytes)
{
    utsrig::Rig r;
    ASSERT_TRUE(utsrig::open(r, 24, 132));
    r.fs->mcsRow = 0;
    r.fs->mcsCol = 85;
    r.fs->sXmit = 'P';
    uint8_t buf[64];
    const int n = utsIn(*r.fs, buf, sizeof buf, 0, ' ');
    EXPECT_EQ(std::string((const char*)buf, (size_t)n), std::string("\x1b\x0b\x20\x75\x75\0\x0f", 7));
    utsrig::close(r);
}

TEST(UtsInIdent, ModeLSendsTheTerminalIdentification)
{
    utsrig::Rig r;
    ASSERT_TRUE(utsrig::open(r));
    r.fs->mcsRow = 1;
    r.fs->mcsCol = 0;
    r.fs->sXmit = 'L';
    uint8_t buf[128];
    const int n = utsIn(*r.fs, buf, sizeof buf, 0, ' ');
    const std::string sent((const char*)buf, (size_t)n);
    ASSERT_EQ(sent.size(), 6u + MCS_TERMID_LEN + 1u);
    EXPECT_EQ(sent.substr(6, 8), "UTS1.00t");
    EXPECT_EQ(sent.back(), '\0');
    utsrig::close(r);
}

// A buffer too small for the screen gets what fits, terminated.
TEST(UtsInBounds, TextIsCutAtTheCapacity)
{
    utsrig::Rig r;
    ASSERT_TRUE(utsrig::open(r));
    utsrig::feed(r, CLEAR + std::string(200, 'x'));
    r.fs->mcsRow = 3;
    r.fs->mcsCol = 0;
    r.fs->sXmit = 'A';
    uint8_t buf[32];
    std::memset(buf, 0xEE, sizeof buf);
    const int n = utsIn(*r.fs, buf, sizeof buf, 0, ' ');
    EXPECT_EQ(n, 31);
    EXPECT_EQ(buf[31], 0);
    utsrig::close(r);
}

} // namespace
