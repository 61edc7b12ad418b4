#pragma once
// The keyboard editor of MCS screens: while a forms request waits for
// input, the keys of the session's key queue edit the screen locally as on
// a block-mode terminal. It moves the cursor between fields and tab stops,
// types with the field checks (mcsmask.h), inserts, deletes and erases,
// keeps the current field (fs.curField) with its highlight and the text it
// had when the cursor entered it, reformats a modified numeric edit field
// when it is left, and ends the input on Transmit, a function key and the
// other ending keys below.
//
// Everything acts on the forms state handed in and the current screen (the
// session's). Refusals are not errors: their text goes to the message line
// (fs.msgLine, then fs.showMessage or the editor's own trace line) and the
// alarm sounds.
//
// The forms cycle drives it: its input check calls mcsKeyboard without wait
// for every key-processing run of a waiting request (0: not complete yet),
// and its input loop calls it with wait. The results map to termination
// codes there: Transmit " ", F-keys "1".."M", 0x7800 "0", 0x1E01 "$",
// 0x3A00 "<", ">" ">", -1 "N".
#include "mcs/mcsareas.h"

#include <cstdint>

// Key codes the editor knows (the keyboard's codes; see the key table in
// mcskbd.cpp for what each does).
enum : int32_t {
    MCSK_BACKSPACE = 0x08,
    MCSK_TAB = 0x09,
    MCSK_RETURN = 0x0D,
    MCSK_ESCAPE = 0x1B,
    MCSK_MENU = 0x1C,
    MCSK_XMIT_CHAR = 0x1D,
    MCSK_BACKTAB = 0x0F00,
    MCSK_HOME = 0x4700,
    MCSK_UP = 0x4800,
    MCSK_PGUP = 0x4900,
    MCSK_LEFT = 0x4B00,
    MCSK_RIGHT = 0x4D00,
    MCSK_END = 0x4F00,
    MCSK_DOWN = 0x5000,
    MCSK_PGDN = 0x5100,
    MCSK_INSERT = 0x5200,
    MCSK_DELETE = 0x5300,
    MCSK_CTRL_A = 0x1E01,
    MCSK_CTRL_B = 0x3002,
    MCSK_CTRL_C = 0x2E03,
    MCSK_CTRL_D = 0x2004,
    MCSK_CTRL_E = 0x1205,
    MCSK_CTRL_F = 0x2106,
    MCSK_CTRL_J = 0x240A,
    MCSK_CTRL_K = 0x250B,
    MCSK_CTRL_L = 0x260C,
    MCSK_CTRL_N = 0x310E,
    MCSK_CTRL_O = 0x180F,
    MCSK_CTRL_R = 0x1312,
    MCSK_CTRL_T = 0x1414,
    MCSK_CTRL_V = 0x2F16,
    MCSK_CTRL_W = 0x1117,
    MCSK_CTRL_Y = 0x1519,
    MCSK_MSGKEY = 0x7800,       // Alt-1: the message key
    MCSK_SOE = 0x7900,
    MCSK_XFERPAGE = 0x7A00,
    MCSK_ERASEFLD1 = 0x8000,
    MCSK_ERASEFLD2 = 0x8100,
    MCSK_ERASEDISP = 0x8300,
    MCSK_F1 = 0x3B00,
    MCSK_F11 = 0x8500,
    MCSK_F12 = 0x8600,
    MCSK_TRANSMIT = 0xC600,
    MCSK_PROG_Y = 0xF500,       // program key reached only through Ctrl-F "y"
    MCSK_CLICK = 0x7FF0,
    MCSK_DBLCLICK = 0x7FF1,
    MCSK_RCLICK = 0x7FF2,
    MCSK_RDBLCLICK = 0x7FF3,
    MCSK_GONE = -1,             // the connection is gone
};

// Results besides Transmit, the function-key codes and -1.
enum : int32_t {
    MCSK_R_CANCEL = 0x1E01,
    MCSK_R_FIELDEXIT = 0x3A00,
    MCSK_R_MENU = '>',
};

// Terminal option bits the editor reads.
enum : uint32_t {
    MCSO_XMIT_LASTCELL = 0x4000,    // Transmit puts the cursor on the last cell
    MCSO_BS_BLANK = 0x800000,       // Backspace blanks; Insert inserts one blank
};

constexpr int MCS_MSGLINE_SIZE = static_cast<int>(sizeof(McsFormsState::msgLine));
constexpr int MCS_MENU_ITEM_COLS = 10;
constexpr int MCS_CMD_PROMPT_ROWS = 24;     // larger screens show no Ctrl-F prompt
constexpr char MCS_DUMP_FILE[] = "mcs.dump";

// Per-field exit letters handed in by the request: code[i - 1] is field
// i's letter ('X' ends input when the field is left changed, 'L' whenever
// it is left, 'E' when it is entered; others nothing). Null: none.
struct McsExitCodes {
    const uint8_t* code = nullptr;
    int count = 0;
};

// Takes keys from the current screen's key queue until one ends the input
// and returns that result: Transmit 0xC600, a function-key code, 0x7800,
// 0x1E01, 0x3A00, '>' (menu line), or -1 (connection gone). Without wait
// it returns 0 as soon as the queue is empty. Typed-ahead input pending
// (McsKbdOps::typedAhead) ends it with Transmit at once. While the help
// window is up the keys are the window's (mcshelp.h); a list window that
// closes ends the run with 0 and its result in fs.sKey.
int mcsKeyboard(McsFormsState& fs, int wait, const McsExitCodes& exits = {});
// One key through the editor: 0 when the input goes on, else the result as
// above. mcsKeyboard is this in a loop.
int mcsKbdKey(McsFormsState& fs, int32_t key, const McsExitCodes& exits = {});

// A choice of the application pop-up (item 1..8) ends the selection as
// choosing on the menu line does: ">" with the item as reply cursor field,
// left as the pending key for the input check.
void mcsKbdMenuPick(McsFormsState& fs, int item);

// Starts the editor afresh for a new input request: no command or menu
// selection pending, no message, and the text of the field the cursor is in
// taken anew as the text PgUp restores.
void mcsKbdBegin(McsFormsState& fs);

// Cursor motions of mcsKbdMove.
enum class McsMotion { None, Tab, BackTab, FieldHome, FieldEnd, Up, Down, Left, Right };
// Moves the cursor (no leave-field check) and recomputes the current field,
// its span, highlight and saved text. McsMotion::None only recomputes: the
// forms cycle calls it after output has moved the cursor.
void mcsKbdMove(McsFormsState& fs, McsMotion motion);
// Removes the current field's highlight.
void mcsKbdUnhighlight(McsFormsState& fs);
// Shows a message-line text, sounding the alarm when bell is set.
void mcsKbdMessage(McsFormsState& fs, const char* text, int bell = 1);

// The forms part of the status line, as texts.
struct McsKbdStatus {
    char cursor[16];        // "%.2d,%.2d"
    char mode[16];          // "Wait", "Ins " or "W%2.2d " and the field length
    char kind[8];           // "NumEd", "Num L", "Num", "Alph R", "Alpha", "AlNumR", "AlNum"
    char upshift[8];        // "Upr " or empty
    char command[12];       // " Ctrl-F ? " while a command is awaited
    char msgs[32];          // " : %d Msg(s) avail"
    char list[32];          // "Line %d of %d" while a list or help window has the keys
    char message[MCS_MSGLINE_SIZE];
};
void mcsKbdStatusText(const McsFormsState& fs, McsKbdStatus* out);
// Has the status line rebuild the current session's texts.
void mcsKbdStatusRefresh(const McsFormsState& fs);

// Writes the dump file of the cursor, window and field table. 0, or
// negative when the file could not be written.
int mcsKbdDump(const McsFormsState& fs, const McsExitCodes& exits);

// What the editor needs from the forms cycle and the shell. Every slot is
// filled; the default (in use until mcsKbdSetOps) has no typed-ahead input,
// no unsolicited messages, no menu line and no pop-up menu, and dumps to
// MCS_DUMP_FILE in the working folder.
struct McsKbdOps {
    // Typed-ahead input is pending: the forms cycle makes it the request's
    // input (msgAvail 1) and returns 1; the editor then returns Transmit.
    int (*typedAhead)(McsFormsState& fs);
    // Unsolicited messages queued, and showing (and removing) the first:
    // 1 when one was shown.
    int (*unsolCount)(const McsFormsState& fs);
    int (*unsolShow)(McsFormsState& fs);
    // The screen row of the menu line, -1 when there is none.
    int (*menuRow)(const McsFormsState& fs);
    // With Windows controls the menu key opens a pop-up instead: 1 when it
    // did (it ends the request itself), 0 to select on the menu line.
    int (*menuPopup)(McsFormsState& fs);
    // Where the dump file goes.
    const char* (*dumpPath)();
};
void mcsKbdSetOps(const McsKbdOps* ops);   // null restores the default
const McsKbdOps& mcsKbdOps();
