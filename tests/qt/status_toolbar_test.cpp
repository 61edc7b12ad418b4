// The status line and the tool bar on real Qt widgets (offscreen): the
// buttons show pictures under any icon theme, clicking Open Session opens
// its dialog, the status texts read back from the widget and are drawn on
// the grey line, and the frame's client area is laid out around both.
#include "core/cuscr.h"
#include "plat/plat.h"
#include "plat/qt/qtplat.h"
#include "plat/qt/qttestinput.h"
#include "session/child.h"
#include "support/kvxtest.h"
#include "support/servers.h"
#include "ui/startup.h"
#include "ui/status.h"
#include "ui/config.h"
#include "ui/uiframe.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Pumps events in 10 ms steps until pred holds (true) or ms milliseconds pass (false). The
// unsigned subtraction still works when the tick count wraps.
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

// Pumps 20 times for 10 ms each with no exit condition, so pending layout and paint events get
// processed.
void settle()
{
    for (int i = 0; i < 20; ++i)
        platPump(10);
}

// An empty string results if nothing is written into the buffer.
std::string accessible(PWnd w)
{
    char text[512] = "";
    qtTestAccessibleText(w, text, sizeof text);
    return text;
}

// Qt is started and stopped in every test, not once per suite. Each test has a loopback listener
// whose port becomes the telnet host's port.
class QtStatus : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static char arg0[] = "korvex";
        static char* argv[] = {arg0, nullptr};
        int argc = 1;
        ASSERT_EQ(qtPlatInit(argc, argv), 0);
        // A host that takes the connection and says nothing.
        listener = kvxtest::loopbackListener(8, &port);
        ASSERT_GE(listener, 0);
    }
    // Writes the configuration and starts the program against the listener. options goes inside
    // [Options] directly before "[Hosts]", so it must end with a newline.
    void start(const std::string& options)
    {
        std::string dir = kvxtest::scratchDir("qt-status");
        // Splash is off, WarnOnClose is OFF, and the program gets a port that is free, not a fixed
        // one.
        std::ofstream(dir + "/korvex.ini") << "[Options]\nSplash=0\nWarnOnClose=OFF\nPort=" << kvxtest::freeLocalPort()
                                           << "\n" << options << "[Hosts]\nH00=127.0.0.1\nProtocol00=Telnet\nTelnetPort00="
                                           << port << "\nDefaultUserID=tester\n";
        // KORVEX names the configuration directory and is set before uiStartup.
        setenv("KORVEX", dir.c_str(), 1);
        ASSERT_EQ(uiStartup("127.0.0.1"), 0);
        platSetMessageFilter(uiFrameMessageFilter);
        frame = uiFrame();
        settle();
    }
    // Sends the exit command only if the frame still exists and allows 2 s for quitting. It then
    // shuts down the UI before Qt.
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
    // Pixels of the status line that are neither its grey nor a frame's.
    int inkedPixels()
    {
        PWnd s = uiStatusWindow();
        PRect r = platClientRect(s);
        double ratio = qtPlatPixelRatio(s);
        int n = 0;
        // The image is in device pixels and the client rect in logical ones, so the bounds are
        // scaled by the ratio. With ratio 2 and a 600×20 rect, x runs 0–1199 and y 4–31; the top
        // four rows are skipped unscaled.
        for (int y = 4; y < (int)((r.bottom - 4) * ratio); ++y)
            for (int x = 0; x < (int)(r.right * ratio); ++x) {
                unsigned p = qtPlatPixel(s, x, y);
                if (p != 0xC0C0C0 && p != 0x282828 && p != 0xFFFFFF)
                    ++n;
            }
        return n;
    }
    int listener = -1;
    int port = 0;
    PWnd frame = 0;
};

TEST_F(QtStatus, OpenSessionButtonOpensTheOpenSessionDialog)
{
    start("");
    ASSERT_TRUE(sessIsOpen(0));
    // The button must exist (state ≥ 0) and be enabled before the click is tried.
    int state = qtTestToolbarButton(uiToolbarWindow(), UIC_OPENSESS, nullptr, 0);
    ASSERT_GE(state, 0);
    ASSERT_TRUE(state & QT_TEST_TOOL_ENABLED);
    qtTestCancelDialogs();
    ASSERT_EQ(qtTestToolbarClick(uiToolbarWindow(), UIC_OPENSESS), 0);
    EXPECT_TRUE(pumpUntil([] { return std::string(qtTestLastDialogTitle()) == "Open Session"; }))
        << "last dialog: " << qtTestLastDialogTitle();
}

TEST_F(QtStatus, StatusTextsReadBackFromTheWidgetAndAreDrawn)
{
    start("");
    ASSERT_TRUE(sessIsOpen(0));
    PWnd status = uiStatusWindow();
    // With the session window focused, the status line names session #1 once it has caught up, so
    // the test waits for "#1".
    platSetFocus(cuScreenAt(0)->wnd);
    ASSERT_TRUE(pumpUntil([&] { return accessible(status).find("#1") != std::string::npos; })) << accessible(status);
    std::string shown = accessible(status);
    EXPECT_NE(shown.find("PC"), std::string::npos) << shown;
    EXPECT_NE(shown.find("127.0.0."), std::string::npos) << shown;
    EXPECT_EQ(shown.find("No active sessions"), std::string::npos) << shown;

    settle();
    // The grey line with its black top line.
    EXPECT_EQ(qtPlatPixel(status, 1, 10), 0xC0C0C0u);
    EXPECT_EQ(qtPlatPixel(status, 10, 0), 0x000000u);
    int before = inkedPixels();
    ASSERT_EQ(uiStatusSetField(UI_STATUS_MSGFIELD, "Desktop attributes saved."), 0);
    settle();
    EXPECT_NE(accessible(status).find("Desktop attributes saved."), std::string::npos);
    // More than 50 extra non-grey, non-frame pixels show the message was drawn, not just stored.
    EXPECT_GT(inkedPixels(), before + 50) << "the message is drawn";
}

TEST_F(QtStatus, FullToolBarShowsPicturesAndTheSessionsLieBetween)
{
    start("Toolbar=FULL\n");
    PWnd bar = uiToolbarWindow();
    // 17 buttons, matching the ids listed below.
    EXPECT_EQ(qtTestToolbarCount(bar), 17);
    for (int32_t id : std::initializer_list<int32_t>{UIC_OPENSESS, UIC_CLOSESESS, UIC_SAVEDESKTOP, UIC_PRINTSCREEN, UIC_CUT, UIC_COPY, UIC_PASTE, UIC_TRANSMIT, UIC_FONTINC,
                       UIC_FONTDEC, UIC_DEBUGLOG, UIC_ABOUT, 244, 245, 246, 247, 248}) {
        char tip[128] = "";
        int state = qtTestToolbarButton(bar, id, tip, sizeof tip);
        ASSERT_GE(state, 0) << id;
        EXPECT_TRUE(state & QT_TEST_TOOL_PICTURE) << "button " << id << " has no picture";
        EXPECT_TRUE(state & QT_TEST_TOOL_SHOWN) << id;
        EXPECT_NE(tip[0], 0) << id;
    }
    char tip[128] = "";
    qtTestToolbarButton(bar, 246, tip, sizeof tip);
    EXPECT_EQ(std::string(tip), "An undefined macro");
    // The MDI client fills exactly the space between the tool bar and the status line, and the
    // status line ends at the frame's client bottom.
    PRect mdi = platWindowRect(uiMdiClient());
    EXPECT_EQ(mdi.top, UI_TOOLBAR_HEIGHT);
    EXPECT_EQ(mdi.bottom, platWindowRect(uiStatusWindow()).top);
    EXPECT_EQ(platWindowRect(uiStatusWindow()).bottom, platClientRect(frame).bottom);

    // Tool Bar from the View menu: the sessions move to the top.
    ASSERT_EQ(qtTestMenuChoose(frame, UIC_TOOLBAR), 0);
    // With the tool bar hidden the MDI client's top moves to 0, and the button is no longer shown.
    ASSERT_TRUE(pumpUntil([] { return platWindowRect(uiMdiClient()).top == 0; }));
    EXPECT_FALSE(qtTestToolbarButton(bar, UIC_OPENSESS, nullptr, 0) & QT_TEST_TOOL_SHOWN);
}

} // namespace

namespace {

TEST_F(QtStatus, RightClickOnSaveDesktopOpensTheConfigurationInTheEditor)
{
    start("");
    std::string dir = kvxtest::scratchDir("qt-status-editor");
    std::string marker = dir + "/edited", editor = dir + "/editor.sh";
    // The script writes its first argument to the marker file, so the marker shows which file the
    // editor was asked to open.
    std::ofstream(editor) << "#!/bin/sh\necho \"$1\" > " << marker << "\n";
    chmod(editor.c_str(), 0755);
    uiSetEditorPrograms(editor.c_str(), nullptr);
    ASSERT_EQ(qtTestToolbarRightClick(uiToolbarWindow(), UIC_SAVEDESKTOP), 0);
    auto edited = [&] {
        std::ifstream in(marker);
        std::string line;
        // True only once the marker exists and its first line is the configuration path.
        return std::getline(in, line) && line == uiConfigPath();
    };
    EXPECT_TRUE(pumpUntil(edited));
}

} // namespace
