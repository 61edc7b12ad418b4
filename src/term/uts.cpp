// UTS output interpreter: byte dispatch, escape sequences, FCC, DICE, the
// deferred list and the end-of-block steps, and the screen operations the
// forms side shares.
#include "term/uts.h"
#include "term/utsxfer.h"

#include "common/codes.h"
#include "common/log.h"
#include "core/cuscr.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Control bytes.
enum : uint8_t {
    NUL = 0x00, STX = 0x02, ETX = 0x03, EBC_HT = 0x05, HT = 0x09, LF = 0x0A, VT = 0x0B, CR = 0x0D,
    SO = 0x0E, SI = 0x0F, DLE = 0x10, DC1 = 0x11, DC2 = 0x12, DC3 = 0x13, DC4 = 0x14, ETB = 0x17,
    EM = 0x19, ESC = 0x1B, RS = 0x1E, US = 0x1F, EBC_LF = 0x25, EBC_ESC = 0x27, EBC_DC4 = 0x3C,
    REPAINT_END = 0x83, EBC_ETB = 0x97,
};

// ---- the operations table ----

int defaultInit(McsFormsState&) {
    logPrintf("#utsOut: forms state not initialised, block not shown\n");
    return -1;
}
void defaultForget(McsFormsState&) {}
int defaultKeyGate(McsFormsState&) {
    logPrintf("#utsOut: no key gate, Transmit stays queued\n");
    return 0;
}
void defaultFieldChanged(McsFormsState&) {}
const uint8_t* defaultPrintTranslation() { return nullptr; }
int defaultLangMap(int ch) { return ch; }
int defaultXferPage(McsFormsState&, int) {
    logPrintf("#utsOut: no transfer control page here\n");
    return -1;
}
void defaultXferShow(McsFormsState&, const char* text, int) { logPrintf("#utsXfer: %s\n", text); }

constexpr UtsOps kDefaultOps = {
    .init = defaultInit,
    .forgetFormat = defaultForget,
    .keyGate = defaultKeyGate,
    .fieldChanged = defaultFieldChanged,
    .printTranslation = defaultPrintTranslation,
    .langMap = defaultLangMap,
    .xferPage = defaultXferPage,
    .xferShow = defaultXferShow,
};
const UtsOps* ops = &kDefaultOps;

// ---- colours ----

constexpr int kCodeToColor[8] = {3, 4, 2, 1, 5, 6, 7, 8};
constexpr char kColorLetters[] = "ERGYBMCW";

// ---- geometry ----

int numCols(const McsFormsState& fs) { return fs.mcsNumCol; }
int usable(const McsFormsState& fs) { return std::clamp<int>(fs.usableRows, 0, fs.mcsNumRow); }
int lastRowOf(const McsFormsState& fs) { return usable(fs) - 1; }
bool ready(const McsFormsState& fs) { return fs.map && fs.mcsNumCol > 0 && usable(fs) > 0; }
int screenRight(const McsFormsState& fs) {
    int right = numCols(fs) - 1;
    if (cuScrPtr) right = std::min(right, cuScrPtr->Cols - 1);
    return right;
}
int rowOf(const McsFormsState& fs, int cell) { return cell / numCols(fs); }
int colOf(const McsFormsState& fs, int cell) { return cell % numCols(fs); }
void setCursorCell(McsFormsState& fs, int cell) {
    fs.mcsRow = static_cast<int16_t>(rowOf(fs, cell));
    fs.mcsCol = static_cast<int16_t>(colOf(fs, cell));
}
bool isSpaceCell(int row, int col) {
    uint8_t c = ' ';
    cuGetText(&c, 1, row, col);
    return c == ' ';
}

// ---- one block ----

// The per-block context: the bytes, the deferred list and the diversion
// buffer. Lives on the stack of one utsOut call.
struct Block {
    McsFormsState& fs;
    const uint8_t* bytes;
    int length;
    uint8_t* defer;             // deferred entries (ESC variants have 0x80 added)
    int deferCap;
    int deferCount = 0;
    uint8_t* xfer;              // diverted bytes not yet written
    int xferCap;
    int xferFill = 0;
    bool ended = false;
};
Block* curBlock = nullptr;      // the block utsDoEsc belongs to

uint8_t at(const uint8_t* bytes, int length, int i) { return i >= 0 && i < length ? bytes[i] : 0; }

void deferAdd(Block& b, uint8_t entry) {
    if (b.deferCount < b.deferCap) {
        b.defer[b.deferCount++] = entry;
        return;
    }
    logPrintf("#utsOut: deferred list full, entry %02x dropped\n", entry);
}

// A transfer write failed: the rest of the host's file is not shown either.
bool xferFailed(const McsFormsState& fs) { return fs.xferActive && fs.xferMode >= '1' && fs.xferMode <= '4'; }

bool diverting(const McsFormsState& fs) { return fs.xferActive && fs.xferMode == 'R' && !fs.xferPage; }

void xferFlush(Block& b) {
    if (b.xferFill == 0) return;
    if (utsXferWrite(b.fs, b.xfer, b.xferFill) < 0) logPrintf("#utsOut: transfer write of %d bytes failed\n", b.xferFill);
    b.xferFill = 0;
}
void xferPut(Block& b, int ch) {
    if (b.xferFill == b.xferCap) xferFlush(b);
    b.xfer[b.xferFill++] = static_cast<uint8_t>(ch);
}
void xferPut(Block& b, const uint8_t* p, int n) {
    while (n > 0) {
        if (b.xferFill == b.xferCap) xferFlush(b);
        const int k = std::min(n, b.xferCap - b.xferFill);
        std::memcpy(b.xfer + b.xferFill, p, static_cast<size_t>(k));
        b.xferFill += k, p += k, n -= k;
    }
}

// Bytes a receive transfer takes as they are: no control byte, no byte
// with a meaning of its own in the dispatch below (DEL that starts a
// compressed run, the block ends 0x83 and 0x97, 0xFF, and with EBCDIC
// controls their LF, ESC and DC4).
using ByteSet = std::array<bool, 256>;
constexpr ByteSet divertedAsIs(bool ebcdicControls) {
    ByteSet t{};
    for (int c = 0x20; c < 0x100; ++c) t[static_cast<size_t>(c)] = true;
    for (int c : {0x7F, 0x83, 0x97, 0xFF}) t[static_cast<size_t>(c)] = false;
    if (ebcdicControls)
        for (int c : {0x25, 0x27, 0x3C}) t[static_cast<size_t>(c)] = false;
    return t;
}
constexpr ByteSet kDivertedAsIs = divertedAsIs(false), kDivertedAsIsEbcdic = divertedAsIs(true);

// Whether all eight bytes at p are printable ASCII (0x20..0x7E), which every
// transfer takes as they are unless one is its record end: encoded records
// are tested eight bytes at a time.
bool printable8(const uint8_t* p) {
    constexpr uint64_t ones = 0x0101010101010101ull, high = 0x8080808080808080ull;
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    const uint64_t below = (w - ones * 0x20) & ~w & high;     // a byte under 0x20
    const uint64_t above = ((w + ones * (0x7F - 0x7E)) | w) & high;   // a byte over 0x7E
    return (below | above) == 0;
}

// A byte that would be displayed: to the transfer file while a receive
// transfer runs, else to the screen.
void display(McsFormsState& fs, int ch) {
    if (curBlock && &curBlock->fs == &fs && diverting(fs)) {
        xferPut(*curBlock, ch & 0xFF);
        return;
    }
    utsPutChar(fs, ch);
}

// Row and column bytes of an FCC or cursor address starting at i: value +
// 0x20, the wide column form, EBCDIC translation when a byte has bit 7 set
// (with ebcdicAll all bytes are translated and there is no wide form).
// Returns the index after the column.
int readAddress(const uint8_t* bytes, int length, int i, bool ebcdicAll, int* row, int* col) {
    auto byte = [&](int k) {
        uint8_t v = at(bytes, length, k);
        return (ebcdicAll || (v & 0x80)) ? ebcToAsc(v) : v;
    };
    *row = byte(i) - 0x20;
    uint8_t c1 = byte(i + 1), c2 = at(bytes, length, i + 2);
    if (!ebcdicAll && c1 >= 0x75 && c2 >= 0x70) {
        *col = 16 * (c1 - 0x75) + (c2 - 0x70) + 80;
        return i + 3;
    }
    *col = c1 - 0x20;
    return i + 2;
}

void setCursor(McsFormsState& fs, int row, int col) {
    fs.mcsRow = static_cast<int16_t>(std::clamp(row, -32768, 32767));
    fs.mcsCol = static_cast<int16_t>(std::clamp(col, -32768, 32767));
    utsWrap(fs);
}

// FCC: US row col M N [O]. Returns the index of its last byte.
int doFcc(McsFormsState& fs, const uint8_t* bytes, int length, int i) {
    bool ebcdic = false;
    for (int k = 1; k <= 4; ++k) ebcdic = ebcdic || (at(bytes, length, i + k) & 0x80);
    int row = 0, col = 0;
    int k = readAddress(bytes, length, i + 1, ebcdic, &row, &col);
    auto byte = [&](int n) { return ebcdic ? ebcToAsc(at(bytes, length, n)) : at(bytes, length, n); };
    int m, n, o = -1;
    if (!ebcdic && byte(k) == 0x20) {
        m = byte(k + 1);
        n = byte(k + 2);
        o = byte(k + 3);
        k += 4;
    } else {
        m = byte(k);
        n = byte(k + 1);
        k += 2;
    }
    setCursor(fs, row, col);
    utsApplyAttrs(fs, utsAttrWord(m, n), o);
    return std::min(k - 1, length - 1);
}

// ESC VT row col: the byte after the column always, then a NUL, then an SI.
int doCursorAddress(McsFormsState& fs, const uint8_t* bytes, int length, int i) {
    int row = 0, col = 0;
    int k = readAddress(bytes, length, i + 2, false, &row, &col);
    int last = k;                                   // the byte after the column
    if (at(bytes, length, last + 1) == NUL && last + 1 < length) ++last;
    if (at(bytes, length, last + 1) == SI && last + 1 < length) ++last;
    last = std::min(last, length - 1);
    if (!(last + 1 < length && bytes[last + 1] == US)) setCursor(fs, row, col);
    return last;
}

// DICE: DLE code r c, consecutive ones in one loop. Returns the index of the
// last byte taken.
int doDice(McsFormsState& fs, const uint8_t* bytes, int length, int i) {
    const bool transparent = (fs.termOptions & UTSO_TRANSPRINT) != 0;
    const int rows = usable(fs);
    bool inCode4Run = false;
    int last = i;
    for (;;) {
        const int code = at(bytes, length, i + 1), r = at(bytes, length, i + 2), c = at(bytes, length, i + 3);
        last = std::min(i + 3, length - 1);
        if (code == 4 && !transparent && !inCode4Run) {
            --fs.mcsCol;
            utsWrap(fs);
        }
        inCode4Run = code == 4;
        const int row1 = std::max(r, 1) - 1, col1 = std::max(c, 1) - 1;
        switch (code) {
        case 1:
        case 2: setCursor(fs, row1, col1); break;
        case 3:
            setCursor(fs, row1, col1);
            utsEraseUnprot(fs);
            break;
        case 10:
            setCursor(fs, row1, col1);
            if (r <= 1 && c <= 1) ops->forgetFormat(fs);
            utsEraseDisplay(fs);
            break;
        case 4:
        case 5:
        case 8:
            if (transparent) {
                const int lfs = code == 8 ? r : r + 1;
                for (int k = 0; k < lfs; ++k) display(fs, LF);
                for (int k = 0; k < c; ++k) display(fs, ' ');
            } else if (code == 5) {
                // Spaces from the cursor up to where the move ends.
                const int target = (fs.mcsRow + r + 1) % rows;
                const int count = (numCols(fs) - fs.mcsCol) + r * numCols(fs) + c;
                for (int k = 0; k < std::min(count, utsCells(fs)); ++k) display(fs, ' ');
                setCursor(fs, target, c);
            } else {
                setCursor(fs, (fs.mcsRow + (code == 4 ? r + 1 : r)) % rows, c);
            }
            break;
        case 6: setCursor(fs, (fs.mcsRow + r) % rows, fs.mcsCol + c); break;
        case 7:
            for (int k = 0; k < c; ++k) display(fs, transparent ? int{DC3} : int{' '});
            break;
        case 9:
            if (r - 1 <= lastRowOf(fs) && c - 1 < numCols(fs)) {
                setCursor(fs, row1, col1);
                const int cell = utsCell(fs);
                display(fs, ' ');
                // Marked after the space is shown: showing clears the stop.
                fs.map[cell] |= UTS_TABSTOP;
            }
            break;
        case 11: utsEraseField(fs); break;
        default:
            logPrintf("Unknown DICE code DLE %2.2x %2.2x %2.2x at %4.4x\n", code, r, c, i);
            break;
        }
        i += 4;
        if (transparent || i >= length || bytes[i] != DLE) break;
    }
    return last;
}

// Runs the deferred entries in order.
void runDeferred(Block& b) {
    McsFormsState& fs = b.fs;
    for (int k = 0; k < b.deferCount; ++k) {
        switch (b.defer[k]) {
        case DC1: utsXmitRequest(fs, 'V'); break;
        case DC2:
            fs.termOptions = (fs.termOptions & ~UTSO_TRANSPRINT) | UTSO_LINEPRINT;
            utsPrintScreen(fs);
            break;
        case DC4: fs.msgDone = 1; break;
        case ETB:
            if (fs.sXmit == 0) fs.sXmit = UTS_XMIT_DONE;
            break;
        case 0x80 | DC1: utsXmitRequest(fs, 'A'); break;
        case 0x80 | DC2:
            fs.termOptions = (fs.termOptions & ~UTSO_LINEPRINT) | UTSO_TRANSPRINT;
            utsPrintScreen(fs);
            break;
        case 0x80 | DC4: fs.msgDone = 1; break;
        default: break;
        }
    }
    b.deferCount = 0;
}

// Text capture: from after the last SOE before the cursor up to it.
void captureText(McsFormsState& fs) {
    CuScreen* scr = cuScrPtr;
    if (!scr || !scr->captureFile || !scr->captureText) return;
    const int cols = numCols(fs), cur = utsCell(fs);
    int start = 0;
    for (int i = cur - 1; i >= 0; --i)
        if ((fs.map[i] & UTS_KIND) == UTS_SOE) {
            start = i + 1;
            break;
        }
    std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[static_cast<size_t>(cols) + 2]);
    if (!line) return;
    // Every line ends, the block's last one too: the next block's text
    // starts a line of its own. A block that shows nothing adds nothing.
    const int first = rowOf(fs, start);
    for (int row = first; row <= fs.mcsRow; ++row) {
        const int from = row == first ? colOf(fs, start) : 0;
        const int to = row == fs.mcsRow ? fs.mcsCol : cols;
        int n = std::max(to - from, 0);
        if (row == first && row == fs.mcsRow && n == 0) break;
        std::memset(line.get(), ' ', static_cast<size_t>(cols));
        cuGetText(line.get(), n, row, from);
        while (n > 0 && line[static_cast<size_t>(n) - 1] == ' ') --n;
        line[static_cast<size_t>(n)] = CR;
        line[static_cast<size_t>(n) + 1] = LF;
        n += 2;
        std::fwrite(line.get(), 1, static_cast<size_t>(n), scr->captureFile);
    }
}

void endOfBlock(Block& b) {
    McsFormsState& fs = b.fs;
    xferFlush(b);
    runDeferred(b);
    if (fs.xferActive) {
        if (fs.xferMode >= '1' && fs.xferMode <= '4') {
            // The error holds through the blocks that say more follow.
            const uint8_t last = at(b.bytes, b.length, b.length - 1);
            fs.xfer.moreBlocks = b.length > 0 && (last == DC4 || last == ETB || last == EBC_ETB);
            logPrintf("NAK%c in transfer\n", fs.xferMode);
            utsXmitRequest(fs, 0);
            if (fs.sXmit == UTS_XMIT_DONE) fs.sXmit = 0;
            return;
        }
        if (fs.xferMode == 'R') {
            if (fs.sXmit == UTS_XMIT_DONE) {
                fs.sXmit = 0;
            } else {
                if (!fs.msgDone) utsXferClose(fs);
                utsXmitRequest(fs, 0);
            }
            return;
        }
        if (fs.xferMode == 'X') {
            logPrintf("Check for XMT prompt\n");
            const uint8_t lastByte = at(b.bytes, b.length, b.length - 1);
            const uint8_t before = at(b.bytes, b.length, b.length - 2);
            if (b.length > 0 && (lastByte == fs.promptChar || (lastByte == ETX && b.length > 1 && before == fs.promptChar))) {
                logPrintf("Unget XMIT for XFER to host\n");
                utsXmitRequest(fs, 0);
                if (fs.sXmit == UTS_XMIT_DONE) fs.sXmit = 0;
                return;
            }
            fs.xferMode = 'P';
        }
    }
    utsWrap(fs);
    cuSetCursor(fs.mcsRow, fs.mcsCol);
    fs.prevField = -1;
    if (fs.sXmit == 0) {
        if (!(fs.termOptions & UTSO_NOREPAINT)) utsRepaint();
        fs.maxField = 1;
    }
    if (fs.sXmit == UTS_XMIT_DONE) fs.sXmit = 0;
    if (!fs.xferActive && fs.sXmit != 0) fs.msgDone = 1;
    ops->fieldChanged(fs);
    captureText(fs);
}

// The byte dispatch of one block.
void interpret(Block& b) {
    McsFormsState& fs = b.fs;
    const uint8_t* bytes = b.bytes;
    const int length = b.length;
    const bool ebcdicControls = (fs.termOptions & UTSO_EBCDIC) != 0;
    const ByteSet& plain = ebcdicControls ? kDivertedAsIsEbcdic : kDivertedAsIs;
    ByteSet asIs = plain;
    uint8_t recTerm = fs.recTerm;
    asIs[recTerm] = false;      // a record end is counted
    for (int i = 0; i < length && !b.ended && !xferFailed(fs); ++i) {
        const uint8_t ch = bytes[i];
        // The count and byte behind DEL in compressed text are data, whatever
        // their value: a run of 0x83, 0x97 or 0xFF must not end the block.
        // What is no count there (a block end between DEL and its count)
        // acts as usual and the run goes on behind it.
        if (diverting(fs) && fs.xfer.runLeft > 0) {
            const bool count = fs.xfer.runLeft == 2;
            if (!count || (ch >= UTS_XFER_RUN_MIN + 31 && ch <= UTS_XFER_RUN_MAX + 31)) {
                xferPut(b, ch);
                --fs.xfer.runLeft;
                continue;
            }
        }
        if (fs.recTerm != recTerm) {   // the page was left in this block
            asIs[recTerm] = plain[recTerm];
            recTerm = fs.recTerm;
            asIs[recTerm] = false;
        }
        // A file's records go to the transfer a stretch at a time.
        if (asIs[ch] && diverting(fs)) {
            int end = i + 1;
            // With EBCDIC controls 0x25, 0x27 and 0x3C are no data.
            if (!ebcdicControls && (recTerm < 0x20 || recTerm > 0x7E))
                while (end + 8 <= length && printable8(bytes + end)) end += 8;
            while (end < length && asIs[bytes[end]]) ++end;
            xferPut(b, bytes + i, end - i);
            i = end - 1;
            continue;
        }
        if (diverting(fs) && ch == UTS_XFER_DEL && fs.xferType == 'S') fs.xfer.runLeft = 2;
        if (diverting(fs) && ch == fs.recTerm) {
            xferPut(b, '\n');
            ++fs.recCount;
            // The first record says what the rest of the block is.
            if (!fs.xfer.headerDone) xferFlush(b);
            continue;
        }
        switch (ch) {
        case NUL:
        case STX: break;
        case ETX: b.ended = true; break;
        case HT:
            if (diverting(fs))
                xferPut(b, '\t');
            else
                utsTab(fs);
            break;
        case CR:
            ++fs.mcsRow;
            fs.mcsCol = 0;
            utsWrap(fs);
            break;
        case SO: utsProtect(fs, true); break;
        case SI: utsProtect(fs, false); break;
        case DLE: i = doDice(fs, bytes, length, i); break;
        case DC1:
        case DC4: deferAdd(b, ch); break;
        case DC2:
            // One print per DC2: entering it twice would print the screen twice.
            deferAdd(b, DC2);
            break;
        case ETB:
        case EBC_ETB:
            if (fs.sXmit == 0) fs.sXmit = UTS_XMIT_DONE;
            deferAdd(b, ETB);
            b.ended = true;
            break;
        case EM: {
            const uint16_t word = utsAttrWord(at(bytes, length, i + 1), at(bytes, length, i + 2));
            utsApplyAttrs(fs, word, -1);
            i = std::min(i + 2, length - 1);
            break;
        }
        case ESC: {
            const uint8_t next = at(bytes, length, i + 1);
            if (i + 1 < length && (next == DC1 || next == DC2 || next == DC4)) {
                deferAdd(b, static_cast<uint8_t>(0x80 | next));
                ++i;
            } else if (i + 1 < length && next == HT && diverting(fs)) {
                xferPut(b, '\t');
                ++i;
            } else {
                i = utsDoEsc(fs, false, bytes, i, length);
            }
            break;
        }
        case RS: {
            const int cell = utsCell(fs);
            fs.map[cell] = static_cast<uint16_t>((fs.map[cell] & ~UTS_KIND) | UTS_SOE);
            display(fs, RS);
            break;
        }
        case US: i = doFcc(fs, bytes, length, i); break;
        case EBC_HT:
            if (diverting(fs))
                xferPut(b, '\t');
            else if (ebcdicControls)
                utsTab(fs);
            else
                display(fs, ch);
            break;
        case EBC_LF: display(fs, ebcdicControls ? int{LF} : int{ch}); break;
        case EBC_ESC:
            if (ebcdicControls) {
                const int end = utsDoEsc(fs, true, bytes, i, length);
                if (end == i) display(fs, ch);
                i = end;
            } else {
                display(fs, ch);
            }
            break;
        case EBC_DC4:
            if (ebcdicControls)
                fs.msgDone = 1;
            else
                display(fs, ch);
            break;
        case REPAINT_END:
            utsRepaint();
            if (fs.sXmit == 0) fs.sXmit = UTS_XMIT_DONE;
            b.ended = true;
            break;
        case 0xFF:
            if (fs.termOptions & UTSO_SHOWFF) display(fs, 0x7F);
            break;
        default: display(fs, ch); break;
        }
    }
}

// Escape letters: ASCII, EBCDIC, function.
enum class EscOp : uint8_t {
    OutlineOn, OutlineOff, EraseField, EraseDisplay, EraseUnprot, EraseLine, Home, Up, Left, Right, Down,
    InsertLine, DeleteLine, XferPage, DupLine, BackTab, XmitC, XmitL, XmitP, XmitA, Print, MsgDone,
    CursorAddress, TabStop, Etx, ShowEsc, Ignore,
};
struct EscEntry {
    uint8_t ascii;
    uint8_t ebcdic;
    EscOp op;
};
constexpr EscEntry kEscTable[] = {
    {'$', 0x5B, EscOp::OutlineOn},   {' ', 0x40, EscOp::OutlineOff},  {'K', 0xD2, EscOp::EraseField},
    {'M', 0xD4, EscOp::EraseDisplay}, {'a', 0x81, EscOp::EraseUnprot}, {'B', 0xC2, EscOp::EraseLine},
    {'b', 0x82, EscOp::EraseLine},   {'e', 0x85, EscOp::Home},        {'f', 0x86, EscOp::Up},
    {'g', 0x87, EscOp::Left},        {'h', 0x88, EscOp::Right},       {'i', 0x89, EscOp::Down},
    {'j', 0x91, EscOp::InsertLine},  {'k', 0x92, EscOp::DeleteLine},  {'o', 0x96, EscOp::XferPage},
    {'y', 0xA8, EscOp::DupLine},     {'z', 0xA9, EscOp::BackTab},     {'t', 0xA3, EscOp::XmitC},
    {'P', 0xD7, EscOp::XmitL},       {'T', 0xE3, EscOp::XmitP},       {DC1, DC1, EscOp::XmitA},
    {DC2, DC2, EscOp::Print},        {DC4, EBC_DC4, EscOp::MsgDone},  {VT, VT, EscOp::CursorAddress},
    {HT, EBC_HT, EscOp::TabStop},    {ETX, ETX, EscOp::Etx},          {'[', 0x4A, EscOp::ShowEsc},
    {'E', 0xC5, EscOp::Ignore},      {'F', 0xC6, EscOp::Ignore},      {'G', 0xC7, EscOp::Ignore},
    {'H', 0xC8, EscOp::Ignore},      {'c', 0x83, EscOp::Ignore},      {'C', 0xC3, EscOp::Ignore},
    {'d', 0x84, EscOp::Ignore},      {'D', 0xC4, EscOp::Ignore},      {'U', 0xE4, EscOp::Ignore},
    {'Y', 0xE8, EscOp::Ignore},      {'Z', 0xE9, EscOp::Ignore},      {'u', 0xA4, EscOp::Ignore},
    {'w', 0xA6, EscOp::Ignore},
};

const EscEntry* findEsc(bool ebcdic, uint8_t letter) {
    for (const EscEntry& e : kEscTable)
        if ((ebcdic ? e.ebcdic : e.ascii) == letter) return &e;
    return nullptr;
}

void setOutline(McsFormsState& fs, bool on) {
    const int cell = utsCell(fs);
    fs.map[cell] = static_cast<uint16_t>(on ? (fs.map[cell] | UTS_OUTLINE) : (fs.map[cell] & ~UTS_OUTLINE));
    utsRepaint();
    if (fs.sXmit == 0) fs.sXmit = UTS_XMIT_DONE;
}

// First cell at or after from that is unprotected, at most steps cells on;
// -1 when none.
int nextUnprotected(const McsFormsState& fs, int from, int steps) {
    const int cells = utsCells(fs);
    for (int k = 0; k <= steps; ++k) {
        const int i = (from + k) % cells;
        if (!(fs.map[i] & UTS_PROTECTED)) return i;
    }
    return -1;
}

// After a tab motion: a protected target moves on to the next unprotected
// cell, stopping if it comes back to where it began.
void skipProtected(McsFormsState& fs) {
    int cell = utsCell(fs);
    if (!(fs.map[cell] & UTS_PROTECTED)) return;
    const int found = nextUnprotected(fs, cell, utsCells(fs) - 1);
    if (found >= 0) setCursorCell(fs, found);
}

void clampForward(McsFormsState& fs) {
    if (fs.mcsCol < fs.mcsTcol) fs.mcsCol = fs.mcsTcol;
    if (fs.mcsCol > fs.mcsBcol - 1) {
        ++fs.mcsRow;
        fs.mcsCol = fs.mcsTcol;
    }
    if (fs.mcsRow < fs.mcsTrow || fs.mcsRow >= fs.mcsBrow) fs.mcsRow = fs.mcsTrow;
    utsWrap(fs);
}

void clampBackward(McsFormsState& fs) {
    if (fs.mcsCol < fs.mcsTcol) {
        --fs.mcsRow;
        fs.mcsCol = static_cast<int16_t>(fs.mcsBcol - 1);
    }
    if (fs.mcsCol > fs.mcsBcol - 1) fs.mcsCol = static_cast<int16_t>(fs.mcsBcol - 1);
    if (fs.mcsRow < fs.mcsTrow || fs.mcsRow >= fs.mcsBrow) fs.mcsRow = static_cast<int16_t>(fs.mcsBrow - 1);
    utsWrap(fs);
}

// The word of the nearest field start or protection-change mark before cell,
// as an erased area inherits it.
uint16_t inheritedWord(const McsFormsState& fs, int cell) {
    for (int i = cell - 1; i >= 0; --i)
        if (fs.map[i] & (UTS_FIELDSTART | UTS_PROTMARK)) return static_cast<uint16_t>(fs.map[i] & UTS_AREA_MASK);
    return 0;
}

// Blanks one unprotected cell as the unprotected erases do.
void eraseCell(McsFormsState& fs, int cell) {
    uint16_t& w = fs.map[cell];
    w = static_cast<uint16_t>(w & ~UTS_KIND);
    if (!(w & UTS_FIELDSTART)) w = static_cast<uint16_t>(w & ~UTS_TABSTOP);
    cuPutChar(' ', rowOf(fs, cell), colOf(fs, cell));
}

}  // namespace

// ---- public ----

void utsSetOps(const UtsOps* table) { ops = table ? table : &kDefaultOps; }
const UtsOps& utsOps() { return *ops; }

uint16_t utsColorCode(int color) {
    for (int code = 0; code < 8; ++code)
        if (kCodeToColor[code] == color) return static_cast<uint16_t>(code << UTS_COLOR_SHIFT);
    return 0;
}

int utsColorAttr(uint16_t word) { return kCodeToColor[(word & UTS_COLOR) >> UTS_COLOR_SHIFT]; }

uint16_t utsAttrWord(int m, int n) {
    uint16_t w = UTS_FIELDSTART;
    int color = 0;
    bool mColor = false;
    if (m & 0x40) {
        static constexpr int k40[4] = {3, 2, 4, 2};
        color = k40[m & 3];
        mColor = true;
    } else if ((m & 0x30) == 0x30) {
        static constexpr int k30[4] = {3, 2, 4, 5};
        color = k30[m & 3];
        mColor = true;
    }
    if (mColor) {
        if (!(m & 0x08)) w |= UTS_TABSTOP;
        if (!(m & 0x04)) w |= UTS_XMITPROT;
    }
    if (n & 0x40) {
        if (n & 0x08)
            color = 5;
        else if (n & 0x10)
            color = 1;
    }
    switch (n & 3) {
    case 1: w |= UTS_ALPHA; break;
    case 2: w |= UTS_NUMERIC; break;
    case 3:
        w |= UTS_PROTECTED;
        if (color >= 3 && color <= 5) color += 3;
        break;
    default: break;
    }
    if (n & 0x04) w |= UTS_RIGHT;
    return static_cast<uint16_t>(w | utsColorCode(color));
}

int utsCells(const McsFormsState& fs) { return ready(fs) ? usable(fs) * numCols(fs) : 0; }

int utsCell(const McsFormsState& fs) {
    const int cells = utsCells(fs);
    if (cells == 0) return -1;
    const long v = static_cast<long>(fs.mcsRow) * numCols(fs) + fs.mcsCol;
    return static_cast<int>(((v % cells) + cells) % cells);
}

void utsWrap(McsFormsState& fs) {
    const int cols = std::max<int>(fs.mcsNumCol, 1);
    if (fs.mcsCol < 0) {
        --fs.mcsRow;
        fs.mcsCol = static_cast<int16_t>(cols - 1);
    } else if (fs.mcsCol >= cols) {
        ++fs.mcsRow;
        fs.mcsCol = 0;
    }
    if (fs.mcsRow < 0)
        fs.mcsRow = static_cast<int16_t>(std::max(lastRowOf(fs), 0));
    else if (fs.mcsRow > lastRowOf(fs))
        fs.mcsRow = 0;
}

void utsRepaint() {
    if (cuScrPtr) cuInvalidate(0, 0, cuScrPtr->Rows - 1, cuScrPtr->Cols - 1);
}

void utsPutChar(McsFormsState& fs, int ch) {
    if (!ready(fs)) return;
    utsWrap(fs);
    const int cell = utsCell(fs);
    uint16_t& w = fs.map[cell];
    if (!(w & UTS_FIELDSTART)) w = static_cast<uint16_t>(w & ~UTS_TABSTOP);
    if (ch != RS) w = static_cast<uint16_t>(w & ~UTS_KIND);
    uint16_t& next = fs.map[(cell + 1) % utsCells(fs)];
    next = static_cast<uint16_t>((next & ~UTS_OUTLINE) | (w & UTS_OUTLINE));
    cuPutChar(ch & 0xFF, fs.mcsRow, fs.mcsCol);
    ++fs.mcsCol;
    utsWrap(fs);
}

namespace {

// Words from `from` on become set plus their own keep bits, up to the first
// word that has any of the stop bits (or to); returns where it stopped. Four
// words at a time.
int setWordsUntil(uint16_t* map, int from, int to, uint16_t stop, uint16_t set, uint16_t keep) {
    constexpr uint64_t each = 0x0001000100010001ULL;
    const uint64_t stop4 = stop * each, set4 = set * each, keep4 = keep * each;
    int i = from;
    for (; i + 4 <= to; i += 4) {
        uint64_t four;
        std::memcpy(&four, map + i, sizeof four);
        if (four & stop4) break;
        four = (four & keep4) | set4;
        std::memcpy(map + i, &four, sizeof four);
    }
    for (; i < to; ++i) {
        if (map[i] & stop) return i;
        map[i] = static_cast<uint16_t>(set | (map[i] & keep));
    }
    return to;
}

// The forward application shared by FCC, EM, SO and SI. soSi: re-applying
// the cell's own word (stops at a protection-change mark, no repaint).
void applyForward(McsFormsState& fs, uint16_t word, int o, bool soSi) {
    const int cells = utsCells(fs);
    const int first = utsCell(fs);
    const int16_t saveRow = fs.mcsRow, saveCol = fs.mcsCol;
    fs.map[first] = static_cast<uint16_t>(word | (fs.map[first] & UTS_KIND));
    const uint16_t later = static_cast<uint16_t>(word & ~(UTS_FIELDSTART | UTS_TABSTOP | UTS_PROTMARK | UTS_PROTECTED));
    constexpr uint16_t keep = UTS_KIND | UTS_PROTMARK | UTS_TABSTOP;
    uint16_t prot = static_cast<uint16_t>(word & UTS_PROTECTED);
    // A host paints a form top down, so each FCC reaches to the end of the
    // screen until later fields exist: the stretches between marks are
    // rewritten in bulk rather than cell by cell.
    int end = first + 1;
    while (end < cells) {
        end = setWordsUntil(fs.map.get(), end, cells, UTS_FIELDSTART | UTS_PROTMARK, static_cast<uint16_t>(later | prot),
                            keep);
        if (end >= cells) break;
        const uint16_t old = fs.map[end];
        if (old & UTS_FIELDSTART) break;
        if (soSi) break;    // a protection-change mark ends SO and SI
        prot = static_cast<uint16_t>(old & UTS_PROTECTED);
        fs.map[end] = static_cast<uint16_t>(later | prot | (old & keep));
        ++end;
    }
    if (!soSi && cuScrPtr) {
        // Row by row: every run of the field takes the word's colour.
        const int right = screenRight(fs);
        for (int cell = first; cell < end;) {
            const int row = rowOf(fs, cell), col = colOf(fs, cell);
            const int stop = std::min(end, (row + 1) * numCols(fs));
            const int lastCol = std::min(col + (stop - cell) - 1, right);
            if (col <= lastCol) {
                if (o >= 0 && (o & 0x40))
                    cuSetColorRect(row, col, row, lastCol, 0, kColorLetters[(o >> 3) & 7], kColorLetters[o & 7]);
                else
                    cuSetAttrRect(row, col, row, lastCol, utsColorAttr(word));
            }
            cell = stop;
        }
    }
    fs.mcsRow = saveRow;
    fs.mcsCol = saveCol;
}

}  // namespace

void utsApplyAttrs(McsFormsState& fs, uint16_t word, int o) {
    if (!ready(fs)) return;
    utsWrap(fs);
    applyForward(fs, word, o, false);
}

void utsProtect(McsFormsState& fs, bool on) {
    if (!ready(fs)) return;
    utsWrap(fs);
    uint16_t& w = fs.map[utsCell(fs)];
    w = on ? static_cast<uint16_t>(w | UTS_PROTECTED | UTS_PROTMARK)
           : static_cast<uint16_t>((w & ~UTS_PROTECTED) | UTS_PROTMARK);
    applyForward(fs, w, -1, true);
}

void utsEraseField(McsFormsState& fs) {
    if (!ready(fs)) return;
    const int cells = utsCells(fs), first = utsCell(fs);
    for (int i = first; i < cells; ++i) {
        const uint16_t w = fs.map[i];
        if (i != first && (w & (UTS_FIELDSTART | UTS_PROTMARK))) break;
        if (w & UTS_PROTECTED) break;
        cuPutChar(fs.fillChar, rowOf(fs, i), colOf(fs, i));
    }
}

void utsEraseLine(McsFormsState& fs) {
    if (!ready(fs)) return;
    const int first = utsCell(fs);
    const int end = (rowOf(fs, first) + 1) * numCols(fs);
    for (int i = first; i < end; ++i) {
        if (fs.map[i] & UTS_PROTECTED) break;
        eraseCell(fs, i);
    }
}

void utsEraseUnprot(McsFormsState& fs) {
    if (!ready(fs)) return;
    const int cells = utsCells(fs);
    for (int i = utsCell(fs); i < cells; ++i)
        if (!(fs.map[i] & UTS_PROTECTED)) eraseCell(fs, i);
}

void utsEraseDisplay(McsFormsState& fs) {
    if (!ready(fs)) return;
    const int cells = utsCells(fs), cols = numCols(fs);
    const int first = utsCell(fs);
    if (first == 0) {
        std::fill(fs.map.get(), fs.map.get() + static_cast<size_t>(fs.mcsNumRow + 2) * cols, uint16_t{0});
        fs.mcsTrow = 0;
        fs.mcsTcol = 0;
        fs.fillChar = ' ';
        if (cuScrPtr) cuClear(CU_ATTR_MCS_NORMAL);
        return;
    }
    const uint16_t word = inheritedWord(fs, first);
    uint16_t prevOld = fs.map[first - 1];
    for (int i = first; i < cells; ++i) {
        const uint16_t old = fs.map[i];
        uint16_t w = word;
        // A protected area after an unprotected cell starts a field of its own.
        if (i != first && colOf(fs, i) == 0 && (word & UTS_PROTECTED) && !(prevOld & UTS_PROTECTED)) w |= UTS_FIELDSTART;
        fs.map[i] = w;
        prevOld = old;
    }
    const int attr = utsColorAttr(word), right = screenRight(fs);
    const int row0 = rowOf(fs, first), col0 = colOf(fs, first);
    if (col0 <= right) cuFill(' ', right - col0 + 1, row0, col0, attr);
    for (int row = row0 + 1; row < usable(fs); ++row) cuFill(' ', right + 1, row, 0, attr);
}

void utsInsertLine(McsFormsState& fs) {
    if (!ready(fs)) return;
    utsWrap(fs);
    const int cols = numCols(fs), row = fs.mcsRow, last = lastRowOf(fs);
    uint16_t* map = fs.map.get();
    if (row < last)
        std::memmove(map + static_cast<size_t>(row + 1) * cols, map + static_cast<size_t>(row) * cols,
                     static_cast<size_t>(last - row) * cols * sizeof(uint16_t));
    std::fill(map + static_cast<size_t>(row) * cols, map + static_cast<size_t>(row + 1) * cols, utsColorCode(4));
    cuScrollRegion(row, 0, last, screenRight(fs), CU_ATTR_MCS_LOW, 1, false);
}

void utsDeleteLine(McsFormsState& fs) {
    if (!ready(fs)) return;
    utsWrap(fs);
    const int cols = numCols(fs), row = fs.mcsRow, last = lastRowOf(fs);
    uint16_t* map = fs.map.get();
    if (row < last)
        std::memmove(map + static_cast<size_t>(row) * cols, map + static_cast<size_t>(row + 1) * cols,
                     static_cast<size_t>(last - row) * cols * sizeof(uint16_t));
    const uint16_t word = inheritedWord(fs, last * cols);
    std::fill(map + static_cast<size_t>(last) * cols, map + static_cast<size_t>(last + 1) * cols, word);
    cuScrollRegion(row, 0, last, screenRight(fs), utsColorAttr(word), 1, true);
}

void utsDupLine(McsFormsState& fs) {
    if (!ready(fs)) return;
    utsWrap(fs);
    const int cols = numCols(fs), row = fs.mcsRow;
    if (row >= lastRowOf(fs)) {
        cuBell();
        return;
    }
    uint16_t* map = fs.map.get();
    std::copy_n(map + static_cast<size_t>(row) * cols, cols, map + static_cast<size_t>(row + 1) * cols);
    if (cuScrPtr) {
        const int width = screenRight(fs) + 1;
        std::unique_ptr<uint8_t[]> pairs(new (std::nothrow) uint8_t[2 * static_cast<size_t>(std::max(width, 1))]);
        if (pairs && width > 0) {
            cuGetCells(pairs.get(), width, row, 0);
            cuPutCells(pairs.get(), width, row + 1, 0);
        }
    }
    ++fs.mcsRow;
}

void utsTab(McsFormsState& fs) {
    if (!ready(fs)) return;
    utsWrap(fs);
    const int cells = utsCells(fs), cur = utsCell(fs);
    const uint16_t w = fs.map[cur];
    int target = -1;
    if ((w & UTS_TABSTOP) && !(w & UTS_FIELDSTART)) {
        target = cur + 1;
    } else {
        for (int k = 1; k < cells; ++k) {
            const int i = (cur + k) % cells;
            if (fs.map[i] & UTS_TABSTOP) {
                target = (fs.map[i] & UTS_FIELDSTART) ? i : i + 1;
                break;
            }
        }
    }
    if (target < 0) {
        fs.mcsRow = fs.mcsTrow;
        fs.mcsCol = fs.mcsTcol;
    } else {
        setCursorCell(fs, target % cells);
    }
    clampForward(fs);
    skipProtected(fs);
}

void utsBackTab(McsFormsState& fs) {
    if (!ready(fs)) return;
    utsWrap(fs);
    const int cells = utsCells(fs), cur = utsCell(fs);
    const int winFirst = std::clamp(fs.mcsTrow * numCols(fs) + fs.mcsTcol, 0, cells - 1);
    int topmost = -1;           // topmost unprotected cell met on the way
    int target = -1;
    // A protected stop leads to the first unprotected cell after it: the
    // nearest one passed on the way back from the cursor, else the first at
    // or after the cursor. (A search per stop made a screen of protected
    // stops cost cells x 4000 steps for one key.)
    const int fromCursor = nextUnprotected(fs, cur, cells - 1);
    int passed = -1;            // nearest unprotected cell between i and the cursor
    // Backwards from the cell before the cursor down to the window's first
    // cell, then once round from the end back to the cursor.
    for (int k = 1; k < cells && target < 0; ++k) {
        const int i = ((cur - k) % cells + cells) % cells;
        const bool wrapped = k > cur - winFirst;
        if (wrapped && topmost >= 0) {
            target = topmost;
            break;
        }
        const bool unprotected = !(fs.map[i] & UTS_PROTECTED);
        if (!wrapped && unprotected) topmost = i;
        const int after = passed >= 0 ? passed : fromCursor;   // first unprotected cell after i
        if (unprotected) passed = i;
        if (!(fs.map[i] & UTS_TABSTOP) || k == 1) continue;
        int t = (fs.map[i] & UTS_FIELDSTART) ? i : (i + 1) % cells;
        if (fs.map[t] & UTS_PROTECTED) {
            if (after < 0 || (after - t + cells) % cells > UTS_PROT_SEARCH_MAX) continue;
            t = after;
            if (t == cur) continue;
        }
        target = t;
    }
    if (target < 0) return;
    setCursorCell(fs, target);
    clampBackward(fs);
    skipProtected(fs);
}

void utsXmitRequest(McsFormsState& fs, uint8_t xmit) {
    fs.termOptions |= UTSO_XMITREQ;
    if (xmit) fs.sXmit = xmit;
    cuKeyQueue(CU_KQ_FLUSH);
    cuKeyPut(UTS_KEY_TRANSMIT);
    ops->keyGate(fs);
}

int utsDoEsc(McsFormsState& fs, bool ebcdic, const uint8_t* bytes, int index, int length) {
    if (!bytes || index < 0 || index >= length || !ready(fs)) return index;
    const uint8_t letter = at(bytes, length, index + 1);
    const EscEntry* e = index + 1 < length ? findEsc(ebcdic, letter) : nullptr;
    if (!e) {
        if (!ebcdic) logPrintf("utsDoEsc: Unknown code Esc %x\n", letter);
        return index;
    }
    const int end = index + 1;
    switch (e->op) {
    case EscOp::OutlineOn: setOutline(fs, true); break;
    case EscOp::OutlineOff: setOutline(fs, false); break;
    case EscOp::EraseField: utsEraseField(fs); break;
    case EscOp::EraseDisplay: {
        ops->forgetFormat(fs);
        const uint8_t esc = ebcdic ? EBC_ESC : ESC, p = ebcdic ? 0xD7 : 'P';
        const bool printFollows = index + 3 < length && bytes[index + 2] == esc && bytes[index + 3] == p;
        if (!(fs.xferActive && fs.xferMode == 'R') && !printFollows) utsEraseDisplay(fs);
        break;
    }
    case EscOp::EraseUnprot: utsEraseUnprot(fs); break;
    case EscOp::EraseLine:
        ops->forgetFormat(fs);
        utsEraseLine(fs);
        break;
    case EscOp::Home: fs.mcsRow = fs.mcsCol = 0; break;
    case EscOp::Up: --fs.mcsRow; utsWrap(fs); break;
    case EscOp::Left: --fs.mcsCol; utsWrap(fs); break;
    case EscOp::Right: ++fs.mcsCol; utsWrap(fs); break;
    case EscOp::Down: ++fs.mcsRow; utsWrap(fs); break;
    case EscOp::InsertLine: utsInsertLine(fs); break;
    case EscOp::DeleteLine: utsDeleteLine(fs); break;
    case EscOp::XferPage: utsXferPageFromHost(fs); break;
    case EscOp::DupLine: utsDupLine(fs); break;
    case EscOp::BackTab: utsBackTab(fs); break;
    case EscOp::XmitC: utsXmitRequest(fs, 'C'); break;
    case EscOp::XmitL: utsXmitRequest(fs, 'L'); break;
    case EscOp::XmitP: utsXmitRequest(fs, 'P'); break;
    case EscOp::XmitA: utsXmitRequest(fs, 'A'); break;
    case EscOp::Print:
        fs.termOptions = (fs.termOptions & ~UTSO_LINEPRINT) | UTSO_TRANSPRINT;
        utsPrintScreen(fs);
        break;
    case EscOp::MsgDone: fs.msgDone = 1; break;
    case EscOp::CursorAddress: return doCursorAddress(fs, bytes, length, index);
    case EscOp::TabStop: {
        if (curBlock && &curBlock->fs == &fs && diverting(fs)) {
            xferPut(*curBlock, '\t');
            break;
        }
        const int cell = utsCell(fs);
        display(fs, ' ');
        // Marked after the space is shown: showing clears the stop.
        fs.map[cell] |= UTS_TABSTOP;
        break;
    }
    case EscOp::Etx: return index;
    case EscOp::ShowEsc: display(fs, ESC); break;
    case EscOp::Ignore: break;
    }
    return end;
}

void utsOut(McsFormsState& fs, const uint8_t* bytes, int length) {
    if (!bytes || length < 0) length = 0;
    logDump("utsOut: text", bytes, length);
    if (cuScrPtr && cuScrPtr->captureRaw && cuScrPtr->captureFile && length > 0)
        std::fwrite(bytes, 1, static_cast<size_t>(length), cuScrPtr->captureFile);

    fs.termOptions &= ~UTSO_XMITREQ;
    fs.sXmit = 0;
    fs.xferClosed = 0;
    // What the host writes while the control page is up may be on it.
    if (fs.xferPage) fs.xfer.pageByHost = 1;
    fs.lastKey = 0;
    fs.curKey = 0;
    if (fs.fillChar < 0x20) fs.fillChar = ' ';
    if (!fs.initialised || !fs.map) {
        if (ops->init(fs) < 0 || !fs.map) return;
    }
    if (!ready(fs)) {
        logPrintf("#utsOut: forms state has no usable screen\n");
        return;
    }

    // Every byte adds at most one deferred entry.
    std::unique_ptr<uint8_t[]> list(new (std::nothrow) uint8_t[static_cast<size_t>(length) + 1]);
    uint8_t fallback[UTS_DEFER_FALLBACK];
    // The diverted bytes of a receive transfer go to the file once a block;
    // no byte gives more than one.
    std::unique_ptr<uint8_t[]> divert(diverting(fs) ? new (std::nothrow) uint8_t[static_cast<size_t>(length) + 1] : nullptr);
    uint8_t divertFallback[256];
    Block b{fs,
            bytes,
            length,
            list ? list.get() : fallback,
            list ? length + 1 : UTS_DEFER_FALLBACK,
            0,
            divert ? divert.get() : divertFallback,
            divert ? length + 1 : static_cast<int>(sizeof divertFallback)};

    Block* outer = curBlock;
    curBlock = &b;
    if (!(fs.xferActive && fs.xferMode >= '1' && fs.xferMode <= '4')) interpret(b);
    xferFlush(b);
    curBlock = outer;
    endOfBlock(b);
}

int utsPrintScreen(McsFormsState& fs) {
    if (!ready(fs)) return -1;
    const int cols = numCols(fs);
    const int size = std::max(fs.mcsNumRow * cols + 256, UTS_PRINT_MIN);
    std::unique_ptr<uint8_t[]> text(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[static_cast<size_t>(cols)]);
    if (!text || !line) return -1;
    const bool lineLayout = (fs.termOptions & UTSO_LINEPRINT) != 0;
    const bool transparent = (fs.termOptions & UTSO_TRANSPRINT) != 0;
    const uint8_t* xlate = ops->printTranslation();

    const int cur = utsCell(fs);
    int end = cur;                          // exclusive
    const int rowStart = rowOf(fs, cur) * cols;
    while (end > (lineLayout ? rowStart : 0)) {
        const int i = end - 1;
        if ((fs.map[i] & UTS_KIND) || !isSpaceCell(rowOf(fs, i), colOf(fs, i))) break;
        --end;
    }
    int start = 0;
    for (int i = end - 1; i >= 0; --i)
        if ((fs.map[i] & UTS_KIND) == UTS_SOE) {
            start = i + 1;
            break;
        }

    int n = 0;
    auto put = [&](uint8_t c) {
        if (n < size) text[static_cast<size_t>(n++)] = c;
    };
    for (int row = rowOf(fs, start); start < end && row <= rowOf(fs, end - 1); ++row) {
        const int from = row == rowOf(fs, start) ? colOf(fs, start) : 0;
        const int to = row == rowOf(fs, end - 1) ? colOf(fs, end - 1) + 1 : cols;
        int count = to - from;
        cuGetText(line.get(), count, row, from);
        if (!transparent)
            while (count > 0 && line[static_cast<size_t>(count) - 1] == ' ' &&
                   !(fs.map[row * cols + from + count - 1] & UTS_KIND))
                --count;
        if (lineLayout && row != rowOf(fs, start)) {
            put(CR);
            put(LF);
        }
        for (int k = 0; k < count; ++k) {
            uint8_t c = line[static_cast<size_t>(k)];
            if (xlate) c = xlate[c];
            if (c == LF) put(CR);
            put(c == DC3 ? ' ' : c);
        }
    }
    if (lineLayout && (n == 0 || text[static_cast<size_t>(n) - 1] != LF)) {
        put(CR);
        put(LF);
    }
    logDump("utsPrintScreen: text", text.get(), n);
    if (!fs.printHook) {
        logPrintf("#utsPrintScreen: no print hook, %d bytes not printed\n", n);
        return -1;
    }
    return fs.printHook(fs, text.get(), n) < 0 ? -1 : 0;
}
