#pragma once
// Formats compiled by the host simulator's format library, and the message
// areas a forms request would carry, for painting them with mcsFmtOut.
#include "mcs/mcsfmtout.h"
#include "support/kvxtest.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace fmtout {

// Compiles format name of a library text with the simulator's fmtlib.py;
// empty when it fails (the caller asserts).
inline std::vector<uint8_t> compile(const std::string& library, const std::string& name) {
    const std::string dir = kvxtest::scratchDir("fmtout_lib_" + name);
    const std::string lib = dir + "/lib.fmt";
    std::FILE* f = std::fopen(lib.c_str(), "w");
    if (!f) return {};
    std::fwrite(library.data(), 1, library.size(), f);
    std::fclose(f);
    const std::string cmd = "python3 '" + kvxtest::sourcePath("tools/zendra-sim/fmtlib.py") + "' compile '" + lib +
                            "' '" + name + "'";
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    std::vector<uint8_t> out;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    if (pclose(p) != 0) return {};
    return out;
}

// A message area: format name, output kind, capacity, fill character and
// the text.
inline std::vector<uint8_t> messageArea(const std::string& fmtName, const std::string& text, char kind = ' ',
                                        char fill = ' ') {
    std::vector<uint8_t> ma(MCS_MSGAREA_SIZE, ' ');
    std::string name = fmtName + "        ";
    std::memcpy(ma.data(), name.data(), 8);
    ma[MA_OUTKIND] = uint8_t(kind);
    const int cap = MCS_MSGAREA_SIZE - MA_TEXT;
    ma[MA_CAPACITY] = uint8_t(cap >> 8);
    ma[MA_CAPACITY + 1] = uint8_t(cap);
    ma[MA_FILL] = uint8_t(fill);
    ma[MA_TEXTLEN] = uint8_t(text.size() >> 8);
    ma[MA_TEXTLEN + 1] = uint8_t(text.size());
    std::memcpy(ma.data() + MA_TEXT, text.data(), text.size());
    return ma;
}

inline void fixedClock(McsFmtTime* t) { *t = {2024, 5, 17, 13, 45, 30, 123}; }

}  // namespace fmtout
