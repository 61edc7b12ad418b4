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
