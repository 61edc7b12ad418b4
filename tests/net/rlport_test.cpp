// korvex-rlport and its use: the range it accepts, the socket it hands
// over, and a normal user's rlogin through it to the real in.rlogind.
#include "net/rlogin.h"
#include "net/rlport.h"
#include "support/kvxtest.h"
#include "support/servers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

std::string helperPath() { return kvxtest::binaryPath("bin/korvex-rlport"); }

int bindTo(int fd, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons((uint16_t)port);
    return bind(fd, (const sockaddr*)&a, sizeof a);
}

int portOf(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    return getsockname(fd, (sockaddr*)&a, &len) == 0 ? ntohs(a.sin_port) : -1;
}

// Two neighbouring reserved ports that are free now, held by the caller.
// Two adjacent free reserved ports from `from` on, held until released.
// Tests that run side by side start at different ports, so that one
// cannot take the pair another has just released for its helper.
struct HeldPair {
    int first = 0;
    int fds[2] = {-1, -1};
    explicit HeldPair(int from = 900)
    {
        for (int p = from; p < RLOGIN_PORT_LAST && !first; ++p) {
            fds[0] = socket(AF_INET, SOCK_STREAM, 0);
            fds[1] = socket(AF_INET, SOCK_STREAM, 0);
            if (bindTo(fds[0], p) == 0 && bindTo(fds[1], p + 1) == 0) {
                first = p;
            } else {
                close(fds[0]);
                close(fds[1]);
            }
        }
    }
    void release()
    {
        for (int& fd : fds)
            if (fd >= 0) close(fd), fd = -1;
    }
    ~HeldPair() { release(); }
};

struct RangeCase {
    const char* args;
    int status;
};
// The helper binds nothing outside rlogin's range and needs its caller's
// socket pair on standard input.
const RangeCase kRangeCases[] = {
    {"511 600", 2},   {"600 1024", 2}, {"700 600", 2}, {"600", 2},
    {"600 700 800", 2}, {"6x0 700", 2}, {"-600 700", 2},
    {"600 700", 2},   // standard input is not a socket
    {"600 700 4", 2}, {"600 700 6 6", 2},
    {"600 700 6", 2},   // IPv6, standard input not a socket
};

TEST(RlportHelper, RefusesPortsOutsideTheRangeAndACallerThatIsNoSocket)
{
    ASSERT_TRUE(std::filesystem::exists(helperPath())) << helperPath();
    for (const RangeCase& c : kRangeCases) {
        std::string out;
        int status = kvxtest::runCommand(helperPath() + " " + c.args + " </dev/null 2>&1", &out);
        EXPECT_EQ(status, c.status) << c.args << ": " << out;
    }
}

TEST(RlportHelper, HandsTheBoundSocketOverInPlaceOfTheCallers)
{
    HeldPair held(960);
    ASSERT_NE(held.first, 0) << "no two free reserved ports";
    held.release();
    int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    int port = rlportBind(helperPath().c_str(), s, held.first, held.first + 1);
    // The first port of the pair, or the second when something else on
    // the machine took the first meanwhile.
    ASSERT_TRUE(port == held.first || port == held.first + 1) << port;
    held.first = port;
    EXPECT_EQ(portOf(s), held.first);
    // It is that socket that holds the port.
    int other = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(bindTo(other, held.first), 0);
    close(other);
    close(s);
}

// An IPv6 caller (rlogin to an IPv6 address) gets an IPv6 socket back,
// bound to the port, in place of its own.
TEST(RlportHelper, HandsAnIpv6SocketToAnIpv6Caller)
{
    HeldPair held(930);
    ASSERT_NE(held.first, 0) << "no two free reserved ports";
    held.release();
    int s = socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    int port = rlportBind(helperPath().c_str(), s, held.first, held.first + 1);
    ASSERT_TRUE(port == held.first || port == held.first + 1) << port;
    sockaddr_in6 a{};
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(s, (sockaddr*)&a, &len), 0);
    EXPECT_EQ(a.sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(a.sin6_port), port);
    close(s);
}

TEST(RlportHelper, EveryPortInUseIsNoPortAndLeavesTheSocketAlone)
{
    HeldPair held;
    ASSERT_NE(held.first, 0) << "no two free reserved ports";
    int s = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(rlportBind(helperPath().c_str(), s, held.first, held.first + 1), 0);
    EXPECT_EQ(portOf(s), 0);
    EXPECT_EQ(rlportBind("/nonexistent/korvex-rlport", s, held.first, held.first + 1), RLPORT_FAILED);
    close(s);
}

// Where the helper lies: nowhere, beside korvex (a build tree), or in
// ../libexec/korvex/ from it (an installed tree).
enum class Helper { None, Beside, Libexec };

// korvex run as the test account (not root), from a folder of its own,
// logs into in.rlogind by the host list.
struct UserRun {
    std::string dir;
    int status = -1;
    std::string screen, stderrText;
};

// host: what korvex is given on its command line.
UserRun runAsTestUser(const std::string& name, int rloginPort, Helper helper, int timeout,
                      const std::string& host = "127.0.0.1")
{
    UserRun r;
    r.dir = kvxtest::scratchDir(name);
    passwd* pw = getpwnam(kvxtest::TEST_USER);
    if (!pw)
        return r;
    namespace fs = std::filesystem;
    fs::create_directories(r.dir + "/bin");
    fs::copy_file(kvxtest::binaryPath("bin/korvex"), r.dir + "/bin/korvex");
    if (helper != Helper::None) {
        std::string to = r.dir + (helper == Helper::Beside ? "/bin" : "/libexec/korvex");
        fs::create_directories(to);
        fs::copy_file(helperPath(), to + "/korvex-rlport");
        if (kvxtest::runCommand("setcap cap_net_bind_service=ep " + to + "/korvex-rlport") != 0)
            return r;
    }
    std::ofstream(r.dir + "/korvex.ini") << "[Options]\nSplash=0\nPort=" << kvxtest::freeLocalPort()
                                         << "\n[Hosts]\nH00=127.0.0.1\nProtocol00=Rlogin\nRloginPort00=" << rloginPort
                                         << "\nDefaultUserID=" << kvxtest::TEST_USER << "\n";
    if (chown(r.dir.c_str(), pw->pw_uid, pw->pw_gid) != 0 ||
        chown((r.dir + "/korvex.ini").c_str(), pw->pw_uid, pw->pw_gid) != 0)
        return r;
    std::string ids = std::to_string(pw->pw_uid);
    std::string gid = std::to_string(pw->pw_gid);
    std::string cmd = "setpriv --reuid=" + ids + " --regid=" + gid + " --clear-groups env KORVEX=" + r.dir + " " +
                      r.dir + "/bin/korvex --headless --timeout " + std::to_string(timeout) +
                      " --wait '$' --keys 'echo rl$((20+22))\\n' --wait rl42 --screen " + r.dir +
                      "/screen.txt --protocol rlogin '" + host + "' 2>" + r.dir + "/stderr.txt";
    r.status = kvxtest::runCommand(cmd);
    std::stringstream screen, err;
    screen << std::ifstream(r.dir + "/screen.txt").rdbuf();
    err << std::ifstream(r.dir + "/stderr.txt").rdbuf();
    r.screen = screen.str();
    r.stderrText = err.str();
    return r;
}

TEST(RlportLogin, NormalUserLogsInThroughTheHelper)
{
    ASSERT_EQ(getuid(), 0u) << "the test sets the helper's capability and runs korvex as the test account";
    kvxtest::TestServer rlogind;
    ASSERT_TRUE(kvxtest::startRloginServer(rlogind)) << rlogind.error;
    for (Helper where : {Helper::Beside, Helper::Libexec}) {
        const char* name = where == Helper::Beside ? "rlport-beside" : "rlport-libexec";
        UserRun r = runAsTestUser(name, rlogind.port, where, 15);
        EXPECT_EQ(r.status, 0) << name << ": " << r.stderrText << "\n" << r.screen;
        EXPECT_NE(r.screen.find("rl42"), std::string::npos) << name << ": " << r.screen;
    }
}

// The same to an rlogind listening on ::1 alone: the helper hands back an
// IPv6 socket.
TEST(RlportLogin, NormalUserLogsInOverIpv6ThroughTheHelper)
{
    ASSERT_EQ(getuid(), 0u) << "the test sets the helper's capability and runs korvex as the test account";
    kvxtest::TestServer rlogind;
    rlogind.listen = "::1";
    ASSERT_TRUE(kvxtest::startRloginServer(rlogind, "rlogind-v6")) << rlogind.error;
    UserRun r = runAsTestUser("rlport-v6", rlogind.port, Helper::Beside, 15, "[::1]:" + std::to_string(rlogind.port));
    EXPECT_EQ(r.status, 0) << r.stderrText << "\n" << r.screen;
    EXPECT_NE(r.screen.find("rl42"), std::string::npos) << r.screen;
}

TEST(RlportLogin, WithoutTheHelperTheErrorSaysWhatToInstall)
{
    ASSERT_EQ(getuid(), 0u) << "the test runs korvex as the test account";
    kvxtest::TestServer rlogind;
    ASSERT_TRUE(kvxtest::startRloginServer(rlogind)) << rlogind.error;
    UserRun r = runAsTestUser("rlport-missing", rlogind.port, Helper::None, 2);
    EXPECT_NE(r.status, 0) << r.stderrText;
    EXPECT_NE(r.stderrText.find("rlogin needs a privileged local port: install korvex-rlport"), std::string::npos)
        << r.stderrText;
}

} // namespace
