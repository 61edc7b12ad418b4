// The socket layer over POSIX sockets. Every failing call records its
// Windows Sockets number (platWsaFromErrno) before anything else, so the
// messages show the numbers and texts users know.
#include "net/com.h"
#include "common/fiber.h"

#include "common/compress.h"
#include "common/log.h"
#include "common/strtab.h"
#include "core/cuscr.h"
#include "common/errbox.h"
#include "common/profile.h"

#include <libssh2.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The inclusive range of Windows Sockets numbers for which comErrorText adds the string table's
// text for the number on a second line.
constexpr int WSA_FIRST = 10004;
constexpr int WSA_LAST = 11004;
constexpr int COM_HIDDEN_DUMP = 64;     // stars shown at most for bytes not echoed

// The path comStartUp was given, kept for comConfigPath; it is empty when the path was null and is
// cut to PROFILE_PATH_MAX characters.
char configPath[PROFILE_PATH_MAX + 1];
// The workstation's IPv4 address in network byte order. It is set from the environment at
// start-up, or else by comLocalAddr from a connected socket's local address.
std::array<uint8_t, 4> wsAddr{};
// When set, the address came from the environment and comLocalAddr keeps it rather than reading
// one off a socket.
bool addrFixed = false;
// The Windows Sockets number of the last failure, as comLastError reports it. Each failing call
// sets it before anything else can change errno.
int lastError = 0;
// Whether frames written are compressed, applied by comFrame unless the compression mode is
// CMPRS_FOLLOW; in that mode followPeer sets it from each frame received.
bool compressionOption = false;

// Shared by comReadBlock (bounce buffer) and comWrite (frame buffer).
std::unique_ptr<uint8_t[]> staging;
// The capacity of staging, 0 while no buffer is held. comReadBlock reads in pieces of at most this
// many bytes.
int stagingSize = 0;

// A delivery set with comSetMcsRequest; when it is non-null, comRecvDeliver uses it in place of
// the installed delivery's mcsRequest.
ComMcsRequest mcsRequest = nullptr;
// The time a blocking frame read may take in all, header and body together, measured from the
// start of the frame; comSetFrameReadLimit changes it.
int frameReadLimitMs = COM_FRAME_READ_LIMIT_MS;

// Call this right after the failing call, before any other call can overwrite errno.
void recordErrno() { lastError = platWsaFromErrno(errno); }

void releaseStaging()
{
    staging.reset();
    stagingSize = 0;
}

// The buffer only ever grows: one that already holds size bytes is kept, otherwise it is replaced
// and its contents are lost. On a failed allocation stagingSize stays 0 and false is returned.
bool ensureStaging(int size)
{
    if (staging && stagingSize >= size)
        return true;
    releaseStaging();
    staging.reset(new (std::nothrow) uint8_t[size]);
    if (!staging)
        return false;
    stagingSize = size;
    return true;
}

// The window of the current session's screen, or 0 when no session is selected; comRead
// re-registers sockets with it.
PWnd currentWindow() { return cuScrPtr ? cuScrPtr->wnd : 0; }

int setBlocking(int fd, bool blocking)
{
    // The other status flags are kept, and only O_NONBLOCK changes; on failure -1 is returned with
    // lastError set.
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) < 0) {
        recordErrno();
        return -1;
    }
    return 0;
}

// Registration makes the socket non-blocking, as the platform's
// asynchronous select does on Windows.
int asyncSelect(int fd, PWnd window, uint32_t message, uint32_t mask)
{
    // A zero mask is a deregistration and leaves the blocking mode alone; comSetSockMode makes the
    // socket blocking itself after such a call.
    if (mask && setBlocking(fd, false) < 0)
        return -1;
    if (platAsyncSelect(fd, window, message, mask) < 0) {
        // When the platform fails without setting errno, a fixed number is recorded so that the
        // failure still leaves lastError nonzero.
        lastError = errno ? platWsaFromErrno(errno) : 10022;
        return -1;
    }
    return 0;
}

void dumpf(const void* bytes, int length, const char* format, ...) __attribute__((format(printf, 3, 4)));
void dumpf(const void* bytes, int length, const char* format, ...)
{
    // The title is formatted only while the log is open, so nothing is spent on it otherwise;
    // titles longer than 127 characters are cut.
    if (!logIsOpen())
        return;
    char title[128];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(title, sizeof title, format, ap);
    va_end(ap);
    logDump(title, bytes, length);
}

void showBox(const char* text) { errMessageBox(text, "ERROR", PMB_OK); }

// Sockets whose stream ended because the host sent what cannot be a
// message, until they are closed.
constexpr int DAMAGED_MAX = 16;
// Every entry starts as -1, which matches no descriptor, since comStreamDamaged only looks up
// non-negative sockets.
std::array<int, DAMAGED_MAX> damaged = [] {
    std::array<int, DAMAGED_MAX> a{};
    a.fill(-1);
    return a;
}();
// The next entry to write, used as a ring. Once DAMAGED_MAX sockets are marked, the next mark
// overwrites the oldest one.
int damagedNext = 0;

void followPeer()
{
    // In follow mode the outgoing setting copies whether the frame just decoded had compression
    // on, so replies match the peer.
    if (compressMode() == CMPRS_FOLLOW)
        compressionOption = compressIsOn();
}

// Reads a big-endian 16-bit frame length: the bytes 0x01 0x02 give 258.
int get16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

constexpr int READ_TIMED_OUT = -1;

// Receives count bytes into dest in pieces of at most COM_STAGING_SIZE,
// waiting until the tick deadline at most: count, 0 on a failed receive, or
// READ_TIMED_OUT.
int comReadBlock(int fd, uint8_t* dest, int count, uint32_t deadline)
{
    // The bounce buffer is made on first use at its normal size; a buffer that already exists is
    // used at whatever size it has.
    if (!staging && !ensureStaging(COM_STAGING_SIZE)) {
        showBox(strGet(17001));
        return 0;
    }
    int got = 0;
    while (got < count) {
        // The unsigned difference, taken as signed, turns negative once the deadline has passed,
        // even when the tick count wraps between the two readings.
        int left = (int)(deadline - platTickCount());
        pollfd p{fd, POLLIN, 0};
        // Once the deadline has passed, the loop does not poll again and the read counts as timed
        // out.
        int ready = left > 0 ? poll(&p, 1, left) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        // On a time-out the staging buffer is released and READ_TIMED_OUT is returned; readFrame
        // then shuts the socket down.
        if (ready == 0) {
            lastError = WSAETIMEDOUT;
            logPrintf("#comReadBlock: %d of %d bytes on sock[%d] within %d ms\n", got, count, fd, frameReadLimitMs);
            comErrorBox("comReadRaw:comError[%d] ", lastError);
            releaseStaging();
            return READ_TIMED_OUT;
        }
        // Each receive takes at most the remaining count and at most the staging capacity, so a
        // large block is read in several pieces.
        int want = std::min(count - got, stagingSize);
        // A poll failure other than EINTR goes down the failed-receive path below, with errno
        // still holding poll's reason.
        ssize_t n = ready < 0 ? -1 : recv(fd, staging.get(), (size_t)want, 0);
        platSocketReceived(fd);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                recordErrno();
            comErrorBox("comReadRaw:comError[%d] ", lastError);
            releaseStaging();
            return 0;
        }
        // Only the bytes actually received are copied on, at the offset reached so far, so a short
        // receive just leaves the loop to ask for the rest.
        std::memcpy(dest + got, staging.get(), (size_t)n);
        got += (int)n;
    }
    return count;
}

// Until the session table installs its delivery, a message has nowhere to go.
int dropMcsRequest(int slot, uint8_t*, int len)
{
    // The session number is logged one-based. The -1 makes no difference to comRecvDeliver, which
    // frees the message whatever is returned.
    logPrintf("#comAsyncRead: no MCS handler, %d bytes for session %d dropped\n", len, slot + 1);
    return -1;
}
void watchNothing(int) {}
// Both operations do nothing useful; comSetDelivery(nullptr) puts this pair back.
constexpr ComDelivery kNoDelivery = {dropMcsRequest, watchNothing};
const ComDelivery* delivery = &kNoDelivery;

} // namespace

// ---- start and stop ----

int comStartUp(const char* path)
{
    // libssh2 is set up first: if it fails, its code is returned and the workstation address is
    // left as it was.
    logPrintf("#comStartUp\n");
    std::snprintf(configPath, sizeof configPath, "%s", path ? path : "");
    int rc = libssh2_init(0);
    if (rc != 0) {
        logPrintf("#comStartUp libssh2_init failed (%d)", rc);
        return rc;
    }
    wsAddr = {};
    addrFixed = false;
    // The upper-case variable name is tried first, then the lower-case one.
    const char* env = std::getenv("KORVEXADDR");
    if (!env)
        env = std::getenv("korvexaddr");
    uint8_t addr[4];
    // Text that is not a dotted quad leaves the address unfixed, so comLocalAddr learns it later
    // from a socket.
    if (env && comParseDottedQuad(env, addr)) {
        std::memcpy(wsAddr.data(), addr, 4);
        addrFixed = true;
    }
    return 0;
}

void comShutDown()
{
    // The callers still greeting are closed first, then the buffers are freed; libssh2_exit comes
    // last.
    comGreetingsDropAll();
    releaseStaging();
    compressReleaseWork();
    libssh2_exit();   // OpenSSL 3 releases its own state at exit
}

const char* comConfigPath() { return configPath; }

int comParseDottedQuad(const char* text, uint8_t out[4])
{
    if (!text)
        return 0;
    std::array<uint8_t, 4> acc{};
    int dots = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '.') {
            if (++dots == 4)
                break;
        } else if (*p >= '0' && *p <= '9') {
            acc[dots] = (uint8_t)(acc[dots] * 10 + (*p - '0'));
        } else {
            break;
        }
    }
    if (dots != 3)
        return 0;
    std::memcpy(out, acc.data(), 4);
    return 1;
}

// Points at the four bytes in network order; they change when comLocalAddr or comStartUp sets the
// address again.
const uint8_t* comWorkstationAddr() { return wsAddr.data(); }
bool comAddrFixed() { return addrFixed; }
int comLastError() { return lastError; }
void comSetLastError(int wsa) { lastError = wsa; }
void comSetCompressionOption(bool on) { compressionOption = on; }
bool comCompressionOption() { return compressionOption; }

// ---- listening and accepting ----

namespace {

// The address the listener binds: every one unless "ListenAddress" names
// one. 1 with *addr set, 0 when the name does not resolve.
int listenAddress(uint32_t* addr)
{
    char name[PROFILE_PATH_MAX + 1];
    // An empty option means every local address. Any other value is resolved by comHostAddr, so a
    // dotted quad is taken as written and a name gives its first IPv4 address.
    cfgGetString("Options", "ListenAddress", "", name, sizeof name);
    if (!name[0]) {
        *addr = htonl(INADDR_ANY);
        return 1;
    }
    uint8_t a[4];
    if (!comHostAddr(name, a))
        return 0;
    std::memcpy(addr, a, 4);
    return 1;
}

} // namespace

bool comListenNone()
{
    // The comparison ignores case, so any spelling of COM_LISTEN_NONE switches listening off.
    char name[PROFILE_PATH_MAX + 1];
    cfgGetString("Options", "ListenAddress", "", name, sizeof name);
    return strcasecmp(name, COM_LISTEN_NONE) == 0;
}

namespace {

int bindTo(uint32_t addr, uint16_t port, int socket, bool listening)
{
    // Returns 1 when bound (and listening, if asked), 0 when the address is in use so the caller
    // can try the next port, and -1 on any other failure.
    logPrintf("#comBind\n");
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    sa.sin_port = htons(port);
    if (bind(socket, (const sockaddr*)&sa, sizeof sa) < 0) {
        recordErrno();
        return lastError == WSAEADDRINUSE ? 0 : -1;
    }
    if (listening && listen(socket, COM_LISTEN_BACKLOG) < 0) {
        recordErrno();
        return lastError == WSAEADDRINUSE ? 0 : -1;
    }
    return 1;
}

// A caller whose greeting is still coming in.
struct Caller {
    // A socket of -1 marks a free entry of the table.
    int socket = -1;
    uint32_t peer = 0;
    uint32_t since = 0;     // tick of the accept
    uint64_t order = 0;     // oldest first
    // Greeting bytes received so far; the greeting is complete at COM_GREETING_LEN.
    int have = 0;
    uint8_t greeting[COM_GREETING_LEN] = {};
};
// A fixed table of callers. Its size bounds how many connections may wait for a greeting at once.
std::array<Caller, COM_GREETINGS_MAX> callers;
// Goes up with each accept, so a lower order means an earlier caller.
uint64_t callerOrder = 0;

Caller* callerOf(int socket)
{
    for (Caller& c : callers)
        if (c.socket >= 0 && c.socket == socket)
            return &c;
    return nullptr;
}

void dropCaller(Caller& c, const char* why)
{
    // Notification is removed before the close, so no event arrives for a number that will be
    // reused; the entry is then reset to free.
    char from[16];
    comAddrText(c.peer, from);
    logPrintf("#comAccept: caller %s on sock[%d] dropped (%s, %d of %d greeting bytes)\n", from, c.socket, why,
              c.have, COM_GREETING_LEN);
    platAsyncSelect(c.socket, 0, PM_SOCKET, 0);
    comClose(c.socket);
    c = Caller{};
}

// The oldest caller still greeting from peer, and how many callers wait
// from it.
Caller* oldestSilent(uint32_t peer, int* count)
{
    // Reading a caller's greeting may drop it when it has closed, which is why the socket is
    // checked again after the read.
    Caller* oldest = nullptr;
    *count = 0;
    for (Caller& c : callers) {
        if (c.socket < 0 || c.peer != peer)
            continue;
        // Callers that connect in a burst are accepted before any of them
        // is read: a greeting that has come meanwhile is taken before its
        // caller counts as silent.
        if (c.have < COM_GREETING_LEN)
            comGreetingRead(c.socket, 0);
        if (c.socket < 0)
            continue;   // it closed meanwhile
        ++*count;
        if (c.have < COM_GREETING_LEN && (!oldest || c.order < oldest->order))
            oldest = &c;
    }
    return oldest;
}

// Room for a caller from peer, or null when every waiting caller has
// greeted. Only silent callers are pushed out, first those of peer itself.
Caller* freeCaller(uint32_t peer)
{
    // When peer already has COM_GREETINGS_PER_PEER or more callers waiting, its oldest silent one
    // is dropped and its entry reused, even while other entries are free.
    int own = 0;
    Caller* mine = oldestSilent(peer, &own);
    if (own >= COM_GREETINGS_PER_PEER && mine) {
        dropCaller(*mine, "too many callers waiting from its address");
        return mine;
    }
    for (Caller& c : callers)
        if (c.socket < 0)
            return &c;
    // Full: the address that holds most gives way.
    Caller* victim = nullptr;
    int most = 0;
    for (const Caller& c : callers) {
        int n = 0;
        Caller* oldest = oldestSilent(c.peer, &n);
        if (oldest && n > most) {
            most = n;
            victim = oldest;
        }
    }
    // Only when no address has a silent caller is the newcomer turned away.
    if (!victim)
        return nullptr;
    dropCaller(*victim, "too many callers waiting");
    return victim;
}

} // namespace

int comCreateListeningAsyncSock(uint16_t* port, PWnd window, uint32_t message)
{
    logPrintf("#comCreateListeningAsyncSock\n");
    // Return codes: -1 when no socket could be made, -2 when the address or every port tried
    // failed, -4 when notification could not be registered.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        recordErrno();
        comErrorBox("comCreateListeningAsyncSock:Error [%d] on comCreate", lastError);
        return -1;
    }
    // A port whose last connections linger in TIME_WAIT can be bound again,
    // as on Windows; a port another program listens on still cannot.
    int one = 1;
    // The option's result is not checked; a failure here only shows up later, when bind reports
    // the port in use.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    uint32_t addr = 0;
    // An unresolvable ListenAddress sets bound to -1, which skips the loop and gives -2 with the
    // resolver's number in lastError.
    int bound = listenAddress(&addr) ? 0 : -1;
    // At least one port is tried even when MaxCopies is 0 or negative. With port 3000 and
    // MaxCopies 3, the ports 3000, 3001 and 3002 are tried; if all are in use, *port ends at 3003
    // and -2 is returned.
    int copies = std::max(1, (int)cfgGetInt("Options", "MaxCopies", COM_DEFAULT_MAXCOPIES));
    for (int i = 0; i < copies && bound == 0; ++i) {
        bound = bindTo(addr, *port, fd, true);
        if (bound == 0)
            ++*port;
    }
    if (bound != 1) {
        comErrorBox("comCreateListeningAsyncSock:Error [%d] on comBind", lastError);
        comClose(fd);
        return -2;
    }
    if (asyncSelect(fd, window, message, COM_MASK_LISTEN) < 0) {
        comErrorBox("comCreateListeningAsyncSock:Error [%d] on WSAAsyncSelect", lastError);
        comClose(fd);
        return -4;
    }
    return fd;
}

int comBind(uint16_t port, int socket, bool listening)
{
    if (comSocketFamily(socket) != AF_INET6)
        return bindTo(htonl(INADDR_ANY), port, socket, listening);
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_any;
    sa.sin6_port = htons(port);
    if (bind(socket, (const sockaddr*)&sa, sizeof sa) < 0) {
        recordErrno();
        return lastError == WSAEADDRINUSE ? 0 : -1;
    }
    if (listening && listen(socket, COM_LISTEN_BACKLOG) < 0) {
        recordErrno();
        return lastError == WSAEADDRINUSE ? 0 : -1;
    }
    return 1;
}

int comAccept(int listener, PWnd window)
{
    // Accepts until nothing more waits and returns the callers registered. -1 is returned only
    // when the very first accept fails with an unexpected error.
    int taken = 0;
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        // The new socket is non-blocking from the start, so the greeting reads with MSG_DONTWAIT
        // never hold the program.
        int fd = accept4(listener, (sockaddr*)&from, &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            recordErrno();
            // Nothing (more) waiting, or a caller gone before it was taken:
            // neither is the user's concern.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)
                return taken;
            comErrorBox("comAccept:Error [%d] accepting connection.", lastError);
            return taken > 0 ? taken : -1;
        }
        // Closing the socket resets the connection.
        linger lg{1, 0};
        if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0)
            recordErrno();
        // Replies are small and often go out two in a row (an output and
        // the input after it): waiting for the peer's delayed ACK before the
        // second would add 40 ms to every form.
        int one = 1;
        if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) < 0)
            recordErrno();
        // A peer that is not IPv4 is kept under address 0 and shares its per-address count with
        // every other such peer.
        const uint32_t peer = from.sin_family == AF_INET ? from.sin_addr.s_addr : 0;
        char text[16];
        comAddrText(peer, text);
        Caller* room = freeCaller(peer);
        // Every entry holds a caller that has greeted, so room can only come once msrStart takes
        // one.
        if (!room) {
            logPrintf("#comAccept: caller %s on sock[%d] turned away: every waiting caller has greeted\n", text, fd);
            comClose(fd);
            continue;
        }
        Caller& c = *room;
        c.socket = fd;
        c.peer = peer;
        c.since = platTickCount();
        c.order = ++callerOrder;
        logPrintf("#comAccept: caller %s on sock[%d]\n", text, fd);
        if (asyncSelect(fd, window, PM_SOCKET, FD_READ | FD_CLOSE) < 0) {
            dropCaller(c, "no notification");
            continue;
        }
        // The caller counts as taken even if the greeting read below then drops it because it has
        // already closed.
        ++taken;
        // A greeting that came with the connection is taken now: a caller
        // that has greeted keeps its place whatever arrives behind it.
        comGreetingRead(fd, 0);
    }
}

int comGreetingRead(int socket, uint32_t event)
{
    // Returns 1 once the greeting is complete, 0 while part of it is still to come, -1 when the
    // caller was dropped, and COM_NOT_A_CALLER for a socket not in the table.
    Caller* c = callerOf(socket);
    if (!c)
        return COM_NOT_A_CALLER;
    while (c->have < COM_GREETING_LEN) {
        // Only the missing part is asked for, so bytes the caller sends behind its greeting stay
        // in the socket for the session that takes it.
        ssize_t n = recv(socket, c->greeting + c->have, (size_t)(COM_GREETING_LEN - c->have), MSG_DONTWAIT);
        platSocketReceived(socket);
        if (n > 0) {
            c->have += (int)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A close event with the greeting still short means no more will come, so the caller
            // is dropped rather than left to time out.
            if (event & FD_CLOSE) {
                dropCaller(*c, "closed");
                return -1;
            }
            return 0;
        }
        if (n < 0)
            recordErrno();
        dropCaller(*c, n == 0 ? "closed" : "receive failed");
        return -1;
    }
    logDump("#comAccept:buff", c->greeting, COM_GREETING_LEN);
    return 1;
}

int comGreetingTake(char tag[4], uint32_t* peer)
{
    // Hands over the oldest caller whose greeting is complete: notification is removed and the
    // entry freed, but the socket stays open and belongs to the receiver. Returns -1 when none has
    // greeted.
    Caller* first = nullptr;
    for (Caller& c : callers)
        if (c.socket >= 0 && c.have == COM_GREETING_LEN && (!first || c.order < first->order))
            first = &c;
    if (!first)
        return -1;
    int fd = first->socket;
    platAsyncSelect(fd, 0, PM_SOCKET, 0);
    // The tag is greeting bytes 3 to 6.
    std::memcpy(tag, first->greeting + 3, 4);
    *peer = first->peer;
    *first = Caller{};
    return fd;
}

int comGreetingExpire()
{
    int waiting = 0;
    // The tick differences are unsigned, so an accept just before the tick count wrapped still
    // measures right. Callers that have greeted never expire. Returns the callers still held.
    uint32_t now = platTickCount();
    for (Caller& c : callers) {
        if (c.socket < 0)
            continue;
        if (c.have < COM_GREETING_LEN && now - c.since >= COM_GREETING_TIMEOUT_MS)
            dropCaller(c, "no greeting in time");
        else
            ++waiting;
    }
    return waiting;
}

int comGreetingsWaiting()
{
    int n = 0;
    for (const Caller& c : callers)
        n += c.socket >= 0;
    return n;
}

int comGreetingsComplete()
{
    int n = 0;
    for (const Caller& c : callers)
        n += c.socket >= 0 && c.have == COM_GREETING_LEN;
    return n;
}

void comGreetingsDropAll()
{
    for (Caller& c : callers)
        if (c.socket >= 0)
            dropCaller(c, "shut down");
}

// ---- address lists ----

namespace {

// One entry of an address list, "a.b.c.d" or "a.b.c.d/bits".
bool parseNet(const char* entry, ComNet* out)
{
    char addr[INET_ADDRSTRLEN];
    int bits = 32;
    const char* slash = std::strchr(entry, '/');
    size_t len = slash ? (size_t)(slash - entry) : std::strlen(entry);
    if (len == 0 || len >= sizeof addr)
        return false;
    std::memcpy(addr, entry, len);
    addr[len] = 0;
    if (slash) {
        char* stop = nullptr;
        long b = std::strtol(slash + 1, &stop, 10);
        if (!slash[1] || *stop || b < 0 || b > 32)
            return false;
        bits = (int)b;
    }
    in_addr a{};
    if (inet_pton(AF_INET, addr, &a) != 1)
        return false;
    // A prefix of 0 is handled apart, because shifting a 32-bit value by 32 is undefined; the mask
    // 0 matches every address.
    uint32_t mask = bits == 0 ? 0 : htonl(0xFFFFFFFFu << (32 - bits));
    *out = ComNet{a.s_addr & mask, mask};
    return true;
}

} // namespace

int comParseNets(const char* text, ComNet* out, int max, int* bad)
{
    int n = 0;
    *bad = 0;
    const char* p = text ? text : "";
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == ',')
            ++p;
        if (!*p)
            break;
        const char* end = p;
        while (*end && *end != ',')
            ++end;
        const char* last = end;
        while (last > p && (last[-1] == ' ' || last[-1] == '\t'))
            --last;
        char entry[40];
        size_t len = (size_t)(last - p);
        if (len < sizeof entry && n < max) {
            std::memcpy(entry, p, len);
            entry[len] = 0;
            if (parseNet(entry, &out[n]))
                ++n;
            else
                ++*bad;
        } else {
            ++*bad;
        }
        p = end;
    }
    return n;
}

bool comNetsContain(const ComNet* nets, int count, uint32_t addr)
{
    // Both sides are in network order, so the mask applies byte by byte as written.
    for (int i = 0; i < count; ++i)
        if ((addr & nets[i].mask) == nets[i].addr)
            return true;
    return false;
}

int comHostAddrs(const char* name, uint32_t* out, int max)
{
    // A dotted quad returns that one address without asking the resolver. Otherwise up to max
    // distinct IPv4 addresses are returned, in the resolver's order.
    if (!name || !name[0] || max <= 0)
        return 0;
    uint8_t quad[4];
    if (comParseDottedQuad(name, quad)) {
        std::memcpy(out, quad, 4);
        return 1;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0)
        return 0;
    int n = 0;
    for (addrinfo* ai = list; ai && n < max; ai = ai->ai_next) {
        uint32_t a = ((const sockaddr_in*)ai->ai_addr)->sin_addr.s_addr;
        if (std::find(out, out + n, a) == out + n)
            out[n++] = a;
    }
    freeaddrinfo(list);
    return n;
}

uint32_t comPeerAddr(int socket)
{
    // Returns 0 when the socket is negative, not connected or not IPv4.
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (socket < 0 || getpeername(socket, (sockaddr*)&sa, &len) != 0 || sa.sin_family != AF_INET)
        return 0;
    return sa.sin_addr.s_addr;
}

void comAddrText(uint32_t addr, char out[16])
{
    // On failure the text is "?", so out always holds a string.
    in_addr a{};
    a.s_addr = addr;
    if (!inet_ntop(AF_INET, &a, out, 16))
        std::snprintf(out, 16, "?");
}

// ---- connecting and addresses ----

int comConnect(int socket, const uint8_t address[4], uint16_t port)
{
    // On a non-blocking socket a connect still in progress counts as started (1); its outcome
    // arrives later as an FD_CONNECT or error event, which comSocketWaitEvent handles.
    logPrintf("# >comConnect(): socket %d\n", socket);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr.s_addr, address, 4);
    sa.sin_port = htons(port);
    if (connect(socket, (const sockaddr*)&sa, sizeof sa) < 0 && errno != EINPROGRESS && errno != EWOULDBLOCK) {
        recordErrno();
        logPrintf("# <comConnect(FALSE)\n");
        return 0;
    }
    logPrintf("# <comConnect(TRUE)\n");
    return 1;
}

int comHostAddr(const char* name, uint8_t out[4])
{
    // A dotted quad is taken without the resolver. A name is looked up by gethostbyname and its
    // first address used; an answer that is not IPv4 is recorded as NO_DATA.
    if (!name)
        return 0;
    if (name[0] && comParseDottedQuad(name, out))
        return 1;
    hostent* he = gethostbyname(name);
    if (!he || he->h_addrtype != AF_INET || !he->h_addr_list || !he->h_addr_list[0]) {
        lastError = platWsaFromResolver(he ? NO_DATA : h_errno);
        logPrintf("#comHostAddr: gethostbyname failed [%d]\n", lastError);
        return 0;
    }
    std::memcpy(out, he->h_addr_list[0], 4);
    return 1;
}

int comHostAddrsAny(const char* name, ComAddr* out, int max)
{
    // Empty names and resolver failures leave different numbers in lastError, one for each
    // getaddrinfo cause handled below.
    if (!name || !name[0] || max <= 0) {
        lastError = 11001;
        return 0;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // Not AI_ADDRCONFIG: it counts no loopback address, and a machine whose
    // only IPv6 address is ::1 may still talk to ::1.
    int rc = getaddrinfo(name, nullptr, &hints, &list);
    if (rc != 0) {
        lastError = rc == EAI_AGAIN ? 11002 : rc == EAI_FAIL ? 11003 : rc == EAI_NODATA ? 11004 : 11001;
        logPrintf("#comHostAddrsAny: [%s] not resolved [%d]\n", name, lastError);
        return 0;
    }
    int n = 0;
    // The list is walked twice so that every IPv4 address comes before any IPv6 one, whatever
    // order the resolver returned. Duplicates are found by comparing the whole socket address.
    for (int family : {AF_INET, AF_INET6})
        for (addrinfo* ai = list; ai && n < max; ai = ai->ai_next) {
            if (ai->ai_family != family || ai->ai_addrlen > sizeof(sockaddr_storage))
                continue;
            ComAddr a{};
            std::memcpy(&a.sa, ai->ai_addr, ai->ai_addrlen);
            a.len = ai->ai_addrlen;
            bool seen = false;
            for (int i = 0; i < n && !seen; ++i)
                seen = out[i].len == a.len && std::memcmp(&out[i].sa, &a.sa, a.len) == 0;
            if (!seen)
                out[n++] = a;
        }
    freeaddrinfo(list);
    // Names that resolve only to families other than these two end with no addresses, and the same
    // number as a name without data.
    if (n == 0)
        lastError = 11004;
    return n;
}

void comAddrAnyText(const ComAddr& a, char* out, int size)
{
    // IPv6 addresses are printed from sin6_addr and anything else as IPv4; "?" is written when the
    // text does not fit or cannot be made.
    const void* bytes = a.sa.ss_family == AF_INET6 ? (const void*)&((const sockaddr_in6*)&a.sa)->sin6_addr
                                                   : (const void*)&((const sockaddr_in*)&a.sa)->sin_addr;
    if (size <= 0 || !inet_ntop(a.sa.ss_family, bytes, out, (socklen_t)size))
        std::snprintf(out, (size_t)std::max(size, 0), "?");
}

int comSocketFamily(int socket)
{
    // Returns -1 when getsockname fails, so comBind treats such a socket as IPv4.
    sockaddr_storage own{};
    socklen_t len = sizeof own;
    return getsockname(socket, (sockaddr*)&own, &len) == 0 ? own.ss_family : -1;
}

int comReopen(int socket, int family)
{
    // A new socket of the family takes over the descriptor number through dup2 and keeps the old
    // one's status flags, such as O_NONBLOCK, so holders of the number go on using it.
    int s = ::socket(family, SOCK_STREAM, 0);
    int flags = fcntl(socket, F_GETFL);
    if (s < 0 || flags < 0 || fcntl(s, F_SETFL, flags) < 0 || dup2(s, socket) < 0) {
        recordErrno();
        if (s >= 0)
            close(s);
        return -1;
    }
    close(s);
    return 0;
}

int comConnectAny(int socket, const ComAddr& a, uint16_t port)
{
    // The port is written into a copy, so the address kept in a remains the same for the next port
    // tried.
    sockaddr_storage to = a.sa;
    if (to.ss_family == AF_INET6)
        ((sockaddr_in6*)&to)->sin6_port = htons(port);
    else
        ((sockaddr_in*)&to)->sin_port = htons(port);
    if (connect(socket, (const sockaddr*)&to, a.len) < 0 && errno != EINPROGRESS && errno != EWOULDBLOCK) {
        recordErrno();
        return 0;
    }
    return 1;
}

int comLocalAddr(int socket)
{
    // A fixed address is kept without looking at the socket.
    if (addrFixed)
        return 1;
    sockaddr_storage any{};
    socklen_t len = sizeof any;
    int rc = getsockname(socket, (sockaddr*)&any, &len);
    // A session over IPv6 tells nothing of the IPv4 address call-backs need.
    if (rc == 0 && any.ss_family == AF_INET6)
        return 0;
    sockaddr_in sa{};
    if (rc == 0 && any.ss_family == AF_INET)
        std::memcpy(&sa, &any, sizeof sa);
    if (rc < 0 || any.ss_family != AF_INET) {
        if (rc < 0)
            recordErrno();
        else
            lastError = 10047;   // not an IPv4 socket
        comErrorBox("comHostLogin: Error [%d] determining IP addr", lastError);
        return 0;
    }
    std::memcpy(wsAddr.data(), &sa.sin_addr.s_addr, 4);
    return 1;
}

int comPeerName(int socket, char* buffer, int size)
{
    // The buffer is filled with COM_NO_PEER_NAME first, so a failed reverse lookup still leaves a
    // name; a found name is cut at its first dot, so "alpha.beta.gamma" becomes "alpha".
    if (!buffer || size <= 0)
        return -1;
    std::snprintf(buffer, (size_t)size, "%s", COM_NO_PEER_NAME);
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int rc = getpeername(socket, (sockaddr*)&sa, &len);
    if (rc != 0) {
        recordErrno();
        return rc;
    }
    hostent* he = gethostbyaddr(&sa.sin_addr, sizeof sa.sin_addr, AF_INET);
    if (!he || !he->h_name)
        return 0;
    std::snprintf(buffer, (size_t)size, "%s", he->h_name);
    if (char* dot = std::strchr(buffer, '.'))
        *dot = 0;
    return 0;
}

// ---- notification modes ----

int comSetSockMode(int socket, int mode, uint32_t message, PWnd window)
{
    // Mode 0 removes notification and makes the socket blocking; mode 1 registers the host mask,
    // which makes the socket non-blocking. Any other mode does nothing and returns 0.
    logPrintf("#comSetSockMode(%d)\n", mode);
    if (mode == 0) {
        asyncSelect(socket, window, message, 0);
        return setBlocking(socket, true) < 0 ? -1 : 0;
    }
    if (mode == 1)
        return asyncSelect(socket, window, message, COM_MASK_HOST) < 0 ? -1 : 0;
    return 0;
}

int comSetMCSSockToASYNC(int socket, PWnd window)
{
    logPrintf("#comSetMCSSockToASYNC\n");
    return asyncSelect(socket, window, PM_SOCKET, COM_MASK_MCS) < 0 ? -1 : 0;
}

int comSetSshSockToASYNC(int socket, PWnd window)
{
    logPrintf("#comSetSshSockToASYNC\n");
    return asyncSelect(socket, window, PM_SOCKET, COM_MASK_SSH) < 0 ? -1 : 0;
}

// ---- framed messages ----

int comFrame(int socket, const uint8_t* message, int length, const uint8_t** frame)
{
    // Builds a frame in the staging buffer: a two-byte big-endian length, then the compressed
    // body. *frame points into staging and stays valid only until the staging buffer is next used
    // or released; comFrameDone ends the write.
    dumpf(message, length, "#comWrite:Writing [%d] bytes on sock[%d]", length, socket);
    *frame = nullptr;
    if (!message || length < 0)
        return -1;
    // Room for the header and the body plus a byte; compressBuf is given what lies past the
    // header.
    if (stagingSize < length + 3 && !ensureStaging(std::max(length + 3, COM_STAGING_SIZE))) {
        showBox(strGet(17002));
        return -1;
    }
    // In follow mode the compression state is left as the last frame received set it.
    if (compressMode() != CMPRS_FOLLOW)
        compressSetOn(compressionOption);
    int size = compressBuf(length, message, staging.get() + 2, stagingSize - 2);
    // The header's 16 bits, and the receivers' COM_FRAME_MAX check, cannot take a longer body, so
    // it is reported as lack of room.
    if (size > COM_FRAME_MAX)
        size = CMPRS_EROOM;   // the length field cannot announce it
    if (size < 0) {
        char text[COM_TEXT_MAX];
        std::snprintf(text, sizeof text, "Compression Error: compressBuf returned %d", size);
        showBox(text);
        releaseStaging();
        return -1;
    }
    staging[0] = (uint8_t)(size >> 8);
    staging[1] = (uint8_t)size;
    *frame = staging.get();
    return size + 2;
}

void comFrameDone(const uint8_t* message, int length)
{
    // Only messages actually sent are counted for sampling. A staging buffer grown past its normal
    // size is freed, and so is one left after a failed send.
    if (message)
        mcsSampleCount(message, length);
    if (!message || stagingSize > COM_STAGING_SIZE)
        releaseStaging();
}

int comWrite(int socket, const uint8_t* message, int length)
{
    const uint8_t* frame = nullptr;
    // A send that goes out only in part counts as failed. Returns the framed size, header
    // included.
    int size = comFrame(socket, message, length, &frame);
    if (size < 0)
        return -1;
    bool sent = comWriteRaw(socket, frame, size) == size;
    comFrameDone(sent ? message : nullptr, length);
    return sent ? size : -1;
}

namespace {

void readError(const char* format, int a, int b)
{
    char text[COM_TEXT_MAX];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, format, a, b);
#pragma GCC diagnostic pop
    showBox(text);
}

} // namespace

int comReadFrameWith(ComBlockRead block, void* context, int socket, uint8_t* buffer, int size)
{
    // The block reader returns nonzero only when it filled all count bytes; a failure there
    // returns -1 without shutting the socket down.
    auto read = [&](uint8_t* dest, int count) { return block(context, dest, count); };
    auto end = [&] {
        if (socket >= 0)
            shutdown(socket, SHUT_RDWR);
    };
    uint8_t head[2];
    if (!read(head, 2))
        return -1;
    logDump("#comRead0:", head, 2);
    int length = get16(head);
    // A longer announced length means the stream is out of step, so the socket is shut down both
    // ways and later frames cannot be misread.
    if (length > COM_FRAME_MAX) {
        // No sender makes such a frame: what follows cannot be trusted.
        readError("comRead: Error buff_size[%d] < mssg_size[%d]", COM_FRAME_MAX, length);
        end();
        return -1;
    }
    // The body of a message that fills the buffer can be longer than the
    // message (a raw body has its flag byte): such a body goes to a block of
    // its own.
    std::unique_ptr<uint8_t[]> own;
    uint8_t* body = buffer;
    // A body longer than the caller's buffer is read into a block of its own, so the whole frame
    // is consumed and the stream stays in step.
    if (length > size) {
        own.reset(new (std::nothrow) uint8_t[length]);
        if (!own) {
            showBox(strGet(17001));
            end();
            return -1;
        }
        body = own.get();
    }
    if (length > 0 && !read(body, length))
        return -1;
    mcsSampleCount(body, length);
    uint8_t* out = nullptr;
    int outSize = decompressBuf(length, body, &out, 0);
    if (outSize < 0) {
        char text[COM_TEXT_MAX];
        std::snprintf(text, sizeof text, "comRead: decompressBuf Error [%d]", outSize);
        showBox(text);
        return -1;
    }
    followPeer();
    // A decoded message too large for the buffer is refused only after its frame has been read, so
    // the next frame still starts at its header.
    if (outSize > size) {
        readError("comRead: Error buff_size[%d] < outSize[%d]", size, outSize);
        std::free(out);
        return -1;
    }
    if (outSize > 0)
        std::memcpy(buffer, out, (size_t)outSize);
    std::free(out);
    if (compressIsOn())
        logDump("#comRead1:", buffer, outSize);
    // The length returned is that of the frame body as received, not the decoded size now in
    // buffer.
    return length;
}

namespace {

// One frame off a blocking socket. Every legal frame is read whole, so the
// stream stays in step whatever becomes of its message; a message larger
// than the caller's buffer is refused after that.
int readFrame(int socket, uint8_t* buffer, int size)
{
    // A host that stops in the middle of a frame cannot hold the program;
    // the rest of its stream cannot be followed, so it ends.
    struct Ctx {
        // One deadline covers the header and the body, set when the frame read begins.
        int socket;
        uint32_t deadline;
    } ctx{socket, platTickCount() + (uint32_t)frameReadLimitMs};
    auto block = [](void* c, uint8_t* dest, int count) {
        Ctx& x = *static_cast<Ctx*>(c);
        int n = comReadBlock(x.socket, dest, count, x.deadline);
        if (n == READ_TIMED_OUT)
            shutdown(x.socket, SHUT_RDWR);
        return n > 0;
    };
    return comReadFrameWith(block, &ctx, socket, buffer, size);
}

} // namespace

int comRead(int socket, uint8_t* buffer, int size)
{
    // The socket is taken out of notification and made blocking for the read, then registered
    // again with the MCS mask.
    if (!buffer || size <= 0)
        return -1;
    if (comSetSockMode(socket, 0, PM_SOCKET, currentWindow()) < 0)
        return -1;
    int rc = readFrame(socket, buffer, size);
    // Whatever became of the frame the socket reports again: a refused
    // message leaves the channel usable, an ended stream closes it.
    if (comSetMCSSockToASYNC(socket, currentWindow()) < 0)
        return -1;
    return rc;
}

// ---- frame reassembly ----

int comRecvRoom(const ComRecv& r) { return r.buf ? COM_RECV_SIZE - r.fill : COM_RECV_SIZE; }

int comRecvTakeFrame(const ComRecv& r, int socket, uint8_t** message)
{
    *message = nullptr;
    // More than the two header bytes must be present before a frame is looked at.
    while (r.buf && r.fill > 2) {
        uint8_t* b = r.buf.get();
        // The length field counts only the body; the header's two bytes are added when the frame's
        // end is worked out.
        int length = get16(b);
        if (length > COM_FRAME_MAX) {
            logPrintf("#comAsyncRead: frame of [%d] bytes on sock[%d] cannot be valid\n", length, socket);
            r.buf.reset();
            r.fill = 0;
            return COM_RECV_EFRAME;
        }
        // The frame is not complete yet: nothing is taken until more bytes arrive.
        if (length + 2 > r.fill)
            return 0;
        // Sampling sees every frame received, not only the framed reads.
        mcsSampleCount(b + 2, length);
        uint8_t* out = nullptr;
        int outSize = decompressBuf(length, b + 2, &out, 0);
        // The frame is removed and any bytes behind it are moved to the front. With 10 bytes held
        // and a length of 5, the 7-byte frame is taken and the remaining 3 bytes move to the
        // start.
        int rest = r.fill - (length + 2);
        if (rest > 0)
            std::memmove(b, b + length + 2, (size_t)rest);
        r.fill = rest;
        // An emptied buffer is freed; comRecvSpace makes a new one on the next read.
        if (rest == 0)
            r.buf.reset();
        if (outSize < 0) {
            // A peer that sends what does not decode cannot be followed.
            logPrintf("#comAsyncRead: decompressBuf Error [%d], frame of [%d] bytes on sock[%d]: the stream ends\n",
                      outSize, length, socket);
            r.buf.reset();
            r.fill = 0;
            return COM_RECV_EDAMAGED;
        }
        followPeer();
        if (compressIsOn())
            dumpf(out, outSize, "#comAsyncRead decompressed on sock[%d]", socket);
        // A frame that decodes to nothing is still handed over, as a one-byte block with size 0.
        // If even that allocation fails, the frame is skipped and the loop goes on to the next
        // one.
        if (!out) {
            // An empty message still gets a block of its own to hand over.
            out = (uint8_t*)std::malloc(1);
            if (!out)
                continue;
        }
        *message = out;
        return outSize;
    }
    return 0;
}

int comRecvFrames(const ComRecv& r, int socket, ComMessageSink sink, void* context)
{
    // Each complete frame goes to sink and is then freed. Returns how many were delivered, or the
    // error code when the stream turned bad, even if frames were delivered before it.
    int delivered = 0;
    for (;;) {
        uint8_t* message = nullptr;
        int n = comRecvTakeFrame(r, socket, &message);
        if (!message)
            return n < 0 ? n : delivered;
        sink(context, message, n);
        std::free(message);
        ++delivered;
    }
}

void comSetMcsRequest(ComMcsRequest fn) { mcsRequest = fn; }
void comSetDelivery(const ComDelivery* ops) { delivery = ops ? ops : &kNoDelivery; }

// ---- waiting for a socket ----

namespace {

// A fiber suspended until its socket is ready. result is 1 when ready, 0 when the time limit
// passed, and -1 on an error, a close or a cancel.
struct SocketWait {
    int socket = -1;
    int events = 0;
    Fiber* fiber = nullptr;
    PWnd window = 0;
    uint32_t deadline = 0;
    int result = 0;
};
constexpr int COM_WAITS_MAX = 16;
// Entries whose fiber is null are free; the table holds at most COM_WAITS_MAX waits at once.
std::array<SocketWait, COM_WAITS_MAX> socketWaits{};

SocketWait* waitOf(int socket)
{
    for (SocketWait& w : socketWaits)
        if (w.fiber && w.socket == socket)
            return &w;
    return nullptr;
}

void wake(SocketWait* w, int result)
{
    // The entry is freed before the fiber resumes; result stays in it for comWaitSocket to read
    // once fiberSuspend returns.
    Fiber* f = w->fiber;
    w->result = result;
    w->fiber = nullptr;
    fiberResume(f);
}

} // namespace

int comWaitSocket(int socket, int events, int limitMs, PWnd window)
{
    // Polls in place when not on a fiber, when there is no window, when no entry is free, or when
    // the socket already has a waiting fiber; otherwise the fiber suspends until an event, the
    // deadline or a cancel wakes it.
    if (socket < 0 || events == 0)
        return -1;
    Fiber* f = fiberCurrent();
    SocketWait* slot = nullptr;
    for (SocketWait& w : socketWaits)
        if (!w.fiber && !slot)
            slot = &w;
    if (!f || !window || !slot || waitOf(socket)) {
        pollfd p{socket, (short)((events & COM_WAIT_READ ? POLLIN : 0) | (events & COM_WAIT_WRITE ? POLLOUT : 0)), 0};
        int ready;
        do
            ready = poll(&p, 1, limitMs);
        while (ready < 0 && errno == EINTR);
        if (ready == 0)
            return 0;
        // POLLERR or POLLNVAL gives -1 even when a wanted event was reported as well.
        return ready > 0 && !(p.revents & (POLLERR | POLLNVAL)) ? 1 : -1;
    }
    // Write-ready is reported once: asked for again, it comes when room is
    // there (at once when there is room now).
    if (events & COM_WAIT_WRITE)
        platSocketWouldBlock(socket);
    // The window's check timer is set when it has no wait yet: set again,
    // its period would start anew with every wait.
    bool armed = false;
    for (const SocketWait& w : socketWaits)
        armed |= w.fiber && w.window == window;
    *slot = SocketWait{socket, events, f, window, platTickCount() + (uint32_t)limitMs, 0};
    if (!armed)
        platSetTimer(window, COM_WAIT_TIMER, std::min<uint32_t>(COM_WAIT_CHECK_MS, (uint32_t)std::max(limitMs, 1)));
    fiberSuspend();
    return slot->result;
}

bool comSocketWaitEvent(int socket, uint32_t event, int error)
{
    // True whenever the socket has a waiter, so the event counts as handled even when it is not
    // one the wait asked for and the fiber stays suspended.
    SocketWait* w = waitOf(socket);
    if (!w)
        return false;
    if (error != 0 || event == FD_CLOSE) {
        // A failed connect's reason is in the event only (the socket's
        // error was taken to make it): the waiter finds it in comLastError.
        if (error != 0)
            lastError = error;
        wake(w, -1);
    }
    else if (((w->events & COM_WAIT_READ) && event == FD_READ) ||
             ((w->events & COM_WAIT_WRITE) && (event == FD_WRITE || event == FD_CONNECT)))
        wake(w, 1);
    return true;
}

void comCheckSocketWaits(PWnd window)
{
    bool left = false;
    for (SocketWait& w : socketWaits) {
        if (!w.fiber || w.window != window)
            continue;
        // Waits past their deadline are woken with 0. The timer is killed once the window has no
        // waits left, so it does not tick with nothing to check.
        if ((int32_t)(platTickCount() - w.deadline) >= 0) {
            logPrintf("#comWaitSocket: sock[%d] not ready within the limit\n", w.socket);
            wake(&w, 0);
        } else {
            left = true;
        }
    }
    if (!left)
        platKillTimer(window, COM_WAIT_TIMER);
}

void comCancelSocketWaits(PWnd window)
{
    // Each wait of the window is woken with -1.
    for (SocketWait& w : socketWaits)
        if (w.fiber && w.window == window)
            wake(&w, -1);
}

bool comSocketWaiting(int socket) { return waitOf(socket) != nullptr; }

// Zero or a negative value restores the default limit.
void comSetFrameReadLimit(int ms) { frameReadLimitMs = ms > 0 ? ms : COM_FRAME_READ_LIMIT_MS; }
int comFrameReadLimit() { return frameReadLimitMs; }

void comMarkDamaged(int socket)
{
    // Negative numbers and sockets already marked are ignored, so a socket never takes two
    // entries.
    if (socket < 0 || comStreamDamaged(socket))
        return;
    damaged[(size_t)damagedNext] = socket;
    damagedNext = (damagedNext + 1) % DAMAGED_MAX;
}

bool comStreamDamaged(int socket)
{
    return socket >= 0 && std::find(damaged.begin(), damaged.end(), socket) != damaged.end();
}

uint8_t* comRecvSpace(int* room)
{
    *room = 0;
    // The current session's reassembly buffer is made on first use. Failing that allocation ends
    // the program. Returns where new bytes go and how much room is left.
    CuScreen* scr = cuScrPtr;
    if (!scr) {
        logPrintf("#comAsyncRead: no current session\n");
        return nullptr;
    }
    if (!scr->mcsRecv) {
        scr->mcsRecv.reset(new (std::nothrow) uint8_t[COM_RECV_SIZE]);
        scr->mcsRecvFill = 0;
        if (!scr->mcsRecv) {
            showBox(strGet(17000));
            uiFatalExit(1);
        }
    }
    *room = COM_RECV_SIZE - scr->mcsRecvFill;
    return scr->mcsRecv.get() + scr->mcsRecvFill;
}

int comRecvDeliver(int socket, int n)
{
    CuScreen* scr = cuScrPtr;
    // The slot is taken before delivering, because a request may switch or close the session.
    int slot = cuCurSlot;
    if (!scr || !scr->mcsRecv || n <= 0 || n > COM_RECV_SIZE - scr->mcsRecvFill)
        return 0;
    dumpf(scr->mcsRecv.get() + scr->mcsRecvFill, n, "#comAsyncRead rcvd on sock[%d]", socket);
    scr->mcsRecvFill += n;

    // The override set by comSetMcsRequest comes before the installed delivery.
    ComMcsRequest deliver = mcsRequest ? mcsRequest : delivery->mcsRequest;
    for (;;) {
        uint8_t* message = nullptr;
        int got = comRecvTakeFrame(ComRecv{scr->mcsRecv, scr->mcsRecvFill}, socket, &message);
        if (got < 0) {
            // The stream cannot be resynchronised: end it; the platform
            // reports FD_CLOSE and the session closes the channel.
            comMarkDamaged(socket);
            shutdown(socket, SHUT_RDWR);
            return got;
        }
        if (!message)
            return 0;
        deliver(slot, message, got);
        std::free(message);
        // The request may have closed the session (and freed its buffer)
        // or ended the channel.
        if (cuScreenAt(slot) != scr || comStreamDamaged(socket))
            return 0;
    }
}

int comAsyncRead(int socket)
{
    // What is waiting, up to the room left (no need to ask how much first).
    int room = 0;
    uint8_t* at = comRecvSpace(&room);
    if (!at) {
        logPrintf("#comAsyncRead: nothing to read sock[%d] into\n", socket);
        return 0;
    }
    ssize_t n = recv(socket, at, (size_t)room, 0);
    platSocketReceived(socket);
    if (n < 0) {
        recordErrno();
        logPrintf("#comAsyncRead:Error [%d] reading socket data\n", lastError);
        // A would-block only means nothing was there yet: it is logged, but no box is shown.
        if (lastError != WSAEWOULDBLOCK)
            comErrorBox("comAsyncRead:Error [%d] reading socket data", lastError);
        return 0;
    }
    if (n == 0) {
        logPrintf("#comAsyncRead:No Data!\n");
        return 0;
    }
    return comRecvDeliver(socket, (int)n);
}

// ---- raw traffic ----

int comWriteRaw(int socket, const uint8_t* bytes, int length)
{
    // What is sent is mostly what was typed: the bytes are shown only with
    // the key-trace bit, and as "*" while the host echoes nothing.
    if (logKeysOn() && !logKeysHidden()) {
        dumpf(bytes, length, "#comWriteRaw: on sock[%d]", socket);
    } else if (logKeysOn()) {
        uint8_t stars[COM_HIDDEN_DUMP];
        int n = std::min(length, COM_HIDDEN_DUMP);
        std::fill_n(stars, n > 0 ? n : 0, (uint8_t)'*');
        dumpf(stars, n, "#comWriteRaw: on sock[%d] (%d bytes, not echoed)", socket, length);
    } else {
        logPrintf("#comWriteRaw: on sock[%d] len=%d\n", socket, length);
    }
    // A length of zero or less is returned as it is and nothing is sent. Otherwise the result is
    // length when all was sent, the bytes sent so far when the socket would block, or -1 on other
    // errors.
    if (length <= 0)
        return length;
    int sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
        ssize_t n = send(socket, bytes + sent, (size_t)(length - sent), MSG_NOSIGNAL);
        if (n >= 0) {
            sent += (int)n;
            continue;
        }
        if (errno == EINTR)
            continue;
        recordErrno();
        if (lastError == WSAEWOULDBLOCK || lastError == WSAEINPROGRESS) {
            logPrintf(lastError == WSAEWOULDBLOCK ? "#comWriteRaw:WouldBlock sock[%d]\n"
                                                  : "#comWriteRaw:InProgress sock[%d]\n",
                      socket);
            // Write-ready comes again once the socket takes more.
            platSocketWouldBlock(socket);
            return sent;
        }
        logPrintf("#comWriteRaw:comError[%d] sock[%d] len[%d]\n", lastError, socket, length - sent);
        return -1;
    }
    return length;
}

int comHostPut(int socket, const uint8_t* bytes, int length)
{
    // Anything short of the whole length, a partial send included, gives -1; an empty write is a
    // success.
    if (length > 0 && comWriteRaw(socket, bytes, length) != length) {
        logPrintf("#comHostPut(ERROR)\n");
        return -1;
    }
    return 1;
}

int comReadRaw(int socket, uint8_t* buffer, int size, int flags)
{
    if (!buffer || size <= 0)
        return -1;
    // COM_OOB reads urgent data; the result is the byte count, 0 at the end of the stream.
    ssize_t n = recv(socket, buffer, (size_t)size, flags == COM_OOB ? MSG_OOB : 0);
    platSocketReceived(socket);
    if (n < 0) {
        recordErrno();
        return -1;
    }
    dumpf(buffer, (int)n, "#comReadRaw: on sock[%d] flags[%d]", socket, flags);
    return (int)n;
}

int comClose(int socket)
{
    platAsyncSelect(socket, 0, 0, 0);   // a reused descriptor number starts clean
    // The number is also dropped from the damaged list, so a later socket that reuses it is not
    // taken as damaged.
    for (int& fd : damaged)
        if (fd == socket)
            fd = -1;
    int rc = close(socket);
    if (rc < 0)
        recordErrno();
    logPrintf("# >comClose(): socket %d (ret %d)\n", socket, rc);
    return rc;
}

void comPostFDClose(int socket)
{
    if (!cuScrPtr)
        return;
    logPrintf("#comPostFDClose(%d) (%x)\n", socket, (unsigned)cuScrPtr->wnd);
    // A close event is posted to the current session's window as if the socket had reported it;
    // with no current session nothing is posted.
    platPost(cuScrPtr->wnd, PM_SOCKET, (PWParam)socket, platSelectLParam(FD_CLOSE, 0));
}

// Forwards to the installed delivery; the default one does nothing.
void comWriteWaits(int socket) { delivery->writeWaits(socket); }

void comPostFDRead(int socket)
{
    if (!cuScrPtr)
        return;
    platPost(cuScrPtr->wnd, PM_SOCKET, (PWParam)socket, platSelectLParam(FD_READ, 0));
}

// ---- error boxes ----

int comErrorText(char* out, int size, const char* format, int code)
{
    if (!out || size <= 0)
        return 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::snprintf(out, (size_t)size, format, code);
#pragma GCC diagnostic pop
    // snprintf returns the length it wanted, so the count is clamped to what fits: a 15-character
    // text in a 10-byte buffer gives 9.
    n = std::clamp(n, 0, size - 1);
    if (code >= WSA_FIRST && code <= WSA_LAST) {
        // For Windows Sockets numbers the string table's text for the code follows on a new line,
        // cut to fit; the returned count stays within the buffer.
        int more = std::snprintf(out + n, (size_t)(size - n), "\n%s", strGet(code));
        n = std::min(n + std::max(more, 0), size - 1);
    }
    return n;
}

void comErrorBox(const char* format, int code)
{
    char text[COM_TEXT_MAX];
    comErrorText(text, sizeof text, format, code);
    showBox(text);
}

int comConnectErrorText(char* out, int size, const char* host, int port, int code, bool lost)
{
    if (!out || size <= 0)
        return 0;
    char why[96];
    platWsaShortText(code, why, sizeof why);
    const char* name = host ? host : "";
    // lost selects the wording for a connection that broke rather than one that never opened; the
    // text is clamped to the buffer as comErrorText does.
    int n = lost ? std::snprintf(out, (size_t)size, "Connection to %s port %d lost: %s", name, port, why)
                 : std::snprintf(out, (size_t)size, "Cannot connect to %s port %d: %s", name, port, why);
    return std::clamp(n, 0, size - 1);
}

void comConnectErrorBox(const char* host, int port, int code)
{
    char text[COM_TEXT_MAX];
    comConnectErrorText(text, sizeof text, host, port, code, false);
    showBox(text);
}

void comHostErrorBox(const char* format, int code, const char* host, int port, const char* protocol)
{
    char text[COM_TEXT_MAX];
    // The host, port and protocol line is appended right after the formatted error text, within
    // the same buffer.
    int n = comErrorText(text, sizeof text, format, code);
    std::snprintf(text + n, sizeof text - (size_t)n, "\nOn Host [%s], port [%d] using '%s' protocol", host ? host : "",
                  (int)(int16_t)port, protocol ? protocol : "");
    showBox(text);
}
