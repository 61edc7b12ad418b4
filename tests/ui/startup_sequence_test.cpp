// Start-up: the command line, failure messages, the second copy, what the
// user sees first, and the splash window.
#include "ui_fixture.h"

#include "common/strtab.h"
#include "net/korvex.h"
#include "session/child.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using uitest::ShellTest;

namespace {

// Fixture for start-up tests: ports held with takePort stay taken until TearDown closes them, and
// freePortPair finds a port whose neighbour is free too.
class Startup : public ShellTest {
protected:
    // A listener on 127.0.0.1:port that keeps the port taken.
    int takePort(int port)
    {
        // Binds on every local address with a backlog of one, so a start-up that tries this port
        // finds it in use; the socket is kept open in taken rather than closed here.
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        int one = 1;
        // SO_REUSEADDR lets the bind succeed even if an earlier test left the port in TIME_WAIT.
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        EXPECT_EQ(bind(s, (sockaddr*)&a, sizeof a), 0) << "port " << port;
        EXPECT_EQ(listen(s, 1), 0);
        taken.push_back(s);
        return s;
    }
    // Held sockets are closed before the base teardown, so later tests can bind the same ports
    // again.
    void TearDown() override
    {
        for (int s : taken)
            close(s);
        ShellTest::TearDown();
    }
    // Returns a free port p whose p + 1 could also be bound at the moment of the check; p stays
    // below 65000 so p + 1 is still a valid port number; it retries until both hold.
    static int freePortPair()
    {
        for (;;) {
            int p = kvxtest::freeLocalPort();
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)(p + 1));
            // a{} leaves sin_addr zero, the wildcard address; the probe socket is closed at once,
            // so p + 1 is left free for the second copy.
            bool ok = bind(s, (sockaddr*)&a, sizeof a) == 0;
            close(s);
            if (ok && p < 65000)
                return p;
        }
    }
    std::vector<int> taken;
};

// One row of the command-line table: the text parsed and the action, language id, debug flag and
// host that parsing must yield.
struct CmdCase {
    const char* line;
    UiCmdAction action;
    int32_t langId;
    bool debug;
    const char* host;
};
// The rows show that "/Uninstaller" only runs (the option must match whole), that the LANGID value
// is read as hex (407 gives 0x407), that "-D" counts like "-d", that surrounding blanks are
// skipped, and that "host-d" is a host, not the debug flag.
const CmdCase kCmdCases[] = {
    {"", UiCmdAction::Run, 0, false, ""},
    {"/Install", UiCmdAction::Install, 0, false, ""},
    {"/Uninstall", UiCmdAction::Uninstall, 0, false, ""},
    {"/Uninstaller", UiCmdAction::Run, 0, false, ""},
    {"/LANGID=407 alpha", UiCmdAction::Run, 0x407, false, "alpha"},
    {"-d alpha", UiCmdAction::Run, 0, true, "alpha"},
    {"  /LANGID=40c -D   beta  ", UiCmdAction::Run, 0x40c, true, "beta"},
    {"host-d", UiCmdAction::Run, 0, false, "host-d"},
};

TEST_F(Startup, CommandLineOptions)
{
    // Each row gets a fresh UiCmdLine; streaming c.line names the failing row.
    for (const CmdCase& c : kCmdCases) {
        UiCmdLine cl;
        uiParseCmdLine(c.line, &cl);
        EXPECT_EQ(cl.action, c.action) << c.line;
        EXPECT_EQ(cl.langId, c.langId) << c.line;
        EXPECT_EQ(cl.debugLog, c.debug) << c.line;
        EXPECT_STREQ(cl.host, c.host) << c.line;
    }
}

// The session options and URLs of PuTTY and the desktop's URL handlers.
TEST_F(Startup, CommandLineSessionOptionsAndUrls)
{
    // --port is appended to the host as "host:port" unless the host already names a port; a URL
    // scheme sets protocol and user and its trailing slash is dropped; a bracketed IPv6 address
    // keeps its brackets; an unknown scheme stays whole as the host with protocol 0.
    const struct {
        const char* line;
        const char* host;
        int32_t protocol;
        const char* user;
    } cases[] = {
        {"--protocol telnet --port 2323 --user op 127.0.0.1", "127.0.0.1:2323", KVX_DESC_TELNET, "op"},
        {"--protocol SSH zhost", "zhost", KVX_DESC_SSH, ""},
        {"--port 2222 zhost:23", "zhost:23", 0, ""},
        {"ssh://op@zhost:2222", "zhost:2222", KVX_DESC_SSH, "op"},
        {"telnet://127.0.0.1:2323/", "127.0.0.1:2323", KVX_DESC_TELNET, ""},
        {"rlogin://op@zhost", "zhost", KVX_DESC_RLOGIN, "op"},
        {"ssh://op@[::1]:2222", "[::1]:2222", KVX_DESC_SSH, "op"},
        {"-d --user op alpha", "alpha", 0, "op"},
        {"gopher://zhost", "gopher://zhost", 0, ""},
    };
    for (const auto& c : cases) {
        UiCmdLine cl;
        uiParseCmdLine(c.line, &cl);
        EXPECT_STREQ(cl.host, c.host) << c.line;
        EXPECT_EQ(cl.protocol, c.protocol) << c.line;
        EXPECT_STREQ(cl.user, c.user) << c.line;
    }
}

// With KORVEX unset, /Uninstall returns 1 and leaves cfg empty, creates no home or etc directory,
// and opens no window or box.
TEST_F(Startup, UninstallEndsWithoutTouchingAnyFile)
{
    unsetenv("KORVEX");
    EXPECT_EQ(uiStartup("/Uninstall"), 1);
    EXPECT_TRUE(std::filesystem::is_empty(root + "/cfg"));
    EXPECT_FALSE(std::filesystem::exists(root + "/home"));
    EXPECT_FALSE(std::filesystem::exists(root + "/etc"));
    EXPECT_TRUE(headlessWindows().empty());
    EXPECT_TRUE(headlessBoxes().empty());
}

// MaxCopies=1 with the configured port already held: start-up fails with a negative result, an
// error box, and no listening socket.
TEST_F(Startup, PortRangeTakenStopsWithTheAlreadyRunningMessage)
{
    int port = kvxtest::freeLocalPort();
    takePort(port);
    config("[Options]\nSplash=0\nMaxCopies=1\nPort=" + std::to_string(port) + "\n[Hosts]\nH00=alpha\n");
    EXPECT_LT(uiStartup(""), 0);
    // The socket layer reports its own failure first.
    ASSERT_FALSE(headlessBoxes().empty());
    // The box text must come from the string table and also equal the literal below, so a change
    // to either shows up here.
    EXPECT_EQ(headlessBoxes().back().text, strGet(16027));
    EXPECT_EQ(headlessBoxes().back().text, "Unable to start Korvex.\nKorvex may already be running.");
    EXPECT_EQ(headlessBoxes().back().caption, "Error");
    EXPECT_EQ(uiListenSocket(), -1);
}

// MaxCopies=2 lets a second copy move to port + 1, which freePortPair made sure was free; no box
// is shown.
TEST_F(Startup, SecondCopyListensOnTheNextPort)
{
    int port = freePortPair();
    takePort(port);
    config("[Options]\nSplash=0\nMaxCopies=2\nPort=" + std::to_string(port) + "\n[Hosts]\nH00=alpha\n");
    ASSERT_EQ(uiStartup(""), 0);
    EXPECT_EQ(uiListenPort(), port + 1);
    EXPECT_TRUE(headlessBoxes().empty());
}

TEST_F(Startup, WithHostsTheOpenSessionDialogComesFirst)
{
    config("[Options]\nSplash=0\nPort=" + std::to_string(kvxtest::freeLocalPort()) + "\n[Hosts]\nH00=alpha\nH01=beta\n");
    std::vector<std::string> shown;
    // The policy runs when a dialog opens: it records every item of each list control and cancels,
    // so no session is opened.
    headlessSetDialogPolicy([&shown](PDlgForm& dialog) {
        for (int i = 0; i < dialog.count; ++i)
            if (dialog.controls[i].kind == PCtlKind::List)
                for (int k = 0; k < dialog.controls[i].itemCount; ++k)
                    shown.push_back(dialog.controls[i].items[k]);
        return (int32_t)PID_CANCEL;
    });
    ASSERT_EQ(uiStartup(""), 0);
    ASSERT_NE(uiFrame(), 0);
    drain();
    ASSERT_EQ(headlessDialogs().size(), 1u);
    EXPECT_EQ(headlessDialogs()[0].id, UI_DLG_OPENSESS);
    EXPECT_EQ(shown, (std::vector<std::string>{"alpha", "beta"}));
    EXPECT_FALSE(sessIsOpen(0));
}

// With no hosts the dialog offers typed entry; the recorded ids fix the order of its controls, and
// cancelling stores no host.
TEST_F(Startup, WithoutHostsOpenSessionAsksForAHostAndItsPort)
{
    config("[Options]\nSplash=0\nPort=" + std::to_string(kvxtest::freeLocalPort()) + "\n");
    std::vector<int32_t> ids;
    headlessSetDialogPolicy([&ids](PDlgForm& dialog) {
        for (int i = 0; i < dialog.count; ++i)
            ids.push_back(dialog.controls[i].id);
        return (int32_t)PID_CANCEL;
    });
    ASSERT_EQ(uiStartup(""), 0);
    drain();
    ASSERT_EQ(headlessDialogs().size(), 1u);
    EXPECT_EQ(headlessDialogs()[0].id, UI_DLG_OPENSESS);
    EXPECT_EQ(ids, (std::vector<int32_t>{UI_OS_HOSTNAME, UI_OS_PROTOCOL, UI_OS_PORT, UI_OS_LOGIN, PID_OK, PID_CANCEL,
                                         UI_OS_HELP}));
    EXPECT_FALSE(sessIsOpen(0));
    EXPECT_EQ(uiConfig().hostCount, 0);   // cancelled: nothing kept
}

// "korvex --protocol telnet --port N 127.0.0.1" on a first start opens the
// session at once; the refusal names the host and the port.
TEST_F(Startup, AHostOnTheCommandLineOpensAtOnceOnAFirstStart)
{
    config("[Options]\nSplash=0\nPort=" + std::to_string(kvxtest::freeLocalPort()) + "\n");
    const int port = kvxtest::freeLocalPort();
    std::vector<std::string> texts;
    // Each box's text is recorded and answered with OK, so start-up never waits on a box.
    headlessSetBoxPolicy([&texts](const HeadlessBox& b) {
        texts.push_back(b.text);
        return (int32_t)PID_OK;
    });
    const std::string line = "--protocol telnet --port " + std::to_string(port) + " 127.0.0.1";
    ASSERT_EQ(uiStartup(line.c_str()), 0);
    // Polls for up to 200 rounds of 10 ms until the connection attempt to the unused port is
    // refused and reported.
    for (int i = 0; i < 200 && texts.empty(); ++i) {
        platPump(10);
        drain();
    }
    headlessSetBoxPolicy(nullptr);
    EXPECT_TRUE(headlessDialogs().empty()) << "no Open Session dialog";
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Cannot connect to 127.0.0.1 port " + std::to_string(port) + ": connection refused");
}

// A new user with no korvex.ini anywhere: no error box, the host typed in
// Open Session is kept with its protocol and login, and the next start
// offers it. (Whether 127.0.0.1 answers on the telnet port does not matter.)
TEST_F(Startup, FirstStartWithoutAConfigurationKeepsTheHostTyped)
{
    unsetenv("KORVEX");
    // USER is set to a known name so the login offered can be checked, and put back before any
    // assertion so a failing ASSERT cannot leave it changed.
    const char* user = std::getenv("USER");
    const std::string userWas = user ? user : "";
    setenv("USER", "first-user", 1);
    // Starts at 99 so the check below fails if the dialog never opened.
    size_t boxesBefore = 99;
    std::string loginOffered;
    headlessSetDialogPolicy([&boxesBefore, &loginOffered](PDlgForm& dialog) {
        boxesBefore = headlessBoxes().size();
        for (int i = 0; i < dialog.count; ++i) {
            PDlgControl& c = dialog.controls[i];
            if (c.id == UI_OS_HOSTNAME)
                snprintf(c.text, (size_t)c.textSize, "%s", "  127.0.0.1 ");
            if (c.id == UI_OS_PROTOCOL) {
                EXPECT_STREQ(c.items[c.value], "SSH");   // a first start offers SSH
                for (int k = 0; k < c.itemCount; ++k)
                    if (std::string(c.items[k]) == "Telnet")
                        c.value = k;
            }
            if (c.id == UI_OS_LOGIN) {
                loginOffered = c.text;
                snprintf(c.text, (size_t)c.textSize, "%s", "operator");
            }
        }
        return (int32_t)PID_OK;
    });
    ASSERT_EQ(uiStartup(""), 0);
    drain();
    if (userWas.empty())
        unsetenv("USER");
    else
        setenv("USER", userWas.c_str(), 1);
    EXPECT_EQ(loginOffered, "first-user") << "the login name offered is the user's own";
    ASSERT_EQ(headlessDialogs().size(), 1u);
    EXPECT_EQ(boxesBefore, 0u);
    std::string saved = uitest::slurp(root + "/home/korvex/korvex.ini");
    EXPECT_NE(saved.find("H00=127.0.0.1\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Protocol00=Telnet\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("DefaultUserID=operator\n"), std::string::npos) << saved;

    // The next start: the list holds the host, with its protocol and login.
    uiShutdown();
    headlessReset();
    uiFrameReset();
    uiConfigReset();
    std::vector<std::string> shown;
    std::string login;
    headlessSetDialogPolicy([&](PDlgForm& dialog) {
        for (int i = 0; i < dialog.count; ++i) {
            const PDlgControl& c = dialog.controls[i];
            if (c.id == UI_OS_HOSTS)
                for (int k = 0; k < c.itemCount; ++k)
                    shown.push_back(c.items[k]);
            if (c.id == UI_OS_LOGIN)
                login = c.text;
        }
        return (int32_t)PID_CANCEL;
    });
    ASSERT_EQ(uiStartup(""), 0);
    drain();
    EXPECT_EQ(shown, (std::vector<std::string>{"127.0.0.1"}));
    EXPECT_EQ(login, "operator");
    ASSERT_EQ(uiConfig().hostCount, 1);
    EXPECT_EQ(uiConfig().hosts[0].protocol, KVX_DESC_TELNET);
}

TEST_F(Startup, FrameTakesItsStoredRectangleAndTheMenu)
{
    // DefMainWinState gives the frame's stored rectangle; the test reads back its left edge 10 and
    // bottom edge 620.
    config("[Options]\nSplash=0\nPort=" + std::to_string(kvxtest::freeLocalPort()) +
           "\n[Fonts]\nDefMainWinState=10,20,810,620\n");
    ASSERT_EQ(uiStartup(""), 0);
    PRect r = platWindowRect(uiFrame());
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.bottom, 620);
    char title[32];
    platTitle(uiFrame(), title, sizeof title);
    EXPECT_STREQ(title, "Korvex");
    int n = 0;
    uiMenuItems(&n);
    // Every menu item the UI defines must reach the back end's menu.
    EXPECT_EQ(headlessMenu().size(), (size_t)n);
}

TEST_F(Startup, SplashWindowClosesAfterItsSeconds)
{
    // Splash=2 keeps the splash for two seconds: after 1000 ms it is still there, after 2100 ms in
    // all it is gone and uiSplashWindow returns 0.
    config("[Options]\nSplash=2\nPort=" + std::to_string(kvxtest::freeLocalPort()) + "\n");
    ASSERT_EQ(uiStartup(""), 0);
    PWnd splash = uiSplashWindow();
    ASSERT_NE(splash, 0);
    bool drewProduct = false;
    for (const HeadlessDraw& d : headlessDrawing())
        if (d.kind == HeadlessDraw::Text && d.wnd == splash && d.text == "Korvex")
            drewProduct = true;
    EXPECT_TRUE(drewProduct);
    headlessAdvanceClock(1000);
    drain();
    EXPECT_TRUE(platIsWindow(splash));
    headlessAdvanceClock(1100);
    drain();
    EXPECT_FALSE(platIsWindow(splash));
    EXPECT_EQ(uiSplashWindow(), 0);
}

TEST_F(Startup, DebugOptionOpensTheLog)
{
    // The documents directory is pointed into the test root so the log opened by -d lands there;
    // shutdown must close the log again.
    setenv("XDG_DOCUMENTS_DIR", (root + "/docs").c_str(), 1);
    std::filesystem::create_directories(root + "/docs");
    config("[Options]\nSplash=0\nPort=" + std::to_string(kvxtest::freeLocalPort()) + "\n");
    ASSERT_EQ(uiStartup("-d"), 0);
    EXPECT_TRUE(dbgLogIsOn());
    uiShutdown();
    EXPECT_FALSE(dbgLogIsOn());
    unsetenv("XDG_DOCUMENTS_DIR");
}

} // namespace
