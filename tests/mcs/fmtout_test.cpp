// The format interpreter on formats compiled by the host simulator's format
// library: each case paints one format merged with a message and compares
// the cells, the cursor and what it says about the fields.
#include "mcs/fmt_helpers.h"
#include "mcs/fmtout_helpers.h"
#include "term/uts_rig.h"

#include "common/arc/packbuf.h"
#include "common/log.h"
#include "mcs/mcsfmt.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace {

using utsrig::attrAt;
using utsrig::mapAt;
using utsrig::Rig;
using utsrig::rowText;

// Pops only trailing blanks, so an expected row can leave off the blank tail of its 80-column
// screen row; tabs and other whitespace stay, and an all-blank row becomes "".
std::string trimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// One paint of the table below; each member has a default, so a case names only what it checks,
// and a default member leaves that part unchecked.
struct Case {
    const char* name;
    // The test wraps these rows in "format T" and "end" before compiling them.
    std::string format;             // rows of one format named T
    std::string text = "";          // message text
    // Passed to fmtout::messageArea as the output kind; the flow tests further down pass 'S', 'D'
    // and 'P' in this place.
    char kind = ' ';
    // Also passed to fmtout::messageArea; FillUnderscoreOutlinesEmptyPositions passes 'x' here and
    // expects fillChar to read '_' afterwards.
    char fill = ' ';
    std::vector<std::string> rows = {};  // expected rows from row 0 (trailing blanks ignored)
    int curRow = -1, curCol = -1;   // -1: not checked
    // Runs on the forms state after the format is compiled and before it is painted, so options
    // such as signStyle or fieldRoutine apply to this paint.
    std::function<void(McsFormsState&)> setup = nullptr;
    // Each is copied into a blank area of its fixed size; an empty areaD passes no area D at all,
    // while empty B and C still pass all-blank areas.
    std::string areaB = "", areaC = "", areaD = "";
    // Runs last and gets the area B the paint was given, so a case can see what painting wrote
    // back into it.
    std::function<void(Rig&, const std::vector<uint8_t>& areaB)> check = nullptr;
};

// Every test gets a freshly opened 24x80 rig and a fixed format clock, so the system date and time
// fields in SystemFields paint the same values on each run.
class FmtOut : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // ASSERT here ends the test before any paint if the rig cannot be opened.
        ASSERT_TRUE(utsrig::open(rig, 24, 80));
        mcsFmtSetClock(fmtout::fixedClock);
    }
    void TearDown() override {
        // Undoes the clock set in SetUp before the rig is closed, in reverse order of setup.
        mcsFmtSetClock(nullptr);
        utsrig::close(rig);
    }
    Rig rig;
};

// Gives mcsFmtOut a window from (0, 0) to (rows - 1, cols - 1), which is the whole rig screen, and
// returns its result unchanged; the tests expect 0 unless a case checks a failure code.
int paint(Rig& r, const std::vector<uint8_t>& fmt, const std::vector<uint8_t>& ma, std::vector<uint8_t>& areaB,
          const std::vector<uint8_t>& areaC, const std::vector<uint8_t>& areaD, const char* device = nullptr) {
    // Built once, blank, and handed to every call.
    static std::vector<uint8_t> areaA(MCS_AREAA_SIZE, ' ');
    McsFmtOutArgs a;
    a.msgArea = ma;
    a.format = fmt;
    a.areaA = areaA;
    a.areaB = areaB;
    a.areaC = areaC;
    a.top = 0;
    a.left = 0;
    a.bottom = r.rows - 1;
    a.right = r.cols - 1;
    // With no device the paint goes to the screen; ADeviceGetsThePageAndTheScreenStays shows that
    // a named device leaves the screen blank.
    a.device = device;
    a.areaD = areaD;
    return mcsFmtOut(*r.fs, a);
}

// Blank-pads s to size and cuts it at size: area("pbuo", MCS_AREAB_SIZE) is "pbuo" followed by
// blanks.
std::vector<uint8_t> area(const std::string& s, size_t size) {
    std::vector<uint8_t> v(size, ' ');
    // std::min keeps a string longer than the area from being written past the end of v.
    std::memcpy(v.data(), s.data(), std::min(s.size(), size));
    return v;
}

TEST_P(FmtOut, PaintsAsExpected) {
    const Case& c = GetParam();
    // Wraps the case's rows as format T and asks for T's bytes; a compile failure gives a stream
    // shorter than the header, and the next line catches that.
    const std::vector<uint8_t> fmt = fmtout::compile("format T\n" + c.format + "\nend\n", "T");
    ASSERT_GE(fmt.size(), size_t(MCS_FMT_HDRSIZE)) << "fmtlib.py did not compile the format";
    // Must run before paint, since the options it sets are read while painting.
    if (c.setup) c.setup(*rig.fs);
    std::vector<uint8_t> areaB = area(c.areaB, MCS_AREAB_SIZE);
    // An empty vector is kept apart from an all-blank area D, which AreaDColoursAField and
    // AreaDHdColoursEveryRun rely on.
    std::vector<uint8_t> areaD = c.areaD.empty() ? std::vector<uint8_t>() : area(c.areaD, MCS_AREAD_SIZE);
    ASSERT_EQ(paint(rig, fmt, fmtout::messageArea("T", c.text, c.kind, c.fill), areaB, area(c.areaC, MCS_AREAC_SIZE),
                    areaD),
              0);
    // Only the rows a case lists are compared, from row 0 down; rows below them are not looked at.
    for (size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(trimRight(rowText(int(i))), c.rows[i]) << "row " << i;
    // curCol is checked only when curRow is, since both default to -1 together.
    if (c.curRow >= 0) {
        EXPECT_EQ(rig.fs->mcsRow, c.curRow);
        EXPECT_EQ(rig.fs->mcsCol, c.curCol);
    }
    // Gets the same areaB vector that paint was given, so Routine1RewritesAreaB can see the bytes
    // painting rewrote.
    if (c.check) c.check(rig, areaB);
}

// Field entries are read from index 1 for the first field; the entry after the last field has
// length 0, which BlankRunIsProtectedColour7 checks at 2 and the growth test at 361.
const McsField& field(Rig& r, int n) { return r.fs->mcsFields[n]; }

const Case kCases[] = {
    {.name = "BlankRunIsProtectedColour7",
     .format = "row blank 5 \"AB\" field alnum 3",
     .text = "xyz",
     .rows = {"     ABxyz"},
     .curRow = 0, .curCol = 0,
     .check = [](Rig& r, const std::vector<uint8_t>&) {
         // The five leading blanks form a run of their own: attribute 7, and column 4, the last
         // blank, is protected.
         EXPECT_EQ(attrAt(0, 0), 7);
         EXPECT_TRUE(mapAt(r, 0, 4) & UTS_PROTECTED);
         EXPECT_EQ(r.fs->numFields, 1);
         // The field starts at column 7, after the five blanks and "AB".
         EXPECT_EQ(field(r, 1).row, 0);
         EXPECT_EQ(field(r, 1).col, 7);
         EXPECT_EQ(field(r, 1).length, 3);
         // The field's first cell is a field start and a tab stop but is not protected, unlike the
         // blank run before it.
         EXPECT_EQ(mapAt(r, 0, 7) & (UTS_FIELDSTART | UTS_TABSTOP | UTS_PROTECTED), UTS_FIELDSTART | UTS_TABSTOP);
         EXPECT_EQ(attrAt(0, 7), 4);
         // With a single field, entry 2 is the end entry of length 0.
         EXPECT_EQ(field(r, 2).length, 0);
     }},
    {.name = "Kind10BlanksLeadingZeros", .format = "row field numz 5", .text = "00012", .rows = {"   12"},
     .check = [](Rig& r, const std::vector<uint8_t>&) {
         // The expected row "   12" shows that the three leading zeros of "00012" are painted as
         // blanks.
         EXPECT_EQ(field(r, 1).zeroSup, 5);
         EXPECT_TRUE(field(r, 1).flags & MCSF_NUMERIC);
         // The numeric bit is set in the cell map of the field's first cell as well as in the
         // field's flags.
         EXPECT_EQ(mapAt(r, 0, 0) & UTS_NUMERIC, UTS_NUMERIC);
     }},
    {.name = "SignStyle96LetterOverpunch",
     .format = "row field num 3 \" \" field num 3 \" \" field num 3",
     .text = "12J45R07}",
     .rows = {"121 459 070"},
     .setup = [](McsFormsState& fs) { fs.signStyle = 96; }},
    {.name = "SignStyle112Zones", .format = "row field num 3 \" \" field num 3", .text = "12q45A",
     .rows = {"121 451"}},
    {.name = "MaskedSeparatorsBlankBeforeFirstDigit", .format = "row field mask 10 mask=ZZZ,ZZ9.99",
     .text = "0000012345", .rows = {"    123.45"},
     .check = [](Rig& r, const std::vector<uint8_t>&) {
         // ASSERT so the mask is never dereferenced when it is null.
         ASSERT_NE(field(r, 1).mask, nullptr);
         // The ten mask characters start one byte past the mask pointer.
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(field(r, 1).mask + 1), 10), "ZZZ,ZZ9.99");
         // Read by masking with MCSF_DECPT and shifting down by MCSF_DECPT_SHIFT; the mask has two
         // positions after its point.
         EXPECT_EQ((field(r, 1).flags & MCSF_DECPT) >> MCSF_DECPT_SHIFT, 2u);
         // The mask ZZZ,ZZ9.99 has five Z positions.
         EXPECT_EQ(field(r, 1).zeroSup, 5);
     }},
    {.name = "MaskedDecimalCommaSwapsSeparator", .format = "row field mask 10 mask=ZZZ,ZZ9.99",
     .text = "0012345678", .rows = {"123.456,78"},
     .setup = [](McsFormsState& fs) { fs.decimalChar = ','; }},
    {.name = "MaskedNegativeTrailingSign", .format = "row field mask 7 mask=ZZ9.99-", .text = "0125p",
     .rows = {" 12.50-"}},
    // A masked field takes its digit count of message bytes, its last one
    // the sign; the fields after it take theirs from there.
    {.name = "MaskedFieldTakesItsDigitsFromTheMessage",
     .format = "row field alnum 3 \" \" field mask 10 mask=ZZ,ZZ9.99- digits=7 \" \" field alnum 2",
     .text = "ABC000125pXY", .rows = {"ABC     12.50- XY"}},
    {.name = "MaskedFieldDigitsWithLetterSigns",
     .format = "row field mask 8 mask=ZZ9.99CR digits=5 \" \" field num 3",
     .text = "1234J042", .rows = {"123.41CR 042"},
     .setup = [](McsFormsState& fs) { fs.signStyle = 96; }},
    {.name = "Routine1RewritesAreaB",
     .format = "row field alnum 2 \" \" field alnum 2",
     .text = "abcd",
     .rows = {"ab cd"},
     .setup = [](McsFormsState& fs) { fs.fieldRoutine = 1; },
     .areaB = "pbuo",
     .check = [](Rig& r, const std::vector<uint8_t>& b) {
         // Painting rewrote area B in place: the four bytes "pbuo" became "PP  ".
         EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "PP  ");
         // Field 1 is protected with attribute 8, while field 2, at column 3 after "ab ", stays
         // open with attribute 2.
         EXPECT_TRUE(mapAt(r, 0, 0) & UTS_PROTECTED);
         EXPECT_EQ(attrAt(0, 0), 8);
         EXPECT_FALSE(mapAt(r, 0, 3) & UTS_PROTECTED);
         EXPECT_EQ(attrAt(0, 3), 2);
     }},
    {.name = "Routine3CodesAndAreaCCursor",
     .format = "cursor 1 1\nrow field alnum 2 \" \" field alnum 2 \" \" field alnum 2",
     .text = "aabbcc",
     .rows = {"aa bb cc"},
     .curRow = 0, .curCol = 6,
     .areaB = "13!B  ",
     .areaC = "  *",
     .check = [](Rig& r, const std::vector<uint8_t>&) {
         // Each field gets its own protection and attribute from its byte in area B.
         EXPECT_TRUE(mapAt(r, 0, 0) & UTS_PROTECTED);
         EXPECT_EQ(attrAt(0, 0), 2);
         EXPECT_TRUE(mapAt(r, 0, 3) & UTS_PROTECTED);
         EXPECT_EQ(attrAt(0, 3), 8);
         // Field 3 at column 6 stays open, and the cursor lands there rather than at the header's
         // 1 1; area C's '*' sits in its third byte, the byte for field 3.
         EXPECT_FALSE(mapAt(r, 0, 6) & UTS_PROTECTED);
         EXPECT_EQ(r.fs->curField, 3);
     }},
    {.name = "SwitchWithBit30PlacesCursor",
     .format = "cursor 1 10\nrow \"ab\" switches 1 2 switch 1 cursor switch 2 cursor prot field alnum 3",
     .text = "01xyz",
     .rows = {"abxyz"},
     .curRow = 0, .curCol = 2,
     .check = [](Rig& r, const std::vector<uint8_t>&) { EXPECT_TRUE(mapAt(r, 0, 2) & UTS_PROTECTED); }},
    {.name = "HeaderCursorWithoutMarks", .format = "cursor 2 4\nrow field alnum 3\nrow field alnum 3",
     .text = "abcdef", .rows = {"abc", "def"}, .curRow = 1, .curCol = 3},
    {.name = "SystemFields",
     .format = "row sys date 10 \" \" sys ddate 11 \" \" sys time 8 \" \" sys sysname 8 \" \" sys fmtname 8\n"
               "row sys mdate 8 \" \" sys date 6 \" \" sys time 12",
     .rows = {"2024/05/17 17 MAY 2024 13:45:30 Zendra   T", "05/17/24 MAY-24 13:45:30:123"}},
    {.name = "SystemFieldsBlankWithOption",
     .format = "row \"<\" sys date 10 \">\"",
     .rows = {"<          >"},
     .setup = [](McsFormsState& fs) { fs.termOptions |= MCSO_DATE_BLANK; }},
    {.name = "FillUnderscoreOutlinesEmptyPositions", .format = "row field alnum 5 \" \" field num 4",
     .text = "ab", .fill = 'x', .rows = {"ab___ ____"},
     .check = [](Rig& r, const std::vector<uint8_t>&) {
         // The case passed 'x' as the fill, yet the state's fill character reads '_', and the
         // unused cells show '_'.
         EXPECT_EQ(r.fs->fillChar, '_');
         // Column 4 is the last of the five-wide field's three unused cells, since "ab" fills
         // columns 0 and 1.
         EXPECT_TRUE(mapAt(r, 0, 4) & UTS_OUTLINE);
     }},
    {.name = "FillStarAndLeftJustified", .format = "row field numzl 5 \" \" field num 5 bwz", .text = "0001200000",
     .fill = '*', .rows = {"12*** *****"}},
    {.name = "InitialValueWhenNoData", .format = "row field alnum 4 init=INIT \" \" field alnum 3 prot",
     .text = "", .rows = {"INIT"}},
    {.name = "ConditionHidesItems",
     .format = "row cond 5 \"HIDDEN\" cond 255 \"SHOWN\"",
     .rows = {"      SHOWN"},
     .setup = [](McsFormsState& fs) { fs.condLevel = 3; }},
    {.name = "RowRepeatAndGroups", .format = "row [ \"ab\" ]*2 field alnum 1 repeat=2", .text = "xyz",
     .rows = {"abababx", "abababy", "abababz"},
     .check = [](Rig& r, const std::vector<uint8_t>&) { EXPECT_EQ(r.fs->numFields, 3); }},
    {.name = "HelpNameFromHelpTable", .format = "row \"Name:\" field alnum 10\nfieldhelp 1 6 NAMEHELP", .text = "x",
     .check = [](Rig& r, const std::vector<uint8_t>&) {
         // The help name is eight bytes with no terminator, so it is compared with an explicit
         // length.
         EXPECT_EQ(std::string(field(r, 1).help, 8), "NAMEHELP");
     }},
    {.name = "TitleAndMenuRows",
     .format = "row field alnum 3",
     .text = "abc",
     .rows = {std::string(37, ' ') + "HELLO", "F1 Help   F2 Quit", "abc"},
     .setup = [](McsFormsState& fs) {
         // With both lines on, the format's first row moves down to screen row 2, as the check's
         // field row shows.
         fs.titleLine = fs.menuLine = 1;
         // The buffers are blanked in full before the text goes in, since the text is not
         // terminated and the rows are compared only after trailing blanks are trimmed.
         std::memset(fs.titleText, ' ', sizeof fs.titleText);
         std::memcpy(fs.titleText, "HELLO", 5);
         std::memset(fs.menuText, ' ', sizeof fs.menuText);
         std::memcpy(fs.menuText, "F1 Help   F2 Quit", 17);
     },
     .check = [](Rig& r, const std::vector<uint8_t>&) {
         EXPECT_EQ(attrAt(0, 37), 4);
         // The title cells are protected, so the title cannot be typed over.
         EXPECT_TRUE(mapAt(r, 0, 37) & UTS_PROTECTED);
         EXPECT_EQ(field(r, 1).row, 2);
         // cuSelect(0) comes first so that cuScrPtr points at screen 0; the two buttons match the
         // two entries "F1 Help" and "F2 Quit" in the menu text.
         cuSelect(0);
         EXPECT_EQ(cuScrPtr->buttonCount, 2);
     }},
    {.name = "AreaDColoursAField",
     .format = "row \"ab\" field alnum 2",
     .text = "cd",
     .rows = {"abcd"},
     .areaD = "RW",
     .check = [](Rig&, const std::vector<uint8_t>&) {
         // The literal "ab" keeps attribute 7, and only the field at column 2 gets area D's
         // colouring.
         EXPECT_EQ(attrAt(0, 0), 7);
         EXPECT_GE(attrAt(0, 2), 28);
     }},
    {.name = "AreaDHdColoursEveryRun",
     .format = "row \"ab\" field alnum 2",
     .text = "cd",
     .areaD = "hdBW",
     .check = [](Rig&, const std::vector<uint8_t>&) {
         // With the "hd" prefix the literal's run takes the same attribute as the field.
         EXPECT_GE(attrAt(0, 0), 28);
         EXPECT_EQ(attrAt(0, 0), attrAt(0, 2));
     }},
    {.name = "Routine2SkipEntriesAndLetters",
     .format = "row field alnum 2 \" \" field alnum 2 \" \" field alnum 2",
     .text = "aabbcc",
     .rows = {"aa    cc"},
     .setup = [](McsFormsState& fs) { fs.fieldRoutine = 2; },
     .areaB = "Sn01040105" "PL" "mr" "eb",
     .check = [](Rig& r, const std::vector<uint8_t>&) {
         // Field 1 is protected against both typing and transmission, and is flagged as modified.
         EXPECT_TRUE(mapAt(r, 0, 0) & UTS_PROTECTED);
         EXPECT_TRUE(mapAt(r, 0, 0) & UTS_XMITPROT);
         EXPECT_EQ(attrAt(0, 0), 7);
         EXPECT_TRUE(field(r, 1).flags & MCSF_MODIFIED);
         // Field 2 is protected and its text is gone from the row ("aa    cc"), while field 3
         // stays open with attribute 5.
         EXPECT_TRUE(mapAt(r, 0, 3) & UTS_PROTECTED);
         EXPECT_FALSE(mapAt(r, 0, 6) & UTS_PROTECTED);
         EXPECT_EQ(attrAt(0, 6), 5);
     }},
};

// Each case is named by its name member, so names must be unique and usable in a test name.
INSTANTIATE_TEST_SUITE_P(Cases, FmtOut, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The same fixture, with its rig and fixed clock, serves the tests that are not table rows.
class FmtOutFlow : public FmtOut {};

TEST_F(FmtOutFlow, OutputKindSStopsAfterTheDataRow) {
    const auto fmt = fmtout::compile("format T\nrow field alnum 4\nrow field alnum 4\nrow field alnum 4\nend\n", "T");
    ASSERT_FALSE(fmt.empty());
    cuSelect(0);
    // Puts "zzzz" on row 1 before painting; with output kind 'S' that row is still there
    // afterwards and only row 0's field exists.
    cuPutText(reinterpret_cast<const uint8_t*>("zzzz"), 4, 1, 0, 3);
    std::vector<uint8_t> b(MCS_AREAB_SIZE, ' '), c(MCS_AREAC_SIZE, ' ');
    ASSERT_EQ(paint(rig, fmt, fmtout::messageArea("T", "abcd", 'S'), b, c, {}), 0);
    EXPECT_EQ(trimRight(rowText(0)), "abcd");
    EXPECT_EQ(trimRight(rowText(1)), "zzzz");
    EXPECT_EQ(rig.fs->numFields, 1);
}

// Output kind 'D' leaves the literal cells alone: "old text!" keeps its first five characters
// where "Name:" would go, and the field at column 5 becomes "abcd", which gives "old tabcd".
TEST_F(FmtOutFlow, OutputKindDMergesDataWithoutPaintingLiterals) {
    const auto fmt = fmtout::compile("format T\nrow \"Name:\" field alnum 4\nend\n", "T");
    ASSERT_FALSE(fmt.empty());
    cuSelect(0);
    cuPutText(reinterpret_cast<const uint8_t*>("old text!"), 9, 0, 0, 3);
    std::vector<uint8_t> b(MCS_AREAB_SIZE, ' '), c(MCS_AREAC_SIZE, ' ');
    ASSERT_EQ(paint(rig, fmt, fmtout::messageArea("T", "abcd", 'D'), b, c, {}), 0);
    EXPECT_EQ(trimRight(rowText(0)), "old tabcd");
    EXPECT_EQ(rig.fs->numFields, 1);
}

// Holds what the last pageOut call was given, and how many calls there were.
struct PageSeen {
    std::string device, page;
    int value = 0, calls = 0;
};
// At file scope so that recordPage, a plain function, can reach it; each test resets it with seen
// = {} first.
PageSeen seen;
// Takes the page by pointer and length, so it is not read as a C string; the device is read up to
// its terminator.
int recordPage(McsFormsState&, const char device[9], const uint8_t* page, int length, int value) {
    seen.device = device;
    seen.page.assign(reinterpret_cast<const char*>(page), size_t(length));
    seen.value = value;
    ++seen.calls;
    return 0;
}

// Output kind 'P' both paints the screen and sends the page to device AUX1 once; the expected page
// is "Hiabcx    ".
TEST_F(FmtOutFlow, OutputKindPSendsThePageToAux1) {
    const auto fmt = fmtout::compile("format T\nrow \"Hi\" field alnum 3\nrow \"x\"\nend\n", "T");
    ASSERT_FALSE(fmt.empty());
    seen = {};
    rig.fs->pageOut = recordPage;
    std::vector<uint8_t> b(MCS_AREAB_SIZE, ' '), c(MCS_AREAC_SIZE, ' ');
    ASSERT_EQ(paint(rig, fmt, fmtout::messageArea("T", "abc", 'P'), b, c, {}), 0);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.device, "AUX1    ");
    EXPECT_EQ(seen.page, "Hiabcx    ");
    EXPECT_EQ(trimRight(rowText(0)), "Hiabc");
}

// The args are built by hand because paint has no pageValue. Naming a device sends the page there,
// upper-cased and padded to eight ("lpt2" becomes "LPT2    "), and passes pageValue through; the
// screen stays blank and no fields are set up.
TEST_F(FmtOutFlow, ADeviceGetsThePageAndTheScreenStays) {
    const auto fmt = fmtout::compile("format T\nrow \"Hi\" field alnum 3\nend\n", "T");
    ASSERT_FALSE(fmt.empty());
    seen = {};
    rig.fs->pageOut = recordPage;
    std::vector<uint8_t> b(MCS_AREAB_SIZE, ' '), c(MCS_AREAC_SIZE, ' ');
    McsFmtOutArgs a;
    const auto ma = fmtout::messageArea("T", "abc");
    a.msgArea = ma;
    a.format = fmt;
    a.areaB = b;
    a.areaC = c;
    a.bottom = 23;
    a.right = 79;
    a.device = "lpt2";
    a.pageValue = 7;
    ASSERT_EQ(mcsFmtOut(*rig.fs, a), 0);
    EXPECT_EQ(seen.device, "LPT2    ");
    EXPECT_EQ(seen.page, "Hiabc");
    EXPECT_EQ(seen.value, 7);
    EXPECT_EQ(trimRight(rowText(0)), "");
    EXPECT_EQ(rig.fs->numFields, 0);
}

// With no pageOut hook, a 'P' paint returns MCS_FMTOUT_PAGEFAIL, yet row 0 has still been painted.
TEST_F(FmtOutFlow, WithoutPageOutputThePrintFailsHonestly) {
    const auto fmt = fmtout::compile("format T\nrow \"Hi\"\nend\n", "T");
    ASSERT_FALSE(fmt.empty());
    std::vector<uint8_t> b(MCS_AREAB_SIZE, ' '), c(MCS_AREAC_SIZE, ' ');
    EXPECT_EQ(paint(rig, fmt, fmtout::messageArea("T", "", 'P'), b, c, {}), MCS_FMTOUT_PAGEFAIL);
    EXPECT_EQ(trimRight(rowText(0)), "Hi");
}

// Builds the page message into out and returns its length, or a negative value when out is too
// small; the 30-byte buffer below is such a case.
TEST_F(FmtOutFlow, PageOutputMessageCarriesDeviceAndImage) {
    std::vector<uint8_t> out(256);
    const uint8_t page[] = "Hiabc";
    const int n = mcsPageOutBuild(out, "lpt2", page, 5);
    ASSERT_GT(n, 0);
    // The function code is read big-endian from bytes 16 and 17.
    EXPECT_EQ((out[16] << 8) | out[17], DF_PAGEOUT);
    ASSERT_EQ(bufParamLen(out, 1), 9);
    // Parameter 1 is the device, upper-cased, padded to eight and terminated: nine bytes in all.
    EXPECT_EQ(std::memcmp(bufGetString(out, 1), "LPT2    \0", 9), 0);
    ASSERT_EQ(bufParamLen(out, 2), 5);
    EXPECT_EQ(std::memcmp(bufGetString(out, 2), "Hiabc", 5), 0);
    std::vector<uint8_t> small(30);
    EXPECT_LT(mcsPageOutBuild(small, "x", page, 5), 0);
}

TEST_F(FmtOutFlow, MoreFieldsThanTheTableHoldsGrowItBy16AndLog) {
    // Reopened at 60 rows so that all 60 of the format's rows fit.
    ASSERT_TRUE(utsrig::open(rig, 60, 80));
    const std::string logFile = kvxtest::scratchDir("fmtout_grow") + "/grow.log";
    ASSERT_EQ(logOpen(logFile.c_str(), 0), 0);
    // No header counts: the table keeps its 300 entries until the stream's
    // 360 fields need more.
    const auto fmt = fmtout::compile("format T\nnoheader\nrow [ field alnum 1 blank 1 ]*5 repeat=59\nend\n", "T");
    ASSERT_FALSE(fmt.empty());
    std::vector<uint8_t> b(MCS_AREAB_SIZE, ' '), c(MCS_AREAC_SIZE, ' ');
    // One 'q' of message text for each of the 360 one-byte fields.
    EXPECT_EQ(paint(rig, fmt, fmtout::messageArea("T", std::string(360 * 1, 'q')), b, c, {}), 0);
    logClose();
    EXPECT_EQ(rig.fs->numFields, 360);
    // Growing 300 by 16 four times, through 316, 332 and 348, gives 364.
    EXPECT_EQ(rig.fs->fieldCap, 364);
    EXPECT_EQ(rig.fs->mcsFields[360].row, 59);
    EXPECT_EQ(rig.fs->mcsFields[360].col, 10);
    // The entry after the last field is the end entry of length 0.
    EXPECT_EQ(rig.fs->mcsFields[361].length, 0);
    std::ifstream in(logFile);
    std::stringstream all;
    all << in.rdbuf();
    // The log has one line for each growth; only the first line (300) and the last (348) are
    // checked.
    EXPECT_NE(all.str().find("MCS fields array 300 but need 300"), std::string::npos);
    EXPECT_NE(all.str().find("MCS fields array 348 but need 348"), std::string::npos);
}

TEST_F(FmtOutFlow, AStreamThatLiesAboutItsLengthPaintsWhatItCan) {
    auto fmt = fmtout::compile("format T\nrow \"Hello\" field alnum 3 \"World\"\nend\n", "T");
    ASSERT_FALSE(fmt.empty());
    // The stream claims more bytes than the format has: the literal that
    // runs past the end is not painted, the rest is.
    fmt.resize(fmt.size() - 4);
    const std::string logFile = kvxtest::scratchDir("fmtout_lie") + "/lie.log";
    ASSERT_EQ(logOpen(logFile.c_str(), 0), 0);
    std::vector<uint8_t> b(MCS_AREAB_SIZE, ' '), c(MCS_AREAC_SIZE, ' ');
    EXPECT_EQ(paint(rig, fmt, fmtout::messageArea("T", "abc"), b, c, {}), 0);
    logClose();
    // "Hello" and the field are painted, and the cut-off literal after them is not.
    EXPECT_EQ(trimRight(rowText(0)), "Helloabc");
    EXPECT_EQ(rig.fs->numFields, 1);
    std::ifstream in(logFile);
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_NE(all.str().find("item stream cut off"), std::string::npos);
}

// A format that gives every cell of the screen a field is painted whole;
// nested repeats end after a few items per cell, with a line in the log.
TEST_F(FmtOutFlow, ItemBudgetFollowsTheScreen) {
    // Each format is paired with whether the item budget is expected to run out.
    struct {
        const char* name;
        std::vector<uint8_t> fmt;
        bool spent;
    } cases[] = {
        {"every cell a field", fmttest::everyCellAField(rig.rows, rig.cols), false},
        {"nested repeats", fmttest::nestedRepeats(), true},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE names which of the two formats a failure belongs to.
        SCOPED_TRACE(c.name);
        const std::string logFile = kvxtest::scratchDir("fmtout_budget") + "/budget.log";
        ASSERT_EQ(logOpen(logFile.c_str(), 0), 0);
        std::vector<uint8_t> b(MCS_AREAB_SIZE, ' '), cc(MCS_AREAC_SIZE, ' ');
        EXPECT_EQ(paint(rig, c.fmt, fmtout::messageArea("T", ""), b, cc, {}), 0);
        logClose();
        std::ifstream in(logFile);
        std::stringstream all;
        all << in.rdbuf();
        // Whether the budget line appears in the log has to match spent, both ways; the log is
        // printed when it does not.
        EXPECT_EQ(all.str().find("item budget spent, painting ended") != std::string::npos, c.spent) << all.str();
        if (!c.spent) {
            // Every cell of the rig's screen holds one field: 24 × 80 = 1920.
            EXPECT_EQ(rig.fs->numFields, rig.rows * rig.cols);
        } else {
            // When the budget runs out, no more fields are set up than mcsWalkBudget gives for
            // this format.
            EXPECT_LE(rig.fs->numFields, mcsWalkBudget(c.fmt, *rig.fs));
        }
    }
}

TEST_F(FmtOutFlow, NoHeaderNoPaint) {
    // Twenty zero bytes, which the paint refuses with MCS_FMTOUT_NOFORMAT.
    std::vector<uint8_t> shortFmt(20, 0), b(MCS_AREAB_SIZE, ' '), c(MCS_AREAC_SIZE, ' ');
    EXPECT_EQ(paint(rig, shortFmt, fmtout::messageArea("T", ""), b, c, {}), MCS_FMTOUT_NOFORMAT);
}

}  // namespace
