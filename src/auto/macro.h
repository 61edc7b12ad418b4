#pragma once
// Key macros: thirty one-line texts bound to the start-up slot, the five
// tool-bar buttons, F1-F12 and Ctrl+F1-Ctrl+F12, kept in section "Macros"
// of korvex.ini. A macro types its text into the focus session (with the
// key escapes of common/keyesc.h) or, when it begins with "@", runs a
// script file (auto/pml.h).
//
// One macro runs at a time: the running flag is set from the start of a
// macro to its end, and a macro asked for meanwhile does nothing. A
// function key among the keys a macro or script types is the exception: its
// macro runs where the key stands (its keys typed, or its script run to the
// end), and then the keys after it follow; such macros nest MAC_NEST_MAX
// deep, and a key deeper than that is dropped. A running
// macro never holds the program's one thread: it is a job stepped from the
// message loop (a window of its own gets the steps and the timers), so
// window messages, host data and "Stop Record/Play" go on while it runs.

#include "plat/plat.h"

#include <cstdint>

constexpr int MAC_SLOTS = 30;
constexpr int MAC_TEXT_CHARS = 60;
constexpr int MAC_BUTTONS = 5;
constexpr int MAC_SLOT_STARTUP = 0;
constexpr int MAC_SLOT_BUTTON1 = 1;     // Button01..Button05: slots 1 to 5
constexpr int MAC_SLOT_F1 = 6;          // F1..F12: slots 6 to 17
constexpr int MAC_SLOT_CTRL_F1 = 18;    // Ctrl+F1..Ctrl+F12: slots 18 to 29
constexpr int MAC_BUSY = -9;            // macroRun while another macro runs
constexpr uint32_t MAC_RETRY_MS = 10;   // a busy session or full key queue is tried again
constexpr uint32_t MAC_WAIT_POLL_MS = 50;   // how often a text wait looks
constexpr int MAC_NEST_MAX = 8;         // macros run from function keys inside macros

// What the automation asks of the shell above it.
struct MacShellOps {
    // Opens a session to a host with the default user id and the host's
    // protocol: the slot, or a negative result.
    int (*openSession)(const char* host);
};
// Installs the shell's table; null restores the default (no sessions can
// be opened).
void macSetShellOps(const MacShellOps* ops);

// Loads the table from section "Macros". Returns the number of defined slots.
int macLoad();
// Saves the table to section "Macros" (empty slots are removed). 0, or -1.
int macSave();
// Sets a slot's text (cut to 60 characters; null or "" leaves it undefined).
void macSetText(int slot, const char* text);

// Offers a key on its way into the current screen's key queue to the
// recorder (auto/rec.h); a key the full queue would drop is not recorded.
void macRecordKey(int32_t key);

// The slot a key code selects (F1 0x3B00 .. Ctrl+F12 0x8A00), or -1.
int macroSlotOfKey(int32_t key);
// 1 when the key is bound to a defined macro: the macro is started (its
// run posted to the frame) and the key consumed; else 0.
int macroKey(int32_t key);
// 1 when the slot is defined (with post, PM_RUN_MACRO with the slot is
// posted to the frame; else it runs now), else 0.
int macroStart(int slot, int post);
// The text of a defined slot (the tool-bar tooltip), else null.
const char* macroText(int slot);
// The slot's name as the Macro Manager lists it: "Startup", "Button01",
// "F01", "Ctrl+F01". out gets at least 12 bytes.
const char* macroSlotName(int slot, char* out, int size);
// Runs a slot (PM_RUN_MACRO). 0 when it started or there is nothing to do,
// MAC_BUSY when a macro runs already, -1 when a script could not start.
int macroRun(int slot);
// Runs a macro text as a slot's text would run ("@file parms" or keys).
int macroRunText(const char* text);
// Runs a script file by its whole name (spaces and all), with no
// parameters: playback. 0 started, MAC_BUSY, or -1 when it could not start.
int macroRunScript(const char* file);

// The running flag.
bool macroRunning();
// Whether the last script failed: it could not be read or compiled, or it
// ended with a run-time error (its message box says where).
bool macroScriptFailed();
// "Stop Record/Play": clears the running flag; the running macro or script
// ends at its next step (a text wait is cancelled).
void macroStop();

// Ends whatever runs and forgets the table and the engine's window (tests,
// after the platform was reset).
void macReset();
