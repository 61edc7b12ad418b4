// The forms message cycle: every forms request of the host is carried out on
// the current session's forms state in two steps. LCLpreProcess does the
// screen side (paint a format, push or pop an overlay, erase, title and menu
// lines, roll a line, prompt, ask, list data, UTS text); when the request
// waits for the operator the keyboard editor takes the queued keys as they
// come (mcsInputCheck), and LCLpostProcess collects the reply (the fields
// read back, a key name, the modified-field list) into the areas.
//
// Nothing here waits: the program serves every session from one thread, so
// a request that needs input returns with the needs-input flag set and the
// input check completes it when a key ends the input or the deadline
// passes.
#include "mcs/mcsform.h"

#include "common/arc/packmsg.h"
#include "common/fncode.h"
#include "common/log.h"
#include "core/cuscr.h"
#include "core/cuview.h"
#include "mcs/mcsdlg.h"
#include "mcs/mcsfmt.h"
#include "mcs/mcsfmtout.h"
#include "mcs/mcshelp.h"
#include "mcs/mcskbd.h"
#include "mcs/mcsread.h"
#include "mcs/msr.h"
#include "plat/folders.h"
#include "print/prnt.h"
#include "term/chsess.h"
#include "term/uts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// ASCII control characters that the text conversions below match on or emit.
constexpr uint8_t RS = 0x1E, HT = 0x09, ESC = 0x1B, DLE = 0x10, SUB = 0x1A, US = 0x1F;
constexpr int MCS_UTSIN_MAX = 4096;   // a transmission read as text
constexpr int NUMERIC_KIND_FIRST = 8;   // numleft, num, numz, numzl, masked
// Last kind of the numeric range tested in defaultsVisit, so kinds 8 through 12 default to '0'.
constexpr int KIND_MASKED = 12;
constexpr int ASK_ROW_SPLIT = 17;       // an ask below this row opens under the cursor
constexpr int FRAME_MAX_BOTTOM = 22, FRAME_MAX_RIGHT = 78;  // overlays inside these get a frame
constexpr int STACK_TRACE = 0x8;      // trace flag of the stack and key lines

// The session the cycle serves.
struct Cur {
    ChSession* s;
    McsTerminal* t;
    McsAreas* a;
};
// Fills c from the global current session and succeeds only when that session has both a terminal
// and areas. Every public entry point below returns early when this fails.
bool current(Cur* c) {
    c->s = chSessPtr;
    c->t = c->s ? c->s->term : nullptr;
    c->a = c->s ? c->s->areas : nullptr;
    return c->t && c->a;
}

// Reads a big-endian signed 16-bit value, e.g. bytes 0x01 0x2C give 300. A set high bit gives a
// negative value, which the clamps in textLen and fillDefaults turn into 0.
int16_t get16(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }
// Stores v high byte first, keeping only its low 16 bits.
void put16(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
// The text length stored at MA_TEXTLEN, kept between 0 and the room after MA_TEXT, so callers can
// index the text with it directly.
int textLen(const uint8_t* msgArea) {
    return std::clamp<int>(get16(msgArea + MA_TEXTLEN), 0, MCS_MSGAREA_SIZE - MA_TEXT);
}
// Uppercases ASCII letters only; every other byte, including bytes of 0x80 and up, passes through
// unchanged.
uint8_t upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

// A text parameter of the session's message; its length.
int msgText(McsAreas& a, int n, uint8_t* dest, int size) {
    // Returns 0 when parameter n lies beyond the message's parameter count or has a negative
    // length. A negative copy result also becomes 0, so the return value is always a usable length
    // of at most size.
    if (n > a.msg.Prm || msgParamLen(a.msg, n) < 0) return 0;
    ZenOverflow ov = mcsOverflowOf(a);
    return std::max(msgCopyString(a.msg, &ov, n, std::span<uint8_t>(dest, static_cast<size_t>(size))), 0);
}

// ---- windows ----

int headerRows(const McsFormsState& fs) { return (fs.titleLine ? 1 : 0) + (fs.menuLine ? 1 : 0); }

// The base window: the usable screen below the title and menu lines.
void baseWindow(McsTerminal& t) {
    // The top row is the count of header rows (0 to 2), limited to the last usable row. Brow and
    // Bcol are exclusive bounds; e.g. with a title and a menu on 24 usable rows, the window covers
    // rows 2 to 23.
    t.mcsTrow = static_cast<int16_t>(std::min(headerRows(t), std::max(t.usableRows - 1, 0)));
    t.mcsTcol = 0;
    t.mcsBrow = t.usableRows;
    t.mcsBcol = t.mcsNumCol;
}
// At depth 0 this is the base window. Otherwise it is the rectangle of the entry at the current
// depth, because stack[0] is the base level and entry n holds overlay n. The inclusive bottom and
// right are turned into the exclusive bounds that baseWindow uses.
void stackWindow(McsTerminal& t) {
    if (t.overlays == 0) {
        baseWindow(t);
        return;
    }
    const McsStackEntry& e = t.stack[t.overlays];
    t.mcsTrow = e.top;
    t.mcsTcol = e.left;
    t.mcsBrow = static_cast<int16_t>(e.bottom + 1);
    t.mcsBcol = static_cast<int16_t>(e.right + 1);
}

// Reports the cursor to the host 1-based; does nothing without a control record.
void cursorToReply(McsTerminal& t, McsControl* ctl) {
    if (!ctl) return;
    ctl->curRow = static_cast<int16_t>(t.mcsRow + 1);
    ctl->curCol = static_cast<int16_t>(t.mcsCol + 1);
}

// ---- formats ----

int loadFormat(McsTerminal* t, const char* name) {
    // Works only on the current session's terminal and returns -1 for any other. The buffer is
    // zeroed first, so formatOf cannot pick up bytes of the earlier format beyond the new one's
    // end.
    Cur c;
    if (!current(&c) || c.t != t) return -1;
    // Nothing of the format before may show through past the new one's end.
    t->fmtBuf.fill(0);
    return mcsReadRmtFmt(*c.a, c.s->mcs, *t, std::span<uint8_t>(t->fmtBuf.data(), t->fmtBuf.size()), name, true);
}

// The format's length is the header, plus the stream length stored big-endian at FH_STREAMLEN,
// plus the field table and its count. It is capped one byte short of the buffer, so a corrupt
// stream length cannot reach past it.
std::span<const uint8_t> formatOf(const McsTerminal& t) {
    const uint8_t* h = t.fmtBuf.data();
    const size_t len = std::min<size_t>(MCS_FMT_HDRSIZE + static_cast<size_t>((h[FH_STREAMLEN] << 8) | h[FH_STREAMLEN + 1]) +
                                            FHT_ENTRIES * FHT_ENTRYSIZE + FHT_COUNT,
                                        t.fmtBuf.size() - 1);
    return {h, len};
}

// Fills the message text with the fields' defaults: "0" for numeric
// kinds, blanks otherwise.
struct DefaultsFill {
    uint8_t* text;
    int at, room;
    std::span<const uint8_t> fmt;
};
// Skips non-data items and continuation pieces, so each field gets its default once. Returning
// false stops the walk as soon as the message text is full.
bool defaultsVisit(void* ctx, const McsFmtItem& it) {
    auto& d = *static_cast<DefaultsFill*>(ctx);
    if (it.form != McsItemForm::Data || it.kind == FDATA_CONTINUE) return true;
    const uint8_t v = it.kind >= NUMERIC_KIND_FIRST && it.kind <= KIND_MASKED ? '0' : ' ';
    const int n = mcsFieldDataLen(d.fmt, it);
    for (int i = 0; i < n && d.at < d.room; ++i) d.text[d.at++] = v;
    return d.at < d.room;
}
// Writes the defaults from the start of the text, up to the capacity at MA_CAPACITY, and stores
// the count written as the text length. E.g. a 3-wide numeric field followed by a 2-wide
// alphabetic one gives "000  " with length 5.
void fillDefaults(McsTerminal& t, uint8_t* msgArea) {
    const int cap = std::clamp<int>(get16(msgArea + MA_CAPACITY), 0, MCS_MSGAREA_SIZE - MA_TEXT);
    DefaultsFill d{msgArea + MA_TEXT, 0, cap, formatOf(t)};
    mcsFmtWalk(formatOf(t), mcsWalkBudget(formatOf(t), t), defaultsVisit, &d);
    put16(msgArea + MA_TEXTLEN, d.at);
}

// The output position the control record gives, 0-based; -1 when it gives
// none or one off the screen.
int givenRow(const McsTerminal& t, const McsControl* ctl) {
    // outRow and outCol are 1-based, with 0 meaning none. E.g. outRow 5 gives row 4, while 0 or a
    // row past usableRows gives -1.
    return ctl && ctl->outRow > 0 && ctl->outRow <= t.usableRows ? ctl->outRow - 1 : -1;
}
int givenCol(const McsTerminal& t, const McsControl* ctl) {
    return ctl && ctl->outCol > 0 && ctl->outCol <= t.mcsNumCol ? ctl->outCol - 1 : -1;
}

// An output of the loaded format with the request's areas.
McsFmtOutArgs outArgs(const McsTerminal& t, const McsFormsCall& call) {
    // Each area is spanned at its fixed size; only area B is writable, as the format output may
    // write into it.
    McsFmtOutArgs args;
    args.msgArea = std::span<const uint8_t>(call.msgArea, MCS_MSGAREA_SIZE);
    args.format = formatOf(t);
    args.areaA = std::span<const uint8_t>(call.areaA, MCS_AREAA_SIZE);
    args.areaB = std::span<uint8_t>(call.areaB, MCS_AREAB_SIZE);
    args.areaC = std::span<const uint8_t>(call.areaC, MCS_AREAC_SIZE);
    args.areaD = std::span<const uint8_t>(call.areaD, MCS_AREAD_SIZE);
    return args;
}

// Paints the loaded format into the rectangle; header rows are painted
// only on the base screen's top.
int paint(McsTerminal& t, const McsFormsCall& call, int top, int left, int bottom, int right) {
    // Outside the base screen's top, the title and menu flags are cleared for the duration of
    // mcsFmtOut and then restored. This keeps the header rows from being drawn inside an overlay
    // or a lower paint. The fmt* fields record where this level's fields lie; msgI reads them back
    // from there, and msgOV saves them for the level below.
    McsFmtOutArgs args = outArgs(t, call);
    args.top = top;
    args.left = left;
    args.bottom = bottom;
    args.right = right;
    const bool headers = top == 0 && t.overlays == 0;
    const uint8_t title = t.titleLine, menu = t.menuLine;
    if (!headers) t.titleLine = t.menuLine = 0;
    const int rc = mcsFmtOut(t, args);
    t.titleLine = title;
    t.menuLine = menu;
    t.fmtTop = static_cast<int16_t>(top + (headers ? headerRows(t) : 0));
    t.fmtLeft = static_cast<int16_t>(left);
    t.fmtBottom = static_cast<int16_t>(bottom);
    t.maxField = static_cast<int16_t>(t.numFields);
    mcsKbdMove(t, McsMotion::None);
    return rc;
}

// Areas A and C are blanked after every output. Area B is kept only when the caller asks, which
// LCLpreProcess does for dFkdcout.
void resetAreas(const McsFormsCall& call, bool areaB) {
    if (areaB) std::memset(call.areaB, ' ', MCS_AREAB_SIZE);
    std::memset(call.areaC, ' ', MCS_AREAC_SIZE);
    std::memset(call.areaA, ' ', MCS_AREAA_SIZE);
}

// Blanks the message text from its current length to the end of the area's text room, so the host
// sees no stale bytes after the reply.
void blankBeyondText(const McsFormsCall& call) {
    const int n = textLen(call.msgArea);
    std::memset(call.text + n, ' ', static_cast<size_t>(MCS_MSGAREA_SIZE - MA_TEXT - n));
}

// Message output on the base screen (dFmsgo, dFkdcout, 43, dFmsge).
int msgO(McsTerminal* term, const McsFormsCall& call) {
    // The name is always recorded as the base level's (stack[0]), even while overlays are open.
    // The top row is the window top, unless the control record gives a row or the format's 1-based
    // first row is above 1. E.g. window top 2 and first row 5 give row 6, and the result is
    // clamped to the screen.
    McsTerminal& t = *term;
    char name[MCS_FMTNAME_LEN + 1] = {};
    std::memcpy(name, call.msgArea + MA_FMTNAME, MCS_FMTNAME_LEN);
    std::memcpy(t.stack[0].fmtName, name, MCS_FMTNAME_LEN);
    t.ops->loadFormat(term, name);
    if (call.func == DF_MSGO_DEFAULTS) fillDefaults(t, call.msgArea);
    const uint8_t* h = t.fmtBuf.data();
    int top = t.overlays ? t.mcsTrow : 0;
    if (const int row = givenRow(t, call.ctl); row >= 0) top = row;
    else if (h[FH_FIRSTROW] > 1) top = t.mcsTrow + h[FH_FIRSTROW] - 1;
    const int col = givenCol(t, call.ctl);
    const int left = col >= 0 ? col : t.mcsTcol;
    return paint(t, call, std::clamp<int>(top, 0, std::max(t.usableRows - 1, 0)), left, t.mcsBrow - 1, t.mcsBcol - 1);
}

int msgOE(McsTerminal* term, const McsFormsCall& call) {
    // The per-field override codes of area B and the cursor marks of area C
    // are the format interpreter's display codes; it applies them as it
    // paints.
    const int rc = msgO(term, call);
    // The bell sounds only for status 'M', after the paint.
    if (*call.status == 'M') cuBell();
    return rc;
}

// ---- the overlay stack ----

// Protects the one-cell margin around an overlay; a field start follows an
// unprotected cell.
void protectMargin(McsTerminal& t, int top, int left, int bottom, int right) {
    // Marks every cell of the one-cell ring around the rectangle as protected and skips cells off
    // the screen. The first loop spans left-1 to right+1, so it also covers the corners. A cell
    // that was open gets the field-start bit too.
    if (!t.map) return;
    auto mark = [&](int r, int c) {
        if (r < 0 || r >= t.usableRows || c < 0 || c >= t.mcsNumCol) return;
        uint16_t& w = t.map[static_cast<size_t>(r) * static_cast<size_t>(t.mcsNumCol) + static_cast<size_t>(c)];
        const bool wasOpen = !(w & UTS_PROTECTED);
        w = static_cast<uint16_t>(w | UTS_PROTECTED);
        if (wasOpen) w = static_cast<uint16_t>(w | UTS_FIELDSTART);
    };
    for (int c = left - 1; c <= right + 1; ++c) mark(top - 1, c), mark(bottom + 1, c);
    for (int r = top; r <= bottom; ++r) mark(r, left - 1), mark(r, right + 1);
}

// Pushes one overlay, returning the new depth, or -1 with status 'O'. The level below's format and
// field bounds are copied first, because loadFormat zeroes and overwrites the buffer. The
// rectangle comes from the format's rows and columns (at least 1 each). It is placed at the given
// position, or at the window top plus the first row, and then clamped to the screen.
int msgOV(McsTerminal* term, const McsFormsCall& call) {
    McsTerminal& t = *term;
    char name[MCS_FMTNAME_LEN + 1] = {};
    std::memcpy(name, call.msgArea + MA_FMTNAME, MCS_FMTNAME_LEN);
    if (t.overlays >= MCS_STACK_MAX) {
        logPrintf("mcsMsgOV: stack size overflow\n");
        *call.status = 'O';
        return -1;
    }
    // The level below reads its input with its own format again once this
    // overlay is gone.
    McsUnderFormat under;
    const std::span<const uint8_t> below = formatOf(t);
    under.format.assign(below.begin(), below.end());
    under.top = t.fmtTop;
    under.left = t.fmtLeft;
    under.bottom = t.fmtBottom;
    under.maxField = t.maxField;
    under.numFields = t.numFields;
    t.ops->loadFormat(term, name);
    t.ops->refresh(term);
    const uint8_t* h = t.fmtBuf.data();
    const int rows = std::max<int>(h[FH_ROWS], 1), cols = std::max<int>(h[FH_COLS], 1);
    const int row = givenRow(t, call.ctl), col = givenCol(t, call.ctl);
    int top = row >= 0 ? row : t.mcsTrow + std::max<int>(h[FH_FIRSTROW], 1) - 1;
    int left = col >= 0 ? col : t.mcsTcol;
    top = std::clamp(top, 0, std::max(t.usableRows - 1, 0));
    left = std::clamp(left, 0, std::max(t.mcsNumCol - 1, 0));
    const int bottom = std::min(t.usableRows - 1, top + rows - 1);
    const int right = std::min(t.mcsNumCol - 1, left + cols - 1);

    // A frame is drawn only when its one-cell margin fits. E.g. top 3, left 2 and a 10x40 format
    // give bottom 12 and right 41, so the saved rectangle is rows 2 to 13 and columns 1 to 42.
    const bool framed = top >= 1 && left >= 1 && bottom <= FRAME_MAX_BOTTOM && right <= FRAME_MAX_RIGHT;
    const int m = framed ? 1 : 0;
    // The entry one above the current depth is filled before the depth is raised, so a failed save
    // leaves the depth unchanged.
    McsStackEntry& e = t.stack[t.overlays + 1];
    if (mcsSaveScreen(t, &e.save, top - m, left - m, bottom + m, right + m) < 0) {
        *call.status = 'O';
        return -1;
    }
    ++t.overlays;
    t.stk = t.overlays;
    e.top = static_cast<int16_t>(top);
    e.left = static_cast<int16_t>(left);
    e.bottom = static_cast<int16_t>(bottom);
    e.right = static_cast<int16_t>(right);
    std::memcpy(e.fmtName, name, MCS_FMTNAME_LEN);
    e.under = std::move(under);
    if (logFlags & STACK_TRACE) logPrintf("~\tMCS stack[%d]=[%.8s]", t.overlays, e.fmtName);
    if (framed) {
        cuBox(top - 1, left - 1, bottom + 1, right + 1, ' ', CU_ATTR_MCS_LOW, CU_ATTR_MCS_LOW, 0);
        protectMargin(t, top, left, bottom, right);
    }
    stackWindow(t);
    paint(t, call, top, left, bottom, right);
    return t.overlays;
}

// Pops one level: restores the saved cells and the format snapshot of the level below, then clears
// the entry. At depth 0 it only resets the window and refreshes. It returns -1 in every case and
// drops the current field.
int removeOverlay(McsTerminal* term, McsControl*) {
    McsTerminal& t = *term;
    if (t.overlays > 0) {
        McsStackEntry& e = t.stack[t.overlays];
        mcsRestoreScreen(t, &e.save);
        // Everything the level's read-back depends on comes back with it:
        // cells, map and fields above, its format and where it lies here.
        if (!e.under.format.empty()) {
            t.fmtBuf.fill(0);
            std::copy_n(e.under.format.begin(), std::min(e.under.format.size(), t.fmtBuf.size() - 1), t.fmtBuf.begin());
            t.fmtTop = e.under.top;
            t.fmtLeft = e.under.left;
            t.fmtBottom = e.under.bottom;
            t.maxField = e.under.maxField;
            t.numFields = e.under.numFields;
        }
        e = McsStackEntry{};
        --t.overlays;
    }
    t.stk = t.overlays;
    stackWindow(t);
    t.curField = -1;
    t.ops->refresh(term);
    return -1;
}

// Drops every overlay entry without restoring any saved screen; erase clears the screen right
// after using this.
void removeAllOverlays(McsTerminal& t) {
    while (t.overlays > 0) {
        t.stack[t.overlays] = McsStackEntry{};
        --t.overlays;
    }
    t.stk = 0;
}

// ---- input ----

// The key results the editor ends input with, and what each means.
struct KeyMeaning {
    int32_t from, to;   // a range of key codes, one apart by 0x100
    char code;          // termination code of the first; the rest follow it
    int fkey;           // preview key number of the first (F#nn), -1 none
};
// Searched in order, and the first matching entry wins. A range covers keys 0x100 apart, and the
// code and function-key number advance by the step. E.g. MCSK_F1 + 3*0x100 is step 3, giving code
// '4' and name F#04. Shift-F3 through Shift-F10 and the program keys share 'D' and 13, so 0x5800
// gives 'F' and F#15.
constexpr KeyMeaning kKeys[] = {
    {MCSK_TRANSMIT, MCSK_TRANSMIT, ' ', -1},
    {'A', 'A', ' ', -1},
    {'V', 'V', ' ', -1},
    {'>', '>', '>', -1},
    {MCSK_CTRL_A, MCSK_CTRL_A, '$', -1},
    {MCSK_R_FIELDEXIT, MCSK_R_FIELDEXIT, '<', -1},
    {MCSK_F1, MCSK_F1 + 8 * 0x100, '1', 1},     // F1-F9
    {MCSK_F1 + 9 * 0x100, MCSK_F1 + 9 * 0x100, 'A', 10},
    {0x5400, 0x5400, 'B', 11},                  // Shift-F1
    {MCSK_F11, MCSK_F11, 'B', 11},
    {0x5500, 0x5500, 'C', 12},                  // Shift-F2
    {MCSK_F12, MCSK_F12, 'C', 12},
    {0x5600, 0x5D00, 'D', 13},                  // Shift-F3 to Shift-F10
    {0xF200, 0xF900, 'D', 13},                  // program keys
    {0x8700, 0x8700, 'L', 21},                  // Shift-F11
    {0xFA00, 0xFA00, 'L', 21},
    {0x8800, 0x8800, 'M', 22},                  // Shift-F12
    {0xFB00, 0xFB00, 'M', 22},
    {MCSK_MSGKEY, MCSK_MSGKEY, '0', 0},
    {MCSK_GONE, MCSK_GONE, 'N', 23},
};
// A single entry matches only its own code. A range matches codes from from to to that lie a
// multiple of 0x100 past from, and step is that multiple.
const KeyMeaning* meaningOf(int32_t key, int* step) {
    for (const KeyMeaning& k : kKeys) {
        const bool single = k.from == k.to;
        if ((single && key == k.from) || (!single && key >= k.from && key <= k.to && ((key - k.from) & 0xFF) == 0)) {
            *step = single ? 0 : (key - k.from) >> 8;
            return &k;
        }
    }
    return nullptr;
}
// Returns 0 for a key that no entry covers; callers treat 0 as an unknown key.
char terminationOf(int32_t key) {
    int step = 0;
    const KeyMeaning* k = meaningOf(key, &step);
    return k ? static_cast<char>(k->code + step) : 0;
}

// Choosing the input result: a transmit mode "P" or "L", the pending key, a
// pending transmit mode, in that order; 0 when nothing is pending.
int takeResult(McsTerminal& t) {
    // Each branch clears what it returns, so one call takes one result. E.g. with sXmit 'V' and a
    // pending key, the key comes back first, and 'V' is left for the next call.
    if (t.sXmit == 'P' || t.sXmit == 'L') {
        const int r = t.sXmit;
        t.sXmit = 0;
        return r;
    }
    if (t.sKey) {
        const int r = t.sKey;
        t.sKey = 0;
        return r;
    }
    if (t.sXmit) {
        const int r = t.sXmit;
        t.sXmit = 0;
        return r;
    }
    return 0;
}

// What a transmission of the screen sends (UTS input), into out.
int transmitText(McsTerminal& t, uint8_t* out, int capacity, uint32_t options) {
    // Reads the screen's transmission as UTS input, using the terminal's fill character.
    return utsIn(t, out, capacity, options, t.fillChar);
}

// A transmission as plain text: DLE 0x04 is a space, other DLE sequences
// go, SUB is a space, RS goes, an FCC is a space, a row change goes; at most
// 80 characters, trailing blanks removed.
int plainLine(McsTerminal& t, uint8_t* out) {
    // DLE starts a four-byte sequence (i += 3 plus the loop step), and US a five-byte one. Any
    // other byte below space, such as the row change, is dropped.
    uint8_t uts[MCS_UTSIN_MAX];
    const int len = transmitText(t, uts, sizeof uts, UTSI_NOSTART);
    int n = 0;
    for (int i = 0; i < len && n < MCS_LINE_MAX; ++i) {
        const uint8_t c = uts[i];
        if (c == DLE) {
            if (i + 1 < len && uts[i + 1] == 0x04) out[n++] = ' ';
            i += 3;
        } else if (c == SUB || c == US) {
            out[n++] = ' ';
            if (c == US) i += 4;
        } else if (c >= ' ') {
            out[n++] = c;
        }
    }
    while (n > 0 && out[n - 1] == ' ') --n;
    return n;
}

// The name a preview gives the key that ended the input: F#nn for the
// function keys, else the first data the transmission would send.
void previewName(McsTerminal& t, int32_t result, char* name) {
    // For 'L' and 'P', the transmission is read with sXmit set again, since takeResult cleared it,
    // and the result is left in both sXmit and sKey. A function key is named from the table, e.g.
    // F12 gives F#12. Any other key previews the transmission's first data. The name is padded
    // with spaces or cut to MCS_KEYNAME_LEN.
    uint8_t text[MCS_UTSIN_MAX];
    int n = 0, step = 0;
    const KeyMeaning* k = meaningOf(result, &step);
    if (result == 'L' || result == 'P') {
        t.sXmit = static_cast<uint8_t>(result);
        n = transmitText(t, text, sizeof text, 0);
        t.sKey = result;
    } else if (k && k->fkey >= 0) {
        n = std::snprintf(reinterpret_cast<char*>(text), sizeof text, "F#%02d", k->fkey + step);
    } else {
        if (!k) std::fprintf(stderr, "Unknown value for KeyBoard %8.8x\n", static_cast<unsigned>(result));
        n = transmitText(t, text, sizeof text, UTSI_PREVIEW);
    }
    std::memset(name, ' ', MCS_KEYNAME_LEN);
    std::memcpy(name, text, static_cast<size_t>(std::clamp(n, 0, MCS_KEYNAME_LEN)));
}

// "F#$$" gives -1 and "F#07" gives 7. Any other name returns false and leaves number unchanged.
bool isFunctionName(const char* name, int* number) {
    if (name[0] != 'F' || name[1] != '#') return false;
    if (name[2] == '$' && name[3] == '$') {
        *number = -1;
        return true;
    }
    if (name[2] < '0' || name[2] > '9' || name[3] < '0' || name[3] > '9') return false;
    *number = (name[2] - '0') * 10 + (name[3] - '0');
    return true;
}

// In preview, typed-ahead input is named from its first printable bytes (at most 8, stopping at a
// space or a control byte) and is not consumed. Otherwise a preview consumes the result that
// takeResult returns. A real input returns the termination code, 'L' or 'P', or 0 when nothing is
// pending or the key is unknown; an unknown key is dropped.
int msgI(McsTerminal* term, McsControl* ctl, uint32_t options, uint8_t* msgArea, char* keyName) {
    McsTerminal& t = *term;
    if (options & MCSI_PREVIEW) {
        if (t.pendingInput) {
            int n = 0;
            std::memset(keyName, ' ', MCS_KEYNAME_LEN);
            while (n < 8 && n < t.pendingLen && t.pendingData[n] >= '!') keyName[n] = static_cast<char>(t.pendingData[n]), ++n;
            if (logFlags) logPrintf("mcsMsgI: pending preview %.12s\n", keyName);
            return 1;
        }
        if (logFlags) logPrintf("mcsMsgI: getting preview\n");
        const int r = takeResult(t);
        if (!r) return 0;
        previewName(t, r, keyName);
        return 1;
    }
    const int r = takeResult(t);
    if (!r) return 0;
    if (r == 'L' || r == 'P') {
        // The transmission itself is the input; no field is read.
        const int n = transmitText(t, msgArea + MA_TEXT, MCS_MSGAREA_SIZE - MA_TEXT, 0);
        put16(msgArea + MA_TEXTLEN, n);
        return r;
    }
    const char code = terminationOf(r);
    if (!code) {
        std::fprintf(stderr, "Unknown value for KeyBoard %8.8x\n", static_cast<unsigned>(r));
        return 0;
    }
    // Only a transmit records the field the cursor is in. The list post-processing uses it as the
    // picked row, and a control record passes it back as override81.
    if (code == ' ') t.replyField = t.curField;
    if (ctl) {
        ctl->status = static_cast<uint8_t>(code);
        t.override81 = t.replyField;
        t.override81Set = 1;
    }
    msgArea[MA_STATUS] = static_cast<uint8_t>(code);
    t.stk = t.overlays;
    // Fields are read only for transmit and for the two field-exit codes, and only when a
    // formatted read is asked for. Any other code empties the text. An unformatted read of those
    // codes leaves the text as it was.
    const bool read = code == ' ' || code == '<' || code == '>';
    if (read && (options & MCSI_FORMATTED)) {
        // Compact reading is chosen by either compact flag, or by both of the two low option bits
        // being set.
        const bool compact = (options & (MCSI_COMPACT1 | MCSI_COMPACT2)) || (options & 0x3) == 0x3;
        // The fields lie where the format of this level was painted.
        mcsReadFields(t, formatOf(t), std::span<uint8_t>(msgArea, MCS_MSGAREA_SIZE), t.fmtTop, t.fmtLeft, t.fmtBottom,
                      t.mcsNumCol, compact);
    } else if (!read) {
        put16(msgArea + MA_TEXTLEN, 0);
    }
    return code;
}

// ---- text lines ----

// A host text for a roll or prompt line: printable characters (through the
// display translation), HT, ESC and RS; a leading or final "\" is RS.
int lineText(const uint8_t* in, int len, uint8_t* out) {
    // Trailing blanks and NULs are trimmed first, so a final "\" is judged after trimming. Bytes
    // of 0x80 and up go through the display translation, and other control bytes are dropped. E.g.
    // "\HELLO  " gives RS followed by HELLO.
    len = std::min(len, MCS_LINE_MAX);
    while (len > 0 && (in[len - 1] == ' ' || in[len - 1] == 0)) --len;
    int n = 0;
    for (int i = 0; i < len; ++i) {
        uint8_t c = in[i];
        if ((i == 0 || i == len - 1) && c == '\\') c = RS;
        if (c >= 0x80) c = static_cast<uint8_t>(cuView().unixToWin(c));
        if (c >= ' ' || c == HT || c == ESC || c == RS) out[n++] = c;
    }
    return n;
}

// A line goes out on a line of its own; the cursor stays at its end, where
// the answer to a prompt is typed.
void printLine(McsTerminal* term, const uint8_t* text, int length) {
    while (length > 0 && text[length - 1] == ' ') --length;
    static constexpr uint8_t kNewLine[] = {'\r', '\n'};
    term->ops->utsWrite(term, kNewLine, 2);
    term->ops->utsWrite(term, text, length);
}

// The yes/no marker of a prompt: two answer fields with a tab stop after
// each, the cursor taken back to the first.
constexpr char kYesNo[] = "\\YES  \\NO  ";
constexpr char kNoYes[] = "\\NO  \\YES  ";
// The marker is sought in the raw input. It may end up to two bytes past the MCS_LINE_MAX cut, but
// never past the input's end. When it is found, only the text before it is kept, and the two
// answers follow in the marker's order. add never writes past room.
int promptText(const uint8_t* in, int len, uint8_t* out, int room) {
    uint8_t line[MCS_LINE_MAX + 1];
    int n = lineText(in, len, line);
    int marker = 0;
    const int mlen = static_cast<int>(sizeof kYesNo) - 1;
    const int raw = std::min(len, MCS_LINE_MAX);
    for (int i = 0; i + mlen <= raw + 2 && i + mlen <= len; ++i) {
        if (std::memcmp(in + i, kYesNo, static_cast<size_t>(mlen)) == 0) marker = 1;
        else if (std::memcmp(in + i, kNoYes, static_cast<size_t>(mlen)) == 0) marker = 2;
        if (marker) {
            n = lineText(in, i, line);
            break;
        }
    }
    int o = 0;
    auto add = [&](const void* p, int k) {
        k = std::min(k, room - o);
        std::memcpy(out + o, p, static_cast<size_t>(std::max(k, 0)));
        o += std::max(k, 0);
    };
    add(line, n);
    if (marker) {
        static constexpr uint8_t kYes[] = {RS, 'Y', 'e', 's', ESC, HT, ' '};
        static constexpr uint8_t kNo[] = {RS, 'N', 'o', ESC, HT, ' '};
        add(marker == 1 ? kYes : kNo, marker == 1 ? 7 : 6);
        add(marker == 1 ? kNo : kYes, marker == 1 ? 6 : 7);
        // One ESC 'g' pair is written per byte of the second answer: six after "No" and seven
        // after "Yes".
        for (int i = 0; i < (marker == 1 ? 6 : 7); ++i) add("\x1bg", 2);
    }
    return o;
}

// ---- unsolicited messages ----

int queueUnsol(McsTerminal* term, const uint8_t* text, int length) {
    // Each record is a 2-byte big-endian length that counts itself, followed by the text. E.g. a
    // 10-byte message takes 12 bytes. A message that does not fit is dropped with -1. The bell
    // sounds in both cases.
    McsTerminal& t = *term;
    length = std::max(length, 0);
    if (t.unsolUsed + length + 2 > MCS_UNSOL_SIZE) {
        logPrintf("#dFunsolmsg: %d-byte message does not fit the queue (%d of %d used), dropped\n", length,
                  t.unsolUsed, MCS_UNSOL_SIZE);
        cuBell();
        return -1;
    }
    put16(t.unsol + t.unsolUsed, length + 2);
    std::memcpy(t.unsol + t.unsolUsed + 2, text, static_cast<size_t>(length));
    t.unsolUsed += length + 2;
    ++t.unsolCount;
    cuBell();
    return 0;
}

// The keyboard callbacks get only the forms state; they act only when it is the current session's
// terminal and return nothing otherwise.
McsTerminal* sessionTerm(McsFormsState& fs) {
    ChSession* s = chSessPtr;
    return s && s->term && static_cast<McsFormsState*>(s->term) == &fs ? s->term : nullptr;
}

int unsolCount(const McsFormsState& fs) {
    ChSession* s = chSessPtr;
    return s && s->term && static_cast<const McsFormsState*>(s->term) == &fs ? s->term->unsolCount : 0;
}

// Shows and removes the oldest record, taking its length from the prefix minus 2, kept within the
// bytes used. E.g. with records of 12 and 7 bytes, 10 bytes are shown, the 7-byte record moves to
// the front, and 7 bytes stay in use.
int unsolShow(McsFormsState& fs) {
    McsTerminal* t = sessionTerm(fs);
    if (!t || t->unsolCount <= 0) return 0;
    const int n = std::clamp<int>(get16(t->unsol) - 2, 0, t->unsolUsed - 2);
    t->ops->utsWrite(t, t->unsol + 2, n);
    t->ops->refresh(t);
    std::memmove(t->unsol, t->unsol + n + 2, static_cast<size_t>(t->unsolUsed - n - 2));
    t->unsolUsed -= n + 2;
    --t->unsolCount;
    return 1;
}

// Typed-ahead input marks a message available, so the editor can end the wait without new keys.
int typedAhead(McsFormsState& fs) {
    McsTerminal* t = sessionTerm(fs);
    if (!t || !t->pendingInput) return 0;
    t->msgAvail = 1;
    return 1;
}

// The menu line is row 1 below a title and row 0 without one; -1 when the menu line is off.
int menuRow(const McsFormsState& fs) { return fs.menuLine ? (fs.titleLine ? 1 : 0) : -1; }
// With the platform's controls the menu key opens the application pop-up.
int menuPopup(McsFormsState& fs) {
    // Returns 0 when the platform's controls are off or fs is not the current session's terminal.
    ChSession* s = chSessPtr;
    if (!msrShell().winControls() || !s || static_cast<McsFormsState*>(s->term) != &fs) return 0;
    return mcsMenuPopup(s->slot);
}
// The dump goes where the user's files go, not wherever the program was
// started from.
const char* dumpPath() {
    // The path lives in one static buffer that each call rewrites. The bare file name is returned
    // when the folder lookup fails or the name would not fit. The copy includes the name's
    // terminating NUL.
    static char path[PLAT_PATHBUF];
    const int n = platDocumentsFolder(path, sizeof path);
    if (n < 0 || static_cast<size_t>(n) + sizeof MCS_DUMP_FILE > sizeof path) return MCS_DUMP_FILE;
    std::memcpy(path + n, MCS_DUMP_FILE, sizeof MCS_DUMP_FILE);
    return path;
}

// The callbacks the keyboard editor calls back into; LCLpreProcess installs them at the start of
// every request.
constexpr McsKbdOps kCycleKbdOps = {
    .typedAhead = typedAhead,
    .unsolCount = unsolCount,
    .unsolShow = unsolShow,
    .menuRow = menuRow,
    .menuPopup = menuPopup,
    .dumpPath = dumpPath,
};

// ---- the operations table ----

void termDispose(McsTerminal* term) {
    // No screen may go on drawing from the map freed here.
    for (int i = 0; term && i < CU_MAX_SCREENS; ++i)
        if (CuScreen* scr = cuScreenAt(i); scr && scr->mcsMap == term->map.get()) scr->mcsMap = nullptr;
    // First detaches this terminal's map from every screen that draws with it, then frees the
    // terminal.
    delete term;
}
void termBeginUse(McsTerminal* term) {
    // Attaches this terminal's map to the current screen, when there is one.
    if (cuScrPtr) cuScrPtr->mcsMap = term->map.get();
}
void termEndUse(McsTerminal* term) {
    // Drops the saved screens of levels 1 through MCS_STACK_MAX and sets the depth to 0; stk and
    // the base level are left as they are.
    for (int i = 1; i <= MCS_STACK_MAX; ++i) term->stack[static_cast<size_t>(i)].save.reset();
    term->overlays = 0;
}
void termRefresh(McsTerminal*) { cuRefresh(); }
// The mode is ignored; selecting a mode only attaches the map again.
void termSelectMode(McsTerminal* term, int) { termBeginUse(term); }
void termUnixSwitch(McsTerminal* term) {
    // Writes the same clear sequence that erase uses, then refreshes.
    static constexpr uint8_t kClear[] = {ESC, 'e', ESC, 'M'};
    term->ops->utsWrite(term, kClear, sizeof kClear);
    term->ops->refresh(term);
}
void termUnixBack(McsTerminal*) {}
int termUtsWrite(McsTerminal*, const uint8_t* bytes, int length) {
    utsOut(bytes, length);
    return 0;
}
int termKeyboard(McsTerminal* term, int wait) { return mcsKeyboard(*term, wait); }
// 0 when there is no current screen; otherwise peeks the key queue without taking a key.
int termKeysWaiting(McsTerminal*) { return cuScrPtr && cuKeyQueue(CU_KQ_PEEK_AVAIL) != 0; }
void termSetStatus(McsTerminal* term, const char* text) {
    char line[MCS_STATUS_TEXT + 1];
    // The text is padded or cut to exactly MCS_STATUS_TEXT characters before being copied into
    // msgLine, which bounds the copy by its own size.
    std::snprintf(line, sizeof line, "%-*.*s", MCS_STATUS_TEXT, MCS_STATUS_TEXT, text);
    std::snprintf(term->msgLine, sizeof term->msgLine, "%s", line);
    mcsKbdStatusRefresh(*term);
}
void termReleaseList(McsTerminal* term) {
    // Clears the list data and blanks the recorded format name of every level, the base included.
    term->list = McsListData{};
    for (McsStackEntry& e : term->stack) std::memset(e.fmtName, ' ', MCS_FMTNAME_LEN);
}

// Calls within this file go through t.ops, so a terminal holding this table gets these functions.
constexpr McsTermOps kFrontEnd = {
    .dispose = termDispose,
    .beginUse = termBeginUse,
    .endUse = termEndUse,
    .refresh = termRefresh,
    .selectMode = termSelectMode,
    .preProcess = LCLpreProcess,
    .postProcess = LCLpostProcess,
    .printLine = printLine,
    .unixSwitch = termUnixSwitch,
    .unixBack = termUnixBack,
    .loadFormat = loadFormat,
    .msgOE = msgOE,
    .msgI = msgI,
    .msgO = msgO,
    .msgOV = msgOV,
    .removeOverlay = removeOverlay,
    .utsWrite = termUtsWrite,
    .queueUnsol = queueUnsol,
    .keyboard = termKeyboard,
    .keysWaiting = termKeysWaiting,
    .setStatus = termSetStatus,
    .releaseList = termReleaseList,
};

// ---- pre-processing ----

void waitForInput(McsTerminal& t, bool endOnReturn) {
    // Marks the request as waiting for the operator and starts the editor; endOnReturn lets Return
    // end the input.
    t.needsInput = 1;
    t.endOnReturn = endOnReturn ? 1 : 0;
    mcsKbdBegin(t);
}

// Input ends what the host was printing: its job goes to the printer now,
// and its next print data starts another.
void closeHostPrint() {
    // Does nothing unless the current session is printing for the host.
    ChSession* s = chSessPtr;
    if (!s || !s->hostPrint) return;
    cuAuxOff();
    s->hostPrint = 0;
}

// Status "V" and "A" of an input or preview request; true when the
// request's input is taken at once.
bool statusOfInput(McsTerminal& t, const McsFormsCall& call) {
    // 'V' leaves 'V' pending as the transmit mode and waits. 'A' moves the cursor to the control
    // record's 1-based position, clamped to the screen, and returns true. Both become 'M'; any
    // other status is left unchanged and returns false.
    if (*call.status == 'V') {
        t.sXmit = 'V';
        *call.status = 'M';
    } else if (*call.status == 'A') {
        *call.status = 'M';
        if (call.ctl) {
            t.mcsRow = static_cast<int16_t>(std::clamp(call.ctl->curRow - 1, 0, std::max(t.usableRows - 1, 0)));
            t.mcsCol = static_cast<int16_t>(std::clamp(call.ctl->curCol - 1, 0, std::max(t.mcsNumCol - 1, 0)));
            cuSetCursor(t.mcsRow, t.mcsCol);
        }
        return true;
    }
    return false;
}

// Every level's name is blanked and the overlays are dropped without restoring their screens,
// since the clear sequence wipes the screen anyway. With the headers off, the base window becomes
// the whole usable screen.
void erase(McsTerminal& t) {
    for (McsStackEntry& e : t.stack) std::memset(e.fmtName, ' ', MCS_FMTNAME_LEN);
    removeAllOverlays(t);
    static constexpr uint8_t kClear[] = {ESC, 'e', ESC, 'M'};
    t.ops->utsWrite(&t, kClear, sizeof kClear);
    t.titleLine = t.menuLine = 0;
    baseWindow(t);
}

// The header rows as they stand, painted at once.
void paintHeaders(McsTerminal& t) {
    // Skipped with no header rows, with an overlay open, or with no screen. The base window is
    // recomputed when its top would still overlap the headers.
    const int rows = headerRows(t);
    if (rows == 0 || t.overlays > 0 || !cuScrPtr) return;
    mcsFmtHeaderRows(t, 0, 0, t.usableRows - 1, t.mcsNumCol - 1, true);
    if (t.mcsTrow < rows) baseWindow(t);
}

// Text of 2 bytes or fewer turns the line off, but only at the base level. Turning the title off
// also turns the menu off. While overlays are open, short text still sets the line. The text is
// copied padded to MCS_HEADER_TEXT.
void setHeader(McsTerminal& t, McsAreas& a, bool title) {
    uint8_t text[MCS_HEADER_TEXT];
    const int n = msgText(a, 1, text, sizeof text);
    logPrintf(title ? "Title=%-40.40s\n" : "Menu=%-40.40s\n", reinterpret_cast<const char*>(text));
    char* dest = title ? t.titleText : t.menuText;
    if (n <= 2 && t.overlays == 0) {
        if (title) t.titleLine = t.menuLine = 0;
        else t.menuLine = 0;
        baseWindow(t);
        return;
    }
    std::memset(dest, ' ', MCS_HEADER_TEXT);
    std::memcpy(dest, text, static_cast<size_t>(n));
    (title ? t.titleLine : t.menuLine) = 1;
    paintHeaders(t);
    baseWindow(t);
}

void askText(McsTerminal& t, McsAreas& a, const McsFormsCall& call);

// The ask screens: a local request for KX$ASK or KX$ASKYN with the prompt
// and the question, laid over the screen near the cursor.
void ask(McsTerminal& t, McsAreas& a, const McsFormsCall& call) {
    // With no parameters, the host's message area is used as sent, and only the format name and
    // the fill character are set. The control record is copied, so the caller's is not changed.
    // E.g. cursor row 5 puts the ask at 1-based row 9, three rows below; row 20 puts it at row 15.
    // Column 3 is screen column 2.
    uint8_t* ma = call.msgArea;
    if (a.msg.Prm == 0) {
        // The host sent the message area ready: prompt and question in place.
        mcsFmtName(call.func == dFaskyn ? "KX$ASKYN" : "KX$ASK", reinterpret_cast<char*>(ma));
        ma[MA_FILL] = '_';
    } else {
        askText(t, a, call);
    }
    t.askRow = t.mcsRow;
    t.askCol = t.mcsCol;
    McsControl ctl = call.ctl ? *call.ctl : McsControl{};
    ctl.outRow = static_cast<int16_t>(t.mcsRow < ASK_ROW_SPLIT ? t.mcsRow + 1 + 3 : t.mcsRow + 1 - 6);
    ctl.outCol = 3;
    McsFormsCall local = call;
    local.ctl = &ctl;
    // askActive is set only when msgOV returned a positive depth, so the post-processing removes
    // only an overlay that this request pushed.
    t.askActive = t.ops->msgOV(&t, local) > 0;
    waitForInput(t, false);
}

// The ask screen's text from the request's question and prompt.
void askText(McsTerminal& t, McsAreas& a, const McsFormsCall& call) {
    // The prompt fills the first MSR_ASK_PROMPT_MAX bytes of the text and the question the next as
    // many. When the host gives no prompt, a default prompt is built from the session name, cut or
    // padded to 8 characters. Capacity and length both become the two halves' total.
    uint8_t question[MSR_ASK_PROMPT_MAX] = {}, prompt[MSR_ASK_PROMPT_MAX + 1] = {};
    const int qn = msgText(a, 1, question, sizeof question);
    int pn = msgText(a, 2, prompt, MSR_ASK_PROMPT_MAX);
    if (pn <= 0) pn = std::snprintf(reinterpret_cast<char*>(prompt), sizeof prompt, "%-8.8s : Type response and press Enter", t.sessName);
    pn = std::clamp(pn, 0, MSR_ASK_PROMPT_MAX);
    uint8_t* ma = call.msgArea;
    std::memset(ma, ' ', MA_TEXT + 2 * MSR_ASK_PROMPT_MAX);
    mcsFmtName(call.func == dFaskyn ? "KX$ASKYN" : "KX$ASK", reinterpret_cast<char*>(ma));
    std::memcpy(ma + MA_TEXT, prompt, static_cast<size_t>(pn));
    std::memcpy(ma + MA_TEXT + MSR_ASK_PROMPT_MAX, question, static_cast<size_t>(qn));
    put16(ma + MA_CAPACITY, 2 * MSR_ASK_PROMPT_MAX);
    put16(ma + MA_TEXTLEN, 2 * MSR_ASK_PROMPT_MAX);
    ma[MA_FILL] = '_';
}

// The list goes into the help window, which takes the operator's keys;
// without a window the request ends at once with no pick.
void showList(McsTerminal& t, const uint8_t* text, int length) {
    // The wait starts before the window opens. If the window cannot open, the pending '0' makes
    // LCLpreProcess mark the request done, with no pick.
    waitForInput(t, false);
    if (mcsDispHelp(text, length, nullptr, 0) < 0) t.sKey = '0';
}

// Three paths: three parameters start a new-style list of rows by columns; fewer parameters with
// no list in progress show an old-style list at once; otherwise the text is the next chunk. The
// window opens once all expected bytes have arrived or the subfunction is 3.
void list(McsTerminal& t, McsAreas& a, const McsFormsCall& call) {
    if (a.msg.Prm == 3) {
        int32_t rows = 0, cols = 0;
        msgGetInt(a.msg, 1, &rows);
        msgGetInt(a.msg, 2, &cols);
        logPrintf("New-style %dx%d ZENLIST\n", rows, cols);
        // The text of this request is the title; the rows follow in chunks.
        mcsListBegin(t.list, rows, cols);
        return;
    } else if (a.msg.Prm < 3 && !t.list.bytes) {
        uint8_t text[MSR_OLDLIST_TEXT_MAX] = {};
        msgText(a, 1, text, sizeof text);
        logPrintf(" %d text=%-8.8s poll=%d\n", a.msg.Prm, reinterpret_cast<const char*>(text), t.poll);
        // A name there is a help text of the host's, shown as the list;
        // without one the message text is the list.
        if (text[0] > ' ') {
            char name[MCS_HELPNAME_LEN + 1] = {};
            std::memcpy(name, text, MCS_HELPNAME_LEN);
            const uint8_t* help = nullptr;
            const int n = mcsHelpFetch(t, name, &help);
            showList(t, help, n);
        } else {
            showList(t, call.text, textLen(call.msgArea));
        }
        return;
    }
    const int len = textLen(call.msgArea);
    mcsListAppend(t.list, call.text, len);
    const bool last = a.msg.Sub == 3;
    if (last) logPrintf("Got %d-bytes final\n", len);
    else logPrintf("Got %d-byte chunk of %d byte list data\n", len, t.list.expected);
    if (t.list.bytes && (t.list.received >= t.list.expected || last)) showList(t, t.list.bytes.get(), t.list.received);
}

void fkeyName(McsTerminal& t, McsAreas& a, const McsFormsCall& call) {
    // Names the key from the second parameter's character. 0xF1 to 0xF9 give "F#M1" to "F#M9". '@'
    // and up give F#nn, e.g. 'E' gives F#05 and msgAvail 6, while anything past 'V' gives F#23.
    // Below '@', the name is empty. Setting msgDone completes the request without input.
    const int c = msgGetChar(a.msg, 2);
    char name[MCS_KEYNAME_LEN + 1];
    if (c >= 0xF1 && c <= 0xF9) {
        std::snprintf(name, sizeof name, "F#M%d", c - 0xF0);
        t.msgAvail = 32;
    } else if (c >= 0x40) {
        const int n = c > 'V' ? 23 : c - 0x40;
        std::snprintf(name, sizeof name, "F#%02d", n);
        t.msgAvail = c == 0x40 ? 30 : c > 'V' ? 24 : n + 1;
    } else {
        std::snprintf(name, sizeof name, "%s", "");
        t.msgAvail = 31;
    }
    std::memset(call.text, ' ', MCS_KEYNAME_LEN);
    std::memcpy(call.text, name, std::strlen(name));
    t.msgDone = 1;
}

}  // namespace

// The operations table for terminals served by this forms cycle.
const McsTermOps* mcsFrontEndOps() { return &kFrontEnd; }

// These route through the terminal's own table; a null terminal gives 0, or -1 for the two overlay
// calls.
int mcsMsgI(McsTerminal* term, McsControl* ctl, uint32_t options, uint8_t* msgArea, char* keyName) {
    return term ? term->ops->msgI(term, ctl, options, msgArea, keyName) : 0;
}
int mcsMsgOV(McsTerminal* term, const McsFormsCall& call) { return term ? term->ops->msgOV(term, call) : -1; }
int mcsRemoveOverlay(McsTerminal* term, McsControl* ctl) { return term ? term->ops->removeOverlay(term, ctl) : -1; }

// Each row takes cols+1 bytes, e.g. 10 rows of 20 give 210. Negative counts count as 0, and the
// product is taken in 64 bits so it cannot overflow. The list is reset first, so a refused or
// failed allocation leaves it empty.
int mcsListBegin(McsListData& l, int32_t rows, int32_t cols) {
    l = McsListData{};
    const int64_t size = static_cast<int64_t>(std::max(rows, 0)) * (static_cast<int64_t>(std::max(cols, 0)) + 1);
    if (size <= 0 || size > MCS_LIST_MAX) {
        logPrintf("#dFlist: a %dx%d list is not taken (at most %d bytes)\n", rows, cols, MCS_LIST_MAX);
        return -1;
    }
    l.bytes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!l.bytes) {
        logPrintf("#dFlist: no room for a %dx%d list\n", rows, cols);
        return -1;
    }
    l.rows = rows;
    l.cols = cols;
    l.expected = static_cast<int32_t>(size);
    return 0;
}

// A chunk is cut to the room left. With no buffer, expected and received are both 0, so any chunk
// is logged and dropped.
void mcsListAppend(McsListData& l, const uint8_t* data, int len) {
    const int room = l.expected - l.received;
    if (len > room) {
        logPrintf("#dFlist: chunk of %d bytes passes the %d-byte list, %d dropped\n", len, l.expected, len - room);
        len = room;
    }
    if (len > 0 && l.bytes) {
        std::memcpy(l.bytes.get() + l.received, data, static_cast<size_t>(len));
        l.received += len;
    }
}

// The text length is set to MCS_CMDIMAGE_TEXT, and the padded line is followed by a block. The
// block holds eight 8-byte parameter slots (bytes 0-63), the options (64-71) and the parameters'
// raw characters (72-151), all blank; the rest of the block is zero. E.g. "RUN,ab X 42" gives
// options "AB", slot 1 "X" and slot 2 "00000042".
void mcsCmdImage(const uint8_t* text, int length, uint8_t* ma) {
    length = std::clamp(length, 0, MCS_LINE_MAX);
    put16(ma + MA_TEXTLEN, MCS_CMDIMAGE_TEXT);
    uint8_t* line = ma + MA_TEXT;
    std::memset(line, ' ', MCS_LINE_MAX);
    std::memcpy(line, text, static_cast<size_t>(length));
    uint8_t* block = line + MCS_LINE_MAX;
    constexpr int kSlots = 8, kSlotLen = 8, kOptions = 64, kChars = 72, kCharsEnd = 152;
    std::memset(block, ' ', kCharsEnd);
    std::memset(block + kCharsEnd, 0, MCS_CMDBLOCK_SIZE - kCharsEnd);

    int i = 0;
    while (i < length && text[i] == ' ') ++i;
    // One leading ';', '*' or '?' is skipped. A '.' is skipped too, unless it starts ".." or "./",
    // because those begin a path.
    if (i < length && (text[i] == ';' || text[i] == '*' || text[i] == '?')) ++i;
    else if (i < length && text[i] == '.' && !(i + 1 < length && (text[i + 1] == '.' || text[i + 1] == '/'))) ++i;
    if (i >= length) return;
    const bool path = text[i] == '.' || text[i] == '/';
    auto endsWord = [&](uint8_t c) {
        return c == ' ' || c == '.' || c == '<' || c == '>' || c == '|' || c == ',' || (!path && c == '/');
    };
    while (i < length && !endsWord(text[i])) ++i;
    // After the command word, a ',' (or a '/' when not a path) starts the options. They run to the
    // next blank, are uppercased, and only the first 8 are kept.
    if (i < length && (text[i] == ',' || (!path && text[i] == '/'))) {
        ++i;
        for (int k = 0; i < length && text[i] != ' '; ++i, ++k)
            if (k < kSlotLen) block[kOptions + k] = upper(text[i]);
    }

    int slots = 0, pos = 0, chars = kChars;
    auto addChar = [&](uint8_t c) {
        if (chars < kCharsEnd) block[chars++] = c;
    };
    auto openSlot = [&]() {
        if (slots >= kSlots) return false;
        ++slots;
        pos = 0;
        return true;
    };
    // Each blank-separated value opens a slot. A quoted value runs to the matching quote, and an
    // unquoted one to a blank or comma. A '/' or '=' opens the next slot without being stored in
    // one. A ninth character carries on into the next slot. Once all eight slots are used,
    // characters go only to the raw area.
    while (i < length) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        bool inSlot = openSlot();
        const uint8_t quote = text[i] == '"' || text[i] == '\'' ? text[i] : 0;
        if (quote) ++i;
        while (i < length && (quote ? text[i] != quote : text[i] != ' ' && text[i] != ',')) {
            const uint8_t c = text[i++];
            addChar(c);
            if (!inSlot) continue;
            if (c == '/' || c == '=') {
                inSlot = openSlot();
            } else if (pos == kSlotLen) {
                inSlot = openSlot();
                if (inSlot) {
                    addChar(c);
                    block[(slots - 1) * kSlotLen + pos++] = upper(c);
                }
            } else {
                block[(slots - 1) * kSlotLen + pos++] = upper(c);
            }
        }
        if (quote && i < length) ++i;
        else if (!quote && i < length && text[i] == ',') ++i;
    }
    // A slot of 1 to 7 digits is right-justified and zero-filled, e.g. "42" becomes "00000042".
    // Full slots and slots with other characters stay as they are.
    for (int s = 0; s < kSlots; ++s) {
        uint8_t* slot = block + s * kSlotLen;
        int n = 0;
        while (n < kSlotLen && slot[n] != ' ') ++n;
        bool digits = n > 0 && n < kSlotLen;
        for (int k = 0; k < n && digits; ++k) digits = slot[k] >= '0' && slot[k] <= '9';
        if (!digits) continue;
        std::memmove(slot + kSlotLen - n, slot, static_cast<size_t>(n));
        std::memset(slot, '0', static_cast<size_t>(kSlotLen - n));
    }
}

// The screen side of a request. It installs the keyboard callbacks, closes a leftover help window
// and takes the depth from the cycle. It clears the modified flag of fields 1 up to the smallest
// of maxField, numFields and fieldCap. Then it carries out the request, reports the cursor and
// returns 0, or -1 without a current session.
int LCLpreProcess(const McsFormsCall& call) {
    Cur cur;
    if (!current(&cur)) return -1;
    McsTerminal& t = *cur.t;
    McsAreas& a = *cur.a;
    mcsKbdSetOps(&kCycleKbdOps);
    // A help window left from the last request goes before this one paints.
    mcsHelpCancel(t);
    // The depth is the cycle's own: the host's control block only reports it.
    t.stk = t.overlays;
    if (logFlags)
        logPrintf("LCLpreProcess: func[%s] msgAvail[%d] r[%d] c[%d] stk %d, maxField %d, numFields %d\n",
                  functionName(call.func), t.msgAvail, t.mcsRow, t.mcsCol, t.overlays, t.maxField, t.numFields);
    const int clear = std::min<int>(std::min<int>(t.maxField, t.numFields), t.fieldCap);
    for (int i = 1; t.mcsFields && i <= clear; ++i) t.mcsFields[i].flags &= ~MCSF_MODIFIED;
    t.msgDone = 0;

    switch (call.func) {
    // Preview requests wait for input. Status 'V' or 'A' is left pending as the transmit mode,
    // which takeResult hands back once the input ends.
    case dFcmdPrvw:
    case dFtimer:
    case dFdxc:
        closeHostPrint();
        if (*call.status == 'V') {
            t.sXmit = 'V';
            *call.status = 'M';
        } else if (*call.status == 'A') {
            t.sXmit = 'A';
            *call.status = 'M';
            statusOfInput(t, call);
        }
        waitForInput(t, false);
        break;
    case dFcmdline: waitForInput(t, true); break;
    // Only loads the named format; nothing is painted.
    case dFmcsrdy: {
        char name[MCS_FMTNAME_LEN + 1] = {};
        std::memcpy(name, call.msgArea + MA_FMTNAME, MCS_FMTNAME_LEN);
        t.ops->loadFormat(&t, name);
        break;
    }
    // After the paint, the areas are reset and the text's tail is blanked. Status 'L' becomes
    // blank and completes the request without input.
    case dFmsgo:
    case dFkdcout:
    case DF_MSGO_DEFAULTS:
    case dFmsge:
        if (call.func == dFmsge) t.ops->msgOE(&t, call);
        else t.ops->msgO(&t, call);
        resetAreas(call, call.func != dFkdcout);
        blankBeyondText(call);
        if (*call.status == 'L') *call.status = ' ', t.msgDone = 1;
        break;
    case dFmsgi:
    case dFkdcin:
        closeHostPrint();
        // With status 'A', the reply is collected here: a transmit key is made pending and
        // LCLpostProcess reads the fields, so no keyboard wait begins.
        if (statusOfInput(t, call)) {
            t.msgAvail = 1;
            t.sKey = MCSK_TRANSMIT;
            logPrintf("LCLprePorcess: MSGRV M->s.key[%x]H\n", static_cast<unsigned>(t.sKey));
            LCLpostProcess(call);
            t.msgAvail = 0;
        } else {
            waitForInput(t, false);
        }
        break;
    case dFerase: erase(t); break;
    case dFroll: {
        uint8_t src[MCS_LINE_MAX], line[MCS_LINE_MAX];
        // The host text is copied into src, and its length drives the roll-line conversion.
        const int n = lineText(src, msgText(a, 1, src, sizeof src), line);
        logPrintf("'%-40.40s'\n", std::string(reinterpret_cast<char*>(line), static_cast<size_t>(n)).c_str());
        t.ops->printLine(&t, line, n);
        break;
    }
    case dFprompt: {
        uint8_t src[MSR_PROMPT_SRC_MAX], line[MSR_PROMPT_SRC_MAX * 2];
        const int sn = msgText(a, 1, src, sizeof src);
        int n = 0;
        // Without prompt text, a default prompt carrying the session number and ending in RS is
        // printed.
        if (sn > 0) n = promptText(src, sn, line, sizeof line);
        else n = std::snprintf(reinterpret_cast<char*>(line), sizeof line, "%s(%d)?%c", "korvex", t.sessNo, RS);
        t.ops->printLine(&t, line, std::clamp(n, 0, static_cast<int>(sizeof line)));
        waitForInput(t, true);
        break;
    }
    case dFparam: {
        uint8_t src[MCS_LINE_MAX];
        const int n = msgText(a, 1, src, sizeof src);
        if (n > 0) {
            logPrintf("'%-40.40s'\n", std::string(reinterpret_cast<char*>(src), static_cast<size_t>(n)).c_str());
            // The command image of the host's text is built into the message area at once and
            // shown on the status line. The post-processing builds it again from the line the
            // operator types.
            mcsCmdImage(src, n, call.msgArea);
            char status[MCS_LINE_MAX + 1];
            std::snprintf(status, sizeof status, "%.*s", n, reinterpret_cast<char*>(src));
            t.ops->setStatus(&t, status);
        }
        waitForInput(t, true);
        break;
    }
    case dFtext: waitForInput(t, true); break;
    case dFutsin:
        // Typed-ahead input answers at once, and LCLpostProcess hands it over raw; otherwise the
        // request waits.
        if (t.pendingInput) {
            t.msgAvail = 31;
            logPrintf("#Pending input: %.32s\n", std::string(reinterpret_cast<char*>(t.pendingData), static_cast<size_t>(t.pendingLen)).c_str());
        } else {
            if (a.msg.Sub > 0) logPrintf("Re-read initial msg: subfunc %d\n", a.msg.Sub);
            waitForInput(t, false);
        }
        break;
    case dFutsout: t.ops->utsWrite(&t, call.text, textLen(call.msgArea)); break;
    case dFmsgov:
        // With the stack full, the text becomes an overflow notice of its own length, painted as a
        // plain output.
        if (t.overlays >= MCS_STACK_MAX) {
            // The stack is full: the message is shown plainly.
            static constexpr char kOverflow[] = "MCS Stack overflow";
            std::memset(call.text, ' ', MCS_LINE_MAX);
            std::memcpy(call.text, kOverflow, sizeof kOverflow - 1);
            put16(call.msgArea + MA_TEXTLEN, sizeof kOverflow - 1);
            t.ops->msgO(&t, call);
        } else {
            t.ops->msgOV(&t, call);
        }
        resetAreas(call, true);
        break;
    case dFmsgrs: t.ops->removeOverlay(&t, call.ctl); break;
    case dFask:
    case dFaskyn: ask(t, a, call); break;
    case dFlist: list(t, a, call); break;
    case dFmenu: setHeader(t, a, false); break;
    case dFtitle: setHeader(t, a, true); break;
    case dFunsolmsg: t.ops->queueUnsol(&t, call.text, textLen(call.msgArea)); break;
    case dFutsedit:
        std::memset(call.areaC, ' ', MCS_AREAC_SIZE);
        waitForInput(t, false);
        break;
    // The page output covers the whole usable screen. The device defaults to AUX1 when its first
    // byte is blank or a control byte, and the second parameter is passed on as the page value.
    case DF_PAGEMSG: {
        uint8_t device[MCS_PAGE_DEVICE_LEN + 1] = {};
        msgText(a, 1, device, MCS_PAGE_DEVICE_LEN);
        int32_t value = 0;
        msgGetInt(a.msg, 2, &value);
        char name[MCS_FMTNAME_LEN + 1] = {};
        std::memcpy(name, call.msgArea + MA_FMTNAME, MCS_FMTNAME_LEN);
        t.ops->loadFormat(&t, name);
        McsFmtOutArgs args = outArgs(t, call);
        args.bottom = t.usableRows - 1;
        args.right = t.mcsNumCol - 1;
        args.device = device[0] > ' ' ? reinterpret_cast<const char*>(device) : "AUX1";
        args.pageValue = value;
        mcsFmtOut(t, args);
        break;
    }
    case DF_FKEYNAME: fkeyName(t, a, call); break;
    default: break;
    }

    // Any case that left a key pending, such as a list window that could not open, marks the
    // request as done.
    if (t.sKey) {
        t.msgDone = 1;
        if (logFlags & STACK_TRACE)
            logPrintf("s.xmit='%c' (%X) s.key='%c' (%x)", t.sXmit ? t.sXmit : ' ', t.sXmit,
                      t.sKey > ' ' && t.sKey < 0x7F ? t.sKey : ' ', static_cast<unsigned>(t.sKey));
    }
    if (ChSession* s = chSessPtr) cuView().statusUpdate(s->slot);
    // The refresh is skipped only when that option bit is set.
    if (!(t.termOptions & 0x10000)) t.ops->refresh(&t);
    cursorToReply(t, call.ctl);
    return 0;
}

// The reply side of a request. Without an available message, a non-preview request gets status 'T'
// and nothing is read. Otherwise the reply is collected by function, the cursor is reported, and
// the needs-input flag is cleared.
int LCLpostProcess(const McsFormsCall& call) {
    Cur cur;
    if (!current(&cur)) return -1;
    McsTerminal& t = *cur.t;
    mcsHelpCancel(t);   // the request ended with the window up (its deadline)
    if (logFlags)
        logPrintf("LCLpostProcess: func[%s] msgAvail[%d] r[%d] c[%d]\n", functionName(call.func), t.msgAvail, t.mcsRow,
                  t.mcsCol);
    const bool preview = call.func == dFcmdPrvw || call.func == dFtimer || call.func == dFdxc;
    if (t.msgAvail == 0 && !preview) {
        *call.status = 'T';
        return 0;
    }
    char name[MCS_KEYNAME_LEN + 1] = {};
    switch (call.func) {
    case dFcmdPrvw:
    case dFtimer:
    case dFdxc:
        // The preview consumes the pending result, so the cursor, the key and the transmit mode
        // are saved and put back afterwards, leaving them for the next input request.
        if (t.msgAvail && (t.sKey || t.sXmit)) {
            const int16_t row = t.mcsRow, col = t.mcsCol;
            const int32_t key = t.sKey;
            const uint8_t xmit = t.sXmit;
            const uint32_t opt = MCSI_PREVIEW | (call.func == dFtimer ? 0x8000u : 0u);
            if (t.ops->msgI(&t, call.ctl, opt, call.msgArea, name) > 0) {
                std::memcpy(call.text, name, MCS_KEYNAME_LEN);
                int n = 0;
                // msgAvail follows the key name: F#$$ gives 33, F#00 gives 30 and F#01 to F#24
                // give n+1. Higher numbers give n, and a name that is not a function key gives 31.
                // E.g. F#05 gives 6.
                if (isFunctionName(name, &n)) t.msgAvail = n < 0 ? 33 : n == 0 ? 30 : n <= 24 ? n + 1 : n;
                else t.msgAvail = 31;
            }
            t.mcsRow = row, t.mcsCol = col;
            t.sKey = key;
            t.sXmit = xmit;
        }
        break;
    case dFmsgi:
    case dFkdcin: {
        const uint32_t opt = MCSI_FORMATTED | (t.termOptions & (MCSI_COMPACT1 | MCSI_COMPACT2));
        t.ops->msgI(&t, call.ctl, opt, call.msgArea, name);
        if (call.func == dFkdcin) {
            // Area B takes two bytes per field, both 'Y' when the field was modified, e.g. field 3
            // sets bytes 4 and 5. Fields past fieldCap count as unmodified.
            for (int i = 1; i <= t.numFields && 2 * i <= MCS_AREAB_SIZE && t.mcsFields; ++i) {
                const bool mod = i <= t.fieldCap && (t.mcsFields[i].flags & MCSF_MODIFIED);
                call.areaB[2 * (i - 1)] = call.areaB[2 * (i - 1) + 1] = mod ? 'Y' : ' ';
            }
        }
        std::memset(call.areaC, ' ', MCS_AREAC_SIZE);
        break;
    }
    case dFprompt:
    case dFparam:
    case dFtext:
    case dFcmdline: {
        uint8_t line[MCS_LINE_MAX];
        // The line is read from the screen's transmission. It is uppercased when that option bit
        // is set, and emptied by any termination other than transmit.
        const int r = takeResult(t);
        const char code = terminationOf(r);
        int n = plainLine(t, line);
        if (t.termOptions & 0x8000)
            for (int i = 0; i < n; ++i) line[i] = upper(line[i]);
        if (code && code != ' ') n = 0;
        // dFtext returns a line padded to MCS_LINE_MAX. dFcmdline returns the exact length and
        // ends the Return mode. Prompt and param return a command image of the line.
        if (call.func == dFtext) {
            std::memset(call.text, ' ', MCS_LINE_MAX);
            std::memcpy(call.text, line, static_cast<size_t>(n));
            put16(call.msgArea + MA_TEXTLEN, MCS_LINE_MAX);
            logPrintf("'%-40.40s'\n", std::string(reinterpret_cast<char*>(line), static_cast<size_t>(n)).c_str());
        } else if (call.func == dFcmdline) {
            std::memcpy(call.text, line, static_cast<size_t>(n));
            put16(call.msgArea + MA_TEXTLEN, n);
            t.endOnReturn = 0;
        } else {
            mcsCmdImage(line, n, call.msgArea);
            logPrintf("'%-40.40s UPR=%s'\n", std::string(reinterpret_cast<char*>(line), static_cast<size_t>(n)).c_str(),
                      (t.termOptions & 0x8000) ? "YES" : "No");
            if (ChSession* s = chSessPtr) cuView().statusUpdate(s->slot);
        }
        if (code) call.msgArea[MA_STATUS] = static_cast<uint8_t>(code);
        break;
    }
    case dFutsin:
        // Typed-ahead input is handed over raw, up to MCS_PENDING_MAX bytes, and cleared.
        // Otherwise only a transmit returns the screen's UTS input, read with the session's own
        // option.
        if (t.pendingInput) {
            const int n = std::clamp<int>(t.pendingLen, 0, MCS_PENDING_MAX);
            std::memcpy(call.text, t.pendingData, static_cast<size_t>(n));
            put16(call.msgArea + MA_TEXTLEN, n);
            t.pendingInput = 0;
            t.pendingLen = 0;
        } else {
            // The transmission as the host's UTS input reads it.
            const char code = terminationOf(takeResult(t));
            const int n = code == ' ' ? transmitText(t, call.text, MCS_MSGAREA_SIZE - MA_TEXT, t.utsInOption) : 0;
            put16(call.msgArea + MA_TEXTLEN, n);
            if (code) call.msgArea[MA_STATUS] = static_cast<uint8_t>(code);
        }
        break;
    case dFask:
    case dFaskyn:
        // The answer is read from the ask fields. The overlay is popped only when this request
        // pushed it, and the cursor goes back to where it was before the ask.
        t.ops->msgI(&t, call.ctl, MCSI_FORMATTED, call.msgArea, name);
        if (t.askActive) t.ops->removeOverlay(&t, call.ctl);
        t.askActive = 0;
        t.mcsRow = t.askRow, t.mcsCol = t.askCol;
        cuSetCursor(t.mcsRow, t.mcsCol);
        break;
    case dFlist: {
        // A list that has not fully arrived returns an empty text. For a new-style pick, row n
        // (1-based) is copied from offset (n-1)*(cols+1), e.g. row 3 of a 20-column list is at
        // offset 42. No key, or key '0', returns a blank line.
        const bool complete = !t.list.bytes || t.list.received >= t.list.expected;
        const int32_t key = takeResult(t);
        std::memset(call.text, ' ', MCS_LINE_MAX);
        if (!complete) {
            put16(call.msgArea + MA_TEXTLEN, 0);
        } else if (key && key != '0' && t.list.bytes && t.list.cols > 0 && t.replyField > 0 &&
                   t.replyField <= t.list.rows) {
            const int at = (t.replyField - 1) * (t.list.cols + 1);
            std::memcpy(call.text, t.list.bytes.get() + at, static_cast<size_t>(std::min(t.list.cols, MCS_LINE_MAX)));
            put16(call.msgArea + MA_TEXTLEN, MCS_LINE_MAX);
            t.override81 = t.replyField;
            t.override81Set = 1;
        } else if (key && key != '0' && !t.list.bytes && t.replyField > 0) {
            // An old-style list: the picked line as the window kept it.
            mcsHelpPick(t, call.text, MCS_LINE_MAX);
            put16(call.msgArea + MA_TEXTLEN, MCS_LINE_MAX);
            t.override81 = t.replyField;
            t.override81Set = 1;
        } else {
            put16(call.msgArea + MA_TEXTLEN, MCS_LINE_MAX);
        }
        // Once the list is complete, its data and the levels' format names are released, whether
        // or not a row was picked.
        if (complete) t.ops->releaseList(&t);
        break;
    }
    default: break;
    }
    cursorToReply(t, call.ctl);
    t.needsInput = 0;
    // msgAvail stays set after a preview and after the idle request, and is cleared after any
    // other request.
    if (!preview && call.func != dFidle) t.msgAvail = 0;
    return 0;
}

// Returns 1 when the current request's input has ended. For any request other than idle, a
// leftover key, transmit mode or typed-ahead input ends it at once. Otherwise keys are read
// without waiting. Only input requests pass area C's exit codes, limited to the number of fields.
// An unknown key is logged and the next key is read.
int mcsInputCheck(int func, int noKey, uint8_t* areaC) {
    Cur cur;
    if (!current(&cur)) return 0;
    McsTerminal& t = *cur.t;
    (void)noKey;
    // A key a preview left pending belongs to the next input request, not to
    // the idle state: only a key typed now makes the operator's transmit.
    if (func != dFidle && (t.sKey || t.sXmit == 'P' || t.sXmit == 'L' || t.pendingInput)) return 1;
    const McsExitCodes exits{areaC, std::min<int>(t.numFields, MCS_AREAC_SIZE)};
    for (;;) {
        const int r = mcsKeyboard(t, 0, func == dFmsgi || func == dFkdcin ? exits : McsExitCodes{});
        if (t.sKey) return 1;   // a list window closed with its result
        if (r == 0) return 0;
        if (!terminationOf(r)) {
            std::fprintf(stderr, "Unknown value for KeyBoard %8.8x\n", static_cast<unsigned>(r));
            continue;
        }
        t.sKey = r;
        return 1;
    }
}

// Settles the keyboard editor on the painted screen and refreshes; -1 without a current session.
int mcsOutputDone() {
    Cur cur;
    if (!current(&cur)) return -1;
    mcsKbdMove(*cur.t, McsMotion::None);
    cur.t->ops->refresh(cur.t);
    return 0;
}

// Opens the help window on the current terminal. A negative result, including when there is no
// session, tells showList that no window opened.
int mcsDispHelp(const uint8_t* text, int length, const uint8_t* title, int titleLength) {
    Cur cur;
    if (!current(&cur)) return -1;
    return mcsHelpOpen(*cur.t, text, length, title, titleLength, true);
}
