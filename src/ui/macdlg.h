#pragma once
// The Macro Manager dialog (command 224): the thirty macro slots in a list,
// one line edited at a time. The table is changed and section "Macros"
// saved only on OK; Cancel reads the table back from the file.

#include "plat/plat.h"

#include <cstdint>

constexpr int UI_DLG_MACROS = 103;
constexpr int UI_HELP_MACROS = 60;
constexpr int UI_MAC_NAME_WIDTH = 10;   // a list line: the slot name padded to this, then the text
// The text field takes more than a macro holds; Apply keeps the first
// MAC_TEXT_CHARS characters.
constexpr int UI_MAC_FIELD_MAX = 255;

enum : int32_t {
    UI_MAC_LIST = 1004,
    UI_MAC_KEY = 1005,
    UI_MAC_TEXT = 1006,
    UI_MAC_APPLY = 1007,
    UI_MAC_RESET = 1008,
    UI_MAC_HELP = 1009,
};

// 1 when OK saved the table, 0 when cancelled, -1 when OK could not write
// section "Macros" (the table holds the new texts all the same).
int uiMacroDialog(PWnd owner);
