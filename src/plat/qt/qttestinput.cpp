/*
 * Drives and inspects the Qt back end's widgets for tests, reaching them through qtPlatWidget by
 * window handle or through the active modal dialog. Input is synthetic: key and mouse clicks
 * through QTest, or events sent straight to a widget. Menu and tool-bar items are found by the
 * integer command id kept in each QAction's data. Dialog controls are found by their text with '&'
 * mnemonic marks removed, and form fields through their label's buddy. The asynchronous helpers
 * use application timers, a queued call or an application event filter, so they act while a
 * dialog's exec runs its own loop; their results are kept in globals and read back afterwards.
 */
#include "plat/qt/qttestinput.h"

#include "plat/qt/qtplat.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QDialog>
#include <QKeySequence>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QIcon>
#include <QAction>
#include <QToolButton>
#include <QContextMenuEvent>
#include <QToolBar>
#include <QPaintEvent>
#include <QWidget>
#include <QtTest/QTest>

#include <algorithm>
#include <map>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The title of the last dialog the cancel timer rejected; cleared on each qtTestCancelDialogs
// call.
std::string g_lastTitle;
// Made once and never stopped, so once cancelling is on, each later modal dialog is rejected
// within about 20 ms.
QTimer* g_cancel = nullptr;

// A pop-up menu's exec makes it the active pop-up until it closes.
QMenu* shownPopup() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

// Maps the QT_TEST_* bits to Qt modifiers; other bits are ignored and 0 gives no modifier.
Qt::KeyboardModifiers modifiers(unsigned mods)
{
    Qt::KeyboardModifiers m;
    if (mods & QT_TEST_SHIFT)
        m |= Qt::ShiftModifier;
    if (mods & QT_TEST_CTRL)
        m |= Qt::ControlModifier;
    if (mods & QT_TEST_ALT)
        m |= Qt::AltModifier;
    if (mods & QT_TEST_KEYPAD)
        m |= Qt::KeypadModifier;
    return m;
}

// Notes the area of every paint event of the widgets it watches.
class PaintWatch : public QObject {
public:
    // The union of paint rectangles since the last read, and the number of paint events since the
    // widget was watched.
    std::map<QObject*, QRect> areas;
    std::map<QObject*, int> counts;
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            areas[o] |= static_cast<QPaintEvent*>(e)->rect();
            ++counts[o];
        }
        // Returning false lets the paint event still reach the widget.
        return false;
    }
};
// Made on the first watch and shared by all watched windows.
PaintWatch* g_paints = nullptr;

} // namespace

// Watching a window again resets its count and area to zero. Returns -1 for an unknown window.
int qtTestWatchPaints(int wnd)
{
    QWidget* w = qtPlatWidget(wnd);
    if (!w)
        return -1;
    if (!g_paints)
        g_paints = new PaintWatch;
    w->removeEventFilter(g_paints);
    w->installEventFilter(g_paints);
    g_paints->areas[w] = QRect();
    g_paints->counts[w] = 0;
    return 0;
}

int qtTestPaintCount(int wnd)
{
    QWidget* w = qtPlatWidget(wnd);
    // Returns -1 for an unknown window, or before any window is watched.
    return w && g_paints ? g_paints->counts[w] : -1;
}

// Fills out with x, y, width and height, then resets the area, so each call reports only what was
// painted since the previous call. No painting gives four zeros.
int qtTestPaintedArea(int wnd, int out[4])
{
    QWidget* w = qtPlatWidget(wnd);
    if (!w || !g_paints || !out)
        return -1;
    const QRect r = g_paints->areas[w];
    g_paints->areas[w] = QRect();
    out[0] = r.x(), out[1] = r.y(), out[2] = r.width(), out[3] = r.height();
    if (r.isEmpty())
        out[0] = out[1] = out[2] = out[3] = 0;
    return 0;
}

int qtTestKeyClick(int wnd, char key, unsigned mods)
{
    QWidget* w = qtPlatWidget(wnd);
    if (!w)
        return -1;
    QTest::keyClick(w, key, modifiers(mods));
    return 0;
}

// keyName is portable key text such as "F5". Only the first key's code is sent, with modifiers
// from mods only, and text becomes the event's text. An unparsable name gives -1.
int qtTestKeyEvent(int wnd, const char* keyName, unsigned mods, const char* text)
{
    QWidget* w = qtPlatWidget(wnd);
    if (!w || !keyName)
        return -1;
    QKeySequence seq = QKeySequence::fromString(QString::fromLatin1(keyName), QKeySequence::PortableText);
    if (seq.isEmpty() || seq[0].key() == Qt::Key_unknown)
        return -1;
    QTest::sendKeyEvent(QTest::Click, w, seq[0].key(), QString::fromLatin1(text ? text : ""), modifiers(mods));
    return 0;
}

namespace {

// The menu-bar item with this id and the pop-up it is in.
QAction* menuAction(int frame, int id, QAction** top)
{
    auto* mw = qobject_cast<QMainWindow*>(qtPlatWidget(frame));
    if (!mw)
        return nullptr;
    // Only the direct items of each menu-bar menu are searched; submenus and their items are
    // skipped, and the first match wins.
    for (QAction* t : mw->menuBar()->actions())
        if (QMenu* m = t->menu())
            for (QAction* a : m->actions())
                if (!a->isSeparator() && !a->menu() && a->data().toInt() == id) {
                    if (top)
                        *top = t;
                    return a;
                }
    return nullptr;
}

} // namespace

// Opens the menu the way a user would: it activates the top item, waits up to 50 × 10 ms = 500 ms
// for the pop-up to show, highlights the item and presses Return. Returns -1 for a missing or
// disabled item, or a menu that never shows.
int qtTestMenuChoose(int frame, int id)
{
    QAction* top = nullptr;
    QAction* a = menuAction(frame, id, &top);
    if (!a || !a->isEnabled())
        return -1;
    auto* mw = qobject_cast<QMainWindow*>(qtPlatWidget(frame));
    mw->menuBar()->setActiveAction(top);
    QMenu* m = top->menu();
    for (int i = 0; i < 50 && !m->isVisible(); ++i)
        QTest::qWait(10);
    if (!m->isVisible())
        return -1;
    m->setActiveAction(a);
    QTest::keyClick(m, Qt::Key_Return);
    return 0;
}

// Text is copied as Latin-1 with any '&' marks kept and cut to size - 1 bytes. The result is the
// state flags ORed together.
int qtTestMenuItem(int frame, int id, char* text, int size)
{
    QAction* a = menuAction(frame, id, nullptr);
    if (!a)
        return -1;
    if (text && size > 0) {
        QByteArray b = a->text().toLatin1();
        snprintf(text, (size_t)size, "%s", b.constData());
    }
    return (a->isEnabled() ? QT_TEST_MENU_ENABLED : 0) | (a->isCheckable() ? QT_TEST_MENU_CHECKABLE : 0) |
           (a->isChecked() ? QT_TEST_MENU_CHECKED : 0);
}

// The title of the top-level window that holds the widget.
int qtTestShownTitle(int wnd, char* out, int size)
{
    QWidget* w = qtPlatWidget(wnd);
    if (!w || size <= 0)
        return -1;
    QByteArray b = w->window()->windowTitle().toLatin1();
    snprintf(out, (size_t)size, "%s", b.constData());
    return 0;
}

// The title is cleared on every call, but only the first call makes the timer.
void qtTestCancelDialogs()
{
    g_lastTitle.clear();
    if (g_cancel)
        return;
    // A dialog's exec runs its own loop, so a timer of the application
    // finds it there.
    g_cancel = new QTimer(qApp);
    QObject::connect(g_cancel, &QTimer::timeout, [] {
        // Each tick rejects the active modal widget if it is a QDialog, remembering its title
        // first.
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            g_lastTitle = d->windowTitle().toStdString();
            d->reject();
        }
    });
    g_cancel->start(20);
}

const char* qtTestLastDialogTitle() { return g_lastTitle.c_str(); }

// fn runs once, on the first tick that finds a modal dialog, inside that dialog's loop. The dialog
// is rejected 100 ms later unless fn already closed it, which the guarded pointer detects. The
// watch timer deletes itself.
void qtTestWhileDialogShown(void (*fn)(void*), void* arg)
{
    auto* watch = new QTimer(qApp);
    QObject::connect(watch, &QTimer::timeout, [watch, fn, arg] {
        QPointer<QDialog> d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d)
            return;
        watch->stop();
        watch->deleteLater();
        fn(arg);
        QTimer::singleShot(100, qApp, [d] {
            if (d)
                d->reject();
        });
    });
    watch->start(20);
}

// An id of 0 dismisses the pop-up with Escape. Otherwise the enabled item with that id is chosen
// with Return. Returns -1 when no pop-up is shown or no item matches.
int qtTestPopupChoose(int id)
{
    QMenu* menu = shownPopup();
    if (!menu)
        return -1;
    if (id == 0) {
        QTest::keyClick(menu, Qt::Key_Escape);
        return 0;
    }
    for (QAction* a : menu->actions())
        if (!a->isSeparator() && a->isEnabled() && a->data().toInt() == id) {
            menu->setActiveAction(a);
            QTest::keyClick(menu, Qt::Key_Return);
            return 0;
        }
    return -1;
}

int qtTestPopupAt(int wnd, int* x, int* y)
{
    QMenu* menu = shownPopup();
    QWidget* w = qtPlatWidget(wnd);
    if (!menu || !w)
        return -1;
    // The menu's position is global, so it is mapped into the widget's coordinates.
    QPoint p = w->mapFromGlobal(menu->pos());
    *x = p.x();
    *y = p.y();
    return 0;
}

namespace {

QDialog* shownDialog() { return qobject_cast<QDialog*>(QApplication::activeModalWidget()); }

// The field of a form row by its label (the row's label has it as buddy).
QWidget* fieldOf(const char* label)
{
    QDialog* d = shownDialog();
    if (!d || !label)
        return nullptr;
    // The first label whose text without '&' marks matches and that has a buddy gives that buddy.
    for (QLabel* l : d->findChildren<QLabel*>())
        if (QString(l->text()).remove(QLatin1Char('&')) == QString::fromLatin1(label) && l->buddy())
            return l->buddy();
    return nullptr;
}

// Matches on text alone, visible or not and enabled or not; the callers check enabled themselves.
QAbstractButton* buttonOf(const char* label)
{
    QDialog* d = shownDialog();
    if (!d || !label)
        return nullptr;
    // A button's text without its mnemonic mark.
    for (QAbstractButton* b : d->findChildren<QAbstractButton*>())
        if (QString(b->text()).remove(QLatin1Char('&')) == QString::fromLatin1(label))
            return b;
    return nullptr;
}

QWidget* focusOf(int wnd)
{
    QWidget* w = qtPlatWidget(wnd);
    if (!w)
        return nullptr;
    // The widget that has focus inside the window, or the widget itself when none has.
    QWidget* f = w->focusWidget();
    return f ? f : w;
}

// Where a button takes a click. A check box or radio button takes it on
// its indicator and text only, not on the rest of the width its layout
// gives it (a box alone on a wide dialog's row is mostly empty space).
QPoint clickPoint(QAbstractButton* b)
{
    const bool check = qobject_cast<QCheckBox*>(b) != nullptr, radio = qobject_cast<QRadioButton*>(b) != nullptr;
    if (!check && !radio)
        return b->rect().center();
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    const QRect r = b->style()->subElementRect(check ? QStyle::SE_CheckBoxClickRect : QStyle::SE_RadioButtonClickRect, &opt, b);
    // When the style gives no valid rectangle, the click goes 4 pixels from the left edge at half
    // the height.
    return r.isValid() ? r.center() : QPoint(4, b->height() / 2);
}

// A click on a button as the mouse gives it; -1 when a checkable button
// did not take it (its state unchanged, a radio button not on).
int clickButton(QAbstractButton* b)
{
    // A radio button must be on after the click; a check box must have changed. A plain button
    // always gives 0.
    const bool was = b->isChecked();
    QTest::mouseClick(b, Qt::LeftButton, {}, clickPoint(b));
    if (b->isCheckable() && (qobject_cast<QRadioButton*>(b) ? !b->isChecked() : b->isChecked() == was))
        return -1;
    return 0;
}

Qt::MouseButton mouseButton(int button)
{
    // 2 gives the right button, 3 the middle one, and any other value the left one.
    return button == 2 ? Qt::RightButton : button == 3 ? Qt::MiddleButton : Qt::LeftButton;
}

// One mouse event straight to the widget, as the window system delivers it.
int sendMouse(int wnd, QEvent::Type type, int button, int x, int y)
{
    QWidget* w = qtPlatWidget(wnd);
    if (!w)
        return -1;
    const Qt::MouseButton b = mouseButton(button);
    const QPointF local(x, y);
    // After a release no button is held; a move carries the held button but names none as the
    // event's button, so a move with button 1 is a drag with the left button down.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(b);
    QMouseEvent e(type, local, w->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : b, held, Qt::NoModifier);
    // sendEvent delivers the event straight to the widget.
    QApplication::sendEvent(w, &e);
    return 0;
}

} // namespace

// The field must be an enabled line edit. Its text is cleared and then typed key by key, so key
// handling and signals run per character.
int qtTestDialogType(const char* label, const char* text)
{
    auto* e = qobject_cast<QLineEdit*>(fieldOf(label));
    if (!e || !e->isEnabled())
        return -1;
    e->setFocus();
    e->clear();
    QTest::keyClicks(e, QString::fromLatin1(text ? text : ""));
    return 0;
}

int qtTestDialogClick(const char* label)
{
    QAbstractButton* b = buttonOf(label);
    if (!b || !b->isEnabled())
        return -1;
    return clickButton(b);
}

// A list entry is clicked in the list's viewport. A combo box is stepped with Up and Down keys
// until the entry is current, as keyboard use would. Other widget types, or a missing entry, give
// -1.
int qtTestDialogPick(const char* label, const char* entry)
{
    QWidget* w = fieldOf(label);
    if (!w || !w->isEnabled() || !entry)
        return -1;
    QString want = QString::fromLatin1(entry);
    if (auto* l = qobject_cast<QListWidget*>(w)) {
        for (int i = 0; i < l->count(); ++i)
            if (l->item(i)->text() == want) {
                l->scrollToItem(l->item(i));
                QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, l->visualItemRect(l->item(i)).center());
                return 0;
            }
        return -1;
    }
    if (auto* cb = qobject_cast<QComboBox*>(w)) {
        int at = cb->findText(want);
        if (at < 0)
            return -1;
        cb->setFocus();
        while (cb->currentIndex() > at)
            QTest::keyClick(cb, Qt::Key_Up);
        while (cb->currentIndex() < at)
            QTest::keyClick(cb, Qt::Key_Down);
        return 0;
    }
    return -1;
}

// A button with this text is tried first, then a field with this label; the checked bit is
// reported for buttons only.
int qtTestDialogControl(const char* label)
{
    QWidget* w = buttonOf(label);
    if (!w)
        w = fieldOf(label);
    if (!w)
        return -1;
    int state = w->isEnabled() ? QT_TEST_CTL_ENABLED : 0;
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isChecked())
        state |= QT_TEST_CTL_CHECKED;
    return state;
}

// List rows are joined with newlines. Returns the number of bytes copied, cut to size - 1, so a
// size of 1 gives an empty string and 0. A size of 0 or less, or a field that is neither a list
// nor a line edit, gives -1.
int qtTestDialogText(const char* label, char* out, int size)
{
    QWidget* w = fieldOf(label);
    QString text;
    if (auto* l = qobject_cast<QListWidget*>(w)) {
        QStringList rows;
        for (int i = 0; i < l->count(); ++i)
            rows << l->item(i)->text();
        text = rows.join('\n');
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        text = e->text();
    } else {
        return -1;
    }
    QByteArray b = text.toLatin1();
    int n = std::min<int>((int)b.size(), size - 1);
    if (n < 0)
        return -1;
    std::memcpy(out, b.constData(), (size_t)n);
    out[n] = 0;
    return n;
}

int qtTestType(int wnd, const char* text)
{
    QWidget* f = focusOf(wnd);
    if (!f || !text)
        return -1;
    QTest::keyClicks(f, QString::fromLatin1(text));
    return 0;
}

int qtTestFocusKey(int wnd, const char* keyName, unsigned mods)
{
    QWidget* f = focusOf(wnd);
    if (!f || !keyName)
        return -1;
    QKeySequence seq = QKeySequence::fromString(QString::fromLatin1(keyName), QKeySequence::PortableText);
    if (seq.isEmpty() || seq[0].key() == Qt::Key_unknown)
        return -1;
    // Unlike qtTestKeyEvent, modifiers written in the name are combined with mods, so "Ctrl+End"
    // with QT_TEST_SHIFT sends Ctrl+Shift+End.
    QTest::keyClick(f, seq[0].key(), modifiers(mods) | seq[0].keyboardModifiers());
    return 0;
}

// Only the first list widget found in the window is used. The count is the viewport height divided
// by the first row's height, taken as at least 1: a 200-pixel viewport with 18-pixel rows gives
// 11. An empty or missing list gives -1.
int qtTestListRowsShown(int wnd)
{
    QWidget* w = qtPlatWidget(wnd);
    auto* l = w ? w->findChild<QListWidget*>() : nullptr;
    if (!l || l->count() == 0)
        return -1;
    l->ensurePolished();
    const int row = std::max(1, l->sizeHintForRow(0));
    return l->maximumViewportSize().height() / row;
}

int qtTestMousePress(int wnd, int button, int x, int y) { return sendMouse(wnd, QEvent::MouseButtonPress, button, x, y); }
int qtTestMouseMove(int wnd, int button, int x, int y) { return sendMouse(wnd, QEvent::MouseMove, button, x, y); }
int qtTestMouseRelease(int wnd, int button, int x, int y) { return sendMouse(wnd, QEvent::MouseButtonRelease, button, x, y); }
// ---- status line and tool bar ----

namespace {

// The bar handle must name a QToolBar. tbOut is set even when no item matches, and the first
// non-separator item with this command wins.
QAction* toolAction(int bar, int command, QToolBar** tbOut)
{
    auto* tb = qobject_cast<QToolBar*>(qtPlatWidget(bar));
    if (!tb)
        return nullptr;
    if (tbOut)
        *tbOut = tb;
    for (QAction* a : tb->actions())
        if (!a->isSeparator() && a->data().toInt() == command)
            return a;
    return nullptr;
}

// Copies as Latin-1, cut to size - 1 bytes, and does nothing for a null buffer or a size of zero
// or less.
void copyOut(const QString& text, char* out, int size)
{
    if (!out || size <= 0)
        return;
    QByteArray b = text.toLatin1();
    int n = std::min<int>((int)b.size(), size - 1);
    memcpy(out, b.constData(), (size_t)n);
    out[n] = 0;
}

} // namespace

int qtTestToolbarClick(int bar, int command)
{
    QToolBar* tb = nullptr;
    QAction* a = toolAction(bar, command, &tb);
    // -1 when no item matches or the item has no widget on the bar.
    QWidget* button = a ? tb->widgetForAction(a) : nullptr;
    if (!button)
        return -1;
    QTest::mouseClick(button, Qt::LeftButton);
    return 0;
}

int qtTestToolbarButton(int bar, int command, char* tip, int size)
{
    QToolBar* tb = nullptr;
    QAction* a = toolAction(bar, command, &tb);
    if (!a)
        return -1;
    copyOut(a->toolTip(), tip, size);
    int state = 0;
    if (a->isEnabled())
        state |= QT_TEST_TOOL_ENABLED;
    if (a->isChecked())
        state |= QT_TEST_TOOL_CHECKED;
    // The picture bit is set when the icon gives a non-null 16 × 16 pixmap.
    if (!a->icon().pixmap(16, 16).isNull())
        state |= QT_TEST_TOOL_PICTURE;
    if (QWidget* w = tb->widgetForAction(a); w && w->isVisible())
        state |= QT_TEST_TOOL_SHOWN;
    return state;
}

int qtTestToolbarCount(int bar)
{
    auto* tb = qobject_cast<QToolBar*>(qtPlatWidget(bar));
    if (!tb)
        return -1;
    int n = 0;
    // Separators are not counted.
    for (QAction* a : tb->actions())
        n += a->isSeparator() ? 0 : 1;
    return n;
}

int qtTestAccessibleText(int wnd, char* out, int size)
{
    QWidget* w = qtPlatWidget(wnd);
    if (!w)
        return -1;
    copyOut(w->accessibleName(), out, size);
    return 0;
}

// A context-menu event at the button's centre is sent straight to the button.
int qtTestToolbarRightClick(int bar, int command)
{
    QToolBar* tb = nullptr;
    QAction* a = toolAction(bar, command, &tb);
    QWidget* button = a ? tb->widgetForAction(a) : nullptr;
    if (!button)
        return -1;
    QPoint at = button->rect().center();
    QContextMenuEvent e(QContextMenuEvent::Mouse, at, button->mapToGlobal(at));
    QApplication::sendEvent(button, &e);
    return 0;
}

namespace {

QString plain(const QString& s)
{
    QString t = s;
    return t.remove(QLatin1Char('&'));
}

// Each label's text is followed by a newline, in findChildren order, including labels that are
// hidden.
std::string labelsOf(QWidget* w)
{
    std::string out;
    for (QLabel* l : w->findChildren<QLabel*>()) {
        out += l->text().toStdString();
        out += '\n';
    }
    return out;
}

// Text is compared as UTF-8, and only buttons that are visible and enabled match.
QAbstractButton* buttonOf(QWidget* w, const char* text)
{
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (plain(b->text()) == QString::fromUtf8(text) && b->isVisible() && b->isEnabled())
            return b;
    return nullptr;
}

// The labels of the watched window when it showed, the window whose enabled state to sample at
// that moment, and that state (-1 when none was sampled).
std::string g_shownLabels;
int g_watch = 0;
int g_watchEnabled = -1;

// Watches for a window to show and clicks its button a pass later, so the
// code that showed it is running its loop by then.
class ShowWatch : public QObject {
public:
    ShowWatch(const char* title, const char* button) : m_title(QString::fromUtf8(title)), m_button(button) {}
    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* w = qobject_cast<QWidget*>(o);
        // The filter is on the application, so it sees the Show event of every top-level window;
        // the title must match exactly.
        if (e->type() == QEvent::Show && w && w->isWindow() && w->windowTitle() == m_title) {
            g_shownLabels = labelsOf(w);
            g_watchEnabled = g_watch ? qtTestWindowEnabled(g_watch) : -1;
            QPointer<QWidget> target = w;
            const std::string button = m_button;
            // The queued call runs when the loop of the code that showed the window handles
            // events. It does nothing if the window is gone by then.
            QMetaObject::invokeMethod(
                qApp,
                [target, button] {
                    if (!target)
                        return;
                    if (QAbstractButton* b = buttonOf(target, button.c_str()))
                        QTest::mouseClick(b, Qt::LeftButton);
                },
                Qt::QueuedConnection);
            // The watch is one-shot: after the first match it removes itself and is deleted.
            qApp->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }

private:
    QString m_title;
    std::string m_button;
};

}  // namespace

// A click is made only when the state differs. Returns -1 when no check box has this text or the
// click did not reach the wanted state.
int qtTestDialogCheck(const char* text, bool on)
{
    QDialog* d = shownDialog();
    if (!d)
        return -1;
    for (QCheckBox* c : d->findChildren<QCheckBox*>())
        if (plain(c->text()) == QString::fromUtf8(text)) {
            if (c->isChecked() != on)
                clickButton(c);
            return c->isChecked() == on ? 0 : -1;
        }
    return -1;
}

// The first item in any list whose text starts with prefix is clicked; success only if the click
// made it the current row.
int qtTestDialogChoose(const char* prefix)
{
    QDialog* d = shownDialog();
    if (!d)
        return -1;
    for (QListWidget* l : d->findChildren<QListWidget*>())
        for (int i = 0; i < l->count(); ++i)
            if (l->item(i)->text().startsWith(QString::fromUtf8(prefix))) {
                l->scrollToItem(l->item(i));
                const QRect r = l->visualItemRect(l->item(i));
                QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, r.center());
                return l->currentRow() == i ? 0 : -1;
            }
    return -1;
}

int qtTestDialogPress(const char* text)
{
    QDialog* d = shownDialog();
    QAbstractButton* b = d ? buttonOf(d, text) : nullptr;
    if (!b)
        return -1;
    QTest::mouseClick(b, Qt::LeftButton);
    return 0;
}

int qtTestDialogLabels(char* out, int size)
{
    QDialog* d = shownDialog();
    if (!d || size <= 0)
        return -1;
    // The labels are cut to size - 1 bytes.
    snprintf(out, (size_t)size, "%s", labelsOf(d).c_str());
    return 0;
}

// 1 when the window holding the widget is enabled, 0 when not, -1 for an unknown window.
int qtTestWindowEnabled(int wnd)
{
    QWidget* w = qtPlatWidget(wnd);
    return w ? (w->window()->isEnabled() ? 1 : 0) : -1;
}

int qtTestWatchEnabledWhenShown() { return g_watchEnabled; }

// Each call installs a new watch, and earlier ones that have not matched stay installed.
void qtTestPressWhenShown(const char* title, const char* button, int watch)
{
    g_shownLabels.clear();
    g_watch = watch;
    g_watchEnabled = -1;
    qApp->installEventFilter(new ShowWatch(title, button));
}

const char* qtTestShownLabels() { return g_shownLabels.c_str(); }

// The spin box is found by object name. setValue keeps the value within the box's range, so asking
// for a value outside it returns -1.
int qtTestDialogSpin(const char* objectName, int value)
{
    QDialog* d = shownDialog();
    QSpinBox* s = d ? d->findChild<QSpinBox*>(QString::fromUtf8(objectName)) : nullptr;
    if (!s || !s->isEnabled())
        return -1;
    s->setValue(value);
    return s->value() == value ? 0 : -1;
}
