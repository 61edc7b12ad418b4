// The keyboard editor on a painted forms screen: keys queued on the session
// screen, then the editor run without waiting; the cursor, the fields'
// texts, the current field, the messages shown and the result checked.
#include "mcs/mask_helpers.h"
#include "mcs/mcskbd.h"
#include "term/uts_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using utsrig::Rig;

// Points at the running fixture's message list and is null otherwise; recordMessage drops messages
// while it is null.
std::vector<std::string>* shown = nullptr;
// Installed as showMessage. A message sent with bell 0 gets " (quiet)" appended so tests can tell
// silent messages from ringing ones, as in "Dumped! (quiet)".
void recordMessage(McsFormsState&, const char* text, int bell) {
    if (shown) shown->push_back(std::string(text) + (bell ? "" : " (quiet)"));
}

// Same five-byte FCC as the help tests: 0x1f, row + 0x20, column + 0x20, then the m and n bytes.
std::string fcc(int row, int col, int m, int n) {
    return std::string{'\x1f', char(row + 0x20), char(col + 0x20), char(m), char(n)};
}

constexpr int kTab = 0x44;       // M: tab stop
constexpr int kNoTab = 0x4C;     // M: no tab stop
constexpr int kPlain = 0x20, kAlpha = 0x21, kNumeric = 0x22, kProt = 0x23, kRightNum = 0x26;  // N

// Row 2: field 1 alpha (6..13), field 2 numeric with mask ZZ9.99- (20..26);
// row 4: field 3 plain (6..15); row 6: field 4 right-justified numeric
// (6..10); row 8: field 5 numeric with mask ZZZ9 (6..9). Everything else is
// protected.
std::string screenBytes() {
    // Each field's closing FCC sits one column past its last cell: field 2's mask ZZ9.99- needs 7
    // cells, 20 to 26, so it closes at 27.
    std::string s = "\x1b""e\x1bM";
    s += fcc(0, 0, kNoTab, kProt);
    s += fcc(2, 6, kTab, kAlpha) + fcc(2, 14, kNoTab, kProt);
    s += fcc(2, 20, kTab, kNumeric) + fcc(2, 27, kNoTab, kProt);
    s += fcc(4, 6, kTab, kPlain) + fcc(4, 16, kNoTab, kProt);
    s += fcc(6, 6, kTab, kRightNum) + fcc(6, 11, kNoTab, kProt);
    s += fcc(8, 6, kTab, kNumeric) + fcc(8, 10, kNoTab, kProt);
    return s;
}

struct FieldPos {
    int row, col, len;
};
// Indexed by field number minus one; the lengths match both the FCCs above and the makeField
// lengths in SetUp.
constexpr FieldPos kFields[] = {{2, 6, 8}, {2, 20, 7}, {4, 6, 10}, {6, 6, 5}, {8, 6, 4}};

// Writes straight onto the screen at the field start, as a host repaint would, without passing
// through the editor's keys.
void put(int field, const std::string& text) {
    const FieldPos& p = kFields[field - 1];
    cuPutBytes(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), p.row, p.col);
}
// Reads the field's cells back from the painted row, trailing blanks included.
std::string text(int field) {
    const FieldPos& p = kFields[field - 1];
    return utsrig::rowText(p.row).substr(size_t(p.col), size_t(p.len));
}

class Kbd : public testing::Test {
protected:
    // The recorder replaces showMessage and messages is cleared so each case sees only its own
    // messages; row and column are narrowed to uint8_t for the field table.
    void SetUp() override {
        ASSERT_TRUE(utsrig::open(r));
        utsrig::feed(r, screenBytes());
        McsFormsState& fs = *r.fs;
        fs.mcsFields[1] = masktest::makeField(fs, "", 8);
        fs.mcsFields[2] = masktest::makeField(fs, "ZZ9.99-", 7);
        fs.mcsFields[3] = masktest::makeField(fs, "", 10);
        fs.mcsFields[4] = masktest::makeField(fs, "", 5);
        fs.mcsFields[5] = masktest::makeField(fs, "ZZZ9", 4);
        for (int i = 0; i < 5; ++i) {
            fs.mcsFields[i + 1].row = uint8_t(kFields[i].row);
            fs.mcsFields[i + 1].col = uint8_t(kFields[i].col);
        }
        fs.numFields = 5;
        fs.showMessage = recordMessage;
        shown = &messages;
        messages.clear();
        mcsKbdSetOps(nullptr);
        cuKeyQueue(CU_KQ_FLUSH);
    }
    // shown is nulled before the rig closes so no late message reaches the vector; ops are reset
    // because several tests install ops::kOps.
    void TearDown() override {
        shown = nullptr;
        mcsKbdSetOps(nullptr);
        utsrig::close(r);
    }

    void at(int row, int col) {
        r.fs->mcsRow = int16_t(row);
        r.fs->mcsCol = int16_t(col);
        mcsKbdMove(*r.fs, McsMotion::None);
    }
    // Queues every key and runs the editor once with a zero wait; exits defaults to an empty set
    // of codes.
    int run(const std::vector<int32_t>& keys, const McsExitCodes& exits = {}) {
        for (int32_t k : keys) EXPECT_EQ(cuKeyPut(k), 0);
        return mcsKeyboard(*r.fs, 0, exits);
    }

    Rig r;
    std::vector<std::string> messages;
};

// Each byte of s becomes one key code; the strings used here are plain ASCII.
std::vector<int32_t> chars(const std::string& s) { return std::vector<int32_t>(s.begin(), s.end()); }
// Returns a copy of a with b appended, so key lists can be joined inline.
std::vector<int32_t> operator+(std::vector<int32_t> a, const std::vector<int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// wantField 0 means the cursor ends on no field, on a protected cell. wantResult is 0 while the
// input goes on, -1 when the connection is gone, and otherwise the code that ended the input.
struct Case {
    const char* name;
    int row, col;                       // where the cursor starts
    std::vector<int32_t> keys;
    uint32_t options;
    std::function<void(McsFormsState&)> setup;
    int wantRow, wantCol;
    std::vector<std::pair<int, std::string>> wantTexts;
    int wantField;
    std::vector<std::string> wantMessages;
    int wantResult;                     // 0: the input goes on
};

// TabReformats: -12.5 typed into ZZ9.99- is redrawn as " 12.50-", and Tab then reaches field 3.
// RightJustifiedFieldFullMovesOn: five digits fill field 4 and the cursor moves to column 11, a
// protected cell, so the field is 0. EndAtEndOfData: End with the cursor already past the data
// goes on to field 5 at (8,6). UpOnTopRow: Up from (0,0) wraps back to the last field.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"TabToNextField", 2, 6, {MCSK_TAB}, 0, {}, 2, 20, {}, 2, {}, 0},
        {"BackTabToPreviousField", 2, 20, {MCSK_BACKTAB}, 0, {}, 2, 6, {}, 1, {}, 0},
        {"CtrlRIsBackTab", 4, 6, {MCSK_CTRL_R}, 0, {}, 2, 20, {}, 2, {}, 0},
        {"TypingFillsTheField", 2, 6, chars("abc"), 0, {}, 2, 9, {{1, "abc     "}}, 1, {}, 0},
        {"DigitInAlphaFieldRefused", 2, 6, chars("a1"), 0, {}, 2, 7, {{1, "a       "}}, 1, {"Not ALPHA!"}, 0},
        {"ControlKeyRefused", 4, 6, {0x2207}, 0, {}, 4, 6, {{3, "          "}}, 3, {"Bad char!   x2207"}, 0},
        {"TypingOnProtectedCellIgnored", 3, 0, chars("z"), 0, {}, 3, 0, {}, 0, {}, 0},
        {"HomeGoesToFieldStart", 2, 6, chars("abc") + std::vector<int32_t>{MCSK_HOME}, 0, {}, 2, 6, {}, 1, {}, 0},
        {"HomeTwiceGoesToWindowStart", 2, 6, chars("abc") + std::vector<int32_t>{MCSK_HOME, MCSK_HOME}, 0, {}, 0, 0,
         {}, 0, {}, 0},
        {"EndAfterLastCharacter", 2, 6, chars("abc") + std::vector<int32_t>{MCSK_HOME, MCSK_END}, 0, {}, 2, 9, {}, 1,
         {}, 0},
        {"EndAtEndOfDataGoesToLastField", 2, 6, chars("abc") + std::vector<int32_t>{MCSK_END}, 0, {}, 8, 6, {}, 5, {},
         0},
        {"InsertModeShiftsRight", 2, 6, chars("abc") + std::vector<int32_t>{MCSK_HOME, MCSK_INSERT, 'x'}, 0, {}, 2, 7,
         {{1, "xabc    "}}, 1, {}, 0},
        {"DeleteClosesUp", 2, 6, chars("abc") + std::vector<int32_t>{MCSK_HOME, MCSK_DELETE}, 0, {}, 2, 6,
         {{1, "bc      "}}, 1, {}, 0},
        {"CtrlYDeletes", 2, 6, chars("abc") + std::vector<int32_t>{MCSK_HOME, MCSK_CTRL_Y}, 0, {}, 2, 6,
         {{1, "bc      "}}, 1, {}, 0},
        {"BackspaceDeletesPrevious", 2, 6, chars("abc") + std::vector<int32_t>{MCSK_LEFT, MCSK_BACKSPACE}, 0, {}, 2,
         7, {{1, "ac      "}}, 1, {}, 0},
        {"BackspaceBlanksWithOption", 2, 6, chars("abc") + std::vector<int32_t>{MCSK_LEFT, MCSK_BACKSPACE},
         MCSO_BS_BLANK, {}, 2, 7, {{1, "a c     "}}, 1, {}, 0},
        {"BackspaceOnFieldStartOnlyMoves", 2, 6, {MCSK_BACKSPACE}, 0, {}, 2, 5, {}, 0, {}, 0},
        {"InsertKeyWithOptionInsertsOneBlank", 2, 6, chars("abc") + std::vector<int32_t>{MCSK_HOME, MCSK_INSERT, 'x'},
         MCSO_BS_BLANK, {}, 2, 7, {{1, "xabc    "}}, 1, {}, 0},
        {"CtrlVInsertsBlank", 2, 6, chars("abc") + std::vector<int32_t>{MCSK_HOME, MCSK_CTRL_V}, 0, {}, 2, 6,
         {{1, " abc    "}}, 1, {}, 0},
        {"EraseToEndOfField", 2, 6, chars("abcd") + std::vector<int32_t>{MCSK_HOME, MCSK_RIGHT, MCSK_CTRL_E}, 0, {},
         2, 7, {{1, "a       "}}, 1, {}, 0},
        {"PgUpRestoresTextOnEntry", 2, 6, chars("xy") + std::vector<int32_t>{MCSK_PGUP}, 0,
         [](McsFormsState&) { put(1, "HELLO"); }, 2, 8, {{1, "HELLO   "}}, 1, {}, 0},
        {"RightJustifiedEntryStaysOnFirstCell", 6, 6, chars("12"), 0, {}, 6, 6, {{4, "   12"}}, 4, {}, 0},
        {"RightJustifiedFieldFullMovesOn", 6, 6, chars("12345"), 0, {}, 6, 11, {{4, "12345"}}, 0, {}, 0},
        {"NumericFieldRefusesLetters", 2, 20, chars("a"), 0, {}, 2, 20, {{2, "       "}}, 2, {"Not DIGIT!"}, 0},
        {"NoDecimalPoint", 8, 6, chars("."), 0, {}, 8, 6, {{5, "    "}}, 5, {"No Decimal!"}, 0},
        {"TabReformatsModifiedNumericField", 2, 20, chars("-12.5") + std::vector<int32_t>{MCSK_TAB}, 0, {}, 4, 6,
         {{2, " 12.50-"}}, 3, {}, 0},
        {"LeaveCheckKeepsCursorInField", 2, 20, {MCSK_TAB}, 0,
         [](McsFormsState& fs) {
             // This runs before at(), so the painted text and the modified flag are already in
             // place when the cursor enters field 2.
             put(2, "-12.5-");
             fs.mcsFields[2].flags |= MCSF_MODIFIED;
         }, 2, 20, {{2, "-12.5- "}}, 2,
         {"Extra Sign!"}, 0},
        {"DownLeavesField", 2, 6, {MCSK_DOWN}, 0, {}, 3, 6, {}, 0, {}, 0},
        {"UpOnTopRowBackTabs", 0, 0, {MCSK_UP}, 0, {}, 8, 6, {}, 5, {}, 0},
        {"ReturnGoesToNextRow", 2, 8, {MCSK_RETURN}, 0, {}, 3, 0, {}, 0, {}, 0},
        {"ReturnEndsInputWhenAsked", 2, 8, {MCSK_RETURN}, 0, [](McsFormsState& fs) { fs.endOnReturn = 1; }, 2, 8, {},
         1, {}, MCSK_TRANSMIT},
        {"CtrlFDigitIsFunctionKey", 2, 6, {MCSK_CTRL_F, '3'}, 0, {}, 2, 6, {}, 1, {}, 0x3D00},
        {"CtrlFZeroIsF10", 2, 6, {MCSK_CTRL_F, '0'}, 0, {}, 2, 6, {}, 1, {}, 0x4400},
        {"CtrlFLetterIsProgramKey", 2, 6, {MCSK_CTRL_F, 'y'}, 0, {}, 2, 6, {}, 1, {}, 0xF500},
        {"CtrlFReturnTransmits", 2, 6, {MCSK_CTRL_F, MCSK_RETURN}, 0, {}, 2, 6, {}, 1, {}, MCSK_TRANSMIT},
        {"CtrlFUnknownCommand", 2, 6, {MCSK_CTRL_F, 'x'}, 0, {}, 2, 6, {}, 1, {"ESC x78!"}, 0},
        {"CtrlFEscapeCancels", 2, 6, {MCSK_CTRL_F, MCSK_ESCAPE, 'a'}, 0, {}, 2, 7, {{1, "a       "}}, 1, {}, 0},
        {"CtrlFCtrlFCancels", 2, 6, {MCSK_CTRL_F, MCSK_CTRL_F, '3'}, 0, {}, 2, 6, {{1, "        "}}, 1,
         {"Not ALPHA!"}, 0},
        {"CtrlFHelpWithoutHelpGoesOn", 2, 6, {MCSK_CTRL_F, '?'}, 0, {}, 2, 6, {}, 1, {}, 0},
        {"CtrlFHomeGoesToWindowStart", 2, 8, {MCSK_CTRL_F, MCSK_HOME}, 0, {}, 0, 0, {}, 0, {}, 0},
        {"CtrlFEndGoesToLastField", 2, 8, {MCSK_CTRL_F, MCSK_END}, 0, {}, 8, 6, {}, 5, {}, 0},
        {"TransmitEnds", 2, 8, {MCSK_TRANSMIT}, 0, {}, 2, 8, {}, 1, {}, MCSK_TRANSMIT},
        {"PageDownTransmits", 2, 8, {MCSK_PGDN}, 0, {}, 2, 8, {}, 1, {}, MCSK_TRANSMIT},
        {"TransmitToLastCell", 2, 8, {MCSK_TRANSMIT}, MCSO_XMIT_LASTCELL, {}, 23, 79, {}, 1, {}, MCSK_TRANSMIT},
        {"TransmitRefusedByLeaveCheck", 2, 20, {MCSK_TRANSMIT}, 0,
         [](McsFormsState& fs) {
             // As in LeaveCheckKeepsCursorInField, the field is modified and holds two signs
             // before the cursor enters it, so Transmit is refused and the cursor stays.
             put(2, "-12.5-");
             fs.mcsFields[2].flags |= MCSF_MODIFIED;
         }, 2, 20, {}, 2, {"Extra Sign!"}, 0},
        {"FunctionKeyEnds", 2, 6, {MCSK_F12}, 0, {}, 2, 6, {}, 1, {}, MCSK_F12},
        {"ShiftFunctionKeyEnds", 2, 6, {0x5500}, 0, {}, 2, 6, {}, 1, {}, 0x5500},
        {"ProgramKeyYIsTyped", 4, 6, {MCSK_PROG_Y}, 0, {}, 4, 6, {}, 3, {"Bad char!   xf500"}, 0},
        {"EscapeIsMessageKey", 2, 6, {MCSK_ESCAPE}, 0, {}, 2, 6, {}, 1, {}, MCSK_MSGKEY},
        {"CtrlACancels", 2, 6, {MCSK_CTRL_A}, 0, {}, 2, 6, {}, 1, {}, MCSK_R_CANCEL},
        {"ConnectionGone", 2, 6, {-1}, 0, {}, 2, 6, {}, 1, {}, -1},
        {"DoubleClickTransmitsFromField", 2, 6, {MCSK_DBLCLICK}, 0, {}, 4, 9, {}, 3, {}, MCSK_TRANSMIT},
        {"ClickMovesCursor", 2, 6, {MCSK_CLICK}, 0, {}, 4, 9, {}, 3, {}, 0},
    };
    return table;
}

// Each case tears the fixture down and builds it again so no state leaks between cases; the first
// TearDown closes the rig opened by the outer SetUp. Options and the case's setup are applied
// before at(), and the mouse at (4,9), inside field 3, is what both click cases read.
TEST_F(Kbd, KeySequences) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        McsFormsState& fs = *r.fs;
        fs.termOptions = c.options;
        if (c.setup) c.setup(fs);
        cuScrPtr->mouseRow = 4;
        cuScrPtr->mouseCol = 9;
        at(c.row, c.col);
        const int result = run(c.keys);
        EXPECT_EQ(result, c.wantResult);
        EXPECT_EQ(fs.mcsRow, c.wantRow);
        EXPECT_EQ(fs.mcsCol, c.wantCol);
        EXPECT_EQ(fs.curField, c.wantField);
        for (const auto& [field, want] : c.wantTexts) EXPECT_EQ(text(field), want) << "field " << field;
        EXPECT_EQ(messages, c.wantMessages);
        // Only a real end code, neither 0 nor the -1 of a lost connection, sets msgDone and
        // records the reply field.
        if (c.wantResult != 0 && c.wantResult != -1) {
            EXPECT_EQ(fs.msgDone, 1);
            EXPECT_EQ(fs.replyField, c.wantField);
        }
        // Every queued key must have been used, so a case cannot pass by stopping early.
        EXPECT_EQ(cuKeyQueue(CU_KQ_PEEK_AVAIL), 0) << "keys left over";
    }
}

// Exit codes: 'L' ends input whenever its field is left, 'X' only after a
// change, 'E' when its field is entered; the cursor stays on the field left.
TEST_F(Kbd, ExitCodes) {
    struct ExitCase {
        const char* name;
        const char* codes;
        std::vector<int32_t> keys;
        int wantResult, wantRow, wantCol, wantField;
    };
    // codes holds one byte per field in table order, so " E" gives field 1 no code and field 2
    // 'E'. When leaving a field ends the input, the cursor is on field 1's last cell, column 13;
    // when entering ends it, the cursor is at field 2's column 20.
    const ExitCase table[] = {
        {"LeftPlain", "L", {MCSK_TAB}, MCSK_R_FIELDEXIT, 2, 13, 1},
        {"ChangedOnlyUnchanged", "X", {MCSK_TAB}, 0, 2, 20, 2},
        {"ChangedOnlyChanged", "X", {'a', MCSK_TAB}, MCSK_R_FIELDEXIT, 2, 13, 1},
        {"Entered", " E", {MCSK_TAB}, MCSK_R_FIELDEXIT, 2, 20, 2},
        {"NoneGiven", "", {MCSK_TAB}, 0, 2, 20, 2},
    };
    for (const ExitCase& c : table) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        at(2, 6);
        // An empty string gives a length of 0, the same as passing no codes.
        const McsExitCodes exits{reinterpret_cast<const uint8_t*>(c.codes), int(std::strlen(c.codes))};
        EXPECT_EQ(run(c.keys, exits), c.wantResult);
        EXPECT_EQ(r.fs->mcsRow, c.wantRow);
        EXPECT_EQ(r.fs->mcsCol, c.wantCol);
        EXPECT_EQ(r.fs->curField, c.wantField);
        if (c.wantResult) {
            EXPECT_EQ(r.fs->replyField, c.wantField);
        }
    }
}

// A non-blank fill character turns the highlight on, and its length follows the current field: 8,
// then 7. Down from (2,20) lands on row 3, which is protected, so hlRow becomes -1. Up returns to
// field 2, and Transmit ends the input and clears the shown flag.
TEST_F(Kbd, HighlightFollowsTheFieldAndEndsWithTheInput) {
    McsFormsState& fs = *r.fs;
    fs.fillChar = '_';
    at(2, 6);
    EXPECT_EQ(fs.hlRow, 2);
    EXPECT_EQ(fs.hlCol, 6);
    EXPECT_EQ(fs.hlLen, 8);
    EXPECT_TRUE(cuScrPtr->hlFlags & CU_HL_SHOWN);
    EXPECT_EQ(run({MCSK_TAB}), 0);
    EXPECT_EQ(fs.hlCol, 20);
    EXPECT_EQ(fs.hlLen, 7);
    EXPECT_EQ(run({MCSK_DOWN}), 0);       // protected: nothing to highlight
    EXPECT_EQ(fs.hlRow, -1);
    EXPECT_EQ(run({MCSK_UP, MCSK_TRANSMIT}), MCSK_TRANSMIT);
    EXPECT_EQ(fs.hlRow, -1);
    EXPECT_FALSE(cuScrPtr->hlFlags & CU_HL_SHOWN);
}

// fillChar is left as SetUp made it, and at() on field 1 then shows no highlight.
TEST_F(Kbd, NoHighlightWithSpaceFill) {
    at(2, 6);
    EXPECT_EQ(r.fs->hlRow, -1);
    EXPECT_FALSE(cuScrPtr->hlFlags & CU_HL_SHOWN);
}

// Ctrl-T after "ab" sets a tab stop at column 8; inserting 'x' at the field start shifts both the
// text and the stop one place, to column 9. Only the edited field 3 gets MCSF_MODIFIED.
TEST_F(Kbd, InsertCarriesTabStopsAndMarksModified) {
    McsFormsState& fs = *r.fs;
    at(4, 6);
    EXPECT_EQ(run(chars("ab") + std::vector<int32_t>{MCSK_CTRL_T, MCSK_HOME, MCSK_INSERT, 'x'}), 0);
    EXPECT_EQ(text(3), "xab       ");
    // The stop set after "ab" moved one place right with the characters.
    EXPECT_TRUE(utsrig::mapAt(r, 4, 9) & UTS_TABSTOP);
    EXPECT_FALSE(utsrig::mapAt(r, 4, 8) & UTS_TABSTOP);
    EXPECT_TRUE(fs.mcsFields[3].flags & MCSF_MODIFIED);
    EXPECT_FALSE(fs.mcsFields[1].flags & MCSF_MODIFIED);
}

// The screen's fields start unchanged; what the operator edits, and only
// that, goes in a "changed fields only" transmission.
TEST_F(Kbd, EditsMarkTheFieldForChangedOnlyTransmission) {
    McsFormsState& fs = *r.fs;
    // Resets the cursor to (9,0) and sXmit to 'V' before each call so every transmission starts
    // alike; utsIn fills buf and returns the byte count.
    auto transmitChanged = [&](uint32_t options) {
        fs.mcsRow = 9, fs.mcsCol = 0, fs.sXmit = 'V';
        uint8_t buf[4096];
        const int n = utsIn(fs, buf, sizeof buf, options, ' ');
        return std::string(reinterpret_cast<const char*>(buf), size_t(n));
    };
    EXPECT_EQ(transmitChanged(UTSI_CHANGED).find('\x1f'), std::string::npos) << "nothing typed, no field goes";
    at(4, 6);
    EXPECT_EQ(run(chars("xy")), 0);
    at(2, 20);
    EXPECT_EQ(run({MCSK_TAB}), 0);      // moving through a field changes nothing
    const std::string sent = transmitChanged(UTSI_CHANGED);
    // find equal to rfind means at most one 0x1f in the transmission.
    EXPECT_EQ(sent.find('\x1f'), sent.rfind('\x1f')) << "one FCC";
    const size_t us = sent.find('\x1f');
    ASSERT_NE(us, std::string::npos);
    // The two bytes after 0x1f are row and column plus 0x20: 4 + 0x20 = 0x24 and 6 + 0x20 = 0x26.
    // Bytes 3 and 4 are the attribute bytes, so the field's text starts at us + 5.
    EXPECT_EQ(sent.substr(us + 1, 2), "\x24\x26") << "field 3's start, row 4 column 6";
    EXPECT_EQ(sent.substr(us + 5, 2), "xy");
    // The transfer page's default mode "C" means the same without the option.
    fs.xmitDefault = 'C';
    EXPECT_EQ(transmitChanged(0), sent);
}

// Ctrl-O writes 0x1e into the cell, marks it as SOE in the map and moves the cursor on one column.
TEST_F(Kbd, SoeKeyMarksTheCell) {
    at(4, 6);
    EXPECT_EQ(run({MCSK_CTRL_O}), 0);
    EXPECT_EQ((utsrig::mapAt(r, 4, 6) & UTS_KIND), UTS_SOE);
    EXPECT_EQ(text(3)[0], '\x1e');
    EXPECT_EQ(r.fs->mcsCol, 7);
}

// Erase display blanks the text, homes the cursor and clears the map, so the former protected cell
// at (2,14) reads 0.
TEST_F(Kbd, EraseDisplayKeyClearsTheScreen) {
    put(1, "abc");
    at(2, 6);
    EXPECT_EQ(run({MCSK_ERASEDISP}), 0);
    EXPECT_EQ(text(1), "        ");
    EXPECT_EQ(r.fs->mcsRow, 0);
    EXPECT_EQ(r.fs->mcsCol, 0);
    EXPECT_EQ(utsrig::mapAt(r, 2, 14), 0);  // nothing protected any more
}

// The cursor is shown 1-based with two digits, so (2,20) reads "03,21". The mode text ends with
// the current field's length: 7 for field 2, 8 for field 1 and 10 for field 3.
TEST_F(Kbd, StatusTexts) {
    McsFormsState& fs = *r.fs;
    at(2, 20);
    McsKbdStatus st;
    mcsKbdStatusText(fs, &st);
    EXPECT_STREQ(st.cursor, "03,21");
    EXPECT_STREQ(st.mode, "W00    7 ");
    EXPECT_STREQ(st.kind, "Num");
    EXPECT_STREQ(st.upshift, "");
    EXPECT_STREQ(st.command, "");
    EXPECT_STREQ(st.msgs, "");

    at(2, 6);
    fs.insertMode = 1;
    fs.cmdWait = 1;
    mcsKbdStatusText(fs, &st);
    EXPECT_STREQ(st.mode, "Ins    8 ");
    EXPECT_STREQ(st.kind, "Alpha");
    EXPECT_STREQ(st.command, " Ctrl-F ? ");
    fs.cmdWait = 0;

    // map is row-major with 80 words per row, so 2 * 80 + 7 is row 2, column 7, inside field 1.
    fs.map[2 * 80 + 7] |= UTS_UPSHIFT | UTS_NUMERIC;
    fs.mcsFields[1].flags |= MCSF_LEFTNUM;
    at(2, 7);
    mcsKbdStatusText(fs, &st);
    EXPECT_STREQ(st.kind, "NumEd");
    EXPECT_STREQ(st.upshift, "Upr ");

    at(4, 6);
    fs.mcsFields[3].flags |= MCSF_RIGHT;
    mcsKbdStatusText(fs, &st);
    EXPECT_STREQ(st.kind, "AlNumR");

    // With msgDone set, the mode reads Wait even after a key is accepted.
    fs.msgDone = 1;
    EXPECT_EQ(run(chars("1")), 0);
    mcsKbdStatusText(fs, &st);
    EXPECT_STREQ(st.mode, "Wait  10 ");
}

// The refusal stays in msgLine and in the status message until the next key, which clears it
// although that key is accepted.
TEST_F(Kbd, MessageLineHoldsTheRefusalUntilTheNextKey) {
    McsFormsState& fs = *r.fs;
    at(2, 6);
    EXPECT_EQ(run(chars("1")), 0);
    EXPECT_STREQ(fs.msgLine, "Not ALPHA!");
    McsKbdStatus st;
    mcsKbdStatusText(fs, &st);
    EXPECT_STREQ(st.message, "Not ALPHA!");
    EXPECT_EQ(run(chars("a")), 0);
    EXPECT_STREQ(fs.msgLine, "");
}

// Without a recorder the editor's own message goes to the trace and rings.
TEST_F(Kbd, DefaultMessageWithoutRecorder) {
    McsFormsState& fs = *r.fs;
    // With no recorder, msgLine is still set and the recorder's list stays empty.
    fs.showMessage = nullptr;
    at(2, 6);
    EXPECT_EQ(run(chars("1")), 0);
    EXPECT_STREQ(fs.msgLine, "Not ALPHA!");
    EXPECT_TRUE(messages.empty());
}

namespace ops {
// These globals feed kOps on every call and are shared by every test that installs it, so tests
// that change them set them back.
int unsolQueued = 0;
int unsolShown = 0;
int menuRow = -1;
int typedAhead = 0;
std::string dumpPath;
int count(const McsFormsState&) { return unsolQueued; }
// Shows one queued message per call: returns 1 and counts it while any are queued, 0 once the
// queue is empty.
int show(McsFormsState&) {
    if (!unsolQueued) return 0;
    --unsolQueued;
    ++unsolShown;
    return 1;
}
int row(const McsFormsState&) { return menuRow; }
int popup(McsFormsState&) { return 0; }
int ahead(McsFormsState&) { return typedAhead; }
const char* path() { return dumpPath.c_str(); }
// Hands the editor the stubs above; popup always returns 0.
constexpr McsKbdOps kOps = {
    .typedAhead = ahead, .unsolCount = count, .unsolShow = show, .menuRow = row, .menuPopup = popup, .dumpPath = path,
};
}  // namespace ops

// With one message queued the status advertises it, and Escape shows it instead of ending the
// input; once the queue is empty the message key ends the input.
TEST_F(Kbd, EscapeShowsQueuedMessagesFirst) {
    ops::unsolQueued = 1;
    ops::unsolShown = 0;
    mcsKbdSetOps(&ops::kOps);
    at(2, 6);
    McsKbdStatus st;
    mcsKbdStatusText(*r.fs, &st);
    EXPECT_STREQ(st.msgs, " : 1 Msg(s) avail");
    EXPECT_EQ(run({MCSK_ESCAPE}), 0);
    EXPECT_EQ(ops::unsolShown, 1);
    EXPECT_EQ(run({MCSK_MSGKEY}), MCSK_MSGKEY);
}

// With typed-ahead reported and a wait of 1, the editor transmits at once without taking 'a';
// typedAhead is set back afterwards because kOps is shared.
TEST_F(Kbd, TypedAheadInputTransmitsAtOnce) {
    ops::typedAhead = 1;
    mcsKbdSetOps(&ops::kOps);
    at(2, 6);
    ASSERT_EQ(cuKeyPut('a'), 0);
    EXPECT_EQ(mcsKeyboard(*r.fs, 1), MCSK_TRANSMIT);
    EXPECT_EQ(cuKeyQueue(CU_KQ_PEEK_AVAIL), 1);    // the key waits for the next request
    ops::typedAhead = 0;
}

// With a wait of 1 the editor takes keys until F1 ends the input; 'c' after it stays queued.
TEST_F(Kbd, WaitTakesKeysUntilTheInputEnds) {
    at(2, 6);
    for (int32_t k : chars("ab") + std::vector<int32_t>{MCSK_F1, 'c'}) ASSERT_EQ(cuKeyPut(k), 0);
    EXPECT_EQ(mcsKeyboard(*r.fs, 1), MCSK_F1);
    EXPECT_EQ(text(1), "ab      ");
    EXPECT_EQ(cuKeyQueue(CU_KQ_GET), 'c');
}

// Items start at columns 0, 10 and 20 of row 0, so the mouse at column 12 falls in TWO and the
// click case picks item 2. Left from the first item wraps to THREE; End then Tab wraps back to
// ONE. An ending menu returns '>' with the item number in replyField, but a function key is
// returned itself. Escape goes back to the fields, so 'a' is typed into field 1.
TEST_F(Kbd, MenuLineSelection) {
    const std::string menu = "ONE       TWO       THREE";
    struct MenuCase {
        const char* name;
        std::vector<int32_t> keys;
        int wantResult, wantReply;
    };
    const MenuCase table[] = {
        {"ReturnTakesFirst", {MCSK_MENU, MCSK_RETURN}, '>', 1},
        {"RightMovesOn", {MCSK_MENU, MCSK_RIGHT, MCSK_TRANSMIT}, '>', 2},
        {"LeftWrapsToLast", {MCSK_MENU, MCSK_LEFT, MCSK_DOWN}, '>', 3},
        {"EndAndTab", {MCSK_MENU, MCSK_END, MCSK_TAB, MCSK_XMIT_CHAR}, '>', 1},
        {"LetterPicksItem", {MCSK_MENU, 'h'}, '>', 3},
        {"FunctionKeyEnds", {MCSK_MENU, MCSK_RIGHT, 0x3C00}, 0x3C00, 2},
        {"EscapeCancels", {MCSK_MENU, MCSK_ESCAPE, 'a'}, 0, 0},
        {"ClickOnMenuRowSelects", {MCSK_CLICK, MCSK_RETURN}, '>', 2},
    };
    for (const MenuCase& c : table) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // menuRow 0 puts the menu line on screen row 0 through kOps; it is set back to -1 after
        // the loop.
        ops::menuRow = 0;
        mcsKbdSetOps(&ops::kOps);
        cuPutBytes(reinterpret_cast<const uint8_t*>(menu.data()), int(menu.size()), 0, 0);
        cuScrPtr->mouseRow = 0;
        cuScrPtr->mouseCol = 12;
        at(2, 6);
        EXPECT_EQ(run(c.keys), c.wantResult);
        if (c.wantResult) {
            EXPECT_EQ(r.fs->replyField, c.wantReply);
            EXPECT_EQ(r.fs->menuItem, -1);
            EXPECT_FALSE(cuScrPtr->hlFlags & CU_HL_SHOWN);
        } else {
            EXPECT_EQ(text(1), "a       ");     // back to the fields
        }
    }
    ops::menuRow = -1;
}

// Without ops there is no menu line, so the menu key ends the input at once with field 1 as the
// reply.
TEST_F(Kbd, MenuKeyWithoutMenuLineEndsAtOnce) {
    at(2, 6);
    EXPECT_EQ(run({MCSK_MENU}), '>');
    EXPECT_EQ(r.fs->replyField, 1);
}

// A decimal-point count of 2 stored in field 2's flags at MCSF_DECPT_SHIFT appears as decpt=2. The
// exit codes L and X show as the Crs values of fields 1 and 2, blanks for the rest, and the 8-byte
// help name runs straight into "Crs". The dump reports itself with a silent message.
TEST_F(Kbd, DumpFile) {
    ops::dumpPath = kvxtest::scratchDir("kbd_dump") + "/mcs.dump";
    mcsKbdSetOps(&ops::kOps);
    r.fs->mcsFields[2].flags |= 2u << MCSF_DECPT_SHIFT;
    std::memcpy(r.fs->mcsFields[1].help, "NAMEHELP", 8);
    at(2, 6);
    const McsExitCodes exits{reinterpret_cast<const uint8_t*>("LX"), 2};
    EXPECT_EQ(run({MCSK_CTRL_F, 'D'}, exits), 0);
    EXPECT_EQ(messages, std::vector<std::string>{"Dumped! (quiet)"});
    std::ifstream in(ops::dumpPath);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(),
              "mcsNumRow= 24, mcsNumCol= 80\n"
              "mcsTrow  =  0, mcsTcol  =  0\n"
              "mcsBrow  = 24, mcsBcol  = 80\n"
              "mcsRow   =  2, mcsCol   =  6\n"
              "\n"
              "\nField table current is 1\n"
              "  1 (02,06) :   8 Help= NAMEHELPCrs 'L'\n"
              "  2 (02,20) :   7 Help=         Crs 'X' decpt=2\n"
              "  3 (04,06) :  10 Help=         Crs ' '\n"
              "  4 (06,06) :   5 Help=         Crs ' '\n"
              "  5 (08,06) :   4 Help=         Crs ' '\n");
    // Emptied so the shared ops no longer name this file.
    ops::dumpPath.clear();
}

TEST_F(Kbd, RightClickMovesAndAsksHelp) {
    cuScrPtr->mouseRow = 4;
    cuScrPtr->mouseCol = 7;
    at(2, 6);
    EXPECT_EQ(run({MCSK_RCLICK}), 0);      // no help display: the input goes on
    EXPECT_EQ(r.fs->mcsRow, 4);
    EXPECT_EQ(r.fs->mcsCol, 7);
    EXPECT_EQ(r.fs->curField, 3);
}

// put repaints field 1 after at(); mcsKbdBegin takes that text as the entry text, so PgUp restores
// "NEW" and not the blanks seen when the cursor arrived.
TEST_F(Kbd, BeginTakesTheFieldTextAnew) {
    McsFormsState& fs = *r.fs;
    at(2, 6);
    put(1, "NEW");                          // the host repainted the field
    mcsKbdBegin(fs);
    EXPECT_EQ(run(chars("xy") + std::vector<int32_t>{MCSK_PGUP}), 0);
    EXPECT_EQ(text(1), "NEW     ");
}

// Any key in any order: the cursor stays on the usable screen, the current
// field is one of the table's and the map outside the screen is untouched.
TEST_F(Kbd, RandomKeysStayInBounds) {
    // Besides named keys the pool holds digits, signs, letters and raw codes such as 0x2207,
    // 0x7FFF and 0x12345, the last above 16 bits.
    const std::vector<int32_t> pool = {
        MCSK_BACKSPACE, MCSK_TAB, MCSK_RETURN, MCSK_ESCAPE, MCSK_MENU, MCSK_BACKTAB, MCSK_HOME, MCSK_UP, MCSK_PGUP,
        MCSK_LEFT, MCSK_RIGHT, MCSK_END, MCSK_DOWN, MCSK_INSERT, MCSK_DELETE, MCSK_CTRL_B, MCSK_CTRL_D, MCSK_CTRL_E,
        MCSK_CTRL_F, MCSK_CTRL_J, MCSK_CTRL_K, MCSK_CTRL_L, MCSK_CTRL_N, MCSK_CTRL_O, MCSK_CTRL_R, MCSK_CTRL_T,
        MCSK_CTRL_V, MCSK_CTRL_W, MCSK_CTRL_Y, MCSK_XFERPAGE, MCSK_ERASEFLD1, MCSK_CLICK, MCSK_RCLICK, '0', '5', '-',
        '.', ',', '$', 'a', 'Z', ' ', '?', 'P', 'B', 'N', 0x2207, 0x7FFF, 0x12345, MCSK_ERASEDISP,
    };
    // A fixed seed makes a failure repeat at the same step i.
    std::mt19937 rng(42);
    McsFormsState& fs = *r.fs;
    // The map holds mcsNumRow + 2 rows; the words past the first 24 * 80 are copied before the run
    // and compared after it, so any write beyond the visible screen shows up.
    const size_t words = size_t(fs.mcsNumRow + 2) * size_t(fs.mcsNumCol);
    const std::vector<uint16_t> spare(fs.map.get() + size_t(24 * 80), fs.map.get() + words);
    fs.fillChar = '_';
    at(2, 6);
    for (int i = 0; i < 5000; ++i) {
        // Toggling MCSO_BS_BLANK every 700 keys covers both backspace behaviours.
        if (i % 700 == 0) fs.termOptions ^= MCSO_BS_BLANK;
        // Rows -2 to 27 and columns -2 to 87 put some clicks off the screen.
        cuScrPtr->mouseRow = int(rng() % 30) - 2;
        cuScrPtr->mouseCol = int(rng() % 90) - 2;
        // Every 1500 keys the screen is painted again and a new input begins, as after a host
        // repaint.
        if (i % 1500 == 1499) {             // a fresh screen now and then
            utsrig::feed(r, screenBytes());
            mcsKbdBegin(fs);
        }
        const int32_t key = pool[rng() % pool.size()];
        // One key goes straight to the editor, with no queue and no wait.
        const int rc = mcsKbdKey(fs, key);
        ASSERT_GE(fs.mcsRow, 0) << i;
        ASSERT_LT(fs.mcsRow, 24) << i;
        ASSERT_GE(fs.mcsCol, 0) << i;
        ASSERT_LT(fs.mcsCol, 80) << i;
        ASSERT_GE(fs.curField, 0) << i;
        ASSERT_LE(fs.curField, 5) << i;
        ASSERT_LE(fs.spanFirst, fs.spanEnd) << i;
        // A nonzero result ended the input, so a new one begins, as the next request would.
        if (rc != 0) mcsKbdBegin(fs);
    }
    EXPECT_EQ(std::vector<uint16_t>(fs.map.get() + size_t(24 * 80), fs.map.get() + words), spare);
}

}  // namespace
