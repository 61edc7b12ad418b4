// UTS input: what a block-mode terminal sends when the operator transmits a
// screen the host painted as a UTS stream. The text runs from the last
// start-of-entry mark before the cursor up to the cursor, introduced by the
// start position, with a field control sequence (FCC) for every field it
// enters, tabs for empty tab stops and one substitute character for each
// protected stretch it skips.
#include "term/uts.h"

#include "common/codes.h"
#include "common/log.h"
#include "core/cuscr.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t NUL = 0x00, DLE = 0x10, HT = 0x09, CR = 0x0D, SO = 0x0E, SI = 0x0F, SUB = 0x1A, ESC = 0x1B,
                  VT = 0x0B, RS = 0x1E, US = 0x1F;
constexpr uint8_t EBC_ESC = 0x27, EBC_HT = 0x05, EBC_SUB = 0x3F;
constexpr int WIDE_COLUMN = 80;     // columns from here on take two bytes

// The text being built, bounded by its capacity.
struct Text {
    uint8_t* buf;
    int cap;
    int n = 0;
    bool ebcdic = false;
    int diceEnd = -1;       // length right after the last DICE row change

    bool full() const { return n >= cap; }
    void put(uint8_t c) {
        if (n < cap) buf[n++] = c;
    }
    void putXlated(uint8_t c) { put(ebcdic ? ascToEbc(c) : c); }
    void trimBlanks(int floor) {
        while (n > floor && buf[n - 1] == ' ') --n;
    }
    // A column as the start sequence and an FCC carry it.
    void column(int col) {
        if (col >= WIDE_COLUMN) {
            putXlated(static_cast<uint8_t>(0x70 + col / 16));
            putXlated(static_cast<uint8_t>(0x70 + col % 16));
        } else {
            putXlated(static_cast<uint8_t>(0x20 + col));
        }
    }
};

uint8_t cellChar(int row, int col) {
    uint8_t c = ' ';
    cuGetText(&c, 1, row, col);
    return c;
}

// The M byte of an FCC: the field's colour, and whether it is no tab stop.
uint8_t fccM(uint16_t word) {
    int m = 0;
    switch (utsColorAttr(word)) {
    case 2: m = 1; break;
    case 4:
    case 7: m = 2; break;
    case 5:
    case 8: m = 3; break;
    default: m = 0; break;
    }
    if (!(word & UTS_TABSTOP)) m += 8;
    return static_cast<uint8_t>('0' + m);
}
uint8_t fccN(uint16_t word) {
    if (word & UTS_PROTECTED) return '3';
    if (word & UTS_ALPHA) return '1';
    if (word & UTS_NUMERIC) return '2';
    return '0';
}

bool blankText(const Text& t, int from) {
    for (int i = from; i < t.n; ++i)
        if (t.buf[i] != ' ') return false;
    return true;
}

// Whether a transmission answers the running transfer instead of sending
// screen text.
bool answersTransfer(const McsFormsState& fs) {
    if (fs.sXmit == 'P' || fs.sXmit == 'L') return false;
    if (fs.xferClosed) return true;
    const uint8_t mode = fs.xferMode;
    return fs.xferActive && ((mode >= '1' && mode <= '4') || mode == 'R' || mode == 'X');
}

// A column byte of the wide form (two bytes), read back in the reply's code.
bool wideColumn(uint8_t c, bool ebcdic) { return (ebcdic ? ebcToAsc(c) : c) >= 0x70; }

// The transfer's answer in place of screen text. True when it answered.
bool transferAnswer(McsFormsState& fs, Text& t, bool preview) {
    if (fs.xferClosed) {
        for (uint8_t c : {'A', 'C', 'K', '1'}) t.put(c);
        fs.xferClosed = 0;
        return true;
    }
    if (!fs.xferActive) return false;
    logPrintf("utsTermIn: XFER in progress\n");
    const uint8_t mode = fs.xferMode;
    if (mode >= '1' && mode <= '4') {
        for (uint8_t c : {uint8_t{'N'}, uint8_t{'A'}, uint8_t{'K'}, mode}) t.put(c);
        if (!preview) utsXferRetry(fs);
        return true;
    }
    if (mode == 'R') {
        for (uint8_t c : {'A', 'C', 'K', '0'}) t.put(c);
        return true;
    }
    if (mode == 'X') {
        if (!preview) {
            const int n = utsXferNextRecord(fs, t.buf + t.n, t.cap - t.n);
            if (n > 0) t.n += n;
        }
        return true;
    }
    if (mode == 'P' && !preview) fs.xferMode = 'X';
    return false;
}

}  // namespace

int utsTermIn(McsFormsState& fs, uint8_t* buf, int capacity, uint32_t options, bool changedOnly, uint8_t fill) {
    if (!buf || capacity <= 0) return 0;
    buf[0] = 0;
    if (!fs.map || fs.mcsNumCol <= 0 || utsCells(fs) <= 0) return 0;
    Text t{buf, capacity - 1};
    t.ebcdic = (options & UTSI_EBCDIC) != 0;
    const bool dice = (options & UTSI_DICE) != 0;
    const bool preview = (options & UTSI_PREVIEW) != 0;
    const bool bare = (options & (UTSI_PREVIEW | UTSI_NOSTART)) != 0;
    const uint8_t mode = fs.sXmit;
    const int cols = fs.mcsNumCol;
    const int16_t savedRow = fs.mcsRow, savedCol = fs.mcsCol;
    const int cursor = std::clamp(utsCell(fs), 0, utsCells(fs));
    if (fill == 0) fill = ' ';

    // The start: the last start-of-entry mark before the cursor, else home.
    int start = 0;
    bool fieldBefore = false;
    if (mode != 'P') {
        for (int i = std::min(cursor, utsCells(fs) - 1); i >= 0; --i) {
            if (fs.map[i] & UTS_FIELDSTART) fieldBefore = true;
            if ((fs.map[i] & UTS_KIND) == UTS_SOE) {
                start = i;
                break;
            }
        }
    }
    const bool startIsSoe = (fs.map[start] & UTS_KIND) == UTS_SOE;
    const int row0 = (mode == 'P' ? cursor : start) / cols, col0 = (mode == 'P' ? cursor : start) % cols;

    if (!bare) {
        if (dice) {
            for (uint8_t c : {DLE, uint8_t{0x01}, static_cast<uint8_t>(row0 + 1), static_cast<uint8_t>(col0 + 1)}) t.put(c);
        } else {
            t.put(t.ebcdic ? EBC_ESC : ESC);
            t.put(VT);
            t.putXlated(static_cast<uint8_t>(0x20 + row0));
            t.column(col0);
            t.put(NUL);
            t.put(SI);
        }
        // The position alone is the start sequence's six bytes.
        if (startIsSoe && mode != 'P') t.put(RS);
    }
    if (mode == 'P') {
        fs.mcsRow = savedRow, fs.mcsCol = savedCol;
        buf[t.n] = 0;
        return t.n;
    }
    if (mode == 'L') {
        for (int i = 0; i < MCS_TERMID_LEN; ++i) t.put(static_cast<uint8_t>(fs.termId[i]));
        t.put(NUL);
        buf[std::min(t.n, capacity - 1)] = 0;
        return t.n;
    }
    if (transferAnswer(fs, t, preview)) {
        buf[t.n] = 0;
        return t.n;
    }

    // Whether protected cells of the field the start lies in are sent, and
    // whether that field goes at all when only changed fields are sent (the
    // changed mark is the one that also sends a protected field; text before
    // any field start has no mark and always goes).
    bool sendProtected = mode == 'A';
    bool fieldGoes = true;
    for (int i = start; i >= 0; --i)
        if (fs.map[i] & UTS_FIELDSTART) {
            sendProtected = sendProtected || (fs.map[i] & UTS_XMITPROT);
            fieldGoes = !changedOnly || (fs.map[i] & UTS_XMITPROT);
            break;
        }
    const int textStart = t.n;
    int pieceStart = t.n;
    bool lastUnprot = false, afterFcc = false, inSkip = false;
    for (int cell = startIsSoe ? start + 1 : start; cell < cursor && !t.full(); ++cell) {
        const int row = cell / cols, col = cell % cols;
        const uint16_t w = fs.map[cell];
        if (col == 0 && cell != start) {
            if (!fieldBefore || lastUnprot || mode == 'A' || afterFcc) t.trimBlanks(pieceStart);
            if (preview && !blankText(t, pieceStart)) break;
            if (dice) {
                for (uint8_t c : {DLE, uint8_t{0x04}, NUL, NUL}) t.put(c);
                t.diceEnd = t.n;
            } else {
                t.put(CR);
            }
        }
        if (w & UTS_FIELDSTART) {
            sendProtected = mode == 'A' || (w & UTS_XMITPROT);
            fieldGoes = !changedOnly || (w & UTS_XMITPROT);
            if ((!(w & UTS_PROTECTED) || sendProtected) && fieldGoes) {
                if (preview) {
                    if (!blankText(t, pieceStart)) break;
                    if (t.n > pieceStart) logPrintf("Suppressing empty field in preview processing\n");
                    t.n = pieceStart;
                }
                t.trimBlanks(textStart);
                if (t.n > textStart && t.buf[t.n - 1] == (t.ebcdic ? EBC_SUB : SUB) && t.n != t.diceEnd) --t.n;
                t.put(US);
                t.putXlated(static_cast<uint8_t>(0x20 + row));
                t.column(col);
                t.putXlated(fccM(w));
                t.putXlated(fccN(w));
                pieceStart = preview ? t.n : pieceStart;
                afterFcc = true;
                inSkip = false;
            }
        }
        const bool sent = (!(w & UTS_PROTECTED) || sendProtected) && fieldGoes;
        if (sent) {
            uint8_t c = cellChar(row, col);
            if (c == fill) c = ' ';
            if ((w & UTS_TABSTOP) && !(w & UTS_FIELDSTART) && c == ' ') c = t.ebcdic ? EBC_HT : HT;
            else if ((options & UTSI_UPSHIFT) && c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 32);
            if (preview && c == ' ' && blankText(t, pieceStart)) {
                t.n = pieceStart;   // blanks before the first data are not named
                continue;
            }
            t.put(c);
            inSkip = false;
        } else if (!inSkip && !preview) {
            t.trimBlanks(textStart);
            t.put(t.ebcdic ? EBC_SUB : SUB);
            inSkip = true;
        }
        lastUnprot = !(w & UTS_PROTECTED);
    }
    fs.mcsRow = savedRow, fs.mcsCol = savedCol;
    if (preview) {
        // The piece that names the key, without the sequences before it.
        t.trimBlanks(pieceStart);
        std::memmove(buf, buf + pieceStart, static_cast<size_t>(t.n - pieceStart));
        t.n -= pieceStart;
    }
    buf[t.n] = 0;
    return t.n;
}

int utsIn(McsFormsState& fs, uint8_t* buf, int capacity, uint32_t options, uint8_t fill) {
    if (!buf || capacity <= 0) return 0;
    if (fs.sXmit == 0) fs.sXmit = fs.xmitDefault ? fs.xmitDefault : 'V';
    const bool changedOnly = (options & UTSI_CHANGED) || fs.xmitDefault == 'C';
    if (logFlags) logPrintf("\nutsIn: flags[%lx]H xmitChn[%d]", static_cast<unsigned long>(options), changedOnly ? 1 : 0);
    // The transfer's handshake words and records are no screen text: they
    // go as they are.
    const bool answer = answersTransfer(fs);
    int n = utsTermIn(fs, buf, capacity, options, changedOnly, fill);
    if ((options & (UTSI_EDITED | UTSI_NOFCC)) && !answer) {
        if (options & UTSI_EDITED) logPrintf("utsIn: uneditted data\n");
        const bool edited = (options & UTSI_EDITED) != 0, noFcc = (options & UTSI_NOFCC) != 0;
        const bool ebcdic = (options & UTSI_EBCDIC) != 0;
        const uint8_t esc = ebcdic ? EBC_ESC : ESC;
        int o = 0, lastData = 0;
        for (int i = 0; i < n;) {
            const uint8_t c = buf[i];
            if (c == US && noFcc) {
                i += i + 2 < n && wideColumn(buf[i + 2], ebcdic) ? 6 : 5;
            } else if (!edited) {
                buf[o++] = c, ++i;
            } else if (c == DLE) {
                if (i + 1 < n && buf[i + 1] == 0x04) buf[o++] = ' ';
                i += 4;
            } else if (c == esc && i + 1 < n && buf[i + 1] == VT) {
                // ESC VT, the row, the column (one or two bytes) and NUL;
                // the same byte elsewhere is data (an apostrophe in ASCII).
                i += i + 3 < n && wideColumn(buf[i + 3], ebcdic) ? 6 : 5;
            } else if (c == RS || c == HT || c == EBC_HT || c == CR || c == SO || c == SI) {
                ++i;
            } else {
                buf[o++] = c == fill ? ' ' : c;
                if (buf[o - 1] != ' ') lastData = o;
                ++i;
            }
        }
        n = edited ? lastData : o;
    }
    buf[std::min(n, capacity - 1)] = 0;
    logPrintf("utsIn: data being returned\n");
    return n;
}
