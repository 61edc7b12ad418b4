// The format interpreter: one walk over a format's item stream paints the
// region, merges the message data field by field and records the fields.
#include "mcs/mcsfmtout.h"

#include "common/arc/packbuf.h"
#include "common/log.h"
#include "core/cuscr.h"
#include "mcs/mcsfmt.h"
#include "mcs/mcsmask.h"
#include "term/uts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include <sys/time.h>

namespace {

// Item word bits.
constexpr uint32_t IT_NUMERIC = 0x800;
// A display item is one with this bit set; readItem decides between display and data items by it
// alone, once the two top bits of byte 0 have ruled out the blank and fill forms.
constexpr uint32_t IT_DISPLAY = 0x1000;
constexpr uint32_t IT_RIGHT = 0x2000;       // also the blank-when-zero bit under option 15 or routine 2
constexpr uint32_t IT_TAB = 0x4000;
constexpr uint32_t IT_PROTECT = 0x8000;
constexpr uint32_t IT_BWZ = 0x100000;
constexpr uint32_t IT_NODATA = 0x200000;
constexpr uint32_t IT_INITIAL = 0x400000;
constexpr uint32_t IT_B23 = 0x800000;       // switch key + 128; routine 2 "D" marks the field modified
// For a switch item keyed by byte 0, this bit turns the test around, so the item acts while the
// switch is off.
constexpr uint32_t IT_INVERT = 0x4000000;
// The four top bits of a switch item act only while the switch is on, and only on the next data
// field; dataField clears what they set.
constexpr uint32_t IT_SW_COLOR1 = 0x10000000;
constexpr uint32_t IT_SW_PROTECT = 0x20000000;
constexpr uint32_t IT_SW_CURSOR = 0x40000000;
constexpr uint32_t IT_SW_COLOR = 0x80000000;

// Display kinds sit in bits 8-11 of the item word. Kinds 6 to 13 are system fields that systemText
// fills, and kinds with no case of their own paint len blanks.
enum : int {
    DK_SWITCH = 0, DK_BLANKS = 1, DK_AREAA = 2, DK_LITERAL = 3, DK_ENDROW = 4, DK_REPEAT = 5,
    DK_DATE = 6, DK_MDATE = 7, DK_TIME = 8, DK_IDENT = 9, DK_WSKIND = 10, DK_FMTNAME = 11,
    DK_SYSNAME = 12, DK_DDATE = 13, DK_COND = 14, DK_SWLIST = 15,
};
// A continuation item paints nothing: its length is added to the next data field. A masked item
// carries a mask descriptor in its own bytes.
constexpr int DATA_CONTINUE = 3, DATA_MASKED = 12;
constexpr int kMaxCol = 4096;               // paint positions beyond this are all off screen anyway
// Lengths and the pending continuation length are capped here; dataPos is capped at four times
// this value.
constexpr int kLenMax = 0x7FFF;
constexpr uint8_t RS = 0x1E;                // start-of-entry character

// The cell word of each data kind.
constexpr uint16_t kKindWord[16] = {0, 0x4, 0, 0, 0x5, 0x204, 0x200, 0x205, 0, 0x2, 0x2, 0, 0x3, 0, 0, 0};

// The form comes from the top two bits of byte 0: 11 is a one-byte blank run, 10 a four-byte fill,
// anything else an item with a three-byte head.
enum class Form { Blank, Fill, Display, Data };

// word holds bytes 0 to 2, plus byte 3 as bits 24-31 only for items four or more bytes long.
struct Item {
    Form form;
    uint32_t word;
    int len;        // positions (data fields: with the continuation lengths)
    int kind;
    int size;       // bytes in the stream
};

// The item at pos; false when the stream ends inside it. Byte 3 belongs to
// the word only for items that are that long.
bool readItem(const uint8_t* s, int pos, int end, int extra, Item* it) {
    const uint8_t b0 = s[pos];
    // A blank run occupies one byte and covers 0 to 63 positions, taken from the low 6 bits.
    if ((b0 & 0xC0) == 0xC0) {
        *it = {Form::Blank, b0, b0 & 0x3F, 0, 1};
        return true;
    }
    // A fill item is always 4 bytes; byte 3 is the character repeated, which walk reads back as
    // word >> 24.
    if ((b0 & 0xC0) == 0x80) {
        if (pos + 4 > end) return false;
        const uint32_t w = b0 | (s[pos + 1] << 8) | (s[pos + 2] << 16) | (static_cast<uint32_t>(s[pos + 3]) << 24);
        *it = {Form::Fill, w, b0 & 0x3F, 0, 4};
        return true;
    }
    if (pos + 3 > end) return false;
    uint32_t w = b0 | (s[pos + 1] << 8) | (s[pos + 2] << 16);
    it->kind = (w >> 8) & 0xF;
    // Seven length bits, so no item by itself covers more than 127 positions; the 128-byte buffers
    // of displayItem rely on this.
    it->len = b0 & 0x7F;
    if (w & IT_DISPLAY) {
        it->form = Form::Display;
        switch (it->kind) {
        case DK_LITERAL: it->size = 3 + it->len; break;
        case DK_SWITCH: it->size = it->len ? 4 : 3; break;
        // A switch list of sub-kind 3 is 5 bytes (a key in byte 3, an invert flag in byte 4).
        // Other sub-kinds carry len key bytes after the head, or take 19 bytes when len is 0.
        case DK_SWLIST: it->size = ((w >> 16) & 0xF) == 3 ? 5 : (it->len ? 3 + it->len : 19); break;
        default: it->size = 3; break;
        }
    } else {
        it->form = Form::Data;
        // Continuation lengths met just before are added here, so the field covers both. Example:
        // a continuation of 40 and then a data item of 30 give a field of 70 positions.
        if (it->kind != DATA_CONTINUE) it->len = std::min(it->len + extra, kLenMax);
        const int value = (w & IT_INITIAL) ? it->len : 0;
        // A masked item takes 5 bytes plus len mask bytes, and len more for an initial value. A
        // continuation is always 3 bytes. Any other data item takes 3, plus len when an initial
        // value follows. The len used already includes the continuation lengths.
        it->size = it->kind == DATA_MASKED ? 5 + it->len + value : 3 + (it->kind == DATA_CONTINUE ? 0 : value);
    }
    // The whole item must lie before end; otherwise walk stops and logs the cut.
    if (pos + it->size > end) return false;
    // Byte 3 joins the word only after the size check, so a 3-byte item never reads past its own
    // end and keeps bits 24-31 at 0.
    if (it->size >= 4) w |= static_cast<uint32_t>(s[pos + 3]) << 24;
    it->word = w;
    return true;
}

// Colour of bits 16-19 of an item word.
int itemColor(uint32_t w) {
    // Bits 16-19 pick a colour code. Any value without a case gives 7 for a protected item and 4
    // for any other.
    switch ((w >> 16) & 0xF) {
    case 1: return 2;
    case 2: return 3;
    case 4: return 8;
    case 5: return 1;
    default: return (w & IT_PROTECT) ? 7 : 4;
    }
}

// brighten moves 3..5 up to 6..8 and dim moves 6..8 down to 3..5; other codes pass through
// unchanged. Example: brighten(4) is 7 and dim(7) is 4.
int brighten(int c) { return c >= 3 && c <= 5 ? c + 3 : c; }
int dim(int c) { return c >= 6 && c <= 8 ? c - 3 : c; }

// These are the characters that count as empty when a field is padded with the fill character, the
// fill character itself included.
bool isEmptyPos(uint8_t c, uint8_t fill) { return c == ' ' || c == 0 || c == 0xFF || c == 0x1C || c == 0x1D || c == fill; }

// Local wall-clock time, with milliseconds from the microseconds that gettimeofday returns.
void localClock(McsFmtTime* t) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const time_t secs = tv.tv_sec;
    tm lt{};
    localtime_r(&secs, &lt);
    *t = {lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec,
          static_cast<int>(tv.tv_usec / 1000)};
}
// mcsFmtOut reads the clock once per output through this pointer; mcsFmtSetClock replaces it.
void (*clockFn)(McsFmtTime*) = localClock;

// Each skip entry of area B is 10 bytes, so the area holds at most this many of them.
constexpr int kMaxSkips = MCS_AREAB_SIZE / 10;

// One format output in progress.
struct Out {
    Out(McsFormsState& state, const McsFmtOutArgs& args) : fs(state), a(args) {}
    McsFormsState& fs;
    const McsFmtOutArgs& a;
    // s is the whole format, header included. end is 48 plus the header's stream length, never
    // past the format's size.
    const uint8_t* s = nullptr;
    int end = 0;
    int budget = 0;             // items the walk may still visit
    bool cutOff = false;        // the stream ended inside an item
    bool stopped = false;
    bool stoppedByData = false; // "S" output ended after the data
    bool screen = true;         // cells and map are written
    bool dataOnly = false;      // "D": only the data fields are written
    bool stopAfterData = false; // "S"
    bool recording = true;      // the field table is built
    // The page is pageRows × pageCols characters, blank-filled. It is only built for "P" output or
    // output to a device, and it is filled whether or not the screen is painted.
    std::vector<uint8_t> page;
    int pageRows = 0, pageCols = 0;
    // The region is inclusive on the forms screen. top moves down past the title and menu rows
    // before the walk starts.
    int top = 0, left = 0, bottom = 0, right = 0;
    int row = 0, col = 0;
    // firstRow is the format row painted at the region's top (header byte 31). It maps screen rows
    // back to format rows for help lookup and for the header cursor.
    int firstRow = 1;
    uint32_t options = 0;
    const uint8_t* data = nullptr;
    // count is the number of message bytes available. dataPos is the next byte to merge, and it
    // advances by a field's full data length even after the data runs out.
    int count = 0, dataPos = 0;
    // areaAPos is the running offset into area A, consumed by each area-A display item in turn.
    int areaAPos = 0;
    // fieldNo counts from 1. It indexes the field table and picks the field's two code bytes in
    // areas B and D and its byte in area C.
    int fieldNo = 1;
    int routine = MCS_ROUTINE_STANDARD;
    bool bwzBit13 = false;
    // useD turns on area D colours for each field. hd means area D starts with "hd" and gives one
    // colour pair for every run painted.
    bool useD = false, hd = false;
    // dBase is the offset of the first field's colour pair in area D: 0, or the length of the "hd"
    // head.
    int dBase = 0;
    uint8_t hdBg = 0, hdFg = 0;
    int bBase = 0;              // routine 2: area B after the skip entries
    // Skip ranges are kept as row * 80 + column, both inclusive, in the encoding dataField builds
    // for the field's position.
    int skipFrom[kMaxSkips] = {}, skipTo[kMaxSkips] = {};
    int skips = 0;
    int curRow = 0, curCol = 0;
    // Only the first switch and the first marked field may place the cursor. A mark can override a
    // switch's placement, but a switch cannot override a mark.
    bool curBySwitch = false, curByMark = false;
    int nextColor = 0;          // from a switch item for the next data field (0 none)
    bool nextProt = false;
    // Switch values are loaded from message data by switch-list items. A switch is on when its
    // value is the character '1'.
    uint8_t swVal[256] = {};    // switch values by key
    bool shown = true;          // display condition
    int extra = 0;              // continuation length for the next data field
    // The run just painted. putLiteral uses it to decide whether the next literal opens a field of
    // its own.
    bool lastWasField = false;
    bool lastProt = true;
    uint8_t fill = ' ';
    McsEditCtx ctx;
    McsFmtTime now{};
};

// An index outside the area reads as a blank, so a short or empty area behaves as if padded with
// blanks.
uint8_t areaByte(std::span<const uint8_t> area, int i) {
    return i >= 0 && static_cast<size_t>(i) < area.size() ? area[static_cast<size_t>(i)] : ' ';
}

// Writes one run of n characters at the paint position and moves on. word
// holds the cell bits besides colour and field start; start makes the
// first cell a field start (with a tab stop when tab).
void putRun(Out& o, const uint8_t* text, int n, int color, uint16_t word, bool start, bool tab, bool isField) {
    if (n <= 0) return;
    // Columns past the right edge are clipped, and a run that starts past it paints nothing. The
    // position still advances, so later items stay aligned.
    const int vis = o.col <= o.right ? std::min(n, o.right - o.col + 1) : 0;
    // "D" output leaves everything but data fields untouched on screen, and device output paints
    // nothing.
    const bool paint = o.screen && (!o.dataOnly || isField);
    if (vis > 0 && paint) {
        cuPutText(text, vis, o.row, o.col, color);
        const int cols = o.fs.mcsNumCol;
        // The map holds one 16-bit cell word per column, mcsNumCol words per row.
        uint16_t* m = o.fs.map.get() + static_cast<size_t>(o.row) * static_cast<size_t>(cols);
        // The whole run in one fill, then the marks: a blank row end is most
        // of what a format paints.
        std::fill_n(m + o.col, vis, static_cast<uint16_t>(word | utsColorCode(color)));
        // The field-start mark (and tab stop) goes on the run's first cell only.
        if (start) m[o.col] |= UTS_FIELDSTART | (tab ? UTS_TABSTOP : 0);
        // Each start-of-entry character in the visible text also marks its cell in the map.
        for (const uint8_t* rs = text; (rs = static_cast<const uint8_t*>(std::memchr(rs, RS, static_cast<size_t>(text + vis - rs)))); ++rs)
            m[o.col + (rs - text)] |= UTS_SOE;
        // An "hd" head recolours every visible run. dataField paints area D colours afterwards, so
        // those win for fields.
        if (o.hd) cuSetColorRect(o.row, o.col, o.row, o.col + vis - 1, 0, o.hdFg, o.hdBg);
    }
    const int pr = o.row - o.top;
    // The page copy is clipped to the page and not to the region. Example: 80 page columns, the
    // run starting 75 columns in, n 10: only its first 5 bytes land on the page.
    if (!o.page.empty() && pr >= 0 && pr < o.pageRows) {
        // The part of the run that lies on the page.
        const int shift = o.col - o.left;
        const int first = std::max(0, -shift), last = std::min(n, o.pageCols - shift);
        if (first < last)
            std::memcpy(&o.page[static_cast<size_t>(pr) * static_cast<size_t>(o.pageCols) + static_cast<size_t>(shift + first)],
                        text + first, static_cast<size_t>(last - first));
    }
    // The column is capped, so a long chain of runs cannot overflow it.
    o.col = std::min(o.col + n, kMaxCol);
    o.lastWasField = isField;
    o.lastProt = (word & UTS_PROTECTED) != 0;
}

// A run that is not a data field: starts a field of its own when the
// protection changes, a data field precedes it, or it asks for a tab stop.
void putLiteral(Out& o, const uint8_t* text, int n, int color, bool prot, bool tab) {
    // A hidden literal keeps its width but turns into protected low blanks, with no tab stop.
    if (!o.shown) {
        // Hidden by a display condition: protected blanks in its place.
        uint8_t sp[128];
        std::memset(sp, ' ', sizeof sp);
        while (n > 0) {
            const int k = std::min(n, 128);
            putRun(o, sp, k, CU_ATTR_MCS_PROT_LOW, UTS_PROTECTED, o.lastWasField || !o.lastProt, false, false);
            n -= k;
        }
        return;
    }
    // A new field opens after a data field, on a change of protection, or for a tab stop. Example:
    // a protected label right after another protected label continues the same field.
    const bool start = o.lastWasField || prot != o.lastProt || tab;
    putRun(o, text, n, color, prot ? UTS_PROTECTED : 0, start, tab, false);
}

// The text is painted in 128-byte pieces; only the first piece can carry the tab stop, so one item
// gives at most one tab stop.
void putBlanks(Out& o, int n, int color, bool prot, bool tab) {
    uint8_t sp[128];
    std::memset(sp, ' ', sizeof sp);
    bool first = true;
    while (n > 0) {
        const int k = std::min(n, 128);
        putLiteral(o, sp, k, color, prot, first && tab);
        first = false;
        n -= k;
    }
}

// This is the same chunking as putBlanks, with the fill item's character in place of blanks.
void putChars(Out& o, uint8_t ch, int n, int color, bool prot, bool tab) {
    uint8_t buf[128];
    std::memset(buf, ch, sizeof buf);
    bool first = true;
    while (n > 0) {
        const int k = std::min(n, 128);
        putLiteral(o, buf, k, color, prot, first && tab);
        first = false;
        n -= k;
    }
}

void endRow(Out& o) {
    // Pads the rest of the row with protected low blanks; when the column is already past the
    // right edge, nothing is painted.
    if (o.col <= o.right) putBlanks(o, o.right - o.col + 1, CU_ATTR_MCS_PROT_LOW, true, false);
    ++o.row;
    o.col = o.left;
    // A row starts with no field pending and as if after protected text, so only an unprotected
    // run or a tab stop opens a field at its first cell.
    o.lastWasField = false;
    o.lastProt = true;
}

void advanceData(Out& o, int n) {
    // When the data alignment is 4, each step is rounded up to a multiple of 4. Example: a 5-byte
    // field advances dataPos by 8.
    if (o.fs.dataAlign == 4) n = (n + 3) & ~3;
    o.dataPos = std::min(o.dataPos + n, kLenMax * 4);
}

// --- System fields and display items ---------------------------------------

void systemText(Out& o, int kind, int len, uint8_t* out) {
    // out is blanked first, so the text is left-aligned and padded, and a kind with no case yields
    // only blanks.
    std::memset(out, ' ', static_cast<size_t>(len));
    auto copy = [&](const char* src, int n) { std::memcpy(out, src, static_cast<size_t>(std::min(n, len))); };
    switch (kind) {
    case DK_DATE:
    case DK_MDATE:
    case DK_TIME:
    case DK_DDATE: {
        // With the date-blank terminal option, date and time fields stay blank.
        if (o.fs.termOptions & MCSO_DATE_BLANK) return;
        char t[MCS_FIELD_MAXTEXT];
        // The text is built at most MCS_FIELD_MAXTEXT long; positions past that stay blank.
        mcsFmtDateText(kind, std::min(len, MCS_FIELD_MAXTEXT), o.fs.termOptions, o.now, t);
        copy(t, std::min(len, MCS_FIELD_MAXTEXT));
        return;
    }
    case DK_IDENT: copy(o.fs.identText, MCS_IDENT_LEN); return;
    case DK_WSKIND: copy(o.fs.wsKind, MCS_WSKIND_LEN); return;
    case DK_SYSNAME: copy(o.fs.sysName, MCS_SYSNAME_LEN); return;
    case DK_FMTNAME: {
        // The name comes from header byte 20. A 4-position field shows its last four characters,
        // any other length the full 8 from the start.
        const char* name = reinterpret_cast<const char*>(o.s + FH_NAME);
        if (len == 4) copy(name + 4, 4);
        else copy(name, MCS_FMTNAME_LEN);
        return;
    }
    default: return;
    }
}

// The key is masked to 0..255, so every key indexes inside swVal.
bool switchOn(const Out& o, int key) { return o.swVal[key & 0xFF] == '1'; }

void displayItem(Out& o, const Item& it, int pos) {
    const uint32_t w = it.word;
    const bool prot = (w & IT_PROTECT) != 0;
    const bool tab = (w & IT_TAB) != 0;
    const int color = itemColor(w);
    switch (it.kind) {
    case DK_SWITCH: {
        const int b0 = static_cast<int>(w & 0xFF);
        // The key is byte 0, plus 128 when bit 23 is set; it comes from byte 2 only when byte 0 is
        // 0. Example: byte 0 of 5 with bit 23 gives key 133.
        const int key = b0 ? b0 + ((w & IT_B23) ? 128 : 0) : static_cast<int>((w >> 16) & 0xFF);
        bool on = switchOn(o, key);
        if (b0 && (w & IT_INVERT)) on = !on;
        if (!on) return;
        // The cursor is placed at the current paint position, and only if neither a switch nor a
        // marked field has placed it.
        if ((w & IT_SW_CURSOR) && !o.curBySwitch && !o.curByMark) {
            o.curBySwitch = true;
            o.curRow = o.row;
            o.curCol = o.col;
        }
        if (w & IT_SW_COLOR) o.nextColor = itemColor(w);
        if (w & IT_SW_COLOR1) {
            o.nextProt = true;
            o.nextColor = 1;
        }
        if (w & IT_SW_PROTECT) o.nextProt = true;
        // A switch keyed by byte 2 ends with colour 4 for the next field, whatever the colour bits
        // set above.
        if (b0 == 0) o.nextColor = 4;
        return;
    }
    case DK_BLANKS: putBlanks(o, it.len, color, prot, tab); return;
    case DK_AREAA: {
        uint8_t t[128];
        bool blank = true;
        // The text is read from the running area-A offset. Text that is all blank is drawn low;
        // anything else is drawn blinking.
        for (int i = 0; i < it.len; ++i) {
            t[i] = areaByte(o.a.areaA, o.areaAPos + i);
            if (t[i] != ' ') blank = false;
        }
        o.areaAPos += it.len;
        putLiteral(o, t, it.len, blank ? CU_ATTR_MCS_PROT_LOW : CU_ATTR_MCS_PROT_BLINK, prot, tab);
        return;
    }
    // A literal's text follows its three head bytes in the stream.
    case DK_LITERAL: putLiteral(o, o.s + pos + 3, it.len, color, prot, tab); return;
    case DK_DATE:
    case DK_MDATE:
    case DK_TIME:
    case DK_IDENT:
    case DK_WSKIND:
    case DK_FMTNAME:
    case DK_SYSNAME:
    case DK_DDATE: {
        uint8_t t[128];
        systemText(o, it.kind, it.len, t);
        putLiteral(o, t, it.len, color, prot, tab);
        return;
    }
    case DK_COND: {
        // Level 255 always shows. With bit 13 set the level must equal condLevel, otherwise it
        // must be at most condLevel. The result holds until the next condition item.
        const int level = static_cast<int>((w >> 16) & 0xFF);
        o.shown = level == 255 || ((w & IT_RIGHT) ? level == o.fs.condLevel : level <= o.fs.condLevel);
        return;
    }
    case DK_SWLIST: {
        const int sub = static_cast<int>((w >> 16) & 0xF);
        // Sub-kind 1 gives each key byte after the head the next message byte as its switch value
        // (0 past the end of the data), and consumes len data bytes.
        if (sub == 1) {
            for (int i = 0; i < it.len; ++i) {
                const int at = o.dataPos + i;
                const uint8_t v = at < o.count ? o.data[at] : 0;
                o.swVal[o.s[pos + 3 + i]] = v;
            }
            advanceData(o, it.len);
        } else if (sub == 3) {
            const bool on = switchOn(o, static_cast<int>(w >> 24));
            o.shown = o.s[pos + 4] ? !on : on;
        }
        return;
    }
    default: putBlanks(o, it.len, color, prot, tab); return;
    }
}

// --- Data fields ---------------------------------------------------------

// The digit a zoned last character stands for (-1: not a zoned digit);
// *negative when it is in the negative zone.
int zonedDigit(uint8_t c, int signStyle, bool* negative) {
    *negative = false;
    if (c >= '0' && c <= '9') return c - '0';
    // For style 96, '{' and A-I are 0 and 1-9 positive, while '}' and J-R are 0 and 1-9 negative.
    // Any other character is not a digit.
    if (signStyle == 96) {
        if (c == '{') return 0;
        if (c >= 'A' && c <= 'I') return c - 'A' + 1;
        *negative = true;
        if (c == '}') return 0;
        if (c >= 'J' && c <= 'R') return c - 'J' + 1;
        *negative = false;
        return -1;
    }
    // For other styles, zones 0x40 and 0x70 with a low nibble of 0-9 are digits. The digit is
    // negative only when its zone equals the style's zone and is not 0x40. Example: 0x72 with a
    // style whose zone is 0x70 is a negative 2.
    const int zone = c & 0x70, d = c & 0x0F;
    if ((zone == 0x40 || zone == 0x70) && d <= 9) {
        *negative = zone == (signStyle & 0x70) && zone != 0x40;
        return d;
    }
    return -1;
}

// Merges numeric data (dn bytes) into v (w positions) as the plain numeric
// kinds show it. Returns whether the value is zero.
bool mergeNumeric(Out& o, const uint8_t* d, int dn, int kind, uint8_t* v, int w) {
    // The data is laid into a zero-filled field from the left, position by position. A non-digit
    // byte leaves '0' in its place, unless it is a zoned last byte.
    std::memset(v, '0', static_cast<size_t>(w));
    const int n = std::min(dn, w);
    for (int i = 0; i < n; ++i) {
        const uint8_t c = d[i];
        bool neg = false;
        if (c >= '0' && c <= '9') v[i] = c;
        else if (i == n - 1) {
            const int z = zonedDigit(c, o.fs.signStyle, &neg);
            if (z >= 0) v[i] = static_cast<uint8_t>('0' + z);
        }
    }
    bool zero = true;
    // Zero is judged before leading zeros are blanked, so a suppressed zero value still reports
    // zero.
    for (int i = 0; i < w; ++i)
        if (v[i] != '0') zero = false;
    // Kinds 10 and 11 blank the leading zeros. Example: "00120" shows as "  120".
    if (kind == 10 || kind == 11)
        for (int i = 0; i < w && v[i] == '0'; ++i) v[i] = ' ';
    return zero;
}

// Merges masked data through the field's mask. false when the value does
// not fit the mask (v is then left blank).
bool mergeMasked(Out& o, const uint8_t* d, int dn, const uint8_t* mask, int decimals, uint8_t* v, int w,
                 uint8_t fill) {
    char digits[MCS_FIELD_MAXTEXT + 1];
    int nd = 0;
    bool negative = false;
    // Only digits are collected, and only the last byte may be a zoned digit; that byte alone
    // decides the sign.
    for (int i = 0; i < dn && nd < MCS_FIELD_MAXTEXT; ++i) {
        const uint8_t c = d[i];
        if (c >= '0' && c <= '9') digits[nd++] = static_cast<char>(c);
        else if (i == dn - 1) {
            bool neg = false;
            const int z = zonedDigit(c, o.fs.signStyle, &neg);
            if (z >= 0) {
                digits[nd++] = static_cast<char>('0' + z);
                negative = neg;
            }
        }
    }
    // Decimals count from the right and never exceed the digits found.
    decimals = std::min(decimals, nd);
    char intD[MCS_FIELD_MAXTEXT + 1], decD[MCS_FIELD_MAXTEXT + 1];
    int i0 = 0;
    // The integer part loses its leading zeros and the fraction its trailing zeros. Example:
    // digits "0012340" with 2 decimals give "123" and "4".
    const int ni = nd - decimals;
    while (i0 < ni && digits[i0] == '0') ++i0;
    std::memcpy(intD, digits + i0, static_cast<size_t>(ni - i0));
    intD[ni - i0] = 0;
    int de = decimals;
    while (de > 0 && digits[ni + de - 1] == '0') --de;
    std::memcpy(decD, digits + ni, static_cast<size_t>(de));
    decD[de] = 0;
    McsEditCtx ctx = o.ctx;
    ctx.fillChar = fill;
    std::memset(v, ' ', static_cast<size_t>(w));
    // The merge counts as a fit only when the mask edit fills exactly w positions.
    return mcsMaskEdit(ctx, mask, intD, decD, negative, v, w) == w;
}

// The look of one field, built from its item word, any pending switch, and its code bytes in areas
// B and C.
struct FieldLook {
    bool prot, noTab, blank, modified, changed, fillBlank, showInitial, mark;
    int color;
    uint16_t cellExtra;     // alphabetic or numeric only
};

// Area B of routine 3 for one field.
void standardCodes(FieldLook& f, uint8_t c1, uint8_t c2) {
    // In routine 3, a first character of '!', '#' or '.' makes the second one a colour or
    // protection code. Otherwise the two characters are read separately below.
    if (c1 == '!' || c1 == '#' || c1 == '.') {
        if (c1 == '!') f.prot = true;
        if (c1 == '#') f.prot = false, f.noTab = false;
        switch (c2) {
        case 'B': f.color = f.prot ? 8 : 5; break;
        case 'L': f.color = f.prot ? 7 : 4; break;
        case 'N': f.color = f.prot ? 6 : 3; break;
        case 'O': f.color = 2; break;
        case 'R': f.color = 1; break;
        case 'P': f.prot = true; break;
        case 'U': f.prot = false, f.noTab = false; break;
        default: break;
        }
        return;
    }
    if (c1 == '*' || c2 == '*') f.mark = true;
    // For a first character from '0' to '?', its low two bits pick the colour, and characters
    // above '7' also drop the tab stop. Example: '5' gives colour 2 with a tab stop.
    if (c1 >= '0' && c1 <= '?') {
        static constexpr int kColor[4] = {3, 2, 4, 5};
        f.color = kColor[c1 & 3];
        f.noTab = c1 > '7';
    }
    // A second character of '3' protects and brightens the field. '0' to '6' otherwise unprotect
    // it, with 1 and 5 making it alphabetic and 2 and 6 numeric.
    if (c2 >= '0' && c2 <= '6') {
        if (c2 == '3') {
            f.prot = true;
            f.color = brighten(f.color);
        } else {
            f.prot = false;
            if (c2 == '1' || c2 == '5') f.cellExtra = UTS_ALPHA;
            if (c2 == '2' || c2 == '6') f.cellExtra = UTS_NUMERIC;
        }
    }
}

// Area B of routine 1.
void letterCodes(FieldLook& f, uint8_t c1, uint8_t c2) {
    // In routine 1, 'n' fills the field with blanks, 'p' protects and brightens it, and 'u'
    // unprotects and dims it; the second character sets a colour.
    if (c1 == 'n') f.fillBlank = true;
    else if (c1 == 'p') f.prot = true, f.color = brighten(f.color);
    else if (c1 == 'u') f.prot = false, f.color = dim(f.color);
    if (c2 == 'b') f.color = 8;
    else if (c2 == 'h') f.color = 3;
    else if (c2 == 'n') f.color = 1;
    else if (c2 == 'o') f.color = 2;
}

uint8_t upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

// Area B of routine 2.
void skipCodes(FieldLook& f, uint8_t c1, uint8_t c2, uint32_t word) {
    // Routine 2 codes are not case sensitive.
    c1 = upper(c1);
    c2 = upper(c2);
    if (c1 == '*' || c2 == '*') f.mark = true;
    switch (c1) {
    case 'C':
    case 'S': f.blank = true, f.prot = true; break;
    case 'D':
        f.prot = true;
        // 'D' marks the field modified and changed only when item bit 23 is set.
        if (word & IT_B23) f.modified = true, f.changed = true;
        break;
    case 'E': f.color = 5, f.prot = false, f.modified = true; break;
    case 'I': f.showInitial = true; [[fallthrough]];
    case 'M': f.prot = false, f.modified = true; break;
    case 'P': f.prot = true, f.changed = true, f.modified = true; break;
    case 'U': f.prot = false; break;
    default: break;
    }
    switch (c2) {
    case 'B': f.color = 5; break;
    case 'H':
    // 'H' and 'N' keep colour 5 (as 8 when protected) when the colour is already 5; otherwise they
    // give 6 when protected, 3 when not.
    case 'N': f.color = f.color == 5 ? (f.prot ? 8 : 5) : (f.prot ? 6 : 3); break;
    case 'L': f.color = f.prot ? 7 : 4; break;
    case 'R': f.color = 1; break;
    case 'S': f.color = 2; break;
    default: break;
    }
}

// A two-character row or column of a skip entry; a "-" or a zoned last
// digit makes it negative.
int skipNumber(uint8_t a, uint8_t b) {
    // The first character is the tens digit, or '-' for a negative number; the last may be zoned,
    // style 96. Example: "1K" gives -12 and "-5" gives -5.
    bool neg = a == '-';
    int v = (a >= '0' && a <= '9') ? (a - '0') * 10 : 0;
    bool zneg = false;
    const int d = zonedDigit(b, 96, &zneg);
    v += d >= 0 ? d : 0;
    return (neg || zneg) ? -v : v;
}

void readSkips(Out& o) {
    std::span<const uint8_t> b(o.a.areaB.data(), o.a.areaB.size());
    int at = 0;
    // Entries are read while they start with 'S' and all 10 bytes are present. Bytes 2 to 9 hold
    // the start row and column and the end row and column.
    while (o.skips < kMaxSkips && areaByte(b, at) == 'S' && static_cast<size_t>(at + 10) <= b.size()) {
        const uint8_t* e = b.data() + at;
        const int r0 = skipNumber(e[2], e[3]), c0 = skipNumber(e[4], e[5]);
        const int r1 = skipNumber(e[6], e[7]), c1 = skipNumber(e[8], e[9]);
        // Example: row 3, column 10 is kept as 250, and dataField compares it with the field's
        // 1-based position in the region.
        o.skipFrom[o.skips] = r0 * 80 + c0;
        o.skipTo[o.skips] = r1 * 80 + c1;
        ++o.skips;
        at += 10;
    }
    // Routine 2 reads the fields' code pairs after the last skip entry.
    o.bBase = at;
}

void dataField(Out& o, const Item& it, int pos) {
    const uint32_t w = it.word;
    const int kind = it.kind;
    const int len = it.len;
    // Only MCS_FIELD_MAXTEXT positions are painted; the rest of a longer field is stepped over
    // after the run.
    const int width = std::min(len, MCS_FIELD_MAXTEXT);
    const bool masked = kind == DATA_MASKED;
    const bool numeric = (w & IT_NUMERIC) != 0;
    // An initial value follows the head, after the mask bytes for a masked field, and it is len
    // bytes long.
    const uint8_t* initial = (w & IT_INITIAL) ? o.s + pos + (masked ? 5 + len : 3) : nullptr;
    const int n = o.fieldNo;

    FieldLook f{};
    f.prot = (w & IT_PROTECT) != 0;
    f.color = itemColor(w);
    // Pending switch effects apply to this one field and are cleared here.
    if (o.nextProt) f.prot = true;
    if (o.nextColor) f.color = o.nextColor;
    o.nextProt = false;
    o.nextColor = 0;

    // Display codes of the field.
    const std::span<const uint8_t> areaB(o.a.areaB.data(), o.a.areaB.size());
    // Two code bytes per field. Example: field 3 reads bBase + 4 and bBase + 5.
    const int bAt = o.bBase + 2 * (n - 1);
    const uint8_t c1 = areaByte(areaB, bAt), c2 = areaByte(areaB, bAt + 1);
    if (o.routine == MCS_ROUTINE_LETTERS) letterCodes(f, c1, c2);
    else if (o.routine == MCS_ROUTINE_SKIP) skipCodes(f, c1, c2, w);
    else standardCodes(f, c1, c2);
    if (areaByte(o.a.areaC, n - 1) == '*') f.mark = true;
    if (o.routine == MCS_ROUTINE_SKIP) {
        // The field's 1-based position in the region, encoded like the skip entries; a field
        // inside any skip range is blanked and protected.
        const int p = (o.row - o.top + 1) * 80 + (o.col - o.left + 1);
        for (int i = 0; i < o.skips; ++i)
            if (p >= o.skipFrom[i] && p <= o.skipTo[i]) f.blank = true, f.prot = true;
    }
    if (!o.shown) f.blank = true, f.prot = true;
    // A protected field keeps a tab stop only when its item asks for one and it is not blanked. An
    // unprotected field has one unless its codes say not.
    const bool tab = f.prot ? (w & IT_TAB) != 0 && !f.blank : !f.noTab;
    // The first marked field takes the cursor, whatever a switch said.
    if (f.mark && !o.curByMark) {
        o.curByMark = true;
        o.curRow = o.row;
        o.curCol = o.col;
    }

    // Protected fields and fields coded for blank fill are padded with blanks instead of the
    // message fill character.
    const uint8_t fill = (f.prot || f.fillBlank) ? ' ' : o.fill;

    // The mask, expanded from the descriptor (interned when fields are recorded).
    uint8_t maskBuf[MCS_MASK_MAXLEN + 2] = {};
    const uint8_t* mask = nullptr;
    if (masked) {
        // The mask goes into maskBuf with its length in byte 0. When the expansion fails, mask
        // stays null and a masked field is merged as numeric or plain text instead.
        const int ml = mcsMaskExpand(o.s + pos, o.end - pos, maskBuf + 1);
        if (ml >= 0) {
            maskBuf[0] = static_cast<uint8_t>(ml);
            mask = maskBuf;
        }
    }

    // The value.
    uint8_t v[MCS_FIELD_MAXTEXT];
    const uint8_t* d = nullptr;
    int dn = 0;
    // A masked field takes its digits from the message, not its screen length.
    const int dataLen = mcsFieldDataLen(o.s + pos, o.end - pos, kind, len);
    if (!(w & IT_NODATA)) {
        // At the end of the message dn may be shorter than the field's data length; dataPos still
        // advances by the full length.
        if (o.dataPos < o.count) {
            d = o.data + o.dataPos;
            dn = std::min(dataLen, o.count - o.dataPos);
        }
        advanceData(o, dataLen);
    }
    bool haveData = false;
    // A field whose data bytes are all 0, or absent, counts as having no data and shows its
    // initial value.
    for (int i = 0; i < dn; ++i)
        if (d[i] != 0) haveData = true;
    bool fromInitial = false;
    // Blanking wins over everything, and a show-initial field with no initial value is blank too.
    if (f.blank || (f.showInitial && !initial)) {
        std::memset(v, ' ', sizeof v);
    } else if (!haveData || f.showInitial) {
        std::memset(v, ' ', sizeof v);
        if (initial) {
            std::memcpy(v, initial, static_cast<size_t>(width));
            fromInitial = true;
        }
    } else if (masked && mask) {
        // Bits 24-27 of the item word give the number of decimal places.
        const int decimals = static_cast<int>((w >> 24) & 0xF);
        if (!mergeMasked(o, d, dn, mask, decimals, v, width, fill)) std::memset(v, ' ', sizeof v);
    } else if (numeric) {
        const bool zero = mergeNumeric(o, d, dn, kind, v, width);
        // The blank-when-zero test uses bit 13 or bit 20, as the options and routine chose.
        const uint32_t bwz = o.bwzBit13 ? IT_RIGHT : IT_BWZ;
        if (zero && (w & bwz)) std::memset(v, ' ', sizeof v);
        // Kinds 8 and 11 left-justify: leading blanks move to the end as fill. Example: "  120"
        // with fill '_' becomes "120__".
        if (kind == 8 || kind == 11) {
            int lead = 0;
            while (lead < width && v[lead] == ' ') ++lead;
            if (lead > 0 && lead < width) {
                std::memmove(v, v + lead, static_cast<size_t>(width - lead));
                std::memset(v + width - lead, fill, static_cast<size_t>(lead));
            }
        }
    } else {
        // Plain text is copied from the left, and any positions without data stay blank.
        std::memset(v, ' ', sizeof v);
        std::memcpy(v, d, static_cast<size_t>(std::min(dn, width)));
    }
    // Empty positions show the fill character: leading ones of numeric
    // fields, trailing ones of the others.
    if (!fromInitial) {
        if (numeric) {
            for (int i = 0; i < width && isEmptyPos(v[i], fill); ++i) v[i] = fill;
        } else {
            for (int i = width - 1; i >= 0 && isEmptyPos(v[i], fill); --i) v[i] = fill;
        }
    }

    // The field record.
    const int fieldRow = o.row, fieldCol = o.col;
    // The record is kept only while recording and when the table could be grown to hold field n;
    // the table is indexed by field number.
    if (o.recording && mcsFieldsEnsure(o.fs, n) == 0 && o.fs.mcsFields) {
        McsField& r = o.fs.mcsFields[n];
        r = McsField{};
        if (numeric && !(o.options & FMTOPT_NUMEDIT)) r.flags |= MCSF_NUMERIC;
        // Kinds 5 to 7 are right-justified, and so is a non-numeric field with bit 13.
        if ((kind >= 5 && kind <= 7) || ((w & IT_RIGHT) && !numeric)) r.flags |= MCSF_RIGHT;
        if (w & (o.bwzBit13 ? IT_RIGHT : IT_BWZ)) r.flags |= MCSF_BLANKZERO;
        if (kind == 8 || kind == 11) r.flags |= MCSF_LEFTNUM;
        if (f.modified) r.flags |= MCSF_MODIFIED;
        // Row and column saturate at 255 in the record.
        r.row = static_cast<uint8_t>(std::min(fieldRow, 255));
        r.col = static_cast<uint8_t>(std::min(fieldCol, 255));
        // The recorded length covers only the part inside the region.
        const int visible = fieldCol <= o.right ? std::min(len, o.right - fieldCol + 1) : 0;
        r.length = static_cast<uint8_t>(std::min(visible, 255));
        if (numeric) r.digits = static_cast<uint8_t>(std::min(len, 255));
        if (kind == 10 || kind == 11) r.zeroSup = static_cast<uint8_t>(std::min(len, 255));
        if (masked) {
            r.flags |= ((w >> 24) & 0xF) << MCSF_DECPT_SHIFT;
            // For a masked field, the digit count recorded is its message length, not its screen
            // length.
            r.digits = static_cast<uint8_t>(dataLen);
            const uint8_t* stored = nullptr;
            // The mask is interned in the forms state, so the record points to storage that
            // outlives maskBuf.
            if (mcsAddMask(o.fs, o.s + pos, o.end - pos, &stored) == 0 && stored) {
                r.mask = stored;
                r.zeroSup = static_cast<uint8_t>(mcsMaskZeroSup(stored));
            }
        }
        // Help is looked up in the format's own coordinates: the row is offset by firstRow and the
        // column is 1-based.
        mcsFmtFieldHelp(o.a.format, o.firstRow + (fieldRow - o.top), fieldCol - o.left + 1, r.help);
        if (r.length == 0) r = McsField{};   // off the region: nothing the editor could reach
    } else if (o.recording) {
        // Once the table cannot grow, recording stops for the rest of the output; fields are still
        // painted and counted.
        logPrintf("#mcsFmtOut: no room for field %d\n", n);
        o.recording = false;
    }

    // The cell word combines the data kind's bits with the alphabetic or numeric mark from the
    // codes.
    uint16_t word = static_cast<uint16_t>(kKindWord[kind] | f.cellExtra);
    if (f.prot) word |= UTS_PROTECTED;
    // A changed field is marked to be transmitted even though it is protected.
    if (f.changed) word |= UTS_XMITPROT;
    // Unprotected fields are outlined only when the fill character is '_' and the field does not
    // use blank fill.
    if (!f.prot && o.fill == '_' && !f.fillBlank) word |= UTS_OUTLINE;
    putRun(o, v, width, f.color, word, true, tab, true);
    // Positions past the painted width are skipped unpainted.
    if (len > width) o.col = std::min(o.col + (len - width), kMaxCol);

    // Colours of area D (after the run so that they win over "hd").
    if (o.useD && o.screen) {
        // Area D has two bytes per field, background then foreground; both must be above a blank
        // to apply.
        const int at = o.dBase + 2 * (n - 1);
        const uint8_t bg = areaByte(o.a.areaD, at), fg = areaByte(o.a.areaD, at + 1);
        const int last = std::min(fieldCol + width - 1, o.right);
        if (bg > ' ' && fg > ' ' && fieldCol <= last) cuSetColorRect(fieldRow, fieldCol, fieldRow, last, 0, fg, bg);
    }
    // Routine 1 writes the field's protection back into its area B codes, as "PP" when protected
    // and blanks otherwise.
    if (o.routine == MCS_ROUTINE_LETTERS && bAt >= 0 && static_cast<size_t>(bAt + 1) < o.a.areaB.size()) {
        o.a.areaB[static_cast<size_t>(bAt)] = f.prot ? 'P' : ' ';
        o.a.areaB[static_cast<size_t>(bAt) + 1] = f.prot ? 'P' : ' ';
    }
    ++o.fieldNo;
}

// --- The walk ------------------------------------------------------------

// Walks [from, to) row by row; repeat groups and repeated rows are walked
// again as the items say (inRepeat: the end-of-row item of a repeated row
// does not repeat again, and a group does not jump before the range).
void walk(Out& o, int from, int to, int depth, bool inRepeat) {
    // rowStart is where the current row's items begin, so that a repeated row can be walked again
    // from there.
    int rowStart = from;
    for (int pos = from; pos < to && !o.stopped;) {
        // Every item visited costs one unit of budget, repeats included. The walk also stops once
        // painting has gone past the region's bottom.
        if (o.row > o.bottom || --o.budget <= 0) {
            o.stopped = true;
            return;
        }
        Item it;
        // An item cut off by the end of the stream stops the whole output, not just this range.
        if (!readItem(o.s, pos, o.end, o.extra, &it)) {
            o.cutOff = true;
            o.stopped = true;
            return;
        }
        switch (it.form) {
        case Form::Blank: putBlanks(o, it.len, CU_ATTR_MCS_PROT_LOW, true, false); break;
        case Form::Fill: {
            const bool prot = (it.word & IT_PROTECT) != 0;
            putChars(o, static_cast<uint8_t>(it.word >> 24), it.len, itemColor(it.word), prot, false);
            break;
        }
        case Form::Display:
            if (it.kind == DK_ENDROW) {
                endRow(o);
                // "S" output ends at the first row end after all the data is consumed, leaving the
                // rest of the region as it was.
                if (o.stopAfterData && o.dataPos >= o.count) {
                    o.stopped = o.stoppedByData = true;
                    return;
                }
                // Byte 0 gives the extra passes. Example: 2 paints the row three times, each pass
                // including this end-of-row item. A repeated pass does not repeat its own row end
                // again.
                const int times = static_cast<int>(it.word & 0xFF);
                if (!inRepeat && depth < MCS_FMTOUT_DEPTH)
                    for (int k = 0; k < times && !o.stopped; ++k) walk(o, rowStart, pos + it.size, depth + 1, true);
                // The next row starts after this item, whether or not the row was repeated.
                rowStart = pos + it.size;
            } else if (it.kind == DK_REPEAT) {
                const int times = static_cast<int>(it.word & 0xFF);
                // Byte 2 counts the bytes before the item that repeat. Example: at offset 120 with
                // 20, offsets 100 to 119 are walked byte 0 more times.
                const int back = static_cast<int>((it.word >> 16) & 0xFF);
                const int start = pos - back;
                // The group must start inside the range being walked when within a repeat, and
                // never before the item stream.
                const bool taken = back > 0 && start >= (inRepeat ? from : MCS_FMT_HDRSIZE);
                if (depth < MCS_FMTOUT_DEPTH && taken)
                    for (int k = 0; k < times && !o.stopped; ++k) walk(o, start, pos, depth + 1, true);
            } else {
                displayItem(o, it, pos);
            }
            break;
        case Form::Data:
            if (it.kind == DATA_CONTINUE) {
                // A continuation only accumulates length. readItem adds it to the next data item,
                // and the total is cleared once that field is painted.
                o.extra = std::min(o.extra + it.len, kLenMax);
            } else {
                o.extra = 0;
                dataField(o, it, pos);
            }
            break;
        }
        pos += it.size;
    }
}

void headerRows(Out& o) {
    // The title and menu rows are painted only for screen output other than "D", but they take
    // their rows in every case.
    o.top = mcsFmtHeaderRows(o.fs, o.top, o.left, o.bottom, o.right, o.screen && !o.dataOnly);
}

}  // namespace

// Returns the first row below the title and menu rows. Each takes a row only while one is left in
// the region.
int mcsFmtHeaderRows(McsFormsState& fs, int top, int left, int bottom, int right, bool paint) {
    const int width = right - left + 1;
    // Without a map or a width, the rows are still reserved but nothing is drawn.
    if (!fs.map || width <= 0) paint = false;
    if (fs.titleLine && top <= bottom) {
        if (paint) {
            int n = MCS_HEADER_TEXT;
            while (n > 0 && (fs.titleText[n - 1] == ' ' || fs.titleText[n - 1] == 0)) --n;
            n = std::min(n, width);
            cuFill(' ', width, top, left, CU_ATTR_MCS_LOW);
            cuPutText(reinterpret_cast<const uint8_t*>(fs.titleText), n, top, left + (width - n) / 2,
                      CU_ATTR_MCS_LOW);
            uint16_t* m = fs.map.get() + static_cast<size_t>(top) * static_cast<size_t>(fs.mcsNumCol);
            // The whole title row is one protected field.
            for (int c = left; c <= right; ++c) m[c] = UTS_PROTECTED | utsColorCode(CU_ATTR_MCS_LOW);
            m[left] |= UTS_FIELDSTART;
        }
        ++top;
    }
    if (fs.menuLine && top <= bottom) {
        if (paint) {
            uint8_t text[MCS_HEADER_TEXT];
            for (int i = 0; i < MCS_HEADER_TEXT; ++i) {
                const char c = fs.menuText[i];
                // Zero bytes of the menu text show as blanks.
                text[i] = c ? static_cast<uint8_t>(c) : ' ';
            }
            const int n = std::min(width, MCS_HEADER_TEXT);
            cuFill(' ', width, top, left, CU_ATTR_MCS_MENUBAR);
            cuPutText(text, n, top, left, CU_ATTR_MCS_MENUBAR);
            uint16_t* m = fs.map.get() + static_cast<size_t>(top) * static_cast<size_t>(fs.mcsNumCol);
            for (int c = left; c <= right; ++c) m[c] = UTS_PROTECTED;
            m[left] |= UTS_FIELDSTART;
            // A function-key box over every 10 columns that hold text.
            for (int c = 0; c < n; c += 10) {
                const int k = std::min(10, n - c);
                bool blank = true;
                for (int i = 0; i < k; ++i)
                    if (text[c + i] != ' ') blank = false;
                // Boxes stop at the first group of ten that is all blank.
                if (blank) break;
                cuButton(0, k, top, left + c);
            }
        }
        ++top;
    }
    return top;
}

// A null clock restores local time.
void mcsFmtSetClock(void (*now)(McsFmtTime* t)) { clockFn = now ? now : localClock; }

void mcsFmtDateText(int kind, int len, uint32_t termOptions, const McsFmtTime& t, char* out) {
    // Months are three letters each, found by index; the month is clamped to 1..12.
    static const char kMonths[] = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
    const char* mon = kMonths + 3 * (std::clamp(t.month, 1, 12) - 1);
    // The two-digit year is never negative. Years below 80 take century 20, others 19. Example:
    // 2024 gives 24 and 20, 1985 gives 85 and 19.
    const int yy = ((t.year % 100) + 100) % 100;
    const int cc = yy < 80 ? 20 : 19;
    const bool compact = (termOptions & MCSO_DATE_COMPACT) != 0;
    char b[48] = {};
    switch (kind) {
    case DK_DATE:
        // The layout is chosen by field length. Example: 7 March 2024 gives "MAR-24" at 6,
        // "2024/03/07" at 10, and "24/03/07" otherwise unless the compact option is set.
        if (len == 6) std::snprintf(b, sizeof b, "%.3s-%02d", mon, yy);
        else if (len == 10) std::snprintf(b, sizeof b, "%02d%02d/%02d/%02d", cc, yy, t.month, t.day);
        else if (compact) std::snprintf(b, sizeof b, "%02d%02d%02d%02d", cc, yy, t.month, t.day);
        else std::snprintf(b, sizeof b, "%02d/%02d/%02d", yy, t.month, t.day);
        break;
    case DK_MDATE:
        if (len == 10) std::snprintf(b, sizeof b, "%02d/%02d/%02d%02d", t.month, t.day, cc, yy);
        else if (compact) std::snprintf(b, sizeof b, "%02d%02d%02d%02d", t.month, t.day, cc, yy);
        else std::snprintf(b, sizeof b, "%02d/%02d/%02d", t.month, t.day, yy);
        break;
    case DK_TIME:
        if (len == 12) std::snprintf(b, sizeof b, "%02d:%02d:%02d:%03d", t.hour, t.minute, t.second, t.millis);
        else if (len == 8) std::snprintf(b, sizeof b, "%02d:%02d:%02d", t.hour, t.minute, t.second);
        else std::snprintf(b, sizeof b, "%02d:%02d", t.hour, t.minute);
        break;
    case DK_DDATE:
        // At length 11 the space flag puts a blank before the century. Example: "07 MAR 2024".
        if (len == 11) std::snprintf(b, sizeof b, "%02d %3.3s% 02d%02d", t.day, mon, cc, yy);
        else if (len == 10) std::snprintf(b, sizeof b, "%02d/%02d/%02d%02d", t.day, t.month, cc, yy);
        else if (len == 8) std::snprintf(b, sizeof b, "%02d/%02d/%02d", t.day, t.month, yy);
        else if (compact) std::snprintf(b, sizeof b, "%02d%3.3s%02d%02d", t.day, mon, cc, yy);
        else std::snprintf(b, sizeof b, "%02d %3.3s %02d", t.day, mon, yy);
        break;
    default: break;
    }
    // The text is blank-padded or cut to len; a negative len writes nothing.
    std::memset(out, ' ', static_cast<size_t>(std::max(len, 0)));
    std::memcpy(out, b, std::min(std::strlen(b), static_cast<size_t>(std::max(len, 0))));
}

// The device name is normalised as a format name, "AUX1" when none is given. The page goes to the
// forms state's page-output hook, and without a hook it is logged and -1 returned.
int mcsPageOut(McsFormsState& fs, const char* device, const uint8_t* page, int length, int value) {
    char dev[MCS_PAGE_DEVICE_LEN + 1];
    mcsFmtName(device ? device : "AUX1", dev);
    dev[MCS_PAGE_DEVICE_LEN] = 0;
    if (!fs.pageOut) {
        logPrintf("#mcsPageOut: no page output, %d bytes for %.8s not sent\n", length, dev);
        return -1;
    }
    return fs.pageOut(fs, dev, page, length, value);
}

// Builds a page-output message: the device name with its terminator, then the page bytes. Returns
// the buffer size, or -1 when a step fails.
int mcsPageOutBuild(std::span<uint8_t> out, const char* device, const uint8_t* page, int length) {
    char dev[MCS_PAGE_DEVICE_LEN + 1];
    mcsFmtName(device ? device : "AUX1", dev);
    dev[MCS_PAGE_DEVICE_LEN] = 0;
    if (bufInit(out, 0, 0, 0, 0, DF_PAGEOUT, 0) < 0) return -1;
    if (bufAddString(out, dev, MCS_PAGE_DEVICE_LEN + 1) < 0) return -1;
    if (bufAddString(out, page, length) < 0) return -1;
    return getBufSize(out);
}

int mcsFmtOut(McsFormsState& fs, const McsFmtOutArgs& a) {
    // A format shorter than its header is no format at all.
    if (a.format.size() < static_cast<size_t>(MCS_FMT_HDRSIZE)) return MCS_FMTOUT_NOFORMAT;
    // The forms state is set up on first use from the screen's size, with the columns capped.
    if (!fs.initialised)
        mcsinit(fs, cuScrPtr ? cuScrPtr->Rows : CU_DEFAULT_ROWS,
                std::min(cuScrPtr ? cuScrPtr->Cols : CU_DEFAULT_COLS, MCS_MAX_TERM_COLS));
    if (!fs.map || fs.mcsNumCol <= 0 || fs.usableRows <= 0) return MCS_FMTOUT_NOSTATE;

    Out o(fs, a);
    const uint8_t* h = a.format.data();
    o.s = h;
    o.budget = mcsWalkBudget(a.format, o.fs);
    // The stream length is header bytes 38 and 39, big-endian; end never goes past the format's
    // bytes.
    o.end = static_cast<int>(std::min(a.format.size(), static_cast<size_t>(MCS_FMT_HDRSIZE) + ((h[FH_STREAMLEN] << 8) | h[FH_STREAMLEN + 1])));
    // Output to a device fills only the page: the screen and the field table are left alone.
    const bool device = a.device && static_cast<uint8_t>(a.device[0]) > ' ';
    const uint8_t kind = areaByte(a.msgArea, MA_OUTKIND);
    o.screen = !device;
    o.recording = !device;
    o.dataOnly = kind == 'D';
    o.stopAfterData = kind == 'S';

    // 1. The field table and help header for this format.
    if (o.recording) mcsPrepFields(fs, a.format);

    // 2. Field-output routine and the colours of area D.
    o.routine = fs.fieldRoutine == 1 ? MCS_ROUTINE_LETTERS : fs.fieldRoutine == 2 ? MCS_ROUTINE_SKIP : MCS_ROUTINE_STANDARD;
    // Routine 2 always uses area D, and routine 1 never does. The others use it only when some
    // byte within its first MCS_AREAD_SIZE is above a blank.
    if (o.routine != MCS_ROUTINE_LETTERS && !a.areaD.empty()) {
        o.useD = o.routine == MCS_ROUTINE_SKIP;
        const size_t scan = std::min(a.areaD.size(), static_cast<size_t>(MCS_AREAD_SIZE));
        for (size_t i = 0; i < scan && !o.useD; ++i)
            if (a.areaD[i] > ' ') o.useD = true;
        // With an "hd" head, bytes 2 and 3 are the colour pair for every run, and the field pairs
        // follow the head.
        if (o.useD && a.areaD.size() >= MCS_AREAD_HEAD && a.areaD[0] == 'h' && a.areaD[1] == 'd') {
            o.hd = true;
            o.hdBg = a.areaD[2];
            o.hdFg = a.areaD[3];
            o.dBase = MCS_AREAD_HEAD;
        }
    }
    if (o.routine == MCS_ROUTINE_SKIP) readSkips(o);

    // 4. The fill character.
    uint8_t fill = areaByte(a.msgArea, MA_FILL);
    if (fill < ' ') fill = ' ';
    else if (fill != '*' && fill != ' ') fill = '_';
    o.fill = fill;
    if (!device) fs.fillChar = fill;
    o.ctx = mcsEditCtxOf(fs, false, 0);

    // 6. The data: count = min(text length, capacity), within the area.
    const int cap = static_cast<int16_t>((areaByte(a.msgArea, MA_CAPACITY) << 8) | areaByte(a.msgArea, MA_CAPACITY + 1));
    const int tl = static_cast<int16_t>((areaByte(a.msgArea, MA_TEXTLEN) << 8) | areaByte(a.msgArea, MA_TEXTLEN + 1));
    const int avail = std::max(static_cast<int>(a.msgArea.size()) - MA_TEXT, 0);
    o.count = std::clamp(std::min(tl, cap), 0, avail);
    o.data = avail > 0 ? a.msgArea.data() + MA_TEXT : nullptr;

    // 7. Options and the format's first row.
    o.options = h[FH_OPTIONS] | (h[FH_OPTIONS + 1] << 8) | (h[FH_OPTIONS + 2] << 16);
    // Blank-when-zero moves to bit 13 under option bit 15 or routine 2.
    o.bwzBit13 = (o.options & FMTOPT_BLANKZERO20) || o.routine == MCS_ROUTINE_SKIP;
    o.firstRow = h[FH_FIRSTROW];

    // The region, kept on the forms screen.
    o.top = std::max(a.top, 0);
    o.left = std::max(a.left, 0);
    o.bottom = std::min(a.bottom, fs.usableRows - 1);
    o.right = std::min(a.right, fs.mcsNumCol - 1);
    // regionTop is kept before header rows move top, so the whole region is redrawn at the end.
    const int regionTop = o.top;

    // 3. The page image.
    if (kind == 'P' || device) {
        // The page takes the header's rows and columns, or the region's size when they are 0.
        o.pageRows = h[FH_ROWS] ? h[FH_ROWS] : std::max(o.bottom - o.top + 1, 1);
        o.pageCols = h[FH_COLS] ? h[FH_COLS] : std::max(o.right - o.left + 1, 1);
        o.page.assign(static_cast<size_t>(o.pageRows) * static_cast<size_t>(o.pageCols), ' ');
    }

    // 5. Title and menu rows.
    headerRows(o);

    // 8. The cursor from the header.
    o.curRow = h[FH_CURROW] + o.top - h[FH_FIRSTROW];
    o.curCol = h[FH_CURCOL] + o.left - 1;
    // The clock is read once, so every date and time field of one output shows the same moment.
    clockFn(&o.now);

    // 9. The items, row by row.
    o.row = o.top;
    o.col = o.left;
    if (o.left <= o.right) walk(o, MCS_FMT_HDRSIZE, o.end, 0, false);
    if (o.cutOff)
        logPrintf("#mcsFmtOut: format %.8s: item stream cut off (%d bytes of %d), painted what could be read\n",
                  reinterpret_cast<const char*>(h + FH_NAME), static_cast<int>(a.format.size()) - MCS_FMT_HDRSIZE,
                  (h[FH_STREAMLEN] << 8) | h[FH_STREAMLEN + 1]);
    if (o.budget <= 0)
        logPrintf("#mcsFmtOut: format %.8s: item budget spent, painting ended\n", reinterpret_cast<const char*>(h + FH_NAME));
    // The rest of the region is blank unless "S" ended the output early.
    if (!o.stoppedByData && !o.dataOnly && o.left <= o.right) {
        if (o.col > o.left) endRow(o);
        while (o.row <= o.bottom) endRow(o);
    }

    // 10. The end.
    int rc = 0;
    if (!device) {
        // An empty record after the last field ends the table.
        if (fs.mcsFields && o.fieldNo <= fs.fieldCap) fs.mcsFields[o.fieldNo] = McsField{};
        fs.numFields = o.fieldNo - 1;
        fs.mcsRow = static_cast<int16_t>(std::clamp(o.curRow, 0, fs.usableRows - 1));
        fs.mcsCol = static_cast<int16_t>(std::clamp(o.curCol, 0, fs.mcsNumCol - 1));
        fs.curField = -1;
        // curField is the first recorded field that starts exactly at the cursor, or -1 when none
        // does.
        for (int i = 1; fs.mcsFields && i < o.fieldNo && i <= fs.fieldCap; ++i) {
            const McsField& r = fs.mcsFields[i];
            if (r.length && r.row == fs.mcsRow && r.col == fs.mcsCol) {
                fs.curField = static_cast<int16_t>(i);
                break;
            }
        }
        cuSetCursor(fs.mcsRow, fs.mcsCol);
        if (cuScrPtr) {
            // The screen is given the map, and the painted region is redrawn.
            cuScrPtr->mcsMap = fs.map.get();
            if (o.left <= o.right && regionTop <= o.bottom) cuInvalidate(regionTop, o.left, o.bottom, o.right);
        }
        utsOps().fieldChanged(fs);
    }
    // The page is sent for "P" output or a device. A failed send gives MCS_FMTOUT_PAGEFAIL, while
    // the screen stays painted.
    if (!o.page.empty()) {
        if (mcsPageOut(fs, device ? a.device : "AUX1", o.page.data(), static_cast<int>(o.page.size()), a.pageValue) < 0)
            rc = MCS_FMTOUT_PAGEFAIL;
    }
    return rc;
}
