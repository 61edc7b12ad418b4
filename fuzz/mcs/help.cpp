// Random help texts in the help window, worked with random keys: the
// option lines, header and part markers and line lengths all come from the
// input. No crash, the window stays on the screen, and a list window leaves
// the screen as it found it when it closes. The same text read as the list
// dialog reads it gives lines inside the text and options in their ranges.
//
// Input: byte 0 rows, byte 1 columns, bytes 2 and 3 the cursor, byte 4 bit 0
// a list window, byte 5 the number of keys, then two bytes a key (an index
// into the window's keys, and the clicked cell for mouse keys); the rest is
// the help text.
#include "support/screen.h"
#include "core/cuscr.h"
#include "mcs/mcsfmt.h"
#include "mcs/mcshelp.h"
#include "mcs/mcskbd.h"
#include "plat/headless/headless.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kKeys[] = {
    MCSK_UP,     MCSK_DOWN,     MCSK_LEFT,   MCSK_RIGHT,   MCSK_TAB,      MCSK_BACKTAB, MCSK_BACKSPACE,
    '\\',        '/',           MCSK_PGUP,   MCSK_PGDN,    0x1910,        MCSK_CTRL_N,  MCSK_HOME,
    MCSK_END,    MCSK_CTRL_B,   '0',         '$',          'A',           'b',          '1',
    '9',         'z',           MCSK_RETURN, MCSK_TRANSMIT, MCSK_F1,      MCSK_F12,     0x8800,
    0xF200,      MCSK_ESCAPE,   MCSK_MSGKEY, MCSK_CLICK,   MCSK_DBLCLICK, MCSK_RCLICK,  ' ',
};
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

std::vector<uint8_t> cells(int rows, int cols) {
    std::vector<uint8_t> v(static_cast<size_t>(rows) * static_cast<size_t>(cols) * 2);
    for (int r = 0; r < rows; ++r) cuGetCells(v.data() + static_cast<size_t>(r) * static_cast<size_t>(cols) * 2, cols, r, 0);
    return v;
}

struct Span {
    const uint8_t* begin;
    const uint8_t* end;
    int lines;
};

void checkLine(void* ctx, const uint8_t* text, int length, bool) {
    auto* s = static_cast<Span*>(ctx);
    if (length < 0 || (length > 0 && (text < s->begin || text + length > s->end))) std::abort();
    ++s->lines;
}

// The option lines and text lines as the list dialog takes them.
void checkParse(const uint8_t* text, int length) {
    McsHelpOptions o{};
    Span span{text, text + length, 0};
    const int n = mcsHelpParse(text, length, &o, checkLine, &span);
    if (n != span.lines || o.lines < MCS_HELP_LINES_MIN || o.lines > MCS_HELP_LINES_TOP || o.posRow < 0 || o.posCol < 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    headlessReset();
    headlessEchoBoxes(false);
    cuInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    const int rows = 1 + data[0] % 40;
    const int cols = 1 + data[1] % MCS_MAX_TERM_COLS;
    if (!fuzzOpenScreen(rows, cols, CU_ATTR_MCS_NORMAL)) return 0;
    auto fs = std::make_unique<McsFormsState>();
    if (mcsinit(*fs, rows, cols) < 0) return 0;
    fs->mcsRow = static_cast<int16_t>(data[2] % rows);
    fs->mcsCol = static_cast<int16_t>(data[3] % cols);
    const bool list = data[4] & 1;
    const size_t keys = std::min<size_t>(data[5], (size - 6) / 2);
    const uint8_t* key = data + 6;
    const uint8_t* text = key + keys * 2;
    const int length = static_cast<int>(size - 6 - keys * 2);

    checkParse(text, length);
    const std::vector<uint8_t> before = list ? cells(rows, cols) : std::vector<uint8_t>{};   // read only to compare
    if (mcsHelpOpen(*fs, text, length, nullptr, 0, list) < 0) return 0;
    for (size_t k = 0; k < keys && mcsHelpUp(*fs); ++k) {
        McsHelpView v{};
        if (!mcsHelpView(*fs, &v) || v.top < 0 || v.left < 0 || v.bottom >= rows || v.right >= cols || v.top > v.bottom ||
            v.selected < 0 || v.selected >= v.lines || v.first < 0 || v.first > v.selected)
            std::abort();
        const uint8_t b = key[2 * k + 1];
        cuScrPtr->mouseRow = v.top + b % (v.bottom - v.top + 1);
        cuScrPtr->mouseCol = v.left + b / 2 % (v.right - v.left + 1);
        mcsKbdKey(*fs, kKeys[key[2 * k] % kKeyCount]);
    }
    mcsHelpCancel(*fs);
    if (list && cells(rows, cols) != before) std::abort();
    return 0;
}
