// Random blocks into the UTS output interpreter on forms states of random
// size (1 x 1 to 60 x 166), both control alphabets, with and without a
// receive transfer. After every block the cursor lies on the usable screen;
// writes outside the screen or the map are left to the sanitizers. At the
// end a clear and a line of text must paint as on a fresh state.
//
// Input: byte 0 rows, byte 1 columns, byte 2 option bits, byte 3 the block
// size; the rest is host data.
#include "support/screen.h"
#include "core/cuscr.h"
#include "mcs/mcsareas.h"
#include "mcs/mcsfmt.h"
#include "plat/headless/headless.h"
#include "term/uts.h"
#include "term/utsxfer.h"
#include "common/profile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

int fsRows = 24, fsCols = 80;


int fuzzInit(McsFormsState& fs) { return mcsinit(fs, fsRows, fsCols); }
void fuzzForget(McsFormsState& fs) { mcsPrepFields(fs, {}); }
int fuzzGate(McsFormsState&) {
    cuKeyQueue(CU_KQ_FLUSH);
    return 1;
}
void fuzzField(McsFormsState&) {}
const uint8_t* fuzzXlate() { return nullptr; }
int fuzzLang(int ch) { return ch; }
int fuzzPage(McsFormsState&, int) { return 0; }
void fuzzShow(McsFormsState&, const char*, int) {}
int fuzzPrint(McsFormsState&, const uint8_t* text, int length) {
    // The whole text must be readable.
    volatile uint8_t sum = 0;
    for (int i = 0; i < length; ++i) sum = uint8_t(sum + text[i]);
    return 0;
}

constexpr UtsOps kFuzzOps = {
    .init = fuzzInit,
    .forgetFormat = fuzzForget,
    .keyGate = fuzzGate,
    .fieldChanged = fuzzField,
    .printTranslation = fuzzXlate,
    .langMap = fuzzLang,
    .xferPage = fuzzPage,
    .xferShow = fuzzShow,
};

void check(const McsFormsState& fs) {
    if (fs.mcsRow < 0 || fs.mcsRow >= fs.usableRows || fs.mcsCol < 0 || fs.mcsCol >= fs.mcsNumCol) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    headlessReset();
    headlessEchoBoxes(false);
    cuInit();
    utsSetOps(&kFuzzOps);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    fsRows = 1 + data[0] % 60;
    fsCols = 1 + data[1] % MCS_MAX_TERM_COLS;
    // The screen is sometimes smaller than the forms state: writes are clipped.
    const bool smaller = data[2] & 0x80;
    if (!fuzzOpenScreen(smaller ? std::max(1, fsRows / 2) : fsRows, smaller ? std::max(1, fsCols / 2) : fsCols,
                        CU_ATTR_MCS_NORMAL))
        return 0;
    auto fs = std::make_unique<McsFormsState>();
    if (mcsinit(*fs, fsRows, fsCols) < 0) return 0;
    fs->printHook = fuzzPrint;
    const uint8_t opt = data[2];
    if (opt & 0x01) fs->termOptions |= UTSO_EBCDIC;
    if (opt & 0x02) fs->termOptions |= UTSO_SHOWFF;
    if (opt & 0x04) fs->termOptions |= UTSO_TRANSPRINT;
    if (opt & 0x08) fs->termOptions |= UTSO_LINEPRINT;
    if (opt & 0x10) {
        // A receive transfer writes its file to nowhere.
        std::snprintf(fs->xfer.pcName, sizeof fs->xfer.pcName, "/dev/null");
        if (opt & 0x20) {
            utsXferStartReceive(*fs);
        } else {
            fs->xferActive = 1;
            fs->xferMode = 'X';
        }
    }
    if (opt & 0x40) {
        fs->mcsTrow = int16_t(data[3] % fsRows);
        fs->mcsBrow = int16_t(fsRows);
    }

    const size_t step = 1 + data[3] % 128;
    for (size_t at = 4; at < size; at += step) {
        const size_t len = std::min(step, size - at);
        utsOut(*fs, data + at, int(len));
        check(*fs);
    }

    // Still usable: a clear and a line of text paint as on a fresh state.
    utsXferClose(*fs);
    fs->xferActive = 0;
    fs->xferClosed = 0;
    fs->termOptions &= ~UTSO_EBCDIC;
    static const uint8_t clear[] = {0x1B, 'e', 0x1B, 'M', 'o', 'k'};
    utsOut(*fs, clear, int(sizeof clear));
    check(*fs);
    const size_t words = size_t(fs->mcsNumRow + 2) * size_t(fs->mcsNumCol);
    for (size_t i = 0; i < words; ++i)
        if (fs->map[i] != 0) std::abort();
    uint8_t text[2] = {};
    cuGetText(text, 2, 0, 0);
    if (cuScrPtr->Cols >= 2 && fsCols >= 2 && std::memcmp(text, "ok", 2) != 0) std::abort();
    return 0;
}
