#pragma once
// Masked and plain numeric fields as the mask tests build them.
#include "mcs/mcsmask.h"

#include <cstdint>
#include <string>
#include <vector>

namespace masktest {

// A descriptor: the word (length, "$" bit, sign style, decimal places), the
// digit-count byte, then the mask characters.
inline std::vector<uint8_t> descriptor(const std::string& chars, int sign = 0, bool dollar = false, int decimals = 0,
                                       int digits = 0) {
    const uint32_t w = static_cast<uint32_t>(chars.size()) | (dollar ? MASKD_CURRENCY : 0) |
                       (static_cast<uint32_t>(sign) << MASKD_SIGN_SHIFT) | (static_cast<uint32_t>(decimals) << 24);
    std::vector<uint8_t> d = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
                              static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(digits)};
    d.insert(d.end(), chars.begin(), chars.end());
    return d;
}

inline std::string maskText(const uint8_t* m) { return std::string(reinterpret_cast<const char*>(m + 1), m[0]); }

// A field of the given text's length; with a mask ("" for none) interned in
// fs, its decimal places and zero-suppressed count taken from the mask.
inline McsField makeField(McsFormsState& fs, const std::string& mask, int length) {
    McsField f{};
    f.length = static_cast<uint8_t>(length);
    if (!mask.empty()) {
        const std::vector<uint8_t> d = descriptor(mask);
        const uint8_t* stored = nullptr;
        if (mcsAddMask(fs, d.data(), static_cast<int>(d.size()), &stored) == 0) f.mask = stored;
        McsMaskInfo info;
        mcsMaskAnalyse(f.mask, &info);
        f.flags |= static_cast<uint32_t>(info.decDigits) << MCSF_DECPT_SHIFT;
        f.zeroSup = static_cast<uint8_t>(mcsMaskZeroSup(f.mask));
    }
    return f;
}

inline McsEditCtx ctxOf(char decimal = '.', char fill = ' ', bool insert = false) {
    McsEditCtx c;
    c.decimalChar = static_cast<uint8_t>(decimal);
    c.fillChar = static_cast<uint8_t>(fill);
    c.insert = insert;
    return c;
}

}  // namespace masktest
