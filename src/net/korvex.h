#pragma once
// KORVEX: one channel of a session (the HostIO channel or the MCS channel)
// as a record holding its socket and a table of operations. Four variants:
//   MCS  - an accepted call-back socket; framed, compressed messages;
//   host - a telnet or rlogin connection; raw bytes;
//   SSH  - an SSH session channel over a connected socket.
//   SSH forwarded channel - a call-back the SSH server hands over the
//          session's own SSH connection; framed, compressed messages as MCS.
// Every slot is filled. A slot that a variant has no use for holds a
// function that asserts in debug builds and returns -1 in release builds,
// so a wrong call is loud and never a jump through a null.
//
// Callers use the korvexXxx wrappers below rather than the slots. Owners
// call korvexClose, then destroy.
#include "plat/plat.h"

#include <cstdint>
#include <memory>

// What a channel keeps while its host does not read: writes never wait for
// the socket. The bytes a send cannot place now wait in the descriptor and
// go out first, with the next write or on write-ready. A host that lets
// more than KVX_KEPT_MAX bytes pile up, or takes none of them for
// KVX_KEPT_STALL_MS, has its channel ended (korvexEnded says why).
constexpr int KVX_KEPT_MAX = 65536;
constexpr uint32_t KVX_KEPT_STALL_MS = 30000;
// A batch (korvexBatchBegin) holds back at most this much: larger replies
// go out as they come, so a batch never fills the queue by itself.
constexpr int KVX_BATCH_MAX = 16384;
enum : int {
    KVX_END_NONE = 0,
    KVX_END_FULL = 1,       // the kept bytes would pass KVX_KEPT_MAX
    KVX_END_STALLED = 2,    // none went out for KVX_KEPT_STALL_MS
};

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;
typedef struct _LIBSSH2_CHANNEL LIBSSH2_CHANNEL;

struct KORVEX;
struct SshFwd;

// Descriptor types given to comNewDescriptor.
enum : int {
    KVX_DESC_MCS = 0,
    KVX_DESC_TELNET = 1,
    KVX_DESC_RLOGIN = 2,
    KVX_DESC_SSH = 3,
    KVX_DESC_RLOGINPLUS = 4,
};

using KorvexInit = int (*)(KORVEX* d);

struct KORVEX {
    KorvexInit variant;     // the initializer that filled the table
    void (*release)(KORVEX* d);
    int (*socket)(KORVEX* d);
    void (*reserved)(KORVEX* d);
    int (*close)(KORVEX* d);
    int (*write)(KORVEX* d, const uint8_t* bytes, int length);
    int (*read)(KORVEX* d, uint8_t* buffer, int size);
    void (*asyncRead)(KORVEX* d);
    int (*readOob)(KORVEX* d, uint8_t* buffer, int size);
    int (*setAsync)(KORVEX* d, PWnd window);
    int (*lastError)(KORVEX* d);
    int (*login)(KORVEX* d, const char* userId);
    int (*localAddr)(KORVEX* d, uint8_t out[4]);
    int (*resize)(KORVEX* d, int rows, int cols);
    int (*peerName)(KORVEX* d, char* buffer, int size);
    int sock;                       // -1 for a dummy HostIO descriptor
    LIBSSH2_CHANNEL* channel;       // SSH only
    LIBSSH2_SESSION* session;       // SSH only
    void (*onEof)(KORVEX* d);       // SSH only
    int closePosted;                // SSH only: FD_CLOSE already posted
    int lastSsh;                    // SSH only: last negative channel result, else 0
    // Bytes a write accepted that the channel could not take yet (every
    // variant). They go out first, with the next write or when the
    // connection can take more (write-ready; for SSH also read data that
    // opens the channel window).
    std::unique_ptr<uint8_t[]> kept;
    int keptLen;
    uint32_t keptSince;             // tick of the last progress while bytes are kept
    int ended;                      // KVX_END_*: the queue ended the channel
    uint32_t serial;                // this channel's number: its error boxes show once (errScope)
    int batch;                      // writes only queue until korvexBatchEnd
    int watched;                    // the session table watches the kept bytes
    // SSH only: a PTY size asked for while bytes were kept; it goes out
    // once they have (a request between a half-sent packet and the rest of
    // it would break the stream). 0: none.
    int pendingRows, pendingCols;
    // SSH: the call-backs its server forwards (null when none were asked
    // for). Forwarded channel: the forwarding of the connection it came
    // through, null once that connection has ended.
    SshFwd* fwd;
    // Forwarded channel only: the other end of the socket pair whose first
    // end is its socket. A byte written here raises its read event, a
    // shutdown its close event: the channel's data arrives on the SSH
    // connection's socket, where no event of its own can announce it.
    int wake;
    // SSH only: a PTY size request the channel could not take whole. The
    // library must be given the same request again before anything else;
    // until it has gone, writes are kept. 0: none.
    int resizeRows, resizeCols;
};

// The variants' initializers; d->variant names one of them.
int korvexInitMcs(KORVEX* d);
int korvexInitHost(KORVEX* d);
int korvexInitSsh(KORVEX* d);
int korvexInitSshFwd(KORVEX* d);

inline bool korvexIsMcs(const KORVEX* d) { return d && d->variant == korvexInitMcs; }
inline bool korvexIsHost(const KORVEX* d) { return d && d->variant == korvexInitHost; }
inline bool korvexIsSsh(const KORVEX* d) { return d && d->variant == korvexInitSsh; }
inline bool korvexIsSshFwd(const KORVEX* d) { return d && d->variant == korvexInitSshFwd; }
// The two variants that carry framed MCS messages.
inline bool korvexIsMcsChannel(const KORVEX* d) { return korvexIsMcs(d) || korvexIsSshFwd(d); }

// type 0 MCS, 1/2/4 host, 3 SSH (opens its channel at once); any other type
// gives nullptr. sshSession is used by type 3 only and then belongs to the
// descriptor.
KORVEX* comNewDescriptor(int type, int socket, LIBSSH2_SESSION* sshSession = nullptr);
// A record of the variant init fills, around socket; nullptr when memory
// is short. comNewDescriptor and the forwarding make theirs with it.
KORVEX* korvexNew(KorvexInit init, int socket);
// Calls release and frees the record; it does not close the channel.
void destroy(KORVEX* d);

inline int korvexSocket(KORVEX* d) { return d->socket(d); }
// The end of a batch (korvexBatchBegin, below): what it holds is sent.
int korvexBatchEnd(KORVEX* d);
// What a batch holds goes before the close (the reply to the host's end).
inline int korvexClose(KORVEX* d)
{
    korvexBatchEnd(d);
    return d->close(d);
}
inline int korvexWrite(KORVEX* d, const uint8_t* bytes, int length) { return d->write(d, bytes, length); }
// A framed read that waits for the host: what a batch holds goes first.
inline int korvexRead(KORVEX* d, uint8_t* buffer, int size)
{
    if (d->batch && korvexBatchEnd(d) < 0)
        return -1;
    return d->read(d, buffer, size);
}
inline void korvexAsyncRead(KORVEX* d) { d->asyncRead(d); }
inline int korvexReadOob(KORVEX* d, uint8_t* buffer, int size) { return d->readOob(d, buffer, size); }
inline int korvexSetAsync(KORVEX* d, PWnd window) { return d->setAsync(d, window); }
inline int korvexLastError(KORVEX* d) { return d->lastError(d); }
inline int korvexLogin(KORVEX* d, const char* userId) { return d->login(d, userId); }
// 1 with the workstation's IPv4 address (network order) in out, else 0.
inline int korvexLocalAddr(KORVEX* d, uint8_t out[4]) { return d->localAddr(d, out); }
inline int korvexResize(KORVEX* d, int rows, int cols) { return d->resize(d, rows, cols); }
inline int korvexPeerName(KORVEX* d, char* buffer, int size) { return d->peerName(d, buffer, size); }
// Bytes written but not yet sent.
inline int korvexKept(const KORVEX* d) { return d ? d->keptLen : 0; }
// Why the queue ended the channel (KVX_END_*), 0 while it has not.
inline int korvexEnded(const KORVEX* d) { return d ? d->ended : KVX_END_NONE; }
// Sends what earlier writes kept, as far as the channel takes it: a write
// of nothing. 0, or -1 when the channel failed or its queue ended it (the
// time limit is checked here too).
inline int korvexFlush(KORVEX* d) { return d->write(d, nullptr, 0); }

// The queue every variant's write goes through. send places what the
// connection takes now and returns that count (0 when it would block;
// it asks for write-ready itself) or -1 when the channel failed. A flush
// (length 0) sends kept bytes; a write behind kept bytes only adds to them,
// else what send leaves of bytes is kept. length, or -1 when the
// channel failed or the queue ended it: then FD_CLOSE is posted to the
// current session's window, once.
using KorvexSend = int (*)(KORVEX* d, const uint8_t* bytes, int length);
int korvexQueueWrite(KORVEX* d, KorvexSend send, const uint8_t* bytes, int length);
// The queue over the descriptor's socket, the bytes as they are: MCS
// frames, host data once escaped, the telnet replies and rlogin records.
int korvexSendQueued(KORVEX* d, const uint8_t* bytes, int length);
// One MCS message as one frame through the queue over send; a write of
// nothing flushes. length framed, 0 for a flush, or -1.
int korvexFramedWrite(KORVEX* d, KorvexSend send, const uint8_t* bytes, int length);
// The replies to one block of host output, or to what one read of the MCS
// channel brought, go out together: between the two calls writes only
// queue (up to KVX_BATCH_MAX), and the end sends them (a flush). A host that
// asks for thousands of replies in one block costs a few sends, not
// thousands.
inline void korvexBatchBegin(KORVEX* d)
{
    if (d)
        d->batch = 1;
}
