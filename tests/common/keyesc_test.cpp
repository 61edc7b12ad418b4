// Key escapes of typed texts: the codes each escape gives, the edges of the
// function-key numbers, and texts that are not escapes.
#include "common/keyesc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<int32_t> decode(const std::string& text) {
    const int n = keyEscDecode(text.data(), int(text.size()), nullptr, 0);
    std::vector<int32_t> keys(size_t(n > 0 ? n : 0));
    EXPECT_EQ(keyEscDecode(text.data(), int(text.size()), keys.data(), n), n);
    return keys;
}

struct Case {
    const char* text;
    std::vector<int32_t> keys;
};

const Case kCases[] = {
    {"ls -l\\n", {'l', 's', ' ', '-', 'l', 13}},
    {"\\X\\E\\\\", {0xC600, 27, '\\'}},
    {"a\\tb\\B", {'a', 9, 'b', 0x0F00}},
    {"\\F1\\F9\\F10\\F12", {0x3B00, 0x4300, 0x4400, 0x8600}},
    {"\\F11", {0x8500}},
    {"\\F13", {0x3B00, '3'}},       // two digits only when they make 01..12
    {"\\F01x", {0x3B00, 'x'}},
    {"\\S1\\S10\\S11\\S12", {0x5400, 0x5D00, 0x8700, 0x8800}},
    {"\\F", {'\\', 'F'}},
    {"\\F0", {'\\', 'F', '0'}},
    {"\\x3b00\\xC600", {0x3B00, 0xC600}},
    {"\\x", {}},                     // no digits: nothing
    {"\\x123456789", {0x12345678, '9'}},
    {"\\q", {'\\', 'q'}},
    {"end\\", {'e', 'n', 'd', '\\'}},
    {"\xe9", {0xE9}},
};

TEST(KeyEscapes, TextsGiveTheKeyboardsCodes) {
    for (const Case& c : kCases) EXPECT_EQ(decode(c.text), c.keys) << c.text;
}

TEST(KeyEscapes, FunctionKeysMatchTheKeyboard) {
    // The forms editor's codes: F1 0x3B00 .. F10 0x4400, F11 0x8500, F12 0x8600.
    for (int n = 1; n <= 10; ++n) EXPECT_EQ(keyEscFunctionKey(n, KeyMod::Plain), 0x3B00 + (n - 1) * 0x100) << n;
    EXPECT_EQ(keyEscFunctionKey(11, KeyMod::Plain), 0x8500);
    EXPECT_EQ(keyEscFunctionKey(12, KeyMod::Shift), 0x8800);
    EXPECT_EQ(keyEscFunctionKey(12, KeyMod::Ctrl), 0x8A00);
    EXPECT_EQ(keyEscFunctionKey(0, KeyMod::Plain), 0);
    EXPECT_EQ(keyEscFunctionKey(13, KeyMod::Shift), 0);
}

TEST(KeyEscapes, OnlyCapacityCodesAreStored) {
    int32_t keys[2] = {-1, -1};
    const std::string text = "\\F1abc";
    EXPECT_EQ(keyEscDecode(text.data(), int(text.size()), keys, 1), 4);
    EXPECT_EQ(keys[0], 0x3B00);
    EXPECT_EQ(keys[1], -1);
}

}  // namespace
