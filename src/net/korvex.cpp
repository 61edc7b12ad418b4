// Channel descriptors: the three variants' tables and the factory.
#include "net/korvex.h"

#include "common/errbox.h"
#include "common/log.h"
#include "net/com.h"
#include "net/login.h"
#include "net/sshfwd.h"

#include <cassert>
#include <cstring>
#include <new>

namespace {

// Slots a variant leaves unset: loud in debug builds, a failure in release.
void unsetReserved(KORVEX*) { assert(!"KORVEX: the reserved slot is never called"); }
int unsetReadOob(KORVEX*, uint8_t*, int)
{
    assert(!"KORVEX: readOob must not be called on this variant");
    return -1;
}
int unsetLogin(KORVEX*, const char*)
{
    assert(!"KORVEX: login must not be called on this variant");
    return -1;
}
int unsetResize(KORVEX*, int, int)
{
    assert(!"KORVEX: resize must not be called on this variant");
    return -1;
}
void unsetOnEof(KORVEX*) { assert(!"KORVEX: onEof is for SSH descriptors only"); }

// Shared by all variants.
void releaseNothing(KORVEX*) {}
int socketField(KORVEX* d) { return d->sock; }
// The request handler may end the channel and free d meanwhile.
void asyncReadSocket(KORVEX* d)
{
    const uint32_t outer = errScope(d->serial);
    comAsyncRead(d->sock);
    errScope(outer);
}
int lastSocketError(KORVEX*) { return comLastError(); }
int localAddrCopy(KORVEX* d, uint8_t out[4])
{
    if (!comLocalAddr(d->sock))
        return 0;
    std::memcpy(out, comWorkstationAddr(), 4);
    return 1;
}
int peerNameSocket(KORVEX* d, char* buffer, int size) { return comPeerName(d->sock, buffer, size); }

// MCS and host.
// The number is forgotten once closed: a second close must not reach a
// connection that has been given the same number since.
int closeSocket(KORVEX* d)
{
    if (d->sock < 0)
        return 0;
    int rc = comClose(d->sock);
    d->sock = -1;
    return rc;
}
int setAsyncSocket(KORVEX* d, PWnd window) { return comSetMCSSockToASYNC(d->sock, window); }


int sendRaw(KORVEX* d, const uint8_t* bytes, int length);

// MCS: one frame per message, queued whole behind what waits.
int mcsWrite(KORVEX* d, const uint8_t* bytes, int length) { return korvexFramedWrite(d, sendRaw, bytes, length); }
int mcsRead(KORVEX* d, uint8_t* buffer, int size) { return comRead(d->sock, buffer, size); }

// Host.
int hostReadOob(KORVEX* d, uint8_t* buffer, int size)
{
    int n = comReadRaw(d->sock, buffer, size, COM_OOB);
    return n > 0 ? n : -1;
}

// SSH.
void sshRelease(KORVEX* d)
{
    if (d->channel || d->fwd)
        d->close(d);
}
int sshLastResult(KORVEX* d) { return d->channel && d->session ? d->lastSsh : -1; }
void sshOnEof(KORVEX* d)
{
    if (d->closePosted)
        return;
    comPostFDClose(d->sock);
    d->closePosted = 1;
}

// What every variant starts from: each slot filled, the unset ones loud.
void fillCommon(KORVEX* d, KorvexInit variant)
{
    d->variant = variant;
    d->release = releaseNothing;
    d->socket = socketField;
    d->reserved = unsetReserved;
    d->asyncRead = asyncReadSocket;
    d->readOob = unsetReadOob;
    d->lastError = lastSocketError;
    d->login = unsetLogin;
    d->localAddr = localAddrCopy;
    d->resize = unsetResize;
    d->peerName = peerNameSocket;
    d->onEof = unsetOnEof;
}

struct DescType {
    int type;
    KorvexInit init;
};
constexpr DescType kDescTypes[] = {
    {KVX_DESC_MCS, korvexInitMcs},
    {KVX_DESC_TELNET, korvexInitHost},
    {KVX_DESC_RLOGIN, korvexInitHost},
    {KVX_DESC_SSH, korvexInitSsh},
    {KVX_DESC_RLOGINPLUS, korvexInitHost},
};

// Ends the channel for its queue: what waits is dropped, the session hears
// of it as the connection's end.
void endByQueue(KORVEX* d, int why)
{
    logPrintf("#korvex: sock[%d] ended, %d bytes unsent (%s)\n", d->sock, d->keptLen,
              why == KVX_END_FULL ? "queue full" : "no progress");
    d->ended = why;
    d->kept.reset();
    d->keptLen = 0;
    if (d->sock >= 0 && !d->closePosted) {
        d->closePosted = 1;
        comPostFDClose(d->sock);
    }
}

} // namespace

int korvexQueueWrite(KORVEX* d, KorvexSend send, const uint8_t* bytes, int length)
{
    if (!d || d->ended)
        return -1;
    if (length < 0 || (length > 0 && !bytes))
        return -1;
    const uint32_t now = platTickCount();
    // Kept bytes are tried again by a flush (write-ready, the queue timer,
    // the host's data): a write behind them only queues, so a burst of
    // small writes to a full socket costs no send each.
    if (d->keptLen > 0 && length == 0) {
        int n = send(d, d->kept.get(), d->keptLen);
        if (n < 0)
            return -1;
        if (n > 0) {
            d->keptLen -= n;
            std::memmove(d->kept.get(), d->kept.get() + n, (size_t)d->keptLen);
            d->keptSince = now;
        }
    }
    if (length > 0 && d->batch && d->keptLen > 0 && d->keptLen + length > KVX_BATCH_MAX) {
        // The batch has grown enough for one send: what it holds goes now.
        int n = send(d, d->kept.get(), d->keptLen);
        if (n < 0)
            return -1;
        d->keptLen -= n;
        std::memmove(d->kept.get(), d->kept.get() + n, (size_t)d->keptLen);
        d->keptSince = now;
    }
    if (length > 0) {
        // Behind bytes still kept, new ones are only kept: the order stays.
        // So are the replies of a batch, sent together by its end.
        const bool held = d->batch && length <= KVX_BATCH_MAX - d->keptLen;
        int sent = d->keptLen > 0 || held ? 0 : send(d, bytes, length);
        if (sent < 0)
            return -1;
        int rest = length - sent;
        if (rest > 0) {
            if (d->keptLen + rest > KVX_KEPT_MAX) {
                logPrintf("#korvex: sock[%d] keeps %d bytes, %d more do not fit\n", d->sock, d->keptLen, rest);
                endByQueue(d, KVX_END_FULL);
                return -1;
            }
            if (!d->kept)
                d->kept.reset(new (std::nothrow) uint8_t[KVX_KEPT_MAX]);
            if (!d->kept)
                return -1;
            if (d->keptLen == 0) {
                d->keptSince = now;
                if (!d->batch)
                    logPrintf("#korvex: sock[%d] cannot take more, %d bytes kept\n", d->sock, rest);
            }
            std::memcpy(d->kept.get() + d->keptLen, bytes + sent, (size_t)rest);
            d->keptLen += rest;
        }
    }
    if (d->keptLen > 0 && !d->batch && !d->watched) {
        d->watched = 1;
        comWriteWaits(d->sock);
    }
    if (d->keptLen == 0) {
        d->watched = 0;
        d->kept.reset();
    } else if (!d->batch && now - d->keptSince >= KVX_KEPT_STALL_MS) {
        endByQueue(d, KVX_END_STALLED);
        return -1;
    }
    return length;
}

int korvexBatchEnd(KORVEX* d)
{
    if (!d || !d->batch)
        return 0;
    d->batch = 0;
    return korvexKept(d) > 0 ? korvexFlush(d) : 0;
}

namespace {
// What the socket takes now.
int sendRaw(KORVEX* d, const uint8_t* bytes, int length) { return comWriteRaw(d->sock, bytes, length); }
} // namespace

int korvexFramedWrite(KORVEX* d, KorvexSend send, const uint8_t* bytes, int length)
{
    if (!bytes && length == 0)
        return korvexQueueWrite(d, send, nullptr, 0) < 0 ? -1 : 0;
    const uint8_t* frame = nullptr;
    int size = comFrame(d->sock, bytes, length, &frame);
    if (size < 0)
        return -1;
    int rc = korvexQueueWrite(d, send, frame, size);
    comFrameDone(rc == size ? bytes : nullptr, length);
    return rc == size ? size : -1;
}

int korvexSendQueued(KORVEX* d, const uint8_t* bytes, int length)
{
    return korvexQueueWrite(d, sendRaw, bytes, length);
}

int korvexInitMcs(KORVEX* d)
{
    fillCommon(d, korvexInitMcs);
    d->close = closeSocket;
    d->write = mcsWrite;
    d->read = mcsRead;
    d->setAsync = setAsyncSocket;
    return 0;
}

int korvexInitHost(KORVEX* d)
{
    fillCommon(d, korvexInitHost);
    d->close = closeSocket;
    d->write = hostWrite;
    d->read = hostRead;
    d->readOob = hostReadOob;
    d->setAsync = setAsyncSocket;
    d->login = hostLogin;
    d->resize = hostResize;
    return 0;
}

int korvexInitSsh(KORVEX* d)
{
    fillCommon(d, korvexInitSsh);
    d->release = sshRelease;
    d->close = sshClose;
    d->write = sshWrite;
    d->read = sshRead;
    d->setAsync = sshSetAsync;
    d->lastError = sshLastResult;
    d->login = sshLogin;
    d->resize = sshResize;
    d->onEof = sshOnEof;
    return 0;
}

int korvexInitSshFwd(KORVEX* d)
{
    fillCommon(d, korvexInitSshFwd);
    d->release = fwdRelease;
    d->close = fwdClose;
    d->write = fwdWrite;
    d->read = fwdRead;
    d->asyncRead = fwdAsyncRead;
    d->setAsync = setAsyncSocket;
    d->lastError = fwdLastError;
    d->localAddr = fwdLocalAddr;
    d->peerName = fwdPeerName;
    return 0;
}

KORVEX* korvexNew(KorvexInit init, int socket)
{
    KORVEX* d = new (std::nothrow) KORVEX{};
    if (!d)
        return nullptr;
    init(d);
    static uint32_t serials = 0;
    if (++serials == 0)
        ++serials;   // 0 is no channel's
    d->serial = serials;
    d->sock = socket;
    d->wake = -1;
    return d;
}

KORVEX* comNewDescriptor(int type, int socket, LIBSSH2_SESSION* sshSession)
{
    KorvexInit init = nullptr;
    for (const DescType& t : kDescTypes)
        if (t.type == type)
            init = t.init;
    if (!init)
        return nullptr;
    KORVEX* d = korvexNew(init, socket);
    if (!d)
        return nullptr;
    if (init == korvexInitSsh) {
        d->session = sshSession;
        d->lastSsh = 0;
        d->closePosted = 0;
        sshOpenChannel(d);
    }
    return d;
}

void destroy(KORVEX* d)
{
    if (!d)
        return;
    d->release(d);
    delete d;
}
