#pragma once
// Driving a session from a program, as a user at the keyboard would: what
// the scripted runs of the korvex program (--keys, --wait, --screen,
// --fields) and the served requests (auto/serve.h) share. Everything acts on
// a session slot (0..7) and looks only; nothing here waits: keys go in as
// the session's key ring takes them, and the caller comes back for the rest.

#include <cstdint>
#include <string>
#include <vector>

// The lowest open slot, or -1.
int driveFirstSlot();
// Whether the slot holds an open session whose host has not ended it.
bool driveOpen(int slot);
// Whether its host connection is made and takes data.
bool driveConnected(int slot);

// A row's characters as bytes of the display character set (a cell
// outside it is a blank), trailing blanks kept.
std::string driveRow(int slot, int row);
// The screen as text lines, "" when none; trailing blanks are cut unless
// keepBlanks (a wait looks at the rows as shown).
std::string driveScreenText(int slot, bool keepBlanks);
// "forms" while a form is up, else "unix".
const char* driveMode(int slot);
// The forms message line ("" on a character screen).
std::string driveMessage(int slot);

// Keys are typed when the session takes them: a character session when its
// connection is writable, a forms session when a request waits for input
// (before that the keyboard is locked and a typed key only rings the bell).
bool driveReady(int slot);
// Puts keys from *next on into the slot's key ring as far as it takes them
// and has the session send them (PM_PROCESS_KEYS posted). True once every
// key is in.
bool driveFeed(int slot, const std::vector<int32_t>& keys, size_t* next);

// The current form's fields as the --fields array ("[]" on a character
// screen), without a line end.
std::string driveFieldsJson(int slot);

// Types bytes (the display character set; each one made a key by keyOf)
// into a field of the form that waits for input, through the keyboard
// editor: the cursor goes to the field as a click puts it, the field is
// erased, then each byte is typed. 0, or -1 when the form refused (its
// message in *message; the field is left as the form left it). A value
// longer than the field is refused before anything is typed.
int driveFill(int slot, int index, const std::string& bytes, int32_t (*keyOf)(int32_t), std::string* message);
