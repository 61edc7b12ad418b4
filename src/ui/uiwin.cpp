// The session window: its message table, the list pop-up's answers and the
// few program-wide settings the keyboard and the size handler share.
#include "ui/uiwin.h"

#include "common/log.h"
#include "session/child.h"
#include "core/cuscr.h"
#include "mcs/msr.h"
#include "ui/keyboard.h"
#include "ui/render.h"
#include "ui/config.h"
#include "ui/status.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

namespace {

// 0 or 1 only; uiSetChildrenMaximized folds any non-zero value to 1.
int childrenMaximized = 0;
// 0 until uiSetFrameWindow; uiFrameWindow then falls back to the MDI client's parent.
PWnd frameWnd = 0;
// The session window that last lost the focus; PM_DESTROY clears it so it never names a destroyed
// window.
PWnd lastSessionWnd = 0;

// The list pop-up of a slot: the list text, kept while the menu is open.
struct ListPopup {
    // text is an owned copy with a NUL after length; lines starting with headerMark or partMark
    // are not items, and a partMark line right after an item is that item's description.
    bool open = false;
    std::unique_ptr<char[]> text;
    int length = 0;
    char headerMark = 0, partMark = 0;
};
std::array<ListPopup, CU_MAX_SCREENS> popups;

int slotOfWindow(PWnd wnd) {
    if (!wnd || !platIsWindow(wnd)) return -1;
    intptr_t v = platUserWord(wnd);
    // The user word holds slot+1, so 0 means none: a word of 3 gives slot 2. The screen's own wnd
    // is compared too, so a window that does not match its slot's screen gives -1.
    int slot = v >= 1 && v <= CU_MAX_SCREENS ? (int)v - 1 : -1;
    CuScreen* s = cuScreenAt(slot);
    return s && s->wnd == wnd ? slot : -1;
}

bool anyScreen() {
    for (int i = 0; i < CU_MAX_SCREENS; ++i)
        if (cuScreenAt(i)) return true;
    return false;
}

// The focus references follow the window that has the keyboard focus.
void refreshFocus() {
    int slot = slotOfWindow(platFocus());
    if (slot >= 0) cuSetFocusScreen(cuScreenAt(slot));
}

// Line k (0-based) of a list text and its length.
bool lineAt(const ListPopup& p, int k, const char** start, int* len) {
    // Lines end at '\n' with a trailing '\r' dropped. The loop runs while pos <= length so a last
    // line without a newline is still found. For "a\nb\n" (length 4), k=2 lands at pos 4 and
    // returns false, so the empty tail is not a line.
    const char* t = p.text.get();
    int pos = 0;
    for (int i = 0; pos <= p.length; ++i) {
        int e = pos;
        while (e < p.length && t[e] != '\n') ++e;
        if (i == k) {
            *start = t + pos;
            *len = e - pos;
            if (*len > 0 && t[pos + *len - 1] == '\r') --*len;
            return pos < p.length;
        }
        pos = e + 1;
    }
    return false;
}

bool isItemLine(const ListPopup& p, const char* line, int len) {
    // An empty line counts as an item, because the mark test needs at least one character.
    return !(len > 0 && (line[0] == p.headerMark || line[0] == p.partMark));
}

// The line index of item n (1-based), or -1.
int itemLine(const ListPopup& p, int n) {
    const char* line;
    int len, count = 0;
    for (int k = 0; lineAt(p, k, &line, &len); ++k)
        if (isItemLine(p, line, len) && ++count == n) return k;
    return -1;
}

int trimmedLength(const char* s, int len) {
    while (len > 0 && s[len - 1] == ' ') --len;
    return len;
}

// Big-endian: 0x0102 is stored as 01 02.
void putBE16(uint8_t* p, int v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

// A choice of the list pop-up (0 = nothing chosen) becomes the answer of
// the list request.
void listPopupAnswer(int slot, int n) {
    ChSession* sess = sessAt(slot);
    ListPopup& p = popups[slot];
    // The answer is dropped when there is no session, when the pop-up was already answered or
    // closed, in character mode, or when the session is not idle.
    if (!sess || !p.open || (sess->flags & CHF_CHARMODE) || !(sess->flags & CHF_IDLE)) return;
    if (sess->areas) {
        uint8_t* msg = sess->areas->msgArea.data();
        // The message area gets the choice number at offset 14, a status byte at 16 (' ' chosen,
        // '0' nothing), the text size at 18, and space-padded item text from 20. The copied text
        // keeps its trailing spaces and is cut at UI_LISTPOPUP_TEXT.
        std::fill(msg + 20, msg + 20 + UI_LISTPOPUP_TEXT, (uint8_t)' ');
        putBE16(msg + 14, n);
        putBE16(msg + 18, UI_LISTPOPUP_TEXT);
        uint8_t status = n > 0 ? ' ' : '0';
        msg[16] = status;
        sess->areas->statusChar = status;
        if (sess->term) sess->term->sKey = status;
        const char* line;
        int len;
        int k = n > 0 ? itemLine(p, n) : -1;
        if (k >= 0 && lineAt(p, k, &line, &len)) memcpy(msg + 20, line, (size_t)std::min(len, UI_LISTPOPUP_TEXT));
    }
    // The mode bits are replaced by CHF_WAITINPUT even when the session has no areas.
    sess->flags = (uint16_t)((sess->flags & ~CHF_MODE) | CHF_WAITINPUT);
    msrDoKeyInput();
    if (sess->term) {
        // sKey holds the status only while msrDoKeyInput runs, and it and sXmit are cleared after
        // it.
        sess->term->sKey = 0;
        sess->term->sXmit = 0;
    }
    uiListPopupClose(slot);
}

// UI_LISTPOPUP_FIRST itself stands for "nothing chosen" (n = 0); the items use FIRST+1 onward.
bool listPopupCommand(int id) { return id >= UI_LISTPOPUP_FIRST && id <= UI_LISTPOPUP_LAST; }

void menuSelect(int slot, int id) {
    if (!listPopupCommand(id)) return;
    char desc[UI_STATUS_DESC_MAX + 1] = {};
    // For an item without a description, or for FIRST, the buffer stays empty and the message
    // field is set to an empty string.
    uiListPopupDescription(slot, id - UI_LISTPOPUP_FIRST, desc, sizeof desc);
    uiStatusSetField(UI_STATUS_MSGFIELD, desc);
}

// The menu of an open list pop-up, at the window's top-left corner.
int showListPopup(int slot) {
    CuScreen* s = cuScreenAt(slot);
    if (!s || !s->wnd) return -1;
    std::array<std::array<char, UI_LISTPOPUP_TEXT + 2>, UI_LISTPOPUP_ITEMS> texts;
    std::array<PMenuItem, UI_LISTPOPUP_ITEMS> items{};
    int count = 0;
    // Items are collected until the first one uiListPopupItem rejects. Item index i gets id
    // FIRST+1+i, so the choice n is id - FIRST. Each buffer has room for the leading '&' and the
    // NUL.
    while (count < UI_LISTPOPUP_ITEMS && uiListPopupItem(slot, count + 1, texts[count].data(), (int)texts[count].size()) > 0) {
        items[count] = PMenuItem{UI_LISTPOPUP_FIRST + 1 + count, texts[count].data(), 1, 0};
        ++count;
    }
    return platPopupMenu(s->wnd, items.data(), count, PPoint{0, 0});
}

}  // namespace

void uiSetChildrenMaximized(int on) { childrenMaximized = on ? 1 : 0; }
int uiChildrenMaximized() { return childrenMaximized; }
void uiSetFrameWindow(PWnd frame) { frameWnd = frame; }
// Before uiSetFrameWindow is called, the frame is taken as the MDI client's parent.
PWnd uiFrameWindow() { return frameWnd ? frameWnd : platParent(cuMdiClient()); }
PWnd uiLastSessionWindow() { return lastSessionWnd; }

int uiActivateSession(int slot) {
    CuScreen* s = cuScreenAt(slot);
    if (!s) return -1;
    sessSelect(slot);
    platMdiActivate(s->wnd);
    // A minimized session is restored after activation. An empty slot gives -1 with nothing
    // changed.
    if (platIsMinimized(s->wnd)) platShow(s->wnd, PSW_RESTORE);
    return 0;
}

int uiListPopupOpen(int slot, const char* text, int length, char headerMark, char partMark) {
    if (slot < 0 || slot >= CU_MAX_SCREENS || !text || length < 0) return -1;
    ListPopup& p = popups[slot];
    // The text is copied, so the caller's buffer does not need to outlive the call, and an earlier
    // pop-up of the slot is replaced.
    p.text.reset(new (std::nothrow) char[(size_t)length + 1]);
    if (!p.text) return -1;
    memcpy(p.text.get(), text, (size_t)length);
    p.text[length] = 0;
    p.length = length;
    p.headerMark = headerMark;
    p.partMark = partMark;
    p.open = true;
    // If the menu cannot be shown, the slot's pop-up state is cleared so no later answer is taken
    // for it.
    if (showListPopup(slot) < 0) {
        uiListPopupClose(slot);
        return -1;
    }
    return 0;
}

bool uiListPopupIsOpen(int slot) { return slot >= 0 && slot < CU_MAX_SCREENS && popups[slot].open; }

int uiListPopupItem(int slot, int n, char* out, int size) {
    if (!uiListPopupIsOpen(slot) || !out || size < 2 || n < 1 || n > UI_LISTPOPUP_ITEMS) return -1;
    const ListPopup& p = popups[slot];
    const char* line;
    int len, k = itemLine(p, n);
    if (k < 0 || !lineAt(p, k, &line, &len)) return -1;
    // The text is cut to UI_LISTPOPUP_TEXT and trailing spaces are trimmed, then it is cut again
    // to leave room for '&' and the NUL. "Apple  " with size 10 gives "&Apple" and returns 6.
    len = trimmedLength(line, std::min(len, UI_LISTPOPUP_TEXT));
    len = std::min(len, size - 2);
    out[0] = '&';
    memcpy(out + 1, line, (size_t)len);
    out[len + 1] = 0;
    return len + 1;
}

int uiListPopupDescription(int slot, int n, char* out, int size) {
    if (!out || size < 1) return -1;
    out[0] = 0;
    if (!uiListPopupIsOpen(slot)) return -1;
    const ListPopup& p = popups[slot];
    int k = itemLine(p, n);
    if (k < 0) return -1;
    const char* line;
    int len;
    // The description is only the line right after the item, and only when it begins with
    // partMark; otherwise the result is 0 with an empty string. "-red fruit  " gives "red fruit"
    // and returns 9.
    if (!lineAt(p, k + 1, &line, &len) || len < 1 || line[0] != p.partMark) return 0;
    len = trimmedLength(line + 1, len - 1);
    len = std::min({len, UI_STATUS_DESC_MAX, size - 1});
    memcpy(out, line + 1, (size_t)len);
    out[len] = 0;
    return len;
}

void uiListPopupClose(int slot) {
    if (slot < 0 || slot >= CU_MAX_SCREENS) return;
    // Resetting to a default ListPopup frees the copied text and marks the slot closed.
    popups[slot] = ListPopup{};
}

PResult uiChildWndProc(PWnd wnd, uint32_t msg, PWParam wp, PLParam lp) {
    switch (msg) {
    case PM_SOCKET:
    case PM_TIMER:
    case PM_PROCESS_KEYS:
    case PM_CLOSE:
    case PM_QUERYENDSESSION:
    case PM_DESTROY: {
        bool handled = false;
        // The list pop-up and lastSessionWnd are cleared before the session router sees the
        // destroy. These messages are routed without selecting the window's session.
        if (msg == PM_DESTROY) {
            int slot = slotOfWindow(wnd);
            if (slot >= 0) uiListPopupClose(slot);
            if (lastSessionWnd == wnd) lastSessionWnd = 0;
        }
        return sessWndRoute(wnd, msg, wp, lp, &handled);
    }
    case PM_CREATE:
        // Posted, so the frame updates after creation has finished; the new window then takes the
        // keyboard focus.
        platPost(uiFrameWindow(), PM_SESSIONS_CHANGED, 0, 0);
        platSetFocus(wnd);
        return 0;
    default:
        break;
    }

    refreshFocus();
    // Every other message runs with this window's session selected, and the earlier selection is
    // restored at the end.
    int prev = chCurSlot;
    int slot = slotOfWindow(wnd);
    if (slot >= 0) sessSelect(slot);
    CuScreen* s = cuScreenAt(slot);
    PResult result = 0;
    switch (msg) {
    case PM_SIZE: {
        // The low word of lp is the client width and the high word is the height.
        int cw = (int)(lp & 0xFFFF), ch = (int)((lp >> 16) & 0xFFFF);
        logPrintf("#Child:Size(%i)(%i)(%i)\n", (int)wp, cw, ch);
        uiWMSize(wnd, (int)wp, cw, ch);
        CuScreen* f = cuFocusScreen();
        for (int i = 0; f && i < CU_MAX_SCREENS; ++i)
            if (cuScreenAt(i) == f) uiStatusUpdate(i);
        logPrintf("#Child:Size2(%i)(%i)(%i)\n", (int)wp, cw, ch);
        break;
    }
    case PM_SETFOCUS:
        if (s) {
            cuSetFocusScreen(s);
            uiCaret(s, UI_CARET_CREATE | UI_CARET_PLACE | UI_CARET_SHOW);
            uiStatusUpdate(slot);
            platPost(uiFrameWindow(), PM_SESSIONS_CHANGED, 0, 0);
        }
        break;
    case PM_KILLFOCUS:
        if (s) uiCaret(s, UI_CARET_DESTROY);
        lastSessionWnd = wnd;
        cuSetFocusScreen(nullptr);
        if (!anyScreen()) {
            sessSelect(-1);
            uiStatusUpdate(-1);
            // With no screens left, prev is -1, so the handler ends with no session selected.
            prev = -1;
        }
        break;
    case PM_PAINT:
        uiWMPaint(wnd);
        break;
    case PM_PAINT_DIRTY:
        if (s) cuPaintDirty();
        break;
    case PM_ERASEBKGND: {
        PDC dc = platGetDC(wnd);
        if (dc) {
            uiEraseBackground(wnd, dc);
            platReleaseDC(wnd, dc);
        }
        // Returning 1 reports the background as erased.
        result = 1;
        break;
    }
    case PM_KEYDOWN:
        result = uiWMKeyDown(wp, lp);
        break;
    case PM_CHAR:
        result = uiWMChar(wp, lp);
        break;
    case PM_SYSKEYDOWN:
        result = uiWMSysKeyDown(wp, lp);
        break;
    case PM_SYSCHAR:
        result = uiWMSysChar(wp, lp);
        break;
    case PM_MOUSEMOVE:
    case PM_LBUTTONDOWN:
    case PM_LBUTTONUP:
    case PM_LBUTTONDBLCLK:
    case PM_RBUTTONDOWN:
    case PM_RBUTTONUP:
    case PM_RBUTTONDBLCLK:
    case PM_MBUTTONDOWN:
        result = uiWMMouse(wnd, msg, wp, lp);
        break;
    case PM_MOUSEWHEEL:
    case PM_VSCROLL:
        result = uiWMScrollBack(msg, wp);
        break;
    case PM_COMMAND: {
        int id = (int)(wp & 0xFFFF);
        logPrintf("#Child:Command(%x)(%x)\n", (unsigned)wp, (unsigned)lp);
        // Closing the menu is answered as "nothing chosen". If an item was already answered, the
        // pop-up is closed by then and this late answer is dropped.
        if (id == UI_LISTPOPUP_CLOSED) platPost(wnd, PM_COMMAND, UI_LISTPOPUP_FIRST, 0);
        else if (listPopupCommand(id)) {
            if (slot >= 0) listPopupAnswer(slot, id - UI_LISTPOPUP_FIRST);
        } else {
            // The session pop-up menu's items are the frame's commands.
            platPost(uiFrameWindow(), PM_COMMAND, wp, lp);
        }
        break;
    }
    case PM_MENUSELECT:
        if (slot >= 0) menuSelect(slot, (int)(wp & 0xFFFF));
        break;
    case PM_EXITMENULOOP:
        platPost(wnd, PM_COMMAND, UI_LISTPOPUP_CLOSED, 0);
        break;
    case PM_MDIACTIVATE:
        // The window takes the focus only when it is the one being activated.
        if ((PWnd)lp == wnd) platSetFocus(wnd);
        break;
    default:
        break;
    }
    // Restores the selection that was in place before this message, so handling a message for a
    // background window leaves the current session unchanged.
    if (prev != chCurSlot) sessSelect(prev);
    return result;
}
