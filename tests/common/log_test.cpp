/*
 * Checks the logging module through its public calls: writes on a closed log, line prefixes and
 * alignment, option strings that set the size and flag bits, the bounded ring that cycles, where
 * the debug log is placed, block dumps in hex or text form, name expansion, rotation, the runaway
 * stop and file permissions. The log is global state, so each test starts from logReset in a
 * scratch directory named after the test, and TearDown switches the debug log off and resets
 * again. The results are judged by reading the file back and splitting it into lines.
 */
#include "common/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "plat/folders.h"
#include "plat/headless/headless.h"
#include "support/kvxtest.h"

namespace {

// Reads the whole file as raw bytes, so NUL or other binary bytes in a dump survive into the
// string.
std::string slurp(const std::string& path) {
  std::vector<uint8_t> b = kvxtest::readFile(path);
  return std::string(b.begin(), b.end());
}

// getline drops each newline, and a final newline adds no empty element. A blank line between two
// newlines stays as "", which the ring and dump tests count on.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Returns -1 when stat fails, so tests use a negative size to show that a file was never made.
long fileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Checking the size first keeps the compare offset from wrapping below zero. Tests match line ends
// because the time stamp at the front varies.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class Log : public ::testing::Test {
 protected:
  // logReset runs before the scratch folder is made, so options and flags from the previous test
  // do not reach this one.
  void SetUp() override {
    logReset();
    dir_ = kvxtest::scratchDir("log_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  }
  void TearDown() override {
    // The debug log is switched off before the reset, so a test that failed while it was on does
    // not leave it open for the next one.
    dbgLog(0);
    logReset();
  }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// Dumps one block into a fresh log and returns the lines after the title.
std::vector<std::string> dumpLines(const std::string& file, const void* bytes, int length, const char* options = "") {
  // Each dump starts from a reset log, so only the options given here are in force.
  logReset();
  logOptions(options);
  EXPECT_EQ(logOpen(file.c_str(), 0), 0);
  logDump(nullptr, bytes, length);
  logClose();
  return lines(slurp(file));
}

}  // namespace

// The counter proves that the arguments are not evaluated while the log is closed. logPrintf must
// therefore check the open state before its arguments run, which an ordinary function call could
// not do.
TEST_F(Log, ClosedLogEvaluatesAndWritesNothing) {
  int calls = 0;
  auto counted = [&calls]() { return ++calls; };
  EXPECT_EQ(logPrintf("#never %d\n", counted()), 0);
  EXPECT_EQ(calls, 0);
  // A dump on a closed log must write nothing and must not fail.
  logDump("#block", "abc", 3);

  std::string file = path("closed.log");
  ASSERT_EQ(logOpen(file.c_str(), 0), 0);
  EXPECT_TRUE(logFlags & LOG_OPEN);
  EXPECT_GT(logPrintf("#open\n"), 0);
  logClose();
  EXPECT_FALSE(logFlags & LOG_OPEN);
  // The contents are captured just after the close, so the writes below can be shown to change
  // nothing.
  std::string before = slurp(file);
  EXPECT_EQ(logPrintf("#after close %d\n", counted()), 0);
  logDump("#after", "abc", 3);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(slurp(file), before);
}

// Per the expectations, "#" starts a time-stamped line, plain text continues the open line, "~"
// starts a line carrying only the prefix text, and text after a finished line is indented. "#\t"
// keeps the stamp and turns the tab into two spaces. A "#" message ends a line left open by "~".
TEST_F(Log, PrefixesTimeStampAlignAndContinue) {
  std::string file = path("prefix.log");
  // The quoted text becomes the prefix written at the start of each line.
  logOptions("'KVX'");
  ASSERT_EQ(logOpen(file.c_str(), 2), 0);
  logPrintf("#first ");
  logPrintf("same line\n");
  logPrintf("~aligned\n");
  logPrintf("continued\n");
  logPrintf("#\tafter tab\n");
  logPrintf("~next");
  logPrintf("#breaks the open line\n");
  logClose();
  std::vector<std::string> l = lines(slurp(file));
  ASSERT_EQ(l.size(), 6u);
  // Before any cycle, with a size limit: a leading space, the prefix text, the time.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(l[0], m, std::regex(R"(( KVX \d\d/\d\d \d\d:\d\d )first same line)")));
  const std::size_t width = m[1].length();
  EXPECT_EQ(l[1], "KVX" + std::string(width - 3, ' ') + "aligned");
  // A continuation line sits two columns past the stamp column, here 17 + 2 = 19 spaces.
  EXPECT_EQ(l[2], std::string(width + 2, ' ') + "continued");
  EXPECT_EQ(l[3], l[0].substr(0, width) + "  after tab");
  EXPECT_EQ(l[4], "KVX" + std::string(width - 3, ' ') + "next");
  EXPECT_TRUE(endsWith(l[5], "breaks the open line"));
}

// The cases show how sizes are read. T20 is megabytes, T300 is kilobytes, T1000 falls back to
// 32768, and a trailing letter as in T500Ka does not change the size. Bare 29 is megabytes, 100
// and 699 are kilobytes, 700 and 0 fall back to 32768, 40000 is bytes and "2M" is megabytes.
TEST_F(Log, OptionSizes) {
  struct Case {
    const char* options;
    long maxSize;
  };
  const Case cases[] = {
      {"T1000", 32768},      {"T20", 20L * 1048576}, {"T300", 300L * 1024}, {"T500Ka", 500L * 1024},
      {"29", 29L * 1048576}, {"100", 100L * 1024},     {"699", 699L * 1024},  {"700", 32768},
      {"40000", 40000},      {"2M", 2L * 1048576},   {"0", 32768},
  };
  for (const Case& c : cases) {
    // Without a reset before each case, the size from an earlier case could carry into the next.
    logReset();
    logOptions(c.options);
    EXPECT_EQ(logMaxSize(), c.maxSize) << c.options;
  }
  logReset();
  EXPECT_EQ(logMaxSize(), LOG_DEFAULTMAX);
}

// Each case gives bits that must all be set and bits that must all be clear after its string is
// applied to an open log. The pairs show that a later letter overrides an earlier one: F then N, T
// then h, E then e. They also show that "!" before a letter undoes what that letter set. Unknown
// letters as in "xyzPp" set none of the checked bits.
TEST_F(Log, OptionFlagLetters) {
  struct Case {
    const char* options;
    unsigned set;
    unsigned clear;
  };
  const Case cases[] = {
      {"a", 0x50A, 0},
      {"t", 0x51A, LOG_NOFLUSH},
      {"t!t", 0, 0x80D1A},
      {"F", LOG_NOFLUSH, 0},
      {"FN", 0, LOG_NOFLUSH},
      {"Th", LOG_HUNDREDTHS, LOG_HMS},
      {"hT", LOG_HMS, LOG_HUNDREDTHS},
      {"E", LOG_EBCDIC, 0},
      {"Ee", 0, LOG_EBCDIC},
      {"dcSZqrsw", 0x108 | 0x100 | 0x80000 | 0x20000 | 0x800 | 0x400 | 0x4 | 0x2, 0},
      {"a!a", 0, 0x50A},
      {"xyzPp", 0, 0x50A},
  };
  for (const Case& c : cases) {
    logReset();
    ASSERT_EQ(logOpen(path("flags.log").c_str(), 0), 0);
    logOptions(c.options);
    // Masking and comparing with the whole set demands every bit of the set, not just one of them.
    EXPECT_EQ(logFlags & c.set, c.set) << c.options;
    EXPECT_EQ(logFlags & c.clear, 0u) << c.options;
    // No case apart from "f" may close the log; the open is done before the options are applied.
    EXPECT_TRUE(logFlags & LOG_OPEN) << c.options;
  }
  // "f" closes an open log at the end of the string.
  logOptions("f");
  EXPECT_FALSE(logFlags & LOG_OPEN);
  // The strings applied since the reset are remembered in order.
  EXPECT_STREQ(logOptionString(), "xyzPpf");
}

// The header is written before "C" is applied and must stay on the first line, with the cycling
// part of the file following it.
TEST_F(Log, RingStaysBoundedAndMarksPasses) {
  std::string file = path("ring.log");
  logOptions("40K");
  ASSERT_EQ(logOpen(file.c_str(), 1), 0);
  logPrintf("#header line\n");
  logOptions("C");
  // The file may grow past the maximum by up to LOG_SLACK before it wraps. The slack is the only
  // margin the peak size is allowed.
  const long limit = 40L * 1024 + LOG_SLACK;
  long largest = 0;
  for (int i = 0; i < 3000; ++i) {
    // Every seventh line begins with a message that has no newline, so some lines are built from
    // two messages while the ring wraps.
    if (i % 7 == 0)
      logPrintf("#partial %d ", i);  // lines built from several messages
    logPrintf("#line %05d %s\n", i, "....+....1....+....2....+....3....+....4....+....5....+....6");
    // The size is sampled after every write so the peak between two wraps is caught.
    long size = fileSize(file);
    largest = size > largest ? size : largest;
  }
  logClose();
  EXPECT_LE(largest, limit);
  EXPECT_GE(logCycleCount(), 3);

  std::vector<std::string> l = lines(slurp(file));
  ASSERT_GT(l.size(), 10u);
  // The ring starts after the header; each pass begins with its cycle line.
  EXPECT_TRUE(endsWith(l[0], "header line"));
  EXPECT_EQ(l[1], "");
  EXPECT_EQ(l[2], "");
  // Each pass opens with a cycle line stamped with A or B, giving the cycle number and the maximum
  // size.
  EXPECT_TRUE(std::regex_match(l[3], std::regex(R"([AB]\d\d/\d\d \d\d:\d\d Log file cycle \d+ on \w{3} \d+, \d{4}; Max size 40K)")))
      << l[3];
  // Lines in the ring start with the letter of the pass that wrote them. Finding both A and B
  // shows that a newer pass has overwritten part of an older one.
  int a = 0, b = 0, other = 0;
  for (std::size_t i = 4; i < l.size(); ++i) {
    if (l[i].empty()) continue;
    if (l[i][0] == 'A')
      ++a;
    else if (l[i][0] == 'B')
      ++b;
    else
      ++other;  // the one line where the newer pass stopped overwriting the older
  }
  EXPECT_GT(a, 0);
  EXPECT_GT(b, 0);
  EXPECT_LE(other, 1);
  EXPECT_NE(slurp(file).find("; Max size 40K\n"), std::string::npos);
}

TEST_F(Log, DebugLogWrapsAt500K) {
  // Pointing the documents folder at the scratch directory makes dbgLog place its file there.
  setenv("XDG_DOCUMENTS_DIR", dir_.c_str(), 1);
  ASSERT_EQ(dbgLog(1), 0);
  EXPECT_TRUE(dbgLogIsOn());
  std::string file = dbgLogPath();
  EXPECT_EQ(file, dir_ + "/korvex.log");
  EXPECT_EQ(logMaxSize(), 500L * 1024);
  // The debug log turns on LOG_HMS and the same 0x50A bits that the "a" option sets in the flag
  // test.
  EXPECT_EQ(logFlags & (LOG_HMS | 0x50A), LOG_HMS | 0x50A);
  logFlush();
  std::vector<std::string> head = lines(slurp(file));
  // Right after it opens, the debug log holds three lines: the opened line, the version line and
  // cycle 0. The cycle 0 line reads "Max log size" while the later cycle lines read "Max size".
  ASSERT_EQ(head.size(), 3u);
  EXPECT_TRUE(std::regex_match(head[2], std::regex(R"( \d\d:\d\d:\d\d Log file cycle 0 on \w{3} \d+, \d{4}; Max log size 500K)")))
      << head[2];
  std::string text(90, 'x');
  long largest = 0;
  // Each line holds 90 x's plus its number and the stamp, so the 15000 lines come to well over 1.4
  // million bytes. That is more than twice the 500K limit, which is enough to reach the two cycles
  // checked below.
  for (int i = 0; i < 15000; ++i) {
    logPrintf("#%d %s\n", i, text.c_str());
    // The size is sampled only on every 50th line, so the peak seen may fall short of the true
    // one.
    if (i % 50 == 0) {
      long size = fileSize(file);
      largest = size > largest ? size : largest;
    }
  }
  logFlush();
  EXPECT_LE(largest, 500L * 1024 + LOG_SLACK);
  EXPECT_GE(logCycleCount(), 2);
  std::vector<std::string> l = lines(slurp(file));
  ASSERT_GT(l.size(), 5u);
  EXPECT_TRUE(std::regex_match(l[0], std::regex(R"( \d\d:\d\d:\d\d Log file korvex.log opened)"))) << l[0];
  EXPECT_TRUE(endsWith(l[1], "Version 0.1 Build 0 Revision 0")) << l[1];
  EXPECT_EQ(l[2], "");
  EXPECT_TRUE(std::regex_match(l[3], std::regex(R"([AB]\d\d:\d\d:\d\d Log file cycle \d+ on \w{3} \d+, \d{4}; Max size 500K)")))
      << l[3];
  dbgLog(0);
  EXPECT_FALSE(dbgLogIsOn());
  // Turning the debug log off also closes the log.
  EXPECT_FALSE(logFlags & LOG_OPEN);
  unsetenv("XDG_DOCUMENTS_DIR");
}

// Without a documents folder the log goes to the per-user folder, made
// (private) when it is missing, as on a fresh account; where that cannot
// be made, the current directory.
TEST_F(Log, DebugLogMakesTheMissingPerUserFolder) {
  // Saves and clears the four variables that steer where the log goes, then puts back on exit
  // those that were set and unsets the rest. The values are copied into strings because a pointer
  // from getenv may not survive a later setenv.
  struct EnvGuard {
    std::vector<std::pair<const char*, const char*>> saved;
    std::vector<std::string> values;
    EnvGuard() {
      for (const char* n : {"HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR", "KORVEX"}) {
        const char* v = std::getenv(n);
        values.push_back(v ? v : "");
        saved.push_back({n, v ? "set" : nullptr});
        unsetenv(n);
      }
    }
    ~EnvGuard() {
      for (size_t i = 0; i < saved.size(); ++i)
        saved[i].second ? setenv(saved[i].first, values[i].c_str(), 1) : unsetenv(saved[i].first);
    }
  } guard;
  setenv("HOME", dir_.c_str(), 1);
  // Boxes are recorded from here on, so the check below can show that making the folder raised no
  // message.
  headlessReset();
  headlessEchoBoxes(false);

  ASSERT_EQ(dbgLog(1), 0);
  // With only HOME set, the log goes under HOME/.config in a folder of its own.
  EXPECT_EQ(std::string(dbgLogPath()), dir_ + "/.config/korvex/korvex.log");
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "/.config/korvex").c_str(), &st), 0);
  // The folder that was made must be private: owner read, write and search only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  dbgLog(0);
  // The message after << is evaluated only when the expectation fails, so the [0] index is reached
  // only when a box exists.
  EXPECT_TRUE(headlessBoxes().empty()) << headlessBoxes()[0].text;

  // A home that is a file: no folder can be made under it.
  std::ofstream(path("plainfile")) << "x";
  // A HOME that is a plain file cannot hold a folder, so the path falls back to the current
  // directory.
  setenv("HOME", path("plainfile").c_str(), 1);
  char cwd[PLAT_PATHBUF];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(dbgLogPath()), std::string(cwd) + "/korvex.log");
}

// A 30-byte block prints as hex with 24 bytes per line: six 4-byte words, then the bytes in
// quotes. The second line starts at offset 0x18 = 24.
TEST_F(Log, DumpShortTextBlockIsHex) {
  const char text[] = "abcdefghijklmnopqrstuvwxyz0123";  // 30 bytes
  std::vector<std::string> l = dumpLines(path("d30.log"), text, 30);
  ASSERT_EQ(l.size(), 3u);  // two hex lines and the closing empty line
  EXPECT_TRUE(endsWith(l[0], " 000000 : 61626364 65666768 696A6B6C 6D6E6F70 71727374 75767778 "
                             "'abcdefghijklmnopqrstuvwx'"))
      << l[0];
  // A short last line is padded to the same text column. The 13 hex characters plus 40 spaces plus
  // one space make 54, equal to six words of nine characters on the full line.
  EXPECT_TRUE(endsWith(l[1], " 000018 : 797A3031 3233" + std::string(40, ' ') + " 'yz0123'")) << l[1];
  EXPECT_EQ(l[2], "");
}

// An 81-byte printable block prints as text lines of 80 under a ruler, numbered from 1. The tab
// and the backslash are escaped as \t and \\.
TEST_F(Log, DumpLongTextBlockIsText) {
  std::string text;
  for (int i = 0; i < 81; ++i) text += static_cast<char>('a' + i % 26);
  text[5] = '\t';
  text[6] = '\\';
  std::vector<std::string> l = dumpLines(path("d81.log"), text.data(), 81);
  ASSERT_EQ(l.size(), 4u);
  EXPECT_TRUE(endsWith(l[0], "        ....+....1....+....2....+....3....+....4....+....5....+....6....+....7....+....8"));
  EXPECT_TRUE(endsWith(l[1], "    1 : abcde\\t\\\\hijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzab :"))
      << l[1];
  // The 81st byte is 'a' + 80 % 26 = 'c', alone on a line numbered 81.
  EXPECT_TRUE(endsWith(l[2], "   81 : c :")) << l[2];
}

// After the first hex line, the run of equal words is folded into one line ending at the last
// offset, 0xC7 = 199.
TEST_F(Log, DumpZeroRunSameAsLastWord) {
  std::vector<unsigned char> zeros(200, 0);
  std::vector<std::string> l = dumpLines(path("d200.log"), zeros.data(), 200);
  ASSERT_EQ(l.size(), 3u);
  EXPECT_TRUE(endsWith(l[0], " 000000 : 00000000 00000000 00000000 00000000 00000000 00000000 "
                             "'........................'"));
  EXPECT_TRUE(endsWith(l[1], " 000018 :  thru 0000C7 same as last word")) << l[1];
}

// The text lines numbered 81 to 240 repeat the first one and fold into one "same as last" line.
// The byte at offset 300 lies in the line from 240 to 319, so hex starts at 0xF0 = 240.
TEST_F(Log, DumpRepeatedTextLinesAndLateBinary) {
  std::string text(400, 'x');
  text[300] = '\x01';  // binary byte in the fourth 80-byte line
  std::vector<std::string> l = dumpLines(path("dmix.log"), text.data(), 400);
  ASSERT_GE(l.size(), 4u);
  EXPECT_TRUE(endsWith(l[1], "    1 : " + std::string(80, 'x') + " :"));
  EXPECT_TRUE(endsWith(l[2], "   81 :  thru   240 same as last")) << l[2];
  // The hex part starts at the line holding the binary byte.
  EXPECT_TRUE(endsWith(l[3], " 0000F0 : 78787878 78787878 78787878 78787878 78787878 78787878 "
                             "'xxxxxxxxxxxxxxxxxxxxxxxx'"))
      << l[3];

  // A binary byte early on makes the whole block hex.
  text[300] = 'x';
  text[100] = '\x02';
  // The 0x02 at offset 100 lies in the second 80-byte line, and then the whole dump is hex from
  // offset 0.
  l = dumpLines(path("dearly.log"), text.data(), 400);
  EXPECT_TRUE(endsWith(l[0], "'xxxxxxxxxxxxxxxxxxxxxxxx'")) << l[0];
  EXPECT_NE(l[0].find(" 000000 : "), std::string::npos);
}

TEST_F(Log, DumpTitlesNullAndEbcdic) {
  std::string file = path("dtitle.log");
  ASSERT_EQ(logOpen(file.c_str(), 0), 0);
  // The "#" title gets a time stamp. A null address with a length writes a title and a "<NULL>
  // memory address" line instead of the bytes.
  logDump("#ZENBUF", nullptr, 12);
  logOptions("E");
  const unsigned char ebc[] = {0xC1, 0xC2, 0x40, 0xF1};
  // With "E" on, the title is marked EBCDIC and the quoted text column is translated as the
  // expectation shows. A title without "#" is aligned, not stamped.
  logDump("reply", ebc, 4);
  logClose();
  std::vector<std::string> l = lines(slurp(file));
  ASSERT_EQ(l.size(), 5u);
  EXPECT_TRUE(std::regex_match(l[0], std::regex(R"( \d\d/\d\d \d\d:\d\d ---- ZENBUF len=12  ----)"))) << l[0];
  EXPECT_TRUE(endsWith(l[1], "<NULL> memory address"));
  EXPECT_TRUE(endsWith(l[2], "---- reply len=4 EBCDIC ----")) << l[2];
  EXPECT_EQ(l[2][0], ' ');  // aligned, not time-stamped
  // The four bytes take 8 hex characters, and 45 spaces pad them to the same 54-column text
  // position as a full line.
  EXPECT_TRUE(endsWith(l[3], " 000000 : C1C240F1" + std::string(45, ' ') + " 'AB 1'")) << l[3];
}

TEST_F(Log, NameExpansion) {
  std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", dir_.c_str(), 1);
  // "~/" expands to HOME and "$$$" to the process id.
  ASSERT_EQ(logOpen("~/t$$$.log", 0), 0);
  logClose();
  EXPECT_EQ(std::string(logFileName()), dir_ + "/t" + std::to_string(getpid()) + ".log");
  EXPECT_GE(fileSize(logFileName()), 0);

  logReset();
  // "~" followed directly by a name still gets a separator after HOME. "$$D" expands to eight
  // digits starting with 20.
  ASSERT_EQ(logOpen("~d$$D.log", 0), 0);
  logClose();
  EXPECT_TRUE(std::regex_match(std::string(logFileName()), std::regex(dir_ + R"(/d20\d{6}\.log)"))) << logFileName();

  logReset();
  unsetenv("HOME");
  setenv("ZENROOT", dir_.c_str(), 1);
  // With HOME unset, ZENROOT stands in for "~". "$$t" expands to twelve digits starting with 20.
  ASSERT_EQ(logOpen("~z$$t.log", 0), 0);
  logClose();
  EXPECT_TRUE(std::regex_match(std::string(logFileName()), std::regex(dir_ + R"(/z20\d{10}\.log)"))) << logFileName();
  unsetenv("ZENROOT");

  // The "o" option fixes the name; later opens keep it.
  logReset();
  std::string fixed = dir_ + "/fixed.log";
  // The comma separates a second option, so "a" is applied along with the fixed name.
  logOptions(("o=" + fixed + ",a").c_str());
  EXPECT_EQ(logFlags & 0x50A, 0x50Au);
  ASSERT_EQ(logOpen(path("other.log").c_str(), 0), 0);
  logClose();
  EXPECT_EQ(std::string(logFileName()), fixed);
  // The name passed to logOpen is ignored while a name is fixed, so other.log is never made.
  EXPECT_LT(fileSize(path("other.log")), 0);
  setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(Log, RotateKeepsOldFiles) {
  std::string file = path("rot.log");
  // With "K", each open moves the previous file to .1.log and that one to .2.log. The suffix is
  // added after the full name, so rot.log becomes rot.log.1.log.
  logOptions("K");
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(logOpen(file.c_str(), 0), 0);
    logPrintf("#run %d\n", i);
    logClose();
  }
  EXPECT_NE(slurp(file).find("run 2"), std::string::npos);
  EXPECT_NE(slurp(file + ".1.log").find("run 1"), std::string::npos);
  EXPECT_NE(slurp(file + ".2.log").find("run 0"), std::string::npos);
}

TEST_F(Log, OpenFailureReturnsError) {
  // Opening in a folder that does not exist returns a negative value, leaves the log closed, and
  // later writes return 0.
  EXPECT_LT(logOpen(path("no/such/dir/x.log").c_str(), 0), 0);
  EXPECT_FALSE(logFlags & LOG_OPEN);
  EXPECT_EQ(logPrintf("#dropped\n"), 0);
}

TEST_F(Log, KeepWholeLogFromEnvironment) {
  // The variable only has to be set while the options are applied. It makes the size at least
  // 524288000 (500 x 1048576) and leaves flushing on despite "F".
  setenv("COB_SET_TRACE", "Yes", 1);
  logOptions("KF");
  unsetenv("COB_SET_TRACE");
  EXPECT_GE(logMaxSize(), 524288000L);
  EXPECT_FALSE(logFlags & LOG_NOFLUSH);
  std::string file = path("whole.log");
  std::ofstream(file) << "old contents\n";
  ASSERT_EQ(logOpen(file.c_str(), 0), 0);
  EXPECT_TRUE(logFlags & LOG_APPEND);
  logPrintf("#new\n");
  logClose();
  // The old contents are gone even with LOG_APPEND set, and "K" makes no rotated copy.
  EXPECT_EQ(slurp(file).find("old contents"), std::string::npos);
  EXPECT_LT(fileSize(file + ".1.log"), 0);  // rotation is off with a whole log
}

TEST_F(Log, RunawayLogIsClosed) {
  std::string file = path("runaway.log");
  // The loop stops as soon as the log closes itself. The 60000 writes of about 2000 bytes cap the
  // run at roughly 120 MB if it never does.
  logOptions("A32K");  // appended files cannot cycle, so they grow
  ASSERT_EQ(logOpen(file.c_str(), 0), 0);
  std::string block(2000, 'r');
  int i = 0;
  while ((logFlags & LOG_OPEN) && i < 60000) logPrintf("#%s\n", block.c_str()), ++i;
  EXPECT_FALSE(logFlags & LOG_OPEN);
  long size = fileSize(file);
  EXPECT_GE(size, LOG_RUNAWAY);
  EXPECT_LE(size, LOG_RUNAWAY + 4096);
  std::ifstream in(file, std::ios::binary);
  // The last 40 bytes are enough to hold the 31-character error text the log ends with.
  in.seekg(size - 40);
  std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(endsWith(tail, "\n\nERROR: Log file run away!!!\n\n"));
  unlink(file.c_str());
}

// The log keeps what the user did: readable by the user alone, a file an
// older version left readable by others included. Typed keys are traced
// only with the key-trace bit (option "k"), which outlives a close.
TEST_F(Log, FileIsTheUsersAloneAndKeysNeedTheirBit) {
  const std::string fresh = path("fresh.log"), old = path("old.log");
  ASSERT_EQ(logOpen(fresh.c_str(), 0), 0);
  struct stat st {};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  // A newly made log is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(logKeysOn());
  logClose();

  std::ofstream(old) << "earlier\n";
  // The existing file is made readable by others first, to show that opening it tightens the mode
  // to 0600.
  ASSERT_EQ(chmod(old.c_str(), 0644), 0);
  logOptions("Ak");
  ASSERT_EQ(logOpen(old.c_str(), 0), 0);
  ASSERT_EQ(stat(old.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(logKeysOn());
  logClose();
  EXPECT_FALSE(logKeysOn()) << "nothing is traced while closed";
  // logKeysOn needs both an open log and the LOG_KEYS bit. The bit itself survives the close until
  // logSetKeyTrace(false) clears it.
  EXPECT_TRUE(logFlags & LOG_KEYS);
  logSetKeyTrace(false);
  ASSERT_EQ(logOpen(old.c_str(), 0), 0);
  EXPECT_FALSE(logKeysOn());
  // rfind from position 0 tests that the file still begins with the earlier text.
  EXPECT_EQ(slurp(old).rfind("earlier\n", 0), 0u) << "appended, not replaced";
}
