#pragma once
// The trace of a fuzz target: every line formatted as in a real trace but
// written to /dev/null (a file would cost more than the rest together).
// Each input starts from the same options: an insist failure switches the
// packet trace on, and flushing after every line, for the rest of the run;
// kept, it would make later inputs run other code and write line by line.
#include "common/log.h"

#include <cstdlib>

inline void fuzzTraceToNowhere() {
    static const bool opened = [] {
        logOptions("F");
        return logOpen("/dev/null", 0) == 0;
    }();
    if (!opened) std::abort();
    logOptions("!t");
    logOptions("F");
}
