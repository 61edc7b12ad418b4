// Random screen formats read back from random screens: the format bytes, the
// screen cells, the field map, the cursor and the forms options all come from
// the input. No crash, nothing written outside the message area, and the
// text length stored agrees with the result and fits the area.
//
// Input: byte 0 rows, byte 1 columns, byte 2 option bits, bytes 3 and 4 the
// cursor, byte 5 the first row, byte 6 the number of screen cells that
// follow (each byte a character; its bits also make the cell's map word);
// the rest is the format (zero-padded to its header).
#include "support/screen.h"
#include "common/codes.h"
#include "common/profile.h"
#include "core/cuscr.h"
#include "mcs/mcsfmt.h"
#include "mcs/mcsread.h"
#include "plat/headless/headless.h"
#include "term/uts.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;


}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    headlessReset();
    headlessEchoBoxes(false);
    cuInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    const int rows = 1 + data[0] % 40;
    const int cols = 1 + data[1] % MCS_MAX_TERM_COLS;
    const uint8_t opt = data[2];
    if (!fuzzOpenScreen(rows, cols, CU_ATTR_MCS_NORMAL)) return 0;
    auto fs = std::make_unique<McsFormsState>();
    if (mcsinit(*fs, rows, cols) < 0) return 0;
    fs->mcsRow = static_cast<int16_t>(data[3] % (rows + 2));
    fs->mcsCol = static_cast<int16_t>(data[4] % (cols + 2));
    fs->signStyle = (opt & 0x01) ? 96 : 112;
    fs->decimalChar = (opt & 0x02) ? ',' : '.';
    fs->dataAlign = (opt & 0x04) ? 4 : (opt & 0x08) ? 3 : 0;
    fs->termOptions = (opt & 0x10) ? 0x10 : 0;
    fs->altFillChar = (opt & 0x20) ? '.' : 0;

    size_t at = 7;
    const size_t cells = std::min<size_t>(data[6] * 4u, size - at);
    const size_t words = static_cast<size_t>(rows + 2) * static_cast<size_t>(cols);
    for (size_t i = 0; i < cells; ++i) {
        const uint8_t b = data[at + i];
        cuPutChar(b, static_cast<int>(i) / cols, static_cast<int>(i) % cols);
        if (i < words) fs->map[i] = static_cast<uint16_t>((b & 0x80) | ((b & 0x40) ? UTS_SOE : 0));
        if (i < static_cast<size_t>(fs->fieldCap) && (b & 0x20)) fs->mcsFields[i + 1].flags |= MCSF_MODIFIED;
    }
    at += cells;

    std::vector<uint8_t> fmt(data + at, data + size);
    if (fmt.size() < MCS_FMT_HDRSIZE) fmt.resize(MCS_FMT_HDRSIZE, 0);

    std::vector<uint8_t> area(MCS_MSGAREA_SIZE + kGuard);
    // memset, not a fill loop: checked byte by byte, the loop took a quarter of the run.
    std::memset(area.data(), 'x', MCS_MSGAREA_SIZE);
    std::memset(area.data() + MCS_MSGAREA_SIZE, kGuardByte, kGuard);
    area[MA_OUTKIND] = (opt & 0x40) ? 'A' : ' ';
    area[MA_FILL] = "_* #"[data[5] & 3];
    const int columns = (opt & 0x08) ? cols * 2 : cols;     // a caller may disagree with the map
    const int n = mcsReadFields(*fs, fmt, std::span<uint8_t>(area.data(), MCS_MSGAREA_SIZE), data[5] % rows, 0,
                                rows - 1, columns, (opt & 0x80) != 0);
    for (int i = 0; i < kGuard; ++i)
        if (area[MCS_MSGAREA_SIZE + static_cast<size_t>(i)] != kGuardByte) std::abort();
    if (n < 0) return 0;
    if (n > MCS_MSGAREA_SIZE - MA_TEXT || getBe16(area.data() + MA_TEXTLEN) != n) std::abort();
    if (getBe16(area.data() + MA_CAPACITY) < 0) std::abort();
    return 0;
}
