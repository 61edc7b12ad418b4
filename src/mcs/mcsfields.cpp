/*
 * Turns the forms state's field table and the screen's field map into one view per field, then
 * renders those views as a JSON array. mcsFieldsList reads table entries from 1 up to the smaller
 * of numFields and fieldCap. It skips empty or off-screen entries and cuts each length at the
 * row's end. It takes protection and kind from the map word of the field's first cell and reads
 * the text from the screen with cuGetText. mcsFieldsJson prints each view's fixed keys with
 * snprintf and passes the value through appendValue's escaping.
 */
#include "mcs/mcsfields.h"

#include "core/cuscr.h"
#include "mcs/mcsmask.h"

#include <cstdio>

namespace {

// A mask on the field decides the kind before any map bit. Numeric comes from either the field's
// flags or the map word, alphabetic only from the map word. The results are string literals, so
// the kind pointer kept in McsFieldView stays valid after this returns.
const char* kindName(const McsField& f, uint16_t word) {
    if (f.mask) return "masked";
    if ((f.flags & MCSF_NUMERIC) || (word & MCSM_NUMERIC)) return "numeric";
    if (word & MCSM_ALPHA) return "alphabetic";
    return "any";
}

// Writes exactly length bytes, so NUL bytes inside the value are escaped rather than ending it.
void appendValue(std::string& out, const uint8_t* text, int length) {
    out += '"';
    for (int i = 0; i < length; ++i) {
        const uint8_t c = text[i];
        // Only the quote and the backslash get a backslash before them; every other printable
        // ASCII byte is copied as it is.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", unsigned(c));
            out += esc;
        }
    }
    out += '"';
}

}  // namespace

std::vector<McsFieldView> mcsFieldsList(const McsFormsState& fs) {
    std::vector<McsFieldView> out;
    // No table, no map or an unsized screen gives an empty list, which mcsFieldsJson prints as
    // "[]".
    if (!fs.mcsFields || !fs.map || fs.mcsNumCol <= 0 || fs.mcsNumRow <= 0) return out;
    const long cells = long(fs.mcsNumRow) * fs.mcsNumCol;
    // Capping at fieldCap keeps the loop inside the allocated table even when numFields claims
    // more entries. Entry 0 is never listed.
    const int last = fs.numFields < fs.fieldCap ? fs.numFields : fs.fieldCap;
    for (int i = 1; i <= last; ++i) {
        const McsField& f = fs.mcsFields[i];
        // A zero length marks an unused entry. Fields whose start lies outside the screen are
        // dropped rather than clipped.
        if (f.length == 0 || f.row >= fs.mcsNumRow || f.col >= fs.mcsNumCol) continue;
        const long cell = long(f.row) * fs.mcsNumCol + f.col;
        // Only the word of the field's first cell is read, so protection and kind apply to the
        // whole field.
        const uint16_t word = cell < cells ? fs.map[size_t(cell)] : 0;
        // Cuts the field at the row's right edge: with 80 columns, a field at column 75 of length
        // 10 gives 5.
        const int length = f.length < fs.mcsNumCol - f.col ? f.length : fs.mcsNumCol - f.col;
        // mcsinit clamps the column count to MCS_MAX_TERM_COLS, which keeps length within this
        // buffer.
        uint8_t text[MCS_MAX_TERM_COLS] = {};
        cuGetText(text, length, f.row, f.col);
        // The table counts rows and columns from 0; the view adds 1 to match the status line.
        out.push_back(McsFieldView{i, f.row + 1, f.col + 1, length, (word & MCSM_PROTECTED) != 0, kindName(f, word),
                                   std::string(reinterpret_cast<const char*>(text), size_t(length))});
    }
    return out;
}

std::string mcsFieldsJson(const McsFormsState& fs) {
    std::string out = "[";
    bool first = true;
    for (const McsFieldView& f : mcsFieldsList(fs)) {
        char head[160];
        // Every item after the first starts with a comma. The kind is one of kindName's short
        // literals, so head's 160 bytes hold the fixed part.
        std::snprintf(head, sizeof head, "%s{\"row\":%d,\"column\":%d,\"length\":%d,\"protected\":%s,\"kind\":\"%s\",\"value\":",
                      first ? "" : ",", f.row, f.column, f.length, f.isProtected ? "true" : "false", f.kind);
        out += head;
        // length is the clipped length, which is also the size of value.
        appendValue(out, reinterpret_cast<const uint8_t*>(f.value.data()), f.length);
        out += '}';
        first = false;
    }
    return out + "]";
}
