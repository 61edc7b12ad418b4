// Screens that full-screen programs draw for the terminfo entry shipped for
// hosts (tools/terminfo/korvex.ti), checked against libvterm: the bytes vi,
// less, top, nano and bash sent over telnetd with TERM=korvex, recorded by
// tests/term/record_screens.py, go into a session and into libvterm, and
// wherever the program had finished drawing the two screens must agree cell
// for cell, with the cursor. libvterm stands for what curses expects of a
// terminal: a capability whose effect on the session differs shows here.
#include "replay.h"

#include "session/child.h"
#include "support/kvxtest.h"
#include "term/unix.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One recorded stream (the format is described in record_screens.py).
struct Event {
    // Size resizes both screens, Data feeds both, and Check compares them.
    enum Kind { Size, Data, Check } kind;
    int rows = 0, cols = 0;
    std::string bytes;      // Data: host bytes; Check: the step's label
};
struct Recording {
    std::string entry;
    std::vector<Event> events;
};

// After the header line comes one record per line: entry and data give a count followed by exactly
// that many raw bytes and a newline, size gives two numbers, and check gives a label. Any other
// word or a bad count fails with the offending line in error. A last line with no newline ends
// parsing.
bool parseRecording(const std::vector<uint8_t>& file, Recording* rec, std::string* error)
{
    const std::string text(file.begin(), file.end());
    size_t at = 0;
    auto line = [&](std::string* out) {
        const size_t nl = text.find('\n', at);
        if (nl == std::string::npos) return false;
        *out = text.substr(at, nl - at);
        at = nl + 1;
        return true;
    };
    // A newline must follow at exactly n bytes, so the block itself may hold newlines and any
    // other byte values.
    auto block = [&](size_t n, std::string* out) {
        if (at + n + 1 > text.size() || text[at + n] != '\n') return false;
        *out = text.substr(at, n);
        at += n + 1;
        return true;
    };
    std::string l;
    if (!line(&l) || l != "korvex-screens 1") {
        *error = "not a screen recording";
        return false;
    }
    while (at < text.size()) {
        if (!line(&l)) break;
        std::istringstream in(l);
        std::string word;
        in >> word;
        Event e{};
        if (word == "entry" || word == "data") {
            size_t n = 0;
            in >> n;
            std::string bytes;
            if (!in || !block(n, &bytes)) {
                *error = "bad block after \"" + l + "\"";
                return false;
            }
            if (word == "entry") {
                // The entry is kept for comparison and adds no event.
                rec->entry = bytes;
                continue;
            }
            e.kind = Event::Data;
            e.bytes = bytes;
        } else if (word == "size") {
            e.kind = Event::Size;
            in >> e.rows >> e.cols;
            if (!in) {
                *error = "bad line \"" + l + "\"";
                return false;
            }
        } else if (word == "check") {
            e.kind = Event::Check;
            // The label is whatever follows "check " (six characters); a bare check gets an empty
            // label.
            e.bytes = l.size() > 6 ? l.substr(6) : "";
        } else {
            *error = "bad line \"" + l + "\"";
            return false;
        }
        rec->events.push_back(e);
    }
    return true;
}

// The capability lines of a terminfo source, as the recorder keeps them.
std::string entryLines(const std::string& path)
{
    // Leading and trailing blanks are trimmed, blank and comment lines dropped, and each kept line
    // ends with one newline: "  cols#80,  " becomes "cols#80,\n".
    std::ifstream in(path);
    std::string out, l;
    while (std::getline(in, l)) {
        const size_t b = l.find_first_not_of(" \t\r");
        if (b == std::string::npos || l[b] == '#') continue;
        const size_t e = l.find_last_not_of(" \t\r");
        out += l.substr(b, e - b + 1) + "\n";
    }
    return out;
}

// What the session window shows for a cell's byte: the line-drawing bytes
// as box-drawing lines, 16 and 27 as the marks the renderer draws, the
// codes it leaves blank as blanks, the rest as Windows-1252.
char32_t shown(uint8_t b)
{
    switch (b) {
    case 0: case 10: case 12: case 19: return U' ';
    case 16: return U'>';
    case 27: return U'^';
    case 179: case 186: return U'\u2502';
    case 196: case 205: return U'\u2500';
    case 201: case 213: case 214: case 218: return U'\u250C';
    case 183: case 184: case 187: case 191: return U'\u2510';
    case 192: case 200: case 211: case 212: return U'\u2514';
    case 188: case 189: case 190: case 217: return U'\u2518';
    case 195: case 198: case 199: case 204: return U'\u251C';
    case 180: case 181: case 182: case 185: return U'\u2524';
    case 194: case 203: case 209: case 210: return U'\u252C';
    case 193: case 202: case 207: case 208: return U'\u2534';
    case 197: case 206: case 215: case 216: return U'\u253C';
    default: break;
    }
    static const char16_t high[32] = {
        0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    // Bytes 0x80 to 0x9F go through high. Every other byte is the code point of the same number,
    // since Windows-1252 and Latin-1 agree outside that range.
    return b >= 0x80 && b < 0xA0 ? char32_t(high[b - 0x80]) : char32_t(b);
}

// Attributes both sides can show. libvterm keeps no faint and no concealed
// text, so the session's Low and Off count as plain, as SGR 2 and 8 do
// there.
constexpr unsigned A_BOLD = 1, A_UNDERLINE = 2, A_BLINK = 4, A_REVERSE = 8;

// Only these four session codes map to an attribute; every other code gives 0, plain.
unsigned sessionAttrs(int attr)
{
    switch (attr) {
    case 21: return A_BLINK;
    case 22: return A_BOLD;
    case 23: return A_REVERSE;
    case 25: return A_UNDERLINE;
    default: return 0;
    }
}

struct Cell {
    char32_t ch = U' ';
    unsigned attrs = 0;
    bool operator==(const Cell&) const = default;
};
struct Screen {
    int rows = 0, cols = 0;
    int curRow = 0, curCol = 0;
    bool cursorVisible = true;
    std::vector<std::vector<Cell>> cells;
};

// Encodes one code point as UTF-8 in one to three bytes, for failure messages: U+2502 gives E2 94
// 82.
std::string utf8(char32_t c)
{
    std::string s;
    if (c < 0x20 || c == 0x7F) return "\xC2\xB7";   // a middle dot for a control code
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

std::string rowText(const Screen& s, int r)
{
    std::string out;
    for (const Cell& c : s.cells[size_t(r)]) out += utf8(c.ch);
    return out;
}

std::string rowAttrs(const Screen& s, int r)
{
    std::string out;
    // attrs is a set of the four bits, 0 to 15, printed as one hex digit: bold with reverse (1 |
    // 8) shows as 9, and no attributes show as a dot.
    for (const Cell& c : s.cells[size_t(r)]) out += c.attrs ? char("0123456789abcdef"[c.attrs]) : '.';
    return out;
}

Screen sessionScreen()
{
    const ReplaySnapshot snap = replaySnapshot();
    Screen s;
    s.rows = snap.rows;
    s.cols = snap.cols;
    s.curRow = snap.curRow;
    s.curCol = snap.curCol;
    // Visibility comes from the live session, and counts as hidden when there is none.
    s.cursorVisible = replaySession() && replaySession()->unix.cursorVisible != 0;
    for (int r = 0; r < snap.rows; ++r) {
        std::vector<Cell> row(size_t(snap.cols));
        // Each cell goes through shown and sessionAttrs, so both sides are compared in the same
        // terms.
        for (int c = 0; c < snap.cols; ++c)
            row[size_t(c)] = {shown(uint8_t(snap.lines[size_t(r)][size_t(c)])),
                              sessionAttrs(snap.attrs[size_t(r)][size_t(c)])};
        s.cells.push_back(std::move(row));
    }
    return s;
}

// libvterm with its screen layer, bytes taken as single bytes (no UTF-8).
class Vterm {
public:
    Vterm(int rows, int cols) : vt_(vterm_new(rows, cols))
    {
        // With UTF-8 off, each input byte is one character, as the session takes them.
        vterm_set_utf8(vt_, 0);
        screen_ = vterm_obtain_screen(vt_);
        // Only settermprop is set, to follow cursor visibility; the other callbacks stay null.
        callbacks_.settermprop = &Vterm::termProp;
        vterm_screen_set_callbacks(screen_, &callbacks_, this);
        // A hard reset puts the screen in its initial state before any bytes arrive.
        vterm_screen_reset(screen_, 1);
    }
    ~Vterm() { vterm_free(vt_); }
    Vterm(const Vterm&) = delete;
    Vterm& operator=(const Vterm&) = delete;

    void feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    void resize(int rows, int cols) { vterm_set_size(vt_, rows, cols); }

    Screen screen() const
    {
        Screen s;
        vterm_get_size(vt_, &s.rows, &s.cols);
        VTermPos cursor{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
        s.curRow = cursor.row;
        s.curCol = cursor.col;
        s.cursorVisible = cursorVisible_;
        for (int r = 0; r < s.rows; ++r) {
            std::vector<Cell> row(size_t(s.cols));
            for (int c = 0; c < s.cols; ++c) {
                VTermScreenCell cell{};
                vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
                Cell& out = row[size_t(c)];
                // An empty cell has no characters, so it reads as a space, as a blank session cell
                // does.
                out.ch = cell.chars[0] ? char32_t(cell.chars[0]) : U' ';
                out.attrs = (cell.attrs.bold ? A_BOLD : 0) | (cell.attrs.underline ? A_UNDERLINE : 0) |
                            (cell.attrs.blink ? A_BLINK : 0) | (cell.attrs.reverse ? A_REVERSE : 0);
            }
            s.cells.push_back(std::move(row));
        }
        return s;
    }

private:
    static int termProp(VTermProp prop, VTermValue* value, void* user)
    {
        // Returning 1 tells libvterm the property was handled.
        if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Vterm*>(user)->cursorVisible_ = value->boolean != 0;
        return 1;
    }

    VTerm* vt_;
    VTermScreen* screen_ = nullptr;
    VTermScreenCallbacks callbacks_{};
    bool cursorVisible_ = true;
};

// "" when the screens agree, else the rows that differ, side by side.
std::string difference(const Screen& k, const Screen& v)
{
    std::ostringstream out;
    // Rows of different sizes cannot be compared, so only the size is reported.
    if (k.rows != v.rows || k.cols != v.cols) {
        out << "size: session " << k.rows << "x" << k.cols << ", libvterm " << v.rows << "x" << v.cols << "\n";
        return out.str();
    }
    int shownRows = 0;
    for (int r = 0; r < k.rows; ++r) {
        if (k.cells[size_t(r)] == v.cells[size_t(r)]) continue;
        // At most six differing rows are printed, then one note that more differ.
        if (++shownRows > 6) {
            out << "  (more rows differ)\n";
            break;
        }
        out << "  row " << r << " session  |" << rowText(k, r) << "|\n"
            << "  row " << r << " libvterm |" << rowText(v, r) << "|\n";
        // Attribute lines appear only when the texts match, the case where the text alone would
        // show no difference.
        if (rowText(k, r) == rowText(v, r))
            out << "  attributes session  |" << rowAttrs(k, r) << "|\n"
                << "  attributes libvterm |" << rowAttrs(v, r) << "|\n";
    }
    // The cursor position is compared only when both sides show the cursor; the place of a hidden
    // cursor does not count.
    if (k.cursorVisible != v.cursorVisible)
        out << "  cursor " << (k.cursorVisible ? "shown" : "hidden") << " in the session, "
            << (v.cursorVisible ? "shown" : "hidden") << " in libvterm\n";
    else if (k.cursorVisible && (k.curRow != v.curRow || k.curCol != v.curCol))
        out << "  cursor: session " << k.curRow << "," << k.curCol << ", libvterm " << v.curRow << "," << v.curCol
            << "\n";
    return out.str();
}

class Screens : public testing::TestWithParam<const char*> {
protected:
    // replayClose runs even after a failed ASSERT, so the next program starts without the last
    // one's session.
    void TearDown() override { replayClose(); }
};

TEST_P(Screens, AgreeWithLibvterm)
{
    const std::string name = GetParam();
    const std::vector<uint8_t> file = kvxtest::readFile(kvxtest::sourcePath("tests/term/data/screens/" + name + ".rec"));
    ASSERT_FALSE(file.empty()) << "no recording of " << name;
    Recording rec;
    std::string error;
    ASSERT_TRUE(parseRecording(file, &rec, &error)) << name << ": " << error;
    // The programs chose their bytes by the entry: a recording made with
    // another one tells nothing about this one.
    ASSERT_EQ(rec.entry, entryLines(kvxtest::sourcePath("tools/terminfo/korvex.ti")))
        << name << " was recorded with another terminfo entry: record it again (tests/term/record_screens.py)";
    ASSERT_FALSE(rec.events.empty());
    // The first event gives the size that both screens open with.
    ASSERT_EQ(rec.events.front().kind, Event::Size);

    const int rows = rec.events.front().rows, cols = rec.events.front().cols;
    ReplayOptions o;
    o.rows = rows;
    o.cols = cols;
    ASSERT_EQ(replayOpen(o, &error), 0) << error;
    Vterm vt(rows, cols);

    constexpr int kShown = 3;     // differing screens shown in the failure
    int checks = 0, differing = 0;
    std::string shownDiffs;
    for (const Event& e : rec.events) {
        switch (e.kind) {
        case Event::Size:
            ASSERT_EQ(replayResize(e.rows, e.cols), 0) << e.rows << "x" << e.cols;
            vt.resize(e.rows, e.cols);
            break;
        case Event::Data:
            // replayFeed must take every byte it is given.
            ASSERT_EQ(replayFeed(reinterpret_cast<const uint8_t*>(e.bytes.data()), int(e.bytes.size())),
                      int(e.bytes.size()));
            vt.feed(e.bytes);
            break;
        case Event::Check: {
            ++checks;
            // Each check compares the two screens as they stand after all the events before it.
            const std::string diff = difference(sessionScreen(), vt.screen());
            if (diff.empty()) break;
            // Every differing check is counted, but only the first kShown are described, which
            // keeps the failure message readable.
            if (++differing <= kShown)
                shownDiffs += "check " + std::to_string(checks) + " \"" + e.bytes + "\":\n" + diff;
            break;
        }
        }
    }
    EXPECT_GT(checks, 0);
    EXPECT_EQ(differing, 0) << name << ": " << differing << " of " << checks << " screens differ\n" << shownDiffs;
}

// The parameter names each instance, as in Programs/Screens.AgreeWithLibvterm/vi.
INSTANTIATE_TEST_SUITE_P(Programs, Screens, testing::Values("vi", "less", "top", "nano", "bash"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
