// Texts of recording, playback, capture and the clipboard.
#include "common/strtab.h"

namespace {

// 12008 and 12020 are file-dialog filters: a description and a pattern, each ended by '|'. The
// 16001..16011 texts stay below the main table's 16013, so no number is shared.
constexpr StrEntry strRec[] = {
    {12008, "Korvex Files(*.TXT)|*.txt|"},
    {12020, "Korvex Captures(*.CAP)|*.cap|"},
    {16001, "Error writing clipboard data to output file"},
    {16002, "Error opening clip input file"},
    {16003, "Error allocating memory to hold clip"},
    {16004, "Error reading file into memory"},
    {16005, "No data read"},
    {16006, "Error allocating memory for marking !!"},
    {16007, "Error allocating memory to attach clip"},
    {16008, "Error allocating global memory for clipboard !!!"},
    {16009, "Error allocating memory for recording !!"},
    {16010, "No macro to save !!"},
    {16011, "Error allocating new memory for macro !!"},
};

}  // namespace

// Has external linkage so strtab.cpp can list it; strGet finds only texts whose table is in
// strTables.
const StrTable strRecTable = strTableOf(strRec);
