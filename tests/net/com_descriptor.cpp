// The descriptor factory and the variants' tables.
#include "net/com_fixture.h"
#include "net/korvex.h"
#include "net/sshfwd.h"

#include <cstring>

namespace {

struct TypeCase {
    int type;
    KorvexInit variant;   // nullptr: no descriptor
};

// For each descriptor type, comNewDescriptor is asked for a descriptor on socket 7; the telnet,
// rlogin and rlogin-plus types all share korvexInitHost, and the out-of-range types 5 and -1 must
// give no descriptor at all.
TEST(ComDescriptor, TypeChoosesTheVariant)
{
    const TypeCase cases[] = {
        {KVX_DESC_MCS, korvexInitMcs},   {KVX_DESC_TELNET, korvexInitHost}, {KVX_DESC_RLOGIN, korvexInitHost},
        {KVX_DESC_RLOGINPLUS, korvexInitHost}, {5, nullptr}, {-1, nullptr},
    };
    for (const TypeCase& c : cases) {
        // Socket 7 is never opened; the test only needs korvexSocket to hand back the number the
        // descriptor was made with.
        KORVEX* d = comNewDescriptor(c.type, 7);
        if (!c.variant) {
            EXPECT_EQ(d, nullptr) << c.type;
            continue;
        }
        // ASSERT rather than EXPECT, so a null descriptor ends this case before the dereferences
        // below.
        ASSERT_NE(d, nullptr) << c.type;
        EXPECT_EQ(d->variant, c.variant) << c.type;
        EXPECT_EQ(korvexSocket(d), 7);
        // No slot is empty.
        for (const void* slot : {(const void*)d->release, (const void*)d->socket, (const void*)d->reserved,
                                 (const void*)d->close, (const void*)d->write, (const void*)d->read,
                                 (const void*)d->asyncRead, (const void*)d->readOob, (const void*)d->setAsync,
                                 (const void*)d->lastError, (const void*)d->login, (const void*)d->localAddr,
                                 (const void*)d->resize, (const void*)d->peerName, (const void*)d->onEof})
            EXPECT_NE(slot, nullptr) << c.type;
        destroy(d);
    }
}

// The descriptor is a stack object, so it is filled with korvexInitSsh directly rather than made
// by the factory, and it is never passed to destroy.
TEST(ComDescriptor, SshTableWithoutAChannel)
{
    // Value-initialised so every field, including any session or channel pointer, starts null or
    // zero.
    KORVEX d{};
    d.sock = -1;
    korvexInitSsh(&d);
    EXPECT_TRUE(korvexIsSsh(&d));
    EXPECT_EQ(korvexResize(&d, 24, 80), 0);      // the PTY size stays
    EXPECT_EQ(korvexLastError(&d), -1);          // no channel and session
    // Called straight through the table; with no session or channel it must return without
    // touching socket -1.
    d.release(&d);                               // nothing to close
}

// The MCS descriptor's readOob, login and resize slots are filled but have no real use: release
// builds make them return -1, and debug builds make them abort with a message naming the slot,
// which EXPECT_DEATH matches.
TEST(ComDescriptor, MissingSlotsFailLoudly)
{
    KORVEX* d = comNewDescriptor(KVX_DESC_MCS, -1);
    ASSERT_NE(d, nullptr);
    uint8_t buf[4];
#ifdef NDEBUG
    EXPECT_EQ(korvexReadOob(d, buf, 4), -1);
    EXPECT_EQ(korvexLogin(d, "user"), -1);
    EXPECT_EQ(korvexResize(d, 24, 80), -1);
#else
    // EXPECT_DEATH runs the call in a child process, so the descriptor here is still whole for
    // destroy below.
    EXPECT_DEATH(korvexReadOob(d, buf, 4), "readOob");
    EXPECT_DEATH(korvexLogin(d, "user"), "login");
    EXPECT_DEATH(korvexResize(d, 24, 80), "resize");
#endif
    destroy(d);
}

// The forwarded channel's variant has the MCS descriptor's table: every
// slot filled, the ones it has no use for loud, and without its channel
// (the SSH connection gone) it fails quietly and closes what it holds.
TEST(ComDescriptor, ForwardedChannelTable)
{
    KORVEX* d = korvexNew(korvexInitSshFwd, -1);
    ASSERT_NE(d, nullptr);
    // Both checks pass together: it counts as an MCS channel, yet korvexIsMcs does not take it for
    // the MCS variant itself.
    EXPECT_TRUE(korvexIsSshFwd(d));
    EXPECT_TRUE(korvexIsMcsChannel(d));
    EXPECT_FALSE(korvexIsMcs(d));
    for (const void* slot : {(const void*)d->release, (const void*)d->socket, (const void*)d->reserved,
                             (const void*)d->close, (const void*)d->write, (const void*)d->read,
                             (const void*)d->asyncRead, (const void*)d->readOob, (const void*)d->setAsync,
                             (const void*)d->lastError, (const void*)d->login, (const void*)d->localAddr,
                             (const void*)d->resize, (const void*)d->peerName, (const void*)d->onEof})
        EXPECT_NE(slot, nullptr);
    const uint8_t msg[] = {1, 2, 3};
    uint8_t buf[8];
    EXPECT_EQ(korvexWrite(d, msg, 3), -1);
    EXPECT_EQ(korvexRead(d, buf, sizeof buf), -1);
    EXPECT_EQ(korvexLastError(d), -1);
    // Prefilled with 9s, so the memcmp below proves the call wrote the zeros.
    uint8_t addr[4] = {9, 9, 9, 9};
    EXPECT_EQ(korvexLocalAddr(d, addr), 0);     // no workstation address of its own
    EXPECT_EQ(std::memcmp(addr, "\0\0\0\0", 4), 0);
    char name[16];
    korvexPeerName(d, name, sizeof name);
    // With no channel to ask, the peer name comes out as this fixed text.
    EXPECT_STREQ(name, "NewWin");
#ifdef NDEBUG
    EXPECT_EQ(korvexReadOob(d, buf, 4), -1);
    EXPECT_EQ(korvexLogin(d, "user"), -1);
    EXPECT_EQ(korvexResize(d, 24, 80), -1);
#endif
    // Close has nothing open to shut, so it reports success.
    EXPECT_EQ(korvexClose(d), 0);
    destroy(d);
}

// Forwarding is for SSH descriptors with a session and a channel only.
TEST(ComDescriptor, ForwardingOnlyForSshWithAChannel)
{
    KORVEX* mcs = comNewDescriptor(KVX_DESC_MCS, -1);
    ASSERT_NE(mcs, nullptr);
    // A non-SSH descriptor gets neutral answers from every forwarding call: -1 from want, 0 from
    // poll and port, state Off and no taken channel.
    EXPECT_EQ(sshFwdWant(mcs), -1);
    EXPECT_EQ(sshFwdPoll(mcs), 0);
    EXPECT_EQ(sshFwdPort(mcs), 0);
    EXPECT_EQ(sshFwdState(mcs), SshFwdState::Off);
    char tag[4];
    EXPECT_EQ(sshFwdTake(mcs, tag), nullptr);
    destroy(mcs);
    KORVEX ssh{};
    ssh.sock = -1;
    korvexInitSsh(&ssh);
    EXPECT_EQ(sshFwdWant(&ssh), -1);    // no session, no channel
    // The failed request must allocate nothing, so fwd stays null.
    EXPECT_EQ(ssh.fwd, nullptr);
}

using ComDescriptorIo = ComTest;

TEST_F(ComDescriptorIo, McsDescriptorFramesAndHostDescriptorIsRaw)
{
    uint16_t port = 0;
    int listener = listenOn(port);
    int peer = connectPeer(port);
    sendAll(peer, "KVX0009", 7);
    char tag[4];
    // The peer first sends the 7-byte greeting "KVX0009"; acceptGreeted accepts only after reading
    // it and fills tag.
    int fd = acceptGreeted(listener, tag);
    ASSERT_GE(fd, 0);
    // Takes the socket off the fixture's cleanup list, so it is closed once, through the
    // descriptors.
    opened.pop_back();   // the descriptors below own it

    KORVEX* mcs = comNewDescriptor(KVX_DESC_MCS, fd);
    // Both descriptors share the one socket, so the peer can compare the framed and the raw writes
    // byte for byte.
    KORVEX* host = comNewDescriptor(KVX_DESC_TELNET, fd);
    const uint8_t msg[] = "020080";
    // The MCS write puts a 3-byte header in front of the 6 payload bytes and returns the 9 bytes
    // it put on the wire.
    EXPECT_EQ(korvexWrite(mcs, msg, 6), 9);
    uint8_t wire[16];
    ASSERT_EQ(recv(peer, wire, sizeof wire, 0), 9);
    EXPECT_EQ(std::memcmp(wire, "\x00\x07\x00" "020080", 9), 0);
    // The host descriptor sends the 6 bytes unframed, and its return is 1 rather than a byte
    // count.
    EXPECT_EQ(korvexWrite(host, msg, 6), 1);
    ASSERT_EQ(recv(peer, wire, sizeof wire, 0), 6);
    EXPECT_EQ(std::memcmp(wire, msg, 6), 0);

    uint8_t addr[4] = {};
    EXPECT_EQ(korvexLocalAddr(mcs, addr), 1);
    EXPECT_EQ(std::memcmp(addr, "\x7F\x00\x00\x01", 4), 0);
    char name[32];
    EXPECT_EQ(korvexPeerName(host, name, sizeof name), 0);
    EXPECT_STREQ(name, "localhost");

    // An ordinary byte, not urgent data, so the out-of-band read below still finds nothing.
    sendAll(peer, "x", 1);
    EXPECT_EQ(korvexReadOob(host, wire, sizeof wire), -1);   // no urgent data waits
    EXPECT_EQ(korvexLastError(host), comLastError());
    EXPECT_EQ(korvexClose(mcs), 0);
    // Closing mcs closed the shared socket, so this second close gets EBADF, which comes out as
    // 10009 as in the errno table of com_errors.
    EXPECT_EQ(korvexClose(host), -1);                        // already closed
    EXPECT_EQ(korvexLastError(host), 10009);
    destroy(mcs);
    destroy(host);
}

} // namespace
