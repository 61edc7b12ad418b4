// Framed MCS traffic: comWrite / comRead round trips, and comAsyncRead
// reassembling frames from what each FD_READ brings.
#include "net/com_fixture.h"
#include "net/korvex.h"
#include "ui/uishell.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace {

class ComFrames : public ComTest {
protected:
    void SetUp() override
    {
        ComTest::SetUp();
        client = platCreateWindow(PWndCreate{PWndKind::MdiClient, frame, "", {0, 0, 1024, 768}, PWS_VISIBLE, nullptr});
        ASSERT_NE(client, 0);
        cuSetMdiClient(client);
        uiInstallOps();
        ASSERT_EQ(cuInit(), 0);
        int conn = -1;
        ASSERT_EQ(cuSessNew(slot, "zhost", &conn), slot);
        ASSERT_EQ(cuSelect(slot), slot);
        // The session's socket events go to a recorder that reads as the
        // session window does.
        sessionWnd = cuScrPtr->wnd;
        sessRec = platCreateWindow(PWndCreate{PWndKind::Popup, frame, "", {0, 0, 1, 1}, 0, comRecorderProc});
        ASSERT_NE(sessRec, 0);
        cuScrPtr->wnd = sessRec;
        ws = acceptCallback(&peer);
        ASSERT_GE(ws, 0);
    }

    void TearDown() override
    {
        if (CuScreen* s = cuScreenAt(slot))
            s->wnd = sessionWnd;
        cuSessClose(slot);
        ComTest::TearDown();
    }

    // The MCS socket reports to the recorder, which reads as a session does.
    void goAsync()
    {
        comRec.asyncReadOnRead = true;
        ASSERT_EQ(comSetMCSSockToASYNC(ws, sessRec), 0);
    }

    // Sends bytes and pumps until the workstation has read all of them.
    void deliver(const uint8_t* bytes, size_t n)
    {
        int before = comRec.reads;
        sendAll(peer, bytes, n);
        for (int i = 0; i < 500; ++i) {
            platPump(10);
            int waiting = -1;
            ioctl(ws, FIONREAD, &waiting);
            if (waiting == 0 && comRec.reads > before)
                return;
        }
        ADD_FAILURE() << "the workstation did not read what was sent";
    }

    std::vector<uint8_t> readPeer(size_t n)
    {
        std::vector<uint8_t> got(n);
        size_t have = 0;
        while (have < n) {
            ssize_t k = recv(peer, got.data() + have, n - have, 0);
            if (k <= 0) {
                ADD_FAILURE() << "peer read failed";
                break;
            }
            have += (size_t)k;
        }
        return got;
    }

    const int slot = 2;
    PWnd client = 0, sessionWnd = 0, sessRec = 0;
    int ws = -1, peer = -1;
};

struct RoundTrip {
    bool compression;
    size_t length;
};
class ComRoundTrip : public ComFrames, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(ComRoundTrip, WriteThenReadGivesTheMessage)
{
    comSetCompressionOption(GetParam().compression);
    std::vector<uint8_t> m = textMessage(GetParam().length);
    int sent = comWrite(peer, m.data(), (int)m.size());
    ASSERT_GT(sent, 2);
    EXPECT_EQ(compressIsOn(), GetParam().compression);
    if (!GetParam().compression) {
        EXPECT_EQ(sent, (int)m.size() + 3);   // length, flag byte, message
    } else {
        EXPECT_LT(sent, (int)m.size());       // repetitive text shrinks
    }

    std::vector<uint8_t> buf(COM_FRAME_MAX + 1, 0);
    EXPECT_EQ(comRead(ws, buf.data(), (int)buf.size()), sent - 2);
    EXPECT_TRUE(std::equal(m.begin(), m.end(), buf.begin()));
    EXPECT_TRUE(headlessBoxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, ComRoundTrip,
                         ::testing::Values(RoundTrip{false, 1}, RoundTrip{false, 1500}, RoundTrip{false, 5000},
                                           RoundTrip{true, 64}, RoundTrip{true, 5000}, RoundTrip{true, 30000}));

TEST_F(ComFrames, WriteFramesTheCompressedBody)
{
    comSetCompressionOption(true);
    std::vector<uint8_t> m = textMessage(400);
    int sent = comWrite(ws, m.data(), (int)m.size());
    ASSERT_GT(sent, 2);
    std::vector<uint8_t> wire = readPeer((size_t)sent);
    ASSERT_EQ((wire[0] << 8 | wire[1]), sent - 2);
    EXPECT_EQ(wire[2] & (CMPRS_FORM | CMPRS_ON), CMPRS_FORM | CMPRS_ON);
    uint8_t* out = nullptr;
    ASSERT_EQ(decompressBuf(sent - 2, wire.data() + 2, &out, 0), (int)m.size());
    EXPECT_EQ(std::memcmp(out, m.data(), m.size()), 0);
    std::free(out);
}

TEST_F(ComFrames, LargestBodyRoundTrips)
{
    // 32766 bytes raw: a body of 32767, the longest the length field allows.
    std::vector<uint8_t> m = textMessage(COM_FRAME_MAX - 1);
    ASSERT_EQ(comWrite(peer, m.data(), (int)m.size()), COM_FRAME_MAX + 2);
    std::vector<uint8_t> buf(COM_FRAME_MAX);
    EXPECT_EQ(comRead(ws, buf.data(), (int)buf.size()), COM_FRAME_MAX);
    EXPECT_TRUE(std::equal(m.begin(), m.end(), buf.begin()));
    // One more byte cannot be framed.
    std::vector<uint8_t> big = textMessage(COM_FRAME_MAX);
    EXPECT_EQ(comWrite(peer, big.data(), (int)big.size()), -1);
    ASSERT_EQ(headlessBoxes().size(), 1u);
    EXPECT_EQ(headlessBoxes()[0].text, "Compression Error: compressBuf returned -105");
}

// What the caller's buffer must hold is the message, not the frame body: a
// message sent raw has a body one byte longer than itself.
TEST_F(ComFrames, MessageThatFillsTheBufferIsReadThoughItsBodyIsLonger)
{
    std::vector<uint8_t> m = textMessage(2828);
    std::vector<uint8_t> f = frameOf(m);   // compression off: flag byte and message
    ASSERT_EQ(f.size(), m.size() + 3);
    sendAll(peer, f.data(), f.size());
    std::vector<uint8_t> buf(m.size());
    EXPECT_EQ(comRead(ws, buf.data(), (int)buf.size()), (int)m.size() + 1);
    EXPECT_EQ(buf, m);
    EXPECT_TRUE(headlessBoxes().empty());
}

// A message that does not fit is refused, but its frame is read whole: the
// next frame is read as it was sent.
TEST_F(ComFrames, FrameLargerThanTheBufferIsConsumedAndRefused)
{
    std::vector<uint8_t> f = frameOf(textMessage(99));
    ASSERT_EQ(f.size(), 102u);
    std::vector<uint8_t> next = frameOf(textMessage(30, 2));
    f.insert(f.end(), next.begin(), next.end());
    sendAll(peer, f.data(), f.size());
    std::vector<uint8_t> buf(60, 0xEE);
    EXPECT_EQ(comRead(ws, buf.data(), 50), -1);
    ASSERT_EQ(headlessBoxes().size(), 1u);
    EXPECT_EQ(headlessBoxes()[0].text, "comRead: Error buff_size[50] < outSize[99]");
    EXPECT_EQ(buf, std::vector<uint8_t>(60, 0xEE));
    EXPECT_EQ(comRead(ws, buf.data(), 50), 31);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 30, textMessage(30, 2).begin()));
    uint8_t rest[16];
    EXPECT_EQ(recv(ws, rest, sizeof rest, MSG_PEEK | MSG_DONTWAIT), -1) << "nothing of either frame is left";
}

TEST_F(ComFrames, ReadOfALengthNoSenderMakesEndsTheStream)
{
    const uint8_t head[] = {0x80, 0x00, 0x10, 'x'};    // 32768
    sendAll(peer, head, sizeof head);
    uint8_t buf[64];
    EXPECT_EQ(comRead(ws, buf, sizeof buf), -1);
    ASSERT_EQ(headlessBoxes().size(), 1u);
    EXPECT_EQ(headlessBoxes()[0].text, "comRead: Error buff_size[32767] < mssg_size[32768]");
    // The workstation has shut the connection down: the peer reads the end.
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    char c;
    EXPECT_EQ(recv(peer, &c, 1, MSG_DONTWAIT), 0);
}

TEST_F(ComFrames, ReadRearmsNotificationForTheCurrentSession)
{
    std::vector<uint8_t> f = frameOf(textMessage(30));
    sendAll(peer, f.data(), f.size());
    uint8_t buf[64];
    ASSERT_EQ(comRead(ws, buf, sizeof buf), 31);
    EXPECT_TRUE(std::equal(buf, buf + 30, textMessage(30).begin()));
    // Registered with the current session's window again: the peer's next
    // frame raises FD_READ there.
    size_t before = comRec.events.size();
    sendAll(peer, f.data(), f.size());
    ASSERT_TRUE(pumpUntil(ws, FD_READ, before));
    EXPECT_EQ(comRec.events.back().wnd, sessRec);
}

TEST_F(ComFrames, FrameSplitAcrossManyReadsIsDeliveredOnceWhole)
{
    goAsync();
    std::vector<uint8_t> m = textMessage(700);
    std::vector<uint8_t> f = frameOf(m);
    for (size_t i = 0; i < f.size(); ++i) {
        // Pieces of 1, 2, 3 ... bytes.
        size_t n = std::min(f.size() - i, i % 5 + 1);
        deliver(f.data() + i, n);
        i += n - 1;
        if (i + 1 < f.size()) {
            ASSERT_TRUE(comDelivered.empty()) << "delivered early at byte " << i;
        }
    }
    ASSERT_EQ(comDelivered.size(), 1u);
    EXPECT_EQ(comDelivered[0], m);
    EXPECT_EQ(comDeliveredSlots[0], slot);
    EXPECT_GT(comRec.reads, 10);
    EXPECT_EQ(cuScreenAt(slot)->mcsRecvFill, 0);
    EXPECT_EQ(cuScreenAt(slot)->mcsRecv, nullptr);   // freed once empty
}

TEST_F(ComFrames, TwoFramesInOneReadAreBothDeliveredInOrder)
{
    goAsync();
    std::vector<uint8_t> a = textMessage(300, 1), b = textMessage(45, 2), c = textMessage(9, 3);
    std::vector<uint8_t> wire = frameOf(a);
    std::vector<uint8_t> fb = frameOf(b), fc = frameOf(c);
    wire.insert(wire.end(), fb.begin(), fb.end());
    wire.insert(wire.end(), fc.begin(), fc.begin() + 4);   // and the start of a third
    deliver(wire.data(), wire.size());
    EXPECT_EQ(comRec.reads, 1);
    ASSERT_EQ(comDelivered.size(), 2u);
    EXPECT_EQ(comDelivered[0], a);
    EXPECT_EQ(comDelivered[1], b);
    EXPECT_EQ(cuScreenAt(slot)->mcsRecvFill, 4);
    deliver(fc.data() + 4, fc.size() - 4);
    ASSERT_EQ(comDelivered.size(), 3u);
    EXPECT_EQ(comDelivered[2], c);
}

TEST_F(ComFrames, BodyOf32767BytesIsReceivedWhole)
{
    goAsync();
    std::vector<uint8_t> m = textMessage(COM_FRAME_MAX - 1);   // raw body: flag byte + message
    std::vector<uint8_t> f = frameOf(m);
    ASSERT_EQ(f.size(), (size_t)COM_FRAME_MAX + 2);
    for (size_t i = 0; i < f.size(); i += 4096)
        deliver(f.data() + i, std::min<size_t>(4096, f.size() - i));
    ASSERT_EQ(comDelivered.size(), 1u);
    EXPECT_EQ(comDelivered[0], m);
    EXPECT_TRUE(headlessBoxes().empty());
}

// MCS sampling counts the body of every frame received, whichever read
// takes it, as it arrives (before decompression).
struct SampledRead {
    const char* name;
    bool async;
};
class ComSampling : public ComFrames, public ::testing::WithParamInterface<SampledRead> {};

TEST_P(ComSampling, CountsTheReceivedBody)
{
    std::vector<uint8_t> m(300, 'Q');
    m.insert(m.end(), 20, 'z');
    std::vector<uint8_t> f = frameOf(m);   // compression off: a raw body
    ASSERT_EQ(f.size(), m.size() + 3);
    mcsSampleStart();
    ASSERT_EQ(mcsSampleCounter('Q'), 1);
    if (GetParam().async) {
        goAsync();
        deliver(f.data(), f.size());
        ASSERT_EQ(comDelivered.size(), 1u);
    } else {
        sendAll(peer, f.data(), f.size());
        std::vector<uint8_t> buf(f.size());
        ASSERT_EQ(comRead(ws, buf.data(), (int)buf.size()), (int)m.size() + 1);
    }
    EXPECT_EQ(mcsSampleCounter('Q'), 301);
    EXPECT_EQ(mcsSampleCounter('z'), 21);
    EXPECT_EQ(mcsSampleCounter(0), 2);   // the flag byte
    // Stopping writes the tree to the working directory: the scratch one.
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    EXPECT_EQ(mcsSampleStop(), 0);
    std::filesystem::current_path(old);
}
INSTANTIATE_TEST_SUITE_P(Reads, ComSampling,
                         ::testing::Values(SampledRead{"Framed", false}, SampledRead{"Asynchronous", true}),
                         [](const auto& i) { return std::string(i.param.name); });

// A frame that does not decode cannot be stepped over: what follows it may
// be anything. The stream ends and is marked damaged for the session.
TEST_F(ComFrames, FrameThatDoesNotDecompressEndsTheStream)
{
    goAsync();
    std::vector<uint8_t> m = textMessage(50);
    std::vector<uint8_t> wire = frameOf(m);
    const uint8_t bad[] = {0, 3, 0xFF, 1, 2};          // invalid flag byte
    wire.insert(wire.end(), bad, bad + sizeof bad);
    std::vector<uint8_t> good = frameOf(textMessage(60));
    wire.insert(wire.end(), good.begin(), good.end());
    deliver(wire.data(), wire.size());
    ASSERT_EQ(comDelivered.size(), 1u);
    EXPECT_EQ(comDelivered[0], m);
    EXPECT_TRUE(comStreamDamaged(ws));
    char c;
    EXPECT_LE(recv(peer, &c, 1, 0), 0);
    EXPECT_TRUE(pumpUntil(ws, FD_CLOSE));
    EXPECT_TRUE(headlessBoxes().empty());
}

TEST_F(ComFrames, FrameAnnouncingMoreThanTheLargestBodyEndsTheStream)
{
    goAsync();
    const uint8_t head[] = {0x80, 0x00, 0x10, 'x'};    // 32768
    deliver(head, sizeof head);
    EXPECT_TRUE(comDelivered.empty());
    EXPECT_EQ(cuScreenAt(slot)->mcsRecvFill, 0);
    // The workstation has shut the connection down: the peer reads the end.
    char c;
    EXPECT_LE(recv(peer, &c, 1, 0), 0);
    EXPECT_TRUE(pumpUntil(ws, FD_CLOSE));
}

// Channel descriptors over a host that stops reading: a write never waits
// for the socket, what it cannot place is kept in the descriptor and goes
// out on write-ready, and a host that lets too much pile up, or reads
// nothing for the time limit, has its channel ended.
struct QueueCase {
    const char* name;
    int type;
};
class ComQueue : public ComFrames, public ::testing::WithParamInterface<QueueCase> {
protected:
    void SetUp() override
    {
        ComFrames::SetUp();
        // Buffers of a slow link rather than loopback's megabytes.
        int sndbuf = 16384, rcvbuf = 16384;
        setsockopt(ws, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
        setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        ASSERT_EQ(comSetMCSSockToASYNC(ws, sessRec), 0);
        ASSERT_TRUE(pumpUntil(ws, FD_WRITE));
        d = comNewDescriptor(GetParam().type, ws);
        ASSERT_NE(d, nullptr);
    }
    void TearDown() override
    {
        destroy(d);   // the fixture closes the socket
        ComFrames::TearDown();
    }
    bool mcs() const { return GetParam().type == KVX_DESC_MCS; }
    // One message through the descriptor: the bytes it puts on the wire,
    // or -1.
    int write(const std::vector<uint8_t>& m)
    {
        int rc = korvexWrite(d, m.data(), (int)m.size());
        if (rc < 0)
            return -1;
        return mcs() ? rc : (int)m.size();
    }
    // Writes messages until the descriptor keeps bytes (or the write
    // fails); the bytes put on the wire.
    size_t fillUntilKept(std::vector<std::vector<uint8_t>>* sent = nullptr)
    {
        size_t wire = 0;
        for (unsigned i = 0; i < 2000 && korvexKept(d) == 0; ++i) {
            std::vector<uint8_t> m = textMessage(2000, i);
            int n = write(m);
            if (n < 0)
                break;
            wire += (size_t)n;
            if (sent)
                sent->push_back(m);
        }
        return wire;
    }
    KORVEX* d = nullptr;
};

TEST_P(ComQueue, WriteThatWouldBlockIsKeptAndGoesOutOnWriteReady)
{
    static int probed;
    probed = 0;
    PWnd probe = platCreateWindow(PWndCreate{PWndKind::Popup, frame, "", {0, 0, 1, 1}, 0,
                                             [](PWnd, uint32_t msg, PWParam, PLParam) -> PResult {
                                                 if (msg == PM_TIMER || msg == PM_USER)
                                                     ++probed;
                                                 return 0;
                                             }});
    ASSERT_NE(probe, 0);
    platSetTimer(probe, 1, 1);
    platPost(probe, PM_USER, 0, 0);

    // The host reads nothing until the writes have been made, and then at
    // its own pace; a write that waited for it would wait three seconds.
    std::atomic<bool> go{false};
    std::atomic<size_t> expected{0};
    std::vector<uint8_t> received;
    std::thread host([&] {
        for (int i = 0; i < 300 && !go; ++i)
            usleep(10000);
        while (expected == 0 || received.size() < expected) {
            uint8_t chunk[4096];
            ssize_t n = recv(peer, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            received.insert(received.end(), chunk, chunk + n);
            usleep(200);
        }
    });
    struct Join {
        std::thread& t;
        int fd;
        ~Join()
        {
            if (t.joinable()) {
                shutdown(fd, SHUT_RDWR);
                t.join();
            }
        }
    } joinHost{host, peer};
    std::vector<std::vector<uint8_t>> sent;
    size_t events = comRec.events.size();
    size_t wire = fillUntilKept(&sent);
    // A few more behind the kept ones: they keep their order.
    for (unsigned i = 0; i < 5; ++i) {
        std::vector<uint8_t> m = textMessage(1000, 7000 + i);
        int n = write(m);
        ASSERT_GT(n, 0);
        wire += (size_t)n;
        sent.push_back(m);
    }
    const bool kept = korvexKept(d) > 0;
    go = true;
    expected = wire;
    EXPECT_TRUE(kept) << "the writes never had to wait: the socket took everything";
    EXPECT_EQ(probed, 0) << "a window procedure ran inside a write";
    EXPECT_EQ(comRec.events.size(), events);

    // Write-ready sends what waits, a piece at a time.
    for (int i = 0; i < 1000 && korvexKept(d) > 0; ++i) {
        size_t seen = comRec.events.size();
        ASSERT_TRUE(pumpUntil(ws, FD_WRITE, seen)) << "no write-ready while " << korvexKept(d) << " bytes wait";
        ASSERT_EQ(korvexFlush(d), 0);
    }
    host.join();
    EXPECT_EQ(korvexKept(d), 0);
    EXPECT_EQ(korvexEnded(d), KVX_END_NONE);
    std::vector<uint8_t> all;
    if (mcs()) {
        for (const auto& m : sent) {
            std::vector<uint8_t> f = frameOf(m);
            all.insert(all.end(), f.begin(), f.end());
        }
    } else {
        for (const auto& m : sent)
            all.insert(all.end(), m.begin(), m.end());
    }
    EXPECT_TRUE(received == all) << received.size() << " bytes received of " << all.size();
    EXPECT_TRUE(headlessBoxes().empty());
    platKillTimer(probe, 1);
}

TEST_P(ComQueue, HostThatLetsTooMuchPileUpHasItsChannelEnded)
{
    size_t events = comRec.events.size();
    int rc = 0;
    size_t wire = 0;
    for (unsigned i = 0; i < 1000 && rc >= 0; ++i) {
        rc = write(textMessage(4000, i));
        if (rc > 0)
            wire += (size_t)rc;
        EXPECT_LE(korvexKept(d), KVX_KEPT_MAX);
    }
    ASSERT_LT(rc, 0) << "the queue took " << wire << " bytes";
    EXPECT_EQ(korvexEnded(d), KVX_END_FULL);
    EXPECT_EQ(korvexKept(d), 0);
    // Once ended, the channel takes nothing more, and the session hears of
    // it as the connection's end.
    EXPECT_EQ(korvexFlush(d), -1);
    EXPECT_TRUE(pumpUntil(ws, FD_CLOSE, events));
    EXPECT_TRUE(headlessBoxes().empty());
}

TEST_P(ComQueue, HostThatReadsNothingForTheTimeLimitHasItsChannelEnded)
{
    size_t events = comRec.events.size();
    fillUntilKept();
    ASSERT_GT(korvexKept(d), 0);
    headlessAdvanceClock(KVX_KEPT_STALL_MS - 1000);
    EXPECT_EQ(korvexFlush(d), 0);
    EXPECT_EQ(korvexEnded(d), KVX_END_NONE);
    headlessAdvanceClock(1000);
    EXPECT_EQ(korvexFlush(d), -1);
    EXPECT_EQ(korvexEnded(d), KVX_END_STALLED);
    EXPECT_TRUE(pumpUntil(ws, FD_CLOSE, events));
}

// The replies to one read go out together: nothing leaves before the
// batch ends, then all of it in order; a batch holds at most KVX_BATCH_MAX,
// so thousands of replies to one read go out as they grow instead of
// filling the queue and ending a channel whose host reads.
TEST_P(ComQueue, ABatchGoesOutTogetherAndNeverFillsTheQueueByItself)
{
    auto received = [this](size_t want) {
        std::vector<uint8_t> got;
        for (int i = 0; i < 2000 && got.size() < want; ++i) {
            uint8_t chunk[65536];
            ssize_t n = recv(peer, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0)
                got.insert(got.end(), chunk, chunk + n);
            else
                usleep(1000);
        }
        return got;
    };
    auto wire = [this](const std::vector<std::vector<uint8_t>>& ms) {
        std::vector<uint8_t> all;
        for (const auto& m : ms) {
            std::vector<uint8_t> f = mcs() ? frameOf(m) : m;
            all.insert(all.end(), f.begin(), f.end());
        }
        return all;
    };
    std::vector<std::vector<uint8_t>> small;
    korvexBatchBegin(d);
    for (unsigned i = 0; i < 3; ++i) {
        small.push_back(textMessage(100, i));
        ASSERT_GT(write(small.back()), 0);
    }
    uint8_t b;
    EXPECT_EQ(recv(peer, &b, 1, MSG_DONTWAIT), -1) << "a reply left before the batch ended";
    EXPECT_GT(korvexKept(d), 0);
    EXPECT_EQ(korvexBatchEnd(d), 0);
    EXPECT_EQ(korvexKept(d), 0);
    EXPECT_TRUE(received(wire(small).size()) == wire(small));

    // Far more than the queue's limit in one batch, to a host that reads,
    // over a socket with room for all of it.
    const int roomy = 1 << 20;
    ASSERT_EQ(setsockopt(ws, SOL_SOCKET, SO_SNDBUF, &roomy, sizeof roomy), 0);
    std::vector<std::vector<uint8_t>> many;
    std::vector<uint8_t> got;
    std::atomic<size_t> gotSize{0};
    std::atomic<bool> done{false};
    std::thread host([&] {
        while (!done) {
            uint8_t chunk[65536];
            ssize_t n = recv(peer, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                got.insert(got.end(), chunk, chunk + n);
                gotSize = got.size();
            } else {
                usleep(200);
            }
        }
    });
    korvexBatchBegin(d);
    int rc = 0;
    for (unsigned i = 0; i < 40 && rc >= 0; ++i) {
        many.push_back(textMessage(4000, 100 + i));
        rc = write(many.back());
        EXPECT_LE(korvexKept(d), KVX_KEPT_MAX);
    }
    EXPECT_GE(rc, 0) << "the batch filled the queue";
    EXPECT_EQ(korvexEnded(d), KVX_END_NONE);
    korvexBatchEnd(d);
    for (int i = 0; i < 1000 && korvexKept(d) > 0; ++i) {
        size_t seen = comRec.events.size();
        ASSERT_TRUE(pumpUntil(ws, FD_WRITE, seen));
        ASSERT_EQ(korvexFlush(d), 0);
    }
    const std::vector<uint8_t> all = wire(many);
    for (int i = 0; i < 5000 && gotSize < all.size(); ++i)
        usleep(1000);
    done = true;
    host.join();
    EXPECT_TRUE(got == all) << got.size() << " bytes received of " << all.size();
}

INSTANTIATE_TEST_SUITE_P(Variants, ComQueue,
                         ::testing::Values(QueueCase{"Mcs", KVX_DESC_MCS}, QueueCase{"Telnet", KVX_DESC_TELNET},
                                           QueueCase{"Rlogin", KVX_DESC_RLOGIN}),
                         [](const auto& i) { return std::string(i.param.name); });

// A raw write takes what the socket takes now and never waits.
TEST_F(ComFrames, WriteRawThroughAFullSocketReturnsWhatWasSent)
{
    int sndbuf = 16384;
    setsockopt(ws, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    ASSERT_EQ(comSetMCSSockToASYNC(ws, sessRec), 0);
    ASSERT_TRUE(pumpUntil(ws, FD_WRITE));
    std::vector<uint8_t> data = textMessage(1 << 20);
    int n = comWriteRaw(ws, data.data(), (int)data.size());
    ASSERT_GT(n, 0);
    EXPECT_LT(n, (int)data.size());
    EXPECT_EQ(readPeer((size_t)n), std::vector<uint8_t>(data.begin(), data.begin() + n));
    size_t events = comRec.events.size();
    EXPECT_TRUE(pumpUntil(ws, FD_WRITE, events)) << "the blocked socket reports it can be written again";
}

TEST_F(ComFrames, HostPutAndReadRaw)
{
    const uint8_t hello[] = "login: ";
    EXPECT_EQ(comHostPut(ws, hello, 7), 1);
    EXPECT_EQ(readPeer(7), std::vector<uint8_t>(hello, hello + 7));
    sendAll(peer, "abc", 3);
    uint8_t buf[16];
    EXPECT_EQ(comReadRaw(ws, buf, sizeof buf, 0), 3);
    shutdown(peer, SHUT_WR);
    EXPECT_EQ(comReadRaw(ws, buf, sizeof buf, 0), 0);
    EXPECT_EQ(comWriteRaw(ws, hello, 0), 0);
    EXPECT_EQ(comReadRaw(-1, buf, sizeof buf, 0), -1);
    EXPECT_EQ(comLastError(), 10009);
}

TEST_F(ComFrames, PostFDCloseGoesToTheCurrentSessionWindow)
{
    size_t before = comRec.events.size();
    comPostFDClose(ws);
    platPump(0);
    ASSERT_EQ(comRec.events.size(), before + 1);
    EXPECT_EQ(comRec.events.back().wnd, sessRec);
    EXPECT_EQ(comRec.events.back().fd, ws);
    EXPECT_EQ(comRec.events.back().event, (uint32_t)FD_CLOSE);
}

} // namespace
