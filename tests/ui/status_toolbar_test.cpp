// The status line and the tool bar on the headless back end: the texts of
// the fields for each kind of session, what is drawn and when, the message
// field's width, the frame's layout and the tool bar's buttons.
#include "ui_fixture.h"

#include "auto/macro.h"
#include "core/cuscr.h"
#include "core/cuview.h"
#include "mcs/msr.h"
#include "session/child.h"
#include "ui/render.h"
#include "ui/status.h"

#include <chrono>
#include <memory>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

using uitest::ShellTest;

namespace {

// Headless fonts of the status line's 14-pixel size are 8 pixels wide and
// 16 high, so the line is 23 pixels high.
constexpr int kCharWidth = 8;
constexpr int kLineHeight = 23;

class StatusBar : public ShellTest {
protected:
    void TearDown() override
    {
        for (int i = 0; i < CH_MAX_SESSIONS; ++i)
            if (sessIsOpen(i))
                sessClose(i);
        ShellTest::TearDown();
    }
    void start(const std::string& options = "")
    {
        config("[Options]\nSplash=0\nPort=" + std::to_string(kvxtest::freeLocalPort()) + "\n" + options);
        ASSERT_EQ(uiStartup(""), 0);
        platSetMessageFilter(uiFrameMessageFilter);
        drain();
    }
    // A session without a host connection, with the keyboard focus.
    PWnd session(int slot)
    {
        EXPECT_EQ(sessOpen(slot, "localhost-and-more", "user", 0), slot);
        PWnd w = cuScreenAt(slot) ? cuScreenAt(slot)->wnd : 0;
        platSetFocus(w);
        platPost(uiFrame(), PM_SESSIONS_CHANGED, 0, 0);
        drain();
        return w;
    }
    std::vector<std::string> texts()
    {
        std::vector<std::string> t;
        for (int i = 0; i < UI_STATUS_FIELDS; ++i)
            t.push_back(uiStatusText(i));
        return t;
    }
    // What was drawn into the status window since the last clear.
    std::vector<HeadlessDraw> drawn()
    {
        std::vector<HeadlessDraw> d;
        for (const HeadlessDraw& r : headlessDrawing())
            if (r.wnd == uiStatusWindow())
                d.push_back(r);
        return d;
    }
    std::vector<HeadlessToolButton> buttons() { return headlessToolbar(uiToolbarWindow()); }
    const HeadlessToolButton* button(int32_t command)
    {
        static HeadlessToolButton found;
        for (const HeadlessToolButton& b : buttons())
            if (!(b.flags & PTB_SEPARATOR) && b.command == command) {
                found = b;
                return &found;
            }
        return nullptr;
    }
};

TEST_F(StatusBar, WithoutASessionOnlyTheMessageFieldSpeaks)
{
    start();
    std::vector<std::string> t = texts();
    for (int i = 0; i < UI_STATUS_FIELDS; ++i)
        EXPECT_EQ(t[i], i == UI_STATUS_MSGFIELD ? "No active sessions" : "") << "field " << i;
}

TEST_F(StatusBar, CharacterModeSessionShowsItsCursorSizeNumberTimeAndHost)
{
    start();
    session(0);
    PWnd w = session(1);
    ASSERT_NE(w, 0);
    CuScreen* s = cuScreenAt(1);
    ASSERT_NE(s, nullptr);
    s->curRow = 4;
    s->curCol = 11;
    sessAt(1)->flags |= CHF_LOCALECHO;
    ASSERT_EQ(uiStatusUpdate(1), 0);
    std::vector<std::string> t = texts();
    EXPECT_EQ(t[0], "05,12");
    EXPECT_EQ(t[1], std::to_string(s->Rows) + "x" + std::to_string(s->Cols));
    EXPECT_EQ(t[2], "");
    EXPECT_EQ(t[3], "#2");
    EXPECT_TRUE(std::regex_match(t[4], std::regex("[0-2][0-9]:[0-5][0-9]"))) << t[4];
    EXPECT_EQ(t[5], "PC");
    // The host as typed, cut only at the field's 16 characters.
    EXPECT_EQ(t[6], std::string("localhost-and-more").substr(0, 16));
    EXPECT_EQ(t[7], "");
    EXPECT_EQ(t[8], "");
    EXPECT_EQ(t[9], "");
    EXPECT_EQ(t[10], "Opt");
    // A session without the focus leaves the line alone.
    cuScreenAt(0)->curRow = 9;
    ASSERT_EQ(uiStatusUpdate(0), 0);
    EXPECT_EQ(uiStatusText(0), std::string("05,12"));
}

TEST_F(StatusBar, RecordAndPlaybackIndicatorsComeFromTheRecorder)
{
    start();
    session(0);
    static int state = UI_RECPLAY_NONE;
    uiStatusSetRecPlayQuery([] { return state; });
    const struct {
        int state;
        const char* shown;
    } cases[] = {{UI_RECPLAY_RECORD, "Rec"}, {UI_RECPLAY_PLAY, "Play"}, {UI_RECPLAY_NONE, ""}};
    for (const auto& c : cases) {
        state = c.state;
        uiStatusUpdate(0);
        EXPECT_EQ(uiStatusText(UI_STATUS_RECPLAY), std::string(c.shown));
    }
    uiStatusSetRecPlayQuery(nullptr);
}

TEST_F(StatusBar, FormsSessionShowsTheFormsIndicators)
{
    start();
    session(0);
    auto term = std::make_unique<McsTerminal>();
    term->mcsRow = 2;
    term->mcsCol = 4;
    term->insertMode = 1;
    snprintf(term->msgLine, sizeof term->msgLine, "%s", "Numeric field");
    ChSession* s = sessAt(0);
    s->term = term.get();
    s->flags = (uint16_t)(s->flags & ~CHF_MODE);
    ASSERT_EQ(uiStatusUpdate(0), 0);
    std::vector<std::string> t = texts();
    s->term = nullptr;
    s->flags |= CHF_CHARMODE;
    EXPECT_EQ(t[0], "03,05");
    EXPECT_EQ(t[2], "Numeric field");
    EXPECT_EQ(t[3], "#1");
    EXPECT_EQ(t[5], "Ins    0");
    EXPECT_EQ(t[6], "");   // no field under the cursor
    // Back in character mode the forms message gives way.
    uiStatusUpdate(0);
    EXPECT_EQ(uiStatusText(5), std::string("PC"));
    EXPECT_EQ(uiStatusText(UI_STATUS_MSGFIELD), std::string(""));
}

// A form: the session's forms state with a field-less screen, in forms mode.
struct FormsSession {
    std::unique_ptr<McsTerminal> term = std::make_unique<McsTerminal>();
    ChSession* s;
    explicit FormsSession(int slot) : s(sessAt(slot))
    {
        s->term = term.get();
        s->flags = (uint16_t)(s->flags & ~CHF_MODE);
    }
    ~FormsSession()
    {
        s->term = nullptr;
        s->flags |= CHF_CHARMODE;
    }
};

TEST_F(StatusBar, FormsNameTheTransmitKeyUntilTheFirstTransmit)
{
    start();
    session(0);
    FormsSession f(0);
    ASSERT_EQ(uiStatusUpdate(0), 0);
    EXPECT_EQ(uiStatusText(UI_STATUS_MSGFIELD), std::string("Ctrl+] transmits the form"));
    // A message of the forms layer goes first.
    snprintf(f.term->msgLine, sizeof f.term->msgLine, "%s", "Not DIGIT!");
    uiStatusUpdate(0);
    EXPECT_EQ(uiStatusText(UI_STATUS_MSGFIELD), std::string("Not DIGIT!"));
    f.term->msgLine[0] = 0;
    f.s->transmitted = 1;
    uiStatusUpdate(0);
    EXPECT_EQ(uiStatusText(UI_STATUS_MSGFIELD), std::string(""));
}

// A refused key's text is drawn on the alert colour, where the eye finds
// it; the next text without a refusal goes back to the line's grey.
TEST_F(StatusBar, RefusalIsDrawnOnTheAlertColour)
{
    start();
    session(0);
    FormsSession f(0);
    f.s->transmitted = 1;
    auto messageFill = [this] {
        PRgb fill = 0xFFFFFFFF;
        for (const HeadlessDraw& d : drawn())
            if (d.kind == HeadlessDraw::Text && d.text == "Not DIGIT!")
                fill = d.bk;
        return fill;
    };
    headlessClearDrawing();
    snprintf(f.term->msgLine, sizeof f.term->msgLine, "%s", "Not DIGIT!");
    uiStatusUpdate(0);
    EXPECT_EQ(messageFill(), platRgb(0xFF, 0xFF, 0x00));
    f.term->msgLine[0] = 0;
    uiStatusUpdate(0);
    headlessClearDrawing();
    uiStatusSetField(UI_STATUS_MSGFIELD, "Not DIGIT!");
    EXPECT_EQ(messageFill(), 0xC0C0C0u) << "a message that is no refusal stays grey";
}

TEST_F(StatusBar, TransmitIsInTheEditMenuAndOnTheToolBarAndSendsTheKey)
{
    start();
    int n = 0;
    const PMenuItem* m = uiMenuItems(&n);
    std::string menu, text;
    for (int i = 0; i < n; ++i) {
        if (m[i].depth == 0)
            menu = m[i].text;
        if (m[i].depth > 0 && m[i].text && m[i].id == UIC_TRANSMIT)
            text = menu + " > " + m[i].text;
    }
    EXPECT_EQ(text, "&Edit > T&ransmit\tCtrl+]");
    ASSERT_NE(button(UIC_TRANSMIT), nullptr);
    session(0);
    EXPECT_NE(uiCommandFlags(UIC_TRANSMIT) & PMF_GRAYED, 0u) << "no form: nothing to transmit";
    FormsSession f(0);
    EXPECT_EQ(uiCommandFlags(UIC_TRANSMIT) & PMF_GRAYED, 0u);
    uiMenuRefresh();
    EXPECT_EQ(button(UIC_TRANSMIT)->flags & PMF_GRAYED, 0u);
    platSend(uiFrame(), PM_COMMAND, UIC_TRANSMIT, 0);
    cuSelect(0);
    EXPECT_EQ(cuKeyQueue(CU_KQ_PEEK_AVAIL), 1);
    EXPECT_EQ(cuKeyQueue(CU_KQ_GET), 0xC600);
    // Options, Enter Transmits Forms: kept in [Options], and the tool bar
    // names Enter as the Transmit key.
    EXPECT_EQ(uiCommandFlags(UIC_ENTERXMIT) & PMF_CHECKED, 0u) << "off by default";
    platSend(uiFrame(), PM_COMMAND, UIC_ENTERXMIT, 0);
    EXPECT_TRUE(uiOptions().enterTransmits);
    EXPECT_NE(ini().find("EnterTransmits=ON"), std::string::npos) << ini();
    EXPECT_NE(uiCommandFlags(UIC_ENTERXMIT) & PMF_CHECKED, 0u);
    EXPECT_EQ(button(UIC_TRANSMIT)->tip, "Transmit (Enter)");
    platSend(uiFrame(), PM_COMMAND, UIC_ENTERXMIT, 0);
    EXPECT_FALSE(uiOptions().enterTransmits);
}

// The font commands never silently do nothing: grey while the window is
// maximised (its font follows the window), and on the tool bar too.
TEST_F(StatusBar, FontCommandsAreGreyWhileTheWindowIsMaximised)
{
    start();
    PWnd w = session(0);
    platShow(w, PSW_RESTORE);
    drain();
    uiMenuRefresh();
    EXPECT_EQ(uiCommandFlags(UIC_FONTINC) & PMF_GRAYED, 0u);
    EXPECT_EQ(uiCommandFlags(UIC_FONTDEC) & PMF_GRAYED, 0u);
    platShow(w, PSW_MAXIMIZE);
    drain();
    uiMenuRefresh();
    EXPECT_NE(uiCommandFlags(UIC_FONTINC) & PMF_GRAYED, 0u);
    EXPECT_NE(uiCommandFlags(UIC_FONTDEC) & PMF_GRAYED, 0u);
    EXPECT_NE(button(UIC_FONTINC)->flags & PMF_GRAYED, 0u);
}

// View, Session Font: the desktop's fixed-pitch font dialog; the family
// chosen is kept.
TEST_F(StatusBar, SessionFontCommandKeepsTheFamilyChosen)
{
    start();
    session(0);
    headlessSetFontAnswer("Liberation Mono", 14);
    platSend(uiFrame(), PM_COMMAND, UIC_SESSIONFONT, 0);
    headlessSetFontAnswer(nullptr, 0);
    EXPECT_STREQ(uiSessionFontFace(), "Liberation Mono");
    EXPECT_NE(ini().find("Session Font=Liberation Mono"), std::string::npos);
    uiSetSessionFontFace(UI_FONT_FACE);
}

// The size chosen in the font dialog is the session's, stays when the
// window is sized again, and is the next window's.
TEST_F(StatusBar, SessionFontCommandAppliesTheSizeChosen)
{
    start();
    session(0);
    CuScreen* s = cuScreenAt(0);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->fontSize, 30);
    headlessSetFontAnswer("Liberation Mono", 30);
    platSend(uiFrame(), PM_COMMAND, UIC_SESSIONFONT, 0);
    headlessSetFontAnswer(nullptr, 0);
    EXPECT_EQ(s->fontSize, 30);
    EXPECT_EQ(s->lockedFontSize, 30) << "Auto Resize Font is off for a size chosen";
    EXPECT_NE(ini().find("Session Font Size=30"), std::string::npos) << ini();
    PRect r = platClientRect(s->wnd);
    platSend(s->wnd, PM_SIZE, PSIZE_RESTORED, (PLParam)(((r.bottom - r.top) + 40) << 16 | ((r.right - r.left) + 40)));
    EXPECT_EQ(s->fontSize, 30) << "sizing the window kept it";
    session(1);
    ASSERT_NE(cuScreenAt(1), nullptr);
    drain();
    EXPECT_EQ(cuScreenAt(1)->fontSize, 30) << "a window opened later";
    uiSetSessionFontFace(UI_FONT_FACE);
}

// An address is shown whole; with the last session gone the line forgets
// its number, host and text.
TEST_F(StatusBar, HostShownWholeAndClearedWithTheLastSession)
{
    start();
    ASSERT_EQ(sessOpen(0, "127.0.0.1", "user", 0), 0);
    PWnd w = cuScreenAt(0)->wnd;
    platSetFocus(w);
    platPost(uiFrame(), PM_SESSIONS_CHANGED, 0, 0);
    drain();
    uiStatusUpdate(0);
    EXPECT_EQ(uiStatusText(6), std::string("127.0.0.1"));
    uiStatusSetField(UI_STATUS_MSGFIELD, "Saved to /tmp/x");
    sessClose(0);
    platDestroyWindow(w);
    drain();
    for (int i = 0; i < UI_STATUS_FIELDS; ++i)
        EXPECT_EQ(uiStatusText(i), i == UI_STATUS_MSGFIELD ? std::string("No active sessions") : std::string(""))
            << "field " << i;
}

TEST_F(StatusBar, FullToolBarFromTheViewMenuAndTheMacroManager)
{
    start();
    EXPECT_EQ(uiCommandFlags(UIC_TOOLBARFULL) & PMF_CHECKED, 0u);
    platSend(uiFrame(), PM_COMMAND, UIC_TOOLBARFULL, 0);
    EXPECT_EQ(buttons().size(), 18u);
    EXPECT_NE(uiCommandFlags(UIC_TOOLBARFULL) & PMF_CHECKED, 0u);
    platSend(uiFrame(), PM_COMMAND, UIC_TOOLBARFULL, 0);
    EXPECT_EQ(buttons().size(), 12u);
}

// Alt+= and Alt+- size the font in character mode; in a form they are the
// editor's keys (0x8300 erases the display).
TEST_F(StatusBar, AltEqualsAndMinusGoToTheFormsEditor)
{
    start();
    PWnd w = session(0);
    platShow(w, PSW_RESTORE);   // the font commands act on a window not maximised
    drain();
    uiMenuRefresh();
    for (int vk : {PVK_OEM_PLUS, PVK_OEM_MINUS}) {
        EXPECT_TRUE(uiFrameMessageFilter(w, PM_SYSKEYDOWN, (PWParam)vk, 0)) << "character mode: the font accelerator";
        uiFrameMessageFilter(w, PM_SYSCHAR, vk == PVK_OEM_PLUS ? '=' : '-', 0);
    }
    FormsSession f(0);
    for (int vk : {PVK_OEM_PLUS, PVK_OEM_MINUS})
        EXPECT_FALSE(uiFrameMessageFilter(w, PM_SYSKEYDOWN, (PWParam)vk, 0)) << "a form: the editor's key";
    EXPECT_FALSE(uiFrameMessageFilter(w, PM_SYSCHAR, '=', 0));
}

// Ctrl+Shift+C and Ctrl+Shift+V copy and paste, as in every Linux
// terminal, and never reach the host as ^C or ^V.
TEST_F(StatusBar, CtrlShiftCAndVCopyAndPaste)
{
    start();
    PWnd w = session(0);
    headlessSetKeyState(PVK_CONTROL, PKS_DOWN);
    headlessSetKeyState(PVK_SHIFT, PKS_DOWN);
    EXPECT_TRUE(uiFrameMessageFilter(w, PM_KEYDOWN, 'C', 0)) << "nothing marked: still not the host's";
    EXPECT_TRUE(uiFrameMessageFilter(w, PM_CHAR, 3, 0));
    platClipboardSet("xy", 2);
    EXPECT_TRUE(uiFrameMessageFilter(w, PM_KEYDOWN, 'V', 0));
    EXPECT_TRUE(uiFrameMessageFilter(w, PM_CHAR, 0x16, 0));
    headlessSetKeyState(PVK_CONTROL, 0);
    headlessSetKeyState(PVK_SHIFT, 0);
    const CuScreen* scr = cuScreenAt(0);
    const bool pasted = scr->paste && scr->pasteLen == 2 && scr->paste[0] == 'x' && scr->paste[1] == 'y';
    cuSelect(0);
    const bool queuedNow = cuKeyQueue(CU_KQ_PEEK_AVAIL) == 1 && cuKeyQueue(CU_KQ_PEEK) == 'x';
    EXPECT_TRUE(pasted || queuedNow) << "the clipboard goes in as keys";
}

TEST_F(StatusBar, AMessageStaysWhileTheSameSessionIsUpdated)
{
    start();
    session(0);
    uiStatusSetField(UI_STATUS_MSGFIELD, "Desktop attributes saved.");
    uiStatusUpdate(0);
    EXPECT_EQ(uiStatusText(UI_STATUS_MSGFIELD), std::string("Desktop attributes saved."));
    session(1);
    EXPECT_EQ(uiStatusText(UI_STATUS_MSGFIELD), std::string(""));
}

// What the host changes (thousands of times a second in a transfer) is
// shown once within the refresh time, with the newest texts; whatever reads
// the line or writes a message meanwhile sees them at once, and an older
// change waiting never covers a newer message.
TEST_F(StatusBar, HostChangesAreShownOnceWithinTheRefreshTime)
{
    start();
    session(0);
    CuScreen* s = cuScreenAt(0);
    ASSERT_NE(s, nullptr);
    headlessClearDrawing();
    for (int i = 0; i < 1000; ++i) {
        s->curCol = i % 80;
        ASSERT_EQ(cuView().statusUpdate(0), 0);
    }
    EXPECT_TRUE(drawn().empty()) << "drawn before the refresh time";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(UI_STATUS_REFRESH_MS * 4);
    while (drawn().empty() && std::chrono::steady_clock::now() < until)
        platPump(5);
    std::vector<HeadlessDraw> d = drawn();
    int cursorTexts = 0;
    for (const HeadlessDraw& r : d)
        cursorTexts += r.kind == HeadlessDraw::Text && r.text.size() == 5 && r.text[2] == ',';
    EXPECT_EQ(cursorTexts, 1);
    EXPECT_EQ(uiStatusText(0), std::string("01,40"));

    // A read brings the waiting texts at once.
    s->curCol = 4;
    cuView().statusUpdate(0);
    EXPECT_EQ(uiStatusText(0), std::string("01,05"));
    // A message written after a change keeps the line when the timer comes.
    s->curCol = 6;
    cuView().statusUpdate(0);
    EXPECT_EQ(uiStatusSetField(UI_STATUS_MSGFIELD, "Desktop attributes saved."), 0);
    EXPECT_EQ(uiStatusText(0), std::string("01,07"));
    for (int i = 0; i < 4; ++i)
        platPump(UI_STATUS_REFRESH_MS);
    EXPECT_EQ(uiStatusText(UI_STATUS_MSGFIELD), std::string("Desktop attributes saved."));
}

TEST_F(StatusBar, TheSameTextTwiceDrawsNothingTheSecondTime)
{
    start();
    headlessClearDrawing();
    EXPECT_EQ(uiStatusSetField(UI_STATUS_MSGFIELD, "Playing ...."), 0);
    std::vector<HeadlessDraw> first = drawn();
    ASSERT_FALSE(first.empty());
    bool textDrawn = false;
    for (const HeadlessDraw& d : first)
        textDrawn |= d.kind == HeadlessDraw::Text && d.text == "Playing ....";
    EXPECT_TRUE(textDrawn);
    headlessClearDrawing();
    // Blanks around a text do not make it another text.
    EXPECT_EQ(uiStatusSetField(UI_STATUS_MSGFIELD, "  Playing ....  "), 0);
    EXPECT_TRUE(drawn().empty());
    EXPECT_EQ(uiStatusSetField(UI_STATUS_MSGFIELD, "Stopping playback !!"), 0);
    EXPECT_FALSE(drawn().empty());
    EXPECT_EQ(uiStatusText(UI_STATUS_MSGFIELD), std::string("Stopping playback !!"));
}

TEST_F(StatusBar, TextsAreCutToTheirFieldAndNoTextChangesNothing)
{
    start();
    uiStatusSetField(3, "#12345");
    EXPECT_EQ(uiStatusText(3), std::string("#1"));
    EXPECT_LT(uiStatusSetField(3, nullptr), 0);
    EXPECT_EQ(uiStatusText(3), std::string("#1"));
    EXPECT_LT(uiStatusSetField(UI_STATUS_FIELDS, "x"), 0);
    EXPECT_LT(uiStatusSetField(-1, "x"), 0);
}

TEST_F(StatusBar, TheLineIsGreyWithABlackTopLineAndSunkenFields)
{
    start();
    headlessClearDrawing();
    platInvalidate(uiStatusWindow(), nullptr, true);
    platUpdate(uiStatusWindow());
    std::vector<HeadlessDraw> d = drawn();
    PRect r = platClientRect(uiStatusWindow());
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d[0].kind, HeadlessDraw::Fill);
    EXPECT_EQ(d[0].color, 0xC0C0C0u);
    EXPECT_EQ(d[0].x2 - d[0].x, r.right - r.left);
    EXPECT_EQ(d[0].y2 - d[0].y, kLineHeight);
    int black = 0, shadow = 0, light = 0;
    int32_t lastRight = 0;
    for (const HeadlessDraw& x : d) {
        if (x.kind != HeadlessDraw::Line)
            continue;
        if (x.color == 0 && x.points.size() == 2 && x.points[0].y == 0 && x.points[1].y == 0)
            ++black;
        if (x.color == 0x282828)
            ++shadow;
        if (x.color == 0xFFFFFF) {
            ++light;
            lastRight = x.points[1].x;
        }
    }
    EXPECT_EQ(black, 1);
    EXPECT_EQ(shadow, UI_STATUS_FIELDS);
    EXPECT_EQ(light, UI_STATUS_FIELDS);
    EXPECT_LE(lastRight, r.right);
}

// The message field takes what the frame's width leaves, never fewer than
// 30 characters: c * (61 + n) + 66 <= width.
TEST_F(StatusBar, MessageFieldWidthFollowsTheFrameButKeepsThirty)
{
    start();
    const struct {
        int width;
        int message;
    } cases[] = {
        {1024, 58},
        {66 + kCharWidth * (61 + 31), 31},
        {66 + kCharWidth * (61 + 31) - 1, 30},
        {66 + kCharWidth * (61 + 30), 30},
        {400, 30},
        {120, 30},
    };
    for (const auto& c : cases) {
        headlessSetFrameClient(c.width, 600);
        EXPECT_EQ(uiStatusWidth(UI_STATUS_MSGFIELD), c.message) << "frame " << c.width;
    }
    // A narrow frame still shows 30 characters of a message.
    std::string text(40, 'm');
    uiStatusSetField(UI_STATUS_MSGFIELD, text.c_str());
    EXPECT_EQ(uiStatusText(UI_STATUS_MSGFIELD), std::string(30, 'm'));
}

TEST_F(StatusBar, FrameLayoutPutsTheSessionsBetweenToolBarAndStatusLine)
{
    const struct {
        const char* options;
        int top;
        bool statusShown;
        bool toolbarShown;
    } cases[] = {
        {"", UI_TOOLBAR_HEIGHT, true, true},
        {"Toolbar=Full\n", UI_TOOLBAR_HEIGHT, true, true},
        {"Toolbar=OFF\n", 0, true, false},
        {"StatusBar=OFF\nToolbar=off\n", 0, false, false},
        {"StatusBar=OFF\n", UI_TOOLBAR_HEIGHT, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        start(c.options);
        PRect frame = platClientRect(uiFrame());
        PRect mdi = platWindowRect(uiMdiClient());
        EXPECT_EQ(mdi.top, c.top);
        EXPECT_EQ(mdi.bottom, frame.bottom - (c.statusShown ? kLineHeight : 0));
        EXPECT_EQ(headlessVisible(uiStatusWindow()), c.statusShown);
        EXPECT_EQ(headlessVisible(uiToolbarWindow()), c.toolbarShown);
        if (c.statusShown) {
            EXPECT_EQ(platWindowRect(uiStatusWindow()).top, frame.bottom - kLineHeight);
        }
        // A maximised session fills what is between.
        PWnd w = session(0);
        platShow(w, PSW_MAXIMIZE);
        EXPECT_EQ(platClientRect(w).bottom, mdi.bottom - mdi.top);
        sessClose(0);
        uiShutdown();
        headlessReset();
        headlessEchoBoxes(false);
        uiFrameReset();
        uiConfigReset();
    }
}

TEST_F(StatusBar, StatusLineOffShowsNothingAndComesBackWithItsTexts)
{
    start();
    platSend(uiFrame(), PM_COMMAND, UIC_STATUSBAR, 0);
    EXPECT_EQ(get("Options", "StatusBar"), "OFF");
    EXPECT_FALSE(headlessVisible(uiStatusWindow()));
    EXPECT_EQ(platWindowRect(uiMdiClient()).bottom, platClientRect(uiFrame()).bottom);
    headlessClearDrawing();
    EXPECT_LT(uiStatusSetField(UI_STATUS_MSGFIELD, "hidden"), 0);
    EXPECT_LT(uiStatusUpdate(-1), 0);
    EXPECT_TRUE(drawn().empty());
    platSend(uiFrame(), PM_COMMAND, UIC_STATUSBAR, 0);
    EXPECT_EQ(get("Options", "StatusBar"), "ON");
    EXPECT_TRUE(headlessVisible(uiStatusWindow()));
    EXPECT_EQ(uiStatusText(UI_STATUS_MSGFIELD), std::string("No active sessions"));
}

TEST_F(StatusBar, FullToolBarHasEighteenButtonsInOrder)
{
    start("Toolbar=FULL\n");
    const struct {
        int32_t command;
        const char* tip;
    } expected[] = {
        {UIC_OPENSESS, "Open session"},   {UIC_CLOSESESS, "Close session"}, {UIC_SAVEDESKTOP, "Save desktop"},
        {UIC_PRINTSCREEN, "Print screen"}, {UIC_CUT, "Cut"},                {UIC_COPY, "Copy"},
        {UIC_PASTE, "Paste"},              {UIC_TRANSMIT, "Transmit (Ctrl+] or Scroll Lock)"},
        {UIC_FONTINC, "Font increase"},  {UIC_FONTDEC, "Font decrease"},
        {UIC_DEBUGLOG, "Start debug log to file"}, {UIC_ABOUT, "Help"},     {0, nullptr},
        {244, "An undefined macro"}, {245, "An undefined macro"}, {246, "An undefined macro"},
        {247, "An undefined macro"}, {248, "An undefined macro"},
    };
    std::vector<HeadlessToolButton> b = buttons();
    ASSERT_EQ(b.size(), 18u);
    for (size_t i = 0; i < b.size(); ++i) {
        SCOPED_TRACE(i);
        if (!expected[i].tip) {
            EXPECT_NE(b[i].flags & PTB_SEPARATOR, 0u);
            continue;
        }
        EXPECT_EQ(b[i].command, expected[i].command);
        EXPECT_EQ(b[i].tip, expected[i].tip);
        EXPECT_FALSE(b[i].icon.empty());
    }
    EXPECT_NE(button(UIC_DEBUGLOG)->flags & PTB_CHECK, 0u);
    // Undefined macro buttons and the session commands stand grey without
    // sessions; Open Session does not.
    EXPECT_NE(button(244)->flags & PMF_GRAYED, 0u);
    EXPECT_NE(button(UIC_CLOSESESS)->flags & PMF_GRAYED, 0u);
    EXPECT_EQ(button(UIC_OPENSESS)->flags & PMF_GRAYED, 0u);
    PWnd w = session(0);
    EXPECT_EQ(button(UIC_CLOSESESS)->flags & PMF_GRAYED, 0u);
    // The font buttons act on a window that is not maximised.
    platShow(w, PSW_RESTORE);
    drain();
    uiMenuRefresh();
    EXPECT_EQ(button(UIC_FONTINC)->flags & PMF_GRAYED, 0u);
}

TEST_F(StatusBar, ShortToolBarLeavesTheMacroButtonsOut)
{
    for (const char* options : {"", "Toolbar=Short\n", "Toolbar=whatever\n"}) {
        SCOPED_TRACE(options);
        start(options);
        std::vector<HeadlessToolButton> b = buttons();
        ASSERT_EQ(b.size(), 12u);
        EXPECT_EQ(b.back().command, UIC_ABOUT);
        uiShutdown();
        headlessReset();
        headlessEchoBoxes(false);
        uiFrameReset();
        uiConfigReset();
    }
}

TEST_F(StatusBar, ToolBarToggleComesBackAsItWasAndIsSaved)
{
    start("Toolbar=Full\n");
    platSend(uiFrame(), PM_COMMAND, UIC_TOOLBAR, 0);
    EXPECT_EQ(get("Options", "Toolbar"), "OFF");
    EXPECT_FALSE(headlessVisible(uiToolbarWindow()));
    EXPECT_EQ(platWindowRect(uiMdiClient()).top, 0);
    platSend(uiFrame(), PM_COMMAND, UIC_TOOLBAR, 0);
    EXPECT_EQ(get("Options", "Toolbar"), "Full");
    EXPECT_TRUE(headlessVisible(uiToolbarWindow()));
    EXPECT_EQ(platWindowRect(uiMdiClient()).top, UI_TOOLBAR_HEIGHT);
    EXPECT_EQ(buttons().size(), 18u);
}

// A full tool bar switched off comes back full when switched on, after a
// restart in between too, and stays full over the next restart.
TEST_F(StatusBar, FullToolBarComesBackFullOverRestarts)
{
    start("Toolbar=Full\n");
    const auto restart = [this] {
        uiShutdown();
        headlessReset();
        headlessEchoBoxes(false);
        uiFrameReset();
        uiConfigReset();
        ASSERT_EQ(uiStartup(""), 0);
        platSetMessageFilter(uiFrameMessageFilter);
        drain();
    };
    platSend(uiFrame(), PM_COMMAND, UIC_TOOLBAR, 0);
    EXPECT_EQ(get("Options", "Toolbar"), "OFF");
    restart();
    EXPECT_FALSE(headlessVisible(uiToolbarWindow()));
    platSend(uiFrame(), PM_COMMAND, UIC_TOOLBAR, 0);
    EXPECT_EQ(get("Options", "Toolbar"), "Full");
    EXPECT_EQ(buttons().size(), (size_t)UI_TOOLBAR_BUTTONS);
    restart();
    EXPECT_TRUE(headlessVisible(uiToolbarWindow()));
    EXPECT_EQ(buttons().size(), (size_t)UI_TOOLBAR_BUTTONS);
    EXPECT_EQ(get("Options", "Toolbar"), "Full");
}

TEST_F(StatusBar, DefinedMacroButtonShowsItsTextAndRunsIt)
{
    start("Toolbar=Full\n[Macros]\nButton02=ls -l\\n\n");
    session(0);
    const HeadlessToolButton* b = button(245);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->tip, "ls -l\\n");
    EXPECT_EQ(b->flags & PMF_GRAYED, 0u);
    EXPECT_EQ(headlessToolbarClick(uiToolbarWindow(), 244, false), -1) << "an undefined macro cannot be pressed";
    CuScreen* s = cuScreenAt(0);
    const int32_t written = s->keyWrite;
    ASSERT_EQ(headlessToolbarClick(uiToolbarWindow(), 245, false), 0);
    // The macro starts typing into the session's key ring (a session
    // without a host takes no more than the first key off it).
    for (int i = 0; i < 200 && s->keyWrite == written; ++i)
        platPump(5);
    ASSERT_NE(s->keyWrite, written);
    EXPECT_EQ(s->keys[(size_t)written], 'l');
    macroStop();
    drain();
}

TEST_F(StatusBar, DebugLogButtonIsPressedWhileTheLogIsOnAndNamesIt)
{
    start();
    session(0);
    platSend(uiFrame(), PM_COMMAND, UIC_DEBUGLOG, 0);
    ASSERT_TRUE(dbgLogIsOn());
    EXPECT_NE(button(UIC_DEBUGLOG)->flags & PMF_CHECKED, 0u);
    EXPECT_EQ(button(UIC_DEBUGLOG)->tip, dbgLogPath());
    EXPECT_EQ(uiStatusText(UI_STATUS_LOG), std::string("Log"));
    platSend(uiFrame(), PM_COMMAND, UIC_DEBUGLOG, 0);
    EXPECT_FALSE(dbgLogIsOn());
    EXPECT_EQ(button(UIC_DEBUGLOG)->flags & PMF_CHECKED, 0u);
    EXPECT_EQ(button(UIC_DEBUGLOG)->tip, "Start debug log to file");
    EXPECT_EQ(uiStatusText(UI_STATUS_LOG), std::string(""));
}

TEST_F(StatusBar, OpenSessionButtonOpensTheDialog)
{
    start("[Hosts]\nH00=nowhere.invalid\n");
    size_t before = headlessDialogs().size();
    ASSERT_EQ(headlessToolbarClick(uiToolbarWindow(), UIC_OPENSESS, false), 0);
    drain();
    ASSERT_EQ(headlessDialogs().size(), before + 1);
    EXPECT_EQ(headlessDialogs().back().id, UI_DLG_OPENSESS);
}

TEST_F(StatusBar, RightClickOnSaveDesktopOpensTheConfigurationInTheEditor)
{
    start();
    std::string marker = root + "/edited";
    std::string editor = root + "/editor.sh";
    uitest::writeText(editor, "#!/bin/sh\necho \"$1\" > " + marker + "\n");
    chmod(editor.c_str(), 0755);
    uiSetEditorPrograms(editor.c_str(), nullptr);
    ASSERT_EQ(headlessToolbarClick(uiToolbarWindow(), UIC_SAVEDESKTOP, true), 0);
    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {
        usleep(10000);
        seen = uitest::slurp(marker) == std::string(uiConfigPath()) + "\n";
    }
    EXPECT_TRUE(seen);
}

} // namespace

namespace {

TEST_F(StatusBar, AMessageOfASessionWithoutTheFocusIsNotShownForTheFocusSession)
{
    start();
    session(0);
    session(1);
    EXPECT_LT(cuView().statusMessage(0, "Connection closed by the host"), 0);
    EXPECT_EQ(uiStatusText(UI_STATUS_MSGFIELD), std::string(""));
    EXPECT_EQ(cuView().statusMessage(1, "Connection closed by the host"), 0);
    EXPECT_EQ(uiStatusText(UI_STATUS_MSGFIELD), std::string("Connection closed by the host"));
}

} // namespace

namespace {

// Print Screen's tooltip names the spooler's default printer, asked when
// the pointer rests on the button.
TEST_F(StatusBar, PrintScreenTooltipNamesTheDefaultPrinter)
{
    kvxtest::CupsServer cups;
    ASSERT_TRUE(kvxtest::startCupsServer(cups)) << cups.error;
    setenv("CUPS_SERVER", cups.address.c_str(), 1);
    start();
    EXPECT_EQ(headlessToolbarHover(uiToolbarWindow(), UIC_PRINTSCREEN), "Print screen " + cups.queue);
    // With no spooler to answer, the button's own text.
    setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(kvxtest::freeLocalPort())).c_str(), 1);
    EXPECT_EQ(headlessToolbarHover(uiToolbarWindow(), UIC_PRINTSCREEN), "Print screen");
    unsetenv("CUPS_SERVER");
}

} // namespace
