// The session-window renderer: colours, text runs, line graphics, frame
// codes, 3D frames, the caret, and fitting the font and grid to the window.
#include "ui/render.h"

#include "common/log.h"
#include "session/child.h"
#include "core/cuscr.h"
#include "mcs/msr.h"
#include "net/korvex.h"
#include "term/unix.h"
#include "common/errbox.h"
#include "ui/keyboard.h"
#include "common/profile.h"
#include "ui/uiframe.h"
#include "ui/uiwin.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>

namespace {

// Unit name passed to showInternalError when uiWMSize cannot work out or make a font size.
constexpr const char* kUnit = "CHILD";

// Every item is readable (contrast 4.5:1 at least, the Off items aside):
// unprotected fields (3, 4, 5) stand light yellow on the grey of protected
// text (a pair of their own: colour requests of the host never land on them),
// MCS reverse is a navy bar, and the UNIX dim, underlined and blinking
// colours are dark enough to read on white.
constexpr std::array<UiColorPair, UI_DEFAULT_PAIRS> defaultPairs{{
    {0xC0C0C0, 0x000000}, {0x800000, 0xFFFFFF}, {0xC0C0C0, 0xC0C0C0}, {0xE0FFFF, 0x000000},
    {0xE0FFFF, 0xFF0000}, {0xE0FFFF, 0x000080}, {0xC0C0C0, 0x000000}, {0xC0C0C0, 0xFF0000},
    {0xC0C0C0, 0x000080}, {0x000000, 0x00FFFF}, {0x000000, 0xFF0000}, {0x000000, 0xFF00FF},
    {0x000000, 0xFFFF00}, {0x000000, 0xFFFFFF}, {0x000000, 0x0000FF}, {0x000000, 0x00FF00},
    {0x000000, 0x00FFFF}, {0x000000, 0xFF0000}, {0xC0C0C0, 0x000000}, {0x0000FF, 0x808000},
    {0xFFFFFF, 0xFF0000}, {0xFFFFFF, 0x0000C0}, {0xFFFFFF, 0x000000}, {0x000000, 0xFFFFFF},
    {0xFFFFFF, 0x606060}, {0xFFFFFF, 0x808000}, {0xFFFFFF, 0xFFFFFF}, {0x000000, 0x000000},
}};

// PC colour order of colorPair.
constexpr std::array<PRgb, 8> pcColors{{0x000000, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF}};

// Swatches that the colour dialog's Foreground and Background buttons snap to, through
// nearestPalette. Colours in this file keep red in the low byte and blue in the high byte, which
// is how luminance reads them.
constexpr std::array<PRgb, UI_PALETTE_SIZE> palette{{
    0x000000, 0x800000, 0xFF0000, 0x008000, 0x404000, 0x808000, 0xFF8000, 0x00FF00, 0x80FF00, 0xFFFF00,
    0x000080, 0x800080, 0xFF0080, 0x008080, 0x404040, 0x808080, 0xC0C0C0, 0xFF8080, 0x00FF80, 0x80FF80,
    0xFFFF80, 0x0000FF, 0x8000FF, 0xFF00FF, 0x0080FF, 0x8080FF, 0xFF80FF, 0x00FFFF, 0x80FFFF, 0xFFFFFF,
}};

// Item names in dialog order. Each name is also the key under "Colors" in the configuration, and
// the entry at the same position in itemAttrs gives the colour-table index that the item edits.
constexpr std::array<const char*, UI_COLOR_ITEMS> itemNames{{
    "UNIX Normal", "UNIX Bold", "UNIX Reverse", "UNIX Low", "UNIX Underlined", "UNIX Blink", "UNIX Off",
    "MCS Normal", "MCS Prot Normal", "MCS Low", "MCS Prot Low", "MCS Blink", "MCS Prot Blink", "MCS Reverse",
    "MCS Off", "MCS Menubar",
}};
// Colour-table index of each entry in itemNames. Loading, saving, schemes and the dialog all go
// through this mapping, so the two arrays must stay aligned position by position.
constexpr std::array<int32_t, UI_COLOR_ITEMS> itemAttrs{{20, 22, 23, 24, 25, 21, 26, 3, 6, 4, 7, 5, 8, 1, 2, 18}};

// Live colour table, indexed by attribute, for screens that have no table of their own (see
// pairOf). A pair whose two colours are both 0 counts as unused, and uiColorPairAttr hands such
// slots out to colour requests.
std::array<UiColorPair, UI_COLOR_PAIRS> colorTable{};
// Copy of the configurable items for the dialog, rebuilt from colorTable after loading, saving or
// resetting.
std::array<UiColorItem, UI_COLOR_ITEMS> items{};

enum class Underline { None, Underline, Underscore };
// Set by uiLoadRenderOptions: 3D stays on unless the option reads OFF.
bool threeD = true;
// Chooses how underlining shows. Underline draws a line under UNIX underlined text and under
// outlined fields. Underscore, in 3D mode, turns 0x5F cells into a line. None draws neither.
Underline mcsUnderline = Underline::None;

// Shared 3D pens, made lazily by ensurePens and released by uiDeletePens; a zero handle means the
// pen is not made yet.
PPen facePen = 0, shadowPen = 0, lightPen = 0, blackPen = 0;
// Colour key last handed to a device context by setColors, so a run in the same colours skips the
// calls. The key does not say which DC holds those colours, so uiWMPaint resets it to -1 for each
// new DC.
int colorCache = -1;

// The pen made for underlines of one attribute; reused while consecutive
// underlines share it.
struct UnderlinePen {
    // Owned by a single uiPaintRow call, which deletes the pen when the row is done.
    PPen pen = 0;
    PRgb color = 0;
};

// Per-window state of the size handler: a size seen before the screen
// existed, and a restore remembered for the next paint.
struct SizeMemo {
    PWnd wnd = 0;
    int type = 0, cw = 0, ch = 0;
    // Set when a size is stored; cleared once uiWMPaint replays it or a maximise cancels it.
    bool pending = false;
};
// A size message that came before the window's screen could be found; the next paint of that same
// window replays it.
SizeMemo earlySize;
// Per slot, a restore from maximised that is put off until the next paint; a later maximise
// cancels it.
std::array<SizeMemo, CU_MAX_SCREENS> restoreMemo{};
// Depth of size handling in progress. uiWMSize ignores size messages while this is above zero, so
// the moves it causes itself do not recurse.
int wmSizeState = 0;

// Scoped counter for wmSizeState: the depth drops again on every return path, early ones included.
struct SizeGuard {
    SizeGuard() { ++wmSizeState; }
    ~SizeGuard() { --wmSizeState; }
};

// Creates only the pens that are missing, so every row paint can call it for the cost of four
// checks.
void ensurePens() {
    if (!facePen) facePen = platCreatePen(PPEN_SOLID, 1, UI_PEN_FACE);
    if (!shadowPen) shadowPen = platCreatePen(PPEN_SOLID, 1, UI_PEN_SHADOW);
    if (!lightPen) lightPen = platCreatePen(PPEN_SOLID, 1, UI_PEN_LIGHT);
    if (!blackPen) blackPen = platCreatePen(PPEN_SOLID, 1, UI_PEN_BLACK);
}

// Strokes one connected polyline through the points with the given pen; two points give a single
// segment.
void line(PDC dc, PPen pen, std::initializer_list<PPoint> pts) {
    platPolyline(dc, pen, pts.begin(), (int32_t)pts.size());
}

// Maps a shared pen back to its colour so notch can fill instead of stroke; any pen but the light
// and face pens counts as shadow.
PRgb penColor(PPen pen) { return pen == lightPen ? UI_PEN_LIGHT : pen == facePen ? UI_PEN_FACE : UI_PEN_SHADOW; }

// A 2 x 2 square whose top-left pixel is (x, y).
void notch(PDC dc, PPen pen, int x, int y) { platFillRect(dc, PRect{x, y, x + 2, y + 2}, penColor(pen)); }

// Uses the screen's own table when it has one, else the global table. An attribute outside
// 0..UI_COLOR_PAIRS-1 yields the all-zero pair rather than an out-of-range read.
UiColorPair pairOf(const CuScreen* s, int attr) {
    const UiColorPair* t = s->colors ? s->colors : colorTable.data();
    return attr >= 0 && attr < UI_COLOR_PAIRS ? t[attr] : UiColorPair{0, 0};
}

// Marked cells (a mouse marking being made or made) show reversed.
constexpr int kMarked = 0x100;

// Cells count as marked only once markState reaches 2. The span runs from the smaller to the
// larger of start and end, both inclusive, with negatives raised to 0. Example: start 85 and end
// 40 mark indices 40 through 85.
bool markedCell(const CuScreen* s, size_t index) {
    if (s->markState < 2) return false;
    size_t a = (size_t)std::max(0, std::min(s->markStart, s->markEnd));
    size_t b = (size_t)std::max(0, std::max(s->markStart, s->markEnd));
    return index >= a && index <= b;
}

// The key's low byte picks the pair. As uiLoadColorSettings and uiColorPairAttr build pairs, the
// first member is the background, so for a marked key these braces swap foreground and background
// and the cell shows reversed.
UiColorPair shownPair(const CuScreen* s, int key) {
    UiColorPair p = pairOf(s, key & 0xFF);
    return (key & kMarked) ? UiColorPair{p.fg, p.bg} : p;
}

// Calls the DC only when the key differs from the cached one; marked keys get their swapped
// colours through shownPair.
void setColors(const CuScreen* s, PDC dc, int key) {
    if (key == colorCache) return;
    UiColorPair p = shownPair(s, key);
    platSetTextColor(dc, p.fg);
    platSetBkColor(dc, p.bg);
    colorCache = key;
}

// Draws a horizontal line from x0 to x1 at y. The run's pen is remade only when the colour
// changes, and the old one is deleted first.
void underlineLine(PDC dc, UnderlinePen& up, PRgb color, int x0, int x1, int y) {
    if (!up.pen || up.color != color) {
        if (up.pen) platDeletePen(up.pen);
        up.pen = platCreatePen(PPEN_SOLID, 1, color);
        up.color = color;
    }
    line(dc, up.pen, {{x0, y}, {x1, y}});
}

// ---- line-drawing bytes ----

enum class Box : uint8_t { None, Vert, Horz, TopLeft, TopRight, BottomLeft, BottomRight, TeeRight, TeeLeft, TeeDown, TeeUp, Cross };
// Pairs a line-drawing byte with the shape drawBox draws in its place.
struct BoxByte {
    uint8_t code;
    Box shape;
};
constexpr std::array<BoxByte, 40> boxBytes{{
    {179, Box::Vert}, {186, Box::Vert}, {196, Box::Horz}, {205, Box::Horz},
    {201, Box::TopLeft}, {213, Box::TopLeft}, {214, Box::TopLeft}, {218, Box::TopLeft},
    {183, Box::TopRight}, {184, Box::TopRight}, {187, Box::TopRight}, {191, Box::TopRight},
    {192, Box::BottomLeft}, {200, Box::BottomLeft}, {211, Box::BottomLeft}, {212, Box::BottomLeft},
    {188, Box::BottomRight}, {189, Box::BottomRight}, {190, Box::BottomRight}, {217, Box::BottomRight},
    {195, Box::TeeRight}, {198, Box::TeeRight}, {199, Box::TeeRight}, {204, Box::TeeRight},
    {180, Box::TeeLeft}, {181, Box::TeeLeft}, {182, Box::TeeLeft}, {185, Box::TeeLeft},
    {194, Box::TeeDown}, {203, Box::TeeDown}, {209, Box::TeeDown}, {210, Box::TeeDown},
    {193, Box::TeeUp}, {202, Box::TeeUp}, {207, Box::TeeUp}, {208, Box::TeeUp},
    {197, Box::Cross}, {206, Box::Cross}, {215, Box::Cross}, {216, Box::Cross},
}};

// Linear search of boxBytes. A byte that is not listed gives Box::None, which paintText prints as
// an ordinary character.
Box boxShape(int code) {
    for (const BoxByte& b : boxBytes)
        if (b.code == code) return b.shape;
    return Box::None;
}

// Draws in the shadow pen through the cell centre (xm, ym), with arms that reach the cell's edges
// so neighbouring cells join up. Example: W 8 and H 16 at (0, 0) put the centre at (4, 8).
void drawBox(PDC dc, Box shape, int x, int y, int W, int H) {
    PPen S = shadowPen;
    int xm = x + W / 2, ym = y + H / 2;
    auto vert = [&] { line(dc, S, {{xm, y}, {xm, y + H}}); };
    auto horz = [&] { line(dc, S, {{x, ym}, {x + W, ym}}); };
    switch (shape) {
    case Box::Vert: vert(); break;
    case Box::Horz: horz(); break;
    case Box::TopLeft: line(dc, S, {{xm, y + H - 1}, {xm, ym}, {x + W, ym}}); break;
    case Box::TopRight: line(dc, S, {{x, ym}, {xm, ym}, {xm, y + H}}); break;
    case Box::BottomLeft: line(dc, S, {{xm, y}, {xm, ym}, {x + W, ym}}); break;
    case Box::BottomRight: line(dc, S, {{xm, y}, {xm, ym}, {x - 1, ym}}); break;
    case Box::TeeRight: vert(); line(dc, S, {{xm, ym}, {x + W, ym}}); break;
    case Box::TeeLeft: vert(); line(dc, S, {{xm, ym}, {x - 1, ym}}); break;
    case Box::TeeDown: horz(); line(dc, S, {{xm, y + H - 1}, {xm, ym}}); break;
    case Box::TeeUp: horz(); line(dc, S, {{xm, y}, {xm, ym}}); break;
    case Box::Cross: vert(); horz(); break;
    case Box::None: break;
    }
}

// ---- frame codes ----

enum : uint16_t {
    // Part bits. F_ edges are two-pixel bands along a side. N_ notches are 2 x 2 squares at a
    // corner, filled with the shadow (S) or light (L) colour.
    F_TOP = 0x01, F_TOPRIGHT = 0x02, F_LEFT = 0x04, F_RIGHT = 0x08, F_BOTTOM = 0x10,
    N_S_BR = 0x100, N_S_BL = 0x200, N_S_TR = 0x400, N_L_TL = 0x800,
};
// Maps a frame code to the part bits that drawFrameParts combines for it.
struct FrameCode {
    int16_t code;
    uint16_t parts;
};
constexpr std::array<FrameCode, 18> frameCodes{{
    {258, F_TOP | F_LEFT | N_S_BR}, {259, F_TOP | F_BOTTOM}, {260, F_TOP | N_S_BL | N_S_BR},
    {261, F_TOPRIGHT | N_S_BL}, {262, F_LEFT | F_RIGHT}, {263, F_LEFT | N_S_TR | N_S_BR},
    {264, F_RIGHT | N_L_TL | N_S_BL}, {265, F_LEFT | F_BOTTOM | N_S_TR}, {266, F_BOTTOM | N_L_TL | N_S_TR},
    {267, F_RIGHT | F_BOTTOM | N_L_TL}, {268, F_TOP | F_LEFT}, {269, F_TOP},
    {270, F_TOPRIGHT}, {271, F_LEFT}, {272, F_RIGHT},
    {273, F_LEFT | F_BOTTOM}, {274, F_BOTTOM}, {275, F_RIGHT | F_BOTTOM},
}};

// Top and left bands use the light pen and right and bottom bands the shadow pen, so a cell looks
// raised. F_TOPRIGHT draws the top band plus a shadow right band. Notches square off corners where
// a light band meets a shadow band.
void drawFrameParts(PDC dc, uint16_t parts, int x, int y, int W, int H) {
    PPen L = lightPen, S = shadowPen;
    if (parts & (F_TOP | F_TOPRIGHT)) line(dc, L, {{x + W - 1, y}, {x, y}, {x, y + 1}, {x + W, y + 1}});
    if (parts & F_TOPRIGHT) {
        line(dc, S, {{x + W - 1, y + H - 1}, {x + W - 1, y}});
        line(dc, S, {{x + W - 2, y + 2}, {x + W - 2, y + H}});
    }
    if (parts & F_LEFT) line(dc, L, {{x, y + H - 1}, {x, y}, {x + 1, y}, {x + 1, y + H}});
    if (parts & F_RIGHT) line(dc, S, {{x + W - 1, y + H - 1}, {x + W - 1, y}, {x + W - 2, y}, {x + W - 2, y + H}});
    if (parts & F_BOTTOM) line(dc, S, {{x + W - 1, y + H - 1}, {x, y + H - 1}, {x, y + H - 2}, {x + W, y + H - 2}});
    if (parts & N_S_BR) notch(dc, S, x + W - 2, y + H - 2);
    if (parts & N_S_BL) notch(dc, S, x, y + H - 2);
    if (parts & N_S_TR) notch(dc, S, x + W - 2, y);
    if (parts & N_L_TL) notch(dc, L, x, y);
}

// An arrowhead: the stroke p1-p2-p3 with the light pen when p1 lies below
// p2, else the shadow pen; then p3-p1 and one pixel on towards p2 with the
// other.
void arrowhead(PDC dc, PPoint p1, PPoint p2, PPoint p3) {
    PPen first = p1.y > p2.y ? lightPen : shadowPen;
    PPen second = first == lightPen ? shadowPen : lightPen;
    line(dc, first, {p1, p2, p3});
    // The sign of p2.y - p1.y, so the last stroke ends one pixel past p1 towards p2; with equal y
    // values it ends on p1 itself.
    int step = p2.y > p1.y ? 1 : p2.y < p1.y ? -1 : 0;
    line(dc, second, {p3, p1, {p1.x, p1.y + step}});
}

// Codes listed in frameCodes become band parts; the others are drawn from the cell measures below.
// Example with W 8 and H 16 at (0, 0): c 7, xm 2, xc 4, xr 6; f 15, ym 7, yt 4, yb 10.
void drawFrameCode(const CuScreen* s, PDC dc, int code, int attr, int x, int y, int W, int H) {
    for (const FrameCode& f : frameCodes)
        if (f.code == code) {
            drawFrameParts(dc, f.parts, x, y, W, H);
            return;
        }
    int c = W - 1, xm = x + c / 2 - 1, xc = x + W / 2, xr = xc + c / 2 - 1;
    int f = H - 1, ym = y + f / 2, yb = ym + f / 4, yt = ym - f / 4;
    switch (code) {
    // A triangle with its apex at the top centre: the light pen draws the left side, the shadow
    // pen the right side and the base.
    case 256:
        line(dc, lightPen, {{x, y + H - 2}, {x + W / 2, y + 1}});
        line(dc, shadowPen, {{x + W / 2, y + 1}, {x + W - 1, y + H - 2}, {x, y + H - 2}});
        break;
    // A triangle with its apex at the bottom centre: the light pen draws the left side and the
    // top, the shadow pen the right side.
    case 257:
        line(dc, lightPen, {{x + W / 2, y + H - 2}, {x, y + 1}, {x + W - 1, y + 1}});
        line(dc, shadowPen, {{x + W - 1, y + 1}, {x + W / 2, y + H - 2}});
        break;
    // Two heads pointing left, with tips at xc and at the cell's left edge.
    case 28:
        arrowhead(dc, {xr, yt}, {xr, yb}, {xc, ym});
        arrowhead(dc, {xm, yt}, {xm, yb}, {x, ym});
        break;
    // Two heads pointing right, with tips at xm and xr.
    case 29:
        arrowhead(dc, {x, yb}, {x, yt}, {xm, ym});
        arrowhead(dc, {xc, yb}, {xc, yt}, {xr, ym});
        break;
    // One right-pointing head, drawn only when the attribute's colours differ, so nothing shows in
    // a pair whose foreground equals its background.
    case 30: {
        UiColorPair p = pairOf(s, attr);
        if (p.fg != p.bg) arrowhead(dc, {x, ym + f / 2 - 1}, {x, y + 1}, {xr, ym});
        break;
    }
    default:
        break;
    }
}

// Covers every code that drawFrameCode handles: 28 to 30 and 256 to 275.
bool isFrameCode(int code) { return (code >= 28 && code <= 30) || (code >= 256 && code <= 275); }

// ---- text ----

bool buttonMode(const CuScreen* s) { return (s->winFlags & CUW_3D) != 0; }

// Decides whether a cell may join a batched text run, and writes the byte to show to *shown. Codes
// over 255 never may. A byte the language map changes always may; otherwise only 0x20..0x7E may.
// In button mode 0x5F stays in a batch only when 3D is off and underlining is Underscore;
// otherwise it takes the single-cell path.
bool plainCell(const CuScreen* s, uint16_t code, uint8_t* shown) {
    if (code > 255) return false;
    int mapped = LangUNIXToWin(code);
    bool plain = mapped != code || (code >= 0x20 && code <= 0x7E);
    if (code == 0x5F && buttonMode(s) && (threeD || mcsUnderline != Underline::Underscore)) plain = false;
    *shown = (uint8_t)mapped;
    return plain;
}

// Paints count cells of a row, starting at col, at pixel positions taken relative to viewTop and
// viewLeft. Cells are grouped into runs with the same colour key (attribute plus marking). Within
// a run, plain cells are batched into one text call and other cells are drawn one at a time.
void paintText(CuScreen* s, PDC dc, int row, int col, int count, UnderlinePen& up) {
    const int W = s->charWidth, H = s->charHeight;
    const int y = (row - s->viewTop) * H;
    const size_t base = (size_t)row * (size_t)s->Cols;
    // Batch buffer: a batch ends at CU_MAX_COLS bytes, at a cell that is not plain, or at the
    // run's end.
    std::array<uint8_t, CU_MAX_COLS> text{};
    static const uint8_t blank = ' ';
    int i = col, end = col + count;
    while (i < end) {
        int attr = s->attrs[base + i];
        int key = attr | (markedCell(s, base + i) ? kMarked : 0);
        // Each pass of the outer loop covers one run; runEnd stops at the first cell whose
        // attribute or marking differs.
        int runEnd = i;
        while (runEnd < end && (s->attrs[base + runEnd] | (markedCell(s, base + runEnd) ? kMarked : 0)) == key) ++runEnd;
        // Colours are set once per run and then hold for every batch and single cell in it.
        setColors(s, dc, key);
        UiColorPair pair = shownPair(s, key);
        while (i < runEnd) {
            int start = i, n = 0;
            uint8_t shown = 0;
            while (i < runEnd && n < (int)text.size() && plainCell(s, s->chars[base + i], &shown)) {
                text[n++] = shown;
                ++i;
            }
            if (n > 0) {
                int x = (start - s->viewLeft) * W;
                platTextOut(dc, x, y, text.data(), n);
                // Only the UNIX underlined attribute in Underline mode gets a line, two pixels
                // above the cell bottom and across the whole batch.
                if (attr == CU_ATTR_UNIX_UNDERLINED && mcsUnderline == Underline::Underline)
                    underlineLine(dc, up, pair.fg, x, x + n * W, y + H - 2);
                // Loops without moving i, since the batch stopped either at a cell that needs the
                // single-cell path or at the run's end.
                continue;
            }
            uint16_t code = s->chars[base + i];
            int x = (i - s->viewLeft) * W;
            // Every special cell first gets a blank, which fills its background in the run's
            // colours; its own drawing then goes on top.
            platTextOut(dc, x, y, &blank, 1);
            // These codes show as the blank alone.
            if (code == 0 || code == 10 || code == 12 || code == 19) {
            } else if (code == 16 || code == 27) {
                uint8_t c = code == 16 ? '>' : '^';
                platTextOut(dc, x, y, &c, 1);
            } else if (isFrameCode(code)) {
                drawFrameCode(s, dc, code, attr, x, y, W, H);
            } else if (code == 0x5F) {
                // Only in 3D mode with Underscore does an underscore become a cell-wide line; in
                // every other case that reaches here, the blank alone shows.
                if (threeD && mcsUnderline == Underline::Underscore) underlineLine(dc, up, pair.fg, x, x + W, y + H - 2);
            } else if (code <= 255 && boxShape(code) != Box::None) {
                drawBox(dc, boxShape(code), x, y, W, H);
            } else {
                // Anything left, including codes over 255 that are not frame codes, prints its low
                // byte; code 0x141, for example, prints 0x41.
                uint8_t c = (uint8_t)(code & 0xFF);
                platTextOut(dc, x, y, &c, 1);
            }
            ++i;
        }
    }
}

// ---- 3D frames ----

bool protectedCell(const CuScreen* s, int row, int col) {
    // The MCS cell map's row stride is the MCS terminal's column count when that is positive, and
    // its row count is the terminal's rows plus 2. A screen without a map, and any cell outside
    // it, counts as protected, so frames appear only where the map's 0x0080 bit is clear.
    const uint16_t* map = s->mcsMap;
    if (!map) return true;
    int stride = mcsTermCols() > 0 ? mcsTermCols() : s->Cols;
    int rows = mcsTermRows() > 0 ? mcsTermRows() + 2 : s->Rows;
    if (row < 0 || col < 0 || col >= stride || row >= rows) return true;
    return (map[(size_t)row * stride + col] & 0x0080) != 0;
}

// Same map geometry as protectedCell, but with no map or outside it the answer is false; the
// 0x0020 bit marks a cell outlined.
bool outlined(const CuScreen* s, int row, int col) {
    const uint16_t* map = s->mcsMap;
    if (!map) return false;
    int stride = mcsTermCols() > 0 ? mcsTermCols() : s->Cols;
    int rows = mcsTermRows() > 0 ? mcsTermRows() + 2 : s->Rows;
    if (row < 0 || col < 0 || col >= stride || row >= rows) return false;
    return (map[(size_t)row * stride + col] & 0x0020) != 0;
}

// A rectangle's edges, right and bottom exclusive as a window system draws
// them: the right edge lies at x1 - 1, the bottom at y1 - 1.
struct Edges {
    int x0, y0, x1, y1;
    // Whether the left and right sides are drawn; the top and bottom always are.
    bool left, right;
};
void edgeTop(PDC dc, PPen p, const Edges& e) { line(dc, p, {{e.x0, e.y0}, {e.x1, e.y0}}); }
void edgeBottom(PDC dc, PPen p, const Edges& e) { line(dc, p, {{e.x0, e.y1 - 1}, {e.x1, e.y1 - 1}}); }
void edgeLeft(PDC dc, PPen p, const Edges& e) {
    if (e.left) line(dc, p, {{e.x0, e.y0}, {e.x0, e.y1}});
}
void edgeRight(PDC dc, PPen p, const Edges& e) {
    if (e.right) line(dc, p, {{e.x1 - 1, e.y0}, {e.x1 - 1, e.y1}});
}

// Frames n cells from col as one field, in pixels relative to the viewport. The outer box reaches
// one pixel past the cells on each side, and the inner box is one pixel in from it.
void drawField(CuScreen* s, PDC dc, int row, int col, int n, int mode, int pressed, UnderlinePen& up) {
    const int W = s->charWidth, H = s->charHeight;
    // A side next to an unprotected cell stays open, so repainting part of a field draws no edge
    // where the field goes on.
    bool openLeft = col - 1 >= 0 && !protectedCell(s, row, col - 1);
    bool openRight = col + n < s->Cols && !protectedCell(s, row, col + n);
    int vc = col - s->viewLeft, vr = row - s->viewTop;
    // Example: W 8, vc 2, n 3 give outer x0 15 and x1 41, with the right edge drawn at 40; the
    // inner box spans 16 to 40, with its right edge at 39.
    Edges outer{vc * W - 1, vr * H, (vc + n) * W + 1, vr * H + H, !openLeft, !openRight};
    Edges inner{outer.x0 + 1, outer.y0 + 1, outer.x1 - 1, outer.y1 - 1, outer.left, outer.right};
    // Buttons get a shadow outline, then an inner bevel: light top-left and face bottom-right,
    // swapped when pressed so the button looks pushed in.
    if (mode == UI_ROW_BUTTON) {
        edgeTop(dc, shadowPen, outer);
        edgeLeft(dc, shadowPen, outer);
        edgeBottom(dc, shadowPen, outer);
        edgeRight(dc, shadowPen, outer);
        PPen tl = pressed ? facePen : lightPen, br = pressed ? lightPen : facePen;
        edgeTop(dc, tl, inner);
        edgeLeft(dc, tl, inner);
        edgeBottom(dc, br, inner);
        edgeRight(dc, br, inner);
        return;
    }
    // In 3D mode a highlight's outer box is sunken (shadow top-left, light bottom-right);
    // otherwise the outer box is drawn all round in the face colour.
    if (threeD && mode == UI_ROW_HIGHLIGHT) {
        edgeTop(dc, shadowPen, outer);
        edgeLeft(dc, shadowPen, outer);
        edgeBottom(dc, lightPen, outer);
        edgeRight(dc, lightPen, outer);
    } else {
        edgeTop(dc, facePen, outer);
        edgeLeft(dc, facePen, outer);
        edgeBottom(dc, facePen, outer);
        edgeRight(dc, facePen, outer);
    }
    // 3D adds a sunken inner bevel to every field that is not a button.
    if (threeD) {
        edgeTop(dc, shadowPen, inner);
        edgeLeft(dc, shadowPen, inner);
        edgeBottom(dc, lightPen, inner);
        edgeRight(dc, lightPen, inner);
    }
    // The line uses the foreground colour of the field's first cell and runs along the bottom of
    // the inner box in 3D mode, else along the bottom of the outer box.
    if (outlined(s, row, col) && mcsUnderline == Underline::Underline) {
        const Edges& e = threeD ? inner : outer;
        UiColorPair p = pairOf(s, s->attrs[(size_t)row * s->Cols + col]);
        underlineLine(dc, up, p.fg, e.x0, e.x1, e.y1 - 1);
    }
}

// Button rows, and highlights on a screen without an MCS map, are framed as one field. Any other
// span is split into its unprotected runs, each framed on its own. Without a map every cell counts
// as protected, so text rows then get no frames.
void paintFrames(CuScreen* s, PDC dc, int row, int col, int count, int mode, int pressed, UnderlinePen& up) {
    if (mode == UI_ROW_BUTTON || (mode == UI_ROW_HIGHLIGHT && !s->mcsMap)) {
        drawField(s, dc, row, col, count, mode, pressed, up);
        return;
    }
    int i = col, end = col + count;
    while (i < end) {
        if (protectedCell(s, row, i)) {
            ++i;
            continue;
        }
        int start = i;
        while (i < end && !protectedCell(s, row, i)) ++i;
        drawField(s, dc, row, start, i - start, mode, pressed, up);
    }
}

// A block cursor fills the cell; other shapes are 3 pixels tall below 32-pixel cells, else an
// eighth of the cell height (40 gives 5).
int caretHeightFor(const CuScreen* s) {
    int H = std::max(1, s->charHeight);
    if (s->curShape == CU_CURSOR_BLOCK) return H;
    return H < 32 ? 3 : H / 8;
}

// Clearing CUW_PLACED lets later size handling refit the window. uiFitWindow then resizes the
// window to the grid in the new cell size.
void resizeFont(CuScreen* s, int size) {
    if (!s) return;
    s->winFlags &= ~CUW_PLACED;
    s->fontSize = std::clamp(size, UI_FONT_MIN, UI_FONT_MAX);
    uiMakeFont(s);
    uiFitWindow(s);
    platInvalidate(s->wnd, nullptr, true);
}

// Squared distance over the three colour bytes; the strict comparison keeps the earlier palette
// entry on a tie.
PRgb nearestPalette(PRgb c) {
    auto channel = [](PRgb v, int shift) { return (int)((v >> shift) & 0xFF); };
    PRgb best = palette[0];
    long bestD = -1;
    for (PRgb p : palette) {
        long d = 0;
        for (int sh : {0, 8, 16}) {
            long k = channel(p, sh) - channel(c, sh);
            d += k * k;
        }
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = p;
        }
    }
    return best;
}

// Builds the dialog items from the live table, or from the defaults, passing each colour through
// platNearestColor.
void itemsFromTable(bool defaults) {
    for (int i = 0; i < UI_COLOR_ITEMS; ++i) {
        UiColorPair p = defaults ? uiDefaultColorPair(itemAttrs[i]) : colorTable[itemAttrs[i]];
        items[i] = UiColorItem{itemNames[i], itemAttrs[i], platNearestColor(0, p.fg), platNearestColor(0, p.bg)};
    }
}

}  // namespace

// The window's user word holds the slot plus 1, so 0 or any value above CU_MAX_SCREENS means no
// screen. The screen in that slot must also own this very window; otherwise the result is null.
CuScreen* uiScreenOfWindow(PWnd wnd, int* slotOut) {
    if (!wnd || !platIsWindow(wnd)) return nullptr;
    intptr_t v = platUserWord(wnd);
    int slot = v >= 1 && v <= CU_MAX_SCREENS ? (int)v - 1 : -1;
    CuScreen* s = cuScreenAt(slot);
    if (!s || s->wnd != wnd) return nullptr;
    if (slotOut) *slotOut = slot;
    return s;
}

// ---- colours ----

UiColorPair* uiColorTable() { return colorTable.data(); }

// Attributes without a default give the all-zero pair, which uiColorPairAttr treats as a free
// slot.
UiColorPair uiDefaultColorPair(int attr) {
    return attr >= 0 && attr < UI_DEFAULT_PAIRS ? defaultPairs[attr] : UiColorPair{0, 0};
}

// Resets the whole table, so pairs given out by uiColorPairAttr beyond the defaults become free
// again; items copy the table exactly, without platNearestColor.
void uiSetDefaultColors() {
    for (int i = 0; i < UI_COLOR_PAIRS; ++i) colorTable[i] = uiDefaultColorPair(i);
    for (int i = 0; i < UI_COLOR_ITEMS; ++i) {
        UiColorPair p = colorTable[itemAttrs[i]];
        items[i] = UiColorItem{itemNames[i], itemAttrs[i], p.fg, p.bg};
    }
}

namespace {
// Cached session font family; empty means the configuration is read again at the next lookup.
char g_fontFace[UI_FONT_FAMILY_MAX + 1] = "";
}  // namespace

const char* uiSessionFontFace() {
    // When the configuration yields nothing, the built-in face is returned and the configuration
    // is read again on the next call.
    if (!g_fontFace[0]) cfgGetString("Fonts", "Session Font", UI_FONT_FACE, g_fontFace, sizeof g_fontFace);
    return g_fontFace[0] ? g_fontFace : UI_FONT_FACE;
}

// A null or empty family changes nothing; a longer one is cut to UI_FONT_FAMILY_MAX characters by
// snprintf.
void uiSetSessionFontFace(const char* family) {
    if (!family || !*family) return;
    snprintf(g_fontFace, sizeof g_fontFace, "%s", family);
    cfgSetString("Fonts", "Session Font", g_fontFace);
    // Every screen that has a window gets a font in the new family and a repaint.
    for (int i = 0; i < CU_MAX_SCREENS; ++i) {
        CuScreen* s = cuScreenAt(i);
        if (!s || !s->wnd) continue;
        uiMakeFont(s);
        // A fitted font fits the window again in the new family.
        if (s->clientWidth > 0) uiWMSize(s->wnd, platIsMaximized(s->wnd) ? PSIZE_MAXIMIZED : PSIZE_RESTORED, s->clientWidth, s->clientHeight);
        platInvalidate(s->wnd, nullptr, true);
    }
}

// atoi gives 0 for a missing or non-numeric value, and sizes outside UI_FONT_MIN..UI_FONT_MAX also
// give 0, which callers read as no size chosen.
int uiSessionFontSize() {
    char v[16];
    cfgGetString("Fonts", "Session Font Size", "", v, sizeof v);
    int n = atoi(v);
    return n >= UI_FONT_MIN && n <= UI_FONT_MAX ? n : 0;
}

// A size of 0 or less changes nothing; larger sizes are clamped, stored, and then locked on every
// screen that has a window.
void uiSetSessionFontSize(int size) {
    if (size <= 0) return;
    size = std::clamp(size, UI_FONT_MIN, UI_FONT_MAX);
    char v[16];
    snprintf(v, sizeof v, "%d", size);
    cfgSetString("Fonts", "Session Font Size", v);
    for (int i = 0; i < CU_MAX_SCREENS; ++i) {
        CuScreen* s = cuScreenAt(i);
        if (!s || !s->wnd) continue;
        // With a locked size, a screen in character mode keeps its font through later size
        // messages instead of refitting it.
        s->lockedFontSize = size;
        // A maximised window keeps its frame, so size handling reruns with the stored client size;
        // any other window is resized to the grid by resizeFont.
        if (platIsMaximized(s->wnd)) {
            s->fontSize = size;
            uiMakeFont(s);
            uiWMSize(s->wnd, PSIZE_MAXIMIZED, s->clientWidth, s->clientHeight);
            platInvalidate(s->wnd, nullptr, true);
        } else {
            resizeFont(s, size);
        }
    }
}

void uiLoadRenderOptions() {
    g_fontFace[0] = 0;   // read again at the next font
    char v[32];
    cfgGetString("Options", "3DMode", "", v, sizeof v);
    // A missing or empty option leaves 3D on; only OFF, in any case, turns it off.
    threeD = strcasecmp(v, "OFF") != 0;
    cfgGetString("Options", "MCSUnderline", "", v, sizeof v);
    // Any other value, including a missing one, means no underlining.
    mcsUnderline = strcasecmp(v, "UNDERLINE") == 0    ? Underline::Underline
                   : strcasecmp(v, "UNDERSCORE") == 0 ? Underline::Underscore
                                                      : Underline::None;
}

// Each item's entry is two hex numbers, foreground then background, split by a comma. For example
// "FF,FFFFFF" gives foreground 0x0000FF and background 0xFFFFFF. Each value is masked to 24 bits,
// and an entry that is missing or malformed keeps the current pair.
void uiLoadColorSettings() {
    char v[64];
    for (int i = 0; i < UI_COLOR_ITEMS; ++i) {
        if (cfgGetString("Colors", itemNames[i], "", v, sizeof v) <= 0) continue;
        char* end = nullptr;
        unsigned long fg = strtoul(v, &end, 16);
        if (end == v || *end != ',') continue;
        const char* second = end + 1;
        unsigned long bg = strtoul(second, &end, 16);
        if (end == second) continue;
        // The background comes first in the pair.
        colorTable[itemAttrs[i]] = UiColorPair{(PRgb)(bg & 0xFFFFFF), (PRgb)(fg & 0xFFFFFF)};
    }
    for (int i = 0; i < UI_COLOR_ITEMS; ++i) {
        UiColorPair p = colorTable[itemAttrs[i]];
        items[i] = UiColorItem{itemNames[i], itemAttrs[i], p.fg, p.bg};
    }
    // Render options are reread with the colours, which also clears the cached font family.
    uiLoadRenderOptions();
}

const UiColorItem* uiColorItems() { return items.data(); }
const PRgb* uiColorPalette() { return palette.data(); }

// Handles at most count items and at most UI_COLOR_ITEMS of them; an item whose attribute is
// outside the table is skipped and not saved.
void uiSaveColorItems(const UiColorItem* list, int count) {
    char v[40];
    for (int i = 0; i < count && i < UI_COLOR_ITEMS; ++i) {
        int attr = list[i].attr;
        if (attr < 0 || attr >= UI_COLOR_PAIRS) continue;
        colorTable[attr] = UiColorPair{list[i].bg, list[i].fg};
        // Every item that shares the attribute is updated, not only the one in the list.
        for (int k = 0; k < UI_COLOR_ITEMS; ++k)
            if (itemAttrs[k] == attr) items[k] = UiColorItem{itemNames[k], attr, list[i].fg, list[i].bg};
        // Written as foreground then background in hex, the same form that uiLoadColorSettings
        // parses.
        snprintf(v, sizeof v, "%lx,%lx", (unsigned long)list[i].fg, (unsigned long)list[i].bg);
        cfgSetString("Colors", list[i].name, v);
    }
}

namespace {

// Packs a colour the platform's way, so scheme colours match those in the table and the dialog.
constexpr PRgb rgb(int r, int g, int b) { return platRgb(r, g, b); }

// Foreground and background of the 16 items, in dialog order: UNIX Normal,
// Bold, Reverse, Low, Underlined, Blink, Off, MCS Normal, Prot Normal, Low,
// Prot Low, Blink, Prot Blink, Reverse, Off, Menubar. Unprotected MCS
// fields have a background of their own.
struct SchemeItem {
    PRgb fg, bg;
};
using Scheme = std::array<SchemeItem, UI_COLOR_ITEMS>;

// Each scheme follows itemNames order, and each Off item has the same foreground and background,
// so text in that attribute stays invisible.
constexpr Scheme kLight{{
    {rgb(0x1E, 0x1E, 0x1E), rgb(0xFF, 0xFF, 0xFF)}, {rgb(0x00, 0x00, 0x8B), rgb(0xFF, 0xFF, 0xFF)},
    {rgb(0xFF, 0xFF, 0xFF), rgb(0x1E, 0x1E, 0x1E)}, {rgb(0x5A, 0x5A, 0x5A), rgb(0xFF, 0xFF, 0xFF)},
    {rgb(0x00, 0x5F, 0x87), rgb(0xFF, 0xFF, 0xFF)}, {rgb(0xAF, 0x00, 0x00), rgb(0xFF, 0xFF, 0xFF)},
    {rgb(0xFF, 0xFF, 0xFF), rgb(0xFF, 0xFF, 0xFF)},
    {rgb(0x00, 0x00, 0x00), rgb(0xFF, 0xFF, 0xE0)}, {rgb(0x00, 0x00, 0x00), rgb(0xE8, 0xE8, 0xE8)},
    {rgb(0x00, 0x00, 0x8B), rgb(0xFF, 0xFF, 0xE0)}, {rgb(0x00, 0x00, 0x8B), rgb(0xE8, 0xE8, 0xE8)},
    {rgb(0x8B, 0x00, 0x00), rgb(0xFF, 0xFF, 0xE0)}, {rgb(0x8B, 0x00, 0x00), rgb(0xE8, 0xE8, 0xE8)},
    {rgb(0xFF, 0xFF, 0xFF), rgb(0x1F, 0x4E, 0x99)}, {rgb(0xE8, 0xE8, 0xE8), rgb(0xE8, 0xE8, 0xE8)},
    {rgb(0x00, 0x00, 0x00), rgb(0xC8, 0xD8, 0xF0)},
}};

constexpr Scheme kDark{{
    {rgb(0xD0, 0xD0, 0xD0), rgb(0x1C, 0x1C, 0x1C)}, {rgb(0xFF, 0xFF, 0xFF), rgb(0x1C, 0x1C, 0x1C)},
    {rgb(0x1C, 0x1C, 0x1C), rgb(0xD0, 0xD0, 0xD0)}, {rgb(0x9A, 0x9A, 0x9A), rgb(0x1C, 0x1C, 0x1C)},
    {rgb(0x5F, 0xD7, 0xFF), rgb(0x1C, 0x1C, 0x1C)}, {rgb(0xFF, 0x87, 0x87), rgb(0x1C, 0x1C, 0x1C)},
    {rgb(0x1C, 0x1C, 0x1C), rgb(0x1C, 0x1C, 0x1C)},
    {rgb(0xFF, 0xFF, 0xFF), rgb(0x2E, 0x3B, 0x4E)}, {rgb(0xD0, 0xD0, 0xD0), rgb(0x26, 0x26, 0x26)},
    {rgb(0x87, 0xCE, 0xFA), rgb(0x2E, 0x3B, 0x4E)}, {rgb(0x87, 0xCE, 0xFA), rgb(0x26, 0x26, 0x26)},
    {rgb(0xFF, 0x87, 0x87), rgb(0x2E, 0x3B, 0x4E)}, {rgb(0xFF, 0x87, 0x87), rgb(0x26, 0x26, 0x26)},
    {rgb(0x00, 0x00, 0x00), rgb(0x87, 0xAF, 0xD7)}, {rgb(0x26, 0x26, 0x26), rgb(0x26, 0x26, 0x26)},
    {rgb(0xFF, 0xFF, 0xFF), rgb(0x3A, 0x3A, 0x3A)},
}};

constexpr Scheme kHighContrast{{
    {rgb(0xFF, 0xFF, 0xFF), rgb(0x00, 0x00, 0x00)}, {rgb(0xFF, 0xFF, 0x00), rgb(0x00, 0x00, 0x00)},
    {rgb(0x00, 0x00, 0x00), rgb(0xFF, 0xFF, 0xFF)}, {rgb(0xC0, 0xC0, 0xC0), rgb(0x00, 0x00, 0x00)},
    {rgb(0x00, 0xFF, 0xFF), rgb(0x00, 0x00, 0x00)}, {rgb(0xFF, 0x80, 0x80), rgb(0x00, 0x00, 0x00)},
    {rgb(0x00, 0x00, 0x00), rgb(0x00, 0x00, 0x00)},
    {rgb(0xFF, 0xFF, 0xFF), rgb(0x00, 0x00, 0x80)}, {rgb(0xFF, 0xFF, 0xFF), rgb(0x00, 0x00, 0x00)},
    {rgb(0xFF, 0xFF, 0x00), rgb(0x00, 0x00, 0x80)}, {rgb(0xFF, 0xFF, 0x00), rgb(0x00, 0x00, 0x00)},
    {rgb(0x00, 0xFF, 0x00), rgb(0x00, 0x00, 0x80)}, {rgb(0x00, 0xFF, 0x00), rgb(0x00, 0x00, 0x00)},
    {rgb(0x00, 0x00, 0x00), rgb(0xFF, 0xFF, 0x00)}, {rgb(0x00, 0x00, 0x00), rgb(0x00, 0x00, 0x00)},
    {rgb(0x00, 0x00, 0x00), rgb(0xFF, 0xFF, 0xFF)},
}};

struct SchemeRow {
    const char* name;
    const Scheme* colors;   // null: the built-in defaults
};
// The position is the scheme number used by uiColorSchemeName, uiColorScheme and the dialog's
// combo; the first row has no table and takes the built-in defaults.
constexpr std::array<SchemeRow, UI_COLOR_SCHEMES> kSchemes{{
    {"Classic", nullptr},
    {"Light", &kLight},
    {"Dark", &kDark},
    {"High contrast", &kHighContrast},
}};

// Converts a 0..255 channel to linear light, as in sRGB relative luminance: 0 gives 0 and 255
// gives 1.
double linear(int channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Weights the linear channels, reading red from the low byte and blue from the high byte; black
// gives 0 and white gives 1.
double luminance(PRgb c) {
    return 0.2126 * linear((int)(c & 0xFF)) + 0.7152 * linear((int)((c >> 8) & 0xFF)) + 0.0722 * linear((int)((c >> 16) & 0xFF));
}

}  // namespace

// Null for a number outside 0..UI_COLOR_SCHEMES-1.
const char* uiColorSchemeName(int scheme) {
    return scheme >= 0 && scheme < UI_COLOR_SCHEMES ? kSchemes[(size_t)scheme].name : nullptr;
}

// Fills up to count items, and never more than UI_COLOR_ITEMS, with names, attributes and colours.
// It returns -1 for an unknown scheme or a null out, else 0. Nothing is applied to the table.
int uiColorScheme(int scheme, UiColorItem* out, int count) {
    if (scheme < 0 || scheme >= UI_COLOR_SCHEMES || !out) return -1;
    for (int i = 0; i < count && i < UI_COLOR_ITEMS; ++i) {
        out[i].name = itemNames[(size_t)i];
        out[i].attr = itemAttrs[(size_t)i];
        if (const Scheme* s = kSchemes[(size_t)scheme].colors) {
            out[i].fg = (*s)[(size_t)i].fg;
            out[i].bg = (*s)[(size_t)i].bg;
        } else {
            const UiColorPair p = uiDefaultColorPair(itemAttrs[(size_t)i]);
            out[i].fg = p.fg;
            out[i].bg = p.bg;
        }
    }
    return 0;
}

// Symmetric in its arguments and ranges from 1 to 21: black on white gives (1 + 0.05) / (0 + 0.05)
// = 21.
double uiContrastRatio(PRgb a, PRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {
// The colour dialog's working items, for its notify step: choosing an item
// shows it in the sample at once.
const UiColorItem* g_dialogItems = nullptr;

// Controls of the colour dialog besides its buttons (ids apart from OK's).
constexpr int32_t kItemList = 120, kSample = 121;

// Acts only on the item list. It relies on the list being control 0 and the sample control 1, as
// uiColorDialog builds them, and it writes the selected item's foreground to the sample's value
// and its background to its itemCount.
int32_t colorDialogNotify(PDlgForm* form, int32_t id) {
    if (id != kItemList || !g_dialogItems || form->count < 2) return 0;
    const int sel = form->controls[0].value;
    if (sel < 0 || sel >= UI_COLOR_ITEMS) return 0;
    form->controls[1].value = (int32_t)g_dialogItems[sel].fg;
    form->controls[1].itemCount = (int32_t)g_dialogItems[sel].bg;
    return 0;
}
}  // namespace

// Each button closes the platform dialog, so the loop applies that button to a working copy of the
// items and opens the dialog again. OK saves the copy and returns 1; any other way out returns 0
// and saves nothing.
int uiColorDialog(PWnd owner) {
    enum : int32_t {
        ID_FORE = 101, ID_BACK = 102, ID_RESET = 103, ID_HELP = 104, ID_SCHEME = 105,
        ID_CUSTOM_FORE = 106, ID_CUSTOM_BACK = 107, ID_SCHEMES = 110,
    };
    constexpr int32_t kDialogId = 1700;
    // Refreshes items from the live table, so the working copy starts from the colours in use.
    itemsFromTable(false);
    std::array<UiColorItem, UI_COLOR_ITEMS> work = items;
    std::array<const char*, UI_COLOR_ITEMS> names{};
    for (int i = 0; i < UI_COLOR_ITEMS; ++i) names[i] = itemNames[i];
    std::array<const char*, UI_COLOR_SCHEMES> schemeNames{};
    for (int i = 0; i < UI_COLOR_SCHEMES; ++i) schemeNames[(size_t)i] = kSchemes[(size_t)i].name;
    int selected = 0, scheme = 0;
    for (;;) {
        // The sample shows the selected item's colours.
        const UiColorItem& shown = work[(size_t)selected];
        // Rebuilt each pass, so the dialog reopens with the current item selected, the current
        // scheme, and that item's colours in the sample.
        std::array<PDlgControl, 12> ctl{{
            {kItemList, PCtlKind::List, "", nullptr, 0, names.data(), UI_COLOR_ITEMS, selected, PDC_NOTIFY},
            {kSample, PCtlKind::Label, " - Sample Text - ", nullptr, 0, nullptr, (int32_t)shown.bg, (int32_t)shown.fg, PDC_SAMPLE},
            {ID_FORE, PCtlKind::Button, "Foreground", nullptr, 0, nullptr, 0, 0},
            {ID_BACK, PCtlKind::Button, "Background", nullptr, 0, nullptr, 0, 0},
            {ID_CUSTOM_FORE, PCtlKind::Button, "Custom Foreground...", nullptr, 0, nullptr, 0, 0},
            {ID_CUSTOM_BACK, PCtlKind::Button, "Custom Background...", nullptr, 0, nullptr, 0, 0},
            {ID_SCHEMES, PCtlKind::Combo, "&Scheme", nullptr, 0, schemeNames.data(), UI_COLOR_SCHEMES, scheme},
            {ID_SCHEME, PCtlKind::Button, "&Apply Scheme", nullptr, 0, nullptr, 0, 0},
            {PID_OK, PCtlKind::Button, "OK", nullptr, 0, nullptr, 0, 0},
            {PID_CANCEL, PCtlKind::Button, "Cancel", nullptr, 0, nullptr, 0, 0},
            {ID_RESET, PCtlKind::Button, "Reset", nullptr, 0, nullptr, 0, 0},
            {ID_HELP, PCtlKind::Button, "Help", nullptr, 0, nullptr, 0, 0},
        }};
        PDlgForm dialog{kDialogId, "Color Configuration", ctl.data(), (int32_t)ctl.size(), colorDialogNotify};
        // The pointer is valid only while platDialog runs, because work lives on this stack; it is
        // cleared right after.
        g_dialogItems = work.data();
        int32_t r = platDialog(owner, &dialog);
        g_dialogItems = nullptr;
        // The selection and scheme are read back after every close; out-of-range values keep the
        // previous ones.
        if (ctl[0].value >= 0 && ctl[0].value < UI_COLOR_ITEMS) selected = ctl[0].value;
        if (ctl[6].value >= 0 && ctl[6].value < UI_COLOR_SCHEMES) scheme = ctl[6].value;
        UiColorItem& it = work[selected];
        if (r == ID_FORE || r == ID_BACK || r == ID_CUSTOM_FORE || r == ID_CUSTOM_BACK) {
            const bool fore = r == ID_FORE || r == ID_CUSTOM_FORE;
            PRgb c = fore ? it.fg : it.bg;
            // A cancelled colour chooser reopens the dialog with nothing changed.
            if (!platChooseColor(owner, &c)) continue;
            // The swatch buttons keep to the palette; the custom ones take
            // the colour as chosen.
            c = platNearestColor(0, r == ID_FORE || r == ID_BACK ? nearestPalette(c) : c);
            // The "Off" items stay invisible: both colours follow.
            if (it.attr == CU_ATTR_UNIX_OFF || it.attr == CU_ATTR_MCS_OFF) it.fg = it.bg = c;
            else if (fore) it.fg = c;
            else it.bg = c;
        } else if (r == ID_SCHEME) {
            std::array<UiColorItem, UI_COLOR_ITEMS> s{};
            // A scheme changes only the working copy; the table changes at OK.
            uiColorScheme(scheme, s.data(), UI_COLOR_ITEMS);
            for (int i = 0; i < UI_COLOR_ITEMS; ++i) {
                work[i].fg = platNearestColor(0, s[i].fg);
                work[i].bg = platNearestColor(0, s[i].bg);
            }
        } else if (r == ID_RESET) {
            // Reset puts the defaults into the working copy only.
            for (int i = 0; i < UI_COLOR_ITEMS; ++i) {
                UiColorPair p = uiDefaultColorPair(itemAttrs[i]);
                work[i].fg = platNearestColor(0, p.fg);
                work[i].bg = platNearestColor(0, p.bg);
            }
        } else if (r == ID_HELP) {
            logPrintf("#uiColorDialog: help\n");
            uiOpenHelpTopic(UI_HELP_COLORS);
        } else if (r == PID_OK) {
            // Writes every item to the table and the configuration, then tells the frame window
            // that colours changed.
            uiSaveColorItems(work.data(), UI_COLOR_ITEMS);
            platPost(uiFrameWindow(), PM_COLORS_CHANGED, 0, 0);
            return 1;
        } else {
            // Cancel or closing the dialog discards the working copy.
            return 0;
        }
    }
}

// Colour numbers 0 to 7 index pcColors; any other number becomes colour 0.
int colorPair(int fgNumber, int bgNumber) {
    auto color = [](int n) { return n >= 0 && n < (int)pcColors.size() ? pcColors[n] : (PRgb)0; };
    return uiColorPairAttr(color(fgNumber), color(bgNumber));
}

// Returns an existing pair with exactly these colours, pair 0 included. Otherwise it claims the
// highest free slot from 1 upward and stores the background first. With no free slot it returns 0.
int uiColorPairAttr(PRgb fg, PRgb bg) {
    for (int i = 0; i < UI_COLOR_PAIRS; ++i)
        if (colorTable[i].bg == bg && colorTable[i].fg == fg) return i;
    for (int i = UI_COLOR_PAIRS - 1; i >= 1; --i)
        if (colorTable[i].bg == 0 && colorTable[i].fg == 0) {
            colorTable[i] = UiColorPair{bg, fg};
            return i;
        }
    return 0;
}

// Deleting first means a second call replaces the pens instead of keeping the old handles.
void uiCreatePens() {
    uiDeletePens();
    ensurePens();
}

// Zeroes each handle so ensurePens makes fresh pens at the next paint.
void uiDeletePens() {
    for (PPen* p : {&facePen, &shadowPen, &lightPen, &blackPen}) {
        if (*p) platDeletePen(*p);
        *p = 0;
    }
}

// Forces the next setColors call to reach the DC.
void uiResetColorCache() { colorCache = -1; }

// ---- painting ----

void uiPaintRow(CuScreen* s, PDC dc, int row, int col, int count, int mode, int pressed) {
    // Nothing is drawn before a font has given the screen a cell size, or for a position outside
    // the grid.
    if (!s || !s->chars || s->charWidth < 1 || s->charHeight < 1) return;
    if (row < 0 || row >= s->Rows || col < 0 || col >= s->Cols || count <= 0) return;
    // Clips the span at the row's end; for example col 70 and count 20 on an 80-column grid paint
    // 10 cells.
    count = std::min(count, s->Cols - col);
    ensurePens();
    UnderlinePen up;
    // Text goes first and frames go over it, sharing one underline pen; highlight and button modes
    // draw frames only.
    if (mode == UI_ROW_TEXT) paintText(s, dc, row, col, count, up);
    if (buttonMode(s)) paintFrames(s, dc, row, col, count, mode, pressed, up);
    if (up.pen) platDeletePen(up.pen);
}

// The rectangle is in cells, inclusive on all sides, and is clipped to the viewport and the grid
// before each row is painted as text.
void uiPaintRect(CuScreen* s, PDC dc, const CuRect& rect) {
    if (!s) return;
    int top = std::max(rect.top, s->viewTop), left = std::max(rect.left, s->viewLeft);
    int bottom = std::min({rect.bottom, s->viewBottom, s->Rows - 1});
    int right = std::min({rect.right, s->viewRight, s->Cols - 1});
    top = std::max(top, 0);
    left = std::max(left, 0);
    if (top > bottom || left > right) return;
    for (int r = top; r <= bottom; ++r) uiPaintRow(s, dc, r, left, right - left + 1, UI_ROW_TEXT, 0);
}

void uiPaintHighlight(CuScreen* s, PDC dc) {
    // Drawn only in button mode, while the highlight is flagged as shown and has a positive
    // length.
    if (!s || !buttonMode(s) || !(s->hlFlags & CU_HL_SHOWN) || s->hlLen <= 0) return;
    uiPaintRow(s, dc, s->hlRow, s->hlCol, s->hlLen, UI_ROW_HIGHLIGHT, 0);
}

void uiPaintButtons(CuScreen* s, PDC dc) {
    if (!s || !buttonMode(s)) return;
    // No more than DMAXBUTTONS buttons are painted, whatever buttonCount says; each button's state
    // selects the pressed look.
    for (int i = 0; i < s->buttonCount && i < DMAXBUTTONS; ++i) {
        const CuButtonRec& b = s->buttons[i];
        uiPaintRow(s, dc, b.row, b.col, b.len, UI_ROW_BUTTON, b.state);
    }
}

// ---- caret ----

void uiCaret(CuScreen* s, int flags) {
    // Flags are applied in a fixed order: destroy, create, hide, place, show. That lets one call
    // remake, place and show the caret. If the platform cannot create a caret, caretCreated stays
    // 0.
    if (!s || !s->wnd) return;
    if ((flags & UI_CARET_DESTROY) && s->caretCreated) {
        platDestroyCaret();
        s->caretCreated = 0;
    }
    if (flags & UI_CARET_CREATE) {
        if (s->caretCreated) platDestroyCaret();
        s->caretWidth = std::max(1, s->charWidth);
        s->caretHeight = caretHeightFor(s);
        s->caretCreated = platCreateCaret(s->wnd, s->caretWidth, s->caretHeight) ? 1 : 0;
    }
    if (flags & UI_CARET_HIDE) platHideCaret(s->wnd);
    // The caret sits on the bottom of the cursor cell: with 16-pixel cells, the cursor two rows
    // below viewTop, and a 3-pixel caret, it starts at y 45.
    if (flags & UI_CARET_PLACE)
        platSetCaretPos((s->curCol - s->viewLeft) * s->charWidth,
                        (s->curRow - s->viewTop + 1) * s->charHeight - s->caretHeight);
    // The cursor belongs to the live screen, not to lines scrolled back.
    if ((flags & UI_CARET_SHOW) && (s->curShape == CU_CURSOR_HIDDEN || s->historyView > 0))
        platHideCaret(s->wnd);
    else if (flags & UI_CARET_SHOW)
        platShowCaret(s->wnd);
}

void uiShowCaret(CuScreen* s) {
    if (!s || !s->wnd) return;
    // The cursor shape or the cell may have changed since the caret was made.
    bool stale = !s->caretCreated || s->caretHeight != caretHeightFor(s) || s->caretWidth != std::max(1, s->charWidth);
    // Recreates the caret only when it is missing or its size no longer matches the cell and
    // cursor shape.
    uiCaret(s, (stale ? UI_CARET_CREATE : 0) | UI_CARET_PLACE | UI_CARET_SHOW);
}

// ---- fonts, grid and viewport ----

int uiMakeFont(CuScreen* s) {
    // A screen without a size takes the default, clamped to the allowed range. If the platform
    // cannot make the font, the old font and cell size stay and the result is -1; metrics are
    // raised to at least 1.
    if (!s) return -1;
    s->fontSize = std::clamp(s->fontSize > 0 ? s->fontSize : UI_FONT_DEFAULT, UI_FONT_MIN, UI_FONT_MAX);
    PFont f = platCreateFont(uiSessionFontFace(), s->fontSize, 0);
    if (!f) return -1;
    if (s->font) platDeleteFont(s->font);
    s->font = f;
    PFontMetrics m = platFontMetrics(f);
    s->charWidth = std::max(1, m.width);
    s->charHeight = std::max(1, m.height);
    return 0;
}

// Starts from the current, locked or default size. While a size is too big it steps down and
// returns the first size that fits. If the first size fits, it steps up and returns the last size
// that fit. For a 24 x 80 grid in an 800 x 480 client, a size with 10 x 20 cells fits, so if the
// next size up gives 11 x 22 cells (480 / 22 = 21 rows) the result is the 10 x 20 size.
int uiFitFont(int cw, int ch, CuScreen* s) {
    if (!s || s->Rows < 1 || s->Cols < 1) return -1;
    int size = s->fontSize > 0 ? s->fontSize : s->lockedFontSize > 0 ? s->lockedFontSize : UI_FONT_DEFAULT;
    size = std::clamp(size, UI_FONT_MIN, UI_FONT_MAX);
    int dir = 0;  // -1 shrinking, +1 growing
    int result;
    for (;;) {
        // Out of range: the nearest size in range (nothing smaller than the
        // smallest font exists, even when it does not fit).
        if (size < UI_FONT_MIN || size > UI_FONT_MAX) {
            result = std::clamp(size, UI_FONT_MIN, UI_FONT_MAX);
            break;
        }
        PFont f = platCreateFont(uiSessionFontFace(), size, 0);
        if (!f) return -1;
        PFontMetrics m = platFontMetrics(f);
        platDeleteFont(f);
        int w = std::max(1, m.width), h = std::max(1, m.height);
        // Integer division counts whole cells only, so a partly visible row or column does not
        // count.
        bool tooBig = ch / h < s->Rows || cw / w < s->Cols;
        if (tooBig) {
            if (dir > 0) {
                result = size - 1;
                break;
            }
            dir = -1;
            --size;
        } else if (dir < 0) {
            result = size;
            break;
        } else {
            dir = 1;
            ++size;
        }
    }
    // A locked size follows the fit, so the lock keeps the fitted size; 0 (auto) stays 0.
    if (s->lockedFontSize) s->lockedFontSize = result;
    return result;
}

// Counts the cells that fit, capped by the grid, then clamps each axis so the view stays inside
// it. Example: 80 columns with 60 visible and viewLeft 30 gives viewRight 89, which is past 79, so
// the view becomes 20 to 79.
void uiSetViewport(CuScreen* s) {
    if (!s || s->charWidth < 1 || s->charHeight < 1) return;
    s->visCols = std::min(s->Cols, s->clientWidth / s->charWidth);
    s->visRows = std::min(s->Rows, s->clientHeight / s->charHeight);
    auto fit = [](int32_t& lo, int32_t& hi, int visible, int count) {
        lo = std::clamp(lo, 0, std::max(0, count - 1));
        hi = std::max(0, lo + visible - 1);
        if (hi > count - 1) {
            hi = count - 1;
            lo = std::max(0, hi - visible + 1);
        }
    };
    fit(s->viewTop, s->viewBottom, s->visRows, s->Rows);
    fit(s->viewLeft, s->viewRight, s->visCols, s->Cols);
}

// Resizes the window so its client area holds exactly the visible cells, adding the frame's size,
// found as window size minus client size.
void uiFitWindow(CuScreen* s) {
    if (!s || !s->wnd || s->charWidth < 1 || s->charHeight < 1) return;
    if (s->visCols < 1 || s->visRows < 1) uiSetViewport(s);
    int cw = s->visCols * s->charWidth, ch = s->visRows * s->charHeight;
    if (cw < 1 || ch < 1) return;
    PRect wr = platWindowRect(s->wnd), cr = platClientRect(s->wnd);
    int width = (wr.right - wr.left) + cw - (cr.right - cr.left);
    int height = (wr.bottom - wr.top) + ch - (cr.bottom - cr.top);
    // The guard makes uiWMSize ignore the size message that this move causes.
    SizeGuard guard;
    platMove(s->wnd, PRect{wr.left, wr.top, wr.left + width, wr.top + height});
    // Recorded here because that size message is ignored.
    s->clientWidth = cw;
    s->clientHeight = ch;
}

// Only the focused screen counts, and a maximised window never shrinks its font this way.
bool uiFontCanShrink() {
    const CuScreen* s = cuFocusScreen();
    return s && s->wnd && !platIsMaximized(s->wnd) && s->fontSize > UI_FONT_MIN;
}

// Only the focused screen counts, and a maximised window never grows its font this way.
bool uiFontCanGrow() {
    const CuScreen* s = cuFocusScreen();
    return s && s->wnd && !platIsMaximized(s->wnd) && s->fontSize < UI_FONT_MAX;
}

void uiFontSmaller() {
    CuScreen* s = cuFocusScreen();
    // The check fails for a missing screen, so s is non-null past it.
    if (!uiFontCanShrink()) return;
    resizeFont(s, s->fontSize - 1);
}

void uiFontLarger() {
    CuScreen* s = cuFocusScreen();
    if (!uiFontCanGrow()) return;
    resizeFont(s, s->fontSize + 1);
}

// A locked size of 0 means the font follows the window.
bool uiAutoFont() {
    const CuScreen* s = cuFocusScreen();
    return s && s->lockedFontSize == 0;
}

// Toggles between auto and locked: auto locks at the current size (or the default); a locked font
// is unlocked and refitted to the client area.
void uiToggleAutoFont() {
    CuScreen* s = cuFocusScreen();
    if (!s || !s->wnd) return;
    if (s->lockedFontSize == 0) {
        s->lockedFontSize = s->fontSize > 0 ? s->fontSize : UI_FONT_DEFAULT;
        return;
    }
    // The font follows the window again: fit it to the window as it is.
    s->lockedFontSize = 0;
    PRect r = platClientRect(s->wnd);
    uiWMSize(s->wnd, platIsMaximized(s->wnd) ? PSIZE_MAXIMIZED : PSIZE_RESTORED, r.right - r.left, r.bottom - r.top);
    platInvalidate(s->wnd, nullptr, true);
}

// Handles a size message. It records minimise, maximise and restore in the window flags and puts
// off a restore from maximised until the next paint. Otherwise it picks a font size (kept when
// locked, else fitted), updates the grid or viewport, and may refit the window and recreate the
// caret.
void uiWMSize(PWnd wnd, int type, int cw, int ch) {
    int slot = -1;
    CuScreen* s = uiScreenOfWindow(wnd, &slot);
    if (!s) {
        // Kept for uiWMPaint, which replays it once the screen can be found.
        earlySize = SizeMemo{wnd, type, cw, ch, true};
        logPrintf("#OnSize : NULL cuScrPtr\n");
        return;
    }
    // A message raised inside size handling or uiFitWindow is dropped.
    if (wmSizeState > 0) {
        logPrintf("#OnSize : WMSizeState > 0\n");
        return;
    }
    SizeGuard guard;
    // Minimising un-maximises the MDI children and marks the whole screen for a full repaint.
    if (type == (int)PSIZE_MINIMIZED) {
        s->winFlags = (s->winFlags & ~CUW_MAXIMIZED) | CUW_MINIMIZED;
        uiSetChildrenMaximized(0);
        int prev = cuCurSlot;
        // The screen's slot is selected only for the invalidate call, then the previous selection
        // is put back.
        cuSelect(slot);
        cuInvalidate(0, 0, s->Rows - 1, s->Cols - 1);
        s->fullRepaint = 1;
        cuSelect(prev);
        logPrintf("#OnSize : SIZE_MINIMIZED\n");
        return;
    }
    bool maximized = type == (int)PSIZE_MAXIMIZED;
    if (maximized) {
        s->winFlags = (s->winFlags & ~CUW_MINIMIZED) | CUW_MAXIMIZED;
        // A restore not painted yet is over: the window is maximised again
        // (the MDI area restores a child when another one is maximised).
        restoreMemo[slot].pending = false;
        s->restorePending = 0;
        uiSetChildrenMaximized(1);
        logPrintf("#OnSize : SIZE_MAXIMIZED\n");
    } else if (s->winFlags & CUW_MAXIMIZED) {
        s->winFlags &= ~CUW_MAXIMIZED;
        // The restore is only recorded here; uiWMPaint replays it with the window's size at that
        // point.
        restoreMemo[slot] = SizeMemo{wnd, type, cw, ch, true};
        s->restorePending = 1;
        logPrintf("#OnSize : SIZE_RESTORED\n");
        return;
    } else {
        s->winFlags &= ~CUW_MINIMIZED;
    }

    // Any mouse marking in progress is ended before the grid may change.
    kbEndMarking(s);
    // A new window takes the size chosen in the font dialog, unless its
    // stored state names one (its session may not be in character mode yet).
    const bool chosenSize = !s->font && s->fontSize <= 0 && s->lockedFontSize == 0 && uiSessionFontSize() > 0;
    if (chosenSize) s->lockedFontSize = uiSessionFontSize();
    bool locked = s->lockedFontSize > 0;
    ChSession* sess = sessAt(slot);
    bool charMode = sess && (sess->flags & CHF_CHARMODE);
    logPrintf("#uiWMSize: XPixels[%d] YPixels[%d] wParam[%x] cuScrPtr(%i), FontLocked(%d)\n", cw, ch, (unsigned)type,
              slot, locked ? 1 : 0);
    bool hadSize = s->fontSize > 0;
    int size = s->fontSize;
    // A locked size in character mode, or one from the font dialog, is kept as it is (taking the
    // locked size when the screen has none). Otherwise the font is fitted to the window and raised
    // to UI_FONT_READABLE.
    if ((locked && charMode) || chosenSize) {
        if (size <= 0) size = s->lockedFontSize;
    } else {
        size = uiFitFont(cw, ch, s);
        if (size < 0) {
            showInternalError("Error calculating font size, exiting", kUnit, __LINE__);
            uiFatalExit(1);
        }
        // Text stays readable: a window too small for it shows part of the
        // screen (the viewport follows the cursor) rather than dots.
        size = std::max(size, UI_FONT_READABLE);
    }
    // The font is remade only when the size changed or no usable font exists; failure ends the
    // program.
    if (size != s->fontSize || !s->font || s->charWidth < 1) {
        s->fontSize = size;
        if (uiMakeFont(s) < 0) {
            showInternalError("Error calculating font size, exiting", kUnit, __LINE__);
            uiFatalExit(1);
        }
    }
    s->clientWidth = cw;
    s->clientHeight = ch;
    if (locked && charMode) {
        // When cuSessResize returns 1, the UNIX terminal is set up again for the screen's Rows and
        // Cols, and the host is told the new size unless its channel is an MCS one.
        if (cuSessResize(s) == 1 && sess) {
            // The session's own type, so that the tab stops are renewed too.
            unixInit(sess, sess->unix.termType, s->Rows, s->Cols, false);
            if (sess->hostIO && !korvexIsMcsChannel(sess->hostIO)) korvexResize(sess->hostIO, s->Rows, s->Cols);
        }
        // In this case the visible counts are only capped at the grid, without fitting the
        // viewport again.
        s->visCols = std::min(s->visCols, s->Cols);
        s->visRows = std::min(s->visRows, s->Rows);
    } else {
        uiSetViewport(s);
    }
    // A window the frame has tiled or cascaded keeps its place in the
    // arrangement (the font fits inside it) until a font command sizes it.
    if (hadSize && !maximized && !(s->winFlags & CUW_PLACED)) uiFitWindow(s);
    // Only the focused screen's caret is remade for the new cell size.
    if (s == cuFocusScreen()) {
        logPrintf("#Child OnSize: CARET_CREATE");
        uiCaret(s, UI_CARET_CREATE | UI_CARET_PLACE | UI_CARET_SHOW);
    }
    platInvalidate(wnd, nullptr, true);
}

// Fills the whole client area in the background of the session's normal attribute; without a
// screen it uses the global table.
void uiEraseBackground(PWnd wnd, PDC dc) {
    int slot = -1;
    CuScreen* s = uiScreenOfWindow(wnd, &slot);
    ChSession* sess = s ? sessAt(slot) : nullptr;
    // The margin beyond the grid takes the screen's own background: a
    // form's protected grey, the character screen's normal colour.
    int attr = sess && sess->mcs ? CU_ATTR_MCS_PROT_NORMAL : CU_ATTR_UNIX_NORMAL;
    PRect r = platClientRect(wnd);
    platFillRect(dc, r, s ? pairOf(s, attr).bg : colorTable[attr].bg);
}

void uiWMPaint(PWnd wnd) {
    int slot = -1;
    CuScreen* s = uiScreenOfWindow(wnd, &slot);
    PRect r = platClientRect(wnd);
    logPrintf("#Child:Paint(%i)(%i)(%i)(%i)\n", r.left, r.top, r.right, r.bottom);
    logPrintf("#Child:Paint Active(%i) SessForeground(%i)\n", (int)platMdiActive(), s && s == cuFocusScreen() ? 1 : 0);
    if (!s) return;
    // Options are reread at every paint, so changes in the configuration show at the next repaint.
    uiLoadRenderOptions();
    // Applies a deferred restore, else a size that came before the screen existed, else a first
    // fit when no font exists yet.
    if (s->restorePending && restoreMemo[slot].pending) {
        SizeMemo m = restoreMemo[slot];
        restoreMemo[slot].pending = false;
        s->restorePending = 0;
        s->winFlags &= ~CUW_MAXIMIZED;
        uiSetChildrenMaximized(0);
        // The size the window has now: it may have been placed since the
        // restore (tiled, cascaded), and the old size would undo that.
        uiWMSize(wnd, m.type, r.right - r.left, r.bottom - r.top);
    } else if (earlySize.pending && earlySize.wnd == wnd) {
        SizeMemo m = earlySize;
        earlySize.pending = false;
        uiWMSize(wnd, m.type, m.cw, m.ch);
    } else if (!s->font || s->charWidth < 1) {
        // The window system sent no size yet: fit to what the window has.
        uiWMSize(wnd, platIsMaximized(wnd) ? PSIZE_MAXIMIZED : PSIZE_RESTORED, r.right - r.left, r.bottom - r.top);
    }
    // A minimised window is not painted.
    if (s->winFlags & CUW_MINIMIZED) return;
    bool focus = s == cuFocusScreen();
    // The caret is hidden while painting so the drawing does not leave traces of it.
    if (focus) platHideCaret(wnd);
    PDC dc = platGetDC(wnd);
    if (dc) {
        uiEraseBackground(wnd, dc);
        if (s->font) platSelectFont(dc, s->font);
        // The new DC holds none of the cached colours.
        uiResetColorCache();
        if (s->charWidth > 0 && s->charHeight > 0) {
            // Turns the client rectangle into cells; with 16-pixel rows and a bottom at 400, the
            // last row is viewTop + 25, which uiPaintRect then clips to the viewport and grid.
            CuRect cells{s->viewTop + r.top / s->charHeight, s->viewLeft + r.left / s->charWidth,
                         s->viewTop + r.bottom / s->charHeight, s->viewLeft + r.right / s->charWidth};
            uiPaintRect(s, dc, cells);
            if (buttonMode(s)) {
                uiPaintHighlight(s, dc);
                uiPaintButtons(s, dc);
            }
        }
        platReleaseDC(wnd, dc);
    }
    if (focus) uiShowCaret(s);
}
