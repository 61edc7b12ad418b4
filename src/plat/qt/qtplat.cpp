// Qt 6 Widgets back end. Window messages, timers and socket readiness keep
// the semantics of the shared event core; Qt supplies the waiting (its event
// loop, socket notifiers, one timer) and the widgets. Posted messages are
// dispatched from whichever Qt event loop runs, so modal boxes and dialogs
// keep other sessions' work going, as nested waits must.
#include "plat/qt/qtplat.h"

#include "plat/evcore.h"
#include "plat/plat.h"

#include <QApplication>
#include <QButtonGroup>
#include <QRadioButton>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFontInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QGlyphRun>
#include <QRawFont>
#include <QSocketNotifier>
#include <QStyle>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QElapsedTimer>
#include <QToolBar>
#include <QContextMenuEvent>
#include <QAction>
#include <QFontDatabase>
#include <QFontDialog>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <poll.h>

namespace {

struct QWin {
    PWndKind kind;
    PWnd parent;
    PWndProc proc;
    intptr_t user = 0;
    QPointer<QWidget> widget;       // the client area
    QPointer<QMdiSubWindow> sub;    // MDI children: the sub-window around it
    QImage image;                   // backing image the logic draws into
    bool invalid = true;            // the logic must paint it (PM_PAINT) before it is shown
    bool sizePending = false;       // a PM_SIZE is on its way
    bool destroying = false;
    QRegion toShow;                 // changed, to be shown (showArea)
    QElapsedTimer shown;            // since the interval its last shows fell in began
    int shows = 0;                  // shown that often in it
};

struct Notifiers {
    std::unique_ptr<QSocketNotifier> read, write, except;
    uint32_t receivesSeen = 0;      // the socket's receives after the last activation
};

struct Dc {
    PWnd wnd;
    std::unique_ptr<QPainter> painter;
    PFont font = 0;
    PRgb text = 0, bk = 0xFFFFFF;
    QRect drawn;                // what the window shows anew at the release
};

struct FontRec {
    QFont font;
    PFontMetrics metrics;
    QRawFont raw;                     // glyphs drawn without shaping
    std::array<quint32, 256> glyphs;  // glyph of each byte value, 0 = none
};

struct Caret {
    PWnd wnd = 0;
    int w = 0, h = 0, x = 0, y = 0;
    bool visible = false;
};

class Pump;

struct State {
    std::unique_ptr<QApplication> app;
    EvCore ev;
    std::map<PWnd, QWin> wins;
    std::map<QWidget*, PWnd> byWidget;
    PWnd next = 1;
    QPointer<QMainWindow> frame;
    QString frameTitle;                 // the frame's own title, without the session's
    QPointer<QMdiArea> mdi;
    PWnd mdiActive = 0;
    std::map<int, Notifiers> notifiers;
    std::unique_ptr<QTimer> timer;
    uint32_t timerDue = 0;              // the tick the timer was started for
    Pump* pump = nullptr;
    bool wakePending = false;
    QEventLoop* waitLoop = nullptr;
    long dispatched = 0;
    std::map<PDC, Dc> dcs;
    PDC nextDc = 1;
    std::map<PFont, FontRec> fonts;
    PFont nextFont = 1;
    std::map<PPen, QPen> pens;
    PPen nextPen = 1;
    Caret caret;
    std::map<int32_t, bool> keysDown;
    int32_t claimedKey = 0;             // key down already run as an accelerator
    int32_t filteredKey = 0;            // key down the filter has seen and left alone
    Qt::KeyboardModifiers eventMods;    // of the key event being delivered
    PWnd menuKeptFocus = 0;             // window that kept the focus while a menu was open
    bool eventModsSet = false;
    std::map<int32_t, QAction*> menuActions;
    // Nested waits under way (boxes, dialogs, pop-up menus, pumps), and the
    // windows destroyed during one: each is deleted once the wait it was
    // destroyed in has returned, never inside it.
    int nestedWaits = 0;
    std::vector<std::pair<QPointer<QWidget>, int>> doomed;
    // Status line and tool bar: the frame's client area (its central
    // widget), which holds the MDI area, the tool bar and the status line;
    // whether the logic has placed the MDI area; each tool bar's buttons.
    QPointer<QWidget> client;
    bool mdiPlaced = false;
    std::map<PWnd, std::map<int32_t, QAction*>> toolActions;
    std::unique_ptr<QTimer> showTimer;  // shows what changed: see showArea
};

State* g = nullptr;

// Brackets one nested wait; see State::doomed.
struct NestedWait {
    NestedWait() { ++g->nestedWaits; }
    ~NestedWait()
    {
        --g->nestedWaits;
        auto& d = g->doomed;
        for (auto it = d.begin(); it != d.end();) {
            if (it->second > g->nestedWaits) {
                if (it->first)
                    it->first->deleteLater();
                it = d.erase(it);
            } else {
                ++it;
            }
        }
    }
    NestedWait(const NestedWait&) = delete;
    NestedWait& operator=(const NestedWait&) = delete;
};

// Boxes and dialogs live on the stack of the code that asked for them, so
// they are children of the frame: a session window may be destroyed while
// they wait, and Qt would delete its children with it.
QWidget* stackParent() { return g->frame.data(); }

QWin* winOf(PWnd w)
{
    auto it = g->wins.find(w);
    return it == g->wins.end() ? nullptr : &it->second;
}

// Each paint Qt shows costs a round trip to the X server and a wake-up of
// its event thread. A window's changes are gathered and shown together at
// the end of the pass that made them, and at most QT_SHOW_BURST times in
// QT_SHOW_INTERVAL_MS: a host streaming a transfer or a screenful of output
// changes the window thousands of times a second, while a typed key and
// its echo are shown at once, whatever other windows show meanwhile.
constexpr int QT_SHOW_INTERVAL_MS = 20;
constexpr int QT_SHOW_BURST = 3;

// Milliseconds until the window may be shown again.
qint64 showDue(const QWin& win)
{
    if (!win.shown.isValid() || win.shows < QT_SHOW_BURST)
        return 0;
    return std::max<qint64>(0, QT_SHOW_INTERVAL_MS - win.shown.elapsed());
}

void noteShown(QWin& win)
{
    if (!win.shown.isValid() || win.shown.elapsed() >= QT_SHOW_INTERVAL_MS) {
        win.shown.start();
        win.shows = 0;
    }
    ++win.shows;
}

void armShowTimer(qint64 due)
{
    if (!g->showTimer->isActive() || g->showTimer->remainingTime() > due)
        g->showTimer->start(int(due));
}

void showWaiting()
{
    qint64 next = -1;
    for (auto& [w, win] : g->wins) {
        if (win.toShow.isEmpty())
            continue;
        if (qint64 due = showDue(win); due > 0) {
            next = next < 0 ? due : std::min(next, due);
            continue;
        }
        if (win.widget)
            win.widget->update(win.toShow);
        win.toShow = QRegion();
        noteShown(win);
    }
    if (next >= 0)
        armShowTimer(next);
}

// Shows an area of a window again.
void showArea(PWnd w, const QRect& area)
{
    QWin* win = winOf(w);
    if (!win || !win->widget || area.isEmpty())
        return;
    win->toShow += area;
    armShowTimer(showDue(*win));
}

PWnd wndOf(QWidget* widget)
{
    for (QWidget* p = widget; p; p = p->parentWidget()) {
        auto it = g->byWidget.find(p);
        if (it != g->byWidget.end())
            return it->second;
    }
    return 0;
}

// A window's client area: a session window's scroll bar is outside it.
QSize clientSizeOf(QWidget* w);

QColor qcolor(PRgb c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
PRgb rgbOf(QRgb c) { return platRgb(qRed(c), qGreen(c), qBlue(c)); }

// Windows-1252 for the bytes 0x80..0x9F; the rest is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
QChar fromCp1252(uint8_t b) { return b >= 0x80 && b < 0xA0 ? QChar(kCp1252High[b - 0x80]) : QChar(b); }
int toCp1252(QChar c)
{
    char16_t u = c.unicode();
    if (u < 0x80 || (u >= 0xA0 && u < 0x100))
        return u;
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == u)
            return 0x80 + i;
    return -1;
}

PResult callProc(PWnd w, uint32_t msg, PWParam wp, PLParam lp)
{
    QWin* win = winOf(w);
    if (!win || !win->proc)
        return 0;
    return win->proc(w, msg, wp, lp);
}

void noteActivity()
{
    ++g->dispatched;
    if (g->waitLoop)
        g->waitLoop->quit();
}

// Input from Qt goes through the message filter first, as dispatched
// messages do.
void deliverInput(PWnd w, uint32_t msg, PWParam wp, PLParam lp)
{
    PMsgFilter filter = platMessageFilter();
    if (!(filter && filter(w, msg, wp, lp)))
        callProc(w, msg, wp, lp);
    noteActivity();
}

void wake();
void syncSockets();

void rearmTimer()
{
    int ms = evNextTimerMs(g->ev);
    if (ms < 0) {
        g->timer->stop();
        return;
    }
    // Most dispatches leave the next timer where it was: restarting Qt's
    // timer would take it out of the dispatcher and put it back.
    const uint32_t due = platTickCount() + (uint32_t)ms;
    if (g->timer->isActive() && due == g->timerDue)
        return;
    g->timerDue = due;
    g->timer->start(ms);
}

class Pump : public QObject {
public:
    void customEvent(QEvent*) override { run(); }
    // Fires due timers and dispatches the queued messages.
    static void run()
    {
        g->wakePending = false;
        evFireTimers(g->ev);
        int n = evDispatch(g->ev, [](const EvMsg& m) {
            PMsgFilter filter = platMessageFilter();
            if (!(filter && filter(m.wnd, m.msg, m.wp, m.lp)))
                callProc(m.wnd, m.msg, m.wp, m.lp);
        });
        g->dispatched += n;
        if (!g || !g->timer)
            return;
        syncSockets();
        rearmTimer();
        if (!g->ev.queue.empty())
            wake();
        if (n && g->waitLoop)
            g->waitLoop->quit();
    }
};

void wake()
{
    if (!g->wakePending && g->pump) {
        g->wakePending = true;
        QCoreApplication::postEvent(g->pump, new QEvent(QEvent::User));
    }
}

// A read event on its way to dispatch leaves the read notifier on where the
// program reports its receives: GLib wakes its loop for every change of
// what it polls, and turning the notifier off and on again cost two wake-ups
// a message.
bool readPosted(const EvSocket& so)
{
    return so.receivesNoted && (so.outstanding & FD_READ) && !so.closePosted && !so.readHeld && !g->ev.quitting;
}

// The receives a socket has reported so far (0 when it does not report
// them). A read activation after a receive made elsewhere (a handler of
// another message, a timer) may report data already taken: the readiness
// was polled before. It is let go: the notifier is level-triggered and
// reports again at the next poll if data is left.
uint32_t receivesOf(int fd)
{
    auto it = g->ev.sockets.find(fd);
    return it == g->ev.sockets.end() || !it->second.receivesNoted ? 0 : it->second.receives;
}
void noteReceives(int fd)
{
    auto it = g->notifiers.find(fd);
    if (it != g->notifiers.end())
        it->second.receivesSeen = receivesOf(fd);
}
bool staleRead(int fd)
{
    auto it = g->notifiers.find(fd);
    const bool stale = it != g->notifiers.end() && it->second.receivesSeen != receivesOf(fd);
    noteReceives(fd);
    return stale;
}

void syncSockets()
{
    // Notifiers follow what each registered socket waits for now.
    for (auto it = g->notifiers.begin(); it != g->notifiers.end();) {
        if (!g->ev.sockets.count(it->first))
            it = g->notifiers.erase(it);
        else
            ++it;
    }
    for (auto& entry : g->ev.sockets) {
        const int fd = entry.first;   // a plain variable: lambdas below capture it
        EvSocket& so = entry.second;
        Notifiers& n = g->notifiers[fd];
        auto make = [fd](QSocketNotifier::Type type, short revents) {
            auto sn = std::make_unique<QSocketNotifier>(fd, type);
            QObject::connect(sn.get(), &QSocketNotifier::activated, [fd, revents] {
                if (revents == POLLIN && staleRead(fd))
                    return;
                const bool idle = g->ev.queue.empty();
                evReady(g->ev, fd, revents);
                syncSockets();
                if (!idle) {
                    wake();   // behind what waits, as before
                    return;
                }
                // Nothing else waits: dispatched at once, since a posted
                // event would wake GLib's loop once more (a write, a poll
                // and a read a message).
                Pump::run();
                if (g)
                    noteReceives(fd);   // what this dispatch read is no news
            });
            return sn;
        };
        if (!n.read) {
            n.read = make(QSocketNotifier::Read, POLLIN);
            n.write = make(QSocketNotifier::Write, POLLOUT);
            n.except = make(QSocketNotifier::Exception, POLLPRI);
        }
        short want = evWanted(fd, so);
        n.read->setEnabled((want & POLLIN) || readPosted(so));
        n.write->setEnabled(want & POLLOUT);
        n.except->setEnabled(want & POLLPRI);
    }
}

// ---- keys ----

struct KeyMap {
    int qt;
    int32_t vk;
    bool extended;
};
constexpr KeyMap kKeys[] = {
    {Qt::Key_Backspace, PVK_BACK, false}, {Qt::Key_Tab, PVK_TAB, false}, {Qt::Key_Backtab, PVK_TAB, false},
    {Qt::Key_Return, PVK_RETURN, false}, {Qt::Key_Enter, PVK_RETURN, true}, {Qt::Key_Escape, PVK_ESCAPE, false},
    {Qt::Key_Space, PVK_SPACE, false}, {Qt::Key_PageUp, PVK_PRIOR, true}, {Qt::Key_PageDown, PVK_NEXT, true},
    {Qt::Key_End, PVK_END, true}, {Qt::Key_Home, PVK_HOME, true}, {Qt::Key_Left, PVK_LEFT, true},
    {Qt::Key_Up, PVK_UP, true}, {Qt::Key_Right, PVK_RIGHT, true}, {Qt::Key_Down, PVK_DOWN, true},
    {Qt::Key_Insert, PVK_INSERT, true}, {Qt::Key_Delete, PVK_DELETE, true}, {Qt::Key_Pause, PVK_PAUSE, false},
    {Qt::Key_Shift, PVK_SHIFT, false}, {Qt::Key_Control, PVK_CONTROL, false}, {Qt::Key_Alt, PVK_MENU, false},
    {Qt::Key_CapsLock, PVK_CAPITAL, false}, {Qt::Key_NumLock, PVK_NUMLOCK, true}, {Qt::Key_ScrollLock, PVK_SCROLL, false},
    {Qt::Key_Clear, PVK_CLEAR, false}, {Qt::Key_Plus, PVK_OEM_PLUS, false}, {Qt::Key_Equal, PVK_OEM_PLUS, false},
    {Qt::Key_Minus, PVK_OEM_MINUS, false}, {Qt::Key_Underscore, PVK_OEM_MINUS, false},
    // The punctuation keys of the US layout, shifted or not.
    {Qt::Key_Semicolon, PVK_OEM_1, false}, {Qt::Key_Colon, PVK_OEM_1, false}, {Qt::Key_Comma, PVK_OEM_COMMA, false},
    {Qt::Key_Less, PVK_OEM_COMMA, false}, {Qt::Key_Period, PVK_OEM_PERIOD, false}, {Qt::Key_Greater, PVK_OEM_PERIOD, false},
    {Qt::Key_Slash, PVK_OEM_2, false}, {Qt::Key_Question, PVK_OEM_2, false}, {Qt::Key_QuoteLeft, PVK_OEM_3, false},
    {Qt::Key_AsciiTilde, PVK_OEM_3, false}, {Qt::Key_BracketLeft, PVK_OEM_4, false}, {Qt::Key_BraceLeft, PVK_OEM_4, false},
    {Qt::Key_Backslash, PVK_OEM_5, false}, {Qt::Key_Bar, PVK_OEM_5, false}, {Qt::Key_BracketRight, PVK_OEM_6, false},
    {Qt::Key_BraceRight, PVK_OEM_6, false}, {Qt::Key_Apostrophe, PVK_OEM_7, false}, {Qt::Key_QuoteDbl, PVK_OEM_7, false},
};
constexpr KeyMap kKeypad[] = {
    {Qt::Key_Asterisk, PVK_MULTIPLY, false}, {Qt::Key_Plus, PVK_ADD, false}, {Qt::Key_Minus, PVK_SUBTRACT, false},
    {Qt::Key_Period, PVK_DECIMAL, false}, {Qt::Key_Comma, PVK_DECIMAL, false}, {Qt::Key_Slash, PVK_DIVIDE, true},
    {Qt::Key_Enter, PVK_RETURN, true},
};

bool virtualKey(const QKeyEvent* e, int32_t* vk, bool* extended)
{
    int k = e->key();
    *extended = false;
    if (e->modifiers() & Qt::KeypadModifier) {
        if (k >= Qt::Key_0 && k <= Qt::Key_9) {
            *vk = PVK_NUMPAD0 + (k - Qt::Key_0);
            return true;
        }
        for (const KeyMap& m : kKeypad)
            if (m.qt == k) {
                *vk = m.vk;
                *extended = m.extended;
                return true;
            }
    }
    if (k >= Qt::Key_A && k <= Qt::Key_Z) {
        *vk = PVK_A + (k - Qt::Key_A);
        return true;
    }
    if (k >= Qt::Key_0 && k <= Qt::Key_9) {
        *vk = PVK_0 + (k - Qt::Key_0);
        return true;
    }
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24) {
        *vk = PVK_F1 + (k - Qt::Key_F1);
        return true;
    }
    for (const KeyMap& m : kKeys)
        if (m.qt == k) {
            *vk = m.vk;
            *extended = m.extended;
            return true;
        }
    return false;
}

// ---- key delivery ----

// The key-down message of a Qt key event; false for keys without a code.
bool keyMessage(const QKeyEvent* e, bool down, uint32_t* msg, int32_t* vk, PLParam* lp)
{
    bool extended = false;
    if (!virtualKey(e, vk, &extended))
        return false;
    bool sys = ((e->modifiers() & Qt::AltModifier) && !(e->modifiers() & Qt::ControlModifier)) || *vk == PVK_F10 ||
               *vk == PVK_MENU;
    *msg = down ? (sys ? PM_SYSKEYDOWN : PM_KEYDOWN) : (sys ? PM_SYSKEYUP : PM_KEYUP);
    *lp = 1 | (extended ? PKEY_EXTENDED : 0);
    return true;
}

// Keys whose character Windows fixes whatever the layout says; -1 for none.
struct KeyChar {
    int32_t vk;
    int plain, ctrl;
};
constexpr KeyChar kKeyChars[] = {
    {PVK_BACK, 8, 0x7F}, {PVK_TAB, 9, -1}, {PVK_RETURN, 13, 10}, {PVK_ESCAPE, 27, 27}, {PVK_SPACE, ' ', ' '},
};
// Ctrl with these keys gives the control characters above 26.
struct CtrlChar {
    int qt;
    int ch;
};
constexpr CtrlChar kCtrlChars[] = {
    {Qt::Key_BracketLeft, 27}, {Qt::Key_Backslash, 28}, {Qt::Key_BracketRight, 29},
    {Qt::Key_AsciiCircum, 30}, {Qt::Key_Underscore, 31},
};

bool navigationKey(int32_t vk)
{
    return (vk >= PVK_PRIOR && vk <= PVK_DOWN) || vk == PVK_INSERT || vk == PVK_DELETE || (vk >= PVK_F1 && vk <= PVK_F1 + 23) ||
           vk == PVK_SHIFT || vk == PVK_CONTROL || vk == PVK_MENU || vk == PVK_PAUSE || vk == PVK_CAPITAL ||
           vk == PVK_NUMLOCK || vk == PVK_SCROLL || vk == PVK_CLEAR;
}

// The character message Windows' TranslateMessage makes of a key press, as
// the US layout gives it for the control keys; printable characters come
// from the text the keyboard layout gave. -1: the key has no character
// (Delete, the arrows, function keys, Ctrl with a key outside the control
// characters). X11 hands Delete the text DEL and Ctrl+Space a NUL, and
// gives Shift+Tab no text at all; none of that is what Windows sends.
int windowsChar(const QKeyEvent* e, int32_t vk, bool known)
{
    Qt::KeyboardModifiers m = e->modifiers();
    bool ctrl = m & Qt::ControlModifier, alt = m & Qt::AltModifier;
    if (known && navigationKey(vk))
        return -1;
    if (known && !(m & Qt::KeypadModifier))
        for (const KeyChar& k : kKeyChars)
            if (k.vk == vk)
                return alt && ctrl ? -1 : ctrl ? k.ctrl : k.plain;
    if (known && vk == PVK_RETURN)   // keypad Enter
        return 13;
    if (ctrl) {
        if (alt)
            return -1;
        int k = e->key();
        if (k >= Qt::Key_A && k <= Qt::Key_Z)
            return k - Qt::Key_A + 1;
        for (const CtrlChar& c : kCtrlChars)
            if (c.qt == k)
                return c.ch;
        return -1;
    }
    if (e->text().isEmpty())
        return -1;
    int ch = toCp1252(e->text().at(0));
    return ch < 0x20 || ch == 0x7F ? -1 : ch;
}

// While a key event is delivered the key state answers from its modifiers:
// the window system's own state may not have caught up with it.
struct EventMods {
    explicit EventMods(const QKeyEvent* e)
    {
        saved = g->eventMods;
        savedSet = g->eventModsSet;
        g->eventMods = e->modifiers();
        g->eventModsSet = true;
    }
    ~EventMods()
    {
        g->eventMods = saved;
        g->eventModsSet = savedSet;
    }
    Qt::KeyboardModifiers saved;
    bool savedSet;
};

// While a menu, a pop-up or a modal dialog is open the keys are its own:
// none reaches a session or the frame's accelerators (the menus pass on
// the keys they have no use for to the window behind them).
bool keysTakenElsewhere(PWnd w)
{
    if (QApplication::activePopupWidget())
        return true;
    if (g->frame && g->frame->menuBar()->hasFocus())
        return true;
    QWidget* modal = QApplication::activeModalWidget();
    QWin* win = winOf(w);
    return modal && win && win->widget && modal != win->widget && !modal->isAncestorOf(win->widget);
}

// A menu closed with Escape leaves the menu bar holding the keyboard, so
// that Tab and the arrows would walk the menu titles: the keyboard goes
// back to the session, as it was before the menu opened.
void keysBackFromMenu()
{
    if (!g || !g->frame || QApplication::activePopupWidget() || !g->frame->menuBar()->hasFocus())
        return;
    QMdiSubWindow* sub = g->mdi ? g->mdi->currentSubWindow() : nullptr;
    if (sub && sub->widget())
        sub->widget()->setFocus(Qt::OtherFocusReason);
    else if (g->client)
        g->client->setFocus(Qt::OtherFocusReason);
}

// The program's accelerators come before Qt's shortcuts, the menu bar's
// Alt+letter mnemonics among them: Alt+O opens a session, not the Options
// menu. Qt asks the focus widget first with a shortcut-override event; the
// message filter, which runs the accelerators, answers it. The key press
// that follows then carries only the character, which the filter swallows.
bool claimShortcut(PWnd w, QKeyEvent* e)
{
    uint32_t msg = 0;
    int32_t vk = 0;
    PLParam lp = 0;
    g->claimedKey = g->filteredKey = 0;
    PMsgFilter filter = platMessageFilter();
    if (!filter || keysTakenElsewhere(w) || !keyMessage(e, true, &msg, &vk, &lp))
        return false;
    EventMods mods(e);
    g->keysDown[vk] = true;
    if (!filter(w, msg, (PWParam)vk, lp)) {
        g->filteredKey = vk;   // the key press goes straight to the window
        return false;
    }
    g->claimedKey = vk;
    noteActivity();
    return true;
}

// A Qt key event as the Windows key messages: key down or up, then for a
// key press the character or system character, carrying the key-down's
// repeat count and extended-key flag.
void deliverKey(PWnd w, QKeyEvent* e, bool down)
{
    uint32_t msg = 0;
    int32_t vk = 0;
    PLParam lp = 1;
    EventMods mods(e);
    bool known = keyMessage(e, down, &msg, &vk, &lp);
    if (known)
        g->keysDown[vk] = down;
    if (keysTakenElsewhere(w)) {
        g->claimedKey = g->filteredKey = 0;
        return;
    }
    if (known) {
        if (down && g->filteredKey == vk) {
            callProc(w, msg, (PWParam)vk, lp);
            noteActivity();
        } else if (!(down && g->claimedKey == vk)) {
            deliverInput(w, msg, (PWParam)vk, lp);
        }
    }
    if (down)
        g->claimedKey = g->filteredKey = 0;
    if (!down)
        return;
    int ch = windowsChar(e, vk, known);
    if (ch < 0)
        return;
    bool sys = (e->modifiers() & Qt::AltModifier) && !(e->modifiers() & Qt::ControlModifier);
    deliverInput(w, sys ? PM_SYSCHAR : PM_CHAR, (PWParam)ch, lp);
}

// Keys that reach the frame or its MDI area rather than a session window
// go to the frame window, as the MDI client passes them on.
class FrameKeys : public QObject {
public:
    FrameKeys(PWnd w, QObject* owner) : QObject(owner), wnd(w) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::ShortcutOverride:
            if (claimShortcut(wnd, static_cast<QKeyEvent*>(e)))
                e->accept();
            return false;
        case QEvent::KeyPress:
            deliverKey(wnd, static_cast<QKeyEvent*>(e), true);
            return true;
        case QEvent::KeyRelease:
            deliverKey(wnd, static_cast<QKeyEvent*>(e), false);
            return true;
        default:
            return false;
        }
    }
    PWnd wnd;
};

// ---- the frame's title ----

// The frame names the current session ("Korvex - [HOST]") whatever state
// the session window is in and whether or not the program has the focus.
// QMdiSubWindow rewrites the frame's title when a window is maximised or
// restored; the title is set again after it. The active sub-window is null
// while another program has the focus, and a maximised one puts its name
// back at once: asking for it made the two take turns without end.
void applyFrameTitle()
{
    if (!g || !g->frame)
        return;
    QString t = g->frameTitle;
    if (g->mdi)
        if (QMdiSubWindow* sub = g->mdi->currentSubWindow())
            if (!sub->windowTitle().isEmpty())
                t += QStringLiteral(" - [") + sub->windowTitle() + QStringLiteral("]");
    if (g->frame->windowTitle() != t)
        g->frame->setWindowTitle(t);
}

void frameTitleLater()
{
    if (g && g->frame)
        QMetaObject::invokeMethod(g->frame, [] { applyFrameTitle(); }, Qt::QueuedConnection);
}

// ---- widgets ----

// The backing image is at device resolution (the widget's size times its
// device pixel ratio) and carries that ratio: the logic draws in the same
// logical pixels at any scale, Qt draws them at the screen's resolution,
// and showing the image stretches nothing.
void resizeImage(QWin& win, const QWidget* widget)
{
    QSize size = widget->size();
    qreal ratio = widget->devicePixelRatioF();
    QSize device = (QSizeF(size) * ratio).toSize();
    if (size.isEmpty() || (win.image.size() == device && win.image.devicePixelRatio() == ratio))
        return;
    QImage img(device, QImage::Format_RGB32);
    img.setDevicePixelRatio(ratio);
    img.fill(Qt::white);
    if (!win.image.isNull()) {
        QPainter p(&img);
        p.drawImage(QPoint(0, 0), win.image);
    }
    win.image = img;
}

// A rectangle of logical pixels in the backing image's own pixels.
QRect devicePixels(const QImage& image, QRect r)
{
    qreal ratio = image.devicePixelRatio();
    return QRect(QPoint(qRound(r.x() * ratio), qRound(r.y() * ratio)),
                 QSize(qRound(r.width() * ratio), qRound(r.height() * ratio)));
}

void sendSize(PWnd w)
{
    QWin* win = winOf(w);
    if (!win || !win->widget)
        return;
    PWParam how = PSIZE_RESTORED;
    QWidget* top = win->sub ? (QWidget*)win->sub : win->widget.data();
    if (top->isMinimized())
        how = PSIZE_MINIMIZED;
    else if (top->isMaximized())
        how = PSIZE_MAXIMIZED;
    QSize s = how == PSIZE_MINIMIZED ? QSize(0, 0) : clientSizeOf(win->widget);
    callProc(w, PM_SIZE, how, (PLParam)((uint32_t)(s.width() & 0xFFFF) | ((uint32_t)(s.height() & 0xFFFF) << 16)));
}

class View : public QWidget {
public:
    explicit View(QWidget* parent = nullptr) : QWidget(parent)
    {
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMouseTracking(false);
    }
    PWnd wnd = 0;
    QScrollBar* bar = nullptr;      // session windows: the vertical scroll bar

    // Session windows have their scroll bar at the right edge, outside the
    // client area; it takes no focus from the window.
    void makeBar()
    {
        bar = new QScrollBar(Qt::Vertical, this);
        bar->setFocusPolicy(Qt::NoFocus);
        bar->setRange(0, 0);
        bar->setEnabled(false);
        QObject::connect(bar, &QAbstractSlider::actionTriggered, [this](int action) {
            uint32_t req = 0xFFFF;
            switch (action) {
            case QAbstractSlider::SliderSingleStepSub: req = PSB_LINEUP; break;
            case QAbstractSlider::SliderSingleStepAdd: req = PSB_LINEDOWN; break;
            case QAbstractSlider::SliderPageStepSub: req = PSB_PAGEUP; break;
            case QAbstractSlider::SliderPageStepAdd: req = PSB_PAGEDOWN; break;
            case QAbstractSlider::SliderMove: req = PSB_THUMB; break;
            default: return;
            }
            int pos = bar->sliderPosition();
            // The logic sets the position it takes (setScrollBar).
            QMetaObject::invokeMethod(bar, [this, req, pos] {
                deliverInput(wnd, PM_VSCROLL, (PWParam)(req | ((uint32_t)(pos & 0xFFFF) << 16)), 0);
            }, Qt::QueuedConnection);
        });
        placeBar();
    }
    int barWidth() const { return bar ? bar->sizeHint().width() : 0; }
    QSize clientSize() const { return QSize(std::max(0, width() - barWidth()), height()); }
    void placeBar()
    {
        if (bar)
            bar->setGeometry(width() - barWidth(), 0, barWidth(), height());
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QWin* win = winOf(wnd);
        if (!win)
            return;
        resizeImage(*win, this);
        // Drawing through a drawing context also asks Qt for a paint event,
        // to show the image; only an invalidated window is painted anew.
        if (win->invalid) {
            win->invalid = false;
            callProc(wnd, PM_PAINT, 0, 0);
        }
        QPainter p(this);
        p.drawImage(e->rect(), win->image, devicePixels(win->image, e->rect()));
        const Caret& c = g->caret;
        if (c.wnd == wnd && c.visible && hasFocus()) {
            p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
            p.fillRect(QRect(c.x, c.y, c.w, c.h), Qt::white);
        }
    }
    void resizeEvent(QResizeEvent*) override
    {
        placeBar();
        if (QWin* win = winOf(wnd)) {
            resizeImage(*win, this);
            win->invalid = true;
            // The MDI sub-window is told it was resized after its widget
            // is, and only then takes back its maximised state; the size
            // message waits until the state is settled.
            if (!win->sizePending) {
                win->sizePending = true;
                PWnd w = wnd;
                QMetaObject::invokeMethod(
                    this,
                    [w] {
                        if (QWin* now = winOf(w)) {
                            now->sizePending = false;
                            sendSize(w);
                        }
                    },
                    Qt::QueuedConnection);
            }
        }
    }
    // A menu opening takes no focus from the window on Windows: the focus
    // commands of the menus (font size, copy, close) act on it.
    // (Some window systems make the pop-up the active window.)
    static bool menuFocus(QFocusEvent* e)
    {
        return e->reason() == Qt::PopupFocusReason || e->reason() == Qt::MenuBarFocusReason ||
               (e->reason() == Qt::ActiveWindowFocusReason &&
                (QApplication::activePopupWidget() || qobject_cast<QMenu*>(QApplication::activeWindow())));
    }
    void focusInEvent(QFocusEvent* e) override
    {
        if (!(menuFocus(e) && g->menuKeptFocus == wnd))
            deliverInput(wnd, PM_SETFOCUS, 0, 0);
        g->menuKeptFocus = 0;
    }
    void focusOutEvent(QFocusEvent* e) override
    {
        if (menuFocus(e)) {
            g->menuKeptFocus = wnd;
            return;
        }
        deliverInput(wnd, PM_KILLFOCUS, 0, 0);
    }
    bool focusNextPrevChild(bool) override { return false; }   // Tab belongs to the session
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::ShortcutOverride && claimShortcut(wnd, static_cast<QKeyEvent*>(e))) {
            e->accept();
            return true;
        }
        return QWidget::event(e);
    }
    void keyPressEvent(QKeyEvent* e) override { deliverKey(wnd, e, true); }
    void keyReleaseEvent(QKeyEvent* e) override { deliverKey(wnd, e, false); }
    void mousePressEvent(QMouseEvent* e) override
    {
        mouse(e, e->button() == Qt::RightButton ? PM_RBUTTONDOWN : e->button() == Qt::MiddleButton ? PM_MBUTTONDOWN : PM_LBUTTONDOWN);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        mouse(e, e->button() == Qt::RightButton ? PM_RBUTTONUP : e->button() == Qt::MiddleButton ? PM_MBUTTONUP : PM_LBUTTONUP);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        // A quick second middle click is a second paste.
        mouse(e, e->button() == Qt::RightButton ? PM_RBUTTONDBLCLK : e->button() == Qt::MiddleButton ? PM_MBUTTONDOWN : PM_LBUTTONDBLCLK);
    }
    void mouseMoveEvent(QMouseEvent* e) override { mouse(e, PM_MOUSEMOVE); }
    void wheelEvent(QWheelEvent* e) override
    {
        int turn = e->angleDelta().y();
        if (turn == 0)
            return;
        QPoint pt = e->position().toPoint();
        deliverInput(wnd, PM_MOUSEWHEEL, (PWParam)(((uint32_t)turn & 0xFFFF) << 16),
                     (PLParam)((uint32_t)(pt.x() & 0xFFFF) | ((uint32_t)(pt.y() & 0xFFFF) << 16)));
    }

private:
    void mouse(QMouseEvent* e, uint32_t msg)
    {
        QPoint pt = e->position().toPoint();
        // The buttons held, as Windows gives them in wParam (left 1, right
        // 2, middle 0x10): a move with the left one down extends a marking.
        PWParam held = ((e->buttons() & Qt::LeftButton) ? 0x1 : 0) | ((e->buttons() & Qt::RightButton) ? 0x2 : 0) |
                       ((e->buttons() & Qt::MiddleButton) ? 0x10 : 0);
        deliverInput(wnd, msg, held, (PLParam)((uint32_t)(pt.x() & 0xFFFF) | ((uint32_t)(pt.y() & 0xFFFF) << 16)));
    }
};

QSize clientSizeOf(QWidget* w)
{
    auto* v = dynamic_cast<View*>(w);
    if (w == g->frame.data() && g->client)   // the frame's client area is below its menu bar
        return g->client->size();
    return v ? v->clientSize() : w->size();
}

// ---- status line and tool bar ----

QString fromBytes(const char* text);
bool qbPost(PWnd w, uint32_t msg, PWParam wp, PLParam lp);

// The frame's client area: it tells the frame its size, which lays out the
// MDI area, tool bar and status line; an MDI area the logic has not placed
// fills it.
class FrameClient : public QWidget {
public:
    FrameClient(PWnd frame, QWidget* parent) : QWidget(parent), wnd(frame) {}
    PWnd wnd;

protected:
    void resizeEvent(QResizeEvent*) override
    {
        if (g->mdi && !g->mdiPlaced)
            g->mdi->setGeometry(rect());
        if (winOf(wnd))
            sendSize(wnd);
    }
};

// A right click on a tool-bar button tells the tool bar's parent.
class ToolbarClicks : public QObject {
public:
    ToolbarClicks(PWnd bar, QToolBar* owner) : QObject(owner), wnd(bar), tb(owner) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() != QEvent::ContextMenu)
            return false;
        QAction* a = tb->actionAt(static_cast<QContextMenuEvent*>(e)->pos());
        QWin* win = winOf(wnd);
        if (a && win && !a->isSeparator())
            callProc(win->parent, PM_NOTIFY, (PWParam)a->data().toInt(), PTBN_RCLICK);
        e->accept();
        return true;
    }
    PWnd wnd;
    QToolBar* tb;
};

// A tooltip about to show asks the tool bar's parent for its text first.
class ToolTipAsk : public QObject {
public:
    ToolTipAsk(PWnd bar, int32_t id, QObject* owner) : QObject(owner), wnd(bar), command(id) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::ToolTip)
            if (QWin* win = winOf(wnd))
                callProc(win->parent, PM_NOTIFY, (PWParam)command, PTBN_TIP);
        return false;
    }
    PWnd wnd;
    int32_t command;
};

// The desktop's picture of that name, else the one built in (each name has
// one), so no button is ever blank.
QIcon toolIcon(const char* name)
{
    QString n = QString::fromLatin1(name ? name : "");
    QIcon own;
    for (int size : {16, 24, 32, 48})
        own.addFile(QStringLiteral(":/korvex/toolbar/%1-%2.png").arg(n).arg(size), QSize(size, size));
    return QIcon::hasThemeIcon(n) ? QIcon::fromTheme(n) : own;
}

void qbToolbarSet(PWnd bar, const PToolButton* buttons, int32_t count)
{
    QWin* win = winOf(bar);
    auto* tb = win ? qobject_cast<QToolBar*>(win->widget.data()) : nullptr;
    if (!tb)
        return;
    tb->clear();
    std::map<int32_t, QAction*>& actions = g->toolActions[bar];
    actions.clear();
    for (int i = 0; i < count; ++i) {
        const PToolButton& b = buttons[i];
        if (b.flags & PTB_SEPARATOR) {
            tb->addSeparator();
            continue;
        }
        QAction* a = tb->addAction(toolIcon(b.icon), fromBytes(b.tip));
        a->setToolTip(fromBytes(b.tip));
        a->setData(b.command);
        a->setEnabled(!(b.flags & PMF_GRAYED));
        a->setCheckable(b.flags & PTB_CHECK);
        a->setChecked(b.flags & PMF_CHECKED);
        int32_t command = b.command;
        PWnd parent = win->parent;
        // The pressed state is the logic's to set (toolbarState).
        QObject::connect(a, &QAction::triggered, [a, parent, command](bool checked) {
            if (a->isCheckable())
                a->setChecked(!checked);
            qbPost(parent, PM_COMMAND, (PWParam)command, 0);
        });
        actions[command] = a;
        if (QWidget* button = tb->widgetForAction(a))
            button->installEventFilter(new ToolTipAsk(bar, command, button));
    }
}

QAction* toolAction(PWnd bar, int32_t command)
{
    auto it = g->toolActions.find(bar);
    if (it == g->toolActions.end())
        return nullptr;
    auto at = it->second.find(command);
    return at == it->second.end() ? nullptr : at->second;
}

void qbToolbarState(PWnd bar, int32_t command, uint32_t flags)
{
    if (QAction* a = toolAction(bar, command)) {
        a->setEnabled(!(flags & PMF_GRAYED));
        a->setChecked(flags & PMF_CHECKED);
    }
}

void qbToolbarTip(PWnd bar, int32_t command, const char* tip)
{
    if (QAction* a = toolAction(bar, command))
        a->setToolTip(fromBytes(tip));
}

// Closing a window asks the logic; it destroys the window when it agrees.
class CloseFilter : public QObject {
public:
    explicit CloseFilter(PWnd w) : wnd(w) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() != QEvent::Close)
            return false;
        QWin* win = winOf(wnd);
        if (win && win->destroying)
            return false;
        e->ignore();
        deliverInput(wnd, PM_CLOSE, 0, 0);
        return true;
    }
    PWnd wnd;
};

// ---- windows ----

PWnd qbCreateWindow(const PWndCreate* c)
{
    PWnd w = g->next++;
    QWin win;
    win.kind = c->kind;
    win.parent = c->parent;
    win.proc = c->proc;
    QRect r(c->rect.left, c->rect.top, c->rect.right - c->rect.left, c->rect.bottom - c->rect.top);
    QWidget* top = nullptr;
    switch (c->kind) {
    case PWndKind::Frame: {
        auto* f = new QMainWindow;
        g->frameTitle = QString::fromLatin1(c->title ? c->title : "");
        f->setWindowTitle(g->frameTitle);
        g->frame = f;
        g->client = new FrameClient(w, f);
        g->mdiPlaced = false;
        f->setCentralWidget(g->client);
        QObject::connect(f, &QWidget::windowTitleChanged, [] { frameTitleLater(); });
        f->installEventFilter(new FrameKeys(w, f));
        win.widget = f;
        top = f;
        break;
    }
    case PWndKind::MdiClient: {
        auto* a = new QMdiArea(g->client.data());
        if (g->client)
            a->setGeometry(g->client->rect());
        a->show();
        g->mdi = a;
        g->mdiPlaced = false;
        a->installEventFilter(new FrameKeys(c->parent, a));
        QObject::connect(a, &QMdiArea::subWindowActivated, [](QMdiSubWindow* sub) {
            frameTitleLater();
            PWnd now = sub ? wndOf(sub->widget()) : 0;
            PWnd old = g->mdiActive;
            if (now == old)
                return;
            g->mdiActive = now;
            if (old && winOf(old))
                callProc(old, PM_MDIACTIVATE, (PWParam)old, (PLParam)now);
            if (now)
                callProc(now, PM_MDIACTIVATE, (PWParam)old, (PLParam)now);
        });
        win.widget = a;
        break;
    }
    case PWndKind::MdiChild: {
        if (!g->mdi)
            return 0;
        auto* v = new View;
        v->wnd = w;
        v->makeBar();
        win.widget = v;
        win.sub = g->mdi->addSubWindow(v);
        win.sub->setWindowTitle(QString::fromLatin1(c->title ? c->title : ""));
        win.sub->setAttribute(Qt::WA_DeleteOnClose, false);
        win.sub->installEventFilter(new CloseFilter(w));
        QObject::connect(win.sub, &QMdiSubWindow::windowStateChanged, [] { frameTitleLater(); });
        QObject::connect(win.sub, &QWidget::windowTitleChanged, [] { frameTitleLater(); });
        if (!(c->flags & PWS_DEFAULTPOS) && !r.isEmpty())
            win.sub->setGeometry(r);
        else   // a normal size to come back to from maximised, as Windows gives one
            win.sub->resize(g->mdi->viewport()->size().expandedTo(QSize(640, 400)) * 3 / 4);
        top = win.sub;
        break;
    }
    case PWndKind::Child: {
        auto* v = new View(g->client.data());
        v->wnd = w;
        v->setFocusPolicy(Qt::NoFocus);
        if (!r.isEmpty())
            v->setGeometry(r);
        win.widget = v;
        top = v;
        break;
    }
    case PWndKind::Toolbar: {
        auto* tb = new QToolBar(g->client.data());
        tb->setMovable(false);
        tb->setFloatable(false);
        tb->setFocusPolicy(Qt::NoFocus);
        tb->setIconSize(QSize(16, 16));
        tb->setToolButtonStyle(Qt::ToolButtonIconOnly);
        tb->installEventFilter(new ToolbarClicks(w, tb));
        if (!r.isEmpty())
            tb->setGeometry(r);
        win.widget = tb;
        top = tb;
        break;
    }
    case PWndKind::Dialog:
    case PWndKind::Popup: {
        auto* v = new View(g->frame);
        v->wnd = w;
        v->setWindowFlags(c->kind == PWndKind::Dialog ? Qt::Dialog : (Qt::Tool | Qt::FramelessWindowHint));
        v->setWindowTitle(QString::fromLatin1(c->title ? c->title : ""));
        win.widget = v;
        top = v;
        break;
    }
    }
    if (c->kind == PWndKind::Frame || c->kind == PWndKind::Dialog || c->kind == PWndKind::Popup) {
        if (!(c->flags & PWS_DEFAULTPOS) && !r.isEmpty())
            top->setGeometry(r);
        top->installEventFilter(new CloseFilter(w));
    }
    g->byWidget[win.widget] = w;
    g->wins[w] = win;
    if (callProc(w, PM_CREATE, 0, 0) < 0) {
        g->byWidget.erase(win.widget);
        g->wins.erase(w);
        delete (top ? top : win.widget.data());
        return 0;
    }
    if (top && (c->flags & (PWS_VISIBLE | PWS_MAXIMIZED | PWS_MINIMIZED))) {
        if (c->flags & PWS_MAXIMIZED)
            top->showMaximized();
        else if (c->flags & PWS_MINIMIZED)
            top->showMinimized();
        else
            top->show();
    }
    if (c->kind == PWndKind::MdiChild)
        g->mdiActive = w;
    return w;
}

// As in Windows MDI, when the active child goes the one active before it
// takes over, maximised when the closed one was.
void activateNextChild(QWidget* gone, bool maximize)
{
    QList<QMdiSubWindow*> order = g->mdi->subWindowList(QMdiArea::ActivationHistoryOrder);
    QMdiSubWindow* next = nullptr;
    for (qsizetype i = order.size() - 1; i >= 0 && !next; --i)
        if (order[i] != gone && wndOf(order[i]->widget()))
            next = order[i];
    if (!next)
        return;
    g->mdi->setActiveSubWindow(next);
    if (maximize && !next->isMaximized())
        next->showMaximized();
}

int qbDestroyWindow(PWnd w)
{
    QWin* win = winOf(w);
    if (!win || win->destroying)
        return -1;
    win->destroying = true;
    std::vector<PWnd> children;
    for (auto& [o, ow] : g->wins)
        if (ow.parent == w)
            children.push_back(o);
    for (PWnd c : children)
        qbDestroyWindow(c);
    callProc(w, PM_DESTROY, 0, 0);
    win = winOf(w);
    evForgetWindow(g->ev, w);
    syncSockets();
    if (g->caret.wnd == w)
        g->caret = Caret{};
    if (g->mdiActive == w)
        g->mdiActive = 0;
    QWidget* top = win->sub ? (QWidget*)win->sub.data() : win->widget.data();
    bool child = win->sub != nullptr;
    QWin* area = winOf(win->parent);
    bool wasActive = child && g->mdi && g->mdi->activeSubWindow() == win->sub && !(area && area->destroying);
    bool wasMaximized = child && win->sub->isMaximized();
    g->byWidget.erase(win->widget);
    g->toolActions.erase(w);
    g->wins.erase(w);
    if (top) {
        top->hide();
        if (g->nestedWaits > 0)
            g->doomed.emplace_back(top, g->nestedWaits);
        else
            top->deleteLater();
    }
    if (wasActive)
        activateNextChild(top, wasMaximized);
    return 0;
}

bool qbIsWindow(PWnd w) { return winOf(w) && !winOf(w)->destroying; }
PWnd qbParent(PWnd w) { return winOf(w) ? winOf(w)->parent : 0; }
void qbSetUserWord(PWnd w, intptr_t v)
{
    if (QWin* win = winOf(w))
        win->user = v;
}
intptr_t qbUserWord(PWnd w) { return winOf(w) ? winOf(w)->user : 0; }
QWidget* topOf(QWin* win) { return win->sub ? (QWidget*)win->sub.data() : win->widget.data(); }
void qbSetTitle(PWnd w, const char* t)
{
    QWin* win = winOf(w);
    if (win && win->kind == PWndKind::Frame) {
        g->frameTitle = QString::fromLatin1(t ? t : "");
        applyFrameTitle();
    } else if (QWidget* top = win ? topOf(win) : nullptr) {
        top->setWindowTitle(QString::fromLatin1(t ? t : ""));
        // A child's title is not shown: it is what a screen reader reads
        // (the status line's texts).
        if (win->kind == PWndKind::Child)
            top->setAccessibleName(fromBytes(t));
    }
}
int qbTitle(PWnd w, char* out, int size)
{
    QWin* win = winOf(w);
    if (!win || size <= 0 || !topOf(win))
        return 0;
    QByteArray b = (win->kind == PWndKind::Frame ? g->frameTitle : topOf(win)->windowTitle()).toLatin1();
    int n = std::min<int>((int)b.size(), size - 1);
    memcpy(out, b.constData(), (size_t)n);
    out[n] = 0;
    return n;
}
void qbShow(PWnd w, int32_t how)
{
    QWin* win = winOf(w);
    QWidget* top = win ? topOf(win) : nullptr;
    if (!top)
        return;
    switch (how) {
    case PSW_HIDE: top->hide(); break;
    case PSW_SHOW: top->show(); break;
    case PSW_MINIMIZE: top->showMinimized(); sendSize(w); break;
    case PSW_MAXIMIZE: top->showMaximized(); break;
    case PSW_RESTORE: top->showNormal(); break;
    default: break;
    }
}
PRect qbClientRect(PWnd w)
{
    QWin* win = winOf(w);
    if (!win || !win->widget || (topOf(win) && topOf(win)->isMinimized()))
        return PRect{0, 0, 0, 0};
    QSize cs = clientSizeOf(win->widget);
    return PRect{0, 0, cs.width(), cs.height()};
}
PRect qbWindowRect(PWnd w)
{
    QWin* win = winOf(w);
    if (!win || !topOf(win))
        return PRect{0, 0, 0, 0};
    QRect r = topOf(win)->geometry();
    return PRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}
void qbMove(PWnd w, PRect r)
{
    if (QWin* win = winOf(w))
        if (QWidget* top = topOf(win)) {
            if (win->kind == PWndKind::MdiClient)
                g->mdiPlaced = true;
            top->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
        }
}
bool qbIsMinimized(PWnd w)
{
    QWin* win = winOf(w);
    return win && topOf(win) && topOf(win)->isMinimized();
}
bool qbIsMaximized(PWnd w)
{
    QWin* win = winOf(w);
    return win && topOf(win) && topOf(win)->isMaximized();
}
void qbInvalidate(PWnd w, const PRect* r, bool)
{
    QWin* win = winOf(w);
    if (!win || !win->widget)
        return;
    win->invalid = true;
    showArea(w, r ? QRect(r->left, r->top, r->right - r->left, r->bottom - r->top) : win->widget->rect());
}
void qbScroll(PWnd w, int dx, int dy, const PRect* clip)
{
    QWin* win = winOf(w);
    if (!win || win->image.isNull())
        return;
    QRect area = clip ? QRect(clip->left, clip->top, clip->right - clip->left, clip->bottom - clip->top)
                      : QRect(QPoint(0, 0), win->image.deviceIndependentSize().toSize());
    QImage copy = win->image.copy(devicePixels(win->image, area));
    copy.setDevicePixelRatio(win->image.devicePixelRatio());
    QPainter p(&win->image);
    p.drawImage(area.topLeft() + QPoint(dx, dy), copy);
    showArea(w, area);
}
void qbUpdate(PWnd w)
{
    if (QWin* win = winOf(w))
        if (win->widget) {
            win->toShow = QRegion();
            win->widget->repaint();
        }
}
PWnd qbFocus() { return wndOf(QApplication::focusWidget()); }
void qbSetFocus(PWnd w)
{
    if (QWin* win = winOf(w))
        if (win->widget)
            win->widget->setFocus();
}
void qbMdiActivate(PWnd child)
{
    QWin* win = winOf(child);
    if (win && win->sub && g->mdi) {
        g->mdi->setActiveSubWindow(win->sub);
        win->widget->setFocus();
    }
}
PWnd qbMdiActive() { return g->mdiActive; }
// Places the windows of an arrangement (see platMdiPlace).
void placeSubWindows(int32_t how)
{
    if (!g || !g->mdi)
        return;
    // Bottom to top: the cascade puts the active window last, on top; the
    // tilings take it first.
    QList<QMdiSubWindow*> list;
    for (QMdiSubWindow* sub : g->mdi->subWindowList(QMdiArea::StackingOrder))
        if (sub->isVisible() && !sub->isMinimized() && !sub->isMaximized() && wndOf(sub->widget()))
            list.append(sub);
    if (list.isEmpty())
        return;
    if (how != PMDI_CASCADE)
        std::reverse(list.begin(), list.end());
    QStyle* style = list.first()->style();
    int step = style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, list.first()) +
               style->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, list.first());
    QRect vp = g->mdi->viewport()->rect();
    PRect area{0, 0, vp.width(), vp.height()};
    int n = (int)list.size();
    for (int i = 0; i < n; ++i) {
        PRect r = platMdiPlace(how, area, n, i, step);
        list[i]->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
        if (how == PMDI_CASCADE)
            list[i]->raise();
    }
}

void qbMdiArrange(int32_t how)
{
    if (!g->mdi || how == PMDI_ICONS)
        return;   // minimised windows stay on their line at the bottom
    // Leaving the maximised state, the area puts its other windows back at
    // their old places with events of its own: the windows are placed
    // after those.
    bool restored = false;
    if (QMdiSubWindow* active = g->mdi->activeSubWindow(); active && active->isMaximized()) {
        active->showNormal();
        restored = true;
    }
    for (QMdiSubWindow* sub : g->mdi->subWindowList())
        if (sub->isMaximized()) {
            sub->showNormal();
            restored = true;
        }
    if (restored)
        QMetaObject::invokeMethod(g->mdi, [how] { placeSubWindows(how); }, Qt::QueuedConnection);
    else
        placeSubWindows(how);
}

// ---- messages, timers, sockets ----

bool qbPost(PWnd w, uint32_t msg, PWParam wp, PLParam lp)
{
    if (!winOf(w))
        return false;
    evPost(g->ev, w, msg, wp, lp);
    wake();
    return true;
}
PResult qbSend(PWnd w, uint32_t msg, PWParam wp, PLParam lp) { return callProc(w, msg, wp, lp); }

int qbPump(int timeoutMs)
{
    if (g->ev.quitting)
        return -1;
    long before = g->dispatched;
    syncSockets();   // data read outside a handler lets a held socket report again
    if (timeoutMs != 0 && g->ev.queue.empty()) {
        QEventLoop loop;
        QEventLoop* outer = g->waitLoop;
        g->waitLoop = &loop;
        QTimer limit;
        if (timeoutMs > 0) {
            limit.setSingleShot(true);
            QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
            limit.start(timeoutMs);
        }
        NestedWait wait;
        loop.exec();
        g->waitLoop = outer;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (g->ev.quitting)
        return -1;
    return (int)(g->dispatched - before);
}
// Socket readiness is looked for directly, not through the event loop,
// so that no Qt event (and no window procedure) runs meanwhile.
int qbPeek(int timeoutMs)
{
    if (g->ev.quitting)
        return -1;
    int waiting = evPeek(g->ev, timeoutMs);
    syncSockets();
    rearmTimer();
    if (waiting > 0)
        wake();
    return waiting;
}
void qbQuit(int code)
{
    g->ev.quitting = true;
    g->ev.quitCode = code;
    if (g->waitLoop)
        g->waitLoop->quit();
}
bool qbQuitting() { return g->ev.quitting; }
int qbQuitCode() { return g->ev.quitCode; }

uintptr_t qbSetTimer(PWnd w, uintptr_t id, uint32_t ms)
{
    if (!winOf(w))
        return 0;
    uintptr_t r = evSetTimer(g->ev, w, id, ms);
    rearmTimer();
    return r;
}
bool qbKillTimer(PWnd w, uintptr_t id)
{
    bool r = evKillTimer(g->ev, w, id);
    rearmTimer();
    return r;
}
int qbAsyncSelect(int fd, PWnd w, uint32_t msg, uint32_t events)
{
    if (events && w && !winOf(w))
        return -1;
    int r = evAsyncSelect(g->ev, fd, w, msg, events);
    syncSockets();
    wake();
    return r;
}
void qbSocketReceived(int fd) { evReceived(g->ev, fd); }
void qbSocketWouldBlock(int fd)
{
    evWouldBlock(g->ev, fd);
    syncSockets();
}

// ---- menus, dialogs, clipboard ----

QString fromBytes(const char* text)
{
    QString s;
    for (const char* p = text ? text : ""; *p; ++p)
        s.append(fromCp1252((uint8_t)*p));
    return s;
}

// length bytes, NULs included (clipboard texts).
QString fromBytes(const char* text, int length)
{
    QString s;
    for (int i = 0; text && i < length; ++i)
        s.append(fromCp1252((uint8_t)text[i]));
    return s;
}

void toBytes(const QString& s, char* out, int size)
{
    int n = 0;
    for (QChar c : s) {
        if (n + 1 >= size)
            break;
        int b = toCp1252(c);
        out[n++] = (char)(b > 0 ? b : '?');
    }
    if (size > 0)
        out[n] = 0;
}

void qbSetMenu(PWnd frame, const PMenuItem* items, int32_t count)
{
    if (!g->frame)
        return;
    QMenuBar* bar = g->frame->menuBar();
    bar->clear();
    g->menuActions.clear();
    QMenu* top = nullptr;
    QMenu* sub = nullptr;
    for (int i = 0; i < count; ++i) {
        const PMenuItem& m = items[i];
        QString text = fromBytes(m.text);   // "\t" before the accelerator text, as Qt reads it too
        if (m.depth == 0) {
            top = bar->addMenu(text);
            sub = nullptr;
            QObject::connect(top, &QMenu::aboutToHide, [] {
                QMetaObject::invokeMethod(g->frame, [] { keysBackFromMenu(); }, Qt::QueuedConnection);
            });
            continue;
        }
        QMenu* parent = m.depth == 2 && sub ? sub : top;
        if (!parent)
            continue;
        if (!m.text) {
            parent->addSeparator();
            continue;
        }
        if (m.flags & PMF_POPUP) {
            sub = parent->addMenu(text);
            continue;
        }
        QAction* a = parent->addAction(text);
        a->setEnabled(!(m.flags & PMF_GRAYED));
        a->setCheckable(m.flags & (PMF_CHECKABLE | PMF_CHECKED));
        a->setChecked(m.flags & PMF_CHECKED);
        a->setData(m.id);
        int32_t id = m.id;
        // The check mark is the logic's to set (menuState): Qt's own toggle
        // is taken back.
        QObject::connect(a, &QAction::triggered, [a, frame, id](bool checked) {
            if (a->isCheckable())
                a->setChecked(!checked);
            qbPost(frame, PM_COMMAND, (PWParam)id, 0);
        });
        g->menuActions[id] = a;
    }
}

void qbMenuState(PWnd, int32_t id, uint32_t flags)
{
    auto it = g->menuActions.find(id);
    if (it == g->menuActions.end())
        return;
    it->second->setEnabled(!(flags & PMF_GRAYED));
    if (flags & PMF_CHECKED)
        it->second->setCheckable(true);
    it->second->setChecked(flags & PMF_CHECKED);
}

int qbPopupMenu(PWnd owner, const PMenuItem* items, int32_t count, PPoint at)
{
    QWin* win = winOf(owner);
    if (!win || !win->widget || !items || count <= 0)
        return -1;
    // No parent: the owner may be destroyed while the menu runs.
    QMenu menu;
    for (int i = 0; i < count; ++i) {
        const PMenuItem& m = items[i];
        if (!m.text) {
            menu.addSeparator();
            continue;
        }
        QAction* a = menu.addAction(fromBytes(m.text));
        a->setEnabled(!(m.flags & PMF_GRAYED));
        if (m.flags & PMF_CHECKED) {
            a->setCheckable(true);
            a->setChecked(true);
        }
        int32_t id = m.id;
        a->setData(id);   // the test helpers find items by id
        QObject::connect(a, &QAction::hovered, [owner, id] { qbSend(owner, PM_MENUSELECT, (PWParam)id, 0); });
        QObject::connect(a, &QAction::triggered, [owner, id] { qbPost(owner, PM_COMMAND, (PWParam)id, 0); });
    }
    {
        NestedWait wait;
        menu.exec(win->widget->mapToGlobal(QPoint(at.x, at.y)));
    }
    if (winOf(owner))
        callProc(owner, PM_EXITMENULOOP, 0, 0);
    return 0;
}

// A colour sample label: text colour in value, background in itemCount.
void paintSample(QLabel* l, const PDlgControl& c)
{
    const QColor fg = qcolor((PRgb)c.value), bg = qcolor((PRgb)c.itemCount);
    l->setStyleSheet(QString("QLabel { color: %1; background-color: %2; padding: 6px; }").arg(fg.name(), bg.name()));
}

// A modal dialog of controls (PDlgForm). Controls flagged PDC_NOTIFY call
// the form's notify while it is open; afterwards the widgets show the
// controls as notify left them.
struct FormDialog {
    PDlgForm* form;
    QDialog* dlg;
    std::vector<QWidget*> widgets;
    std::vector<QButtonGroup*> groups;   // Radio controls

    void copyOut()
    {
        for (int i = 0; i < form->count; ++i) {
            PDlgControl& c = form->controls[i];
            QWidget* w = widgets[(size_t)i];
            if (auto* e = qobject_cast<QLineEdit*>(w))
                toBytes(e->text(), c.text, c.textSize);
            else if (auto* cb = qobject_cast<QComboBox*>(w)) {
                c.value = cb->currentIndex();
                if (c.text)
                    toBytes(cb->currentText(), c.text, c.textSize);
            } else if (auto* l = qobject_cast<QListWidget*>(w))
                c.value = l->currentRow();
            else if (auto* ch = qobject_cast<QCheckBox*>(w))
                c.value = ch->isChecked() ? 1 : 0;
            else if (QButtonGroup* g = groups[(size_t)i])
                c.value = g->checkedId();
        }
    }

    void refresh()
    {
        for (int i = 0; i < form->count; ++i) {
            const PDlgControl& c = form->controls[i];
            QWidget* w = widgets[(size_t)i];
            if (!w)
                continue;
            QSignalBlocker block(w);
            w->setEnabled(!(c.flags & PDC_DISABLED));
            if (auto* e = qobject_cast<QLineEdit*>(w)) {
                if (c.text && e->text() != fromBytes(c.text))
                    e->setText(fromBytes(c.text));
            } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
                cb->setCurrentIndex(c.value >= 0 && c.value < cb->count() ? c.value : -1);
                if (c.text)
                    cb->setEditText(fromBytes(c.text));
            } else if (auto* l = qobject_cast<QListWidget*>(w)) {
                bool same = l->count() == c.itemCount;
                for (int k = 0; same && k < c.itemCount; ++k)
                    same = l->item(k)->text() == fromBytes(c.items[k]);
                if (!same) {
                    l->clear();
                    for (int k = 0; k < c.itemCount; ++k)
                        l->addItem(fromBytes(c.items[k]));
                }
                l->setCurrentRow(c.value >= 0 && c.value < c.itemCount ? c.value : -1);
            } else if (auto* ch = qobject_cast<QCheckBox*>(w)) {
                ch->setChecked(c.value != 0);
            } else if (auto* sample = qobject_cast<QLabel*>(w); sample && (c.flags & PDC_SAMPLE)) {
                paintSample(sample, c);
            } else if (QButtonGroup* g = groups[(size_t)i]) {
                QSignalBlocker blockGroup(g);
                g->setExclusive(false);
                for (QAbstractButton* b : g->buttons())
                    b->setChecked(g->id(b) == c.value);
                g->setExclusive(true);
            }
        }
    }

    void run(int32_t id)
    {
        copyOut();
        int32_t r = form->notify(form, id);
        if (r != 0)
            dlg->done(r);
        else
            refresh();
    }
};

int32_t qbDialog(PWnd, PDlgForm* dialog)
{
    QDialog dlg(stackParent());
    dlg.setWindowTitle(fromBytes(dialog->title));
    auto* outer = new QVBoxLayout(&dlg);
    auto* form = new QFormLayout;
    auto* buttons = new QHBoxLayout;
    outer->addLayout(form);
    outer->addLayout(buttons);
    FormDialog fd{dialog, &dlg, std::vector<QWidget*>((size_t)dialog->count, nullptr),
                  std::vector<QButtonGroup*>((size_t)dialog->count, nullptr)};
    QWidget* focus = nullptr;
    // Buttons after the last other control make the bottom row; those among
    // the controls stand in rows of their own, beside their neighbours.
    int lastField = -1;
    for (int i = 0; i < dialog->count; ++i)
        if (dialog->controls[i].kind != PCtlKind::Button)
            lastField = i;
    QHBoxLayout* inlineRow = nullptr;
    // Check boxes in a run stand two to a row, in columns, so a dialog of
    // many options still fits a small screen.
    QGridLayout* checkGrid = nullptr;
    int checksInGrid = 0;
    for (int i = 0; i < dialog->count; ++i) {
        PDlgControl& c = dialog->controls[i];
        QString label = fromBytes(c.label);
        const int32_t id = c.id;
        const bool notify = dialog->notify && (c.flags & PDC_NOTIFY);
        switch (c.kind) {
        case PCtlKind::Label:
        case PCtlKind::Text: {
            auto* l = new QLabel(label);
            if (c.kind == PCtlKind::Label && (c.flags & PDC_SAMPLE)) {
                // The text in the colours it stands for, in a fixed-pitch font;
                // a notify step may change them.
                paintSample(l, c);
                l->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
                l->setAlignment(Qt::AlignCenter);
                fd.widgets[(size_t)i] = l;
            }
            form->addRow(l);
            break;
        }
        case PCtlKind::Edit:
        case PCtlKind::Password: {
            auto* e = new QLineEdit(fromBytes(c.text));
            if (c.kind == PCtlKind::Password)
                e->setEchoMode(QLineEdit::Password);
            if (c.textSize > 1)
                e->setMaxLength(c.textSize - 1);
            // Typed text only: what notify puts there says nothing.
            if (notify)
                QObject::connect(e, &QLineEdit::textEdited, &dlg, [&fd, id] { fd.run(id); });
            form->addRow(label, e);
            fd.widgets[(size_t)i] = e;
            break;
        }
        case PCtlKind::Combo: {
            auto* cb = new QComboBox;
            cb->setEditable(c.text != nullptr);
            for (int k = 0; k < c.itemCount; ++k)
                cb->addItem(fromBytes(c.items[k]));
            if (c.value >= 0 && c.value < c.itemCount)
                cb->setCurrentIndex(c.value);
            if (c.text)
                cb->setEditText(fromBytes(c.text));
            if (notify)
                QObject::connect(cb, &QComboBox::activated, &dlg, [&fd, id] { fd.run(id); });
            form->addRow(label, cb);
            fd.widgets[(size_t)i] = cb;
            break;
        }
        case PCtlKind::List: {
            auto* l = new QListWidget;
            for (int k = 0; k < c.itemCount; ++k)
                l->addItem(fromBytes(c.items[k]));
            if (c.value >= 0 && c.value < c.itemCount)
                l->setCurrentRow(c.value);
            if (notify)
                QObject::connect(l, &QListWidget::currentRowChanged, &dlg, [&fd, id] { fd.run(id); });
            form->addRow(label, l);
            fd.widgets[(size_t)i] = l;
            break;
        }
        case PCtlKind::Check: {
            auto* cb = new QCheckBox(label);
            cb->setChecked(c.value != 0);
            if (notify)
                QObject::connect(cb, &QCheckBox::clicked, &dlg, [&fd, id] { fd.run(id); });
            if (!checkGrid) {
                checkGrid = new QGridLayout;
                checkGrid->setContentsMargins(0, 0, 0, 0);
                form->addRow(checkGrid);
                checksInGrid = 0;
            }
            checkGrid->addWidget(cb, checksInGrid / 2, checksInGrid % 2);
            ++checksInGrid;
            fd.widgets[(size_t)i] = cb;
            break;
        }
        case PCtlKind::Radio: {
            auto* box = new QWidget;
            auto* row = new QHBoxLayout(box);
            row->setContentsMargins(0, 0, 0, 0);
            auto* group = new QButtonGroup(box);
            for (int k = 0; k < c.itemCount; ++k) {
                auto* rb = new QRadioButton(fromBytes(c.items[k]));
                group->addButton(rb, k);
                rb->setChecked(k == c.value);
                row->addWidget(rb);
            }
            if (notify)
                QObject::connect(group, &QButtonGroup::idClicked, &dlg, [&fd, id] { fd.run(id); });
            form->addRow(label, box);
            fd.widgets[(size_t)i] = box;
            fd.groups[(size_t)i] = group;
            break;
        }
        case PCtlKind::Button: {
            auto* b = new QPushButton(label);
            if (notify)
                QObject::connect(b, &QPushButton::clicked, &dlg, [&fd, id] { fd.run(id); });
            else
                QObject::connect(b, &QPushButton::clicked, &dlg, [&dlg, id] { dlg.done(id); });
            if (id == PID_OK)
                b->setDefault(true);
            if (i < lastField) {
                if (!inlineRow) {
                    inlineRow = new QHBoxLayout;
                    form->addRow(inlineRow);
                }
                inlineRow->addWidget(b);
            } else {
                buttons->addWidget(b);
            }
            fd.widgets[(size_t)i] = b;
            break;
        }
        }
        if (c.kind != PCtlKind::Button)
            inlineRow = nullptr;
        if (c.kind != PCtlKind::Check)
            checkGrid = nullptr;
        if (QWidget* w = fd.widgets[(size_t)i]) {
            w->setEnabled(!(c.flags & PDC_DISABLED));
            if ((c.flags & PDC_FOCUS) && !focus)
                focus = w;
        }
    }
    if (focus)
        focus->setFocus();
    int result;
    {
        NestedWait wait;
        result = dlg.exec();
    }
    if (result == QDialog::Rejected)
        return PID_CANCEL;
    fd.copyOut();
    return result;
}

int qbFileDialog(PWnd, uint32_t mode, const char* title, const char* filter, char* path, int size)
{
    QString t = fromBytes(title), f = fromBytes(filter), start = QString::fromLocal8Bit(path);
    QString chosen = mode == PFD_SAVE ? QFileDialog::getSaveFileName(g->frame, t, start, f)
                                      : QFileDialog::getOpenFileName(g->frame, t, start, f);
    if (chosen.isEmpty() || size <= 0)
        return 0;
    QByteArray b = chosen.toLocal8Bit();
    int n = std::min<int>((int)b.size(), size - 1);
    memcpy(path, b.constData(), (size_t)n);
    path[n] = 0;
    return n;
}

bool qbChooseColor(PWnd, PRgb* color)
{
    QColor c = QColorDialog::getColor(qcolor(*color), g->frame);
    if (!c.isValid())
        return false;
    *color = platRgb(c.red(), c.green(), c.blue());
    return true;
}

bool qbChooseFixedFont(PWnd, char* family, int32_t familySize, int32_t* size)
{
    bool ok = false;
    // The dialog speaks points; sessions size their font by its cell height.
    const int cell = size && *size > 0 ? *size : 12;
    // The family the desktop gives for the one asked ("Courier New" is
    // often Liberation Mono), so the dialog shows the font sessions use.
    QFont asked(fromBytes(family));
    asked.setStyleHint(QFont::TypeWriter);
    asked.setFixedPitch(true);
    QFont start(QFontInfo(asked).family());
    start.setPixelSize(cell);
    while (start.pixelSize() > 1 && QFontMetrics(start).height() > cell)
        start.setPixelSize(start.pixelSize() - 1);
    start.setPointSize(std::max(1, (int)std::lround(QFontInfo(start).pointSizeF())));
    QFont f = QFontDialog::getFont(&ok, start, g->frame, QString(), QFontDialog::MonospacedFonts);
    if (!ok || !family || familySize <= 0)
        return false;
    toBytes(f.family(), family, familySize);
    if (size)
        *size = QFontMetrics(f).height();
    return true;
}

int qbClipboardGet(char* out, int size)
{
    toBytes(QGuiApplication::clipboard()->text(), out, size);
    return size > 0 ? (int)strlen(out) : 0;
}

bool qbClipboardSet(const char* text, int length)
{
    QGuiApplication::clipboard()->setText(fromBytes(text, length));
    return true;
}

// ---- the primary selection ----

// Window systems without one (offscreen, Wayland without the protocol)
// still let the program paste what it marked last.
QString& ownSelection()
{
    static QString text;
    return text;
}

int qbSelectionGet(char* out, int size)
{
    QClipboard* c = QGuiApplication::clipboard();
    toBytes(c->supportsSelection() ? c->text(QClipboard::Selection) : ownSelection(), out, size);
    return size > 0 ? (int)strlen(out) : 0;
}

bool qbSelectionSet(const char* text, int length)
{
    const QString s = fromBytes(text, length);
    QClipboard* c = QGuiApplication::clipboard();
    if (c->supportsSelection())
        c->setText(s, QClipboard::Selection);
    else
        ownSelection() = s;
    return true;
}

int32_t qbKeyState(int32_t vk)
{
    Qt::KeyboardModifiers mods = g->eventModsSet ? g->eventMods : QGuiApplication::queryKeyboardModifiers();
    switch (vk) {
    case PVK_SHIFT: return (mods & Qt::ShiftModifier) ? PKS_DOWN : 0;
    case PVK_CONTROL: return (mods & Qt::ControlModifier) ? PKS_DOWN : 0;
    case PVK_MENU: return (mods & Qt::AltModifier) ? PKS_DOWN : 0;
    case PVK_NUMLOCK: return PKS_TOGGLED;   // Qt cannot tell; keypads usually have it on
    default: break;
    }
    auto it = g->keysDown.find(vk);
    return it != g->keysDown.end() && it->second ? PKS_DOWN : 0;
}

void qbSetScrollBar(PWnd w, int32_t max, int32_t pos, int32_t page)
{
    QWin* win = winOf(w);
    auto* v = win ? dynamic_cast<View*>(win->widget.data()) : nullptr;
    if (!v || !v->bar)
        return;
    QSignalBlocker quiet(v->bar);
    v->bar->setRange(0, std::max(0, max));
    v->bar->setPageStep(std::max(1, page));
    v->bar->setValue(pos);
    v->bar->setEnabled(max > 0);
}

int32_t qbMessageBox(PWnd, const char* text, const char* caption, uint32_t flags)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (flags & 0xF0) {
    case PMB_ICONERROR: icon = QMessageBox::Critical; break;
    case PMB_ICONQUESTION: icon = QMessageBox::Question; break;
    case PMB_ICONWARNING: icon = QMessageBox::Warning; break;
    case PMB_ICONINFO: icon = QMessageBox::Information; break;
    default: break;
    }
    struct Set {
        uint32_t kind;
        QMessageBox::StandardButtons buttons;
    };
    static const Set kSets[] = {
        {PMB_OK, QMessageBox::Ok},
        {PMB_OKCANCEL, QMessageBox::Ok | QMessageBox::Cancel},
        {PMB_ABORTRETRYIGNORE, QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore},
        {PMB_YESNOCANCEL, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel},
        {PMB_YESNO, QMessageBox::Yes | QMessageBox::No},
        {PMB_RETRYCANCEL, QMessageBox::Retry | QMessageBox::Cancel},
    };
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    for (const Set& s : kSets)
        if (s.kind == (flags & 0x0F))
            buttons = s.buttons;
    QMessageBox box(icon, QString::fromLatin1(caption ? caption : ""), QString::fromLatin1(text ? text : ""), buttons,
                    stackParent());
    int answer;
    {
        NestedWait wait;
        answer = box.exec();
    }
    switch (answer) {
    case QMessageBox::Ok: return PID_OK;
    case QMessageBox::Cancel: return PID_CANCEL;
    case QMessageBox::Abort: return PID_ABORT;
    case QMessageBox::Retry: return PID_RETRY;
    case QMessageBox::Ignore: return PID_IGNORE;
    case QMessageBox::Yes: return PID_YES;
    case QMessageBox::No: return PID_NO;
    default: return PID_CANCEL;
    }
}

void qbBeep(int32_t) { QApplication::beep(); }

// ---- drawing ----

PDC qbGetDC(PWnd w)
{
    QWin* win = winOf(w);
    if (!win || !win->widget)
        return 0;
    resizeImage(*win, win->widget);
    if (win->image.isNull())
        win->image = QImage(QSize(1, 1), QImage::Format_RGB32);
    PDC dc = g->nextDc++;
    Dc& d = g->dcs[dc];
    d.wnd = w;
    d.painter = std::make_unique<QPainter>(&win->image);
    return dc;
}
void qbReleaseDC(PWnd, PDC dc)
{
    auto it = g->dcs.find(dc);
    if (it == g->dcs.end())
        return;
    PWnd w = it->second.wnd;
    const QRect drawn = it->second.drawn;
    it->second.painter->end();
    g->dcs.erase(it);
    // Only what was drawn is shown again: a whole window copied for each
    // field or caret a host changes costs megabytes a message.
    if (!drawn.isEmpty())
        showArea(w, drawn);
}
Dc* dcOf(PDC dc)
{
    auto it = g->dcs.find(dc);
    return it == g->dcs.end() ? nullptr : &it->second;
}
PFont qbCreateFont(const char* face, int32_t size, uint32_t flags)
{
    QFont f(QString::fromLatin1(face ? face : "Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setBold(flags & PFONT_BOLD);
    f.setItalic(flags & PFONT_ITALIC);
    f.setUnderline(flags & PFONT_UNDERLINE);
    // The size is the cell height in pixels: take the largest pixel size
    // whose line height fits it.
    int px = std::max(1, size);
    f.setPixelSize(px);
    while (px > 1 && QFontMetrics(f).height() > size)
        f.setPixelSize(--px);
    QFontMetrics fm(f);
    PFontMetrics m{std::max(1, fm.horizontalAdvance(QLatin1Char('M'))), fm.height() + std::max(0, fm.leading()),
                   fm.ascent(), std::max(0, fm.leading())};
    PFont id = g->nextFont++;
    FontRec& rec = g->fonts[id] = FontRec{f, m, QRawFont::fromFont(f), {}};
    if (rec.raw.isValid())
        for (int b = 0; b < 256; ++b) {
            QList<quint32> idx = rec.raw.glyphIndexesForString(QString(fromCp1252((uint8_t)b)));
            rec.glyphs[(size_t)b] = idx.isEmpty() ? 0 : idx.first();
        }
    return id;
}
void qbDeleteFont(PFont f) { g->fonts.erase(f); }
PFontMetrics qbFontMetrics(PFont f)
{
    auto it = g->fonts.find(f);
    return it == g->fonts.end() ? PFontMetrics{8, 16, 13, 0} : it->second.metrics;
}
void qbSelectFont(PDC dc, PFont f)
{
    if (Dc* d = dcOf(dc))
        d->font = f;
}
void qbSetTextColor(PDC dc, PRgb c)
{
    if (Dc* d = dcOf(dc))
        d->text = c;
}
void qbSetBkColor(PDC dc, PRgb c)
{
    if (Dc* d = dcOf(dc))
        d->bk = c;
}
void qbTextOut(PDC dc, int32_t x, int32_t y, const uint8_t* bytes, int32_t count)
{
    Dc* d = dcOf(dc);
    if (!d || count <= 0)
        return;
    auto it = g->fonts.find(d->font);
    PFontMetrics m = qbFontMetrics(d->font);
    // Opaque text, as the terminal draws it: the cells' background first.
    const QRect cells(x, y, m.width * count, m.height);
    d->painter->fillRect(cells, qcolor(d->bk));
    // A glyph may reach a little past its cell (italics, wide letters).
    d->drawn |= cells.adjusted(-m.width, -1, m.width, 1);
    d->painter->setPen(qcolor(d->text));
    if (it != g->fonts.end() && it->second.raw.isValid()) {
        // One glyph per cell at the cell's position, looked up once per font:
        // no text shaping, which a terminal repainting whole screens cannot
        // afford.
        const FontRec& f = it->second;
        QList<quint32> glyphs;
        QList<QPointF> positions;
        glyphs.reserve(count);
        positions.reserve(count);
        for (int i = 0; i < count; ++i) {
            quint32 glyph = f.glyphs[bytes[i]];
            if (glyph == 0 || bytes[i] == ' ')
                continue;
            glyphs.append(glyph);
            positions.append(QPointF(x + i * m.width, y + m.ascent));
        }
        if (glyphs.isEmpty())
            return;
        QGlyphRun run;
        run.setRawFont(f.raw);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        d->painter->drawGlyphRun(QPointF(0, 0), run);
        return;
    }
    d->painter->setFont(it == g->fonts.end() ? QFont("Courier New") : it->second.font);
    for (int i = 0; i < count; ++i)   // one cell per character, whatever the font's advance
        d->painter->drawText(QPoint(x + i * m.width, y + m.ascent), QString(fromCp1252(bytes[i])));
}
void qbFillRect(PDC dc, PRect r, PRgb c)
{
    if (Dc* d = dcOf(dc)) {
        const QRect area(r.left, r.top, r.right - r.left, r.bottom - r.top);
        d->painter->fillRect(area, qcolor(c));
        d->drawn |= area;
    }
}
PPen qbCreatePen(int32_t style, int32_t width, PRgb c)
{
    QPen pen(qcolor(c));
    pen.setWidth(std::max(1, width));
    pen.setStyle(style == PPEN_DOT ? Qt::DotLine : Qt::SolidLine);
    pen.setCapStyle(Qt::FlatCap);
    PPen id = g->nextPen++;
    g->pens[id] = pen;
    return id;
}
void qbDeletePen(PPen p) { g->pens.erase(p); }
void qbPolyline(PDC dc, PPen pen, const PPoint* pts, int32_t n)
{
    Dc* d = dcOf(dc);
    auto it = g->pens.find(pen);
    if (!d || it == g->pens.end() || n < 2)
        return;
    QRect box(QPoint(pts[0].x, pts[0].y), QSize(1, 1));
    for (int i = 1; i < n; ++i)
        box |= QRect(QPoint(pts[i].x, pts[i].y), QSize(1, 1));
    const int reach = it->second.width() / 2 + 1;
    d->drawn |= box.adjusted(-reach, -reach, reach, reach);
    d->painter->setPen(it->second);
    if (it->second.width() <= 1 && it->second.style() == Qt::SolidLine) {
        // Thin solid lines are stepped here, as Windows steps them: every
        // segment from its start point up to, not including, its end point
        // (Qt's own rasteriser leaves out the start of a segment that runs
        // right to left or bottom to top instead).
        QColor color = it->second.color();
        for (int i = 0; i + 1 < n; ++i) {
            int x = pts[i].x, y = pts[i].y, x1 = pts[i + 1].x, y1 = pts[i + 1].y;
            int dx = std::abs(x1 - x), dy = -std::abs(y1 - y), sx = x < x1 ? 1 : -1, sy = y < y1 ? 1 : -1;
            int err = dx + dy;
            while (x != x1 || y != y1) {
                d->painter->fillRect(QRect(x, y, 1, 1), color);
                int e2 = 2 * err;
                if (e2 >= dy) {
                    err += dy;
                    x += sx;
                }
                if (e2 <= dx) {
                    err += dx;
                    y += sy;
                }
            }
        }
        return;
    }
    // A flat-capped segment stops short of its end point, so the last point
    // of the polyline is not drawn, as on Windows, and corners are drawn once.
    for (int i = 0; i + 1 < n; ++i)
        d->painter->drawLine(QPoint(pts[i].x, pts[i].y), QPoint(pts[i + 1].x, pts[i + 1].y));
}
PRgb qbNearestColor(PDC, PRgb c) { return c; }

// ---- caret ----

// Where the caret is drawn (or was, before a change) is shown again.
void updateCaret()
{
    const Caret& c = g->caret;
    showArea(c.wnd, QRect(c.x, c.y, std::max(c.w, 1), std::max(c.h, 1)));
}
bool qbCreateCaret(PWnd w, int32_t width, int32_t height)
{
    updateCaret();
    g->caret = Caret{w, width, height, 0, 0, false};
    return winOf(w) != nullptr;
}
void qbDestroyCaret()
{
    updateCaret();
    g->caret = Caret{};
}
// A host sets the caret for each message it sends; only a change of what
// is drawn is shown.
void qbSetCaretPos(int32_t x, int32_t y)
{
    Caret& c = g->caret;
    if (c.x == x && c.y == y)
        return;
    if (c.visible)
        updateCaret();
    c.x = x;
    c.y = y;
    if (c.visible)
        updateCaret();
}
void qbShowCaret(PWnd w)
{
    if (g->caret.wnd == w && !g->caret.visible) {
        g->caret.visible = true;
        updateCaret();
    }
}
void qbHideCaret(PWnd w)
{
    if (g->caret.wnd == w && g->caret.visible) {
        g->caret.visible = false;
        updateCaret();
    }
}

bool qbUserPresent() { return true; }

// ---- modeless dialogs ----

// A modeless dialog: its controls by id. Return presses button 1 (the
// default button), Escape and the window's close button press button 2;
// the logic destroys the dialog when it is done with it.
class ModelessDialog : public QDialog {
public:
    explicit ModelessDialog(QWidget* parent) : QDialog(parent) {}
    void reject() override { deliverInput(wnd, PM_COMMAND, (PWParam)PID_CANCEL, 0); }
    void closeEvent(QCloseEvent* e) override
    {
        e->ignore();
        QWin* win = winOf(wnd);
        if (win && !win->destroying)
            reject();
    }
    PWnd wnd = 0;
    std::map<int32_t, QPointer<QWidget>> controls;
};

// Keys with Ctrl held in a control are offered to the dialog first
// (PM_GETDLGCODE); what it takes the control never sees.
class CtrlKeyFilter : public QObject {
public:
    CtrlKeyFilter(PWnd dlg, QObject* parent) : QObject(parent), wnd(dlg) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() != QEvent::KeyPress && e->type() != QEvent::ShortcutOverride)
            return false;
        auto* k = static_cast<QKeyEvent*>(e);
        if (!(k->modifiers() & Qt::ControlModifier))
            return false;
        int32_t vk = 0;
        bool extended = false;
        if (k->key() == Qt::Key_Backtab)
            vk = PVK_TAB;
        else if (!virtualKey(k, &vk, &extended))
            return false;
        uint32_t mods = PDK_CTRL | ((k->modifiers() & Qt::ShiftModifier) || k->key() == Qt::Key_Backtab ? PDK_SHIFT : 0);
        if (e->type() == QEvent::ShortcutOverride) {
            // Keep the key from shortcuts so it arrives here as a key press.
            if (vk == PVK_TAB)
                e->accept();
            return false;
        }
        QWin* win = winOf(wnd);
        if (!win || win->destroying)
            return false;
        bool took = callProc(wnd, PM_GETDLGCODE, (PWParam)vk, (PLParam)mods) != 0;
        noteActivity();
        return took;
    }
    PWnd wnd;
};

ModelessDialog* modelessOf(PWnd d)
{
    QWin* win = winOf(d);
    return win && win->kind == PWndKind::Dialog ? dynamic_cast<ModelessDialog*>(win->widget.data()) : nullptr;
}
QWidget* modelessCtl(PWnd d, int32_t id)
{
    ModelessDialog* m = modelessOf(d);
    if (!m)
        return nullptr;
    auto it = m->controls.find(id);
    return it == m->controls.end() ? nullptr : it->second.data();
}

PWnd qbDialogOpen(PWnd owner, const PDlgForm* form, PWndProc proc, intptr_t userWord)
{
    if (!winOf(owner) || !form)
        return 0;
    PWnd w = g->next++;
    auto* dlg = new ModelessDialog(g->frame);
    dlg->wnd = w;
    dlg->setModal(false);
    dlg->setWindowTitle(fromBytes(form->title));
    auto* outer = new QVBoxLayout(dlg);
    auto* buttons = new QHBoxLayout;
    auto* keys = new CtrlKeyFilter(w, dlg);
    QWidget* first = nullptr;
    for (int i = 0; i < form->count && form->controls; ++i) {
        const PDlgControl& c = form->controls[i];
        QWidget* made = nullptr;
        switch (c.kind) {
        case PCtlKind::Label:
            made = new QLabel(fromBytes(c.text ? c.text : c.label));
            static_cast<QLabel*>(made)->setWordWrap(true);
            outer->addWidget(made);
            break;
        case PCtlKind::Text: {
            auto* t = new QPlainTextEdit(fromBytes(c.text));
            t->setReadOnly(true);
            t->setLineWrapMode(QPlainTextEdit::NoWrap);
            outer->addWidget(t);
            made = t;
            break;
        }
        case PCtlKind::Edit:
        case PCtlKind::Password: {
            auto* e = new QLineEdit(fromBytes(c.text));
            if (c.kind == PCtlKind::Password)
                e->setEchoMode(QLineEdit::Password);
            if (c.textSize > 1)
                e->setMaxLength(c.textSize - 1);
            outer->addWidget(e);
            made = e;
            break;
        }
        case PCtlKind::List:
        case PCtlKind::Combo: {
            auto* l = new QListWidget;
            for (int k = 0; k < c.itemCount && c.items; ++k)
                l->addItem(fromBytes(c.items[k]));
            int32_t id = c.id;
            QObject::connect(l, &QListWidget::itemDoubleClicked, dlg, [w, id] {
                deliverInput(w, PM_COMMAND, (PWParam)((uint32_t)id | (PDN_DBLCLK << 16)), 0);
            });
            outer->addWidget(l);
            made = l;
            break;
        }
        case PCtlKind::Check: {
            auto* cb = new QCheckBox(fromBytes(c.label));
            cb->setChecked(c.value != 0);
            outer->addWidget(cb);
            made = cb;
            break;
        }
        case PCtlKind::Button: {
            auto* b = new QPushButton(fromBytes(c.label));
            int32_t id = c.id;
            b->setAutoDefault(false);
            b->setDefault(id == PID_OK);
            QObject::connect(b, &QPushButton::clicked, dlg, [w, id] { deliverInput(w, PM_COMMAND, (PWParam)id, 0); });
            buttons->addWidget(b);
            made = b;
            break;
        }
        }
        if (!made)
            continue;
        made->installEventFilter(keys);
        dlg->controls[c.id] = made;
        if (!first && c.kind != PCtlKind::Label && c.kind != PCtlKind::Text)
            first = made;
    }
    outer->addLayout(buttons);
    QWin win;
    win.kind = PWndKind::Dialog;
    win.parent = owner;
    win.proc = proc;
    win.user = userWord;
    win.widget = dlg;
    g->byWidget[dlg] = w;
    g->wins[w] = win;
    if (callProc(w, PM_CREATE, 0, 0) < 0) {
        g->byWidget.erase(dlg);
        g->wins.erase(w);
        delete dlg;
        return 0;
    }
    dlg->show();
    if (first && !dlg->focusWidget())
        first->setFocus();
    return w;
}
int qbDlgItemText(PWnd d, int32_t id, char* out, int size)
{
    QWidget* c = modelessCtl(d, id);
    if (!c || !out || size <= 0)
        return -1;
    QString text;
    if (auto* e = qobject_cast<QLineEdit*>(c))
        text = e->text();
    else if (auto* l = qobject_cast<QLabel*>(c))
        text = l->text();
    else if (auto* t = qobject_cast<QPlainTextEdit*>(c))
        text = t->toPlainText();
    else if (auto* b = qobject_cast<QPushButton*>(c))
        text = b->text();
    toBytes(text, out, size);
    return (int)strlen(out);
}
void qbDlgSetItemText(PWnd d, int32_t id, const char* text)
{
    QWidget* c = modelessCtl(d, id);
    if (auto* e = qobject_cast<QLineEdit*>(c))
        e->setText(fromBytes(text));
    else if (auto* l = qobject_cast<QLabel*>(c))
        l->setText(fromBytes(text));
    else if (auto* t = qobject_cast<QPlainTextEdit*>(c))
        t->setPlainText(fromBytes(text));
    else if (auto* b = qobject_cast<QPushButton*>(c))
        b->setText(fromBytes(text));
}
void qbDlgFocusItem(PWnd d, int32_t id)
{
    if (QWidget* c = modelessCtl(d, id)) {
        c->setFocus();
        if (auto* b = qobject_cast<QPushButton*>(c))
            b->setDefault(true);
    }
}
int32_t qbDlgFocusedItem(PWnd d)
{
    ModelessDialog* m = modelessOf(d);
    if (!m)
        return 0;
    // The dialog's focus widget, whether or not its window is the active one.
    QWidget* f = m->focusWidget();
    for (auto& [id, c] : m->controls)
        if (c && c.data() == f)
            return id;
    return 0;
}
int qbListAdd(PWnd d, int32_t id, const char* text)
{
    auto* l = qobject_cast<QListWidget*>(modelessCtl(d, id));
    if (!l)
        return -1;
    l->addItem(fromBytes(text));
    return l->count() - 1;
}
void qbListSelect(PWnd d, int32_t id, int32_t index)
{
    if (auto* l = qobject_cast<QListWidget*>(modelessCtl(d, id)))
        l->setCurrentRow(index >= 0 && index < l->count() ? index : -1);
}
int32_t qbListSelected(PWnd d, int32_t id)
{
    auto* l = qobject_cast<QListWidget*>(modelessCtl(d, id));
    return l ? l->currentRow() : -1;
}
int qbListText(PWnd d, int32_t id, int32_t index, char* out, int size)
{
    auto* l = qobject_cast<QListWidget*>(modelessCtl(d, id));
    if (!l || index < 0 || index >= l->count() || !out || size <= 0)
        return -1;
    toBytes(l->item(index)->text(), out, size);
    return (int)strlen(out);
}
PFontMetrics qbFontMetrics(PFont f);
void qbListView(PWnd d, int32_t id, PFont font, int32_t lines, int32_t columns)
{
    auto* l = qobject_cast<QListWidget*>(modelessCtl(d, id));
    if (!l)
        return;
    auto f = g->fonts.find(font);
    PFontMetrics m{8, 16, 13, 0};
    if (f != g->fonts.end()) {
        l->setFont(f->second.font);
        m = f->second.metrics;
    }
    l->setUniformItemSizes(true);
    l->setSpacing(0);
    l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Every line one cell high, so the box holds exactly the lines asked for.
    for (int i = 0; i < l->count(); ++i)
        l->item(i)->setSizeHint(QSize(columns * m.width, m.height));
    const int frame = 2 * l->frameWidth();
    const int bar = l->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    l->setFixedSize(std::max(1, columns) * m.width + frame + bar, std::max(1, lines) * m.height + frame);
    if (ModelessDialog* dlg = modelessOf(d))
        dlg->adjustSize();
}
PFont qbCreateFont(const char* face, int32_t size, uint32_t flags);
void qbDeleteFont(PFont f);
PFont qbCreateCellFont(const char* face, int32_t width, int32_t height)
{
    // The largest size whose cell fits the height and, as near as the face
    // allows, the width.
    PFont id = qbCreateFont(face, height, 0);
    for (int32_t h = height; h > 2; --h) {
        PFontMetrics m = qbFontMetrics(id);
        if (m.width <= std::max(1, width) && m.height <= height)
            break;
        qbDeleteFont(id);
        id = qbCreateFont(face, h - 1, 0);
    }
    return id;
}

const PlatBackend qtBackend = {
    "qt",
    qbCreateWindow, qbDestroyWindow, qbIsWindow, qbParent, qbSetUserWord, qbUserWord, qbSetTitle, qbTitle, qbShow,
    qbClientRect, qbWindowRect, qbMove, qbIsMinimized, qbIsMaximized, qbInvalidate, qbScroll, qbUpdate, qbFocus,
    qbSetFocus, qbMdiActivate, qbMdiActive, qbMdiArrange,
    qbPost, qbSend, qbPump, qbQuit, qbQuitting, qbQuitCode,
    qbPeek,
    qbSetTimer, qbKillTimer,
    qbAsyncSelect, qbSocketWouldBlock, qbSocketReceived,
    qbSetMenu, qbMenuState, qbPopupMenu, qbDialog, qbFileDialog, qbChooseColor, qbChooseFixedFont,
    qbClipboardGet, qbClipboardSet,
    qbKeyState,
    qbMessageBox, qbBeep,
    qbGetDC, qbReleaseDC, qbCreateFont, qbDeleteFont, qbFontMetrics, qbSelectFont, qbSetTextColor, qbSetBkColor,
    qbTextOut, qbFillRect, qbCreatePen, qbDeletePen, qbPolyline, qbNearestColor,
    qbCreateCaret, qbDestroyCaret, qbSetCaretPos, qbShowCaret, qbHideCaret,
    qbUserPresent,
    qbSetScrollBar,
    qbDialogOpen, qbDlgItemText, qbDlgSetItemText, qbDlgFocusItem, qbDlgFocusedItem,
    qbListAdd, qbListSelect, qbListSelected, qbListText, qbListView, qbCreateCellFont,
    qbSelectionGet, qbSelectionSet,
    // Status line and tool bar.
    qbToolbarSet, qbToolbarState, qbToolbarTip,
};

} // namespace

// Outside any namespace: Q_INIT_RESOURCE declares the resource's function.
static QIcon appIcon()
{
    QIcon built;
    // The resource is in a static library: nothing else would pull it in.
    Q_INIT_RESOURCE(kvx_icons);
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        built.addFile(QStringLiteral(":/korvex/org.korvex.Korvex-%1.png").arg(size), QSize(size, size));
    return QIcon::fromTheme(QStringLiteral("org.korvex.Korvex"), built);
}

int qtPlatInit(int& argc, char** argv)
{
    if (g)
        return 0;
    if (!getenv("QT_QPA_PLATFORM") && !getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    g = new State;
    g->app = std::make_unique<QApplication>(argc, argv);
    // One name for the desktop: the X11 window class (StartupWMClass of the
    // desktop entry) and the Wayland app id (the desktop entry's name).
    QGuiApplication::setApplicationName(QStringLiteral("korvex"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.korvex.Korvex"));
    QGuiApplication::setWindowIcon(appIcon());
    g->pump = new Pump;
    g->timer = std::make_unique<QTimer>();
    g->timer->setSingleShot(true);
    QObject::connect(g->timer.get(), &QTimer::timeout, [] {
        evFireTimers(g->ev);
        wake();
    });
    g->showTimer = std::make_unique<QTimer>();
    g->showTimer->setSingleShot(true);
    QObject::connect(g->showTimer.get(), &QTimer::timeout, showWaiting);
    platUse(&qtBackend);
    return 0;
}

void qtPlatShutdown()
{
    if (!g)
        return;
    platUse(nullptr);
    for (auto& [w, win] : g->wins) {
        if (QWidget* top = topOf(&win))
            if (!top->parentWidget())
                delete top;
    }
    g->notifiers.clear();
    g->timer.reset();
    g->showTimer.reset();
    delete g->pump;
    g->app.reset();
    delete g;
    g = nullptr;
}

int qtPlatSaveImage(int wnd, const char* path)
{
    QWin* win = g ? winOf(wnd) : nullptr;
    if (!win || !win->widget)
        return -1;
    QImage shot = win->widget->grab().toImage();
    return shot.save(QString::fromLocal8Bit(path), "PNG") ? 0 : -1;
}

unsigned qtPlatPixel(int wnd, int x, int y)
{
    QWin* win = g ? winOf(wnd) : nullptr;
    if (!win || win->image.isNull() || !win->image.rect().contains(x, y))
        return 0xFFFFFFFFu;
    return rgbOf(win->image.pixel(x, y));
}

double qtPlatPixelRatio(int wnd)
{
    QWin* win = g ? winOf(wnd) : nullptr;
    return !win || win->image.isNull() ? 0 : win->image.devicePixelRatio();
}

QWidget* qtPlatWidget(int wnd)
{
    QWin* win = g ? winOf(wnd) : nullptr;
    return win ? win->widget.data() : nullptr;
}
