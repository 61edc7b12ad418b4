// Where typed keys go while a menu, a pop-up or a modal dialog is open:
// never to the session; and back to the session once Escape closes it.
#include "desk_fixture.h"

#include <sstream>
#include <string>

namespace {

// The frame's client area on the screen (xwininfo: xdotool adds the
// window manager's title bar twice).
bool frameOrigin(const kvxtest::XDesk& desk, unsigned long frame, int* x, int* y)
{
    std::string out;
    if (desk.run("xwininfo -id " + std::to_string(frame), &out) != 0)
        return false;
    std::istringstream in(out);
    std::string line;
    *x = *y = -1;
    while (std::getline(in, line)) {
        size_t at = line.find(':');
        if (line.find("Absolute upper-left X") != std::string::npos)
            *x = std::stoi(line.substr(at + 1));
        if (line.find("Absolute upper-left Y") != std::string::npos)
            *y = std::stoi(line.substr(at + 1));
    }
    return *x >= 0 && *y >= 0;
}

std::string printable(const std::string& bytes)
{
    std::string out;
    char hex[8];
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += (char)c;
        } else {
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

} // namespace

class MenuKeys : public DeskTest {
protected:
    // Types letters, Ctrl+] (Transmit's neighbour on the keyboard), Tab and
    // Down with something open over the session, then Escape(s): none of it
    // reaches the host. Then a letter does.
    void keysStayAway(const std::string& what, int escapes)
    {
        kvxtest::Shot open = settled(what + "-open");
        ASSERT_EQ(desk.xdo("type qz"), 0);
        ASSERT_EQ(desk.xdo("key ctrl+bracketright"), 0);
        for (int i = 0; i < escapes; ++i)
            ASSERT_EQ(desk.xdo("key Escape"), 0);
        settled(what + "-closed");
        EXPECT_EQ(printable(typed()), "") << "keys typed with the " << what << " open reached the session";
        ASSERT_EQ(desk.xdo("type k"), 0);
        ASSERT_EQ(desk.xdo("key Tab"), 0);
        EXPECT_TRUE(host.waitReceived(0, "k\t", 4000)) << "after Escape closed the " << what << " the session got: "
                                                       << printable(typed());
        typed();
    }
};

// Alt pressed and released alone puts the menu bar in keyboard mode;
// Down opens the first menu.
TEST_F(MenuKeys, MenuOpenedFromTheKeyboard)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    typed();
    ASSERT_EQ(desk.xdo("key alt"), 0);
    ASSERT_EQ(desk.xdo("key Down"), 0);
    keysStayAway("menu-keyboard", 1);
}

TEST_F(MenuKeys, MenuOpenedWithTheMouse)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    typed();
    int x = 0, y = 0;
    ASSERT_TRUE(frameOrigin(desk, kvx.frame, &x, &y));
    // "File", the first title of the menu bar at the top of the frame, after
    // the maximised session's icon.
    ASSERT_EQ(desk.xdo("mousemove " + std::to_string(x + 36) + " " + std::to_string(y + 9) + " click 1"), 0);
    keysStayAway("menu-mouse", 1);
}

TEST_F(MenuKeys, ModalDialog)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    typed();
    // Alt+O: the Open Session dialog.
    ASSERT_EQ(desk.xdo("key alt+o"), 0);
    ASSERT_TRUE(kvxtest::waitUntil([&] { return desk.windowNamed("Open") != 0; })) << "no dialog";
    keysStayAway("dialog", 1);
}

// Alt+K sits beside the shell's Alt keys: on a connected session it asks,
// as closing the program does; No keeps the session.
using AltKeys = DeskTest;

TEST_F(AltKeys, AltKAsksBeforeClosingAConnectedSession)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    ASSERT_EQ(desk.xdo("key alt+k"), 0);
    unsigned long box = 0;
    ASSERT_TRUE(kvxtest::waitUntil([&] { return (box = desk.windowNamed("Korvex")) != 0 && box != kvx.frame; }))
        << "Alt+K closed the session without asking";
    settled("altk-asks");
    ASSERT_EQ(desk.xdo("key Escape"), 0);
    ASSERT_TRUE(kvxtest::waitUntil([&] { return desk.windowNamed("Korvex") == kvx.frame; }));
    EXPECT_FALSE(host.closed(0));
    ASSERT_EQ(desk.xdo("type k"), 0);
    EXPECT_TRUE(host.waitReceived(0, "k")) << "the keyboard went back to the session";

    ASSERT_EQ(desk.xdo("key alt+k"), 0);
    ASSERT_TRUE(kvxtest::waitUntil([&] { return desk.windowNamed("Korvex") != kvx.frame; }));
    ASSERT_EQ(desk.xdo("key alt+y"), 0);
    EXPECT_TRUE(kvxtest::waitUntil([&] { return host.closed(0); })) << "Yes did not close the session";
}

// Ctrl+Shift+C and Ctrl+Shift+V, as in every Linux terminal: text marked
// with the mouse goes to the CLIPBOARD on Ctrl+Shift+C (marking alone
// leaves it), Ctrl+Shift+V types the CLIPBOARD into the session, and
// neither reaches the host as ^C or ^V.
using Clipboard = DeskTest;

TEST_F(Clipboard, CtrlShiftCCopiesAndCtrlShiftVPastes)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    auto clipboard = [&] {
        std::string out;
        desk.run("xclip -selection clipboard -o", &out);
        return out;
    };
    // Another program's text on the CLIPBOARD.
    ASSERT_EQ(desk.run("sh -c 'printf before | xclip -selection clipboard -i >/dev/null 2>&1'"), 0);
    ASSERT_TRUE(kvxtest::waitUntil([&] { return clipboard() == "before"; }));
    ASSERT_TRUE(host.send(0, "\x1b[10;1Hcopy this text\x1b[12;1H"));
    kvxtest::Shot s;
    ASSERT_TRUE(kvxtest::waitShot(desk, s, [&](const kvxtest::Shot& x) { return kvxtest::inkIn(x, grid, 9, 0, 9) > 0; }));
    typed();
    auto at = [&](int row, int col) {
        return std::to_string(grid.x0 + col * grid.w + grid.w / 2) + " " + std::to_string(grid.y0 + row * grid.h + grid.h / 2);
    };
    // "copy this": a drag over row 9, columns 0..8, at a person's pace
    // (each step drawn before the next).
    for (const std::string& step : {"mousemove " + at(9, 0) + " mousedown 1", "mousemove " + at(9, 4),
                                    "mousemove " + at(9, 8), std::string("mouseup 1")}) {
        ASSERT_EQ(desk.xdo(step), 0) << step;
        kvxtest::Shot drawn;
        kvxtest::settledShot(desk, drawn);
    }
    settled("clip-marked");
    std::string primary;
    desk.run("xclip -selection primary -o", &primary);
    EXPECT_EQ(primary, "copy this\r\n") << "the marked text is the PRIMARY selection";
    EXPECT_EQ(clipboard(), "before") << "marking alone changed the CLIPBOARD";

    ASSERT_EQ(desk.xdo("key ctrl+shift+c"), 0);
    EXPECT_TRUE(kvxtest::waitUntil([&] { return clipboard() == "copy this\r\n"; })) << "CLIPBOARD: " << clipboard();

    ASSERT_EQ(desk.run("sh -c 'printf pasted-42 | xclip -selection clipboard -i >/dev/null 2>&1'"), 0);
    ASSERT_TRUE(kvxtest::waitUntil([&] { return clipboard() == "pasted-42"; }));
    ASSERT_TRUE(desk.activate(kvx.frame));
    ASSERT_EQ(desk.xdo("key ctrl+shift+v"), 0);
    EXPECT_TRUE(host.waitReceived(0, "pasted-42")) << printable(host.received(0));
    settled("clip-pasted");
    const std::string sent = typed();
    EXPECT_EQ(sent.find('\x03'), std::string::npos) << "^C reached the host: " << printable(sent);
    EXPECT_EQ(sent.find('\x16'), std::string::npos) << "^V reached the host: " << printable(sent);
}
