// The demo's order form as a newcomer sees it on a real display: in the
// Classic and the Dark colour schemes the unprotected fields stand apart
// from the protected text, the Transmit key is named on the status line,
// and Edit > Transmit sends the form.
#include "desk_fixture.h"

#include "ui/render.h"

#include <cstdio>
#include <string>

namespace {

// 0x00BBGGRR as the shots give colours, 0xRRGGBB.
uint32_t shotColour(PRgb c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// The [Colors] section that makes a scheme the session's colours.
std::string colorsSection(int scheme)
{
    std::string s = "[Colors]\n";
    UiColorItem items[UI_COLOR_ITEMS];
    uiColorScheme(scheme, items, UI_COLOR_ITEMS);
    char line[96];
    for (const UiColorItem& it : items) {
        snprintf(line, sizeof line, "%s=%lx,%lx\n", it.name, (unsigned long)it.fg, (unsigned long)it.bg);
        s += line;
    }
    return s;
}

int pixelsOf(const kvxtest::Shot& s, uint32_t rgb)
{
    int n = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            n += s.at(x, y) == rgb;
    return n;
}

} // namespace

using Forms = DeskTest;

TEST_F(Forms, OrderFormInTheClassicAndDarkSchemes)
{
    for (int scheme : {0, 2}) {
        SCOPED_TRACE(uiColorSchemeName(scheme));
        kvxtest::XDesk d;
        ASSERT_TRUE(d.start()) << d.error;
        const std::string name = scheme == 0 ? "classic" : "dark";
        dir = kvxtest::scratchDir("desk-Forms-OrderForm-" + name);
        kvxtest::SimRun sim;
        int port = sim.start(dir);
        ASSERT_GT(port, 0) << sim.log();
        kvxtest::KorvexRun k;
        ASSERT_TRUE(k.start(d, dir, kvxtest::deskSimIni(port, colorsSection(scheme)), {"127.0.0.1"})) << k.error;
        ASSERT_TRUE(d.activate(k.frame));
        ASSERT_TRUE(kvxtest::waitUntil([&] { return sim.log().find("login from") != std::string::npos; })) << sim.log();
        ASSERT_EQ(d.xdo("type 'zendra order'"), 0);
        ASSERT_EQ(d.xdo("key Return"), 0);
        ASSERT_TRUE(sim.waitReplies(1)) << sim.log();
        ASSERT_EQ(d.xdo("type 1"), 0);
        ASSERT_EQ(d.xdo("key ctrl+bracketright"), 0);
        ASSERT_TRUE(sim.waitReplies(3)) << sim.log();
        ASSERT_EQ(d.xdo("key Tab ctrl+bracketright"), 0);
        ASSERT_TRUE(sim.waitReplies(5)) << sim.log();
        ASSERT_EQ(d.xdo("type A100"), 0);
        kvxtest::Shot s;
        ASSERT_TRUE(kvxtest::settledShot(d, s));
        s.save(dir + "/order-entry-" + name + ".png");
        UiColorItem items[UI_COLOR_ITEMS];
        uiColorScheme(scheme, items, UI_COLOR_ITEMS);
        // Items 7 and 8: MCS Normal (unprotected) and MCS Prot Normal.
        const int open = pixelsOf(s, shotColour(items[7].bg)), prot = pixelsOf(s, shotColour(items[8].bg));
        EXPECT_GT(open, 2000) << "unprotected fields in their own colour; shot in " << dir;
        EXPECT_GT(prot, 50000) << "the form's protected background; shot in " << dir;

        // Edit > Transmit from the menu, with the mouse-free keys: Alt+E, R.
        ASSERT_EQ(d.xdo("key Tab"), 0);
        ASSERT_EQ(d.xdo("type 12"), 0);
        ASSERT_EQ(d.xdo("key Tab"), 0);
        ASSERT_EQ(d.xdo("type 12.50"), 0);
        ASSERT_EQ(d.xdo("key Tab"), 0);
        ASSERT_EQ(d.xdo("type 123126"), 0);
        ASSERT_EQ(d.xdo("key alt+e"), 0);
        kvxtest::Shot menu;
        ASSERT_TRUE(kvxtest::settledShot(d, menu));
        menu.save(dir + "/edit-menu-" + name + ".png");
        ASSERT_EQ(d.xdo("key r"), 0);
        EXPECT_TRUE(sim.waitReplies(8)) << "Edit > Transmit sent the form\n" << sim.log();
        k.stop();
        sim.stop();
        d.stop();
    }
}

// Alt+= in a form is the editor's erase-display key (0x8300), not the font
// accelerator, also in a window that is not maximised (where the font
// commands act): the form is erased.
TEST_F(Forms, AltEqualsErasesTheFormItIsTypedIn)
{
    kvxtest::SimRun sim;
    startOrder(sim, "AltEqualsErasesTheFormItIsTypedIn", "alteq");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(sim.waitReplies(1)) << sim.log();
    // Window > Tile Horizontally: the one window, no longer maximised.
    ASSERT_NO_FATAL_FAILURE(keysOneByOne({"alt+w", "t"}));
    ASSERT_EQ(desk.xdo("type 1"), 0);
    ASSERT_EQ(desk.xdo("key ctrl+bracketright"), 0);
    ASSERT_TRUE(sim.waitReplies(3)) << sim.log();
    ASSERT_EQ(desk.xdo("key Tab ctrl+bracketright"), 0);
    ASSERT_TRUE(sim.waitReplies(5)) << sim.log();
    UiColorItem items[UI_COLOR_ITEMS];
    uiColorScheme(0, items, UI_COLOR_ITEMS);
    const uint32_t field = shotColour(items[7].bg);   // MCS Normal: the unprotected fields
    const kvxtest::Shot before = settled("alteq-entry");
    ASSERT_GT(pixelsOf(before, field), 2000) << "the entry form's fields";
    ASSERT_EQ(desk.xdo("key alt+equal"), 0);
    kvxtest::Shot after;
    // Erased: every cell an empty unprotected one, no text left.
    EXPECT_TRUE(kvxtest::waitShot(desk, after, [&](const kvxtest::Shot& s) { return pixelsOf(s, field) > 200000; }))
        << "Alt+= did not erase the form";
    settled("alteq-erased");
}

