#pragma once
// A headless screen in slot 0 with a forms state beside it, for feeding UTS
// blocks straight into the interpreter. Transmit requests and prints are
// recorded instead of reaching a session.
#include "core/cuscr.h"
#include "mcs/mcsareas.h"
#include "mcs/mcsfmt.h"
#include "plat/headless/headless.h"
#include "support/kvxtest.h"
#include "term/uts.h"
#include "common/profile.h"
#include "ui/uishell.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace utsrig {

struct Rig {
    std::unique_ptr<McsFormsState> fs;
    int rows = 0, cols = 0;
    int gateRuns = 0;
    std::vector<uint8_t> gateXmit;      // sXmit at each gate run
    std::vector<std::string> gateRow0;  // row 0 as the gate saw it
    std::vector<std::string> printed;
    std::vector<int> pages;             // control page calls, byHost each
    std::vector<std::string> shown;     // transfer texts ("!" first: with the alarm)
};
inline Rig* rig = nullptr;

inline std::string rowText(int row) {
    cuSelect(0);
    std::string s(size_t(cuScrPtr->Cols), ' ');
    cuGetText(reinterpret_cast<uint8_t*>(s.data()), cuScrPtr->Cols, row, 0);
    return s;
}


inline int rigInit(McsFormsState& fs) { return mcsinit(fs, rig ? rig->rows : 24, rig ? rig->cols : 80); }
inline void rigForget(McsFormsState& fs) { mcsPrepFields(fs, {}); }
inline int rigGate(McsFormsState& fs) {
    if (!rig) return 0;
    ++rig->gateRuns;
    rig->gateXmit.push_back(fs.sXmit);
    rig->gateRow0.push_back(rowText(0));
    return 1;
}
inline void rigField(McsFormsState&) {}
inline const uint8_t* rigXlate() { return nullptr; }
inline int rigLang(int ch) { return ch; }
inline int rigPrint(McsFormsState&, const uint8_t* text, int length) {
    if (rig) rig->printed.emplace_back(reinterpret_cast<const char*>(text), size_t(length));
    return 0;
}

inline int rigPage(McsFormsState&, int byHost) {
    if (rig) rig->pages.push_back(byHost);
    return 0;
}
inline void rigShow(McsFormsState&, const char* text, int bell) {
    if (rig) rig->shown.push_back(std::string(bell ? "!" : "") + text);
}

constexpr UtsOps kRigOps = {
    .init = rigInit,
    .forgetFormat = rigForget,
    .keyGate = rigGate,
    .fieldChanged = rigField,
    .printTranslation = rigXlate,
    .langMap = rigLang,
    .xferPage = rigPage,
    .xferShow = rigShow,
};

// Opens the screen (rows x cols) and a fresh forms state of the same size.
// false when the screen could not be made.
inline bool open(Rig& r, int rows = 24, int cols = 80, uint32_t options = 0) {
    static bool inited = false;
    if (cuScreenAt(0)) cuSessClose(0);
    if (!inited) {
        headlessReset();
        headlessEchoBoxes(false);
    }
    const std::string cfg = kvxtest::scratchDir("uts_rig") + "/korvex.ini";
    std::FILE* f = std::fopen(cfg.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "[Fonts]\nDefWin01State=0,0,100,100,10,%d,%d,0\n", rows, cols);
    std::fclose(f);
    cfgSetFile(cfg.c_str());
    if (!inited) {
        uiInstallOps();   // the colour pairs the renderer's table gives
        cuInit();
    }
    inited = true;
    int conn = 0;
    if (cuSessNew(0, "uts", &conn) < 0) return false;
    cuSelect(0);
    cuScrPtr->winFlags |= CUW_MINIMIZED;
    r.rows = rows;
    r.cols = cols;
    r.fs = std::make_unique<McsFormsState>();
    r.fs->termOptions = options;
    r.fs->printHook = rigPrint;
    r.gateRuns = 0;
    r.gateXmit.clear();
    r.gateRow0.clear();
    r.printed.clear();
    rig = &r;
    utsSetOps(&kRigOps);
    return mcsinit(*r.fs, rows, cols) == 0 && cuScrPtr->Rows == rows && cuScrPtr->Cols == cols;
}

inline void close(Rig& r) {
    if (cuScreenAt(0)) cuSessClose(0);
    utsSetOps(nullptr);
    rig = nullptr;
    r.fs.reset();
}

inline void feed(Rig& r, const std::string& bytes) {
    cuSelect(0);
    utsOut(*r.fs, reinterpret_cast<const uint8_t*>(bytes.data()), int(bytes.size()));
}

inline int attrAt(int row, int col) {
    uint8_t pair[2] = {};
    cuGetCells(pair, 1, row, col);
    return pair[1];
}

inline uint16_t mapAt(const Rig& r, int row, int col) { return r.fs->map[size_t(row) * size_t(r.fs->mcsNumCol) + size_t(col)]; }

// The whole visible state: cells, attributes, map words and cursor.
inline std::string state(const Rig& r) {
    std::string out;
    cuSelect(0);
    for (int row = 0; row < r.rows; ++row) {
        out += rowText(row);
        for (int col = 0; col < r.cols; ++col) out += char(attrAt(row, col));
    }
    const size_t words = size_t(r.fs->mcsNumRow + 2) * size_t(r.fs->mcsNumCol);
    out.append(reinterpret_cast<const char*>(r.fs->map.get()), words * 2);
    out += std::to_string(r.fs->mcsRow) + "," + std::to_string(r.fs->mcsCol);
    return out;
}

}  // namespace utsrig
