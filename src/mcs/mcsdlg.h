#pragma once
// The "WinControls" side of the forms requests: ask and yes/no dialogs, the
// list dialog, the help text dialog, the host's application menu in the
// frame's menu bar. The request handler opens them; a dialog that closes
// puts its answer into the session's message area and calls msrDialogDone
// (mcs/msr.h) for the slot.
//
// The dialogs are modeless and belong to their session: each session may
// have one open while the user works in another, and its answer goes to its
// own session. A session whose channel ends, or whose window goes, loses
// its dialog without a reply.
#include "plat/plat.h"

#include <cstdint>

constexpr int MCS_DLG_ASK = 121;            // ask and yes/no
constexpr int MCS_DLG_LIST = 122;           // list and help selection
constexpr int MCS_DLG_TEXT = 123;           // help text display
constexpr int MCS_IDC_ANSWER = 1049;        // ask: the one-line edit
constexpr int MCS_IDC_LIST = 1051;          // list: the list box
constexpr int MCS_IDC_PROMPT = 1054;        // ask: the prompt
constexpr int MCS_IDC_TEXT = 1055;          // help text: the multi-line text
constexpr int MCS_ASK_ANSWER = 92;          // message-area offset of an ask's answer
constexpr int MCS_ASK_ANSWER_LEN = 72;
constexpr int MCS_LIST_ANSWER_LEN = 80;     // a picked list line in the reply
constexpr int MCS_LIST_COLS = 80;           // columns the list box shows
constexpr int MCS_DLG_LINES_MAX = 4096;     // list lines taken; more are left out
constexpr int MCS_APPMENU_ITEMS = 8;
constexpr int MCS_APPMENU_ITEM_COLS = 10;
constexpr int MCS_APPMENU_FIRST = 501;      // command of item 1
constexpr int MCS_HELPCMD_FIELD = 550;      // field, screen and system help commands
constexpr int MCS_HELPCMD_SCREEN = 551;
constexpr int MCS_HELPCMD_SYSTEM = 552;
constexpr int MCS_APPMENU_POSITION = 5;     // the sixth entry of the menu bar

// Opens the ask dialog (yesNo 0, dFask) or the yes/no dialog (dFaskyn) of
// the slot on the message area's prompt and default answer. 0, or negative
// when it could not be opened.
int mcsAskDialog(int slot, int yesNo);
// Opens the list dialog of the slot on a list text (option lines, then the
// lines to choose from). 0, or negative.
int mcsListDialog(int slot, const uint8_t* text, int length);
// The session window's list pop-up: a list whose "STYLE=" is m or d is
// shown as a pop-up menu instead of the list dialog, by the shell, which
// answers the request itself. The text is the list without its option
// lines. 0 when shown. The shell installs it (null: always the dialog).
using McsListPopupFn = int (*)(int slot, const char* text, int length, char headerMark, char partMark);
void mcsSetListPopup(McsListPopupFn popup);
// Shows a help text of the slot: a list dialog whose picked line goes into
// the current field, or, for a text whose "SELECT=" is N, the text dialog.
// 0, or negative.
int mcsHelpDialog(int slot, const uint8_t* text, int length);
// Puts the host's application menu (menu line text) into the frame's menu
// bar, or removes it. 0, or negative.
int mcsMenuAdd(int slot, const char* menuLine, int length);
int mcsMenuRemove(int slot);
// Closes the dialog of the slot without a reply and removes the host's
// application menu from the frame. 0, or negative when not possible.
int mcsCloseDialogs(int slot);
// The open dialog of the slot, 0 when none.
PWnd mcsDialogOf(int slot);

// The application menu of the slot as menu-bar rows (the pop-up, then its
// items): how many were written to rows (at most MCS_APPMENU_ITEMS + 1),
// 0 when the slot has none. Texts stay valid until the menu changes.
int mcsAppMenuRows(int slot, PMenuItem* rows, int size);
// Counts every change of any session's application menu, so the frame
// knows when to set its menu bar again.
uint32_t mcsAppMenuGeneration();
// The menu key with the platform's controls: the application pop-up at the
// session window's corner with the help entries of the current field and
// screen. 1 when the pop-up was shown (its command ends the selection), 0
// when there is no menu line (the caller ends it at once).
int mcsMenuPopup(int slot);
// Frame commands: item n (1-based) of the application menu ends the
// slot's input with ">" and n as reply cursor field; a help command
// (MCS_HELPCMD_*) shows that help. 0, or negative when the slot's session
// is not waiting for input.
int mcsMenuCommand(int slot, int item);
int mcsHelpCommand(int slot, int command);
// Whether the slot's session takes a help command now.
bool mcsHelpCommandReady(int slot);
