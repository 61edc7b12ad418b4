#pragma once
// What the screen buffer and the layers above it up to the session table ask
// of the window side: colours, painting, the caret, the status line, the
// display character map, the typed-key hooks of the macros, and the start-up
// loads and program-end releases of the shell. The session window side
// (ui/) installs a table with every slot filled at start-up (uiInstallOps);
// until then the screen works on the quiet default below, which paints
// nothing, records no keys and shows no status, so a screen can be tested
// without any window side.

#include "plat/plat.h"

#include <cstdint>

struct CuScreen;
struct CuRect;
struct UiColorPair;

struct CuViewOps {
    // cuInit: the colour-pair table first, then the pens, host list, macro
    // definitions and national key maps.
    void (*loadColors)();
    void (*loadShell)();
    // cuTerm: pens, status line, printer.
    void (*release)();
    // The shared colour-pair table every screen refers to.
    UiColorPair* (*colorTable)();
    // The attribute for a pair of colours.
    int (*colorPairAttr)(PRgb fg, PRgb bg);
    // The keyboard's national language code (national upper-casing).
    int (*languageCode)();
    // The window procedure of the session windows.
    PWndProc windowProc;
    // Painting the dirty cells: once before, per rectangle, and the button
    // and highlight overlays of 3D mode.
    void (*paintBegin)();
    void (*paintRect)(CuScreen* scr, PDC dc, const CuRect& rect);
    void (*paintOverlays)(CuScreen* scr, PDC dc);
    // Places and shows the caret of the focus screen.
    void (*showCaret)(CuScreen* scr);
    // A typed key on its way into the key ring: 1 when a macro consumed it.
    int (*keyTyped)(int32_t key);
    // Rebuilds the status texts of a slot (-1 none) within a moment, once
    // for many calls: 0, or negative.
    int (*statusUpdate)(int slot);
    // The character the screen shows for a host character (language map).
    int32_t (*unixToWin)(int32_t code);
    // Shows a message of a slot's session on the status line's message
    // field: 0, or negative when the status line is off or cannot show it
    // (the caller then shows it on the screen).
    int (*statusMessage)(int slot, const char* text);
};

// Installs a table; null restores the default.
void cuSetView(const CuViewOps* ops);
const CuViewOps& cuView();
