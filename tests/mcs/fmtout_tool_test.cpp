// korvex-mcs form as a host programmer runs it: a format compiled by the
// simulator's library and a message area in files, JSON out.
#include "mcs/fmt_helpers.h"
#include "mcs/fmtout_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/wait.h>

namespace {

// status stays -1 when the shell could not run or the tool did not exit normally.
struct Run {
    int status = -1;
    std::string out, err;
};

// Each call writes the format and message into its own scratch directory, numbered by serial, runs
// the form command there with output redirected to files, and reads both files back.
Run form(const std::vector<uint8_t>& format, const std::vector<uint8_t>& message, const std::string& options = "") {
    static int serial = 0;
    const std::string dir = kvxtest::scratchDir("fmtout-tool-" + std::to_string(serial++));
    std::ofstream(dir + "/fmt", std::ios::binary).write(reinterpret_cast<const char*>(format.data()), std::streamsize(format.size()));
    std::ofstream(dir + "/msg", std::ios::binary).write(reinterpret_cast<const char*>(message.data()), std::streamsize(message.size()));
    // Paths are single-quoted so they pass the shell whole; options are left unquoted so they
    // split into separate arguments.
    const std::string cmd = "'" + kvxtest::binaryPath("bin/korvex-mcs") + "' form " + options + " '" + dir + "/fmt' '" +
                            dir + "/msg' > '" + dir + "/out' 2> '" + dir + "/err'";
    const int raw = std::system(cmd.c_str());
    const auto out = kvxtest::readFile(dir + "/out"), err = kvxtest::readFile(dir + "/err");
    Run r{-1, std::string(out.begin(), out.end()), std::string(err.begin(), err.end())};
    // The exit code is kept only for a normal exit, read with WEXITSTATUS.
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    return r;
}

// The header's "cursor 1 7" comes back as [0,6] in the JSON, and field 1 as row 0, column 6.
const char* kLib = "format DEMO\n cursor 1 7\n row \"Name: \" field alnum 10 \" Amt:\" field mask 10 mask=ZZZ,ZZ9.99\n"
                   " fieldhelp 1 7 NAMEHELP\nend\n";

TEST(FmtOutTool, PaintsAReplyWithTheMessageAsJson) {
    const auto fmt = fmtout::compile(kLib, "DEMO");
    ASSERT_FALSE(fmt.empty());
    // Ten bytes of name and ten digits of amount; with '_' as the fill, "Smith" is shown as
    // "Smith_____" and 0000123456 as "__1,234.56".
    const auto r = form(fmttest::formatReply(fmt), fmtout::messageArea("DEMO", "Smith     0000123456", ' ', '_'),
                        "--rows 4 --cols 40");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"rows\":4,\"cols\":40,\"cursor\":[0,6]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"Name: Smith_____ Amt:__1,234.56         \""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"n\":1,\"row\":0,\"col\":6,\"len\":10,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"mask\":\"ZZZ,ZZ9.99\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"help\":\"NAMEHELP\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"result\":0"), std::string::npos) << r.out;
}

// Raw format bytes, not wrapped in a reply, are accepted as well, and with no size options the
// screen is 24 by 80.
TEST(FmtOutTool, TheFormatsOwnBytesWorkToo) {
    const auto fmt = fmtout::compile(kLib, "DEMO");
    ASSERT_FALSE(fmt.empty());
    const auto r = form(fmt, fmtout::messageArea("DEMO", "Jones"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"rows\":24,\"cols\":80"), std::string::npos);
    EXPECT_NE(r.out.find("Name: Jones"), std::string::npos);
}

TEST(FmtOutTool, BadInputIsRefusedWithAMessage) {
    const auto r = form({1, 2, 3}, fmtout::messageArea("X", ""));
    // Exit 1 means the input held no format; exit 2 means a usage error, such as --rows 0.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("holds no format"), std::string::npos) << r.err;
    const auto u = form({}, {}, "--rows 0");
    EXPECT_EQ(u.status, 2);
    EXPECT_NE(u.err.find("usage"), std::string::npos);
}

}  // namespace
