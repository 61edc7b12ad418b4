// Edit masks and their store, the typed-character checks, the numeric field
// editor and the whole-field check, all on plain buffers.
#include "mcs/mask_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

using namespace masktest;

namespace {

// --- Mask store ---------------------------------------------------------------

TEST(MaskStore, DescriptorBitsWriteCurrencyAndSign)
{
    // Each case is the mask text as described, its sign style and "$" bit, and the text the store
    // keeps. The cases show sign style 2 writing '-' into a trailing blank and 1 writing it into a
    // leading one, after the '$' when the bit is set. Style 3 writes parentheses at both ends, 4
    // writes "CR" and 5 writes "DB" into the last two blanks. Style 0 with the bit writes only
    // '$'.
    struct Case {
        std::string chars;
        int sign;
        bool dollar;
        std::string want;
    } cases[] = {
        {"ZZ9.99 ", 2, false, "ZZ9.99-"},
        {"  ZZ9", 1, true, "$-ZZ9"},
        {" ZZ9", 1, false, "-ZZ9"},
        {" ZZ9.99 ", 3, false, "(ZZ9.99)"},
        {"ZZ9.99  ", 4, false, "ZZ9.99CR"},
        {"Z,ZZ9  ", 5, false, "Z,ZZ9DB"},
        {" ZZ9", 0, true, "$ZZ9"},
        {"99/99/99", 7, false, "99/99/99"},     // not a sign style: left alone
    };
    // A fresh forms state per case keeps every mask in its own store, so no case can match an
    // entry left by another.
    for (const Case& c : cases) {
        McsFormsState fs;
        const std::vector<uint8_t> d = descriptor(c.chars, c.sign, c.dollar);
        const uint8_t* m = nullptr;
        ASSERT_EQ(mcsAddMask(fs, d.data(), (int)d.size(), &m), 0) << c.chars;
        EXPECT_EQ(maskText(m), c.want);
        // A stored entry is a length byte, the text at m + 1, then a zero byte.
        EXPECT_EQ(m[m[0] + 1], 0) << "entries end with a zero";
    }
}

TEST(MaskStore, IdenticalMasksShareOneEntry)
{
    McsFormsState fs;
    // b becomes "ZZ9.99-" once its sign style writes the '-', so it matches a and gets the same
    // pointer. c has no sign and gets its own entry. Entries take length byte, text and zero byte:
    // 1 + 7 + 1 = 9 for a, and 1 + 6 + 1 = 8 for c.
    const std::vector<uint8_t> a = descriptor("ZZ9.99-"), b = descriptor("ZZ9.99 ", 2), c = descriptor("ZZ9.99");
    const uint8_t *ma = nullptr, *mb = nullptr, *mc = nullptr;
    ASSERT_EQ(mcsAddMask(fs, a.data(), (int)a.size(), &ma), 0);
    ASSERT_EQ(mcsAddMask(fs, b.data(), (int)b.size(), &mb), 0);
    ASSERT_EQ(mcsAddMask(fs, c.data(), (int)c.size(), &mc), 0);
    EXPECT_EQ(ma, mb);
    EXPECT_NE(ma, mc);
    EXPECT_EQ(fs.masks->used, 9 + 8);
}

TEST(MaskStore, NewBlockWhenAnEntryWouldPassTheBlock)
{
    McsFormsState fs;
    const uint8_t* stored[6] = {};
    // Each mask is 100 characters long, ending in a different digit so that none is shared. Each
    // entry is therefore 1 + 100 + 1 = 102 bytes.
    for (int i = 0; i < 6; ++i) {
        const std::vector<uint8_t> d = descriptor(std::string(99, 'Z') + char('0' + i));
        ASSERT_EQ(mcsAddMask(fs, d.data(), (int)d.size(), &stored[i]), 0);
    }
    // Five entries of 102 bytes fill 510 of the 511; the sixth starts a block.
    ASSERT_TRUE(fs.masks);
    EXPECT_EQ(fs.masks->used, 510);
    ASSERT_TRUE(fs.masks->next);
    EXPECT_EQ(fs.masks->next->used, 102);
    // The sixth entry sits at the very start of the second block's storage.
    EXPECT_EQ(stored[5], fs.masks->next->entries.data());
    // Found again in the second block.
    const std::vector<uint8_t> again = descriptor(std::string(99, 'Z') + '5');
    const uint8_t* m = nullptr;
    // Looking up the sixth mask again searches past the first block and returns the existing entry
    // instead of adding a copy.
    ASSERT_EQ(mcsAddMask(fs, again.data(), (int)again.size(), &m), 0);
    EXPECT_EQ(m, stored[5]);

    // Freeing releases the block chain and leaves fs.masks null.
    mcsFreeMasks(fs);
    EXPECT_FALSE(fs.masks);
}

// A descriptor is a 4-byte word, a digit-count byte, then as many characters as the word's length.
// Dropping the last byte leaves the length promising one character too many. Four bytes lack even
// the digit count. All three are refused before anything is stored.
TEST(MaskStore, MissingOrCutOffDescriptorIsRefused)
{
    McsFormsState fs;
    const uint8_t* m = nullptr;
    EXPECT_EQ(mcsAddMask(fs, nullptr, 0, &m), MCS_NOFIELD);
    std::vector<uint8_t> d = descriptor("ZZ9.99");
    EXPECT_EQ(mcsAddMask(fs, d.data(), (int)d.size() - 1, &m), MCS_NOFIELD);
    EXPECT_EQ(mcsAddMask(fs, d.data(), 4, &m), MCS_NOFIELD);
    EXPECT_FALSE(fs.masks);
}

// Each case gives the expected McsMaskInfo counts and the field's zero-suppression count. In
// "$-ZZ,ZZ9" the five digit positions are the four Z and the 9. The single ',' is a separator and
// zeroSup 4 counts the Z. In "Z.ZZ" only the Z before the point counts as an integer digit and as
// suppressible. "99/99/99" counts all six 9 as integer digits and its '/' as slashes, not
// separators.
TEST(MaskLanguage, AnalysisAndZeroSuppression)
{
    struct Case {
        std::string mask;
        bool currency;
        int sign, seps, slashes, colons, ints, decs;
        bool nine;
        int zeroSup;
    } cases[] = {
        {"ZZ9.99-", false, MASK_SIGN_TRAIL, 0, 0, 0, 3, 2, true, 2},
        {"$-ZZ,ZZ9", true, MASK_SIGN_LEAD, 1, 0, 0, 5, 0, true, 4},
        {"-ZZ9", false, MASK_SIGN_LEAD, 0, 0, 0, 3, 0, true, 2},
        {"(ZZ9.99)", false, MASK_SIGN_PAREN, 0, 0, 0, 3, 2, true, 2},
        {"ZZ9.99CR", false, MASK_SIGN_CR, 0, 0, 0, 3, 2, true, 2},
        {"ZZZDB", false, MASK_SIGN_DB, 0, 0, 0, 3, 0, false, 3},
        {"99/99/99", false, MASK_SIGN_NONE, 0, 2, 0, 6, 0, true, 0},
        {"99:99", false, MASK_SIGN_NONE, 0, 0, 1, 4, 0, true, 0},
        {"Z.ZZ", false, MASK_SIGN_NONE, 0, 0, 0, 1, 2, false, 1},
    };
    // One forms state serves all cases, so the masks are interned side by side in the same store.
    McsFormsState fs;
    for (const Case& c : cases) {
        const McsField f = makeField(fs, c.mask, (int)c.mask.size());
        McsMaskInfo i;
        mcsMaskAnalyse(f.mask, &i);
        EXPECT_EQ(i.currency, c.currency) << c.mask;
        EXPECT_EQ(i.signStyle, c.sign) << c.mask;
        EXPECT_EQ(i.separators, c.seps) << c.mask;
        EXPECT_EQ(i.slashes, c.slashes) << c.mask;
        EXPECT_EQ(i.colons, c.colons) << c.mask;
        EXPECT_EQ(i.intDigits, c.ints) << c.mask;
        EXPECT_EQ(i.decDigits, c.decs) << c.mask;
        EXPECT_EQ(i.hasNine, c.nine) << c.mask;
        EXPECT_EQ(f.zeroSup, c.zeroSup) << c.mask;
    }
}

// --- Typed characters outside numeric edit cells -------------------------------

struct CellCase {
    // The screen map code of the cell receiving the key.
    uint16_t cell;
    uint32_t fieldFlags;    // with a field when not 0
    int language;
    int32_t key;
    const char* want;       // "" accepted
    int typed;
};

// Lets gtest name a failing instance by its cell and key in hex rather than dumping the struct's
// bytes.
void PrintTo(const CellCase& c, std::ostream* os)
{
    *os << "cell 0x" << std::hex << c.cell << " key 0x" << c.key;
}

class TypedCell : public ::testing::TestWithParam<CellCase> {};

TEST_P(TypedCell, AcceptsOrRefusesWithTheMessage)
{
    const CellCase& c = GetParam();
    // Each case changes only the language on the default context: '.' decimal, ' ' fill, overwrite
    // mode.
    McsEditCtx ctx = ctxOf();
    ctx.language = c.language;
    McsField f{};
    f.length = 5;
    f.flags = c.fieldFlags;
    // The message starts as "untouched" so the accepted cases can show that acceptance writes no
    // message.
    char msg[MCS_MSG_SIZE] = "untouched";
    int typed = -1;
    // These cells need no field text, so the buffer is null, with position 0 and no advance
    // pointer.
    const int rc = mcsCheckTyped(ctx, c.key, c.cell, c.fieldFlags ? &f : nullptr, nullptr, 0, &typed, nullptr, msg,
                                 sizeof msg);
    if (*c.want) {
        EXPECT_EQ(rc, MCS_TYPE_REFUSED);
        EXPECT_STREQ(msg, c.want);
    } else {
        EXPECT_EQ(rc, MCS_TYPE_PLAIN);
        EXPECT_EQ(typed, c.typed);
        EXPECT_STREQ(msg, "untouched");
    }
}

// With cell bits set, the cell decides. 0x0202 takes digits and '$'. 0x0001 takes letters and
// space, and takes '[' only under languages 3. 0x0004 upshifts. With cell 0, the field's flags
// decide: MCSF_NUMERIC refuses a letter, MCSF_LEFTNUM accepts a digit. With neither, control and
// high characters are refused with their code in hex, while '~' passes.
INSTANTIATE_TEST_SUITE_P(Cells, TypedCell, ::testing::Values(
    CellCase{0x0202, 0, 0, '5', "", '5'},
    CellCase{0x0202, 0, 0, '$', "", '$'},
    CellCase{0x0202, 0, 0, 'A', "Not NUMERIC!", 0},
    CellCase{0x0002, 0, 0, '/', "Not NUMERIC!", 0},     // no field: a plain numeric cell
    CellCase{0x0001, 0, 0, 'q', "", 'q'},
    CellCase{0x0001, 0, 0, ' ', "", ' '},
    CellCase{0x0001, 0, 0, '1', "Not ALPHA!", 0},
    CellCase{0x0001, 0, 0, '[', "Not ALPHA!", 0},
    CellCase{0x0001, 0, 3, '[', "", '['},
    CellCase{0x0001, 0, 12, 0x17, "", 0x17},
    CellCase{0x0005, 0, 4, '{', "", '['},               // upshifted first, then a letter
    CellCase{0x0004, 0, 0, 'a', "", 'A'},
    CellCase{0x0000, MCSF_NUMERIC, 0, 'x', "Not a Digit!", 0},
    CellCase{0x0000, MCSF_LEFTNUM, 0, '7', "", '7'},
    CellCase{0x0000, 0, 0, 0x01, "Bad char!   x0001", 0},
    CellCase{0x0000, 0, 0, 0xE9, "Bad char!   x00e9", 0},
    CellCase{0x0000, 0, 0, '~', "", '~'}));

// Cell 0x0081 is ignored before any check: no message is written, and a null typed pointer is
// accepted.
TEST(TypedCell, ProtectedCellIsIgnoredSilently)
{
    char msg[MCS_MSG_SIZE] = "untouched";
    EXPECT_EQ(mcsCheckTyped(ctxOf(), 'a', 0x0081, nullptr, nullptr, 0, nullptr, nullptr, msg, sizeof msg),
              MCS_TYPE_IGNORED);
    EXPECT_STREQ(msg, "untouched");
}

// --- Numeric edit cells -----------------------------------------------------------

struct KeyCase {
    // The mask passed to makeField; a masked field is sent in as cell 0x0003, a plain one as
    // 0x0002.
    const char* mask;       // "" a plain numeric field
    char decimal;
    char fill;
    bool insert;
    const char* text;
    int pos;
    int32_t key;
    const char* want;       // "" accepted
    const char* after;      // the field's text afterwards
    int advance;
};

void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << "mask \"" << c.mask << "\" text \"" << c.text << "\" pos " << c.pos << " key 0x" << std::hex << c.key;
}

class NumEditKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(NumEditKey, EditsOrRefuses)
{
    const KeyCase& c = GetParam();
    McsFormsState fs;
    // The field's length is the case text's length. An empty mask leaves f.mask null and zeroSup
    // 0.
    McsField f = makeField(fs, c.mask, (int)std::strlen(c.text));
    const McsEditCtx ctx = ctxOf(c.decimal, c.fill, c.insert);
    uint8_t text[MCS_FIELD_MAXTEXT];
    // Only f.length bytes are copied, and the result is read back by length, so no terminator is
    // needed.
    std::memcpy(text, c.text, f.length);
    char msg[MCS_MSG_SIZE] = "";
    int typed = 0, advance = -1;
    // The delete keys reach the editor directly; characters through the check.
    const bool del = c.key == MCS_KEY_DELETE || c.key == MCS_KEY_CTRLY || c.key == MCS_KEY_BACKSPACE;
    const int rc = del ? (mcsNumEdit(ctx, &f, text, c.pos, c.key, &advance, msg, sizeof msg) == 0 ? MCS_TYPE_EDITED
                                                                                                   : MCS_TYPE_REFUSED)
                       : mcsCheckTyped(ctx, c.key, *c.mask ? 0x0003 : 0x0002, &f, text, c.pos, &typed, &advance,
                                       msg, sizeof msg);
    const std::string after((const char*)text, f.length);
    if (*c.want) {
        EXPECT_EQ(rc, MCS_TYPE_REFUSED);
        EXPECT_STREQ(msg, c.want);
        // A refused key must leave every byte of the field and must not set MCSF_MODIFIED.
        EXPECT_EQ(after, c.text) << "a refusal leaves the field";
        EXPECT_FALSE(f.flags & MCSF_MODIFIED);
    } else {
        // ASSERT stops the case with the refusal message instead of comparing text that was never
        // edited.
        ASSERT_EQ(rc, MCS_TYPE_EDITED) << msg;
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(advance, c.advance);
        EXPECT_TRUE(f.flags & MCSF_MODIFIED);
    }
}

// For "ZZ9", each punctuation key the mask lacks is refused with a message naming it. A plain
// field refuses '-' and '$' only as non-digits. The last case inserts into a field with no blank,
// so a digit would have to drop off.
INSTANTIATE_TEST_SUITE_P(Refusals, NumEditKey, ::testing::Values(
    KeyCase{"ZZ9", '.', ' ', false, "   ", 0, '.', "No Decimal!", "", 0},
    KeyCase{"ZZ9", ',', ' ', false, "   ", 0, ',', "No Decimal!", "", 0},
    KeyCase{"ZZ9", ',', ' ', false, "   ", 0, '.', "Not DIGIT!", "", 0},     // "." is the separator now
    KeyCase{"ZZ9", '.', ' ', false, "   ", 0, ',', "No Comma!", "", 0},
    KeyCase{"ZZ9", '.', ' ', false, "   ", 0, 'A', "Not DIGIT!", "", 0},
    KeyCase{"ZZ9", '.', ' ', false, "   ", 0, '$', "No Dollar Signs!", "", 0},
    KeyCase{"ZZ9", '.', ' ', false, "   ", 0, '-', "No Neg Edit!", "", 0},
    KeyCase{"ZZ9", '.', ' ', false, "   ", 0, '+', "No Neg Edit!", "", 0},
    KeyCase{"ZZ9", '.', ' ', false, "   ", 0, '/', "No Slashes!", "", 0},
    KeyCase{"ZZ9", '.', ' ', false, "   ", 0, ':', "No Colons!", "", 0},
    KeyCase{"", '.', ' ', false, "   ", 0, '-', "Not DIGIT!", "", 0},
    KeyCase{"", '.', ' ', false, "   ", 0, '$', "Not DIGIT!", "", 0},
    KeyCase{"99999", '.', ' ', true, "12345", 2, '7', "Invalid Field!", "", 0}));   // full: nothing may drop

// Insert at position 3 of "  123" moves "12" left over the leading blank. The 9 lands at index 2,
// so the cursor at 3 already sits after it and the advance is 0. Overwrite at the same place
// replaces the '2' instead. In "__1.00" the 5 overwrites the first decimal at index 4.
INSTANTIATE_TEST_SUITE_P(Digits, NumEditKey, ::testing::Values(
    // Typed left to right: digits stay together, the cursor follows.
    KeyCase{"", '.', ' ', false, "     ", 0, '1', "", "1    ", 1},
    KeyCase{"", '.', ' ', false, "1    ", 1, '2', "", "12   ", 1},
    // Typed after a gap: the digits before it close up to it.
    KeyCase{"", '.', ' ', false, "12   ", 4, '3', "", "  123", 1},
    KeyCase{"ZZZZ9", '.', ' ', false, "12   ", 4, '3', "", "  123", 1},
    // At the start: blanks behind it are squeezed out.
    KeyCase{"ZZZZ9", '.', ' ', false, "  123", 0, '7', "", "7123 ", 1},
    // Insert mode: room at the end moves the text right, else the text
    // before the cursor moves left over a leading blank.
    KeyCase{"", '.', ' ', true, "123  ", 0, '9', "", "9123 ", 1},
    KeyCase{"ZZZZ9", '.', ' ', true, "  123", 3, '9', "", " 1923", 0},
    KeyCase{"ZZZZ9", '.', ' ', false, "  123", 3, '9', "", "  193", 1},
    KeyCase{"ZZ9.99", '.', '_', false, "__1.00", 4, '5', "", "__1.50", 1},
    KeyCase{"ZZ9.99", '.', '_', false, "      ", 0, '4', "", "4_____", 1}));     // spaces become "_"

// A '.' at position 0 of "12    " goes after the integer digits at index 2, and the advance of 3
// moves the cursor past it. In "1.2   " a second point removes the first, and the digits close up
// to the right. '$' and a leading '-' are placed just before the digits, at index 1 of "  12",
// with an advance of 2. A typed sign replaces an existing one and is written at the mask's end.
INSTANTIATE_TEST_SUITE_P(Punctuation, NumEditKey, ::testing::Values(
    KeyCase{"ZZ9.99-", '.', '_', false, "-12____", 3, '.', "", "-12.___", 1},
    KeyCase{"ZZ9.99", '.', ' ', false, "12    ", 0, '.', "", "12.   ", 3},      // after the integer digits
    KeyCase{"ZZ9.99", '.', ' ', false, "1.2   ", 3, '.', "", " 12.  ", 1},      // one point only
    KeyCase{"ZZ9.99", ',', ' ', false, "12    ", 2, ',', "", "12,   ", 1},
    KeyCase{"Z,ZZ9", '.', ' ', false, "1    ", 1, ',', "", "1,   ", 1},
    KeyCase{"Z.ZZ9,99", ',', ' ', false, "1       ", 1, '.', "", "1.      ", 1},
    KeyCase{"99/99/99", '.', ' ', false, "12      ", 2, '/', "", "12/     ", 1},
    KeyCase{"99:99", '.', ' ', false, "12   ", 2, ':', "", "12:  ", 1},
    KeyCase{"$ZZ9.99", '.', ' ', false, "  12.50", 0, '$', "", " $12.50", 2},
    KeyCase{"$ZZ9", '.', ' ', false, "12  ", 0, '$', "", "$12 ", 1},          // starts with a digit: moves right
    KeyCase{"ZZ9.99-", '.', '_', false, "_______", 0, '-', "", "-______", 1},
    KeyCase{"ZZ9.99-", '.', ' ', false, "12.5   ", 4, '-', "", "12.5-  ", 1},
    KeyCase{"-ZZ9", '.', ' ', false, "  12", 0, '-', "", " -12", 2},
    KeyCase{"ZZ9-", '.', ' ', false, "-12 ", 3, '+', "", " 12+", 1},           // the old sign goes
    KeyCase{"$ZZ9-", '.', ' ', false, "$12  ", 3, '-', "", " 12- ", 1}));       // so does the currency

// Deletes close the text up and never advance the cursor. DELETE at index 3 of "  123" removes the
// '2'. CTRLY or BACKSPACE at index 2 removes the '1'. Deleting one character of "CR" or one
// parenthesis removes the pair, while a '$' stays next to the digits. A space over a digit at
// index 3 removes it and closes the earlier digits up to the right.
INSTANTIATE_TEST_SUITE_P(Deletes, NumEditKey, ::testing::Values(
    KeyCase{"ZZZZ9", '.', ' ', false, "  123", 3, MCS_KEY_DELETE, "", "  13 ", 0},
    KeyCase{"", '.', ' ', false, "  123", 2, MCS_KEY_CTRLY, "", "  23 ", 0},
    KeyCase{"", '.', ' ', false, "  123", 2, MCS_KEY_BACKSPACE, "", "  23 ", 0},
    KeyCase{"ZZ9.99CR", '.', ' ', false, "12.50CR ", 6, MCS_KEY_DELETE, "", "12.50   ", 0},
    KeyCase{"(ZZ9)", '.', ' ', false, " (12)", 1, MCS_KEY_DELETE, "", " 12  ", 0},
    KeyCase{"$(ZZ9)", '.', ' ', false, "$(12)", 4, MCS_KEY_DELETE, "", " $12 ", 0},
    KeyCase{"-ZZ9", '.', ' ', false, "-12 ", 0, MCS_KEY_DELETE, "", "12  ", 0},
    KeyCase{"-ZZ9", '.', ' ', false, "-12 ", 0, ' ', "", "12  ", 1},          // space removes a sign
    KeyCase{"ZZZZ9", '.', ' ', false, "  123", 3, ' ', "", "   13", 1},
    KeyCase{"ZZZZ9", '.', '*', false, "**123", 3, ' ', "", "** 13", 1}));     // "*" fill: a space is written

TEST(NumEdit, UnknownKeyIsNotNumeric)
{
    McsFormsState fs;
    McsField f = makeField(fs, "ZZ9", 3);
    uint8_t text[] = "  1";
    char msg[MCS_MSG_SIZE] = "";
    int adv = 0;
    // mcsNumEdit's own refusal reads "Not Numeric!", unlike "Not DIGIT!" from the typed check. A
    // key beyond the character range is refused too. A null field is a failure, not a refusal.
    EXPECT_EQ(mcsNumEdit(ctxOf(), &f, text, 0, 'x', &adv, msg, sizeof msg), MCS_NUMEDIT_REFUSED);
    EXPECT_STREQ(msg, "Not Numeric!");
    EXPECT_EQ(mcsNumEdit(ctxOf(), &f, text, 0, 0x4800, &adv, msg, sizeof msg), MCS_NUMEDIT_REFUSED);
    EXPECT_EQ(mcsNumEdit(ctxOf(), nullptr, text, 0, '1', &adv, msg, sizeof msg), MCS_NUMEDIT_FAILED);
}

// Minus twelve and a half typed key by key into ZZ9.99-, then left and
// transmitted.
TEST(NumEdit, TypedValueReformatsThroughTheMask)
{
    McsFormsState fs;
    McsField f = makeField(fs, "ZZ9.99-", 7);
    const McsEditCtx ctx = ctxOf('.', '_');
    uint8_t text[8] = "_______";
    int pos = 0;
    // Each key goes through the typed check as a numeric edit cell, with no typed pointer. The
    // cursor moves by the returned advance, ending after the five characters at position 5.
    for (char key : std::string("-12.5")) {
        char msg[MCS_MSG_SIZE] = "";
        int adv = 0;
        ASSERT_EQ(mcsCheckTyped(ctx, key, 0x0003, &f, text, pos, nullptr, &adv, msg, sizeof msg), MCS_TYPE_EDITED)
            << key << ": " << msg;
        pos += adv;
    }
    EXPECT_EQ(std::string((char*)text, 7), "-12.5__");
    EXPECT_EQ(pos, 5);
    char msg[MCS_MSG_SIZE] = "";
    // Without reformat the valid text stays as typed. With it, the mask moves the '-' to its
    // trailing position, pads the decimals to two and fills the lead with '_'.
    EXPECT_EQ(mcsCheckMaskText(ctx, f, text, false, msg, sizeof msg), 0);
    EXPECT_EQ(std::string((char*)text, 7), "-12.5__");
    EXPECT_EQ(mcsCheckMaskText(ctx, f, text, true, msg, sizeof msg), 0);
    EXPECT_EQ(std::string((char*)text, 7), "_12.50-");
}

// --- Whole-field check -------------------------------------------------------------

struct CheckCase {
    // An empty mask makes makeField leave the field plain.
    const char* mask;       // "" a plain numeric field
    char decimal;
    char fill;
    int zeroSup;            // plain fields only
    const char* text;
    const char* want;       // "" valid
    const char* reformatted;    // the text after the check with reformat (nullptr: refused too)
};

void PrintTo(const CheckCase& c, std::ostream* os)
{
    *os << "mask \"" << c.mask << "\" decimal '" << c.decimal << "' text \"" << c.text << "\"";
}

class CheckMask : public ::testing::TestWithParam<CheckCase> {};

// Each case checks the same buffer twice. The first call, without reformat, must leave the text
// whether it is valid or not. The second, with reformat, either rewrites the text or, for a
// nullptr expectation, refuses with the same message and leaves the text again.
TEST_P(CheckMask, ValidatesAndReformats)
{
    const CheckCase& c = GetParam();
    McsFormsState fs;
    McsField f = makeField(fs, c.mask, (int)std::strlen(c.text));
    // A plain field has no mask to derive zeroSup from, so the case supplies it. Masked fields
    // keep the count from makeField.
    if (!*c.mask) f.zeroSup = (uint8_t)c.zeroSup;
    // Set so the check runs at all; an unmodified field passes untouched.
    f.flags |= MCSF_MODIFIED;
    const McsEditCtx ctx = ctxOf(c.decimal, c.fill);
    uint8_t text[MCS_FIELD_MAXTEXT];
    std::memcpy(text, c.text, f.length);
    char msg[MCS_MSG_SIZE] = "";
    const int rc = mcsCheckMaskText(ctx, f, text, false, msg, sizeof msg);
    if (*c.want) {
        EXPECT_EQ(rc, MCS_CHECK_REFUSED);
        EXPECT_STREQ(msg, c.want);
    } else {
        EXPECT_EQ(rc, 0) << msg;
    }
    EXPECT_EQ(std::string((char*)text, f.length), c.text) << "no reformat: untouched";

    // Cleared so the second call's message is compared on its own.
    msg[0] = 0;
    const int rc2 = mcsCheckMaskText(ctx, f, text, true, msg, sizeof msg);
    if (c.reformatted) {
        EXPECT_EQ(rc2, 0) << msg;
        EXPECT_EQ(std::string((char*)text, f.length), c.reformatted);
    } else {
        EXPECT_EQ(rc2, MCS_CHECK_REFUSED);
        EXPECT_STREQ(msg, c.want);
        EXPECT_EQ(std::string((char*)text, f.length), c.text);
    }
}

// Some leave-time refusals still reformat at transmit: "-12.5-" becomes "12.50-", "1.2.5 " keeps
// its digits as "  1.25" and "12A   " becomes " 12.00". Others stay refused even with reformat:
// decimals in a mask without them, too many places or digits, and punctuation in the wrong place.
// With a "CR" or "DB" mask, a leading '-' is rewritten as those letters. "ZZZCR" with all fill
// becomes "___  ": the sign positions are written as spaces, not fill.
INSTANTIATE_TEST_SUITE_P(Masked, CheckMask, ::testing::Values(
    CheckCase{"ZZ9.99-", '.', '_', 0, "-12.5__", "", "_12.50-"},
    CheckCase{"ZZ9.99-", '.', ' ', 0, "  12.50", "", " 12.50 "},
    CheckCase{"ZZ9.99-", '.', ' ', 0, "-12.5-", "Extra Sign!", "12.50-"},      // passes at transmit
    CheckCase{"ZZ9.99-", '.', ' ', 0, "-1+2.5", "Extra Sign!", "12.50-"},
    CheckCase{"ZZ9.99", '.', ' ', 0, "1.2.5 ", "Invalid Field!", "  1.25"},
    CheckCase{"Z,ZZ9.99", '.', ' ', 0, "12.5,1  ", "Invalid Field!", "   12.51"},
    CheckCase{"ZZ9.99", '.', ' ', 0, "12A   ", "Invalid Field!", " 12.00"},
    CheckCase{"ZZ9", '.', ' ', 0, "1.5", "No Decimals!", nullptr},
    CheckCase{"ZZ9.9", '.', ' ', 0, "1.55 ", "Too Many Dec Pl!", nullptr},
    CheckCase{"ZZ9.9", '.', ' ', 0, "1.50 ", "", "  1.5"},                    // trailing zeros go
    CheckCase{"Z9", '.', ' ', 0, "123", "Too Many Digits!", nullptr},
    CheckCase{"ZZ9", '.', ' ', 0, "1,2", "Invalid Field!", nullptr},          // more separators than the mask
    CheckCase{"99/99", '.', ' ', 0, "1/2/3", "Invalid Field!", nullptr},
    CheckCase{"9999", '.', ' ', 0, "12:3", "Invalid Field!", nullptr},
    CheckCase{"ZZ9", '.', ' ', 0, "007", "", "  7"},                          // leading zeros go
    // Separators: between digits kept, leading ones dropped, zeros in "9".
    CheckCase{"Z,ZZ9", '.', ' ', 0, "1234 ", "", "1,234"},
    CheckCase{"Z,ZZ9", '.', ' ', 0, "  234", "", "  234"},
    CheckCase{"9,999", '.', ' ', 0, "    5", "", "0,005"},
    CheckCase{"99/99/99", '.', ' ', 0, "123199  ", "", "12/31/99"},
    CheckCase{"99:99", '.', ' ', 0, "9:30 ", "", "09:30"},
    // Decimal character ",": the separator is ".".
    CheckCase{"Z,ZZ9.99", ',', ' ', 0, "1.234,5 ", "", "1.234,50"},
    CheckCase{"ZZ9.99", ',', ' ', 0, "12.5  ", "Invalid Field!", nullptr},
    // Sign styles.
    CheckCase{"ZZ9.99CR", '.', ' ', 0, "-12.5   ", "", " 12.50CR"},
    CheckCase{"ZZ9.99CR", '.', ' ', 0, "12.5CR  ", "", " 12.50CR"},
    CheckCase{"ZZ9.99CR", '.', ' ', 0, "12.5    ", "", " 12.50  "},
    CheckCase{"ZZ9.99DB", '.', ' ', 0, "-12.5   ", "", " 12.50DB"},
    CheckCase{"(ZZ9.99)", '.', ' ', 0, "-12.5   ", "", " (12.50)"},
    CheckCase{"(ZZ9.99)", '.', ' ', 0, "(12.5)  ", "", " (12.50)"},
    CheckCase{"(ZZ9.99)", '.', ' ', 0, "12.5    ", "", "  12.50 "},
    CheckCase{"$-ZZ9", '.', ' ', 0, "-12  ", "", " -$12"},
    CheckCase{"-ZZ9", '.', '_', 0, "+12 ", "", "__12"},
    CheckCase{"ZZ9-", '.', ' ', 0, "-0  ", "", "  0 "},                       // zero carries no sign
    CheckCase{"$ZZ9.99", '.', '*', 0, "$1.5   ", "", "**$1.50"},
    // Fill-only fields: all fill under "Z" only, zeros in the "9" positions.
    CheckCase{"ZZZ", '.', '_', 0, "___", "", "___"},
    CheckCase{"ZZ9.99", '.', '_', 0, "______", "", "__0.00"},
    CheckCase{"ZZZ.ZZ", '.', '_', 0, "______", "", "______"},
    CheckCase{"ZZZCR", '.', '_', 0, "_____", "", "___  "},
    CheckCase{"ZZZ", '.', '_', 0, "0__", "", "___"}));

// With zeroSup 0 the value is padded with zeros, "  12" to "0012". With 2 the two leading
// positions take the fill. With 5 an all-zero value becomes fill throughout. Non-digits are
// refused at leave, but reformat keeps only the digits: "1.5 " gives "0015" and "1,234" gives
// "01234".
INSTANTIATE_TEST_SUITE_P(Plain, CheckMask, ::testing::Values(
    CheckCase{"", '.', ' ', 0, "  12", "", "0012"},
    CheckCase{"", '.', ' ', 2, "12  ", "", "  12"},
    CheckCase{"", '.', '_', 5, "00000", "", "_____"},
    CheckCase{"", '.', ' ', 0, "1.5 ", "Invalid Field!", "0015"},
    CheckCase{"", '.', ' ', 0, "-12 ", "Invalid Field!", "0012"},
    CheckCase{"", '.', ' ', 0, "1,234", "Invalid Field!", "01234"},
    CheckCase{"", '.', ' ', 0, "12x ", "Invalid Field!", "0012"}));

TEST(CheckMask, UnmodifiedFieldIsNeverReformatted)
{
    McsFormsState fs;
    McsField f = makeField(fs, "ZZ9.99-", 7);
    // The text is four bytes too short for the mask's rules, yet without MCSF_MODIFIED both calls
    // pass. The text and message stay as they were.
    uint8_t text[] = "--x12.5";
    char msg[MCS_MSG_SIZE] = "untouched";
    EXPECT_EQ(mcsCheckMaskText(ctxOf(), f, text, false, msg, sizeof msg), 0);
    EXPECT_EQ(mcsCheckMaskText(ctxOf(), f, text, true, msg, sizeof msg), 0);
    EXPECT_STREQ((char*)text, "--x12.5");
    EXPECT_STREQ(msg, "untouched");
}

TEST(CheckMask, ResultThatDoesNotFitLeavesTheField)
{
    McsFormsState fs;
    McsField f = makeField(fs, "ZZ9", 3);     // no sign position for a negative value
    f.flags |= MCSF_MODIFIED;
    uint8_t text[] = "-123";
    // The mask is interned for three characters, but the field is widened to four so that "-123"
    // fits the buffer. The reformat call still returns 0 and leaves the text unchanged.
    f.length = 4;
    char msg[MCS_MSG_SIZE] = "";
    EXPECT_EQ(mcsCheckMaskText(ctxOf(), f, text, true, msg, sizeof msg), 0);
    EXPECT_STREQ((char*)text, "-123");
}

TEST(CheckMask, NoFieldIsMinusFifteen)
{
    char msg[MCS_MSG_SIZE] = "";
    // With no field, the check reports MCS_NOFIELD even when reformat is asked for.
    EXPECT_EQ(mcsCheckMask(ctxOf(), nullptr, msg, sizeof msg, true), MCS_NOFIELD);
}

}  // namespace

namespace {

// Every accepted keystroke of every short key sequence at every position
// leaves the field's characters together: blanks only before and after them.
TEST(NumEdit, TextStaysTogetherWhateverIsTyped)
{
    // Four masks and a plain field of length 6. DELETE is included and goes straight to mcsNumEdit
    // like the other keys, skipping the typed-cell check.
    const char* masks[] = {"ZZ9.99-", "$Z,ZZ9.99", "", "99/99/99", "(ZZ9)"};
    const int32_t keys[] = {'1', '0', '.', '-', ' ', '$', ',', '/', MCS_KEY_DELETE};
    for (const char* mask : masks) {
        for (int insert = 0; insert < 2; ++insert) {
            McsFormsState fs;
            McsField f = makeField(fs, mask, *mask ? (int)std::strlen(mask) : 6);
            const McsEditCtx ctx = ctxOf('.', '_', insert != 0);
            const int len = f.length;
            long edits = 0;
            // From an empty field and from one painted in edited form.
            std::string painted(len, '_');
            McsMaskInfo info;
            mcsMaskAnalyse(f.mask, &info);
            // The second starting text is the mask's own rendering of 12, with .5 where the mask
            // has decimals and a negative sign where it has a sign style. mcsMaskEdit must fill
            // exactly the field's length. The plain field starts from "__1234".
            if (f.mask)
                ASSERT_EQ(mcsMaskEdit(ctx, f.mask, "12", info.decDigits ? "5" : "", info.signStyle != 0,
                                      (uint8_t*)painted.data(), len),
                          len)
                    << mask;
            else
                painted = "__1234";
            // A breadth-first walk: each depth applies every key at every position to every text
            // of the level. Only results at positions 0, 3 and so on, from the first two depths,
            // are kept for the next level, which bounds the growth over the three depths.
            std::vector<std::string> level = {std::string(len, '_'), painted};
            for (int depth = 0; depth < 3; ++depth) {
                std::vector<std::string> next;
                for (const std::string& t : level) {
                    for (int32_t key : keys) {
                        for (int pos = 0; pos < len; ++pos) {
                            uint8_t text[MCS_FIELD_MAXTEXT];
                            std::memcpy(text, t.data(), (size_t)len);
                            char msg[MCS_MSG_SIZE];
                            int adv = 0;
                            // Refused keys are skipped, and their message is not checked.
                            if (mcsNumEdit(ctx, &f, text, pos, key, &adv, msg, sizeof msg) != 0) continue;
                            ++edits;
                            const std::string after((char*)text, (size_t)len);
                            // Between the first and last non-blank character no '_' or ' ' may
                            // remain.
                            const size_t first = after.find_first_not_of("_ ");
                            if (first != std::string::npos) {
                                const size_t last = after.find_last_not_of("_ ");
                                ASSERT_EQ(after.substr(first, last - first + 1).find_first_of("_ "), std::string::npos)
                                    << "mask " << mask << " from \"" << t << "\" key " << key << " at " << pos
                                    << " gave \"" << after << "\"";
                            }
                            ASSERT_GE(adv, 0);
                            // The advance is never negative, and the cursor may end at most one
                            // past the field's end.
                            ASSERT_LE(pos + adv, len + 1);
                            if (depth < 2 && pos % 3 == 0) next.push_back(after);
                        }
                    }
                }
                level.swap(next);
            }
            // Over 100 accepted edits per mask and mode, so the check cannot pass merely because
            // every key was refused.
            EXPECT_GT(edits, 100) << mask;
        }
    }
}

}  // namespace
