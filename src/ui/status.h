#pragma once
// The status line and the tool bar of the frame. The status line shows the
// state of the session that has the focus in eleven fields, field 2 being
// the message field other units write short messages into; the tool bar
// carries the frame's most used commands and the five macro buttons. Both
// can be switched off; the frame's client area is laid out around them.
#include "plat/plat.h"

#include <cstdint>

constexpr int UI_STATUS_FIELDS = 11;
constexpr int UI_STATUS_MSGFIELD = 2;
constexpr int UI_STATUS_MSG_MIN = 30;      // the message field never gets narrower
constexpr int UI_STATUS_RECPLAY = 8;       // "Rec" / "Play"
constexpr int UI_STATUS_LOG = 9;           // "Log"
constexpr int UI_STATUS_ECHO = 10;         // "Opt"
constexpr int UI_TOOLBAR_HEIGHT = 27;
constexpr int UI_TOOLBAR_BUTTONS = 18;     // separator included

constexpr uint32_t UI_STATUS_REFRESH_MS = 50;    // the host's changes show within

// Rebuilds the status texts for the slot's session (-1 for none) and shows
// them when that session has the focus. 0, or negative when the status line
// cannot be updated (it is off or not made).
int uiStatusUpdate(int slot);
// The same at most UI_STATUS_REFRESH_MS later, once for any number of calls
// meanwhile: for what the host changes, which may be thousands of times a
// second. Whatever reads or writes the line first brings the texts up to
// date; a direct uiStatusUpdate supersedes the waiting one.
int uiStatusUpdateSoon(int slot);
// Stores and redraws one field's text: blanks around it are removed and it
// is cut to the field's width; the same text again draws nothing. Nothing
// happens while the status line is off or for no text (null); "" empties
// the field. 0, or negative when not possible.
int uiStatusSetField(int field, const char* text);
// Whether the line shows the slot's session now (-1: no session).
bool uiStatusShowing(int slot);
// The text a field holds now ("" for a bad index), and its width in
// characters (the message field's as last laid out).
const char* uiStatusText(int field);
int uiStatusWidth(int field);

// Record and playback: the record unit tells the status line through a
// query it installs (null: neither). Field 8 shows "Rec" while recording,
// else "Play" while playing back; the two playback messages go to the
// message field through uiStatusSetField.
enum : int { UI_RECPLAY_NONE = 0, UI_RECPLAY_RECORD = 1, UI_RECPLAY_PLAY = 2 };
void uiStatusSetRecPlayQuery(int (*query)());

// Made with the frame (its PM_CREATE): the status window and the tool bar,
// both children of the frame. 0, or -1.
int uiStatusCreate(PWnd frame);
int uiToolbarCreate(PWnd frame);
// Lays the frame's client area out: the tool bar at the top (27 pixels when
// shown), the status line at the bottom (its text height + 7 when shown),
// the MDI client between; the message field's width follows the frame's.
// Run on every size change of the frame and after each switch below.
void uiFrameLayout();
// The switches of the View menu: status line on or off, tool bar off,
// short or full. Each stores its option and lays the frame out again.
void uiStatusShow(bool on);
enum class UiToolbar : int32_t;
void uiToolbarShow(UiToolbar mode);
// The tool bar's buttons' states and tooltips as the program's state has
// them now (message 1125).
void uiToolbarRefresh();
// The pointer rests on a button: its tooltip is brought up to date.
void uiToolbarTipAsked(int32_t command);
// Forgets the tool bar (program end, with uiStatusFree).
void uiToolbarForget();
// The two windows (0 before they are made).
PWnd uiStatusWindow();
PWnd uiToolbarWindow();
