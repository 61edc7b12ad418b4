// The status line: eleven fields drawn by us into a child window of the
// frame, and the layout of the frame's client area around it and the tool
// bar.
#include "ui/status.h"

#include "common/errbox.h"
#include "common/log.h"
#include "core/cuscr.h"
#include "mcs/mcskbd.h"
#include "mcs/msr.h"
#include "session/child.h"
#include "ui/config.h"
#include "ui/keyboard.h"
#include "ui/render.h"
#include "ui/uiframe.h"
#include "ui/uishell.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

namespace {

// The host field holds a whole address ("192.168.100.200").
constexpr std::array<int, UI_STATUS_FIELDS> kWidths = {6, 7, 40, 2, 5, 8, 16, 5, 4, 4, 4};
constexpr int kMargin = 2;          // before the first field
constexpr int kPad = 4;             // a field is w * c + 4 pixels wide
constexpr int kGap = 2;             // between fields
constexpr int kFixedPixels = 66;    // margin, pads and gaps of the eleven fields
constexpr int kExtraHeight = 7;     // the line is the text height + 7
constexpr int kFontSize = 14;
constexpr PRgb kGrey = 0xC0C0C0;
// A refused key's message stands out where the eye looks for it.
constexpr PRgb kAlertBack = platRgb(0xFF, 0xFF, 0x00);
constexpr const char kNoSessions[] = "No active sessions";

struct StatusField {
    int32_t left, top, right, bottom;
    int32_t width;                  // characters
    bool leftAligned;
    std::unique_ptr<char[]> text;   // width + 1 bytes
    bool alert;                     // drawn on the alert colour
};

constexpr int kNoSoon = -3;
constexpr uintptr_t kRefreshTimer = 1;

struct Status {
    PWnd frame = 0, wnd = 0;
    PFont font = 0;
    PFontMetrics metrics{};
    PPen shadow = 0, light = 0, black = 0;
    std::array<StatusField, UI_STATUS_FIELDS> fields;
    int shownSlot = -2;             // whose texts the line holds (-1: none)
    bool shownForms = false;
    int soonSlot = kNoSoon;         // whose texts wait for the refresh timer
};
Status g;
int (*g_recPlay)() = nullptr;

bool lineOn() { return g.wnd && platIsWindow(g.wnd) && uiOptions().statusBar; }

// (Re)makes a field's buffer for a width; on failure the field stays empty.
bool allocField(StatusField& f, int width)
{
    std::unique_ptr<char[]> buf(new (std::nothrow) char[(size_t)width + 1]);
    if (!buf) {
        showError("StsOpen: Error allocating buff for status fld");
        f.text.reset();
        f.width = 0;
        return false;
    }
    buf[0] = 0;
    if (f.text)
        snprintf(buf.get(), (size_t)width + 1, "%s", f.text.get());
    f.text = std::move(buf);
    f.width = width;
    return true;
}

void makeFields()
{
    for (int i = 0; i < UI_STATUS_FIELDS; ++i)
        if (!g.fields[i].text)
            allocField(g.fields[i], kWidths[i]);
}

int lineHeight() { return g.metrics.height + kExtraHeight; }

// The message field's width for a client width: the largest that lets all
// eleven fields fit, but never below the minimum.
int messageWidth(int clientWidth)
{
    int others = 0;
    for (int i = 0; i < UI_STATUS_FIELDS; ++i)
        if (i != UI_STATUS_MSGFIELD)
            others += kWidths[i];
    int c = std::max(1, (int)g.metrics.width);
    int n = (clientWidth - kFixedPixels) / c - others;
    return std::max(UI_STATUS_MSG_MIN, n);
}

void placeFields(int clientWidth)
{
    int n = messageWidth(clientWidth);
    StatusField& msg = g.fields[UI_STATUS_MSGFIELD];
    if (msg.width != n || !msg.text)
        allocField(msg, n);
    int x = kMargin, c = g.metrics.width;
    for (int i = 0; i < UI_STATUS_FIELDS; ++i) {
        StatusField& f = g.fields[i];
        int w = (i == UI_STATUS_MSGFIELD ? n : kWidths[i]) * c + kPad;
        f.left = x;
        f.right = x + w;
        f.top = 2;
        f.bottom = lineHeight() - 1;
        x += w + kGap;
    }
}

void drawField(PDC dc, const StatusField& f, PRgb grey)
{
    const char* t = f.text ? f.text.get() : "";
    if (f.alert && *t)
        grey = platNearestColor(dc, kAlertBack);
    platFillRect(dc, PRect{f.left + 1, f.top + 1, f.right - 1, f.bottom - 1}, grey);
    // Sunken: shadow on the top and left, light on the bottom and right.
    const PPoint dark[] = {{f.left, f.bottom - 1}, {f.left, f.top}, {f.right, f.top}};
    const PPoint lit[] = {{f.left + 1, f.bottom - 1}, {f.right - 1, f.bottom - 1}, {f.right - 1, f.top}};
    platPolyline(dc, g.shadow, dark, 3);
    platPolyline(dc, g.light, lit, 3);
    int len = (int)strlen(t);
    if (len == 0)
        return;
    int c = g.metrics.width;
    int x = f.leftAligned ? f.left + 2 : f.left + (f.right - f.left - len * c) / 2;
    int y = f.top + (f.bottom - f.top - g.metrics.height) / 2;
    platSetBkColor(dc, grey);
    platSetTextColor(dc, 0x000000);
    platTextOut(dc, x, y, reinterpret_cast<const uint8_t*>(t), len);
}

// The texts as a screen reader reads them: the status window's title.
void setAccessibleText()
{
    std::string all;
    for (const StatusField& f : g.fields)
        if (f.text && f.text[0]) {
            if (!all.empty())
                all += "  ";
            all += f.text.get();
        }
    platSetTitle(g.wnd, all.c_str());
}

void drawOne(int field)
{
    PDC dc = platGetDC(g.wnd);
    if (!dc)
        return;
    platSelectFont(dc, g.font);
    drawField(dc, g.fields[field], platNearestColor(dc, kGrey));
    platReleaseDC(g.wnd, dc);
}

void paintLine()
{
    PDC dc = platGetDC(g.wnd);
    if (!dc)
        return;
    PRect r = platClientRect(g.wnd);
    PRgb grey = platNearestColor(dc, kGrey);
    platFillRect(dc, r, grey);
    const PPoint top[] = {{r.left, 0}, {r.right, 0}};
    platPolyline(dc, g.black, top, 2);
    platSelectFont(dc, g.font);
    for (const StatusField& f : g.fields)
        drawField(dc, f, grey);
    platReleaseDC(g.wnd, dc);
}

// The texts asked for by uiStatusUpdateSoon, now: before anything reads or
// writes the line, so that they never come after a newer text.
void refreshSoon()
{
    if (g.soonSlot == kNoSoon)
        return;
    const int slot = g.soonSlot;
    g.soonSlot = kNoSoon;
    if (g.wnd)
        platKillTimer(g.wnd, kRefreshTimer);
    uiStatusUpdate(slot);
}

PResult statusProc(PWnd wnd, uint32_t msg, PWParam wp, PLParam)
{
    if (msg == PM_TIMER && wnd == g.wnd && wp == kRefreshTimer)
        refreshSoon();
    if (msg == PM_PAINT && wnd == g.wnd)
        paintLine();
    if (msg == PM_DESTROY && wnd == g.wnd) {
        g.wnd = 0;
        g.frame = 0;
    }
    return 0;
}

// The message field on the alert colour (a refusal) or the line's own.
void setAlert(bool on)
{
    StatusField& f = g.fields[UI_STATUS_MSGFIELD];
    if (f.alert == on)
        return;
    f.alert = on;
    if (lineOn())
        drawOne(UI_STATUS_MSGFIELD);
}

// Forms mode: the forms layer's indicators in the fields character mode
// gives the host and the terminal. True when the message is a refusal.
bool formsTexts(const ChSession& s, McsTerminal& term, std::array<std::string, UI_STATUS_FIELDS>& t)
{
    McsKbdStatus ks{};
    mcsKbdStatusText(term, &ks);
    t[0] = ks.cursor;
    t[2] = std::string(ks.message) + ks.command + ks.msgs;
    // Until the first transmit the line tells newcomers which key sends.
    if (t[2].empty() && ks.list[0])
        t[2] = ks.list;
    else if (t[2].empty() && !s.transmitted)
        t[2] = kbTransmitHint();
    t[5] = ks.mode;
    t[6] = ks.kind;
    t[7] = ks.upshift;
    return ks.message[0] != 0;
}

} // namespace

int uiStatusCreate(PWnd frame)
{
    g.frame = frame;
    g.font = platCreateFont(UI_FONT_FACE, kFontSize, 0);
    g.metrics = platFontMetrics(g.font);
    g.shadow = platCreatePen(PPEN_SOLID, 1, UI_PEN_SHADOW);
    g.light = platCreatePen(PPEN_SOLID, 1, UI_PEN_LIGHT);
    g.black = platCreatePen(PPEN_SOLID, 1, UI_PEN_BLACK);
    makeFields();
    g.shownSlot = -2;
    PRect fr = platClientRect(frame);
    PWndCreate c{PWndKind::Child, frame, "", PRect{0, fr.bottom - lineHeight(), fr.right, fr.bottom}, 0, statusProc};
    g.wnd = platCreateWindow(c);
    return g.wnd ? 0 : -1;
}

void uiFrameLayout()
{
    if (!g.frame || !platIsWindow(g.frame))
        return;
    const UiOptions& o = uiOptions();
    PRect r = platClientRect(g.frame);
    int top = r.top, bottom = r.bottom;
    PWnd bar = uiToolbarWindow();
    if (bar) {
        if (o.toolbar != UiToolbar::Off) {
            platMove(bar, PRect{r.left, r.top, r.right, r.top + UI_TOOLBAR_HEIGHT});
            platShow(bar, PSW_SHOW);
            top += UI_TOOLBAR_HEIGHT;
        } else {
            platShow(bar, PSW_HIDE);
        }
    }
    if (g.wnd) {
        if (o.statusBar) {
            bottom = std::max(top, r.bottom - lineHeight());
            placeFields(r.right - r.left);
            platMove(g.wnd, PRect{r.left, bottom, r.right, r.bottom});
            platShow(g.wnd, PSW_SHOW);
            platInvalidate(g.wnd, nullptr, true);
        } else {
            platShow(g.wnd, PSW_HIDE);
        }
    }
    if (PWnd mdi = uiMdiClient())
        platMove(mdi, PRect{r.left, top, r.right, bottom});
    // Every session window is drawn again with its frame.
    for (int i = 0; i < CU_MAX_SCREENS; ++i)
        if (CuScreen* s = cuScreenAt(i); s && s->wnd)
            platInvalidate(s->wnd, nullptr, true);
}

void uiStatusShow(bool on)
{
    UiOptions& o = uiOptionsMut();
    o.statusBar = on;
    uiWriteSetting("Options", "StatusBar", on ? "ON" : "OFF");
    uiFrameLayout();
    if (on) {
        g.shownSlot = -2;
        uiStatusUpdate(chCurSlot);
    }
}

namespace {
std::array<bool, CU_MAX_SCREENS> g_formsMode{};

// A session that enters or leaves forms mode: Transmit in the menu and on
// the tool bar follows, and the whole window is drawn again so the margin
// beyond the grid takes the new background.
void noteFormsMode(int slot)
{
    if (slot < 0 || slot >= CU_MAX_SCREENS)
        return;
    const ChSession* s = sessIsOpen(slot) ? sessAt(slot) : nullptr;
    const bool forms = s && s->term && !(s->flags & CHF_CHARMODE);
    if (forms == g_formsMode[(size_t)slot])
        return;
    g_formsMode[(size_t)slot] = forms;
    if (CuScreen* scr = cuScreenAt(slot); scr && scr->wnd)
        platInvalidate(scr->wnd, nullptr, true);
    uiMenuRefresh();
}
} // namespace

namespace {
int setField(int field, const char* text);

bool otherHasFocus(int slot)
{
    CuScreen* focus = cuFocusScreen();
    return slot >= 0 && focus && cuScreenAt(slot) != focus;
}
} // namespace

int uiStatusUpdateSoon(int slot)
{
    noteFormsMode(slot);
    if (!lineOn())
        return -1;
    if (otherHasFocus(slot) || g.soonSlot == slot)
        return 0;
    refreshSoon();
    g.soonSlot = slot;
    if (!platSetTimer(g.wnd, kRefreshTimer, UI_STATUS_REFRESH_MS))
        refreshSoon();
    return 0;
}

int uiStatusUpdate(int slot)
{
    noteFormsMode(slot);
    if (!lineOn())
        return -1;
    if (otherHasFocus(slot))
        return 0;   // another session has the focus: its texts stay
    // These texts are newer than any the timer waits to show.
    if (g.soonSlot != kNoSoon) {
        g.soonSlot = kNoSoon;
        platKillTimer(g.wnd, kRefreshTimer);
    }
    CuScreen* scr = slot >= 0 ? cuScreenAt(slot) : nullptr;
    ChSession* s = slot >= 0 && sessIsOpen(slot) ? sessAt(slot) : nullptr;
    std::array<std::string, UI_STATUS_FIELDS> t;
    bool forms = false, alert = false;
    if (!s || !scr) {
        slot = -1;
        t[UI_STATUS_MSGFIELD] = kNoSessions;
    } else {
        char buf[64];
        snprintf(buf, sizeof buf, "%.2d,%.2d", scr->curRow + 1, scr->curCol + 1);
        t[0] = buf;
        snprintf(buf, sizeof buf, "%dx%d", scr->Rows, scr->Cols);
        t[1] = buf;
        snprintf(buf, sizeof buf, "#%d", slot + 1);
        t[3] = buf;
        time_t now = time(nullptr);
        struct tm lt {};
        localtime_r(&now, &lt);
        snprintf(buf, sizeof buf, "%02d:%02d", lt.tm_hour, lt.tm_min);
        t[4] = buf;
        int rp = g_recPlay ? g_recPlay() : UI_RECPLAY_NONE;
        t[UI_STATUS_RECPLAY] = rp == UI_RECPLAY_RECORD ? "Rec" : rp == UI_RECPLAY_PLAY ? "Play" : "";
        t[UI_STATUS_LOG] = dbgLogIsOn() ? "Log" : "";
        t[UI_STATUS_ECHO] = (s->flags & CHF_LOCALECHO) ? "Opt" : "";
        forms = s->term && !(s->flags & CHF_CHARMODE);
        if (forms) {
            alert = formsTexts(*s, *s->term, t);
        } else {
            t[5] = "PC";
            t[6] = s->hostFull[0] ? s->hostFull : s->hostName;
        }
    }
    // A message in character mode stays until another session (or the
    // forms layer) takes the line over.
    bool keepMessage = s && !forms && slot == g.shownSlot && !g.shownForms;
    g.shownSlot = slot;
    g.shownForms = forms;
    for (int i = 0; i < UI_STATUS_FIELDS; ++i)
        if (i != UI_STATUS_MSGFIELD || !keepMessage)
            setField(i, t[i].c_str());
    if (!keepMessage)
        setAlert(alert);
    return 0;
}

int uiStatusSetField(int field, const char* text)
{
    refreshSoon();
    return setField(field, text);
}

namespace {
int setField(int field, const char* text)
{
    if (!text || field < 0 || field >= UI_STATUS_FIELDS || !lineOn())
        return -1;
    StatusField& f = g.fields[field];
    if (!f.text)
        return -1;
    while (*text == ' ')
        ++text;
    int len = (int)strlen(text);
    while (len > 0 && text[len - 1] == ' ')
        --len;
    len = std::min(len, (int)f.width);
    if ((int)strlen(f.text.get()) == len && memcmp(f.text.get(), text, (size_t)len) == 0)
        return 0;
    memcpy(f.text.get(), text, (size_t)len);
    f.text[len] = 0;
    setAccessibleText();
    drawOne(field);
    return 0;
}
} // namespace

bool uiStatusShowing(int slot)
{
    refreshSoon();
    return lineOn() && g.shownSlot == slot;
}

const char* uiStatusText(int field)
{
    refreshSoon();
    if (field < 0 || field >= UI_STATUS_FIELDS || !g.fields[field].text)
        return "";
    return g.fields[field].text.get();
}

int uiStatusWidth(int field) { return field < 0 || field >= UI_STATUS_FIELDS ? 0 : g.fields[field].width; }

void uiStatusSetRecPlayQuery(int (*query)()) { g_recPlay = query; }

PWnd uiStatusWindow() { return g.wnd; }

void uiStatusFree()
{
    if (g.font)
        platDeleteFont(g.font);
    for (PPen p : {g.shadow, g.light, g.black})
        if (p)
            platDeletePen(p);
    g = Status{};
    g_formsMode = {};
    uiToolbarForget();
}
