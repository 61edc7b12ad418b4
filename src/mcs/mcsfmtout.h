#pragma once
// The format interpreter: paints a screen format into a region of the
// forms screen, merges the message text of a forms request into its data
// fields in field order, applies the per-field display codes of areas B, C
// and D, fills in system fields (dates, times, identification texts) and
// builds the field table (mcsFields) that the keyboard editor and the
// read-back use.
//
// Everything the format and the areas say is host input: cells are written
// only through the screen-buffer operations, map words only inside the
// forms state's map, field records only inside the table, and a stream
// whose lengths lie is painted as far as it can be read (one "#" line is
// logged).
#include "mcs/mcsareas.h"

#include <cstdint>
#include <span>

constexpr int MCS_PAGE_DEVICE_LEN = 8;      // device names, blank padded
constexpr int MCS_FMTOUT_DEPTH = 8;         // nested repeat groups followed
constexpr int MCS_AREAD_HEAD = 4;           // "hd", background, foreground
constexpr int DF_PAGEOUT = 211;

// Field-output routines (control block byte 53).
enum : uint8_t { MCS_ROUTINE_LETTERS = 1, MCS_ROUTINE_SKIP = 2, MCS_ROUTINE_STANDARD = 3 };

// Terminal option bits the interpreter reads.
enum : uint32_t {
    MCSO_DATE_COMPACT = 0x4000000,  // dates without separators
    MCSO_DATE_BLANK = 0x8000000,    // system fields are left blank
};

// Results of mcsFmtOut.
constexpr int MCS_FMTOUT_NOFORMAT = -1;     // no format header (nothing done)
constexpr int MCS_FMTOUT_NOSTATE = -2;      // the forms state has no map (nothing done)
constexpr int MCS_FMTOUT_PAGEFAIL = -3;     // painted, but the page could not be sent

// One format output. The forms engine's message-output operations fill it
// from the session's areas (McsAreas) and the window they paint into.
struct McsFmtOutArgs {
    std::span<const uint8_t> msgArea;   // the message area (format name, kind, fill, text)
    std::span<const uint8_t> format;    // the whole format: header, stream, help table
    std::span<const uint8_t> areaA;     // texts of the area-A items, consumed in turn
    std::span<uint8_t> areaB;           // two characters per field; routine 1 writes "PP" back
    std::span<const uint8_t> areaC;     // one mark byte per field
    int top = 0, left = 0;              // the region, 0-based screen rows and columns,
    int bottom = 0, right = 0;          // last row and column included
    const char* device = nullptr;       // 8 characters: the page goes there instead of the screen
    int pageValue = 0;                  // handed on to the page output
    std::span<const uint8_t> areaD;     // colour codes per field (empty: none)
};

// Paints the format into the region of the current screen and of fs's map
// and builds fs.mcsFields (initialising fs first when it is not, with the
// current screen's size). The message area's byte 12 chooses the output:
// "D" merges the data fields without painting the rest, "S" stops after
// the row where the message data ends, "P" also hands a page image to the
// page output (device "AUX1"); with args.device the page goes to that
// device and neither the screen, the map nor the field table change. At the
// end fs holds the number of fields, the cursor and the current field, and
// the caret is on the cursor.
// 0; MCS_FMTOUT_PAGEFAIL when the page output failed; MCS_FMTOUT_NOFORMAT or
// MCS_FMTOUT_NOSTATE when nothing could be done.
int mcsFmtOut(McsFormsState& fs, const McsFmtOutArgs& args);

// The title and menu rows of fs (those it holds) from row top of the
// region, painted when paint is set. The first row below them.
int mcsFmtHeaderRows(McsFormsState& fs, int top, int left, int bottom, int right, bool paint);

// The page-output operation of fs: fs.pageOut, or, when none is installed,
// a "#" log line and -1.
int mcsPageOut(McsFormsState& fs, const char* device, const uint8_t* page, int length, int value);

// Builds the function-211 message (routing 0, Sub 0, String device name of
// 9 bytes, String page image) into out. Its size, or negative when out is
// too small.
int mcsPageOutBuild(std::span<uint8_t> out, const char* device, const uint8_t* page, int length);

// The clock system fields show. Tests install a fixed one; null restores
// the local time.
struct McsFmtTime {
    int year, month, day;   // month 1..12
    int hour, minute, second, millis;
};
void mcsFmtSetClock(void (*now)(McsFmtTime* t));

// The text of a system field of display kind 6, 7, 8 or 13 and the given
// length at time t (no terminator; at most len characters, blank padded).
void mcsFmtDateText(int kind, int len, uint32_t termOptions, const McsFmtTime& t, char* out);
