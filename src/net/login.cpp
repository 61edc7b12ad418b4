// comHostLogin and the host descriptor's protocol operations (telnet option
// filter, rlogin handshake and window size).
#include "net/login.h"

#include "common/log.h"
#include "core/cuscr.h"
#include "net/com.h"
#include "net/rlogin.h"
#include "net/rlport.h"
#include "net/ssh.h"
#include "net/telnet.h"
#include "common/profile.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int HOST_SLOTS = 20;
constexpr int HOST_NAME_MAX_CHARS = 128;

struct ProtocolRow {
    int number;
    const char* name;
    const char* portKey;
    int defaultPort;
    const char* errorName;  // in the connection error boxes
};

// Tested in this order, so that "Rlogin+" is not taken for "Rlogin".
constexpr std::array<ProtocolRow, 4> protocolRows{{
    {KVX_DESC_RLOGINPLUS, "Rlogin+", "RloginPort%02d", 513, "rlogin"},
    {KVX_DESC_TELNET, "Telnet", "TelnetPort%02d", 23, "telnet"},
    {KVX_DESC_RLOGIN, "Rlogin", "RloginPort%02d", 513, "rlogin"},
    {KVX_DESC_SSH, "SSH", "SSHPort%02d", 22, "ssh"},
}};

const ProtocolRow* protocolRow(int protocol)
{
    for (const auto& r : protocolRows)
        if (r.number == protocol) return &r;
    return nullptr;
}

// Whether the connection on a socket speaks rlogin (no telnet filter). Kept
// by socket because the host descriptor is shared by telnet and rlogin;
// every host socket comes from comHostLogin, which sets its entry.
// The telnet filter's carry (a command cut by the end of a read) lives
// beside it.
constexpr int LOGIN_SOCKET_SLOTS = 4096;
struct HostSocketState {
    bool rlogin;
    uint8_t carried;
    std::array<uint8_t, TN_CARRY_MAX> carry;
    int naws;               // telnet: the host asked for the window size
};
std::array<HostSocketState, LOGIN_SOCKET_SLOTS> hostSockets{};

HostSocketState* hostSocket(int socket)
{
    return socket >= 0 && socket < LOGIN_SOCKET_SLOTS ? &hostSockets[(size_t)socket] : nullptr;
}

void setRloginSocket(int socket, bool on)
{
    if (HostSocketState* h = hostSocket(socket)) *h = HostSocketState{on, 0, {}, 0};
}

} // namespace

void loginMarkSocket(int socket, int protocol)
{
    setRloginSocket(socket, protocol == KVX_DESC_RLOGIN || protocol == KVX_DESC_RLOGINPLUS);
}

bool loginIsRloginSocket(int socket)
{
    HostSocketState* h = hostSocket(socket);
    return h && h->rlogin;
}

namespace {

bool isRloginSocket(int socket)
{
    HostSocketState* h = hostSocket(socket);
    return h && h->rlogin;
}

// The screen of the session being opened: the one whose window will get
// the socket's events (the session table may not have selected it yet).
CuScreen* loginScreen(PWnd window)
{
    for (int slot = 0; slot < CU_MAX_SCREENS; ++slot)
        if (CuScreen* scr = cuScreenAt(slot); scr && window && scr->wnd == window) return scr;
    return cuScrPtr;
}

// Replies go through the channel's queue, in order with the keys, as the
// commands they are: never IAC-escaped as data.
int telnetReply(void* context, const uint8_t* bytes, int length)
{
    return korvexSendQueued(static_cast<KORVEX*>(context), bytes, length);
}

// 1 when the whole NAWS subnegotiation went out (or waits to), else 0.
int sendWindowSize(KORVEX* d, int rows, int cols)
{
    logPrintf("#comResize: NAWS for sock[%d] [%dX%d]\n", d->sock, rows, cols);
    uint8_t record[TN_NAWS_MAX];
    int n = telnetNaws(rows, cols, record);
    return korvexSendQueued(d, record, n) == n ? 1 : 0;
}

int hostPort(const ProtocolRow& row, int index)
{
    if (index < 0) return row.defaultPort;
    char key[32];
    std::snprintf(key, sizeof key, row.portKey, index);
    return cfgGetInt("Hosts", key, row.defaultPort);
}

int failClose(int socket, int code)
{
    comClose(socket);
    return code;
}

// Outcomes of the reserved port's search besides 1 bound, 0 all in use and
// -1 another failure.
constexpr int RLOGIN_NO_HELPER = -2;      // not privileged, and no korvex-rlport
constexpr int RLOGIN_HELPER_FAILED = -3;  // korvex-rlport could not bind either

// Only root (or a holder of cap_net_bind_service) binds below 1024: a
// normal user's search goes to korvex-rlport, in the same order (start up
// to 1023, then 512 up to start).
int rloginBindByHelper(int socket, int start, int* next)
{
    char helper[RLPORT_PATH_MAX];
    if (!rlportFind(helper, (int)sizeof helper)) return RLOGIN_NO_HELPER;
    int port = rlportBind(helper, socket, start, RLOGIN_PORT_LAST);
    if (port == 0 && start > RLOGIN_PORT_FIRST) port = rlportBind(helper, socket, RLOGIN_PORT_FIRST, start - 1);
    if (port < 0) return RLOGIN_HELPER_FAILED;
    if (port > 0) *next = rloginNextPort(port);
    return port > 0 ? 1 : 0;
}

// The reserved local port: the search and its memory in "Hosts"/"Port".
// 1 bound, 0 every port in use, -1 another failure (*tried = that port),
// or one of the helper's outcomes above.
int rloginBind(int socket, int* tried)
{
    const int start = rloginFirstPort();
    int port = start;
    int result = 0;
    for (int i = 0; i < RLOGIN_PORT_COUNT; ++i) {
        *tried = port;
        result = comBind((uint16_t)port, socket, false);
        port = rloginNextPort(port);
        if (result != 0) break;
    }
    if (result < 0 && comLastError() == WSAEACCES) {
        port = start;
        result = rloginBindByHelper(socket, start, &port);
    }
    rloginRememberPort(port);
    return result;
}

// The addresses of host (IPv4 and IPv6); their count, or 0 after the
// message naming host and port.
int loginHostAddrs(const char* host, int port, ComAddr (&addrs)[COM_HOST_ADDRS_MAX])
{
    int n = comHostAddrsAny(host, addrs, COM_HOST_ADDRS_MAX);
    if (n <= 0) comConnectErrorBox(host, port, comLastError() ? comLastError() : 11001);
    return n;
}

// Starts a connection to an address of a socket of its family (the socket
// replaced under its number when it is of the other family, or tried).
bool loginConnectTo(int socket, const ComAddr& a, int port, bool tried)
{
    char text[64];
    comAddrAnyText(a, text, (int)sizeof text);
    logPrintf("#comHostLogin: connecting to [%s] port %d\n", text, port);
    if ((tried || comSocketFamily(socket) != a.sa.ss_family) && comReopen(socket, a.sa.ss_family) < 0) return false;
    return comConnectAny(socket, a, (uint16_t)port) == 1;
}

// Resolves host and starts the connection to its first address that takes
// it; 0, or the failure code after the message naming host and port.
int loginConnect(int socket, const char* host, int port)
{
    ComAddr addrs[COM_HOST_ADDRS_MAX];
    int n = loginHostAddrs(host, port, addrs);
    if (n <= 0) return failClose(socket, -2);
    for (int i = 0; i < n; ++i)
        if (loginConnectTo(socket, addrs[i], port, i > 0)) return 0;
    comConnectErrorBox(host, port, comLastError());
    return failClose(socket, -3);
}

int loginTelnet(int socket, const char* host, int port, PWnd window)
{
    loginMarkSocket(socket, KVX_DESC_TELNET);
    if (CuScreen* scr = loginScreen(window)) {
        scr->winSizeActive = 1;
        scr->loginSent = 1;
        scr->nulSwallowed = 1;
        scr->writable = 1;
    }
    if (comSetSockMode(socket, 1, PM_SOCKET, window) != 0) {
        comErrorBox("Error [%d] setting socket to ASYNC", comLastError());
        return failClose(socket, -5);
    }
    if (int rc = loginConnect(socket, host, port)) return rc;
    logPrintf("#<comHostLogin(%i)\n", socket);
    return socket;
}

int loginRlogin(int socket, const char* host, int port, int protocol, PWnd window)
{
    loginMarkSocket(socket, protocol);
    if (CuScreen* scr = loginScreen(window))
        if (protocol == KVX_DESC_RLOGINPLUS) scr->winSizeCountdown = 3;

    // The reserved port is bound on a socket of the family of the host's
    // first address.
    ComAddr addrs[COM_HOST_ADDRS_MAX];
    if (loginHostAddrs(host, port, addrs) <= 0) return failClose(socket, -2);
    if (comSocketFamily(socket) != addrs[0].sa.ss_family && comReopen(socket, addrs[0].sa.ss_family) < 0) {
        comConnectErrorBox(host, port, comLastError());
        return failClose(socket, -3);
    }
    int localPort = 0;
    int bound = rloginBind(socket, &localPort);
    // Urgent data (the window-size request) is read apart from the stream.
    int off = 0;
    setsockopt(socket, SOL_SOCKET, SO_OOBINLINE, &off, sizeof off);
    if (bound == 0) {
        comErrorBox("No ports available to rlogin", 0);
        return failClose(socket, -1);
    }
    if (bound == RLOGIN_NO_HELPER || bound == RLOGIN_HELPER_FAILED) {
        comHostErrorBox(bound == RLOGIN_NO_HELPER ? "rlogin needs a privileged local port: install korvex-rlport"
                                                  : "rlogin needs a privileged local port: korvex-rlport could not bind "
                                                    "one (is it installed with cap_net_bind_service?)",
                        0, host, port, "rlogin");
        return failClose(socket, -1);
    }
    if (bound < 0) {
        comHostErrorBox("comHostLogin:Error [%d] on comBind", comLastError(), host, localPort, "rlogin");
        return failClose(socket, -1);
    }
    if (comSetSockMode(socket, 1, PM_SOCKET, window) != 0) {
        comErrorBox("Error [%d] setting socket to ASYNC", comLastError());
        return failClose(socket, -5);
    }
    if (!loginConnectTo(socket, addrs[0], port, false)) {
        comConnectErrorBox(host, port, comLastError());
        return failClose(socket, -3);
    }
    logPrintf("#<comHostLogin(%i)\n", socket);
    return socket;
}

constexpr int WSAECONNABORTED = 10053;

// The SSH login's socket reads and writes without blocking; its events go
// to the session window (the login's waits get them there).
int loginSshAsync(int socket, PWnd window)
{
    return window ? comSetSshSockToASYNC(socket, window)
                  : fcntl(socket, F_SETFL, fcntl(socket, F_GETFL, 0) | O_NONBLOCK) != 0 ? -1 : 0;
}

// Waits for a connect under way like every other step of the login (on
// the session's fiber the program goes on), at most the login's wait
// limit: 0 connected, else the reason.
int loginSshConnected(int socket, PWnd window)
{
    comSetLastError(0);
    const int ready = comWaitSocket(socket, COM_WAIT_WRITE, sshWaitLimit(), window);
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(socket, SOL_SOCKET, SO_ERROR, &err, &len);
    int code = err ? platWsaFromErrno(err) : 0;
    if (ready == 0) code = WSAETIMEDOUT;
    // A failure the event already reported (and took from the socket).
    if (ready < 0 && !code) code = comLastError() ? comLastError() : WSAECONNABORTED;
    return code;
}

// The SSH login's connection, made without blocking, to each address of
// host in turn. 0, or the failure code after the message naming host and
// port.
int loginSshConnect(int socket, const char* host, int port, PWnd window)
{
    ComAddr addrs[COM_HOST_ADDRS_MAX];
    int n = loginHostAddrs(host, port, addrs);
    if (n <= 0) return failClose(socket, -2);
    int code = 0;
    for (int i = 0; i < n; ++i) {
        // A socket replaced for the next address is registered anew.
        if (!loginConnectTo(socket, addrs[i], port, i > 0) || (i > 0 && loginSshAsync(socket, window) != 0)) {
            code = comLastError();
            continue;
        }
        code = loginSshConnected(socket, window);
        if (code == 0) return 0;
    }
    comConnectErrorBox(host, port, code);
    return failClose(socket, -3);
}

int loginSsh(int socket, const char* host, const char* userId, int port, PWnd window, LIBSSH2_SESSION** out)
{
    loginMarkSocket(socket, KVX_DESC_SSH);
    if (loginSshAsync(socket, window) != 0) {
        comErrorBox("Error [%d] setting SSH socket to ASYNC", comLastError());
        return failClose(socket, -9);
    }
    if (int rc = loginSshConnect(socket, host, port, window)) return rc;
    LIBSSH2_SESSION* session = nullptr;
    int rc = sshOpenSession(socket, host, userId, window, &session);
    if (rc < 0) return failClose(socket, rc);
    *out = session;
    if (CuScreen* scr = loginScreen(window)) scr->writable = 1;
    logPrintf("#<comHostLogin(%i)\n", socket);
    return socket;
}

} // namespace

int loginProtocolNumber(const char* name)
{
    if (!name) return -1;
    for (const auto& r : protocolRows)
        if (strncasecmp(name, r.name, std::strlen(r.name)) == 0) return r.number;
    return -1;
}

int loginHostIndex(const char* host)
{
    char key[16];
    char name[HOST_NAME_MAX_CHARS + 1];
    if (!host) return -1;
    for (int slot = 0, n = 0; slot < HOST_SLOTS; ++slot) {
        std::snprintf(key, sizeof key, "H%02d", slot);
        if (cfgGetString("Hosts", key, "", name, (int)sizeof name) <= 0) continue;
        if (std::strcmp(name, host) == 0) return n;
        ++n;
    }
    return -1;
}

int loginSplitHost(const char* text, char* name, int size, int* port)
{
    if (port) *port = 0;
    if (!text || !name || size <= 0) return -1;
    name[0] = 0;
    const char* end = nullptr;      // where the name ends
    const char* rest = nullptr;     // ":port" or the end
    if (text[0] == '[') {
        const char* close = std::strchr(text, ']');
        if (!close || close == text + 1) return -1;
        text += 1;
        end = close;
        rest = close + 1;
    } else {
        const char* colon = std::strchr(text, ':');
        // More than one colon: a bare IPv6 address, no port.
        if (colon && std::strchr(colon + 1, ':')) colon = nullptr;
        end = colon ? colon : text + std::strlen(text);
        rest = end;
    }
    if (end == text || end - text >= size) return -1;
    int given = 0;
    if (*rest == ':') {
        const char* digits = rest + 1;
        if (!*digits) return -1;
        for (const char* d = digits; *d; ++d) {
            if (*d < '0' || *d > '9') return -1;
            given = given * 10 + (*d - '0');
            if (given > 65535) return -1;
        }
        if (given == 0) return -1;
    } else if (*rest) {
        return -1;
    }
    std::memcpy(name, text, (size_t)(end - text));
    name[end - text] = 0;
    if (port) *port = given;
    return 0;
}

int loginTargetPort(const char* host, int protocol)
{
    const ProtocolRow* row = protocolRow(protocol);
    char name[HOST_NAME_MAX_CHARS + 1];
    int given = 0;
    if (!row || loginSplitHost(host, name, (int)sizeof name, &given) < 0) return -1;
    if (given > 0) return given;
    int index = loginHostIndex(host);
    return hostPort(*row, index >= 0 ? index : loginHostIndex(name));
}

int loginHostPort(const char* host, int protocol)
{
    const ProtocolRow* row = protocolRow(protocol);
    return row ? hostPort(*row, loginHostIndex(host)) : -1;
}

int comResolveHost(const char* host, uint8_t out[4])
{
    return comHostAddr(host, out);
}

int comHostLogin(const char* host, const char* userId, int protocol, PWnd window, LIBSSH2_SESSION** sshSession)
{
    logPrintf("# >comHostLogin: host[%s] userid[%s] mode[%d]\n", host ? host : "", userId ? userId : "", protocol);
    if (sshSession) *sshSession = nullptr;
    if (!host) return -2;
    if (!userId) userId = "";
    const ProtocolRow* row = protocolRow(protocol);
    char name[HOST_NAME_MAX_CHARS + 1];
    bool named = loginSplitHost(host, name, (int)sizeof name, nullptr) == 0;
    // Of the family of the address it connects to, once resolved.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        comSetLastError(platWsaFromErrno(errno));
        return -1;
    }
    if (!row) return failClose(s, -1);
    int port = loginTargetPort(host, protocol);
    if (!named || port <= 0) {
        comConnectErrorBox(host, port, 11001);
        return failClose(s, -2);
    }
    switch (protocol) {
    case KVX_DESC_TELNET:
        return loginTelnet(s, name, port, window);
    case KVX_DESC_RLOGIN:
    case KVX_DESC_RLOGINPLUS:
        return loginRlogin(s, name, port, protocol, window);
    case KVX_DESC_SSH: {
        LIBSSH2_SESSION* session = nullptr;
        int rc = loginSsh(s, name, userId, port, window, &session);
        if (sshSession) *sshSession = session;
        else if (session) sshEndSession(session, "");
        return rc;
    }
    }
    return failClose(s, -1);
}

int hostRead(KORVEX* d, uint8_t* buffer, int size)
{
    HostSocketState* h = hostSocket(d->sock);
    int carried = h && !h->rlogin && size > TN_CARRY_MAX ? h->carried : 0;
    int n = comReadRaw(d->sock, buffer + carried, size - carried, 0);
    if (n <= 0) return -1;
    if (isRloginSocket(d->sock)) return n;
    if (carried) std::memcpy(buffer, h->carry.data(), (size_t)carried);
    int held = 0;
    int naws = -1;
    int data = telnetFilter(buffer, n + carried, telnetReply, d, h ? &held : nullptr, h ? &naws : nullptr);
    if (h) {
        h->carried = (uint8_t)held;
        std::memcpy(h->carry.data(), buffer + data, (size_t)held);
        // The host learns the grid as soon as it asks; the session being
        // read is the one selected.
        if (naws >= 0) h->naws = naws;
        if (naws == 1 && cuScrPtr) sendWindowSize(d, cuScrPtr->Rows, cuScrPtr->Cols);
    }
    return data;
}

int hostWrite(KORVEX* d, const uint8_t* bytes, int length)
{
    // A write of nothing sends what the queue keeps.
    if (length <= 0) return korvexSendQueued(d, nullptr, 0) < 0 ? -1 : 0;
    if (isRloginSocket(d->sock) || !std::memchr(bytes, TN_IAC, (size_t)length)) {
        if (korvexSendQueued(d, bytes, length) < 0) {
            logPrintf("#comHostPut(ERROR)\n");
            return -1;
        }
        return 1;
    }
    std::array<uint8_t, 1024> out;
    int done = 0;
    while (done < length) {
        int used = 0;
        const int n = telnetEscape(bytes + done, length - done, out.data(), (int)out.size(), &used);
        if (korvexSendQueued(d, out.data(), n) < 0) {
            logPrintf("#comHostPut(ERROR)\n");
            return -1;
        }
        done += used;
    }
    return 1;
}

int hostLogin(KORVEX* d, const char* userId)
{
    comLocalAddr(d->sock);
    uint8_t record[RLOGIN_HANDSHAKE_MAX];
    int length = rloginHandshake(userId, record, (int)sizeof record);
    if (length < 0 || korvexSendQueued(d, record, length) < 0) {
        comErrorBox("Error writing rlogin handshake info", 0);
        comClose(d->sock);
        d->sock = -1;   // the number may soon be another connection's
        return 0;
    }
    return 1;
}

int hostResize(KORVEX* d, int rows, int cols)
{
    // Telnet tells the size by NAWS, and only to a host that asked; the
    // rlogin record would reach it as typed input.
    if (!isRloginSocket(d->sock)) {
        HostSocketState* h = hostSocket(d->sock);
        if (!h || !h->naws) {
            logPrintf("#comResize: telnet sock[%d] keeps its size\n", d->sock);
            return 0;
        }
        return sendWindowSize(d, rows, cols);
    }
    logPrintf("#comResize: resizing term for sock[%d] to [%dX%d]\n", d->sock, rows, cols);
    uint8_t record[RLOGIN_WINSIZE_LEN];
    rloginWindowSize(rows, cols, record);
    return korvexSendQueued(d, record, RLOGIN_WINSIZE_LEN) == RLOGIN_WINSIZE_LEN ? 1 : 0;
}
