// Telnet and rlogin logins against real daemons on 127.0.0.1: inetutils
// telnetd and Debian's in.rlogind, each behind the test inetd.
#include "login_driver.h"

#include "net/rlogin.h"
#include "net/telnet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace logintest;

namespace {

void hostInList(const char* portKey, int port)
{
    cfgSetString("Hosts", "H00", "127.0.0.1");
    cfgSetString("Hosts", portKey, std::to_string(port).c_str());
}

int localPort(int socket)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(socket, (sockaddr*)&a, &len) != 0) return -1;
    return ntohs(a.sin_port);
}

// A bare listener standing in for a host, to see the exact bytes sent.
struct Listener {
    int fd = -1;
    int port = 0;
    Listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, (sockaddr*)&a, sizeof a) == 0 && listen(fd, 4) == 0 && getsockname(fd, (sockaddr*)&a, &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
};

std::string readSome(int fd, size_t want)
{
    std::string got;
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[256];
    while (got.size() < want) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    return got;
}

} // namespace

TEST(TelnetHost, LoginNegotiatesTerminalTypeAndShowsTheShell)
{
    LoginEnv env("login-telnet");
    kvxtest::TestServer server;
    ASSERT_TRUE(kvxtest::startTelnetServer(server)) << server.error;
    hostInList("TelnetPort00", server.port);

    int s = comHostLogin("127.0.0.1", kvxtest::TEST_USER, KVX_DESC_TELNET, env.host.wnd, nullptr);
    ASSERT_GE(s, 0) << boxTexts();
    env.host.d = comNewDescriptor(KVX_DESC_TELNET, s);
    ASSERT_NE(env.host.d, nullptr);

    // telnetd sets TERM from the terminal type it was given.
    ASSERT_TRUE(runShell(env.host, "echo TERM=$TERM:end\r\n", "TERM=korvex:end")) << env.host.received;
    EXPECT_EQ(env.host.received.find('\xff'), std::string::npos) << "telnet commands reached the screen";
    // No handshake, window-size record or byte dropping on telnet.
    EXPECT_EQ(env.screen.winSizeActive, 1);
    EXPECT_EQ(env.screen.loginSent, 1);
    EXPECT_EQ(env.screen.nulSwallowed, 1);
    EXPECT_EQ(env.screen.writable, 1);
    EXPECT_TRUE(headlessBoxes().empty()) << boxTexts();
}

TEST(TelnetHost, UnknownHostGivesMinus2WithTheHostInTheMessage)
{
    LoginEnv env("login-telnet-noaddr");
    int s = comHostLogin("no-such-host.invalid", "u", KVX_DESC_TELNET, env.host.wnd, nullptr);
    EXPECT_EQ(s, -2);
    ASSERT_EQ(headlessBoxes().size(), 1u);
    EXPECT_EQ(headlessBoxes()[0].text, "Cannot connect to no-such-host.invalid port 23: host not found") << boxTexts();
}

// Hosts as users type them: a port after a colon, IPv6 addresses in
// brackets.
TEST(HostNames, PortAfterTheNameAndAddressesInBrackets)
{
    const struct {
        const char* text;
        int rc;
        const char* name;
        int port;
    } cases[] = {
        {"zhost", 0, "zhost", 0},
        {"127.0.0.1:2323", 0, "127.0.0.1", 2323},
        {"[::1]:2222", 0, "::1", 2222},
        {"[fe80::1]", 0, "fe80::1", 0},
        {"fe80::1", 0, "fe80::1", 0},
        {"host:", -1, "", 0},
        {"host:0", -1, "", 0},
        {"host:65536", -1, "", 0},
        {"host:23x", -1, "", 0},
        {":23", -1, "", 0},
        {"[]:23", -1, "", 0},
        {"[::1", -1, "", 0},
        {"[::1]x", -1, "", 0},
    };
    for (const auto& c : cases) {
        char name[64];
        int port = -5;
        EXPECT_EQ(loginSplitHost(c.text, name, (int)sizeof name, &port), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_STREQ(name, c.name) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
    char small[4];
    EXPECT_EQ(loginSplitHost("longname:23", small, (int)sizeof small, nullptr), -1);
}

TEST(RloginHost, LoginSendsHandshakeAndWindowSize)
{
    LoginEnv env("login-rlogin");
    kvxtest::TestServer server;
    ASSERT_TRUE(kvxtest::startRloginServer(server)) << server.error;
    hostInList("RloginPort00", server.port);

    int s = comHostLogin("127.0.0.1", kvxtest::TEST_USER, KVX_DESC_RLOGIN, env.host.wnd, nullptr);
    ASSERT_GE(s, 0) << boxTexts();
    int port = localPort(s);
    EXPECT_GE(port, RLOGIN_PORT_FIRST);
    EXPECT_LE(port, RLOGIN_PORT_LAST);
    env.host.d = comNewDescriptor(KVX_DESC_RLOGIN, s);
    env.host.loginAtWrite = true;
    env.host.rows = 30;
    env.host.cols = 100;

    // in.rlogind asks for the window size with urgent 0x80 once it has
    // taken the handshake; the .rhosts entry lets the user in.
    ASSERT_TRUE(pumpUntil([&] { return env.host.windowRequests > 0; })) << env.host.received;
    EXPECT_EQ(env.host.loginResult, 1);
    ASSERT_TRUE(runShell(env.host, "echo TERM=$TERM; echo user=$(id -un); echo size=$(stty size):end\n",
                         "size=30 100:end"))
        << env.host.received;
    EXPECT_NE(env.host.received.find("TERM=korvex\r\n"), std::string::npos) << env.host.received;
    EXPECT_NE(env.host.received.find(std::string("user=") + kvxtest::TEST_USER), std::string::npos);
}

TEST(RloginHost, PortSearchWrapsAndHandshakeBytesAreExact)
{
    LoginEnv env("login-rlogin-bytes");
    Listener host;
    ASSERT_GT(host.port, 0);
    hostInList("RloginPort00", host.port);
    cfgSetString("Hosts", "Port", "1023");

    int s = comHostLogin("127.0.0.1", "no-id", KVX_DESC_RLOGINPLUS, env.host.wnd, nullptr);
    ASSERT_GE(s, 0) << boxTexts();
    EXPECT_EQ(env.screen.winSizeCountdown, 3);
    EXPECT_EQ(env.screen.loginSent, 0);
    EXPECT_EQ(localPort(s), 1023);
    char next[16];
    cfgGetString("Hosts", "Port", "", next, sizeof next);
    EXPECT_STREQ(next, "512");

    env.host.d = comNewDescriptor(KVX_DESC_RLOGIN, s);
    env.host.userId = "no-id";
    env.host.loginAtWrite = true;
    ASSERT_TRUE(pumpUntil([&] { return env.host.loginResult != -100; }));
    EXPECT_EQ(env.host.loginResult, 1);
    int peer = accept(host.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    const std::string handshake("\0\0\0korvex/38400\0", 16);
    EXPECT_EQ(readSome(peer, handshake.size()), handshake);

    EXPECT_EQ(korvexResize(env.host.d, 24, 80), 1);
    const std::string record("\xff\xffss\x00\x18\x00\x50\x00\xc0\x02\x80", 12);
    EXPECT_EQ(readSome(peer, record.size()), record);
    close(peer);
}

// A handshake that cannot be written closes the socket; the descriptor
// must not close that number again later, when it may be another
// connection's.
TEST(RloginHost, FailedHandshakeForgetsTheClosedSocket)
{
    LoginEnv env("login-rlogin-reset");
    Listener host;
    hostInList("RloginPort00", host.port);
    int s = comHostLogin("127.0.0.1", "u", KVX_DESC_RLOGIN, env.host.wnd, nullptr);
    ASSERT_GE(s, 0) << boxTexts();
    int peer = accept(host.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    linger reset{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(peer);
    pollfd p{s, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "the reset did not arrive";

    KORVEX* d = comNewDescriptor(KVX_DESC_RLOGIN, s);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(korvexLogin(d, "u"), 0);
    ASSERT_EQ(headlessBoxes().size(), 1u);
    EXPECT_EQ(headlessBoxes()[0].text.rfind("Error writing rlogin handshake info", 0), 0u) << boxTexts();

    // The next connection gets the freed number.
    int other = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(other, 0);
    if (other != s) {
        ASSERT_EQ(dup2(other, s), s);
        close(other);
        other = s;
    }
    korvexClose(d);
    destroy(d);
    EXPECT_NE(fcntl(other, F_GETFD), -1) << "the closed descriptor closed another connection's socket";
    close(other);
}

TEST(RloginHost, NextLoginStartsAfterTheRememberedPort)
{
    LoginEnv env("login-rlogin-port");
    Listener host;
    hostInList("RloginPort00", host.port);
    // A port of its own per run: closed connections keep theirs a while.
    int start = 600 + getpid() % 300;
    cfgSetString("Hosts", "Port", std::to_string(start).c_str());
    int first = comHostLogin("127.0.0.1", "u", KVX_DESC_RLOGIN, env.host.wnd, nullptr);
    ASSERT_GE(first, 0);
    int second = comHostLogin("127.0.0.1", "u", KVX_DESC_RLOGIN, env.host.wnd, nullptr);
    ASSERT_GE(second, 0);
    EXPECT_EQ(localPort(first), start);
    EXPECT_EQ(localPort(second), start + 1);
    comClose(first);
    comClose(second);
}

TEST(RloginRecords, HandshakeCarriesTheUserTwice)
{
    uint8_t out[RLOGIN_HANDSHAKE_MAX];
    int n = rloginHandshake("anna", out, sizeof out);
    ASSERT_EQ(n, 2 * 4 + 4 + 12);
    EXPECT_EQ(std::string((char*)out, (size_t)n), std::string("\0anna\0anna\0korvex/38400\0", 24));
    EXPECT_EQ(rloginHandshake("anna", out, 10), -1);
}

// A data byte 0xFF typed on telnet must reach the shell as itself: the
// wire carries it doubled (IAC IAC), else telnetd takes it and the byte
// after it for a command. rlogin has no such escape: the byte goes once.
struct ByteFFCase {
    const char* name;
    int protocol;
};

class ByteFF : public testing::TestWithParam<ByteFFCase> {};

TEST_P(ByteFF, ReachesTheShellAsOneByte)
{
    const ByteFFCase& c = GetParam();
    LoginEnv env(std::string("login-ff-") + c.name);
    kvxtest::TestServer server;
    const bool telnet = c.protocol == KVX_DESC_TELNET;
    ASSERT_TRUE(telnet ? kvxtest::startTelnetServer(server) : kvxtest::startRloginServer(server)) << server.error;
    hostInList(telnet ? "TelnetPort00" : "RloginPort00", server.port);
    int s = comHostLogin("127.0.0.1", kvxtest::TEST_USER, c.protocol, env.host.wnd, nullptr);
    ASSERT_GE(s, 0) << boxTexts();
    env.host.d = comNewDescriptor(c.protocol, s);
    env.host.loginAtWrite = !telnet;
    if (!telnet) ASSERT_TRUE(pumpUntil([&] { return env.host.windowRequests > 0; })) << env.host.received;
    // Markers the echo of the typed command does not contain, so each wait
    // ends on the shell's output, not on the terminal's echo.
    ASSERT_TRUE(runShell(env.host, "echo RE''ADY\r", "READY\r\n")) << env.host.received;
    // The shell reads seven bytes from a raw terminal (no erase character,
    // all eight bits) and shows them in hexadecimal.
    ASSERT_TRUE(runShell(env.host,
                         "stty raw -echo -istrip; echo RA''W; head -c 7 | od -An -tx1 | tr -s ' ' | sed 's/^/got:/;s/$/:end/';"
                         " stty sane\r",
                         "RAW"))
        << env.host.received;
    const size_t from = env.host.received.size();
    ASSERT_TRUE(sendText(env.host, "a\xff" "b\xff\xff" "cz"));
    ASSERT_TRUE(pumpUntil([&] { return env.host.received.find(":end", from) != std::string::npos; }, 10000))
        << env.host.received.substr(from);
    EXPECT_NE(env.host.received.find("got: 61 ff 62 ff ff 63 7a:end", from), std::string::npos)
        << env.host.received.substr(from);
}

INSTANTIATE_TEST_SUITE_P(Protocols, ByteFF,
                         testing::Values(ByteFFCase{"telnet", KVX_DESC_TELNET}, ByteFFCase{"rlogin", KVX_DESC_RLOGIN}),
                         [](const testing::TestParamInfo<ByteFFCase>& i) { return std::string(i.param.name); });

TEST(TelnetEscape, DoublesEachFFAndStopsWhereThePairWouldNotFit)
{
    const uint8_t in[] = {'a', 0xFF, 'b', 0xFF};
    uint8_t out[8];
    int used = 0;
    ASSERT_EQ(telnetEscape(in, 4, out, 8, &used), 6);
    EXPECT_EQ(used, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), std::string("a\xff\xff" "b\xff\xff"));
    // Room for "a" and half a pair: the 0xFF waits for the next piece.
    ASSERT_EQ(telnetEscape(in, 4, out, 2, &used), 1);
    EXPECT_EQ(used, 1);
}
