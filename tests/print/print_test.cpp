// Printing against a real spooler: a private cupsd whose queue writes every
// job to a file, and parallel ports as files and FIFOs. The text layout is
// checked on the laid-out pages themselves.
#include "common/log.h"
#include "common/profile.h"
#include "core/cuscr.h"
#include "core/cuview.h"
#include "mcs/msr.h"
#include "plat/headless/headless.h"
#include "print/prnt.h"
#include "session/child.h"
#include "support/kvxtest.h"
#include "support/servers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

std::string fileText(const std::string& path) {
    const std::vector<uint8_t> b = kvxtest::readFile(path);
    return std::string(b.begin(), b.end());
}

class PrintTest : public testing::Test {
protected:
    void SetUp() override {
        headlessReset();
        headlessEchoBoxes(false);
        dir = kvxtest::scratchDir("print-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        cfgSetFile((dir + "/korvex.ini").c_str());
        ASSERT_EQ(logOpen((dir + "/trace.log").c_str(), 0), 0);
    }
    void TearDown() override {
        if (cuAuxActive()) cuAuxOff();
        PrntSetSpoolOps(nullptr);
        logClose();
    }
    // The spooler every job of this process goes to.
    void startSpooler() {
        ASSERT_TRUE(kvxtest::startCupsServer(cups)) << cups.error;
        setenv("CUPS_SERVER", cups.address.c_str(), 1);
        unsetenv("PRINTER");
        unsetenv("LPDEST");
    }
    void mode(const char* m) { cfgSetString("Hosts", "Print Mode", m); }
    int write(const std::string& s) {
        return cuAuxWrite(nullptr, reinterpret_cast<const uint8_t*>(s.data()), int(s.size()));
    }
    std::string queueAfter(int jobs) {
        std::string error;
        EXPECT_TRUE(kvxtest::waitCupsJobsEnded(cups, jobs, &error)) << error;
        return fileText(cups.output);
    }
    std::string trace() {
        logFlush();
        return fileText(dir + "/trace.log");
    }
    bool boxShown(const std::string& text) {
        for (const HeadlessBox& b : headlessBoxes())
            if (b.text.find(text) != std::string::npos) return true;
        return false;
    }

    std::string dir;
    kvxtest::CupsServer cups;
};

// Raw mode: the host's bytes, controls and all, reach the printer unchanged,
// however many pieces they take.
TEST_F(PrintTest, RawModeSendsTheBytesUnchanged) {
    startSpooler();
    mode("raw");
    std::string data;
    for (int i = 0; i < 700; ++i) data += char(i * 7 + 1);
    data += std::string("\r\n\f\x1b" "E\0end", 8);
    ASSERT_NE(cuAuxOn(), 0);
    EXPECT_EQ(write(data.substr(0, 300)), 300);
    EXPECT_EQ(write(data.substr(300)), int(data.size()) - 300);
    cuAuxOff();
    EXPECT_EQ(queueAfter(1), data);
    EXPECT_NE(trace().find("cuAuxOn: Print Mode = Windows raw"), std::string::npos);
    EXPECT_TRUE(headlessBoxes().empty());
}

// In text mode, PostScript behind blanks is recognised and passed through;
// ordinary text is laid out into pages.
TEST_F(PrintTest, PostScriptAfterBlanksGoesRawTextIsLaidOut) {
    startSpooler();
    mode("");
    const std::string ps = " \r\n\t %!PS-Adobe-3.0\n%%Pages: 1\nshowpage\n";
    ASSERT_NE(cuAuxOn(), 0);
    EXPECT_EQ(write(ps), int(ps.size()));
    cuAuxOff();
    EXPECT_EQ(queueAfter(1), ps);
    EXPECT_NE(trace().find("PostScript disabled"), std::string::npos);

    ASSERT_NE(cuAuxOn(), 0);
    const std::string text = "%!PS-Adob\r\nnext\tcol\fpage two\r\n";
    EXPECT_EQ(write(text), int(text.size()));
    cuAuxOff();
    EXPECT_EQ(queueAfter(2), "%!PS-Adob\nnext    col\n\fpage two\n\f");
}

// The kind of a job is decided once its first non-blank bytes are known,
// however the host cut the data into writes: a job that starts with a line
// end of its own, written apart, is still PostScript.
struct KindCase {
    const char* name;
    const char* mode;
    std::vector<std::string> writes;
    const char* queued;     // what the printer gets
};
class JobKind : public PrintTest, public testing::WithParamInterface<KindCase> {};

TEST_P(JobKind, DecidedOnTheFirstNonBlankBytes) {
    const KindCase& c = GetParam();
    startSpooler();
    mode(c.mode);
    ASSERT_NE(cuAuxOn(), 0);
    for (const std::string& w : c.writes) EXPECT_EQ(write(w), int(w.size()));
    cuAuxOff();
    EXPECT_EQ(queueAfter(1), c.queued);
    EXPECT_TRUE(headlessBoxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Writes, JobKind,
    testing::Values(
        KindCase{"LineEndApart", "", {"\r", "\n", "%!PS-Adobe-3.0\nshowpage\n"}, "\r\n%!PS-Adobe-3.0\nshowpage\n"},
        KindCase{"MagicCut", "", {" \r\n%!PS", "-Ado", "be-3.0\n"}, " \r\n%!PS-Adobe-3.0\n"},
        KindCase{"RawModeToo", "RAW", {"\r\n", "%!PS-Adobe-3.0\n"}, "\r\n%!PS-Adobe-3.0\n"},
        KindCase{"TextAfterALineEnd", "", {"\r\n", "%!no\r\n"}, "\n%!no\n\f"},
        KindCase{"OnlyBlanksThenOff", "", {"\r\n", "\r\n"}, "\f"}),
    [](const testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

// The glyphs each text line of a PDF shows ("<hex> Tj", two bytes a
// glyph), in order.
std::vector<std::vector<std::string>> pdfLineGlyphs(const std::string& pdf) {
    std::vector<std::vector<std::string>> lines;
    for (size_t at = pdf.find("> Tj"); at != std::string::npos; at = pdf.find("> Tj", at + 1)) {
        const size_t open = pdf.rfind('<', at);
        if (open == std::string::npos) break;
        const std::string hex = pdf.substr(open + 1, at - open - 1);
        std::vector<std::string> glyphs;
        for (size_t i = 0; i + 4 <= hex.size(); i += 4) glyphs.push_back(hex.substr(i, 4));
        lines.push_back(glyphs);
    }
    return lines;
}

// Without a display a text job goes to the spooler as UTF-8: a printer
// that sets text itself (here the spooler's own text-to-PDF filter) prints
// every character. Its PDF names glyphs without their characters, so the
// lines are checked glyph by glyph: every character has its glyph, the
// same letter the same glyph.
TEST_F(PrintTest, TextJobsReachAPdfPrinterWhole) {
    cups.pdf = true;
    startSpooler();
    mode("");
    ASSERT_NE(cuAuxOn(), 0);
    const std::string text = "Gr\xfc\xdf" "e caf\xe9 \xbd\r\nnext line\r\n";
    EXPECT_EQ(write(text), int(text.size()));
    cuAuxOff();
    const std::string pdf = queueAfter(1);
    ASSERT_EQ(pdf.rfind("%PDF", 0), 0u);
    const auto lines = pdfLineGlyphs(pdf);
    ASSERT_EQ(lines.size(), 2u) << pdf;
    ASSERT_EQ(lines[0].size(), 12u) << "Gr\u00fc\u00dfe caf\u00e9 \u00bd";
    ASSERT_EQ(lines[1].size(), 9u) << "next line";
    const auto& a = lines[0];
    const auto& b = lines[1];
    EXPECT_EQ(a[4], b[1]);      // e
    EXPECT_EQ(a[5], b[4]);      // the blank
    EXPECT_EQ(a[5], a[10]);
    // u, sharp s, e acute, one half: glyphs of their own.
    const std::set<std::string> national = {a[2], a[3], a[9], a[11]};
    EXPECT_EQ(national.size(), 4u);
    for (const std::string& g : b) EXPECT_EQ(national.count(g), 0u) << g;
}

// The timeout ends a job the host never closed: the frame's timer 1 fires,
// the job goes to the printer, and the next data starts a new job.
PResult frameProc(PWnd wnd, uint32_t msg, PWParam wp, PLParam) {
    if (msg == PM_TIMER) msrTimer(wnd, uintptr_t(wp));
    return 0;
}

TEST_F(PrintTest, PrintTimeoutEndsTheJob) {
    startSpooler();
    mode("RAW");
    cfgSetString("Hosts", "Print Timeout", "30");
    PWnd frame = platCreateWindow(PWndCreate{PWndKind::Frame, 0, "", {0, 0, 800, 600}, 0, frameProc});
    PWnd client = platCreateWindow(PWndCreate{PWndKind::MdiClient, frame, "", {0, 0, 800, 600}, PWS_VISIBLE, nullptr});
    cuSetMdiClient(client);
    ASSERT_NE(cuAuxOn(), 0);
    EXPECT_EQ(write("never closed"), 12);
    headlessAdvanceClock(29000);
    platPump(0);
    EXPECT_TRUE(cuAuxActive());
    headlessAdvanceClock(1500);
    for (int i = 0; i < 10 && cuAuxActive(); ++i) platPump(10);
    EXPECT_FALSE(cuAuxActive());
    EXPECT_EQ(queueAfter(1), "never closed");
    cuSetMdiClient(0);
    EXPECT_TRUE(headlessBoxes().empty());
}

// Without a timer for the timeout the user is warned; cancel prints on
// without one.
TEST_F(PrintTest, NoTimerForTheTimeoutWarns) {
    startSpooler();
    mode("RAW");
    cfgSetString("Hosts", "Print Timeout", "5");
    cuSetMdiClient(0);
    ASSERT_NE(cuAuxOn(), 0);
    EXPECT_EQ(write("a"), 1);
    EXPECT_EQ(write("b"), 1);
    cuAuxOff();
    ASSERT_EQ(headlessBoxes().size(), 1u);
    EXPECT_EQ(headlessBoxes()[0].text, "No free timers to initialize printer time-out!");
    EXPECT_EQ(headlessBoxes()[0].caption, "Print Warning");
    EXPECT_EQ(queueAfter(1), "ab");
}

// Port modes write to the configured path; a FIFO read by the printer's
// side gets the bytes, mapped only in the text port modes.
TEST_F(PrintTest, PortModesWriteIntoAFifo) {
    const std::string fifo = dir + "/lpt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    cfgSetString("Options", "LPT2", fifo.c_str());
    mode("lpt2raw");
    ASSERT_NE(cuAuxOn(), 0);
    std::string data("\x1b(s0p\0\xff\r\n", 10);
    EXPECT_EQ(write(data), int(data.size()));
    cuAuxOff();
    char buf[64];
    ssize_t n = read(reader, buf, sizeof buf);
    ASSERT_EQ(n, ssize_t(data.size()));
    EXPECT_EQ(std::string(buf, size_t(n)), data);
    close(reader);
    EXPECT_NE(trace().find("fwrite directly to port"), std::string::npos);
    EXPECT_TRUE(headlessBoxes().empty());
}

// The national map ("AUX1 Printer Map") applies in the text port modes to
// bytes from "!" up, and not at all in the raw ones or when switched off.
int32_t swapCase(int32_t c) { return std::isalpha(c) ? (c ^ 0x20) : c == '!' ? '?' : c; }

struct MapCase {
    const char* mode;
    const char* map;
    const char* printed;
};
class PortMapTest : public PrintTest, public testing::WithParamInterface<MapCase> {};

TEST_P(PortMapTest, MapsAsTheModeSays) {
    static CuViewOps view;
    view = cuView();
    view.unixToWin = swapCase;
    cuSetView(&view);
    const std::string path = dir + "/port";
    ASSERT_EQ(close(open(path.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    cfgSetString("Options", "LPT1", path.c_str());
    mode(GetParam().mode);
    cfgSetString("Lang", "AUX1 Printer Map", GetParam().map);
    ASSERT_NE(cuAuxOn(), 0);
    EXPECT_EQ(write("Ab c!\r\n"), 7);
    cuAuxOff();
    cuSetView(nullptr);
    EXPECT_EQ(fileText(path), GetParam().printed);
}
INSTANTIATE_TEST_SUITE_P(Modes, PortMapTest,
                         testing::Values(MapCase{"LPT1", "", "aB C?\r\n"}, MapCase{"LPT1RAW", "", "Ab c!\r\n"},
                                         MapCase{"LPT1", "Off", "Ab c!\r\n"}),
                         [](const auto& i) { return std::string(i.param.mode) + (*i.param.map ? "MapOff" : ""); });

// A port that takes no data for a while leaves the message loop running:
// here the printer's side reads only when a timer of the loop fires, and
// host data that comes meanwhile prints behind what waits.
int drainFd = -1;
std::string drained;
bool nestedSent = false;
PResult drainProc(PWnd, uint32_t msg, PWParam, PLParam) {
    if (msg != PM_TIMER) return 0;
    if (!nestedSent) {
        nestedSent = true;
        EXPECT_EQ(cuAuxWrite(nullptr, reinterpret_cast<const uint8_t*>("TAIL"), 4), 4);
    }
    char buf[65536];
    ssize_t n;
    while ((n = read(drainFd, buf, sizeof buf)) > 0) drained.append(buf, size_t(n));
    return 0;
}

TEST_F(PrintTest, SlowPortKeepsTheLoopRunning) {
    const std::string fifo = dir + "/slow";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    drainFd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(drainFd, 0);
    drained.clear();
    nestedSent = false;
    cfgSetString("Options", "LPT1", fifo.c_str());
    mode("LPT1RAW");
    PWnd printerSide = platCreateWindow(PWndCreate{PWndKind::Popup, 0, "", {0, 0, 1, 1}, 0, drainProc});
    ASSERT_NE(platSetTimer(printerSide, 7, 1), 0u);
    std::string data;
    for (int i = 0; i < 300000; ++i) data += char('a' + i % 26);
    ASSERT_NE(cuAuxOn(), 0);
    EXPECT_EQ(write(data), int(data.size()));
    cuAuxOff();
    platKillTimer(printerSide, 7);
    char buf[65536];
    ssize_t n;
    while ((n = read(drainFd, buf, sizeof buf)) > 0) drained.append(buf, size_t(n));
    close(drainFd);
    EXPECT_TRUE(nestedSent);
    ASSERT_EQ(drained.size(), data.size() + 4);
    EXPECT_TRUE(drained == data + "TAIL");
}

// A port that never takes the data: the print timeout ends the job while
// the write waits.
PResult clockProc(PWnd, uint32_t msg, PWParam, PLParam) {
    if (msg == PM_TIMER) headlessAdvanceClock(1500);
    return 0;
}

TEST_F(PrintTest, StuckPortEndsAtTheTimeout) {
    const std::string fifo = dir + "/stuck";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    cfgSetString("Options", "LPT1", fifo.c_str());
    cfgSetString("Hosts", "Print Timeout", "1");
    mode("LPT1RAW");
    PWnd frame = platCreateWindow(PWndCreate{PWndKind::Frame, 0, "", {0, 0, 800, 600}, 0, frameProc});
    PWnd client = platCreateWindow(PWndCreate{PWndKind::MdiClient, frame, "", {0, 0, 800, 600}, PWS_VISIBLE, nullptr});
    cuSetMdiClient(client);
    PWnd clock = platCreateWindow(PWndCreate{PWndKind::Popup, 0, "", {0, 0, 1, 1}, 0, clockProc});
    ASSERT_NE(platSetTimer(clock, 8, 1), 0u);
    ASSERT_NE(cuAuxOn(), 0);
    EXPECT_EQ(write(std::string(300000, 'z')), -1);
    EXPECT_FALSE(cuAuxActive());
    platKillTimer(clock, 8);
    cuSetMdiClient(0);
    close(reader);
}

// A port that cannot be opened (missing, or a FIFO nobody reads) ends the
// start with the port's message.
TEST_F(PrintTest, UnopenablePortGivesItsMessage) {
    const std::string fifo = dir + "/noreader";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cfgSetString("Options", "LPT1", (dir + "/missing/lp0").c_str());
    cfgSetString("Options", "LPT2", fifo.c_str());
    mode("LPT1");
    EXPECT_EQ(cuAuxOn(), 0);
    mode("LPT2");
    EXPECT_EQ(cuAuxOn(), 0);
    EXPECT_FALSE(cuAuxActive());
    ASSERT_EQ(headlessBoxes().size(), 2u);
    EXPECT_EQ(headlessBoxes()[0].text, "Failed to open port LPT1 for printing");
    EXPECT_EQ(headlessBoxes()[1].text, "Failed to open port LPT2 for printing");
}

// A second start while a job runs only beeps; a spooler without a default
// destination gives the device message.
TEST_F(PrintTest, SecondStartBeepsNoPrinterGivesItsMessage) {
    const std::string path = dir + "/port";
    ASSERT_EQ(close(open(path.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    cfgSetString("Options", "LPT1", path.c_str());
    mode("LPT1");
    ASSERT_NE(cuAuxOn(), 0);
    EXPECT_EQ(cuAuxOn(), 0);
    EXPECT_EQ(headlessSounds().size(), 1u);
    cuAuxOff();

    setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(kvxtest::freeLocalPort())).c_str(), 1);
    mode("");
    EXPECT_EQ(cuAuxOn(), 0);
    EXPECT_TRUE(boxShown("Cannot get printer device context"));
}

// -- the text layout, on the pages themselves ---------------------------------

std::vector<PrntPage> pages;
constexpr PrntMetrics kMetrics = {10, 20, 4, 16, 800, 240, 10, "Test"};  // 240 / 24 - 1 = 9 lines a page

int recOpen(PPrintSetup*, bool, PrntMetrics* m, char* name, int size) {
    *m = kMetrics;
    std::snprintf(name, size_t(size), "recorder");
    return 1;
}
int recStart(const char*, int32_t kind) { return kind == PRNT_JOB_TEXT ? 1 : 0; }
int recRaw(const uint8_t*, int) { return -1; }
int recPage(const PrntPage& p, const PrntMetrics&) {
    pages.push_back(p);
    return 1;
}
int recEnd() { return 1; }
void recClose() {}
int32_t recWidth(const PrntMetrics& m, const char*, int n) { return m.charWidth * n; }
unsigned long recError() { return 0; }
int recFonts(PPrintFace*, int, bool* canScale) {
    *canScale = false;
    return 0;
}
int32_t recFaceWidth(const char*, int32_t, int32_t) { return 0; }
int recSetFont(const char*, int32_t, int32_t, PrntMetrics*) { return 0; }
constexpr PrntSpoolOps kRecorder = {recOpen,  recStart, recRaw,       recPage,   recEnd,    recClose,
                                    recWidth, recError, recFonts, recFaceWidth, recSetFont};

struct Placed {
    int page, line, x, y;
    std::string text;
};

class LayoutTest : public PrintTest {
protected:
    void SetUp() override {
        PrintTest::SetUp();
        pages.clear();
        PrntSetSpoolOps(&kRecorder);
        mode("");
    }
    std::vector<Placed> print(const std::string& text) {
        EXPECT_NE(cuAuxOn(), 0);
        EXPECT_EQ(write(text), int(text.size()));
        cuAuxOff();
        std::vector<Placed> out;
        for (size_t p = 0; p < pages.size(); ++p)
            for (const PrntItem& i : pages[p].items) out.push_back({int(p), i.line, i.x, i.y, i.text});
        return out;
    }
};

void expectPlaced(const std::vector<Placed>& got, const std::vector<Placed>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].text, want[i].text) << i;
        EXPECT_EQ(got[i].page, want[i].page) << got[i].text;
        EXPECT_EQ(got[i].line, want[i].line) << got[i].text;
        EXPECT_EQ(got[i].x, want[i].x) << got[i].text;
        EXPECT_EQ(got[i].y, want[i].line * 24 + 16) << got[i].text;  // baseline of the line
    }
}

// CR LF starts the next line at its start; a lone LF goes down keeping x; a
// lone CR overprints; FF ends the page; a tab goes to the next 8-column stop.
TEST_F(LayoutTest, LineControlsPlaceTheText) {
    expectPlaced(print("AB\r\nCD\nEF\rX\fGH\tI"), {
                                                       {0, 0, 0, 0, "AB"},
                                                       {0, 1, 0, 0, "CD"},
                                                       {0, 2, 20, 0, "EF"},
                                                       {0, 2, 0, 0, "X"},
                                                       {1, 0, 0, 0, "GH"},
                                                       {1, 0, 80, 0, "I"},
                                                   });
}

// A CR at the end of one write and the LF at the start of the next still
// make one new line.
TEST_F(LayoutTest, CrLfSplitOverWrites) {
    ASSERT_NE(cuAuxOn(), 0);
    EXPECT_EQ(write("one\r"), 4);
    EXPECT_EQ(write("\ntwo"), 4);
    cuAuxOff();
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].items.size(), 2u);
    EXPECT_EQ(pages[0].items[1].line, 1);
    EXPECT_EQ(pages[0].items[1].x, 0);
}

// Past the page length a new page starts, unless "Generate FF" is off: then
// the lines go on down the same page.
TEST_F(LayoutTest, GenerateFFDecidesPageBreaks) {
    std::string text;
    for (int i = 0; i < 12; ++i) text += "L" + std::to_string(i) + "\r\n";
    std::vector<Placed> on = print(text);
    ASSERT_EQ(on.size(), 12u);
    EXPECT_EQ(on[9].page, 0);
    EXPECT_EQ(on[9].line, 9);
    EXPECT_EQ(on[10].page, 1);
    EXPECT_EQ(on[10].line, 0);
    EXPECT_EQ(pages.size(), 2u);

    pages.clear();
    cfgSetString("Hosts", "Generate FF", "off");
    std::vector<Placed> off = print(text);
    ASSERT_EQ(off.size(), 12u);
    EXPECT_EQ(pages.size(), 1u);
    EXPECT_EQ(off[11].line, 11);
    EXPECT_EQ(off[11].y, 11 * 24 + 16);
}

// A piece longer than the piece buffer goes on at the x where the last one
// ended.
TEST_F(LayoutTest, LongLinesContinueWhereThePieceEnded) {
    const std::string line(300, 'x');
    std::vector<Placed> got = print(line + "\r\n");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text.size(), 255u);
    EXPECT_EQ(got[1].x, 255 * 10);
    EXPECT_EQ(got[1].line, 0);
}

// A job longer than a page can hold (no "Generate FF", no form feeds)
// goes on on a new page: every line is printed, and no box says otherwise.
TEST_F(LayoutTest, NoLineIsLostWhenAPageIsFull) {
    cfgSetString("Hosts", "Generate FF", "off");
    std::string text;
    constexpr int kLines = 20000;
    for (int i = 0; i < kLines; ++i) text += "L" + std::to_string(i) + "\r\n";
    std::vector<Placed> got = print(text);
    ASSERT_EQ(got.size(), size_t(kLines));
    for (int i = 0; i < kLines; ++i) ASSERT_EQ(got[size_t(i)].text, "L" + std::to_string(i));
    EXPECT_EQ(pages.size(), 2u);
    EXPECT_EQ(got.back().page, 1);
    EXPECT_EQ(got.back().line, kLines - 1 - int(pages[0].items.size()));
    EXPECT_TRUE(headlessBoxes().empty()) << headlessBoxes()[0].text;
}

}  // namespace

namespace {

// A 2 x 6 screen: "PW=abc" with "abc" in the MCS "Off" attribute, "xyz123"
// with "123" in the UNIX one.
struct SmallScreen {
    CuScreen scr;
    SmallScreen() {
        scr.Rows = scr.bufRows = 2;
        scr.Cols = scr.bufCols = 6;
        scr.cellBlock = std::make_unique<uint16_t[]>(24);
        scr.chars = scr.cellBlock.get();
        scr.attrs = reinterpret_cast<uint8_t*>(scr.chars + 12);
        const char* text = "PW=abcxyz123";
        for (int i = 0; i < 12; ++i) {
            scr.chars[i] = uint16_t(text[i]);
            scr.attrs[i] = i >= 3 && i < 6 ? CU_ATTR_MCS_OFF : i >= 9 ? CU_ATTR_UNIX_OFF : 0;
        }
    }
};

TEST_F(LayoutTest, ScreenPrintBlanksTheOffAttributes) {
    SmallScreen s;
    EXPECT_EQ(PrntScreen(0, "Session 1", s.scr), 1);
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].items.size(), 2u);
    EXPECT_EQ(pages[0].items[0].text, "PW=   ");
    EXPECT_EQ(pages[0].items[0].line, 0);
    EXPECT_EQ(pages[0].items[1].text, "xyz   ");
    EXPECT_EQ(pages[0].items[1].line, 1);
    EXPECT_EQ(pages[0].items[1].x, 0);
}

TEST_F(PrintTest, ScreenPrintReachesTheQueue) {
    startSpooler();
    SmallScreen s;
    EXPECT_EQ(PrntScreen(0, "Session 1", s.scr), 1);
    EXPECT_EQ(queueAfter(1), "PW=   \nxyz   \n\f");
}

// The fitting rule on A4 (7.77 inches printable, in 1/720 inch) with a font
// whose average character is 0.6 of its size: the largest size that holds
// the characters, and a larger one for fewer characters.
int32_t monoWidth(int32_t size, void*) { return size * 6; }

TEST(FontFit, LargestSizeThatHoldsTheLine) {
    constexpr int32_t a4 = 5594;
    const int32_t wide = PrntResizeFont(12, a4, 132, monoWidth, nullptr);
    const int32_t narrow = PrntResizeFont(12, a4, 80, monoWidth, nullptr);
    ASSERT_GT(wide, 0);
    EXPECT_GE(a4 / monoWidth(wide, nullptr), 132);
    EXPECT_LT(a4 / monoWidth(wide + 1, nullptr), 132);
    EXPECT_GT(narrow, wide);
    EXPECT_GE(a4 / monoWidth(narrow, nullptr), 80);
    EXPECT_EQ(PrntResizeFont(12, a4, 2000, monoWidth, nullptr), 0);
}

}  // namespace

#include "mcs/mcsfmt.h"

namespace {

// The terminal's screen print request: the forms state's print hook prints
// the screen's text as one job on the default printer.
TEST_F(PrintTest, ScreenPrintRequestPrintsOneJob) {
    startSpooler();
    auto fs = std::make_unique<McsFormsState>();
    ASSERT_EQ(mcsinit(*fs, 24, 80), 0);
    ASSERT_NE(fs->printHook, nullptr);
    const std::string text = "ROW ONE\r\n  ROW TWO\r\n";
    EXPECT_EQ(fs->printHook(*fs, reinterpret_cast<const uint8_t*>(text.data()), int(text.size())), 0);
    EXPECT_EQ(queueAfter(1), "ROW ONE\n  ROW TWO\n\f");
    EXPECT_FALSE(cuAuxActive());
}

}  // namespace
