/*
 * Turns escape-coded text into key codes: ordinary characters pass through as their byte value,
 * and backslash escapes become fixed codes, hex codes or function-key scan codes. keyEscDecode
 * scans left to right, trying the single-letter escapes first, then \x, then \F and \S. Results go
 * through Out, which keeps counting past the caller's capacity.
 */
#include "common/keyesc.h"

#include <array>
#include <cstddef>

namespace {

// Scan code x 256 of each function key: plain, with Shift, with Ctrl.
struct FKey {
    int32_t plain, shift, ctrl;
};
// Indexed by function-key number minus one; keyEscFunctionKey picks the column by modifier.
constexpr std::array<FKey, KEYESC_FKEYS> kFKeys{{
    {0x3B00, 0x5400, 0x5E00}, {0x3C00, 0x5500, 0x5F00}, {0x3D00, 0x5600, 0x6000},
    {0x3E00, 0x5700, 0x6100}, {0x3F00, 0x5800, 0x6200}, {0x4000, 0x5900, 0x6300},
    {0x4100, 0x5A00, 0x6400}, {0x4200, 0x5B00, 0x6500}, {0x4300, 0x5C00, 0x6600},
    {0x4400, 0x5D00, 0x6700}, {0x8500, 0x8700, 0x8900}, {0x8600, 0x8800, 0x8A00},
}};

// Single-letter escapes.
struct Simple {
    char letter;
    int32_t key;
};
constexpr std::array<Simple, 6> kSimple{{
    {'n', 13}, {'X', 0xC600}, {'E', 27}, {'\\', '\\'}, {'t', 9}, {'B', 0x0F00},
}};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The function-key number after \F or \S at text[at]; *used gets the digits
// taken. 0 when there is none.
int fkeyNumber(const char* text, int length, int at, int* used) {
    // Two digits win when they form a valid key number, so \F12 is key 12 rather than key 1
    // followed by the key '2'. \F0 yields 0, so it is not taken as an escape.
    if (at + 1 < length && isDigit(text[at]) && isDigit(text[at + 1])) {
        const int two = (text[at] - '0') * 10 + (text[at + 1] - '0');
        if (two >= 1 && two <= KEYESC_FKEYS) {
            *used = 2;
            return two;
        }
    }
    if (at < length && text[at] >= '1' && text[at] <= '9') {
        *used = 1;
        return text[at] - '0';
    }
    return 0;
}

struct Out {
    int32_t* keys;
    int capacity;
    int count = 0;
    // Keys beyond capacity are counted but not stored, so a call with capacity 0 returns the
    // number of keys the text needs.
    void put(int32_t key) {
        if (count < capacity) keys[count] = key;
        ++count;
    }
};

}  // namespace

int32_t keyEscFunctionKey(int number, KeyMod mod) {
    if (number < 1 || number > KEYESC_FKEYS) return 0;
    const FKey& k = kFKeys[static_cast<std::size_t>(number - 1)];
    return mod == KeyMod::Ctrl ? k.ctrl : mod == KeyMod::Shift ? k.shift : k.plain;
}

int keyEscDecode(const char* text, int length, int32_t* keys, int capacity) {
    // A negative capacity is treated as 0, so nothing is written.
    Out out{keys, capacity < 0 ? 0 : capacity};
    for (int i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A backslash that is the last character is passed through as itself.
        if (c != '\\' || i + 1 >= length) {
            out.put(c);
            continue;
        }
        const char n = text[i + 1];
        bool done = false;
        for (const Simple& s : kSimple)
            if (s.letter == n) {
                out.put(s.key);
                ++i;
                done = true;
                break;
            }
        if (done) continue;
        if (n == 'x') {
            ++i;
            int32_t code = 0;
            int digits = 0;
            // At most eight hex digits are read, and the sum is taken in unsigned arithmetic so
            // FFFFFFFF cannot overflow a signed value.
            while (digits < 8 && i + 1 < length && hexValue(text[i + 1]) >= 0) {
                code = static_cast<int32_t>(static_cast<uint32_t>(code) * 16u + static_cast<uint32_t>(hexValue(text[++i])));
                ++digits;
            }
            // \x with no hex digits emits nothing, but the x is still consumed.
            if (digits) out.put(code);
            continue;
        }
        if (n == 'F' || n == 'S') {
            int used = 0;
            const int number = fkeyNumber(text, length, i + 2, &used);
            if (number) {
                out.put(keyEscFunctionKey(number, n == 'S' ? KeyMod::Shift : KeyMod::Plain));
                // Skips the letter and the digits; the loop's increment then passes the last
                // digit. For "\F12" at i=0, used is 2, i becomes 3 and the next pass starts at 4.
                i += 1 + used;
                continue;
            }
        }
        // Not an escape: the backslash as itself; the next character
        // follows as an ordinary key.
        out.put('\\');
    }
    return out.count;
}
