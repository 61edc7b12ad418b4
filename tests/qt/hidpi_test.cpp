// High-DPI screens (offscreen platform, QT_SCALE_FACTOR): at a scale of 2
// the session's cells and frame lines take twice the device pixels they
// take at 1, drawn at that resolution into the backing image, on cell
// boundaries and in their exact colours (nothing stretched or blurred).
// The scale is fixed when Qt starts, so each scale is measured in a child
// process of its own.
#include "core/cuscr.h"
#include "plat/plat.h"
#include "plat/qt/qtplat.h"
#include "support/kvxtest.h"
#include "common/profile.h"
#include "ui/render.h"
#include "ui/uishell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Measured {
    int ok = 0;
    double ratio = 0;
    int cellWidth = 0, cellHeight = 0;  // device pixels of a reverse blank cell
    int frameRows = 0;                  // device rows of a frame code's top line
    int frameWidth = 0;                 // device pixels of that line along the cell
    int shadowColumns = 0;              // device columns of a vertical line-drawing line
    int stray = 0;                      // pixels of those cells in neither colour
};

// Runs in the child: one session window at the scale, three cells painted.
Measured measure(const char* scale, const std::string& dir)
{
    Measured m;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("QT_SCALE_FACTOR", scale, 1);
    static int argc = 1;
    static char name[] = "hidpi_test";
    static char* argv[] = {name, nullptr};
    if (qtPlatInit(argc, argv) != 0)
        return m;
    cfgSetFile((dir + "/korvex.ini").c_str());
    cfgSetString("Fonts", "DefWin01State", "0,0,700,500,16,24,80");
    PWnd frame = platCreateWindow(PWndCreate{PWndKind::Frame, 0, "Korvex", {0, 0, 1000, 800}, PWS_VISIBLE, nullptr});
    PWnd client = platCreateWindow(PWndCreate{PWndKind::MdiClient, frame, "", {0, 0, 0, 0}, PWS_VISIBLE, nullptr});
    cuSetMdiClient(client);
    uiInstallOps();
    int conn = -1;
    if (cuInit() != 0 || cuSessNew(0, "host", &conn) != 0)
        return m;
    CuScreen* s = cuScreenAt(0);
    platPump(0);
    s->fontSize = 16;
    if (uiMakeFont(s) != 0)
        return m;
    PRect r = platClientRect(s->wnd);
    s->clientWidth = r.right;
    s->clientHeight = r.bottom;
    s->viewTop = s->viewLeft = 0;
    uiSetViewport(s);
    cuSelect(0);
    auto put = [s](int row, int col, uint16_t code, int attr) {
        s->chars[row * s->Cols + col] = code;
        s->attrs[row * s->Cols + col] = (uint8_t)attr;
    };
    put(0, 0, ' ', CU_ATTR_UNIX_REVERSE);   // black
    put(0, 1, ' ', CU_ATTR_UNIX_NORMAL);    // white
    put(1, 1, 179, CU_ATTR_UNIX_REVERSE);   // vertical line drawing
    put(2, 0, 269, CU_ATTR_UNIX_REVERSE);   // frame: top line
    put(2, 1, ' ', CU_ATTR_UNIX_REVERSE);   // black, where the line must not go
    PDC dc = platGetDC(s->wnd);
    platSelectFont(dc, s->font);
    uiResetColorCache();
    for (int row = 0; row < 3; ++row)
        uiPaintRow(s, dc, row, 0, 2, UI_ROW_TEXT, 0);
    platReleaseDC(s->wnd, dc);

    auto px = [s](int x, int y) { return qtPlatPixel(s->wnd, x, y); };
    m.ratio = qtPlatPixelRatio(s->wnd);
    while (px(m.cellWidth, 0) == 0x000000)
        ++m.cellWidth;
    while (px(0, m.cellHeight) == 0x000000)
        ++m.cellHeight;
    const int w = m.cellWidth, h = m.cellHeight;
    for (int y = 2 * h; y < 3 * h && px(0, y) == UI_PEN_LIGHT; ++y)
        ++m.frameRows;
    while (m.frameWidth < 2 * w && px(m.frameWidth, 2 * h) == UI_PEN_LIGHT)
        ++m.frameWidth;
    for (int x = w; x < 2 * w; ++x)
        m.shadowColumns += px(x, h + h / 2) == UI_PEN_SHADOW;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned line = px(w + x, h + y), frame = px(x, 2 * h + y);
            m.stray += line != 0x000000 && line != UI_PEN_SHADOW;
            m.stray += frame != 0x000000 && frame != UI_PEN_LIGHT;
        }
    cuSessClose(0);
    platDestroyWindow(frame);
    qtPlatShutdown();
    m.ok = 1;
    return m;
}

Measured measureInChild(const char* scale)
{
    std::string dir = kvxtest::scratchDir(std::string("hidpi-") + scale);
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        Measured m = measure(scale, dir);
        ssize_t n = write(pipeFds[1], &m, sizeof m);
        _exit(n == (ssize_t)sizeof m ? 0 : 1);
    }
    close(pipeFds[1]);
    Measured m;
    if (pid < 0 || read(pipeFds[0], &m, sizeof m) != (ssize_t)sizeof m)
        m = {};
    close(pipeFds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return m;
}

TEST(QtHiDpi, CellsAndFrameLinesDoubleInDevicePixelsAtScaleTwo)
{
    Measured one = measureInChild("1");
    Measured two = measureInChild("2");
    ASSERT_TRUE(one.ok) << "the session could not be set up at scale 1";
    ASSERT_TRUE(two.ok) << "the session could not be set up at scale 2";
    EXPECT_EQ(one.ratio, 1.0);
    EXPECT_EQ(two.ratio, 2.0);
    EXPECT_GT(one.cellWidth, 4);
    EXPECT_GT(one.cellHeight, 8);
    EXPECT_EQ(two.cellWidth, 2 * one.cellWidth);
    EXPECT_EQ(two.cellHeight, 2 * one.cellHeight);
    EXPECT_EQ(one.frameRows, 2);
    EXPECT_EQ(two.frameRows, 2 * one.frameRows);
    EXPECT_EQ(one.frameWidth, one.cellWidth) << "the frame line ends at the cell's edge";
    EXPECT_EQ(two.frameWidth, two.cellWidth);
    EXPECT_EQ(one.shadowColumns, 1);
    EXPECT_EQ(two.shadowColumns, 2);
    EXPECT_EQ(one.stray, 0);
    EXPECT_EQ(two.stray, 0) << "a line pixel in a blended colour";
}

} // namespace
