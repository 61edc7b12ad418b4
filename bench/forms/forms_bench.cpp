// Forms output speed, in one run beside the UNIX-mode interpreter:
//  - utsOut on a recorded stream of full-screen forms (UTS blocks, each
//    ending with ETX, on a 24 x 132 screen), one block per call as the
//    request handler hands them over;
//  - unixOut on the full-screen redraw stream of bench/term (the same size),
//    in reads of the HostIO read size, on a 24 x 80 screen;
//  - one form painted: a dFmsgo request decoded into the MCS areas, its
//    24 x 80 format (60 fields) taken from the format cache and painted by
//    the format interpreter with the message merged.
// Every screen is minimised, so nothing is drawn: this measures the
// interpreters with their cell stores and field maps.
#include "core/cuscr.h"
#include "common/profile.h"
#include "mcs/mcsfmt.h"
#include "mcs/mcsfmtout.h"
#include "mcs/mcsreq.h"
#include "plat/headless/headless.h"
#include "session/child.h"
#include "term/unix.h"
#include "term/uts.h"
#include "ui/uishell.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int UNIX_SLOT = 0, UTS_SLOT = 1, FORM_SLOT = 2;
constexpr int ROWS = 24, COLS = 80, UTS_COLS = 132;
constexpr int READ_SIZE = CH_HOSTREAD_MAX;
constexpr uint8_t ETX = 0x03;

std::vector<uint8_t> load(const char* path) {
    std::ifstream in(std::string(KVX_SOURCE_DIR) + "/bench/" + path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The floors above the interpreter are not linked in their place here: the
// forms state is prepared up front and nothing asks for transmission.
int benchInit(McsFormsState& fs) { return mcsinit(fs, ROWS, UTS_COLS); }
void benchForget(McsFormsState& fs) { mcsPrepFields(fs, {}); }
int benchGate(McsFormsState&) { return 0; }
void benchField(McsFormsState&) {}
const uint8_t* benchXlate() { return nullptr; }
int benchLang(int ch) { return ch; }
int benchPage(McsFormsState&, int) { return 0; }
void benchShow(McsFormsState&, const char*, int) {}

constexpr UtsOps kBenchOps = {
    .init = benchInit,
    .forgetFormat = benchForget,
    .keyGate = benchGate,
    .fieldChanged = benchField,
    .printTranslation = benchXlate,
    .langMap = benchLang,
    .xferPage = benchPage,
    .xferShow = benchShow,
};

bool screenIs(int slot, int rows, int cols) {
    cuSelect(slot);
    return cuScrPtr && cuScrPtr->Rows == rows && cuScrPtr->Cols == cols;
}

// Three minimised screens: UNIX mode, the UTS stream, the painted form.
bool openScreens() {
    headlessReset();
    headlessEchoBoxes(false);
    const std::string cfg = "/tmp/kvx_bench_forms.ini";
    std::FILE* f = std::fopen(cfg.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "[Fonts]\n");
    const int cols[] = {COLS, UTS_COLS, COLS};
    for (int slot = 0; slot < 3; ++slot)
        std::fprintf(f, "DefWin%02dState=0,0,100,100,10,%d,%d,0\n", slot + 1, ROWS, cols[slot]);
    std::fclose(f);
    cfgSetFile(cfg.c_str());
    uiInstallOps();
    cuInit();
    for (int slot = 0; slot < 3; ++slot) {
        int conn = 0;
        if (cuSessNew(slot, "bench", &conn) < 0) return false;
        cuSelect(slot);
        cuScrPtr->winFlags |= CUW_MINIMIZED;
    }
    utsSetOps(&kBenchOps);
    return screenIs(UNIX_SLOT, ROWS, COLS) && screenIs(UTS_SLOT, ROWS, UTS_COLS) && screenIs(FORM_SLOT, ROWS, COLS);
}

void BM_UnixOut_Redraw(benchmark::State& state) {
    const std::vector<uint8_t> data = load("term/data/redraw.bin");
    if (data.empty()) return state.SkipWithError("stream missing; run bench/term/gen_streams.py");
    auto sess = std::make_unique<ChSession>();
    sess->flags = CHF_CHARMODE;
    cuSelect(UNIX_SLOT);
    unixInit(sess.get(), UNIX_TYPE_V, ROWS, COLS, true);
    for (auto _ : state) {
        cuSelect(UNIX_SLOT);
        for (size_t at = 0; at < data.size(); at += READ_SIZE)
            unixOutSession(sess.get(), data.data() + at, int(std::min<size_t>(READ_SIZE, data.size() - at)));
        benchmark::ClobberMemory();
    }
    unixFree(sess->unix);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

std::unique_ptr<McsFormsState> utsState;     // kept for KVX_BENCH_DUMP

void BM_UtsOut_Forms(benchmark::State& state) {
    const std::vector<uint8_t> data = load("forms/data/uts_forms.bin");
    if (data.empty()) return state.SkipWithError("stream missing; run bench/forms/gen_forms.py");
    std::vector<std::pair<size_t, int>> blocks;     // start, length with the ETX
    for (size_t at = 0; at < data.size();) {
        const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data.data() + at, ETX, data.size() - at));
        const size_t next = end ? size_t(end - data.data()) + 1 : data.size();
        blocks.emplace_back(at, int(next - at));
        at = next;
    }
    utsState = std::make_unique<McsFormsState>();
    McsFormsState* fs = utsState.get();
    if (mcsinit(*fs, ROWS, UTS_COLS) < 0) return state.SkipWithError("no forms state");
    for (auto _ : state) {
        cuSelect(UTS_SLOT);
        for (const auto& [at, n] : blocks) utsOut(*fs, data.data() + at, n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
    // Seconds per block, shown with an SI prefix.
    state.counters["per_block"] = benchmark::Counter(double(state.iterations()) * double(blocks.size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A session's MCS areas as the channel's start leaves them, with the
// format already in the cache.
std::unique_ptr<McsAreas> formAreas(const std::vector<uint8_t>& fmt) {
    auto a = std::make_unique<McsAreas>();
    a->msgArea.fill(' ');
    a->areaA.fill(' ');
    a->areaB.fill(' ');
    a->areaC.fill(' ');
    a->areaD.fill(' ');
    a->overflow.reset(new uint8_t[MCS_OVERFLOW_SIZE]());
    a->overflowCap = MCS_OVERFLOW_SIZE;
    McsFmtCacheEntry& e = a->fmtCache[0];
    std::memcpy(e.name, fmt.data() + FH_NAME, MCS_FMTNAME_LEN);
    e.data.reset(new uint8_t[fmt.size() + 1]());
    std::memcpy(e.data.get(), fmt.data(), fmt.size());
    e.length = int32_t(fmt.size());
    mcsFmtInfo(fmt, false, &e);
    return a;
}

// One form: the request decoded, the format read from the cache, painted
// with the message merged. mcsFmtOut's result.
int paintForm(McsAreas& a, McsFormsState& fs, const std::vector<uint8_t>& request,
              std::array<uint8_t, MCS_FMTBUF_SIZE>& fmtBuf) {
    a.msg.Prm = 0;
    a.msg.used = 0;
    a.msg.overflowUsed = 0;
    if (mcsDecodeRequest(a, fs, request) < 0) return -100;
    if (mcsReadRmtFmt(a, nullptr, fs, fmtBuf, reinterpret_cast<const char*>(a.msgArea.data()), true) != 0) return -101;
    McsFmtOutArgs args;
    args.msgArea = a.msgArea;
    args.format = std::span<const uint8_t>(fmtBuf.data(), size_t(a.fmtCache[0].length));
    args.areaA = a.areaA;
    args.areaB = a.areaB;
    args.areaC = a.areaC;
    args.areaD = a.areaD;
    args.bottom = ROWS - 1;
    args.right = COLS - 1;
    return mcsFmtOut(fs, args);
}

void BM_FmtOut_Form60(benchmark::State& state) {
    const std::vector<uint8_t> fmt = load("forms/data/form60.bin");
    const std::vector<uint8_t> request = load("forms/data/form60_msgo.bin");
    if (fmt.size() < size_t(MCS_FMT_HDRSIZE) || request.empty())
        return state.SkipWithError("format or request missing; run bench/forms/gen_forms.py");
    std::unique_ptr<McsAreas> a = formAreas(fmt);
    auto fs = std::make_unique<McsFormsState>();
    if (mcsinit(*fs, ROWS, COLS) < 0) return state.SkipWithError("no forms state");
    auto fmtBuf = std::make_unique<std::array<uint8_t, MCS_FMTBUF_SIZE>>();
    cuSelect(FORM_SLOT);
    const int rc = paintForm(*a, *fs, request, *fmtBuf);
    if (rc != 0 || fs->numFields != 60) {
        std::fprintf(stderr, "paint: %d, %d fields\n", rc, int(fs->numFields));
        return state.SkipWithError("the form did not paint with 60 fields");
    }
    for (auto _ : state) {
        cuSelect(FORM_SLOT);
        benchmark::DoNotOptimize(paintForm(*a, *fs, request, *fmtBuf));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// With KVX_BENCH_DUMP set, the screens as the benchmarks leave them, and a
// hash of the UTS field map (to compare the interpreter before and after a
// change).
void dumpScreens() {
    if (utsState && utsState->map) {
        uint32_t h = 2166136261u;
        const size_t words = size_t(utsState->mcsNumRow + 2) * size_t(utsState->mcsNumCol);
        for (size_t i = 0; i < words; ++i) h = (h ^ utsState->map[i]) * 16777619u;
        std::fprintf(stderr, "-- UTS map hash %08x, cursor %d,%d\n", h, utsState->mcsRow, utsState->mcsCol);
    }
    for (int slot : {UTS_SLOT, FORM_SLOT}) {
        cuSelect(slot);
        std::fprintf(stderr, "-- screen %d\n", slot);
        std::string row(size_t(cuScrPtr->Cols), ' ');
        for (int r = 0; r < cuScrPtr->Rows; ++r) {
            cuGetText(reinterpret_cast<uint8_t*>(row.data()), cuScrPtr->Cols, r, 0);
            std::fprintf(stderr, "|%s|\n", row.c_str());
        }
    }
}

BENCHMARK(BM_UnixOut_Redraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UtsOut_Forms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FmtOut_Form60)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (!openScreens()) {
        std::fprintf(stderr, "bench_forms: could not open the screens\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (std::getenv("KVX_BENCH_DUMP")) dumpScreens();
    return 0;
}
