// The tool bar: the frame's most used commands and the five macro buttons.
// A button posts its menu command to the frame; its grey state is that of
// the command's menu item, so the two never disagree.
#include "ui/status.h"

#include "auto/macro.h"
#include "print/prnt.h"
#include "common/log.h"
#include "ui/config.h"
#include "ui/uiframe.h"

#include <array>
#include <cstdio>

namespace {

struct ToolRow {
    int32_t bitmap;         // the picture's place in the original strip, for the record
    int32_t command;
    const char* icon;       // desktop icon theme name; a built-in picture has the same name
    const char* tip;
    uint32_t flags;
};

constexpr const char kUndefinedMacro[] = "An undefined macro";
constexpr const char kDebugLogTip[] = "Start debug log to file";
constexpr const char kPrintTip[] = "Print screen";

constexpr std::array<ToolRow, UI_TOOLBAR_BUTTONS> kButtons = {{
    {7, UIC_OPENSESS, "document-open", "Open session", 0},
    {16, UIC_CLOSESESS, "window-close", "Close session", 0},
    {8, UIC_SAVEDESKTOP, "document-save", "Save desktop", 0},
    {14, UIC_PRINTSCREEN, "document-print", kPrintTip, 0},
    {0, UIC_CUT, "edit-cut", "Cut", 0},
    {1, UIC_COPY, "edit-copy", "Copy", 0},
    {2, UIC_PASTE, "edit-paste", "Paste", 0},
    {-1, UIC_TRANSMIT, "mail-send", "Transmit (Ctrl+] or Scroll Lock)", 0},
    {22, UIC_FONTINC, "zoom-in", "Font increase", 0},
    {23, UIC_FONTDEC, "zoom-out", "Font decrease", 0},
    {24, UIC_DEBUGLOG, "text-x-generic", kDebugLogTip, PTB_CHECK},
    {11, UIC_ABOUT, "help-contents", "Help", 0},
    {-1, 0, nullptr, nullptr, PTB_SEPARATOR},
    {27, UIC_MACROBTN1, "kvx-macro-1", kUndefinedMacro, 0},
    {28, UIC_MACROBTN1 + 1, "kvx-macro-2", kUndefinedMacro, 0},
    {29, UIC_MACROBTN1 + 2, "kvx-macro-3", kUndefinedMacro, 0},
    {30, UIC_MACROBTN1 + 3, "kvx-macro-4", kUndefinedMacro, 0},
    {31, UIC_MACROBTN1 + 4, "kvx-macro-5", kUndefinedMacro, 0},
}};
constexpr int kShortCount = UI_TOOLBAR_BUTTONS - 1 - MAC_BUTTONS;   // without the separator and macros

PWnd g_bar = 0;
UiToolbar g_shown = UiToolbar::Off;   // the set of buttons the bar holds

bool macroButton(int32_t command) { return command >= UIC_MACROBTN1 && command <= UIC_MACROBTN5; }

// "Full" gives every button; "Short" leaves the macro buttons out.
void setButtons(UiToolbar mode)
{
    std::array<PToolButton, UI_TOOLBAR_BUTTONS> b{};
    int n = mode == UiToolbar::Full ? UI_TOOLBAR_BUTTONS : kShortCount;
    for (int i = 0; i < n; ++i)
        b[i] = PToolButton{kButtons[i].command, kButtons[i].icon, kButtons[i].tip, kButtons[i].flags};
    platToolbarSet(g_bar, b.data(), n);
    g_shown = mode;
}

} // namespace

int uiToolbarCreate(PWnd frame)
{
    PRect fr = platClientRect(frame);
    PWndCreate c{PWndKind::Toolbar, frame, "", PRect{0, 0, fr.right, UI_TOOLBAR_HEIGHT}, 0, nullptr};
    g_bar = platCreateWindow(c);
    g_shown = UiToolbar::Off;
    return g_bar ? 0 : -1;
}

void uiToolbarForget()
{
    g_bar = 0;
    g_shown = UiToolbar::Off;
}

PWnd uiToolbarWindow() { return g_bar && platIsWindow(g_bar) ? g_bar : 0; }

void uiToolbarShow(UiToolbar mode)
{
    UiOptions& o = uiOptionsMut();
    o.toolbar = mode;
    if (mode != UiToolbar::Off)
        o.toolbarKind = mode;
    // Switched off, the bar's kind is kept beside it, so that it comes back
    // as it was after a restart too.
    if (uiWriteSetting("Options", "Toolbar", mode == UiToolbar::Off ? "OFF" : mode == UiToolbar::Full ? "Full" : "Short") == 0)
        uiWriteSetting("Options", "ToolbarKind",
                       mode != UiToolbar::Off ? nullptr : o.toolbarKind == UiToolbar::Full ? "Full" : "Short");
    uiFrameLayout();
    uiToolbarRefresh();
}

void uiToolbarTipAsked(int32_t command)
{
    // Print Screen names the printer it prints on, asked only when the
    // tooltip shows: the spooler may be slow to answer.
    if (command != UIC_PRINTSCREEN || !uiToolbarWindow())
        return;
    char printer[128];
    char tip[160];
    if (PrntDefaultName(printer, sizeof printer) > 0)
        snprintf(tip, sizeof tip, "%s %s", kPrintTip, printer);
    else
        snprintf(tip, sizeof tip, "%s", kPrintTip);
    platToolbarTip(g_bar, command, tip);
}

void uiToolbarRefresh()
{
    if (!uiToolbarWindow())
        return;
    UiToolbar mode = uiOptions().toolbar;
    if (mode == UiToolbar::Off)
        return;
    if (mode != g_shown)
        setButtons(mode);
    for (const ToolRow& r : kButtons) {
        if (r.flags & PTB_SEPARATOR)
            continue;
        if (macroButton(r.command)) {
            if (mode != UiToolbar::Full)
                continue;
            int slot = MAC_SLOT_BUTTON1 + (r.command - UIC_MACROBTN1);
            const char* text = macroText(slot);
            platToolbarState(g_bar, r.command, text && !macroRunning() ? 0u : uint32_t{PMF_GRAYED});
            platToolbarTip(g_bar, r.command, text ? text : kUndefinedMacro);
            continue;
        }
        uint32_t flags = uiCommandFlags(r.command);
        if (r.command == UIC_TRANSMIT)
            platToolbarTip(g_bar, r.command, uiOptions().enterTransmits ? "Transmit (Enter)" : r.tip);
        if (r.command == UIC_DEBUGLOG) {
            flags = dbgLogIsOn() ? uint32_t{PMF_CHECKED} : 0u;
            platToolbarTip(g_bar, r.command, dbgLogIsOn() && dbgLogPath() ? dbgLogPath() : kDebugLogTip);
        }
        platToolbarState(g_bar, r.command, flags & (PMF_GRAYED | PMF_CHECKED));
    }
}
