// UIFRAME: the frame window procedure, its menu, accelerators and commands.
#include "ui/uiframe.h"

#include "auto/clip.h"
#include "auto/macro.h"
#include "auto/rec.h"

#include "common/log.h"
#include "common/profile.h"
#include "common/strtab.h"
#include "session/child.h"
#include "core/cuscr.h"
#include "mcs/mcsdlg.h"
#include "mcs/msr.h"
#include "term/uts.h"
#include "net/com.h"
#include "net/korvex.h"
#include "net/login.h"
#include "plat/folders.h"
#include "print/prnt.h"
#include "ui/cfgdlg.h"
#include "ui/config.h"
#include "common/errbox.h"
#include "ui/keyboard.h"
#include "ui/macdlg.h"
#include "ui/render.h"
#include "ui/status.h"
#include "ui/uishell.h"
#include "ui/uiwin.h"
#include "common/version.h"

#include <openssl/crypto.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* kUnit = "UIFRAME";
constexpr int kMaxChildren = 16;     // spawned programs not yet reaped
constexpr uintptr_t kReapTimer = 0x5250;   // frame timer: ended programs are reaped
constexpr uint32_t kReapMs = 1000;

PWnd g_frame = 0;
PWnd g_mdi = 0;
int g_listen = -1;
bool g_logToggleRunning = false;
bool g_swallowChar = false;
UiDialogHook g_dialogHook = nullptr;
std::array<pid_t, kMaxChildren> g_children{};
// The help page's opener: when it ends in failure the user is told.
pid_t g_helpPid = 0;
pid_t g_lastPid = 0;       // the program uiSpawn started last
std::string g_helpPath;
std::array<const char*, 2> g_viewers = {"xclipboard", "xcb"};
int g_viewerFound = -1;     // whether one of them is installed (-1: not looked up)
std::array<const char*, 2> g_editors = {"xdg-open", "xedit"};

// ---- the menu of resource 107 ----

constexpr PMenuItem kMenu[] = {
    {0, "&File", 0, 0},
    {UIC_OPENSESS, "&Open Session...\tAlt+O", 1, 0},
    {UIC_SAVEDESKTOP, "&Save Desktop\tAlt+S", 1, 0},
    {0, nullptr, 1, 0},
    {UIC_PRINTSCREEN, "&Print Screen", 1, 0},
    {UIC_PRINTSETUP, "P&rint Setup...", 1, 0},
    {0, nullptr, 1, 0},
    {UIC_XFERCANCEL, "Cancel &Transfer", 1, 0},
    {0, nullptr, 1, 0},
    {UIC_CLOSESESS, "&Close Session\tAlt+K", 1, 0},
    {UIC_AUTOEXIT, "&Auto Exit", 1, PMF_CHECKABLE},
    {0, nullptr, 1, 0},
    {UIC_EXIT, "E&xit", 1, 0},
    {0, "&Edit", 0, 0},
    {UIC_COPY, "&Copy\tCtrl+Ins", 1, 0},
    {UIC_CUT, "Cu&t\tShift+Del", 1, 0},
    {UIC_PASTE, "&Paste\tShift+Ins", 1, 0},
    {0, nullptr, 1, 0},
    {UIC_TRANSMIT, "T&ransmit\tCtrl+]", 1, 0},
    {0, nullptr, 1, 0},
    {UIC_COPYFILE, "C&opy to file...", 1, 0},
    {UIC_PASTEFILE, "P&aste from file...", 1, 0},
    {0, nullptr, 1, 0},
    {UIC_AUTOCOPY, "A&uto Copy", 1, PMF_CHECKABLE},
    {UIC_IGNORESPACES, "&Ignore Leading Spaces", 1, PMF_CHECKABLE},
    {0, "&View", 0, 0},
    {UIC_STATUSBAR, "&Status Bar", 1, PMF_CHECKABLE},
    {UIC_TOOLBAR, "&Tool Bar", 1, PMF_CHECKABLE},
    {UIC_TOOLBARFULL, "&Full Tool Bar (Macro Buttons)", 1, PMF_CHECKABLE},
    {UIC_VIEWCLIP, "&View clipboard\tAlt+V", 1, 0},
    {0, nullptr, 1, 0},
    {UIC_FONTINC, "Font &Increase\tAlt++", 1, 0},
    {UIC_FONTDEC, "Font &Decrease\tAlt+-", 1, 0},
    {UIC_AUTOFONT, "&Auto Resize Font", 1, PMF_CHECKABLE},
    {UIC_SESSIONFONT, "Session F&ont...", 1, 0},
    {0, nullptr, 1, 0},
    {UIC_MCSUNDERLINE, "MCS &Underlining", 1, PMF_CHECKABLE},
    {UIC_MCSUNDERSCORE, "MCS Under&scoring", 1, PMF_CHECKABLE},
    {UIC_MCS3D, "MCS 3D &Effect", 1, PMF_CHECKABLE},
    {0, "&Options", 0, 0},
    {UIC_COLORS, "&Color Configuration...\tAlt+C", 1, 0},
    {UIC_MACROS, "&Macro Manager...\tAlt+M", 1, 0},
    {0, nullptr, 1, 0},
    {UIC_RECORD, "&Record to File...", 1, PMF_CHECKABLE},
    {UIC_PLAYFILE, "&Play a File...", 1, PMF_CHECKABLE},
    {UIC_PLAYCURRENT, "Play &Current File", 1, 0},
    {UIC_STOPRECPLAY, "&Stop Record/Play", 1, 0},
    {0, nullptr, 1, 0},
    {UIC_CAPTURE, "C&apture Normal...", 1, PMF_CHECKABLE},
    {UIC_CAPTURERAW, "Capt&ure Raw...", 1, PMF_CHECKABLE},
    {0, nullptr, 1, 0},
    {UIC_ENTERXMIT, "&Enter Transmits Forms", 1, PMF_CHECKABLE},
    {UIC_CONFIG, "&Korvex Configuration...", 1, 0},
    {UIC_DEBUGLOG, "&Debug Log\tAlt+D", 1, PMF_CHECKABLE},
    {0, "&Window", 0, 0},
    {UIC_TILEHORZ, "Tile &Horizontally", 1, 0},
    {UIC_TILEVERT, "&Tile Vertically", 1, 0},
    {UIC_CASCADE, "&Cascade", 1, 0},
    {UIC_ARRANGE, "&Arrange Icons", 1, 0},
    {0, "&Help", 0, 0},
    {UIC_HELPCONTENTS, "&Contents", 1, 0},
    {UIC_HELPINDEX, "&Index", 1, 0},
    {0, nullptr, 1, 0},
    {UIC_HELPFIELD, "&Field...", 1, 0},
    {UIC_HELPSCREEN, "Sc&reen...", 1, 0},
    {UIC_HELPSYSTEM, "S&ystem...", 1, 0},
    {0, nullptr, 1, 0},
    {UIC_ABOUT, "&About Korvex...", 1, 0},
};
constexpr int kMenuCount = (int)(sizeof kMenu / sizeof kMenu[0]);

// The session pop-up menu: the commands of menu 107 that act on one
// session (0: a separator).
constexpr int32_t kSessionPopup[] = {
    UIC_COPY, UIC_PASTE, 0, UIC_COPYFILE, UIC_PASTEFILE, 0, UIC_PRINTSCREEN, 0, UIC_FONTINC, UIC_FONTDEC, 0, UIC_CLOSESESS,
};
constexpr int kSessionPopupCount = (int)(sizeof kSessionPopup / sizeof kSessionPopup[0]);

// The flags last given to each menu item, so a refresh only tells the
// platform what changed.
std::array<uint32_t, kMenuCount> g_menuFlags{};
bool g_menuSet = false;

// The Window menu ends with the open sessions, as an MDI Window menu does:
// "&1 title" and so on, command 4100 + slot, the active one checked. The
// menu is set again whenever that list changes.
constexpr int kWindowTitleMax = 80;
struct WindowItem {
    int32_t id;
    uint32_t flags;
    char text[kWindowTitleMax + 4];
    bool operator==(const WindowItem& o) const { return id == o.id && flags == o.flags && strcmp(text, o.text) == 0; }
};
struct WindowList {
    std::array<WindowItem, CH_MAX_SESSIONS> items{};
    int count = 0;
    // The host's application menu shown: its session and its version.
    int appSlot = -1;
    uint32_t appGeneration = 0;
    bool operator==(const WindowList& o) const
    {
        if (count != o.count || appSlot != o.appSlot || appGeneration != o.appGeneration)
            return false;
        for (int i = 0; i < count; ++i)
            if (!(items[i] == o.items[i]))
                return false;
        return true;
    }
};
WindowList g_windowList;

// ---- accelerator table 112 ----

constexpr uint32_t kAnyShift = 0x10;
constexpr UiAccel kAccel[] = {
    {'O', UI_ACC_ALT, UIC_OPENSESS},
    {'S', UI_ACC_ALT, UIC_SAVEDESKTOP},
    {'K', UI_ACC_ALT, UIC_CLOSESESS},
    {PVK_INSERT, UI_ACC_CTRL, UIC_COPY},
    {PVK_DELETE, UI_ACC_SHIFT, UIC_CUT},
    {PVK_INSERT, UI_ACC_SHIFT, UIC_PASTE},
    // Copy and paste as in every Linux terminal.
    {'C', UI_ACC_CTRL | UI_ACC_SHIFT, UIC_COPY},
    {'V', UI_ACC_CTRL | UI_ACC_SHIFT, UIC_PASTE},
    {'V', UI_ACC_ALT, UIC_VIEWCLIP},
    {PVK_ADD, UI_ACC_ALT | kAnyShift, UIC_FONTINC},
    {PVK_OEM_PLUS, UI_ACC_ALT | kAnyShift, UIC_FONTINC},
    {PVK_SUBTRACT, UI_ACC_ALT | kAnyShift, UIC_FONTDEC},
    {PVK_OEM_MINUS, UI_ACC_ALT | kAnyShift, UIC_FONTDEC},
    {'C', UI_ACC_ALT, UIC_COLORS},
    {'M', UI_ACC_ALT, UIC_MACROS},
    {'D', UI_ACC_ALT, UIC_DEBUGLOG},
    // The lower-case letters as characters.
    {'o', UI_ACC_ALT | UI_ACC_CHAR, UIC_OPENSESS},
    {'s', UI_ACC_ALT | UI_ACC_CHAR, UIC_SAVEDESKTOP},
    {'k', UI_ACC_ALT | UI_ACC_CHAR, UIC_CLOSESESS},
    {'m', UI_ACC_ALT | UI_ACC_CHAR, UIC_MACROS},
    {'c', UI_ACC_ALT | UI_ACC_CHAR, UIC_COLORS},
    {'d', UI_ACC_ALT | UI_ACC_CHAR, UIC_DEBUGLOG},
    {'v', UI_ACC_ALT | UI_ACC_CHAR, UIC_VIEWCLIP},
};
constexpr int kAccelCount = (int)(sizeof kAccel / sizeof kAccel[0]);

bool keyDown(int32_t vk) { return (platKeyState(vk) & PKS_DOWN) != 0; }

int menuIndex(int32_t id)
{
    for (int i = 0; i < kMenuCount; ++i)
        if (kMenu[i].depth > 0 && kMenu[i].text && kMenu[i].id == id)
            return i;
    return -1;
}

bool commandEnabled(int32_t id)
{
    int i = menuIndex(id);
    if (i < 0)
        return true;
    if (!g_menuSet)
        return true;
    return !(g_menuFlags[i] & PMF_GRAYED);
}

int openSessions()
{
    int n = 0;
    for (int i = 0; i < CH_MAX_SESSIONS; ++i)
        if (sessIsOpen(i))
            ++n;
    return n;
}

PWnd activeSessionWindow()
{
    PWnd w = platMdiActive();
    if (w && platIsWindow(w))
        return w;
    CuScreen* f = cuFocusScreen();
    return f ? f->wnd : 0;
}

PWnd focusSessionWindow()
{
    CuScreen* f = cuFocusScreen();
    if (f && f->wnd && platIsWindow(f->wnd))
        return f->wnd;
    return activeSessionWindow();
}

// The slot of the session the commands act on, -1 when none.
int focusSlot()
{
    PWnd w = focusSessionWindow();
    for (int i = 0; w && i < CU_MAX_SCREENS; ++i)
        if (CuScreen* s = cuScreenAt(i); s && s->wnd == w)
            return i;
    return -1;
}

// The forms terminal of the focus session, or null (no session, or no MCS
// channel yet).
McsTerminal* focusTerminal()
{
    const int slot = focusSlot();
    return slot >= 0 && sessAt(slot) ? sessAt(slot)->term : nullptr;
}

// The focus session shows a form (its MCS channel is up and it is not in
// character mode).
bool focusInForms()
{
    const int slot = focusSlot();
    const ChSession* s = slot >= 0 && sessIsOpen(slot) ? sessAt(slot) : nullptr;
    return s && s->term && !(s->flags & CHF_CHARMODE);
}

void reapChildren()
{
    bool left = false;
    for (pid_t& p : g_children) {
        int status = 0;
        if (p > 0 && waitpid(p, &status, WNOHANG) == p) {
            if (p == g_helpPid) {
                g_helpPid = 0;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    char text[COM_TEXT_MAX];
                    snprintf(text, sizeof text,
                             "Unable to open help file %s: xdg-open found no program to show it (is a web browser "
                             "installed?)",
                             g_helpPath.c_str());
                    showError(text);
                }
            }
            p = 0;
        }
        left |= p > 0;
    }
    if (!left && g_frame)
        platKillTimer(g_frame, kReapTimer);
}

// Runs a session-layer operation inside the bracket, then any call-back
// that arrived meanwhile (no session message may come to take it).
template <typename F>
int bracketed(const char* name, F f)
{
    if (!ChSemSet(1, name))
        return -1;
    int rc = f();
    ChSemSet(0, name);
    int pending = sessPendingAccept();
    if (pending >= 0 && !chBusy()) {
        sessSetPendingAccept(-1);
        ChSemSet(1, "PendingConnect");
        msrStart(pending);
        ChSemSet(0, "PendingConnect");
    }
    return rc;
}

// slot -1: the lowest free one.
int connect(const char* host, const char* login, int protocol, const char* bracket, int slot = -1)
{
    if (chBusy())
        return -1;
    slot = bracketed(bracket, [&] { return ChConnect(host, login, protocol, slot); });
    if (g_frame)
        platPost(g_frame, PM_SESSIONS_CHANGED, 0, 0);
    return slot;
}

// Starts the first program of a pair, the second when the first cannot be
// found or run; errno-style result of the last try.
int spawnEither(const std::array<const char*, 2>& programs, const char* arg)
{
    int rc = ENOENT;
    for (const char* p : programs) {
        if (!p || !*p)
            continue;
        const char* args[] = {p, arg, nullptr};
        rc = uiSpawn(p, args);
        if (rc == 0)
            return 0;
        if (rc != ENOENT && rc != ENOTDIR && rc != ENOEXEC && rc != EACCES)
            return rc;
    }
    return rc;
}

// The program's folder (the executable's), ending in "/".
std::string programFolder()
{
    char buf[UI_PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "./";
    buf[n] = 0;
    std::string p(buf);
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "./" : p.substr(0, slash + 1);
}

// The help pages "kvx32en": beside the program (a build tree), else in the
// data folder of an installed one.
constexpr const char* kHelpFolders[] = {"help/kvx32en/", "../share/korvex/help/kvx32en/"};

// The pages of the help topics the dialogs name.
struct HelpTopic {
    int topic;
    const char* page;
};
constexpr HelpTopic kHelpTopics[] = {
    {UI_HELP_OPENSESS, "sessions.html"},
    {UI_HELP_CONFIG, "options.html"},
    {UI_HELP_MACROS, "macros.html"},
    {UI_HELP_COLORS, "options.html"},
};

void openHelp(const char* page)
{
    // A dialog's topic ("topic9.html") opens the page that covers it.
    int topic = 0;
    char rest[8] = "";
    if (sscanf(page, "topic%d%7s", &topic, rest) == 2 && strcmp(rest, ".html") == 0) {
        page = "contents.html";
        for (const HelpTopic& t : kHelpTopics)
            if (t.topic == topic)
                page = t.page;
    }
    std::string path;
    struct stat st {};
    for (const char* folder : kHelpFolders) {
        std::string p = programFolder() + folder + page;
        if (path.empty())
            path = p;   // the one the message names when none is there
        if (stat(p.c_str(), &st) == 0) {
            path = p;
            break;
        }
    }
    const char* args[] = {"xdg-open", path.c_str(), nullptr};
    char text[COM_TEXT_MAX];
    // The message names what is missing: the page, or the opener.
    if (stat(path.c_str(), &st) != 0) {
        snprintf(text, sizeof text, "Unable to open help file %s: it does not exist", path.c_str());
        showError(text);
        return;
    }
    const int rc = uiSpawn("xdg-open", args);
    if (rc != 0) {
        if (rc == ENOENT)
            snprintf(text, sizeof text, "Unable to open help file %s: xdg-open was not found (install xdg-utils)",
                     path.c_str());
        else
            snprintf(text, sizeof text, "Unable to open help file %s: xdg-open cannot be started (%s)", path.c_str(),
                     strerror(rc));
        showError(text);
        return;
    }
    g_helpPath = path;
    g_helpPid = g_lastPid;
}

void repaintSessions()
{
    for (int i = 0; i < CU_MAX_SCREENS; ++i) {
        CuScreen* s = cuScreenAt(i);
        if (s && s->wnd)
            platInvalidate(s->wnd, nullptr, true);
    }
}

void writeUnderline(UiUnderline u)
{
    uiOptionsMut().mcsUnderline = u;
    uiWriteSetting("Options", "MCSUnderline", u == UiUnderline::Underline ? "UNDERLINE" : u == UiUnderline::Underscore ? "UNDERSCORE" : "NONE");
    if (g_frame)
        platPost(g_frame, PM_COLORS_CHANGED, 0, 0);
}

// Closing the program or a session with sessions still connected asks
// once, unless "WarnOnClose" is "OFF". Sessions whose host has gone count
// no more.
bool g_closeUnasked = false;   // the program ends itself: nobody to ask

bool sessionConnected(int slot) { return slot >= 0 && sessIsOpen(slot) && !sessAt(slot)->hostEnded; }

// live: the connected sessions the close would end.
bool closeAsked(int live)
{
    if (g_closeUnasked || live == 0)
        return true;
    char v[16];
    cfgGetString("Options", "WarnOnClose", "ON", v, sizeof v);
    if (strcasecmp(v, "OFF") == 0)
        return true;
    char text[64];
    if (live == 1)
        snprintf(text, sizeof text, "Close 1 session?");
    else
        snprintf(text, sizeof text, "Close %d sessions?", live);
    return platMessageBox(g_frame, text, KVX_PRODUCT, PMB_YESNO | PMB_ICONQUESTION) == PID_YES;
}

bool closeConfirmed()
{
    int live = 0;
    for (int i = 0; i < CH_MAX_SESSIONS; ++i)
        live += sessionConnected(i) ? 1 : 0;
    return closeAsked(live);
}

void closeAllSessions()
{
    for (int i = 0; i < CU_MAX_SCREENS; ++i) {
        CuScreen* s = cuScreenAt(i);
        if (!s || !s->wnd)
            continue;
        PWnd w = s->wnd;
        platSend(w, PM_QUERYENDSESSION, 0, 0);
        if (platIsWindow(w))
            platDestroyWindow(w);
    }
}

// The check marks and grey states the menu items have now, by menu row;
// the menu bar and the session pop-up menu both show them.
// Whether a program can be started: a path that is executable, or a name
// found executable on PATH.
bool programExists(const char* name)
{
    if (!name || !*name)
        return false;
    if (strchr(name, '/'))
        return access(name, X_OK) == 0;
    const char* dirs = getenv("PATH");
    if (!dirs)
        dirs = "/usr/bin:/bin";
    for (const char* at = dirs;;) {
        const char* end = strchr(at, ':');
        const int len = end ? (int)(end - at) : (int)strlen(at);
        char file[PROFILE_PATH_MAX + 1];
        const int n = len ? snprintf(file, sizeof file, "%.*s/%s", len, at, name) : snprintf(file, sizeof file, "./%s", name);
        if (n > 0 && n < (int)sizeof file && access(file, X_OK) == 0)
            return true;
        if (!end)
            return false;
        at = end + 1;
    }
}

// ---- record, playback, capture and the clipboard ----

// "Stop Record/Play" names what it stops.
const char* stopText()
{
    if (recMode() == REC_RECORDING)
        return strGet(16018);
    if (recMode() == REC_PLAYING || macroRunning())
        return strGet(16019);
    return strGet(16020);
}

template <typename Set>
void recordFlags(bool active, Set set)
{
    if (!clipHasMarked())
        for (int32_t id : {UIC_COPY, UIC_CUT, UIC_COPYFILE})
            set(id, PMF_GRAYED);
    if (!active || clipPasteRunning())
        set(UIC_PASTE, PMF_GRAYED);
    if (!active)
        set(UIC_PASTEFILE, PMF_GRAYED);
    const int mode = recMode();
    if (mode != REC_IDLE) {
        set(mode == REC_RECORDING ? UIC_RECORD : UIC_PLAYFILE, PMF_CHECKED);
        for (int32_t id : {UIC_RECORD, UIC_PLAYFILE, UIC_PLAYCURRENT})
            set(id, PMF_GRAYED);
    } else {
        // A macro's script is stopped by the same command.
        if (!macroRunning())
            set(UIC_STOPRECPLAY, PMF_GRAYED);
        if (!recFile()[0] || !active)
            set(UIC_PLAYCURRENT, PMF_GRAYED);
    }
    const CuScreen* f = recFocusScreen();
    if (!f) {
        set(UIC_CAPTURE, PMF_GRAYED);
        set(UIC_CAPTURERAW, PMF_GRAYED);
    } else if (f->captureText) {
        set(UIC_CAPTURE, PMF_CHECKED);
        set(UIC_CAPTURERAW, PMF_GRAYED);
    } else if (f->captureRaw) {
        set(UIC_CAPTURERAW, PMF_CHECKED);
        set(UIC_CAPTURE, PMF_GRAYED);
    }
}

int cmdCopy(PLParam) { return clipCopy(); }
int cmdCut(PLParam) { return clipCut(); }
int cmdPaste(PLParam) { return clipPaste(); }
int cmdCopyFile(PLParam) { return clipCopyToFile(g_frame); }
int cmdPasteFile(PLParam) { return clipPasteFile(g_frame); }
int cmdAutoCopy(PLParam) { return clipToggleAutoCopy() ? 1 : 0; }
int cmdIgnoreSpaces(PLParam) { return clipToggleIgnoreSpaces() ? 1 : 0; }
int cmdRecord(PLParam) { return recRecord(g_frame); }
int cmdPlayFile(PLParam) { return recPlay(g_frame, false); }
int cmdPlayCurrent(PLParam) { return recPlay(g_frame, true); }
int cmdStopRecPlay(PLParam) { return recStop(); }
int cmdCapture(PLParam raw) { return recCapture(g_frame, raw == 2); }
// Tool-bar buttons 244 to 248 run macro buttons 1 to 5.
int cmdMacroButton(PLParam slot) { return macroStart((int)slot, 1); }

std::array<uint32_t, kMenuCount> menuFlagsNow()
{
    bool active = activeSessionWindow() != 0;
    const UiOptions& o = uiOptions();
    std::array<uint32_t, kMenuCount> flags{};
    auto set = [&flags](int32_t id, uint32_t f) {
        int i = menuIndex(id);
        if (i >= 0)
            flags[i] |= f;
    };
    if (openSessions() >= uiConfig().maxSessions)
        set(UIC_OPENSESS, PMF_GRAYED);
    if (!active)
        for (int32_t id : {UIC_CLOSESESS, UIC_PRINTSCREEN, UIC_FONTINC, UIC_FONTDEC, UIC_AUTOFONT, UIC_TILEHORZ,
                           UIC_TILEVERT, UIC_CASCADE, UIC_ARRANGE, UIC_PASTE})
            set(id, PMF_GRAYED);
    // The font commands stand grey while they cannot act (a maximised
    // window fits its font to the window).
    if (!uiFontCanGrow())
        set(UIC_FONTINC, PMF_GRAYED);
    if (!uiFontCanShrink())
        set(UIC_FONTDEC, PMF_GRAYED);
    if (o.autoExit || uiAutoExit())
        set(UIC_AUTOEXIT, PMF_CHECKED);
    if (active && uiAutoFont())
        set(UIC_AUTOFONT, PMF_CHECKED);
    if (o.toolbar != UiToolbar::Off)
        set(UIC_TOOLBAR, PMF_CHECKED);
    if (o.toolbar == UiToolbar::Full)
        set(UIC_TOOLBARFULL, PMF_CHECKED);
    if (o.enterTransmits)
        set(UIC_ENTERXMIT, PMF_CHECKED);
    if (o.statusBar)
        set(UIC_STATUSBAR, PMF_CHECKED);
    if (o.threeD)
        set(UIC_MCS3D, PMF_CHECKED);
    if (dbgLogIsOn())
        set(UIC_DEBUGLOG, PMF_CHECKED);
    if (cuAutoCopy)
        set(UIC_AUTOCOPY, PMF_CHECKED);
    if (cuClipDeleteLeadSpaces)
        set(UIC_IGNORESPACES, PMF_CHECKED);
    if (o.mcsUnderline == UiUnderline::Underline) {
        set(UIC_MCSUNDERLINE, PMF_CHECKED);
        set(UIC_MCSUNDERSCORE, PMF_GRAYED);
    } else if (o.mcsUnderline == UiUnderline::Underscore) {
        set(UIC_MCSUNDERSCORE, PMF_CHECKED);
        set(UIC_MCSUNDERLINE, PMF_GRAYED);
    }
    // No clipboard viewer on this machine: the command stands grey rather
    // than name one that cannot be.
    // Looked up once: the menu is brought up to date many times a second
    // while a host works, and the search goes through every folder of PATH.
    if (g_viewerFound < 0)
        g_viewerFound = programExists(g_viewers[0]) || programExists(g_viewers[1]);
    if (!g_viewerFound)
        set(UIC_VIEWCLIP, PMF_GRAYED);
    // A port takes the host's bytes as they are: no printer to set up.
    if (PrntLoadSettings().mode >= PRNT_MODE_LPT1)
        set(UIC_PRINTSETUP, PMF_GRAYED);
    const McsTerminal* term = focusTerminal();
    if (!term || !utsXferRunning(*term))
        set(UIC_XFERCANCEL, PMF_GRAYED);
    if (!focusInForms())
        set(UIC_TRANSMIT, PMF_GRAYED);
    recordFlags(active, set);
    return flags;
}

// ---- the commands ----

int cmdAutoConnect(PLParam lp) { return uiAutoConnect(reinterpret_cast<const char*>(lp)); }
// Alt+F1..Alt+F8 on a free slot asks for that slot in lParam; the menu and
// Alt+O give 0, which is the lowest free slot whenever slot 0 is free.
int cmdOpenSess(PLParam lp)
{
    int slot = lp > 0 && lp < CH_MAX_SESSIONS && !sessIsOpen((int)lp) ? (int)lp : -1;
    return uiOpenSess(slot);
}
int cmdSaveDesktop(PLParam) { return uiSaveDesktop(g_frame); }

// Alt+K sits beside keys a shell uses (Alt+J, Alt+L): a connected session
// is closed only once the user says so, as for closing the program.
int cmdCloseSess(PLParam)
{
    PWnd w = focusSessionWindow();
    if (!w)
        return -1;
    int slot = -1;
    uiScreenOfWindow(w, &slot);
    if (!closeAsked(sessionConnected(slot) ? 1 : 0))
        return 0;
    if (!platIsWindow(w))
        return -1;
    platSend(w, PM_QUERYENDSESSION, 0, 0);
    if (platIsWindow(w))
        platDestroyWindow(w);
    return 0;
}

// The active session's screen through the print dialog (a printer or a
// PDF file).
int cmdPrintScreen(PLParam)
{
    PWnd w = focusSessionWindow();
    const CuScreen* s = w ? uiScreenOfWindow(w) : nullptr;
    if (!s)
        return -1;
    char caption[CU_NAME_SIZE + 16];
    snprintf(caption, sizeof caption, "%s - %s", KVX_PRODUCT, s->hostName);
    return PrntScreen(g_frame, caption, *s);
}

int cmdPrintSetup(PLParam) { return PrntSetupDialog(g_frame); }

// The file is closed with what arrived and the host told the transfer failed.
int cmdXferCancel(PLParam)
{
    const int slot = focusSlot();
    McsTerminal* term = focusTerminal();
    if (!term)
        return -1;
    const int prev = chCurSlot;
    sessSelect(slot);
    int rc = utsXferCancel(*term);
    sessSelect(prev);
    uiMenuRefresh();
    return rc;
}

int cmdAutoExit(PLParam)
{
    uiSetAutoExit(!uiAutoExit());
    return 0;
}

int cmdExit(PLParam)
{
    platPost(g_frame, PM_CLOSE, 0, 0);
    return 0;
}

int cmdStatusBar(PLParam)
{
    uiStatusShow(!uiOptions().statusBar);
    return 0;
}

// Switched back on, the tool bar comes back as it was (full or short).
int cmdToolbar(PLParam)
{
    const UiOptions& o = uiOptions();
    const UiToolbar kind = o.toolbarKind == UiToolbar::Full ? UiToolbar::Full : UiToolbar::Short;
    uiToolbarShow(o.toolbar == UiToolbar::Off ? kind : UiToolbar::Off);
    return 0;
}

int cmdEnterTransmits(PLParam)
{
    UiOptions& o = uiOptionsMut();
    o.enterTransmits = !o.enterTransmits;
    uiWriteSetting("Options", "EnterTransmits", o.enterTransmits ? "ON" : "OFF");
    return 0;
}

int cmdToolbarFull(PLParam)
{
    uiToolbarShow(uiOptions().toolbar == UiToolbar::Full ? UiToolbar::Short : UiToolbar::Full);
    return 0;
}

// A right click on the Debug Log button (while the log is on) or on Save
// Desktop opens the log or the configuration file in the editor.
void toolbarRightClick(int32_t command)
{
    if (command == UIC_DEBUGLOG && dbgLogIsOn() && dbgLogPath())
        uiEditFile(dbgLogPath());
    else if (command == UIC_SAVEDESKTOP)
        uiEditFile(uiConfigPath());
}

int cmdViewClip(PLParam)
{
    if (spawnEither(g_viewers, nullptr) != 0) {
        showError(strGet(17011));
        return -1;
    }
    return 0;
}


// The Transmit key typed into the focus session, for those who do not know
// the key (or whose keyboard has no Scroll Lock).
int cmdTransmit(PLParam)
{
    const int slot = focusSlot();
    if (slot < 0 || !focusInForms())
        return -1;
    const int prev = chCurSlot;
    sessSelect(slot);
    sessKeyTyped(KEY_XMIT);
    if (prev >= 0 && prev != slot)
        sessSelect(prev);
    return 0;
}

// Field, screen and system help of the session's form; without a form
// waiting for input there is nothing to show.
int cmdFormsHelp(PLParam which)
{
    if (mcsHelpCommand(focusSlot(), (int)which) < 0) {
        platBeep(PSND_DEFAULT);
        return -1;
    }
    return 0;
}

int cmdDebugLog(PLParam)
{
    if (g_logToggleRunning)
        return 0;
    g_logToggleRunning = true;
    bool on = !dbgLogIsOn();
    int rc = dbgLog(on ? 1 : 0);
    uiToolbarRefresh();
    uiStatusUpdate(chCurSlot);
    // Alt+D is also a shell's delete-word key: a log started by it says so,
    // and where it writes.
    if (on && rc == 0) {
        // The home folder as "~": the message field is narrow.
        const char* path = dbgLogPath();
        const char* home = std::getenv("HOME");
        size_t n = home ? std::strlen(home) : 0;
        bool inHome = n > 1 && std::strncmp(path, home, n) == 0 && path[n] == '/';
        char text[PLAT_PATHBUF + 32];
        std::snprintf(text, sizeof text, "Debug log on: %s%s", inHome ? "~" : "", inHome ? path + n : path);
        uiStatusSetField(UI_STATUS_MSGFIELD, text);
    }
    g_logToggleRunning = false;
    return 0;
}

int cmdArrange(PLParam lp)
{
    if (lp != PMDI_ICONS)
        for (int i = 0; i < CU_MAX_SCREENS; ++i)
            if (CuScreen* s = cuScreenAt(i); s && s->wnd && !platIsMinimized(s->wnd))
                s->winFlags |= CUW_PLACED;
    platMdiArrange((int32_t)lp);
    return 0;
}
int cmdHelpContents(PLParam) { openHelp("contents.html"); return 0; }
int cmdHelpIndex(PLParam) { openHelp("index.html"); return 0; }

int cmdAbout(PLParam)
{
    char lines[4][COM_TEXT_MAX];
    for (int i = 0; i < 4; ++i)
        uiAboutText(i, lines[i], sizeof lines[i]);
    PDlgControl c[] = {
        {0, PCtlKind::Label, lines[0], nullptr, 0, nullptr, 0, 0},
        {0, PCtlKind::Label, lines[1], nullptr, 0, nullptr, 0, 0},
        {0, PCtlKind::Label, lines[2], nullptr, 0, nullptr, 0, 0},
        {0, PCtlKind::Label, lines[3], nullptr, 0, nullptr, 0, 0},
        {PID_OK, PCtlKind::Button, "OK", nullptr, 0, nullptr, 0, 0},
    };
    char title[64];
    snprintf(title, sizeof title, "About %s", KVX_PRODUCT);
    PDlgForm dialog{UI_DLG_ABOUT, title, c, (int32_t)(sizeof c / sizeof c[0])};
    platDialog(g_frame, &dialog);
    return 0;
}

int cmdMcsUnderline(PLParam)
{
    writeUnderline(uiOptions().mcsUnderline == UiUnderline::Underline ? UiUnderline::None : UiUnderline::Underline);
    return 0;
}

int cmdMcsUnderscore(PLParam)
{
    writeUnderline(uiOptions().mcsUnderline == UiUnderline::Underscore ? UiUnderline::None : UiUnderline::Underscore);
    return 0;
}

int cmdMcs3D(PLParam)
{
    UiOptions& o = uiOptionsMut();
    o.threeD = !o.threeD;
    uiWriteSetting("Options", "3DMode", o.threeD ? "ON" : "OFF");
    platPost(g_frame, PM_COLORS_CHANGED, 0, 0);
    return 0;
}

int cmdFontLarger(PLParam)
{
    uiFontLarger();
    return 0;
}

int cmdFontSmaller(PLParam)
{
    uiFontSmaller();
    return 0;
}

int cmdSessionFont(PLParam)
{
    char family[UI_FONT_FAMILY_MAX + 1];
    snprintf(family, sizeof family, "%s", uiSessionFontFace());
    const CuScreen* s = cuFocusScreen();
    const int32_t shown = s && s->fontSize > 0 ? s->fontSize : UI_FONT_DEFAULT;
    int32_t points = shown;
    if (!platChooseFixedFont(g_frame, family, (int32_t)sizeof family, &points))
        return 0;
    uiSetSessionFontFace(family);
    // A size left as it was keeps the font following the window.
    if (points != shown)
        uiSetSessionFontSize(points);
    return 1;
}

int cmdAutoFont(PLParam)
{
    uiToggleAutoFont();
    return 0;
}

int cmdColors(PLParam)
{
    return uiColorDialog(g_frame);
}

int cmdConfig(PLParam)
{
    return uiConfigDialog(g_frame);
}

int cmdMacros(PLParam) { return uiMacroDialog(g_frame); }

// Opens at the right button's point on the session window that was
// clicked; the chosen item comes back to the frame through that window.
int cmdSessPopup(PLParam lp)
{
    PWnd w = (PWnd)lp;
    const CuScreen* s = uiScreenOfWindow(w);
    if (!s)
        return -1;
    std::array<uint32_t, kMenuCount> flags = menuFlagsNow();
    std::array<PMenuItem, kSessionPopupCount> items{};
    for (int k = 0; k < kSessionPopupCount; ++k) {
        int i = menuIndex(kSessionPopup[k]);
        items[k] = i < 0 ? PMenuItem{0, nullptr, 1, 0} : PMenuItem{kMenu[i].id, kMenu[i].text, 1, flags[i]};
    }
    return platPopupMenu(w, items.data(), kSessionPopupCount, s->rightClick);
}

using CommandFn = int (*)(PLParam lp);
struct CommandRow {
    int32_t id;
    CommandFn run;
    PLParam arg;        // given instead of the message's lParam when set
};
constexpr CommandRow kCommands[] = {
    {UIC_AUTOCONNECT, cmdAutoConnect, 0},
    {UIC_OPENSESS, cmdOpenSess, 0},
    {UIC_SAVEDESKTOP, cmdSaveDesktop, 0},
    {UIC_CLOSESESS, cmdCloseSess, 0},
    {UIC_AUTOEXIT, cmdAutoExit, 0},
    {UIC_PRINTSCREEN, cmdPrintScreen, 0},
    {UIC_PRINTSETUP, cmdPrintSetup, 0},
    {UIC_XFERCANCEL, cmdXferCancel, 0},
    {UIC_TRANSMIT, cmdTransmit, 0},
    {UIC_EXIT, cmdExit, 0},
    {UIC_STATUSBAR, cmdStatusBar, 0},
    {UIC_TOOLBAR, cmdToolbar, 0},
    {UIC_TOOLBARFULL, cmdToolbarFull, 0},
    {UIC_ENTERXMIT, cmdEnterTransmits, 0},
    {UIC_VIEWCLIP, cmdViewClip, 0},
    {UIC_DEBUGLOG, cmdDebugLog, 0},
    {UIC_TILEHORZ, cmdArrange, PMDI_TILE_HORZ},
    {UIC_TILEVERT, cmdArrange, PMDI_TILE},
    {UIC_CASCADE, cmdArrange, PMDI_CASCADE},
    {UIC_ARRANGE, cmdArrange, PMDI_ICONS},
    {UIC_HELPCONTENTS, cmdHelpContents, 0},
    {UIC_HELPINDEX, cmdHelpIndex, 0},
    {UIC_HELPFIELD, cmdFormsHelp, UIC_HELPFIELD},
    {UIC_HELPSCREEN, cmdFormsHelp, UIC_HELPSCREEN},
    {UIC_HELPSYSTEM, cmdFormsHelp, UIC_HELPSYSTEM},
    {UIC_ABOUT, cmdAbout, 0},
    {UIC_MCSUNDERLINE, cmdMcsUnderline, 0},
    {UIC_MCSUNDERSCORE, cmdMcsUnderscore, 0},
    {UIC_MCS3D, cmdMcs3D, 0},
    {UIC_FONTINC, cmdFontLarger, 0},
    {UIC_FONTDEC, cmdFontSmaller, 0},
    {UIC_AUTOFONT, cmdAutoFont, 0},
    {UIC_SESSIONFONT, cmdSessionFont, 0},
    {UIC_COLORS, cmdColors, 0},
    {UIC_CONFIG, cmdConfig, 0},
    {UIC_MACROS, cmdMacros, 0},
    {UIC_SESSPOPUP, cmdSessPopup, 0},
    {UIC_COPY, cmdCopy, 0},
    {UIC_CUT, cmdCut, 0},
    {UIC_PASTE, cmdPaste, 0},
    {UIC_COPYFILE, cmdCopyFile, 0},
    {UIC_PASTEFILE, cmdPasteFile, 0},
    {UIC_AUTOCOPY, cmdAutoCopy, 0},
    {UIC_IGNORESPACES, cmdIgnoreSpaces, 0},
    {UIC_RECORD, cmdRecord, 0},
    {UIC_PLAYFILE, cmdPlayFile, 0},
    {UIC_PLAYCURRENT, cmdPlayCurrent, 0},
    {UIC_STOPRECPLAY, cmdStopRecPlay, 0},
    {UIC_CAPTURE, cmdCapture, 1},
    {UIC_CAPTURERAW, cmdCapture, 2},
    {UIC_MACROBTN1, cmdMacroButton, MAC_SLOT_BUTTON1},
    {UIC_MACROBTN1 + 1, cmdMacroButton, MAC_SLOT_BUTTON1 + 1},
    {UIC_MACROBTN1 + 2, cmdMacroButton, MAC_SLOT_BUTTON1 + 2},
    {UIC_MACROBTN1 + 3, cmdMacroButton, MAC_SLOT_BUTTON1 + 3},
    {UIC_MACROBTN5, cmdMacroButton, MAC_SLOT_BUTTON1 + 4},
};

int cmdWindow(int32_t id);

void runCommand(int32_t id, PLParam lp)
{
    if (id >= MCS_APPMENU_FIRST && id < MCS_APPMENU_FIRST + MCS_APPMENU_ITEMS) {
        mcsMenuCommand(focusSlot(), id - MCS_APPMENU_FIRST + 1);
        return;
    }
    if (id >= UI_MDI_FIRSTCHILD && id < UI_MDI_FIRSTCHILD + CU_MAX_SCREENS) {
        cmdWindow(id);
        uiMenuRefresh();
        return;
    }
    for (const CommandRow& r : kCommands)
        if (r.id == id) {
            if (id != UIC_AUTOCONNECT && !commandEnabled(id))
                return;
            r.run(r.arg ? r.arg : lp);
            uiMenuRefresh();
            return;
        }
    logPrintf("#UIFRAME: command %d not handled\n", (int)id);
}

// ---- socket events of the listener ----

void socketEvent(PWParam wp, PLParam lp)
{
    int sock = (int)wp;
    uint32_t event = platSelectEvent(lp);
    int error = platSelectError(lp);
    logPrintf("#UIFRAME:SocketEvent(%i)(%i)(%x)\n", sock, (int)event, error);
    // The listener and the callers that have not greeted yet; a caller's
    // failure is no concern of the user's.
    if (msrListenerEvent(g_frame, sock, lp))
        return;
    if (error) {
        char text[COM_TEXT_MAX];
        snprintf(text, sizeof text, "FrameWndProc: error [%d] on socket[%d]", error, sock);
        showInternalError(text, kUnit, __LINE__);
        return;
    }
    if (event == FD_CLOSE) {
        if (chSessPtr && chSessPtr->mcs && korvexSocket(chSessPtr->mcs) == sock)
            mcsChannelEnd();
    }
}

// Ctrl+F4 closes the active session window, Ctrl+F6 moves to the next one.
bool mdiSysKey(uint32_t msg, PWParam wp)
{
    if (msg != PM_KEYDOWN || !keyDown(PVK_CONTROL))
        return false;
    PWnd active = activeSessionWindow();
    if (!active)
        return false;
    if (wp == (PWParam)(PVK_F1 + 3)) {
        platPost(active, PM_CLOSE, 0, 0);
        return true;
    }
    if (wp == (PWParam)(PVK_F1 + 5)) {
        int from = -1;
        for (int i = 0; i < CU_MAX_SCREENS; ++i)
            if (cuScreenAt(i) && cuScreenAt(i)->wnd == active)
                from = i;
        for (int k = 1; k <= CU_MAX_SCREENS; ++k) {
            CuScreen* s = cuScreenAt((from + k) % CU_MAX_SCREENS);
            if (s && s->wnd && s->wnd != active) {
                platMdiActivate(s->wnd);
                break;
            }
        }
        return true;
    }
    return false;
}

} // namespace

const UiAccel* uiAccelTable(int* count)
{
    if (count)
        *count = kAccelCount;
    return kAccel;
}

int32_t uiAccelCommand(uint32_t msg, PWParam wp)
{
    bool sys = msg == PM_SYSKEYDOWN || msg == PM_SYSCHAR;
    bool chr = msg == PM_CHAR || msg == PM_SYSCHAR;
    if (msg != PM_KEYDOWN && msg != PM_SYSKEYDOWN && !chr)
        return 0;
    bool ctrl = keyDown(PVK_CONTROL), shift = keyDown(PVK_SHIFT);
    for (const UiAccel& a : kAccel) {
        if (((a.flags & UI_ACC_CHAR) != 0) != chr || a.key != (int32_t)wp)
            continue;
        if (((a.flags & UI_ACC_ALT) != 0) != sys)
            continue;
        if (((a.flags & UI_ACC_CTRL) != 0) != ctrl)
            continue;
        if (!(a.flags & kAnyShift) && !chr && ((a.flags & UI_ACC_SHIFT) != 0) != shift)
            continue;
        return a.command;
    }
    return 0;
}

const PMenuItem* uiMenuItems(int* count)
{
    if (count)
        *count = kMenuCount;
    return kMenu;
}

PWnd uiFrame() { return g_frame; }

void uiFrameCloseUnasked()
{
    g_closeUnasked = true;
    if (g_frame)
        platPost(g_frame, PM_CLOSE, 0, 0);
}
PWnd uiMdiClient() { return g_mdi; }
void uiSetDialogHook(UiDialogHook hook) { g_dialogHook = hook; }
void uiSetListenSocket(int socket) { g_listen = socket; }
int uiListenSocket() { return g_listen; }

void uiSetViewerPrograms(const char* first, const char* second)
{
    g_viewers = {first, second};
    g_viewerFound = -1;
}
void uiSetEditorPrograms(const char* first, const char* second) { g_editors = {first, second}; }

int uiSpawn(const char* program, const char* const* args)
{
    reapChildren();
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program, nullptr, nullptr, const_cast<char* const*>(args), environ);
    if (rc != 0)
        return rc;
    for (pid_t& p : g_children)
        if (p == 0) {
            p = pid;
            break;
        }
    g_lastPid = pid;
    // Ended programs are reaped within a second, not left as zombies.
    if (g_frame)
        platSetTimer(g_frame, kReapTimer, kReapMs);
    return 0;
}

int uiEditFile(const char* path)
{
    // The log is flushed so the editor sees all of it; posix_spawn hands
    // the path over as one argument, so it needs no quotes.
    logFlush();
    if (spawnEither(g_editors, path) != 0) {
        showError(strGet(17014));
        return -1;
    }
    return 0;
}

int uiAboutText(int line, char* out, int size)
{
    switch (line) {
    case 0:
        return snprintf(out, size, "%s", KVX_PRODUCT);
    case 1:
        return snprintf(out, size, "%s", KVX_COMPANY);
    case 2:
        return snprintf(out, size, "%s %d.%d %s %d %s %d", strGet(12015), KVX_VERSION_MAJOR, KVX_VERSION_MINOR, strGet(16033),
                        KVX_VERSION_BUILD, strGet(16036), KVX_VERSION_REVISION);
    case 3:
        return snprintf(out, size, "%s", OpenSSL_version(OPENSSL_VERSION));
    }
    if (size > 0)
        out[0] = 0;
    return -1;
}

namespace {
int g_autoProtocol = 0;
char g_autoUser[UI_USERID_MAX + 1] = "";

// A first start offers SSH unless the file names another protocol.
int32_t firstStartProtocol()
{
    char v[16];
    if (uiConfig().hostCount == 0 && cfgGetString("Options", "Protocol", "", v, sizeof v) == 0)
        return KVX_DESC_SSH;
    return uiOptions().protocol ? uiOptions().protocol : KVX_DESC_RLOGIN;
}
} // namespace

int32_t uiDefaultProtocol() { return firstStartProtocol(); }

void uiSetAutoConnectOptions(int protocol, const char* user)
{
    g_autoProtocol = protocol;
    snprintf(g_autoUser, sizeof g_autoUser, "%s", user ? user : "");
}

int uiAutoConnect(const char* host)
{
    if (!host || !*host || chBusy())
        return -1;
    const UiConfig& c = uiConfig();
    // The user's limit holds for scripts and the command line as for the menu.
    if (openSessions() >= c.maxSessions)
        return -1;
    int protocol = firstStartProtocol();
    for (int i = 0; i < c.hostCount; ++i)
        if (std::strcmp(c.hosts[i].name, host) == 0) {
            protocol = c.hosts[i].protocol;
            break;
        }
    if (g_autoProtocol)
        protocol = g_autoProtocol;
    return connect(host, g_autoUser[0] ? g_autoUser : c.defaultUserId, protocol, "AutoConnect");
}

namespace {

// Shows the Open Session dialog; Help opens its topic and shows it again.
int32_t openSessDialog(PDlgForm& dialog)
{
    int32_t result;
    while ((result = platDialog(g_frame, &dialog)) == UI_OS_HELP) {
        char page[32];
        snprintf(page, sizeof page, "topic%d.html", UI_HELP_OPENSESS);
        openHelp(page);
    }
    return result;
}

// The protocols a new host can be given, as the dialog lists them.
constexpr std::array<const char*, 3> kNewHostProtocolNames{"Telnet", "Rlogin", "SSH"};
constexpr std::array<int32_t, 3> kNewHostProtocols{KVX_DESC_TELNET, KVX_DESC_RLOGIN, KVX_DESC_SSH};

// Open Session with no host list, as on a first start without a
// configuration: the user types a host name and picks its protocol. The host
// becomes the list's first and is saved with the login id, so the next start
// offers it.
// The port field: 1..65535, 0 empty, -1 anything else.
int portField(const char* text)
{
    while (*text == ' ')
        ++text;
    if (!*text)
        return 0;
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    while (end && *end == ' ')
        ++end;
    return end && !*end && n >= 1 && n <= 65535 ? (int)n : -1;
}

int openNewHost(int slot)
{
    UiConfig& c = uiConfigMut();
    char host[UI_HOSTNAME_MAX + 1] = "";
    char port[8] = "";
    char login[UI_USERID_MAX + 1];
    snprintf(login, sizeof login, "%s", c.defaultUserId);
    int32_t preset = 0;
    for (size_t i = 0; i < kNewHostProtocols.size(); ++i)
        if (kNewHostProtocols[i] == firstStartProtocol())
            preset = (int32_t)i;
    PDlgControl controls[] = {
        {UI_OS_HOSTNAME, PCtlKind::Edit, "Host", host, (int32_t)sizeof host, nullptr, 0, 0},
        {UI_OS_PROTOCOL, PCtlKind::Combo, "Protocol", nullptr, 0, kNewHostProtocolNames.data(),
         (int32_t)kNewHostProtocolNames.size(), preset},
        {UI_OS_PORT, PCtlKind::Edit, "Port", port, (int32_t)sizeof port, nullptr, 0, 0},
        {UI_OS_LOGIN, PCtlKind::Edit, "Login ID", login, (int32_t)sizeof login, nullptr, 0, 0},
        {PID_OK, PCtlKind::Button, "OK", nullptr, 0, nullptr, 0, 0},
        {PID_CANCEL, PCtlKind::Button, "Cancel", nullptr, 0, nullptr, 0, 0},
        {UI_OS_HELP, PCtlKind::Button, "Help", nullptr, 0, nullptr, 0, 0},
    };
    PDlgForm dialog{UI_DLG_OPENSESS, "Open Session", controls, (int32_t)(sizeof controls / sizeof controls[0])};
    int32_t result = openSessDialog(dialog);
    host[UI_HOSTNAME_MAX] = 0;
    login[UI_USERID_MAX] = 0;
    // A host name has no spaces; what surrounds it is dropped.
    const char* name = host + std::strspn(host, " \t");
    size_t length = std::strcspn(name, " \t");
    int32_t pick = controls[1].value;
    port[sizeof port - 1] = 0;
    int given = portField(port);
    if (result != PID_OK || length == 0 || pick < 0 || pick >= (int32_t)kNewHostProtocols.size() || given < 0)
        return -1;
    // "name:port" in the host field names the port too.
    char typed[UI_HOSTNAME_MAX + 1];
    snprintf(typed, sizeof typed, "%.*s", (int)length, name);
    char split[UI_HOSTNAME_MAX + 1];
    int inName = 0;
    if (loginSplitHost(typed, split, (int)sizeof split, &inName) < 0)
        return -1;
    if (given == 0)
        given = inName;
    UiHost& h = c.hosts[0];
    h = UiHost{};
    snprintf(h.name, sizeof h.name, "%s", split);
    h.protocol = kNewHostProtocols[(size_t)pick];
    h.telnetPort = h.protocol == KVX_DESC_TELNET && given ? given : 23;
    h.rloginPort = h.protocol == KVX_DESC_RLOGIN && given ? given : 513;
    h.sshPort = h.protocol == KVX_DESC_SSH && given ? given : 22;
    c.hostCount = 1;
    snprintf(c.defaultUserId, sizeof c.defaultUserId, "%s", login);
    uiSaveConfig();
    logPrintf("#uiOpenSess: Opening sess to [%s]\n", h.name);
    if (slot >= 0 && sessIsOpen(slot))
        slot = -1;
    return connect(h.name, login, h.protocol, "uiOpenSess", slot);
}

} // namespace

void uiOpenHelpTopic(int topic)
{
    char page[32];
    snprintf(page, sizeof page, "topic%d.html", topic);
    openHelp(page);
}

int uiOpenSess(int slot)
{
    if (openSessions() >= CH_MAX_SESSIONS)
        return -1;
    const UiConfig& c = uiConfig();
    if (c.hostCount == 0)
        return openNewHost(slot);
    std::array<const char*, UI_MAX_HOSTS> names{};
    for (int i = 0; i < c.hostCount; ++i)
        names[i] = c.hosts[i].name;
    char login[UI_USERID_MAX + 1];
    snprintf(login, sizeof login, "%s", c.defaultUserId);
    char port[8] = "";
    PDlgControl controls[] = {
        {UI_OS_HOSTS, PCtlKind::List, "Host", nullptr, 0, names.data(), c.hostCount, c.hostCount > 0 ? 0 : -1},
        {UI_OS_PORT, PCtlKind::Edit, "Port", port, (int32_t)sizeof port, nullptr, 0, 0},
        {UI_OS_LOGIN, PCtlKind::Edit, "Login ID", login, (int32_t)sizeof login, nullptr, 0, 0},
        {PID_OK, PCtlKind::Button, "OK", nullptr, 0, nullptr, 0, 0},
        {PID_CANCEL, PCtlKind::Button, "Cancel", nullptr, 0, nullptr, 0, 0},
        {UI_OS_HELP, PCtlKind::Button, "Help", nullptr, 0, nullptr, 0, 0},
    };
    PDlgForm dialog{UI_DLG_OPENSESS, "Open Session", controls, (int32_t)(sizeof controls / sizeof controls[0])};
    int32_t result = openSessDialog(dialog);
    int sel = controls[0].value;
    port[sizeof port - 1] = 0;
    const int given = portField(port);
    if (result != PID_OK || sel < 0 || sel >= c.hostCount || given < 0)
        return -1;
    login[UI_USERID_MAX] = 0;
    const UiHost& h = c.hosts[sel];
    // A port typed for this session goes with the host's name.
    char target[UI_HOSTNAME_MAX + 8];
    if (given > 0)
        snprintf(target, sizeof target, std::strchr(h.name, ':') ? "[%s]:%d" : "%s:%d", h.name, given);
    else
        snprintf(target, sizeof target, "%s", h.name);
    logPrintf("#uiOpenSess: Opening sess to [%s]\n", target);
    if (slot >= 0 && sessIsOpen(slot))   // taken while the dialog was open
        slot = -1;
    return connect(target, login, h.protocol, "uiOpenSess", slot);
}

namespace {

WindowList windowListNow()
{
    WindowList l;
    PWnd active = platMdiActive();
    for (int slot = 0; slot < CU_MAX_SCREENS && l.count < CH_MAX_SESSIONS; ++slot) {
        CuScreen* s = cuScreenAt(slot);
        if (!s || !s->wnd || !platIsWindow(s->wnd))
            continue;
        WindowItem& it = l.items[l.count];
        char title[kWindowTitleMax + 1] = {};
        platTitle(s->wnd, title, sizeof title);
        snprintf(it.text, sizeof it.text, "&%d %s", l.count + 1, title);
        it.id = UI_MDI_FIRSTCHILD + slot;
        it.flags = PMF_CHECKABLE | (s->wnd == active ? uint32_t{PMF_CHECKED} : 0u);
        ++l.count;
    }
    std::array<PMenuItem, MCS_APPMENU_ITEMS + 1> app{};
    int slot = focusSlot();
    if (mcsAppMenuRows(slot, app.data(), (int)app.size()) > 0) {
        l.appSlot = slot;
        l.appGeneration = mcsAppMenuGeneration();
    }
    return l;
}

// The menu of resource 107 with the session list at the end of "&Window".
const char* g_stopShown = nullptr;
const char* g_transmitShown = nullptr;

// The Transmit item names the key that transmits now.
const char* transmitMenuText() { return uiOptions().enterTransmits ? "T&ransmit\tEnter" : "T&ransmit\tCtrl+]"; }

void setFrameMenu(const WindowList& list)
{
    std::array<PMenuItem, kMenuCount + 1 + CH_MAX_SESSIONS + MCS_APPMENU_ITEMS + 1> items{};
    int n = 0;
    int bar = 0;
    g_stopShown = stopText();
    g_transmitShown = transmitMenuText();
    for (int i = 0; i < kMenuCount; ++i) {
        // The host's application menu is the sixth entry of the bar.
        if (kMenu[i].depth == 0 && bar++ == MCS_APPMENU_POSITION)
            n += mcsAppMenuRows(list.appSlot, items.data() + n, MCS_APPMENU_ITEMS + 1);
        items[n++] = kMenu[i];
        if (kMenu[i].id == UIC_STOPRECPLAY && kMenu[i].depth > 0)
            items[n - 1].text = g_stopShown;
        if (kMenu[i].id == UIC_TRANSMIT && kMenu[i].depth > 0)
            items[n - 1].text = g_transmitShown;
        if (kMenu[i].id == UIC_ARRANGE && list.count > 0) {
            items[n++] = PMenuItem{0, nullptr, 1, 0};
            for (int k = 0; k < list.count; ++k)
                items[n++] = PMenuItem{list.items[k].id, list.items[k].text, 1, list.items[k].flags};
        }
    }
    platSetMenu(g_frame, items.data(), n);
    g_windowList = list;
    g_menuSet = false;
}

int cmdWindow(int32_t id)
{
    int slot = id - UI_MDI_FIRSTCHILD;
    CuScreen* s = slot >= 0 && slot < CU_MAX_SCREENS ? cuScreenAt(slot) : nullptr;
    if (!s || !s->wnd || !platIsWindow(s->wnd))
        return -1;
    platMdiActivate(s->wnd);
    if (platIsMinimized(s->wnd))
        platShow(s->wnd, PSW_RESTORE);
    return 0;
}

} // namespace

void uiMenuRefresh()
{
    if (!g_frame)
        return;
    WindowList list = windowListNow();
    if (!(list == g_windowList) || g_stopShown != stopText() || g_transmitShown != transmitMenuText())
        setFrameMenu(list);
    std::array<uint32_t, kMenuCount> flags = menuFlagsNow();
    for (int i = 0; i < kMenuCount; ++i) {
        if (kMenu[i].depth == 0 || !kMenu[i].text)
            continue;
        if (!g_menuSet || flags[i] != g_menuFlags[i])
            platMenuState(g_frame, kMenu[i].id, flags[i]);
    }
    g_menuFlags = flags;
    g_menuSet = true;
    uiToolbarRefresh();
}

uint32_t uiCommandFlags(int32_t id)
{
    int i = menuIndex(id);
    return i < 0 ? 0 : menuFlagsNow()[(size_t)i];
}

bool uiFrameMessageFilter(PWnd wnd, uint32_t msg, PWParam wp, PLParam lp)
{
    if (g_dialogHook)
        for (int slot = 0; slot < CH_MAX_SESSIONS; ++slot)
            if (g_dialogHook(slot, wnd, msg, wp, lp))
                return true;
    if (msg == PM_MDIACTIVATE || msg == PM_SETFOCUS)
        uiMenuRefresh();
    if (!g_frame)
        return false;
    if (g_swallowChar && (msg == PM_CHAR || msg == PM_SYSCHAR)) {
        g_swallowChar = false;
        return true;
    }
    if (msg == PM_KEYDOWN || msg == PM_SYSKEYDOWN)
        g_swallowChar = false;
    if (mdiSysKey(msg, wp))
        return true;
    int32_t cmd = uiAccelCommand(msg, wp);
    // In a form Alt+= and Alt+- are the editor's (erase display, and its
    // neighbour); the keypad's Alt++ and Alt+- still size the font.
    if ((cmd == UIC_FONTINC || cmd == UIC_FONTDEC) && (wp == PVK_OEM_PLUS || wp == PVK_OEM_MINUS) && focusInForms())
        return false;
    // Ctrl+Shift+C and V never reach the host, copy or paste possible or not.
    const bool clipKey = msg == PM_KEYDOWN && (wp == 'C' || wp == 'V') && keyDown(PVK_CONTROL) && keyDown(PVK_SHIFT);
    if (!cmd || !commandEnabled(cmd)) {
        if (cmd && clipKey)
            g_swallowChar = true;
        return cmd && clipKey;
    }
    if (msg == PM_KEYDOWN || msg == PM_SYSKEYDOWN)
        g_swallowChar = true;
    platSend(g_frame, PM_COMMAND, (PWParam)cmd, 0);
    return true;
}

PResult uiFrameWndProc(PWnd wnd, uint32_t msg, PWParam wp, PLParam lp)
{
    switch (msg) {
    case PM_CREATE: {
        g_frame = wnd;
        g_closeUnasked = false;
        PWndCreate c{};
        c.kind = PWndKind::MdiClient;
        c.parent = wnd;
        c.title = "";
        c.flags = PWS_VISIBLE;
        c.proc = nullptr;
        g_mdi = platCreateWindow(c);
        if (!g_mdi)
            return -1;
        cuSetMdiClient(g_mdi);
        uiStatusCreate(wnd);
        uiToolbarCreate(wnd);
        sessSetFrame(wnd);
        uiSetFrameWindow(wnd);
        int n = 0;
        const PMenuItem* items = uiMenuItems(&n);
        platSetMenu(wnd, items, n);
        g_menuSet = false;
        g_windowList = WindowList{};
        return 0;
    }
    case PM_COMMAND:
        runCommand((int32_t)wp, lp);
        return 0;
    // Keys typed while no session window has the focus (the MDI area's
    // own) act on the current session, as in its window.
    case PM_KEYDOWN:
        return uiWMKeyDown(wp, lp);
    case PM_CHAR:
        return uiWMChar(wp, lp);
    case PM_SYSKEYDOWN:
        return uiWMSysKeyDown(wp, lp);
    case PM_SYSCHAR:
        return uiWMSysChar(wp, lp);
    case PM_SOCKET:
        socketEvent(wp, lp);
        return 0;
    case PM_TIMER:
        if (wp == kReapTimer) {
            reapChildren();
            return 0;
        }
        msrTimer(wnd, wp);
        return 0;
    case PM_SESSIONS_CHANGED:
        reapChildren();
        uiMenuRefresh();
        // The last session gone: the line forgets its number, host and text.
        if (openSessions() == 0)
            uiStatusUpdate(-1);
        return 0;
    case PM_RUN_MACRO:
        macroRun((int)wp);
        return 0;
    case PM_COLORS_CHANGED:
        uiLoadRenderOptions();
        repaintSessions();
        return 0;
    case PM_SIZE:
        uiFrameLayout();
        if (chCurSlot >= 0 || openSessions() == 0)
            uiStatusUpdate(chCurSlot);
        return 0;
    case PM_PAINT:
        if (chCurSlot >= 0)
            uiStatusUpdate(chCurSlot);
        return 0;
    case PM_NOTIFY:
        if (lp == PTBN_RCLICK)
            toolbarRightClick((int32_t)wp);
        else if (lp == PTBN_TIP)
            uiToolbarTipAsked((int32_t)wp);
        return 0;
    case PM_QUERYENDSESSION:
        closeAllSessions();
        return 1;
    case PM_CLOSE:
        if (!closeConfirmed())
            return 0;
        closeAllSessions();
        if (g_listen >= 0) {
            comClose(g_listen);
            g_listen = -1;
        }
        comShutDown();
        platDestroyWindow(wnd);
        return 0;
    case PM_DESTROY:
        g_frame = 0;
        g_mdi = 0;
        sessSetFrame(0);
        cuSetMdiClient(0);
        platQuit(0);
        return 0;
    }
    return 0;
}

void uiFrameReset()
{
    g_frame = 0;
    g_mdi = 0;
    g_listen = -1;
    g_logToggleRunning = false;
    g_swallowChar = false;
    g_dialogHook = nullptr;
    g_menuSet = false;
    g_menuFlags = {};
    g_windowList = WindowList{};
    g_stopShown = nullptr;
    g_transmitShown = nullptr;
    uiStatusFree();
}
