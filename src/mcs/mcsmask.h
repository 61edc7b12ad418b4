#pragma once
// Form fields of the forms engine: the edit-mask language and its store,
// the check of every typed character against the kind of its cell, the
// in-place editor of numeric edit fields, and the whole-field check and
// reformat (mcsCheckMask).
//
// The checks work on plain buffers (the field's characters and length) so
// that they need no screen; the screen-side entries read and write the
// field on the current screen. A refusal never changes the field: it
// returns a negative code and leaves the message text in the caller's
// buffer. Refusals are not errors: the keyboard editor MUST show the text on
// the message line and sound the alarm; nothing here does either.
#include "mcs/mcsareas.h"

#include <cstdint>

constexpr int MCS_MASK_MAXLEN = 127;            // descriptor bits 0-6
constexpr int MCS_FIELD_MAXTEXT = MCS_MAX_TERM_COLS;  // characters read of one field
constexpr int MCS_MSG_SIZE = 40;                // message buffer, with its NUL

// Descriptor layout: a 32-bit word (least significant byte first), the
// digit-count byte, then the mask's characters.
constexpr int MCS_MASKDESC_HEAD = 5;
constexpr uint32_t MASKD_LENGTH = 0x7F;
constexpr uint32_t MASKD_CURRENCY = 0x80000000u;
constexpr int MASKD_SIGN_SHIFT = 28;            // 3 bits
constexpr uint32_t MASKD_DECPT = 0x0F000000u;   // low 4 bits of the fourth byte

// Results.
constexpr int MCS_MASK_NOMEM = -8;              // first block of the store
constexpr int MCS_MASK_NOMEM_MORE = -10;        // a further block
constexpr int MCS_NOFIELD = -15;                // no descriptor / no field
constexpr int MCS_NUMEDIT_REFUSED = -18;        // refusal, message in the buffer
constexpr int MCS_NUMEDIT_FAILED = -1;          // the caller shows "Invalid Field!"
constexpr int MCS_CHECK_REFUSED = -1;           // mcsCheckMask: message in the buffer

// Field-map bits the checks read.
enum : uint16_t {
    MCSM_ALPHA = 0x0001,
    MCSM_NUMERIC = 0x0002,
    MCSM_UPSHIFT = 0x0004,
    MCSM_PROTECTED = 0x0080,
    MCSM_RIGHT = 0x0200,
};

// Key codes the numeric editor takes besides characters.
constexpr int32_t MCS_KEY_BACKSPACE = 0x0008;
constexpr int32_t MCS_KEY_DELETE = 0x5300;
constexpr int32_t MCS_KEY_CTRLY = 0x1519;

// Sign styles of a mask.
enum : int {
    MASK_SIGN_NONE = 0,
    MASK_SIGN_LEAD = 1,         // "-" first, or after "$"
    MASK_SIGN_TRAIL = 2,        // "-" anywhere else
    MASK_SIGN_CR = 3,
    MASK_SIGN_DB = 4,
    MASK_SIGN_PAREN = 5,
};

// What a mask allows, as its characters say.
struct McsMaskInfo {
    bool currency;
    int signStyle;
    int separators, slashes, colons;
    int intDigits, decDigits;
    bool hasNine;
    bool hasPoint;
};

// The forms-state values the checks use. The caller fills it from the
// forms state (mcsEditCtxOf) and adds what the keyboard side keeps.
struct McsEditCtx {
    uint8_t decimalChar = '.';  // "." or ","; the thousands separator is the other
    uint8_t currencyChar = '$';
    uint8_t fillChar = ' ';
    bool insert = false;        // insert mode
    int language = 0;           // national language code of the keyboard
};
McsEditCtx mcsEditCtxOf(const McsFormsState& fs, bool insert, int language);
// The thousands separator that goes with the decimal character.
inline uint8_t mcsSeparator(const McsEditCtx& c) { return c.decimalChar == ',' ? '.' : ','; }

// --- Mask language and store ----------------------------------------------

// Reads a mask's characters. mask is a stored mask (length byte, characters).
void mcsMaskAnalyse(const uint8_t* mask, McsMaskInfo* info);
// The number of "Z" before the first "9" or "." (the zero-suppressed count).
int mcsMaskZeroSup(const uint8_t* mask);
// Expands a descriptor of avail bytes into the mask text (out gets length
// characters, no terminator; out holds MCS_MASK_MAXLEN). The length, or
// MCS_NOFIELD when the descriptor is missing or cut off.
int mcsMaskExpand(const uint8_t* desc, int avail, uint8_t* out);
// Interns the mask a descriptor describes in the forms state's store:
// *stored gets the stored mask (length byte, characters, a 0), an identical
// one when it is already there. 0, MCS_MASK_NOMEM or MCS_MASK_NOMEM_MORE
// (traced), or MCS_NOFIELD without a usable descriptor.
int mcsAddMask(McsFormsState& fs, const uint8_t* desc, int avail, const uint8_t** stored);
// Empties the store (every block freed).
void mcsFreeMasks(McsFormsState& fs);

// --- Typed characters -------------------------------------------------------

// Whether c is a letter (or space) in the national sense of the language.
bool mcsNatLetter(int c, int language);
// A numeric edit cell: 0x0002 without 0x0200, the cursor in a field.
inline bool mcsIsNumEditCell(uint16_t cell, int fieldIndex) {
    return fieldIndex > 0 && (cell & MCSM_NUMERIC) && !(cell & MCSM_RIGHT);
}

// Results of mcsCheckTyped besides refusals (negative, message in msg).
enum : int {
    MCS_TYPE_PLAIN = 0,         // type *typed at the cursor the ordinary way
    MCS_TYPE_EDITED = 1,        // text was edited: write it back, advance by *advance
    MCS_TYPE_IGNORED = 2,       // protected cell: refused silently
    MCS_TYPE_REFUSED = -1,      // refused, the message in msg
};

// Checks a character key typed on a cell. field is the current field (null
// when the cursor is in none); in a numeric edit cell text holds the
// field's characters (field->length of them) and pos is the cursor's offset
// in the field, and the numeric editor edits text in place. A refusal leaves
// everything unchanged and returns MCS_TYPE_REFUSED with the message in msg
// (msgSize bytes, MCS_MSG_SIZE is enough).
int mcsCheckTyped(const McsEditCtx& ctx, int32_t key, uint16_t cell, McsField* field, uint8_t* text, int pos,
                  int* typed, int* advance, char* msg, int msgSize);

// The numeric keystroke editor on a field's characters (field->length of
// them; at most MCS_FIELD_MAXTEXT). key is a character or one of the delete
// keys; pos the cursor's offset in the field. 0 done (text edited, the field
// marked modified, *advance the cursor's move); MCS_NUMEDIT_REFUSED with the
// message in msg; MCS_NUMEDIT_FAILED when the edit cannot be made (the
// caller shows "Invalid Field!"). text is unchanged on refusal.
int mcsNumEdit(const McsEditCtx& ctx, McsField* field, uint8_t* text, int pos, int32_t key, int* advance,
               char* msg, int msgSize);

// --- Whole-field check ------------------------------------------------------

// Checks the field's characters against its kind and mask; with reformat
// the errors of a malformed field are passed over and text is rewritten in
// edited form. A field not marked modified passes untouched. 0 valid,
// MCS_CHECK_REFUSED with the message in msg.
int mcsCheckMaskText(const McsEditCtx& ctx, const McsField& field, uint8_t* text, bool reformat, char* msg,
                     int msgSize);

// The edited form of a value through a mask, right-aligned in width
// positions of out and padded with the fill character. intDigits and
// decDigits (NUL-terminated) are the value's digits without leading
// (integer) and trailing (decimal) zeros. A value without digits under a
// mask without "9" shows only fill (blanks where a sign suffix stands).
// width, or -1 when the edited text does not fit (out unchanged).
int mcsMaskEdit(const McsEditCtx& ctx, const uint8_t* mask, const char* intDigits, const char* decDigits,
                bool negative, uint8_t* out, int width);

// mcsCheckMask on the current screen: reads the field from the screen,
// checks it and, with reformat, writes the edited form back. 0 valid,
// MCS_CHECK_REFUSED with the message in msg, MCS_NOFIELD without a field.
int mcsCheckMask(const McsEditCtx& ctx, const McsField* field, char* msg, int msgSize, bool reformat);

// The leave-field check: when the cursor (fs.mcsRow, fs.mcsCol) is in a
// numeric edit cell of the current field (fs.fieldIndex), mcsCheckMask
// without reformat. 0 the cursor may leave; MCS_CHECK_REFUSED it must stay
// (message in msg; the caller shows it and sounds the alarm).
int mcsLeaveFieldCheck(const McsFormsState& fs, const McsEditCtx& ctx, char* msg, int msgSize);
