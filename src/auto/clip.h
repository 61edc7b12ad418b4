#pragma once
// Marked screen text and the clipboard: what the mouse marks in a session
// window is taken as text, put on the clipboard (at once with Auto Copy,
// else by Copy or Cut) and on the primary selection; Copy to file writes
// it out. Paste, Paste from file and the middle button feed text to the
// session as keys through its paste buffer, which the key queue drains as
// the host takes the keys, so nothing is lost on a slow host.
//
// Pasted text: every line feed goes; a line feed after a carriage return
// simply disappears and a line feed alone becomes a carriage return, so
// both CR LF and LF line ends reach the host as the Enter key (CR). Text
// of more than one line is sent only after the user agreed, once per paste
// (option "Options" "PasteConfirm", "OFF" never asks; the question offers
// to turn it off). With nobody there to ask it is sent.

#include "plat/plat.h"

#include <cstdint>
#include <string>

struct CuScreen;

constexpr int CLIP_MAX_BYTES = 4 * 1024 * 1024;  // the most a paste holds
constexpr int CLIP_DLG_PASTE = 131;              // the multi-line paste question
enum : int32_t { CLIP_PASTE_ASK_OFF = 1 };       // its "do not ask again" box

// The text of the marked cells of a screen in reading order, from the
// start cell to the end cell: control characters and cells with the "Off"
// attributes as spaces; with ignoreLeading the spaces before the first other
// character of each row left out; each row's trailing spaces removed and
// CR LF added.
std::string clipMarkedText(const CuScreen* scr, bool ignoreLeading);
// A marking has ended in a session window (state 3): takes its text, sets
// the primary selection and, with Auto Copy, puts the text on the clipboard
// and ends the marking; otherwise keeps it as the marked text. 0, or -1.
int clipMarkDone(CuScreen* scr);
// Ends a screen's marking: highlight removed, marked text freed.
void clipEndMarking(CuScreen* scr);

// Whether the focus session has a marked text (Copy, Cut, Copy to file).
bool clipHasMarked();
// Whether the focus session's paste is still being typed.
bool clipPasteRunning();

// Commands 208 Copy, 209 Cut, 211 Copy to file, 210 Paste, 212 Paste from
// file: 0, or negative when nothing was done.
int clipCopy();
int clipCut();
int clipCopyToFile(PWnd owner);
int clipPaste();
int clipPasteFile(PWnd owner);
// The middle button on a session window: pastes the primary selection.
int clipPasteSelection(CuScreen* scr);
// Commands 213 Auto Copy and 214 Ignore Leading Spaces: toggle and store
// ("ON"/"OFF"). The new state.
bool clipToggleAutoCopy();
bool clipToggleIgnoreSpaces();

// Text as the session gets it: line feeds removed (a lone one becomes CR).
std::string clipKeysOfText(const char* text, int length);
// Makes text (already in key form) the screen's paste buffer and has the
// session take it: 0, 1 when a paste still runs, -1 on failure.
int clipFeed(CuScreen* scr, const std::string& keys);
