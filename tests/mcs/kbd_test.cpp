// The keyboard editor on a painted forms screen: keys queued on the session
// screen, then the editor run without waiting; the cursor, the fields'
// texts, the current field, the messages shown and the result checked.
#include "mcs/mask_helpers.h"
#include "mcs/mcskbd.h"
#include "term/uts_rig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using utsrig::Rig;

std::vector<std::string>* shown = nullptr;
void recordMessage(McsFormsState&, const char* text, int bell) {
    if (shown) shown->push_back(std::string(text) + (bell ? "" : " (quiet)"));
}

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
constexpr FieldPos kFields[] = {{2, 6, 8}, {2, 20, 7}, {4, 6, 10}, {6, 6, 5}, {8, 6, 4}};

void put(int field, const std::string& text) {
    const FieldPos& p = kFields[field - 1];
    cuPutBytes(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), p.row, p.col);
}
std::string text(int field) {
    const FieldPos& p = kFields[field - 1];
    return utsrig::rowText(p.row).substr(size_t(p.col), size_t(p.len));
}

class Kbd : public testing::Test {
protected:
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
    int run(const std::vector<int32_t>& keys, const McsExitCodes& exits = {}) {
        for (int32_t k : keys) EXPECT_EQ(cuKeyPut(k), 0);
        return mcsKeyboard(*r.fs, 0, exits);
    }

    Rig r;
    std::vector<std::string> messages;
};

std::vector<int32_t> chars(const std::string& s) { return std::vector<int32_t>(s.begin(), s.end()); }
std::vector<int32_t> operator+(std::vector<int32_t> a, const std::vector<int32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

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
        if (c.wantResult != 0 && c.wantResult != -1) {
            EXPECT_EQ(fs.msgDone, 1);
            EXPECT_EQ(fs.replyField, c.wantField);
        }
        EXPECT_EQ(cuKeyQueue(CU_KQ_PEEK_AVAIL), 0) << "keys left over";
    }
}

}  // namespace
