#pragma once
// Help for MCS screens: the three help texts a format names (field, screen,
// system) and the keys that call them, help texts fetched from the host by
// name (the two most recent kept), and the framed help window laid over the
// forms screen near the cursor. The same window is the selection list of
// the host's list requests.
//
// While the window is up it takes every key the keyboard editor is given
// (mcsKeyboard, mcsKbdKey): the editor hands them to mcsHelpKey. Closing
// gives back the screen under the window and the editor's field.
#include "mcs/mcsareas.h"

#include <cstdint>

constexpr int MCS_HELP_CACHE = 2;           // help texts kept
constexpr int MCS_HELP_REPLY_MAX = 16632;   // the largest help reply taken
constexpr int MCS_HELP_LINES_MAX = 32767;   // lines of one window (the reply field is 16 bits)
constexpr int MCS_HELP_LINES_DEFAULT = 10;
constexpr int MCS_HELP_LINES_MIN = 2;
constexpr int MCS_HELP_LINES_TOP = 20;
constexpr int MCS_HELP_PARTS = 3;
constexpr int MCS_HELP_PICK_MAX = 80;       // characters of a picked line returned to the host

// Help for the key in fs.curKey (a function key: help only when it is one of
// the screen's help keys) or, with explicitReq, the help for the cursor's
// position whatever the key. 1 when help was shown (the key is consumed), 0
// when the key is no help key, negative when no help could be shown.
int DoHelp(McsFormsState& fs, int wait, int explicitReq);

// Shows the help text of that name (8 characters, blank padded or ended by
// a 0); a blank or null name sounds the alarm and shows that no help is
// defined. 1 shown, negative when no window could be made.
int mcsHelpShowName(McsFormsState& fs, const char* name);

// The help text of that name: from the cache, or fetched from the host over
// the session's MCS channel (a miss drops the older entry). *text points
// into the cache or a static text and stays valid until the next fetch.
// A name the host does not know gives the not-available text (not cached).
// The text's length.
int mcsHelpFetch(McsFormsState& fs, const char* name, const uint8_t** text);

// Opens the help window on a text (option lines, header lines, text lines;
// see mcshelp.cpp), with an optional title line above the text. As a list
// the window's result becomes the pending key (fs.sKey: " " picked, "0"
// none, "1".."M" a function key, "-" "+" in dialog style), the picked line's
// number the reply cursor field and its text is kept for mcsHelpPick;
// otherwise a picked line is written into the current field and the input
// goes on. A window that is up is closed first. 1 shown, negative when no
// window could be made (nothing changed).
int mcsHelpOpen(McsFormsState& fs, const uint8_t* text, int length, const uint8_t* title, int titleLength, bool list);

// Whether the help window is up.
bool mcsHelpUp(const McsFormsState& fs);
// One key for the window: 0 always (the input goes on; a list that closes
// leaves its result in fs.sKey).
int mcsHelpKey(McsFormsState& fs, int32_t key);
// Closes the window without a result (the request it served has ended).
void mcsHelpCancel(McsFormsState& fs);
// The line picked last from a list window, trailing blanks removed, at most
// MCS_HELP_PICK_MAX characters; its length (0 when none was picked).
int mcsHelpPick(const McsFormsState& fs, uint8_t* out, int size);

// The window as it stands (rows and columns 0-based, inclusive).
struct McsHelpView {
    int top, left, bottom, right;
    int headers;        // header rows shown (the title counts)
    int shown;          // rows of lines shown
    int perRow;         // lines on a row (more than one in menu style)
    int first;          // first line shown
    int selected;       // current line, 0-based
    int lines;          // text lines
};
// 1 with *out filled while the window is up, else 0.
int mcsHelpView(const McsFormsState& fs, McsHelpView* out);

// "ZENHELPKEYS" is read once, at the first help request; this has it read
// again at the next one.
void mcsHelpKeysReread();

// The options of a help or list text as its option lines set them.
struct McsHelpOptions {
    uint8_t headChar;       // header marker
    uint8_t cmtChar;        // part marker
    int lines;              // "LINES=": rows shown (MCS_HELP_LINES_MIN..MCS_HELP_LINES_TOP)
    char style;             // "STYLE=": 'M' menu, 'D' dialog, 0 plain
    char select;            // "SELECT=": 'N' none, 'A' auto, 0 normal
    int posRow, posCol;     // "POS=": 1-based, 0 none
    int textStart;          // offset of the first line after the option lines
};
// One text line of a help text: header lines without their marker, and the
// line's own text before the first part marker (trailing blanks removed).
using McsHelpLineFn = void (*)(void* ctx, const uint8_t* text, int length, bool header);
// Reads a help text as the help window does: the option lines at its start
// into *opts, then every other line to fn (null: only counted), in order.
// Any bytes are safe. The number of lines given to fn.
int mcsHelpParse(const uint8_t* text, int length, McsHelpOptions* opts, McsHelpLineFn fn, void* ctx);

// Writes a picked text into the current field as a picked help line goes:
// cut to the field's span, the fill character after it, the field marked
// modified.
void mcsHelpIntoField(McsFormsState& fs, const uint8_t* text, int length);
