// The configuration store keeps private-profile semantics.
#include "support/kvxtest.h"
#include "common/profile.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <time.h>

namespace {

class Profile : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = kvxtest::scratchDir("profile") + "/korvex.ini";
        std::ofstream(path) << "; settings\n[Options]\nPort = 12400\nProtocol=Telnet\n\n[Hosts]\nH00=alpha\n"
                               "[Fonts]\nDefWin03State=0,0,400,300,0,300,80,0\nDefWin04State=10,20,410,320,12,30,100,1\n"
                               "DefWin05State=1,2,3,4,9\n";
        cfgSetFile(path.c_str());
    }
    std::string text() const
    {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string get(const char* section, const char* key, const char* def = "(none)")
    {
        char buf[64];
        cfgGetString(section, key, def, buf, sizeof buf);
        return buf;
    }
    std::string path;
};

TEST_F(Profile, ReadsValuesWithDefaultsAndAnyCaseOfNames)
{
    EXPECT_EQ(get("options", "PROTOCOL"), "Telnet");
    EXPECT_EQ(cfgGetInt("Options", "Port", 0), 12400);
    EXPECT_EQ(get("Options", "Missing"), "(none)");
    EXPECT_EQ(cfgGetInt("Options", "Protocol", 7), 7);   // not a number
    EXPECT_EQ(get("Nosuch", "H00"), "(none)");
    char small[4];
    EXPECT_EQ(cfgGetString("Hosts", "H00", "", small, sizeof small), 3);
    EXPECT_STREQ(small, "alp");
}

TEST_F(Profile, WritesReplaceAddAndDeleteKeysKeepingTheRest)
{
    ASSERT_EQ(cfgSetString("Options", "Protocol", "SSH"), 0);
    ASSERT_EQ(cfgSetString("Hosts", "H01", "beta"), 0);
    ASSERT_EQ(cfgSetString("Macros", "M1", "x"), 0);
    ASSERT_EQ(cfgSetString("Options", "Port", nullptr), 0);
    ASSERT_EQ(cfgSetString("Options", "Nothing", ""), 0);
    EXPECT_EQ(get("Options", "Protocol"), "SSH");
    EXPECT_EQ(get("Options", "Port"), "(none)");
    EXPECT_EQ(get("Hosts", "H01"), "beta");
    EXPECT_EQ(get("Macros", "M1"), "x");
    std::string t = text();
    EXPECT_NE(t.find("; settings"), std::string::npos);
    // The new host lands inside its section, before the next one.
    EXPECT_LT(t.find("H01=beta"), t.find("[Fonts]"));
}

TEST_F(Profile, WindowStatesKeepTheirRangeRules)
{
    CfgWindowState w;
    ASSERT_EQ(cfgGetWindowState(3, &w), 1);
    EXPECT_EQ(w.rows, 24);   // 300 rows is out of range
    EXPECT_EQ(w.cols, 80);
    EXPECT_EQ(w.right, 400);
    ASSERT_EQ(cfgGetWindowState(4, &w), 1);
    EXPECT_EQ(w.fontSize, 12);
    EXPECT_EQ(w.rows, 30);
    EXPECT_EQ(w.cols, 100);
    EXPECT_EQ(w.maximized, 1);
    ASSERT_EQ(cfgGetWindowState(5, &w), 1);
    EXPECT_EQ(w.fontSize, 9);
    EXPECT_EQ(w.rows, 24);
    EXPECT_EQ(cfgGetWindowState(6, &w), 0);
    EXPECT_EQ(w.right, 0);
    EXPECT_EQ(w.cols, 80);
}

// Sets the file's modification time to seconds before now.
void ageFile(const std::string& path, int seconds)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    timespec times[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The store keeps the file's lines: an unchanged file is not read again
// (a copy with other text but the same size, file and time is not seen,
// as nothing looks at the text), and a change is seen at the next look.
TEST_F(Profile, AnUnchangedFileIsNotReadAgain)
{
    std::ofstream(path) << "[Options]\nNumEnter=XMIT\n";
    ageFile(path, 10);
    EXPECT_EQ(get("Options", "NumEnter"), "XMIT");
    {
        std::ofstream out(path, std::ios::in | std::ios::out);   // same file, same size
        out << "[Options]\nNumEnter=TABS\n";
    }
    ageFile(path, 10);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(get("Options", "NumEnter"), "XMIT");
    ageFile(path, 5);
    EXPECT_EQ(get("Options", "NumEnter"), "TABS");
    // Another size is seen even within the same second.
    std::ofstream(path, std::ios::app) << "SpaceBar=NODESTRUCT\n";
    EXPECT_EQ(get("Options", "SpaceBar"), "NODESTRUCT");
}

TEST_F(Profile, AFileChangedJustNowIsReadEachTime)
{
    std::ofstream(path) << "[Options]\nNumEnter=XMIT\n";
    EXPECT_EQ(get("Options", "NumEnter"), "XMIT");
    std::ofstream(path) << "[Options]\nNumEnter=TABS\n";   // maybe within the same time step
    EXPECT_EQ(get("Options", "NumEnter"), "TABS");
    ASSERT_EQ(cfgSetString("Options", "NumAdd", "TAB"), 0);
    EXPECT_EQ(get("Options", "NumAdd"), "TAB");
    EXPECT_EQ(get("Options", "NumEnter"), "TABS");
}

// A write that cannot complete (the disk is full) leaves the old file as it
// was, every key and comment of it, and no temporary file behind; the next
// write that fits goes through.
TEST_F(Profile, AFailedWriteLeavesTheOldFileWhole)
{
    std::ofstream(path) << "; the site's settings, kept by hand\n[Options]\nPort=12400\nProtocol=Telnet\n"
                        << std::string(200, ';') << "\n[Hosts]\nH00=alpha\n";
    const std::string before = text();
    {
        kvxtest::FileSizeLimit full(64);
        errno = 0;
        EXPECT_EQ(cfgSetString("Options", "TypeAhead", "OFF"), -1);
        EXPECT_EQ(errno, EFBIG);
    }
    EXPECT_EQ(text(), before);
    EXPECT_EQ(get("Options", "TypeAhead"), "(none)");
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1) << "a temporary file was left behind";
    ASSERT_EQ(cfgSetString("Options", "TypeAhead", "OFF"), 0);
    EXPECT_EQ(get("Options", "TypeAhead"), "OFF");
}

// A file written with CR LF keeps CR LF on every line, the new ones too,
// and the file keeps its mode; a value written again unchanged leaves the
// file alone.
TEST_F(Profile, LineEndingsAndModeAreKept)
{
    std::ofstream(path) << "; dos\r\n[Options]\r\nPort=12400\r\n\r\n[Hosts]\r\nH00=alpha\r\n";
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(cfgSetString("Options", "Protocol", "SSH"), 0);
    ASSERT_EQ(cfgSetString("Macros", "Key01", "ls"), 0);
    EXPECT_EQ(text(), "; dos\r\n[Options]\r\nPort=12400\r\nProtocol=SSH\r\n\r\n[Hosts]\r\nH00=alpha\r\n\r\n"
                      "[Macros]\r\nKey01=ls\r\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    const ino_t inode = st.st_ino;
    ASSERT_EQ(cfgSetString("Options", "Protocol", "SSH"), 0);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode);
}

} // namespace
