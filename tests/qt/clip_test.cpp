// The clipboard and the primary selection on the Qt back end: a block
// marked with the mouse (Qt's own mouse events) lands on the clipboard,
// and pasting it (Shift+Ins, the middle button) sends it back to the
// telnet host with CR line ends. The host is a plain listener of the test.
#include "common/profile.h"
#include "core/cuscr.h"
#include "plat/plat.h"
#include "plat/qt/qtplat.h"
#include "plat/qt/qttestinput.h"
#include "session/child.h"
#include "support/kvxtest.h"
#include "support/servers.h"
#include "ui/startup.h"
#include "ui/uiframe.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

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

class QtClip : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static char arg0[] = "korvex";
        static char* argv[] = {arg0, nullptr};
        int argc = 1;
        ASSERT_EQ(qtPlatInit(argc, argv), 0);

        int hostPort = 0;
        listener = kvxtest::loopbackListener(2, &hostPort);
        ASSERT_GE(listener, 0);

        dir = kvxtest::scratchDir("qt-clip");
        std::ofstream(dir + "/korvex.ini") << "[Options]\nSplash=0\nWarnOnClose=OFF\nPort=" << kvxtest::freeLocalPort()
                                           << "\n[Hosts]\nH00=127.0.0.1\nProtocol00=Telnet\nTelnetPort00=" << hostPort
                                           << "\nDefaultUserID=tester\n";
        setenv("KORVEX", dir.c_str(), 1);
        ASSERT_EQ(uiStartup("127.0.0.1"), 0);
        platSetMessageFilter(uiFrameMessageFilter);
        ASSERT_TRUE(sessIsOpen(0));
        wnd = cuScreenAt(0)->wnd;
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
    }

    // What the host has received since the last look.
    std::string received()
    {
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = recv(host, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            got.append(buf, (size_t)n);
        return got;
    }
    bool hostGets(const std::string& text, std::string* got)
    {
        return pumpUntil([&] {
            *got += received();
            return got->find(text) != std::string::npos;
        });
    }
    // The host paints the screen.
    void show(const std::string& bytes)
    {
        ASSERT_EQ(send(host, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size());
        ASSERT_TRUE(pumpUntil([&] {
            const CuScreen* s = cuScreenAt(0);
            return s && s->chars[2 * s->bufCols + 4] == 'b';
        }));
    }
    // The centre of a cell, in the window's client co-ordinates.
    int x(int col) const { return col * cuScreenAt(0)->charWidth + cuScreenAt(0)->charWidth / 2; }
    int y(int row) const { return row * cuScreenAt(0)->charHeight + cuScreenAt(0)->charHeight / 2; }
    void drag(int row, int col, int row2, int col2)
    {
        ASSERT_EQ(qtTestMousePress(wnd, 1, x(col), y(row)), 0);
        ASSERT_EQ(qtTestMouseMove(wnd, 1, x(col2), y(row2)), 0);
        ASSERT_EQ(qtTestMouseRelease(wnd, 1, x(col2), y(row2)), 0);
        platPump(0);
    }
    static std::string clipboard()
    {
        char buf[4096];
        platClipboardGet(buf, sizeof buf);
        return buf;
    }

    int listener = -1, host = -1;
    PWnd wnd = 0;
    std::string dir;
};

const char kScreen[] = "\x1b[H\x1b[2J$ cat notes\r\n    alpha\r\n    beta, gamma\r\n$ ";

TEST_F(QtClip, MarkedBlockGoesToTheClipboardAndPastesBackWithCarriageReturns)
{
    show(kScreen);
    received();
    platClipboardSet("", 0);
    drag(1, 0, 2, 30);
    char primary[256] = "";
    platSelectionGet(primary, sizeof primary);
    EXPECT_STREQ(primary, "alpha\r\nbeta, gamma\r\n") << "Ignore Leading Spaces is on by default";
    EXPECT_EQ(clipboard(), "") << "Auto Copy fills PRIMARY; the CLIPBOARD waits for Copy";
    EXPECT_EQ(cuScreenAt(0)->markState, 0) << "Auto Copy ends the marking";
    // Ctrl+Shift+C then puts what was marked on the CLIPBOARD too.
    ASSERT_EQ(qtTestKeyEvent(wnd, "C", QT_TEST_CTRL | QT_TEST_SHIFT, ""), 0);
    EXPECT_EQ(clipboard(), "alpha\r\nbeta, gamma\r\n") << "Ctrl+Shift+C after an Auto Copy mark";
    platClipboardSet("", 0);
    // Marked without Auto Copy, Ctrl+Shift+C copies.
    cuAutoCopy = false;
    drag(1, 0, 2, 30);
    ASSERT_EQ(qtTestKeyEvent(wnd, "C", QT_TEST_CTRL | QT_TEST_SHIFT, ""), 0);
    EXPECT_EQ(clipboard(), "alpha\r\nbeta, gamma\r\n");
    cuAutoCopy = true;

    // Two lines: the question comes first; cancelled, nothing is sent.
    qtTestCancelDialogs();
    ASSERT_EQ(qtTestKeyEvent(wnd, "Ins", QT_TEST_SHIFT, ""), 0);
    EXPECT_STREQ(qtTestLastDialogTitle(), "Paste");
    for (int i = 0; i < 20; ++i)
        platPump(5);
    EXPECT_EQ(received(), "");

    cfgSetString("Options", "PasteConfirm", "OFF");
    ASSERT_EQ(qtTestKeyEvent(wnd, "Ins", QT_TEST_SHIFT, ""), 0);
    std::string got;
    ASSERT_TRUE(hostGets("alpha\rbeta, gamma\r", &got)) << got;
    EXPECT_EQ(got.find('\n'), std::string::npos) << "no line feed reaches the host";
}

// Without Auto Copy the marking stays until Copy (Ctrl+Ins); the marked
// text is also the primary selection, which the middle button pastes.
TEST_F(QtClip, CopyAndTheMiddleButton)
{
    platSend(uiFrame(), PM_COMMAND, UIC_AUTOCOPY, 0);
    show(kScreen);
    received();
    platClipboardSet("before", 6);
    drag(2, 4, 2, 7);
    EXPECT_EQ(cuScreenAt(0)->markState, 3);
    EXPECT_EQ(clipboard(), "before");
    ASSERT_EQ(qtTestKeyEvent(wnd, "Ins", QT_TEST_CTRL, ""), 0);
    platPump(0);
    EXPECT_EQ(clipboard(), "beta\r\n");
    EXPECT_EQ(cuScreenAt(0)->markState, 0);

    platClipboardSet("not this", 8);
    ASSERT_EQ(qtTestMousePress(wnd, 3, x(10), y(10)), 0);
    ASSERT_EQ(qtTestMouseRelease(wnd, 3, x(10), y(10)), 0);
    std::string got;
    ASSERT_TRUE(hostGets("beta\r", &got)) << got;
    EXPECT_EQ(got.find("not this"), std::string::npos);
}

} // namespace
