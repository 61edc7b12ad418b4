// UNIX-mode interpreter: pattern table, matcher, handlers, replies, key
// table and local echo. The matcher knows nothing of what a sequence does;
// the handlers change the screen only through the screen-buffer operations.
#include "term/unix.h"

#include "term/unixsess.h"
#include "common/log.h"
#include "core/cuscr.h"
#include "print/prnt.h"
#include "common/profile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------------------
// Sequence table

struct UnixCtx;
using UnixHandler = void (*)(UnixCtx&);

// seq copies at most PATTERN_MAX - 1 characters of a default pattern, so the zero-filled tail
// always leaves it terminated.
constexpr int PATTERN_MAX = 32;

}  // namespace

// One entry of the sequence table: the pattern text and the fields prepareTable derives from it
// for the matcher and the indexes. An entry with a null handler is still matched and its bytes
// consumed, but nothing happens.
struct UnixSeq {
    UnixHandler handler;
    std::array<char, PATTERN_MAX> pattern;
    // Characters in pattern, not counting the terminating zero; set by seq or replacePattern.
    int32_t length;
    int32_t literal;        // 1: no "#", "*" or "+" in the pattern
    int32_t prefixLen;      // characters before the first "#", "*" or "+"
    uint8_t last;           // the pattern's last character
    // When 0, matchTable skips this entry for an ESC [ input whose final byte differs from last.
    uint8_t anyEnd;         // 1: the final byte of a CSI input says nothing
};

namespace {

// What every handler receives: the session, for its flags, print job and host writes through the
// ux* accessors, and that session's interpreter state.
struct UnixCtx {
    ChSession* sess;
    UnixState& st;
};

// Parameters of the last pattern attempt (process-wide, as the matcher is).
std::array<int32_t, UNIX_PARAM_MAX> unixParams{};
// Reset by matchEntry at the start of each non-literal attempt and filled as it reads; a literal
// entry leaves them as they were, so only handlers of patterns with "#", "*" or "+" should read
// them.
int unixParamCount = 0;

// Last parameter read, or 0 when none was; "\x1b[?1h" gives 1.
int lastParam() { return unixParamCount > 0 ? unixParams[unixParamCount - 1] : 0; }
// The k-th parameter from the end (1 = last), or 0 when fewer than k were read; "\x1b[5;20r" gives
// paramFromEnd(2) = 5 and paramFromEnd(1) = 20.
int paramFromEnd(int k) { return unixParamCount >= k ? unixParams[unixParamCount - k] : 0; }

// H moves along the row-major cell index and so can cross row ends; V moves by whole rows; Both
// combines the two deltas.
enum class Move { H, V, Both };

// -- screen helpers ---------------------------------------------------------

void countScroll(UnixCtx& c) {
    // After every UNIX_SCROLL_REFRESH scrolls the counter restarts, the cursor is placed and the
    // screen refreshed, so a long burst of scrolling output is drawn along the way.
    if (++c.st.scrollCount >= UNIX_SCROLL_REFRESH) {
        c.st.scrollCount = 0;
        cuSetCursor(c.st.curRow, c.st.curCol);
        cuRefresh();
    }
}

// Scrolls rows top..bottom of the region's columns by n lines.
void scrollRows(UnixCtx& c, int top, int bottom, int n, bool up) {
    UnixState& st = c.st;
    // An out-of-grid or inverted range and a non-positive count do nothing; n is then capped at
    // the range height, e.g. deleting 50 lines from rows 10..23 scrolls 14.
    if (top < 0 || bottom > st.lastRow || top > bottom || n <= 0) return;
    n = std::min(n, bottom - top + 1);
    // Whole lines leaving the top of the screen are kept for scrolling back.
    if (up && top == 0 && st.left == 0 && cuScrPtr && st.right == cuScrPtr->Cols - 1) cuHistoryPush(0, n);
    cuScrollRegion(top, st.left, bottom, st.right, CU_ATTR_UNIX_NORMAL, n, up);
    // Each scroll, wherever it comes from, counts towards the refresh in countScroll.
    countScroll(c);
}

void scrollRegion(UnixCtx& c, bool up) {
    // A one-row region (bottom == top) never scrolls; the cursor's row is left as it is.
    if (c.st.bottom > c.st.top) scrollRows(c, c.st.top, c.st.bottom, 1, up);
}

// Goes to column 0 of the next line: on the region bottom the region scrolls up and the row stays;
// above it the row advances, unless it is already the last row. Always clears pendingWrap.
void wrap(UnixCtx& c) {
    UnixState& st = c.st;
    if (st.curRow == st.bottom)
        scrollRegion(c, true);
    else if (st.curRow < st.lastRow)
        ++st.curRow;
    // On the last row below the region there is nowhere to go: stay on it.
    st.curCol = 0;
    st.pendingWrap = 0;
}

void motion(UnixCtx& c, Move kind, int64_t dx, int64_t dy) {
    UnixState& st = c.st;
    // A pending wrap is carried out first, even when the move then turns out to be zero, so any
    // motion after a full line starts from column 0 of the next line.
    if (st.pendingWrap) wrap(c);
    const int64_t w = st.lastCol + 1;
    // The cursor as a cell index, w cells per row, so a horizontal move can run past the row end
    // into the following rows.
    int64_t f = int64_t(st.curRow) * w + st.curCol;
    switch (kind) {
    case Move::H:
        if (dx == 0) return;
        f += dx;
        break;
    case Move::V:
        if (dy == 0) return;
        f += dy * w;
        break;
    case Move::Both:
        if (dx == 0 && dy == 0) return;
        f += dy * w + dx;
        break;
    }
    int64_t row, col;
    if (f >= 0) {
        row = f / w;
        col = f % w;
    } else {
        const int64_t q = (-f) / w, r = (-f) % w;
        row = -q;
        col = r > 0 ? w - r : 0;
    }
    const int oldRow = st.curRow;
    // Past the region bottom: a horizontal move landing exactly on a row start parks on the
    // bottom-right cell with a pending wrap; any other move scrolls the region up one line only,
    // however far past it went, and keeps the computed column.
    if (row > st.bottom) {
        if (kind == Move::H && col == st.left) {
            row = st.bottom;
            col = st.right;
            st.pendingWrap = 1;
        } else {
            scrollRegion(c, true);
            row = st.bottom;
        }
    } else if (row < st.top) {
        scrollRegion(c, false);
        row = 0;
    } else if (row > oldRow && col == st.left && kind == Move::H) {
        row = oldRow;
        col = st.right;
        st.pendingWrap = 1;
    }
    // Whatever the branches chose is held to the grid, e.g. a column from a long horizontal move.
    st.curRow = int(std::clamp<int64_t>(row, 0, st.lastRow));
    st.curCol = int(std::clamp<int64_t>(col, 0, st.lastCol));
}

// -- transparent print ------------------------------------------------------

void printEnd(UnixCtx& c) {
    // The aux output is switched off only when a job handle is held; the handle and flag are
    // cleared either way, so calling it with print off just clears them again.
    int32_t& handle = uxTprint(c.sess);
    if (handle != 0) cuAuxOff();
    handle = 0;
    uxFlags(c.sess) &= uint16_t(~UNIX_FLAG_TRANSPRINT);
}

void printBytes(UnixCtx& c, const uint8_t* bytes, int n) {
    // A write that fails or reports nothing written ends the job at once; work then drops NULs
    // from the rest, as it is for the screen again.
    if (cuAuxWrite(nullptr, bytes, n) <= 0) printEnd(c);
}

// Print state is read from the session flag, not from the handle.
bool printing(const UnixCtx& c) { return (uxFlags(c.sess) & UNIX_FLAG_TRANSPRINT) != 0; }

// -- text -------------------------------------------------------------------

constexpr std::array<uint8_t, 256> makeLineGraphics() {
    // The identity map except for the characters set below, which writeText substitutes while line
    // graphics is selected by shift-out or "\x1b(0".
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = uint8_t(i);
    t['\''] = 0x1B; t[','] = 0x1B; t['+'] = 0x1A; t['-'] = 0x18; t['.'] = 0x19;
    t['0'] = 0xDB; t['I'] = 0x0C; t['`'] = 0x10; t['a'] = 0xB0; t['f'] = 0xF8;
    t['g'] = 0xF1; t['h'] = 0xFE; t['~'] = 0x07; t['j'] = 0xD9; t['k'] = 0xBF;
    t['l'] = 0xDA; t['m'] = 0xC0; t['n'] = 0xC5; t['o'] = 0xC4; t['q'] = 0xC4;
    t['s'] = '_';  t['t'] = 0xC3; t['u'] = 0xB4; t['v'] = 0xC1; t['w'] = 0xC2;
    t['x'] = 0xB3;
    return t;
}
constexpr std::array<uint8_t, 256> lineGraphics = makeLineGraphics();

// Text capture of a character session: the characters the screen shows
// and the line ends, tabs included, as the host sent them.
void captureShown(const uint8_t* bytes, int n) {
    CuScreen* scr = cuScrPtr;
    // Writes only with a screen, text capture on and a file open; hTab, hLineFeed and hReturn pass
    // their own characters here.
    if (scr && scr->captureText && scr->captureFile && n > 0)
        std::fwrite(bytes, 1, static_cast<size_t>(n), scr->captureFile);
}

// Puts plain bytes on the screen at the cursor with the current attribute; while transparent print
// is on they all go to the print job and nothing is captured or shown.
void writeText(UnixCtx& c, const uint8_t* bytes, int n) {
    if (n <= 0) return;
    if (printing(c)) {
        printBytes(c, bytes, n);
        return;
    }
    captureShown(bytes, n);
    UnixState& st = c.st;
    std::array<uint8_t, UNIX_PARSE_MAX> shown;
    if (st.lineGraphics) {
        // The translation uses a local buffer of UNIX_PARSE_MAX bytes; work never passes more than
        // the parse buffer holds.
        n = std::min(n, UNIX_PARSE_MAX);
        for (int i = 0; i < n; ++i) shown[i] = lineGraphics[bytes[i]];
        bytes = shown.data();
    }
    // Overwrite mode writes in runs that end at the last column. E.g. 100 bytes at column 0 on 80
    // columns: 80 go on this row, the cursor stays on column 79 with a pending wrap, then the wrap
    // and the other 20 on the next row.
    if (!st.insertMode) {
        while (n > 0) {
            if (st.pendingWrap) wrap(c);
            const int count = std::min(n, st.lastCol - st.curCol + 1);
            cuPutText(bytes, count, st.curRow, st.curCol, st.attr);
            motion(c, Move::H, count, 0);
            bytes += count;
            n -= count;
        }
        return;
    }
    // Insert mode goes a byte at a time: the row from the cursor shifts one cell right, dropping
    // the last column's cell, and the byte goes into the gap.
    for (int i = 0; i < n; ++i) {
        if (st.pendingWrap) {
            // Wrapping in the middle of the region opens a blank line below.
            if (st.curRow != st.bottom && st.curRow + 1 < st.bottom)
                scrollRows(c, st.curRow + 1, st.bottom, 1, false);
            wrap(c);
        }
        if (st.curCol < st.lastCol)
            cuMoveBlock(st.curRow, st.curCol, st.curRow, st.lastCol - 1, st.curRow, st.curCol + 1);
        cuPutText(bytes + i, 1, st.curRow, st.curCol, st.attr);
        motion(c, Move::H, 1, 0);
    }
}

// -- replies ----------------------------------------------------------------

void sendReply(UnixCtx& c, const char* text, int n) {
    // The reply goes straight to the host; a failed write is only reported on standard output and
    // the reply is not sent again.
    if (n <= 0) return;
    if (uxHostWrite(c.sess, reinterpret_cast<const uint8_t*>(text), n) < 0) {
        std::fputs("Communication Error ", stdout);
        std::fflush(stdout);
    }
}

// The computer name, or the remote client's name in a remote session.
void workstationName(char* out, int size) {
    // Stays empty when neither source gives a name. A non-empty CLIENTNAME not starting with
    // "console" in any case is used; otherwise the host name.
    out[0] = 0;
    const char* client = std::getenv("CLIENTNAME");
    if (client && *client && strncasecmp(client, "console", 7) != 0) {
        std::snprintf(out, size_t(size), "%s", client);
        return;
    }
    std::array<char, 256> host{};
    // Passing size - 1 keeps the array's last zero, so the name is terminated even when
    // gethostname fills the rest.
    if (gethostname(host.data(), host.size() - 1) == 0) std::snprintf(out, size_t(size), "%s", host.data());
}

// Replies number sessions from 1: slot 0 is session 1.
int sessionNumber(const UnixCtx& c) { return uxSlot(c.sess) + 1; }

// Fields are two fixed numbers, the session number, the four address bytes, the port and the
// session number again, then an optional quoted name before "c". The address and port stay zero
// unless uxCallbackAddr fills them; e.g. slot 1 with no address and no name sends
// "\x1b[?1234;9;2;0;0;0;0;0;2c".
void replyDeviceAttributes(UnixCtx& c) {
    UnixState& st = c.st;
    std::array<uint8_t, 4> a{};
    unsigned port = 0;
    // A host that is not a Zendra host gets its answer without the
    // call-back address.
    if (uxZendraHost(c.sess, false) && !uxCallbackAddr(c.sess, a.data(), &port)) uxCallbackImpossible(c.sess);
    const int sn = sessionNumber(c);
    char* buf = reinterpret_cast<char*>(st.reply.data());
    const int size = int(st.reply.size());
    std::array<char, 256> name{};
    workstationName(name.data(), int(name.size()));
    int n;
    if (name[0]) {
        n = std::snprintf(buf, size_t(size), "\x1b[?%d;%d;%d;%d;%d;%d;%d;%u;%d;'", 1234, 9, sn, a[0], a[1], a[2],
                          a[3], port, sn);
        // Cut the name, never the closing "'c".
        const int room = size - n - 3;
        // room keeps three bytes for the closing quote, the "c" and the terminating zero; when the
        // numbers alone leave no room, nothing is sent.
        if (room < 0) return;
        const int len = std::min<int>(int(std::strlen(name.data())), room);
        std::memcpy(buf + n, name.data(), size_t(len));
        n += len;
        buf[n++] = '\'';
        buf[n++] = 'c';
        buf[n] = 0;
    } else {
        n = std::snprintf(buf, size_t(size), "\x1b[?%d;%d;%d;%d;%d;%d;%d;%u;%dc", 1234, 9, sn, a[0], a[1], a[2],
                          a[3], port, sn);
    }
    // snprintf returns the untruncated length, so the count is held to what the buffer holds.
    sendReply(c, buf, std::min(n, size - 1));
}

void replyCursor(UnixCtx& c) {
    char* buf = reinterpret_cast<char*>(c.st.reply.data());
    const int size = int(c.st.reply.size());
    // Reported 1-based: row 0, column 4 gives "\x1b[1;5R".
    const int n = std::snprintf(buf, size_t(size), "\x1b[%d;%dR", c.st.curRow + 1, c.st.curCol + 1);
    sendReply(c, buf, std::min(n, size - 1));
}

// Answers "\x1b$OPEN" with "\x1b$ACK", eight hex digits of the address bytes, ".", four of the
// port, ".", four of the session number, then "m" and a carriage return; e.g. no address, port 0,
// slot 0 gives "\x1b$ACK00000000.0000.0001m\r". The table's "\x1b$ACK" entry, eighteen "+" then
// "m" and one more, has this shape.
void replyOpen(UnixCtx& c) {
    if (!uxZendraHost(c.sess, true)) {
        logPrintf("#$OPEN of a host that is not a Zendra host: no reply\n");
        return;
    }
    std::array<uint8_t, 4> a{};
    unsigned port = 0;
    // A host told no port cannot call back: it hears so at once, not by
    // a call-back that never comes.
    if (!uxCallbackAddr(c.sess, a.data(), &port)) uxCallbackImpossible(c.sess);
    char* buf = reinterpret_cast<char*>(c.st.reply.data());
    const int size = int(c.st.reply.size());
    const int n = std::snprintf(buf, size_t(size), "%s%02x%02x%02x%02x.%04x.%04x%s\r", "\x1b$ACK", a[0], a[1], a[2],
                                a[3], port & 0xFFFFu, unsigned(sessionNumber(c)), "m");
    sendReply(c, buf, std::min(n, size - 1));
}

// -- handlers ---------------------------------------------------------------

void hEchoOn(UnixCtx& c) {
    // Local echo is switched by table entries 0 and 1, whose patterns the OptimizeOn and
    // OptimizeOff options may replace; the session's status is updated after each change.
    uxFlags(c.sess) |= UNIX_FLAG_LOCALECHO;
    logPrintf("#Turning on Oracle Optimizing...\n");
    uxStatusUpdate(uxSlot(c.sess));
}
void hEchoOff(UnixCtx& c) {
    uxFlags(c.sess) &= uint16_t(~UNIX_FLAG_LOCALECHO);
    logPrintf("#Turning off Oracle Optimizing...\n");
    uxStatusUpdate(uxSlot(c.sess));
}
void hBell(UnixCtx&) { cuBell(); }
void hBackspace(UnixCtx& c) { motion(c, Move::H, -1, 0); }
// Goes to the next stop right of the cursor, else to the first stop of the next row by one
// horizontal move across the row end. E.g. 80 columns, stops every 8, cursor at 78: no stop at 79,
// so 80 - 78 + 0 = 2 cells, which motion turns into column 79 with a pending wrap. With no stops
// set nothing moves.
void hTab(UnixCtx& c) {
    captureShown(reinterpret_cast<const uint8_t*>("\t"), 1);
    UnixState& st = c.st;
    // Only stops inside both the grid and the tab array count.
    const int cols = std::min<int>(st.lastCol + 1, int(st.tabs.size()));
    for (int i = st.curCol + 1; i < cols; ++i)
        if (st.tabs[i]) {
            motion(c, Move::H, i - st.curCol, 0);
            return;
        }
    for (int j = 0; j < cols; ++j)
        if (st.tabs[j]) {
            motion(c, Move::H, (st.lastCol + 1 - st.curCol) + j, 0);
            return;
        }
}
void hLineFeed(UnixCtx& c) {
    captureShown(reinterpret_cast<const uint8_t*>("\n"), 1);
    motion(c, Move::V, 0, 1);
}
// Resets the attribute, then one Both move to column 0 of the next row; on the region bottom that
// scrolls the region.
void hFormFeed(UnixCtx& c) {
    c.st.attr = CU_ATTR_UNIX_NORMAL;
    if (c.st.pendingWrap) wrap(c);
    motion(c, Move::Both, -c.st.curCol, 1);
}
// Goes to column 0 directly and drops a pending wrap, so "\r" after a full line stays on that
// line.
void hReturn(UnixCtx& c) {
    captureShown(reinterpret_cast<const uint8_t*>("\r"), 1);
    c.st.pendingWrap = 0;
    c.st.curCol = 0;
    c.st.curRow = std::min(c.st.curRow, c.st.lastRow);
}
void hGraphicsOn(UnixCtx& c) { c.st.lineGraphics = 1; }
void hGraphicsOff(UnixCtx& c) { c.st.lineGraphics = 0; }
void hDeviceAttr(UnixCtx& c) { replyDeviceAttributes(c); }
// A cursor column beyond the tab array changes nothing.
void hTabClear(UnixCtx& c) {
    if (c.st.curCol < int(c.st.tabs.size())) c.st.tabs[c.st.curCol] = 0;
}
void hTabClearAll(UnixCtx& c) { std::fill(c.st.tabs.begin(), c.st.tabs.end(), 0); }
void hTabSet(UnixCtx& c) {
    if (c.st.curCol < int(c.st.tabs.size())) c.st.tabs[c.st.curCol] = 1;
}
void hKbdLock(UnixCtx& c) {
    c.st.kbdFlags |= UNIX_KBD_LOCKED;
    logPrintf("#Keyboard Locked\n");
}
void hKbdUnlock(UnixCtx& c) {
    c.st.kbdFlags &= ~UNIX_KBD_LOCKED;
    logPrintf("#Keyboard unlocked\n");
}
void hInsertOn(UnixCtx& c) { c.st.insertMode = 1; }
void hInsertOff(UnixCtx& c) { c.st.insertMode = 0; }
void hCursorOn(UnixCtx& c) { c.st.cursorVisible = 1; }
void hCursorOff(UnixCtx& c) { c.st.cursorVisible = 0; }
// Only parameter 1 turns application cursor keys on, which unixKeyString then uses; other
// "\x1b[?Nh" values reaching this entry are consumed with no effect.
void hAppKeysOn(UnixCtx& c) {
    if (lastParam() == 1) c.st.kbdFlags |= UNIX_KBD_APPCURSOR;
}
void hAppKeysOff(UnixCtx& c) {
    if (lastParam() == 1) c.st.kbdFlags &= ~UNIX_KBD_APPCURSOR;
}
void hPrintOff(UnixCtx& c) { printEnd(c); }
void hPrintOn(UnixCtx& c) {
    // A second "\x1b[5i" while printing keeps the running job.
    if (printing(c)) return;
    const int handle = cuAuxOn();
    // A job that could not be started leaves the output on the screen.
    if (handle == 0) return;
    uxTprint(c.sess) = handle;
    uxFlags(c.sess) |= UNIX_FLAG_TRANSPRINT;
}
// Both "\x1b[J" and "\x1b[2J" come here: the cursor's row from its column on, and every row below
// it, are blanked with the normal attribute.
void hEraseScreen(UnixCtx& c) {
    const UnixState& st = c.st;
    cuFill(' ', st.lastCol + 1 - st.curCol, st.curRow, st.curCol, CU_ATTR_UNIX_NORMAL);
    for (int r = st.curRow + 1; r <= st.lastRow; ++r) cuFill(' ', st.lastCol + 1, r, 0, CU_ATTR_UNIX_NORMAL);
}
void hEraseLine(UnixCtx& c) {
    cuFill(' ', c.st.lastCol + 1 - c.st.curCol, c.st.curRow, c.st.curCol, CU_ATTR_UNIX_NORMAL);
}
// Blanks columns 0 through the cursor column, both included.
void hEraseLineStart(UnixCtx& c) { cuFill(' ', c.st.curCol + 1, c.st.curRow, 0, CU_ATTR_UNIX_NORMAL); }

// One parameter to an attribute; 3, 6 and 9 give normal, and any value not listed keeps current.
int sgrValue(int p, int current) {
    switch (p) {
    case 1: return CU_ATTR_UNIX_BOLD;
    case 2: return CU_ATTR_UNIX_LOW;
    case 4: return CU_ATTR_UNIX_UNDERLINED;
    case 5: return CU_ATTR_UNIX_BLINK;
    case 7: return CU_ATTR_UNIX_REVERSE;
    case 8: return CU_ATTR_UNIX_OFF;
    case 3: case 6: case 9: return CU_ATTR_UNIX_NORMAL;
    default: return current;
    }
}
// Parameters below 10 replace the attribute one after another, so the last one wins, e.g.
// "\x1b[4;7m" ends reverse; values of 10 and above are skipped.
void hSelectAttr(UnixCtx& c) {
    const int first = unixParamCount > 0 ? unixParams[0] : 0;
    const int byFirst = (first == 0 || first >= 10) ? CU_ATTR_UNIX_NORMAL : sgrValue(first, CU_ATTR_UNIX_NORMAL);
    int a = CU_ATTR_UNIX_NORMAL;
    for (int i = 0; i < unixParamCount; ++i) {
        const int p = unixParams[i];
        if (p >= 10) continue;
        a = p == 0 ? byFirst : sgrValue(p, a);
    }
    c.st.attr = uint8_t(a);
}
void hAttrNormal(UnixCtx& c) { c.st.attr = CU_ATTR_UNIX_NORMAL; }
void hAttrBold(UnixCtx& c) { c.st.attr = CU_ATTR_UNIX_BOLD; }
void hAttrUnderline(UnixCtx& c) { c.st.attr = CU_ATTR_UNIX_UNDERLINED; }
void hAttrBlink(UnixCtx& c) { c.st.attr = CU_ATTR_UNIX_BLINK; }
void hAttrReverse(UnixCtx& c) { c.st.attr = CU_ATTR_UNIX_REVERSE; }
void hCursorReport(UnixCtx& c) { replyCursor(c); }
// Parameters are 1-based; a 0 top becomes row 0 and a 0 bottom the last row, e.g. on 24 rows
// "\x1b[0;0r" is the whole screen and "\x1b[2;24r" gives top 1, bottom 23.
void hSetRegion(UnixCtx& c) {
    UnixState& st = c.st;
    int top = paramFromEnd(2) - 1, bottom = paramFromEnd(1) - 1;
    if (top < 0) top = 0;
    if (bottom < 0) bottom = st.lastRow;
    // Margins beyond the grid are held to it, so no scroll leaves the grid.
    st.top = std::min(top, st.lastRow);
    st.bottom = std::min(bottom, st.lastRow);
}
void hResetRegion(UnixCtx& c) {
    c.st.top = 0;
    c.st.bottom = c.st.lastRow;
}
void hUp1(UnixCtx& c) { motion(c, Move::V, 0, -1); }
void hUpN(UnixCtx& c) { motion(c, Move::V, 0, -int64_t(lastParam())); }
void hDown1(UnixCtx& c) { motion(c, Move::V, 0, 1); }
void hDownN(UnixCtx& c) { motion(c, Move::V, 0, lastParam()); }
void hRight1(UnixCtx& c) { motion(c, Move::H, 1, 0); }
void hRightN(UnixCtx& c) { motion(c, Move::H, lastParam(), 0); }
void hLeftN(UnixCtx& c) { motion(c, Move::H, -int64_t(lastParam()), 0); }
// 1-based and clamped to the grid, dropping any pending wrap; on 24 rows "\x1b[999;1H" lands on
// row 23, column 0.
void hCursorTo(UnixCtx& c) {
    UnixState& st = c.st;
    st.pendingWrap = 0;
    st.curRow = std::clamp(paramFromEnd(2) - 1, 0, st.lastRow);
    st.curCol = std::clamp(paramFromEnd(1) - 1, 0, st.lastCol);
}
void hHome(UnixCtx& c) {
    c.st.pendingWrap = 0;
    c.st.curRow = c.st.curCol = 0;
}
// Rows from the cursor to the region bottom move: deleting scrolls them up, inserting down. A
// cursor on or below the bottom row does nothing.
void lines(UnixCtx& c, int n, bool up) {
    const UnixState& st = c.st;
    if (n <= 0 || st.curRow >= st.bottom) return;
    scrollRows(c, st.curRow, st.bottom, n, up);
}
void hDeleteLinesN(UnixCtx& c) { lines(c, lastParam(), true); }
void hDeleteLine(UnixCtx& c) { lines(c, 1, true); }
void hInsertLinesN(UnixCtx& c) { lines(c, lastParam(), false); }
void hInsertLine(UnixCtx& c) { lines(c, 1, false); }
// The reply buffer serves as scratch for the row's cells, two bytes each (character, attribute);
// unixInit sizes it to at least 2 * cols. Cells right of the cursor move one left and the last
// column gets a blank in the current attribute.
void hDeleteChar(UnixCtx& c) {
    UnixState& st = c.st;
    const int count = st.lastCol + 1 - st.curCol;
    if (count <= 0 || int(st.reply.size()) < 2 * count) return;
    uint8_t* cells = st.reply.data();
    cuGetCells(cells, count, st.curRow, st.curCol);
    std::memmove(cells, cells + 2, size_t(2 * (count - 1)));
    cells[2 * (count - 1)] = ' ';
    cells[2 * (count - 1) + 1] = st.attr;
    cuPutCells(cells, count, st.curRow, st.curCol);
}
void hSaveCursor(UnixCtx& c) {
    c.st.savedCol = c.st.curCol;
    c.st.savedRow = c.st.curRow;
}
void hRestoreCursor(UnixCtx& c) {
    // A grid shrunk since the save keeps the cursor inside it.
    c.st.curCol = std::clamp(c.st.savedCol, 0, c.st.lastCol);
    c.st.curRow = std::clamp(c.st.savedRow, 0, c.st.lastRow);
}
// ESC D and ESC M scroll the region wherever the cursor is.
void hIndex(UnixCtx& c) { scrollRegion(c, true); }
void hReverseIndex(UnixCtx& c) { scrollRegion(c, false); }
void hOpen(UnixCtx& c) { replyOpen(c); }

// Sets only the pattern and its length; prepareTable computes literal, prefixLen, last and anyEnd
// afresh for the live table.
constexpr UnixSeq seq(UnixHandler h, const char* p) {
    UnixSeq e{h, {}, 0, 1, 0, 0, 1};
    int n = 0;
    while (p[n] && n < PATTERN_MAX - 1) {
        e.pattern[n] = p[n];
        ++n;
    }
    e.length = n;
    return e;
}

// Terminal type 'V': tried in this order, the first match wins.
constexpr std::array<UnixSeq, UNIX_SEQ_COUNT> seqDefaultsV = {{
    seq(hEchoOn, "\x1b[?99h"),     // 0
    seq(hEchoOff, "\x1b[?99l"),    // 1
    seq(hBell, "\x07"),
    seq(hBackspace, "\x08"),
    seq(hTab, "\x09"),
    seq(hLineFeed, "\x0a"),        // 5
    seq(hFormFeed, "\x0c"),
    seq(hReturn, "\x0d"),
    seq(hGraphicsOn, "\x0e"),
    seq(hGraphicsOff, "\x0f"),
    seq(hDeviceAttr, "\x1b[c"),    // 10
    seq(nullptr, "\x1b[?*c"),
    seq(hTabClear, "\x1b[g"),
    seq(hTabClearAll, "\x1b[3g"),
    seq(hKbdLock, "\x1b[2h"),
    seq(hInsertOn, "\x1b[4h"),     // 15
    seq(hCursorOn, "\x1b[?25h"),
    seq(hAppKeysOn, "\x1b[?#h"),
    seq(hPrintOff, "\x1b[4i"),
    seq(hPrintOn, "\x1b[5i"),
    seq(hEraseScreen, "\x1b[J"),   // 20
    seq(hEraseScreen, "\x1b[2J"),
    seq(hEraseLine, "\x1b[K"),
    seq(hEraseLineStart, "\x1b[1K"),
    seq(hKbdUnlock, "\x1b[2l"),
    seq(hInsertOff, "\x1b[4l"),    // 25
    seq(hCursorOff, "\x1b[?25l"),
    seq(hAppKeysOff, "\x1b[?#l"),
    seq(hSelectAttr, "\x1b[*m"),
    seq(hAttrNormal, "\x1b[m"),
    seq(hAttrBold, "\x1b[1m"),     // 30
    seq(hAttrUnderline, "\x1b[4m"),
    seq(hAttrBlink, "\x1b[5m"),
    seq(hAttrReverse, "\x1b[7m"),
    seq(nullptr, "\x1b[1;7m"),
    seq(hCursorReport, "\x1b[6n"), // 35
    seq(hSetRegion, "\x1b[#;#r"),
    seq(hResetRegion, "\x1b[r"),
    seq(hUp1, "\x1b[A"),
    seq(hUpN, "\x1b[#A"),
    seq(hDown1, "\x1b[B"),         // 40
    seq(hDownN, "\x1b[#B"),
    seq(hRight1, "\x1b[C"),
    seq(hRightN, "\x1b[#C"),
    seq(hLeftN, "\x1b[#D"),
    seq(hCursorTo, "\x1b[#;#H"),   // 45
    seq(hHome, "\x1b[H"),
    seq(hDeleteLinesN, "\x1b[#M"),
    seq(hDeleteLine, "\x1b[M"),
    seq(hInsertLinesN, "\x1b[#L"),
    seq(hInsertLine, "\x1b[L"),    // 50
    seq(hDeleteChar, "\x1b[P"),
    seq(hSaveCursor, "\x1b" "7"),
    seq(hRestoreCursor, "\x1b" "8"),
    seq(hIndex, "\x1b" "D"),
    seq(hTabSet, "\x1b" "H"),      // 55
    seq(hReverseIndex, "\x1b" "M"),
    seq(hDeviceAttr, "\x1b" "Z"),
    seq(nullptr, "\x1b="),
    seq(nullptr, "\x1b>"),
    seq(hGraphicsOn, "\x1b(0"),    // 60
    seq(hGraphicsOff, "\x1b(B"),
    seq(nullptr, "\x1b(0"),
    seq(nullptr, "\x1b(1"),
    seq(nullptr, "\x1b(2"),
    seq(nullptr, "\x1b(A"),        // 65
    seq(nullptr, "\x1b(B"),
    seq(nullptr, "\x1b)0"),
    seq(nullptr, "\x1b)1"),
    seq(nullptr, "\x1b)2"),
    seq(nullptr, "\x1b)A"),        // 70
    seq(nullptr, "\x1b)B"),
    seq(hOpen, "\x1b$OPEN"),
    seq(nullptr, "\x1b$ACK++++++++++++++++++m+"),
}};

// Positions of "\x1b[4i" and "\x1b[5i" in the table: while printing, work hands only these two
// matches to their handlers and prints all others. They must follow any reordering of
// seqDefaultsV.
constexpr int SEQ_PRINT_OFF = 18;
constexpr int SEQ_PRINT_ON = 19;

// "#" stands for a decimal number, "*" for a run of numbers and ";", "+" for any one byte (see
// matchEntry).
bool isPatternChar(char ch) { return ch == '#' || ch == '*' || ch == '+'; }

// The live table: the defaults with the start-up replacements of entries 0
// and 1, and an index of the entries each leading byte can start.
struct SeqIndex {
    std::array<std::array<uint8_t, UNIX_SEQ_COUNT>, 256> ids;
    std::array<uint8_t, 256> count;
};

// Copied from the defaults; only entries 0 and 1 are ever replaced, by unixSetOptimizePatterns.
std::array<UnixSeq, UNIX_SEQ_COUNT> seqTableV = seqDefaultsV;
SeqIndex indexFirst;      // by byte 0
SeqIndex indexEsc;        // ESC, by byte 1
SeqIndex indexCsi;        // ESC [, by byte 2
// Set by prepareTable; unixInit prepares the table on first use when no options have done so.
bool tableReady = false;

bool isParamStart(uint8_t b) { return (b >= '0' && b <= '9') || b == ';'; }

// Whether input byte b at position pos can still lead to a match of e. Only
// refuses what the matcher itself would refuse at that position.
bool canAccept(const UnixSeq& e, int pos, uint8_t b) {
    // Past a literal's end any byte is accepted, since its match is already complete; at the first
    // pattern character "+" takes any byte while "#" and "*" need a digit or ";"; beyond that
    // everything is accepted.
    if (e.literal) return pos >= e.length || uint8_t(e.pattern[pos]) == b;
    if (pos < e.prefixLen) return uint8_t(e.pattern[pos]) == b;
    if (pos == e.prefixLen) {
        const char ch = e.pattern[pos];
        return ch == '+' || isParamStart(b);
    }
    return true;
}

bool acceptsPrefix(const UnixSeq& e, const uint8_t* lead, int n) {
    for (int i = 0; i < n; ++i)
        if (!canAccept(e, i, lead[i])) return false;
    return true;
}

// For every possible next byte b, lists the entries that accept lead followed by b; n is 0, 1 or
// 2, so probe holds lead plus b. E.g. indexCsi's list for "?" holds only entries spelled with
// "\x1b[?".
void buildIndex(SeqIndex& ix, const uint8_t* lead, int n) {
    std::array<uint8_t, 3> probe{};
    std::copy(lead, lead + n, probe.begin());
    for (int b = 0; b < 256; ++b) {
        probe[n] = uint8_t(b);
        ix.count[b] = 0;
        for (int i = 0; i < UNIX_SEQ_COUNT; ++i)
            if (acceptsPrefix(seqTableV[i], probe.data(), n + 1)) ix.ids[b][ix.count[b]++] = uint8_t(i);
    }
}

// Derives each entry's matching fields from its pattern and rebuilds the three indexes, so it must
// run again whenever a pattern changes.
void prepareTable() {
    for (UnixSeq& e : seqTableV) {
        int p = 0;
        while (p < e.length && !isPatternChar(e.pattern[p])) ++p;
        e.prefixLen = p;
        e.literal = p == e.length ? 1 : 0;
        e.last = e.length > 0 ? uint8_t(e.pattern[size_t(e.length - 1)]) : 0;
        // anyEnd is set when the last character says nothing about the input's final byte:
        // patterns of one or two characters, or ending in a pattern character, digit or ";".
        // "\x1b[#A" gets last "A" and anyEnd 0.
        e.anyEnd = (e.length <= 2 || isPatternChar(char(e.last)) || isParamStart(e.last)) ? 1 : 0;
    }
    // The local-echo switches may be replaced by anything.
    seqTableV[0].anyEnd = seqTableV[1].anyEnd = 1;
    // The same two bytes are the lead of all three indexes: nothing, ESC, and ESC [.
    const uint8_t esc[2] = {0x1b, '['};
    buildIndex(indexFirst, esc, 0);
    buildIndex(indexEsc, esc, 1);
    buildIndex(indexCsi, esc, 2);
    tableReady = true;
}

// -- pattern matching -------------------------------------------------------

constexpr int MATCH_NONE = 0;
constexpr int MATCH_INCOMPLETE = -1;

void pushParam(int32_t v) {
    // Parameters past UNIX_PARAM_MAX are read but not kept.
    if (unixParamCount < UNIX_PARAM_MAX) unixParams[unixParamCount++] = v;
}

bool isDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// Reads a decimal number at in[i..n); saturates instead of overflowing.
int readNumber(const uint8_t* in, int n, int& i) {
    int32_t v = 0;
    while (i < n && isDigit(in[i])) {
        // Once v passes 99999999 it is pinned at 999999999, so a long run of digits never
        // overflows; a 12-digit number reads as 999999999.
        v = v > 99999999 ? 999999999 : v * 10 + (in[i] - '0');
        ++i;
    }
    return v;
}

// Bytes matched (> 0), MATCH_NONE or MATCH_INCOMPLETE.
int matchEntry(const UnixSeq& e, const uint8_t* in, int n) {
    if (n == 0) return MATCH_NONE;
    const char* pat = e.pattern.data();
    // A literal compares as many bytes as there are; a shorter input that agrees so far is
    // incomplete.
    if (e.literal) {
        const int m = std::min(n, int(e.length));
        if (std::memcmp(in, pat, size_t(m)) != 0) return MATCH_NONE;
        return n < e.length ? MATCH_INCOMPLETE : e.length;
    }
    const int p = e.prefixLen;
    if (std::memcmp(in, pat, size_t(std::min(n, p))) != 0) return MATCH_NONE;
    // Input shorter than the prefix but agreeing with it may still complete.
    if (n < p) return MATCH_INCOMPLETE;
    // A "#" or "*" right after the prefix needs a digit or ";", so "\x1b[m" is not taken by
    // "\x1b[*m".
    if (n > p && (pat[p] == '#' || pat[p] == '*') && !isParamStart(in[p])) return MATCH_NONE;
    unixParamCount = 0;
    int i = p;
    for (int k = p; k < e.length; ++k) {
        const char ch = pat[k];
        if (ch == '#') {
            // A number still running at the end of input may have more digits coming. A missing
            // number reads as 0: "\x1b[;5H" gives 0 and 5, and hCursorTo clamps the row 0 - 1 to
            // 0.
            const int v = readNumber(in, n, i);
            if (i >= n) return MATCH_INCOMPLETE;
            pushParam(v);
        } else if (ch == '*') {
            // Reads numbers and empty fields separated by ";", e.g. "\x1b[1;;4m" gives 1, 0, 4; it
            // stops at the first byte that is neither, which the next pattern character must then
            // match.
            for (;;) {
                if (i >= n) return MATCH_INCOMPLETE;
                if (isDigit(in[i])) {
                    const int v = readNumber(in, n, i);
                    if (i >= n) return MATCH_INCOMPLETE;
                    pushParam(v);
                    if (in[i] != ';') break;
                    ++i;
                } else if (in[i] == ';') {
                    pushParam(0);
                    ++i;
                } else {
                    break;
                }
            }
        } else if (ch == '+') {
            // Any one byte is taken, its value kept as a parameter.
            if (i >= n) return MATCH_INCOMPLETE;
            pushParam(in[i]);
            ++i;
        } else {
            if (i >= n) return MATCH_INCOMPLETE;
            if (in[i] != uint8_t(ch)) return MATCH_NONE;
            ++i;
        }
    }
    return i;
}

// First entry in table order that matches: its index and length; or -1 with
// *incomplete telling whether some entry needs more bytes.
int matchTable(const UnixState& st, const uint8_t* in, int n, int* length, bool* incomplete) {
    // The index follows what the input holds: three or more bytes starting ESC [ use the byte
    // after "[", two or more starting ESC the byte after ESC, anything else its first byte; the
    // listed entries already agree with those bytes.
    const UnixSeq* table = st.seqTable;
    const uint8_t* ids;
    int count;
    int final = -1;
    if (n >= 3 && in[0] == 0x1b && in[1] == '[') {
        ids = indexCsi.ids[in[2]].data();
        count = indexCsi.count[in[2]];
        // ESC [ [?] digits and ";" then a final byte: only entries that end
        // in that byte can match, and none of the others can be incomplete.
        int j = in[2] == '?' ? 3 : 2;
        while (j < n && isParamStart(in[j])) ++j;
        // E.g. "\x1b[12;5H" gives final "H", so only entries ending in "H", or with anyEnd, are
        // tried.
        if (j < n) final = in[j];
    } else if (n >= 2 && in[0] == 0x1b) {
        ids = indexEsc.ids[in[1]].data();
        count = indexEsc.count[in[1]];
    } else {
        ids = indexFirst.ids[in[0]].data();
        count = indexFirst.count[in[0]];
    }
    *incomplete = false;
    for (int j = 0; j < count; ++j) {
        const UnixSeq& e = table[ids[j]];
        if (final >= 0 && !e.anyEnd && e.last != final) continue;
        const int r = matchEntry(e, in, n);
        if (r > 0) {
            *length = r;
            return ids[j];
        }
        // Any complete match returns at once, so incomplete matters only when no entry matched at
        // all.
        if (r == MATCH_INCOMPLETE) *incomplete = true;
    }
    return -1;
}

// Bytes that may start a sequence: 0x07..0x0A, 0x0C..0x0F, ESC.
constexpr std::array<bool, 256> makeControlSet() {
    std::array<bool, 256> t{};
    // 0x0B is left out, so a vertical tab goes to the screen as text.
    for (int b = 0x07; b <= 0x0F; ++b) t[b] = b != 0x0B;
    t[0x1b] = true;
    return t;
}
constexpr std::array<bool, 256> controlSet = makeControlSet();

// NUL bytes are left out of what the screen gets; while transparent print
// is on they are kept, as printer data may need them. Removes them from
// buf[from..n) and returns the new n.
int dropNuls(uint8_t* buf, int from, int n) {
    // Compacts in place; bytes before from are untouched.
    int out = from;
    for (int i = from; i < n; ++i)
        if (buf[i] != 0) buf[out++] = buf[i];
    return out;
}

// Works through the parse buffer; leaves an incomplete tail at its front.
void work(UnixCtx& c) {
    UnixState& st = c.st;
    uint8_t* buf = st.parse.data();
    int n = st.parseCount;
    int pos = 0;
    // Print state is checked before each step, so as soon as a handler or a failed write ends
    // printing, the NULs in the unprocessed rest are dropped before it reaches the screen.
    bool wasPrinting = printing(c);
    // Printing ended (the host's "\e[4i" or a print failure): what follows
    // is for the screen again.
    auto printEnded = [&] {
        if (wasPrinting && !printing(c)) n = dropNuls(buf, pos, n);
        wasPrinting = printing(c);
    };
    // Each pass takes either a run of plain bytes up to the next control byte, or one sequence
    // starting at a control byte.
    while (pos < n) {
        printEnded();
        if (pos >= n) break;
        int k = pos;
        while (k < n && !controlSet[buf[k]]) ++k;
        if (k > pos) {
            writeText(c, buf + pos, k - pos);
            pos = k;
            continue;
        }
        int length = 0;
        bool incomplete = false;
        const int id = matchTable(st, buf + pos, n - pos, &length, &incomplete);
        if (id >= 0) {
            // While printing, every matched sequence except print on and off goes to the printer
            // unchanged.
            if (printing(c) && id != SEQ_PRINT_ON && id != SEQ_PRINT_OFF)
                printBytes(c, buf + pos, length);
            else if (st.seqTable[id].handler)
                st.seqTable[id].handler(c);
            pos += length;
            continue;
        }
        // Otherwise the incomplete sequence waits at the buffer front for the bytes of the next
        // call.
        if (incomplete) {
            // A sequence that fills the whole buffer can never complete.
            if (pos == 0 && n == UNIX_PARSE_MAX) {
                writeText(c, buf, n);
                pos = n;
            }
            break;
        }
        if (printing(c)) {
            // A sequence of the printer's own: it is printed, and the bytes
            // behind it are looked at as usual, so the job's end is seen.
            int end = pos + 1;
            while (end < n && !controlSet[buf[end]]) ++end;
            printBytes(c, buf + pos, end - pos);
            pos = end;
            continue;
        }
        // A control byte that starts no known sequence sends the whole rest of the buffer to the
        // screen as text, later control bytes included.
        writeText(c, buf + pos, n - pos);
        pos = n;
    }
    printEnded();
    // The unworked tail moves to the front and parseCount keeps it for the next unixOutSession.
    if (pos > 0) std::memmove(buf, buf + pos, size_t(n - pos));
    st.parseCount = n - pos;
}

// -- key table --------------------------------------------------------------

constexpr std::array<UnixKey, UNIX_KEY_COUNT> keyTableV = {{
    {0x0008, "\x08", nullptr},
    {0x4800, "\x1b[A", "\x1bOA"},
    {0x5000, "\x1b[B", "\x1bOB"},
    {0x4D00, "\x1b[C", "\x1bOC"},
    {0x4B00, "\x1b[D", "\x1bOD"},
    {0x3B00, "\x1bOP", nullptr},
    {0x3C00, "\x1bOQ", nullptr},
    {0x3D00, "\x1bOR", nullptr},
    {0x3E00, "\x1bOS", nullptr},
    {0x3F00, "\x1b[17~", nullptr},
    {0x4000, "\x1b[18~", nullptr},
    {0x4100, "\x1b[19~", nullptr},
    {0x4200, "\x1b[20~", nullptr},
    {0x4300, "\x1b[21~", nullptr},
    {0x4400, "\x1b[22~", nullptr},
    {0x8500, "\x1b[23~", nullptr},
    {0x8600, "\x1b[24~", nullptr},
    {0x5400, "\x1b[23~", nullptr},
    {0x5500, "\x1b[24~", nullptr},
    {0x5600, "\x1b[25~", nullptr},
    {0x5700, "\x1b[26~", nullptr},
    {0x5800, "\x1b[27~", nullptr},
    {0x5900, "\x1b[28~", nullptr},
    {0x5A00, "\x1b[29~", nullptr},
    {0x5B00, "\x1b[30~", nullptr},
    {0x5C00, "\x1b[31~", nullptr},
    {0x5D00, "\x1b[32~", nullptr},
    {0x8700, "\x1b[33~", nullptr},
    {0x8800, "\x1b[34~", nullptr},
    {0x5E00, "\x1b[33~", nullptr},
    {0x5F00, "\x1b[34~", nullptr},
    {0x0F00, "\x1b[Z", nullptr},
    {0x5200, "\x1b[1~", nullptr},
    {0x4700, "\x1b[2~", nullptr},
    {0x4900, "\x1b[3~", nullptr},
    {0x5300, "\x1b[4~", nullptr},
    {0x4F00, "\x1b[5~", nullptr},
    {0x5100, "\x1b[6~", nullptr},
    {0xC600, "\x1bOM", nullptr},
    {0x7800, "\x1b", nullptr},
}};

// -- local echo -------------------------------------------------------------

void echoAppend(UnixState& st, const char* text, int n) {
    // Text beyond UNIX_ECHO_MAX is cut; with no echo buffer allocated nothing is kept.
    n = std::min(n, UNIX_ECHO_MAX - st.echoLen);
    if (n <= 0 || !st.echoText) return;
    std::memcpy(st.echoText->data() + st.echoLen, text, size_t(n));
    st.echoLen += n;
}

// Sends the held text to the host in one write, pops the cursor pushed when holding began, and
// frees the buffer; a failed write asks for the file to be closed when a screen has focus.
void echoFlush(ChSession* s, UnixState& st) {
    if (!st.echoText || st.echoLen == 0) return;
    cuPopCursor();
    if (uxHostWrite(s, reinterpret_cast<const uint8_t*>(st.echoText->data()), st.echoLen) < 0 &&
        cuFocusScreen() != nullptr) {
        logPrintf("Post IDM_FILECLOSE\n");
        uxPostFileClose();
    }
    st.echoText.reset();
    st.echoLen = 0;
}

// Appends to held text and sends it all; 1 when text was held, else 0.
int echoJoinFlush(ChSession* s, UnixState& st, const char* text, int n) {
    if (!st.echoText) return 0;
    // Text that would overflow is not appended: the held text goes alone and 0 is returned, as for
    // no held text.
    if (st.echoLen + n > UNIX_ECHO_MAX) {
        echoFlush(s, st);
        return 0;
    }
    echoAppend(st, text, n);
    echoFlush(s, st);
    return 1;
}

// Only lowercase hex digits count, so an escape with uppercase digits stays as literal characters.
int hexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

// A null or empty value keeps the pattern as it is. Otherwise each backslash, "x" and two
// lowercase hex digits become one byte and every other character is copied, e.g. the typed text
// \x1b[?5h gives five bytes starting with ESC.
void replacePattern(UnixSeq& e, const char* value) {
    if (!value || !*value) return;
    e.pattern.fill(0);
    int n = 0;
    for (int i = 0; value[i] && n < UNIX_OPT_PATTERN_MAX;) {
        int hi, lo;
        if (value[i] == '\\' && value[i + 1] == 'x' && (hi = hexDigit(value[i + 2])) >= 0 &&
            (lo = hexDigit(value[i + 3])) >= 0) {
            e.pattern[n++] = char(hi * 16 + lo);
            i += 4;
        } else {
            e.pattern[n++] = value[i++];
        }
    }
    e.length = n;
}

}  // namespace

// ---------------------------------------------------------------------------

void unixSetOptimizePatterns(const char* on, const char* off) {
    // Entries 0 and 1 go back to their defaults first, so an option left empty restores the
    // built-in switch; prepareTable then recomputes the fields and indexes.
    seqTableV[0] = seqDefaultsV[0];
    seqTableV[1] = seqDefaultsV[1];
    replacePattern(seqTableV[0], on);
    replacePattern(seqTableV[1], off);
    prepareTable();
}

// Sizes the interpreter for rows by cols: the reply buffer, at least UNIX_REPLY_MIN and 2 * cols
// for hDeleteChar, the grid, and margins covering the whole screen. full also resets cursor,
// modes, parse buffer, print handle, keyboard and echo; otherwise the cursor is only pulled inside
// the grid. A nonzero type installs the 'V' tables and tab stops.
int unixInit(ChSession* sess, int type, int rows, int cols, bool full) {
    if (!sess || rows < 1 || cols < 1) return -1;
    UnixState& st = uxState(sess);
    st.reply.assign(size_t(std::max(UNIX_REPLY_MIN, 2 * cols)), 0);
    st.lastRow = rows - 1;
    st.lastCol = cols - 1;
    st.top = 0;
    st.left = 0;
    st.bottom = rows - 1;
    st.right = cols - 1;
    if (full) {
        st.pendingWrap = 0;
        st.curCol = st.curRow = 0;
        st.savedCol = st.savedRow = 0;
        st.lineGraphics = 0;
        st.insertMode = 0;
        st.attr = CU_ATTR_UNIX_NORMAL;
        st.cursorVisible = 1;
        st.parseCount = 0;
        uxTprint(sess) = 0;
        st.kbdFlags = 0;
        st.echoText.reset();
        st.echoLen = 0;
        st.scrollCount = 0;
    } else {
        st.curRow = std::min(st.curRow, st.lastRow);
        st.curCol = std::min(st.curCol, st.lastCol);
    }
    if (type) {
        if (!tableReady) prepareTable();
        st.termType = UNIX_TYPE_V;
        st.seqTable = seqTableV.data();
        st.seqCount = UNIX_SEQ_COUNT;
        st.keyTable = keyTableV.data();
        st.keyCount = UNIX_KEY_COUNT;
        st.tabs.assign(size_t(cols), 0);
        // E.g. 80 columns gives stops at 0, 8, ..., 72.
        for (int i = 0; i < cols; i += 8) st.tabs[size_t(i)] = 1;
    }
    return 0;
}

// After this, unixOutSession returns -1 until unixInit sizes the reply buffer again.
void unixFree(UnixState& st) {
    st.tabs = {};
    st.reply = {};
    st.echoText.reset();
    st.echoLen = 0;
}

int unixOut(const uint8_t* bytes, int length) { return unixOutSession(uxCurrent(), bytes, length); }

// Returns -1 with no session or screen, with no table set by unixInit, or after unixFree.
int unixOutSession(ChSession* s, const uint8_t* bytes, int length) {
    if (!s || !cuScrPtr) return -1;
    UnixState& st = uxState(s);
    if (!st.seqTable || st.reply.empty()) return -1;
    // The screen may have been resized without the interpreter being told.
    if (st.lastRow != cuScrPtr->Rows - 1 || st.lastCol != cuScrPtr->Cols - 1)
        unixInit(s, st.termType, cuScrPtr->Rows, cuScrPtr->Cols, false);
    UnixCtx c{s, st};
    // Raw capture: every byte the host sent the screen, as it came.
    if (cuScrPtr->captureRaw && cuScrPtr->captureFile && bytes && length > 0)
        std::fwrite(bytes, 1, static_cast<size_t>(length), cuScrPtr->captureFile);
    cuSetCursorShape(CU_CURSOR_UNDERLINE);
    int shape;
    // The cursor is reloaded from the screen on each call and clamped, then written back at the
    // end, so the screen's cursor is the one that counts between calls.
    cuGetCursor(&st.curRow, &st.curCol, &shape);
    st.curRow = std::clamp(st.curRow, 0, st.lastRow);
    st.curCol = std::clamp(st.curCol, 0, st.lastCol);
    int i = 0;
    static constexpr uint8_t kPrintOn[] = {0x1b, '[', '5', 'i'};
    while (bytes && i < length) {
        // Fill the parse buffer, leaving out NUL bytes unless transparent
        // print is on. A "\e[5i" ends the fill, so the bytes behind it are
        // taken with print on and keep their NULs.
        bool printOnTaken = false;
        // Bytes up to the first NUL are copied and the NUL is skipped by the extra 1 added to i;
        // "ab\0cd" fills "ab", then "cd" in the next pass.
        while (i < length && st.parseCount < UNIX_PARSE_MAX && !printOnTaken) {
            const bool keepNuls = printing(c);
            const int room = std::min(UNIX_PARSE_MAX - st.parseCount, length - i);
            const void* nul = keepNuls ? nullptr : std::memchr(bytes + i, 0, size_t(room));
            int take = nul ? int(static_cast<const uint8_t*>(nul) - (bytes + i)) : room;
            // The search starts three bytes before the new bytes, so a "\x1b[5i" split between two
            // fills or calls is still found.
            const int from = std::max(0, st.parseCount - int(sizeof kPrintOn) + 1);
            std::memcpy(st.parse.data() + st.parseCount, bytes + i, size_t(take));
            const int before = st.parseCount;
            st.parseCount += take;
            if (!keepNuls) {
                const uint8_t* at = static_cast<const uint8_t*>(
                    memmem(st.parse.data() + from, size_t(st.parseCount - from), kPrintOn, sizeof kPrintOn));
                if (at) {
                    // take is cut back to end with the sequence, so i resumes right behind it.
                    st.parseCount = int(at - st.parse.data()) + int(sizeof kPrintOn);
                    take = st.parseCount - before;
                    printOnTaken = true;
                    nul = nullptr;   // a NUL right behind it is the printer's
                }
            }
            i += take + (nul ? 1 : 0);
        }
        // work runs whenever the buffer is full, a print-on has been taken, or the input is used
        // up.
        work(c);
    }
    cuSetCursorShape(st.cursorVisible ? CU_CURSOR_BLOCK : CU_CURSOR_HIDDEN);
    cuSetCursor(st.curRow, st.curCol);
    return 0;
}

// Shows typed text at once and holds it back from the host while local echo is on, the cell after
// the cursor has the reverse attribute and each byte is printable or changed by uxUnixToWin. Held
// text goes to the host with the next key that does not qualify, or through unixEchoFlush. Returns
// 1 when the text was held.
int doLocalEcho(const char* text, int length) {
    ChSession* s = uxCurrent();
    if (!s || !text || length < 0) return 0;
    UnixState& st = uxState(s);
    uint16_t& flags = uxFlags(s);
    if (!(flags & UNIX_FLAG_LOCALECHO)) {
        echoFlush(s, st);
        return 0;
    }
    // A set SKIPECHO lets one key bypass the echo: it is appended to the held text and all of it
    // is sent.
    if (flags & UNIX_FLAG_SKIPECHO) {
        flags &= uint16_t(~UNIX_FLAG_SKIPECHO);
        return echoJoinFlush(s, st, text, length);
    }
    int row = 0, col = 0, shape = 0;
    cuGetCursor(&row, &col, &shape);
    std::array<uint8_t, 2> cell{};
    // The cell after the cursor (col + 1) decides whether this key is echoed.
    cuGetCells(cell.data(), 1, row, col + 1);
    logPrintf("#doLocalEcho: char %x, attribute %x\n", cell[0], cell[1]);
    if (cell[1] != CU_ATTR_UNIX_REVERSE) return echoJoinFlush(s, st, text, length);
    for (int i = 0; i < length; ++i) {
        const uint8_t b = uint8_t(text[i]);
        // Bytes outside 0x20..0x7E qualify only when uxUnixToWin changes them.
        if ((b < 0x20 || b > 0x7E) && uxUnixToWin(b) == b) return echoJoinFlush(s, st, text, length);
    }
    if (st.echoText && st.echoLen + length > UNIX_ECHO_MAX) {
        // No room: what is held goes first, this text goes unechoed after it.
        echoFlush(s, st);
        return 0;
    }
    if (!st.echoText) {
        st.echoText.reset(new (std::nothrow) std::array<char, UNIX_ECHO_MAX>());
        if (!st.echoText) return 0;
        st.echoLen = 0;
        // The cursor is pushed when holding begins; echoFlush pops it again before sending.
        cuPushCursor();
    }
    logPrintf("#doLocalEcho: text:%.*s\n", length, text);
    uxFlags(s) |= UNIX_FLAG_ACTIVITY;
    // The echoed text is shown through the interpreter, as host output would be.
    unixOutSession(s, reinterpret_cast<const uint8_t*>(text), length);
    uxStatusUpdate(uxSlot(s));
    echoAppend(st, text, length);
    return 1;
}

void unixEchoFlush() {
    ChSession* s = uxCurrent();
    if (s) echoFlush(s, uxState(s));
}

// Finds the key code in the session's key table; with application cursor keys on, a key that has
// an application string sends it. An unknown key sends its low byte, 0x0041 giving "A". The output
// is cut to cap bytes and gets no terminating zero.
int unixKeyString(const UnixState& st, int32_t key, char* out, int cap) {
    if (!out || cap <= 0) return 0;
    for (int i = 0; st.keyTable && i < st.keyCount; ++i) {
        const UnixKey& k = st.keyTable[i];
        if (k.key != key) continue;
        const char* s = (st.kbdFlags & UNIX_KBD_APPCURSOR) && k.application ? k.application : k.normal;
        const int n = std::min<int>(int(std::strlen(s)), cap);
        std::memcpy(out, s, size_t(n));
        return n;
    }
    out[0] = char(key & 0xFF);
    return 1;
}

// An option not set leaves that switch at its built-in pattern, as replacePattern ignores an empty
// value.
void unixLoadOptions() {
    std::array<char, UNIX_OPT_READ_MAX + 1> on{}, off{};
    cfgGetString("Options", "OptimizeOn", "", on.data(), int(on.size()));
    cfgGetString("Options", "OptimizeOff", "", off.data(), int(off.size()));
    unixSetOptimizePatterns(on.data(), off.data());
}
