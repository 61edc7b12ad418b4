// The listening socket over a port range, call-back acceptance with its
// greeting, and the peer name.
#include "net/com_fixture.h"

#include <netinet/tcp.h>

#include <atomic>
#include <thread>

namespace {

using ComListen = ComTest;

TEST_F(ComListen, SecondListenerBindsNextPort)
{
    uint16_t base = freePortRange(2);
    uint16_t first = base, second = base;
    int a = track(comCreateListeningAsyncSock(&first, frame, PM_SOCKET));
    int b = track(comCreateListeningAsyncSock(&second, frame, PM_SOCKET));
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(first, base);
    EXPECT_EQ(second, base + 1);
    EXPECT_TRUE(headlessBoxes().empty());

    // The second copy really listens there.
    int peer = connectPeer(second);
    sendAll(peer, "KVX0002", 7);
    char tag[4];
    EXPECT_GE(acceptGreeted(b, tag), 0);
}

TEST_F(ComListen, EveryPortOfTheRangeTakenShowsAddressInUse)
{
    ASSERT_EQ(cfgSetString("Options", "MaxCopies", "3"), 0);
    uint16_t base = freePortRange(4);
    for (int i = 0; i < 3; ++i) {
        uint16_t p = base;
        ASSERT_GE(track(comCreateListeningAsyncSock(&p, frame, PM_SOCKET)), 0);
        ASSERT_EQ(p, base + i);
    }
    ASSERT_TRUE(headlessBoxes().empty());

    uint16_t p = base;
    EXPECT_EQ(comCreateListeningAsyncSock(&p, frame, PM_SOCKET), -2);
    EXPECT_EQ(p, base + 3);   // tried base .. base + 2, none beyond MaxCopies
    ASSERT_EQ(headlessBoxes().size(), 1u);
    EXPECT_EQ(headlessBoxes()[0].text,
              "comCreateListeningAsyncSock:Error [10048] on comBind\nThe specified address is already in use");
    EXPECT_EQ(headlessBoxes()[0].caption, "ERROR");
    EXPECT_EQ(comLastError(), 10048);
}

TEST_F(ComListen, GreetingGivesTheTag)
{
    int peer = -1;
    int fd = acceptCallback(&peer);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(headlessBoxes().empty());
    // Blocking, with no notification: a frame sent now is read by comRead.
    uint8_t out[32];
    std::vector<uint8_t> f = frameOf(textMessage(20));
    sendAll(peer, f.data(), f.size());
    EXPECT_EQ(comRead(fd, out, sizeof out), (int)f.size() - 2);
    // Two small replies in a row go out at once, not one delayed ACK apart.
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_NE(nodelay, 0);
}

// Whether the workstation closed the connection (with a reset: linger 0).
bool closedByWorkstation(int peer)
{
    char c;
    errno = 0;
    ssize_t n = recv(peer, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

TEST_F(ComListen, GreetingInPiecesIsGatheredAndWhatFollowsStaysForTheChannel)
{
    uint16_t port = 0;
    int listener = listenOn(port);
    int peer = connectPeer(port, "127.0.0.2");
    ASSERT_TRUE(pumpUntil(listener, FD_ACCEPT));
    ASSERT_EQ(comAccept(listener, frame), 1);
    sendAll(peer, "KV", 2);
    for (int i = 0; i < 20; ++i)
        platPump(10);
    EXPECT_EQ(comGreetingsComplete(), 0);
    EXPECT_EQ(comGreetingsWaiting(), 1);
    // The rest of the greeting and a frame in one segment.
    std::vector<uint8_t> f = frameOf(textMessage(20));
    std::vector<uint8_t> rest = {'X', '0', '0', '0', '3'};
    rest.insert(rest.end(), f.begin(), f.end());
    sendAll(peer, rest.data(), rest.size());
    for (int i = 0; i < 200 && comGreetingsComplete() == 0; ++i)
        platPump(10);
    char tag[4];
    uint32_t from = 0;
    int fd = track(comGreetingTake(tag, &from));
    ASSERT_GE(fd, 0);
    EXPECT_EQ(std::string(tag, 4), "0003");
    char text[16];
    comAddrText(from, text);
    EXPECT_STREQ(text, "127.0.0.2");
    EXPECT_EQ(comGreetingsWaiting(), 0);
    uint8_t out[64];
    EXPECT_EQ(comRead(fd, out, sizeof out), (int)f.size() - 2);
    EXPECT_TRUE(headlessBoxes().empty());
}

// Callers that close, stop half-way or say nothing are dropped quietly: no
// box, the socket closed, the table empty again.
struct DroppedCase {
    const char* name;
    const char* sent;
    bool close;             // the caller closes after sending
    uint32_t waitMs;        // the workstation's clock moves on by this much
};
class ComCallerDropped : public ComTest, public ::testing::WithParamInterface<DroppedCase> {};

TEST_P(ComCallerDropped, WithALogLineAndNoBox)
{
    const DroppedCase& c = GetParam();
    uint16_t port = 0;
    int listener = listenOn(port);
    int peer = connectPeer(port);
    if (c.sent[0])
        sendAll(peer, c.sent, std::strlen(c.sent));
    if (c.close)
        shutdown(peer, SHUT_WR);
    ASSERT_TRUE(pumpUntil(listener, FD_ACCEPT));
    ASSERT_EQ(comAccept(listener, frame), 1);
    for (int i = 0; i < 20; ++i)
        platPump(10);
    if (c.waitMs) {
        EXPECT_EQ(comGreetingsWaiting(), 1);
        // (Real time passes too: the first step leaves it some seconds.)
        headlessAdvanceClock(c.waitMs - 5000);
        EXPECT_EQ(comGreetingExpire(), 1);   // not yet
        headlessAdvanceClock(5000);
        EXPECT_EQ(comGreetingExpire(), 0);
    }
    EXPECT_EQ(comGreetingsWaiting(), 0);
    char tag[4];
    uint32_t from;
    EXPECT_EQ(comGreetingTake(tag, &from), -1);
    EXPECT_TRUE(headlessBoxes().empty());
    EXPECT_TRUE(closedByWorkstation(peer));
}

INSTANTIATE_TEST_SUITE_P(Callers, ComCallerDropped,
                         ::testing::Values(DroppedCase{"ClosesAtOnce", "", true, 0},
                                           DroppedCase{"ClosesHalfWay", "KVX01", true, 0},
                                           DroppedCase{"SaysNothing", "", false, COM_GREETING_TIMEOUT_MS},
                                           DroppedCase{"StopsAfterThreeBytes", "KVX", false,
                                                       COM_GREETING_TIMEOUT_MS}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether the workstation has left the connection open (nothing to read,
// no end, no reset).
bool stillOpen(int peer)
{
    char c;
    errno = 0;
    ssize_t n = recv(peer, &c, 1, MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// A caller's address gives way for its own newcomers: the oldest of its
// silent callers goes once it has COM_GREETINGS_PER_PEER waiting, and no
// one else's.
TEST_F(ComListen, ACallerPushesOutOnlyTheSilentCallersOfItsOwnAddress)
{
    uint16_t port = 0;
    int listener = listenOn(port);
    std::vector<int> peers;
    for (int i = 0; i <= COM_GREETINGS_PER_PEER; ++i) {
        peers.push_back(connectPeer(port));
        // One at a time, so that the order of acceptance is the order here.
        ASSERT_TRUE(pumpUntil(listener, FD_ACCEPT, comRec.events.size()));
        ASSERT_EQ(comAccept(listener, frame), 1);
    }
    EXPECT_EQ(comGreetingsWaiting(), COM_GREETINGS_PER_PEER);
    EXPECT_TRUE(closedByWorkstation(peers[0]));
    // The others still wait, and one of them may still greet.
    sendAll(peers[1], "KVX0001", 7);
    for (int i = 0; i < 200 && comGreetingsComplete() == 0; ++i)
        platPump(10);
    EXPECT_EQ(comGreetingsComplete(), 1);
    EXPECT_TRUE(headlessBoxes().empty());
}

// Eight sessions on one host start a transaction at the same moment: their
// call-backs are all accepted before any greeting has come, and none of
// them is pushed out for the others.
TEST_F(ComListen, EverySessionOfOneHostCallingBackAtOnceIsTaken)
{
    constexpr int sessions = 8;
    uint16_t port = 0;
    int listener = listenOn(port);
    std::vector<int> peers;
    for (int i = 0; i < sessions; ++i)
        peers.push_back(connectPeer(port));
    usleep(100 * 1000);   // all in the kernel's queue, none greeted yet
    ASSERT_EQ(comAccept(listener, frame), sessions);
    for (int i = 0; i < sessions; ++i) {
        char greeting[8];
        std::snprintf(greeting, sizeof greeting, "KVX%04d", i + 1);
        sendAll(peers[(size_t)i], greeting, 7);
    }
    for (int i = 0; i < 200 && comGreetingsComplete() < sessions; ++i)
        platPump(10);
    EXPECT_EQ(comGreetingsComplete(), sessions);
    for (int fd : peers)
        EXPECT_TRUE(stillOpen(fd));
}

// A real call-back whose greeting came with its connection keeps its place
// when a crowd of strangers connects right behind it, all taken in one
// accept: the strangers push out only each other.
TEST_F(ComListen, StrangersConnectingBehindAGreetedCallBackCannotPushItOut)
{
    uint16_t port = 0;
    int listener = listenOn(port);
    int real = connectPeer(port);
    sendAll(real, "KVX0001", 7);
    std::vector<int> strangers;
    for (int i = 0; i < 20; ++i)
        strangers.push_back(connectPeer(port, "127.0.0.2"));
    // Everyone is in the kernel's queue and the greeting has arrived.
    usleep(100 * 1000);
    ASSERT_EQ(comAccept(listener, frame), 21);
    int waiting = 0;
    for (int fd : strangers)
        waiting += stillOpen(fd);
    EXPECT_EQ(waiting, COM_GREETINGS_PER_PEER);
    EXPECT_TRUE(stillOpen(real));
    char tag[4];
    uint32_t from = 0;
    int fd = track(comGreetingTake(tag, &from));
    ASSERT_GE(fd, 0) << "the real call-back was pushed out";
    EXPECT_EQ(std::string(tag, 4), "0001");
    EXPECT_EQ(from, htonl(INADDR_LOOPBACK));
    // A call-back after the crowd still finds room.
    int next = connectPeer(port);
    sendAll(next, "KVX0002", 7);
    EXPECT_GE(acceptGreeted(listener, tag), 0);
    EXPECT_EQ(std::string(tag, 4), "0002");
    EXPECT_TRUE(headlessBoxes().empty());
}

// Strangers flooding the listener from 127.0.0.2 while real call-backs come
// from 127.0.0.1: every real one is taken and answered.
TEST_F(ComListen, FloodFromAStrangerLosesNoRealCallBack)
{
    uint16_t port = 0;
    int listener = listenOn(port);
    std::atomic<bool> done{false};
    std::atomic<int> floods{0};
    std::thread flood([&] {
        std::vector<int> open;
        while (!done) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(port);
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd >= 0 && bind(fd, (sockaddr*)&local, sizeof local) == 0 &&
                connect(fd, (sockaddr*)&sa, sizeof sa) == 0) {
                open.push_back(fd);
                ++floods;
            } else if (fd >= 0) {
                close(fd);
            }
            if (open.size() > 20) {
                close(open.front());
                open.erase(open.begin());
            }
            usleep(1000);
        }
        for (int fd : open)
            close(fd);
    });
    constexpr int kCalls = 40;
    std::atomic<int> answered{0};
    std::thread calls([&] {
        for (int i = 0; i < 500 && floods < 20; ++i)
            usleep(10000);
        for (int i = 0; i < kCalls; ++i) {
            usleep(20000);
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            timeval limit{10, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(port);
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            char ack[3];
            if (connect(fd, (sockaddr*)&sa, sizeof sa) == 0 && send(fd, "KVX0001", 7, MSG_NOSIGNAL) == 7 &&
                recv(fd, ack, sizeof ack, MSG_WAITALL) == 3 && std::memcmp(ack, "ACK", 3) == 0)
                ++answered;
            close(fd);
        }
        done = true;
    });
    // The frame's part: accept, gather greetings, answer each greeted caller.
    for (int i = 0; i < 6000 && !done; ++i) {
        platPump(5);
        comAccept(listener, frame);
        char tag[4];
        uint32_t from = 0;
        for (int fd; (fd = comGreetingTake(tag, &from)) >= 0;) {
            if (from == htonl(INADDR_LOOPBACK))
                send(fd, "ACK", 3, MSG_NOSIGNAL);
            close(fd);
        }
    }
    done = true;
    calls.join();
    flood.join();
    EXPECT_EQ(answered.load(), kCalls);
    EXPECT_GT(floods.load(), kCalls) << "the strangers hardly came";
    EXPECT_TRUE(headlessBoxes().empty());
}

TEST_F(ComListen, AcceptWithNothingWaitingTakesNoneAndShowsNothing)
{
    uint16_t port = 0;
    int listener = listenOn(port);
    EXPECT_EQ(comAccept(listener, frame), 0);
    EXPECT_TRUE(headlessBoxes().empty());
}

TEST_F(ComListen, ListenAddressBindsOneAddressOnly)
{
    ASSERT_EQ(cfgSetString("Options", "ListenAddress", "127.0.0.2"), 0);
    uint16_t port = freePortRange(1);
    int listener = track(comCreateListeningAsyncSock(&port, frame, PM_SOCKET));
    ASSERT_GE(listener, 0);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ASSERT_EQ(getsockname(listener, (sockaddr*)&sa, &len), 0);
    char text[16];
    comAddrText(sa.sin_addr.s_addr, text);
    EXPECT_STREQ(text, "127.0.0.2");
    // 127.0.0.1 is refused; 127.0.0.2 is taken.
    int other = track(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(connect(other, (sockaddr*)&to, sizeof to), 0);
    int peer = track(socket(AF_INET, SOCK_STREAM, 0));
    inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
    EXPECT_EQ(connect(peer, (sockaddr*)&to, sizeof to), 0);
}

TEST_F(ComListen, ListenAddressThatDoesNotResolveFailsTheListener)
{
    ASSERT_EQ(cfgSetString("Options", "ListenAddress", "no-such-host.invalid"), 0);
    uint16_t port = freePortRange(1);
    EXPECT_EQ(comCreateListeningAsyncSock(&port, frame, PM_SOCKET), -2);
    ASSERT_EQ(headlessBoxes().size(), 1u);
    EXPECT_EQ(headlessBoxes()[0].text.rfind("comCreateListeningAsyncSock:Error [", 0), 0u);
}

struct NetCase {
    const char* list;
    const char* addr;
    bool inside;
    int bad;
};
TEST(ComNets, AddressListsAndNetworks)
{
    const NetCase cases[] = {
        {"10.1.2.3", "10.1.2.3", true, 0},
        {"10.1.2.3", "10.1.2.4", false, 0},
        {" 192.168.0.0/16 , 10.0.0.1", "192.168.77.1", true, 0},
        {"192.168.0.0/16", "192.169.0.1", false, 0},
        {"127.0.0.2/32", "127.0.0.2", true, 0},
        {"0.0.0.0/0", "8.8.8.8", true, 0},
        {"10.0.0.0/8, host.example, 10.0.0.0/33, 300.1.1.1, 1.2.3", "10.9.9.9", true, 4},
        {"host.example", "10.9.9.9", false, 1},
        {"", "127.0.0.1", false, 0},
        {",,", "127.0.0.1", false, 0},
    };
    for (const NetCase& c : cases) {
        ComNet nets[COM_NETS_MAX];
        int bad = -1;
        int n = comParseNets(c.list, nets, COM_NETS_MAX, &bad);
        in_addr a{};
        ASSERT_EQ(inet_pton(AF_INET, c.addr, &a), 1);
        EXPECT_EQ(comNetsContain(nets, n, a.s_addr), c.inside) << c.list << " " << c.addr;
        EXPECT_EQ(bad, c.bad) << c.list;
    }
}

struct PeerCase {
    const char* from;
    const char* name;
};
class ComPeerName : public ComTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(ComPeerName, ReverseNameOrNewWin)
{
    uint16_t port = 0;
    int listener = listenOn(port);
    int peer = connectPeer(port, GetParam().from);
    sendAll(peer, "KVX0003", 7);
    char tag[4];
    int fd = acceptGreeted(listener, tag);
    ASSERT_GE(fd, 0);
    char name[64];
    EXPECT_EQ(comPeerName(fd, name, sizeof name), 0);
    EXPECT_STREQ(name, GetParam().name);
    // The name is cut to the buffer.
    char tiny[4];
    EXPECT_EQ(comPeerName(fd, tiny, sizeof tiny), 0);
    EXPECT_EQ(std::string(tiny), std::string(GetParam().name).substr(0, 3));
}

INSTANTIATE_TEST_SUITE_P(Peers, ComPeerName,
                         ::testing::Values(PeerCase{"127.0.0.1", "localhost"}, PeerCase{"127.0.0.2", "NewWin"}));

TEST_F(ComListen, PeerNameOfUnconnectedSocketFails)
{
    int fd = track(socket(AF_INET, SOCK_STREAM, 0));
    char name[16];
    EXPECT_NE(comPeerName(fd, name, sizeof name), 0);
    EXPECT_STREQ(name, "NewWin");
    EXPECT_EQ(comLastError(), 10057);
}

} // namespace
