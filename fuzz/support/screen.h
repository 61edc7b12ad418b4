#pragma once
// The session screen a fuzz target paints on: slot 0, made again only when
// the size asked for changes (making one costs more than most inputs), its
// window minimised so that nothing is painted, cleared otherwise.
#include "common/profile.h"
#include "core/cuscr.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

inline bool fuzzOpenScreen(int rows, int cols, int clearAttr) {
    static int openRows = 0, openCols = 0;
    if (cuScreenAt(0) && rows == openRows && cols == openCols) {
        cuSelect(0);
        cuClear(clearAttr);
        return true;
    }
    if (cuScreenAt(0)) cuSessClose(0);
    static const std::string cfg = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                   "/kvx_fuzz_screen_" + std::to_string(getpid()) + ".ini";
    std::FILE* f = std::fopen(cfg.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "[Fonts]\nDefWin01State=0,0,100,100,10,%d,%d,0\n", rows, cols);
    std::fclose(f);
    cfgSetFile(cfg.c_str());
    int conn = 0;
    if (cuSessNew(0, "fuzz", &conn) < 0) return false;
    cuSelect(0);
    cuScrPtr->winFlags |= CUW_MINIMIZED;
    openRows = rows;
    openCols = cols;
    return true;
}
