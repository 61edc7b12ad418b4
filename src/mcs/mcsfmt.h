#pragma once
// Screen formats: fetched from the host with dFfmtReq, the three most recent
// kept per session, their header and help table read here, the field table
// prepared for the format interpreter, and the save and restore of screen
// rectangles under windows laid over the forms screen.
//
// Format layout (16-bit values big-endian, item words least significant
// byte first): a 48-byte header, the item stream from offset 48, then an
// optional help table starting with "J". A data item with bit 15 set is a
// protected field, as bit 15 protects a display item.
#include "mcs/mcsareas.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>

struct KORVEX;
struct CuSaveBlock;

constexpr int DF_FMTREQ = 200;
constexpr int MCS_FMTREQ_LEN = 17;
constexpr int MCS_FMTREPLY_MAX = 2828;
constexpr int MCS_FMT_HDRSIZE = 48;
constexpr int MCS_FMT_UNDEF_LEN = 137;
constexpr int MCS_FIELDS_INITIAL = 300;
constexpr int MCS_FIELDS_SLACK = 20;
constexpr int MCS_FIELDS_GROW = 16;
// The field count a format's header claims sizes the table only up to this;
// a format that really has more grows it as it is painted.
constexpr int MCS_FIELDS_CLAIM_MAX = 2048;
constexpr int MCS_OCOUNT_TOTAL = 16;    // reply parameter 1: ma-ocount is the total data size
constexpr int MCS_TERMKIND_FRONTEND = 6;
constexpr int32_t MCS_KEY_TRANSMIT = 0xC600;

// Header offsets.
constexpr int FH_DATASIZE = 0;
constexpr int FH_SLICE = 2;
constexpr int FH_OUTSIZE = 4;
constexpr int FH_INSIZE = 6;
constexpr int FH_ROWS = 8;
constexpr int FH_COLS = 9;
constexpr int FH_FIELDS = 10;
constexpr int FH_LIBRARY = 12;
constexpr int FH_NAME = 20;
constexpr int FH_OPTIONS = 28;          // bytes 28..31 as one word, least significant first
constexpr int FH_FIRSTROW = 31;
constexpr int FH_CURROW = 32;
constexpr int FH_CURCOL = 33;
constexpr int FH_MADATA = 34;
constexpr int FH_AREAA = 36;
constexpr int FH_STREAMLEN = 38;
constexpr int FH_STAMP = 40;            // format time stamp, two words least significant first

// Option bits (header word at 28).
enum : uint32_t {
    FMTOPT_NUMEDIT = 0x8,
    FMTOPT_READTOEND = 0x100,
    FMTOPT_COMPACT = 0x2000,
    FMTOPT_BLANKZERO20 = 0x8000,
};

// Item words (least significant byte first): bit 11 numeric, bit 12 display
// item, bit 13 right-justified (data) or blank when zero, bit 14 tab stop,
// bit 15 protected, bit 20 blank when zero, bit 21 no message data, bit 22
// an initial value follows, bit 23 transmitted even when protected.
enum : uint32_t {
    FI_NUMERIC = 0x800,
    FI_DISPLAY = 0x1000,
    FI_BIT13 = 0x2000,
    FI_TABSTOP = 0x4000,
    FI_PROTECT = 0x8000,
    FI_BIT20 = 0x100000,
    FI_NODATA = 0x200000,
    FI_INITIAL = 0x400000,
    FI_BIT23 = 0x800000,
};
// Display kinds (bits 8-11 of a display item).
enum : int { FDK_SWITCH = 0, FDK_LITERAL = 3, FDK_ENDROW = 4, FDK_REPEAT = 5, FDK_COND = 14, FDK_SWLIST = 15 };
// Data kinds with a role of their own.
enum : int { FDATA_CONTINUE = 3, FDATA_MASKED = 12 };

enum class McsItemForm : uint8_t { Blank, Fill, Display, Data };

// One item of the stream as a walk meets it.
struct McsFmtItem {
    McsItemForm form;
    uint32_t word;  // b0..b3 (b3 0 when the stream ends before it)
    int len;        // positions; a data field's includes the continuation items before it
    int kind;       // bits 8-11
    int size;       // bytes the item occupies
    int pos;        // its offset in the format
};

// The message bytes a data field takes, in the merge and in the reply
// alike: a masked field its digit count (item byte 4, low 6 bits), any other
// its length. item is the field's first byte, size the bytes from there.
constexpr int MCS_MASK_DIGITS_BITS = 0x3F;
inline int mcsFieldDataLen(const uint8_t* item, int size, int kind, int len) {
    if (kind != FDATA_MASKED) return len;
    return size > 4 ? item[4] & MCS_MASK_DIGITS_BITS : 0;
}
inline int mcsFieldDataLen(std::span<const uint8_t> fmt, const McsFmtItem& it) {
    const size_t at = static_cast<size_t>(std::max(it.pos, 0));
    if (at >= fmt.size()) return it.kind == FDATA_MASKED ? 0 : it.len;
    return mcsFieldDataLen(fmt.data() + at, static_cast<int>(fmt.size() - at), it.kind, it.len);
}

// Called for every item a walk meets, repeats included; false ends the walk.
using McsItemVisit = bool (*)(void* ctx, const McsFmtItem& item);

// How many items one walk of a format may visit on the screen it is shown
// on: every item of the stream once, and a few more for every cell of the
// screen (repeats fill rows and columns, never more than the screen holds).
// Nested repeats of a hostile format would otherwise run to millions of
// items for a screen of 1920 cells.
constexpr int MCS_WALK_PER_CELL = 4;
constexpr int MCS_WALK_MAX = 1 << 16;       // and never more than this
int mcsWalkBudget(std::span<const uint8_t> fmt, const McsFormsState& fs);

// Walks the item stream (offset 48 up to 48 + the stream length, cut at the
// end of fmt) in paint order: after an end-of-row item with b0 > 0 the row it
// ends is walked b0 more times, and a repeat item walks the b2 bytes before
// it b0 more times. A walk visits at most budget items, follows repeats
// nested a few deep, and ends at an item cut off by the end of the stream,
// whatever the bytes say.
void mcsFmtWalk(std::span<const uint8_t> fmt, int budget, McsItemVisit visit, void* ctx);

// Help table.
constexpr uint8_t FMT_HELP_TAG = 'J';
constexpr int FHT_SYSKEY = 2;
constexpr int FHT_SCRKEY = 3;
constexpr int FHT_FLDKEY = 4;
constexpr int FHT_SYSNAME = 8;
constexpr int FHT_SCRNAME = 16;
constexpr int FHT_COUNT = 38;
constexpr int FHT_ENTRIES = 40;
constexpr int FHT_ENTRYSIZE = 11;

// The name as the host's library spells it: upper case, blank padded to 8.
// name is read up to 8 bytes or a 0 byte.
void mcsFmtName(const char* name, char out[MCS_FMTNAME_LEN]);

// The 17-byte request String: kind ("F" format, "H" help), library (8,
// blank padded), the name upper-cased and blank padded.
void mcsFmtRequestString(char kind, const char* library, const char* name, uint8_t out[MCS_FMTREQ_LEN]);

// One dFfmtReq exchange on the MCS descriptor: the request is written as one
// frame and the reply frame read at once into reply. The reply's size
// (checked ZENBUF), or negative: no connection, a failed write or read.
int mcsFmtExchange(KORVEX* mcs, const uint8_t request[MCS_FMTREQ_LEN], std::span<uint8_t> reply);

// Reads the format a reply carries: *format and *length get its bytes (in
// the reply) and *ocountTotal whether parameter 1 was 16. The length, 0 or
// less when there is no such format (a malformed reply counts as none).
int mcsFmtReplyFormat(std::span<const uint8_t> reply, const uint8_t** format, int* length, bool* ocountTotal);

// When header bytes 0..11 are not filled in (rows 0 or data size <= 0),
// walks the item stream for the screen of fs and writes rows, columns, field
// count, data, output and input sizes into the header. fmt is the whole
// format.
void mcsFmtScan(std::span<uint8_t> fmt, const McsFormsState& fs);
// The number of data fields the stream holds on the screen of fs, as a walk
// of the items counts them (repeats included).
int mcsFmtStreamFields(std::span<const uint8_t> fmt, const McsFormsState& fs);

// The format information kept in a cache entry (all but name, data, length).
void mcsFmtInfo(std::span<const uint8_t> fmt, bool ocountTotal, McsFmtCacheEntry* info);

// The built-in formats; the fallback carries the name given (upper-cased).
std::span<const uint8_t> mcsFmtControlPage();
// Writes the fallback into buf (with a terminating 0); its length.
int mcsFmtUndef(const char* name, std::span<uint8_t> buf);

// Puts the named format into buf with a terminating 0: from the cache when
// useCache is set and it holds the name, else from the host (new entry 0,
// the oldest dropped). 0 from the cache, 1 otherwise; the fallback format
// (1) when there is no connection, an exchange fails or the host has no such
// format. A format too large for buf counts as missing. A format fetched
// is scanned for the screen of fs.
int mcsReadRmtFmt(McsAreas& areas, KORVEX* mcs, const McsFormsState& fs, std::span<uint8_t> buf, const char* name,
                  bool useCache);

// Cache entry i (0..2), or null.
McsFmtCacheEntry* mcsFmtCacheEntry(McsAreas& areas, int i);
// The cached entry holding the name (8 bytes, as stored), or null.
McsFmtCacheEntry* mcsFmtCacheFind(McsAreas& areas, const char* name);
// dFfree: frees the cached formats whose name starts with a printable
// character and resets the current format names to blanks.
void mcsFmtFree(McsAreas& areas, McsFormsState& fs);

// The forms state's initial values, once per context (later calls do
// nothing). rows and cols are the terminal size handed over by msrStart.
// 0, or negative when the field table or map could not be allocated (the
// state is usable; the capacity is then 0).
int mcsinit(McsFormsState& fs, int rows, int cols);

// Prepares the field table and help header for a format, or with an empty
// fmt forgets the current screen format. 0, or negative when the table could
// not be allocated (capacity 0).
int mcsPrepFields(McsFormsState& fs, std::span<const uint8_t> fmt);
// Makes room for field number fieldNo while a format is painted: when
// fieldNo + 1 reaches the capacity it grows by 16 (logged). 0, or negative
// when memory is short (the table stays as it was).
int mcsFieldsEnsure(McsFormsState& fs, int fieldNo);
// The help name for a field whose first cell is (row, col) in the format's
// own coordinates, copied into out (8 bytes, zeros without an entry).
void mcsFmtFieldHelp(std::span<const uint8_t> fmt, int row, int col, char out[MCS_HELPNAME_LEN]);

// A saved rectangle of the forms screen and the forms state laid under it.
struct McsScreenSave;
struct McsScreenSaveDelete {
    void operator()(McsScreenSave* s) const;
};
using McsSaveRef = std::unique_ptr<McsScreenSave, McsScreenSaveDelete>;

// Saves the rectangle (inclusive, 0-based) of the current screen. 0, or
// negative with *holder empty (the cells are left as they were).
int mcsSaveScreen(McsFormsState& fs, McsSaveRef* holder, int top, int left, int bottom, int right);
// Puts a save back and empties the holder; nothing with an empty holder.
void mcsRestoreScreen(McsFormsState& fs, McsSaveRef* holder);
