#pragma once
// UTS output: the block-mode stream the host paints forms screens with.
// utsOut interprets one block on a forms state (McsFormsState) and the
// current screen: characters go to the screen, field attributes to the
// forms state's field map (one word per cell), and the commands that must
// wait for the whole block (transmit requests, print, end of local input)
// run after its last byte. ASCII controls always; EBCDIC controls as well
// when the host's terminal option 0x100 says so.
//
// Everything here writes cells only through the screen-buffer operations and
// touches the map only inside its (rows + 2) x columns words, whatever the
// host sends. The floors above install what the interpreter cannot do
// itself (utsSetOps); the forms cycle and the keyboard editor share the
// screen operations declared below.
#include "mcs/mcsareas.h"

#include <cstdint>

// Field map word bits.
enum : uint16_t {
    UTS_ALPHA = 0x0001,
    UTS_NUMERIC = 0x0002,
    UTS_UPSHIFT = 0x0004,
    UTS_FIELDSTART = 0x0008,
    UTS_TABSTOP = 0x0010,
    UTS_OUTLINE = 0x0020,
    UTS_XMITPROT = 0x0040,      // transmitted even when protected
    UTS_PROTECTED = 0x0080,
    UTS_PROTMARK = 0x0100,      // protection-change mark left by SO or SI
    UTS_RIGHT = 0x0200,
    UTS_KIND = 0x1C00,          // cell kind
    UTS_SOE = 0x0400,           // start-of-entry mark (a cell kind)
    UTS_COLOR = 0xE000,         // colour code, 3 bits
};
constexpr int UTS_COLOR_SHIFT = 13;
constexpr uint16_t UTS_AREA_MASK = 0xE2E7;  // what an erased area inherits from its field

// Terminal option bits the interpreter reads or sets.
enum : uint32_t {
    UTSO_SHOWFF = 0x40,             // 0xFF is shown as 0x7F (else ignored)
    UTSO_EBCDIC = 0x100,            // 0x05, 0x25, 0x27, 0x3C act as HT, LF, ESC, DC4
    UTSO_NOREPAINT = 0x10000,       // no whole-screen repaint at the end of a block
    UTSO_TRANSPRINT = 0x20000,      // transparent print layout
    UTSO_LINEPRINT = 0x40000,       // line print layout
    UTSO_XMITREQ = 0x2000000,       // a transmission was requested in this block
};

// Transmit modes (McsFormsState::sXmit).
constexpr uint8_t UTS_XMIT_DONE = 0x17;     // screen complete, nothing to send
constexpr int32_t UTS_KEY_TRANSMIT = 0xC600;
constexpr int UTS_PRINT_MIN = 3072;         // smallest print buffer
constexpr int UTS_PROT_SEARCH_MAX = 4000;   // back-tab's forward search for an unprotected cell
constexpr int UTS_DEFER_FALLBACK = 64;      // deferred entries kept when the block's list cannot be had

// What the interpreter needs from the floors above. Every slot is filled:
// the default table (in use until utsSetOps) does what this floor can and
// reports the rest as not done.
struct UtsOps {
    // Prepares a forms state that is not yet initialised (map, sizes). 0, or
    // negative when it could not (the block is then not interpreted).
    int (*init)(McsFormsState& fs);
    // Forgets the current screen format (name blanked, field table emptied).
    void (*forgetFormat)(McsFormsState& fs);
    // The session's key-processing gate, run once with the forced-input flag
    // raised after Transmit was queued. Non-zero when it handled input.
    int (*keyGate)(McsFormsState& fs);
    // Recomputes the current field and its highlight after a block.
    void (*fieldChanged)(McsFormsState& fs);
    // The print translation table (256 bytes), or null for none.
    const uint8_t* (*printTranslation)();
    // Host to workstation character map for diverted transfer bytes.
    int (*langMap)(int ch);
    // Shows or leaves the transfer control page; byHost when the host's ESC
    // o asks. 0, or negative when there is no page.
    int (*xferPage)(McsFormsState& fs, int byHost);
    // A transfer's text for the status line; with bell also the message
    // line and the alarm.
    void (*xferShow)(McsFormsState& fs, const char* text, int bell);
};
// Installs the table (null restores the default). Process-wide.
void utsSetOps(const UtsOps* ops);
const UtsOps& utsOps();

// Interprets one block of the stream on fs and the current screen.
void utsOut(McsFormsState& fs, const uint8_t* bytes, int length);
// Interprets the escape sequence whose ESC is at index; returns the index of
// its last byte (the caller goes on after it). ebcdic selects the EBCDIC
// letters. Bytes past length count as zero and are never read.
int utsDoEsc(McsFormsState& fs, bool ebcdic, const uint8_t* bytes, int index, int length);
// Hands the screen text (from the last start-of-entry mark up to the cursor)
// to fs.printHook. 0, or negative when nothing was printed.
int utsPrintScreen(McsFormsState& fs);
// A transmit request as the host asks it: option 0x2000000, sXmit = xmit,
// then Transmit is queued and the key gate runs once. xmit 0 keeps sXmit.
void utsXmitRequest(McsFormsState& fs, uint8_t xmit);

// ---- screen operations shared with the forms cycle and the keyboard editor ----
// All act at the cursor (fs.mcsRow, fs.mcsCol) and do nothing on a forms
// state without a map.

// The attribute word of an FCC's M and N bytes.
uint16_t utsAttrWord(int m, int n);
// The screen attribute (colour number 1..8) of a map word.
int utsColorAttr(uint16_t word);
// The map word code for colour number 1..8 (other numbers: code 0).
uint16_t utsColorCode(int color);
// Keeps the cursor on the screen after a motion.
void utsWrap(McsFormsState& fs);
// Cell index of the cursor, or -1 without a map.
int utsCell(const McsFormsState& fs);
// Number of cells of the usable screen (0 without a map).
int utsCells(const McsFormsState& fs);
// Writes one character at the cursor as the host's display does (tab stop
// and cell kind of the cell cleared, outline mark carried on) and moves on.
void utsPutChar(McsFormsState& fs, int ch);
// Applies an attribute word forward from the cursor (FCC, EM): the field up
// to the next field start takes it, and is painted in its colour, or in the
// colour letters of o when o has 0x40 (o < 0: none).
void utsApplyAttrs(McsFormsState& fs, uint16_t word, int o);
// SO and SI: the cursor cell's protection is re-applied up to the next
// field start or protection-change mark (no repaint).
void utsProtect(McsFormsState& fs, bool on);
void utsEraseField(McsFormsState& fs);      // unprotected cells to the end of the field: fill character
void utsEraseLine(McsFormsState& fs);       // unprotected to end of line
void utsEraseUnprot(McsFormsState& fs);     // unprotected to end of display
void utsEraseDisplay(McsFormsState& fs);    // display from the cursor (all of it from cell 0)
void utsInsertLine(McsFormsState& fs);
void utsDeleteLine(McsFormsState& fs);
void utsDupLine(McsFormsState& fs);
void utsTab(McsFormsState& fs);
void utsBackTab(McsFormsState& fs);
// Whole screen to be repainted.
void utsRepaint();

// ---- UTS input ----

// Option bits of utsIn and utsTermIn.
enum : uint32_t {
    UTSI_NOSTART = 0x10,        // no start sequence and no SOE character
    UTSI_PREVIEW = 0x80,        // the first data only (names the ending key); no start sequence
    UTSI_EBCDIC = 0x100,        // ESC, HT, SUB and address bytes in EBCDIC
    UTSI_EDITED = 0x200,        // control sequences removed after the text is built
    UTSI_NOFCC = 0x400,         // field control sequences removed
    UTSI_DICE = 0x1000,         // DICE addressing
    UTSI_CHANGED = 0x100000,    // changed fields only
    UTSI_UPSHIFT = 0x80000000u, // letters sent in upper case
};
// The text a transmission sends, by fs.sXmit ("P" start sequence only, "L"
// the terminal identification, "A" every cell, else the unprotected ones
// and protected fields marked for transmission): from the last
// start-of-entry mark before the cursor up to the cursor. The fill
// character is sent as a space. During a transfer the handshake words are
// sent instead. The length; the text is NUL-terminated within capacity.
int utsTermIn(McsFormsState& fs, uint8_t* buf, int capacity, uint32_t options, bool changedOnly, uint8_t fill);
// utsTermIn with the transmit mode chosen (fs.xmitDefault when sXmit is 0)
// and, with UTSI_EDITED or UTSI_NOFCC, the control sequences taken out.
int utsIn(McsFormsState& fs, uint8_t* buf, int capacity, uint32_t options, uint8_t fill);

// ---- the receive-transfer diversion, filled by the file transfer unit ----
// Diverted bytes (already translated; a record end arrives as '\n'). The
// count written, or negative on a write failure (the transfer unit reports
// it to the user).
int utsXferWrite(McsFormsState& fs, const uint8_t* bytes, int length);
// Closes the running transfer.
void utsXferClose(McsFormsState& fs);
// Shows or leaves the transfer control page, as the user asks.
int utsXferPage(McsFormsState& fs);
// A transmission while sending a file: the next record of the file (and at
// its end the name and ETX, closing the transfer) written into buf. The
// count, or negative when there is none.
int utsXferNextRecord(McsFormsState& fs, uint8_t* buf, int capacity);
// A transmission after a transfer error: the retry handling.
void utsXferRetry(McsFormsState& fs);
// True while a transfer of either kind (operator or host-driven) has the
// session's file open.
bool utsXferRunning(const McsFormsState& fs);
// Ends the session's transfer at the operator's word: what arrived stays on
// disk, and the host learns of it as of a failed transfer (an operator
// transfer's next transmit answers "NAK4", a host-driven transfer's next
// request fails for want of a file). 0, or -1 when no transfer runs.
int utsXferCancel(McsFormsState& fs);
