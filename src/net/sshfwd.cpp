// Call-backs through the session's own SSH connection: the server's
// listener, the forwarded channels it hands over, and their descriptor.
#include "net/sshfwd.h"

#include "common/log.h"
#include "common/profile.h"
#include "net/com.h"
#include "net/login.h"

#include <libssh2.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

struct SshFwd {
    KORVEX* ssh = nullptr;              // the connection's descriptor
    SshFwdState state = SshFwdState::Off;
    LIBSSH2_LISTENER* listener = nullptr;
    int port = 0;
    bool refusalNews = false;
    // Forwarded channels whose greeting is still coming in.
    struct Caller {
        LIBSSH2_CHANNEL* channel = nullptr;
        uint32_t since = 0;
        int have = 0;
        uint8_t greeting[COM_GREETING_LEN] = {};
    };
    std::array<Caller, SSH_FWD_CALLERS_MAX> callers{};
    // The descriptors made of forwarded channels, while they live.
    std::array<KORVEX*, SSH_FWD_CHANNELS_MAX> channels{};
    // Channels whose free would have waited for the server's close: freed
    // by a later poll, or with the session.
    std::array<LIBSSH2_CHANNEL*, SSH_FWD_CALLERS_MAX + SSH_FWD_CHANNELS_MAX> closing{};
};

namespace {

SshFwd* fwdOf(KORVEX* ssh) { return korvexIsSsh(ssh) ? ssh->fwd : nullptr; }

// Frees a channel without waiting for the server's close.
void dropChannel(SshFwd* f, LIBSSH2_CHANNEL* channel)
{
    if (!channel)
        return;
    libssh2_channel_close(channel);
    if (libssh2_channel_free(channel) != LIBSSH2_ERROR_EAGAIN)
        return;
    for (LIBSSH2_CHANNEL*& c : f->closing)
        if (!c) {
            c = channel;
            return;
        }
    logPrintf("#sshFwd: a closed channel is left to the session's end\n");
}

void freeClosing(SshFwd* f)
{
    for (LIBSSH2_CHANNEL*& c : f->closing)
        if (c && libssh2_channel_free(c) != LIBSSH2_ERROR_EAGAIN)
            c = nullptr;
}

// The read event of a forwarded channel's descriptor.
void raiseRead(KORVEX* d)
{
    if (d->wake < 0)
        return;
    const char b = 1;
    if (send(d->wake, &b, 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN)
        logPrintf("#sshFwd: sock[%d] cannot be woken (errno %d)\n", d->sock, errno);
}

// Its close event, once: it follows the read events raised before it.
void raiseClose(KORVEX* d)
{
    if (d->wake < 0 || d->closePosted)
        return;
    d->closePosted = 1;
    shutdown(d->wake, SHUT_WR);
}

void stepRequest(SshFwd* f)
{
    LIBSSH2_SESSION* session = f->ssh->session;
    if (!session) {
        f->state = SshFwdState::Refused;
        return;
    }
    int bound = 0;
    LIBSSH2_LISTENER* l = libssh2_channel_forward_listen_ex(session, SSH_FWD_HOST, 0, &bound, SSH_FWD_QUEUE);
    if (l && bound > 0 && bound <= 0xFFFF) {
        f->listener = l;
        f->port = bound;
        f->state = SshFwdState::Listening;
        logPrintf("#sshFwd: the server listens on %s:%d for call-backs\n", SSH_FWD_HOST, bound);
        // The forms' replies are small and often go out two in a row, as
        // on a call-back's own socket: no waiting for the server's delayed
        // ACK before the second.
        int one = 1;
        if (setsockopt(f->ssh->sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) < 0)
            logPrintf("#sshFwd: TCP_NODELAY on sock[%d] failed (errno %d)\n", f->ssh->sock, errno);
        return;
    }
    if (l) {
        // A server that does not say which port it took cannot be used.
        libssh2_channel_forward_cancel(l);
        logPrintf("#sshFwd: the server named no port for the call-backs\n");
    } else {
        char* msg = nullptr;
        int rc = libssh2_session_last_error(session, &msg, nullptr, 0);
        // Would block, or another packet of the connection is still half
        // sent: asked again at the next event.
        if (rc == LIBSSH2_ERROR_EAGAIN || rc == LIBSSH2_ERROR_BAD_USE) {
            f->state = SshFwdState::Asking;
            return;
        }
        logPrintf("#sshFwd: the server refused to forward call-backs [%d] %s\n", rc, msg ? msg : "");
    }
    f->state = SshFwdState::Refused;
    f->refusalNews = true;
}

void dropCaller(SshFwd* f, SshFwd::Caller& c, const char* why)
{
    logPrintf("#sshFwd: forwarded caller dropped (%s, %d of %d greeting bytes)\n", why, c.have, COM_GREETING_LEN);
    dropChannel(f, c.channel);
    c = SshFwd::Caller{};
}

void acceptCallers(SshFwd* f)
{
    for (;;) {
        LIBSSH2_CHANNEL* channel = libssh2_channel_forward_accept(f->listener);
        if (!channel)
            return;
        // Any account on the host can connect: when the table is full the
        // oldest caller still silent makes room, so callers that say
        // nothing cannot keep a host daemon's call-back out.
        SshFwd::Caller* free = nullptr;
        SshFwd::Caller* oldest = nullptr;
        for (SshFwd::Caller& c : f->callers) {
            if (!c.channel && !free)
                free = &c;
            if (c.channel && c.have < COM_GREETING_LEN && (!oldest || (int32_t)(c.since - oldest->since) < 0))
                oldest = &c;
        }
        if (!free && oldest) {
            dropCaller(f, *oldest, "pushed out by a newer caller");
            free = oldest;
        }
        if (!free) {
            logPrintf("#sshFwd: forwarded call-back dropped: %d callers wait to be bound\n", SSH_FWD_CALLERS_MAX);
            dropChannel(f, channel);
            continue;
        }
        *free = SshFwd::Caller{channel, platTickCount(), 0, {}};
        logPrintf("#sshFwd: forwarded call-back accepted\n");
    }
}

// Takes what each caller has sent of its greeting, never more.
int readGreetings(SshFwd* f)
{
    int complete = 0;
    for (SshFwd::Caller& c : f->callers) {
        if (!c.channel)
            continue;
        while (c.have < COM_GREETING_LEN) {
            ssize_t n = libssh2_channel_read(c.channel, reinterpret_cast<char*>(c.greeting + c.have),
                                             (size_t)(COM_GREETING_LEN - c.have));
            if (n > 0) {
                c.have += (int)n;
                continue;
            }
            if (n == LIBSSH2_ERROR_EAGAIN && !libssh2_channel_eof(c.channel))
                break;
            dropCaller(f, c, n < 0 && n != LIBSSH2_ERROR_EAGAIN ? "failed" : "closed");
            break;
        }
        if (!c.channel)
            continue;
        if (c.have == COM_GREETING_LEN)
            ++complete;
        else if (platTickCount() - c.since >= COM_GREETING_TIMEOUT_MS)
            dropCaller(f, c, "silent");
    }
    return complete;
}

// A forwarded channel's read, write or close, accepting a caller: each may
// take off the socket what came for the session's own channel.
void announceSessionData(SshFwd* f)
{
    if (f)
        sshAnnounce(f->ssh);
}

// The same for a new caller, whose greeting the library may hold.
void announceConnection(SshFwd* f)
{
    if (!f || !f->ssh || f->ssh->sock < 0)
        return;
    bool callers = false;
    if (f->state == SshFwdState::Listening) {
        acceptCallers(f);
        callers = readGreetings(f) > 0;
    }
    // One read event serves both (the session's data, then its callers).
    if (!sshAnnounce(f->ssh) && callers)
        comPostFDRead(f->ssh->sock);
}

void unregister(KORVEX* d)
{
    if (!d->fwd)
        return;
    for (KORVEX*& c : d->fwd->channels)
        if (c == d)
            c = nullptr;
}

// Reads a forwarded channel's block for a framed read, waiting on the
// connection's socket for what has not come yet, until the deadline.
struct BlockRead {
    KORVEX* d;
    uint32_t deadline;
};

bool readBlock(void* context, uint8_t* dest, int count)
{
    BlockRead& b = *static_cast<BlockRead*>(context);
    KORVEX* d = b.d;
    int got = 0;
    while (got < count) {
        if (!d->channel || !d->fwd || !d->fwd->ssh)
            return false;
        ssize_t n = libssh2_channel_read(d->channel, reinterpret_cast<char*>(dest + got), (size_t)(count - got));
        if (n > 0) {
            got += (int)n;
            continue;
        }
        if (n != LIBSSH2_ERROR_EAGAIN || libssh2_channel_eof(d->channel)) {
            d->lastSsh = n < 0 ? (int)n : 0;
            return false;
        }
        int left = (int)(b.deadline - platTickCount());
        if (left <= 0) {
            logPrintf("#sshFwd: %d of %d bytes of a frame within the limit\n", got, count);
            return false;
        }
        int dirs = libssh2_session_block_directions(d->session);
        pollfd p{d->fwd->ssh->sock,
                 (short)(((dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) ? POLLOUT : 0) |
                         ((dirs & LIBSSH2_SESSION_BLOCK_INBOUND) || !dirs ? POLLIN : 0)),
                 0};
        if (poll(&p, 1, left) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

// What the channel takes now; asks for the socket's write-ready when the
// connection, not the channel's window, is what is full.
int sendSome(KORVEX* d, const uint8_t* bytes, int length)
{
    if (!d->channel)
        return -1;
    int sent = 0;
    while (sent < length) {
        ssize_t rc = libssh2_channel_write_ex(d->channel, 0, reinterpret_cast<const char*>(bytes + sent),
                                              (size_t)(length - sent));
        if (rc > 0) {
            sent += (int)rc;
            continue;
        }
        // LIBSSH2_ERROR_BAD_USE: a packet of another channel of the
        // connection is still half sent; this one goes after it.
        if (rc == LIBSSH2_ERROR_EAGAIN || rc == 0 || rc == LIBSSH2_ERROR_BAD_USE) {
            if (d->fwd && d->fwd->ssh &&
                (libssh2_session_block_directions(d->session) & LIBSSH2_SESSION_BLOCK_OUTBOUND))
                platSocketWouldBlock(d->fwd->ssh->sock);
            break;
        }
        d->lastSsh = (int)rc;
        logPrintf("#sshFwd: write on sock[%d] failed [%d]\n", d->sock, (int)rc);
        return -1;
    }
    return sent;
}

void drainWake(KORVEX* d)
{
    char sink[64];
    while (d->sock >= 0 && recv(d->sock, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    if (d->sock >= 0)
        platSocketReceived(d->sock);
}

} // namespace

bool sshFwdWanted(const char* host)
{
    int index = host ? loginHostIndex(host) : -1;
    if (index < 0)
        return true;
    char key[32];
    char value[16];
    std::snprintf(key, sizeof key, "CallbackViaSSH%02d", index);
    cfgGetString("Hosts", key, "ON", value, sizeof value);
    return !(strcasecmp(value, "OFF") == 0 || std::strcmp(value, "0") == 0 || strcasecmp(value, "no") == 0);
}

int sshFwdWant(KORVEX* ssh)
{
    if (!korvexIsSsh(ssh) || !ssh->session || !ssh->channel)
        return -1;
    if (ssh->fwd)
        return 0;
    SshFwd* f = new (std::nothrow) SshFwd{};
    if (!f)
        return -1;
    f->ssh = ssh;
    f->state = SshFwdState::Wanted;
    ssh->fwd = f;
    return 0;
}

int sshFwdPoll(KORVEX* ssh)
{
    SshFwd* f = fwdOf(ssh);
    if (!f || !ssh->session)
        return 0;
    if (f->state == SshFwdState::Wanted || f->state == SshFwdState::Asking) {
        stepRequest(f);
    }
    freeClosing(f);
    if (f->state != SshFwdState::Listening) {
        announceSessionData(f);
        return 0;
    }
    acceptCallers(f);
    int complete = readGreetings(f);
    for (KORVEX* d : f->channels) {
        if (!d || !d->channel)
            continue;
        if (libssh2_poll_channel_read(d->channel, 0) > 0)
            raiseRead(d);
        else if (libssh2_channel_eof(d->channel))
            raiseClose(d);
        // The server's window adjust or the socket's room may let kept
        // bytes go now.
        if (korvexKept(d) > 0)
            korvexFlush(d);
    }
    announceSessionData(f);
    return complete;
}

KORVEX* sshFwdTake(KORVEX* ssh, char tag[4])
{
    SshFwd* f = fwdOf(ssh);
    if (!f)
        return nullptr;
    for (SshFwd::Caller& c : f->callers) {
        if (!c.channel || c.have < COM_GREETING_LEN)
            continue;
        logDump("#comAccept:buff", c.greeting, COM_GREETING_LEN);
        KORVEX** slot = nullptr;
        for (KORVEX*& k : f->channels)
            if (!k && !slot)
                slot = &k;
        int pair[2] = {-1, -1};
        if (!slot || socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) < 0) {
            dropCaller(f, c, slot ? "no socket pair" : "too many channels");
            continue;
        }
        KORVEX* d = korvexNew(korvexInitSshFwd, pair[0]);
        if (!d) {
            close(pair[0]);
            close(pair[1]);
            dropCaller(f, c, "no memory");
            continue;
        }
        d->wake = pair[1];
        d->channel = c.channel;
        d->session = ssh->session;
        d->fwd = f;
        std::memcpy(tag, c.greeting + 3, 4);
        c = SshFwd::Caller{};
        *slot = d;
        logPrintf("#sshFwd: forwarded call-back on sock[%d] with tag [%.4s]\n", d->sock, tag);
        return d;
    }
    return nullptr;
}

SshFwdState sshFwdState(KORVEX* ssh)
{
    SshFwd* f = fwdOf(ssh);
    return f ? f->state : SshFwdState::Off;
}

int sshFwdPort(KORVEX* ssh)
{
    SshFwd* f = fwdOf(ssh);
    if (!f || !ssh->session)
        return 0;
    // The answer is usually in the library already: the host asks long
    // after the login.
    if (f->state == SshFwdState::Asking)
        stepRequest(f);
    return f->state == SshFwdState::Listening ? f->port : 0;
}

bool sshFwdRefusalNews(KORVEX* ssh)
{
    SshFwd* f = fwdOf(ssh);
    if (!f || !f->refusalNews)
        return false;
    f->refusalNews = false;
    return true;
}

void sshFwdEnd(KORVEX* ssh)
{
    SshFwd* f = fwdOf(ssh);
    if (!f)
        return;
    for (SshFwd::Caller& c : f->callers)
        if (c.channel)
            libssh2_channel_free(c.channel);
    for (KORVEX*& d : f->channels) {
        if (!d)
            continue;
        if (d->channel)
            libssh2_channel_free(d->channel);
        d->channel = nullptr;
        d->session = nullptr;
        d->fwd = nullptr;
        raiseClose(d);
        d = nullptr;
    }
    for (LIBSSH2_CHANNEL*& c : f->closing)
        if (c)
            libssh2_channel_free(c);
    if (f->listener)
        libssh2_channel_forward_cancel(f->listener);
    logPrintf("#sshFwd: forwarding of sock[%d] ended\n", ssh->sock);
    delete f;
    ssh->fwd = nullptr;
}

// ---- the forwarded channel's descriptor ----

void fwdRelease(KORVEX* d)
{
    if (d->sock >= 0 || d->channel)
        fwdClose(d);
}

int fwdClose(KORVEX* d)
{
    if (d->fwd) {
        SshFwd* f = d->fwd;
        unregister(d);
        dropChannel(f, d->channel);
        announceSessionData(f);
    }
    // Without its forwarding the channel went with the session.
    d->channel = nullptr;
    d->session = nullptr;
    d->fwd = nullptr;
    d->kept.reset();
    d->keptLen = 0;
    int rc = 0;
    if (d->sock >= 0) {
        rc = comClose(d->sock);
        d->sock = -1;
    }
    if (d->wake >= 0) {
        close(d->wake);
        d->wake = -1;
    }
    return rc;
}

int fwdWrite(KORVEX* d, const uint8_t* bytes, int length)
{
    if (!d->channel)
        return -1;
    const int rc = korvexFramedWrite(d, sendSome, bytes, length);
    announceSessionData(d->fwd);
    return rc;
}

int fwdRead(KORVEX* d, uint8_t* buffer, int size)
{
    if (!d->channel || !buffer || size <= 0)
        return -1;
    BlockRead b{d, platTickCount() + (uint32_t)comFrameReadLimit()};
    int rc = comReadFrameWith(readBlock, &b, -1, buffer, size);
    if (rc < 0 && d->channel && (libssh2_channel_eof(d->channel) || d->lastSsh < 0))
        raiseClose(d);
    announceConnection(d->fwd);
    return rc;
}

void fwdAsyncRead(KORVEX* d)
{
    drainWake(d);
    if (!d->channel)
        return;
    int room = 0;
    uint8_t* at = comRecvSpace(&room);
    if (!at)
        return;
    int got = 0;
    while (got < room) {
        ssize_t n = libssh2_channel_read(d->channel, reinterpret_cast<char*>(at + got), (size_t)(room - got));
        if (n > 0) {
            got += (int)n;
            continue;
        }
        if (n < 0 && n != LIBSSH2_ERROR_EAGAIN) {
            d->lastSsh = (int)n;
            logPrintf("#sshFwd: read on sock[%d] failed [%d]\n", d->sock, (int)n);
            raiseClose(d);
        }
        break;
    }
    // Decided before the messages are served: serving one may end the
    // channel and free d.
    if (got == room && libssh2_poll_channel_read(d->channel, 0) > 0)
        raiseRead(d);
    else if (libssh2_channel_eof(d->channel))
        raiseClose(d);
    announceConnection(d->fwd);
    if (got > 0)
        comRecvDeliver(d->sock, got);
}

int fwdLastError(KORVEX* d) { return d->channel && d->session ? d->lastSsh : -1; }

// The workstation's address is no part of a forwarded call-back.
int fwdLocalAddr(KORVEX*, uint8_t out[4])
{
    std::memset(out, 0, 4);
    return 0;
}

int fwdPeerName(KORVEX* d, char* buffer, int size)
{
    if (d->fwd && d->fwd->ssh && d->fwd->ssh->sock >= 0)
        return comPeerName(d->fwd->ssh->sock, buffer, size);
    std::snprintf(buffer, (size_t)size, "%s", COM_NO_PEER_NAME);
    return -1;
}
