// The renderer on the Qt back end (offscreen platform): cells, line
// graphics, frame codes, underlines and field frames checked pixel by pixel
// in the session window's backing image.
#include "core/cuscr.h"
#include "mcs/msr.h"
#include "plat/plat.h"
#include "plat/qt/qtplat.h"
#include "support/kvxtest.h"
#include "common/profile.h"
#include "ui/render.h"
#include "ui/uishell.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Suite-wide fixture: Qt is started once on the offscreen platform, and each test gets a fresh
// frame, MDI client and session 0 with a 16-point font. Tests write cells straight into the screen
// buffers with put, draw a range with paint, and then sample the window's backing image with px
// and count, where cell (row, col) starts at pixel (col*W, row*H).
class QtRender : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Set before qtPlatInit so Qt picks the offscreen platform; the 1 replaces any value
        // already in the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Static so the argument count and vector stay valid for the whole suite, after
        // SetUpTestSuite has returned.
        static int argc = 1;
        static char name[] = "render_pixels_test";
        static char* argv[] = {name, nullptr};
        ASSERT_EQ(qtPlatInit(argc, argv), 0);
    }
    static void TearDownTestSuite() { qtPlatShutdown(); }
    void SetUp() override
    {
        // Each test gets its own scratch configuration file.
        dir = kvxtest::scratchDir("QtRender");
        cfgSetFile((dir + "/korvex.ini").c_str());
        // Written before cuSessNew so it is already in the configuration when the session window
        // is created.
        cfgSetString("Fonts", "DefWin01State", "0,0,700,500,16,24,80");
        frame = platCreateWindow(PWndCreate{PWndKind::Frame, 0, "Korvex", {0, 0, 1000, 800}, PWS_VISIBLE, nullptr});
        client = platCreateWindow(PWndCreate{PWndKind::MdiClient, frame, "", {0, 0, 0, 0}, PWS_VISIBLE, nullptr});
        ASSERT_NE(client, 0);
        // The MDI client is registered before cuInit and before the session is opened inside it.
        cuSetMdiClient(client);
        uiInstallOps();
        ASSERT_EQ(cuInit(), 0);
        int conn = -1;
        ASSERT_EQ(cuSessNew(0, "host", &conn), 0);
        s = cuScreenAt(0);
        ASSERT_NE(s, nullptr);
        // Processes pending events once before the font and the client size are read.
        platPump(0);
        s->fontSize = 16;
        ASSERT_EQ(uiMakeFont(s), 0);
        W = s->charWidth;
        H = s->charHeight;
        // The tests sample at offsets such as W - 2, H - 2 and H / 2, so a cell must be bigger
        // than a few pixels.
        ASSERT_GT(W, 4);
        ASSERT_GT(H, 8);
        PRect r = platClientRect(s->wnd);
        s->clientWidth = r.right;
        s->clientHeight = r.bottom;
        // With the view at the origin, pixel coordinates are plain multiples of W and H.
        s->viewTop = s->viewLeft = 0;
        uiSetViewport(s);
        // The tests use rows up to 4 and columns up to 11, so these minimums keep every painted
        // cell visible.
        ASSERT_GE(s->visCols, 20);
        ASSERT_GE(s->visRows, 6);
        cuSelect(0);
    }
    void TearDown() override
    {
        // The field-frame test points mcsMap at a vector local to that test, so it is cleared
        // before the session is closed.
        s->mcsMap = nullptr;
        cuSessClose(0);
        platDestroyWindow(frame);
    }
    // Writes straight into the row-major buffers, which are Cols wide, with no bounds check; attr
    // is cut to its low 8 bits.
    void put(int row, int col, uint16_t code, int attr)
    {
        s->chars[row * s->Cols + col] = code;
        s->attrs[row * s->Cols + col] = (uint8_t)attr;
    }
    // Paints count cells of one row through a fresh DC. The colour cache is reset first so that no
    // colour cached by an earlier paint or option is reused.
    void paint(int row, int col, int count)
    {
        PDC dc = platGetDC(s->wnd);
        ASSERT_NE(dc, 0);
        platSelectFont(dc, s->font);
        uiResetColorCache();
        uiPaintRow(s, dc, row, col, count, UI_ROW_TEXT, 0);
        platReleaseDC(s->wnd, dc);
    }
    unsigned px(int x, int y) const { return qtPlatPixel(s->wnd, x, y); }
    // Counts pixels of the given colour in the half-open box [x0, x1) × [y0, y1); count(0, 0, W,
    // H, c) covers exactly cell (0, 0), at most W*H pixels.
    int count(int x0, int y0, int x1, int y1, unsigned color) const
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                n += px(x, y) == color;
        return n;
    }

    std::string dir;
    PWnd frame = 0, client = 0;
    CuScreen* s = nullptr;
    int W = 0, H = 0;
};

TEST_F(QtRender, CellsAreFilledWithTheirBackgroundAndShowTheirGlyphs)
{
    put(0, 0, ' ', CU_ATTR_UNIX_REVERSE);   // white on black
    put(0, 1, 'M', CU_ATTR_UNIX_REVERSE);
    put(0, 2, ' ', CU_ATTR_UNIX_NORMAL);    // blue on white
    put(0, 3, 0x80, CU_ATTR_UNIX_REVERSE);  // the euro sign of Windows-1252
    paint(0, 0, 4);
    // A reversed blank has no glyph, so all W*H pixels of cell 0 must be black.
    EXPECT_EQ(count(0, 0, W, H, 0x000000), W * H);
    EXPECT_EQ(count(2 * W, 0, 3 * W, H, 0xFFFFFF), W * H);
    // Ink is every pixel of the M cell that is not its black background.
    int ink = W * H - count(W, 0, 2 * W, H, 0x000000);
    EXPECT_GT(ink, W) << "the M leaves its strokes";
    EXPECT_GT(W * H - count(3 * W, 0, 4 * W, H, 0x000000), W) << "a high byte shows a glyph";
}

TEST_F(QtRender, LineDrawingBytesAreOnePixelShadowLines)
{
    put(1, 1, 179, CU_ATTR_UNIX_REVERSE);
    put(1, 2, 196, CU_ATTR_UNIX_REVERSE);
    paint(1, 1, 2);
    // Cell (1, 1) starts at pixel (W, H).
    int x = W, y = H;
    for (int i = 0; i < H; ++i)
        EXPECT_EQ(px(x + W / 2, y + i), UI_PEN_SHADOW) << i;
    // Exactly H shadow pixels in the cell, all found on the middle column above, means the
    // vertical line is one pixel wide.
    EXPECT_EQ(count(x, y, x + W, y + H, UI_PEN_SHADOW), H);
    x = 2 * W;
    for (int i = 0; i < W; ++i)
        EXPECT_EQ(px(x + i, y + H / 2), UI_PEN_SHADOW) << i;
    // Exactly W shadow pixels, all on the middle row, means the horizontal line is one pixel high.
    EXPECT_EQ(count(x, y, x + W, y + H, UI_PEN_SHADOW), W);
}

TEST_F(QtRender, FrameCodesTopBottomAndNotch)
{
    put(2, 0, 269, CU_ATTR_UNIX_REVERSE);
    put(2, 1, 274, CU_ATTR_UNIX_REVERSE);
    put(2, 2, 258, CU_ATTR_UNIX_REVERSE);
    paint(2, 0, 3);
    // Row 2 starts at y = 2H: the code in column 0 must give two light rows at the cell top, and
    // the code in column 1 two shadow rows at its bottom.
    int y = 2 * H;
    for (int i = 0; i < W; ++i) {
        EXPECT_EQ(px(i, y), UI_PEN_LIGHT) << i;
        EXPECT_EQ(px(i, y + 1), UI_PEN_LIGHT) << i;
        EXPECT_EQ(px(W + i, y + H - 1), UI_PEN_SHADOW) << i;
        EXPECT_EQ(px(W + i, y + H - 2), UI_PEN_SHADOW) << i;
    }
    // Below its top two rows the cell in column 0 holds no light pixel at all.
    EXPECT_EQ(count(0, y + 2, W, y + H, UI_PEN_LIGHT), 0);
    int x = 2 * W;
    // The 2×2 square in the bottom-right corner of the third cell must be all shadow.
    EXPECT_EQ(count(x + W - 2, y + H - 2, x + W, y + H, UI_PEN_SHADOW), 4) << "notch";
    EXPECT_EQ(px(x, y + H / 2), UI_PEN_LIGHT) << "left edge";
    EXPECT_EQ(px(x + 1, y + H / 2), UI_PEN_LIGHT);
}

TEST_F(QtRender, UnderlinedTextHasALineTwoPixelsAboveTheCellBottom)
{
    // The option takes effect only once uiLoadRenderOptions has read it again. It is cleared at
    // the end the same way, and EXPECT does not stop the test, so later tests do not inherit it.
    cfgSetString("Options", "MCSUnderline", "UNDERLINE");
    uiLoadRenderOptions();
    for (int i = 0; i < 3; ++i)
        put(3, i, ' ', CU_ATTR_UNIX_UNDERLINED);
    paint(3, 0, 3);
    PRgb fg = uiColorTable()[CU_ATTR_UNIX_UNDERLINED].fg;
    // Two pixels above the bottom of row 3; with H = 24 this is y = 72 + 22 = 94.
    int y = 3 * H + H - 2;
    EXPECT_EQ(count(0, y, 3 * W, y + 1, fg), 3 * W);
    // Nothing above the underline in the row has the foreground colour, since the cells are
    // blanks.
    EXPECT_EQ(count(0, 3 * H, 3 * W, y, fg), 0);
    cfgSetString("Options", "MCSUnderline", nullptr);
    uiLoadRenderOptions();
}

TEST_F(QtRender, FieldFrameOfAnUnprotectedRun)
{
    // The map has two more rows than the screen. Every cell holds 0x0080 except row 4, columns
    // 5–8, which are zeroed to form the unprotected run the frame must surround.
    mcsSetTermSize(s->Rows, s->Cols);
    std::vector<uint16_t> map((size_t)(s->Rows + 2) * s->Cols, 0x0080);
    for (int c = 5; c < 9; ++c)
        map[4 * s->Cols + c] = 0;
    s->mcsMap = map.data();
    // Field frames are drawn only in button mode here. It is switched off again at the end.
    cuButtonMode(true);
    for (int c = 0; c < 12; ++c)
        put(4, c, ' ', CU_ATTR_MCS_NORMAL);
    paint(4, 0, 12);
    // The frame lies one pixel outside the run on each side; with W = 10 it spans x = 49 to 90,
    // with x1 = 91 just past it.
    int x0 = 5 * W - 1, x1 = 9 * W + 1, y0 = 4 * H, y1 = y0 + H;
    // Left side: outer face pixel, then shadow; right side: outer face, then light inside it.
    EXPECT_EQ(px(x0, y0 + H / 2), UI_PEN_FACE);
    EXPECT_EQ(px(x0 + 1, y0 + H / 2), UI_PEN_SHADOW);
    EXPECT_EQ(px(x1 - 1, y0 + H / 2), UI_PEN_FACE);
    EXPECT_EQ(px(x1 - 2, y0 + H / 2), UI_PEN_LIGHT);
    // Top edge is face, then shadow below it; bottom edge is light, then face on the last row.
    EXPECT_EQ(px(x0 + 3, y0), UI_PEN_FACE);
    EXPECT_EQ(px(x0 + 3, y0 + 1), UI_PEN_SHADOW);
    EXPECT_EQ(px(x0 + 3, y1 - 2), UI_PEN_LIGHT);
    EXPECT_EQ(px(x0 + 3, y1 - 1), UI_PEN_FACE);
    // Protected cells around it carry no frame.
    EXPECT_EQ(px(W, y0 + H / 2), uiColorTable()[CU_ATTR_MCS_NORMAL].bg);
    cuButtonMode(false);
}

TEST_F(QtRender, WindowPaintFillsTheClientArea)
{
    // Paints through the window's own message handler rather than paint, so the whole client area
    // is covered, including its far corner.
    platSend(s->wnd, PM_PAINT, 0, 0);
    PRect r = platClientRect(s->wnd);
    PRgb bg = uiColorTable()[CU_ATTR_UNIX_NORMAL].bg;
    EXPECT_EQ(px(1, 1), bg);
    EXPECT_EQ(px(r.right - 1, r.bottom - 1), bg);
}

}  // namespace
