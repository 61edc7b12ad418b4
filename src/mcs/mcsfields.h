#pragma once
// The fields of the form on the current screen as JSON, for scripted runs
// (korvex --fields): one object per entry of the forms state's field table,
// in table order:
//   {"row":R,"column":C,"length":N,"protected":true|false,
//    "kind":"alphabetic"|"numeric"|"masked"|"any","value":"..."}
// Row and column count from 1, as the cursor on the status line does.
// "value" is the field's characters as the screen shows them (fill
// characters and edited numbers included); characters outside printable
// ASCII are written as \u00XX of their byte.
#include "mcs/mcsareas.h"

#include <string>
#include <vector>

// One field as the array shows it; index is its entry in the field table
// (from 1), value its bytes as the screen shows them.
struct McsFieldView {
    int index, row, column, length;     // row and column from 1
    bool isProtected;
    const char* kind;
    std::string value;
};
// The fields of fs in table order (none without a field table or map).
std::vector<McsFieldView> mcsFieldsList(const McsFormsState& fs);

// The array for fs (a forms state of the current screen); "[]" when it has
// no field table or map. Nothing outside the map or the screen is read.
std::string mcsFieldsJson(const McsFormsState& fs);
