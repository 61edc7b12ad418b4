// Keys typed in a session window become key codes, reach the session and,
// in character mode, the host over a real loopback connection.
#include "core/child_fixture.h"
#include "ui/config.h"
#include "ui/keyboard.h"
#include "ui/render.h"
#include "ui/uiwin.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One PM_COMMAND the recording frame received, kept with its wParam and lParam so a test can check
// which command was posted and for which slot.
struct Cmd {
    uint32_t msg;
    PWParam wp;
    PLParam lp;
};
// A function-local static, because recordingFrame is a plain window procedure with no capture and
// must append to it. It outlives each test, so SetUp and every case of
// AltFunctionKeysSwitchOrOpenSessions clear it first.
std::vector<Cmd>& frameCommands()
{
    static std::vector<Cmd> v;
    return v;
}
// Window procedure for the test's own frame. It keeps only PM_COMMAND and answers 0 to every
// message, so after pumpIdle the test sees exactly the commands that reached the frame, such as
// IDM_OPENSESS.
PResult recordingFrame(PWnd, uint32_t msg, PWParam wp, PLParam lp)
{
    if (msg == PM_COMMAND)
        frameCommands().push_back({msg, wp, lp});
    return 0;
}

// Fixture over the child-session test base. The headless key state is process-wide, so each test
// starts with the modifier and keypad keys up. TearDown undoes the frame window and session limit
// that single tests change.
class KeyInput : public childtest::ChildTest {
protected:
    void SetUp() override
    {
        ChildTest::SetUp();
        // The keypad keys are here too because CharacterRules holds them down. One left down by a
        // failed case would turn the next test's '*', '+' or '-' into a keypad rule.
        for (int vk : {PVK_SHIFT, PVK_CONTROL, PVK_MENU, PVK_MULTIPLY, PVK_ADD, PVK_SUBTRACT})
            headlessSetKeyState(vk, 0);
        frameCommands().clear();
    }
    void TearDown() override
    {
        // Detaches the frame that AltFunctionKeysSwitchOrOpenSessions installs before the base
        // fixture tears the sessions down.
        uiSetFrameWindow(0);
        // Restores the session limit that AltFunctionKeysSwitchOrOpenSessions lowers to 2, 3 and
        // 8.
        uiConfigMut().maxSessions = CH_MAX_SESSIONS;
        ChildTest::TearDown();
    }
    // The keys waiting in the slot's ring, taken out.
    static std::vector<int32_t> queued(int slot)
    {
        // Draining the ring means every later check sees only the keys queued since the last call.
        // An empty vector means nothing was queued.
        std::vector<int32_t> v;
        // The queue calls act on the selected slot, so the current one is saved and restored
        // around the drain.
        int prev = cuCurSlot;
        cuSelect(slot);
        // Stops as soon as the peek answers anything other than 1.
        while (cuKeyQueue(CU_KQ_PEEK_AVAIL) == 1)
            v.push_back(cuKeyQueue(CU_KQ_GET));
        cuSelect(prev);
        return v;
    }
    // Sessions opened this way are marked writable, and the tests that read what the loopback peer
    // received use this helper. The others call openSession directly and look only at the queue.
    childtest::Chan open(int slot)
    {
        childtest::Chan c = openSession(slot);
        cuScreenAt(slot)->writable = 1;
        return c;
    }
    // The session window of a slot, where the tests send their key and mouse messages.
    static PWnd wndOf(int slot) { return cuScreenAt(slot)->wnd; }
    // Replaces the mode bits with CHF_IDLE and keeps every other flag. The tests call this MCS
    // mode, where keys reach the forms as codes in the queue.
    static void setMcsMode(int slot) { sessAt(slot)->flags = (uint16_t)((sessAt(slot)->flags & ~CHF_MODE) | CHF_IDLE); }
};

// Checks the pure translation in kbVirtualKeyCode without any window. The F-key rows assume PVK_F1
// + n are consecutive up to PVK_F12. Cursor and editing keys give the same code with any modifier,
// and a letter or Return gives 0.
TEST(KeyCodes, TableOfVirtualKeys)
{
    struct Case {
        int32_t vk;
        int32_t plain, shift, ctrl;
    };
    const Case cases[] = {
        {PVK_F1, 0x3B00, 0x5400, 0x5E00}, {PVK_F1 + 1, 0x3C00, 0x5500, 0x5F00}, {PVK_F1 + 2, 0x3D00, 0x5600, 0x6000},
        {PVK_F1 + 3, 0x3E00, 0x5700, 0x6100}, {PVK_F1 + 4, 0x3F00, 0x5800, 0x6200}, {PVK_F1 + 5, 0x4000, 0x5900, 0x6300},
        {PVK_F1 + 6, 0x4100, 0x5A00, 0x6400}, {PVK_F1 + 7, 0x4200, 0x5B00, 0x6500}, {PVK_F1 + 8, 0x4300, 0x5C00, 0x6600},
        {PVK_F10, 0x4400, 0x5D00, 0x6700}, {PVK_F1 + 10, 0x8500, 0x8700, 0x8900}, {PVK_F12, 0x8600, 0x8800, 0x8A00},
        {PVK_UP, 0x4800, 0x4800, 0x4800}, {PVK_DOWN, 0x5000, 0x5000, 0x5000}, {PVK_LEFT, 0x4B00, 0x4B00, 0x4B00},
        {PVK_RIGHT, 0x4D00, 0x4D00, 0x4D00}, {PVK_HOME, 0x4700, 0x4700, 0x4700}, {PVK_END, 0x4F00, 0x4F00, 0x4F00},
        {PVK_PRIOR, 0x4900, 0x4900, 0x4900}, {PVK_NEXT, 0x5100, 0x5100, 0x5100}, {PVK_INSERT, 0x5200, 0x5200, 0x5200},
        {PVK_DELETE, 0x5300, 0x5300, 0x5300}, {PVK_SCROLL, 0xC600, 0xC600, 0xC600},
        {PVK_A, 0, 0, 0}, {PVK_RETURN, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Labels each failure with the virtual key, since all cases share the same four checks.
        SCOPED_TRACE(c.vk);
        EXPECT_EQ(kbVirtualKeyCode(c.vk, false, false), c.plain);
        EXPECT_EQ(kbVirtualKeyCode(c.vk, true, false), c.shift);
        EXPECT_EQ(kbVirtualKeyCode(c.vk, false, true), c.ctrl);
        EXPECT_EQ(kbVirtualKeyCode(c.vk, true, true), c.ctrl) << "Ctrl wins over Shift";
    }
}

// Index 1 to 26 maps to a 16-bit code whose low byte is the index itself. For example, 3 gives
// 0x2E03, the same code CtrlCInMcsModeReachesTheFormsAsItsCode expects for Ctrl+C.
TEST(KeyCodes, CtrlLetters)
{
    const int32_t want[26] = {0x1E01, 0x3002, 0x2E03, 0x2004, 0x1205, 0x2106, 0x2207, 0x2308, 0x1709,
                              0x240A, 0x250B, 0x260C, 0x320D, 0x310E, 0x180F, 0x1910, 0x1011, 0x1312,
                              0x1F13, 0x1414, 0x1615, 0x2F16, 0x1117, 0x2D18, 0x1519, 0x2C1A};
    for (int c = 1; c <= 26; ++c)
        EXPECT_EQ(kbCtrlLetterCode(c), want[c - 1]) << c;
    // Both bounds of the 1 to 26 range are checked; either side gives 0.
    EXPECT_EQ(kbCtrlLetterCode(0), 0);
    EXPECT_EQ(kbCtrlLetterCode(27), 0);
}

// A key-down returns 1 and queues a code only for keys the program translates itself. 0 leaves the
// key to the following character message. Shift+F10 here gives 0xF900 rather than the table's
// 0x5D00, while Ctrl+Shift+F10 keeps the table's Ctrl code.
TEST_F(KeyInput, KeyDownQueuesTheCodeOfTheTable)
{
    openSession(0);
    struct Case {
        int32_t vk;
        bool shift, ctrl;
        int32_t key;   // 0: not handled
    };
    const Case cases[] = {
        {PVK_F1, false, false, 0x3B00}, {PVK_F1 + 4, true, false, 0x5800}, {PVK_F12, false, true, 0x8A00},
        {PVK_F10, false, false, 0x4400}, {PVK_F10, true, false, 0xF900}, {PVK_F10, true, true, 0x6700},
        {PVK_HOME, true, false, 0x4700}, {PVK_SCROLL, false, false, 0xC600}, {PVK_SPACE, true, false, 0},
        {PVK_A, false, false, 0}, {PVK_TAB, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vk);
        // The translation reads the modifiers from the headless key state at send time, so both
        // are set for every case, including back to up.
        headlessSetKeyState(PVK_SHIFT, c.shift ? PKS_DOWN : 0);
        headlessSetKeyState(PVK_CONTROL, c.ctrl ? PKS_DOWN : 0);
        EXPECT_EQ(platSend(wndOf(0), PM_KEYDOWN, (PWParam)c.vk, 1), c.key ? 1 : 0);
        std::vector<int32_t> want;
        if (c.key)
            want.push_back(c.key);
        // Exactly the one expected code, or nothing when the key was not handled.
        EXPECT_EQ(queued(0), want);
    }
}

TEST_F(KeyInput, CtrlCInCharacterModeSendsByteThree)
{
    childtest::Chan c = open(0);
    headlessSetKeyState(PVK_CONTROL, PKS_DOWN);
    // With Ctrl down, the character 3 is handled (1) and goes to the host as a byte rather than as
    // a key code.
    EXPECT_EQ(platSend(wndOf(0), PM_CHAR, 3, 1), 1);
    // Lets the session write to the loopback connection before the peer's data is read.
    pumpIdle();
    EXPECT_EQ(peerReceived(c), std::string("\x03"));
}

TEST_F(KeyInput, CtrlCInMcsModeReachesTheFormsAsItsCode)
{
    openSession(0);
    setMcsMode(0);
    headlessSetKeyState(PVK_CONTROL, PKS_DOWN);
    platSend(wndOf(0), PM_CHAR, 3, 1);
    // In MCS mode the same character is queued as kbCtrlLetterCode(3), not sent.
    EXPECT_EQ(queued(0), (std::vector<int32_t>{0x2E03}));
}

TEST_F(KeyInput, RepeatCountQueuesThatManyKeys)
{
    childtest::Chan c = open(0);
    // The repeat count in lParam multiplies the key: 5 gives five 'a' bytes at the host.
    platSend(wndOf(0), PM_CHAR, 'a', 5);
    pumpIdle();
    EXPECT_EQ(peerReceived(c), "aaaaa");
    platSend(wndOf(0), PM_SYSCHAR, '2', 3);
    // Alt+2 arrives as a system character and is queued three times as one code each. 0x7900 sits
    // one step above Alt+1's 0x7800 in AltDigitsAndF10AsSystemKeys.
    EXPECT_EQ(queued(0), (std::vector<int32_t>{0x7900, 0x7900, 0x7900}));
}

TEST_F(KeyInput, KeypadEnterUnderNumEnter)
{
    childtest::Chan c = open(0);
    // 0 means the setting was stored. The value's case does not matter, as "xmit" here and "XMIT"
    // below both transmit.
    ASSERT_EQ(cfgSetString("Options", "NumEnter", "xmit"), 0);
    // PKEY_EXTENDED marks the keypad Enter. Only that one follows NumEnter; the plain Enter after
    // it stays 13.
    platSend(wndOf(0), PM_CHAR, 13, 1 | PKEY_EXTENDED);
    platSend(wndOf(0), PM_CHAR, 13, 1);
    // The keypad key's code first, then the main Enter, in sending order.
    EXPECT_EQ(queued(0), (std::vector<int32_t>{0xC600, 13}));
    // The option is changed without restarting anything, so the next keypad Enter already reads
    // TAB and queues 9.
    cfgSetString("Options", "NumEnter", "TAB");
    platSend(wndOf(0), PM_CHAR, 13, 1 | PKEY_EXTENDED);
    EXPECT_EQ(queued(0), (std::vector<int32_t>{9}));
    // Transmit reaches the host as the key table says.
    cfgSetString("Options", "NumEnter", "XMIT");
    platSend(wndOf(0), PM_CHAR, 13, 1 | PKEY_EXTENDED);
    pumpIdle();
    // The peer gets the three bytes ESC, 'O', 'M'.
    EXPECT_EQ(peerReceived(c), "\x1bOM");
}

// Options set by one case stay set for the later ones, so the cases are ordered. A keypad rule
// applies only while its keypad key is down. Unknown option values such as OTHER leave the
// character as typed.
TEST_F(KeyInput, CharacterRules)
{
    openSession(0);
    struct Case {
        const char* option;
        const char* value;
        int32_t downVk;
        bool shift;
        int c;
        int32_t key;   // -1: not handled
    };
    // Shift+Tab gives the same code as BACKTAB. Character 29 gives the code that XMIT queues.
    const Case cases[] = {
        {nullptr, nullptr, 0, true, 9, 0x0F00},
        {nullptr, nullptr, 0, false, 9, 9},
        {nullptr, nullptr, 0, false, 29, 0xC600},
        {"NumMultiply", "ENTER", PVK_MULTIPLY, false, '*', 13},
        {"NumMultiply", "XMIT", PVK_MULTIPLY, false, '*', 0xC600},
        {"NumMultiply", "XMIT", 0, false, '*', '*'},
        {"NumAdd", "TAB", PVK_ADD, false, '+', 9},
        {"NumSubtract", "BACKTAB", PVK_SUBTRACT, false, '-', 0x0F00},
        {"NumSubtract", "OTHER", PVK_SUBTRACT, false, '-', '-'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.c);
        if (c.option)
            cfgSetString("Options", c.option, c.value);
        headlessSetKeyState(PVK_SHIFT, c.shift ? PKS_DOWN : 0);
        if (c.downVk)
            headlessSetKeyState(c.downVk, PKS_DOWN);
        // Every case here is handled: the -1 marker never occurs, so each send expects 1.
        EXPECT_EQ(platSend(wndOf(0), PM_CHAR, (PWParam)c.c, 1), c.key >= 0 ? 1 : 0);
        EXPECT_EQ(queued(0), (std::vector<int32_t>{c.key}));
        // Releases the keypad key so the next case's character is not taken as coming from the
        // keypad.
        if (c.downVk)
            headlessSetKeyState(c.downVk, 0);
    }
}

TEST_F(KeyInput, SpaceBarInMcsMode)
{
    openSession(0);
    // Character mode: the space is a character.
    EXPECT_EQ(platSend(wndOf(0), PM_KEYDOWN, PVK_SPACE, 1), 0);
    EXPECT_EQ(platSend(wndOf(0), PM_CHAR, ' ', 1), 1);
    EXPECT_EQ(queued(0), (std::vector<int32_t>{' '}));
    setMcsMode(0);
    headlessSetKeyState(PVK_SHIFT, PKS_DOWN);
    // In MCS mode with Shift the key-down itself is handled and queues 0x4D00, the code the key
    // table gives PVK_RIGHT.
    EXPECT_EQ(platSend(wndOf(0), PM_KEYDOWN, PVK_SPACE, 1), 1);
    // The character message that follows a handled key-down is dropped, so only one code is
    // queued.
    EXPECT_EQ(platSend(wndOf(0), PM_CHAR, ' ', 1), 0);
    EXPECT_EQ(queued(0), (std::vector<int32_t>{0x4D00}));
    cfgSetString("Options", "SpaceBar", "nodestruct");
    headlessSetKeyState(PVK_SHIFT, 0);
    // With SpaceBar=nodestruct the unshifted space gives the same code as Shift+space.
    EXPECT_EQ(platSend(wndOf(0), PM_KEYDOWN, PVK_SPACE, 1), 1);
    EXPECT_EQ(queued(0), (std::vector<int32_t>{0x4D00}));
}

// Operators used to block-mode terminals send a form with Enter: the
// option makes Enter Transmit in forms, and leaves character mode alone.
TEST_F(KeyInput, EnterTransmitsFormsOnlyWithTheOption)
{
    openSession(0);
    // The option is a process-wide setting, so it is set explicitly rather than relying on the
    // default.
    uiOptionsMut().enterTransmits = false;
    setMcsMode(0);
    platSend(wndOf(0), PM_CHAR, 13, 1);
    EXPECT_EQ(queued(0), (std::vector<int32_t>{13})) << "off by default: the key table as it is";
    uiOptionsMut().enterTransmits = true;
    platSend(wndOf(0), PM_CHAR, 13, 1);
    EXPECT_EQ(queued(0), (std::vector<int32_t>{0xC600}));
    EXPECT_STREQ(kbTransmitHint(), "Enter transmits the form");
    // Setting CHF_CHARMODE on top of MCS mode brings Enter back to 13 even with the option on.
    sessAt(0)->flags |= CHF_CHARMODE;
    platSend(wndOf(0), PM_CHAR, 13, 1);
    EXPECT_EQ(queued(0), (std::vector<int32_t>{13}));
    uiOptionsMut().enterTransmits = false;
    // The status hint follows the option at call time.
    EXPECT_STREQ(kbTransmitHint(), "Ctrl+] transmits the form");
}

TEST_F(KeyInput, AltDigitsAndF10AsSystemKeys)
{
    openSession(0);
    // Alt with the keyboard's top row gives consecutive codes in row order: '1' is 0x7800 and '9'
    // is 0x7800 + 8 * 0x100 = 0x8000, followed by '0', '-' and '='.
    const std::pair<int, int32_t> alt[] = {{'1', 0x7800}, {'9', 0x8000}, {'0', 0x8100}, {'-', 0x8200}, {'=', 0x8300}};
    for (auto [c, key] : alt) {
        EXPECT_EQ(platSend(wndOf(0), PM_SYSCHAR, (PWParam)c, 1), 1);
        EXPECT_EQ(queued(0), (std::vector<int32_t>{key}));
    }
    // Alt with a letter is the meta key of character mode: ESC, then the letter.
    EXPECT_EQ(platSend(wndOf(0), PM_SYSCHAR, 'x', 1), 1);
    // The letter arrives unchanged after an ESC (27), as two queued keys.
    EXPECT_EQ(queued(0), (std::vector<int32_t>{27, 'x'}));
    // F10 comes as a system key-down; it gives the table's plain code, and with Shift the table's
    // Shift code.
    EXPECT_EQ(platSend(wndOf(0), PM_SYSKEYDOWN, PVK_F10, 1), 1);
    headlessSetKeyState(PVK_SHIFT, PKS_DOWN);
    EXPECT_EQ(platSend(wndOf(0), PM_SYSKEYDOWN, PVK_F10, 1), 1);
    EXPECT_EQ(queued(0), (std::vector<int32_t>{0x4400, 0x5D00}));
    headlessSetKeyState(PVK_MENU, PKS_DOWN);
    // With Alt down, F10 is left unhandled (0) and nothing is queued.
    EXPECT_EQ(platSend(wndOf(0), PM_SYSKEYDOWN, PVK_F10, 1), 0);
    EXPECT_TRUE(queued(0).empty());
    // Ctrl+F10 has its own code, the one the slot-27 macro waits for.
    headlessSetKeyState(PVK_MENU, 0);
    headlessSetKeyState(PVK_SHIFT, 0);
    headlessSetKeyState(PVK_CONTROL, PKS_DOWN);
    EXPECT_EQ(platSend(wndOf(0), PM_SYSKEYDOWN, PVK_F10, 1), 1);
    headlessSetKeyState(PVK_CONTROL, 0);
    // Ctrl is released before the check; the code was already queued while it was down.
    EXPECT_EQ(queued(0), (std::vector<int32_t>{0x6700}));
}

TEST_F(KeyInput, AltFunctionKeysSwitchOrOpenSessions)
{
    // A real headless frame whose procedure records commands, so the Alt+F-key handler has a frame
    // to post to.
    PWnd myFrame = platCreateWindow(PWndCreate{PWndKind::Frame, 0, "F", {0, 0, 10, 10}, 0, recordingFrame});
    uiSetFrameWindow(myFrame);
    openSession(0);
    openSession(1);
    struct Case {
        int maxSessions;
        bool posted;
    };
    // Alt+F3 (PVK_F1 + 2) names slot 2, which is not open. With a limit of 2 it is past the last
    // slot and nothing is posted, though the key is still taken (1). With 3 or more the frame is
    // asked to open slot 2.
    for (Case c : {Case{2, false}, Case{3, true}, Case{8, true}}) {
        SCOPED_TRACE(c.maxSessions);
        frameCommands().clear();
        uiConfigMut().maxSessions = c.maxSessions;
        EXPECT_EQ(platSend(wndOf(0), PM_SYSKEYDOWN, PVK_F1 + 2, 1), 1);
        pumpIdle();
        // ASSERT so that the index below never reads an empty vector.
        ASSERT_EQ(frameCommands().size(), c.posted ? 1u : 0u);
        if (c.posted) {
            EXPECT_EQ(frameCommands()[0].wp, (PWParam)IDM_OPENSESS);
            // lParam carries the zero-based slot the key named.
            EXPECT_EQ(frameCommands()[0].lp, 2);
        }
    }
    // An open slot becomes current and active.
    sessSelect(0);
    // Alt+F2 names the already-open slot 1, which becomes the active child and takes the focus.
    platSend(wndOf(0), PM_SYSKEYDOWN, PVK_F1 + 1, 1);
    EXPECT_EQ(platMdiActive(), wndOf(1));
    EXPECT_EQ(platFocus(), wndOf(1));
    // Not while busy.
    ASSERT_EQ(ChSemSet(1, "test"), 1);
    EXPECT_EQ(platSend(wndOf(0), PM_SYSKEYDOWN, PVK_F1 + 2, 1), 0);
    ChSemSet(0, "test");
}

TEST_F(KeyInput, MouseInMcsModeQueuesCodesWithTheCell)
{
    openSession(0);
    CuScreen* s = cuScreenAt(0);
    // A paint fills in the cell size, which the pixel-to-cell arithmetic below needs.
    platSend(s->wnd, PM_PAINT, 0, 0);
    ASSERT_GT(s->charWidth, 0);
    setMcsMode(0);
    // lParam packs x in the low 16 bits and y in the high ones. x = 3 * width + 1 and y = 5 *
    // height + 2 fall inside the cell at row 5, column 3.
    PLParam at = (PLParam)((3 * s->charWidth + 1) | ((5 * s->charHeight + 2) << 16));
    platSend(s->wnd, PM_LBUTTONDOWN, 1, at);
    EXPECT_EQ(s->mouseRow, 5);
    EXPECT_EQ(s->mouseCol, 3);
    platSend(s->wnd, PM_LBUTTONUP, 0, at);
    platSend(s->wnd, PM_LBUTTONDBLCLK, 1, at);
    platSend(s->wnd, PM_RBUTTONDOWN, 2, at);
    platSend(s->wnd, PM_RBUTTONUP, 0, at);
    platSend(s->wnd, PM_RBUTTONDBLCLK, 2, at);
    // Six button messages give these four codes in this order.
    EXPECT_EQ(queued(0), (std::vector<int32_t>{0x7FF0, 0x7FF1, 0x7FF2, 0x7FF3}));
    // Outside the grid nothing is typed.
    platSend(s->wnd, PM_LBUTTONDOWN, 1, (PLParam)(5000 | (5 << 16)));
    EXPECT_TRUE(queued(0).empty());
}

TEST_F(KeyInput, MarkingInCharacterMode)
{
    openSession(0);
    cuAutoCopy = false;   // the marking stays until copied
    CuScreen* s = cuScreenAt(0);
    platSend(s->wnd, PM_PAINT, 0, 0);
    // Top-left pixel of a cell, packed the same way as the mouse lParam.
    auto at = [&](int row, int col) { return (PLParam)((col * s->charWidth) | ((row * s->charHeight) << 16)); };
    cuSetFocusScreen(nullptr);
    cuSelect(0);
    // The normal colours of the cell at row 1, column 2, found through its attribute at index row
    // * Cols + col.
    const UiColorPair normal = uiColorTable()[s->attrs[1 * s->Cols + 2]];
    // Searches the recorded text draws on row 1 (y equals one cell height) for the run covering
    // the column, keeping the last match. If no run covered it since the last clear, the result is
    // 0xFFFFFFFF.
    auto colourAt = [&](int col) {
        PRgb bk = 0xFFFFFFFF;
        for (const HeadlessDraw& d : headlessDrawing())
            if (d.kind == HeadlessDraw::Text && d.y == s->charHeight && d.x <= col * s->charWidth &&
                col * s->charWidth < d.x + (int)d.text.size() * s->charWidth)
                bk = d.bk;
        return bk;
    };
    platSend(s->wnd, PM_LBUTTONDOWN, 1, at(1, 2));
    // 1 after the press, 2 once the mouse has moved with the button down, 3 after the release.
    EXPECT_EQ(s->markState, 1);
    headlessClearDrawing();
    platSend(s->wnd, PM_MOUSEMOVE, 1, at(1, 6));
    // Lets the repaint that the move asked for run, so the drawing can be inspected.
    platPump(0);
    EXPECT_EQ(s->markState, 2);
    // Column 4 lies inside the marked span 2 to 6 and is drawn with the normal foreground as its
    // background. Column 8 lies outside and keeps the normal background.
    EXPECT_EQ(colourAt(4), normal.fg) << "the marked cells show reversed";
    EXPECT_EQ(colourAt(8), normal.bg);
    platSend(s->wnd, PM_LBUTTONUP, 0, at(1, 6));
    EXPECT_EQ(s->markState, 3);
    // Marks are linear cell indexes: row 1, column 2 is Cols + 2.
    EXPECT_EQ(s->markStart, 1 * s->Cols + 2);
    EXPECT_EQ(s->markEnd, 1 * s->Cols + 6);
    // A new click removes the old marking.
    headlessClearDrawing();
    platSend(s->wnd, PM_LBUTTONDOWN, 1, at(3, 0));
    platPump(0);
    EXPECT_EQ(colourAt(4), normal.bg);
    // Marking in character mode queues nothing for the host.
    EXPECT_TRUE(queued(0).empty());
}

}  // namespace
