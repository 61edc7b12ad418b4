// UTS input: the bytes a transmission sends for screens painted by UTS
// streams, by transmit mode and option.
#include "uts_rig.h"

#include "term/utsxfer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Every screen case starts with this clear so it paints on an empty 24 x 80 screen.
const std::string CLEAR = "\x1b" "e" "\x1b" "M";

// Builds a cursor address: ESC VT, then the row and column each offset by 0x20, then NUL and SI.
// at(2, 0) gives ESC VT 0x22 0x20 NUL SI.
std::string at(int row, int col) { return std::string("\x1b\x0b") + char(0x20 + row) + char(0x20 + col) + std::string("\0\x0f", 2); }
// An FCC: M (colour; +8 without tab stop; "0" to "3" also mark a protected
// field for transmission, "4" to "7" do not) and N (0 any, 1 alphabetic,
// 3 protected).
std::string fcc(int row, int col, char m, char n) { return std::string("\x1f") + char(0x20 + row) + char(0x20 + col) + m + n; }
// Builds the same bytes as at(). It is used on the expected side, where those bytes are the start
// sequence utsIn sends.
std::string start(int row, int col) { return std::string("\x1b\x0b") + char(0x20 + row) + char(0x20 + col) + std::string("\0\x0f", 2); }

// One transmission: the stream to paint, the cursor and sXmit at Transmit, the options passed to
// utsIn, and the exact bytes expected.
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

// The screen is painted through the interpreter, but the cursor and sXmit are set directly, as an
// operator would leave them. utsIn gets the case's options and ' ' as its last argument. The test
// checks the bytes, a NUL after them and an unmoved cursor.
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
    // utsIn writes a NUL after the counted bytes, and that NUL is not included in n.
    EXPECT_EQ(buf[n], 0);
    EXPECT_EQ(r.fs->mcsRow, c.row) << "the cursor stays";
    EXPECT_EQ(r.fs->mcsCol, c.col);
}

// Options are raw hex words passed to utsIn as they are. In AllFromHomeWithoutSoe, mode 'A' with
// the cursor at (5,10) sends from home: HELLO, then five CRs to reach row 5, then ten spaces to
// reach column 10. Strings with embedded NULs are built with explicit lengths.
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
        Case{"EditedDataKeepsApostrophes", at(2, 0) + "\x1e" "O'BRIEN", 2, 8, 'V', 0x200, "O'BRIEN"},
        Case{"EditedEbcdicDataKeepsApostrophes", at(2, 0) + "\x1e" "O'BRIEN", 2, 8, 'V', 0x300, "O'BRIEN"},
        Case{"EbcdicAddressesAndControls", at(2, 0) + "\x1e" "ab" + fcc(2, 5, '0', '1') + "c", 2, 6, 'V', 0x100,
             std::string("\x27\x0b\x7f\x40\0\x0f\x1e" "ab\x1f\x7f\x6c\xf0\xf1" "c", 15)},
        // Column 16 is 0x30 in ASCII, 0xF0 in EBCDIC: still the narrow form.
        Case{"EbcdicWithoutFccs", fcc(0, 16, '0', '1') + "ab", 0, 18, 'V', 0x500, std::string("\x27\x0b\x40\x40\0\x0f" "ab", 8)},
        Case{"DiceAddressing", at(2, 0) + "\x1e" "go" + at(3, 0) + "on", 3, 2, 'V', 0x1000,
             std::string("\x10\x01\x03\x01\x1e" "go\x10\x04\0\0" "on", 13)},
        Case{"Upshifted", at(2, 0) + "\x1e" "go on", 2, 6, 'V', 0x80000000u, start(2, 0) + "\x1e" "GO ON"},
        Case{"PositionOnlyAfterAnSoeInCellZero", "\x1e" "HELLO", 3, 7, 'P', 0, start(3, 7)},
        Case{"PreviewSkipsABlankFieldAndNamesTheNext",
             fcc(0, 0, '0', '1') + "    " + fcc(0, 4, '4', '3') + "|" + fcc(0, 5, '0', '1') + "GO  " + at(0, 9), 0, 9, 'V',
             0x80, "GO"}),
    [](const auto& i) { return std::string(i.param.name); });

// A transmission that answers a transfer sends the transfer's records as
// they are, whatever the host asked of screen text: nothing is edited out.
TEST(UtsInTransfer, RecordsAreNotEdited)
{
    utsrig::Rig r;
    ASSERT_TRUE(utsrig::open(r));
    const std::string folder = kvxtest::scratchDir("utsin_xfer");
    std::string bytes;
    // Every byte value from 0 to 255 is written, so any editing of the records would change at
    // least one of them.
    for (int i = 0; i < 256; ++i) bytes += (char)i;
    std::FILE* f = std::fopen((folder + "/all.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // The transfer state is reset for each option set, so each run sends the same file from its
    // start.
    for (uint32_t options : {0x10u, 0x10u | 0x200u, 0x10u | 0x200u | 0x400u | 0x100u}) {
        SCOPED_TRACE(options);
        r.fs->xfer = McsXferState{};
        std::snprintf(r.fs->xfer.pcName, sizeof r.fs->xfer.pcName, "%s/all.bin", folder.c_str());
        ASSERT_EQ(mcsXferOpen(*r.fs), 0);
        std::string sent;
        // The cap of 100 calls stops a transfer that never clears xferActive. A negative result
        // adds nothing.
        for (int i = 0; i < 100 && r.fs->xferActive; ++i) {
            uint8_t buf[4096];
            const int n = utsIn(*r.fs, buf, sizeof buf, options, '_');
            sent.append((const char*)buf, (size_t)std::max(n, 0));
        }
        // The header, four records of 80 characters and one of 24 (a record
        // ends in a line feed), the host name and ETX.
        ASSERT_EQ(sent.size(), 55u + 4 * 81 + 25 + MCS_XFER_HOSTFILE_LEN + 1);
        uint8_t back[MCS_XFER_RECORD];
        std::string got;
        // Each record runs up to its line feed, and the next one starts just after it. The bound
        // of 55 + 4 * 81 + 25 covers exactly the five records after the 55-byte header.
        for (size_t at = 55; at < 55 + 4 * 81 + 25; at = sent.find('\n', at) + 1) {
            const size_t nl = sent.find('\n', at);
            // Each record is decoded into back and appended. back is reused because the decoded
            // length says how much of it is valid.
            got.append((const char*)back, (size_t)utsXferDecode6((const uint8_t*)sent.data() + at, (int)(nl - at), back));
        }
        // Only the first 256 decoded bytes are compared with the file.
        EXPECT_TRUE(got.substr(0, 256) == bytes);
    }
    utsrig::close(r);
}

TEST(UtsInWide, ColumnsFromEightyTakeTwoBytes)
{
    utsrig::Rig r;
    // On a 132-column screen with the cursor at column 85 and mode 'P', only the start sequence is
    // sent. The row stays one byte (0x20 for row 0, as in at()), but the column takes two bytes,
    // making seven in all.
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
    // 200 characters will not fit in 32 bytes. utsIn returns 31 and puts the terminator in the
    // last byte. Filling the buffer with 0xEE first shows that the NUL at buf[31] was written, not
    // left over.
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
