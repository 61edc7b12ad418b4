#pragma once
// The session screen a fuzz target paints on: slot 0, opened once for the
// run with its window minimised so that nothing is painted, and cleared for
// every input. Another size is reached as a user reaches it, by resizing the
// window: the grid is made again but the session, its configuration and its
// window stay (opening a session writes and reads the configuration file and
// paints, which costs more than most inputs).
//
// The configuration sends transparent printing to /dev/null through the
// LPT1 port, so a host's print request costs one open and no print server.
#include "common/profile.h"
#include "core/cuscr.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

inline bool fuzzOpenScreen(int rows, int cols, int clearAttr) {
    if (!cuScreenAt(0)) {
        static const std::string cfg = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                       "/kvx_fuzz_screen_" + std::to_string(getpid()) + ".ini";
        std::FILE* f = std::fopen(cfg.c_str(), "w");
        if (!f) return false;
        std::fprintf(f, "[Fonts]\nDefWin01State=0,0,100,100,10,%d,%d,0\n[Hosts]\nPrint Mode=LPT1\n"
                        "[Options]\nLPT1=/dev/null\n", rows, cols);
        std::fclose(f);
        cfgSetFile(cfg.c_str());
        int conn = 0;
        if (cuSessNew(0, "fuzz", &conn) < 0) return false;
        cuSelect(0);
        cuScrPtr->winFlags |= CUW_MINIMIZED;
    }
    cuSelect(0);
    CuScreen* s = cuScrPtr;
    // Cleared before a resize too: blank rows are dropped, none goes to the history.
    cuClear(clearAttr);
    if (s->Rows != rows || s->Cols != cols) {
        s->clientWidth = cols * s->charWidth;
        s->clientHeight = rows * s->charHeight;
        if (cuSessResize(s) < 0) return false;
        cuClear(clearAttr);
    }
    return s->Rows == rows && s->Cols == cols;
}
