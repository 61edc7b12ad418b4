#pragma once
// The headless back end: a poll() loop with a message queue and a timer
// heap, windows kept in memory, message boxes written to standard error and
// answered by a policy, and drawing surfaces that record their calls.
// Tests and `korvex --headless` run the logic on it unchanged.

#include "plat/plat.h"

#include <functional>
#include <string>
#include <vector>

// Installs the headless back end (it is also the default) and clears all of
// its state: windows, queue, timers, sockets, recorded boxes and drawing.
void headlessReset();

// A message box as it was shown.
struct HeadlessBox {
    PWnd owner;
    std::string text;
    std::string caption;
    uint32_t flags;
    int32_t answer;
};

// Answers message boxes. The default answers PID_OK for an OK box, PID_YES
// for Yes/No boxes and PID_CANCEL otherwise; tests install their own.
using HeadlessBoxPolicy = std::function<int32_t(const HeadlessBox& box)>;
void headlessSetBoxPolicy(HeadlessBoxPolicy policy);
// Every box shown since the last reset, in order.
const std::vector<HeadlessBox>& headlessBoxes();
void headlessClearBoxes();
// Whether a user is there to answer questions (platUserPresent): off after
// a reset, as in `korvex --headless`; tests that play the user turn it on.
void headlessSetUserPresent(bool present);
// Whether boxes are also written to standard error (on by default).
void headlessEchoBoxes(bool on);

// One recorded drawing call.
struct HeadlessDraw {
    enum Kind { Text, Fill, Line, Font, TextColor, BkColor } kind;
    PWnd wnd;
    int32_t x, y;           // Text: position; Fill: rect left, top
    int32_t x2, y2;         // Fill: rect right, bottom
    std::string text;       // Text: the bytes
    std::vector<PPoint> points; // Line: the polyline
    PRgb color;             // Fill, Line, TextColor, BkColor; Text: its text colour
    PRgb bk;                // Text: its background colour
    int32_t font;           // Text, Font
    int32_t penStyle, penWidth; // Line
};
const std::vector<HeadlessDraw>& headlessDrawing();
void headlessClearDrawing();

// Geometry: the frame's client size (what session windows may fill) and a
// window's client size, as a user resizing it would set it (PM_SIZE is sent).
void headlessSetFrameClient(int32_t width, int32_t height);
void headlessResizeClient(PWnd wnd, int32_t width, int32_t height);

// Font metrics reported for a size: width = size * 6 / 10 (at least 1),
// height = size + size / 6 (at least 1); faces are ignored.

// The caret as last set.
struct HeadlessCaret {
    PWnd wnd;
    int32_t width, height, x, y;
    bool visible;
};
HeadlessCaret headlessCaret();

// Timers fire by the tick clock; tests that must not wait can move the
// clock forward. The tick clock seen by platTickCount includes the offset.
void headlessAdvanceClock(uint32_t ms);

// Windows that exist now, in creation order.
std::vector<PWnd> headlessWindows();
// Sounds played (platBeep), in order.
const std::vector<int32_t>& headlessSounds();
// What platKeyState reports for a virtual key (PKS_DOWN, PKS_TOGGLED).
void headlessSetKeyState(int32_t vk, int32_t state);

// Dialogs: the policy fills the controls as a user would and returns the
// button id; the default presses Cancel. Every dialog shown is recorded by
// its id and title.
using HeadlessDialogPolicy = std::function<int32_t(PDlgForm& dialog)>;
void headlessSetDialogPolicy(HeadlessDialogPolicy policy);
struct HeadlessDialog {
    int32_t id;
    std::string title;
    int32_t result;
};
const std::vector<HeadlessDialog>& headlessDialogs();
// Dialogs that answer while open (PDlgForm::notify): the policy is asked
// once per step and answers with the id of the control the user works,
// having set its value first (a list's selection, a radio's choice, a
// field's text). A control flagged PDC_NOTIFY runs notify and the policy is
// asked again while notify keeps the dialog open; any other id closes it
// with that id. A greyed control does nothing. Each notify step is
// recorded, nested dialogs' steps included, in the order they ran.
struct HeadlessDialogStep {
    int32_t dialog;         // the form's id
    int32_t control;
};
const std::vector<HeadlessDialogStep>& headlessDialogSteps();
// File and colour dialogs: the policy's answer ("" = cancelled).
void headlessSetFileAnswer(const std::string& path);
void headlessSetColorAnswer(bool chosen, PRgb color);
// The font dialog's answer: a family and a size (the session font's; 0
// keeps the one asked with). Null or "": cancelled.
void headlessSetFontAnswer(const char* family, int32_t size);

// Pop-up menus: each one shown is recorded with its owner, point (owner
// client co-ordinates) and rows, then the policy picks the id the user
// chooses (0: the menu is closed without a choice; the default). A choice
// that is no enabled item of the menu counts as none. A chosen item is sent
// as PM_MENUSELECT (highlighted), its PM_COMMAND posted, then
// PM_EXITMENULOOP sent, all to the owner.
struct HeadlessPopupItem {
    int32_t id;
    std::string text;       // empty for a separator
    uint32_t flags;
    bool separator;
};
struct HeadlessPopup {
    PWnd owner;
    PPoint at;
    std::vector<HeadlessPopupItem> items;
    int32_t chosen;         // the id posted, 0 when none
};
using HeadlessPopupPolicy = std::function<int32_t(const HeadlessPopup& popup)>;
void headlessSetPopupPolicy(HeadlessPopupPolicy policy);
// Every pop-up shown since the last reset, in order.
const std::vector<HeadlessPopup>& headlessPopups();

// The menu as last set, with the flags items have now.
std::vector<PMenuItem> headlessMenu();
// A window's scroll bar as last set: 0, or -1 for no window.
int headlessScrollBar(PWnd wnd, int* max, int* pos, int* page);
// The clipboard's text.
std::string headlessClipboard();

// Modeless dialogs (platDialogOpen): the open ones with their controls as
// they stand, every one shown (id and title, in order), and a policy that
// answers a dialog when the queue reaches it after it opened (the default
// leaves it open, as a user who is away). Tests play the user with the
// helpers: typing into an edit control, pressing a button or double-
// clicking a list (PM_COMMAND), a Ctrl key in a control (PM_GETDLGCODE).
struct HeadlessModelessCtl {
    int32_t id;
    PCtlKind kind;
    std::string label;
    std::string text;
    std::vector<std::string> items;     // List
    int32_t selected;                   // List: -1 none
    PFont font;                         // List: as platListView set it
    int32_t lines, columns;             // List: rows and columns shown
};
struct HeadlessModeless {
    PWnd wnd, owner;
    int32_t id;
    std::string title;
    std::vector<HeadlessModelessCtl> controls;
    int32_t focus;                      // control id with the focus
};
std::vector<HeadlessModeless> headlessModeless();
const std::vector<HeadlessDialog>& headlessModelessShown();
using HeadlessModelessPolicy = std::function<void(PWnd dlg)>;
void headlessSetModelessPolicy(HeadlessModelessPolicy policy);
bool headlessDlgType(PWnd dlg, int32_t id, const std::string& text);
PResult headlessDlgCommand(PWnd dlg, int32_t id, uint32_t notification = PDN_CLICKED);
PResult headlessDlgKey(PWnd dlg, int32_t vk, uint32_t modifiers);
// The primary selection's text (marking sets it).
std::string headlessSelection();
// Status line and tool bar. A tool bar's buttons as last set, with the
// state and tooltip they have now.
struct HeadlessToolButton {
    int32_t command;
    std::string icon;
    std::string tip;
    uint32_t flags;         // PTB_*, PMF_GRAYED, PMF_CHECKED
};
std::vector<HeadlessToolButton> headlessToolbar(PWnd bar);
// A click on a button as a user gives it: the left button posts its
// command to the tool bar's parent (not when grey), the right one sends
// PM_NOTIFY. 0, or -1 when the tool bar is hidden or has no such button.
int headlessToolbarClick(PWnd bar, int32_t command, bool right);
// The pointer resting on a button (its parent is sent PM_NOTIFY
// PTBN_TIP): the tooltip it shows then ("" when there is no such button).
std::string headlessToolbarHover(PWnd bar, int32_t command);
// Whether a window is shown (PWS_VISIBLE, platShow).
bool headlessVisible(PWnd wnd);
