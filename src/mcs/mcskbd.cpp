// The keyboard editor of MCS screens: one key at a time from the session's
// key queue, against the forms state's field map and field table.
#include "mcs/mcskbd.h"

#include "common/log.h"
#include "core/cuscr.h"
#include "core/cuview.h"
#include "mcs/mcshelp.h"
#include "mcs/mcsmask.h"
#include "mcs/msr.h"
#include "term/chsess.h"
#include "term/uts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// recompute compares termKind with this value and, when they match, skips both the text saved for
// PgUp and the field highlight.
constexpr int kTermKindNoHelp = 7;     // a terminal kind without highlight or help
// These are the per-cell marks that shiftRight carries along with the moved characters. The
// protection and field-start bits stay where they are.
constexpr uint16_t kMarks = UTS_TABSTOP | UTS_KIND;

int noTypedAhead(McsFormsState&) { return 0; }
int noUnsol(const McsFormsState&) { return 0; }
int noUnsolShow(McsFormsState&) { return 0; }
int noMenuRow(const McsFormsState&) { return -1; }
int noPopup(McsFormsState&) { return 0; }
const char* defaultDumpPath() { return MCS_DUMP_FILE; }

// mcsKbdSetOps falls back to this table when it is given null.
constexpr McsKbdOps kDefaultOps = {
    .typedAhead = noTypedAhead,
    .unsolCount = noUnsol,
    .unsolShow = noUnsolShow,
    .menuRow = noMenuRow,
    .menuPopup = noPopup,
    .dumpPath = defaultDumpPath,
};
// Every hook call goes through this pointer. It is never null, because mcsKbdSetOps replaces null
// with the defaults.
const McsKbdOps* ops = &kDefaultOps;

// What one key run needs besides the forms state.
struct Run {
    McsFormsState& fs;
    // These are 1-based exit codes per field, read by exitCode.
    const McsExitCodes& exits;
    // This is passed through to DoHelp unchanged.
    int wait;
};

// ---- the screen as the editor sees it ----

int numCols(const McsFormsState& fs) { return fs.mcsNumCol; }
// This counts the whole rows in the cell map: 1920 cells over 80 columns gives 24. A column count
// of 0 gives 0 rather than dividing by zero.
int usableRows(const McsFormsState& fs) { return fs.mcsNumCol > 0 ? utsCells(fs) / fs.mcsNumCol : 0; }
// The row buffers below hold MCS_MAX_TERM_COLS characters: a wider map
// (never made by mcsinit) is not edited.
bool ready(const McsFormsState& fs) { return utsCells(fs) > 0 && fs.mcsNumCol <= MCS_MAX_TERM_COLS && cuScrPtr; }

// n characters of a row from col on (n at most MCS_MAX_TERM_COLS); cells
// off the screen read as fill.
void getRow(const McsFormsState& fs, int row, int col, int n, uint8_t* buf) {
    std::memset(buf, fs.fillChar, static_cast<size_t>(n));
    cuGetText(buf, n, row, col);
}

// The map is row-major: row 2, column 5 of an 80-column map is entry 165. No bounds check is made,
// so callers keep row and column on the usable screen.
uint16_t& cellAt(McsFormsState& fs, int row, int col) {
    return fs.map[static_cast<size_t>(row) * static_cast<size_t>(numCols(fs)) + static_cast<size_t>(col)];
}
uint16_t cellAt(const McsFormsState& fs, int row, int col) {
    return fs.map[static_cast<size_t>(row) * static_cast<size_t>(numCols(fs)) + static_cast<size_t>(col)];
}
uint16_t cursorCell(const McsFormsState& fs) { return cellAt(fs, fs.mcsRow, fs.mcsCol); }

// Fields are numbered from 1 up to fieldCap, and 0 means no field. An entry of length 0 counts as
// absent here and ends the table in the scans below.
McsField* fieldOf(const McsFormsState& fs, int n) {
    if (n <= 0 || n > fs.fieldCap || !fs.mcsFields) return nullptr;
    McsField* f = &fs.mcsFields[n];
    return f->length ? f : nullptr;
}

bool numEditField(const McsFormsState& fs, const McsField& f) {
    // cellAt does no bounds check, so a field whose first cell lies off the usable screen is
    // rejected before the map is read.
    if (f.row >= usableRows(fs) || f.col >= numCols(fs)) return false;
    return mcsIsNumEditCell(cellAt(fs, f.row, f.col), 1);
}

// This bundles the insert mode and the view's language code for the mask checks.
McsEditCtx ctxOf(const McsFormsState& fs) { return mcsEditCtxOf(fs, fs.insertMode != 0, cuView().languageCode()); }

// The active window, inclusive, kept on the usable screen.
struct Win {
    int top, left, bottom, right;
};
// mcsBrow and mcsBcol are one past the window, hence the -1. Clamping keeps bottom at or below the
// last row and never above top. Example: 24 rows, mcsTrow 2, mcsBrow 30 gives top 2, bottom 23.
Win windowOf(const McsFormsState& fs) {
    Win w;
    const int rows = usableRows(fs), cols = numCols(fs);
    w.top = std::clamp<int>(fs.mcsTrow, 0, rows - 1);
    w.bottom = std::clamp<int>(fs.mcsBrow - 1, w.top, rows - 1);
    w.left = std::clamp<int>(fs.mcsTcol, 0, cols - 1);
    w.right = std::clamp<int>(fs.mcsBcol - 1, w.left, cols - 1);
    return w;
}

// The row and column are stored as int16_t and then passed to utsWrap, which may bring them back
// onto the screen.
void setCursor(McsFormsState& fs, int row, int col) {
    fs.mcsRow = static_cast<int16_t>(row);
    fs.mcsCol = static_cast<int16_t>(col);
    utsWrap(fs);
}
void toWindowFirst(McsFormsState& fs) {
    const Win w = windowOf(fs);
    setCursor(fs, w.top, w.left);
}
void toWindowLast(McsFormsState& fs) {
    const Win w = windowOf(fs);
    setCursor(fs, w.bottom, w.right);
}

// The first column after col (col itself never counts as a field start)
// that is protected or, with fieldStart, starts a field; the row's end at
// the latest.
int runEnd(const McsFormsState& fs, int row, int col, bool fieldStart) {
    // Example: an unprotected run from column 10 with a field start at 14 gives 14 when fieldStart
    // is set. Without fieldStart it runs on to the next protected cell or the row's end.
    int end = col;
    while (end < numCols(fs)) {
        const uint16_t w = cellAt(fs, row, end);
        if (w & UTS_PROTECTED) break;
        if (fieldStart && end != col && (w & UTS_FIELDSTART)) break;
        ++end;
    }
    return end;
}

// An edit at cell (the cursor's when -1) marks the current field modified
// and sets the changed mark on the start of the screen field it lies in,
// which a "changed fields only" transmission goes by. A protected start
// keeps its marks: the mark there would send the protected text as well.
void markModified(McsFormsState& fs, int cell = -1) {
    if (McsField* f = fieldOf(fs, fs.curField)) f->flags |= MCSF_MODIFIED;
    if (cell < 0) cell = utsCell(fs);
    // The walk goes back from the edited cell, clipped to the last cell, to the nearest field
    // start and stops there. If that start is protected, nothing is marked on the screen.
    for (int i = std::min(cell, utsCells(fs) - 1); i >= 0; --i) {
        if (!(fs.map[i] & UTS_FIELDSTART)) continue;
        if (!(fs.map[i] & UTS_PROTECTED)) fs.map[i] |= UTS_XMITPROT;
        return;
    }
}

// Both the fill character and a space count as blank, so FieldEnd skips trailing blanks of either
// kind.
bool blank(const McsFormsState& fs, uint8_t c) { return c == fs.fillChar || c == ' '; }

// ---- current field tracking ----

bool fieldHolds(const McsFormsState& fs, int n) {
    const McsField* f = fieldOf(fs, n);
    return f && f->row == fs.mcsRow && fs.mcsCol >= f->col && fs.mcsCol < f->col + f->length;
}

// The current field is tried first, so where definitions overlap the cursor stays in it. Otherwise
// the table is scanned in order up to its first empty entry, and 0 means no field.
int findField(const McsFormsState& fs) {
    if (fieldHolds(fs, fs.curField)) return fs.curField;
    for (int n = 1; n <= fs.fieldCap && fs.mcsFields && fs.mcsFields[n].length; ++n)
        if (fieldHolds(fs, n)) return n;
    return 0;
}

// This runs after every cursor move. It brings the cursor back on the screen, updates curField and
// prevField, works out the editable span spanFirst..spanEnd (exclusive) around the cursor, renews
// the saved text and the highlight, and places the screen cursor.
void recompute(McsFormsState& fs) {
    if (!ready(fs)) return;
    utsWrap(fs);
    const int found = findField(fs);
    if (found != fs.curField) {
        fs.prevField = fs.curField;
        fs.curField = static_cast<int16_t>(found);
    }
    // The mask checks read the current field from here.
    fs.fieldIndex = static_cast<int16_t>(found);

    const int row = fs.mcsRow, col = fs.mcsCol, cols = numCols(fs);
    const McsField* f = fieldOf(fs, found);
    // The span is kept inside the current field's columns. A field running past the row's end is
    // clipped to it and flagged pastRow, which suppresses the highlight.
    const int lo = f ? f->col : 0;
    const int hi = f ? std::min(f->col + f->length, cols) : cols;
    const bool pastRow = f && f->col + f->length > cols;
    // On a protected cell the span stays empty (first == end == col), which the status shows as
    // length 0.
    int first = col, end = col;
    if (!(cellAt(fs, row, col) & UTS_PROTECTED)) {
        // The left scan keeps a field-start cell as the span's first cell. It stops before a
        // protected cell or an SOE cell.
        while (first > lo && !(cellAt(fs, row, first) & UTS_FIELDSTART)) {
            const uint16_t left = cellAt(fs, row, first - 1);
            if ((left & UTS_PROTECTED) || (left & UTS_KIND) == UTS_SOE) break;
            --first;
        }
        // The cursor cell always belongs to the span. The scan right stops at a protected cell or
        // the next field start.
        end = col + 1;
        while (end < hi && !(cellAt(fs, row, end) & (UTS_PROTECTED | UTS_FIELDSTART))) ++end;
    }
    fs.spanFirst = static_cast<int16_t>(first);
    fs.spanEnd = static_cast<int16_t>(end);

    // The old highlight is removed first, so at most one span is highlighted at a time.
    mcsKbdUnhighlight(fs);
    if (fs.termKind != kTermKindNoHelp) {
        // mcsKbdBegin and Ctrl-F '.' set savedRow to -1, which forces a fresh save on the next
        // call.
        if (row != fs.savedRow || first != fs.savedCol) {
            // The cursor entered another field: its text is what PgUp restores.
            fs.savedRow = static_cast<int16_t>(row);
            fs.savedCol = static_cast<int16_t>(first);
            // The length is capped at the size of savedText.
            fs.savedLen = static_cast<int16_t>(std::min(end - first, MCS_MAX_TERM_COLS));
            getRow(fs, row, first, fs.savedLen, fs.savedText);
            // A new span starts a new right-justified count.
            fs.rjCount = 0;
        }
        const uint16_t start = cellAt(fs, row, first);
        // This is a span whose first cell is protected but is not a field start.
        const bool protStart = (start & UTS_PROTECTED) && !(start & UTS_FIELDSTART);
        // The highlight needs a non-empty span that fits the row, no protectStart, and a fill
        // character of '!' or above; a space or control fill gives none.
        if (end > first && !pastRow && !protStart && fs.fillChar >= '!') {
            cuHighlight(true, end - first, row, first);
            fs.hlRow = static_cast<int16_t>(row);
            fs.hlCol = static_cast<int16_t>(first);
            fs.hlLen = static_cast<int16_t>(end - first);
        }
    }
    cuSetCursor(row, col);
}

// ---- messages, status, ending ----

bool mayLeave(McsFormsState& fs) {
    // This sets the field index for the mask checks, as recompute does, never below 0. Any nonzero
    // result from the leave check keeps the cursor in the field and shows its message with a bell.
    fs.fieldIndex = static_cast<int16_t>(std::max<int>(fs.curField, 0));
    char msg[MCS_MSG_SIZE] = "";
    if (mcsLeaveFieldCheck(fs, ctxOf(fs), msg, sizeof msg) == 0) return true;
    mcsKbdMessage(fs, msg, 1);
    return false;
}

// This ends the current request. msgDone makes the status show "Wait" unless a transfer is active.
// The result is returned so callers can write "return endInput(...)".
int endInput(McsFormsState& fs, int result, int replyField) {
    mcsKbdUnhighlight(fs);
    if (!fs.xferActive) fs.msgDone = 1;
    fs.replyField = static_cast<int16_t>(replyField);
    cuSetCursor(fs.mcsRow, fs.mcsCol);
    cuRefresh();
    mcsKbdStatusRefresh(fs);
    return result;
}
int endInput(McsFormsState& fs, int result) { return endInput(fs, result, fs.curField); }

void closePage(McsFormsState& fs) {
    // A pending transfer page is sent before a key that ends or interrupts the input.
    if (fs.xferPage) utsXferPage(fs);
}

// ---- editing ----

// Puts ch at the cursor as typing does (cell kind and, off a field start,
// tab stop cleared) without moving the cursor.
void putAt(McsFormsState& fs, int ch) {
    // utsPutChar advances the cursor, so the position is restored afterwards.
    const int16_t row = fs.mcsRow, col = fs.mcsCol;
    utsPutChar(fs, ch);
    fs.mcsRow = row;
    fs.mcsCol = col;
}

// Moves the characters from the cursor one place right up to the end of
// the run (the last one is lost); with marks the tab stops and cell kinds
// go with them.
void shiftRight(McsFormsState& fs, bool fieldStart, bool marks) {
    // Example: cursor at 10, run end 15. Columns 10..14 are read and their first four characters
    // written at 11..14, so the one at 14 is lost. A run of fewer than 2 cells has nothing to
    // move.
    const int row = fs.mcsRow, col = fs.mcsCol;
    const int end = runEnd(fs, row, col, fieldStart);
    if (end - col < 2) return;
    uint8_t text[MCS_MAX_TERM_COLS];
    getRow(fs, row, col, end - col, text);
    cuPutBytes(text, end - col - 1, row, col + 1);
    if (!marks) return;
    // The walk goes right to left, so each cell takes its left neighbour's marks before that
    // neighbour is overwritten. A field-start cell passes no marks on.
    for (int c = end - 1; c > col; --c) {
        const uint16_t from = cellAt(fs, row, c - 1);
        const uint16_t carried = (from & UTS_FIELDSTART) ? 0 : static_cast<uint16_t>(from & kMarks);
        uint16_t& w = cellAt(fs, row, c);
        w = static_cast<uint16_t>((w & ~kMarks) | carried);
    }
}

void insertBlank(McsFormsState& fs, bool fieldStart, bool marks) {
    // On a protected cell nothing is inserted and nothing is marked.
    if (cursorCell(fs) & UTS_PROTECTED) return;
    shiftRight(fs, fieldStart, marks);
    putAt(fs, ' ');
    markModified(fs);
}

// The field's characters (at most MCS_FIELD_MAXTEXT) from the screen; the
// count.
int readField(const McsFormsState& fs, const McsField& f, uint8_t* text) {
    // The count is clipped to MCS_FIELD_MAXTEXT, the size of the callers' buffers.
    const int len = std::min<int>(f.length, MCS_FIELD_MAXTEXT);
    std::memset(text, fs.fillChar, static_cast<size_t>(len));
    cuGetText(text, len, f.row, f.col);
    return len;
}

// On a numeric-edit cell the field's text goes through mcsNumEdit. Elsewhere the characters up to
// the next protected cell or field start move one place left.
void deleteChar(McsFormsState& fs) {
    const int row = fs.mcsRow, col = fs.mcsCol;
    const uint16_t cell = cellAt(fs, row, col);
    if (cell & UTS_PROTECTED) return;
    McsField* f = fieldOf(fs, fs.curField);
    if (f && mcsIsNumEditCell(cell, fs.curField)) {
        uint8_t text[MCS_FIELD_MAXTEXT];
        const int len = readField(fs, *f, text);
        char msg[MCS_MSG_SIZE] = "";
        int adv = 0;
        // The checker's own message is not shown; any failure reports a fixed text and leaves the
        // screen unchanged.
        if (mcsNumEdit(ctxOf(fs), f, text, col - f->col, MCS_KEY_DELETE, &adv, msg, sizeof msg) != 0) {
            mcsKbdMessage(fs, "Invalid Field!", 1);
            return;
        }
        cuPutBytes(text, len, f->row, f->col);
        return;
    }
    const int end = runEnd(fs, row, col, true);
    uint8_t text[MCS_MAX_TERM_COLS];
    const int n = end - col;
    getRow(fs, row, col, n, text);
    // The shift stops at the last non-fill character. Example: fill '_' and "AB C__" from the
    // cursor: last = 3, "B C" moves left, cell 3 becomes fill and 4 bytes are written. When last
    // is 0, only the cursor cell is cleared.
    int last = n - 1;
    while (last > 0 && text[last] == fs.fillChar) --last;
    if (last > 0) std::memmove(text, text + 1, static_cast<size_t>(last));
    text[std::max(last, 0)] = fs.fillChar;
    cuPutBytes(text, std::max(last, 0) + 1, row, col);
    markModified(fs);
}

void restoreSaved(McsFormsState& fs) {
    // The saved text goes back to the row and column where recompute captured it. A savedRow of -1
    // means nothing is saved.
    if (fs.savedRow >= 0 && fs.savedLen > 0) cuPutBytes(fs.savedText, fs.savedLen, fs.savedRow, fs.savedCol);
    recompute(fs);
}

void eraseDisplay(McsFormsState& fs) {
    // The cursor goes to the window's top-left before the erase.
    toWindowFirst(fs);
    utsEraseDisplay(fs);
    recompute(fs);
}

// mcsCheckTyped decides the outcome: ignore the key, refuse it with a message (rc < 0), report
// that it rewrote the numeric field's text (EDITED), or hand back in typed the character to place.
void typeChar(McsFormsState& fs, int32_t key) {
    const uint16_t cell = cursorCell(fs);
    McsField* f = fieldOf(fs, fs.curField);
    const bool numEdit = f && mcsIsNumEditCell(cell, fs.curField);
    uint8_t text[MCS_FIELD_MAXTEXT];
    int len = 0;
    if (numEdit) len = readField(fs, *f, text);
    int typed = 0, adv = 1;
    char msg[MCS_MSG_SIZE] = "";
    // This is the cursor's offset within the field, which is used only for numeric-edit fields.
    const int rc = mcsCheckTyped(ctxOf(fs), key, cell, f, numEdit ? text : nullptr, numEdit ? fs.mcsCol - f->col : 0,
                                 &typed, &adv, msg, sizeof msg);
    if (rc == MCS_TYPE_IGNORED) return;
    if (rc < 0) {
        mcsKbdMessage(fs, msg, 1);
        return;
    }
    if (rc == MCS_TYPE_EDITED) {
        cuPutBytes(text, len, f->row, f->col);
        markModified(fs);
        const int to = fs.mcsCol + adv;
        // A move that stays inside the field is made at once. One that passes the field's end
        // needs the leave check, and if the check refuses, the cursor stays.
        if (adv != 0 && (to < f->col + f->length || mayLeave(fs))) setCursor(fs, fs.mcsRow, to);
        recompute(fs);
        return;
    }
    const int row = fs.mcsRow, first = fs.spanFirst, n = fs.spanEnd - fs.spanFirst;
    // Right justification applies only while the cursor is on the span's first cell.
    if ((cell & UTS_RIGHT) && fs.mcsCol == first && n > 0) {
        // Right-justified entry: the text moves left under the cursor, which
        // stays on the first cell until the field has been typed full.
        uint8_t buf[MCS_MAX_TERM_COLS];
        getRow(fs, row, first, n, buf);
        // Example: span of 5 holding "__123", typing 4 gives "_1234".
        std::memmove(buf, buf + 1, static_cast<size_t>(n - 1));
        buf[n - 1] = static_cast<uint8_t>(typed);
        cuPutBytes(buf, n, row, first);
        markModified(fs);
        // rjCount counts the characters typed into the span. After n of them the cursor moves just
        // past the span and the count restarts.
        if (++fs.rjCount >= n) {
            fs.rjCount = 0;
            setCursor(fs, row, first + n);
        }
        recompute(fs);
        return;
    }
    // The cell is taken before utsPutChar moves the cursor, so the changed mark goes to the field
    // of the typed cell and not of the next one.
    const int typedAt = utsCell(fs);
    // Insert mode shifts up to the next field start or protected cell and carries the marks along.
    if (fs.insertMode) shiftRight(fs, true, true);
    utsPutChar(fs, typed);
    markModified(fs, typedAt);
    recompute(fs);
}

// ---- keys that end the input ----

bool isFunctionKey(int32_t key) {
    // Each range admits only codes whose low byte is 0. In the last range, MCSK_PROG_Y is
    // excluded.
    if (key >= 0x3B00 && key <= 0x4400 && (key & 0xFF) == 0) return true;     // F1-F10
    if (key >= 0x5400 && key <= 0x5D00 && (key & 0xFF) == 0) return true;     // Shift-F1-F10
    if (key >= 0x8500 && key <= 0x8800 && (key & 0xFF) == 0) return true;     // F11, F12, Shift-F11, Shift-F12
    if (key >= 0xF200 && key <= 0xFB00 && (key & 0xFF) == 0) return key != MCSK_PROG_Y;
    return false;
}

bool isTransmitKey(const McsFormsState& fs, int32_t key) {
    // keyChar is an extra transmit key; a keyChar of 0 adds none.
    return key == MCSK_XMIT_CHAR || key == MCSK_PGDN || key == MCSK_TRANSMIT || (fs.keyChar != 0 && key == fs.keyChar);
}

// A refused leave check returns 0 and the input goes on. Clearing lastKey means the next request's
// first Home is not taken as a repeated Home.
int transmit(McsFormsState& fs) {
    closePage(fs);
    if (!mayLeave(fs)) return 0;
    fs.curKey = 0;
    fs.lastKey = 0;
    // With this option the cursor is sent from the last usable cell.
    if (fs.termOptions & MCSO_XMIT_LASTCELL) setCursor(fs, usableRows(fs) - 1, numCols(fs) - 1);
    // The session is flagged only when its terminal is this very forms state.
    if (chSessPtr && chSessPtr->term && static_cast<const McsFormsState*>(chSessPtr->term) == &fs) chSessPtr->transmitted = 1;
    // Every transmit key ends the input as Transmit: the forms cycle knows
    // no other code for it.
    return endInput(fs, MCSK_TRANSMIT);
}

// DoHelp gets the key first, and a positive result means help served it and the input goes on. The
// DoHelp shown returns -1, so every function key ends the input with its own code.
int functionKey(Run& r, int32_t key) {
    McsFormsState& fs = r.fs;
    closePage(fs);
    fs.curKey = key;
    if (DoHelp(fs, r.wait, 0) > 0) return 0;
    return endInput(fs, key);
}

int escapeKey(McsFormsState& fs) {
    closePage(fs);
    // Pending unsolicited messages are shown instead of ending the input, when the hook shows any.
    if (ops->unsolCount(fs) > 0 && ops->unsolShow(fs) > 0) return 0;
    return endInput(fs, MCSK_MSGKEY);
}

// The explicit flag is 1 here, and the result is not used.
void help(Run& r) { DoHelp(r.fs, r.wait, 1); }

// ---- menu line ----

int menuItems(const McsFormsState& fs, int row, uint8_t* text) {
    const int cols = numCols(fs);
    std::memset(text, ' ', static_cast<size_t>(cols));
    cuGetText(text, cols, row, 0);   // cols <= MCS_MAX_TERM_COLS (ready)
    int last = cols - 1;
    while (last >= 0 && text[last] == ' ') --last;
    return last < 0 ? 0 : last / MCS_MENU_ITEM_COLS + 1;
}

// This highlights or clears the current item's cells, clipped at the row's end. It does nothing
// when no item is selected.
void menuShow(McsFormsState& fs, int row, bool on) {
    if (fs.menuItem < 0) return;
    const int col = fs.menuItem * MCS_MENU_ITEM_COLS;
    const int len = std::min(MCS_MENU_ITEM_COLS, numCols(fs) - col);
    cuHighlight(on, len, row, col);
}

// A result of 0 cancels and brings back the field highlight. Any other result ends the input with
// a reply field of item + 1, the 1-based item number, read before menuItem is reset.
int menuEnd(McsFormsState& fs, int row, int result) {
    const int item = fs.menuItem;
    menuShow(fs, row, false);
    fs.menuItem = -1;
    if (result == 0) {
        recompute(fs);  // cancelled: back to the fields
        return 0;
    }
    return endInput(fs, result, item + 1);
}

int menuStart(McsFormsState& fs, int item) {
    // A popup hook that takes the menu ends the work here. Without a menu row, or with an empty
    // one, the input ends at once with MCSK_R_MENU and the current field as reply.
    if (ops->menuPopup(fs) > 0) return 0;
    const int row = ops->menuRow(fs);
    uint8_t text[MCS_MAX_TERM_COLS];
    const int n = row >= 0 && row < usableRows(fs) ? menuItems(fs, row, text) : 0;
    if (n == 0) return endInput(fs, MCSK_R_MENU);
    mcsKbdUnhighlight(fs);
    fs.menuItem = static_cast<int16_t>(std::clamp(item, 0, n - 1));
    menuShow(fs, row, true);
    return 0;
}

// While menuItem is 0 or more, every key comes here. The row's text is read again for each key, so
// items that vanish end the menu.
int menuKey(McsFormsState& fs, int32_t key) {
    const int row = ops->menuRow(fs);
    uint8_t text[MCS_MAX_TERM_COLS];
    const int n = row >= 0 && row < usableRows(fs) ? menuItems(fs, row, text) : 0;
    if (n == 0) {
        fs.menuItem = -1;
        return endInput(fs, MCSK_R_MENU);
    }
    // The selected item may now lie past the row's end, so it is pulled back to the last item.
    int item = std::min<int>(fs.menuItem, n - 1);
    switch (key) {
    case MCSK_LEFT:
    case MCSK_BACKSPACE:
    // Moves wrap around: left from item 0 goes to item n-1.
    case MCSK_BACKTAB: item = (item + n - 1) % n; break;
    case MCSK_RIGHT:
    case MCSK_TAB: item = (item + 1) % n; break;
    case MCSK_HOME: item = 0; break;
    case MCSK_END: item = n - 1; break;
    case MCSK_CLICK:
        // A click off the menu row cancels. A click on it only moves the selection to the item
        // under the mouse.
        if (cuScrPtr->mouseRow != row) return menuEnd(fs, row, 0);
        item = std::clamp(cuScrPtr->mouseCol / MCS_MENU_ITEM_COLS, 0, n - 1);
        break;
    case MCSK_RETURN:
    case MCSK_XMIT_CHAR:
    case MCSK_DOWN:
    case MCSK_TRANSMIT:
    case MCSK_DBLCLICK: return menuEnd(fs, row, MCSK_R_MENU);
    case MCSK_ESCAPE:
    case MCSK_MSGKEY:
    case MCSK_RDBLCLICK: return menuEnd(fs, row, 0);
    default:
        // The letter is upper-cased and looked for in each item's cells. The first item holding it
        // is picked and ends the menu; with no match the bell sounds.
        if (key > 0 && key < 0x80 && std::isalnum(key)) {
            const int c = std::toupper(key);
            for (int i = 0; i < n; ++i) {
                const int from = i * MCS_MENU_ITEM_COLS;
                const int len = std::min(MCS_MENU_ITEM_COLS, numCols(fs) - from);
                if (std::memchr(text + from, c, static_cast<size_t>(len))) {
                    menuShow(fs, row, false);
                    fs.menuItem = static_cast<int16_t>(i);
                    return menuEnd(fs, row, MCSK_R_MENU);
                }
            }
            cuBell();
            return 0;
        }
        // Function keys and MCSK_PROG_Y end the menu with the key itself as the result. Other keys
        // are ignored.
        if (isFunctionKey(key) || key == MCSK_PROG_Y) return menuEnd(fs, row, key);
        return 0;
    }
    menuShow(fs, row, false);
    fs.menuItem = static_cast<int16_t>(item);
    menuShow(fs, row, true);
    return 0;
}

// ---- mouse ----

// The clicked cell, when it lies on the usable screen.
bool clickedCell(const McsFormsState& fs, int* row, int* col) {
    *row = cuScrPtr->mouseRow;
    *col = cuScrPtr->mouseCol;
    // Clicks outside the usable screen are ignored by the callers.
    return *row >= 0 && *row < usableRows(fs) && *col >= 0 && *col < numCols(fs);
}

int click(Run& r, int32_t key) {
    McsFormsState& fs = r.fs;
    int row = 0, col = 0;
    if (!clickedCell(fs, &row, &col)) return 0;
    // A right click moves the cursor without the leave check and then asks for help there.
    if (key == MCSK_RCLICK || key == MCSK_RDBLCLICK) {
        setCursor(fs, row, col);
        recompute(fs);
        help(r);
        return 0;
    }
    if (!mayLeave(fs)) return 0;
    setCursor(fs, row, col);
    recompute(fs);
    // A double click transmits without going through transmit(), so the transfer page is not
    // closed first.
    if (key == MCSK_DBLCLICK) return endInput(fs, MCSK_TRANSMIT);
    // A single click on the menu row opens the menu at the clicked item.
    if (row == ops->menuRow(fs)) return menuStart(fs, col / MCS_MENU_ITEM_COLS);
    return 0;
}

// ---- the key table ----

void nextRow(McsFormsState& fs) {
    const Win w = windowOf(fs);
    // The cursor goes to the window's left column on the next row, wrapping from the window's
    // bottom to its top.
    setCursor(fs, fs.mcsRow + 1 > w.bottom ? w.top : fs.mcsRow + 1, w.left);
    recompute(fs);
}

void backspace(McsFormsState& fs) {
    // The leave check is needed only when the cursor is at the span's start, since moving left
    // from there leaves the field.
    if (fs.mcsCol == fs.spanFirst && !mayLeave(fs)) return;
    // This is judged before the move. From a field start or column 0 the key only moves the
    // cursor.
    const bool onlyMove = (cursorCell(fs) & UTS_FIELDSTART) || fs.mcsCol == 0;
    mcsKbdMove(fs, McsMotion::Left);
    if (onlyMove || (cursorCell(fs) & UTS_PROTECTED)) return;
    // With MCSO_BS_BLANK the character left of the cursor is blanked in place. Otherwise it is
    // deleted and the rest of the run closes up.
    if (fs.termOptions & MCSO_BS_BLANK) {
        putAt(fs, ' ');
        markModified(fs);
    } else {
        deleteChar(fs);
    }
}

void homeKey(McsFormsState& fs) {
    // The first Home goes to the span's start. A Home right after Home, or one already at the
    // span's start, goes to the window's first cell after the leave check.
    if (fs.lastKey != MCSK_HOME && fs.mcsCol != fs.spanFirst) {
        mcsKbdMove(fs, McsMotion::FieldHome);
        return;
    }
    if (!mayLeave(fs)) return;
    toWindowFirst(fs);
    recompute(fs);
}

void lastField(McsFormsState& fs) {
    toWindowFirst(fs);
    const int row = fs.mcsRow, col = fs.mcsCol;
    utsBackTab(fs);
    // If a back-tab from the window's first cell leaves the cursor where it was, it goes to the
    // window's last cell instead.
    if (fs.mcsRow == row && fs.mcsCol == col) toWindowLast(fs);
    recompute(fs);
}

void endKey(McsFormsState& fs) {
    const int16_t row = fs.mcsRow, col = fs.mcsCol;
    mcsKbdMove(fs, McsMotion::FieldEnd);
    // Only an End that finds the cursor already at the end of the text goes on to the last field.
    if (fs.mcsRow != row || fs.mcsCol != col) return;
    if (!mayLeave(fs)) return;
    lastField(fs);
}

void windowLastBackTab(McsFormsState& fs) {
    toWindowLast(fs);
    utsBackTab(fs);
    recompute(fs);
}

int dispatch(Run& r, int32_t key) {
    McsFormsState& fs = r.fs;
    // The transmit keys are tested before everything else, so a keyChar that is also a function
    // key or control key still transmits. A return of 0 keeps the input going, -1 means the
    // connection is gone, and anything else ends it.
    if (isTransmitKey(fs, key)) return transmit(fs);
    if (isFunctionKey(key)) return functionKey(r, key);
    switch (key) {
    case MCSK_GONE: return -1;
    case MCSK_TAB:
        if (mayLeave(fs)) mcsKbdMove(fs, McsMotion::Tab);
        return 0;
    case MCSK_BACKTAB:
    case MCSK_CTRL_R:
        if (mayLeave(fs)) mcsKbdMove(fs, McsMotion::BackTab);
        return 0;
    case MCSK_RETURN:
        if (fs.endOnReturn) return transmit(fs);
        nextRow(fs);
        return 0;
    case MCSK_CTRL_J:
        // This records the reply field without ending the input.
        fs.replyField = fs.curField;
        nextRow(fs);
        return 0;
    case MCSK_BACKSPACE: backspace(fs); return 0;
    case MCSK_DELETE:
    case MCSK_CTRL_Y: deleteChar(fs); return 0;
    case MCSK_INSERT:
    case MCSK_CTRL_W:
        // MCSO_BS_BLANK turns Insert from a mode toggle into inserting one blank.
        if (fs.termOptions & MCSO_BS_BLANK) insertBlank(fs, true, true);
        else fs.insertMode = fs.insertMode ? 0 : 1;
        return 0;
    // Ctrl-V's blank pushes text across field starts up to the next protected cell and leaves the
    // marks in place.
    case MCSK_CTRL_V: insertBlank(fs, false, false); return 0;
    case MCSK_CTRL_E:
    case MCSK_ERASEFLD1:
    case MCSK_ERASEFLD2:
        utsEraseField(fs);
        markModified(fs);
        return 0;
    case MCSK_ERASEDISP: eraseDisplay(fs); return 0;
    case MCSK_CTRL_T: {
        // The cell is taken before utsPutChar moves the cursor, so the stop is set on the cell
        // that got the space.
        uint16_t& w = fs.map[static_cast<size_t>(utsCell(fs))];
        utsPutChar(fs, ' ');
        w |= UTS_TABSTOP;   // after the space: showing it clears the stop
        recompute(fs);
        return 0;
    }
    case MCSK_CTRL_O:
    case MCSK_SOE: {
        uint16_t& w = fs.map[static_cast<size_t>(utsCell(fs))];
        // The cell kind becomes SOE before the character is written. recompute's left scan stops
        // at such a cell.
        w = static_cast<uint16_t>((w & ~UTS_KIND) | UTS_SOE);
        utsPutChar(fs, 0x1E);
        recompute(fs);
        return 0;
    }
    case MCSK_CTRL_D: utsDupLine(fs); recompute(fs); return 0;
    case MCSK_CTRL_K: utsDeleteLine(fs); recompute(fs); return 0;
    case MCSK_CTRL_L: utsInsertLine(fs); recompute(fs); return 0;
    case MCSK_CTRL_N:
        if (mayLeave(fs)) windowLastBackTab(fs);
        return 0;
    case MCSK_CTRL_B:
        if (mayLeave(fs)) {
            toWindowFirst(fs);
            recompute(fs);
        }
        return 0;
    case MCSK_HOME: homeKey(fs); return 0;
    case MCSK_END: endKey(fs); return 0;
    case MCSK_UP:
        if (!mayLeave(fs)) return 0;
        if (fs.mcsRow > windowOf(fs).top) mcsKbdMove(fs, McsMotion::Up);
        else mcsKbdMove(fs, McsMotion::BackTab);
        return 0;
    case MCSK_DOWN:
        if (mayLeave(fs)) mcsKbdMove(fs, McsMotion::Down);
        return 0;
    case MCSK_LEFT:
        if (fs.mcsCol == fs.spanFirst && !mayLeave(fs)) return 0;
        mcsKbdMove(fs, McsMotion::Left);
        return 0;
    case MCSK_RIGHT:
        if (fs.mcsCol >= fs.spanEnd - 1 && !mayLeave(fs)) return 0;
        mcsKbdMove(fs, McsMotion::Right);
        return 0;
    case MCSK_PGUP: restoreSaved(fs); return 0;
    case MCSK_ESCAPE:
    case MCSK_MSGKEY: return escapeKey(fs);
    case MCSK_XFERPAGE: utsXferPage(fs); return 0;
    case MCSK_MENU: return menuStart(fs, 0);
    case MCSK_CTRL_A:
    case MCSK_CTRL_C: return endInput(fs, MCSK_R_CANCEL);
    // The next key is read as a command by command().
    case MCSK_CTRL_F: fs.cmdWait = 1; return 0;
    case MCSK_CLICK:
    case MCSK_DBLCLICK:
    case MCSK_RCLICK:
    case MCSK_RDBLCLICK: return click(r, key);
    default: typeChar(fs, key); return 0;
    }
}

// Function keys reached by Ctrl-F letters.
struct CmdKey {
    char letter;
    int32_t key;
};
// Ctrl-F followed by one of these characters sends the paired function key. Digits 1 to 9 are
// worked out in command.
constexpr CmdKey kCmdKeys[] = {
    {'0', 0x4400}, {'a', 0xFA00}, {'e', 0xF200}, {'r', 0xF300}, {'t', 0xF400}, {'y', 0xF500}, {'u', 0xF600},
    {'i', 0xF700}, {'o', 0xF800}, {'p', 0xF900}, {'s', 0xFB00}, {'q', MCSK_F11}, {'w', MCSK_F12},
};

int command(Run& r, int32_t key) {
    McsFormsState& fs = r.fs;
    // Digits step the key code by 0x100 from MCSK_F1: '3' gives MCSK_F1 + 0x200.
    if (key >= '1' && key <= '9') return functionKey(r, MCSK_F1 + (key - '1') * 0x100);
    for (const CmdKey& c : kCmdKeys)
        if (key == c.letter) return functionKey(r, c.key);
    // The table letters are checked first, so a keyChar equal to one of them acts as a function
    // key here.
    if (isTransmitKey(fs, key) || key == MCSK_RETURN) return transmit(fs);
    switch (key) {
    case MCSK_GONE: return -1;
    case MCSK_BACKSPACE: restoreSaved(fs); return 0;
    case MCSK_ESCAPE:
    case MCSK_CTRL_F: return 0;
    case '.':
    case 'P':
        mcsKbdUnhighlight(fs);
        // The saved text is dropped, so the following recompute saves the current span afresh.
        fs.savedRow = -1;
        recompute(fs);
        return 0;
    case '/':
    case '?':
    case 'H':
    case 'h': help(r); return 0;
    case 'B':
    case 'b': mcsKbdMove(fs, McsMotion::FieldHome); return 0;
    case 'N':
    case 'n': mcsKbdMove(fs, McsMotion::FieldEnd); return 0;
    case 'C':
    case 'c': utsXferPage(fs); return 0;
    case 'M':
    case 'm': return escapeKey(fs);
    case 'Z':
    case 'z': eraseDisplay(fs); return 0;
    case 'D':
    case 'd':
        mcsKbdDump(fs, r.exits);
        mcsKbdMessage(fs, "Dumped!", 0);
        return 0;
    case MCSK_HOME:
        if (mayLeave(fs)) {
            toWindowFirst(fs);
            recompute(fs);
        }
        return 0;
    case MCSK_END: windowLastBackTab(fs); return 0;
    case MCSK_INSERT: utsDupLine(fs); recompute(fs); return 0;
    case MCSK_CTRL_A:
    case MCSK_CTRL_C: return endInput(fs, MCSK_R_CANCEL);
    default: {
        char msg[MCS_MSGLINE_SIZE];
        // An unknown key is reported in hex, e.g. key 0x21 gives "ESC x21!".
        std::snprintf(msg, sizeof msg, "ESC x%2.2x!", static_cast<unsigned>(key));
        mcsKbdMessage(fs, msg, 1);
        return 0;
    }
    }
}

uint8_t exitCode(const McsExitCodes& exits, int field) {
    // The codes are indexed from field 1. Field 0, a field past count, or a missing table gives 0.
    if (!exits.code || field < 1 || field > exits.count) return 0;
    return exits.code[field - 1];
}

// After a key that did not end the input: a field that was left is
// reformatted, and the exit codes may end the input.
int afterKey(Run& r, int before) {
    McsFormsState& fs = r.fs;
    // The key is recorded as lastKey only when it did not end the input, which homeKey relies on.
    fs.lastKey = fs.curKey;
    if (fs.curField != before) {
        McsField* prev = fieldOf(fs, before);
        // A modified numeric-edit field that was just left is passed to mcsCheckMask. Its message
        // is not shown.
        if (prev && (prev->flags & MCSF_MODIFIED) && numEditField(fs, *prev)) {
            char msg[MCS_MSG_SIZE] = "";
            mcsCheckMask(ctxOf(fs), prev, msg, sizeof msg, true);
        }
        const uint8_t left = exitCode(r.exits, before);
        // Exit code 'L' on the field left, or 'X' when it was modified, brings the cursor back
        // onto that field's last cell and ends the input.
        if (prev && ((left == 'X' && (prev->flags & MCSF_MODIFIED)) || left == 'L')) {
            // Example: field at column 70 with length 20 on 80 columns gives column 79.
            setCursor(fs, prev->row, std::min(prev->col + prev->length - 1, numCols(fs) - 1));
            recompute(fs);
            return endInput(fs, MCSK_R_FIELDEXIT);
        }
        // Exit code 'E' on the field entered ends the input as well.
        if (exitCode(r.exits, fs.curField) == 'E') return endInput(fs, MCSK_R_FIELDEXIT);
    }
    cuRefresh();
    mcsKbdStatusRefresh(fs);
    return 0;
}

// The order is fixed: a lost connection, an unready screen, the help window, the open menu, then
// the command or key dispatch.
int keyWith(McsFormsState& fs, int32_t key, const McsExitCodes& exits, int wait) {
    // The connection is gone: the forms state may be gone with it.
    if (key == MCSK_GONE) return -1;
    if (!ready(fs)) return 0;
    // The help window is the editor while it is up.
    if (mcsHelpUp(fs)) {
        const int rc = mcsHelpKey(fs, key);
        mcsKbdStatusRefresh(fs);
        return rc;
    }
    Run r{fs, exits, wait};
    // Each key clears the message line, so a message lasts until the next key.
    fs.msgLine[0] = 0;
    fs.curKey = key;
    if (fs.menuItem >= 0) {
        const int rc = menuKey(fs, key);
        if (rc == 0) mcsKbdStatusRefresh(fs);
        return rc;
    }
    // Transmit keys skip this recompute.
    if (!isTransmitKey(fs, key)) recompute(fs);
    // This is taken after the recompute, so afterKey sees only the field changes made by the key
    // itself.
    const int before = fs.curField;
    int rc;
    if (fs.cmdWait) {
        fs.cmdWait = 0;
        rc = command(r, key);
    } else {
        rc = dispatch(r, key);
    }
    if (rc != 0) return rc;
    return afterKey(r, before);
}

}  // namespace

// ---- public ----

void mcsKbdSetOps(const McsKbdOps* table) { ops = table ? table : &kDefaultOps; }
const McsKbdOps& mcsKbdOps() { return *ops; }

int mcsKeyboard(McsFormsState& fs, int wait, const McsExitCodes& exits) {
    // Typed-ahead input transmits at once, without reading a key.
    if (ops->typedAhead(fs)) return MCSK_TRANSMIT;
    for (;;) {
        if (!cuScrPtr) return -1;
        // Without wait, the loop returns 0 as soon as the queue is empty.
        if (!wait && !cuKeyQueue(CU_KQ_PEEK_AVAIL)) return 0;
        const int32_t key = cuKeyQueue(CU_KQ_GET);
        // Whether help was up is taken before the key, so the key that closes it can be detected.
        const bool help = mcsHelpUp(fs);
        const int rc = keyWith(fs, key, exits, wait);
        if (rc != 0) return rc;
        // A list window closed: its result is the pending key, and the keys
        // after it are the next request's.
        if (help && !mcsHelpUp(fs) && fs.sKey) return 0;
    }
}

// This handles a single key as if the caller were waiting.
int mcsKbdKey(McsFormsState& fs, int32_t key, const McsExitCodes& exits) { return keyWith(fs, key, exits, 1); }

void mcsKbdMenuPick(McsFormsState& fs, int item) {
    // The item is used as the reply field as given, not plus 1 as in menuEnd, and the result is
    // kept in sKey.
    fs.menuItem = -1;
    fs.sKey = endInput(fs, MCSK_R_MENU, item);
}

// This resets the per-request state. A savedRow of -1 forces a fresh save, and the None motion
// only recomputes.
void mcsKbdBegin(McsFormsState& fs) {
    fs.cmdWait = 0;
    fs.menuItem = -1;
    fs.msgLine[0] = 0;
    fs.savedRow = -1;
    fs.rjCount = 0;
    mcsKbdMove(fs, McsMotion::None);
}

void mcsKbdMove(McsFormsState& fs, McsMotion motion) {
    if (!ready(fs)) return;
    // Up, Down, Left and Right wrap inside the active window. Left from its top-left goes to its
    // bottom-right.
    const Win w = windowOf(fs);
    switch (motion) {
    case McsMotion::None: break;
    case McsMotion::Tab: utsTab(fs); break;
    case McsMotion::BackTab: utsBackTab(fs); break;
    case McsMotion::FieldHome:
        recompute(fs);
        setCursor(fs, fs.mcsRow, fs.spanFirst);
        break;
    case McsMotion::FieldEnd: {
        recompute(fs);
        // The cursor goes just past the last non-blank character, never beyond the span's last
        // cell. For a span of 10: "AB" and blanks gives first+2, a full span gives first+9, and an
        // all-blank span gives first.
        const int first = fs.spanFirst, n = fs.spanEnd - fs.spanFirst;
        if (n <= 0) break;
        uint8_t text[MCS_MAX_TERM_COLS];
        getRow(fs, fs.mcsRow, first, n, text);
        int last = n - 1;
        while (last >= 0 && blank(fs, text[last])) --last;
        setCursor(fs, fs.mcsRow, first + std::min(last + 1, n - 1));
        break;
    }
    case McsMotion::Up: setCursor(fs, fs.mcsRow > w.top ? fs.mcsRow - 1 : w.bottom, fs.mcsCol); break;
    case McsMotion::Down: setCursor(fs, fs.mcsRow < w.bottom ? fs.mcsRow + 1 : w.top, fs.mcsCol); break;
    case McsMotion::Left:
        if (fs.mcsCol > w.left) setCursor(fs, fs.mcsRow, fs.mcsCol - 1);
        else setCursor(fs, fs.mcsRow > w.top ? fs.mcsRow - 1 : w.bottom, w.right);
        break;
    case McsMotion::Right:
        if (fs.mcsCol < w.right) setCursor(fs, fs.mcsRow, fs.mcsCol + 1);
        else setCursor(fs, fs.mcsRow < w.bottom ? fs.mcsRow + 1 : w.top, w.left);
        break;
    }
    recompute(fs);
}

void mcsKbdUnhighlight(McsFormsState& fs) {
    // This clears only what recompute recorded, then forgets it.
    if (fs.hlRow >= 0 && fs.hlLen > 0) cuHighlight(false, fs.hlLen, fs.hlRow, fs.hlCol);
    fs.hlRow = -1;
    fs.hlLen = 0;
}

void mcsKbdMessage(McsFormsState& fs, const char* text, int bell) {
    // The text is truncated to msgLine, and null counts as empty. Without a showMessage hook it
    // goes to the log as a "#" line and the bell sounds on request.
    std::snprintf(fs.msgLine, sizeof fs.msgLine, "%s", text ? text : "");
    if (fs.showMessage) {
        fs.showMessage(fs, fs.msgLine, bell);
    } else {
        logPrintf("#mcsKbd: message [%s]\n", fs.msgLine);
        if (bell) cuBell();
    }
    mcsKbdStatusRefresh(fs);
}

void mcsKbdStatusText(const McsFormsState& fs, McsKbdStatus* out) {
    if (!out) return;
    *out = McsKbdStatus{};
    // The cursor is shown 1-based with two digits: row 2, column 11 gives "03,12".
    std::snprintf(out->cursor, sizeof out->cursor, "%.2d,%.2d", fs.mcsRow + 1, fs.mcsCol + 1);
    char word[8];
    if (fs.msgDone) std::snprintf(word, sizeof word, "Wait");
    else if (fs.insertMode) std::snprintf(word, sizeof word, "Ins ");
    else std::snprintf(word, sizeof word, "W%2.2d ", fs.stk % 100);
    // The mode word is "Wait" after an ending, "Ins" in insert mode, otherwise W with stk modulo
    // 100. The span length follows, never below 0.
    std::snprintf(out->mode, sizeof out->mode, "%4s %3d ", word, std::max(fs.spanEnd - fs.spanFirst, 0));
    std::snprintf(out->message, sizeof out->message, "%s", fs.msgLine);
    const int n = ops->unsolCount(fs);
    if (n > 0) std::snprintf(out->msgs, sizeof out->msgs, " : %d Msg(s) avail", n);
    // The Ctrl-F prompt shows only on screens of at most MCS_CMD_PROMPT_ROWS rows.
    if (fs.cmdWait && fs.mcsNumRow <= MCS_CMD_PROMPT_ROWS) std::snprintf(out->command, sizeof out->command, " Ctrl-F ? ");
    McsHelpView view{};
    if (mcsHelpView(fs, &view) && view.lines > 0)
        std::snprintf(out->list, sizeof out->list, "Line %d of %d", view.selected + 1, view.lines);
    // With the cursor off the map, kind and upshift are left empty.
    if (utsCells(fs) <= 0 || fs.mcsRow < 0 || fs.mcsRow >= usableRows(fs) || fs.mcsCol < 0 || fs.mcsCol >= numCols(fs))
        return;
    const uint16_t cell = cursorCell(fs);
    const McsField* f = fieldOf(fs, fs.curField);
    const uint32_t flags = f ? f->flags : 0;
    const char* kind;
    // The cell's bits decide first, with both bits meaning numeric edit. Only a cell with neither
    // bit falls back on the field's flags.
    if ((cell & (UTS_ALPHA | UTS_NUMERIC)) == (UTS_ALPHA | UTS_NUMERIC)) kind = "NumEd";
    else if (cell & UTS_NUMERIC) kind = (flags & MCSF_LEFTNUM) ? "Num L" : "Num";
    else if (cell & UTS_ALPHA) kind = (flags & MCSF_RIGHT) ? "Alph R" : "Alpha";
    else if (flags & MCSF_LEFTNUM) kind = "Num L";
    else if (flags & MCSF_NUMERIC) kind = "Num";
    else if (flags & MCSF_RIGHT) kind = "AlNumR";
    else kind = "AlNum";
    std::snprintf(out->kind, sizeof out->kind, "%s", kind);
    if (cell & UTS_UPSHIFT) std::snprintf(out->upshift, sizeof out->upshift, "Upr ");
}

void mcsKbdStatusRefresh(const McsFormsState&) {
    if (cuCurSlot >= 0) cuView().statusUpdate(cuCurSlot);
}

int mcsKbdDump(const McsFormsState& fs, const McsExitCodes& exits) {
    const char* path = ops->dumpPath();
    if (!path) return -1;
    // The first pass truncates the file and writes the screen geometry. The field table is then
    // appended by a second open.
    std::FILE* f = std::fopen(path, "w");
    if (!f) return -1;
    std::fprintf(f, "mcsNumRow=%3d, mcsNumCol=%3d\n", fs.mcsNumRow, fs.mcsNumCol);
    std::fprintf(f, "mcsTrow  =%3d, mcsTcol  =%3d\n", fs.mcsTrow, fs.mcsTcol);
    std::fprintf(f, "mcsBrow  =%3d, mcsBcol  =%3d\n", fs.mcsBrow, fs.mcsBcol);
    std::fprintf(f, "mcsRow   =%3d, mcsCol   =%3d\n", fs.mcsRow, fs.mcsCol);
    std::fprintf(f, "\n");
    std::fclose(f);
    f = std::fopen(path, "a");
    if (!f) return -1;
    std::fprintf(f, "\nField table current is %d\n", fs.curField);
    for (int n = 1; n <= fs.fieldCap && fs.mcsFields && fs.mcsFields[n].length; ++n) {
        const McsField& fld = fs.mcsFields[n];
        // The help name has no terminator: the precision bounds the read.
        std::fprintf(f, "%3d (%2.2d,%2.2d) : %3d Help= %8.8s", n, fld.row, fld.col, fld.length, fld.help);
        // The exit code column appears only when a code table exists; a code of 0 prints as a
        // space.
        if (exits.code) {
            const uint8_t c = exitCode(exits, n);
            std::fprintf(f, "Crs '%c'", c ? c : ' ');
        }
        // MCSF_DECPT holds the field's decimal count; 0 prints nothing.
        const int decimals = static_cast<int>((fld.flags & MCSF_DECPT) >> MCSF_DECPT_SHIFT);
        if (decimals) std::fprintf(f, " decpt=%d", decimals);
        std::fprintf(f, "\n");
    }
    // The result is -1 when any write to the appended part fails or the final close fails.
    const bool ok = std::ferror(f) == 0;
    return std::fclose(f) == 0 && ok ? 0 : -1;
}
