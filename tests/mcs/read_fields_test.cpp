// Reading the data fields of a forms screen back into the message text:
// format items, screen cells and map, cursor and start-of-entry mark, and
// the message area before, against the text, its length and capacity after.
#include "common/codes.h"
#include "core/cuscr_fixture.h"
#include "mcs/mcsfmt.h"
#include "mcs/mcsread.h"
#include "term/uts.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Item bits as the tests set them.
constexpr uint32_t PROT = 0x8000, BIT13 = 0x2000, BIT20 = 0x100000, INIT = 0x400000, BIT23 = 0x800000;

// Builds a literal item: a byte holding the text length, then 0x13 and 0, then the text itself, so
// a literal can carry at most 255 bytes.
Bytes lit(const std::string& t) {
    Bytes b = {(uint8_t)t.size(), 0x13, 0};
    b.insert(b.end(), t.begin(), t.end());
    return b;
}
// A run of blank columns packed into one byte; n above 63 would run into the 0xC0 bits, which is
// why the right-edge case reaches column 76 as blanks(63) plus blanks(13).
Bytes blanks(int n) { return {(uint8_t)(0xC0 | n)}; }
// Ends a row; the first byte says how many more times the row is repeated, as
// RepeatedRowIsReadTwice uses with endRow(1).
Bytes endRow(int again = 0) { return {(uint8_t)again, 0x14, 0}; }
// Packs the field into three little-endian bytes: length in bits 0 to 7, kind in bits 8 to 15,
// then the item bits, with INIT added when an initial value follows. For example, fld(2, 6) gives
// 06 02 00, and bits above 23 are lost.
Bytes fld(int kind, int len, uint32_t bits = 0, const std::string& initial = "") {
    const uint32_t w = (uint32_t)len | ((uint32_t)kind << 8) | bits | (initial.empty() ? 0 : INIT);
    Bytes b = {(uint8_t)w, (uint8_t)(w >> 8), (uint8_t)(w >> 16)};
    b.insert(b.end(), initial.begin(), initial.end());
    return b;
}
// A masked field: n digits, d decimals, the sign style of the descriptor.
Bytes masked(const std::string& mask, int n, int d, int sign, uint32_t bits = 0) {
    // Same layout as fld, but with four word bytes and then the digit count. For
    // masked("ZZ,ZZ9.99-", 7, 2, 2) the word is 0x22000C0A, giving bytes 0A 0C 00 22 07 before the
    // ten mask bytes. Kind 12 is fixed, decimals sit at bit 24 and the sign style at bit 28.
    const uint32_t w = (uint32_t)mask.size() | (12u << 8) | bits | ((uint32_t)d << 24) | ((uint32_t)sign << 28);
    Bytes b = {(uint8_t)w, (uint8_t)(w >> 8), (uint8_t)(w >> 16), (uint8_t)(w >> 24), (uint8_t)n};
    b.insert(b.end(), mask.begin(), mask.end());
    return b;
}
// A switch-list item: the byte count, 0x1F and the sub-type, then the bytes. Sub-type 2 is skipped
// and 5 is carried into the text, per SwitchListsSkipOrCarryBytes.
Bytes swlist(int sub, const std::string& bytes) {
    Bytes b = {(uint8_t)bytes.size(), 0x1F, (uint8_t)sub};
    b.insert(b.end(), bytes.begin(), bytes.end());
    return b;
}

// Lays out a zeroed header, then the items in order. The ma-data and stream length are stored
// big-endian, and the options as three little-endian bytes. The stream length counts only the item
// bytes after MCS_FMT_HDRSIZE, so any 20-byte prefix is too short to hold a format.
Bytes format(const std::vector<Bytes>& items, int maData, uint32_t options) {
    Bytes f(MCS_FMT_HDRSIZE, 0);
    for (const Bytes& it : items) f.insert(f.end(), it.begin(), it.end());
    const int stream = (int)f.size() - MCS_FMT_HDRSIZE;
    std::memcpy(f.data() + FH_LIBRARY, "ZEN$Y$  READ1   ", 16);
    f[FH_OPTIONS] = (uint8_t)options;
    f[FH_OPTIONS + 1] = (uint8_t)(options >> 8);
    f[FH_OPTIONS + 2] = (uint8_t)(options >> 16);
    f[FH_FIRSTROW] = 1;
    f[FH_MADATA] = (uint8_t)(maData >> 8);
    f[FH_MADATA + 1] = (uint8_t)maData;
    f[FH_STREAMLEN] = (uint8_t)(stream >> 8);
    f[FH_STREAMLEN + 1] = (uint8_t)stream;
    return f;
}

// Text placed on the screen at row and column. Unprotected runs get their map bytes cleared;
// protected ones keep the map that mcsinit left.
struct Cells {
    int row, col;
    std::string text;
    bool unprotected = true;
};

// A screen position. In Case, a row of -1 for soe means no start-of-entry mark is set.
struct Pos {
    int row, col;
};

// One read scenario. Any field left out takes the default shown, so each case names only what
// differs from an unprotected, non-compact read of rows 0 to 23 with ma-data 200.
struct Case {
    const char* name = "";
    std::vector<Bytes> items = {};
    std::vector<Cells> screen = {};
    Pos cursor = {0, 0};
    std::string before = "";            // message text before
    std::string after = "";             // text after
    int capacity = -1;                  // -1: the format's ma-data
    Pos soe = {-1, -1};
    char fill = '_';
    char outKind = ' ';
    bool compact = false;
    uint32_t options = 0;
    int maData = 200;
    uint8_t signStyle = 112;
    uint8_t decimal = '.';
    uint8_t align = 0;
    uint32_t termOptions = 0;
    std::vector<int> modified = {};     // field numbers marked modified
    int firstRow = 0;
    int lastRow = 23;
};

// Each case is traced by hand. In the first one, the cursor at column 4 falls inside the
// six-column field that starts at column 2. The read takes "ABC", pads it with blanks to six bytes
// and never reaches the second field.
const Case kCases[] = {
    {.name = "CursorInsideAFieldEndsTheText",
     .items = {lit("N:"), fld(2, 6), lit(" X:"), fld(2, 4)},
     .screen = {{0, 2, "ABCDEF"}, {0, 11, "WXYZ"}},
     .cursor = {0, 4},
     .before = "hhhhhhhhhh",
     .after = "ABC   "},
    {.name = "FieldsBeforeTheStartOfEntryKeepTheHostBytes",
     .items = {lit("A:"), fld(2, 4), endRow(), lit("B:"), fld(9, 4), endRow(), lit("C:"), fld(2, 4)},
     .screen = {{0, 2, "scr1"}, {1, 2, "5678"}, {2, 2, "scr3"}},
     .cursor = {2, 6},
     .before = "HOST12a4xxxx",
     .after = "HOST1204scr3",
     .soe = {2, 0}},
    {.name = "NumericDisplayBecomesPlainDigits",
     .items = {fld(9, 8)},
     .screen = {{0, 0, " 1,234.5"}},
     .cursor = {0, 8},
     .after = "00001234"},
    {.name = "DecimalCommaSwapsTheSeparators",
     .items = {fld(9, 8)},
     .screen = {{0, 0, "1.234,56"}},
     .cursor = {0, 8},
     .after = "00001234",
     .decimal = ','},
    {.name = "MaskedNegativeGetsLetterOverpunch",
     .items = {masked("ZZ,ZZ9.99-", 7, 2, 2)},
     .screen = {{0, 0, "-12.5_____"}},
     .cursor = {0, 10},
     .after = "000125}",
     .signStyle = 96},
    {.name = "MaskedNegativeGetsZonedOverpunch",
     .items = {masked("ZZ,ZZ9.99-", 7, 2, 2)},
     .screen = {{0, 0, "    12.50-"}},
     .cursor = {0, 10},
     .after = "000125p"},
    {.name = "MaskedWithoutSignStyleDropsTheSign",
     .items = {masked("ZZ,ZZ9.99-", 7, 2, 0)},
     .screen = {{0, 0, "    12.50-"}},
     .cursor = {0, 10},
     .after = "0001250"},
    {.name = "EmptyBlankWhenZeroFieldStaysBlank",
     .items = {fld(9, 4, BIT13), fld(9, 4)},
     .screen = {{0, 0, "________"}},
     .cursor = {0, 8},
     .after = "    0000"},
    {.name = "TerminalOptionMovesBlankWhenZeroToBit20",
     .items = {fld(9, 4, BIT13), fld(9, 4, BIT20)},
     .screen = {{0, 0, "________"}},
     .cursor = {0, 8},
     .after = "0000    ",
     .termOptions = 0x10},
    {.name = "HashFillByteReadsAsUnderscore",
     .items = {fld(2, 6)},
     .screen = {{0, 0, "A#B___"}},
     .cursor = {0, 6},
     .after = "A#B   ",
     .fill = '#'},
    {.name = "StarInitialValueBlanksStars",
     .items = {fld(2, 4, 0, "*..."), fld(2, 4)},
     .screen = {{0, 0, "ab**cd**"}},
     .cursor = {0, 8},
     .after = "ab  cd**",
     .fill = ' '},
    {.name = "CompactLeavesOutProtectedUntouchedBit15",
     .items = {fld(2, 10, PROT), lit(":"), fld(2, 4)},
     .screen = {{0, 0, "PROTECTED!", false}, {0, 11, "data"}},
     .cursor = {0, 15},
     .before = "hostbytes0----",
     .after = "data",
     .capacity = 4,
     .compact = true,
     .maData = 14},
    {.name = "CompactLeavesOutAMaskedFieldByItsDigitCount",
     .items = {masked("ZZ,ZZ9.99-", 7, 2, 2, PROT), fld(2, 2)},
     .screen = {{0, 0, "     1.00 ", false}, {0, 10, "ok"}},
     .cursor = {0, 12},
     .before = "0000100xx",
     .after = "ok",
     .capacity = 93,
     .compact = true,
     .maData = 100},
    {.name = "WithoutCompactProtectedMaskedFieldIsNormalised",
     .items = {masked("ZZ,ZZ9.99-", 7, 2, 2, PROT), fld(2, 2)},
     .screen = {{0, 0, "     1.00 ", false}, {0, 10, "ok"}},
     .cursor = {0, 12},
     .before = "00 01xpxx",
     .after = "000010pok",
     .maData = 100},
    {.name = "WithoutCompactProtectedUntouchedKeepsHostBytes",
     .items = {fld(2, 10, PROT), lit(":"), fld(2, 4)},
     .screen = {{0, 0, "PROTECTED!", false}, {0, 11, "data"}},
     .cursor = {0, 15},
     .before = "hostbytes0----",
     .after = "hostbytes0data",
     .maData = 14},
    {.name = "ModifiedProtectedFieldIsRead",
     .items = {fld(2, 4, PROT), fld(2, 4, PROT)},
     .screen = {{0, 0, "one1two2", false}},
     .cursor = {0, 8},
     .before = "xxxxyyyy",
     .after = "one1yyyy",
     .modified = {1}},
    {.name = "Bit23ReadsAProtectedField",
     .items = {fld(2, 4, PROT | BIT23)},
     .screen = {{0, 0, "sent", false}},
     .cursor = {0, 4},
     .before = "xxxx",
     .after = "sent",
     .compact = true},
    {.name = "RightJustifiedKind6",
     .items = {fld(6, 5)},
     .screen = {{0, 0, "AB___"}},
     .cursor = {0, 5},
     .after = "   AB"},
    {.name = "UpshiftKindsAreUpperCasedTransmittedOrNot",
     .items = {fld(1, 4), fld(2, 4), endRow(), fld(5, 4)},
     .screen = {{0, 0, "scrnscrn"}, {1, 0, "xy__"}},
     .cursor = {1, 4},
     .before = "ab-dab-d----",
     .after = "AB-Dab-d  XY",
     .soe = {1, 0}},
    {.name = "CompactKeepsUntransmittedBytesAsTheyAre",
     .items = {fld(1, 4), fld(9, 4), endRow(), fld(2, 4)},
     .screen = {{0, 0, "abcd5555"}, {1, 0, "last"}},
     .cursor = {1, 4},
     .before = "host1x3-....",
     .after = "host1x3-last",
     .soe = {1, 0},
     .compact = true},
    {.name = "NormalisedNumericKeepsASignCharacter",
     .items = {fld(9, 4), fld(9, 4), fld(9, 4), fld(9, 4, BIT13), masked("ZZ9", 3, 0, 1)},
     .screen = {},
     .cursor = {1, 0},
     .before = "12}4-x3p12a+    7a9",
     .after = "1204003p1200    709"},
    {.name = "NormalisedLetterSignsUnderStyle96",
     .items = {fld(9, 3), fld(9, 3), fld(9, 3)},
     .screen = {},
     .cursor = {1, 0},
     .before = "12}1-R12p",
     .after = "12}10R120",
     .signStyle = 96},
    {.name = "ReadToEndOptionTakesEveryField",
     .items = {fld(2, 3), endRow(), fld(2, 3)},
     .screen = {{0, 0, "one"}, {1, 0, "two"}},
     .cursor = {0, 0},
     .after = "onetwo",
     .options = FMTOPT_READTOEND},
    {.name = "OutputKindATakesEveryField",
     .items = {fld(2, 3), endRow(), fld(2, 3)},
     .screen = {{0, 0, "one"}, {1, 0, "two"}},
     .cursor = {0, 0},
     .after = "onetwo",
     .outKind = 'A'},
    {.name = "AlignmentFourBlanksTheGapsUnderOption",
     .items = {fld(2, 3), fld(2, 2), fld(2, 4)},
     .screen = {{0, 0, "abcdeWXYZ"}},
     .cursor = {0, 9},
     .before = "########",
     .after = "abc de  WXYZ",
     .align = 4,
     .termOptions = 0x20},
    {.name = "AlignmentFourKeepsTheGapsWithoutOption",
     .items = {fld(2, 3), fld(2, 2)},
     .screen = {{0, 0, "abcde"}},
     .cursor = {0, 5},
     .before = "xxxxxxxx",
     .after = "abcxdexx",
     .align = 4},
    {.name = "SwitchListsSkipOrCarryBytes",
     .items = {swlist(2, "ab"), swlist(5, "K9"), fld(2, 2)},
     .screen = {{0, 0, "zz"}},
     .cursor = {0, 2},
     .before = "HHhh",
     .after = "HHK9zz"},
    {.name = "Kind0FieldTakesNoColumnsButANumber",
     .items = {fld(0, 5), fld(2, 2, PROT), fld(2, 2, PROT)},
     .screen = {{0, 0, "abcd", false}},
     .cursor = {0, 4},
     .before = "xxyy",
     .after = "xxcd",
     .modified = {3}},
    {.name = "RepeatedRowIsReadTwice",
     .items = {lit(">"), fld(2, 3), endRow(1)},
     .screen = {{0, 1, "r0a"}, {1, 1, "r1b"}},
     .cursor = {1, 4},
     .after = "r0ar1b"},
    {.name = "FieldCutAtTheRightEdge",
     .items = {blanks(63), blanks(13), fld(2, 8)},
     .screen = {{0, 76, "edge"}},
     .cursor = {1, 0},
     .before = "12345678",
     .after = "edge    "},
    {.name = "FormatBelowTheFirstRowAndStopsAtLastRow",
     .items = {fld(2, 2), endRow(), fld(2, 2), endRow(), fld(2, 2)},
     .screen = {{5, 0, "aa"}, {6, 0, "bb"}, {7, 0, "cc"}},
     .cursor = {7, 2},
     .after = "aabb",
     .firstRow = 5,
     .lastRow = 6},
};

// Every case and state test starts from a blank 24 by 80 grid, a freshly initialised forms state
// and a message area of blanks.
class ReadFields : public CuScreenTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        CuScreenTest::SetUp();
        openGrid(0, 24, 80);
        ASSERT_EQ(cuSelect(0), 0);
        // mcsinit must run after the grid is selected. Without it, the state has no map, and reads
        // fail with MCS_READ_NOMAP as a bare McsFormsState does.
        ASSERT_EQ(mcsinit(fs, 24, 80), 0);
        area.fill(' ');
    }

    McsFormsState fs;
    std::array<uint8_t, MCS_MSGAREA_SIZE> area;
};

TEST_P(ReadFields, TextAndCapacity)
{
    const Case& c = GetParam();
    // The case's number and layout settings go into the state before the screen is drawn. The fill
    // is reset to a blank because each read takes it from the message area.
    fs.signStyle = c.signStyle;
    fs.decimalChar = c.decimal;
    fs.dataAlign = c.align;
    fs.termOptions = c.termOptions;
    fs.fillChar = ' ';
    // Map cells are indexed as row * 80 + col, which only matches the 80-column grid opened in
    // SetUp.
    for (const Cells& s : c.screen) {
        cuPutText((const uint8_t*)s.text.data(), (int)s.text.size(), s.row, s.col, CU_ATTR_MCS_NORMAL);
        if (s.unprotected)
            for (size_t i = 0; i < s.text.size(); ++i) fs.map[s.row * 80 + s.col + i] = 0;
    }
    // The start-of-entry bit is ORed into the map, so it can sit on either a protected or an
    // unprotected cell.
    if (c.soe.row >= 0) fs.map[c.soe.row * 80 + c.soe.col] |= UTS_SOE;
    // With the whole-screen options the table's last field sets the limit.
    fs.mcsFields[1] = McsField{};
    fs.mcsFields[1].row = 1;
    fs.mcsFields[1].length = 3;
    // Field numbers in modified index the state's field table directly, for example field 1 for
    // the first field and 3 for the third.
    for (int n : c.modified) fs.mcsFields[n].flags |= MCSF_MODIFIED;
    fs.mcsRow = (int16_t)c.cursor.row;
    fs.mcsCol = (int16_t)c.cursor.col;
    area[MA_OUTKIND] = (uint8_t)c.outKind;
    area[MA_FILL] = (uint8_t)c.fill;
    std::memcpy(area.data() + MA_TEXT, c.before.data(), c.before.size());
    // A sentinel 100 bytes into the text. Every expected text is shorter than that, so the read
    // must leave this byte alone.
    area[MA_TEXT + 100] = '!';

    const Bytes fmt = format(c.items, c.maData, c.options);
    // The 80 is the map width. BadArgumentsChangeNothing shows that passing 0 there is refused.
    const int n = mcsReadFields(fs, fmt, area, c.firstRow, 0, c.lastRow, 80, c.compact);

    // The return value, the big-endian text length and the number of text bytes checked must all
    // agree.
    EXPECT_EQ(n, (int)c.after.size());
    EXPECT_EQ(std::string((const char*)area.data() + MA_TEXT, c.after.size()), c.after);
    EXPECT_EQ(getBe16(area.data() + MA_TEXTLEN), (int)c.after.size());
    EXPECT_EQ(getBe16(area.data() + MA_CAPACITY), c.capacity < 0 ? c.maData : c.capacity);
    EXPECT_EQ(area[MA_TEXT + 100], '!');
    // After a read, only a blank or '*' fill survives in the area; any other fill byte is
    // rewritten as '_'.
    EXPECT_EQ(area[MA_FILL], c.fill == ' ' || c.fill == '*' ? c.fill : '_');
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadFields, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Reuses the fixture without parameters, for tests that drive the state across several reads.
class ReadFieldsState : public ReadFields {};

TEST_F(ReadFieldsState, FillCharactersFollowTheMessageArea)
{
    // The first read with '*' makes both fills '*'. The second, with 'q', sets the fill back to
    // '_' but leaves the alternate '*' in place.
    area[MA_FILL] = '*';
    fs.altFillChar = 'x';
    const Bytes fmt = format({fld(2, 2)}, 2, 0);
    EXPECT_EQ(mcsReadFields(fs, fmt, area, 0, 0, 23, 80, false), 2);
    EXPECT_EQ(fs.fillChar, '*');
    EXPECT_EQ(fs.altFillChar, '*');
    area[MA_FILL] = 'q';
    EXPECT_EQ(mcsReadFields(fs, fmt, area, 0, 0, 23, 80, false), 2);
    EXPECT_EQ(fs.fillChar, '_');
    EXPECT_EQ(fs.altFillChar, '*');     // a fill-like alternate stays
}

TEST_F(ReadFieldsState, AlternateFillReadsAsBlank)
{
    // The first read only settles the state. The second, over unprotected cells "a*_b" with the
    // cursor at column 4, shows that both the alternate '*' and the '_' fill read as blanks.
    fs.altFillChar = '.';   // becomes the fill on the first run; set it again
    area[MA_FILL] = '_';
    const Bytes fmt = format({fld(2, 4)}, 4, 0);
    mcsReadFields(fs, fmt, area, 0, 0, 23, 80, false);
    fs.altFillChar = '*';
    for (int i = 0; i < 4; ++i) fs.map[i] = 0;
    cuPutText((const uint8_t*)"a*_b", 4, 0, 0, CU_ATTR_MCS_NORMAL);
    fs.mcsCol = 4;
    EXPECT_EQ(mcsReadFields(fs, fmt, area, 0, 0, 23, 80, false), 4);
    EXPECT_EQ(std::string((const char*)area.data() + MA_TEXT, 4), "a  b");
}

TEST_F(ReadFieldsState, BadArgumentsChangeNothing)
{
    // Each call breaks a single argument in turn: a format cut to 20 bytes, a 10-byte area, a zero
    // map width, and a state that mcsinit never touched. None of these calls may change the fill
    // byte set to '#'.
    const Bytes fmt = format({fld(2, 4)}, 4, 0);
    area[MA_FILL] = '#';
    EXPECT_EQ(mcsReadFields(fs, std::span<const uint8_t>(fmt.data(), 20), area, 0, 0, 23, 80, false),
              MCS_READ_NOFORMAT);
    EXPECT_EQ(mcsReadFields(fs, fmt, std::span<uint8_t>(area.data(), 10), 0, 0, 23, 80, false), MCS_READ_NOAREA);
    EXPECT_EQ(mcsReadFields(fs, fmt, area, 0, 0, 23, 0, false), MCS_READ_NOMAP);
    McsFormsState bare;
    EXPECT_EQ(mcsReadFields(bare, fmt, area, 0, 0, 23, 80, false), MCS_READ_NOMAP);
    EXPECT_EQ(area[MA_FILL], '#');
}

TEST_F(ReadFieldsState, TextStopsAtTheEndOfTheArea)
{
    // Fields worth far more than the area: the text fills it and no more.
    std::vector<Bytes> items;
    // A hundred 127-byte fields on a row repeated 50 more times far outruns the 64-byte area. With
    // ma-data 0 and FMTOPT_READTOEND, the text stops at the area's end, 64 - MA_TEXT bytes.
    for (int i = 0; i < 100; ++i) items.push_back(fld(9, 127));
    items.push_back(endRow(50));
    const Bytes fmt = format(items, 0, FMTOPT_READTOEND);
    std::array<uint8_t, 64> small;
    small.fill(' ');
    EXPECT_EQ(mcsReadFields(fs, fmt, small, 0, 0, 23, 80, false), 64 - MA_TEXT);
    EXPECT_EQ(getBe16(small.data() + MA_TEXTLEN), 64 - MA_TEXT);
}

} // namespace
