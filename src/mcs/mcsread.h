#pragma once
// Field read-back: when the operator ends input on a forms screen, the data
// fields on the screen go back into the message area's text, laid out as the
// reply to the host expects them. The format's item stream is walked as it
// was painted; every data field takes its place in the text one after the
// other. Fields from the last start-of-entry mark before the limit (the
// cursor, or the end of the last field) up to the limit are read from the
// screen and turned back into message form: fill characters become blanks,
// numeric displays plain digits, masked fields their digit string with an
// overpunched sign. The other fields keep the bytes the message holds
// (numeric ones normalised to digits unless the read-back is compact).
//
// The format and the screen come from the host: nothing is written outside
// the message area, and no cell is read outside the screen or the map,
// whatever they hold.
#include "mcs/mcsareas.h"

#include <cstdint>
#include <span>

constexpr int MCS_READ_NOFORMAT = -1;   // the format has no header
constexpr int MCS_READ_NOAREA = -2;     // the message area cannot hold its header
constexpr int MCS_READ_NOMAP = -3;      // the forms state has no field map

// Reads the data fields of the format on the current screen into msgArea.
//   fmt       the screen format on the screen (header, item stream);
//   msgArea   the message area (normally all 9999 bytes): the text at offset
//             20 receives the fields, offset 18 the text length, offset 14
//             the text capacity (the format's ma-data less the fields left
//             out), offset 17 the fill byte ("_" unless "*" or a blank);
//   firstRow, firstCol  screen position of the format's first item;
//   lastRow   the last screen row that may hold fields;
//   columns   row length of the forms screen: the field map is indexed
//             row x columns + column, and field characters right of it are
//             not read;
//   compact   protected untouched fields with item bit 15 are left out, and
//             fields outside the transmitted range keep their bytes as they
//             are.
// Uses and sets the forms state's fill characters; reads its cursor, map,
// field table, options, alignment, sign style, decimal and currency
// characters. The text length written, or MCS_READ_* (nothing changed).
int mcsReadFields(McsFormsState& fs, std::span<const uint8_t> fmt, std::span<uint8_t> msgArea, int firstRow,
                  int firstCol, int lastRow, int columns, bool compact);
