// Call-backs through the session's own SSH connection, end to end: `korvex
// --headless` logs into the harness's real sshd as the test account, and
// at the shell prompt the simulator's host side (zendra_sim.py --zendratcp)
// asks for the call-back address on its terminal as a Zendra host does,
// calls back the address the reply names from the host, and runs the demo
// order transaction, checking every reply. With forwarding allowed the
// reply names the server's loopback and the port the server listens on for
// us, and the call-back reaches korvex as a forwarded channel.
#include "support/kvxtest.h"
#include "support/servers.h"
#include "net/sshfwd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// SHA-1 of the host key blob as the host list's expected fingerprint, so
// the login asks nothing.
std::string fingerprintOf(const std::string& pubFile)
{
    std::string hex;
    kvxtest::runCommand("awk '{print $2}' '" + pubFile + "' | base64 -d | sha1sum | cut -c1-40", &hex);
    std::string out;
    for (size_t i = 0; i + 1 < hex.size() && i < 40; i += 2) {
        if (!out.empty())
            out += ':';
        out += hex.substr(i, 2);
    }
    return out;
}

// A connection to port on the loopback: its descriptor, or -1.
int connectLoopback(int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0 && connect(fd, (sockaddr*)&sa, sizeof sa) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// A byte relay of the test's own between korvex and sshd that keeps
// everything that crosses it in both directions.
class Relay {
public:
    ~Relay() { stop(); }
    // Listens on a loopback port that forwards to target; the port or 0.
    int start(int target)
    {
        listener_ = kvxtest::loopbackListener(4, &port_);
        if (listener_ < 0)
            return 0;
        target_ = target;
        thread_ = std::thread([this] { run(); });
        return port_;
    }
    // Drops every relayed connection at once: to each side the other has
    // gone, as when the network or the server drops the connection.
    void drop() { drop_ = true; }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            close(listener_);
        listener_ = -1;
    }
    std::string seen() const { return seen_; }

private:
    void run()
    {
        std::vector<std::pair<int, int>> pairs;
        while (!stop_) {
            if (drop_) {
                for (auto& p : pairs) {
                    close(p.first);
                    close(p.second);
                }
                pairs.clear();
                drop_ = false;
            }
            std::vector<pollfd> fds{{listener_, POLLIN, 0}};
            for (auto& p : pairs) {
                fds.push_back({p.first, POLLIN, 0});
                fds.push_back({p.second, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), 100) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                int a = accept(listener_, nullptr, nullptr);
                int b = connectLoopback(target_);
                if (a >= 0 && b >= 0) {
                    pairs.push_back({a, b});
                } else {
                    if (a >= 0)
                        close(a);
                    if (b >= 0)
                        close(b);
                }
                continue;
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                auto& p = pairs[(i - 1) / 2];
                int from = (i % 2) ? p.first : p.second;
                int to = (i % 2) ? p.second : p.first;
                char buf[16384];
                ssize_t n = read(from, buf, sizeof buf);
                if (n <= 0) {
                    shutdown(to, SHUT_WR);
                    continue;
                }
                seen_.append(buf, (size_t)n);
                if (write(to, buf, (size_t)n) != n)
                    shutdown(to, SHUT_WR);
            }
        }
        for (auto& p : pairs) {
            close(p.first);
            close(p.second);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    int target_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> drop_{false};
    std::thread thread_;
    std::string seen_;
};

// The operator's part of the order after the transaction has been started:
// the same choices as the demo's own end-to-end test.
std::string operatorSteps(const std::string& start)
{
    const char* const steps[][2] = {
        {"Type a choice", "1\\X"},
        {"Move to a customer", "\\t\\X"},
        {"Type the order", "A100\\t12\\t12.50\\t123126\\X"},
        {"Confirm the order", "Y\\X"},
        {"Order accepted", "\\F3"},
        {"booked for", "9\\X"},
        {"transaction order: ok", nullptr},
    };
    std::string args = " --wait '$ ' --keys '" + start + "\\n'";
    for (const auto& s : steps) {
        args += std::string(" --wait '") + s[0] + "'";
        if (s[1])
            args += std::string(" --keys '") + s[1] + "'";
    }
    return args;
}

class SshCallback : public ::testing::Test {
protected:
    // The sshd of the case, with AllowTcpForwarding as given, and the case's
    // folder (open to the test account, whose simulator writes there).
    bool startServer(const std::string& forwarding)
    {
        dir = kvxtest::scratchDir(std::string("ssh-callback-") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        chmod(dir.c_str(), 0777);
        kvxtest::SshServerOptions o;
        o.forwarding = forwarding;
        if (!kvxtest::startSshServer(server, o)) {
            ADD_FAILURE() << "sshd did not start: " << server.error;
            return false;
        }
        // The simulator runs as the test account: a copy it can read.
        simDir = dir + "/sim";
        std::filesystem::copy(kvxtest::sourcePath("tools/zendra-sim"), simDir,
                              std::filesystem::copy_options::recursive);
        kvxtest::runCommand("chmod -R a+rX '" + simDir + "'");
        return true;
    }
    // The command the operator types at the prompt: the host program.
    std::string hostCommand(const std::string& extra = "", const std::string& name = "order",
                            const std::string& log = "sim.log") const
    {
        return "python3 " + simDir + "/zendra_sim.py --zendratcp " + name + " --library " + simDir +
               "/examples/library --scripts " + simDir + "/examples/scripts --timeout 20 --log " + dir + "/" + log +
               " --result " + dir + "/result.txt" + extra;
    }
    // korvex.ini of the case: the host in the list with SSH, its port and
    // fingerprint, the account's key; more at the end of [Options] and of
    // the host's entry.
    void writeIni(const std::string& options, const std::string& host = "", int sshPort = 0)
    {
        listenPort = kvxtest::freeLocalPort();
        std::ofstream(dir + "/known_hosts").close();
        std::ofstream(dir + "/korvex.ini")
            << "[Options]\nSplash=0\nPort=" << listenPort << "\n" << options << "[Hosts]\nH00=127.0.0.1\n"
            << "Protocol00=SSH\nSSHPort00=" << (sshPort ? sshPort : server.port) << "\nSSHFingerprint00="
            << fingerprintOf(server.rsaHostKey + ".pub") << "\nSSHKeyFile=" << server.clientKey
            << "\nSSHKnownHostsFile=" << dir << "/known_hosts\n" << host;
    }
    // korvex --headless with args; its exit status.
    int runKorvex(const std::string& args, int timeout = 40)
    {
        const std::string program = kvxtest::binaryPath("bin/korvex");
        EXPECT_TRUE(std::filesystem::exists(program)) << program;
        const std::string cmd = "KORVEX=" + dir + " XDG_DOCUMENTS_DIR=" + dir + " " + program + " -d --headless --timeout " +
                                std::to_string(timeout) + " --user " + kvxtest::TEST_USER + args + " --screen " + dir +
                                "/screen.txt --fields " + dir + "/fields.json 127.0.0.1 2>" + dir + "/stderr.txt";
        return kvxtest::runCommand(cmd);
    }
    // The call-back address the simulator was given: "a.b.c.d:port".
    std::string callbackTarget(const std::string& file = "sim.log") const
    {
        std::smatch m;
        const std::string log = slurp(dir + "/" + file);
        static const std::regex re("\\$ACK: call back ([0-9.]+:[0-9]+) session");
        return std::regex_search(log, m, re) ? m[1].str() : "";
    }
    // How often the debug log has a line with text.
    int logCount(const std::string& text) const
    {
        const std::string log = slurp(dir + "/korvex.log");
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }
    std::string report() const
    {
        return "\n--- screen\n" + slurp(dir + "/screen.txt") + "\n--- stderr\n" + slurp(dir + "/stderr.txt") +
               "\n--- sim\n" + slurp(dir + "/sim.log") + "\n--- sshd\n" + slurp(server.log);
    }

    kvxtest::SshServer server;
    std::string dir, simDir;
    int listenPort = 0;
};

TEST_F(SshCallback, OrderTransactionThroughTheTunnel)
{
    ASSERT_TRUE(startServer("remote"));
    writeIni("ListenAddress=127.0.0.1\n");
    EXPECT_EQ(runKorvex(operatorSteps(hostCommand())), 0) << report();
    EXPECT_EQ(slurp(dir + "/result.txt"), "transaction order: ok\n") << report();
    // The host called its own loopback on the server's port, not the
    // workstation's listening port.
    const std::string target = callbackTarget();
    ASSERT_EQ(target.rfind("127.0.0.1:", 0), 0u) << report();
    const int port = std::stoi(target.substr(10));
    EXPECT_NE(port, listenPort) << report();
    EXPECT_NE(slurp(dir + "/screen.txt").find("Order of $162.00 booked for BOLT AND NUT CO"), std::string::npos)
        << report();
}

// Nothing of the forms crosses the workstation's connection to sshd in the
// clear: a relay of the test's own between the two keeps every byte, and
// none of the form's texts is among them.
TEST_F(SshCallback, FormTextsNeverCrossTheConnectionInTheClear)
{
    ASSERT_TRUE(startServer("remote"));
    Relay relay;
    const int relayPort = relay.start(server.port);
    ASSERT_NE(relayPort, 0);
    writeIni("ListenAddress=127.0.0.1\n", "", relayPort);
    EXPECT_EQ(runKorvex(operatorSteps(hostCommand())), 0) << report();
    relay.stop();
    EXPECT_EQ(slurp(dir + "/result.txt"), "transaction order: ok\n") << report();
    // The forms went through the SSH connection, not to the listening port.
    const std::string target = callbackTarget();
    ASSERT_EQ(target.rfind("127.0.0.1:", 0), 0u) << report();
    EXPECT_NE(std::stoi(target.substr(10)), listenPort) << report();
    const std::string seen = relay.seen();
    ASSERT_GT(seen.size(), 10000u) << "the session's traffic did not cross the relay";
    for (const char* text : {"BOLT AND NUT CO", "ACME TOOLS", "Welcome to the order entry demo", "FORDMENU",
                             "Totals computed by the host", "ZENDRA"})
        EXPECT_EQ(seen.find(text), std::string::npos) << text;
}

// A call-back on the forwarded port belongs to the session whose SSH
// connection carries it: any account on the host can reach that port, so
// a greeting asking for a new session ("0000") or naming another session
// is refused as a stranger's is, and the session goes on with the next
// transaction through the same tunnel.
TEST_F(SshCallback, OtherTagsOnTheForwardedPortAreRefused)
{
    ASSERT_TRUE(startServer("remote"));
    writeIni("ListenAddress=127.0.0.1\n");
    // Each refusal is cleared off the screen, so that no wait is met by an
    // earlier run's text; the shell's answer after the clear is a word no
    // command line holds (the scratch folder's name holds digits).
    const std::string steps = " --wait '$ ' --keys '" + hostCommand(" --tag 0000") + "\\n'" +
                              " --wait 'transaction order: FAILED' --keys 'clear; echo cleared-$((40+2))\\n'" +
                              " --wait cleared-42 --keys '" + hostCommand(" --tag 0002") + "\\n'" +
                              " --wait 'transaction order: FAILED' --keys 'clear; echo cleared-$((50+3))\\n'" +
                              " --wait cleared-53";
    // Three transactions through one login: room for a slow (sanitizer) build.
    EXPECT_EQ(runKorvex(steps + operatorSteps(hostCommand()), 120), 0) << report();
    const std::string result = slurp(dir + "/result.txt");
    EXPECT_EQ(result,
              "transaction order: FAILED: workstation refused the call-back (b'0000')\n"
              "transaction order: FAILED: workstation refused the call-back (b'0000')\n"
              "transaction order: ok\n")
        << report();
    EXPECT_EQ(logCount("refused: not the session whose SSH connection carried it"), 2) << report();
}

// A server that does not forward (AllowTcpForwarding no): the session falls
// back to the listening socket, and says so once.
TEST_F(SshCallback, RefusedForwardingFallsBackToTheListeningSocket)
{
    ASSERT_TRUE(startServer("no"));
    writeIni("ListenAddress=127.0.0.1\n");
    EXPECT_EQ(runKorvex(operatorSteps(hostCommand())), 0) << report();
    EXPECT_EQ(slurp(dir + "/result.txt"), "transaction order: ok\n") << report();
    EXPECT_EQ(callbackTarget(), "127.0.0.1:" + std::to_string(listenPort)) << report();
    EXPECT_EQ(logCount("The host does not allow forwarding: call-backs come to port " + std::to_string(listenPort) +
                       " of this workstation"),
              1)
        << report();
}

// ListenAddress=none: no listening socket at all. Through the tunnel the
// transaction runs as before; a session that cannot tunnel tells the host
// no port and the user why.
TEST_F(SshCallback, ListenAddressNoneTakesCallBacksOnlyThroughTheTunnel)
{
    ASSERT_TRUE(startServer("remote"));
    writeIni("ListenAddress=none\n");
    EXPECT_EQ(runKorvex(operatorSteps(hostCommand())), 0) << report();
    EXPECT_EQ(slurp(dir + "/result.txt"), "transaction order: ok\n") << report();
    EXPECT_NE(callbackTarget(), "127.0.0.1:" + std::to_string(listenPort)) << report();
    EXPECT_EQ(logCount("ListenAddress=none, no listening socket"), 1) << report();
}

TEST_F(SshCallback, ListenAddressNoneWithoutForwardingSaysCallBackNotPossible)
{
    ASSERT_TRUE(startServer("no"));
    writeIni("ListenAddress=none\n");
    EXPECT_EQ(runKorvex(" --wait '$ ' --keys '" + hostCommand() + "\\n' --wait 'transaction order: FAILED'"), 0)
        << report();
    EXPECT_EQ(slurp(dir + "/result.txt"), "transaction order: FAILED: the workstation takes no call-back\n")
        << report();
    EXPECT_EQ(logCount("call-back not possible: the host does not allow forwarding (session 1)"), 1) << report();
    EXPECT_EQ(logCount("call-back not possible: the host does not allow forwarding"), 2) << report();
}

// The connection to the host ends while a form is open: the forms channel
// it carried ends with it, the session shows that the host went, and
// nothing is left of the channel (run under the sanitizers, the program's
// exit shows no leak).
TEST_F(SshCallback, ConnectionDroppedWhileAFormIsOpenEndsCleanly)
{
    ASSERT_TRUE(startServer("remote"));
    Relay relay;
    const int relayPort = relay.start(server.port);
    ASSERT_NE(relayPort, 0);
    writeIni("ListenAddress=127.0.0.1\n", "", relayPort);
    int status = -1;
    std::thread run([&] {
        // The last wait is for a text no one sends: the run ends when its
        // time is up, with the session as the end of the connection left it.
        status = runKorvex(" --wait '$ ' --keys '" + hostCommand() + "\\n' --wait 'Type a choice'" +
                               " --wait 'no such text'",
                           8);
    });
    // The menu form is up once its format was asked for and its output
    // answered; then the connection goes.
    bool shown = false;
    for (int i = 0; i < 400 && !shown; ++i) {
        shown = slurp(dir + "/sim.log").find("reply ok: dFmsgo") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    relay.drop();
    run.join();
    EXPECT_TRUE(shown) << report();
    EXPECT_EQ(status, 3) << report();
    // No form is left, the session heard of its host's end, and the
    // forwarding went before the session that carried it.
    EXPECT_EQ(slurp(dir + "/fields.json"), "[]\n") << report();
    EXPECT_EQ(logCount("sessHostEnded: session 1"), 1) << report();
    EXPECT_EQ(logCount("sshFwd: forwarding of sock["), 1) << report();
    EXPECT_EQ(slurp(dir + "/stderr.txt").find("LeakSanitizer"), std::string::npos) << report();
}

// Two sessions to the same host: each SSH connection has its own port on
// the server, and a form comes through each.
TEST_F(SshCallback, TwoSessionsEachWithTheirOwnForwardedPort)
{
    ASSERT_TRUE(startServer("remote"));
    writeIni("ListenAddress=127.0.0.1\n", std::string("DefaultUserID=") + kvxtest::TEST_USER + "\n");
    std::ofstream(dir + "/two.pml") << "s1 = OPENSESS('127.0.0.1')\n"
                                       "rc = WAITMSG(s1 '$ ' 20)\n"
                                       "IF rc fail\n"
                                       "s2 = OPENSESS('127.0.0.1')\n"
                                       "rc = WAITMSG(s2 '$ ' 20)\n"
                                       "IF rc fail\n"
                                       // One after the other: a wait sees only
                                       // what comes while it waits.
                                       "SENDKEY(s1 Parm1)\n"
                                       "SENDKEY(s1 '\\n')\n"
                                       "rc = WAITMSG(s1 'transaction hello: ok' 30)\n"
                                       "IF rc fail\n"
                                       "SENDKEY(s2 Parm2)\n"
                                       "SENDKEY(s2 '\\n')\n"
                                       "rc = WAITMSG(s2 'transaction hello: ok' 30)\n"
                                       "IF rc fail\n"
                                       "BR end\n"
                                       ":fail\n"
                                       "CALL 99\n"
                                       ":end\n";
    const std::string program = kvxtest::binaryPath("bin/korvex");
    const std::string cmd = "KORVEX=" + dir + " XDG_DOCUMENTS_DIR=" + dir + " " + program + " -d --headless --script " +
                            dir + "/two.pml '" + hostCommand("", "hello", "sim1.log") + "' '" +
                            hostCommand("", "hello", "sim2.log") + "' 2>" + dir + "/stderr.txt";
    EXPECT_EQ(kvxtest::runCommand(cmd), 0) << report() << slurp(dir + "/sim1.log") << slurp(dir + "/sim2.log");
    EXPECT_EQ(slurp(dir + "/result.txt"), "transaction hello: ok\ntransaction hello: ok\n") << report();
    const std::string one = callbackTarget("sim1.log"), two = callbackTarget("sim2.log");
    EXPECT_EQ(one.rfind("127.0.0.1:", 0), 0u) << one;
    EXPECT_EQ(two.rfind("127.0.0.1:", 0), 0u) << two;
    EXPECT_NE(one, two);
    EXPECT_NE(one, "127.0.0.1:" + std::to_string(listenPort));
    EXPECT_NE(two, "127.0.0.1:" + std::to_string(listenPort));
    EXPECT_NE(slurp(dir + "/sim1.log").find("session 1 screen"), std::string::npos) << slurp(dir + "/sim1.log");
    EXPECT_NE(slurp(dir + "/sim2.log").find("session 2 screen"), std::string::npos) << slurp(dir + "/sim2.log");
}

// The host option off: the session's call-backs come to the listening
// socket as a telnet session's do, and nothing is asked of the server.
TEST_F(SshCallback, OptionOffUsesTheListeningSocket)
{
    ASSERT_TRUE(startServer("remote"));
    writeIni("ListenAddress=127.0.0.1\n", "CallbackViaSSH00=OFF\n");
    EXPECT_EQ(runKorvex(operatorSteps(hostCommand())), 0) << report();
    EXPECT_EQ(slurp(dir + "/result.txt"), "transaction order: ok\n") << report();
    EXPECT_EQ(callbackTarget(), "127.0.0.1:" + std::to_string(listenPort)) << report();
    EXPECT_EQ(logCount("sshFwd:"), 0) << report();
}

// Another account on the host connects to the forwarded port and says
// nothing, again and again: the session's own call-back still gets through
// (a silent caller is pushed out by a newer one), and the silent ones are
// closed.
TEST_F(SshCallback, SilentCallersOnTheForwardedPortDoNotKeepTheCallBackOut)
{
    ASSERT_TRUE(startServer("remote"));
    writeIni("ListenAddress=127.0.0.1\n");
    const std::string flood = dir + "/flooded";
    // The first transaction names the port; the shell then waits until the
    // test has flooded it before the order starts.
    const std::string steps = " --wait '$ ' --keys '" + hostCommand("", "hello", "hello.log") + "\\n'" +
                              " --wait 'transaction hello: ok' --keys 'while [ ! -e " + flood +
                              " ]; do sleep 0.1; done; clear; echo cleared-$((40+2))\\n' --wait cleared-42";
    int status = -1;
    std::thread run([&] { status = runKorvex(steps + operatorSteps(hostCommand())); });
    std::string target;
    for (int i = 0; i < 400 && target.empty(); ++i) {
        target = callbackTarget("hello.log");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<int> silent;
    if (!target.empty()) {
        for (int i = 0; i < 12; ++i) {
            int fd = connectLoopback(std::stoi(target.substr(10)));
            if (fd >= 0)
                silent.push_back(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::ofstream(flood).close();
    run.join();
    EXPECT_FALSE(target.empty()) << report();
    EXPECT_EQ(silent.size(), 12u);
    EXPECT_EQ(status, 0) << report();
    EXPECT_EQ(slurp(dir + "/result.txt"), "transaction hello: ok\ntransaction order: ok\n") << report();
    for (int fd : silent)
        close(fd);
    EXPECT_GE(logCount("pushed out by a newer caller"), 12 - SSH_FWD_CALLERS_MAX) << report();
}

// A hostile program on the host with the session's own tag, which then
// sends a frame no sender makes: the forwarded channel ends with the damaged
// message's text, and the session takes the next call-back through the same
// tunnel.
TEST_F(SshCallback, DamagedFrameOnTheForwardedChannelEndsOnlyThatChannel)
{
    ASSERT_TRUE(startServer("remote"));
    writeIni("ListenAddress=127.0.0.1\n");
    const std::string hostile = dir + "/hostile-done";
    const std::string steps = " --wait '$ ' --keys '" + hostCommand("", "hello", "hello.log") + "\\n'" +
                              " --wait 'transaction hello: ok' --keys 'while [ ! -e " + hostile +
                              " ]; do sleep 0.1; done; clear; echo cleared-$((40+2))\\n' --wait cleared-42";
    int status = -1;
    std::thread run([&] { status = runKorvex(steps + operatorSteps(hostCommand())); });
    std::string target;
    for (int i = 0; i < 400 && target.empty(); ++i) {
        target = callbackTarget("hello.log");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string acks;
    if (!target.empty()) {
        int fd = connectLoopback(std::stoi(target.substr(10)));
        if (fd >= 0) {
            const char greeting[] = "ZTC0001";
            EXPECT_EQ(write(fd, greeting, 7), 7);
            // The two ACKs come as frames; then a frame longer than any.
            char buf[256];
            for (int i = 0; i < 40 && acks.size() < 16; ++i) {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 100) > 0) {
                    ssize_t n = read(fd, buf, sizeof buf);
                    if (n <= 0)
                        break;
                    acks.append(buf, (size_t)n);
                }
            }
            const unsigned char bad[] = {0xFF, 0xFF, 0x00, 0x01, 0x02};
            EXPECT_EQ(write(fd, bad, sizeof bad), (ssize_t)sizeof bad);
            // The workstation ends the channel: the server closes our end.
            pollfd p{fd, POLLIN, 0};
            bool closed = false;
            for (int i = 0; i < 50 && !closed; ++i)
                closed = poll(&p, 1, 100) > 0 && read(fd, buf, sizeof buf) <= 0;
            EXPECT_TRUE(closed);
        }
        if (fd >= 0)
            close(fd);
    }
    std::ofstream(hostile).close();
    run.join();
    EXPECT_NE(target, "127.0.0.1:" + std::to_string(listenPort)) << "not the forwarded port";
    EXPECT_GE(acks.size(), 8u) << "the session's own tag was not answered";
    EXPECT_EQ(status, 0) << report();
    EXPECT_EQ(slurp(dir + "/result.txt"), "transaction hello: ok\ntransaction order: ok\n") << report();
    EXPECT_NE(slurp(dir + "/stderr.txt").find("MCS channel of session 1 ended: the host sent a damaged message"),
              std::string::npos)
        << report();
}

// A host the user set not to be a Zendra host (ZendraHost00=OFF) is told
// no call-back address, but the server forwards the port all the same: a
// program on the host that finds it and greets with the session's own tag
// is refused as a stranger is.
TEST_F(SshCallback, HostThatIsNotAZendraHostIsRefusedOnTheForwardedPort)
{
    ASSERT_TRUE(startServer("remote"));
    writeIni("ListenAddress=127.0.0.1\n", "ZendraHost00=OFF\n");
    const std::string done = dir + "/caller-done";
    const std::string steps = " --wait '$ ' --keys 'while [ ! -e " + done +
                              " ]; do sleep 0.1; done; clear; echo cleared-$((40+2))\\n' --wait cleared-42";
    int status = -1;
    std::thread run([&] { status = runKorvex(steps); });
    // The port the server forwards, from the workstation's debug log.
    int port = 0;
    static const std::regex re("listens on 127\\.0\\.0\\.1:([0-9]+) for call-backs");
    for (int i = 0; i < 400 && port == 0; ++i) {
        std::smatch m;
        const std::string log = slurp(dir + "/korvex.log");
        if (std::regex_search(log, m, re))
            port = std::stoi(m[1].str());
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string answer;
    bool closed = false;
    if (port != 0) {
        int fd = connectLoopback(port);
        if (fd >= 0) {
            EXPECT_EQ(write(fd, "ZTC0001", 7), 7);
            char buf[64];
            pollfd p{fd, POLLIN, 0};
            for (int i = 0; i < 100 && !closed; ++i) {
                if (poll(&p, 1, 100) <= 0)
                    continue;
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0)
                    closed = true;
                else
                    answer.append(buf, (size_t)n);
            }
        }
        if (fd >= 0)
            close(fd);
    }
    std::ofstream(done).close();
    run.join();
    ASSERT_NE(port, 0) << report();
    // "0000" in a frame, as the session ACKs come: refused.
    EXPECT_EQ(answer, std::string("\0\x05\0" "0000", 7)) << report();
    EXPECT_TRUE(closed) << report();
    EXPECT_EQ(status, 0) << report();
    EXPECT_EQ(logCount("refused: the session's host is not a Zendra host"), 1) << report();
}

} // namespace
