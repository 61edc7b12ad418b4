// Screen formats: the dFfmtReq exchange, the per-session cache, the built-in
// formats, the field table and the saved screen rectangles.
#include "mcs/mcsfmt.h"
#include "mcs/msr.h"

#include "common/arc/packbuf.h"
#include "common/log.h"
#include "core/cuscr.h"
#include "mcs/mcsmask.h"
#include "print/prnt.h"
#include "net/korvex.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__SANITIZE_ADDRESS__)
// KVX_ASAN is set for GCC's sanitizer macro or for Clang's address_sanitizer feature; only then
// does spareFields poison anything.
#define KVX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVX_ASAN 1
#endif
#endif
#ifdef KVX_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// The library name sent in every format request and stamped into the headers of the built-in
// formats.
constexpr char kLibrary[] = "ZEN$Y$";
constexpr int kWalkDepth = 8;           // nested repeat groups followed by a scan
constexpr int kLenMax = 0x7FFF;         // a field's length with its continuations, and every sum

// Header words are big-endian: bytes 0x01 0x2C give 300.
int get16u(const uint8_t* p) { return (p[0] << 8) | p[1]; }
void put16(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Copies at most size bytes and stops at a NUL or at avail, then pads with spaces to size. No
// terminator is written.
void padName(char* dst, int size, const uint8_t* src, int avail) {
    int n = 0;
    for (; n < size && n < avail && src[n] != 0; ++n) dst[n] = static_cast<char>(src[n]);
    for (; n < size; ++n) dst[n] = ' ';
}

// --- Item stream --------------------------------------------------------

// The item at pos, false when it is cut off by the end of the stream.
bool readItem(const uint8_t* s, int pos, int end, int extra, McsFmtItem* it) {
    // The top two bits of the first byte pick the form. 11 is a one-byte blank run of b0 & 0x3F
    // columns. 10 is a four-byte fill item. Anything else is a three-byte word, read
    // little-endian.
    const uint8_t b0 = s[pos];
    it->pos = pos;
    if ((b0 & 0xC0) == 0xC0) {
        *it = {McsItemForm::Blank, b0, b0 & 0x3F, 0, 1, pos};
        return true;
    }
    if ((b0 & 0xC0) == 0x80) {
        *it = {McsItemForm::Fill, b0, b0 & 0x3F, 0, 4, pos};
        if (pos + 4 > end) return false;
        it->word = b0 | (s[pos + 1] << 8) | (s[pos + 2] << 16) | (static_cast<uint32_t>(s[pos + 3]) << 24);
        return true;
    }
    if (pos + 3 > end) return false;
    uint32_t w = b0 | (s[pos + 1] << 8) | (s[pos + 2] << 16);
    // A three-byte item may end exactly at end, so the fourth byte is only read when it lies
    // inside the stream.
    if (pos + 3 < end) w |= static_cast<uint32_t>(s[pos + 3]) << 24;
    it->word = w;
    it->kind = (w >> 8) & 0xF;
    it->len = b0 & 0x7F;
    if (w & FI_DISPLAY) {
        it->form = McsItemForm::Display;
        switch (it->kind) {
        // A literal carries its text after the three-byte word: "ADR" gives 3 + 3 = 6 bytes.
        case FDK_LITERAL: it->size = 3 + it->len; break;
        case FDK_SWITCH: it->size = it->len ? 4 : 3; break;
        // A switch list of subtype 3 is 5 bytes. Any other is 3 + len bytes, or 19 when len is 0.
        case FDK_SWLIST: it->size = ((w >> 16) & 0xF) == 3 ? 5 : (it->len ? 3 + it->len : 19); break;
        default: it->size = 3; break;
        }
    } else {
        it->form = McsItemForm::Data;
        // The continuation lengths gathered by walkRange are added to the next data field that is
        // not itself a continuation.
        if (it->kind != FDATA_CONTINUE) it->len += extra;
        const int value = (w & FI_INITIAL) ? it->len : 0;
        // An initial value adds len bytes. A plain data field of length 4 with FI_INITIAL is 3 + 4
        // = 7 bytes; a masked one is 5 + 4 + 4 = 13. A continuation is always 3 bytes.
        it->size = it->kind == FDATA_MASKED ? 5 + it->len + value : 3 + (it->kind == FDATA_CONTINUE ? 0 : value);
    }
    // An item whose size runs past end is reported as cut off, even though its fields were filled
    // in.
    return pos + it->size <= end;
}

// State shared by every level of one walk. budget counts items visited, repeats included, so a
// format whose repeats nest deeply still does bounded work.
struct Walker {
    const uint8_t* s;
    int end;
    McsItemVisit visit;
    void* ctx;
    int budget;                 // 0 ends the walk
    int extra = 0;              // continuation length for the next data field
};

// Walks [from, to); a repeat group or row is walked again as the items say.
// inRepeat: the end-of-row item of a repeated row does not repeat again.
void walkRange(Walker& w, int from, int to, int depth, bool inRepeat) {
    // Start of the current row; an end-of-row item repeats the items from here up to and including
    // itself.
    int rowStart = from;
    // Every item visited, repeated ones too, costs one unit of the shared budget.
    for (int pos = from; pos < to && w.budget > 0; --w.budget) {
        McsFmtItem it;
        // Zeroing the budget rather than only returning also stops every enclosing walkRange,
        // since their loops test budget > 0.
        if (!readItem(w.s, pos, w.end, w.extra, &it) || !w.visit(w.ctx, it)) {
            w.budget = 0;
            return;
        }
        // The low byte of the word is how many extra times the row is walked. A value of 2 shows
        // the row three times in all. Only rows outside a repeat and above kWalkDepth repeat.
        if (it.form == McsItemForm::Display && it.kind == FDK_ENDROW) {
            const int times = static_cast<int>(it.word & 0xFF);
            if (!inRepeat && depth < kWalkDepth)
                for (int k = 0; k < times && w.budget > 0; ++k) walkRange(w, rowStart, pos + it.size, depth + 1, true);
            // A new row starts after the end-of-row item whether or not it repeated.
            rowStart = pos + it.size;
        } else if (it.form == McsItemForm::Display && it.kind == FDK_REPEAT) {
            // The low byte is the repeat count and the third byte is how many bytes back the group
            // starts. The group [pos - back, pos) is walked that many extra times.
            const int times = static_cast<int>(it.word & 0xFF);
            const int back = static_cast<int>((it.word >> 16) & 0xFF);
            const int start = pos - back;
            // Inside a repeated row a jump before the row's first item is not taken.
            const bool taken = back > 0 && start >= (inRepeat ? from : MCS_FMT_HDRSIZE);
            if (depth < kWalkDepth && taken)
                for (int k = 0; k < times && w.budget > 0; ++k) walkRange(w, start, pos, depth + 1, true);
        } else if (it.form == McsItemForm::Data) {
            // Continuation lengths add up, capped at kLenMax, until a data field of another kind
            // takes them through readItem; that field then resets the sum to 0.
            w.extra = it.kind == FDATA_CONTINUE ? std::min(w.extra + it.len, kLenMax) : 0;
        }
        pos += it.size;
    }
}

// What the header scan counts.
struct Scan {
    // rows counts end-of-row items; col is the width of the row being walked, and cols the widest
    // finished row.
    int rows = 0, cols = 0, col = 0;
    int fields = 0, dataSize = 0, noData = 0, prot = 0;
    std::span<const uint8_t> fmt = {};
};

// Sums of host-given lengths stay far from overflow however often a
// repeat walks them.
void addCapped(int& sum, int v) { sum = std::min(sum + std::min(v, kLenMax), kLenMax * 16); }

// Switch, end-of-row, repeat, conditional and switch-list items take no columns; every other
// display kind adds its len to the row width.
bool displayWidth(int kind) {
    return kind != FDK_SWITCH && kind != FDK_ENDROW && kind != FDK_REPEAT && kind != FDK_COND && kind != FDK_SWLIST;
}

// Always returns true, so a scan ends only on budget or a cut-off item.
bool scanItem(void* ctx, const McsFmtItem& it) {
    Scan& w = *static_cast<Scan*>(ctx);
    switch (it.form) {
    case McsItemForm::Blank:
    case McsItemForm::Fill: addCapped(w.col, it.len); break;
    case McsItemForm::Display:
        if (it.kind == FDK_ENDROW) {
            ++w.rows;
            w.cols = std::max(w.cols, w.col);
            w.col = 0;
        } else if (displayWidth(it.kind)) {
            addCapped(w.col, it.len);
        }
        break;
    case McsItemForm::Data:
        if (it.kind == FDATA_CONTINUE) break;
        addCapped(w.col, it.len);
        ++w.fields;
        const int data = mcsFieldDataLen(w.fmt, it);
        // Each field's data is rounded up to a multiple of 4 bytes in the data size: 5 bytes count
        // as 8, and 8 stay 8.
        addCapped(w.dataSize, (data + 3) & ~3);
        if (it.word & FI_NODATA) addCapped(w.noData, data);
        if (it.word & FI_PROTECT) addCapped(w.prot, data);
        break;
    }
    return true;
}

Scan scanFormat(std::span<const uint8_t> fmt, const McsFormsState& fs) {
    Scan w;
    w.fmt = fmt;
    mcsFmtWalk(fmt, mcsWalkBudget(fmt, fs), scanItem, &w);
    // A last row with no end-of-row item still counts toward the width.
    w.cols = std::max(w.cols, w.col);
    return w;
}

// --- Built-in formats ---------------------------------------------------

enum class Op : uint8_t { Text, Field, ProtField, NumField, Blanks, EndRow, Repeat, AreaA, Display };

// One entry of a built-in format's item list; encodeItems turns it into stream bytes. len must
// stay below 128, and below 64 for blank runs, or readItem would take the first byte as a blank or
// fill run.
struct BItem {
    Op op;
    const char* text;
    uint8_t kind;
    uint8_t len;
};

// A literal; its length comes from strlen when encoded.
constexpr BItem T(const char* t) { return {Op::Text, t, FDK_LITERAL, 0}; }
constexpr BItem F(int kind, int len) { return {Op::Field, nullptr, uint8_t(kind), uint8_t(len)}; }
constexpr BItem P(int kind, int len) { return {Op::ProtField, nullptr, uint8_t(kind), uint8_t(len)}; }
constexpr BItem N(int kind, int len) { return {Op::NumField, nullptr, uint8_t(kind), uint8_t(len)}; }
constexpr BItem B(int n) { return {Op::Blanks, nullptr, 0, uint8_t(n)}; }
// again is the number of extra times the row is shown.
constexpr BItem E(int again = 0) { return {Op::EndRow, nullptr, 0, uint8_t(again)}; }
// Repeats the 1/2 field and its "/" once more: 3 bytes of field, 4 of "/".
constexpr BItem R() { return {Op::Repeat, nullptr, 1, 7}; }
// A display item of kind 2 whose length is the width of area A.
constexpr BItem A(int len) { return {Op::AreaA, nullptr, 2, uint8_t(len)}; }
constexpr BItem D(int kind, int len) { return {Op::Display, nullptr, uint8_t(kind), uint8_t(len)}; }

// Three 1/2 fields separated by "/".
#define KVX_SLASH3 F(1, 2), T("/"), R(), F(1, 2)

// Counted with the walk, this list gives the header's 24 rows and 37 fields. There are 14
// end-of-row items, and E(10) shows the last, empty row 10 more times. The fields are 5 in the
// first row, 10 in the second (each R() adds one), then 5, 8, 7, 1 and 1.
constexpr BItem kControlPage[] = {
    T("(**PRINT*)STA-"), P(1, 6), T("(**XFER**)PRNT("), F(1, 4), T(")XFER("), F(1, 4), T(")XMIT("), F(1, 4),
    T(")MM"), F(1, 2), T("(PARAM)"), E(),
    T("("), KVX_SLASH3, T(")ADR-"), P(1, 6), T("("), KVX_SLASH3, T(")SEARCH("), F(1, 23), T(")   ("), F(1, 2),
    T("/"), F(1, 2), T(")"), E(),
    E(),
    T("CMD..("), F(1, 1), T(") ("), F(1, 1), T(":"), F(2, 8), T("."), F(2, 3), T(")  Options    Sep   Terminal index ("),
    N(10, 1), T(")"), E(),
    T("XMT..("), F(1, 1), T(") ("), F(1, 1), T(":"), F(2, 8), T("."), F(2, 3), T(") ("), F(2, 8), T(") ("), F(2, 2),
    T(")H  Prompt ("), F(2, 2), T(")H  Blocksize("), N(10, 4), T(")"), E(),
    T("RCV..("), F(1, 1), T(") ("), F(1, 1), T(":"), F(2, 8), T("."), F(2, 3), T(") ("), F(2, 8), T(") ("), F(2, 2),
    T(")H   EOF("), F(2, 16), T(")"), E(),
    E(),
    B(6), T("Current Directory"), E(),
    B(5), T("("), F(2, 64), T(")"), E(),
    E(),
    B(11), T("File transfer"), B(1), P(2, 30), E(),
    E(),
    B(16), T("Zendra UTS terminal emulator Control Page"), E(),
    E(10),
};
#undef KVX_SLASH3

// Four end-of-row items, matching the 4 rows in undefFormat's header; A(30) matches its area A of
// 30.
constexpr BItem kUndef[] = {
    E(),
    B(8), T("<<<< UNDEFINED SCREEN FORMAT REQUESTED >>>>"), E(),
    A(30), E(),
    D(12, 8), B(1), T("requested"), B(1), D(11, 8), E(),
};

// A finished built-in format: header, item stream and padding, with length the number of bytes
// used.
struct BuiltIn {
    std::array<uint8_t, MCS_FMTBUF_SIZE> bytes{};
    int length = 0;
};

// put counts bytes even past room and drops them. The return value is the full encoded length, and
// room only limits what is written.
int encodeItems(std::span<const BItem> items, uint8_t* out, int room) {
    int n = 0;
    auto put = [&](uint8_t b) {
        if (n < room) out[n] = b;
        ++n;
    };
    for (const BItem& it : items) {
        switch (it.op) {
        case Op::Text: {
            const int len = static_cast<int>(std::strlen(it.text));
            put(static_cast<uint8_t>(len));
            // The second byte holds the kind in its low four bits, which readItem reads back as
            // (word >> 8) & 0xF.
            put(0x10 | FDK_LITERAL | 0x80);
            put(0);
            for (int i = 0; i < len; ++i) put(static_cast<uint8_t>(it.text[i]));
            break;
        }
        case Op::Field:
        case Op::ProtField:
        case Op::NumField:
            put(it.len);
            // Protected fields set 0x80 and numeric ones 0x08 in the second byte; plain fields
            // carry only the kind.
            put(static_cast<uint8_t>(it.kind | (it.op == Op::ProtField ? 0x80 : 0) | (it.op == Op::NumField ? 0x08 : 0)));
            put(0);
            break;
        // A blank run is one byte, 0xC0 plus the column count.
        case Op::Blanks: put(static_cast<uint8_t>(0xC0 | it.len)); break;
        case Op::EndRow:
            put(it.len);
            put(0x10 | FDK_ENDROW);
            put(0);
            break;
        // Byte one is the repeat count and byte three the distance back, as walkRange reads them
        // from the word's low byte and third byte.
        case Op::Repeat:
            put(it.kind);
            put(0x10 | FDK_REPEAT);
            put(it.len);
            break;
        case Op::AreaA:
        case Op::Display:
            put(it.len);
            put(static_cast<uint8_t>(0x10 | it.kind | 0x80));
            put(0);
            break;
        }
    }
    return n;
}

// Values written into a built-in format's header, in the order buildFormat stores them.
struct Header {
    int dataSize, outSize, inSize, rows, cols, fields;
    const char* name;
    uint8_t options[3];
    int firstRow, curRow, curCol, maData, areaA;
};

// Builds a format; the stream is padded with empty blank runs to padTo.
void buildFormat(BuiltIn& f, const Header& h, std::span<const BItem> items, int padTo) {
    uint8_t* p = f.bytes.data();
    // One byte of the buffer always stays past the stream.
    const int room = MCS_FMTBUF_SIZE - MCS_FMT_HDRSIZE - 1;
    int len = encodeItems(items, p + MCS_FMT_HDRSIZE, room);
    while (len < padTo && len < room) p[MCS_FMT_HDRSIZE + len++] = 0xC0;
    put16(p + FH_DATASIZE, h.dataSize);
    put16(p + FH_OUTSIZE, h.outSize);
    put16(p + FH_INSIZE, h.inSize);
    p[FH_ROWS] = static_cast<uint8_t>(h.rows);
    p[FH_COLS] = static_cast<uint8_t>(h.cols);
    put16(p + FH_FIELDS, h.fields);
    // The library and name fields are 8 bytes each, padded with spaces.
    padName(reinterpret_cast<char*>(p + FH_LIBRARY), 8, reinterpret_cast<const uint8_t*>(kLibrary), 8);
    padName(reinterpret_cast<char*>(p + FH_NAME), 8, reinterpret_cast<const uint8_t*>(h.name), 8);
    std::memcpy(p + FH_OPTIONS, h.options, 3);
    p[FH_FIRSTROW] = static_cast<uint8_t>(h.firstRow);
    p[FH_CURROW] = static_cast<uint8_t>(h.curRow);
    p[FH_CURCOL] = static_cast<uint8_t>(h.curCol);
    put16(p + FH_MADATA, h.maData);
    put16(p + FH_AREAA, h.areaA);
    // Both the stream length and the total length include the padding.
    put16(p + FH_STREAMLEN, len);
    f.length = MCS_FMT_HDRSIZE + len;
}

// Built on the first call through a function-local static; later calls return the same bytes.
const BuiltIn& controlPage() {
    static const BuiltIn f = [] {
        BuiltIn b;
        // The stream is padded to 602 bytes after the header.
        buildFormat(b, Header{296, 241, 199, 24, 73, 37, "KX$CPAGE", {0x05, 0x00, 0x3A}, 1, 1, 36, 241, 0},
                    kControlPage, 602);
        return b;
    }();
    return f;
}

const BuiltIn& undefFormat() {
    static const BuiltIn f = [] {
        BuiltIn b;
        // Padded so header and stream come to MCS_FMT_UNDEF_LEN bytes. The name here is replaced
        // by mcsFmtUndef with the name that was asked for.
        buildFormat(b, Header{0, 0, 0, 4, 51, 0, "UNDEF", {0, 0, 0}, 1, 1, 1, 0, 30}, kUndef,
                    MCS_FMT_UNDEF_LEN - MCS_FMT_HDRSIZE);
        return b;
    }();
    return f;
}

// Poisons (or releases) the entries of the field block past the capacity.
void spareFields(McsFormsState& fs, bool poison) {
#ifdef KVX_ASAN
    // Acts only on entries fieldCap + 1 to fieldBlock - 1, the part of the block that no field
    // number may use yet.
    if (!fs.mcsFields || fs.fieldBlock <= fs.fieldCap + 1) return;
    McsField* spare = fs.mcsFields.get() + fs.fieldCap + 1;
    const size_t bytes = static_cast<size_t>(fs.fieldBlock - fs.fieldCap - 1) * sizeof(McsField);
    if (poison) ASAN_POISON_MEMORY_REGION(spare, bytes);
    else ASAN_UNPOISON_MEMORY_REGION(spare, bytes);
#else
    (void)fs;
    (void)poison;
#endif
}

// Every entry a field number may reach (1..fieldCap, and 0): an entry left
// over from the last format would keep a mask of the store just freed.
void zeroFields(McsFormsState& fs) {
    // memset would not be valid on McsField if it held members with constructors.
    static_assert(std::is_trivially_copyable_v<McsField>, "entries are cleared with memset");
    if (!fs.mcsFields) return;
    // Clears entries 0 to fieldCap; the spare entries past them stay poisoned.
    std::memset(fs.mcsFields.get(), 0, (static_cast<size_t>(fs.fieldCap) + 1) * sizeof(McsField));
}

} // namespace

int mcsWalkBudget(std::span<const uint8_t> fmt, const McsFormsState& fs) {
    // A buffer shorter than a header gives a budget of 0, so nothing is walked.
    if (fmt.size() < static_cast<size_t>(MCS_FMT_HDRSIZE)) return 0;
    // Every item takes a byte at least, so the stream's length counts its items.
    const int stream = std::min(static_cast<int>(fmt.size()) - MCS_FMT_HDRSIZE, get16u(fmt.data() + FH_STREAMLEN));
    // A state not sized yet counts as the default screen.
    const bool sized = fs.mcsNumRow > 0 && fs.mcsNumCol > 0;
    // With no screen size, the default screen sets how many cells the budget allows for.
    const int cells = sized ? fs.mcsNumRow * fs.mcsNumCol : CU_DEFAULT_ROWS * CU_DEFAULT_COLS;
    // One unit per stream byte, plus MCS_WALK_PER_CELL for each cell, capped at MCS_WALK_MAX;
    // repeats get room to fill the screen, but not much more.
    return std::min(stream + MCS_WALK_PER_CELL * cells, MCS_WALK_MAX);
}

// Calls visit for each item in stream order, repeats included, until the stream or the budget ends
// or visit returns false.
void mcsFmtWalk(std::span<const uint8_t> fmt, int budget, McsItemVisit visit, void* ctx) {
    if (!visit || fmt.size() < static_cast<size_t>(MCS_FMT_HDRSIZE)) return;
    const int len = get16u(fmt.data() + FH_STREAMLEN);
    // The walk ends at the declared stream length or at the buffer's end, whichever comes first,
    // so a help table after the stream is never walked as items.
    Walker w{fmt.data(), std::min(static_cast<int>(fmt.size()), MCS_FMT_HDRSIZE + len), visit, ctx,
             std::clamp(budget, 0, MCS_WALK_MAX)};
    walkRange(w, MCS_FMT_HDRSIZE, w.end, 0, false);
}

// --- Names and the exchange ---------------------------------------------

void mcsFmtName(const char* name, char out[MCS_FMTNAME_LEN]) {
    // Upper-cases ASCII letters and pads with spaces to MCS_FMTNAME_LEN. A null name gives all
    // spaces, and no NUL is written.
    int n = 0;
    for (; name && n < MCS_FMTNAME_LEN && name[n] != 0; ++n) {
        const unsigned char c = static_cast<unsigned char>(name[n]);
        out[n] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    for (; n < MCS_FMTNAME_LEN; ++n) out[n] = ' ';
}

// Fills 1 kind byte, 8 bytes of library from offset 1 and the normalised name from offset 9.
void mcsFmtRequestString(char kind, const char* library, const char* name, uint8_t out[MCS_FMTREQ_LEN]) {
    out[0] = static_cast<uint8_t>(kind);
    padName(reinterpret_cast<char*>(out + 1), 8, reinterpret_cast<const uint8_t*>(library ? library : ""), 8);
    mcsFmtName(name, reinterpret_cast<char*>(out + 9));
}

// Sends a DF_FMTREQ message carrying the request and reads the answer into reply. Returns the
// reply's size, or -1 when there is no session, the buffer is too small, or a write or read fails.
int mcsFmtExchange(KORVEX* mcs, const uint8_t request[MCS_FMTREQ_LEN], std::span<uint8_t> reply) {
    if (!mcs || reply.size() < static_cast<size_t>(ZENBUF_HDRSIZE)) return -1;
    std::array<uint8_t, ZENBUF_HDRSIZE + ZENBUF_PRMHEAD + MCS_FMTREQ_LEN> out{};
    bufInit(out, 0, 0, 0, 0, DF_FMTREQ, 0);
    bufAddString(out, request, MCS_FMTREQ_LEN);
    if (korvexWrite(mcs, out.data(), getBufSize(out)) < 0) return -1;
    // The read replaces the buffer with the message and gives the frame's
    // body length, so the message's own size is found by walking it.
    std::fill(reply.begin(), reply.end(), 0);
    // On the session's fiber the reply is waited for without holding the
    // program; elsewhere the read blocks.
    const int got = msrAwaitReply(mcs, reply);
    // MSR_AWAIT_BLOCK means no reply came by the fiber, so the read is done here and blocks.
    if (got == MSR_AWAIT_BLOCK) {
        if (korvexRead(mcs, reply.data(), static_cast<int>(reply.size())) < 0) return -1;
    } else if (got < 0) {
        return -1;
    }
    return getBufSize(reply);
}

// Parameter 1 tells whether the output count is a total, parameter 2 is the declared length and
// parameter 3 the format's bytes. Outputs are cleared first, so every failure leaves them empty.
int mcsFmtReplyFormat(std::span<const uint8_t> reply, const uint8_t** format, int* length, bool* ocountTotal) {
    *format = nullptr;
    *length = 0;
    *ocountTotal = false;
    const int first = bufGetShort(reply, 1);
    const int n = bufGetShort(reply, 2);
    // A declared length of zero or less is passed back unchanged, with no format.
    if (n <= 0) return n;
    const uint8_t* data = bufGetString(reply, 3);
    const int have = bufParamLen(reply, 3);
    if (!data || have <= 0) return 0;
    // A format longer than the bytes that arrived is cut to what arrived.
    const int len = std::min(n, have);
    if (len < MCS_FMT_HDRSIZE) {
        logPrintf("#mcsReadRmtFmt: format of %d bytes has no header\n", len);
        return 0;
    }
    *format = data;
    *length = len;
    *ocountTotal = first == MCS_OCOUNT_TOTAL;
    return len;
}

// --- Header and information -----------------------------------------------

void mcsFmtScan(std::span<uint8_t> fmt, const McsFormsState& fs) {
    // Fills in the header from a scan of the stream, and only when the header lacks a row count or
    // a positive data size.
    if (fmt.size() < static_cast<size_t>(MCS_FMT_HDRSIZE)) return;
    uint8_t* p = fmt.data();
    // A header with rows and data size set is kept as the host sent it.
    if (p[FH_ROWS] != 0 && zenGet16(p + FH_DATASIZE) > 0) return;
    const Scan w = scanFormat(fmt, fs);
    const int maData = get16u(p + FH_MADATA);
    // Counts are capped to the widths of their header fields: 255 for rows and columns, 0x7FFF for
    // the data size.
    p[FH_ROWS] = static_cast<uint8_t>(std::min(w.rows, 255));
    p[FH_COLS] = static_cast<uint8_t>(std::min(w.cols, 255));
    put16(p + FH_FIELDS, std::min(w.fields, 0xFFFF));
    put16(p + FH_DATASIZE, std::min(w.dataSize, 0x7FFF));
    // Output size is the message area minus the bytes of no-data fields, floored at 0: maData 100
    // and 30 such bytes give 70. Input size subtracts protected bytes the same way.
    put16(p + FH_OUTSIZE, std::max(maData - w.noData, 0));
    put16(p + FH_INSIZE, std::max(maData - w.prot, 0));
}

// The field count a walk gives, repeated fields included, whatever the header says.
int mcsFmtStreamFields(std::span<const uint8_t> fmt, const McsFormsState& fs) { return scanFormat(fmt, fs).fields; }

void mcsFmtInfo(std::span<const uint8_t> fmt, bool ocountTotal, McsFmtCacheEntry* info) {
    // Cleared first, so a buffer too short for a header leaves every size at 0.
    info->rows = info->cols = info->areaASize = info->maData = info->maIcount = info->maOcount = info->dataFields = 0;
    if (fmt.size() < static_cast<size_t>(MCS_FMT_HDRSIZE)) return;
    const uint8_t* p = fmt.data();
    info->rows = p[FH_ROWS];
    info->cols = p[FH_COLS];
    info->areaASize = get16u(p + FH_AREAA);
    // The slice byte is added to the message-area size; it is also added to the output count
    // unless the count is a total.
    info->maData = get16u(p + FH_MADATA) + p[FH_SLICE];
    info->maIcount = get16u(p + FH_INSIZE);
    // A total output count uses the header's data size instead of its output size.
    info->maOcount = ocountTotal ? get16u(p + FH_DATASIZE) : get16u(p + FH_OUTSIZE) + p[FH_SLICE];
    info->dataFields = get16u(p + FH_FIELDS);
}

// Points into the static control page, valid for the program's life.
std::span<const uint8_t> mcsFmtControlPage() {
    const BuiltIn& f = controlPage();
    return {f.bytes.data(), static_cast<size_t>(f.length)};
}

int mcsFmtUndef(const char* name, std::span<uint8_t> buf) {
    const BuiltIn& f = undefFormat();
    // The copy needs one byte past the format for a terminator. Without it, the buffer is emptied
    // and 0 returned.
    if (buf.size() < static_cast<size_t>(f.length) + 1) {
        if (!buf.empty()) buf[0] = 0;
        return 0;
    }
    std::memcpy(buf.data(), f.bytes.data(), static_cast<size_t>(f.length));
    // The copy carries the name that was asked for, upper-cased and padded, in place of the
    // built-in one.
    mcsFmtName(name, reinterpret_cast<char*>(buf.data() + FH_NAME));
    buf[f.length] = 0;
    return f.length;
}

// --- Cache ------------------------------------------------------------------

McsFmtCacheEntry* mcsFmtCacheEntry(McsAreas& areas, int i) {
    // Out-of-range indexes give null rather than a reference past the cache.
    if (i < 0 || i >= MCS_FMTCACHE_ENTRIES) return nullptr;
    return &areas.fmtCache[static_cast<size_t>(i)];
}

// Compares exactly MCS_FMTNAME_LEN bytes, so name must already be normalised by mcsFmtName.
// Entries without data never match.
McsFmtCacheEntry* mcsFmtCacheFind(McsAreas& areas, const char* name) {
    for (McsFmtCacheEntry& e : areas.fmtCache)
        if (e.data && std::memcmp(e.name, name, MCS_FMTNAME_LEN) == 0) return &e;
    return nullptr;
}

// Returns 0 when the format came from the cache and 1 otherwise. Either way buf ends up holding a
// format and a terminator: the fetched one, or UNDEF under this name.
int mcsReadRmtFmt(McsAreas& areas, KORVEX* mcs, const McsFormsState& fs, std::span<uint8_t> buf, const char* name,
                  bool useCache) {
    char key[MCS_FMTNAME_LEN];
    mcsFmtName(name, key);
    if (useCache) {
        const McsFmtCacheEntry* e = mcsFmtCacheFind(areas, key);
        // A cached format is used only when buf has room for it and the terminator.
        if (e && static_cast<size_t>(e->length) < buf.size()) {
            std::memcpy(buf.data(), e->data.get(), static_cast<size_t>(e->length));
            buf[static_cast<size_t>(e->length)] = 0;
            return 0;
        }
    }
    uint8_t request[MCS_FMTREQ_LEN];
    mcsFmtRequestString('F', kLibrary, key, request);
    std::array<uint8_t, MCS_FMTREPLY_MAX> reply;
    const uint8_t* fmt = nullptr;
    int len = 0;
    bool ocountTotal = false;
    // A failed exchange, an empty reply or a format too big for buf and its terminator shows UNDEF
    // instead; UNDEF is never cached.
    if (mcsFmtExchange(mcs, request, reply) < 0 || mcsFmtReplyFormat(reply, &fmt, &len, &ocountTotal) <= 0 ||
        static_cast<size_t>(len) >= buf.size()) {
        logPrintf("#mcsReadRmtFmt: no format %.8s, showing UNDEF\n", key);
        mcsFmtUndef(key, buf);
        return 1;
    }
    std::memcpy(buf.data(), fmt, static_cast<size_t>(len));
    buf[static_cast<size_t>(len)] = 0;
    // The header is filled in before the cache copy is taken, so a later cache hit needs no scan.
    mcsFmtScan(buf.first(static_cast<size_t>(len)), fs);

    McsFmtCacheEntry fresh{};
    std::memcpy(fresh.name, key, MCS_FMTNAME_LEN);
    // One extra byte keeps the terminator in the cached copy.
    fresh.data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(len) + 1]());
    if (!fresh.data) {
        // When allocation fails, buf still holds the fetched format; it is only left out of the
        // cache.
        std::fprintf(stderr, "mcsReadRmtFmt: calloc of %d failed!\n", len + 1);
        return 1;
    }
    std::memcpy(fresh.data.get(), buf.data(), static_cast<size_t>(len) + 1);
    fresh.length = len;
    mcsFmtInfo(buf.first(static_cast<size_t>(len)), ocountTotal, &fresh);
    // Entries move down one place and the last one is dropped, so entry 0 is always the newest. A
    // name fetched again without the cache gets a second entry, and mcsFmtCacheFind finds the
    // newer one first.
    for (int i = MCS_FMTCACHE_ENTRIES - 1; i > 0; --i) areas.fmtCache[i] = std::move(areas.fmtCache[i - 1]);
    areas.fmtCache[0] = std::move(fresh);
    return 1;
}

void mcsFmtFree(McsAreas& areas, McsFormsState& fs) {
    for (McsFmtCacheEntry& e : areas.fmtCache) {
        const unsigned char c = static_cast<unsigned char>(e.name[0]);
        // Only entries whose name starts with a printable, non-space character are reset.
        if (c > ' ' && c < 0x7F) {
            e = McsFmtCacheEntry{};
            std::memset(e.name, ' ', sizeof e.name);
        }
    }
    // Blanking the current name means the next mcsPrepFields sees a new format, whatever its name.
    std::memset(fs.fmtBuf.data(), ' ', MCS_FMT_HDRSIZE);
    std::memset(fs.curFmtName, ' ', sizeof fs.curFmtName);
    std::memset(fs.defFmtName, ' ', sizeof fs.defFmtName);
}

// --- Forms state and field table -------------------------------------------

// The screen print request's text goes to the default printer as one job.
static int printScreenText(McsFormsState&, const uint8_t* text, int length) { return PrntTextJob(text, length) > 0 ? 0 : -1; }

// Runs once per state; later calls return 0 and change nothing.
int mcsinit(McsFormsState& fs, int rows, int cols) {
    if (fs.initialised) return 0;
    fs.initialised = 1;
    if (!fs.printHook) fs.printHook = printScreenText;
    int rc = 0;
    fs.termKind = MCS_TERMKIND_FRONTEND;
    if (fs.termKind == 2 || fs.termKind == 8 || fs.termKind == 9) {
        rows = CU_DEFAULT_ROWS;
        cols = CU_DEFAULT_COLS;
    }
    // Rows and columns are clamped to at least 1 and at most CU_MAX_ROWS and MCS_MAX_TERM_COLS.
    rows = std::clamp(rows, 1, CU_MAX_ROWS);
    cols = std::clamp(cols, 1, MCS_MAX_TERM_COLS);
    fs.mcsNumRow = static_cast<int16_t>(rows);
    fs.mcsNumCol = static_cast<int16_t>(cols);
    std::memcpy(fs.sysName, "Zendra  ", MCS_SYSNAME_LEN);
    std::memcpy(fs.wsKind, "PC  ", MCS_WSKIND_LEN);
    std::memcpy(fs.termId, "UTS1.00t", 8);
    // The terminal id is 8 fixed characters followed by '0' up to MCS_TERMID_LEN.
    std::memset(fs.termId + 8, '0', MCS_TERMID_LEN - 8);
    // No directory of its own: the control page then shows the transfer
    // folder, never the directory the program was started in.
    std::memset(fs.workDir, ' ', sizeof fs.workDir);
    std::memset(fs.curFmtName, ' ', sizeof fs.curFmtName);
    std::memset(fs.defFmtName, ' ', sizeof fs.defFmtName);
    std::memset(fs.identText, ' ', sizeof fs.identText);
    std::memset(fs.sysHelpName, ' ', sizeof fs.sysHelpName);
    std::memset(fs.scrHelpName, ' ', sizeof fs.scrHelpName);

    // Entry 0 plus entries 1 to MCS_FIELDS_INITIAL. When allocation fails, both capacity and block
    // stay 0.
    fs.mcsFields.reset(new (std::nothrow) McsField[MCS_FIELDS_INITIAL + 1]());
    fs.fieldCap = fs.mcsFields ? MCS_FIELDS_INITIAL : 0;
    fs.fieldBlock = fs.mcsFields ? MCS_FIELDS_INITIAL + 1 : 0;
    if (!fs.mcsFields) {
        std::fputs("mcsinit: malloc of mcsFields failed!\n", stderr);
        rc = -1;
    }
    fs.numFields = 0;
    // Sign style, decimal and currency characters set before this call are kept; only unset values
    // get defaults.
    if (fs.signStyle < 64) fs.signStyle = 112;
    if (fs.decimalChar <= ' ') fs.decimalChar = '.';
    if (fs.currencyChar <= ' ') fs.currencyChar = '$';
    fs.fillChar = ' ';
    fs.keyChar = MCS_KEY_TRANSMIT;
    fs.sKey = 0;
    fs.sXmit = 0;
    fs.dataAlign = 0;
    fs.msgDone = 0;
    fs.xferActive = 0;
    fs.stk = 0;
    // Otherwise the last row is kept back: 30 rows give lastRow 28 and 29 usable rows.
    if (fs.termKind == MCS_TERMKIND_FRONTEND || rows < 25) {
        fs.lastRow = static_cast<int16_t>(rows - 1);
        fs.usableRows = static_cast<int16_t>(rows);
    } else {
        fs.lastRow = static_cast<int16_t>(rows - 2);
        fs.usableRows = static_cast<int16_t>(rows - 1);
    }
    fs.mcsTrow = 0;
    fs.mcsTcol = 0;
    fs.mcsBrow = fs.usableRows;
    fs.mcsBcol = fs.mcsNumCol;
    fs.cells = cols * fs.usableRows;

    // The map has two rows more than the screen; copyMap allows rows up to mcsNumRow + 2.
    const size_t words = static_cast<size_t>(rows + 2) * static_cast<size_t>(cols);
    fs.map.reset(new (std::nothrow) uint16_t[words]);
    if (fs.map) {
        std::fill(fs.map.get(), fs.map.get() + words, static_cast<uint16_t>(0x0080));
    } else {
        std::fputs("mcsinit: calloc of M->map failed!\n", stderr);
        rc = -1;
    }
    return rc;
}

// Prepares the field table for fmt. An empty span clears the current name, the masks and the
// table. A format with the current name keeps the table and masks as they are.
int mcsPrepFields(McsFormsState& fs, std::span<const uint8_t> fmt) {
    if (fmt.empty()) {
        std::memset(fs.curFmtName, ' ', sizeof fs.curFmtName);
        mcsFreeMasks(fs);
        zeroFields(fs);
        return 0;
    }
    if (fmt.size() < static_cast<size_t>(MCS_FMT_HDRSIZE)) return -1;
    const uint8_t* p = fmt.data();
    // Returning early here keeps the masks of the form already on screen.
    if (fs.mcsFields && std::memcmp(p + FH_NAME, fs.curFmtName, MCS_FMTNAME_LEN) == 0) return 0;
    mcsFreeMasks(fs);
    // The header's field count is capped at MCS_FIELDS_CLAIM_MAX before it sizes anything.
    const int n = std::min(static_cast<int>(get16u(p + FH_FIELDS)), MCS_FIELDS_CLAIM_MAX);
    fs.numFields = n;
    // Grows to twice the count plus slack: n of 40 gives room for 2 × (40 + MCS_FIELDS_SLACK)
    // fields. The block has two entries more.
    if (!fs.mcsFields || fs.fieldCap < n + MCS_FIELDS_SLACK) {
        const int cap = 2 * (n + MCS_FIELDS_SLACK);
        fs.mcsFields.reset();
        fs.mcsFields.reset(new (std::nothrow) McsField[static_cast<size_t>(cap) + 2]());
        if (!fs.mcsFields) {
            std::fputs("mcsrtns: malloc of mcsFields failed!\n", stderr);
            // numFields keeps n, but a capacity of 0 keeps readers such as mcsFieldsList from
            // indexing the table.
            fs.fieldCap = fs.fieldBlock = 0;
            return -1;
        }
        fs.fieldCap = cap;
        fs.fieldBlock = cap + 2;
    }
    // The name is taken only after the table exists, so a failed allocation leaves the next call
    // with a different name.
    std::memcpy(fs.curFmtName, p + FH_NAME, MCS_FMTNAME_LEN);
    zeroFields(fs);

    // A help table, if there is one, starts right after the item stream and begins with
    // FMT_HELP_TAG.
    const size_t help = MCS_FMT_HDRSIZE + static_cast<size_t>(get16u(p + FH_STREAMLEN));
    if (help < fmt.size() && p[help] == FMT_HELP_TAG) {
        const int avail = static_cast<int>(fmt.size() - help);
        // Offsets past the buffer read as 0, so a cut-off help table gives zero keys rather than a
        // read past fmt.
        auto at = [&](int off) -> uint8_t { return off < avail ? p[help + static_cast<size_t>(off)] : 0; };
        fs.sysHelpKey = at(FHT_SYSKEY);
        fs.scrHelpKey = at(FHT_SCRKEY);
        fs.fldHelpKey = at(FHT_FLDKEY);
        // Names cut off by the buffer's end are padded with spaces.
        padName(fs.sysHelpName, MCS_HELPNAME_LEN, p + help + std::min(FHT_SYSNAME, avail), std::max(avail - FHT_SYSNAME, 0));
        padName(fs.scrHelpName, MCS_HELPNAME_LEN, p + help + std::min(FHT_SCRNAME, avail), std::max(avail - FHT_SCRNAME, 0));
    } else {
        std::memset(fs.sysHelpName, ' ', sizeof fs.sysHelpName);
        std::memset(fs.scrHelpName, ' ', sizeof fs.scrHelpName);
        fs.sysHelpKey = fs.scrHelpKey = fs.fldHelpKey = 0;
    }
    return 0;
}

// Makes sure entry fieldNo is inside the capacity with at least one entry to spare. Returns -1 on
// a negative number or a failed allocation, and keeps the old table in both cases.
int mcsFieldsEnsure(McsFormsState& fs, int fieldNo) {
    if (fieldNo < 0) return -1;
    int cap = fs.fieldCap;
    // Capacity grows in steps of MCS_FIELDS_GROW until fieldNo + 1 < cap, with one log line per
    // step.
    while (fieldNo + 1 >= cap) {
        logPrintf("#MCS fields array %d but need %d\n", cap, fieldNo + 1);
        cap += MCS_FIELDS_GROW;
    }
    if (cap == fs.fieldCap) return 0;
    // The capacity grows by MCS_FIELDS_GROW entries at a time, the block
    // behind it by half again: a format with thousands of fields copies the
    // table a few times, not once for every few fields (that was quadratic,
    // seconds for one hostile format). The spare entries stay poisoned for
    // the address checker, as if the block ended at the capacity.
    if (!fs.mcsFields || cap + 1 > fs.fieldBlock) {
        // The block grows to the larger of cap + 1 and one and a half times the old block: an old
        // block of 102 and a cap of 150 give 153.
        const int block = std::max(cap + 1, fs.fieldBlock + fs.fieldBlock / 2);
        std::unique_ptr<McsField[]> grown(new (std::nothrow) McsField[static_cast<size_t>(block)]());
        if (!grown) return -1;
        // Copies entries 0 to fieldCap; the rest of the new block is zeroed by the
        // value-initialising new.
        if (fs.mcsFields) std::copy(fs.mcsFields.get(), fs.mcsFields.get() + fs.fieldCap + 1, grown.get());
        fs.mcsFields = std::move(grown);
        fs.fieldBlock = block;
    } else {
        // Spare entries are unpoisoned before the ones now inside the capacity are cleared.
        spareFields(fs, false);
        std::fill(fs.mcsFields.get() + fs.fieldCap + 1, fs.mcsFields.get() + cap + 1, McsField{});
    }
    fs.fieldCap = cap;
    // Whatever remains past the new capacity is poisoned again.
    spareFields(fs, true);
    return 0;
}

// out is zeroed rather than space-padded, so a position with no help entry gives MCS_HELPNAME_LEN
// NUL bytes.
void mcsFmtFieldHelp(std::span<const uint8_t> fmt, int row, int col, char out[MCS_HELPNAME_LEN]) {
    std::memset(out, 0, MCS_HELPNAME_LEN);
    if (fmt.size() < static_cast<size_t>(MCS_FMT_HDRSIZE)) return;
    const size_t help = MCS_FMT_HDRSIZE + static_cast<size_t>(get16u(fmt.data() + FH_STREAMLEN));
    if (help + FHT_ENTRIES > fmt.size() || fmt[help] != FMT_HELP_TAG) return;
    // The entry count is big-endian. Every entry is checked against the buffer's end before it is
    // read, so a large count cannot read past fmt.
    const int count = get16u(fmt.data() + help + FHT_COUNT);
    for (int i = 0; i < count; ++i) {
        const size_t e = help + FHT_ENTRIES + static_cast<size_t>(i) * FHT_ENTRYSIZE;
        if (e + FHT_ENTRYSIZE > fmt.size()) return;
        // Byte 0 of an entry is the row and byte 1 the column; the name starts at byte 3.
        if (fmt[e] == row && fmt[e + 1] == col) {
            std::memcpy(out, fmt.data() + e + 3, MCS_HELPNAME_LEN);
            return;
        }
    }
}

// --- Saved rectangles -------------------------------------------------------

struct McsScreenSave {
    // Cells from cuSaveRect, handed back to cuRestoreRect when the save is restored.
    CuSaveRef cells;
    int16_t curRow, curCol;
    int16_t top, left, bottom, right;
    uint8_t fill;
    int16_t hlRow, hlCol, hlLen;
    char sysHelp[MCS_HELPNAME_LEN];
    char scrHelp[MCS_HELPNAME_LEN];
    int32_t count;
    std::unique_ptr<uint16_t[]> mapWords;   // the rectangle's field-map words, row by row
    std::unique_ptr<McsField[]> fields;     // records 1..count
    std::unique_ptr<McsMaskBlock> masks;    // its own copy of the masks they point at
};

// The struct is complete only in this file, so its deleter is defined here for the McsSaveRef
// holders used elsewhere.
void McsScreenSaveDelete::operator()(McsScreenSave* s) const { delete s; }

namespace {

// The saved fields' masks live in the store the next format frees (an
// overlay painted over them), so a save keeps its own copy of the store and
// points its fields there. False when out of memory.
bool keepMasks(const McsFormsState& fs, McsScreenSave& s) {
    // Copies every block of the mask chain in order. Each field pointer that falls inside a block
    // is moved to the same offset in that block's copy.
    std::unique_ptr<McsMaskBlock>* tail = &s.masks;
    for (const McsMaskBlock* b = fs.masks.get(); b; b = b->next.get()) {
        tail->reset(new (std::nothrow) McsMaskBlock);
        if (!*tail) return false;
        (*tail)->used = b->used;
        (*tail)->entries = b->entries;
        const uint8_t* from = b->entries.data();
        for (int i = 0; i < s.count; ++i) {
            McsField& f = s.fields[i];
            // Pointers are compared against the original block, before any field is moved to a
            // copy.
            if (f.mask >= from && f.mask < from + b->entries.size())
                f.mask = (*tail)->entries.data() + (f.mask - from);
        }
        tail = &(*tail)->next;
    }
    // A mask outside the store (none should be) is not kept pointing nowhere.
    for (int i = 0; i < s.count; ++i) {
        McsField& f = s.fields[i];
        bool kept = false;
        for (const McsMaskBlock* b = s.masks.get(); b && f.mask && !kept; b = b->next.get())
            kept = f.mask >= b->entries.data() && f.mask < b->entries.data() + b->entries.size();
        if (!kept) f.mask = nullptr;
    }
    return true;
}

// Copies the rectangle's map words out (toMap false) or back; cells outside
// the map are skipped.
void copyMap(McsFormsState& fs, McsScreenSave& s, bool toMap) {
    // mapWords is row by row with the rectangle's width: cell (r, c) is at r × w + c.
    if (!fs.map) return;
    const int w = s.right - s.left + 1;
    const int h = s.bottom - s.top + 1;
    for (int r = 0; r < h; ++r) {
        const int row = s.top + r;
        for (int c = 0; c < w; ++c) {
            const int col = s.left + c;
            // Cells outside the map keep the zero they were given when mapWords was allocated, and
            // are not written back.
            if (row < 0 || row >= fs.mcsNumRow + 2 || col < 0 || col >= fs.mcsNumCol) continue;
            uint16_t& m = fs.map[static_cast<size_t>(row) * static_cast<size_t>(fs.mcsNumCol) + static_cast<size_t>(col)];
            uint16_t& v = s.mapWords[static_cast<size_t>(r) * static_cast<size_t>(w) + static_cast<size_t>(c)];
            if (toMap) m = v;
            else v = m;
        }
    }
}

} // namespace

// Saves the rectangle's cells, map words, cursor, highlight, help names, fill character and
// fields. Returns 0, cuSaveRect's error, or -10 when memory runs out. The holder is reset first,
// so on any failure it is empty.
int mcsSaveScreen(McsFormsState& fs, McsSaveRef* holder, int top, int left, int bottom, int right) {
    if (!holder) return -1;
    holder->reset();
    CuSaveRef cells;
    const int rc = cuSaveRect(top, left, bottom, right, &cells);
    if (rc < 0) return rc;
    int count = 0;
    while (fs.mcsFields && count < fs.fieldCap && fs.mcsFields[count + 1].length != 0) ++count;
    const int w = right - left + 1, h = bottom - top + 1;
    // size appears only in the error message.
    const int size = 36 + 2 * w * h + 24 * count;

    McsSaveRef s(new (std::nothrow) McsScreenSave());
    if (s) {
        s->mapWords.reset(new (std::nothrow) uint16_t[static_cast<size_t>(w) * static_cast<size_t>(h)]());
        s->fields.reset(new (std::nothrow) McsField[static_cast<size_t>(count) + 1]());
    }
    if (!s || !s->mapWords || !s->fields) {
        // The saved cells are handed back to cuRestoreRect rather than kept.
        cuRestoreRect(top, left, bottom, right, &cells);
        std::fprintf(stderr, "mcsSaveScreen: malloc size = %d\n", size);
        return -10;
    }
    s->cells = std::move(cells);
    s->curRow = fs.mcsRow;
    s->curCol = fs.mcsCol;
    s->top = static_cast<int16_t>(top);
    s->left = static_cast<int16_t>(left);
    s->bottom = static_cast<int16_t>(bottom);
    s->right = static_cast<int16_t>(right);
    s->fill = fs.fillChar;
    s->hlRow = fs.hlRow;
    s->hlCol = fs.hlCol;
    s->hlLen = fs.hlLen;
    std::memcpy(s->sysHelp, fs.sysHelpName, MCS_HELPNAME_LEN);
    std::memcpy(s->scrHelp, fs.scrHelpName, MCS_HELPNAME_LEN);
    s->count = count;
    copyMap(fs, *s, false);
    // The fields are copied before keepMasks, which moves their mask pointers to the save's own
    // copy.
    if (count > 0) std::copy(fs.mcsFields.get() + 1, fs.mcsFields.get() + 1 + count, s->fields.get());
    if (!keepMasks(fs, *s)) {
        cuRestoreRect(top, left, bottom, right, &s->cells);
        std::fprintf(stderr, "mcsSaveScreen: malloc size = %d\n", size);
        return -10;
    }
    *holder = std::move(s);
    return 0;
}

// Puts a save back and consumes it: the holder is empty afterwards. A null or empty holder does
// nothing.
void mcsRestoreScreen(McsFormsState& fs, McsSaveRef* holder) {
    if (!holder || !*holder) return;
    McsScreenSave& s = **holder;
    fs.mcsRow = s.curRow;
    fs.mcsCol = s.curCol;
    fs.hlRow = s.hlRow;
    fs.hlCol = s.hlCol;
    fs.hlLen = s.hlLen;
    std::memcpy(fs.sysHelpName, s.sysHelp, MCS_HELPNAME_LEN);
    std::memcpy(fs.scrHelpName, s.scrHelp, MCS_HELPNAME_LEN);
    fs.fillChar = s.fill;
    cuRestoreRect(s.top, s.left, s.bottom, s.right, &s.cells);
    copyMap(fs, s, true);
    if (fs.mcsFields) {
        // The table may have shrunk since the save was taken; fields past its capacity are
        // dropped.
        const int n = std::min(s.count, fs.fieldCap);
        std::copy(s.fields.get(), s.fields.get() + n, fs.mcsFields.get() + 1);
        // Entries past the restored ones are cleared, so no field of the overlay stays in the
        // table.
        for (int i = n + 1; i <= fs.fieldCap; ++i) fs.mcsFields[i] = McsField{};
        // The fields now point into the save's masks; the store of the
        // format painted over them goes.
        mcsFreeMasks(fs);
        fs.masks = std::move(s.masks);
    }
    // The masks have moved to fs, so releasing the save frees only its cells, map words and field
    // copies.
    holder->reset();
    // The cursor is set after the cells are back.
    cuSetCursor(fs.mcsRow, fs.mcsCol);
}
