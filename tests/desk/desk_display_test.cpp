// What the window shows while a person uses it: the display keeps up with
// the host after any scrollback, and the frame's title stays put when
// another program takes the focus.
#include "desk_fixture.h"

#include <string>

namespace {

std::string numberedLines(int first, int last)
{
    std::string out;
    char line[16];
    for (int i = first; i <= last; ++i) {
        snprintf(line, sizeof line, "line%02d\r\n", i);
        out += line;
    }
    return out;
}

// Rows r0..r0+n-1 of a against rows r1.. of b, every column.
bool sameRows(const kvxtest::Shot& a, const kvxtest::CellGrid& g, int r0, const kvxtest::Shot& b, int r1, int n)
{
    for (int i = 0; i < n; ++i)
        if (!kvxtest::sameCells(a, g, r0 + i, b, r1 + i, 0, 80))
            return false;
    return true;
}

} // namespace

using Display = DeskTest;

// Sixty lines, then the view scrolled back by the wheel and by Shift+Page
// Up: host output and typed keys bring the live screen back and it is
// drawn; the wheel and Shift+Page Down reach the live screen; the cursor
// is not drawn over lines scrolled back.
TEST_F(Display, OutputAfterScrollbackIsDrawn)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    ASSERT_TRUE(host.send(0, "\x1b[H\x1b[2J" + numberedLines(1, 60) + "$ "));
    kvxtest::Shot live;
    ASSERT_TRUE(kvxtest::waitShot(desk, live, [&](const kvxtest::Shot& s) { return kvxtest::inkIn(s, grid, 22, 0, 6) > 0; }));
    live = settled("live");
    // Rows 0..22 show line38..line60, row 23 the prompt and the cursor.
    ASSERT_GT(kvxtest::inkIn(live, grid, 23, 0, 3), 0);

    // One notch of the wheel: three lines back.
    const std::string mid = std::to_string(grid.x0 + 40 * grid.w) + " " + std::to_string(grid.y0 + 10 * grid.h);
    ASSERT_EQ(desk.xdo("mousemove " + mid + " click 4"), 0);
    kvxtest::Shot back;
    ASSERT_TRUE(kvxtest::waitShot(desk, back, [&](const kvxtest::Shot& s) { return sameRows(s, grid, 3, live, 0, 20); }))
        << "the wheel did not scroll back three lines";
    back = settled("wheel-back");
    EXPECT_TRUE(sameRows(back, grid, 3, live, 0, 21)) << "line58 at the bottom row, without the cursor drawn on it";

    // One notch down: the live screen again, cursor and all.
    ASSERT_EQ(desk.xdo("click 5"), 0);
    kvxtest::Shot again;
    EXPECT_TRUE(kvxtest::waitShot(desk, again, [&](const kvxtest::Shot& s) { return sameRows(s, grid, 0, live, 0, 24); }, 4000))
        << "the wheel stopped short of the live screen";
    settled("wheel-live");

    // Shift+Page Up and Down the same way.
    ASSERT_EQ(desk.xdo("key shift+Prior"), 0);
    ASSERT_TRUE(kvxtest::waitShot(desk, back, [&](const kvxtest::Shot& s) { return !sameRows(s, grid, 0, live, 0, 24); }));
    ASSERT_EQ(desk.xdo("key shift+Next"), 0);
    EXPECT_TRUE(kvxtest::waitShot(desk, again, [&](const kvxtest::Shot& s) { return sameRows(s, grid, 0, live, 0, 24); }, 4000))
        << "Shift+Page Down stopped short of the live screen";

    // Scrolled back, the user types a command; the host echoes it and
    // answers. Everything the host sent is drawn.
    ASSERT_EQ(desk.xdo("key shift+Prior"), 0);
    ASSERT_TRUE(kvxtest::waitShot(desk, back, [&](const kvxtest::Shot& s) { return !sameRows(s, grid, 0, live, 0, 24); }));
    typed();
    ASSERT_EQ(desk.xdo("type 'echo hi'"), 0);
    ASSERT_EQ(desk.xdo("key Return"), 0);
    ASSERT_TRUE(host.waitReceived(0, "echo hi\r")) << typed();
    ASSERT_TRUE(host.send(0, "echo hi\r\nhi\r\n$ "));
    kvxtest::Shot after;
    EXPECT_TRUE(kvxtest::waitShot(desk, after, [&](const kvxtest::Shot& s) {
        return sameRows(s, grid, 0, live, 2, 21) && sameRows(s, grid, 23, live, 23, 1) && kvxtest::inkIn(s, grid, 22, 0, 2) > 0;
    }, 4000)) << "the host's output after a scrollback was not drawn";
    after = settled("typed-after-scrollback");

    // One notch back, then output arrives without a key typed.
    ASSERT_EQ(desk.xdo("click 4"), 0);
    ASSERT_TRUE(kvxtest::waitShot(desk, back, [&](const kvxtest::Shot& s) { return !sameRows(s, grid, 0, after, 0, 24); }));
    ASSERT_TRUE(host.send(0, "\r\n$ "));
    EXPECT_TRUE(kvxtest::waitShot(desk, again, [&](const kvxtest::Shot& s) {
        return sameRows(s, grid, 0, after, 1, 22) && sameRows(s, grid, 23, after, 23, 1);
    }, 4000)) << "output that arrived while scrolled back was not drawn";
    settled("output-after-wheel");
}

// Korvex starts with its session maximised; another program takes the
// focus. The title keeps naming the session and is not set again and
// again (each change is a message to the window manager).
TEST_F(Display, TitleStaysWhenAnotherProgramHasTheFocus)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    std::string title = desk.titleOf(kvx.frame);
    EXPECT_EQ(title.rfind("Korvex - [127.0.0.1", 0), 0u) << title;
    ASSERT_EQ(desk.run("setsid xterm -geometry 40x10+500+300 -T other </dev/null >/dev/null 2>&1 &"), 0);
    unsigned long other = 0;
    ASSERT_TRUE(kvxtest::waitUntil([&] { return (other = desk.windowNamed("other")) != 0; })) << "xterm did not start";
    ASSERT_TRUE(desk.activate(other));
    std::string changes;
    desk.run("timeout 2 xprop -spy -id " + std::to_string(kvx.frame) + " WM_NAME", &changes);
    int lines = 0;
    for (char c : changes)
        lines += c == '\n';
    EXPECT_LE(lines, 2) << "the title changed " << lines - 1 << " times in two seconds";
    EXPECT_EQ(desk.titleOf(kvx.frame), title);
    settled("other-program-focused");
}
