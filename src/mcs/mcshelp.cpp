// Help texts by name and the help window.
//
// A help text is plain text, lines separated by LF. It may begin with option
// lines (HEADCHAR=c, CMTCHAR=c, LINES=n, STYLE=m or d, SELECT=n or a,
// POS=r,c; several on one line separated by ","); every other line is a text
// line. A line starting with the header marker is shown above the others
// and not scrolled; the part marker splits a line into the line and up to
// three further parts; the first capital letter or digit 1-9 of a line is
// its selection key.
#include "mcs/mcshelp.h"

#include "common/arc/packbuf.h"
#include "common/log.h"
#include "common/strtab.h"
#include "core/cuscr.h"
#include "mcs/mcsdlg.h"
#include "mcs/mcsfmt.h"
#include "mcs/mcskbd.h"
#include "mcs/msr.h"
#include "term/chsess.h"
#include "term/uts.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// DoHelp compares fs.termKind with this value and returns 0 at once, so neither a help key nor an
// explicit request opens anything on such a terminal.
constexpr int kTermKindNoHelp = 7;          // a terminal kind without help
constexpr char kHelpLibrary[] = "__HELP__";
// Worked sizes on an 80-column screen: lines keep at most 76 characters, the window is at most 77
// columns wide, and draw leaves 74 of those for text (the frames and the scroll-mark column take
// 3).
constexpr int kFrameCols = 3;               // left frame, scroll marks, right frame
constexpr int kEdgeCols = 3;                // a window is at most the screen width less this
constexpr int kCutCols = 4;                 // lines are cut at the screen width less this
constexpr int kMenuGap = 2;                 // blanks after each item of a menu
constexpr uint16_t kSeparatorCode = 269;    // the single frame's horizontal line
constexpr uint8_t kAttrText = CU_ATTR_MCS_PROT_NORMAL;
constexpr uint8_t kAttrFrame = CU_ATTR_MCS_PROT_LOW;
constexpr uint8_t kAttrSelected = CU_ATTR_MCS_REVERSE;   // the highlight bar of the current line
constexpr uint8_t kMarkUp = '^', kMarkDown = 'v';
// mcsHelpKey handles this key code the same way as page up.
constexpr int32_t kCtrlP = 0x1910;
// Size of the buffers that the not-defined and not-available texts are formatted into; a longer
// result is cut to fit.
constexpr int kTextMax = 160;               // the built-in texts

// Menu lays the items out in several columns per row; Dialog also lets Left and Right close the
// window, with '-' or '+'.
enum class Style : uint8_t { Plain, Menu, Dialog };
// None ignores selection letters and never picks on close; Auto closes and picks as soon as a
// letter matches exactly one line.
enum class Select : uint8_t { Normal, None, Auto };

// A line record does not own its text: text and parts point into McsHelpState::text, so records
// are valid only while that copy lives.
struct HelpLine {
    const uint8_t* text;
    int32_t full;           // the line's length (a pick returns all of it)
    int16_t len;            // as shown, cut to the screen
    uint8_t key;            // selection key, 0 none
    // Set for the title and for lines that begin with the header character; parse moves these
    // records to the front.
    uint8_t header;
    const uint8_t* part[MCS_HELP_PARTS];
    int32_t partLen[MCS_HELP_PARTS];
};

// A cached host text, keyed by the name as mcsFmtName pads it (not zero-terminated); mcsHelpFetch
// compares all MCS_HELPNAME_LEN bytes.
struct CacheEntry {
    char name[MCS_HELPNAME_LEN];
    std::unique_ptr<uint8_t[]> text;
    int32_t length;
};

}  // namespace

// Per forms state, made on first use by stateOf: the cache of fetched texts and the one window
// that can be open, with its parsed lines, layout, scroll position and last pick.
struct McsHelpState {
    std::array<CacheEntry, MCS_HELP_CACHE> cache{};
    // The window.
    bool up = false;
    // Set for a list window: on close the result goes to fs.sKey and fs.replyField instead of into
    // the field, and layout keeps the window clear of the fields.
    bool list = false;
    std::unique_ptr<uint8_t[]> text;        // the window's own copy; the lines point into it
    std::unique_ptr<HelpLine[]> lines;      // header lines first, then the text lines
    // count is every record, header and text; headers is how many of them stand at the front.
    int32_t count = 0, headers = 0;
    uint8_t headChar = '!', cmtChar = '#';
    int linesOpt = MCS_HELP_LINES_DEFAULT;
    Style style = Style::Plain;
    Select select = Select::Normal;
    // From the POS= option; when set, it overrides where layout would place the window.
    int posRow = 0, posCol = 0;             // 1-based, 0 none
    // The window's frame corners in 0-based screen cells, bottom and right inclusive.
    int top = 0, left = 0, bottom = 0, right = 0;
    // hdrShown header rows fit on screen, sep is 1 when a separator row sits under them, shown is
    // the number of item rows, perRow items share a row, and each item has colWidth columns.
    int hdrShown = 0, sep = 0, shown = 0, perRow = 1, colWidth = 1;
    // Index of the first item shown and of the current item, both counted among the text lines
    // only (headers excluded).
    int first = 0, sel = 0;                 // text lines; first is a multiple of perRow
    // Where the last highlight bar was drawn, so unhighlight can clear exactly that; hlRow -1
    // means none is drawn.
    int hlRow = -1, hlCol = 0, hlLen = 0;
    // The screen under the window, taken before the box is drawn and given back by takeDown.
    McsSaveRef save;
    int stackLevel = 0;                     // the overlay level the window took, 0 none
    // A list close copies the picked line here before the line records are freed, so mcsHelpPick
    // can still read it after the window is gone.
    uint8_t pick[MCS_HELP_PICK_MAX] = {};
    int pickLen = 0;

    // Worked example for firstItemRow: top 5 with 2 header rows and a separator gives 5 + 1 + 2 +
    // 1 = 9, the row just below the frame, headers and separator.
    int items() const { return count - headers; }
    const HelpLine& item(int i) const { return lines[static_cast<size_t>(headers + i)]; }
    int firstItemRow() const { return top + 1 + hdrShown + sep; }
};

// Defined here, where McsHelpState is a complete type, so the forms state's help pointer can
// delete it.
void McsHelpStateDelete::operator()(McsHelpState* h) const { delete h; }

namespace {

// The environment is read once and the answer kept; mcsHelpKeysReread clears keysRead so the next
// check reads it again.
bool keysRead = false;
bool keysOff = false;

// Function-key help is switched off when ZENHELPKEYS begins with "OFF" or "off" (only those two
// spellings); explicit help requests are served either way.
bool helpKeysOff() {
    if (!keysRead) {
        const char* v = std::getenv("ZENHELPKEYS");
        keysOff = v && (std::strncmp(v, "OFF", 3) == 0 || std::strncmp(v, "off", 3) == 0);
        keysRead = true;
    }
    return keysOff;
}

// Creates the state on first use; returns null when that allocation fails, and every caller checks
// for it.
McsHelpState* stateOf(McsFormsState& fs) {
    if (!fs.help) fs.help.reset(new (std::nothrow) McsHelpState());
    return fs.help.get();
}

// The session whose forms state this is; null for a forms state of none.
ChSession* sessionOf(const McsFormsState& fs) {
    // Only the current session qualifies, and only when its terminal is this very forms state.
    ChSession* s = chSessPtr;
    return s && s->term && static_cast<const McsFormsState*>(s->term) == &fs ? s : nullptr;
}

// A name counts when its first character is above a blank; null, empty or blank-led names count as
// none.
bool named(const char* name) { return name && static_cast<uint8_t>(name[0]) > ' '; }
// ASCII only: bytes outside 'a'-'z' come back unchanged.
uint8_t upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

// Field indexes are 1-based up to fieldCap; an index out of range, or a slot whose length is 0,
// means no current field.
const McsField* currentField(const McsFormsState& fs) {
    if (fs.curField <= 0 || fs.curField > fs.fieldCap || !fs.mcsFields) return nullptr;
    const McsField* f = &fs.mcsFields[fs.curField];
    return f->length ? f : nullptr;
}

// ---- function keys ----

struct FKey {
    int32_t from, to;   // key codes one apart by 0x100
    int number;         // F#nn of the first
    bool help;          // may be a help key
};
// Each row covers the codes from..to in steps of 0x100, numbered upward from number; the low byte
// of a matching code must equal the low byte of from.
constexpr FKey kFKeys[] = {
    {MCSK_F1, MCSK_F1 + 9 * 0x100, 1, true},    // F1-F10
    {0x5400, 0x5D00, 11, true},                 // Shift-F1 to Shift-F10
    {MCSK_F11, MCSK_F11, 11, true},
    {MCSK_F12, MCSK_F12, 12, true},
    {0x8700, 0x8700, 21, true},                 // Shift-F11
    {0x8800, 0x8800, 22, true},                 // Shift-F12
    {0xF200, 0xF900, 13, false},                // program keys
    {0xFA00, 0xFA00, 21, false},
    {0xFB00, 0xFB00, 22, false},
};

// The F#nn number of a key (F1 = 1 ... Shift-F12 = 22), 0 for any other;
// the program keys count only with programKeys.
int fkeyNumber(int32_t key, bool programKeys) {
    // Worked example: MCSK_F1 + 2 * 0x100 gives 1 + 2 = 3 (F3); 0x5600 gives 11 + 2 = 13; a
    // program key such as 0xF300 gives 14, but only when programKeys is set.
    for (const FKey& k : kFKeys)
        if (key >= k.from && key <= k.to && ((key - k.from) & 0xFF) == 0 && (k.help || programKeys))
            return k.number + ((key - k.from) >> 8);
    return 0;
}
// The closing code of F#nn: "1"-"9", "A" for 10, "B"-"M" for 11-22.
uint8_t fkeyCode(int n) { return static_cast<uint8_t>(n <= 9 ? '0' + n : 'A' + (n - 10)); }

// ---- texts ----

const char* resource(int number, const char* fallback) {
    // Takes the string table's entry when it exists and is not empty, else the built-in English
    // text.
    const char* s = strGet(number);
    return s && *s ? s : fallback;
}

// Both lines of the message start with '!', so under the default header character they become
// header lines; the third line is a blank text line the window can stand on.
int notDefinedText(char* out, int size) {
    const int n = std::snprintf(out, static_cast<size_t>(size), "!%s\n!        %s\n \n",
                                resource(16034, "Sorry, Help is not defined"), resource(16035, "for this field or screen"));
    // snprintf returns the length it wanted; clamping to size - 1 makes the result the length
    // actually written, e.g. 159 of a wanted 200 with size 160.
    return std::clamp(n, 0, size - 1);
}

// The key is shown as exactly 8 characters, cut or padded with blanks; no line starts with '!', so
// all lines are text lines.
int notAvailableText(char* out, int size, const char key[MCS_HELPNAME_LEN]) {
    const int n = std::snprintf(out, static_cast<size_t>(size), "%s\n%s%-8.8s\n",
                                resource(16028, "Sorry but help is not available."), resource(16029, "Help name used was:"), key);
    return std::clamp(n, 0, size - 1);
}

// One help request on the session's MCS channel: the text's length with
// *out holding a copy, or negative when the host gave none.
int fetchFromHost(McsFormsState& fs, const char key[MCS_HELPNAME_LEN], std::unique_ptr<uint8_t[]>* out) {
    // With no current session for this forms state, or no MCS channel on it, there is no host to
    // ask and the result is -1.
    ChSession* s = sessionOf(fs);
    KORVEX* mcs = s ? s->mcs : nullptr;
    if (!mcs) return -1;
    // The key is not zero-terminated; this copy adds the terminator.
    char name[MCS_HELPNAME_LEN + 1] = {};
    std::memcpy(name, key, MCS_HELPNAME_LEN);
    uint8_t request[MCS_FMTREQ_LEN];
    // Builds an 'H' request for the name in the help library.
    mcsFmtRequestString('H', kHelpLibrary, name, request);
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[MCS_HELP_REPLY_MAX]);
    if (!buf) return -1;
    const std::span<uint8_t> reply(buf.get(), MCS_HELP_REPLY_MAX);
    if (mcsFmtExchange(mcs, request, reply) < 0) return -1;
    // Parameter 2 of the reply is the announced length and parameter 3 the text; the smaller of
    // the two is kept, e.g. announced 500 with 300 bytes present gives 300.
    const int n = bufGetShort(reply, 2);
    const uint8_t* data = n > 0 ? bufGetString(reply, 3) : nullptr;
    const int have = data ? bufParamLen(reply, 3) : 0;
    if (have <= 0) return -1;
    const int len = std::min(n, have);
    // One extra byte holds a terminating zero, so the copy can also be read as a C string.
    out->reset(new (std::nothrow) uint8_t[static_cast<size_t>(len) + 1]);
    if (!*out) {
        std::fprintf(stderr, "DispHelp malloc text failed %d\n", errno);
        return -1;
    }
    std::memcpy(out->get(), data, static_cast<size_t>(len));
    (*out)[static_cast<size_t>(len)] = 0;
    return len;
}

// ---- parsing ----

// Reads the options of an option line; false when the line is none.
bool readOptions(McsHelpState& h, const uint8_t* p, int n) {
    // An option line must start, after blanks, with one of these words, matched ignoring case;
    // after each value the rest up to the next comma is skipped. Example: "LINES=12, style=m" sets
    // 12 lines and menu style and returns true.
    enum { HEADCHAR, CMTCHAR, LINES, STYLE, SELECT, POS };
    struct Opt {
        const char* word;
        int id;
    };
    static constexpr Opt kOpts[] = {{"HEADCHAR=", HEADCHAR}, {"CMTCHAR=", CMTCHAR}, {"LINES=", LINES},
                                    {"STYLE=", STYLE},       {"SELECT=", SELECT},   {"POS=", POS}};
    int i = 0;
    auto blanks = [&] {
        while (i < n && p[i] == ' ') ++i;
    };
    auto number = [&](int* v) {
        blanks();
        int x = 0;
        bool got = false;
        for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i, got = true)
            if (x < 100000) x = x * 10 + (p[i] - '0');
        if (got) *v = x;
        return got;
    };
    bool any = false;
    for (;;) {
        blanks();
        const Opt* o = nullptr;
        for (const Opt& k : kOpts) {
            const int w = static_cast<int>(std::strlen(k.word));
            bool match = n - i >= w;
            for (int j = 0; match && j < w; ++j) match = upper(p[i + j]) == static_cast<uint8_t>(k.word[j]);
            if (match) {
                o = &k;
                i += w;
                break;
            }
        }
        // Returns false only when the very first segment is no option; an unknown word after a
        // comma ends the line with true.
        if (!o) return any;
        any = true;
        switch (o->id) {
        case HEADCHAR:
            if (i < n) h.headChar = p[i++];
            break;
        case CMTCHAR:
            if (i < n) h.cmtChar = p[i++];
            break;
        case LINES: {
            int v = 0;
            // LINES= is held between MCS_HELP_LINES_MIN and MCS_HELP_LINES_TOP.
            if (number(&v)) h.linesOpt = std::clamp(v, MCS_HELP_LINES_MIN, MCS_HELP_LINES_TOP);
            break;
        }
        case STYLE:
            blanks();
            if (i < n) {
                const uint8_t c = upper(p[i++]);
                if (c == 'M') h.style = Style::Menu;
                else if (c == 'D') h.style = Style::Dialog;
            }
            break;
        case SELECT:
            blanks();
            if (i < n) {
                const uint8_t c = upper(p[i++]);
                if (c == 'N') h.select = Select::None;
                else if (c == 'A') h.select = Select::Auto;
            }
            break;
        case POS: {
            blanks();
            // Accepts "r,c" and "(r,c)"; the comma between the numbers is consumed here and does
            // not end the option. Both numbers must be present for either one to be set.
            if (i < n && p[i] == '(') ++i;
            int r = 0, c = 0;
            if (number(&r)) {
                blanks();
                if (i < n && p[i] == ',') ++i;
                if (number(&c)) h.posRow = r, h.posCol = c;
            }
            blanks();
            if (i < n && p[i] == ')') ++i;
            break;
        }
        }
        while (i < n && p[i] != ',') ++i;
        // Reaching the end of the line after at least one option makes the whole line an option
        // line.
        if (i >= n) return true;
        ++i;
    }
}

// Trims trailing blanks and CRs, splits at the comment character, and appends the record. Example
// with '#': "Save#S#disk" gives the line "Save", part 0 "S", part 1 "disk", and selection key 'S'.
// The caller must leave a free record.
void addLine(McsHelpState& h, const uint8_t* s, int m, bool header, int cut) {
    while (m > 0 && (s[m - 1] == ' ' || s[m - 1] == '\r')) --m;
    HelpLine& l = h.lines[static_cast<size_t>(h.count++)];
    l = HelpLine{};
    l.header = header ? 1 : 0;
    int main = m;
    if (const void* mark = std::memchr(s, h.cmtChar, static_cast<size_t>(m))) {
        main = static_cast<int>(static_cast<const uint8_t*>(mark) - s);
        int at = main + 1;
        // at <= m lets a marker at the very end give one last, empty part; parts beyond
        // MCS_HELP_PARTS are dropped.
        for (int k = 0; k < MCS_HELP_PARTS && at <= m; ++k) {
            const void* next = std::memchr(s + at, h.cmtChar, static_cast<size_t>(m - at));
            const int end = next ? static_cast<int>(static_cast<const uint8_t*>(next) - s) : m;
            l.part[k] = s + at;
            l.partLen[k] = end - at;
            at = end + 1;
        }
    }
    while (main > 0 && s[main - 1] == ' ') --main;
    l.text = s;
    l.full = main;
    // len is cut to the screen for display, while full keeps the whole line for picks.
    l.len = static_cast<int16_t>(std::min(main, cut));
    // The key is searched only before the comment character; lower-case letters and '0' never
    // become keys.
    for (int j = 0; j < main && !l.key; ++j)
        if ((s[j] >= 'A' && s[j] <= 'Z') || (s[j] >= '1' && s[j] <= '9')) l.key = s[j];
}

// Splits the window's text (title line, then the help text) into the line
// records. 0, or negative when the records could not be made.
int parse(McsHelpState& h, int length, int titleLength, int cols) {
    // The title, when present, sits at the front of the text, followed by the LF that mcsHelpOpen
    // inserted.
    const uint8_t* p = h.text.get();
    int breaks = 0;
    for (int i = 0; i < length; ++i) breaks += p[i] == '\n';
    // One record per LF plus three, covering the title, a last line with no LF and the filler
    // line, e.g. 4 LFs give 7 records unless MCS_HELP_LINES_MAX + 1 is smaller.
    const int cap = std::min(breaks + 3, MCS_HELP_LINES_MAX + 1);
    h.lines.reset(new (std::nothrow) HelpLine[static_cast<size_t>(cap)]);
    if (!h.lines) {
        std::fprintf(stderr, "DispHelp calloc failed %d\n", errno);
        return -1;
    }
    h.count = 0;
    const int cut = std::max(cols - kCutCols, 1);
    int at = 0;
    // The title is always a header line; one that is empty after trimming is taken back by
    // resetting count to 0.
    if (titleLength > 0) {
        addLine(h, p, titleLength, true, cut);
        // Skips the title and its LF, so the title is never read as an option line.
        at = titleLength + 1;
        if (h.lines[0].full == 0) h.count = 0;
    }
    bool optionLines = true;
    int dropped = 0;
    while (at < length) {
        const void* lf = std::memchr(p + at, '\n', static_cast<size_t>(length - at));
        const int end = lf ? static_cast<int>(static_cast<const uint8_t*>(lf) - p) : length;
        const uint8_t* s = p + at;
        const int m = end - at;
        at = end + 1;
        // Options are read only from the first lines; the first line that is not an option line
        // ends them for good.
        if (optionLines && readOptions(h, s, m)) continue;
        optionLines = false;
        // One record is held back for the filler line that a text with no items receives; lines
        // beyond the capacity are only counted and logged.
        if (h.count >= cap - 1) {
            ++dropped;
            continue;
        }
        // A header line loses its leading header character before it is stored.
        const bool header = m > 0 && s[0] == h.headChar;
        addLine(h, header ? s + 1 : s, header ? m - 1 : m, header, cut);
    }
    if (dropped) logPrintf("#DispHelp: %d lines past %d not shown\n", dropped, cap - 1);
    HelpLine* b = h.lines.get();
    // stable_partition moves the header records to the front and keeps their order and the order
    // of the text lines; its split point is the header count.
    h.headers = static_cast<int32_t>(std::stable_partition(b, b + h.count, [](const HelpLine& l) { return l.header != 0; }) - b);
    if (h.items() == 0) {
        // A text of headers only still has a line to stand on.
        h.lines[static_cast<size_t>(h.count++)] = HelpLine{p, 0, 0, 0, 0, {}, {}};
    }
    return 0;
}

// ---- the window ----

int usableRows(const McsFormsState& fs) {
    // Without a screen both sizes are 0, and mcsHelpOpen then refuses to open.
    return cuScrPtr ? std::min<int>(fs.usableRows, cuScrPtr->Rows) : 0;
}
int usableCols(const McsFormsState& fs) {
    return cuScrPtr ? std::min<int>({fs.mcsNumCol, cuScrPtr->Cols, MCS_MAX_TERM_COLS}) : 0;
}

// Sizes and places the window. 0, or negative when the screen is too small.
int layout(const McsFormsState& fs, McsHelpState& h) {
    // Sizes the window from the widest lines, the style and the screen, then places it near the
    // cursor or the fields; the POS= option and the screen edges have the last word.
    const int rows = usableRows(fs), cols = usableCols(fs);
    const int items = h.items();
    int textLen = 1, hdrLen = 0;
    for (int i = 0; i < h.headers; ++i) hdrLen = std::max<int>(hdrLen, h.lines[static_cast<size_t>(i)].len);
    for (int i = 0; i < items; ++i) textLen = std::max<int>(textLen, h.item(i).len);
    // Example: widest item 30, widest header 40, 80 columns: min(43, 77) = 43 columns.
    const int width = std::min(std::max(textLen, hdrLen) + kFrameCols, cols - kEdgeCols);
    if (width <= kFrameCols) return -1;
    if (h.style == Style::Menu) {
        // A menu column is the widest item plus 2 blanks; per row go as many columns as fit in
        // cols - 6, at least 1 and at most the item count. Example: 80 columns and items of 10
        // give 74 / 12 = 6, cut to 4 when there are 4 items.
        h.colWidth = textLen + kMenuGap;
        h.perRow = std::clamp((cols - kEdgeCols - kFrameCols) / h.colWidth, 1, std::max(items, 1));
    } else {
        h.colWidth = textLen;
        h.perRow = 1;
    }
    int w = width;
    // A menu's width follows its per-row columns, e.g. 4 x 12 + 3 = 51, and colWidth is then cut
    // to fit inside the frames.
    if (h.style == Style::Menu) w = std::min(std::max(h.perRow * h.colWidth, hdrLen) + kFrameCols, cols - kEdgeCols);
    h.colWidth = std::min(h.colWidth, w - kFrameCols);

    // At most rows - 4 header rows, which leaves the two frame rows, the separator and one item
    // row.
    h.hdrShown = std::min(h.headers, std::max(rows - 4, 0));
    h.sep = h.hdrShown > 0 ? 1 : 0;
    const int room = rows - 2 - h.hdrShown - h.sep;
    if (room < 1) return -1;
    const int itemRows = (items + h.perRow - 1) / h.perRow;
    // Example: 25 rows and 2 headers leave 25 - 2 - 2 - 1 = 20 rows of room; 7 items with LINES=10
    // show 7 rows, for a height of 7 + 2 + 2 + 1 = 12.
    h.shown = std::clamp(std::min(h.linesOpt, itemRows), 1, room);
    const int height = h.shown + 2 + h.hdrShown + h.sep;

    // Below the cursor row when the window fits there, else above it, else from row 0. Example: 25
    // rows, height 12, cursor row 18: 31 > 25, so top = 18 - 12 = 6.
    const int row = fs.mcsRow;
    int top = 0;
    if (row + 1 + height <= rows) top = row + 1;
    else if (row - height >= 0) top = row - height;
    const McsField* f = currentField(fs);
    // Lines up with the current field's column, or with the cursor column when there is no field,
    // pulled left to fit the screen.
    int left = f ? f->col : fs.mcsCol;
    if (left + w > cols) left = cols - w;
    // A list leaves the fields it serves in sight: below them, else beside.
    if (h.list) {
        int fTop = rows, fBottom = -1, fRight = -1;
        // Scans fields from index 1 up to the first zero-length slot, collecting the rows and
        // rightmost column they cover.
        for (int n = 1; n <= fs.fieldCap && fs.mcsFields && fs.mcsFields[n].length; ++n) {
            const McsField& x = fs.mcsFields[n];
            fTop = std::min<int>(fTop, x.row);
            fBottom = std::max<int>(fBottom, x.row);
            fRight = std::max<int>(fRight, x.col + x.length - 1);
        }
        // Directly below the lowest field when there is room; otherwise right of the rightmost
        // field with one blank column between, starting at the fields' top row or higher so that
        // it fits.
        if (fBottom >= 0 && fBottom + 1 + height <= rows) {
            top = fBottom + 1;
        } else if (fBottom >= 0 && fRight + 2 + w <= cols) {
            left = fRight + 2;
            top = std::min(fTop, std::max(rows - height, 0));
        }
    }
    // POS= is 1-based; this turns it into 0-based cells.
    if (h.posRow > 0) top = h.posRow - 1;
    if (h.posCol > 0) left = h.posCol - 1;
    // A window that runs past the bottom or right edge is moved back by the overrun, but never
    // past row or column 0.
    int bottom = top + height - 1;
    if (bottom > rows - 1) {
        const int delta = bottom - (rows - 1);
        if (logFlags) logPrintf("mcsDispHelp:Past bottom of scrn tr[%d] br[%d] delta[%d]\n", top, bottom, delta);
        top = std::max(top - delta, 0);
        bottom = top + height - 1;
    }
    int right = left + w - 1;
    if (right > cols - 1) {
        const int delta = right - (cols - 1);
        if (logFlags) logPrintf("mcsDispHelp:Past right of scrn tc[%d] bc[%d] delta[%d]\n", left, right, delta);
        left = std::max(left - delta, 0);
        right = left + w - 1;
    }
    h.top = std::max(top, 0);
    h.left = std::max(left, 0);
    h.bottom = bottom;
    h.right = right;
    return 0;
}

// Control characters are shown as blanks; the text is cut to the room given and to
// MCS_MAX_TERM_COLS.
void putLine(const HelpLine& l, int row, int col, int room, uint8_t attr = kAttrText) {
    uint8_t buf[MCS_MAX_TERM_COLS];
    const int n = std::clamp<int>(std::min<int>(l.len, room), 0, MCS_MAX_TERM_COLS);
    for (int i = 0; i < n; ++i) buf[i] = l.text[i] < ' ' ? ' ' : l.text[i];
    if (n > 0) cuPutText(buf, n, row, col, attr);
}

// Clears the bar recorded by the last draw, if any, and marks none as drawn.
void unhighlight(McsHelpState& h) {
    if (h.hlRow >= 0) cuHighlight(false, h.hlLen, h.hlRow, h.hlCol);
    h.hlRow = -1;
}

// Keeps the current line among the rows shown.
void showCurrent(McsHelpState& h) {
    // first stays a multiple of perRow. Example: perRow 3, shown 2 (page 6), first 0, sel 7 gives
    // first = (2 - 2 + 1) x 3 = 3, which shows items 3 to 8.
    const int page = h.shown * h.perRow;
    if (h.sel < h.first) h.first = h.sel - h.sel % h.perRow;
    if (h.sel >= h.first + page) h.first = (h.sel / h.perRow - h.shown + 1) * h.perRow;
    h.first = std::max(h.first, 0);
}

void draw(McsHelpState& h) {
    // inner runs between the two frame columns; its last column holds the scroll marks, so text
    // gets one column less.
    const int inner = h.right - h.left - 1;     // text and the scroll-mark column
    const int textCols = inner - 1;
    int row = h.top + 1;
    for (int i = 0; i < h.hdrShown; ++i, ++row) {
        cuFill(' ', inner, row, h.left + 1, kAttrText);
        putLine(h.lines[static_cast<size_t>(i)], row, h.left + 1, textCols);
    }
    // The separator row lies directly under the header rows and ahead of the items.
    if (h.sep) cuFillWide(kSeparatorCode, inner, row++, h.left + 1, kAttrFrame);
    const int items = h.items();
    for (int r = 0; r < h.shown; ++r) {
        cuFill(' ', inner, row + r, h.left + 1, kAttrText);
        for (int c = 0; c < h.perRow; ++c) {
            const int i = h.first + r * h.perRow + c;
            const int col = c * h.colWidth;
            if (i < items && col < textCols) putLine(h.item(i), row + r, h.left + 1 + col, std::min(h.colWidth, textCols - col));
        }
    }
    // The up mark sits on the first item row when items lie above; the down mark sits on the last
    // item row when more lie below.
    if (h.first > 0) cuPutText(&kMarkUp, 1, row, h.right - 1, kAttrFrame);
    if (h.first + h.shown * h.perRow < items) cuPutText(&kMarkDown, 1, row + h.shown - 1, h.right - 1, kAttrFrame);
    unhighlight(h);
    // The bar's place is taken from sel relative to first, so sel must already lie within the
    // page; showCurrent or mcsHelpOpen sees to that before draw runs.
    const int rel = h.sel - h.first;
    h.hlRow = row + rel / h.perRow;
    h.hlCol = h.left + 1 + (rel % h.perRow) * h.colWidth;
    h.hlLen = std::max(std::min(h.colWidth, textCols - (rel % h.perRow) * h.colWidth), 1);
    // The current line stands out as a bar, whatever the 3D mode draws.
    if (h.sel < items) {
        cuFill(' ', h.hlLen, h.hlRow, h.hlCol, kAttrSelected);
        putLine(h.item(h.sel), h.hlRow, h.hlCol, h.hlLen, kAttrSelected);
    }
    // The bar's place stays recorded in hlRow, hlCol and hlLen, so the next draw or takeDown can
    // clear it.
    cuHighlight(true, h.hlLen, h.hlRow, h.hlCol);
    cuSetCursor(h.hlRow, h.hlCol);
    cuRefresh();
}

// The window's cells are protected while it is up; the save gives back
// the map words under it.
void protect(McsFormsState& fs, const McsHelpState& h) {
    // The map holds mcsNumCol words per row, e.g. row 3, column 10 with 80 columns is word 250;
    // every cell of the window, frame included, gets the protected bit.
    if (!fs.map) return;
    for (int r = h.top; r <= h.bottom; ++r)
        for (int c = h.left; c <= h.right; ++c) {
            uint16_t& w = fs.map[static_cast<size_t>(r) * static_cast<size_t>(fs.mcsNumCol) + static_cast<size_t>(c)];
            w = static_cast<uint16_t>(w | UTS_PROTECTED);
        }
}

// The window takes a level of the session's overlay stack while there is
// room; a forms state of no session has no stack.
void pushLevel(McsFormsState& fs, McsHelpState& h) {
    // Without a session, or with the stack full, the window shows with no level of its own:
    // stackLevel stays 0 and popLevel then does nothing.
    ChSession* s = sessionOf(fs);
    if (!s || s->term->overlays >= MCS_STACK_MAX) return;
    McsTerminal& t = *s->term;
    // Levels count from 1, so the new entry goes one past the current depth; its format name is
    // filled with blanks.
    McsStackEntry& e = t.stack[static_cast<size_t>(t.overlays) + 1];
    e = McsStackEntry{};
    e.top = static_cast<int16_t>(h.top);
    e.left = static_cast<int16_t>(h.left);
    e.bottom = static_cast<int16_t>(h.bottom);
    e.right = static_cast<int16_t>(h.right);
    std::memset(e.fmtName, ' ', MCS_FMTNAME_LEN);
    h.stackLevel = ++t.overlays;
    t.stk = t.overlays;
}

void popLevel(McsFormsState& fs, McsHelpState& h) {
    // A window that took no level leaves the stack alone.
    if (!h.stackLevel) return;
    // Only a session's terminal pushes: fs is that terminal.
    McsTerminal& t = static_cast<McsTerminal&>(fs);
    // The level is removed only while it is still the top; if another overlay sits above it, only
    // the window's hold on it is dropped.
    if (t.overlays == h.stackLevel) {
        t.stack[static_cast<size_t>(t.overlays)] = McsStackEntry{};
        --t.overlays;
        t.stk = t.overlays;
    }
    h.stackLevel = 0;
}

// Clears the bar while the window's cells are still on screen, puts back the saved screen, then
// gives up the stack level.
void takeDown(McsFormsState& fs, McsHelpState& h) {
    unhighlight(h);
    mcsRestoreScreen(fs, &h.save);
    popLevel(fs, h);
}

// The line records go first, since they point into the text copy; the cache and the last pick are
// kept.
void forget(McsHelpState& h) {
    h.lines.reset();
    h.text.reset();
    h.count = h.headers = 0;
    h.up = false;
}

// Writes a picked line into the current field's span, the rest filled.
void intoField(McsFormsState& fs, const HelpLine& l) {
    // Writes into the span [spanFirst, spanEnd) on the cursor row, padded with fillChar; e.g. a
    // 10-column span and "Yes" give "Yes" and 7 fill characters. Nothing is written when the span
    // lies off the screen or its first cell is protected.
    const int row = fs.mcsRow, first = fs.spanFirst;
    const int n = std::min<int>(fs.spanEnd - first, MCS_MAX_TERM_COLS);
    if (n <= 0 || !fs.map || row < 0 || row >= usableRows(fs) || first < 0 || first + n > fs.mcsNumCol) return;
    if (fs.map[static_cast<size_t>(row) * static_cast<size_t>(fs.mcsNumCol) + static_cast<size_t>(first)] & UTS_PROTECTED)
        return;
    uint8_t buf[MCS_MAX_TERM_COLS];
    std::memset(buf, fs.fillChar, static_cast<size_t>(n));
    std::memcpy(buf, l.text, static_cast<size_t>(std::min<int>(l.full, n)));
    cuPutBytes(buf, n, row, first);
    // Marks the current field modified so the write is reported with the field's other input.
    if (fs.curField > 0 && fs.curField <= fs.fieldCap && fs.mcsFields) fs.mcsFields[fs.curField].flags |= MCSF_MODIFIED;
}

// Closes the window with a result; selects: the current line is picked.
void close(McsFormsState& fs, McsHelpState& h, uint8_t result, bool selects) {
    // The cancel result '0' never picks, and an empty list has nothing to pick.
    const bool picked = selects && result != '0' && h.items() > 0;
    const HelpLine* line = picked ? &h.item(h.sel) : nullptr;
    h.pickLen = 0;
    // The pick is copied before forget frees the text that the line points into.
    if (h.list && line) {
        h.pickLen = std::min<int>(line->full, MCS_HELP_PICK_MAX);
        std::memcpy(h.pick, line->text, static_cast<size_t>(h.pickLen));
        while (h.pickLen > 0 && h.pick[h.pickLen - 1] == ' ') --h.pickLen;
    }
    takeDown(fs, h);
    if (h.list) {
        // A list reports the closing key in sKey and the picked item, 1-based, in replyField, with
        // 0 when none was picked.
        fs.sKey = result;
        fs.replyField = static_cast<int16_t>(picked ? h.sel + 1 : 0);
    } else if (line) {
        intoField(fs, *line);
    }
    forget(h);
    // After the window is gone the cursor is set again, the status line redrawn and the screen
    // refreshed.
    mcsKbdMove(fs, McsMotion::None);
    mcsKbdStatusRefresh(fs);
    cuRefresh();
}

// The line under a click, -1 when none; *mark: 1 on the top scroll mark,
// 2 on the bottom one.
int clickedLine(const McsHelpState& h, int* mark) {
    *mark = 0;
    // A click counts only inside the item rows and between the frame columns; on the scroll-mark
    // column of the first or last shown row it hits the mark when one is drawn there.
    const int row = cuScrPtr->mouseRow, col = cuScrPtr->mouseCol;
    const int r = row - h.firstItemRow();
    if (r < 0 || r >= h.shown || col <= h.left || col >= h.right) return -1;
    if (col == h.right - 1) {
        if (r == 0 && h.first > 0) *mark = 1;
        else if (r == h.shown - 1 && h.first + h.shown * h.perRow < h.items()) *mark = 2;
        if (*mark) return -1;
    }
    // Example: left 10, colWidth 12, click at column 30 gives (30 - 10 - 1) / 12 = 1, the second
    // item of the row.
    const int c = (col - h.left - 1) / std::max(h.colWidth, 1);
    if (c >= h.perRow) return -1;
    const int i = h.first + r * h.perRow + c;
    return i < h.items() ? i : -1;
}

}  // namespace

// ---- public ----

void mcsHelpKeysReread() { keysRead = false; }

// Returns a pointer the caller does not own: a cache entry, valid until two more fetches push it
// out, or a static buffer that the next failed fetch overwrites.
int mcsHelpFetch(McsFormsState& fs, const char* name, const uint8_t** text) {
    static char unavailable[kTextMax];
    char key[MCS_HELPNAME_LEN];
    mcsFmtName(name, key);
    McsHelpState* h = stateOf(fs);
    if (h)
        for (const CacheEntry& e : h->cache)
            if (e.text && std::memcmp(e.name, key, MCS_HELPNAME_LEN) == 0) {
                *text = e.text.get();
                return e.length;
            }
    std::unique_ptr<uint8_t[]> got;
    const int len = fetchFromHost(fs, key, &got);
    // Without a state the fetched text could not be cached, so it is dropped and the not-available
    // text is given instead.
    if (len <= 0 || !h) {
        // Not kept: the host may know the name later.
        logPrintf("#DispHelp: no help text %.8s from the host\n", key);
        const int n = notAvailableText(unavailable, sizeof unavailable, key);
        *text = reinterpret_cast<const uint8_t*>(unavailable);
        return n;
    }
    // The newest text takes entry 0 and the previous one moves to entry 1, freeing whatever was
    // there; fetching A, B, C leaves C and B.
    h->cache[1] = std::move(h->cache[0]);
    CacheEntry& e = h->cache[0];
    std::memcpy(e.name, key, MCS_HELPNAME_LEN);
    e.text = std::move(got);
    e.length = len;
    *text = e.text.get();
    return len;
}

// Applies the window's line rules without a screen: each line after the options goes to fn, the
// header character dropped, the part from the comment character on cut, trailing blanks and CRs
// trimmed. Returns the number of lines reported; a local state gives the option defaults.
int mcsHelpParse(const uint8_t* text, int length, McsHelpOptions* opts, McsHelpLineFn fn, void* ctx) {
    McsHelpState h;
    int count = 0, textStart = 0;
    bool optionLines = true;
    for (int at = 0; text && at < length;) {
        const void* lf = std::memchr(text + at, '\n', static_cast<size_t>(length - at));
        const int end = lf ? static_cast<int>(static_cast<const uint8_t*>(lf) - text) : length;
        const uint8_t* s = text + at;
        int m = end - at;
        at = end + 1;
        if (optionLines && readOptions(h, s, m)) {
            // textStart is the offset of the first line after the option lines, kept within length
            // when the last option line has no LF.
            textStart = std::min(at, length);
            continue;
        }
        optionLines = false;
        const bool header = m > 0 && s[0] == h.headChar;
        if (header) ++s, --m;
        if (const void* mark = m > 0 ? std::memchr(s, h.cmtChar, static_cast<size_t>(m)) : nullptr)
            m = static_cast<int>(static_cast<const uint8_t*>(mark) - s);
        while (m > 0 && (s[m - 1] == ' ' || s[m - 1] == '\r')) --m;
        if (fn) fn(ctx, s, m, header);
        ++count;
    }
    if (opts) {
        opts->headChar = h.headChar;
        opts->cmtChar = h.cmtChar;
        opts->lines = h.linesOpt;
        opts->style = h.style == Style::Menu ? 'M' : h.style == Style::Dialog ? 'D' : 0;
        opts->select = h.select == Select::None ? 'N' : h.select == Select::Auto ? 'A' : 0;
        opts->posRow = h.posRow;
        opts->posCol = h.posCol;
        opts->textStart = textStart;
    }
    return count;
}

// Lets a caller put its own text into the current field under the same rules as a picked help
// line.
void mcsHelpIntoField(McsFormsState& fs, const uint8_t* text, int length) {
    HelpLine l{};
    l.text = text;
    l.full = std::max(length, 0);
    intoField(fs, l);
}

// Without a name the terminal beeps and the not-defined text is shown. Returns 1 when the help
// dialog took the text, else what mcsHelpOpen returns.
int mcsHelpShowName(McsFormsState& fs, const char* name) {
    char none[kTextMax];
    const uint8_t* text = nullptr;
    int len = 0;
    if (named(name)) {
        len = mcsHelpFetch(fs, name, &text);
    } else {
        cuBell();
        len = notDefinedText(none, sizeof none);
        text = reinterpret_cast<const uint8_t*>(none);
    }
    // With the platform's controls the text goes to the help dialog.
    ChSession* s = sessionOf(fs);
    if (s && msrShell().winControls() && mcsHelpDialog(s->slot, text, len) >= 0) return 1;
    return mcsHelpOpen(fs, text, len, nullptr, 0, false);
}

// Returns 1 when help was shown, -1 when it could not be, 0 when nothing applied. An explicit
// request tries the field's, the screen's and the system help in turn and falls back to the
// not-defined text; a key must match the number set for the level it opens.
int DoHelp(McsFormsState& fs, int, int explicitReq) {
    if (fs.termKind == kTermKindNoHelp) return 0;
    const bool any = explicitReq != 0;
    int n = 0;
    if (!any) {
        if (helpKeysOff()) return 0;
        // The program keys do not count as help keys here.
        n = fkeyNumber(fs.curKey, false);
        if (logFlags) logPrintf("DoHelp: M->curChar[%x] count[%d]\n", static_cast<unsigned>(fs.curKey), n);
        if (n == 0) return 0;
    } else {
        // Reads the setting even for an explicit request, so it is cached from then on.
        helpKeysOff();
    }
    auto shown = [](int rc) { return rc > 0 ? 1 : -1; };
    const McsField* f = currentField(fs);
    if ((any || n == fs.fldHelpKey) && f && named(f->help)) return shown(mcsHelpShowName(fs, f->help));
    if ((any || n == fs.scrHelpKey) && named(fs.scrHelpName)) return shown(mcsHelpShowName(fs, fs.scrHelpName));
    if (any || n == fs.sysHelpKey) {
        if (named(fs.sysHelpName)) return shown(mcsHelpShowName(fs, fs.sysHelpName));
        if (any) return shown(mcsHelpShowName(fs, nullptr));
    }
    return 0;
}

// An open window is closed first. The options are reset because each text may set its own. The
// window's copy is the title, an LF and the text, e.g. title 5 and text 100 give 106 bytes with
// the text at offset 6. Returns 1, or -1 with no window left up.
int mcsHelpOpen(McsFormsState& fs, const uint8_t* text, int length, const uint8_t* title, int titleLength, bool list) {
    McsHelpState* hp = stateOf(fs);
    if (!hp) return -1;
    McsHelpState& h = *hp;
    if (h.up) mcsHelpCancel(fs);
    const int cols = usableCols(fs);
    if (!cuScrPtr || !fs.map || cols <= 0 || usableRows(fs) <= 0) return -1;
    length = text ? std::max(length, 0) : 0;
    titleLength = title ? std::clamp(titleLength, 0, MCS_MAX_TERM_COLS) : 0;

    h.headChar = '!';
    h.cmtChar = '#';
    h.linesOpt = MCS_HELP_LINES_DEFAULT;
    h.style = Style::Plain;
    h.select = Select::Normal;
    h.posRow = h.posCol = 0;
    h.list = list;   // the layout places a list apart from its fields
    const int total = titleLength + (titleLength ? 1 : 0) + length;
    h.text.reset(new (std::nothrow) uint8_t[static_cast<size_t>(total) + 1]);
    if (!h.text) {
        std::fprintf(stderr, "DispHelp malloc text failed %d\n", errno);
        return -1;
    }
    if (titleLength) {
        std::memcpy(h.text.get(), title, static_cast<size_t>(titleLength));
        h.text[static_cast<size_t>(titleLength)] = '\n';
    }
    if (length) std::memcpy(h.text.get() + total - length, text, static_cast<size_t>(length));
    // A failure here or at the save leaves nothing drawn, and forget frees what was parsed.
    if (parse(h, total, titleLength, cols) < 0 || layout(fs, h) < 0) {
        forget(h);
        return -1;
    }
    mcsKbdUnhighlight(fs);
    if (mcsSaveScreen(fs, &h.save, h.top, h.left, h.bottom, h.right) < 0) {
        forget(h);
        return -1;
    }
    // The level is pushed only after the save has succeeded, so a failed open never holds one.
    pushLevel(fs, h);
    if (logFlags) logPrintf("mcsDispHelp:h.tr[%d] h.tc[%d] h.br[%d] h.bc[%d]\n", h.top, h.left, h.bottom, h.right);
    h.first = h.sel = 0;
    h.hlRow = -1;
    h.pickLen = 0;
    h.up = true;
    // Box, protection, contents and status follow in that order once the window's state is
    // complete.
    cuBox(h.top, h.left, h.bottom, h.right, ' ', kAttrText, kAttrFrame, CU_BOX_SINGLE);
    protect(fs, h);
    draw(h);
    mcsKbdStatusRefresh(fs);
    return 1;
}

bool mcsHelpUp(const McsFormsState& fs) { return fs.help && fs.help->up; }

// Returns 0 in every case; a key is acted on only while a window is up, and keys it does not know
// are ignored.
int mcsHelpKey(McsFormsState& fs, int32_t key) {
    if (!mcsHelpUp(fs) || !cuScrPtr) return 0;
    McsHelpState& h = *fs.help;
    const int items = h.items(), page = h.shown * h.perRow;
    const bool selects = h.select != Select::None;
    // In a dialog Left closes with '-' and Right with '+', both picking the current line.
    if (h.style == Style::Dialog && (key == MCSK_LEFT || key == MCSK_RIGHT)) {
        close(fs, h, key == MCSK_LEFT ? '-' : '+', true);
        return 0;
    }
    // Function keys, program keys included, close with their code, e.g. F3 with '3' and Shift-F12
    // (22) with 'M'.
    if (const int n = fkeyNumber(key, true)) {
        close(fs, h, fkeyCode(n), selects);
        return 0;
    }
    switch (key) {
    case MCSK_UP:
    case MCSK_LEFT:
    case MCSK_BACKSPACE:
    case '\\':
    // Moves back one item and stops at the first.
    case MCSK_BACKTAB: h.sel = std::max(h.sel - 1, 0); break;
    case MCSK_DOWN:
    case MCSK_RIGHT:
    case MCSK_TAB:
    case '/': h.sel = std::min(h.sel + 1, items - 1); break;
    case MCSK_PGUP:
    case kCtrlP:
        // Page up on the first page goes to item 0; elsewhere the page and the current item move
        // back together.
        if (h.first == 0) {
            h.sel = 0;
        } else {
            h.first = std::max(h.first - page, 0);
            h.sel = std::max(h.sel - page, 0);
        }
        break;
    case MCSK_PGDN:
    case MCSK_CTRL_N:
        // Example: 25 items, page 10, first 10: 20 < 25, so first becomes 20 and sel moves 10 on,
        // capped at 24; the next page down only sets sel to 24.
        if (h.first + page >= items) {
            h.sel = items - 1;
        } else {
            h.first += page;
            h.sel = std::min(h.sel + page, items - 1);
        }
        break;
    case '0':
    case MCSK_HOME:
    case MCSK_CTRL_B: h.sel = 0; break;
    case '$':
    case MCSK_END: h.sel = items - 1; break;
    case MCSK_RETURN:
    case MCSK_XMIT_CHAR:
    // Return and transmit close with a blank result, picking unless the selection mode is None.
    case MCSK_TRANSMIT: close(fs, h, ' ', selects); return 0;
    case MCSK_ESCAPE:
    case MCSK_CTRL_A:
    case MCSK_CTRL_C:
    case MCSK_MSGKEY:
    case MCSK_RCLICK:
    // Cancel keys and right clicks close with '0', which never picks.
    case MCSK_RDBLCLICK: close(fs, h, '0', false); return 0;
    case MCSK_CLICK:
    case MCSK_DBLCLICK: {
        int mark = 0;
        const int i = clickedLine(h, &mark);
        // A click on a scroll mark scrolls by one row and pulls the current item into the page now
        // shown.
        if (mark == 1) h.first = std::max(h.first - h.perRow, 0);
        else if (mark == 2) h.first += h.perRow;
        if (mark) h.sel = std::clamp(h.sel, h.first, std::min(h.first + page, items) - 1);
        if (i >= 0) {
            h.sel = i;
            // A double click picks the clicked line and closes; a single click only selects it.
            if (key == MCSK_DBLCLICK) {
                close(fs, h, ' ', true);
                return 0;
            }
        }
        break;
    }
    default: {
        // Letters and digits 1-9 look for the next item whose key matches the upper-cased
        // character, starting after the current one and wrapping. Example: keys S, L, S with sel 0
        // and 's' find item 2 with 2 matches, so Auto does not close.
        const bool letter = (key >= 'a' && key <= 'z') || (key >= 'A' && key <= 'Z') || (key >= '1' && key <= '9');
        if (!letter || h.select == Select::None) return 0;
        const uint8_t c = upper(static_cast<uint8_t>(key));
        int found = -1, matches = 0;
        for (int k = 1; k <= items; ++k) {
            const int i = (h.sel + k) % items;
            if (h.item(i).key != c) continue;
            if (found < 0) found = i;
            ++matches;
        }
        if (found < 0) {
            cuBell();
            return 0;
        }
        h.sel = found;
        if (h.select == Select::Auto && matches == 1) {
            close(fs, h, ' ', true);
            return 0;
        }
        break;
    }
    }
    // Scrolls as needed so the current item is shown, then redraws.
    showCurrent(h);
    draw(h);
    return 0;
}

// Closes without a result: the saved screen, stack level and records are given back, and sKey,
// replyField and the last pick are left unchanged.
void mcsHelpCancel(McsFormsState& fs) {
    if (!mcsHelpUp(fs)) return;
    McsHelpState& h = *fs.help;
    takeDown(fs, h);
    forget(h);
    cuRefresh();
}

// Copies the last list pick, at most size bytes, and returns its length; 0 when no list pick was
// made since the last close.
int mcsHelpPick(const McsFormsState& fs, uint8_t* out, int size) {
    if (!fs.help || !out || size <= 0) return 0;
    const int n = std::min(fs.help->pickLen, size);
    std::memcpy(out, fs.help->pick, static_cast<size_t>(n));
    return n;
}

// Fills in the window's place, rows, scroll position and current item, and returns 1; returns 0
// when no window is up or out is null.
int mcsHelpView(const McsFormsState& fs, McsHelpView* out) {
    if (!mcsHelpUp(fs) || !out) return 0;
    const McsHelpState& h = *fs.help;
    *out = McsHelpView{h.top, h.left, h.bottom, h.right, h.hdrShown, h.shown, h.perRow, h.first, h.sel, h.items()};
    return 1;
}
