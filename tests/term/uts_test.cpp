// The UTS interpreter beyond the case table: splitting a stream into blocks
// at item boundaries, blocks cut anywhere, colour letters, the transfer
// diversion and the print text.
#include "uts_rig.h"

#include "term/utsxfer.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using utsrig::Rig;

// Each test starts with a 24 x 80 screen and zero options. Tests that reopen in the middle reuse
// the same Rig, which open resets.
class Uts : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(utsrig::open(r)); }
    void TearDown() override { utsrig::close(r); }
    Rig r;
};

// Items that paint without ending the block or deferring anything.
std::vector<std::string> itemPool() {
    // Every entry is a complete item, so a stream joined from them can be split at any entry
    // boundary without cutting an escape, FCC or DICE sequence.
    return {
        "hello",        "\x1f\"*@@",     "\x1f!!AC",       "\x1f$\x20@Cx",  "\x1f\"\x75\x70@@",
        std::string("\x1b\x0b%%\0\x0f", 6), "\r",         "\x1e",          "\x1b$",
        "\x1b ",        "\x1bK",         "\x1b""a",        "\x1b""b",       "\x1b""e",
        "\x1b""f",      "\x1b""g",       "\x1b""h",        "\x1b""i",       "\x1b""j",
        "\x1b""k",      "\x1b""y",       "\x1b""z",        "\x1b\t",        "\t",
        std::string("\x10\x01\x03\x05", 4), std::string("\x10\x08\x01\x02", 4),
        std::string("\x10\x07\x00\x04", 4), std::string("\x10\x09\x05\x06", 4),
        "\x0e",         "\x0f",          "\x19@C",         "\x1b[",         "\x1bM",
        "xyz",          "\x1b""e\x1bM",
    };
}

// Concatenates items from index from up to but not including to. from == to gives an empty string,
// which the split test feeds at cut 0 and at the last cut.
std::string join(const std::vector<std::string>& items, size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to; ++i) s += items[i];
    return s;
}

// Twelve rounds of 30 random items. For every cut from 0 to 30, feeding the two halves as separate
// blocks must give exactly the state of feeding the stream in one call. The fixed seed makes a
// failing round repeatable.
TEST_F(Uts, SplittingBetweenItemsPaintsTheSameScreen) {
    const auto pool = itemPool();
    std::mt19937 rng(1234);
    for (int round = 0; round < 12; ++round) {
        std::vector<std::string> items;
        for (int i = 0; i < 30; ++i) items.push_back(pool[rng() % pool.size()]);
        // Reopening resets the screen and forms state, so no run inherits anything from the one
        // before.
        utsrig::open(r);
        utsrig::feed(r, "\x1b""e\x1bM");
        utsrig::feed(r, join(items, 0, items.size()));
        const std::string whole = utsrig::state(r);
        for (size_t cut = 0; cut <= items.size(); ++cut) {
            utsrig::open(r);
            utsrig::feed(r, "\x1b""e\x1bM");
            utsrig::feed(r, join(items, 0, cut));
            utsrig::feed(r, join(items, cut, items.size()));
            ASSERT_EQ(utsrig::state(r), whole) << "round " << round << " cut after item " << cut;
        }
    }
}

TEST_F(Uts, BlocksCutAnywhereStayOnTheScreenAndTheStateStaysUsable) {
    using namespace std::string_literals;
    // The s suffix makes these std::string literals, so the embedded "\0" is kept. A plain char
    // pointer would end the stream there.
    const std::string stream = "\x1b""e\x1bM\x1f\"*@@abc\x1f$\x20@Cx\x1b\x0b%%\0\x0fZ"s +
                               "\x10\x09\x03\x04\x10\x05\x01\x02\x1b""j\x1b""k\x1b""y\x19@C\x0e\x0f"s;
    utsrig::feed(r, stream);
    const std::string whole = utsrig::state(r);
    // Unlike the item split, these cuts fall inside escapes, FCC addresses and DICE counts. The
    // state after a split only has to keep the cursor on the screen, and then the whole stream fed
    // again, which starts with a clear, must restore the one-call state.
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        utsrig::open(r);
        utsrig::feed(r, stream.substr(0, cut));
        utsrig::feed(r, stream.substr(cut));
        ASSERT_GE(r.fs->mcsRow, 0);
        ASSERT_LT(r.fs->mcsRow, r.rows);
        ASSERT_GE(r.fs->mcsCol, 0);
        ASSERT_LT(r.fs->mcsCol, r.cols);
        // A clear and the whole stream again give the screen of a fresh run.
        utsrig::feed(r, stream);
        ASSERT_EQ(utsrig::state(r), whole) << "cut at byte " << cut;
    }
}

TEST_F(Uts, ExtendedFccPaintsTheColourLetters) {
    // FCC rows and columns are offset by 0x20, so "!!" is row 1 column 1 and "\"!" is row 2 column
    // 1. The first field's colour then runs from (1,1) to the end of row 1.
    utsrig::feed(r, "\x1b""e\x1bM\x1f!!\x20@@\x4a\x1f\"!@@");
    const int a = utsrig::attrAt(1, 1);
    EXPECT_GE(a, 28) << "an on-demand colour pair";
    for (int col = 1; col < 80; ++col) EXPECT_EQ(utsrig::attrAt(1, col), a);
    EXPECT_EQ(utsrig::attrAt(2, 1), CU_ATTR_MCS_NORMAL);
    EXPECT_EQ(utsrig::attrAt(1, 0), CU_ATTR_MCS_NORMAL);
}

TEST_F(Uts, ReceiveTransferDivertsInsteadOfPainting) {
    utsrig::feed(r, "\x1b""e\x1bM");
    const std::string path = kvxtest::scratchDir("uts_divert") + "/recv.txt";
    // The receive file's name goes into xfer.pcName before the transfer starts; snprintf truncates
    // it to the field's size.
    std::snprintf(r.fs->xfer.pcName, sizeof r.fs->xfer.pcName, "%s", path.c_str());
    ASSERT_EQ(utsXferStartReceive(*r.fs), 0);
    // The text goes to the file, not the screen. The line feed and tab are stored as bytes, and
    // ETB ends the block without ending the transfer.
    utsrig::feed(r, "line one\nline two\tx\x17");
    EXPECT_EQ(utsrig::rowText(0), std::string(80, ' '));
    EXPECT_EQ(r.fs->recCount, 1);
    EXPECT_EQ(r.fs->sXmit, 0) << "ETB keeps the transfer open";
    EXPECT_EQ(r.gateRuns, 0);
    // A block without ETB ends the transfer and queues Transmit.
    utsrig::feed(r, "last");
    EXPECT_EQ(r.gateRuns, 1);
    EXPECT_EQ(utsrig::rowText(0), std::string(80, ' '));
    EXPECT_EQ(r.fs->xferActive, 0);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char got[64] = {};
    const size_t n = std::fread(got, 1, sizeof got, f);
    std::fclose(f);
    // The file holds both blocks joined, with no ETB in it.
    EXPECT_EQ(std::string(got, n), "line one\nline two\txlast");
}

// An active transfer in mode '3' is set directly. The block is neither painted nor kept open: the
// gate runs once and sXmit is back to 0.
TEST_F(Uts, NakModeSkipsTheBlockAndRequeuesTransmit) {
    utsrig::feed(r, "\x1b""e\x1bM");
    r.fs->xferActive = 1;
    r.fs->xferMode = '3';
    utsrig::feed(r, "not shown\x11");
    EXPECT_EQ(utsrig::rowText(0), std::string(80, ' '));
    EXPECT_EQ(r.gateRuns, 1);
    EXPECT_EQ(r.fs->sXmit, 0);
}

// With promptChar '>', the block that ends with the prompt and ETX runs the gate once and leaves
// xferMode at 'X'. A later block without the prompt runs no gate and moves xferMode to 'P'.
TEST_F(Uts, SendTransferWaitsForThePrompt) {
    r.fs->xferActive = 1;
    r.fs->xferMode = 'X';
    r.fs->promptChar = '>';
    utsrig::feed(r, "ready>\x03");
    EXPECT_EQ(r.gateRuns, 1);
    EXPECT_EQ(r.fs->xferMode, 'X');
    utsrig::feed(r, "busy");
    EXPECT_EQ(r.gateRuns, 1);
    EXPECT_EQ(r.fs->xferMode, 'P');
}

TEST_F(Uts, DoEscReturnsTheLastByteItTook) {
    utsrig::feed(r, "\x1b""e\x1bM");
    const uint8_t esc[] = {0x1B, 'K', 0x1B, 0x0B, '%', '%', 0, 0x0F, 'x', 0x1B};
    // The fourth argument is the ESC's index, and the result is the index of the last byte
    // consumed: ESC K at 0 ends at 1. The six-byte cursor address at 2 ends at 7 and moves the
    // cursor to row 5.
    EXPECT_EQ(utsDoEsc(*r.fs, false, esc, 0, 10), 1);
    EXPECT_EQ(utsDoEsc(*r.fs, false, esc, 2, 10), 7);
    EXPECT_EQ(r.fs->mcsRow, 5);
    EXPECT_EQ(utsDoEsc(*r.fs, false, esc, 9, 10), 9) << "an ESC at the end takes only itself";
    const uint8_t etx[] = {0x1B, 0x03};
    // ESC followed by ETX consumes only the ESC, leaving the ETX for the caller.
    EXPECT_EQ(utsDoEsc(*r.fs, false, etx, 0, 2), 0);
    const uint8_t ebc[] = {0x27, 0x85};
    r.fs->mcsRow = 3;
    // With the EBCDIC flag set, ESC arrives as 0x27 and its letter in EBCDIC. Both bytes are
    // consumed and the row goes from 3 to 0.
    EXPECT_EQ(utsDoEsc(*r.fs, true, ebc, 0, 2), 1);
    EXPECT_EQ(r.fs->mcsRow, 0);
}

// The block's print hands the hook each row with trailing spaces dropped and CR LF after it. With
// the two print option bits cleared, utsPrintScreen joins the rows with no line ends. Without a
// hook it returns a negative value.
TEST_F(Uts, PrintDropsTrailingSpacesOfEachRow) {
    utsrig::feed(r, "\x1b""e\x1bM\x1e""ab   \rcd\x12");
    ASSERT_EQ(r.printed.size(), 1u);
    EXPECT_EQ(r.printed[0], "ab\r\ncd\r\n");
    r.fs->termOptions &= ~(UTSO_LINEPRINT | UTSO_TRANSPRINT);
    EXPECT_EQ(utsPrintScreen(*r.fs), 0);
    EXPECT_EQ(r.printed.back(), "abcd");
    r.fs->printHook = nullptr;
    EXPECT_LT(utsPrintScreen(*r.fs), 0);
}

TEST_F(Uts, UninitialisedStateIsPreparedFirst) {
    // A fresh McsFormsState has no map. The first block must prepare it: the map appears, fillChar
    // is reset to a space and the text still paints.
    r.fs = std::make_unique<McsFormsState>();
    r.fs->fillChar = 3;
    utsrig::feed(r, "\x1b""e\x1bMok");
    ASSERT_TRUE(r.fs->map);
    EXPECT_EQ(r.fs->fillChar, ' ');
    EXPECT_EQ(utsrig::rowText(0).substr(0, 2), "ok");
}

TEST_F(Uts, NullAndEmptyBlocksDoNothingHarmful) {
    // A null block with a positive or negative length, and a lone FCC byte whose address never
    // comes, must leave the cursor on the screen.
    utsOut(*r.fs, nullptr, 5);
    utsOut(*r.fs, nullptr, -1);
    const uint8_t one = 0x1F;
    utsOut(*r.fs, &one, 1);
    EXPECT_GE(r.fs->mcsRow, 0);
    EXPECT_LT(r.fs->mcsRow, r.rows);
}

}  // namespace
