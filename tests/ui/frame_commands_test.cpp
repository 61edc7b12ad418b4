// The frame window: opening sessions through the dialog, menu states,
// accelerators, Auto Exit, the listener's events and the small commands.
#include "ui_fixture.h"

#include "auto/macro.h"
#include "common/strtab.h"
#include "session/child.h"
#include "core/cuscr.h"
#include "mcs/mcsdlg.h"
#include "mcs/msr.h"
#include "ui/status.h"
#include "common/log.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <openssl/crypto.h>

using uitest::ShellTest;

namespace {

// Fixture for the frame tests: start() writes the configuration and starts the frame, and the
// helpers read menu flags, send commands and open sessions with no host; dialogsAtStart is a
// baseline that dialogsShown() subtracts.
class Frame : public ShellTest {
protected:
    // options: more "Options" lines; extra: further sections.
    void start(const std::string& extra = "", const std::string& options = "")
    {
        // The [Options] lines come first, so sections passed in extra (such as [Hosts]) follow the
        // extra option lines. Each start asks for a free local port for Port.
        config("[Options]\nSplash=0\nPort=" + std::to_string(kvxtest::freeLocalPort()) + "\n" + options + extra);
        ASSERT_EQ(uiStartup(""), 0);
        // The frame's filter is installed before drain(), so messages queued by start-up are
        // handled through it, as are the keystrokes that later tests post.
        platSetMessageFilter(uiFrameMessageFilter);
        drain();
        // Boxes raised during start-up are cleared, so each test counts only the message boxes its
        // own steps cause.
        headlessClearBoxes();
        // Start-up itself offers the Open Session dialog when there are hosts.
        dialogsAtStart = headlessDialogs().size();
    }
    // Counts only the dialogs opened after start(); with one host configured the baseline is
    // already 1.
    size_t dialogsShown() const { return headlessDialogs().size() - dialogsAtStart; }
    size_t dialogsAtStart = 0;
    // The grey and check states of an item (checkable: withCheckable).
    uint32_t menuFlags(int32_t id, bool withCheckable = false)
    {
        // Only items below the bar (depth > 0) that have text can match, so titles and separators
        // never do; the first match wins. PMF_CHECKABLE is masked off by default so callers can
        // compare with exact values such as PMF_CHECKED or 0.
        for (const PMenuItem& m : headlessMenu())
            if (m.depth > 0 && m.text && m.id == id)
                return withCheckable ? m.flags : m.flags & ~PMF_CHECKABLE;
        // A missing id fails the test but still returns 0, so the caller's own checks go on
        // running.
        ADD_FAILURE() << "no menu item " << id;
        return 0;
    }
    // The id travels in WParam with LParam 0; tests read the command's effects right after this
    // returns, some without a drain().
    void command(int32_t id) { platSend(uiFrame(), PM_COMMAND, (PWParam)id, 0); }
    // A session without a host connection in a slot.
    PWnd localSession(int slot)
    {
        // sessOpen must return the slot it was given. The posted PM_SESSIONS_CHANGED is drained so
        // the frame has reacted before the screen is looked up; 0 comes back when the slot has no
        // screen.
        EXPECT_EQ(sessOpen(slot, "local", "user", 0), slot);
        platPost(uiFrame(), PM_SESSIONS_CHANGED, 0, 0);
        drain();
        return cuScreenAt(slot) ? cuScreenAt(slot)->wnd : 0;
    }
};

TEST_F(Frame, OpenSessionDialogOpensATelnetSession)
{
    kvxtest::TestServer telnetd;
    ASSERT_TRUE(kvxtest::startTelnetServer(telnetd)) << telnetd.error;
    // H00 is a reserved .invalid name, so only the dialog's change of selection to index 1 reaches
    // the local Telnet server; DefaultUserID supplies the login that the dialog presets.
    start("[Hosts]\nH00=nowhere.invalid\nH01=127.0.0.1\nProtocol01=Telnet\nTelnetPort01=" + std::to_string(telnetd.port) +
          "\nDefaultUserID=tester\n");
    std::string presetLogin;
    // The policy gets the dialog's controls before the dialog closes. It checks the preset values,
    // changes the host selection and the login, then returns PID_OK to confirm.
    headlessSetDialogPolicy([&presetLogin](PDlgForm& dialog) {
        EXPECT_EQ(dialog.id, UI_DLG_OPENSESS);
        for (int i = 0; i < dialog.count; ++i) {
            PDlgControl& c = dialog.controls[i];
            if (c.id == UI_OS_HOSTS) {
                EXPECT_EQ(c.value, 0);     // the first host is selected
                c.value = 1;
            }
            if (c.id == UI_OS_LOGIN) {
                presetLogin = c.text;
                snprintf(c.text, c.textSize, "%s", "operator");
            }
        }
        return (int32_t)PID_OK;
    });
    command(UIC_OPENSESS);
    EXPECT_EQ(presetLogin, "tester");
    ASSERT_TRUE(sessIsOpen(0));
    EXPECT_STREQ(cuScreenAt(0)->loginName, "operator");
    // The connection is real: the shell's prompt arrives.
    for (int i = 0; i < 200 && !cuScreenAt(0)->writable; ++i)
        platPump(20);
    EXPECT_TRUE(cuScreenAt(0)->writable);
    EXPECT_FALSE(chBusy());
    // gtest evaluates the streamed message only when the check fails, so [0] is read only when a
    // box exists.
    EXPECT_TRUE(headlessBoxes().empty()) << headlessBoxes()[0].text;
}

TEST_F(Frame, OpenSessionTakesTheSlotAskedForWhenItIsFree)
{
    kvxtest::TestServer telnetd;
    ASSERT_TRUE(kvxtest::startTelnetServer(telnetd)) << telnetd.error;
    start("[Hosts]\nH00=127.0.0.1\nProtocol00=Telnet\nTelnetPort00=" + std::to_string(telnetd.port) + "\n");
    headlessSetDialogPolicy([](PDlgForm&) { return (int32_t)PID_OK; });
    // asked is the slot sent in LParam, taken a slot filled with a local session first, and opened
    // the slot expected. Traced: 3 is free and is used; 2 is taken so 0 is used; 0 is taken so 1
    // is used; 9 gives slot 0.
    struct Case {
        PLParam asked;
        int taken;   // a slot in use before, or -1
        int opened;
    };
    for (Case c : {Case{3, -1, 3}, Case{2, 2, 0}, Case{0, 0, 1}, Case{9, -1, 0}}) {
        SCOPED_TRACE(c.asked);
        if (c.taken >= 0)
            localSession(c.taken);
        platSend(uiFrame(), PM_COMMAND, UIC_OPENSESS, c.asked);
        EXPECT_TRUE(sessIsOpen(c.opened));
        EXPECT_STREQ(cuScreenAt(c.opened)->hostName, "127.0.0.1");
        // Every slot is closed and the queue drained between cases, so each case starts with all
        // slots free.
        for (int i = 0; i < CH_MAX_SESSIONS; ++i)
            if (sessIsOpen(i))
                sessClose(i);
        drain();
    }
}

TEST_F(Frame, CancelledDialogOpensNothing)
{
    // With one host, start-up shows the dialog once. No dialog policy is set, so the Open Session
    // dialog is not confirmed and slot 0 stays empty.
    start("[Hosts]\nH00=alpha\n");
    EXPECT_EQ(dialogsAtStart, 1u);
    command(UIC_OPENSESS);
    EXPECT_EQ(dialogsShown(), 1u);
    EXPECT_FALSE(sessIsOpen(0));
}

TEST_F(Frame, EightSessionsLeaveNoRoomForTheDialog)
{
    start("[Hosts]\nH00=alpha\n");
    // Every slot up to CH_MAX_SESSIONS is filled, so the command returns before showing any
    // dialog.
    for (int i = 0; i < CH_MAX_SESSIONS; ++i)
        localSession(i);
    command(UIC_OPENSESS);
    EXPECT_EQ(dialogsShown(), 0u);
}

TEST_F(Frame, AutoResizeFontIsCheckedWhileTheFontFollowsTheWindow)
{
    start();
    EXPECT_NE(menuFlags(UIC_AUTOFONT) & PMF_GRAYED, 0u);   // no session window yet
    // With a session the item is checked and lockedFontSize is 0, meaning the font follows the
    // window. Unchecking locks the current size (> 0), and checking again sets it back to 0.
    localSession(0);
    EXPECT_EQ(menuFlags(UIC_AUTOFONT), (uint32_t)PMF_CHECKED);
    command(UIC_AUTOFONT);
    EXPECT_EQ(menuFlags(UIC_AUTOFONT), 0u);
    EXPECT_GT(cuScreenAt(0)->lockedFontSize, 0);
    command(UIC_AUTOFONT);
    EXPECT_EQ(menuFlags(UIC_AUTOFONT), (uint32_t)PMF_CHECKED);
    EXPECT_EQ(cuScreenAt(0)->lockedFontSize, 0);
}

TEST_F(Frame, MaxSessionsGreysOpenSession)
{
    // MaxSessions is read from korvex.reg, so the file is written before start(). With 2, Open
    // Session stays enabled at 0 and 1 sessions and turns grey at 2.
    uitest::writeText(cfgDir + "korvex.reg", "[Korvex for Windows]\nMaxSessions=2\n");
    start("[Hosts]\nH00=alpha\n");
    EXPECT_EQ(menuFlags(UIC_OPENSESS) & PMF_GRAYED, 0u);
    EXPECT_NE(menuFlags(UIC_CLOSESESS) & PMF_GRAYED, 0u);   // no session window yet
    localSession(0);
    EXPECT_EQ(menuFlags(UIC_OPENSESS) & PMF_GRAYED, 0u);
    localSession(1);
    EXPECT_NE(menuFlags(UIC_OPENSESS) & PMF_GRAYED, 0u);
    EXPECT_EQ(menuFlags(UIC_CLOSESESS) & PMF_GRAYED, 0u);
    // A grey command's accelerator does nothing.
    platPost(cuScreenAt(1)->wnd, PM_SYSKEYDOWN, 'O', 1);
    drain();
    EXPECT_EQ(dialogsShown(), 0u);
}

// The limit holds for a host named on the command line (command 200) and
// for a script's OPENSESS: neither opens a session beyond it.
TEST_F(Frame, MaxSessionsBoundsAutoConnectAndScripts)
{
    uitest::writeText(cfgDir + "korvex.reg", "[Korvex for Windows]\nMaxSessions=1\n");
    start("[Hosts]\nH00=alpha\n");
    localSession(0);
    // The host name is passed as a C string pointer in LParam. The string literal has static
    // storage, so the pointer stays valid through the call.
    platSend(uiFrame(), PM_COMMAND, UIC_AUTOCONNECT, reinterpret_cast<PLParam>("127.0.0.1"));
    EXPECT_FALSE(sessIsOpen(1)) << "command 200 beyond MaxSessions";
    uitest::writeText(cfgDir + "open.pml", "rc = OPENSESS('127.0.0.1')\n");
    // The text passed is "@" followed by the script's path. The script runs after the call
    // returns, so the loop pumps up to 200 × 5 ms until it ends.
    ASSERT_EQ(macroRunText(("@" + cfgDir + "open.pml").c_str()), 0);
    for (int i = 0; i < 200 && macroRunning(); ++i)
        platPump(5);
    EXPECT_FALSE(macroRunning());
    // The loop starts at slot 1 because slot 0 holds the local session that used up the limit of
    // 1.
    for (int slot = 1; slot < CH_MAX_SESSIONS; ++slot)
        EXPECT_FALSE(sessIsOpen(slot)) << "OPENSESS beyond MaxSessions opened slot " << slot;
}

TEST_F(Frame, AltKClosesTheFocusSession)
{
    start();
    PWnd w = localSession(0);
    ASSERT_NE(w, 0);
    // A real Alt+K arrives as a key-down followed by its character, so both are posted before
    // draining.
    platPost(w, PM_SYSKEYDOWN, 'K', 1);
    platPost(w, PM_SYSCHAR, 'k', 1);
    drain();
    EXPECT_FALSE(platIsWindow(w));
    EXPECT_FALSE(sessIsOpen(0));
    EXPECT_FALSE(platQuitting());       // Auto Exit is off
    // With the last session window gone, Close Session is grey again.
    EXPECT_NE(menuFlags(UIC_CLOSESESS) & PMF_GRAYED, 0u);
}

// Alt+K beside the shell's Alt keys: a connected session is closed only
// once the user says yes, as when the program is closed.
TEST_F(Frame, AltKAsksBeforeClosingAConnectedSession)
{
    start();
    PWnd w = localSession(0);
    ASSERT_NE(w, 0);
    int32_t answer = PID_NO;
    // The policy captures answer by reference, so flipping answer changes the reply to the next
    // box. The policy is cleared at the end, before answer goes out of scope.
    headlessSetBoxPolicy([&answer](const HeadlessBox&) { return answer; });
    platPost(w, PM_SYSKEYDOWN, 'K', 1);
    platPost(w, PM_SYSCHAR, 'k', 1);
    drain();
    ASSERT_EQ(headlessBoxes().size(), 1u);
    // The question counts the sessions; with one open it reads in the singular, with two as "Close
    // 2 sessions?" (see ClosingWithConnectedSessionsAsksOnce).
    EXPECT_EQ(headlessBoxes()[0].text, "Close 1 session?");
    EXPECT_TRUE(platIsWindow(w));
    EXPECT_TRUE(sessIsOpen(0));

    answer = PID_YES;
    platPost(w, PM_SYSKEYDOWN, 'K', 1);
    platPost(w, PM_SYSCHAR, 'k', 1);
    drain();
    // Answering YES still shows the question, hence a second box, and this time the session is
    // closed.
    EXPECT_EQ(headlessBoxes().size(), 2u);
    EXPECT_FALSE(sessIsOpen(0));
    headlessSetBoxPolicy(nullptr);
}

TEST_F(Frame, AutoExitEndsTheProgramWithTheLastSession)
{
    start("", "AutoExit=ON\n");
    localSession(0);
    PWnd w2 = localSession(1);
    // AutoExit=ON in the options shows as a check on the item from start-up on.
    EXPECT_NE(menuFlags(UIC_AUTOEXIT) & PMF_CHECKED, 0u);
    command(UIC_CLOSESESS);
    drain();
    EXPECT_FALSE(platQuitting());
    // Either survivor is accepted, so the check does not rely on which of the two sessions Close
    // Session took.
    ASSERT_TRUE(platIsWindow(w2) || sessIsOpen(0));
    command(UIC_CLOSESESS);
    drain();
    EXPECT_FALSE(sessIsOpen(0));
    EXPECT_FALSE(sessIsOpen(1));
    // Closing the last session ends the program and clears the frame handle, so uiFrame() reads 0.
    EXPECT_TRUE(platQuitting());
    EXPECT_EQ(uiFrame(), 0);
}

TEST_F(Frame, AutoExitCommandTogglesAndWrites)
{
    start();
    EXPECT_EQ(menuFlags(UIC_AUTOEXIT) & PMF_CHECKED, 0u);
    // The toggle writes AutoExit=ON to the configuration and checks the item. It takes effect at
    // once: closing the only session then ends the program.
    command(UIC_AUTOEXIT);
    EXPECT_EQ(get("Options", "AutoExit"), "ON");
    EXPECT_NE(menuFlags(UIC_AUTOEXIT) & PMF_CHECKED, 0u);
    localSession(0);
    command(UIC_CLOSESESS);
    drain();
    EXPECT_TRUE(platQuitting());
}

TEST_F(Frame, AltDTwiceTurnsTheDebugLogOnAndOff)
{
    // XDG_DOCUMENTS_DIR sends the debug log into root/docs, which is created first; it is unset at
    // the end so later tests see the default.
    setenv("XDG_DOCUMENTS_DIR", (root + "/docs").c_str(), 1);
    std::filesystem::create_directories(root + "/docs");
    start();
    PWnd w = localSession(0);
    // One keystroke: the key and its character.
    platPost(w, PM_SYSKEYDOWN, 'D', 1);
    platPost(w, PM_SYSCHAR, 'd', 1);
    drain();
    EXPECT_TRUE(dbgLogIsOn());
    EXPECT_NE(menuFlags(UIC_DEBUGLOG) & PMF_CHECKED, 0u);
    // Alt+D is a shell's delete-word key too: the log says it started, and
    // where it writes.
    EXPECT_EQ(std::string(dbgLogPath()), root + "/docs/korvex.log");
    const std::string said = "Debug log on: " + root + "/docs/korvex.log";
    // The expected text is cut with substr(0, width): for a field 20 characters wide the first 20
    // characters show. A message shorter than the field comes back whole.
    EXPECT_EQ(std::string(uiStatusText(UI_STATUS_MSGFIELD)), said.substr(0, (size_t)uiStatusWidth(UI_STATUS_MSGFIELD)))
        << "the message field cuts what does not fit";
    platPost(w, PM_SYSCHAR, 'd', 1);   // the lower-case letter alone
    drain();
    EXPECT_FALSE(dbgLogIsOn());
    unsetenv("XDG_DOCUMENTS_DIR");
}

// One accelerator lookup: the message, its key or character, whether Control and Shift are held
// (non-zero means held), and the command expected, 0 meaning none.
struct AccelCase {
    uint32_t msg;
    int32_t key;
    int32_t ctrl, shift;
    int32_t command;
};
// Alt+O/S as key-downs and Alt+M only as the character 'm'. Numpad add, Shift with the OEM plus
// key, and numpad subtract change the font; Ctrl+Ins copies, Shift+Ins pastes, Shift+Del cuts.
// Plain Del, a plain O key-down, the character 'o' and Alt+Q map to nothing.
const AccelCase kAccelCases[] = {
    {PM_SYSKEYDOWN, 'O', 0, 0, UIC_OPENSESS},
    {PM_SYSKEYDOWN, 'S', 0, 0, UIC_SAVEDESKTOP},
    {PM_SYSCHAR, 'm', 0, 0, UIC_MACROS},
    {PM_SYSKEYDOWN, PVK_ADD, 0, 0, UIC_FONTINC},
    {PM_SYSKEYDOWN, PVK_OEM_PLUS, 0, 1, UIC_FONTINC},
    {PM_SYSKEYDOWN, PVK_SUBTRACT, 0, 0, UIC_FONTDEC},
    {PM_KEYDOWN, PVK_INSERT, 1, 0, UIC_COPY},
    {PM_KEYDOWN, PVK_INSERT, 0, 1, UIC_PASTE},
    {PM_KEYDOWN, PVK_DELETE, 0, 1, UIC_CUT},
    {PM_KEYDOWN, PVK_DELETE, 0, 0, 0},
    {PM_KEYDOWN, 'O', 0, 0, 0},
    {PM_CHAR, 'o', 0, 0, 0},
    {PM_SYSKEYDOWN, 'Q', 0, 0, 0},
};

TEST_F(Frame, AcceleratorTable)
{
    // No start() is needed: uiAccelCommand is called directly and reads the modifiers from the
    // headless key state.
    for (const AccelCase& c : kAccelCases) {
        // Both modifier states are set on every row, so a state held for one row never carries
        // into the next.
        headlessSetKeyState(PVK_CONTROL, c.ctrl ? PKS_DOWN : 0);
        headlessSetKeyState(PVK_SHIFT, c.shift ? PKS_DOWN : 0);
        EXPECT_EQ(uiAccelCommand(c.msg, (PWParam)c.key), c.command) << c.msg << " " << c.key;
    }
}

TEST_F(Frame, CallBackWhileBusyIsBoundOnceTheHandlerHasEnded)
{
    start("", "CallbackFrom=127.0.0.1\n");
    int listener = uiListenSocket();
    ASSERT_GE(listener, 0);
    // While the semaphore is set, the accepted connection is held pending: sessPendingAccept()
    // reports the listener and slot 0 stays closed.
    ASSERT_EQ(ChSemSet(1, "test"), 1);
    int host = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uiListenPort());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(host, (sockaddr*)&sa, sizeof sa), 0);
    // The 7-byte greeting is sent from the host's side of the connection.
    ASSERT_EQ(send(host, "ZTC0000", 7, 0), 7);
    // The greeting is taken meanwhile; the session waits for the handler.
    for (int i = 0; i < 200 && sessPendingAccept() < 0; ++i)
        platPump(10);
    EXPECT_EQ(sessPendingAccept(), listener);
    EXPECT_FALSE(sessIsOpen(0));
    ChSemSet(0, "test");
    // The next greeting check binds it.
    headlessAdvanceClock(MSR_GREETING_CHECK_MS);
    for (int i = 0; i < 200 && !sessIsOpen(0); ++i)
        platPump(10);
    EXPECT_TRUE(sessIsOpen(0));
    char ack[4] = {};
    // The 5 s receive timeout stops recv from blocking forever if no reply comes; MSG_WAITALL
    // waits for all 4 bytes of the acknowledgement.
    timeval limit{5, 0};
    setsockopt(host, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    EXPECT_EQ(recv(host, ack, 4, MSG_WAITALL), 4);
    EXPECT_FALSE(chBusy());
    EXPECT_TRUE(headlessBoxes().empty());
    close(host);
}

TEST_F(Frame, ListenerErrorShowsTheInternalError)
{
    start();
    // WParam 7 is the socket and the LParam packs the FD_ACCEPT event with error 10054; the frame
    // reports both numbers in an Error box.
    platSend(uiFrame(), PM_SOCKET, 7, platSelectLParam(FD_ACCEPT, 10054));
    ASSERT_EQ(headlessBoxes().size(), 1u);
    const std::string& t = headlessBoxes()[0].text;
    // rfind(prefix, 0) looks for a match only at position 0, so a result of 0 means the text
    // starts with "UIFRAME,".
    EXPECT_EQ(t.rfind("UIFRAME,", 0), 0u) << t;
    EXPECT_NE(t.find("-FrameWndProc: error [10054] on socket[7]"), std::string::npos) << t;
    EXPECT_EQ(headlessBoxes()[0].caption, "Error");
}

// Without a clipboard viewer on the machine the command stands grey and
// does nothing (no message naming Windows programs); with one it starts it.
TEST_F(Frame, CancelTransferStandsGreyUnlessTheFocusSessionTransfers)
{
    start();
    localSession(0);
    EXPECT_NE(menuFlags(UIC_XFERCANCEL) & PMF_GRAYED, 0u);
    ChSession* s = sessAt(0);
    // made records whether the test created the terminal, so it shuts down only a terminal it made
    // itself.
    const bool made = !s->term;
    if (made)
        s->term = mcsTermNew();
    ASSERT_NE(s->term, nullptr);
    // A real temporary FILE* is used so that the cancel has an open file to close and null out.
    s->term->xferFile = std::tmpfile();
    s->term->xferActive = 1;
    // The transfer state was set directly, not through a command, so the menu must be refreshed
    // before the grey check.
    uiMenuRefresh();
    EXPECT_EQ(menuFlags(UIC_XFERCANCEL) & PMF_GRAYED, 0u);
    command(UIC_XFERCANCEL);
    EXPECT_EQ(s->term->xferFile, nullptr);
    EXPECT_EQ(s->term->xferActive, 0);
    EXPECT_NE(menuFlags(UIC_XFERCANCEL) & PMF_GRAYED, 0u);
    if (made)
        mcsTermShutdown(&s->term);
}

TEST_F(Frame, ViewClipboardIsGreyWithoutAViewer)
{
    start();
    // Both candidate viewers are absent, so the item is grey and the command shows no box. In the
    // second pair "true" is a standard program on PATH that exits at once, so the item is enabled
    // and the command runs without a box.
    uiSetViewerPrograms("/nonexistent/clipbrd", "no-such-viewer-xyz");
    uiMenuRefresh();
    EXPECT_NE(menuFlags(UIC_VIEWCLIP) & PMF_GRAYED, 0u);
    command(UIC_VIEWCLIP);
    EXPECT_TRUE(headlessBoxes().empty());
    uiSetViewerPrograms("no-such-viewer-xyz", "true");
    uiMenuRefresh();
    EXPECT_EQ(menuFlags(UIC_VIEWCLIP) & PMF_GRAYED, 0u);
    command(UIC_VIEWCLIP);
    EXPECT_TRUE(headlessBoxes().empty());
}

TEST_F(Frame, EditorFailureShowsItsMessage)
{
    start();
    // The editor cannot be started, so uiEditFile returns -1 and shows the string table's entry
    // 17014 as the box text.
    uiSetEditorPrograms("no-such-editor-xyz", nullptr);
    EXPECT_EQ(uiEditFile(uiConfigPath()), -1);
    ASSERT_EQ(headlessBoxes().size(), 1u);
    EXPECT_EQ(headlessBoxes()[0].text, strGet(17014));
}

// Help names what is missing: the page, or xdg-open; an xdg-open that
// finds no browser is told too, once it has been reaped (no zombie stays).
TEST_F(Frame, HelpSaysWhatIsMissingAndReapsTheOpener)
{
    start();
    char exe[512];
    // readlink does not NUL-terminate, so one byte is kept free and exe[n] ends the string.
    // Everything after the last '/' is dropped to get the executable's folder.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    const std::string folder = std::string(exe).substr(0, std::string(exe).rfind('/') + 1) + "help/kvx32en/";
    // The help folder is removed first, so the first case finds no contents.html.
    std::filesystem::remove_all(folder);
    command(UIC_HELPCONTENTS);
    ASSERT_EQ(headlessBoxes().size(), 1u);
    EXPECT_NE(headlessBoxes()[0].text.find("contents.html: it does not exist"), std::string::npos) << headlessBoxes()[0].text;

    std::filesystem::create_directories(folder);
    std::ofstream(folder + "contents.html") << "<title>x</title>";
    const char* path = std::getenv("PATH");
    const std::string pathWas = path ? path : "";
    const std::string bin = root + "/bin";
    std::filesystem::create_directories(bin);
    // PATH is set to an empty folder, so xdg-open cannot be found; the old value is saved in
    // pathWas and restored later.
    setenv("PATH", bin.c_str(), 1);
    headlessClearBoxes();
    command(UIC_HELPCONTENTS);
    ASSERT_EQ(headlessBoxes().size(), 1u);
    EXPECT_NE(headlessBoxes()[0].text.find("xdg-open was not found (install xdg-utils)"), std::string::npos)
        << headlessBoxes()[0].text;

    // An xdg-open that fails, as one without a browser does.
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nexit 3\n";
    // The script exits with status 3 and is marked executable (0755), so it is found on PATH and
    // starts.
    chmod((bin + "/xdg-open").c_str(), 0755);
    headlessClearBoxes();
    command(UIC_HELPCONTENTS);
    // The opener runs in the background, so no box appears at once. Each round sleeps 20 ms,
    // advances the clock one second so timed checks run, and drains, for up to 50 rounds.
    EXPECT_TRUE(headlessBoxes().empty());
    for (int i = 0; i < 50 && headlessBoxes().empty(); ++i) {
        usleep(20000);
        headlessAdvanceClock(1000);
        drain();
    }
    setenv("PATH", pathWas.c_str(), 1);
    std::filesystem::remove_all(folder);
    ASSERT_EQ(headlessBoxes().size(), 1u) << "the ended opener was reaped and its failure told";
    EXPECT_NE(headlessBoxes()[0].text.find("found no program to show it"), std::string::npos) << headlessBoxes()[0].text;
}

TEST_F(Frame, SaveDesktopWritesFrameAndSessionStates)
{
    start();
    PWnd w = localSession(0);
    // The expectations use the rectangles read back with platWindowRect rather than {5,6,405,306},
    // so the frame's own placement decides the values.
    platMove(w, PRect{5, 6, 405, 306});
    platShow(w, PSW_RESTORE);
    command(UIC_SAVEDESKTOP);
    PRect f = platWindowRect(uiFrame());
    char expect[64];
    snprintf(expect, sizeof expect, "%d,%d,%d,%d", f.left, f.top, f.right, f.bottom);
    EXPECT_EQ(get("Fonts", "DefMainWinState"), expect);
    EXPECT_EQ(get("Fonts", "MaximizeChildren"), platIsMaximized(w) ? "YES" : "NO");
    PRect r = platWindowRect(w);
    // A session's state holds its four edges, then 0,24,80, then 1 if maximized and 0 if not. Slot
    // 0 is written as DefWin01State, and the unused slot 1 as "(none)" under DefWin02State.
    snprintf(expect, sizeof expect, "%d,%d,%d,%d,0,24,80,%d", r.left, r.top, r.right, r.bottom, platIsMaximized(w) ? 1 : 0);
    EXPECT_EQ(get("Fonts", "DefWin01State"), expect);
    EXPECT_EQ(get("Fonts", "DefWin02State"), "(none)");
}

TEST_F(Frame, McsUnderliningAndUnderscoringExcludeEachOther)
{
    start();
    EXPECT_EQ(menuFlags(UIC_MCSUNDERLINE), 0u);
    EXPECT_EQ(menuFlags(UIC_MCSUNDERSCORE), 0u);
    // Turning underlining on writes UNDERLINE, checks the item and greys underscoring. The grey
    // command is then ignored, so the value stays, and a second underline command writes NONE.
    command(UIC_MCSUNDERLINE);
    EXPECT_EQ(get("Options", "MCSUnderline"), "UNDERLINE");
    EXPECT_EQ(menuFlags(UIC_MCSUNDERLINE), (uint32_t)PMF_CHECKED);
    EXPECT_EQ(menuFlags(UIC_MCSUNDERSCORE), (uint32_t)PMF_GRAYED);
    command(UIC_MCSUNDERSCORE);   // grey: ignored
    EXPECT_EQ(get("Options", "MCSUnderline"), "UNDERLINE");
    command(UIC_MCSUNDERLINE);
    EXPECT_EQ(get("Options", "MCSUnderline"), "NONE");
    // One 3D command writes 3DMode=OFF and leaves the item unchecked.
    command(UIC_MCS3D);
    EXPECT_EQ(get("Options", "3DMode"), "OFF");
    EXPECT_EQ(menuFlags(UIC_MCS3D) & PMF_CHECKED, 0u);
}

TEST_F(Frame, LaterCommandsStandGreyInTheMenu)
{
    start();
    localSession(0);
    // Copy waits for a marking and Stop Record/Play for something to stop.
    for (int32_t id : {UIC_COPY, UIC_STOPRECPLAY})
        EXPECT_NE(menuFlags(id) & PMF_GRAYED, 0u) << id;
    // The commands here need no marking or running record, so they are enabled as soon as a
    // session is open.
    for (int32_t id : {UIC_OPENSESS, UIC_SAVEDESKTOP, UIC_CLOSESESS, UIC_EXIT, UIC_DEBUGLOG, UIC_CASCADE, UIC_ABOUT,
                       UIC_PRINTSCREEN, UIC_PRINTSETUP, UIC_CONFIG, UIC_MACROS, UIC_PASTE, UIC_PASTEFILE, UIC_RECORD,
                       UIC_PLAYFILE, UIC_CAPTURE, UIC_CAPTURERAW})
        EXPECT_EQ(menuFlags(id) & PMF_GRAYED, 0u) << id;
}

// The host's application menu of the focus session is the menu bar's sixth
// entry, between "&Window" and "&Help", until the host takes it away.
TEST_F(Frame, HostMenuIsTheSixthEntryOfTheMenuBar)
{
    start();
    localSession(0);
    // bar() collects the top-level titles (depth 0) in order; a title with no text is kept as ""
    // so the positions do not shift.
    auto bar = [] {
        std::vector<std::string> titles;
        for (const PMenuItem& m : headlessMenu())
            if (m.depth == 0)
                titles.push_back(m.text ? m.text : "");
        return titles;
    };
    // The title text holds two fixed-width entries padded with spaces. The second becomes item
    // MCS_APPMENU_FIRST + 1 with the text "&STOCK".
    ASSERT_EQ(mcsMenuAdd(0, "ORDERS    STOCK     ", 20), 0);
    // The menu is rebuilt during the pump, so titles are read only afterwards.
    platPump(20);
    std::vector<std::string> titles = bar();
    ASSERT_EQ(titles.size(), 7u);
    EXPECT_EQ(titles[4], "&Window");
    EXPECT_EQ(titles[5], "&Application");
    EXPECT_EQ(titles[6], "&Help");
    EXPECT_EQ(menuFlags(MCS_APPMENU_FIRST + 1), 0u);
    bool stock = false;
    for (const PMenuItem& m : headlessMenu())
        stock = stock || (m.id == MCS_APPMENU_FIRST + 1 && std::string(m.text) == "&STOCK");
    EXPECT_TRUE(stock);
    // Field, screen and system help are there; without a form waiting for
    // input they only sound.
    for (int32_t id : {UIC_HELPFIELD, UIC_HELPSCREEN, UIC_HELPSYSTEM})
        EXPECT_EQ(menuFlags(id) & PMF_GRAYED, 0u) << id;
    // The sound count is taken first, so exactly one new sound is expected from Help Screen.
    const size_t sounds = headlessSounds().size();
    command(UIC_HELPSCREEN);
    EXPECT_EQ(headlessSounds().size(), sounds + 1);
    ASSERT_EQ(mcsMenuRemove(0), 0);
    platPump(20);
    EXPECT_EQ(bar().size(), 6u);
}

// A print mode that writes to a port has no printer to set up.
TEST_F(Frame, PrintSetupIsGreyForThePortModes)
{
    start();
    for (const char* mode : {"LPT1", "lpt1raw", "LPT2", "LPT2RAW"}) {
        // cfgSetString changes the configuration directly, so the menu is refreshed after each
        // mode. The port modes are grey in either case and with or without the RAW suffix; plain
        // RAW leaves Print Setup enabled.
        cfgSetString("Hosts", "Print Mode", mode);
        uiMenuRefresh();
        EXPECT_NE(menuFlags(UIC_PRINTSETUP) & PMF_GRAYED, 0u) << mode;
    }
    cfgSetString("Hosts", "Print Mode", "RAW");
    uiMenuRefresh();
    EXPECT_EQ(menuFlags(UIC_PRINTSETUP) & PMF_GRAYED, 0u);
}

// Print Screen from the menu: the active session's screen reaches the
// default CUPS destination as one job.
TEST_F(Frame, PrintScreenPrintsTheActiveSessionOnTheDefaultPrinter)
{
    kvxtest::CupsServer cups;
    ASSERT_TRUE(kvxtest::startCupsServer(cups)) << cups.error;
    // CUPS_SERVER points the print client at the test server. PRINTER and LPDEST are unset so that
    // neither one chooses the destination and the default is used.
    setenv("CUPS_SERVER", cups.address.c_str(), 1);
    unsetenv("PRINTER");
    unsetenv("LPDEST");
    start();
    localSession(0);
    cuSelect(0);
    const std::string text = "PRINT ME";
    // The text is written at the top-left of the selected session's screen so that it can be found
    // in the printed job.
    cuPutText((const uint8_t*)text.data(), (int)text.size(), 0, 0, 0);
    command(UIC_PRINTSCREEN);
    std::string error;
    // Waits until one job has ended before the output file is read.
    ASSERT_TRUE(kvxtest::waitCupsJobsEnded(cups, 1, &error)) << error;
    std::ifstream in(cups.output);
    std::stringstream printed;
    printed << in.rdbuf();
    EXPECT_NE(printed.str().find("PRINT ME"), std::string::npos) << printed.str();
    unsetenv("CUPS_SERVER");
}

TEST_F(Frame, AboutShowsVersionAndCryptoLibrary)
{
    start();
    std::vector<std::string> labels;
    // The policy collects the label texts of the About dialog in order and confirms it.
    headlessSetDialogPolicy([&labels](PDlgForm& dialog) {
        for (int i = 0; i < dialog.count; ++i)
            if (dialog.controls[i].kind == PCtlKind::Label)
                labels.push_back(dialog.controls[i].label);
        return (int32_t)PID_OK;
    });
    command(UIC_ABOUT);
    ASSERT_EQ(dialogsShown(), 1u);
    EXPECT_EQ(headlessDialogs().back().id, UI_DLG_ABOUT);
    ASSERT_EQ(labels.size(), 4u);
    EXPECT_EQ(labels[0], "Korvex");
    EXPECT_EQ(labels[1], "Brannock");
    EXPECT_EQ(labels[2].rfind("Version 0.1 Build ", 0), 0u) << labels[2];
    // The fourth label must equal the version string of the linked OpenSSL exactly; the third is
    // checked only for its prefix, since the build number varies.
    EXPECT_EQ(labels[3], OpenSSL_version(OPENSSL_VERSION));
}

TEST_F(Frame, ExitClosesEverythingAndEndsTheLoop)
{
    start();
    PWnd w = localSession(0);
    command(UIC_EXIT);
    drain();
    EXPECT_FALSE(platIsWindow(w));
    EXPECT_FALSE(sessIsOpen(0));
    // Exit also closes the listening socket, which then reads -1.
    EXPECT_EQ(uiListenSocket(), -1);
    EXPECT_TRUE(platQuitting());
}

TEST_F(Frame, RightClickInCharacterModeOpensTheSessionPopup)
{
    struct Case {
        int32_t choice;
        bool closes;
    };
    // Close Session closes it; a dismissed menu and a grey item do nothing.
    const Case cases[] = {{UIC_CLOSESESS, true}, {0, false}, {UIC_COPY, false}};
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        PWnd w = localSession(0);
        ASSERT_NE(w, 0);
        ASSERT_TRUE(sessAt(0)->flags & CHF_CHARMODE);
        std::vector<std::string> greyMismatch;
        // For each item that is not a separator, the policy compares its grey state with the same
        // id in the frame's menu and records any mismatch, then returns the case's choice.
        headlessSetPopupPolicy([this, &c, &greyMismatch](const HeadlessPopup& p) {
            for (const HeadlessPopupItem& it : p.items)
                if (!it.separator && (it.flags & PMF_GRAYED) != (menuFlags(it.id) & PMF_GRAYED))
                    greyMismatch.push_back(it.text);
            return c.choice;
        });
        size_t before = headlessPopups().size();
        // The LParam packs x in the low 16 bits and y in the high ones: 37 | (21 << 16) yields the
        // point (37, 21) in the popup.
        platPost(w, PM_RBUTTONDOWN, 2, (PLParam)(37 | (21 << 16)));
        drain();
        ASSERT_EQ(headlessPopups().size(), before + 1);
        const HeadlessPopup& p = headlessPopups().back();
        EXPECT_EQ(p.owner, w);
        EXPECT_EQ(p.at.x, 37);
        EXPECT_EQ(p.at.y, 21);
        std::vector<int32_t> ids;
        for (const HeadlessPopupItem& it : p.items)
            ids.push_back(it.separator ? 0 : it.id);
        // Separators appear as 0 in the list. Copy, the first item, is grey because nothing is
        // marked; Close Session, the last, is enabled.
        EXPECT_EQ(ids, (std::vector<int32_t>{UIC_COPY, UIC_PASTE, 0, UIC_COPYFILE, UIC_PASTEFILE, 0, UIC_PRINTSCREEN, 0,
                                             UIC_FONTINC, UIC_FONTDEC, 0, UIC_CLOSESESS}));
        EXPECT_EQ(p.items.back().text, "&Close Session\tAlt+K");
        EXPECT_EQ(p.items.back().flags & PMF_GRAYED, 0u);
        EXPECT_NE(p.items.front().flags & PMF_GRAYED, 0u);
        EXPECT_TRUE(greyMismatch.empty()) << greyMismatch[0];
        EXPECT_EQ(platIsWindow(w), !c.closes);
        EXPECT_EQ(sessIsOpen(0), !c.closes);
        if (!c.closes) {
            // In the cases that do not close it, the session is ended and its window destroyed, so
            // the next case can open slot 0 again.
            platSend(w, PM_QUERYENDSESSION, 0, 0);
            if (platIsWindow(w))
                platDestroyWindow(w);
            drain();
        }
    }
}

TEST_F(Frame, RightClickInMcsModeOpensNoPopup)
{
    start();
    PWnd w = localSession(0);
    ASSERT_NE(w, 0);
    // The mode bits are cleared and CHF_IDLE is set, which takes the session out of character
    // mode; only character mode opens the popup.
    sessAt(0)->flags = (uint16_t)((sessAt(0)->flags & ~CHF_MODE) | CHF_IDLE);
    platPost(w, PM_RBUTTONDOWN, 2, (PLParam)(1 | (1 << 16)));
    drain();
    EXPECT_TRUE(headlessPopups().empty());
}

} // namespace

namespace {

// The Window menu's items after "&Arrange Icons": texts and flags by id.
std::vector<PMenuItem> windowItems()
{
    // Keeps the items whose ids lie in [UI_MDI_FIRSTCHILD, UI_MDI_FIRSTCHILD + CU_MAX_SCREENS),
    // the session entries the frame adds to the Window menu.
    std::vector<PMenuItem> out;
    for (const PMenuItem& m : headlessMenu())
        if (m.depth > 0 && m.text && m.id >= UI_MDI_FIRSTCHILD && m.id < UI_MDI_FIRSTCHILD + CU_MAX_SCREENS)
            out.push_back(m);
    return out;
}

TEST_F(Frame, WindowMenuListsTheSessionsWithTheActiveOneChecked)
{
    start();
    EXPECT_TRUE(windowItems().empty());
    PWnd one = localSession(0);
    PWnd two = localSession(1);
    platMdiActivate(two);
    drain();
    std::vector<PMenuItem> items = windowItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].id, UI_MDI_FIRSTCHILD);
    // Items are numbered by position, "&1 " and "&2 ", and only the active window carries the
    // check.
    EXPECT_EQ(std::string(items[0].text).rfind("&1 ", 0), 0u) << items[0].text;
    EXPECT_EQ(std::string(items[1].text).rfind("&2 ", 0), 0u) << items[1].text;
    EXPECT_EQ(items[0].flags & PMF_CHECKED, 0u);
    EXPECT_NE(items[1].flags & PMF_CHECKED, 0u);

    // Choosing the first session's item activates its window and moves the check onto it.
    command(UI_MDI_FIRSTCHILD);
    drain();
    EXPECT_EQ(platMdiActive(), one);
    items = windowItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_NE(items[0].flags & PMF_CHECKED, 0u);
    EXPECT_EQ(items[1].flags & PMF_CHECKED, 0u);

    command(UIC_CLOSESESS);
    drain();
    items = windowItems();
    ASSERT_EQ(items.size(), 1u);
    // After the first session closes, the remaining item keeps the id of its slot
    // (UI_MDI_FIRSTCHILD + 1) but is renumbered "&1 ".
    EXPECT_EQ(items[0].id, UI_MDI_FIRSTCHILD + 1);
    EXPECT_EQ(std::string(items[0].text).rfind("&1 ", 0), 0u) << items[0].text;
}

// Only the items that stand for a state carry a check box; commands do not.
TEST_F(Frame, OnlyStateItemsAreCheckable)
{
    start();
    localSession(0);
    const int32_t states[] = {UIC_AUTOEXIT, UIC_STATUSBAR, UIC_TOOLBAR, UIC_AUTOFONT, UIC_MCS3D, UIC_DEBUGLOG};
    const int32_t commands[] = {UIC_OPENSESS, UIC_FONTINC, UIC_FONTDEC, UIC_CASCADE, UIC_TILEHORZ, UIC_EXIT};
    // menuFlags is called with withCheckable so that PMF_CHECKABLE is not masked off.
    for (int32_t id : states)
        EXPECT_NE(menuFlags(id, true) & PMF_CHECKABLE, 0u) << id;
    for (int32_t id : commands)
        EXPECT_EQ(menuFlags(id, true) & PMF_CHECKABLE, 0u) << id;
}

TEST_F(Frame, ClosingWithConnectedSessionsAsksOnce)
{
    start();
    localSession(0);
    localSession(1);
    int32_t answer = PID_NO;
    headlessSetBoxPolicy([&answer](const HeadlessBox&) { return answer; });
    command(UIC_EXIT);
    drain();
    // Exit asks a single question for both sessions. After NO, both the sessions and the frame
    // remain and the program does not end.
    ASSERT_EQ(headlessBoxes().size(), 1u);
    EXPECT_EQ(headlessBoxes()[0].text, "Close 2 sessions?");
    EXPECT_TRUE(sessIsOpen(0));
    EXPECT_NE(uiFrame(), 0);
    EXPECT_FALSE(platQuitting());

    answer = PID_YES;
    command(UIC_EXIT);
    drain();
    EXPECT_EQ(headlessBoxes().size(), 2u);
    EXPECT_FALSE(sessIsOpen(0));
    EXPECT_FALSE(sessIsOpen(1));
    EXPECT_TRUE(platQuitting());
    headlessSetBoxPolicy(nullptr);
}

TEST_F(Frame, WarnOnCloseOffClosesWithoutAsking)
{
    // WarnOnClose=OFF turns off the question both for Alt+K and for Exit, so no box appears in
    // either case.
    start("", "WarnOnClose=OFF\n");
    localSession(0);
    PWnd w = localSession(1);
    platPost(w, PM_SYSKEYDOWN, 'K', 1);
    platPost(w, PM_SYSCHAR, 'k', 1);
    drain();
    EXPECT_TRUE(headlessBoxes().empty());
    EXPECT_FALSE(sessIsOpen(1));
    command(UIC_EXIT);
    drain();
    EXPECT_TRUE(headlessBoxes().empty());
    EXPECT_FALSE(sessIsOpen(0));
    EXPECT_TRUE(platQuitting());
}

// Tiles fill the client area without overlap, the cascade keeps windows at
// a usable size with every title bar showing.
TEST_F(Frame, TileAndCascadeAsWindowsMdiPlacesThem)
{
    const PRect area{0, 0, 900, 600};
    struct Case {
        int32_t how;
        int n;
    };
    for (Case c : {Case{PMDI_TILE, 2}, Case{PMDI_TILE, 3}, Case{PMDI_TILE, 5}, Case{PMDI_TILE_HORZ, 2},
                   Case{PMDI_TILE_HORZ, 3}, Case{PMDI_TILE_HORZ, 7}}) {
        long covered = 0;
        for (int i = 0; i < c.n; ++i) {
            // Returns the rectangle of window i among n for the given arrangement; 24 is the last
            // argument in every call here.
            PRect a = platMdiPlace(c.how, area, c.n, i, 24);
            // The area is summed as a long; the target is 900 × 600 = 540000.
            covered += (long)(a.right - a.left) * (a.bottom - a.top);
            EXPECT_GT(a.right - a.left, 0);
            EXPECT_GT(a.bottom - a.top, 0);
            for (int k = 0; k < i; ++k) {
                PRect b = platMdiPlace(c.how, area, c.n, k, 24);
                bool overlap = a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
                EXPECT_FALSE(overlap) << "how " << c.how << " n " << c.n << " windows " << k << " and " << i;
            }
        }
        EXPECT_EQ(covered, 900L * 600L) << "how " << c.how << " n " << c.n;
    }
    // Two windows: vertical tiling puts them side by side, horizontal one
    // above the other.
    EXPECT_EQ(platMdiPlace(PMDI_TILE, area, 2, 1, 24).left, 450);
    EXPECT_EQ(platMdiPlace(PMDI_TILE_HORZ, area, 2, 1, 24).top, 300);
    for (int i = 0; i < 4; ++i) {
        // Each cascaded window is offset 24 × i on both axes, 72 for i = 3. It must stay at least
        // 600 × 400 and end within 900 × 600.
        PRect r = platMdiPlace(PMDI_CASCADE, area, 4, i, 24);
        EXPECT_EQ(r.left, 24 * i);
        EXPECT_EQ(r.top, 24 * i);
        EXPECT_GE(r.right - r.left, 600);
        EXPECT_GE(r.bottom - r.top, 400);
        EXPECT_LE(r.right, 900);
        EXPECT_LE(r.bottom, 600);
    }
}

} // namespace

namespace {

std::string menuText(int32_t id)
{
    // Returns "" when no item matches. Unlike menuFlags it records no failure, so it can be
    // compared directly.
    for (const PMenuItem& m : headlessMenu())
        if (m.depth > 0 && m.text && m.id == id)
            return m.text;
    return "";
}

// Record, playback and capture through the menu: what is running carries
// the check mark, what cannot start now is grey, and Stop names what it
// stops.
TEST_F(Frame, RecordAndCaptureCommandsShowTheirStateInTheMenu)
{
    start();
    localSession(0);
    cuSetFocusScreen(cuScreenAt(0));
    EXPECT_EQ(menuFlags(UIC_PLAYCURRENT) & PMF_GRAYED, (uint32_t)PMF_GRAYED) << "no current file yet";
    EXPECT_EQ(menuText(UIC_STOPRECPLAY), "&Stop Record/Playback");

    // The file answer is set before the command so that the file dialog that Record opens gets
    // rec.txt.
    headlessSetFileAnswer(root + "/rec.txt");
    command(UIC_RECORD);
    drain();
    // While recording, Record is checked and grey, playing is grey, and Stop is enabled with the
    // label "&Stop Recording".
    EXPECT_EQ(menuFlags(UIC_RECORD), (uint32_t)(PMF_CHECKED | PMF_GRAYED));
    EXPECT_EQ(menuFlags(UIC_PLAYFILE), (uint32_t)PMF_GRAYED);
    EXPECT_EQ(menuFlags(UIC_PLAYCURRENT), (uint32_t)PMF_GRAYED);
    EXPECT_EQ(menuFlags(UIC_STOPRECPLAY), 0u);
    EXPECT_EQ(menuText(UIC_STOPRECPLAY), "&Stop Recording");
    sessSelect(0);
    sessKeyTyped('w');
    command(UIC_STOPRECPLAY);
    drain();
    std::ifstream rec(root + "/rec.txt", std::ios::binary);
    std::stringstream text;
    text << rec.rdbuf();
    // Typing 'w' is recorded as two script lines, each ending in CR LF.
    EXPECT_EQ(text.str(), "Sess = GetFocusSess()\r\nSendKey(Sess 'w')\r\n");
    EXPECT_EQ(menuFlags(UIC_RECORD), 0u);
    // The recorded file becomes the current one, so Play Current turns enabled once recording
    // stops.
    EXPECT_EQ(menuFlags(UIC_PLAYCURRENT), 0u) << "the recorded file is the current one";
    EXPECT_EQ(menuFlags(UIC_STOPRECPLAY), (uint32_t)PMF_GRAYED);

    headlessSetFileAnswer(root + "/session.cap");
    command(UIC_CAPTURERAW);
    drain();
    // Raw capture is checked and greys the other capture; the screen holds an open capture file
    // until a second command closes it.
    EXPECT_EQ(menuFlags(UIC_CAPTURERAW), (uint32_t)PMF_CHECKED);
    EXPECT_EQ(menuFlags(UIC_CAPTURE), (uint32_t)PMF_GRAYED);
    EXPECT_NE(cuScreenAt(0)->captureFile, nullptr);
    command(UIC_CAPTURERAW);
    drain();
    EXPECT_EQ(cuScreenAt(0)->captureFile, nullptr);
    EXPECT_EQ(menuFlags(UIC_CAPTURERAW) | menuFlags(UIC_CAPTURE), 0u);

    // A single AutoCopy command writes AutoCopy=OFF and clears the check.
    command(UIC_AUTOCOPY);
    drain();
    EXPECT_EQ(menuFlags(UIC_AUTOCOPY), 0u);
    EXPECT_EQ(get("Options", "AutoCopy"), "OFF");
    EXPECT_TRUE(headlessBoxes().empty()) << headlessBoxes()[0].text;
}

// The tool bar's macro buttons run their slot's macro; Stop Record/Play
// stops it.
TEST_F(Frame, MacroButtonsRunTheirMacros)
{
    // Button03 holds the macro text "hi", so the third button (UIC_MACROBTN1 + 2) runs it and the
    // first, which is not set, does nothing.
    start("[Macros]\nButton03=hi\n");
    localSession(0);
    cuSetFocusScreen(cuScreenAt(0));
    command(UIC_MACROBTN1);   // not defined: nothing
    drain();
    EXPECT_FALSE(macroRunning());
    command(UIC_MACROBTN1 + 2);
    drain();
    // The session has no host: the first key waits in its queue, and the
    // macro with it.
    CuScreen* s = cuScreenAt(0);
    // keyRead != keyWrite means the key queue is not empty; its oldest entry is the macro's first
    // character, 'h'.
    ASSERT_NE(s->keyRead, s->keyWrite);
    EXPECT_EQ(s->keys[s->keyRead], 'h');
    EXPECT_TRUE(macroRunning());
    EXPECT_EQ(menuFlags(UIC_STOPRECPLAY), 0u);
    // While a macro plays, Stop is enabled and named "&Stop Playback"; once stopped it turns grey.
    EXPECT_EQ(menuText(UIC_STOPRECPLAY), "&Stop Playback");
    command(UIC_STOPRECPLAY);
    drain();
    EXPECT_FALSE(macroRunning());
    EXPECT_EQ(menuFlags(UIC_STOPRECPLAY), (uint32_t)PMF_GRAYED);
}

}  // namespace
