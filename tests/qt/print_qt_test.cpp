// Text print jobs drawn by Qt's print support on the CUPS default
// destination (a private cupsd whose queue keeps what it is sent): the PDF
// that reaches the queue holds the text where the line controls put it.
#include "common/profile.h"
#include "plat/headless/headless.h"
#include "plat/platprint.h"
#include "plat/qt/qtplat.h"
#include "plat/qt/qttestinput.h"
#include "core/cuscr.h"
#include "print/prnt.h"
#include "support/kvxtest.h"
#include "support/servers.h"

#include <gtest/gtest.h>

#include <cups/cups.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

struct Word {
    double x, y, x2, y2;
    std::string text;
};

// The words of a PDF with their boxes, page by page (pdftotext -bbox).
std::vector<std::vector<Word>> pdfWords(const std::string& path) {
    std::string html;
    EXPECT_EQ(kvxtest::runCommand("pdftotext -bbox '" + path + "' - 2>&1", &html), 0) << html;
    std::vector<std::vector<Word>> pages;
    const std::regex page("<page "), word("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>");
    size_t at = 0;
    while ((at = html.find("<page ", at)) != std::string::npos) {
        size_t next = html.find("<page ", at + 1);
        const std::string body = html.substr(at, next == std::string::npos ? std::string::npos : next - at);
        std::vector<Word> words;
        for (std::sregex_iterator i(body.begin(), body.end(), word), e; i != e; ++i)
            words.push_back({std::stod((*i)[1]), std::stod((*i)[2]), std::stod((*i)[3]), std::stod((*i)[4]), (*i)[5]});
        pages.push_back(words);
        at = next;
    }
    return pages;
}

class PrintQt : public testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "print_qt_test";
        static char* argv[] = {name, nullptr};
        ASSERT_EQ(qtPlatInit(argc, argv), 0);
    }
    static void TearDownTestSuite() { qtPlatShutdown(); }
    void SetUp() override {
        ASSERT_TRUE(kvxtest::startCupsServer(cups)) << cups.error;
        setenv("CUPS_SERVER", cups.address.c_str(), 1);
        unsetenv("PRINTER");
        ASSERT_NE(platPrintOps(), nullptr);
        const std::string dir = kvxtest::scratchDir("print-qt");
        cfgSetFile((dir + "/korvex.ini").c_str());
        PrntLoadFontSettings();
    }
    void TearDown() override { unsetenv("CUPS_SERVER"); }
    // Prints text as one auxiliary job; the pages' words as the queue got them.
    std::vector<std::vector<Word>> print(const std::string& text) {
        EXPECT_NE(cuAuxOn(), 0);
        EXPECT_EQ(cuAuxWrite(nullptr, reinterpret_cast<const uint8_t*>(text.data()), int(text.size())), int(text.size()));
        cuAuxOff();
        std::string error;
        EXPECT_TRUE(kvxtest::waitCupsJobsEnded(cups, ++jobs, &error)) << error;
        return pdfWords(cups.output);
    }
    kvxtest::CupsServer cups;
    int jobs = 0;
};

TEST_F(PrintQt, TextJobIsDrawnAtItsPositions) {
    const std::string text = "Hello\r\nWorld\nagain\rX\fPage two";
    const std::vector<std::vector<Word>> pages = print(text);
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_EQ(pages[0].size(), 4u);
    const Word& hello = pages[0][0];
    const Word& world = pages[0][1];
    EXPECT_EQ(hello.text, "Hello");
    EXPECT_EQ(world.text, "World");
    EXPECT_NEAR(world.x, hello.x, 0.5);  // CR LF: the next line's start
    EXPECT_GT(world.y, hello.y);
    // A lone LF goes down keeping x; a lone CR overprints at the start.
    const Word* again = nullptr;
    const Word* x = nullptr;
    for (const Word& w : pages[0]) {
        if (w.text == "again") again = &w;
        if (w.text == "X") x = &w;
    }
    ASSERT_NE(again, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_GT(again->x, world.x + 10);
    EXPECT_GT(again->y, world.y);
    EXPECT_NEAR(x->x, hello.x, 0.5);
    EXPECT_NEAR(x->y, again->y, 0.5);
    ASSERT_EQ(pages[1].size(), 2u);
    EXPECT_EQ(pages[1][0].text, "Page");
    EXPECT_NEAR(pages[1][0].y, hello.y, 0.5);
}

// "Printer Max Chars": the printer font shrinks until a line of that many
// characters fits the printable width of A4; 80 leaves it larger.
TEST_F(PrintQt, PrinterFontFitsTheRequiredCharacters) {
    cfgSetString("Hosts", "Printer Max Chars", "132");
    // The default font holds fewer: the first job asks for a printer font;
    // without one it is made smaller.
    qtTestWhileDialogShown([](void*) { qtTestDialogPress("Cancel"); }, nullptr);
    const std::vector<std::vector<Word>> wide = print(std::string(132, 'M') + "\r\n");
    cfgSetString("Hosts", "Printer Max Chars", "80");
    const std::vector<std::vector<Word>> narrow = print(std::string(80, 'M') + "\r\n");
    ASSERT_EQ(wide.size(), 1u);
    ASSERT_EQ(narrow.size(), 1u);
    ASSERT_EQ(wide[0].size(), 1u);
    ASSERT_EQ(narrow[0].size(), 1u);
    EXPECT_EQ(wide[0][0].text.size(), 132u);
    EXPECT_LE(wide[0][0].x2, 577.5);  // inside the queue's printable area of A4
    EXPECT_GT(narrow[0][0].y2 - narrow[0][0].y, (wide[0][0].y2 - wide[0][0].y) * 1.2);
}

}  // namespace

namespace {

// Screen print asks for the printer in the print dialog; a cancelled
// dialog prints nothing.
TEST_F(PrintQt, ScreenPrintCancelledInTheDialogPrintsNothing) {
    CuScreen scr;
    scr.Rows = scr.bufRows = 1;
    scr.Cols = scr.bufCols = 4;
    scr.cellBlock = std::make_unique<uint16_t[]>(8);
    scr.chars = scr.cellBlock.get();
    scr.attrs = reinterpret_cast<uint8_t*>(scr.chars + 4);
    for (int i = 0; i < 4; ++i) scr.chars[i] = uint16_t('A' + i);
    qtTestCancelDialogs();
    EXPECT_EQ(PrntScreen(0, "Session 1", scr), -1);
    EXPECT_STRNE(qtTestLastDialogTitle(), "");
    std::string jobs;
    kvxtest::runCommand("lpstat -h " + cups.address + " -W all -o", &jobs);
    EXPECT_EQ(jobs, "");
}

}  // namespace

namespace {

std::string setting(const char* key) {
    char v[260];
    cfgGetString("Hosts", key, "(none)", v, sizeof v);
    return v;
}

// The count of the status text "%2d fonts found to fit at least 80 chars".
int fontsFound(const std::string& labels) {
    const size_t at = labels.find(" fonts found to fit at least 80 chars");
    if (at == std::string::npos) return -1;
    const size_t start = labels.rfind('\n', at);
    return std::stoi(labels.substr(start == std::string::npos ? 0 : start + 1, at));
}

std::string labels() {
    char buf[1024];
    return qtTestDialogLabels(buf, sizeof buf) == 0 ? buf : "(no dialog)";
}

// The printer font dialog answered as a user does: a true type font chosen
// is stored, and the next job is drawn in it.
TEST_F(PrintQt, FontDialogChoiceIsStoredAndPrinted) {
    struct Seen {
        std::string before, listed, chosen;
        int check = -1, ttf = -1, choose = -1, ok = -1;
    } seen;
    qtTestWhileDialogShown(
        [](void* p) {
            auto* s = static_cast<Seen*>(p);
            s->before = labels();
            s->check = qtTestDialogCheck("Always Use Default Printer Font", false);
            s->ttf = qtTestDialogCheck("Use True Type Fonts", true);
            s->listed = labels();
            s->choose = qtTestDialogChoose("DejaVu Sans Mono: ");
            s->chosen = labels();
            s->ok = qtTestDialogPress("OK");
        },
        &seen);
    EXPECT_EQ(PrntFontDialog(0), 1);
    EXPECT_EQ(seen.check, 0);
    EXPECT_EQ(seen.ttf, 0);
    ASSERT_EQ(seen.choose, 0);
    EXPECT_EQ(seen.ok, 0);
    // With the true type fonts more are listed (the outline families).
    EXPECT_GT(fontsFound(seen.listed), fontsFound(seen.before)) << seen.before << seen.listed;
    EXPECT_NE(seen.chosen.find("True Type font: "), std::string::npos) << seen.chosen;
    EXPECT_NE(seen.chosen.find(" chars/line"), std::string::npos) << seen.chosen;
    EXPECT_EQ(setting("Printer Font"), "DejaVu Sans Mono");
    EXPECT_EQ(setting("Default Print Font"), "OFF");
    EXPECT_EQ(setting("List TTF"), "ON");

    print("IN DEJAVU\r\n");
    std::string fonts;
    EXPECT_EQ(kvxtest::runCommand("pdffonts '" + cups.output + "' 2>&1", &fonts), 0);
    EXPECT_NE(fonts.find("DejaVuSansMono"), std::string::npos) << fonts;
}

// A stored face the printer does not have: the first job asks with the
// heading; cancelled, the job goes on in the default font.
TEST_F(PrintQt, MissingFontAsksWithTheHeading) {
    cfgSetString("Hosts", "Default Print Font", "OFF");
    cfgSetString("Hosts", "Printer Font", "No Such Mono");
    PrntLoadFontSettings();
    std::string shown;
    qtTestWhileDialogShown(
        [](void* p) {
            *static_cast<std::string*>(p) = labels();
            qtTestDialogPress("Cancel");
        },
        &shown);
    const std::vector<std::vector<Word>> pages = print("STILL PRINTED\r\n");
    EXPECT_NE(shown.find("Selected font not supported by printer!"), std::string::npos) << shown;
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].size(), 2u);
    EXPECT_EQ(pages[0][0].text, "STILL");
}

// Print setup: the printer and paper chosen are stored.
TEST_F(PrintQt, PrintSetupStoresThePrinterAndPaper) {
    int ok = -1;
    qtTestWhileDialogShown([](void* p) { *static_cast<int*>(p) = qtTestDialogPress("OK"); }, &ok);
    EXPECT_EQ(PrntSetupDialog(0), 1);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(setting("Printer"), cups.queue);
    EXPECT_NE(setting("Paper"), "(none)");
    EXPECT_EQ(setting("Printer File"), "(none)");
}

struct Screen {
    CuScreen scr;
    Screen() {
        scr.Rows = scr.bufRows = 24;
        scr.Cols = scr.bufCols = 80;
        scr.cellBlock = std::make_unique<uint16_t[]>(24 * 80 * 2);
        scr.chars = scr.cellBlock.get();
        scr.attrs = reinterpret_cast<uint8_t*>(scr.chars + 24 * 80);
        for (int i = 0; i < 24 * 80; ++i) scr.chars[i] = uint16_t('A' + i % 26);
    }
};

// Cancel in the "PrintFile" dialog while the rows go out: the job is
// dropped and nothing reaches the queue; the same print not cancelled does.
TEST_F(PrintQt, ScreenPrintCancelledFromTheProgressDialogSendsNoJob) {
    Screen s;
    // The owner takes no input while the rows go out, and again after.
    PWndCreate c{PWndKind::Popup, 0, "owner", {0, 0, 200, 100}, PWS_VISIBLE,
                 [](PWnd, uint32_t, PWParam, PLParam) -> PResult { return 0; }};
    const PWnd owner = platCreateWindow(c);
    ASSERT_NE(owner, 0);
    qtTestPressWhenShown("PrintFile", "Cancel", owner);
    qtTestWhileDialogShown([](void*) { qtTestDialogPress("Print"); }, nullptr);
    EXPECT_EQ(PrntScreen(owner, "Korvex - host", s.scr), -1);
    EXPECT_EQ(std::string(qtTestShownLabels()), "Sending\nKorvex - host\nto print spooler.\n");
    EXPECT_EQ(qtTestWatchEnabledWhenShown(), 0);
    EXPECT_EQ(qtTestWindowEnabled(owner), 1);
    platDestroyWindow(owner);
    std::string jobs;
    kvxtest::runCommand("lpstat -h " + cups.address + " -W all -o", &jobs);
    EXPECT_EQ(jobs, "");

    qtTestWhileDialogShown([](void*) { qtTestDialogPress("Print"); }, nullptr);
    EXPECT_EQ(PrntScreen(0, "Korvex - host", s.scr), 1);
    std::string error;
    EXPECT_TRUE(kvxtest::waitCupsJobsEnded(cups, 1, &error)) << error;
}

}  // namespace

namespace {

// The copies attribute of the queue's only job, as cupsd holds it.
int jobCopies() {
    cupsSetServer(nullptr);
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    const int id = n == 1 ? jobs[0].id : -1;
    cupsFreeJobs(n, jobs);
    if (id < 0) return -1;
    ipp_t* req = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    char uri[64];
    std::snprintf(uri, sizeof uri, "ipp://localhost/jobs/%d", id);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ipp_t* resp = cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/");
    ipp_attribute_t* a = resp ? ippFindAttribute(resp, "copies", IPP_TAG_INTEGER) : nullptr;
    const int copies = a ? ippGetInteger(a, 0) : 0;   // none given: one
    ippDelete(resp);
    return copies;
}

// The copies chosen in the print dialog go to CUPS with the one document
// (CUPS makes them).
TEST_F(PrintQt, ScreenPrintAsksCupsForTheCopiesChosen) {
    Screen s;
    int spin = -1;
    qtTestWhileDialogShown(
        [](void* p) {
            *static_cast<int*>(p) = qtTestDialogSpin("copies", 2);
            qtTestDialogPress("Print");
        },
        &spin);
    EXPECT_EQ(PrntScreen(0, "Korvex - host", s.scr), 1);
    ASSERT_EQ(spin, 0);
    std::string error;
    EXPECT_TRUE(kvxtest::waitCupsJobsEnded(cups, 1, &error)) << error;
    EXPECT_EQ(jobCopies(), 2);
}

}  // namespace
