// Settings changed through the program's dialogs, as a person changes them
// on the desk: Enter Transmits Forms ticked in the Configuration dialog,
// a size chosen in the session font dialog, kept over a restart, and a
// colour scheme applied in the colour dialog.
#include "desk_fixture.h"

#include "ui/render.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The window size the session reported last (telnet NAWS: IAC SB 31 then
// columns and rows, 16 bits each), or false when none.
bool lastWindowSize(const std::string& bytes, int* rows, int* cols)
{
    size_t at = bytes.rfind("\xFF\xFA\x1F");
    if (at == std::string::npos || bytes.size() < at + 7)
        return false;
    auto b = [&](size_t i) { return (int)(unsigned char)bytes[at + 3 + i]; };
    *cols = b(0) << 8 | b(1);
    *rows = b(2) << 8 | b(3);
    return true;
}

int pixelsOf(const kvxtest::Shot& s, uint32_t rgb)
{
    int n = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            n += s.at(x, y) == rgb;
    return n;
}

// 0x00BBGGRR as the program keeps colours, 0xRRGGBB as shots give them.
uint32_t shotColour(PRgb c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

} // namespace

using Options = DeskTest;

// With the box ticked in Options > Korvex Configuration, Enter in the
// order's menu form sends it, as Transmit does.
TEST_F(Options, EnterTransmitsTickedInTheConfigurationDialog)
{
    kvxtest::SimRun sim;
    startOrder(sim, "EnterTransmitsTickedInTheConfigurationDialog", "enter");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(sim.waitReplies(1)) << sim.log();
    settled("enter-1-menu");
    // Alt alone, O (Options), K (Korvex Configuration...).
    ASSERT_NO_FATAL_FAILURE(keysOneByOne({"alt", "o", "k"}));
    unsigned long dialog = 0;
    ASSERT_TRUE(kvxtest::waitUntil([&] { return (dialog = desk.windowNamed("Configuration")) != 0; }))
        << "no Configuration dialog";
    ASSERT_TRUE(desk.activate(dialog));
    ASSERT_EQ(desk.xdo("key alt+e"), 0);
    settled("enter-2-ticked");
    ASSERT_EQ(desk.xdo("key Return"), 0);
    ASSERT_TRUE(kvxtest::waitUntil([&] { return desk.windowNamed("Configuration") == 0; })) << "OK did not close it";
    // Saved once the dialog has closed.
    EXPECT_TRUE(kvxtest::waitUntil([&] { return fileText(dir + "/korvex.ini").find("EnterTransmits=ON") != std::string::npos; }))
        << fileText(dir + "/korvex.ini");
    ASSERT_TRUE(desk.activate(kvx.frame));
    settled("enter-3-menu-again");
    ASSERT_EQ(desk.xdo("type 1"), 0);
    ASSERT_EQ(desk.xdo("key Return"), 0);
    EXPECT_TRUE(sim.waitReplies(3)) << "Enter did not send the menu form\n" << sim.log();
    settled("enter-4-sent");
}

// A size typed in View > Session Font... gives the maximised session a
// larger font, so fewer rows and columns fit (the host is told), and a
// restart keeps it.
TEST_F(Options, FontSizeChosenInTheFontDialogIsKeptOverARestart)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    ASSERT_TRUE(host.send(0, "\xFF\xFD\x1F"));   // DO NAWS
    int rows0 = 0, cols0 = 0;
    ASSERT_TRUE(kvxtest::waitUntil([&] { return lastWindowSize(host.received(0), &rows0, &cols0); }))
        << "no window size from the session";
    ASSERT_GE(cols0, 80);
    typed();
    settled("font-0-before");
    // Alt alone, V (View), O (Session Font...).
    ASSERT_NO_FATAL_FAILURE(keysOneByOne({"alt", "v", "o"}));
    unsigned long dialog = 0;
    ASSERT_TRUE(kvxtest::waitUntil([&] { return (dialog = desk.windowNamed("Select Font")) != 0; })) << "no font dialog";
    ASSERT_TRUE(desk.activate(dialog));
    // Alt+S: the dialog's size field, its text selected.
    ASSERT_EQ(desk.xdo("key alt+s"), 0);
    ASSERT_EQ(desk.xdo("type 28"), 0);
    settled("font-1-dialog");
    ASSERT_EQ(desk.xdo("key Return"), 0);
    ASSERT_TRUE(kvxtest::waitUntil([&] { return desk.windowNamed("Select Font") == 0; }));
    int rows1 = 0, cols1 = 0;
    EXPECT_TRUE(kvxtest::waitUntil([&] { return lastWindowSize(typed(), &rows1, &cols1); }))
        << "the session's size did not change";
    EXPECT_LT(cols1, cols0 * 3 / 4) << "a 28-point font fits far fewer columns";
    EXPECT_LT(rows1, rows0);
    settled("font-2-after");
    const std::string ini = fileText(dir + "/korvex.ini");
    EXPECT_NE(ini.find("Session Font Size="), std::string::npos) << ini;

    kvx.stop();
    ASSERT_TRUE(kvx.start(desk, dir, ini, {"127.0.0.1"})) << kvx.error;
    ASSERT_TRUE(host.waitConnections(2));
    ASSERT_TRUE(host.send(1, "\xFF\xFD\x1F"));
    int rows2 = 0, cols2 = 0;
    EXPECT_TRUE(kvxtest::waitUntil([&] { return lastWindowSize(host.received(1), &rows2, &cols2); }));
    EXPECT_EQ(rows2, rows1) << "after the restart";
    EXPECT_EQ(cols2, cols1) << "after the restart";
    settled("font-3-restarted");
}

// Alt+C, the Dark scheme picked (Alt+S, the scheme list) and applied
// (Alt+A), OK: the session is drawn in the scheme's colours at once, and
// the colours are kept.
TEST_F(Options, DarkSchemeAppliedInTheColourDialog)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    ASSERT_TRUE(host.send(0, "\x1b[H\x1b[2Jdark scheme\r\n\x1b[7mreverse\x1b[m\r\n"));
    UiColorItem dark[UI_COLOR_ITEMS];
    uiColorScheme(2, dark, UI_COLOR_ITEMS);
    ASSERT_STREQ(uiColorSchemeName(2), "Dark");
    const UiColorItem* normal = nullptr;
    for (const UiColorItem& it : dark)
        if (std::strcmp(it.name, "UNIX Normal") == 0)
            normal = &it;
    ASSERT_NE(normal, nullptr);
    const uint32_t paper = shotColour(normal->bg);
    const kvxtest::Shot before = settled("scheme-0-classic");
    ASSERT_LT(pixelsOf(before, paper), 1000) << "the Classic screen is not Dark already";

    ASSERT_EQ(desk.xdo("key alt+c"), 0);
    unsigned long dialog = 0;
    ASSERT_TRUE(kvxtest::waitUntil([&] { return (dialog = desk.windowNamed("Color Configuration")) != 0; }));
    ASSERT_TRUE(desk.activate(dialog));
    // Classic, Light, Dark: two down.
    ASSERT_NO_FATAL_FAILURE(keysOneByOne({"alt+s", "Down", "Down"}));
    settled("scheme-1-picked");
    ASSERT_EQ(desk.xdo("key alt+a"), 0);
    // The dialog closes and shows again (a window of its own) with the
    // scheme's colours in its sample.
    const unsigned long first = dialog;
    ASSERT_TRUE(kvxtest::waitUntil([&] { return (dialog = desk.windowNamed("Color Configuration")) != 0 && dialog != first; }));
    settled("scheme-2-applied");
    ASSERT_TRUE(desk.activate(dialog));
    ASSERT_EQ(desk.xdo("key Return"), 0);
    ASSERT_TRUE(kvxtest::waitUntil([&] { return desk.windowNamed("Color Configuration") == 0; }));
    kvxtest::Shot after;
    EXPECT_TRUE(kvxtest::waitShot(desk, after, [&](const kvxtest::Shot& s) { return pixelsOf(s, paper) > 200000; }))
        << "the session is not drawn on the Dark background";
    settled("scheme-3-dark");
    char line[64];
    snprintf(line, sizeof line, "UNIX Normal=%lx,%lx", (unsigned long)normal->fg, (unsigned long)normal->bg);
    EXPECT_TRUE(kvxtest::waitUntil([&] { return fileText(dir + "/korvex.ini").find(line) != std::string::npos; }))
        << "looked for " << line << " in\n" << fileText(dir + "/korvex.ini");
}

