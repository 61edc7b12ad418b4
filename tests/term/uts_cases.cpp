// The UTS interpreter's table of block cases (tests/term/data/uts.cases),
// each run on a fresh screen and forms state; cases marked "both" run a
// second time with the host's EBCDIC controls.
#include "uts_rig.h"

#include "common/codes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// One directive of a case after its header lines. It holds the case file's line number so traces
// can point at it, the word before the first space as op, and everything after that space as rest.
struct CaseLine {
    int number;
    std::string op;
    std::string rest;
};

// Everything one run needs: the rig's screen size, the termOptions word and the feed and check
// lines in file order. The size stays 24 x 80 and options stay zero unless "size" or "opt" lines
// set them.
struct Case {
    std::string name;
    int rows = 24, cols = 80;
    uint32_t options = 0;
    // Set by a "both" line. At "end" the loader appends a copy of the case with ebcdic set, so one
    // case in the file yields two tests.
    bool both = false;
    bool ebcdic = false;        // this run uses the EBCDIC controls
    std::vector<CaseLine> lines;
};

// Gives the value of one hex digit in either letter case, or -1 for anything else, so unescape can
// reject a malformed \x escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns the case file's backslash escapes into raw bytes: \e is ESC, \s a space, \0 NUL and \xHH
// one byte. An unknown letter is kept without its backslash, so "\q" gives "q".
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A backslash that is the last character of the string has nothing to escape and is copied
        // as it is.
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        switch (c) {
        case 'e': out += '\x1b'; break;
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case '0': out += '\0'; break;
        case 's': out += ' '; break;
        case 'x':
            // Two hex digits must follow. Otherwise control falls through to the default and the
            // 'x' is kept as a plain letter, so "\xg1" gives "xg1".
            if (i + 2 < s.size() + 1 && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
                // For example, "\x1f" gives 1 * 16 + 15 = 31.
                out += char(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
                i += 2;
                break;
            }
            [[fallthrough]];
        default: out += c; break;
        }
    }
    return out;
}

// The same block with EBCDIC controls: ESC and its letter, HT, LF and DC4
// in their EBCDIC codes; addresses, attribute bytes and text unchanged.
std::string toEbcdic(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        const uint8_t b = uint8_t(in[i]);
        switch (b) {
        // ESC is written as 0x27, and the byte after it is translated with it. That byte normally
        // goes through ascToEbc, but the overrides below replace the result for '$', space, '[',
        // DC4 and HT.
        case 0x1B: {
            out += char(0x27);
            // An ESC at the very end of the block is written alone.
            if (i + 1 >= in.size()) break;
            const uint8_t l = uint8_t(in[++i]);
            uint8_t e = ascToEbc(l);
            if (l == '$') e = 0x5B;
            if (l == ' ') e = 0x40;
            if (l == '[') e = 0x4A;
            if (l == 0x14) e = 0x3C;
            if (l == 0x09) e = 0x05;
            // These four bytes after an ESC are copied unchanged, whatever ascToEbc would give.
            if (l == 0x11 || l == 0x12 || l == 0x0B || l == 0x03) e = l;
            out += char(e);
            break;
        }
        case 0x10:      // DICE: code and counts are plain values
        case 0x1F:      // FCC: address and attribute bytes
        case 0x19: {    // EM
            // Each of these three control bytes is copied with a fixed number of following bytes
            // left untranslated: 3 after 0x10, 4 after 0x1F and 2 after 0x19. So "\x1f\"*@@" stays
            // the same byte for byte. The copy stops early if the block ends first.
            const size_t n = b == 0x10 ? 3 : b == 0x1F ? 4 : 2;
            out += char(b);
            for (size_t k = 0; k < n && i + 1 < in.size(); ++k) out += in[++i];
            break;
        }
        case 0x09: out += char(0x05); break;
        case 0x0A: out += char(0x25); break;
        case 0x14: out += char(0x3C); break;
        // All other bytes, printable text included, pass unchanged, so the characters painted are
        // the same in both runs of a "both" case.
        default: out += char(b); break;
        }
    }
    return out;
}

// Makes byte strings readable in gtest failure output. Printable ASCII is kept and every other
// byte, backslash included, becomes \xHH, so ESC shows as \x1b and a real backslash as \x5c.
std::string visible(const std::string& s) {
    std::string out;
    char buf[8];
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += char(c);
        } else {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// Reads the case file line by line. "case" starts a new case. "size", "opt" and "both" set its
// fields. "end" closes it. Any other word becomes a CaseLine checked at run time. Lines before the
// first "case" or after an "end" are ignored because cur is null there. A case never closed by
// "end" is still kept, but its EBCDIC copy is never made.
std::vector<Case> loadCases() {
    std::vector<Case> cases;
    std::ifstream in(kvxtest::sourcePath("tests/term/data/uts.cases"));
    std::string line;
    // Counts every physical line, skipped ones included, so trace messages name the real line of
    // the file.
    int number = 0;
    Case* cur = nullptr;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        // A line with no space is all op, with an empty rest.
        const size_t sp = line.find(' ');
        const std::string op = line.substr(0, sp);
        const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (op == "case") {
            cases.push_back(Case{});
            cur = &cases.back();
            cur->name = rest;
        } else if (!cur) {
            continue;
        } else if (op == "end") {
            if (cur->both) {
                // The copy keeps every line and option of the original. The "_ebcdic" suffix keeps
                // test names unique, and UTSO_EBCDIC is ORed into whatever "opt" set.
                Case e = *cur;
                e.name += "_ebcdic";
                e.ebcdic = true;
                e.options |= UTSO_EBCDIC;
                cases.push_back(e);
            }
            // cur must be cleared here because the push_back above may move the vector's elements
            // and leave cur pointing at freed storage.
            cur = nullptr;
        } else if (op == "size") {
            std::istringstream(rest) >> cur->rows >> cur->cols;
        } else if (op == "opt") {
            // The value is hex and replaces any earlier options rather than adding to them: "opt
            // 200" gives 0x200.
            cur->options = uint32_t(std::strtoul(rest.c_str(), nullptr, 16));
        } else if (op == "both") {
            cur->both = true;
        } else {
            cur->lines.push_back(CaseLine{number, op, rest});
        }
    }
    return cases;
}

// gtest uses this overload to print a parameter, so failures name the case instead of dumping its
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// "A-B" or "A" -> the range.
void range(const std::string& s, int* from, int* to) {
    const size_t dash = s.find('-');
    *from = std::atoi(s.c_str());
    *to = dash == std::string::npos ? *from : std::atoi(s.substr(dash + 1).c_str());
}

// Each parameter gets a fresh fixture, and TearDown closes the screen even when an ASSERT ended
// the test early.
class UtsCases : public testing::TestWithParam<Case> {
protected:
    void TearDown() override { utsrig::close(r); }
    utsrig::Rig r;
};

// Runs the case lines in order against one rig. "in" feeds bytes, "window", "tab", "backtab",
// "type" and "goto" drive the forms state directly, and every other known word checks state.
// EXPECT failures let the case go on; ASSERT failures stop it.
TEST_P(UtsCases, Run) {
    const Case& c = GetParam();
    // A case with only setup lines would check nothing and pass, so it is rejected.
    ASSERT_FALSE(c.lines.empty()) << c.name << " has no lines";
    ASSERT_TRUE(utsrig::open(r, c.rows, c.cols, c.options));
    McsFormsState& fs = *r.fs;
    for (const CaseLine& l : c.lines) {
        SCOPED_TRACE("uts.cases line " + std::to_string(l.number) + ": " + l.op + " " + l.rest);
        std::istringstream args(l.rest);
        if (l.op == "in") {
            const std::string bytes = unescape(l.rest);
            // In the EBCDIC copy each block is translated just before feeding, so the case file
            // holds ASCII only.
            utsrig::feed(r, c.ebcdic ? toEbcdic(bytes) : bytes);
        } else if (l.op == "row") {
            int row = 0;
            args >> row;
            // The expected text is everything after the row number. Only the screen row has
            // trailing spaces trimmed, so expectations must be written without them.
            const size_t sp = l.rest.find(' ');
            const std::string want = sp == std::string::npos ? "" : unescape(l.rest.substr(sp + 1));
            std::string got = utsrig::rowText(row);
            while (!got.empty() && got.back() == ' ') got.pop_back();
            EXPECT_EQ(visible(got), visible(want));
        } else if (l.op == "cell") {
            int row = 0, col = 0;
            args >> row >> col;
            std::string rest;
            std::getline(args, rest);
            // getline keeps the space that separates the column from the text, and substr(1) drops
            // it. For "cell 2 10 ab", rest is " ab", so columns 10 and 11 of row 2 must read "ab".
            const std::string want = unescape(rest.empty() ? rest : rest.substr(1));
            EXPECT_EQ(visible(utsrig::rowText(row).substr(size_t(col), want.size())), visible(want));
        } else if (l.op == "cursor") {
            int row = 0, col = 0;
            args >> row >> col;
            // This checks the forms state's cursor. "caret" below checks the screen's own cursor
            // instead, so the two can be tested apart.
            EXPECT_EQ(fs.mcsRow, row);
            EXPECT_EQ(fs.mcsCol, col);
        } else if (l.op == "caret") {
            int row = 0, col = 0;
            args >> row >> col;
            int sr = -1, sc = -1, shape = 0;
            // Slot 0 is selected first so cuGetCursor reads the rig's screen.
            cuSelect(0);
            cuGetCursor(&sr, &sc, &shape);
            EXPECT_EQ(sr, row) << "screen cursor";
            EXPECT_EQ(sc, col) << "screen cursor";
        } else if (l.op == "attr") {
            int row = 0, from = 0, to = 0, value = 0;
            std::string cols;
            args >> row >> cols >> value;
            range(cols, &from, &to);
            for (int col = from; col <= to; ++col) EXPECT_EQ(utsrig::attrAt(row, col), value) << "column " << col;
        } else if (l.op == "map") {
            int row = 0, from = 0, to = 0;
            std::string cols, mask, value;
            args >> row >> cols >> mask >> value;
            range(cols, &from, &to);
            // Only the bits in the mask are compared. "map 0 0-3 c000 4000" requires word & 0xC000
            // to equal 0x4000 in columns 0 to 3.
            const unsigned m = unsigned(std::strtoul(mask.c_str(), nullptr, 16));
            const unsigned v = unsigned(std::strtoul(value.c_str(), nullptr, 16));
            for (int col = from; col <= to; ++col)
                EXPECT_EQ(utsrig::mapAt(r, row, col) & m, v) << "column " << col << " word " << std::hex << utsrig::mapAt(r, row, col);
        } else if (l.op == "xmit") {
            // The expected sXmit is written in hex.
            EXPECT_EQ(int(fs.sXmit), int(std::strtol(l.rest.c_str(), nullptr, 16)));
        } else if (l.op == "done") {
            EXPECT_EQ(int(fs.msgDone), std::atoi(l.rest.c_str()));
        } else if (l.op == "gate") {
            // Counts key gate runs since the rig was opened.
            EXPECT_EQ(r.gateRuns, std::atoi(l.rest.c_str()));
        } else if (l.op == "gaterow") {
            ASSERT_FALSE(r.gateRow0.empty());
            // Only the latest gate run's view of row 0 is compared.
            std::string got = r.gateRow0.back();
            while (!got.empty() && got.back() == ' ') got.pop_back();
            EXPECT_EQ(visible(got), visible(unescape(l.rest)));
        } else if (l.op == "gatexmit") {
            ASSERT_FALSE(r.gateXmit.empty());
            EXPECT_EQ(int(r.gateXmit.back()), int(std::strtol(l.rest.c_str(), nullptr, 16)));
        } else if (l.op == "optbits") {
            std::string mask, value;
            args >> mask >> value;
            EXPECT_EQ(fs.termOptions & std::strtoul(mask.c_str(), nullptr, 16), std::strtoul(value.c_str(), nullptr, 16));
        } else if (l.op == "prints") {
            EXPECT_EQ(int(r.printed.size()), std::atoi(l.rest.c_str()));
        } else if (l.op == "printed") {
            ASSERT_FALSE(r.printed.empty());
            EXPECT_EQ(visible(r.printed.back()), visible(unescape(l.rest)));
        } else if (l.op == "window") {
            // Sets the four window fields directly, without feeding a block.
            args >> fs.mcsTrow >> fs.mcsTcol >> fs.mcsBrow >> fs.mcsBcol;
        } else if (l.op == "tab") {
            utsTab(fs);
        } else if (l.op == "backtab") {
            utsBackTab(fs);
        } else if (l.op == "type") {
            // Characters typed as the keyboard editor puts them on the screen.
            for (char ch : unescape(l.rest)) utsPutChar(fs, uint8_t(ch));
        } else if (l.op == "goto") {
            args >> fs.mcsRow >> fs.mcsCol;
        } else {
            // An unknown word fails the case instead of being ignored, so a misspelt check cannot
            // pass silently.
            FAIL() << "unknown case line " << l.op;
        }
    }
}

// Cases are loaded when tests are registered, and each test is named after its case. Names must
// therefore be unique and valid gtest names, and the "_ebcdic" suffix keeps the copies apart.
INSTANTIATE_TEST_SUITE_P(Table, UtsCases, testing::ValuesIn(loadCases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// An unreadable case file would give an empty suite and no failure, so this requires at least 30
// cases.
TEST(UtsCaseFile, HasCases) { EXPECT_GE(loadCases().size(), 30u); }

}  // namespace
