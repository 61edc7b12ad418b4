// The tables the shell installs for the layers below it.
#include "ui/uishell.h"

#include "auto/macro.h"
#include "auto/rec.h"
#include "core/cuview.h"
#include "mcs/mcsdlg.h"
#include "mcs/msr.h"
#include "print/prnt.h"
#include "session/child.h"
#include "ui/config.h"
#include "ui/keyboard.h"
#include "ui/render.h"
#include "ui/status.h"
#include "ui/uiframe.h"
#include "ui/uiwin.h"

namespace {

// Defaults are set before the saved colour settings are read, so any colour the settings leave out
// keeps its default.
void loadColors() {
    uiSetDefaultColors();
    uiLoadColorSettings();
}

void loadShell() {
    uiCreatePens();
    uiLoadHosts();
    macLoad();
    kbLoadLangMaps();
}

void release() {
    uiDeletePens();
    uiStatusFree();
    PrntRelease();
}

void paintOverlays(CuScreen* scr, PDC dc) {
    uiPaintHighlight(scr, dc);
    uiPaintButtons(scr, dc);
}

int keyTyped(int32_t key) {
    // Each typed key is given to the macro recorder before macroKey, and macroKey's result is what
    // the screen layer gets back.
    macRecordKey(key);
    return macroKey(key);
}

// What the status line's record field shows.
int recPlayState() {
    switch (recMode()) {
    case REC_RECORDING: return UI_RECPLAY_RECORD;
    case REC_PLAYING: return UI_RECPLAY_PLAY;
    default: return UI_RECPLAY_NONE;
    }
}

// Returns -1 and leaves the text unshown when the status bar is off, the status update fails, or
// the slot's status is not on show; otherwise it returns the field setter's result.
int statusMessage(int slot, const char* text) {
    // A session without the focus keeps its message on its own screen.
    if (!uiOptions().statusBar || uiStatusUpdate(slot) < 0 || !uiStatusShowing(slot)) return -1;
    return uiStatusSetField(UI_STATUS_MSGFIELD, text);
}

// The entries are positional, so their order must match the field order of CuViewOps.
constexpr CuViewOps kView = {
    loadColors, loadShell, release, uiColorTable, uiColorPairAttr, kbLanguageCode,
    uiChildWndProc, uiResetColorCache, uiPaintRect, paintOverlays, uiShowCaret,
    keyTyped, uiStatusUpdateSoon, LangUNIXToWin, statusMessage,
};

bool winControls() { return uiOptions().winControls; }

const char* hostName(int index) {
    const UiConfig& cfg = uiConfig();
    // The index is bounded by both the configured count and UI_MAX_HOSTS, so a count larger than
    // the array cannot be read past; out of range gives null.
    if (index < 0 || index >= cfg.hostCount || index >= UI_MAX_HOSTS) return nullptr;
    return cfg.hosts[index].name;
}

constexpr MsrShellOps kShell = {winControls, uiSpawn, hostName, uiPrintTranslation};

constexpr MacShellOps kMacShell = {uiAutoConnect};

}  // namespace

// Only pointers are stored; the tables are namespace-scope constants with static storage, so they
// stay valid for the whole run.
void uiInstallOps() {
    sessInstallOps();
    cuSetView(&kView);
    msrSetShellOps(&kShell);
    mcsSetListPopup(uiListPopupOpen);
    macSetShellOps(&kMacShell);
    uiStatusSetRecPlayQuery(recPlayState);
}
