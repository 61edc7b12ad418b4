// Random formats and message areas into the format interpreter on a 24 x 80
// forms state. After every output the cursor lies on the screen, every
// recorded field lies on it and inside the table, and the guard bytes
// around the areas are untouched (writes outside the screen, the map or the
// table are left to the sanitizers). At the end a known format must paint
// as on a fresh state.
//
// Input: byte 0 routine and options, byte 1 output kind, byte 2 fill
// character, bytes 3-4 the format's length; then the format, the message
// text, and the rest split between areas B, C and D.
#include "common/profile.h"
#include "core/cuscr.h"
#include "mcs/mcsfmt.h"
#include "mcs/mcsfmtout.h"
#include "plat/headless/headless.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRows = 24, kCols = 80;
constexpr uint8_t kGuard = 0xA5;
constexpr int kGuardLen = 16;

int pageOut(McsFormsState&, const char device[9], const uint8_t* page, int length, int) {
    if (std::strlen(device) != 8 || length < 0) std::abort();
    // Every byte of the page is read: the copy's address check covers it.
    static std::vector<uint8_t> seen;
    seen.assign(page, page + length);
    return 0;
}

void clock(McsFmtTime* t) { *t = {2024, 5, 17, 13, 45, 30, 123}; }

// An area of size bytes inside guards, filled from data.
struct Guarded {
    std::vector<uint8_t> bytes;
    int size;
    Guarded(int n, const uint8_t* data, size_t avail) : bytes(size_t(n + 2 * kGuardLen), kGuard), size(n) {
        std::memset(bytes.data() + kGuardLen, ' ', size_t(n));
        if (data && avail) std::memcpy(bytes.data() + kGuardLen, data, std::min(avail, size_t(n)));
    }
    std::span<uint8_t> span() { return {bytes.data() + kGuardLen, size_t(size)}; }
    void check() const {
        for (int i = 0; i < kGuardLen; ++i)
            if (bytes[size_t(i)] != kGuard || bytes[bytes.size() - 1 - size_t(i)] != kGuard) std::abort();
    }
};

void checkState(const McsFormsState& fs) {
    if (fs.mcsRow < 0 || fs.mcsRow >= fs.usableRows || fs.mcsCol < 0 || fs.mcsCol >= fs.mcsNumCol) std::abort();
    if (fs.numFields < 0 || fs.numFields > fs.fieldCap) std::abort();
    for (int i = 1; i <= fs.numFields; ++i) {
        const McsField& f = fs.mcsFields[i];
        if (f.length == 0) continue;
        if (f.row >= fs.usableRows || f.col >= fs.mcsNumCol || f.col + f.length > fs.mcsNumCol) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    headlessReset();
    headlessEchoBoxes(false);
    const std::string cfg = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                            "/kvx_fuzz_fmtout_" + std::to_string(getpid()) + ".ini";
    if (std::FILE* f = std::fopen(cfg.c_str(), "w")) {
        std::fprintf(f, "[Fonts]\nDefWin01State=0,0,100,100,10,%d,%d,0\n", kRows, kCols);
        std::fclose(f);
    }
    cfgSetFile(cfg.c_str());
    cuInit();
    int conn = 0;
    cuSessNew(0, "fuzz", &conn);
    cuSelect(0);
    if (cuScrPtr) cuScrPtr->winFlags |= CUW_MINIMIZED;
    mcsFmtSetClock(clock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    cuSelect(0);
    auto fs = std::make_unique<McsFormsState>();
    if (mcsinit(*fs, kRows, kCols) < 0) return 0;
    fs->pageOut = pageOut;
    fs->fieldRoutine = data[0] & 3;
    fs->dataAlign = (data[0] & 4) ? 4 : 0;
    fs->signStyle = (data[0] & 8) ? 96 : 112;
    fs->decimalChar = (data[0] & 16) ? ',' : '.';
    fs->titleLine = (data[0] & 32) != 0;
    fs->menuLine = (data[0] & 64) != 0;
    std::memset(fs->titleText, 'T', 20);
    std::memset(fs->menuText, 'M', 25);
    if (data[0] & 128) fs->termOptions |= MCSO_DATE_COMPACT;

    size_t at = 5;
    const size_t fmtLen = std::min(size_t((data[3] << 8) | data[4]), size - at);
    std::vector<uint8_t> fmt(data + at, data + at + fmtLen);   // exactly as long as the input gives
    at += fmtLen;
    const size_t rest = size - at;
    const size_t textLen = std::min(rest / 2, size_t(MCS_MSGAREA_SIZE - MA_TEXT));

    Guarded ma(MCS_MSGAREA_SIZE, nullptr, 0);
    uint8_t* m = ma.span().data();
    std::memset(m, ' ', 20);
    m[MA_OUTKIND] = data[1];
    m[MA_FILL] = data[2];
    // Length and capacity may lie: they come from the input too.
    m[MA_CAPACITY] = uint8_t(textLen >> 8);
    m[MA_CAPACITY + 1] = uint8_t(textLen);
    m[MA_TEXTLEN] = (data[0] & 1) ? 0x7F : uint8_t(textLen >> 8);
    m[MA_TEXTLEN + 1] = uint8_t(textLen);
    std::memcpy(m + MA_TEXT, data + at, textLen);
    at += textLen;

    const uint8_t* areas = data + at;
    const size_t left = size - at;
    Guarded a(MCS_AREAA_SIZE, areas, left);
    Guarded b(MCS_AREAB_SIZE, areas + std::min(left, left / 3), left - std::min(left, left / 3));
    Guarded c(MCS_AREAC_SIZE, areas, left);
    Guarded d(MCS_AREAD_SIZE, areas + std::min(left, 2 * left / 3), left - std::min(left, 2 * left / 3));

    McsFmtOutArgs args;
    args.msgArea = ma.span();
    args.format = fmt;
    args.areaA = a.span();
    args.areaB = b.span();
    args.areaC = c.span();
    args.top = data[1] % 4;
    args.left = data[2] % 8;
    args.bottom = kRows - 1 - data[1] % 3;
    args.right = kCols - 1 + data[2] % 5;      // the region may lie beyond the screen
    args.device = (data[0] & 2) ? "PRN1" : nullptr;
    args.areaD = (data[0] & 1) ? std::span<const uint8_t>() : std::span<const uint8_t>(d.span());
    mcsFmtOut(*fs, args);
    checkState(*fs);
    // Painting the same again (the prepared table is kept) behaves as well.
    mcsFmtOut(*fs, args);
    checkState(*fs);
    ma.check();
    a.check();
    b.check();
    c.check();
    d.check();

    // Still usable: a known format paints as on a fresh state.
    static const uint8_t known[] = {
        0, 0, 0, 0, 0, 0, 0, 0, 1, 5, 0, 1, 'Z', 'E', 'N', '$', 'Y', '$', ' ', ' ', 'O', 'K', ' ', ' ', ' ', ' ', ' ', ' ',
        0, 0, 0, 1, 1, 1, 0, 4, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0,
        2, 0x93, 0, 'o', 'k', 3, 0x02, 0, 0, 0x14, 0};
    Guarded ok(MCS_MSGAREA_SIZE, nullptr, 0);
    uint8_t* o = ok.span().data();
    o[MA_TEXTLEN + 1] = 3;
    o[MA_CAPACITY + 1] = 3;
    o[MA_FILL] = ' ';
    std::memcpy(o + MA_TEXT, "abc", 3);
    fs->titleLine = fs->menuLine = 0;
    fs->fieldRoutine = 0;
    McsFmtOutArgs k;
    k.msgArea = ok.span();
    k.format = std::span<const uint8_t>(known, sizeof known);
    k.bottom = 0;               // its one row is enough to show it
    k.right = kCols - 1;
    if (mcsFmtOut(*fs, k) != 0) std::abort();
    uint8_t text[6] = {};
    cuGetText(text, 6, 0, 0);
    if (std::memcmp(text, "okabc ", 6) != 0) std::abort();
    if (fs->numFields != 1 || fs->mcsFields[1].col != 2 || fs->mcsFields[1].length != 3) std::abort();
    return 0;
}
