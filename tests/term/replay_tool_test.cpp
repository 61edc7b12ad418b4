// korvex-replay as scripts use it: host bytes on standard input, one JSON
// object on standard output.
#include "support/kvxtest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// One run of the tool: the result of std::system and everything it wrote to standard output.
struct ToolRun {
    int status;
    std::string out;
};

// env comes first as shell variable assignments, so it sets them for the tool alone. args go in
// unquoted and are split by the shell. Input and output pass through in.bin and out.json in the
// scratch folder.
ToolRun replay(const std::string& args, const std::string& input, const std::string& env = "") {
    const std::string dir = kvxtest::scratchDir("replay_tool");
    const std::string in = dir + "/in.bin", out = dir + "/out.json";
    std::ofstream(in, std::ios::binary) << input;
    const std::string cmd = env + " " + kvxtest::binaryPath("bin/korvex-replay") + " " + args + " < " + in + " > " + out;
    // std::system gives a wait status, so 0 means the tool ran and exited with 0.
    const int status = std::system(cmd.c_str());
    const std::vector<uint8_t> bytes = kvxtest::readFile(out);
    return {status, std::string(bytes.begin(), bytes.end())};
}

TEST(ReplayTool, PrintsScreenCursorAttributesAndReplies) {
    // After a and b, the cursor stands at column 2 of row 0. Only b, written after ESC [7m,
    // carries a different attribute code in attrs.
    const ToolRun r = replay("--rows 2 --cols 3", "a\x1b[7mb\x1b[6n", "KORVEXADDR=10.1.2.3");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "{\"rows\":2,\"cols\":3,\"cursor\":[0,2],\"lines\":[\"ab \",\"   \"],"
              "\"attrs\":[[20,23,20],[20,20,20]],\"replies\":\"1b5b313b3352\"}\n");
}

TEST(ReplayTool, ChunkedReadsGiveTheSameScreen) {
    const std::string input = "\x1b[2;2Hx\x1b[1;1Hy\x1b[c";
    const ToolRun whole = replay("--rows 3 --cols 4 --port 40000 --slot 2", input, "KORVEXADDR=10.1.2.3 CLIENTNAME=WS");
    // --chunk 1 feeds the same bytes one at a time, so escape sequences split across reads must
    // give the same screen and replies as the whole stream.
    const ToolRun bytes = replay("--rows 3 --cols 4 --port 40000 --slot 2 --chunk 1", input,
                             "KORVEXADDR=10.1.2.3 CLIENTNAME=WS");
    ASSERT_EQ(whole.status, 0);
    ASSERT_EQ(bytes.status, 0);
    EXPECT_EQ(whole.out, bytes.out);
    // ESC [ ? 1234;9;3;10;1;2;3;40000;3;'WS' c
    std::string hex;
    // Each byte becomes two lowercase hex digits, the form of the tool's "replies" field.
    for (unsigned char c : std::string("\x1b[?1234;9;3;10;1;2;3;40000;3;'WS'c")) {
        char b[3];
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    EXPECT_NE(whole.out.find("\"replies\":\"" + hex + "\""), std::string::npos) << whole.out;
    // y lands at row 0, column 0 and x at row 1, column 1 of the four-column, three-row screen.
    EXPECT_NE(whole.out.find("\"lines\":[\"y   \",\" x  \",\"    \"]"), std::string::npos) << whole.out;
}

TEST(ReplayTool, UtsStreamPrintsTheFieldMap) {
    const std::string input = "\x1b" "e\x1bM\x1f\"*@@abc\x1f$ @C\x1eX";
    const ToolRun r = replay("--uts --rows 6 --cols 20", input);
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\"cursor\":[4,2]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"          abc       \""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"fields\":[{\"row\":2,\"col\":10,\"len\":30,\"protected\":false,\"kind\":\"any\","
                         "\"tab\":true,\"soe\":false,\"word\":88},{\"row\":4,\"col\":0,\"len\":40,"
                         "\"protected\":true,\"kind\":\"any\",\"tab\":true,\"soe\":true,\"word\":42200}]}"),
              std::string::npos)
        << r.out;
    // The same stream from a file.
    const std::string file = kvxtest::scratchDir("replay_tool_uts") + "/in.uts";
    std::ofstream(file, std::ios::binary) << input;
    // The stream given as a file argument, with standard input empty, must give the same output as
    // the stream given on standard input.
    const ToolRun f = replay("--uts --rows 6 --cols 20 " + file, "");
    ASSERT_EQ(f.status, 0);
    EXPECT_EQ(f.out, r.out);
}

TEST(ReplayTool, CellBytesAreCodePoints) {
    const ToolRun r = replay("--rows 1 --cols 4", "\x0eqx\x0f\"", "KORVEXADDR=10.1.2.3");
    ASSERT_EQ(r.status, 0);
    // 0xC4 and 0xB3 as U+00C4 and U+00B3 in UTF-8, the quote escaped.
    EXPECT_NE(r.out.find("\"lines\":[\"\xc3\x84\xc2\xb3\\\" \"]"), std::string::npos) << r.out;
}

TEST(ReplayTool, RejectsBadArguments) {
    // Each bad option on its own must end with a nonzero status.
    EXPECT_NE(replay("--rows 0", "").status, 0);
    EXPECT_NE(replay("--cols 250", "").status, 0);
    EXPECT_NE(replay("--slot 8", "").status, 0);
    EXPECT_NE(replay("--bogus 1", "").status, 0);
}

}  // namespace
