// An SSH server that stalls the login holds only its own session: the
// program goes on (no message takes long), a session to the real sshd logs
// in meanwhile, and the stalled session ends at the login's time limit,
// when its server goes away, or when the user closes it.
#include "session/child.h"
#include "core/cuscr.h"
#include "net/com.h"
#include "net/korvex.h"
#include "net/knownhosts.h"
#include "net/login.h"
#include "net/ssh.h"
#include "plat/headless/headless.h"
#include "support/kvxtest.h"
#include "support/relay.h"
#include "support/servers.h"
#include "common/profile.h"
#include "common/log.h"
#include "ui/uishell.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int LIMIT_MS = 2000;      // the login's wait limit in these tests
constexpr int HELD_MS = 250;        // no message may take longer

using Clock = std::chrono::steady_clock;
int since(Clock::time_point t)
{
    return (int)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// A server that accepts one connection and then, as told, says nothing or
// sends its banner and reads what comes without ever answering; it closes
// after closeAfterMs (never when 0). Or one that never answers a connect:
// its one place of backlog taken by a connection it never accepts, the
// system drops the login's connection requests.
class StallServer {
public:
    StallServer(bool banner, int closeAfterMs, bool connectUnanswered)
        : banner_(banner), closeAfter_(closeAfterMs)
    {
        listener_ = kvxtest::loopbackListener(connectUnanswered ? 0 : 1, &port);
        if (connectUnanswered) {
            filler_ = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connected = connect(filler_, (const sockaddr*)&a, sizeof a) == 0;
            return;
        }
        worker_ = std::thread([this] { run(); });
    }
    ~StallServer()
    {
        stop_ = true;
        if (worker_.joinable())
            worker_.join();
        if (filler_ >= 0)
            close(filler_);
        if (listener_ >= 0)
            close(listener_);
    }
    bool connected = false;     // the filler took the backlog
    int port = 0;
    std::atomic<bool> accepted{false};
    std::atomic<bool> peerClosed{false};

private:
    void run()
    {
        pollfd p{listener_, POLLIN, 0};
        while (!stop_ && poll(&p, 1, 50) == 0) {
        }
        if (stop_)
            return;
        int fd = accept(listener_, nullptr, nullptr);
        accepted = true;
        if (banner_) {
            const char text[] = "SSH-2.0-OpenSSH_9.2p1 Stall\r\n";
            send(fd, text, sizeof text - 1, MSG_NOSIGNAL);
        }
        const Clock::time_point start = Clock::now();
        while (!stop_ && (closeAfter_ == 0 || since(start) < closeAfter_)) {
            pollfd q{fd, POLLIN, 0};
            if (poll(&q, 1, 50) > 0) {
                char buf[4096];
                if (recv(fd, buf, sizeof buf, 0) <= 0) {
                    peerClosed = true;
                    break;
                }
            }
        }
        close(fd);
    }
    bool banner_;
    int closeAfter_;
    int listener_ = -1;
    int filler_ = -1;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

class SshStall : public ::testing::Test {
protected:
    void SetUp() override
    {
        headlessReset();
        headlessEchoBoxes(false);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = kvxtest::scratchDir(std::string("ssh-stall-") + info->name());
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
        sshSetWaitLimit(LIMIT_MS);
        // Boxes (the failed handshake) are answered at once.
        headlessSetBoxPolicy([](const HeadlessBox&) { return (int32_t)PID_OK; });
        ASSERT_TRUE(kvxtest::startSshServer(sshd, {})) << sshd.error;
        std::FILE* f = std::fopen((dir + "/known_hosts").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        // The unknown host key is accepted once (in its dialog).
        cfgSetString("Hosts", "SSHKnownHostsFile", (dir + "/known_hosts").c_str());
        headlessSetDialogPolicy([](PDlgForm& dialog) {
            return dialog.id == SSH_HOSTKEY_DIALOG_ID ? (int32_t)SSH_HOSTKEY_ONCE : (int32_t)PID_CANCEL;
        });
        cfgSetString("Hosts", "SSHKeyFile", sshd.clientKey.c_str());
        headlessSetBoxPolicy([this](const HeadlessBox& b) {
            boxes.push_back(b.text);
            return (int32_t)((b.flags & 0xF) == PMB_YESNO ? PID_YES : PID_OK);
        });
    }
    void TearDown() override
    {
        for (int slot = 0; slot < CH_MAX_SESSIONS; ++slot)
            if (sessIsOpen(slot))
                sessClose(slot);
        sshSetWaitLimit(0);
        comShutDown();
        logClose();
    }

    // The staller is host "127.0.0.1", the real sshd "localhost".
    int open(const char* host, int port, int index, int* heldMs)
    {
        char key[16];
        std::snprintf(key, sizeof key, "H%02d", index);
        cfgSetString("Hosts", key, host);
        std::snprintf(key, sizeof key, "SSHPort%02d", index);
        cfgSetString("Hosts", key, std::to_string(port).c_str());
        const Clock::time_point t = Clock::now();
        int slot = ChConnect(host, kvxtest::TEST_USER, KVX_DESC_SSH, -1);
        *heldMs = std::max(*heldMs, since(t));
        return slot;
    }

    // Pumps until done, at most boundMs; the longest single pump goes to *heldMs.
    static bool pumpUntil(const std::function<bool()>& done, int* heldMs, int boundMs = 30000)
    {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(boundMs);
        while (!done()) {
            if (Clock::now() > end)
                return false;
            const Clock::time_point t = Clock::now();
            platPump(5);
            *heldMs = std::max(*heldMs, since(t));
        }
        return true;
    }

    static std::string screenText(int slot)
    {
        const CuScreen* s = cuScreenAt(slot);
        std::string t;
        for (int r = 0; s && r < s->Rows; ++r) {
            for (int c = 0; c < s->Cols; ++c)
                t += (char)s->chars[r * s->Cols + c];
            t += '\n';
        }
        return t;
    }

    // The real sshd's session logs in and its shell answers.
    void otherLogsIn(int* heldMs)
    {
        int other = open("localhost", sshd.port, 1, heldMs);
        ASSERT_GE(other, 0);
        ASSERT_TRUE(pumpUntil([&] { return screenText(other).find("$ ") != std::string::npos; }, heldMs))
            << screenText(other);
        KORVEX* d = sessAt(other)->hostIO;
        const std::string cmd = "echo stall-$((6*7))\n";
        ASSERT_TRUE(d && korvexWrite(d, (const uint8_t*)cmd.data(), (int)cmd.size()) > 0);
        EXPECT_TRUE(pumpUntil([&] { return screenText(other).find("stall-42") != std::string::npos; }, heldMs))
            << screenText(other);
    }

    kvxtest::SshServer sshd;
    std::string dir, ini;
    std::vector<std::string> boxes;     // texts of the boxes shown
};

struct StallCase {
    const char* name;
    bool banner;        // the server sends its banner before it stalls
    int closeAfterMs;   // the server goes away after (0: never)
    bool userCloses;    // the user closes the stalled session
    bool connectUnanswered = false;     // the connect itself is never answered
};
class SshStallCases : public SshStall, public ::testing::WithParamInterface<StallCase> {};

TEST_P(SshStallCases, HoldsOnlyItsOwnSession)
{
    const StallCase& c = GetParam();
    StallServer staller(c.banner, c.closeAfterMs, c.connectUnanswered);
    if (c.connectUnanswered)
        ASSERT_TRUE(staller.connected) << "the server's backlog could not be filled";
    int held = 0;
    const int stalled = open("127.0.0.1", staller.port, 0, &held);
    ASSERT_GE(stalled, 0);
    EXPECT_TRUE(sessLoginPending(stalled));
    otherLogsIn(&held);
    if (c.closeAfterMs == 0)
        EXPECT_TRUE(sessLoginPending(stalled)) << "the stalled login is still waiting";
    if (c.userCloses) {
        sessClose(stalled);
        EXPECT_FALSE(sessLoginPending(stalled));
        EXPECT_FALSE(sessIsOpen(stalled));
    } else {
        // The login ends, failed, and its window goes.
        EXPECT_TRUE(pumpUntil([&] { return !sessIsOpen(stalled); }, &held, LIMIT_MS + 10000));
        EXPECT_FALSE(sessLoginPending(stalled));
    }
    EXPECT_LE(held, HELD_MS) << "no message held the program";
    if (!c.connectUnanswered) {
        EXPECT_TRUE(staller.accepted);
        return;
    }
    if (c.userCloses)
        return;
    // The user learns that the connection itself timed out.
    const std::string why = "Cannot connect to 127.0.0.1 port " + std::to_string(staller.port) + ": connection timed out";
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), why), boxes.end()) << (boxes.empty() ? "no box" : boxes[0]);
}

// A server that stops reading while the window is resized again and again
// (a relay of the test's own, its receive buffer small, reads nothing the
// session sends): no resize holds the program, even when the socket is full
// with nothing of the session's data kept; once the server reads again the
// last size is the one its shell sees.
TEST_F(SshStall, ResizeToAServerThatStopsReadingHoldsNothing)
{
    int held = 0;
    kvxtest::Relay relay(sshd.port, 16 * 1024);
    ASSERT_GT(relay.port, 0);
    const int slot = open("localhost", relay.port, 0, &held);
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(pumpUntil([&] { return screenText(slot).find("$ ") != std::string::npos; }, &held))
        << screenText(slot) << (boxes.empty() ? "" : boxes[0]);
    KORVEX* d = sessAt(slot)->hostIO;
    ASSERT_TRUE(d && d->channel);
    // A small send buffer fills after a few hundred requests.
    const int small = 4096;
    ASSERT_EQ(setsockopt(d->sock, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    relay.held = true;
    // Should a resize hold the program, the relay reads again after a
    // while, so that the test ends and says so.
    std::atomic<bool> done{false}, released{false};
    std::atomic<int64_t> callSince{0};      // ms on the steady clock while a resize runs, else 0
    auto nowMs = [] {
        return (int64_t)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    };
    std::thread watchdog([&] {
        while (!done) {
            const int64_t t = callSince;
            if (t && nowMs() - t > 2000) {
                released = true;
                relay.held = false;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    auto resize = [&](int rows, int cols) {
        callSince = nowMs();
        korvexResize(d, rows, cols);
        callSince = 0;
    };
    int rows = 24, cols = 80, calls = 0;
    // Until a request goes out only in part and its rest still cannot go a
    // while later: the relay's buffer is full too, and stays so while it
    // reads nothing.
    for (; calls < 200000 && !released; ++calls) {
        if (d->resizeRows != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            korvexFlush(d);
            if (d->resizeRows != 0)
                break;
        }
        rows = 10 + calls % 40;
        cols = 40 + calls % 101;
        resize(rows, cols);
    }
    // A few more behind the half-sent one: the last of them is the size.
    for (int i = 0; i < 3 && !released; ++i) {
        rows = 30 + i;
        cols = 100 + i;
        resize(rows, cols);
    }
    done = true;
    watchdog.join();
    EXPECT_FALSE(released) << "a resize held the program (" << calls << " requests)";
    EXPECT_NE(d->resizeRows, 0) << "the socket never filled (" << calls << " requests)";
    relay.held = false;
    const std::string cmd = "stty size\n";
    ASSERT_GT(korvexWrite(d, (const uint8_t*)cmd.data(), (int)cmd.size()), 0);
    const std::string want = std::to_string(rows) + " " + std::to_string(cols);
    EXPECT_TRUE(pumpUntil([&] { return screenText(slot).find(want) != std::string::npos; }, &held, 20000))
        << "wanted " << want << "\n" << screenText(slot);
}

INSTANTIATE_TEST_SUITE_P(Servers, SshStallCases,
                         ::testing::Values(StallCase{"SilentUntilTheLimit", false, 0, false},
                                           StallCase{"BannerThenSilentUntilTheLimit", true, 0, false},
                                           StallCase{"BannerThenGone", true, LIMIT_MS / 2, false},
                                           StallCase{"ClosedByTheUser", true, 0, true},
                                           StallCase{"ConnectUnansweredUntilTheLimit", false, 0, false, true},
                                           StallCase{"ConnectUnansweredClosedByTheUser", false, 0, true, true}),
                         [](const auto& i) { return std::string(i.param.name); });

} // namespace
