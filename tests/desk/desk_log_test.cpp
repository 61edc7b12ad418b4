// The debug log started from the keyboard (Alt+D) while a person logs in:
// the file is the user's alone, and what they type stays out of it.
#include "desk_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {

std::string findLog(const std::string& dir)
{
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().filename() == "korvex.log")
            return e.path().string();
    return "";
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

class DebugLog : public DeskTest {
protected:
    // Alt+D at a login prompt, a user name and a password typed, Alt+D
    // again; the log's text.
    std::string logALogin()
    {
        EXPECT_TRUE(host.send(0, "\x1b[H\x1b[2Jlogin: "));
        EXPECT_EQ(desk.xdo("key alt+d"), 0);
        std::string log;
        EXPECT_TRUE(kvxtest::waitUntil([&] { return !(log = findLog(dir)).empty(); })) << "Alt+D started no log";
        if (log.empty())
            return "";
        struct stat st {};
        EXPECT_EQ(stat(log.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the log holds what the user does: theirs alone";
        EXPECT_EQ(typed(), "") << "Alt+D is the program's";

        EXPECT_EQ(desk.xdo("type operator"), 0);
        EXPECT_EQ(desk.xdo("key Return"), 0);
        EXPECT_TRUE(host.waitReceived(0, "operator\r"));
        EXPECT_TRUE(host.send(0, "operator\r\nPassword: "));
        settled("password-prompt");
        EXPECT_EQ(desk.xdo("type Qj7x"), 0);
        EXPECT_EQ(desk.xdo("key Return"), 0);
        EXPECT_TRUE(host.waitReceived(0, "Qj7x\r"));
        EXPECT_TRUE(host.send(0, "\r\n$ "));
        settled("logged-in");
        EXPECT_EQ(desk.xdo("key alt+d"), 0);   // closed: everything is written
        EXPECT_TRUE(kvxtest::waitUntil([&] { return slurp(log).find("opened") != std::string::npos; }));
        return slurp(log);
    }
};

// By default no key reaches the log, neither as a key trace nor as the
// bytes sent.
TEST_F(DebugLog, AltDKeepsTypedKeysOutOfTheLog)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    std::string text = logALogin();
    ASSERT_NE(text.find("opened"), std::string::npos) << text;
    EXPECT_EQ(text.find("uiWMChar"), std::string::npos) << text;
    for (const char* key : {"[51]", "[6a]", "[37]", "[78]", "'Q'", "Qj7x", "'o'", "operator\r"})
        EXPECT_EQ(text.find(key), std::string::npos) << "the key " << key << " is in the log:\n" << text;
}

// Asked for (LogKeys=1), keys are traced, but what is typed at a password
// prompt shows as "*".
TEST_F(DebugLog, KeyTraceShowsPasswordsAsStars)
{
    ASSERT_NO_FATAL_FAILURE(openSession("LogKeys=1\n"));
    std::string text = logALogin();
    ASSERT_NE(text.find("opened"), std::string::npos) << text;
    EXPECT_NE(text.find("uiWMChar: key[6f]"), std::string::npos) << "the user name is traced:\n" << text;
    EXPECT_NE(text.find("uiWMChar: *"), std::string::npos) << text;
    for (const char* key : {"[51]", "[6a]", "[37]", "[78]", "'Q'", "Qj7x"})
        EXPECT_EQ(text.find(key), std::string::npos) << "the password's key " << key << " is in the log:\n" << text;
}
