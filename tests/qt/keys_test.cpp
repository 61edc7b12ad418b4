// Keys as a user presses them on an X11 keyboard, through the Qt back end:
// each Qt key event (with the text X11 gives it) becomes the Windows key
// messages, and those the bytes the key table sends to a telnet host. The
// host is a plain listener of the test that records every byte it gets.
#include "core/cuscr.h"
#include "common/profile.h"
#include "plat/plat.h"
#include "plat/qt/qtplat.h"
#include "plat/qt/qttestinput.h"
#include "session/child.h"
#include "support/kvxtest.h"
#include "support/servers.h"
#include "ui/config.h"
#include "ui/startup.h"
#include "ui/uiframe.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string g_msgs;     // key messages that passed on to the session window
PWnd g_watch = 0;

bool recordKeys(PWnd wnd, uint32_t msg, PWParam wp, PLParam lp)
{
    const char* tag = msg == PM_KEYDOWN ? "KD" : msg == PM_SYSKEYDOWN ? "SK" : msg == PM_CHAR ? "CH" : msg == PM_SYSCHAR ? "SC" : nullptr;
    bool modifier = (msg == PM_KEYDOWN || msg == PM_SYSKEYDOWN) && (wp == PVK_SHIFT || wp == PVK_CONTROL || wp == PVK_MENU);
    bool handled = uiFrameMessageFilter(wnd, msg, wp, lp);
    if (wnd == g_watch && tag && !modifier && !handled) {
        char buf[16];
        snprintf(buf, sizeof buf, "%s%02X ", tag, (unsigned)wp);
        g_msgs += buf;
    }
    return handled;
}

template <typename Pred>
bool pumpUntil(Pred pred, int ms = 5000)
{
    uint32_t start = platTickCount();
    while (!pred()) {
        if (platTickCount() - start > (uint32_t)ms)
            return false;
        platPump(10);
    }
    return true;
}

struct KeyRow {
    const char* key;        // Qt's name of the key
    unsigned mods;
    const char* x11Text;    // what X11 gives the press
    const char* messages;   // what Windows would deliver
    const char* bytes;      // what the host receives
};

// Keys of the key table, the keys Windows gives characters, and the keys
// X11 hands other text than Windows does.
const KeyRow kRows[] = {
    {"Delete", 0, "\x7f", "KD2E ", "\x1b[4~"},
    {"Backspace", 0, "\b", "KD08 CH08 ", "\b"},
    {"Tab", 0, "\t", "KD09 CH09 ", "\t"},
    {"Backtab", QT_TEST_SHIFT, "", "KD09 CH09 ", "\x1b[Z"},
    {"]", QT_TEST_CTRL, "\x1d", "KDDD CH1D ", "\x1bOM"},
    {"Space", QT_TEST_CTRL, "", "KD20 CH20 ", " "},
    {"Space", 0, " ", "KD20 CH20 ", " "},
    {"B", QT_TEST_ALT, "b", "SK42 SC62 ", "\x1b" "b"},
    {"X", QT_TEST_ALT | QT_TEST_SHIFT, "X", "SK58 SC58 ", "\x1bX"},
    {"1", QT_TEST_ALT, "1", "SK31 SC31 ", "\x1b"},
    {"C", QT_TEST_CTRL, "\x03", "KD43 CH03 ", "\x03"},
    {"[", QT_TEST_CTRL, "\x1b", "KDDB CH1B ", "\x1b"},
    {"A", 0, "a", "KD41 CH61 ", "a"},
    {"A", QT_TEST_SHIFT, "A", "KD41 CH41 ", "A"},
    {"Return", 0, "\r", "KD0D CH0D ", "\r"},
    {"Enter", QT_TEST_KEYPAD, "\r", "KD0D CH0D ", "\r"},
    {"Esc", 0, "\x1b", "KD1B CH1B ", "\x1b"},
    {"*", QT_TEST_KEYPAD, "*", "KD6A CH2A ", "*"},
    {"7", QT_TEST_KEYPAD, "7", "KD67 CH37 ", "7"},
    {"Up", 0, "", "KD26 ", "\x1b[A"},
    {"Down", 0, "", "KD28 ", "\x1b[B"},
    {"Right", 0, "", "KD27 ", "\x1b[C"},
    {"Left", 0, "", "KD25 ", "\x1b[D"},
    {"Ins", 0, "", "KD2D ", "\x1b[1~"},
    {"Home", 0, "", "KD24 ", "\x1b[2~"},
    {"PgUp", 0, "", "KD21 ", "\x1b[3~"},
    {"End", 0, "", "KD23 ", "\x1b[5~"},
    {"PgDown", 0, "", "KD22 ", "\x1b[6~"},
    {"Home", QT_TEST_KEYPAD, "", "KD24 ", "\x1b[2~"},
    {"F1", 0, "", "KD70 ", "\x1bOP"},
    {"F4", 0, "", "KD73 ", "\x1bOS"},
    {"F5", 0, "", "KD74 ", "\x1b[17~"},
    {"F10", 0, "", "SK79 ", "\x1b[22~"},
    {"F11", 0, "", "KD7A ", "\x1b[23~"},
    {"F12", QT_TEST_SHIFT, "", "KD7B ", "\x1b[34~"},
    {"F1", QT_TEST_SHIFT, "", "KD70 ", "\x1b[23~"},
    {"F2", QT_TEST_CTRL, "", "KD71 ", "\x1b[34~"},
    {"ScrollLock", 0, "", "KD91 ", "\x1bOM"},
    // The German map (the locale's): the national letters send the host
    // characters they stand for.
    {"\xc4", 0, "\xc4", "CHC4 ", "["},
    {"\xd6", 0, "\xf6", "CHF6 ", "|"},
    {"\xdf", 0, "\xdf", "CHDF ", "~"},
    {"\xa7", 0, "\xa7", "CHA7 ", "@"},
};

std::string printable(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        char buf[8];
        if (c >= 0x20 && c < 0x7F)
            out += (char)c;
        else {
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

class QtKeys : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("LC_ALL", "de_DE.UTF-8", 1);
        static char arg0[] = "korvex";
        static char* argv[] = {arg0, nullptr};
        int argc = 1;
        ASSERT_EQ(qtPlatInit(argc, argv), 0);

        int hostPort = 0;
        listener = kvxtest::loopbackListener(2, &hostPort);
        ASSERT_GE(listener, 0);

        dir = kvxtest::scratchDir("qt-keys");
        std::ofstream(dir + "/korvex.ini") << "[Options]\nSplash=0\nWarnOnClose=OFF\nPort=" << kvxtest::freeLocalPort()
                                           << "\n[Hosts]\nH00=127.0.0.1\nProtocol00=Telnet\nTelnetPort00=" << hostPort
                                           << "\nDefaultUserID=tester\n";
        setenv("KORVEX", dir.c_str(), 1);
        ASSERT_EQ(uiStartup("127.0.0.1"), 0);
        platSetMessageFilter(recordKeys);
        ASSERT_TRUE(sessIsOpen(0));
        wnd = g_watch = cuScreenAt(0)->wnd;
        ASSERT_TRUE(pumpUntil([&] {
            pollfd p{listener, POLLIN, 0};
            return poll(&p, 1, 0) == 1;
        }));
        host = accept(listener, nullptr, nullptr);
        ASSERT_GE(host, 0);
        ASSERT_TRUE(pumpUntil([] { return cuScreenAt(0) && cuScreenAt(0)->writable; }));
    }
    void TearDown() override
    {
        if (host >= 0)
            close(host);
        if (listener >= 0)
            close(listener);
        if (uiFrame())
            platSend(uiFrame(), PM_COMMAND, UIC_EXIT, 0);
        pumpUntil([] { return platQuitting(); }, 2000);
        uiShutdown();
        qtPlatShutdown();
        unsetenv("LC_ALL");
    }

    // The bytes the host gets for one key: everything before a marker
    // character typed after it.
    std::string bytesOf(const KeyRow& row)
    {
        g_msgs.clear();
        if (qtTestKeyEvent(wnd, row.key, row.mods, row.x11Text) != 0)
            return "<unknown key>";
        platPost(wnd, PM_CHAR, '#', 1);
        std::string got;
        pumpUntil([&] {
            char buf[256];
            ssize_t n = recv(host, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                got.append(buf, (size_t)n);
            return got.find('#') != std::string::npos;
        });
        size_t mark = got.find('#');
        return mark == std::string::npos ? got + "<no marker>" : got.substr(0, mark);
    }

    int listener = -1, host = -1;
    PWnd wnd = 0;
    std::string dir;
};

TEST_F(QtKeys, EveryKeyGivesTheWindowsMessagesAndTheKeyTableBytes)
{
    for (const KeyRow& row : kRows) {
        std::string bytes = bytesOf(row);
        std::string msgs = g_msgs.substr(0, g_msgs.rfind("CH23 "));
        EXPECT_EQ(msgs, row.messages) << "key " << printable(row.key) << " mods " << row.mods;
        EXPECT_EQ(printable(bytes), printable(row.bytes)) << "key " << printable(row.key) << " mods " << row.mods;
    }
}

// Every function key of the key table, plain, with Shift and (F1, F2) with
// Ctrl.
TEST_F(QtKeys, FunctionKeysSendTheirKeyTableStrings)
{
    const char* plain[12] = {"\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[17~", "\x1b[18~",
                             "\x1b[19~", "\x1b[20~", "\x1b[21~", "\x1b[22~", "\x1b[23~", "\x1b[24~"};
    for (int i = 0; i < 12; ++i) {
        std::string name = "F" + std::to_string(i + 1);
        char msg[16];
        snprintf(msg, sizeof msg, "%s%02X ", i == 9 ? "SK" : "KD", 0x70 + i);   // F10 is a system key
        for (unsigned mods : {0u, (unsigned)QT_TEST_SHIFT}) {
            std::string want = mods ? "\x1b[" + std::to_string(23 + i) + "~" : plain[i];
            std::string bytes = bytesOf(KeyRow{name.c_str(), mods, "", "", ""});
            EXPECT_EQ(g_msgs.substr(0, g_msgs.rfind("CH23 ")), msg) << name << " mods " << mods;
            EXPECT_EQ(printable(bytes), printable(want)) << name << " mods " << mods;
        }
    }
    EXPECT_EQ(printable(bytesOf(KeyRow{"F1", QT_TEST_CTRL, "", "", ""})), printable("\x1b[33~"));
    EXPECT_EQ(printable(bytesOf(KeyRow{"F2", QT_TEST_CTRL, "", "", ""})), printable("\x1b[34~"));
}

TEST_F(QtKeys, BackspaceSendsDelForAHostMarkedSo)
{
    const KeyRow backspace{"Backspace", 0, "\b", "", ""};
    EXPECT_EQ(printable(bytesOf(backspace)), "\\x08");
    cfgSetString("Hosts", "BackspaceDel00", "ON");
    uiLoadHosts();
    EXPECT_EQ(printable(bytesOf(backspace)), "\\x7f");
    // Ctrl+H stays the control character whatever the host erases with.
    EXPECT_EQ(printable(bytesOf(KeyRow{"H", QT_TEST_CTRL, "\b", "", ""})), "\\x08");
}

} // namespace
