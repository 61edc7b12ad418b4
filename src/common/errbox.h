#pragma once
#include <cstdint>
// The three error boxes every unit uses. Each shows its box at once (through
// the platform layer) and returns when the user has answered it.

// Box with the caption "Error" and the error icon.
void showError(const char* text);
// Any of the boxes above and the socket layer's, with caption and flags.
// Returns the button pressed (PID_OK when the box went to the log).
int errMessageBox(const char* text, const char* caption, unsigned flags);

// A host can make the same error happen for every request it sends. While
// a scope (a channel's number, never 0) is set, a box whose text, digits
// aside, that scope has shown before goes to the log instead. Returns the
// scope that was set before, to be set again after (0: none).
uint32_t errScope(uint32_t scope);
// "%s,%d-%s" (program unit, line, text), caption "Error". Units: "UIFRAME",
// "CHILD", "CUSCR".
void showInternalError(const char* text, const char* unit, int line);
// "%s failed with error %d: %s" with errno and its text, caption "Error".
void showSystemError(const char* text);

// Program end after an error that leaves nothing to go on with (allocation of
// a session record, window creation). The logic calls this instead of exit()
// so that tests can observe it; it does not return.
[[noreturn]] void uiFatalExit(int code);
using UiFatalHook = void (*)(int code);
// Tests install a hook that throws or longjmps out instead of exiting.
void uiSetFatalHook(UiFatalHook hook);
