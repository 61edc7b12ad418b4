// Headless back end: in-memory windows, a FIFO message queue, window timers
// on the tick clock and socket readiness from poll(). It keeps the contract
// of plat.h so the logic behaves as it does on the desktop.
#include "plat/headless/headless.h"

#include "plat/evcore.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

extern uint32_t g_platClockOffset;

namespace {

// One in-memory window. clientW and clientH are what PM_SIZE reports and hClientRect returns. They
// are kept apart from rect so that a maximised window fills its area while rect keeps its restored
// size.
struct Window {
    int32_t sbMax = 0, sbPos = 0, sbPage = 0;   // the scroll bar
    PWndKind kind;
    PWnd parent;
    std::string title;
    PRect rect;             // outer rectangle in parent client co-ordinates
    int32_t clientW, clientH;
    PWndProc proc;
    intptr_t userWord;
    bool visible, minimized, maximized;
    // Set by hInvalidate; cleared whenever PM_PAINT is sent or dispatched for the window.
    bool dirty;
};

struct Pen {
    int32_t style, width;
    PRgb color;
};

// Per-DC text state, copied into each text record. hGetDC resets it.
struct DcState {
    PFont font = 0;
    PRgb text = 0, bk = 0xFFFFFF;
};

// All back-end state lives in one object, so headlessReset can replace it in a single assignment.
struct State {
    std::map<PWnd, Window> windows;
    // Creation order. Destruction, the MDI fallback, arranging and painting all walk it.
    std::vector<PWnd> order;
    // Handles start at 1 and only grow. 0 means none, and a handle from a destroyed window never
    // finds a newer one.
    PWnd nextWnd = 1;
    EvCore ev;
    PWnd focus = 0, mdiActive = 0;
    int32_t frameW = 1024, frameH = 768;
    HeadlessBoxPolicy policy;
    std::vector<HeadlessBox> boxes;
    bool echoBoxes = true;
    bool userPresent = false;
    std::vector<HeadlessDraw> drawing;
    std::map<PFont, int32_t> fonts;
    PFont nextFont = 1;
    std::map<PPen, Pen> pens;
    PPen nextPen = 1;
    std::map<PDC, DcState> dcs;
    HeadlessCaret caret{};
    std::vector<int32_t> sounds;
    std::map<int32_t, int32_t> keys;
    std::vector<PMenuItem> menu;
    std::vector<std::string> menuTexts;
    HeadlessPopupPolicy popupPolicy;
    std::vector<HeadlessPopup> popups;
    HeadlessDialogPolicy dialogPolicy;
    std::vector<HeadlessDialog> dialogs;
    std::vector<HeadlessDialogStep> dialogSteps;
    std::string fileAnswer;
    bool colorChosen = false;
    std::string fontAnswer;         // "" cancels the font dialog
    int32_t fontPoints = 0;
    PRgb colorAnswer = 0;
    std::string clipboard;
    // Modeless dialogs: the open ones, those shown, the answering policy.
    std::map<PWnd, HeadlessModeless> modeless;
    std::vector<HeadlessDialog> modelessShown;
    HeadlessModelessPolicy modelessPolicy;
    // Becomes the user word of the next hCreateWindow, which then zeroes it. hDialogOpen sets it
    // so the procedure already sees it during PM_CREATE.
    intptr_t pendingWord = 0;
    std::map<PFont, std::pair<int32_t, int32_t>> cellFonts;
    std::string selection;
    // Status line and tool bar.
    std::map<PWnd, std::vector<HeadlessToolButton>> toolbars;
};

State& st()
{
    static State s;
    return s;
}

Window* find(PWnd w)
{
    auto it = st().windows.find(w);
    return it == st().windows.end() ? nullptr : &it->second;
}

PResult callProc(PWnd w, uint32_t msg, PWParam wp, PLParam lp)
{
    Window* win = find(w);
    // An unknown window or one without a procedure answers 0. Sending to a destroyed window does
    // nothing.
    if (!win || !win->proc)
        return 0;
    return win->proc(w, msg, wp, lp);
}

// The area a maximised window fills: its MDI client's, else the frame's.
void maximizedSize(const Window& win, int32_t* w, int32_t* h)
{
    // Any window that is not an MDI child of an existing MDI client fills the frame.
    const Window* area = find(win.parent);
    if (win.kind == PWndKind::MdiChild && area && area->kind == PWndKind::MdiClient) {
        *w = area->clientW;
        *h = area->clientH;
    } else {
        *w = st().frameW;
        *h = st().frameH;
    }
}

void sendSize(PWnd w)
{
    Window* win = find(w);
    if (!win)
        return;
    // Minimised wins over maximised and reports a 0x0 client area.
    PWParam how = win->minimized ? PSIZE_MINIMIZED : win->maximized ? PSIZE_MAXIMIZED : PSIZE_RESTORED;
    int32_t cw = win->minimized ? 0 : win->clientW, ch = win->minimized ? 0 : win->clientH;
    // Width goes in the low 16 bits and height in the high 16 bits: 800 by 600 gives 0x02580320.
    // Larger sizes keep only their low 16 bits.
    callProc(w, PM_SIZE, how, (PLParam)((uint32_t)(cw & 0xFFFF) | ((uint32_t)(ch & 0xFFFF) << 16)));
}

// ---- windows ----

PWnd hCreateWindow(const PWndCreate* c)
{
    State& s = st();
    Window win{};
    win.kind = c->kind;
    win.parent = c->parent;
    win.title = c->title ? c->title : "";
    win.proc = c->proc;
    win.userWord = s.pendingWord;
    s.pendingWord = 0;
    win.visible = (c->flags & PWS_VISIBLE) != 0;
    win.maximized = (c->flags & PWS_MAXIMIZED) != 0;
    win.minimized = (c->flags & PWS_MINIMIZED) != 0;
    // The default place is the top-left three quarters of the frame, for example 768 by 576 in a
    // 1024 by 768 frame.
    if (c->flags & PWS_DEFAULTPOS)
        win.rect = PRect{0, 0, s.frameW * 3 / 4, s.frameH * 3 / 4};
    else
        win.rect = c->rect;
    // Frames and MDI clients always take the frame's client size, whatever rect says.
    if (c->kind == PWndKind::Frame || c->kind == PWndKind::MdiClient) {
        win.clientW = s.frameW;
        win.clientH = s.frameH;
    } else if (win.maximized) {
        maximizedSize(win, &win.clientW, &win.clientH);
    } else {
        win.clientW = std::max(0, win.rect.right - win.rect.left);
        win.clientH = std::max(0, win.rect.bottom - win.rect.top);
    }
    // The handle is taken and the record stored before PM_CREATE, so the procedure can call back
    // with it.
    PWnd w = s.nextWnd++;
    s.windows[w] = win;
    s.order.push_back(w);
    // A negative PM_CREATE result undoes the window and returns 0. nextWnd has already moved on,
    // so that handle is never given again.
    if (callProc(w, PM_CREATE, 0, 0) < 0) {
        s.windows.erase(w);
        s.order.erase(std::remove(s.order.begin(), s.order.end(), w), s.order.end());
        return 0;
    }
    // A new MDI child becomes active without any PM_MDIACTIVATE.
    if (c->kind == PWndKind::MdiChild)
        s.mdiActive = w;
    return w;
}

int hDestroyWindow(PWnd w)
{
    State& s = st();
    if (!find(w))
        return -1;
    // Children first, as the window system does.
    std::vector<PWnd> children;
    // The children are collected first, because each recursive destroy edits order.
    for (PWnd o : s.order)
        if (find(o) && find(o)->parent == w)
            children.push_back(o);
    for (PWnd c : children)
        hDestroyWindow(c);
    // Sent while the record still exists, so the procedure can still read the title and user word.
    callProc(w, PM_DESTROY, 0, 0);
    s.modeless.erase(w);
    s.windows.erase(w);
    s.order.erase(std::remove(s.order.begin(), s.order.end(), w), s.order.end());
    // Its queued messages, timers and socket registrations go with it.
    evForgetWindow(s.ev, w);
    if (s.focus == w)
        s.focus = 0;
    if (s.mdiActive == w) {
        s.mdiActive = 0;
        // The active child becomes the most recently created remaining MDI child, or 0 when none
        // is left.
        for (auto it = s.order.rbegin(); it != s.order.rend(); ++it)
            if (find(*it)->kind == PWndKind::MdiChild) {
                s.mdiActive = *it;
                break;
            }
    }
    if (s.caret.wnd == w)
        s.caret = HeadlessCaret{};
    return 0;
}

bool hIsWindow(PWnd w) { return find(w) != nullptr; }
PWnd hParent(PWnd w) { return find(w) ? find(w)->parent : 0; }
void hSetUserWord(PWnd w, intptr_t v)
{
    if (Window* win = find(w))
        win->userWord = v;
}
intptr_t hUserWord(PWnd w) { return find(w) ? find(w)->userWord : 0; }
void hSetTitle(PWnd w, const char* t)
{
    if (Window* win = find(w))
        win->title = t ? t : "";
}
int hTitle(PWnd w, char* out, int size)
{
    Window* win = find(w);
    if (!win || size <= 0)
        return 0;
    // Truncates to size-1 bytes and always terminates. Returns the bytes copied.
    int n = (int)std::min<size_t>(win->title.size(), (size_t)size - 1);
    memcpy(out, win->title.data(), (size_t)n);
    out[n] = 0;
    return n;
}

void hShow(PWnd w, int32_t how)
{
    Window* win = find(w);
    if (!win)
        return;
    // Hide and show only flip visibility. Minimise, maximise and restore also make the window
    // visible and send PM_SIZE. Any other code does nothing.
    switch (how) {
    case PSW_HIDE:
        win->visible = false;
        return;
    case PSW_SHOW:
        win->visible = true;
        return;
    case PSW_MINIMIZE:
        // Minimising keeps maximized and the client size; only the minimized flag zeroes what
        // hClientRect and PM_SIZE report.
        win->minimized = true;
        break;
    case PSW_MAXIMIZE:
        win->minimized = false;
        win->maximized = true;
        maximizedSize(*win, &win->clientW, &win->clientH);
        break;
    case PSW_RESTORE:
        win->minimized = false;
        win->maximized = false;
        win->clientW = std::max(0, win->rect.right - win->rect.left);
        win->clientH = std::max(0, win->rect.bottom - win->rect.top);
        break;
    default:
        return;
    }
    win->visible = true;
    sendSize(w);
}

PRect hClientRect(PWnd w)
{
    Window* win = find(w);
    if (!win || win->minimized)
        return PRect{0, 0, 0, 0};
    return PRect{0, 0, win->clientW, win->clientH};
}
PRect hWindowRect(PWnd w) { return find(w) ? find(w)->rect : PRect{0, 0, 0, 0}; }
void hMove(PWnd w, PRect r)
{
    Window* win = find(w);
    if (!win)
        return;
    // The rectangle is always stored. Client size and PM_SIZE follow it only for a restored
    // window, so a maximised one keeps filling its area.
    win->rect = r;
    if (!win->maximized && !win->minimized) {
        win->clientW = std::max(0, r.right - r.left);
        win->clientH = std::max(0, r.bottom - r.top);
        sendSize(w);
    }
    // Maximised session windows follow their MDI client.
    if (win->kind == PWndKind::MdiClient)
        for (PWnd o : std::vector<PWnd>(st().order))
            if (Window* c = find(o); c && c->parent == w && c->maximized && !c->minimized) {
                maximizedSize(*c, &c->clientW, &c->clientH);
                sendSize(o);
            }
}
bool hIsMinimized(PWnd w) { return find(w) && find(w)->minimized; }
bool hIsMaximized(PWnd w) { return find(w) && find(w)->maximized; }
void hInvalidate(PWnd w, const PRect*, bool)
{
    if (Window* win = find(w))
        win->dirty = true;
}
// Scrolling draws nothing here.
void hScroll(PWnd, int, int, const PRect*) {}
void hUpdate(PWnd w)
{
    Window* win = find(w);
    // Paints only a dirty window, and clears the flag first.
    if (win && win->dirty) {
        win->dirty = false;
        callProc(w, PM_PAINT, 0, 0);
    }
}
PWnd hFocus() { return st().focus; }
void hSetFocus(PWnd w)
{
    State& s = st();
    // Setting the focus it already has sends no message pair.
    if (s.focus == w)
        return;
    PWnd old = s.focus;
    s.focus = w;
    // The old window gets PM_KILLFOCUS naming the new one, then the new one gets PM_SETFOCUS
    // naming the old. hFocus already returns the new window inside both.
    if (old && find(old))
        callProc(old, PM_KILLFOCUS, (PWParam)w, 0);
    if (w && find(w))
        callProc(w, PM_SETFOCUS, (PWParam)old, 0);
}
void hMdiActivate(PWnd child)
{
    State& s = st();
    if (!find(child))
        return;
    PWnd old = s.mdiActive;
    s.mdiActive = child;
    // Both children receive wp as the old child and lp as the new. Re-activating the active child
    // sends nothing but still sets focus.
    if (old != child) {
        if (old && find(old))
            callProc(old, PM_MDIACTIVATE, (PWParam)old, (PLParam)child);
        callProc(child, PM_MDIACTIVATE, (PWParam)old, (PLParam)child);
    }
    hSetFocus(child);
}
PWnd hMdiActive() { return st().mdiActive; }
void hMdiArrange(int32_t how)
{
    State& s = st();
    std::vector<PWnd> kids;
    // Minimised children stay put, and PMDI_ICONS moves nothing.
    for (PWnd w : s.order)
        if (find(w)->kind == PWndKind::MdiChild && !find(w)->minimized)
            kids.push_back(w);
    if (kids.empty() || how == PMDI_ICONS)
        return;
    int n = (int)kids.size();
    int32_t areaW = s.frameW, areaH = s.frameH;
    // The area comes from the first child's parent through maximizedSize, so it is the MDI
    // client's size when there is one.
    maximizedSize(*find(kids[0]), &areaW, &areaH);
    for (int i = 0; i < n; ++i) {
        Window* win = find(kids[i]);
        // Clearing maximized makes hMove recompute the client size and send PM_SIZE to each child.
        win->maximized = false;
        hMove(kids[i], platMdiPlace(how, PRect{0, 0, areaW, areaH}, n, i, 24));
    }
}

// ---- messages ----

bool hPost(PWnd w, uint32_t msg, PWParam wp, PLParam lp)
{
    // Posting to an unknown window fails with false, whereas hSend quietly returns 0.
    if (!find(w))
        return false;
    evPost(st().ev, w, msg, wp, lp);
    return true;
}

PResult hSend(PWnd w, uint32_t msg, PWParam wp, PLParam lp) { return callProc(w, msg, wp, lp); }

// Polls the registered sockets for at most timeoutMs and posts what they
// report.
void pollSockets(int timeoutMs) { evPollSockets(st().ev, timeoutMs); }

// Posted to a modeless dialog that just opened: the policy answers it
// when the queue reaches it, as a user would after it appeared.
constexpr uint32_t kModelessPolicyMsg = 0x7F01;

void deliver(const EvMsg& m)
{
    // This private message never reaches the procedure. It is dropped when the dialog has closed
    // or no policy is set.
    if (m.msg == kModelessPolicyMsg) {
        if (st().modeless.count(m.wnd) && st().modelessPolicy)
            st().modelessPolicy(m.wnd);
        return;
    }
    // A queued PM_PAINT clears dirty, so paintDirty does not paint the window a second time.
    if (m.msg == PM_PAINT) {
        if (Window* win = find(m.wnd))
            win->dirty = false;
    }
    PMsgFilter filter = platMessageFilter();
    // A filter returning true consumes the message.
    if (!(filter && filter(m.wnd, m.msg, m.wp, m.lp)))
        callProc(m.wnd, m.msg, m.wp, m.lp);
}

// Paints windows whose contents were invalidated, as the window system does
// when the queue runs dry.
int paintDirty()
{
    int n = 0;
    // Iterates over a copy, since paint handlers may change the window list. Minimised windows
    // stay dirty until restored.
    for (PWnd w : std::vector<PWnd>(st().order)) {
        Window* win = find(w);
        if (win && win->dirty && !win->minimized) {
            win->dirty = false;
            callProc(w, PM_PAINT, 0, 0);
            ++n;
        }
    }
    return n;
}

int hPump(int timeoutMs)
{
    EvCore& ev = st().ev;
    // After hQuit, each pump returns -1 at once.
    if (ev.quitting)
        return -1;
    evFireTimers(ev);
    // It waits only when the queue is empty and the caller allows a wait. Otherwise it polls with
    // no wait, so ready sockets still join this dispatch.
    if (ev.queue.empty() && timeoutMs != 0) {
        // Nothing waits: sleep in poll() until a socket reports, the next
        // timer is due or the caller's time is up.
        int wait = evNextTimerMs(ev);
        // For example, next timer in 250 and timeoutMs 100 wait 100; a negative timeoutMs waits
        // the timer's 250.
        if (timeoutMs > 0 && (wait < 0 || timeoutMs < wait))
            wait = timeoutMs;
        if (wait < 0)
            wait = 1000;    // only a socket can bring work; look again then
        pollSockets(wait);
        evFireTimers(ev);
    } else {
        pollSockets(0);
    }
    int done = evDispatch(ev, deliver);
    // Painting follows only once the queue is empty, so queued work runs before the repaint.
    if (ev.queue.empty() && !ev.quitting)
        done += paintDirty();
    return ev.quitting ? -1 : done;
}

int hPeek(int timeoutMs) { return st().ev.quitting ? -1 : evPeek(st().ev, timeoutMs); }

void hQuit(int code)
{
    // Only flags are set. hPump checks them before and after dispatch, and evDispatch stops
    // between messages.
    st().ev.quitting = true;
    st().ev.quitCode = code;
}
bool hQuitting() { return st().ev.quitting; }
int hQuitCode() { return st().ev.quitCode; }

// ---- timers and sockets ----

uintptr_t hSetTimer(PWnd w, uintptr_t id, uint32_t ms) { return find(w) ? evSetTimer(st().ev, w, id, ms) : 0; }
// No window check is needed here: an unknown window simply has no timer to find.
bool hKillTimer(PWnd w, uintptr_t id) { return evKillTimer(st().ev, w, id); }
int hAsyncSelect(int fd, PWnd w, uint32_t msg, uint32_t events)
{
    // Registering for an unknown window fails. Unregistering passes even when the window is
    // already gone.
    if (events && w && !find(w))
        return -1;
    return evAsyncSelect(st().ev, fd, w, msg, events);
}
void hSocketWouldBlock(int fd) { evWouldBlock(st().ev, fd); }
void hSocketReceived(int fd) { evReceived(st().ev, fd); }

// ---- boxes and sound ----

int32_t defaultAnswer(const HeadlessBox& b)
{
    // The low four bits choose the button set. Any set not listed answers PID_CANCEL.
    switch (b.flags & 0x0F) {
    case PMB_OK:
        return PID_OK;
    case PMB_YESNO:
    case PMB_YESNOCANCEL:
        return PID_YES;
    case PMB_OKCANCEL:
        return PID_OK;
    default:
        return PID_CANCEL;
    }
}

int32_t hMessageBox(PWnd owner, const char* text, const char* caption, uint32_t flags)
{
    State& s = st();
    HeadlessBox box{owner, text ? text : "", caption ? caption : "", flags, 0};
    // The answer comes from the policy when one is set, else from the default. Every box is
    // recorded.
    box.answer = s.policy ? s.policy(box) : defaultAnswer(box);
    if (s.echoBoxes)
        fprintf(stderr, "[%s] %s\n", box.caption.c_str(), box.text.c_str());
    s.boxes.push_back(box);
    return box.answer;
}

// ---- menus, dialogs, clipboard ----

void hSetMenu(PWnd, const PMenuItem* items, int32_t count)
{
    State& s = st();
    // A negative count gives an empty menu.
    s.menu.assign(items, items + std::max(0, count));
    s.menuTexts.clear();
    // All texts are copied before any pointer is taken from menuTexts, since push_back may
    // reallocate. The menu then points into its own copies, and entries without text keep a null
    // text.
    for (const PMenuItem& m : s.menu)
        s.menuTexts.push_back(m.text ? m.text : "");
    for (size_t i = 0; i < s.menu.size(); ++i)
        if (s.menu[i].text)
            s.menu[i].text = s.menuTexts[i].c_str();
}
void hMenuState(PWnd, int32_t id, uint32_t flags)
{
    // Only entries with depth above zero change, and only in their greyed and checked bits.
    for (PMenuItem& m : st().menu)
        if (m.id == id && m.depth > 0)
            m.flags = (m.flags & ~(PMF_GRAYED | PMF_CHECKED)) | (flags & (PMF_GRAYED | PMF_CHECKED));
}
int hPopupMenu(PWnd owner, const PMenuItem* items, int32_t count, PPoint at)
{
    State& s = st();
    if (!find(owner) || !items || count <= 0)
        return -1;
    HeadlessPopup p{owner, at, {}, 0};
    for (int i = 0; i < count; ++i)
        p.items.push_back(HeadlessPopupItem{items[i].id, items[i].text ? items[i].text : "", items[i].flags, !items[i].text});
    // An answer of 0 chooses nothing. A nonzero id counts only when it names a non-separator item
    // that is not greyed.
    int32_t want = s.popupPolicy ? s.popupPolicy(p) : 0;
    for (const HeadlessPopupItem& it : p.items)
        if (want && !it.separator && it.id == want && !(it.flags & PMF_GRAYED))
            p.chosen = want;
    s.popups.push_back(p);
    // The selection goes out as a sent PM_MENUSELECT and a posted PM_COMMAND, so the command
    // arrives through the queue. PM_EXITMENULOOP is sent in every case.
    if (p.chosen) {
        callProc(owner, PM_MENUSELECT, (PWParam)p.chosen, 0);
        hPost(owner, PM_COMMAND, (PWParam)p.chosen, 0);
    }
    callProc(owner, PM_EXITMENULOOP, 0, 0);
    return 0;
}
// The control a policy's answer works when it has the logic told, or null
// when the answer closes the dialog.
PDlgControl* notifyControl(PDlgForm* dialog, int32_t id)
{
    // Null, meaning the answer closes, for a form without notify, for id 0, and for any id without
    // an enabled non-label control that has PDC_NOTIFY.
    if (!dialog->notify || id == 0)
        return nullptr;
    for (int i = 0; i < dialog->count; ++i) {
        PDlgControl& c = dialog->controls[i];
        if (c.id == id && c.kind != PCtlKind::Label && (c.flags & PDC_NOTIFY))
            return (c.flags & PDC_DISABLED) ? nullptr : &c;
    }
    return nullptr;
}
int32_t hDialog(PWnd, PDlgForm* dialog)
{
    State& s = st();
    // The policy is asked again after each step that keeps the dialog open;
    // a greyed control does nothing, as a user could not reach it.
    constexpr int kMaxSteps = 1000;
    int32_t result = PID_CANCEL;
    // A policy that keeps answering greyed controls, or notify calls that keep returning 0, ends
    // after 1000 rounds with PID_CANCEL.
    for (int step = 0; step < kMaxSteps; ++step) {
        int32_t id = s.dialogPolicy ? s.dialogPolicy(*dialog) : PID_CANCEL;
        bool greyed = false;
        // The last control with a matching id decides. A disabled label does not grey its id.
        for (int i = 0; i < dialog->count; ++i)
            if (dialog->controls[i].id == id && (dialog->controls[i].flags & PDC_DISABLED))
                greyed = dialog->controls[i].kind != PCtlKind::Label;
        if (greyed)
            continue;
        // Any other answer closes with that id as the result. Without a policy this is PID_CANCEL.
        if (!notifyControl(dialog, id)) {
            result = id;
            break;
        }
        // The step is recorded before the logic sees it.
        s.dialogSteps.push_back(HeadlessDialogStep{dialog->id, id});
        int32_t r = dialog->notify(dialog, id);
        // A nonzero result from notify closes the dialog with that result.
        if (r != 0) {
            result = r;
            break;
        }
    }
    s.dialogs.push_back(HeadlessDialog{dialog->id, dialog->title ? dialog->title : "", result});
    return result;
}
int hFileDialog(PWnd, uint32_t, const char*, const char*, char* path, int size)
{
    const std::string& a = st().fileAnswer;
    // An empty answer cancels the dialog, and 0 is returned.
    if (a.empty() || size <= 0)
        return 0;
    int n = (int)std::min<size_t>(a.size(), (size_t)size - 1);
    memcpy(path, a.data(), (size_t)n);
    path[n] = 0;
    return n;
}
bool hChooseColor(PWnd, PRgb* color)
{
    if (!st().colorChosen)
        return false;
    *color = st().colorAnswer;
    return true;
}
bool hChooseFixedFont(PWnd, char* family, int32_t familySize, int32_t* size)
{
    if (st().fontAnswer.empty() || !family || familySize <= 0)
        return false;
    snprintf(family, (size_t)familySize, "%s", st().fontAnswer.c_str());
    // The size is written only when a positive point size was given.
    if (size && st().fontPoints > 0)
        *size = st().fontPoints;
    return true;
}
// The clipboard and the primary selection are texts the back end keeps.
int copyText(const std::string& c, char* out, int size)
{
    if (size <= 0)
        return 0;
    int n = (int)std::min<size_t>(c.size(), (size_t)size - 1);
    memcpy(out, c.data(), (size_t)n);
    out[n] = 0;
    return n;
}
bool keepText(std::string& to, const char* text, int length)
{
    // Null text or a negative length keeps an empty text. Otherwise exactly length bytes are kept,
    // zero bytes included.
    to.assign(text ? text : "", text ? (size_t)std::max(0, length) : 0);
    return true;
}
int hClipboardGet(char* out, int size) { return copyText(st().clipboard, out, size); }
bool hClipboardSet(const char* text, int length) { return keepText(st().clipboard, text, length); }
int hSelectionGet(char* out, int size) { return copyText(st().selection, out, size); }
bool hSelectionSet(const char* text, int length) { return keepText(st().selection, text, length); }

int32_t hKeyState(int32_t vk)
{
    auto it = st().keys.find(vk);
    return it == st().keys.end() ? 0 : it->second;
}

void hBeep(int32_t sound) { st().sounds.push_back(sound); }

// ---- drawing ----

// The record keeps the latest drawing only: a headless program that runs for
// hours paints without end, and tests look at what one paint drew.
constexpr size_t HEADLESS_DRAW_MAX = 1 << 16;
void recordDraw(HeadlessDraw&& d)
{
    std::vector<HeadlessDraw>& v = st().drawing;
    // At 65536 records, the older 32768 are dropped, so the newest records are kept.
    if (v.size() >= HEADLESS_DRAW_MAX)
        v.erase(v.begin(), v.begin() + HEADLESS_DRAW_MAX / 2);
    v.push_back(std::move(d));
}

PDC hGetDC(PWnd w)
{
    if (!find(w))
        return 0;
    // The DC handle is the window handle. Each hGetDC resets its text state, and hReleaseDC
    // forgets it.
    st().dcs[w] = DcState{};
    return w;
}
void hReleaseDC(PWnd, PDC dc) { st().dcs.erase(dc); }
PFont hCreateFont(const char*, int32_t size, uint32_t)
{
    State& s = st();
    PFont f = s.nextFont++;
    s.fonts[f] = size;
    return f;
}
void hDeleteFont(PFont f)
{
    st().fonts.erase(f);
    st().cellFonts.erase(f);
}
PFontMetrics hFontMetrics(PFont f)
{
    if (auto c = st().cellFonts.find(f); c != st().cellFonts.end())
        return PFontMetrics{c->second.first, c->second.second, std::max(1, c->second.second * 8 / 10), 0};
    auto it = st().fonts.find(f);
    // An unknown font counts as size 10. Size 12, for example, gives width 7, height 14, ascent 9
    // and a last field of 2.
    int32_t size = it == st().fonts.end() ? 10 : it->second;
    int32_t w = std::max(1, size * 6 / 10), h = std::max(1, size + size / 6);
    return PFontMetrics{w, h, std::max(1, size * 8 / 10), size / 6};
}
HeadlessDraw rec(HeadlessDraw::Kind k, PDC dc)
{
    HeadlessDraw d{};
    d.kind = k;
    d.wnd = dc;
    return d;
}
void hSelectFont(PDC dc, PFont f)
{
    st().dcs[dc].font = f;
    HeadlessDraw d = rec(HeadlessDraw::Font, dc);
    d.font = f;
    recordDraw(std::move(d));
}
void hSetTextColor(PDC dc, PRgb c) { st().dcs[dc].text = c; }
void hSetBkColor(PDC dc, PRgb c) { st().dcs[dc].bk = c; }
void hTextOut(PDC dc, int32_t x, int32_t y, const uint8_t* b, int32_t n)
{
    HeadlessDraw d = rec(HeadlessDraw::Text, dc);
    d.x = x;
    d.y = y;
    d.text.assign((const char*)b, (size_t)std::max(0, n));
    // A DC never obtained through hGetDC gets default state here.
    const DcState& ds = st().dcs[dc];
    d.color = ds.text;
    d.bk = ds.bk;
    d.font = ds.font;
    recordDraw(std::move(d));
}
void hFillRect(PDC dc, PRect r, PRgb c)
{
    HeadlessDraw d = rec(HeadlessDraw::Fill, dc);
    d.x = r.left;
    d.y = r.top;
    d.x2 = r.right;
    d.y2 = r.bottom;
    d.color = c;
    recordDraw(std::move(d));
}
PPen hCreatePen(int32_t style, int32_t width, PRgb c)
{
    PPen p = st().nextPen++;
    st().pens[p] = Pen{style, width, c};
    return p;
}
void hDeletePen(PPen p) { st().pens.erase(p); }
void hPolyline(PDC dc, PPen pen, const PPoint* pts, int32_t n)
{
    HeadlessDraw d = rec(HeadlessDraw::Line, dc);
    d.points.assign(pts, pts + std::max(0, n));
    auto it = st().pens.find(pen);
    if (it != st().pens.end()) {
        d.color = it->second.color;
        d.penStyle = it->second.style;
        d.penWidth = it->second.width;
    }
    recordDraw(std::move(d));
}
PRgb hNearestColor(PDC, PRgb c) { return c; }

// ---- caret ----

bool hCreateCaret(PWnd w, int32_t width, int32_t height)
{
    // The caret moves even to an unknown window, but the call then returns false.
    st().caret = HeadlessCaret{w, width, height, 0, 0, false};
    return find(w) != nullptr;
}
void hDestroyCaret() { st().caret = HeadlessCaret{}; }
void hSetCaretPos(int32_t x, int32_t y)
{
    st().caret.x = x;
    st().caret.y = y;
}
void hShowCaret(PWnd w)
{
    // Showing and hiding affect only the caret's own window.
    if (st().caret.wnd == w)
        st().caret.visible = true;
}
void hSetScrollBar(PWnd w, int32_t max, int32_t pos, int32_t page)
{
    if (Window* win = find(w)) {
        win->sbMax = max;
        win->sbPos = pos;
        win->sbPage = page;
    }
}
void hHideCaret(PWnd w)
{
    if (st().caret.wnd == w)
        st().caret.visible = false;
}

bool hUserPresent() { return st().userPresent; }

// ---- modeless dialogs ----

HeadlessModelessCtl* modelessCtl(PWnd d, int32_t id)
{
    auto it = st().modeless.find(d);
    if (it == st().modeless.end())
        return nullptr;
    for (HeadlessModelessCtl& c : it->second.controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

PWnd hDialogOpen(PWnd owner, const PDlgForm* form, PWndProc proc, intptr_t userWord)
{
    State& s = st();
    if (!find(owner) || !form)
        return 0;
    HeadlessModeless m{};
    m.owner = owner;
    m.id = form->id;
    m.title = form->title ? form->title : "";
    for (int i = 0; i < form->count && form->controls; ++i) {
        const PDlgControl& c = form->controls[i];
        HeadlessModelessCtl k{};
        k.id = c.id;
        k.kind = c.kind;
        k.label = c.label ? c.label : "";
        k.text = c.text ? c.text : "";
        for (int j = 0; j < c.itemCount && c.items; ++j)
            k.items.push_back(c.items[j] ? c.items[j] : "");
        // Lists start with no selection (-1); other controls start from the form's value.
        k.selected = c.kind == PCtlKind::List ? -1 : c.value;
        m.controls.push_back(k);
        // Initial focus goes to the first control that is neither label nor text.
        if (!m.focus && c.kind != PCtlKind::Label && c.kind != PCtlKind::Text)
            m.focus = c.id;
    }
    // The record exists before PM_CREATE so the procedure can fill it.
    PWnd w = s.nextWnd;
    m.wnd = w;
    s.modeless[w] = m;
    s.pendingWord = userWord;
    PWndCreate c{PWndKind::Dialog, owner, form->title, PRect{0, 0, 300, 120}, PWS_VISIBLE, proc};
    // A refused PM_CREATE returns 0 rather than the predicted handle, and the record is removed
    // again.
    if (hCreateWindow(&c) != w) {
        s.modeless.erase(w);
        return 0;
    }
    s.modelessShown.push_back(HeadlessDialog{form->id, m.title, 0});
    // The policy's answer is posted, so it runs after the messages already queued.
    if (s.modelessPolicy)
        hPost(w, kModelessPolicyMsg, 0, 0);
    return w;
}
int hDlgItemText(PWnd d, int32_t id, char* out, int size)
{
    HeadlessModelessCtl* c = modelessCtl(d, id);
    if (!c || !out || size <= 0)
        return -1;
    int n = (int)std::min<size_t>(c->text.size(), (size_t)size - 1);
    memcpy(out, c->text.data(), (size_t)n);
    out[n] = 0;
    return n;
}
void hDlgSetItemText(PWnd d, int32_t id, const char* text)
{
    if (HeadlessModelessCtl* c = modelessCtl(d, id))
        c->text = text ? text : "";
}
void hDlgFocusItem(PWnd d, int32_t id)
{
    // Focus moves only to a control that exists.
    if (modelessCtl(d, id))
        st().modeless[d].focus = id;
}
int32_t hDlgFocusedItem(PWnd d)
{
    auto it = st().modeless.find(d);
    return it == st().modeless.end() ? 0 : it->second.focus;
}
int hListAdd(PWnd d, int32_t id, const char* text)
{
    HeadlessModelessCtl* c = modelessCtl(d, id);
    if (!c || c->kind != PCtlKind::List)
        return -1;
    c->items.push_back(text ? text : "");
    // Returns the new item's index.
    return (int)c->items.size() - 1;
}
void hListSelect(PWnd d, int32_t id, int32_t index)
{
    HeadlessModelessCtl* c = modelessCtl(d, id);
    if (c && c->kind == PCtlKind::List)
        c->selected = index >= 0 && index < (int32_t)c->items.size() ? index : -1;
}
int32_t hListSelected(PWnd d, int32_t id)
{
    HeadlessModelessCtl* c = modelessCtl(d, id);
    return c && c->kind == PCtlKind::List ? c->selected : -1;
}
int hListText(PWnd d, int32_t id, int32_t index, char* out, int size)
{
    HeadlessModelessCtl* c = modelessCtl(d, id);
    if (!c || index < 0 || index >= (int32_t)c->items.size() || !out || size <= 0)
        return -1;
    const std::string& t = c->items[(size_t)index];
    int n = (int)std::min<size_t>(t.size(), (size_t)size - 1);
    memcpy(out, t.data(), (size_t)n);
    out[n] = 0;
    return n;
}
void hListView(PWnd d, int32_t id, PFont font, int32_t lines, int32_t columns)
{
    if (HeadlessModelessCtl* c = modelessCtl(d, id)) {
        c->font = font;
        c->lines = lines;
        c->columns = columns;
    }
}
PFont hCreateCellFont(const char*, int32_t width, int32_t height)
{
    State& s = st();
    PFont f = s.nextFont++;
    // Width and height are at least 1.
    s.cellFonts[f] = {std::max(1, width), std::max(1, height)};
    return f;
}

// ---- status line and tool bar ----

HeadlessToolButton* toolButton(PWnd bar, int32_t command)
{
    auto it = st().toolbars.find(bar);
    if (it == st().toolbars.end())
        return nullptr;
    for (HeadlessToolButton& b : it->second)
        if (!(b.flags & PTB_SEPARATOR) && b.command == command)
            return &b;
    return nullptr;
}
void hToolbarSet(PWnd bar, const PToolButton* buttons, int32_t count)
{
    if (!find(bar))
        return;
    std::vector<HeadlessToolButton>& v = st().toolbars[bar];
    v.clear();
    // The whole set is replaced, with the icon and tip texts copied.
    for (int i = 0; i < count; ++i)
        v.push_back(HeadlessToolButton{buttons[i].command, buttons[i].icon ? buttons[i].icon : "",
                                       buttons[i].tip ? buttons[i].tip : "", buttons[i].flags});
}
void hToolbarState(PWnd bar, int32_t command, uint32_t flags)
{
    if (HeadlessToolButton* b = toolButton(bar, command))
        b->flags = (b->flags & ~(PMF_GRAYED | PMF_CHECKED)) | (flags & (PMF_GRAYED | PMF_CHECKED));
}
void hToolbarTip(PWnd bar, int32_t command, const char* tip)
{
    if (HeadlessToolButton* b = toolButton(bar, command))
        b->tip = tip ? tip : "";
}

} // namespace

// Aggregate initialisation fills PlatBackend's members in declaration order, so the order of these
// names is significant.
extern const PlatBackend headlessBackend = {
    "headless",
    hCreateWindow, hDestroyWindow, hIsWindow, hParent, hSetUserWord, hUserWord, hSetTitle, hTitle, hShow,
    hClientRect, hWindowRect, hMove, hIsMinimized, hIsMaximized, hInvalidate, hScroll, hUpdate, hFocus,
    hSetFocus, hMdiActivate, hMdiActive, hMdiArrange,
    hPost, hSend, hPump, hQuit, hQuitting, hQuitCode,
    hPeek,
    hSetTimer, hKillTimer,
    hAsyncSelect, hSocketWouldBlock, hSocketReceived,
    hSetMenu, hMenuState, hPopupMenu, hDialog, hFileDialog, hChooseColor, hChooseFixedFont,
    hClipboardGet, hClipboardSet,
    hKeyState,
    hMessageBox, hBeep,
    hGetDC, hReleaseDC, hCreateFont, hDeleteFont, hFontMetrics, hSelectFont, hSetTextColor, hSetBkColor,
    hTextOut, hFillRect, hCreatePen, hDeletePen, hPolyline, hNearestColor,
    hCreateCaret, hDestroyCaret, hSetCaretPos, hShowCaret, hHideCaret,
    hUserPresent,
    hSetScrollBar,
    hDialogOpen, hDlgItemText, hDlgSetItemText, hDlgFocusItem, hDlgFocusedItem,
    hListAdd, hListSelect, hListSelected, hListText, hListView, hCreateCellFont,
    hSelectionGet, hSelectionSet,
    // Status line and tool bar.
    hToolbarSet, hToolbarState, hToolbarTip,
};

void headlessReset()
{
    // Windows, queue, timers, sockets and every record start empty. The clock offset returns to
    // zero, this back end is installed, and any message filter is removed.
    st() = State{};
    g_platClockOffset = 0;
    platUse(&headlessBackend);
    platSetMessageFilter(nullptr);
}

void headlessSetBoxPolicy(HeadlessBoxPolicy policy) { st().policy = std::move(policy); }
const std::vector<HeadlessBox>& headlessBoxes() { return st().boxes; }
void headlessClearBoxes() { st().boxes.clear(); }
void headlessEchoBoxes(bool on) { st().echoBoxes = on; }
void headlessSetUserPresent(bool present) { st().userPresent = present; }
const std::vector<HeadlessDraw>& headlessDrawing() { return st().drawing; }
void headlessClearDrawing() { st().drawing.clear(); }

void headlessSetFrameClient(int32_t width, int32_t height)
{
    State& s = st();
    s.frameW = width;
    s.frameH = height;
    // Frames and MDI clients take the new size directly, but only frames get PM_SIZE. Maximised
    // MDI children follow only when the frame's handler moves their MDI client through hMove.
    for (auto& [w, win] : s.windows)
        if (win.kind == PWndKind::Frame || win.kind == PWndKind::MdiClient) {
            win.clientW = width;
            win.clientH = height;
        }
    // The frame lays its client area out again, as after a user's resize.
    for (PWnd w : std::vector<PWnd>(s.order))
        if (Window* win = find(w); win && win->kind == PWndKind::Frame)
            sendSize(w);
}

void headlessResizeClient(PWnd w, int32_t width, int32_t height)
{
    Window* win = find(w);
    if (!win)
        return;
    win->clientW = width;
    win->clientH = height;
    // A maximised window keeps its restored rectangle.
    if (!win->maximized)
        win->rect = PRect{win->rect.left, win->rect.top, win->rect.left + width, win->rect.top + height};
    sendSize(w);
}

HeadlessCaret headlessCaret() { return st().caret; }
void headlessAdvanceClock(uint32_t ms) { g_platClockOffset += ms; }
std::vector<PWnd> headlessWindows() { return st().order; }
const std::vector<int32_t>& headlessSounds() { return st().sounds; }
void headlessSetKeyState(int32_t vk, int32_t state) { st().keys[vk] = state; }

void headlessSetPopupPolicy(HeadlessPopupPolicy policy) { st().popupPolicy = std::move(policy); }
const std::vector<HeadlessPopup>& headlessPopups() { return st().popups; }
void headlessSetDialogPolicy(HeadlessDialogPolicy policy) { st().dialogPolicy = std::move(policy); }
const std::vector<HeadlessDialog>& headlessDialogs() { return st().dialogs; }
const std::vector<HeadlessDialogStep>& headlessDialogSteps() { return st().dialogSteps; }
void headlessSetFileAnswer(const std::string& path) { st().fileAnswer = path; }
void headlessSetFontAnswer(const char* family, int32_t size)
{
    st().fontAnswer = family ? family : "";
    st().fontPoints = size;
}
void headlessSetColorAnswer(bool chosen, PRgb color)
{
    st().colorChosen = chosen;
    st().colorAnswer = color;
}
std::vector<PMenuItem> headlessMenu() { return st().menu; }
std::string headlessClipboard() { return st().clipboard; }
std::string headlessSelection() { return st().selection; }

int headlessScrollBar(PWnd wnd, int* max, int* pos, int* page)
{
    Window* w = find(wnd);
    if (!w)
        return -1;
    *max = w->sbMax;
    *pos = w->sbPos;
    *page = w->sbPage;
    return 0;
}

// ---- modeless dialogs ----

std::vector<HeadlessModeless> headlessModeless()
{
    std::vector<HeadlessModeless> v;
    for (PWnd w : st().order)
        if (auto it = st().modeless.find(w); it != st().modeless.end()) {
            v.push_back(it->second);
            // The title comes from the live window, so changes made with hSetTitle show.
            v.back().title = find(w) ? find(w)->title : "";
        }
    return v;
}
const std::vector<HeadlessDialog>& headlessModelessShown() { return st().modelessShown; }
void headlessSetModelessPolicy(HeadlessModelessPolicy policy) { st().modelessPolicy = std::move(policy); }
bool headlessDlgType(PWnd dlg, int32_t id, const std::string& text)
{
    HeadlessModelessCtl* c = modelessCtl(dlg, id);
    if (!c || (c->kind != PCtlKind::Edit && c->kind != PCtlKind::Password))
        return false;
    c->text = text;
    return true;
}
PResult headlessDlgCommand(PWnd dlg, int32_t id, uint32_t notification)
{
    if (!st().modeless.count(dlg))
        return -1;
    // The control id goes in the low 16 bits and the notification in the high 16 bits: id 101 with
    // notification 1 gives 0x00010065.
    return callProc(dlg, PM_COMMAND, (PWParam)((uint32_t)id | (notification << 16)), 0);
}
PResult headlessDlgKey(PWnd dlg, int32_t vk, uint32_t modifiers)
{
    if (!st().modeless.count(dlg))
        return -1;
    return callProc(dlg, PM_GETDLGCODE, (PWParam)vk, (PLParam)modifiers);
}

// ---- status line and tool bar ----

std::vector<HeadlessToolButton> headlessToolbar(PWnd bar)
{
    auto it = st().toolbars.find(bar);
    return it == st().toolbars.end() ? std::vector<HeadlessToolButton>{} : it->second;
}

int headlessToolbarClick(PWnd bar, int32_t command, bool right)
{
    HeadlessToolButton* b = toolButton(bar, command);
    Window* win = find(bar);
    // A hidden bar refuses every click. A greyed button still takes a right click.
    if (!b || !win || !win->visible || (!right && (b->flags & PMF_GRAYED)))
        return -1;
    // A right click is sent to the parent at once as PM_NOTIFY. A left click is posted as
    // PM_COMMAND.
    if (right)
        callProc(win->parent, PM_NOTIFY, (PWParam)command, PTBN_RCLICK);
    else
        hPost(win->parent, PM_COMMAND, (PWParam)command, 0);
    return 0;
}

std::string headlessToolbarHover(PWnd bar, int32_t command)
{
    Window* win = find(bar);
    if (!win || !toolButton(bar, command))
        return "";
    callProc(win->parent, PM_NOTIFY, (PWParam)command, PTBN_TIP);
    // The button is looked up again, because the notify handler may have replaced the bar's
    // buttons through hToolbarSet.
    HeadlessToolButton* b = toolButton(bar, command);
    return b ? b->tip : "";
}

bool headlessVisible(PWnd wnd)
{
    Window* w = find(wnd);
    return w && w->visible;
}
