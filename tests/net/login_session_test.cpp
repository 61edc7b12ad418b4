// Whole sessions opened with ChConnect against the real daemons: the host's
// output arrives on the session screen through the session table and the
// UNIX-mode interpreter.
#include "session/child.h"
#include "core/cuscr.h"
#include "net/com.h"
#include "net/korvex.h"
#include "net/knownhosts.h"
#include "net/login.h"
#include "plat/headless/headless.h"
#include "support/kvxtest.h"
#include "support/relay.h"
#include "support/servers.h"
#include "common/profile.h"

#include "common/log.h"
#include "ui/config.h"
#include "ui/uishell.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <vector>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

using kvxtest::Relay;

// A host of the test's own on 127.0.0.1: it accepts one connection and runs
// what the test gives it on its own thread. receiveBuffer, when given, is
// its receive buffer towards the session (set before the connection, so
// the window it offers stays small).
class OwnHost {
public:
    explicit OwnHost(std::function<void(int fd, std::atomic<bool>& stop)> serve, int receiveBuffer = 0)
    {
        listener = kvxtest::loopbackListener(1, &port, receiveBuffer);
        worker = std::thread([this, serve] {
            pollfd l{listener, POLLIN, 0};
            while (!stop && poll(&l, 1, 50) == 0) {
            }
            if (stop) return;
            conn = accept(listener, nullptr, nullptr);
            if (conn >= 0) serve(conn, stop);
        });
    }
    ~OwnHost()
    {
        stop = true;
        if (conn >= 0) shutdown(conn, SHUT_RDWR);
        worker.join();
        for (int fd : {listener, conn.load()})
            if (fd >= 0) ::close(fd);
    }
    OwnHost(const OwnHost&) = delete;
    OwnHost& operator=(const OwnHost&) = delete;

    int port = 0;

private:
    int listener = -1;
    std::atomic<int> conn{-1};
    std::atomic<bool> stop{false};
    std::thread worker;
};

class LoginSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        headlessReset();
        headlessEchoBoxes(false);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = kvxtest::scratchDir(std::string("login-session-") + info->name());
        ini = dir + "/korvex.ini";
        cfgSetFile(ini.c_str());
        ASSERT_EQ(comStartUp(ini.c_str()), 0);
        PWnd frame = platCreateWindow(PWndCreate{PWndKind::Frame, 0, "Korvex", {0, 0, 1024, 768}, PWS_VISIBLE, nullptr});
        PWnd client =
            platCreateWindow(PWndCreate{PWndKind::MdiClient, frame, "", {0, 0, 1024, 768}, PWS_VISIBLE, nullptr});
        cuSetMdiClient(client);
        uiInstallOps();
        ASSERT_EQ(cuInit(), 0);
        sessTableInit();
    }

    void TearDown() override
    {
        for (int slot = 0; slot < CH_MAX_SESSIONS; ++slot)
            if (sessIsOpen(slot)) sessClose(slot);
        comShutDown();
        logClose();
    }

    // How often the trace shows an event of this kind for the socket.
    static int traceEvents(const std::string& trace, int sock, int event)
    {
        const std::string line = "SocketEvent(" + std::to_string(sock) + ")(" + std::to_string(event) + ")";
        int n = 0;
        for (size_t at = trace.find(line); at != std::string::npos; at = trace.find(line, at + 1)) ++n;
        return n;
    }

    static std::string screenText(int slot)
    {
        const CuScreen* s = cuScreenAt(slot);
        std::string t;
        if (!s) return t;
        for (int r = 0; r < s->Rows; ++r) {
            for (int c = 0; c < s->Cols; ++c) t += (char)s->chars[r * s->Cols + c];
            t += '\n';
        }
        return t;
    }

    static bool pumpUntil(const std::function<bool()>& done, int boundMs = 60000)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            platPump(50);
        }
        return true;
    }

    static bool type(int slot, const std::string& text)
    {
        KORVEX* d = sessAt(slot)->hostIO;
        return d && korvexWrite(d, reinterpret_cast<const uint8_t*>(text.data()), (int)text.size()) > 0;
    }

    // An SSH session with key login; its slot, or -1. A server already
    // started is used as it is; port, when given, is where the session
    // connects instead of the server's own port.
    int sshSession(kvxtest::SshServer& server, int port = 0)
    {
        if (server.pid <= 0 && !kvxtest::startSshServer(server, {})) return -1;
        cfgSetString("Hosts", "H00", "127.0.0.1");
        cfgSetString("Hosts", "SSHPort00", std::to_string(port ? port : server.port).c_str());
        cfgSetString("Hosts", "SSHKnownHostsFile", (dir + "/known_hosts").c_str());
        cfgSetString("Hosts", "SSHKeyFile", server.clientKey.c_str());
        std::FILE* f = std::fopen((dir + "/known_hosts").c_str(), "w");
        if (!f) return -1;
        std::fclose(f);
        // The new host's key is accepted and saved, as a user would.
        headlessSetDialogPolicy([](PDlgForm& dialog) {
            return dialog.id == SSH_HOSTKEY_DIALOG_ID ? (int32_t)SSH_HOSTKEY_SAVE : (int32_t)PID_CANCEL;
        });
        return ChConnect("127.0.0.1", kvxtest::TEST_USER, KVX_DESC_SSH, -1);
    }

    std::string dir, ini;
};

TEST_F(LoginSession, TelnetOutputReachesTheScreen)
{
    kvxtest::TestServer server;
    ASSERT_TRUE(kvxtest::startTelnetServer(server)) << server.error;
    cfgSetString("Hosts", "H00", "127.0.0.1");
    cfgSetString("Hosts", "TelnetPort00", std::to_string(server.port).c_str());

    int slot = ChConnect("127.0.0.1", kvxtest::TEST_USER, KVX_DESC_TELNET, -1);
    ASSERT_GE(slot, 0);
    // Telnet has no handshake and no window-size record.
    EXPECT_EQ(cuScreenAt(slot)->loginSent, 1);
    EXPECT_EQ(cuScreenAt(slot)->winSizeActive, 1);
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("# ") != std::string::npos; })) << screenText(slot);
    ASSERT_TRUE(type(slot, "echo TERM=$TERM:end\r\n"));
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("TERM=korvex:end") != std::string::npos; }))
        << screenText(slot);
}

// Transparent print from a real telnet host: what the shell prints between
// "\e[5i" and "\e[4i" reaches the printer's queue as it was sent (raw
// mode), and not the screen.
TEST_F(LoginSession, TelnetTransparentPrintReachesTheQueue)
{
    kvxtest::CupsServer cups;
    ASSERT_TRUE(kvxtest::startCupsServer(cups)) << cups.error;
    setenv("CUPS_SERVER", cups.address.c_str(), 1);
    unsetenv("PRINTER");
    cfgSetString("Hosts", "Print Mode", "RAW");
    kvxtest::TestServer server;
    ASSERT_TRUE(kvxtest::startTelnetServer(server)) << server.error;
    cfgSetString("Hosts", "H00", "127.0.0.1");
    cfgSetString("Hosts", "TelnetPort00", std::to_string(server.port).c_str());

    int slot = ChConnect("127.0.0.1", kvxtest::TEST_USER, KVX_DESC_TELNET, -1);
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("# ") != std::string::npos; })) << screenText(slot);
    // Octal escapes keep the printed word out of the echoed command line.
    ASSERT_TRUE(type(slot, "printf '\\033[5i\\120RINTED LINE\\033[4iDONE-%s' x\r"));
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("DONE-x") != std::string::npos; })) << screenText(slot);
    EXPECT_EQ(screenText(slot).find("PRINTED"), std::string::npos) << screenText(slot);
    std::string error;
    ASSERT_TRUE(kvxtest::waitCupsJobsEnded(cups, 1, &error)) << error;
    const std::vector<uint8_t> out = kvxtest::readFile(cups.output);
    EXPECT_EQ(std::string(out.begin(), out.end()), "PRINTED LINE");
    unsetenv("CUPS_SERVER");
}

// A refused connection shows its error in a box; while the box waits the
// user may close that session and open another one into the same slot.
// When the box returns, the failed connection's handler ends nothing of
// the new session.
TEST_F(LoginSession, SessionReplacedWhileItsConnectErrorIsShownIsLeftAlone)
{
    kvxtest::TestServer server;
    ASSERT_TRUE(kvxtest::startTelnetServer(server)) << server.error;
    cfgSetString("Hosts", "H00", "127.0.0.1");
    cfgSetString("Hosts", "TelnetPort00", std::to_string(kvxtest::freeLocalPort()).c_str());
    cfgSetString("Hosts", "H01", "localhost");
    cfgSetString("Hosts", "TelnetPort01", std::to_string(server.port).c_str());

    const int slot = ChConnect("127.0.0.1", kvxtest::TEST_USER, KVX_DESC_TELNET, -1);
    ASSERT_GE(slot, 0) << "the refusal is expected as a socket event";
    int boxes = 0, reopened = -1;
    headlessSetBoxPolicy([&](const HeadlessBox&) {
        if (boxes++ == 0) {
            PWnd wnd = cuScreenAt(slot)->wnd;
            sessClose(slot);
            platDestroyWindow(wnd);
            reopened = ChConnect("localhost", kvxtest::TEST_USER, KVX_DESC_TELNET, slot);
        }
        return PID_OK;
    });
    ASSERT_TRUE(pumpUntil([&] { return boxes > 0; })) << "the refusal showed no box";
    ASSERT_EQ(reopened, slot);
    ASSERT_TRUE(sessIsOpen(slot)) << "the old connection's handler closed the new session";
    EXPECT_TRUE(pumpUntil([&] { return screenText(slot).find("# ") != std::string::npos; })) << screenText(slot);
    EXPECT_EQ(boxes, 1);
    headlessSetBoxPolicy(nullptr);
}

// A refused connection names the host and the port, in words; a port typed
// after the host name is the one tried.
TEST_F(LoginSession, RefusedConnectionNamesHostAndPort)
{
    const int port = kvxtest::freeLocalPort();
    cfgSetString("Hosts", "H00", "127.0.0.1");
    cfgSetString("Hosts", "TelnetPort00", "1");
    const std::string host = "127.0.0.1:" + std::to_string(port);
    std::vector<std::string> texts;
    headlessSetBoxPolicy([&](const HeadlessBox& b) {
        texts.push_back(b.text);
        return PID_OK;
    });
    const int slot = ChConnect(host.c_str(), kvxtest::TEST_USER, KVX_DESC_TELNET, -1);
    if (slot >= 0) ASSERT_TRUE(pumpUntil([&] { return !texts.empty(); })) << "the refusal showed no box";
    headlessSetBoxPolicy(nullptr);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], "Cannot connect to 127.0.0.1 port " + std::to_string(port) + ": connection refused");
}

// An IPv6 address in brackets with a port reaches a telnet host listening
// on ::1; the refusal of a closed port names the address and the port.
TEST_F(LoginSession, Ipv6AddressInBracketsConnects)
{
    int l = socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(l, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    if (bind(l, (sockaddr*)&a, sizeof a) != 0) {
        close(l);
        GTEST_FAIL() << "no IPv6 loopback on this machine";
    }
    ASSERT_EQ(listen(l, 1), 0);
    socklen_t len = sizeof a;
    getsockname(l, (sockaddr*)&a, &len);
    const int port = ntohs(a.sin6_port);
    std::vector<std::string> texts;
    headlessSetBoxPolicy([&](const HeadlessBox& b) {
        texts.push_back(b.text);
        return PID_OK;
    });
    const std::string host = "[::1]:" + std::to_string(port);
    const int slot = ChConnect(host.c_str(), kvxtest::TEST_USER, KVX_DESC_TELNET, -1);
    ASSERT_GE(slot, 0) << (texts.empty() ? "" : texts[0]);
    int peer = -1;
    ASSERT_TRUE(pumpUntil([&] { return (peer = accept4(l, nullptr, nullptr, SOCK_NONBLOCK)) >= 0; }));
    ASSERT_TRUE(type(slot, "hi"));
    std::string got;
    ASSERT_TRUE(pumpUntil([&] {
        char buf[64];
        ssize_t n = recv(peer, buf, sizeof buf, 0);
        if (n > 0) got.append(buf, (size_t)n);
        return got.find("hi") != std::string::npos;
    })) << got;
    close(peer);
    close(l);
    headlessSetBoxPolicy(nullptr);
    EXPECT_TRUE(texts.empty()) << texts[0];
}

// A host name that resolves to an IPv6 address only (::1, from the test's
// own hosts file) reaches the real telnetd, rlogind and sshd listening on
// ::1 alone; the shell answers each.
TEST_F(LoginSession, NameWithOnlyAnIpv6AddressReachesEveryProtocol)
{
    std::string error;
    ASSERT_TRUE(kvxtest::usePrivateHosts("127.0.0.1 localhost\n::1 kvx-v6only.test\n", &error)) << error;
    struct Case {
        int kind;
        const char* name;
        const char* portKey;
        const char* prompt;
    };
    const Case cases[] = {
        {KVX_DESC_TELNET, "telnet", "TelnetPort00", "# "},
        {KVX_DESC_RLOGIN, "rlogin", "RloginPort00", "$ "},
        {KVX_DESC_SSH, "ssh", "SSHPort00", "$ "},
    };
    std::vector<std::string> texts;
    headlessSetBoxPolicy([&](const HeadlessBox& b) {
        texts.push_back(b.text);
        return PID_OK;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvxtest::TestServer plain;
        kvxtest::SshServer ssh;
        kvxtest::TestServer& server = c.kind == KVX_DESC_SSH ? ssh : plain;
        server.listen = "::1";
        bool started = c.kind == KVX_DESC_TELNET   ? kvxtest::startTelnetServer(server, "telnetd-v6")
                       : c.kind == KVX_DESC_RLOGIN ? kvxtest::startRloginServer(server, "rlogind-v6")
                                                   : kvxtest::startSshServer(ssh, {}, "sshd-v6");
        ASSERT_TRUE(started) << server.error;
        cfgSetString("Hosts", "H00", "kvx-v6only.test");
        cfgSetString("Hosts", c.portKey, std::to_string(server.port).c_str());
        const std::string known = dir + "/known_hosts";
        if (c.kind == KVX_DESC_SSH) {
            cfgSetString("Hosts", "SSHKnownHostsFile", known.c_str());
            cfgSetString("Hosts", "SSHKeyFile", ssh.clientKey.c_str());
            std::ofstream(known).close();
            headlessSetDialogPolicy([](PDlgForm& dialog) {
                return dialog.id == SSH_HOSTKEY_DIALOG_ID ? (int32_t)SSH_HOSTKEY_SAVE : (int32_t)PID_CANCEL;
            });
        }
        texts.clear();
        int slot = ChConnect("kvx-v6only.test", kvxtest::TEST_USER, c.kind, -1);
        ASSERT_GE(slot, 0) << (texts.empty() ? "" : texts[0]);
        ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find(c.prompt) != std::string::npos; }, 20000))
            << screenText(slot) << (texts.empty() ? "" : texts[0]);
        // The shell's own answer, and for SSH the address it saw the client at.
        ASSERT_TRUE(type(slot, "echo v6-$((40+2)) ${SSH_CLIENT%% *}:end\n"));
        const std::string want = c.kind == KVX_DESC_SSH ? "v6-42 ::1:end" : "v6-42 :end";
        EXPECT_TRUE(pumpUntil([&] { return screenText(slot).find(want) != std::string::npos; }, 20000))
            << screenText(slot);
        if (c.kind == KVX_DESC_SSH) {
            std::ifstream in(known);
            std::string line;
            std::getline(in, line);
            EXPECT_EQ(line.rfind("[kvx-v6only.test]:" + std::to_string(server.port) + " ", 0), 0u) << line;
        }
        sessClose(slot);
    }
    headlessSetBoxPolicy(nullptr);
}

// The window-size record is rlogin's: a telnet host would take its 12
// bytes as typed input (0x15, 21 rows, is the tty's kill-line character).
TEST_F(LoginSession, TelnetHostGetsNoWindowSizeRecordWhenTheGridChanges)
{
    kvxtest::TestServer server;
    ASSERT_TRUE(kvxtest::startTelnetServer(server)) << server.error;
    cfgSetString("Hosts", "H00", "127.0.0.1");
    cfgSetString("Hosts", "TelnetPort00", std::to_string(server.port).c_str());
    cfgSetString("Fonts", "DefWin01State", "10,10,570,346,12,24,80");

    int slot = ChConnect("127.0.0.1", kvxtest::TEST_USER, KVX_DESC_TELNET, -1);
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("# ") != std::string::npos; })) << screenText(slot);
    CuScreen* s = cuScreenAt(slot);
    s->lockedFontSize = 12;
    headlessResizeClient(s->wnd, 400, 300);
    ASSERT_EQ(s->Rows, 21);
    ASSERT_EQ(s->Cols, 57);
    ASSERT_TRUE(type(slot, "echo ok:$((40+2))\r"));
    EXPECT_TRUE(pumpUntil([&] { return screenText(slot).find("\nok:42") != std::string::npos; })) << screenText(slot);
}

// A telnet host that asks (inetutils telnetd does) learns the grid at once
// and again whenever it changes: the host's tty reports it.
TEST_F(LoginSession, TelnetHostLearnsTheGridAtOnceAndOnEveryChange)
{
    kvxtest::TestServer server;
    ASSERT_TRUE(kvxtest::startTelnetServer(server)) << server.error;
    cfgSetString("Hosts", "H00", "127.0.0.1");
    cfgSetString("Hosts", "TelnetPort00", std::to_string(server.port).c_str());
    cfgSetString("Fonts", "DefWin01State", "10,10,570,346,12,30,90");

    int slot = ChConnect("127.0.0.1", kvxtest::TEST_USER, KVX_DESC_TELNET, -1);
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("# ") != std::string::npos; })) << screenText(slot);
    CuScreen* s = cuScreenAt(slot);
    ASSERT_EQ(s->Rows, 30);
    ASSERT_EQ(s->Cols, 90);
    ASSERT_TRUE(type(slot, "echo size=$(stty size):one\r"));
    EXPECT_TRUE(pumpUntil([&] { return screenText(slot).find("size=30 90:one") != std::string::npos; })) << screenText(slot);

    s->lockedFontSize = 12;
    headlessResizeClient(s->wnd, 400, 300);
    ASSERT_EQ(s->Rows, 21);
    ASSERT_EQ(s->Cols, 57);
    ASSERT_TRUE(type(slot, "echo size=$(stty size):two\r"));
    EXPECT_TRUE(pumpUntil([&] { return screenText(slot).find("size=21 57:two") != std::string::npos; })) << screenText(slot);
}

// An SSH host's PTY follows the grid, from the login on.
TEST_F(LoginSession, SshPtyFollowsTheGrid)
{
    cfgSetString("Fonts", "DefWin01State", "10,10,570,346,12,30,90");
    kvxtest::SshServer server;
    int slot = sshSession(server);
    ASSERT_GE(slot, 0) << server.error;
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("$ ") != std::string::npos; })) << screenText(slot);
    ASSERT_TRUE(type(slot, "echo size=$(stty size):one\n"));
    EXPECT_TRUE(pumpUntil([&] { return screenText(slot).find("size=30 90:one") != std::string::npos; })) << screenText(slot);

    CuScreen* s = cuScreenAt(slot);
    s->lockedFontSize = 12;
    headlessResizeClient(s->wnd, 400, 300);
    ASSERT_EQ(s->Rows, 21);
    ASSERT_EQ(s->Cols, 57);
    ASSERT_TRUE(type(slot, "echo size=$(stty size):two\n"));
    EXPECT_TRUE(pumpUntil([&] { return screenText(slot).find("size=21 57:two") != std::string::npos; })) << screenText(slot);
}

// When the host ends the connection the window stays with what the host
// sent last and a line saying it closed; the next key closes the window.
TEST_F(LoginSession, ClosedSessionKeepsItsLastScreenUntilTheNextKey)
{
    kvxtest::TestServer server;
    ASSERT_TRUE(kvxtest::startTelnetServer(server)) << server.error;
    cfgSetString("Hosts", "H00", "127.0.0.1");
    cfgSetString("Hosts", "TelnetPort00", std::to_string(server.port).c_str());
    int slot = ChConnect("127.0.0.1", kvxtest::TEST_USER, KVX_DESC_TELNET, -1);
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("# ") != std::string::npos; })) << screenText(slot);
    PWnd wnd = cuScreenAt(slot)->wnd;
    ASSERT_TRUE(type(slot, "echo last-$((6*7))\r"));
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("\nlast-42") != std::string::npos; })) << screenText(slot);
    // exec: the login shell's logout script may clear the screen.
    ASSERT_TRUE(type(slot, "exec true\r"));
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("Connection closed by the host") != std::string::npos; }))
        << screenText(slot);
    std::string text = screenText(slot);
    EXPECT_NE(text.find("\nlast-42"), std::string::npos) << "[" << text << "]";
    EXPECT_LT(text.find("\nlast-42"), text.find("\nConnection closed by the host")) << text;
    EXPECT_TRUE(platIsWindow(wnd));
    EXPECT_TRUE(sessIsOpen(slot));
    // Nothing is sent any more; the key only closes the window.
    platPost(wnd, PM_CHAR, 'x', 1);
    EXPECT_TRUE(pumpUntil([&] { return !platIsWindow(wnd); }, 3000));
    EXPECT_FALSE(sessIsOpen(slot));
}

TEST_F(LoginSession, CloseOnExitClosesTheWindowWithTheConnection)
{
    kvxtest::TestServer server;
    ASSERT_TRUE(kvxtest::startTelnetServer(server)) << server.error;
    cfgSetString("Hosts", "H00", "127.0.0.1");
    cfgSetString("Hosts", "TelnetPort00", std::to_string(server.port).c_str());
    cfgSetString("Options", "CloseOnExit", "ON");
    int slot = ChConnect("127.0.0.1", kvxtest::TEST_USER, KVX_DESC_TELNET, -1);
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("# ") != std::string::npos; })) << screenText(slot);
    PWnd wnd = cuScreenAt(slot)->wnd;
    ASSERT_TRUE(type(slot, "exit\r"));
    EXPECT_TRUE(pumpUntil([&] { return !platIsWindow(wnd); }, 5000));
    EXPECT_FALSE(sessIsOpen(slot));
}

// Auto Exit ends the program once no session has a connection left, while
// the ended sessions' windows still show their screens.
TEST_F(LoginSession, AutoExitCountsASessionEndedWithItsConnection)
{
    static int frameCloses = 0;
    frameCloses = 0;
    PWnd frame = platCreateWindow(PWndCreate{PWndKind::Frame, 0, "Frame", {0, 0, 100, 100}, 0,
                                             [](PWnd, uint32_t msg, PWParam, PLParam) -> PResult {
                                                 if (msg == PM_CLOSE) ++frameCloses;
                                                 return 0;
                                             }});
    sessSetFrame(frame);
    kvxtest::TestServer server;
    ASSERT_TRUE(kvxtest::startTelnetServer(server)) << server.error;
    cfgSetString("Hosts", "H00", "127.0.0.1");
    cfgSetString("Hosts", "TelnetPort00", std::to_string(server.port).c_str());
    cfgSetString("Hosts", "H01", "localhost");
    cfgSetString("Hosts", "TelnetPort01", std::to_string(server.port).c_str());
    cfgSetString("Options", "AutoExit", "ON");
    int one = ChConnect("127.0.0.1", kvxtest::TEST_USER, KVX_DESC_TELNET, -1);
    int two = ChConnect("localhost", kvxtest::TEST_USER, KVX_DESC_TELNET, -1);
    ASSERT_GE(one, 0);
    ASSERT_GE(two, 0);
    for (int slot : {one, two})
        ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("# ") != std::string::npos; })) << screenText(slot);
    ASSERT_TRUE(type(one, "exit\r"));
    ASSERT_TRUE(pumpUntil([&] { return sessAt(one)->hostEnded != 0; }));
    platPump(50);
    EXPECT_EQ(frameCloses, 0) << "another session is still connected";
    ASSERT_TRUE(type(two, "exit\r"));
    EXPECT_TRUE(pumpUntil([&] { return frameCloses == 1; }, 5000));
    EXPECT_TRUE(platIsWindow(cuScreenAt(one)->wnd));
    sessSetFrame(0);
}

// Lines that scroll off the top of a character-mode screen are kept:
// Shift+Page Up and the wheel show them, host output and typed keys bring
// the live screen back.
TEST_F(LoginSession, ScrollbackShowsLinesThatScrolledOff)
{
    kvxtest::TestServer server;
    ASSERT_TRUE(kvxtest::startTelnetServer(server)) << server.error;
    cfgSetString("Hosts", "H00", "127.0.0.1");
    cfgSetString("Hosts", "TelnetPort00", std::to_string(server.port).c_str());
    int slot = ChConnect("127.0.0.1", kvxtest::TEST_USER, KVX_DESC_TELNET, -1);
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("# ") != std::string::npos; })) << screenText(slot);
    CuScreen* s = cuScreenAt(slot);
    ASSERT_TRUE(type(slot, "seq -f line%03g 1 80\r"));
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("line080") != std::string::npos; })) << screenText(slot);
    platPump(100);
    std::string live = screenText(slot);
    EXPECT_EQ(live.find("line001"), std::string::npos);

    headlessSetKeyState(PVK_SHIFT, PKS_DOWN);
    for (int i = 0; i < 6 && screenText(slot).find("line001") == std::string::npos; ++i)
        platSend(s->wnd, PM_KEYDOWN, PVK_PRIOR, 1);
    headlessSetKeyState(PVK_SHIFT, 0);
    std::string back = screenText(slot);
    size_t one = back.find("\nline001");
    ASSERT_NE(one, std::string::npos) << back;
    EXPECT_EQ(back.find("\nline002"), one + (size_t)s->Cols + 1) << "the kept lines follow each other";
    EXPECT_GT(s->historyView, 0);

    // The scroll bar shows where the view is: the live screen at the
    // bottom of the kept lines; dragging it to the top shows the oldest.
    int max = 0, pos = 0, page = 0;
    ASSERT_EQ(headlessScrollBar(s->wnd, &max, &pos, &page), 0);
    EXPECT_EQ(max, cuHistoryCount(s));
    EXPECT_EQ(pos, max - s->historyView);
    EXPECT_EQ(page, s->Rows);
    platSend(s->wnd, PM_VSCROLL, PSB_THUMB, 0);
    EXPECT_EQ(s->historyView, cuHistoryCount(s));
    platSend(s->wnd, PM_VSCROLL, PSB_PAGEDOWN, 0);
    EXPECT_EQ(s->historyView, cuHistoryCount(s) - (s->Rows - 1));
    ASSERT_EQ(headlessScrollBar(s->wnd, &max, &pos, &page), 0);
    EXPECT_EQ(pos, s->Rows - 1);

    // The wheel turned towards the user: three lines a notch nearer.
    int view = s->historyView;
    platSend(s->wnd, PM_MOUSEWHEEL, (PWParam)((uint32_t)(uint16_t)-120 << 16), 0);
    EXPECT_EQ(s->historyView, view - 3);

    // Host output brings the live screen back.
    ASSERT_TRUE(type(slot, "sleep 0.5; echo LATE-$((40+2))\r"));
    EXPECT_GT(s->historyView, 0);
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("\nLATE-42") != std::string::npos; })) << screenText(slot);
    EXPECT_EQ(s->historyView, 0);

    // So does a typed key.
    headlessSetKeyState(PVK_SHIFT, PKS_DOWN);
    platSend(s->wnd, PM_KEYDOWN, PVK_PRIOR, 1);
    headlessSetKeyState(PVK_SHIFT, 0);
    EXPECT_GT(s->historyView, 0);
    platSend(s->wnd, PM_CHAR, 'x', 1);
    EXPECT_EQ(s->historyView, 0);
    EXPECT_NE(screenText(slot).find("\nLATE-42"), std::string::npos);
}

TEST_F(LoginSession, ScrollbackLinesZeroKeepsNothing)
{
    cfgSetString("Options", "ScrollbackLines", "0");
    uiReadOptions();
    kvxtest::TestServer server;
    ASSERT_TRUE(kvxtest::startTelnetServer(server)) << server.error;
    cfgSetString("Hosts", "H00", "127.0.0.1");
    cfgSetString("Hosts", "TelnetPort00", std::to_string(server.port).c_str());
    int slot = ChConnect("127.0.0.1", kvxtest::TEST_USER, KVX_DESC_TELNET, -1);
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("# ") != std::string::npos; })) << screenText(slot);
    ASSERT_TRUE(type(slot, "seq -f line%03g 1 80\r"));
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("line080") != std::string::npos; })) << screenText(slot);
    CuScreen* s = cuScreenAt(slot);
    EXPECT_EQ(cuHistoryCount(s), 0);
    headlessSetKeyState(PVK_SHIFT, PKS_DOWN);
    platSend(s->wnd, PM_KEYDOWN, PVK_PRIOR, 1);
    headlessSetKeyState(PVK_SHIFT, 0);
    EXPECT_EQ(s->historyView, 0);
    cfgSetString("Options", "ScrollbackLines", nullptr);
    uiReadOptions();
}

// The rlogin handshake names the user the host logs in; a user id as long
// as the system allows reaches the host whole.
TEST_F(LoginSession, RloginLogsTheWholeLongUserIdIn)
{
    std::string error;
    ASSERT_TRUE(kvxtest::ensureTestAccount(&error, kvxtest::TEST_LONG_USER)) << error;
    kvxtest::TestServer server;
    ASSERT_TRUE(kvxtest::startRloginServer(server)) << server.error;
    cfgSetString("Hosts", "H00", "127.0.0.1");
    cfgSetString("Hosts", "RloginPort00", std::to_string(server.port).c_str());

    int slot = ChConnect("127.0.0.1", kvxtest::TEST_LONG_USER, KVX_DESC_RLOGIN, -1);
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("$ ") != std::string::npos; })) << screenText(slot);
    ASSERT_TRUE(type(slot, "echo user=$(id -un):end\n"));
    EXPECT_TRUE(pumpUntil([&] {
        return screenText(slot).find(std::string("user=") + kvxtest::TEST_LONG_USER + ":end") != std::string::npos;
    })) << screenText(slot);
}

TEST_F(LoginSession, SshShellOutputReachesTheScreenAndExitEndsIt)
{
    kvxtest::SshServer server;
    int slot = sshSession(server);
    ASSERT_GE(slot, 0) << server.error;
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("$ ") != std::string::npos; })) << screenText(slot);
    ASSERT_TRUE(type(slot, "echo TERM=$TERM:end\n"));
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("TERM=korvex:end") != std::string::npos; }))
        << screenText(slot);

    // The end of the channel posts FD_CLOSE, and the session table ends
    // the session on it.
    ASSERT_TRUE(type(slot, "exit\n"));
    ASSERT_TRUE(pumpUntil([&] { return !sessIsOpen(slot) || sessAt(slot)->hostIO->closePosted != 0; }))
        << screenText(slot);
}

// The host knows the terminal type the session announces (the entry that
// scripts/setup.sh installs from tools/terminfo): vi draws its screen and
// takes its commands.
TEST_F(LoginSession, ViWorksOnTheKorvexTerminal)
{
    kvxtest::TestServer server;
    ASSERT_TRUE(kvxtest::startTelnetServer(server)) << server.error;
    cfgSetString("Hosts", "H00", "127.0.0.1");
    cfgSetString("Hosts", "TelnetPort00", std::to_string(server.port).c_str());
    std::string file = dir + "/three.txt";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("line one\nline two\nline three\n", f);
    std::fclose(f);

    int slot = ChConnect("127.0.0.1", kvxtest::TEST_USER, KVX_DESC_TELNET, -1);
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("# ") != std::string::npos; })) << screenText(slot);
    ASSERT_TRUE(type(slot, "infocmp >/dev/null && echo TERM-$TERM-known\r"));
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("TERM-korvex-known") != std::string::npos; }))
        << "the host has no terminfo entry for korvex (scripts/setup.sh installs it)\n" << screenText(slot);
    ASSERT_TRUE(type(slot, "vi " + file + "\r"));
    ASSERT_TRUE(pumpUntil([&] {
        std::string text = screenText(slot);
        return text.find("\n~ ") != std::string::npos && text.find("line three") != std::string::npos;
    })) << screenText(slot);
    ASSERT_TRUE(type(slot, "jddZZ"));
    ASSERT_TRUE(pumpUntil([&] { return kvxtest::runCommand("grep -c line '" + file + "' | grep -qx 2") == 0; }))
        << screenText(slot);
    // vi's leaving flushes what was typed meanwhile: wait for the prompt.
    ASSERT_TRUE(pumpUntil([&] {
        const CuScreen* s = cuScreenAt(slot);
        return s->chars[s->curRow * s->Cols] == '#' && s->curCol == 2;
    })) << screenText(slot);
    ASSERT_TRUE(type(slot, "clear; cat " + file + "\r"));
    EXPECT_TRUE(pumpUntil([&] { return screenText(slot).rfind("line one", 0) == 0; })) << screenText(slot);
    EXPECT_EQ(screenText(slot).substr(81, 10), "line three") << screenText(slot);
}

// SSH carries no urgent data of its own: urgent data that reaches the
// socket anyway is not the session's business, and the session goes on.
TEST_F(LoginSession, SshSessionIsDeafToUrgentData)
{
    kvxtest::SshServer server;
    ASSERT_TRUE(kvxtest::startSshServer(server, {})) << server.error;
    Relay relay(server.port);
    ASSERT_GT(relay.port, 0);
    const std::string trace = dir + "/trace.log";
    ASSERT_EQ(logOpen(trace.c_str(), 0), 0);
    int slot = sshSession(server, relay.port);
    ASSERT_GE(slot, 0) << server.error;
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("$ ") != std::string::npos; })) << screenText(slot);
    int sock = korvexSocket(sessAt(slot)->hostIO);
    ASSERT_TRUE(relay.sendUrgent());
    // Once it has arrived, the session gets a few passes of the loop to see
    // it before anything reads past it.
    pollfd urgent{sock, POLLPRI, 0};
    ASSERT_EQ(poll(&urgent, 1, 10000), 1);
    for (int i = 0; i < 20; ++i) platPump(0);
    ASSERT_TRUE(type(slot, "echo after:$((40+2))\n"));
    EXPECT_TRUE(pumpUntil([&] { return screenText(slot).find("after:42") != std::string::npos; }))
        << screenText(slot);
    logClose();
    const std::vector<uint8_t> bytes = kvxtest::readFile(trace);
    EXPECT_EQ(traceEvents(std::string(bytes.begin(), bytes.end()), sock, FD_OOB), 0);
}

// A paste larger than the connection takes while the link does not carry it:
// the SSH channel keeps what would block and sends it when the connection
// can take more, the keys behind it wait, and the host's file gets every
// byte.
TEST_F(LoginSession, SshPasteThatBlocksArrivesWhole)
{
    kvxtest::SshServer server;
    ASSERT_TRUE(kvxtest::startSshServer(server, {})) << server.error;
    // A link that takes little: the paste cannot all sit in buffers.
    Relay link(server.port, 16 * 1024);
    int slot = sshSession(server, link.port);
    ASSERT_GE(slot, 0) << server.error;
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("$ ") != std::string::npos; })) << screenText(slot);
    std::string home;
    kvxtest::runCommand(std::string("getent passwd ") + kvxtest::TEST_USER + " | cut -d: -f6 | tr -d '\\n'", &home);
    ASSERT_FALSE(home.empty());
    const std::string file = home + "/paste.txt";
    std::remove(file.c_str());
    ASSERT_TRUE(type(slot, "cat > ~/paste.txt\n"));
    ASSERT_TRUE(pumpUntil([&] { return kvxtest::runCommand("test -e '" + file + "'") == 0; }));

    std::string pasted, expected;
    for (int i = 0; pasted.size() < 320 * 1024; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "%06d %.*s", i, 40 + i % 30,
                      "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-=+,.");
        pasted += std::string(line) + "\r";
        expected += std::string(line) + "\n";
    }
    CuScreen* scr = cuScreenAt(slot);
    KORVEX* d = sessAt(slot)->hostIO;
    // Buffers of a slow link rather than loopback's megabytes.
    int small = 64 * 1024;
    ASSERT_EQ(setsockopt(korvexSocket(d), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    bool blocked = false;
    {
        link.held = true;
        scr->paste.reset(new uint8_t[pasted.size()]);
        std::memcpy(scr->paste.get(), pasted.data(), pasted.size());
        scr->pasteLen = (int32_t)pasted.size();
        platPost(scr->wnd, PM_PROCESS_KEYS, 0, 0);
        ASSERT_TRUE(pumpUntil([&] { return !sessIsOpen(slot) || korvexKept(d) > 0 || scr->pasteLen == 0; }))
            << "the writes neither blocked nor finished";
        ASSERT_TRUE(sessIsOpen(slot)) << "the paste closed the session";
        blocked = korvexKept(d) > 0;
        link.held = false;
    }
    ASSERT_TRUE(pumpUntil(
        [&] {
            return !sessIsOpen(slot) || (scr->pasteLen == 0 && scr->keyRead == scr->keyWrite && korvexKept(d) == 0);
        },
        120000));
    ASSERT_TRUE(sessIsOpen(slot)) << "the paste closed the session";

    // End cat; the shell runs the next command once it has gone.
    ASSERT_TRUE(type(slot, "\x04"));
    ASSERT_TRUE(type(slot, "echo end:$((6*7))\n"));
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("end:42") != std::string::npos; })) << screenText(slot);
    const std::vector<uint8_t> got = kvxtest::readFile(file);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(std::string(got.begin(), got.end()) == expected) << "the file differs from what was pasted";
    EXPECT_TRUE(blocked) << "the paste never had to wait: make it larger";
}

// libssh2 reads all the socket holds and hands out what fits the buffer,
// so the rest of a burst waits inside it with the socket quiet: it must
// still reach the screen without the host sending more.
TEST_F(LoginSession, SshBurstLargerThanOneReadArrivesWhole)
{
    kvxtest::SshServer server;
    int slot = sshSession(server);
    ASSERT_GE(slot, 0) << server.error;
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("$ ") != std::string::npos; })) << screenText(slot);
    ASSERT_TRUE(type(slot, "seq -w 1 40000 | tr -d '\\n'; echo; echo burst:$((40 * 1000)):end\n"));
    // Not pumping meanwhile lets the whole burst reach the socket before
    // the first read.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(pumpUntil([&] { return screenText(slot).find("burst:40000:end") != std::string::npos; }))
        << screenText(slot);
}

// A host streaming output is painted at most every CU_STREAM_PAINT_MS, not
// once a read, and what came last is painted within that time even when
// nothing follows it (here a full read, after which the session reads
// again and finds nothing).
TEST_F(LoginSession, StreamedOutputIsPaintedAtItsPaceAndItsLastReadAtOnce)
{
    constexpr int kReads = 64;
    std::atomic<bool> tailSent{false};
    OwnHost host([&](int fd, std::atomic<bool>& stop) {
        const char* hello = "stream host\r\n";
        send(fd, hello, std::strlen(hello), MSG_NOSIGNAL);
        char go = 0;
        while (!stop && recv(fd, &go, 1, 0) == 1 && go != 'g') {
        }
        std::string flood;
        for (int i = 0; flood.size() < (size_t)kReads * CH_HOSTREAD_MAX; ++i) {
            char line[80];
            std::snprintf(line, sizeof line, "stream line %06d ..............................\r\n", i);
            flood += line;
        }
        flood += "END-42\r\n";
        if (send(fd, flood.data(), flood.size(), MSG_NOSIGNAL) != (ssize_t)flood.size()) return;
        while (!stop && recv(fd, &go, 1, 0) == 1 && go != 't') {
        }
        // Exactly one full read, and nothing after it.
        std::string tail(CH_HOSTREAD_MAX, '.');
        const std::string last = "\r\nTAIL-42";
        tail.replace(tail.size() - last.size(), last.size(), last);
        tailSent = send(fd, tail.data(), tail.size(), MSG_NOSIGNAL) == (ssize_t)tail.size();
        while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    ASSERT_GT(host.port, 0);
    cfgSetString("Hosts", "H00", "127.0.0.1");
    cfgSetString("Hosts", "TelnetPort00", std::to_string(host.port).c_str());
    int slot = ChConnect("127.0.0.1", kvxtest::TEST_USER, KVX_DESC_TELNET, -1);
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("stream host") != std::string::npos; })) << screenText(slot);
    auto drawn = [](const char* text) {
        int n = 0;
        for (const HeadlessDraw& d : headlessDrawing())
            n += d.kind == HeadlessDraw::Text && d.text.find(text) != std::string::npos;
        return n;
    };
    auto rowsDrawn = [] {
        int n = 0;
        for (const HeadlessDraw& d : headlessDrawing()) n += d.kind == HeadlessDraw::Text;
        return n;
    };

    headlessClearDrawing();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(type(slot, "g"));
    ASSERT_TRUE(pumpUntil([&] { return drawn("END-42") > 0; })) << screenText(slot);
    const long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count();
    const int rows = cuScreenAt(slot)->Rows;
    const int paints = rowsDrawn() / rows;   // each paint of a scrolled screen draws every row
    EXPECT_LE(paints, ms / (long)CU_STREAM_PAINT_MS + 3) << kReads << " reads in " << ms << " ms";

    headlessClearDrawing();
    ASSERT_TRUE(type(slot, "t"));
    ASSERT_TRUE(pumpUntil([&] { return tailSent && screenText(slot).find("TAIL-42") != std::string::npos; }))
        << screenText(slot);
    EXPECT_TRUE(pumpUntil([&] { return drawn("TAIL-42") > 0; }, 2000)) << "the last full read was never painted";
}

// A host that stops reading and keeps asking for the cursor position holds
// only its own session: the replies wait in its channel until the queue's
// limit ends the connection, with a message naming the host, while another
// session answers its host's cursor reports at once throughout.
TEST_F(LoginSession, HostThatStopsReadingHoldsOnlyItsOwnSession)
{
    // Reads nothing for five seconds (a workstation that waited for it
    // would be held that long), then drains what it was sent.
    OwnHost stalled(
        [&](int fd, std::atomic<bool>& stop) {
            const char* hello = "stalled host\r\n";
            send(fd, hello, std::strlen(hello), MSG_NOSIGNAL);
            std::string queries;
            for (int i = 0; i < 4096; ++i) queries += "\x1b[6n";
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            for (size_t total = 0; !stop && total < 4 * 1024 * 1024 && std::chrono::steady_clock::now() < until;) {
                pollfd p{fd, POLLOUT, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                ssize_t n = send(fd, queries.data(), queries.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n <= 0 && errno != EAGAIN) break;
                if (n > 0) total += (size_t)n;
            }
            while (!stop && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            char buf[65536];
            while (!stop && recv(fd, buf, sizeof buf, 0) > 0) {
            }
        },
        4096);
    // Asks for the cursor position every 20 ms and times each answer.
    std::atomic<int> answered{0};
    std::atomic<long> slowestMs{0};
    OwnHost lively([&](int fd, std::atomic<bool>& stop) {
        const char* hello = "lively host\r\n";
        send(fd, hello, std::strlen(hello), MSG_NOSIGNAL);
        while (!stop) {
            const auto asked = std::chrono::steady_clock::now();
            if (send(fd, "\x1b[6n", 4, MSG_NOSIGNAL) != 4) return;
            for (bool got = false; !got && !stop;) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                char buf[256];
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0) return;
                got = std::memchr(buf, 'R', (size_t)n) != nullptr;
            }
            long ms = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  asked)
                          .count();
            if (ms > slowestMs) slowestMs = ms;
            ++answered;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    ASSERT_GT(stalled.port, 0);
    ASSERT_GT(lively.port, 0);
    cfgSetString("Hosts", "H00", "127.0.0.1");
    cfgSetString("Hosts", "TelnetPort00", std::to_string(stalled.port).c_str());
    int a = ChConnect("127.0.0.1", kvxtest::TEST_USER, KVX_DESC_TELNET, -1);
    ASSERT_GE(a, 0);
    ASSERT_TRUE(pumpUntil([&] { return screenText(a).find("stalled host") != std::string::npos; })) << screenText(a);
    cfgSetString("Hosts", "TelnetPort00", std::to_string(lively.port).c_str());
    int b = ChConnect("127.0.0.1", kvxtest::TEST_USER, KVX_DESC_TELNET, -1);
    ASSERT_GE(b, 0);
    ASSERT_TRUE(pumpUntil([&] { return answered > 5; }, 10000)) << "the lively host gets no answers";

    const std::string ended = "Connection of session " + std::to_string(a + 1) +
                              " ended: the host 127.0.0.1 stopped reading";
    EXPECT_TRUE(pumpUntil([&] { return screenText(a).find(ended) != std::string::npos; }, 20000)) << screenText(a);
    const int before = answered;
    // The other session still answers afterwards.
    EXPECT_TRUE(pumpUntil([&] { return answered > before + 10; }, 10000));
    EXPECT_TRUE(sessIsOpen(b));
    EXPECT_LT(slowestMs.load(), 100) << "the other session was held";
    EXPECT_TRUE(headlessBoxes().empty());
}

} // namespace
