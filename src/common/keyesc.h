#pragma once
// Key escapes of typed texts: the macro texts and the scripted runs of the
// program (korvex --keys) turn a text into the key codes a user at the
// keyboard would type, so that a function key sent this way reaches the
// session's key queue with the same code the real key gives.
//
//   \n       Enter (13)            \X      Transmit (0xC600)
//   \E       Escape (27)           \\      a backslash
//   \t       Tab (9)               \B      Back-tab (0x0F00)
//   \F1..\F12  F1 to F12           \S1..\S12  Shift-F1 to Shift-F12
//   \xH..    a key code of 1 to 8 hexadecimal digits (none: nothing sent)
//
// After \F and \S two digits are taken when they make 01 to 12, else one
// (\F13 is F1 and then "3"). A backslash before anything else, or at the
// end, is sent as itself and the next character as an ordinary key.
#include <cstdint>

constexpr int KEYESC_FKEYS = 12;

// The code of function key number (1 to 12) as the keyboard gives it:
// scan code x 256, plain, with Shift or with Ctrl (Ctrl wins). 0 for
// another number. The keyboard and the escapes both take it from here.
enum class KeyMod { Plain, Shift, Ctrl };
int32_t keyEscFunctionKey(int number, KeyMod mod);

// Decodes length bytes of text into at most capacity key codes. Returns the
// number of codes the text gives (it may exceed capacity: only capacity of
// them are stored), so a caller can size its buffer with a first call.
int keyEscDecode(const char* text, int length, int32_t* keys, int capacity);
