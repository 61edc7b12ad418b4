// The frame's commands on real Qt widgets (offscreen): the font commands
// through the menu bar and the Alt keys, the MDI arrangements of three
// session windows, the check marks, and the frame's title.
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
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Pumps events 10 ms at a time until pred holds, and returns false after ms milliseconds. The
// unsigned subtraction keeps the elapsed time right if the tick count wraps. Callers assert on the
// result.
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

// Pumps a fixed 200 ms with no condition, giving resizes and layout changes queued by a command
// time to land before geometry is read.
void settle()
{
    for (int i = 0; i < 20; ++i)
        platPump(10);
}

// The whole program starts and stops in each test's SetUp and TearDown, so every test gets a fresh
// Qt instance and a fresh session 0.
class QtFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static char arg0[] = "korvex";
        static char* argv[] = {arg0, nullptr};
        int argc = 1;
        ASSERT_EQ(qtPlatInit(argc, argv), 0);
        // A host that takes the connections and says nothing.
        int hostPort = 0;
        // The telnet host in the ini below is given this listener's port, so the session connects
        // but never receives data.
        listener = kvxtest::loopbackListener(8, &hostPort);
        ASSERT_GE(listener, 0);
        std::string dir = kvxtest::scratchDir("qt-frame");
        // WarnOnClose=OFF lets the exit command in TearDown close connected sessions without a
        // question.
        std::ofstream(dir + "/korvex.ini") << "[Options]\nSplash=0\nWarnOnClose=OFF\nPort=" << kvxtest::freeLocalPort()
                                           << "\n[Hosts]\nH00=127.0.0.1\nProtocol00=Telnet\nTelnetPort00="
                                           << hostPort << "\nDefaultUserID=tester\n";
        setenv("KORVEX", dir.c_str(), 1);
        // Starting with the host name opens session 0, which the tests rely on.
        ASSERT_EQ(uiStartup("127.0.0.1"), 0);
        platSetMessageFilter(uiFrameMessageFilter);
        frame = uiFrame();
    }
    // Sends the exit command only if the frame still exists, and waits up to 2 s for the quit
    // before shutting down. The listener is closed last, after the sessions using it are gone.
    void TearDown() override
    {
        if (uiFrame())
            platSend(uiFrame(), PM_COMMAND, UIC_EXIT, 0);
        pumpUntil([] { return platQuitting(); }, 2000);
        uiShutdown();
        qtPlatShutdown();
        if (listener >= 0)
            close(listener);
    }
    // Windows of the open sessions.
    std::vector<PWnd> sessionWindows()
    {
        std::vector<PWnd> w;
        for (int i = 0; i < CU_MAX_SCREENS; ++i)
            if (cuScreenAt(i) && cuScreenAt(i)->wnd)
                w.push_back(cuScreenAt(i)->wnd);
        return w;
    }
    int listener = -1;
    PWnd frame = 0;
};

TEST_F(QtFrame, FontCommandsFromTheMenuAndTheAltKeys)
{
    ASSERT_TRUE(sessIsOpen(0));
    CuScreen* s = cuScreenAt(0);
    // A maximized window would keep its size, so the window is restored first; that lets a larger
    // font show as a wider client area.
    platShow(s->wnd, PSW_RESTORE);
    settle();
    ASSERT_FALSE(platIsMaximized(s->wnd));
    ASSERT_GT(s->fontSize, 4);
    int size = s->fontSize;
    // The client rectangle starts at 0, so its right edge is the width.
    int width = platClientRect(s->wnd).right;

    ASSERT_EQ(qtTestMenuChoose(frame, UIC_FONTINC), 0);
    ASSERT_TRUE(pumpUntil([&] { return s->fontSize == size + 1; })) << "font size " << s->fontSize;
    settle();
    EXPECT_GT(platClientRect(s->wnd).right, width) << "the window follows the larger font";
    // A command is no state: it gets no check mark.
    int flags = qtTestMenuItem(frame, UIC_FONTINC, nullptr, 0);
    EXPECT_EQ(flags & (QT_TEST_MENU_CHECKABLE | QT_TEST_MENU_CHECKED), 0);

    ASSERT_EQ(qtTestMenuChoose(frame, UIC_FONTDEC), 0);
    ASSERT_TRUE(pumpUntil([&] { return s->fontSize == size; })) << "font size " << s->fontSize;
    settle();

    // The plus key is sent with Shift, as it is typed; the minus key below needs no Shift.
    ASSERT_EQ(qtTestKeyEvent(s->wnd, "+", QT_TEST_ALT | QT_TEST_SHIFT, "+"), 0);
    EXPECT_TRUE(pumpUntil([&] { return s->fontSize == size + 1; })) << "Alt++ gave font size " << s->fontSize;
    settle();
    ASSERT_EQ(qtTestKeyEvent(s->wnd, "-", QT_TEST_ALT, "-"), 0);
    EXPECT_TRUE(pumpUntil([&] { return s->fontSize == size; })) << "Alt+- gave font size " << s->fontSize;
    // A state item carries its check mark as the state says.
    flags = qtTestMenuItem(frame, UIC_AUTOEXIT, nullptr, 0);
    EXPECT_EQ(flags & (QT_TEST_MENU_CHECKABLE | QT_TEST_MENU_CHECKED), QT_TEST_MENU_CHECKABLE);
    ASSERT_EQ(qtTestMenuChoose(frame, UIC_AUTOEXIT), 0);
    settle();
    flags = qtTestMenuItem(frame, UIC_AUTOEXIT, nullptr, 0);
    EXPECT_EQ(flags & QT_TEST_MENU_CHECKED, QT_TEST_MENU_CHECKED);
}

TEST_F(QtFrame, CascadeAndTilesOfThreeSessions)
{
    // Two more connections plus session 0 from SetUp make the three windows checked below.
    ASSERT_GE(uiAutoConnect("127.0.0.1"), 0);
    ASSERT_GE(uiAutoConnect("127.0.0.1"), 0);
    settle();
    std::vector<PWnd> w = sessionWindows();
    ASSERT_EQ(w.size(), 3u);
    PRect area = platClientRect(uiMdiClient());
    int aw = area.right - area.left, ah = area.bottom - area.top;
    ASSERT_GT(aw, 200);

    platSend(frame, PM_COMMAND, UIC_CASCADE, 0);
    settle();
    std::vector<int> tops;
    for (PWnd x : w) {
        PRect r = platWindowRect(x);
        EXPECT_FALSE(platIsMaximized(x));
        // A usable size: two thirds of the area at least.
        EXPECT_GE(r.right - r.left, aw * 2 / 3) << "cascaded window " << r.right - r.left << " of " << aw;
        EXPECT_GE(r.bottom - r.top, ah * 2 / 3) << "cascaded window " << r.bottom - r.top << " of " << ah;
        tops.push_back(r.top);
    }
    // Sorted top edges that strictly increase mean each cascaded window is offset from the one
    // before it.
    std::sort(tops.begin(), tops.end());
    EXPECT_LT(tops[0], tops[1]);
    EXPECT_LT(tops[1], tops[2]) << "every title bar shows";

    // With each tile inside the area and no two overlapping, a summed area equal to the area's own
    // proves the tiles fill it. For example, three side-by-side tiles of 200x400 in a 600x400 area
    // sum to 240000.
    for (int32_t cmd : {UIC_TILEVERT, UIC_TILEHORZ}) {
        platSend(frame, PM_COMMAND, (PWParam)cmd, 0);
        settle();
        long covered = 0;
        for (size_t i = 0; i < w.size(); ++i) {
            PRect a = platWindowRect(w[i]);
            // Widened to long before multiplying, so the area products cannot overflow int.
            covered += (long)(a.right - a.left) * (a.bottom - a.top);
            EXPECT_GE(a.left, 0);
            EXPECT_GE(a.top, 0);
            EXPECT_LE(a.right, aw);
            EXPECT_LE(a.bottom, ah);
            for (size_t k = 0; k < i; ++k) {
                PRect b = platWindowRect(w[k]);
                // Rectangles are treated as half-open, so tiles that only share an edge do not
                // count as overlapping.
                bool overlap = a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
                EXPECT_FALSE(overlap) << "command " << cmd << " windows " << k << " and " << i;
            }
        }
        EXPECT_EQ(covered, (long)aw * ah) << "command " << cmd << ": the tiles fill the area";
        // Only the first two windows are checked for the side-by-side or stacked arrangement.
        PRect first = platWindowRect(w[0]), second = platWindowRect(w[1]);
        if (cmd == UIC_TILEVERT)
            EXPECT_EQ(first.top, second.top) << "side by side";
        else
            EXPECT_EQ(first.left, second.left) << "one above the other";
    }
}

TEST_F(QtFrame, FrameTitleNamesTheActiveSessionAfterARestore)
{
    ASSERT_TRUE(sessIsOpen(0));
    PWnd w = cuScreenAt(0)->wnd;
    char title[128], shown[160];
    platTitle(w, title, sizeof title);
    // The expected frame title wraps the session window's own title as "Korvex - [title]".
    std::string want = std::string("Korvex - [") + title + "]";
    settle();
    ASSERT_EQ(qtTestShownTitle(frame, shown, sizeof shown), 0);
    EXPECT_EQ(std::string(shown), want);
    // Maximize, minimize, then restore and activate: after this sequence the frame title must
    // still name the session.
    platShow(w, PSW_MAXIMIZE);
    settle();
    platShow(w, PSW_MINIMIZE);
    settle();
    platShow(w, PSW_RESTORE);
    platMdiActivate(w);
    settle();
    ASSERT_EQ(qtTestShownTitle(frame, shown, sizeof shown), 0);
    EXPECT_EQ(std::string(shown), want);
}

} // namespace
