// Field read-back: the data fields of the screen into the reply's message text.
#include "mcs/mcsread.h"

#include "common/codes.h"
#include "core/cuscr.h"
#include "core/cuview.h"
#include "mcs/mcsfmt.h"
#include "term/uts.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Each of the de-editor's two digit areas holds this many digits: integer digits beyond it shift
// out on the left, and fraction digits beyond it are dropped.
constexpr int kAreaLen = 80;            // integer and fraction areas of the de-editor
// Every position saturates here (advance and the clamps in mcsReadFields), so row × columns + col
// and the text position stay far from overflow.
constexpr int kPosMax = 1 << 24;        // row, column and text position stay far from overflow
// A cell past the map reads as protected, so a field placed there counts as untouched unless its
// field entry is marked modified.
constexpr uint16_t kOutsideMap = UTS_PROTECTED;  // what a cell outside the map reads as
constexpr uint32_t kBlankedOptions = 0x30;       // terminal options: alignment gaps become blanks
constexpr uint8_t kSignLetters = 96;    // sign style: letter overpunch
// The letter-style negative overpunch is indexed by the last digit: digit d becomes
// kNegOverpunch[d], so 3 becomes 'L'.
constexpr char kNegOverpunch[] = "}JKLMNOPQR";

enum class NumResult { Plain, Negative, Invalid };

// State of one read-back, shared by every visitor call of the walk: the screen position (row,
// col), the text position p, the 1-based field number, and the capacity still to report.
struct Run {
    McsFormsState& fs;
    std::span<const uint8_t> fmt;
    uint8_t* text;          // the message text
    int room;               // bytes the area holds for it
    int firstCol = 0, lastRow = 0, columns = 1;
    bool compact = false;
    uint32_t bzBit = 0;     // the blank-when-zero item bit of this run
    int limRow = 0, limCol = 0;
    // limCell is the limit as a map index and start is the last start-of-entry mark at or before
    // it; a field whose cell lies in [start, limCell] counts as transmitted.
    long long limCell = 0, start = 0;
    long long words = 0;    // map words
    int language = 0;
    uint8_t decimal = '.', thousands = ',';
    // capacity starts as the format's ma-data count and loses the message length of every field
    // left out.
    int row = 0, col = 0, p = 0, fieldNo = 1, capacity = 0;
    std::vector<uint8_t> msg = {}, scr = {};  // a field's message bytes and its screen characters
};

// Moves a position forward and clamps it at kPosMax; a negative step counts as 0.
void advance(int& v, int by) { v = std::min(v + std::max(by, 0), kPosMax); }

uint16_t mapWord(const Run& r, long long cell) {
    if (cell < 0 || cell >= r.words) return kOutsideMap;
    return r.fs.map[static_cast<size_t>(cell)];
}

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// The len message bytes at p into r.msg (blanks where the area ends).
void loadMsg(Run& r, int len) {
    // The buffer starts all blanks, so bytes past the area read as blanks: with room 100, p 95 and
    // len 10, five bytes are copied and five stay blank.
    r.msg.assign(static_cast<size_t>(len), ' ');
    const int n = std::clamp(r.room - r.p, 0, len);
    if (n > 0) std::memcpy(r.msg.data(), r.text + r.p, static_cast<size_t>(n));
}

// Writes buf back at p; what lies past the area is dropped.
void storeAt(Run& r, int at, const uint8_t* buf, int len) {
    // When at is at or past room, nothing is written.
    const int n = std::clamp(r.room - at, 0, len);
    if (n > 0) std::memcpy(r.text + at, buf, static_cast<size_t>(n));
}

bool isFill(const Run& r, uint8_t c, uint8_t ownFill) {
    // A NUL also counts as fill, so empty screen cells read back as blanks.
    return c == 0 || c == r.fs.fillChar || c == ownFill || c == r.fs.altFillChar;
}

// The field's characters from the screen into r.scr (len positions; those
// not visible, or not on the screen, read as blanks), fill characters blanked.
void readScreen(Run& r, int len, int visible, uint8_t ownFill) {
    // Only the first visible positions come from the screen (cut at the row's end or at the
    // limit); the rest stay blank.
    r.scr.assign(static_cast<size_t>(len), ' ');
    if (visible > 0) cuGetText(r.scr.data(), visible, r.row, r.col);
    for (uint8_t& c : r.scr)
        if (isFill(r, c, ownFill)) c = ' ';
}

// A numeric display back into digits: intA and frac get the integer and
// fraction areas (blanks for an empty blank-when-zero field).
NumResult deEdit(const Run& r, std::vector<uint8_t>& b, uint8_t ownFill, bool bz, char* intA, char* frac) {
    // The first pass blanks the editing characters and notes digits and signs; the buffer is
    // changed in place.
    bool value = false, negative = false, invalid = false;
    for (uint8_t& c : b) {
        if (isDigit(c)) {
            value = true;
        } else if (c == ' ' || c == r.decimal) {
        } else if (isFill(r, c, ownFill) || c == '/' || c == ':') {
            c = ' ';
        } else if (c == r.thousands || c == r.fs.currencyChar || c == '$') {
            c = ' ';
        } else if (c != 0 && std::strchr("()-CRDB", c)) {
            c = ' ';
            negative = true;
        } else {
            // Any other character makes the display invalid and ends the first pass.
            invalid = true;
            break;
        }
    }
    // In the second pass, integer digits enter at the right of intA and push the rest left, so
    // intA ends right-aligned behind '0's, while fraction digits fill frac from the left. For
    // "1,234.5" the comma was blanked, so intA ends "…0001234" and frac starts "5000".
    std::memset(intA, '0', kAreaLen);
    std::memset(frac, '0', kAreaLen);
    bool point = false;
    int f = 0;
    for (const uint8_t c : b) {
        if (c == r.decimal) {
            // A second decimal character makes the result invalid, but the digits are still
            // collected.
            if (point) invalid = true;
            point = true;
        } else if (isDigit(c)) {
            if (!point) {
                std::memmove(intA, intA + 1, kAreaLen - 1);
                intA[kAreaLen - 1] = static_cast<char>(c);
            } else if (f < kAreaLen) {
                frac[f++] = static_cast<char>(c);
            }
        }
    }
    // A blank-when-zero field with no digit reads back as blanks rather than zeros.
    if (!value && bz) {
        std::memset(intA, ' ', kAreaLen);
        std::memset(frac, ' ', kAreaLen);
    }
    // Invalid takes precedence over Negative.
    if (invalid) return NumResult::Invalid;
    return negative ? NumResult::Negative : NumResult::Plain;
}

// Message bytes as the host may have sent them, made plain digits (or kept
// blank, or keeping a trailing sign character).
void normalise(const Run& r, std::vector<uint8_t>& b, bool bz) {
    if (b.empty()) return;
    // An all-blank field becomes zeros, or stays blank under blank-when-zero.
    if (std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == ' '; })) {
        if (!bz) std::fill(b.begin(), b.end(), '0');
        return;
    }
    // Each byte but the last that is not a digit becomes '0', so " 12" becomes "012". The last
    // byte may also stay as an overpunched sign: A–R, '{' or '}' under the letter style, and
    // '@'–'I' or 'p'–'y' otherwise.
    for (size_t i = 0; i + 1 < b.size(); ++i)
        if (!isDigit(b[i])) b[i] = '0';
    const uint8_t last = b.back();
    const bool sign = r.fs.signStyle == kSignLetters
                          ? (last >= 'A' && last <= 'R') || last == '{' || last == '}'
                          : (last >= '@' && last <= 'I') || (last >= 'p' && last <= 'y');
    if (!isDigit(last) && !sign) b.back() = '0';
}

void rightJustify(std::vector<uint8_t>& b) {
    const int len = static_cast<int>(b.size());
    // t counts trailing blanks, at most len - 1; the text shifts right by t, so "AB  " becomes "
    // AB".
    int t = 0;
    while (t < len - 1 && b[static_cast<size_t>(len - 1 - t)] == ' ') ++t;
    if (t == 0) return;
    std::memmove(b.data() + t, b.data(), static_cast<size_t>(len - t));
    std::memset(b.data(), ' ', static_cast<size_t>(t));
}

void applyAlignment(Run& r) {
    const int a = r.fs.dataAlign;
    // Nothing is done without an alignment or when p already sits on a boundary.
    if (a == 0 || r.p % a == 0) return;
    const int next = std::min((r.p / a + 1) * a, kPosMax);
    // Under these terminal options the gap up to the next boundary is blanked in the text. Only
    // alignment 4 also moves p there: p 5 becomes 8, with bytes 5 to 7 blanked.
    if (r.fs.termOptions & kBlankedOptions)
        for (int i = r.p; i < next && i < r.room; ++i) r.text[i] = ' ';
    if (a == 4) r.p = next;
}

// The character an empty position of this field shows: "*" when its
// initial value starts with one.
uint8_t ownFillOf(const Run& r, const McsFmtItem& it) {
    if (!(it.word & FI_INITIAL)) return r.fs.fillChar;
    // The initial value's first byte follows a 3-byte item head, or 5 + len bytes for a masked
    // field.
    const int at = it.pos + (it.kind == FDATA_MASKED ? 5 + it.len : 3);
    if (it.len > 0 && at < static_cast<int>(r.fmt.size()) && r.fmt[static_cast<size_t>(at)] == '*') return '*';
    return r.fs.fillChar;
}

void dataField(Run& r, const McsFmtItem& it) {
    // Items of kind 0 or 13 and above are not data fields; they only use up a field number, which
    // keeps the numbering in step with the field table.
    if (it.kind == 0 || it.kind >= 13) {
        ++r.fieldNo;
        return;
    }
    const int len = it.len;
    // Visible positions are what the screen row holds from col on, and on the limit row nothing
    // past limCol. With 80 columns, col 75 and len 10, that gives 5.
    int visible = std::clamp(r.columns - r.col, 0, len);
    if (r.row == r.limRow && r.col <= r.limCol && r.col + len - 1 > r.limCol)
        visible = std::min(visible, r.limCol - r.col + 1);
    const long long cell = static_cast<long long>(r.row) * r.columns + r.col;
    const McsFormsState& fs = r.fs;
    // The field table is indexed from 1 by field number.
    const bool modified = fs.mcsFields && r.fieldNo <= fs.fieldCap && (fs.mcsFields[r.fieldNo].flags & MCSF_MODIFIED);
    // A field that is protected in the map, not modified and without item bit 23 was not changed
    // by the operator.
    const bool untouched = (mapWord(r, cell) & UTS_PROTECTED) && !modified && !(it.word & FI_BIT23);
    const bool transmitted = cell >= r.start && cell <= r.limCell;
    // Only in a compact read-back does an untouched field with item bit 15 drop out of the text.
    const bool leftOut = r.compact && untouched && (it.word & FI_PROTECT);
    // Outside compact mode, an untouched field keeps its message bytes even inside the transmitted
    // range.
    const bool read = transmitted && (r.compact || !untouched);
    const bool bz = (it.word & r.bzBit) != 0;
    const uint8_t ownFill = ownFillOf(r, it);

    // Kinds 1 to 7 are character fields: kinds 1 and 5 are upcased in the national sense, and
    // kinds 5 and above are right-justified.
    if (it.kind <= 7) {
        if (leftOut) {
            // A left-out field takes no text and reduces the reported capacity; col and the field
            // number still advance below.
            r.capacity -= len;
        } else {
            // The message bytes are loaded first, so a field that is not read keeps them.
            loadMsg(r, len);
            if (read) {
                readScreen(r, len, visible, ownFill);
                r.msg = r.scr;
            }
            const bool upper = r.compact ? read : !untouched;
            if (upper && (it.kind == 1 || it.kind == 5)) natUpper(r.msg.data(), r.msg.size(), r.language);
            if (it.kind >= 5) rightJustify(r.msg);
            storeAt(r, r.p, r.msg.data(), len);
            advance(r.p, len);
        }
    } else {
        char intA[kAreaLen], frac[kAreaLen];
        const bool masked = it.kind == FDATA_MASKED;
        // A numeric field's message length comes from the format and can differ from its screen
        // width len.
        const int n = mcsFieldDataLen(r.fmt, it);
        if (leftOut) {
            r.capacity -= n;
        } else {
            loadMsg(r, n);
            if (read) {
                readScreen(r, len, visible, ownFill);
                const NumResult res = deEdit(r, r.scr, ownFill, bz, intA, frac);
                // d is the number of decimal digits of a masked field: bits 24–27 of the item
                // word, capped at n. Other numeric kinds take integer digits only.
                const int d = masked ? std::min(static_cast<int>((it.word >> 24) & 0x0F), n) : 0;
                // The last n - d integer characters (zeros, or blanks, before the area) and d of the fraction.
                for (int i = 0; i < n - d; ++i) {
                    // When n - d exceeds the area, k falls below 0 and those leading positions
                    // repeat intA[0]. For example, n 6, d 2 and a screen of "12.5" give "001250".
                    const int k = kAreaLen - (n - d) + i;
                    r.msg[static_cast<size_t>(i)] = static_cast<uint8_t>(k >= 0 ? intA[k] : intA[0]);
                }
                for (int i = 0; i < d; ++i) r.msg[static_cast<size_t>(n - d + i)] = static_cast<uint8_t>(frac[i]);
                const int signStyle = static_cast<int>((it.word >> 28) & 7);
                // A negative masked field with a sign style overpunches its last digit. The
                // non-letter style ORs the digit's low four bits with fs.signStyle: 0x70 turns '5'
                // into 'u', which normalise keeps as a sign.
                if (masked && !r.msg.empty() && res == NumResult::Negative && signStyle != 0 && isDigit(r.msg.back())) {
                    uint8_t& last = r.msg.back();
                    last = fs.signStyle == kSignLetters ? static_cast<uint8_t>(kNegOverpunch[last - '0'])
                                                        : static_cast<uint8_t>((last & 0x0F) | fs.signStyle);
                }
            } else if (!r.compact) {
                // A field that is not read is normalised only outside compact mode; compact mode
                // keeps its bytes.
                normalise(r, r.msg, bz);
            }
            storeAt(r, r.p, r.msg.data(), n);
            advance(r.p, n);
        }
    }
    // Alignment follows every data field, left-out ones included.
    applyAlignment(r);
    // col moves by the screen width, while p moved by the message length.
    advance(r.col, len);
    ++r.fieldNo;
}

// Switch lists: sub-kind 2 skips message bytes, sub-kind 5 puts its own.
void switchList(Run& r, const McsFmtItem& it) {
    if (it.len == 0) return;
    // The sub-kind sits in bits 16–19 of the item word; any other sub-kind leaves p where it is.
    const int sub = static_cast<int>((it.word >> 16) & 0xF);
    if (sub == 2) {
        advance(r.p, it.len);
    } else if (sub == 5) {
        // The copy is limited to the bytes the item carries after its 3-byte head, but p still
        // advances by the full len.
        const int n = std::min(it.len, it.size - 3);
        storeAt(r, r.p, r.fmt.data() + it.pos + 3, n);
        advance(r.p, it.len);
    }
    applyAlignment(r);
}

bool visitItem(void* ctx, const McsFmtItem& it) {
    Run& r = *static_cast<Run*>(ctx);
    // Returning false ends the walk once the position is past the last row or past the limit cell.
    if (r.row > r.lastRow || r.row > r.limRow || (r.row == r.limRow && r.col > r.limCol)) return false;
    switch (it.form) {
    case McsItemForm::Blank:
    case McsItemForm::Fill: advance(r.col, it.len); break;
    case McsItemForm::Display:
        switch (it.kind) {
        case FDK_SWITCH:
        // Switch and repeat items take no screen width; end-of-row moves to the first column of
        // the next row.
        case FDK_REPEAT: break;
        case FDK_ENDROW:
            advance(r.row, 1);
            r.col = r.firstCol;
            break;
        case FDK_SWLIST: switchList(r, it); break;
        default: advance(r.col, it.len); break;
        }
        break;
    case McsItemForm::Data:
        // Continuation items are not fields of their own and are skipped.
        if (it.kind != FDATA_CONTINUE) dataField(r, it);
        break;
    }
    return true;
}

uint32_t formatOptions(std::span<const uint8_t> fmt) {
    const uint8_t* o = fmt.data() + FH_OPTIONS;
    // The options are a 32-bit little-endian word; mcsReadFields has checked the header is
    // present.
    return o[0] | (o[1] << 8) | (o[2] << 16) | (static_cast<uint32_t>(o[3]) << 24);
}

// The last position transmitted: the end of the last field, or the cursor.
void findLimit(Run& r, uint32_t options, uint8_t outKind) {
    const McsFormsState& fs = r.fs;
    // Without the read-to-end option, and unless the output kind is 'A', the limit is the cursor.
    if (!(options & FMTOPT_READTOEND) && outKind != 'A') {
        r.limRow = fs.mcsRow;
        r.limCol = fs.mcsCol;
        return;
    }
    r.limRow = r.lastRow;
    r.limCol = r.columns;
    int last = 0;
    while (fs.mcsFields && last < fs.fieldCap && fs.mcsFields[last + 1].length != 0) ++last;
    // When that field lies above lastRow, the limit becomes its end: a field at row 5, column 10,
    // length 6 gives row 5, column 16.
    if (last > 0 && fs.mcsFields[last].row < r.lastRow) {
        r.limRow = fs.mcsFields[last].row;
        r.limCol = fs.mcsFields[last].col + fs.mcsFields[last].length;
    }
}

} // namespace

int mcsReadFields(McsFormsState& fs, std::span<const uint8_t> fmt, std::span<uint8_t> msgArea, int firstRow,
                  int firstCol, int lastRow, int columns, bool compact) {
    if (fmt.size() < static_cast<size_t>(MCS_FMT_HDRSIZE)) return MCS_READ_NOFORMAT;
    if (msgArea.size() < static_cast<size_t>(MA_TEXT)) return MCS_READ_NOAREA;
    if (!fs.map || columns < 1 || fs.mcsNumCol < 1) return MCS_READ_NOMAP;

    uint8_t fill = msgArea[MA_FILL];
    // The fill byte is normalised to '*', a blank or '_' and stored back in both the area and the
    // forms state; an unknown alternate fill follows it.
    if (fill != '*' && fill != ' ') fill = '_';
    msgArea[MA_FILL] = fill;
    fs.fillChar = fill;
    if (fs.altFillChar != '*' && fs.altFillChar != '_' && fs.altFillChar != ' ') fs.altFillChar = fill;

    const uint32_t options = formatOptions(fmt);
    // room is what the area holds after the text offset, at most kPosMax.
    Run r{fs, fmt, msgArea.data() + MA_TEXT, static_cast<int>(std::min<size_t>(msgArea.size() - MA_TEXT, kPosMax))};
    r.firstCol = std::clamp(firstCol, 0, kPosMax);
    r.lastRow = lastRow;
    r.columns = std::min(columns, kPosMax);
    r.compact = compact;
    // The blank-when-zero item bit is bit 20 under this format option or the blanked terminal
    // options, and bit 13 otherwise.
    r.bzBit = ((options & FMTOPT_BLANKZERO20) || (fs.termOptions & kBlankedOptions)) ? FI_BIT20 : FI_BIT13;
    // The map has two rows more than the screen; mapWord refuses any cell past it.
    r.words = static_cast<long long>(fs.mcsNumRow + 2) * fs.mcsNumCol;
    r.language = cuView().languageCode();
    r.decimal = fs.decimalChar == ',' ? ',' : '.';
    r.thousands = r.decimal == ',' ? '.' : ',';
    r.row = std::clamp(firstRow, 0, kPosMax);
    r.col = r.firstCol;
    // The format header holds ma-data as a 16-bit big-endian count.
    r.capacity = (fmt[FH_MADATA] << 8) | fmt[FH_MADATA + 1];

    findLimit(r, options, msgArea[MA_OUTKIND]);
    r.limCell = static_cast<long long>(r.limRow) * r.columns + r.limCol;
    r.start = 0;
    // The search runs down to cell 1 only, so without a mark start stays 0 and every field up to
    // the limit counts as transmitted.
    for (long long i = std::min(r.limCell, r.words - 1); i >= 1; --i)
        if ((mapWord(r, i) & UTS_KIND) == UTS_SOE) {
            r.start = i;
            break;
        }

    mcsFmtWalk(fmt, mcsWalkBudget(fmt, fs), visitItem, &r);

    // p can pass room when the fields do not fit; storeAt dropped the overflow, and the length
    // written is capped to match.
    const int length = std::min(r.p, r.room);
    putBe16(length, msgArea.data() + MA_TEXTLEN);
    putBe16(std::clamp(r.capacity, 0, 0x7FFF), msgArea.data() + MA_CAPACITY);
    return length;
}
