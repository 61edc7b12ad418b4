#pragma once
// Input as a user gives it, for the tests of the Qt back end: key presses
// go through Qt's own delivery, shortcut map included, and modal dialogs
// are answered. Linked only into tests. Plain C++, like qtplat.h.

enum : unsigned { QT_TEST_SHIFT = 1, QT_TEST_CTRL = 2, QT_TEST_ALT = 4, QT_TEST_KEYPAD = 8 };

// Presses and releases the key of a letter or digit with the modifiers on
// the widget of a window (a session window, the frame). Returns 0, or -1
// for an unknown window.
int qtTestKeyClick(int wnd, char key, unsigned mods);

// Presses and releases a key as the X11 keyboard hands it to Qt: the key
// by its Qt name ("Delete", "Backtab", "PgUp", "F5", "]", "A"), the
// modifiers, and the text X11 gives the press (Latin-1, may be empty or a
// control character). 0, or -1 for an unknown window or key name.
int qtTestKeyEvent(int wnd, const char* keyName, unsigned mods, const char* text);

// The frame's menu bar worked as a user works it: the pop-up holding the
// item with this id is opened, the item highlighted and Return pressed. 0,
// or -1 when no enabled item has that id.
int qtTestMenuChoose(int frame, int id);
// An item of the frame's menu bar: its text into text (when given) and its
// state, QT_TEST_MENU_* bits; -1 when there is no such item.
enum : int { QT_TEST_MENU_ENABLED = 1, QT_TEST_MENU_CHECKABLE = 2, QT_TEST_MENU_CHECKED = 4 };
int qtTestMenuItem(int frame, int id, char* text, int size);
// The title a window shows now (the frame's with the session it names).
int qtTestShownTitle(int wnd, char* out, int size);

// From now on every modal dialog that opens is cancelled once it shows;
// the title of the last one is kept (empty when none opened).
void qtTestCancelDialogs();
const char* qtTestLastDialogTitle();

// Once the next modal dialog or box shows, runs fn(arg) while it is up (as
// a user acting in another window), lets its loop run on a little, then
// cancels it.
void qtTestWhileDialogShown(void (*fn)(void*), void* arg);

// The pop-up menu being shown, worked as a user would: the item with this
// id is highlighted and Return pressed, or for 0 Escape is pressed. 0, or -1
// when no pop-up menu is shown or it has no enabled item with that id.
int qtTestPopupChoose(int id);
// Where the pop-up menu being shown is, in a window's client co-ordinates.
// 0, or -1 when none is shown.
int qtTestPopupAt(int wnd, int* x, int* y);

// The modal dialog being shown (PDlgForm), worked as a user works it; a
// control is named by its label (a field's row label, a button's, box's or
// radio button's own text). Each returns 0, or -1 when no dialog is shown
// or it has no such control the user could work (a grey one included).
// Types text into a field, replacing what it held.
int qtTestDialogType(const char* label, const char* text);
// Clicks a push button, check box or radio button.
int qtTestDialogClick(const char* label);
// Picks the entry with this text in a list (a click on its row) or a
// combo box (with the arrow keys).
int qtTestDialogPick(const char* label, const char* entry);
// A control's state, QT_TEST_CTL_* bits, or -1 when there is none.
enum : int { QT_TEST_CTL_ENABLED = 1, QT_TEST_CTL_CHECKED = 2 };
int qtTestDialogControl(const char* label);
// A list's rows, or a field's text, joined with "\n" into out; its length,
// or -1.
int qtTestDialogText(const char* label, char* out, int size);
// Typing into a window's focus control (a dialog's edit line): the text key
// by key, or one key by its Qt name with modifiers ("Return", "Tab" with
// QT_TEST_CTRL). 0, or -1 for an unknown window or key name.
int qtTestType(int wnd, const char* text);
int qtTestFocusKey(int wnd, const char* keyName, unsigned mods);
// Rows of the first list box of a window that show at once, -1 when it
// has none.
int qtTestListRowsShown(int wnd);
// The mouse on a window's client area as a user moves it (Qt's own
// delivery): button 1 left, 2 right, 3 middle. Press, move with the button
// held, release. 0, or -1 for an unknown window.
int qtTestMousePress(int wnd, int button, int x, int y);
int qtTestMouseMove(int wnd, int button, int x, int y);
int qtTestMouseRelease(int wnd, int button, int x, int y);

// What Qt paints of a window: from qtTestWatchPaints on, the bounding
// box of the paint events' areas (x, y, width, height; all 0 when none
// came), read and started afresh by qtTestPaintedArea. 0, or -1 for an
// unknown window.
int qtTestWatchPaints(int wnd);
int qtTestPaintedArea(int wnd, int out[4]);
// How many paint events came since qtTestWatchPaints; -1 when not watched.
int qtTestPaintCount(int wnd);

// Status line and tool bar. A tool-bar button clicked with the left mouse
// button as a user clicks it: 0, or -1 when the tool bar or the button is
// not there (a grey button is clicked, and does nothing).
int qtTestToolbarClick(int bar, int command);
// A tool-bar button's state (QT_TEST_TOOL_* bits), its tooltip into tip
// when given; -1 when there is no such button.
enum : int { QT_TEST_TOOL_ENABLED = 1, QT_TEST_TOOL_CHECKED = 2, QT_TEST_TOOL_PICTURE = 4, QT_TEST_TOOL_SHOWN = 8 };
int qtTestToolbarButton(int bar, int command, char* tip, int size);
// How many buttons (separators left out) a tool bar shows.
int qtTestToolbarCount(int bar);
// The text a window gives a screen reader (its accessible name).
int qtTestAccessibleText(int wnd, char* out, int size);
// A right click on a tool-bar button (its context-menu request, as the
// window system makes one of the click): 0, or -1 when it is not there.
int qtTestToolbarRightClick(int bar, int command);

// Working the modal dialog being shown, as a user does (for use inside
// qtTestWhileDialogShown): the check box with this text ticked or cleared,
// the first list entry whose text begins with this text selected, the
// push button with this text (without its '&') clicked. 0, or -1 when no
// modal dialog is shown or it has no such control.
int qtTestDialogCheck(const char* text, bool on);
int qtTestDialogChoose(const char* prefix);
int qtTestDialogPress(const char* text);
// The texts of the labels of the modal dialog being shown, one a line.
int qtTestDialogLabels(char* out, int size);

// Once a window with this title shows (a modeless dialog too), its push
// button with this text is clicked by the next pass of the event loop; the
// window's label texts are kept, one a line, and whether the window watch
// (when given) was enabled at that moment (1, 0; -1 none).
void qtTestPressWhenShown(const char* title, const char* button, int watch = 0);
const char* qtTestShownLabels();
int qtTestWatchEnabledWhenShown();
// Whether a window takes input now: 1, 0, or -1 for an unknown window.
int qtTestWindowEnabled(int wnd);
// The spin box with this object name in the modal dialog being shown (the
// print dialog's "copies") set to a value: 0, or -1.
int qtTestDialogSpin(const char* objectName, int value);
