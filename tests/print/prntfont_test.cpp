// The printer font: the fitting rule over a printer's font list, and the
// check of the chosen font when a job starts (the font list and the
// dialog's answers are the test's; the settings go to a real file).
#include "common/log.h"
#include "common/profile.h"
#include "core/cuscr.h"
#include "plat/headless/headless.h"

#include <fstream>
#include "plat/platprint.h"
#include "print/prnt.h"
#include "support/kvxtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---- the fitting rule ----

// A4's printable width in 1/720 inch; a face's average character is its
// factor times its size (6: 0.6 of an em).
constexpr int32_t kA4 = 5594;
struct Face {
    PPrintFace face;
    int32_t factor;
};
const std::vector<Face> kFaces = {
    {{"Mono", 0, true, 12, 400}, 6},        // outline: resized from 12 pt
    {{"Fixed", 1, false, 8, 400}, 6},       // bitmap sizes of one family
    {{"Fixed", 1, false, 10, 400}, 6},
    {{"Fixed", 1, false, 12, 400}, 6},
    {{"Fixed", 1, false, 10, 700}, 6},
    {{"Fixed", 1, false, 14, 700}, 6},
    {{"Heavy", 2, false, 9, 700}, 6},       // only a bold one
    {{"Wide", 3, false, 10, 400}, 8},       // too wide unless scaled
    {{"Mixed", 4, true, 12, 400}, 100},     // the outline face never fits,
    {{"Mixed", 4, false, 6, 400}, 6},       // its bitmap one does
};

struct Faces {
    std::vector<PPrintFace> faces;
    std::vector<int32_t> factors;
};
int32_t fakeWidth(const PPrintFace& face, int32_t points, void* ctx)
{
    const auto* f = static_cast<const Faces*>(ctx);
    const size_t i = size_t(&face - f->faces.data());
    return i < f->factors.size() ? f->factors[i] * points : 0;
}

struct FitCase {
    const char* name;
    int32_t maxChars;
    bool canScale;
    std::vector<std::string> labels;
    std::vector<std::string> statuses;
    const char* count;
};

class FitFonts : public testing::TestWithParam<FitCase> {};

TEST_P(FitFonts, OneFontAFamilyAtTheSizeThatHoldsTheLine)
{
    const FitCase& c = GetParam();
    Faces f;
    for (const Face& face : kFaces) {
        f.faces.push_back(face.face);
        f.factors.push_back(face.factor);
    }
    const PrntFontSource src{f.faces.data(), int(f.faces.size()), kA4, c.canScale, fakeWidth, &f};
    PrntFitFont out[PRNT_FIT_MAX];
    const int n = PrntGetFitFonts(src, c.maxChars, out, PRNT_FIT_MAX);
    ASSERT_EQ(n, int(c.labels.size()));
    for (int i = 0; i < n; ++i) {
        char label[64], status[64];
        PrntFontLabel(out[i], label, sizeof label);
        PrntFontStatus(out[i], status, sizeof status);
        EXPECT_EQ(label, c.labels[size_t(i)]);
        EXPECT_EQ(status, c.statuses[size_t(i)]);
        EXPECT_GE(out[i].charsPerLine, c.maxChars);
    }
    char count[64];
    PrntFitStatus(n, c.maxChars, count, sizeof count);
    EXPECT_STREQ(count, c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FitFonts,
    testing::Values(
        FitCase{"Line80Scaling", 80, true,
                {"Mono:  11 pt", "Fixed:  10 pt", "Heavy:   9 pt", "Wide:   8 pt", "Mixed:   6 pt"},
                {"True Type font: 11 pt -  84 chars/line", "Printer font: 10 pt -  93 chars/line",
                 "Printer font:  9 pt - 103 chars/line", "Printer font:  8 pt -  87 chars/line",
                 "Printer font:  6 pt - 155 chars/line"},
                " 5 fonts found to fit at least 80 chars"},
        FitCase{"Line80Fixed", 80, false,
                {"Mono:  11 pt", "Fixed:  10 pt", "Heavy:   9 pt", "Mixed:   6 pt"},
                {"True Type font: 11 pt -  84 chars/line", "Printer font: 10 pt -  93 chars/line",
                 "Printer font:  9 pt - 103 chars/line", "Printer font:  6 pt - 155 chars/line"},
                " 4 fonts found to fit at least 80 chars"},
        // Nothing of Fixed or Heavy holds 132 as it is: scaled, their first
        // font goes down to 7 pt.
        FitCase{"Line132Scaling", 132, true,
                {"Mono:   7 pt", "Fixed:   7 pt", "Heavy:   7 pt", "Wide:   5 pt", "Mixed:   6 pt"},
                {"True Type font:  7 pt - 133 chars/line", "Printer font:  7 pt - 133 chars/line",
                 "Printer font:  7 pt - 133 chars/line", "Printer font:  5 pt - 139 chars/line",
                 "Printer font:  6 pt - 155 chars/line"},
                " 5 fonts found to fit at least 132 chars"},
        FitCase{"Line132Fixed", 132, false,
                {"Mono:   7 pt", "Mixed:   6 pt"},
                {"True Type font:  7 pt - 133 chars/line", "Printer font:  6 pt - 155 chars/line"},
                " 2 fonts found to fit at least 132 chars"},
        FitCase{"NothingHolds", 2000, true, {}, {}, " 0 fonts found to fit at least 2000 chars"}),
    [](const testing::TestParamInfo<FitCase>& i) { return std::string(i.param.name); });

// ---- the check when a job starts ----

// A printer 800 units wide whose default font holds 80 characters; its
// fonts: Mono (outline, 1 unit a point) and Fixed (8 pt bitmap).
constexpr PrntMetrics kMetrics = {10, 20, 4, 16, 800, 240, 10, "Default"};
struct SetFontCall {
    std::string face;
    int32_t points;
};
std::vector<SetFontCall> setFonts;

// The print dialog's choice, when one is asked for.
PPrintSetup dialogChoice{};
int recOpen(PPrintSetup* setup, bool withDialog, PrntMetrics* m, char* name, int size)
{
    if (withDialog) *setup = dialogChoice;
    *m = kMetrics;
    std::snprintf(name, size_t(size), "recorder");
    return 1;
}
int recStart(const char*, int32_t) { return 1; }
int recRaw(const uint8_t*, int n) { return n; }
int recPage(const PrntPage&, const PrntMetrics&) { return 1; }
int recEnd() { return 1; }
void recClose() {}
int32_t recWidth(const PrntMetrics& m, const char*, int n) { return m.charWidth * n; }
unsigned long recError() { return 0; }
int recFonts(PPrintFace* faces, int max, bool* canScale)
{
    *canScale = true;
    const PPrintFace list[] = {{"Mono", 0, true, 12, 400}, {"Fixed", 1, false, 8, 400}};
    const int n = std::min(max, 2);
    for (int i = 0; i < n; ++i) faces[i] = list[i];
    return n;
}
int32_t recFaceWidth(const char* face, int32_t, int32_t points) { return *face ? points : points * 10 / kMetrics.pointSize; }
int recSetFont(const char* face, int32_t, int32_t points, PrntMetrics* m)
{
    setFonts.push_back({face, points});
    m->charWidth = recFaceWidth(face, 400, points);
    return 1;
}
constexpr PrntSpoolOps kRecorder = {recOpen,  recStart, recRaw,   recPage,      recEnd,    recClose,
                                    recWidth, recError, recFonts, recFaceWidth, recSetFont};

// The dialog as the user answers it: what it was shown, and the answer.
struct Shown {
    int times = 0;
    std::string heading;
    std::vector<std::string> labels;
    std::string statusAll;
};
Shown shown;
struct Answer {
    int result = -1;
    bool useDefault = false;
    const char* choose = nullptr;   // label of the entry chosen
};
Answer answer;

int fakeFontDialog(PWnd, PPrintFontDialog* d)
{
    ++shown.times;
    shown.heading = d->heading ? d->heading : "";
    shown.labels.clear();
    for (int i = 0; i < d->count; ++i) shown.labels.push_back(d->entries[i].label);
    shown.statusAll = d->statusAll;
    d->useDefault = answer.useDefault;
    d->selected = -1;
    for (int i = 0; answer.choose && i < d->count; ++i)
        if (std::strcmp(d->entries[i].label, answer.choose) == 0) d->selected = i;
    return answer.result;
}
bool fakeAvailable() { return true; }
int fakeOpen(const PPrintSetup*, PPrintMetrics*, char*, int) { return -2; }
int fakeDialog(PPrintSetup*, PPrintMetrics*, char*, int) { return -2; }
int fakeSetup(PWnd, PPrintSetup*) { return -1; }
int fakeBegin(const char*) { return 0; }
int fakePage(const PPrintText*, int) { return 0; }
int fakeEnd(PPrintSpool*) { return 0; }
void fakeClose() {}
int32_t fakeTextWidth(const char*, int) { return 0; }
int fakeFonts(PPrintFace*, int, bool*) { return 0; }
int32_t fakeFaceWidth(const char*, int32_t, int32_t) { return 0; }
int fakeSetFont(const char*, int32_t, int32_t, PPrintMetrics*) { return 0; }
int fakeProgressOpen(PWnd, const char*) { return 1; }
bool fakeProgressCancelled() { return false; }
void fakeProgressClose() {}
constexpr PPrintOps kFakeDialogs = {fakeAvailable, fakeOpen,   fakeDialog,      fakeSetup,       fakeBegin,
                                    fakePage,      fakeEnd,    fakeClose,       fakeTextWidth,   fakeFonts,
                                    fakeFaceWidth, fakeSetFont, fakeFontDialog, fakeProgressOpen, fakeProgressCancelled,
                                    fakeProgressClose};

class CheckAttribs : public testing::Test {
protected:
    void SetUp() override
    {
        headlessReset();
        headlessEchoBoxes(false);
        dir = kvxtest::scratchDir("prntfont-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        cfgSetFile((dir + "/korvex.ini").c_str());
        ASSERT_EQ(logOpen((dir + "/trace.log").c_str(), 0), 0);
        PrntSetSpoolOps(&kRecorder);
        platSetPrintOps(&kFakeDialogs);
        setFonts.clear();
        dialogChoice = PPrintSetup{};
        shown = Shown{};
        answer = Answer{};
    }
    void TearDown() override
    {
        if (cuAuxActive()) cuAuxOff();
        PrntSetSpoolOps(nullptr);
        platSetPrintOps(nullptr);
        logClose();
    }
    // The stored settings, read again as at start-up.
    void settings(const char* useDefault, const char* face, const char* maxChars)
    {
        cfgSetString("Hosts", "Default Print Font", useDefault);
        cfgSetString("Hosts", "Printer Font", face);
        cfgSetString("Hosts", "Printer Max Chars", maxChars);
        PrntLoadFontSettings();
    }
    std::string setting(const char* key)
    {
        char v[64];
        cfgGetString("Hosts", key, "(none)", v, sizeof v);
        return v;
    }
    std::string trace()
    {
        logFlush();
        const std::vector<uint8_t> b = kvxtest::readFile(dir + "/trace.log");
        return std::string(b.begin(), b.end());
    }
    std::vector<std::string> boxes()
    {
        std::vector<std::string> out;
        for (const HeadlessBox& b : headlessBoxes()) out.push_back(b.text);
        return out;
    }
    std::string dir;
};

// The stored face fits the printer: the job draws in it at the size found,
// and nobody is asked.
TEST_F(CheckAttribs, FoundFontIsUsed)
{
    settings("OFF", "fixed", "80");
    ASSERT_NE(cuAuxOn(), 0);
    EXPECT_EQ(shown.times, 0);
    ASSERT_EQ(setFonts.size(), 1u);
    EXPECT_EQ(setFonts[0].face, "Fixed");
    EXPECT_EQ(setFonts[0].points, 8);
    EXPECT_NE(trace().find("\nPrntCheckAttribs: Selected font [Fixed]"), std::string::npos);
    cuAuxOff();
    // Checked once: the next job takes the font without looking again.
    ASSERT_NE(cuAuxOn(), 0);
    EXPECT_EQ(setFonts.size(), 2u);
    EXPECT_EQ(trace().find("Selected font [Fixed]", trace().find("Selected font [Fixed]") + 1), std::string::npos);
}

// A face the printer does not have: logged, and the dialog asks with its
// heading; the font chosen there is used and stored.
TEST_F(CheckAttribs, MissingFontOpensTheDialogWithItsHeading)
{
    settings("OFF", "Gone Mono", "80");
    answer = Answer{1, false, "Mono:  10 pt"};
    ASSERT_NE(cuAuxOn(), 0);
    EXPECT_NE(trace().find("\nPrntCheckAttribs: Selected font [Gone Mono] not supported by printer!"), std::string::npos);
    ASSERT_EQ(shown.times, 1);
    EXPECT_EQ(shown.heading, "Selected font not supported by printer!\n");
    EXPECT_EQ(shown.labels, (std::vector<std::string>{"Mono:  10 pt", "Fixed:   8 pt"}));
    EXPECT_EQ(shown.statusAll, " 2 fonts found to fit at least 80 chars");
    ASSERT_EQ(setFonts.size(), 1u);
    EXPECT_EQ(setFonts[0].face, "Mono");
    EXPECT_EQ(setFonts[0].points, 10);
    EXPECT_EQ(setting("Printer Font"), "Mono");
    EXPECT_EQ(setting("Default Print Font"), "OFF");
}

// The default font holds fewer characters than asked: the dialog opens
// without a heading; cancelled, nothing is stored and the default font is
// made smaller instead.
TEST_F(CheckAttribs, NarrowDefaultFontOpensTheDialog)
{
    settings("", "", "100");
    ASSERT_NE(cuAuxOn(), 0);
    ASSERT_EQ(shown.times, 1);
    EXPECT_EQ(shown.heading, "");
    EXPECT_EQ(setting("Printer Font"), "(none)");
    EXPECT_EQ(setting("Default Print Font"), "(none)");
    ASSERT_EQ(setFonts.size(), 1u);
    EXPECT_EQ(setFonts[0].face, "");
    EXPECT_EQ(setFonts[0].points, 8);   // 800 / 8 = 100 characters
    cuAuxOff();

    // Wide enough: no dialog.
    settings("", "", "80");
    ASSERT_NE(cuAuxOn(), 0);
    EXPECT_EQ(shown.times, 1);
}

// Nothing fits the line: the message names the number asked for.
TEST_F(CheckAttribs, NothingFitsGivesTheMessage)
{
    settings("OFF", "Mono", "900");
    ASSERT_NE(cuAuxOn(), 0);
    EXPECT_EQ(shown.times, 0);
    EXPECT_EQ(boxes(), (std::vector<std::string>{
                           "Printer fonts cannot be resized to fit 900 characters per line!\nPlease check paper size."}));
}

// Back to the default font from the dialog: refused while a job draws in
// the chosen font, done and stored once it has ended.
TEST_F(CheckAttribs, DefaultFontNotWhileAnotherIsInUse)
{
    settings("OFF", "Mono", "80");
    ASSERT_NE(cuAuxOn(), 0);
    answer = Answer{1, true, nullptr};
    EXPECT_EQ(PrntFontDialog(0), 1);
    EXPECT_EQ(boxes(), (std::vector<std::string>{"Cannot switch to default font while another font in use"}));
    EXPECT_STREQ(PrntFontFace(), "Mono");
    cuAuxOff();

    EXPECT_EQ(PrntFontDialog(0), 1);
    EXPECT_STREQ(PrntFontFace(), "");
    EXPECT_EQ(setting("Default Print Font"), "On");
    // Cancel changes nothing.
    answer = Answer{-1, false, "Fixed:   8 pt"};
    EXPECT_EQ(PrntFontDialog(0), -1);
    EXPECT_STREQ(PrntFontFace(), "");
    EXPECT_EQ(setting("Printer Font"), "Mono");
}

// Another printer or paper chosen in the print dialog is stored, and the
// font is checked against it before the screen prints; the same choice
// again checks nothing.
TEST_F(CheckAttribs, NewPrinterFromThePrintDialogIsStoredAndChecked)
{
    settings("OFF", "Fixed", "80");
    CuScreen scr;
    scr.Rows = scr.bufRows = 1;
    scr.Cols = scr.bufCols = 2;
    scr.cellBlock = std::make_unique<uint16_t[]>(4);
    scr.chars = scr.cellBlock.get();
    scr.attrs = reinterpret_cast<uint8_t*>(scr.chars + 2);
    scr.chars[0] = scr.chars[1] = 'A';
    // The first job checks anyway: let it.
    ASSERT_NE(cuAuxOn(), 0);
    cuAuxOff();
    const size_t checks = setFonts.size();
    std::snprintf(dialogChoice.printer, sizeof dialogChoice.printer, "upstairs");
    std::snprintf(dialogChoice.paper, sizeof dialogChoice.paper, "Letter");
    dialogChoice.landscape = 1;
    EXPECT_EQ(PrntScreen(0, "Session 1", scr), 1);
    EXPECT_EQ(setting("Printer"), "upstairs");
    EXPECT_EQ(setting("Paper"), "Letter");
    EXPECT_EQ(setting("Orientation"), "Landscape");
    const std::string t = trace();
    size_t n = 0;
    for (size_t at = 0; (at = t.find("PrntCheckAttribs: Selected font [Fixed]", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(setFonts.size(), checks + 1);

    EXPECT_EQ(PrntScreen(0, "Session 1", scr), 1);
    const std::string again = trace();
    n = 0;
    for (size_t at = 0; (at = again.find("PrntCheckAttribs: Selected font [Fixed]", at)) != std::string::npos; ++at) ++n;
    EXPECT_EQ(n, 2u);
}

// The printer and paper chosen cannot be stored (the disk is full): the
// user is told once, as for every other setting, and the file stays whole.
TEST_F(CheckAttribs, FailedSettingWriteIsReported)
{
    std::ofstream(dir + "/korvex.ini") << "; site\n[Hosts]\nPrinter=old\n" << std::string(200, ';') << "\n";
    const std::vector<uint8_t> before = kvxtest::readFile(dir + "/korvex.ini");
    PPrintSetup chosen{};
    std::snprintf(chosen.printer, sizeof chosen.printer, "upstairs");
    std::snprintf(chosen.paper, sizeof chosen.paper, "Letter");
    {
        kvxtest::FileSizeLimit full(64);
        PrntSaveSetup(chosen);
    }
    EXPECT_EQ(kvxtest::readFile(dir + "/korvex.ini"), before);
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].rfind("Saving 'Hosts' in '" + dir + "/korvex.ini' failed with error ", 0), 0u) << boxes()[0];
}

}  // namespace
