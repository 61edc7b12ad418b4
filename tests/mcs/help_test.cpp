// The help window on a painted forms screen: where it opens, how many
// lines it shows, its keys, what a pick does to the field under the cursor,
// and the help keys of a screen. Keys go through the keyboard editor as the
// operator's would.
#include "mcs/mcshelp.h"
#include "mcs/mcskbd.h"
#include "mcs/mask_helpers.h"
#include "term/uts_rig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using utsrig::Rig;

// Builds a five-byte field control sequence: the 0x1f lead byte, then row and column each offset
// by 0x20 (row 2 becomes 0x22), then the two attribute bytes m and n passed through unchanged.
std::string fcc(int row, int col, int m, int n) {
    return std::string{'\x1f', char(row + 0x20), char(col + 0x20), char(m), char(n)};
}
// The m values decide whether a field start is a tab stop and the n values whether the cells are
// open or protected; fcc copies both as given.
constexpr int kTab = 0x44, kNoTab = 0x4C, kPlain = 0x20, kProt = 0x23;

// Field 1 on row 2 (6..13), field 2 on row 20 (40..49); the rest protected.
std::string screenBytes() {
    std::string s = "\x1b""e\x1bM";
    // The FCC at the origin protects everything up to the first field. Each field's closing FCC
    // sits one column past its last cell, which is why field 1 closes at 14 and field 2 at 50.
    s += fcc(0, 0, kNoTab, kProt);
    s += fcc(2, 6, kTab, kPlain) + fcc(2, 14, kNoTab, kProt);
    s += fcc(20, 40, kTab, kPlain) + fcc(20, 50, kNoTab, kProt);
    return s;
}

// Each line is "L" plus a two-digit number and a newline, so every line is three characters wide;
// numbered(12) ends with "L10\nL11\nL12\n". The window widths below rely on that width of 3.
std::string numbered(int n) {
    std::string t;
    for (int i = 1; i <= n; ++i) t += "L" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\n";
    return t;
}

class Help : public testing::Test {
protected:
    // The screen is fed before the field table is built so the table agrees with the painted FCCs;
    // row and col are set after makeField. Ops are reset and the key queue flushed so nothing from
    // an earlier test reaches this one.
    void SetUp() override {
        ASSERT_TRUE(utsrig::open(r));
        utsrig::feed(r, screenBytes());
        McsFormsState& fs = *r.fs;
        fs.mcsFields[1] = masktest::makeField(fs, "", 8);
        fs.mcsFields[1].row = 2;
        fs.mcsFields[1].col = 6;
        fs.mcsFields[2] = masktest::makeField(fs, "", 10);
        fs.mcsFields[2].row = 20;
        fs.mcsFields[2].col = 40;
        fs.numFields = 2;
        mcsKbdSetOps(nullptr);
        cuKeyQueue(CU_KQ_FLUSH);
        mcsHelpKeysReread();
        unsetenv("ZENHELPKEYS");
    }
    void TearDown() override {
        // ZENHELPKEYS is cleared before the reread, so a value set by one test does not carry into
        // the next.
        unsetenv("ZENHELPKEYS");
        mcsHelpKeysReread();
        utsrig::close(r);
    }
    // Sets the cursor directly, then a move with no motion lets the editor settle the current
    // field and highlight for that cell, as after a real move.
    void at(int row, int col) {
        r.fs->mcsRow = int16_t(row);
        r.fs->mcsCol = int16_t(col);
        mcsKbdMove(*r.fs, McsMotion::None);
    }
    // The text goes in as raw bytes with an explicit length, so zero bytes and high bytes pass
    // through unchanged; list asks for a list window, whose result becomes a pending key instead
    // of field text.
    int open(const std::string& text, bool list = false) {
        return mcsHelpOpen(*r.fs, reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), nullptr, 0, list);
    }
    // Every key must be accepted by the queue; the editor then runs once with a zero wait
    // argument, and its result comes back, 0 meaning the input goes on.
    int keys(const std::vector<int32_t>& ks) {
        for (int32_t k : ks) EXPECT_EQ(cuKeyPut(k), 0);
        return mcsKeyboard(*r.fs, 0);
    }
    // When no window is up the check fails and the zero-initialized view is returned, so later
    // expectations fail on zeros rather than on garbage.
    McsHelpView view() {
        McsHelpView v{};
        EXPECT_EQ(mcsHelpView(*r.fs, &v), 1) << "no help window";
        return v;
    }
    std::string row(int n) { return utsrig::rowText(n); }
    // Field 1's eight cells, columns 6 to 13 of row 2; an untouched field reads as eight blanks.
    std::string field1() { return row(2).substr(6, 8); }

    Rig r;
};

// ---- where the window opens and how tall it is ----

struct Place {
    const char* name;
    int row, col;           // the cursor
    std::string text;
    int top, left, bottom, right;
    // shown counts the lines visible at once, headers the header lines above them and perRow the
    // items on one row, which is above 1 only in the menu style.
    int shown, headers, perRow;
};

class HelpPlace : public Help, public testing::WithParamInterface<Place> {};

TEST_P(HelpPlace, OpensWhereTheTextFits) {
    const Place& p = GetParam();
    at(p.row, p.col);
    ASSERT_EQ(open(p.text), 1);
    const McsHelpView v = view();
    EXPECT_EQ(v.top, p.top);
    EXPECT_EQ(v.left, p.left);
    EXPECT_EQ(v.bottom, p.bottom);
    EXPECT_EQ(v.right, p.right);
    EXPECT_EQ(v.shown, p.shown);
    EXPECT_EQ(v.headers, p.headers);
    EXPECT_EQ(v.perRow, p.perRow);
}

// Heights include the frame: TenLinesByDefault shows 10 of 12 lines in rows 3 to 14. POS counts
// from 1, so POS=(3,10 gives top 2, left 9. POS=20,5 would run past row 23, so the 4 lines plus
// frame are pulled up to rows 18 to 23. POS=2,79 would start at column 78 with width 9, so the
// window moves left to end at 79. LINES=30 shows 20 rows, which do not fit below row 2, so the
// window starts at row 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, HelpPlace,
    testing::Values(
        // Three lines of at most 5: 8 wide (frame and scroll marks), 5 high,
        // under the cursor from the field's first column.
        Place{"BelowTheCursorAtTheField", 2, 9, "Alpha\nBeta\nGamma\n", 3, 6, 7, 13, 3, 0, 1},
        Place{"AboveTheCursorWhenNoRoomBelow", 20, 44, "Alpha\nBeta\nGamma\n", 15, 40, 19, 47, 3, 0, 1},
        Place{"MovedLeftAtTheRightEdge", 5, 76, "Alpha\nBeta\nGamma\n", 6, 72, 10, 79, 3, 0, 1},
        Place{"PosPastTheBottomMovedUp", 2, 6, "POS=20,5\nA\nB\nC\nD\n", 18, 4, 23, 7, 4, 0, 1},
        Place{"PosWithParenthesis", 2, 6, "POS=(3,10\nA\n", 2, 9, 4, 12, 1, 0, 1},
        Place{"PosPastTheRightMovedLeft", 2, 6, "POS=2,79\nABCDEF\n", 1, 71, 3, 79, 1, 0, 1},
        Place{"TenLinesByDefault", 2, 6, numbered(12), 3, 6, 14, 11, 10, 0, 1},
        Place{"LinesThirtyShowsTwenty", 2, 6, "LINES=30\n" + numbered(30), 0, 6, 21, 11, 20, 0, 1},
        Place{"LinesOneShowsTwo", 2, 6, "LINES=1\n" + numbered(5), 3, 6, 6, 11, 2, 0, 1},
        Place{"OptionsOnOneLine", 2, 6, "LINES=3,HEADCHAR=*\n*Head\n" + numbered(5), 3, 6, 9, 12, 3, 1, 1},
        // A header line and its separator sit above the lines.
        Place{"HeaderAndSeparator", 2, 6, "!Fruit list\nA\nB\n", 3, 6, 8, 18, 2, 1, 1},
        Place{"MenuItemsAcrossTheScreen", 2, 6, "STYLE=m\nApple\nPear\nPlum\nFig\n", 3, 6, 5, 36, 1, 0, 4},
        Place{"LongLineCutToTheScreen", 2, 6, std::string(100, 'x') + "\n", 3, 3, 5, 79, 1, 0, 1}),
    [](const auto& i) { return std::string(i.param.name); });

// The window starts at row 3: frame at 3, header at 4, separator at 5, then the lines from row 6,
// column 7 inside the left frame. Escape must restore the whole session state, field 1 included.
TEST_F(Help, WindowShowsTheLinesInAFrameAndClosingGivesTheScreenBack) {
    at(2, 6);
    const std::string before = utsrig::state(r);
    ASSERT_EQ(open("!Fruit\nApples#red\nPears\n"), 1);
    EXPECT_EQ(row(4).substr(7, 5), "Fruit");
    EXPECT_EQ(row(6).substr(7, 6), "Apples") << "the part after the marker is not shown";
    EXPECT_EQ(row(6).find("red"), std::string::npos);
    EXPECT_EQ(row(7).substr(7, 5), "Pears");
    EXPECT_NE(utsrig::mapAt(r, 6, 7) & UTS_PROTECTED, 0) << "the window's cells are protected";
    EXPECT_EQ(keys({MCSK_ESCAPE}), 0);
    EXPECT_FALSE(mcsHelpUp(*r.fs));
    EXPECT_EQ(utsrig::state(r), before);
    EXPECT_EQ(field1(), "        ");
}

// ---- scrolling ----

struct Scroll {
    const char* name;
    std::vector<int32_t> keys;
    int first, selected;
};

class HelpScroll : public Help, public testing::WithParamInterface<Scroll> {};

// With 10 of 30 lines shown, rowOf is the screen row of the current line, one below the top frame.
// The '^' mark sits just left of the right frame when lines lie above, 'v' at the bottom when
// first + shown < 30.
TEST_P(HelpScroll, KeysMoveTheCurrentLineAndTheRowsShown) {
    at(2, 6);
    ASSERT_EQ(open(numbered(30)), 1);
    EXPECT_EQ(keys(GetParam().keys), 0);
    const McsHelpView v = view();
    EXPECT_EQ(v.first, GetParam().first);
    EXPECT_EQ(v.selected, GetParam().selected);
    // The current line and the scroll marks as drawn.
    const int rowOf = v.top + 1 + (v.selected - v.first);
    EXPECT_EQ(cuScrPtr->hlRow, rowOf);
    EXPECT_EQ(row(v.top + 1)[size_t(v.right - 1)], v.first > 0 ? '^' : ' ');
    EXPECT_EQ(row(v.bottom - 1)[size_t(v.right - 1)], v.first + v.shown < 30 ? 'v' : ' ');
}

INSTANTIATE_TEST_SUITE_P(
    Keys, HelpScroll,
    testing::Values(Scroll{"DownThree", {MCSK_DOWN, MCSK_TAB, '/'}, 0, 3},
                    Scroll{"DownPastThePage", std::vector<int32_t>(12, MCSK_DOWN), 3, 12},
                    Scroll{"UpAtTheTopStays", {MCSK_UP, MCSK_BACKTAB, '\\'}, 0, 0},
                    Scroll{"PageDown", {MCSK_PGDN}, 10, 10},
                    Scroll{"PageDownToTheLastPageThenTheLastLine", {MCSK_PGDN, MCSK_CTRL_N, MCSK_PGDN}, 20, 29},
                    Scroll{"PageUpAtTheFirstPage", {MCSK_DOWN, MCSK_DOWN, MCSK_PGUP}, 0, 0},
                    Scroll{"EndThenPageUp", {MCSK_END, 0x1910}, 10, 19},
                    Scroll{"DollarThenZero", {'$', '0'}, 0, 0},
                    Scroll{"DollarThenHome", {'$', MCSK_HOME}, 0, 0}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(Help, ClicksMoveTheLineAndScrollOnTheMarks) {
    at(2, 6);
    ASSERT_EQ(open(numbered(30)), 1);
    McsHelpView v = view();
    cuScrPtr->mouseRow = v.top + 1 + 4;
    cuScrPtr->mouseCol = v.left + 2;
    keys({MCSK_CLICK});
    EXPECT_EQ(view().selected, 4);
    cuScrPtr->mouseRow = v.bottom - 1;
    cuScrPtr->mouseCol = v.right - 1;
    keys({MCSK_CLICK, MCSK_CLICK});
    v = view();
    EXPECT_EQ(v.first, 2);
    EXPECT_EQ(v.selected, 4);
    cuScrPtr->mouseRow = v.top + 1 + 1;
    cuScrPtr->mouseCol = v.left + 1;
    keys({MCSK_DBLCLICK});
    EXPECT_FALSE(mcsHelpUp(*r.fs));
    EXPECT_EQ(field1(), "L04     ") << "a double click picks the line";
}

// ---- picks ----

struct Pick {
    const char* name;
    std::string text;
    std::vector<int32_t> keys;
    bool stillUp;
    std::string field;      // field 1 afterwards
};

class HelpPick : public Help, public testing::WithParamInterface<Pick> {};

// A pick writes the line into field 1, padded or cut to its 8 cells, and sets MCSF_MODIFIED only
// when the field changes; picking nothing leaves eight blanks and the flag clear.
TEST_P(HelpPick, PickedLineGoesIntoTheField) {
    at(2, 6);
    ASSERT_EQ(open(GetParam().text), 1);
    EXPECT_EQ(keys(GetParam().keys), 0) << "help never ends the input";
    EXPECT_EQ(mcsHelpUp(*r.fs), GetParam().stillUp);
    EXPECT_EQ(field1(), GetParam().field);
    const bool modified = r.fs->mcsFields[1].flags & MCSF_MODIFIED;
    EXPECT_EQ(modified, GetParam().field != "        ");
    EXPECT_EQ(r.fs->sKey, 0) << "no pending key without a list";
}

// Two lines start with b in different case, and the last line is longer than field 1 and carries
// text after '#'.
const std::string kFruit = "Apples\nBananas\nblueberries Bowl\nCherries and more cherries#C\n";

// 'c' finds the line starting with C, so matching ignores case, and its 26 characters are cut to
// 8. With SELECT=a a letter that matches one line picks it at once; 'b' matches Bananas and
// blueberries, so the window stays up. In the dialog style Right and Left pick the current line.
INSTANTIATE_TEST_SUITE_P(
    Keys, HelpPick,
    testing::Values(Pick{"ReturnPicks", kFruit, {MCSK_DOWN, MCSK_RETURN}, false, "Bananas "},
                    Pick{"TransmitPicks", kFruit, {MCSK_TRANSMIT}, false, "Apples  "},
                    Pick{"FunctionKeyPicks", kFruit, {MCSK_DOWN, MCSK_F12}, false, "Bananas "},
                    Pick{"LongLineCutToTheField", kFruit, {'c', MCSK_RETURN}, false, "Cherries"},
                    Pick{"LetterFindsTheNextLineWithItsKey", kFruit, {'b', 'b', MCSK_RETURN}, false, "blueberr"},
                    Pick{"DigitIsAKeyToo", "x1\nx2\nx3\n", {'3', MCSK_RETURN}, false, "x3      "},
                    Pick{"SelectAutoPicksAUniqueMatch", "SELECT=a\n" + kFruit, {'c'}, false, "Cherries"},
                    Pick{"SelectAutoWaitsOnTwoMatches", "SELECT=a\n" + kFruit, {'b'}, true, "        "},
                    Pick{"SelectNoneIgnoresLetters", "SELECT=n\n" + kFruit, {'c'}, true, "        "},
                    Pick{"SelectNoneReturnPicksNothing", "SELECT=n\n" + kFruit, {MCSK_RETURN}, false, "        "},
                    Pick{"EscapePicksNothing", kFruit, {MCSK_DOWN, MCSK_ESCAPE}, false, "        "},
                    Pick{"MessageKeyPicksNothing", kFruit, {MCSK_MSGKEY}, false, "        "},
                    Pick{"RightClickPicksNothing", kFruit, {MCSK_RCLICK}, false, "        "},
                    Pick{"DialogRightPicks", "STYLE=d\n" + kFruit, {MCSK_RIGHT}, false, "Apples  "},
                    Pick{"DialogLeftPicksWithSelectNone", "STYLE=d,SELECT=n\n" + kFruit, {MCSK_LEFT}, false,
                         "Apples  "}),
    [](const auto& i) { return std::string(i.param.name); });

// A list window hands its result to the next input request instead.
struct ListResult {
    const char* name;
    std::string text;
    std::vector<int32_t> keys;
    int32_t key;        // the pending key afterwards
    int line;           // the reply cursor field
    std::string pick;
};

class HelpList : public Help, public testing::WithParamInterface<ListResult> {};

// A list leaves the field alone and records the result instead: sKey holds the code for how the
// list ended, replyField the 1-based line picked or 0, and mcsHelpPick returns the line without
// its '#' part.
TEST_P(HelpList, ResultBecomesThePendingKey) {
    at(2, 6);
    ASSERT_EQ(open(GetParam().text, true), 1);
    EXPECT_EQ(keys(GetParam().keys), 0);
    EXPECT_FALSE(mcsHelpUp(*r.fs));
    EXPECT_EQ(r.fs->sKey, GetParam().key);
    EXPECT_EQ(r.fs->replyField, GetParam().line);
    uint8_t pick[MCS_HELP_PICK_MAX];
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pick), size_t(mcsHelpPick(*r.fs, pick, sizeof pick))), GetParam().pick);
    EXPECT_EQ(field1(), "        ") << "a list does not write the field";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, HelpList,
    testing::Values(ListResult{"Return", kFruit, {MCSK_DOWN, MCSK_RETURN}, ' ', 2, "Bananas"},
                    ListResult{"F3", kFruit, {MCSK_F1 + 2 * 0x100}, '3', 1, "Apples"},
                    ListResult{"ShiftF12", kFruit, {0x8800}, 'M', 1, "Apples"},
                    ListResult{"ProgramKey", kFruit, {0xF200}, 'D', 1, "Apples"},
                    ListResult{"Escape", kFruit, {MCSK_DOWN, MCSK_ESCAPE}, '0', 0, ""},
                    ListResult{"DialogLeft", "STYLE=d\n" + kFruit, {MCSK_DOWN, MCSK_LEFT}, '-', 2, "Bananas"},
                    ListResult{"SelectNone", "SELECT=n\n" + kFruit, {MCSK_RETURN}, ' ', 0, ""},
                    ListResult{"WholeLongLine", kFruit, {'c', MCSK_RETURN}, ' ', 4, "Cherries and more cherries"}),
    [](const auto& i) { return std::string(i.param.name); });

// A list leaves the fields it serves in sight: below them when there is
// room, else beside them; its current line is a bar, and the status texts
// say where in the list the operator is.
TEST_F(Help, ListStandsBesideItsFieldsWithABarOnTheCurrentLine) {
    // The window spans columns 51 to 58: frame at 51, the five text columns 52 to 56, the
    // scroll-mark column 57 and frame 58. The loop checks rectangle overlap against every field in
    // the table.
    at(2, 9);
    ASSERT_EQ(open("Alpha\nBeta\nGamma\n", true), 1);
    const McsHelpView v = view();
    EXPECT_EQ(v.top, 2);
    EXPECT_EQ(v.left, 51) << "right of field 2, which ends in column 49";
    EXPECT_EQ(v.bottom, 6);
    EXPECT_EQ(v.right, 58);
    for (int n = 1; n <= 2; ++n) {
        const McsField& f = r.fs->mcsFields[n];
        const bool covered = f.row >= v.top && f.row <= v.bottom && f.col + f.length - 1 >= v.left && f.col <= v.right;
        EXPECT_FALSE(covered) << "field " << n;
    }
    // Only the current line's five text cells get the reverse bar; the next line keeps the
    // protected normal attribute until Down moves the bar.
    const int first = v.top + 1;
    for (int c = 52; c < 57; ++c) {
        EXPECT_EQ(utsrig::attrAt(first, c), CU_ATTR_MCS_REVERSE) << c;
        EXPECT_EQ(utsrig::attrAt(first + 1, c), CU_ATTR_MCS_PROT_NORMAL) << c;
    }
    McsKbdStatus st{};
    mcsKbdStatusText(*r.fs, &st);
    EXPECT_STREQ(st.list, "Line 1 of 3");
    EXPECT_EQ(keys({MCSK_DOWN}), 0);
    EXPECT_EQ(utsrig::attrAt(first, 52), CU_ATTR_MCS_PROT_NORMAL);
    EXPECT_EQ(utsrig::attrAt(first + 1, 52), CU_ATTR_MCS_REVERSE);
    mcsKbdStatusText(*r.fs, &st);
    EXPECT_STREQ(st.list, "Line 2 of 3");
    EXPECT_EQ(keys({MCSK_ESCAPE}), 0);
    mcsKbdStatusText(*r.fs, &st);
    EXPECT_STREQ(st.list, "");
}

TEST_F(Help, ListGoesBelowItsFieldsWhenThereIsRoom) {
    // With field 2 moved up to row 4 there is room under both fields, so the list opens at row 5
    // from field 1's column 6.
    r.fs->mcsFields[2].row = 4;
    at(2, 9);
    ASSERT_EQ(open("Alpha\nBeta\nGamma\n", true), 1);
    const McsHelpView v = view();
    EXPECT_EQ(v.top, 5) << "under field 2 on row 4, not over it";
    EXPECT_EQ(v.left, 6);
}

// The list uses only Return; 'x' and 'y' stay queued in order for the next input request, and
// field 1 stays blank.
TEST_F(Help, KeysAfterAListPickWaitForTheNextRequest) {
    at(2, 6);
    ASSERT_EQ(open(kFruit, true), 1);
    EXPECT_EQ(keys({MCSK_RETURN, 'x', 'y'}), 0);
    EXPECT_EQ(r.fs->sKey, ' ');
    EXPECT_EQ(cuKeyQueue(CU_KQ_GET), 'x');
    EXPECT_EQ(field1(), "        ");
}

// Stepping by 37, which is odd, runs through every byte value every 256 bytes, zeros and newlines
// included, so line lengths vary widely. The window must stay inside the 24 by 80 screen, and End,
// PgUp and Escape must leave the state as it was before.
TEST_F(Help, BinaryTextIsShownWithinTheWindow) {
    at(2, 6);
    std::string text;
    for (int i = 0; i < 3000; ++i) text += char((i * 37) & 0xFF);
    const std::string before = utsrig::state(r);
    ASSERT_EQ(open(text), 1);
    const McsHelpView v = view();
    EXPECT_GE(v.top, 0);
    EXPECT_LE(v.bottom, 23);
    EXPECT_LE(v.right, 79);
    keys({MCSK_END, MCSK_PGUP, MCSK_ESCAPE});
    EXPECT_EQ(utsrig::state(r), before);
}

// ---- the help keys of a screen ----

class HelpKeys : public Help {
protected:
    // Help keys are function-key numbers: fldHelpKey 1 makes F1 the field help key and scrHelpKey
    // 2 makes MCSK_F1 + 0x100 the screen help key. Help names are eight bytes, blank padded, with
    // no terminator.
    void SetUp() override {
        Help::SetUp();
        McsFormsState& fs = *r.fs;
        fs.fldHelpKey = 1;      // F1
        fs.scrHelpKey = 2;
        fs.sysHelpKey = 22;     // Shift-F12
        std::memcpy(fs.mcsFields[1].help, "NAMEHELP", 8);
        std::memcpy(fs.scrHelpName, "SCRHELP ", 8);
        std::memset(fs.sysHelpName, ' ', 8);
        at(2, 6);
    }
};

TEST_F(HelpKeys, FieldHelpKeyShowsTheFieldsHelp) {
    EXPECT_EQ(keys({MCSK_F1}), 0);
    ASSERT_TRUE(mcsHelpUp(*r.fs));
    // No host: the name is reported as not available.
    const McsHelpView v = view();
    EXPECT_EQ(row(v.top + 1).substr(size_t(v.left + 1), 32), "Sorry but help is not available.");
    // The 8-byte name follows the label with no separator.
    EXPECT_EQ(row(v.top + 2).substr(size_t(v.left + 1), 27), "Help name used was:NAMEHELP");
}

TEST_F(HelpKeys, ScreenHelpKeyShowsTheScreensHelp) {
    EXPECT_EQ(keys({MCSK_F1 + 0x100}), 0);
    const McsHelpView v = view();
    EXPECT_EQ(row(v.top + 2).substr(size_t(v.left + 1), 27), "Help name used was:SCRHELP ");
}

// Function key 3 is none of the help keys, so it ends the input and comes back as the result.
TEST_F(HelpKeys, OtherFunctionKeysEndTheInput) {
    EXPECT_EQ(keys({MCSK_F1 + 0x200}), MCSK_F1 + 0x200);
    EXPECT_FALSE(mcsHelpUp(*r.fs));
}

// Shift-F12 is the system help key, but sysHelpName is all blanks, so the key is returned like any
// other function key.
TEST_F(HelpKeys, SystemHelpKeyWithoutSystemHelpIsNoHelp) {
    EXPECT_EQ(keys({0x8800}), 0x8800);
    EXPECT_FALSE(mcsHelpUp(*r.fs));
}

// With the field help zeroed and the screen help blank, Ctrl-F ? still opens a window whose two
// header lines say that no help is defined.
TEST_F(HelpKeys, ExplicitRequestWithoutAnyHelpSaysSo) {
    McsFormsState& fs = *r.fs;
    std::memset(fs.mcsFields[1].help, 0, 8);
    std::memset(fs.scrHelpName, ' ', 8);
    EXPECT_EQ(keys({MCSK_CTRL_F, '?'}), 0);
    const McsHelpView v = view();
    EXPECT_EQ(v.headers, 2);
    EXPECT_EQ(row(v.top + 1).substr(size_t(v.left + 1), 26), "Sorry, Help is not defined");
    EXPECT_EQ(row(v.top + 2).substr(size_t(v.left + 1), 32), "        for this field or screen");
}

// OFF stops F1 from being a help key, so it ends the input; an explicit Ctrl-F ? still opens a
// window.
TEST_F(HelpKeys, HelpKeysOffMakeF1AnOrdinaryKey) {
    setenv("ZENHELPKEYS", "OFF", 1);
    EXPECT_EQ(keys({MCSK_F1}), MCSK_F1);
    EXPECT_FALSE(mcsHelpUp(*r.fs));
    EXPECT_EQ(keys({MCSK_CTRL_F, '?'}), 0) << "an explicit request still shows help";
    EXPECT_TRUE(mcsHelpUp(*r.fs));
}

// The click at row 20, column 42 falls inside field 2 (columns 40 to 49). makeField gave field 2
// an empty help name, so the screen's help is shown, and the window starts at the field's first
// column.
TEST_F(HelpKeys, RightClickShowsTheHelpOfTheClickedField) {
    cuScrPtr->mouseRow = 20;
    cuScrPtr->mouseCol = 42;
    EXPECT_EQ(keys({MCSK_RCLICK}), 0);
    const McsHelpView v = view();
    EXPECT_EQ(row(v.top + 2).substr(size_t(v.left + 1), 27), "Help name used was:SCRHELP ")
        << "field 2 has no help of its own";
    EXPECT_EQ(v.left, 40);
}

}  // namespace
