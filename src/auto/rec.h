#pragma once
// Recording typed keys into a script file, playing a script file back, and
// capturing a session's block-mode output to a file.
//
// Recording: every key that enters a session's key queue is kept; at the
// stop the keys become a script of the script language (auto/pml.h):
//
//   Sess = GetFocusSess()
//   SendKey(Sess 'ab')        a run of up to 30 printable keys, "\" doubled
//   SendKey(Sess '\xd')       any other key by its code, in hexadecimal
//
// A quote cannot stand inside a script string, so a typed quote is written
// by its code on a line of its own ('\x27'); it plays back as the quote.
// A mouse click (0x7FF0..0x7FF3) keeps the cell it was made on: its code
// carries row + 1 in bits 24-31 and column + 1 in bits 16-23, and playing
// it clicks on that cell again.
//
// Record and play exclude each other. Playing runs the file as a script
// through the macro engine; the play ends with "Stop Record/Play" or when
// the script is over.
//
// The status line's record field shows recStatusText(); every change of
// mode asks the status line to be rebuilt (the view's statusUpdate).

#include "plat/plat.h"

#include <cstdint>
#include <cstdio>
#include <string>

struct CuScreen;

constexpr int REC_KEY_BUFFER = 30;      // keys kept before they become lines
constexpr int REC_RUN_KEYS = 30;        // printable keys on one SendKey line
constexpr int REC_BUFFER_STEP = 200;    // the script text grows by this
constexpr int REC_PATH_MAX = 259;
constexpr int REC_SAVE_TRIES = 10;      // other files asked for when a recording cannot be saved

enum : int32_t { REC_IDLE = 0, REC_RECORDING = 1, REC_PLAYING = 2 };

int recMode();
// "Rec" while recording, "Play" while playing, else "".
const char* recStatusText();
// The current record/play file ("" none): Play Current File plays it.
const char* recFile();

// Command 225: stops what runs, asks for the file and starts recording.
// 0 started or cancelled, negative on failure (the message was shown).
int recRecord(PWnd owner);
// Commands 226 and 227: stops what runs, asks for the file (or takes the
// current one) and plays it. 0 started or cancelled, negative on failure.
int recPlay(PWnd owner, bool current);
// Command 228 "Stop Record/Play", also before a new record or play: ends a
// play (and any running macro or script), or ends a recording and saves
// it. A recording that cannot be saved is kept while the user is asked for
// another file (when a user is there), up to REC_SAVE_TRIES times, until it
// is saved or the user discards it. 0, or negative when it was not saved.
int recStop();

// A key on its way into a session's key queue (before macro keys are
// looked up).
void recKey(int32_t key);
// The macro engine: the running macro or script has ended.
void recRunEnded();

// A mouse key code with the cell of the click (recMouseKey), and back: the
// plain code, with *row and *col set when the code carries a cell (else
// left alone).
int32_t recMouseKey(int32_t key, int row, int col);
int32_t recMouseKeyCell(int32_t key, int* row, int* col);

// The script lines for keys in order (the format above), CR LF ended.
std::string recFormatKeys(const int32_t* keys, int count);

// Commands 249 (text) and 250 (raw) for the focus session: turns that
// capture off, or asks for a file and turns it on. Only one of the two can
// be on. 0 done or cancelled, negative on failure.
int recCapture(PWnd owner, bool raw);

// Shows a short message on the status line (and in the trace).
void recShow(const char* text);

// File names from the user. 0 when the name may be used: not empty, at most
// REC_PATH_MAX characters, and for reading a regular file; for writing
// either a new file in an existing folder or a regular file (never a
// folder, device or pipe, which would hold the program). Otherwise the
// reason is shown and -1 returned.
int recCheckFile(const char* path, bool forWrite);
// Creates (or replaces) a file for writing after recCheckFile: the stream,
// or null with errno set.
std::FILE* recCreateFile(const char* path);
// The platform's file-dialog filter for a filter string of the table
// ("Korvex Files(*.TXT)|*.txt|" gives "Korvex Files (*.txt)").
std::string recDialogFilter(int stringNumber);

// The focus session's screen (the MDI active one when none has the focus).
CuScreen* recFocusScreen();

// Ends everything and forgets the state (tests).
void recReset();
