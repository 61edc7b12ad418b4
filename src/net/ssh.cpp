#include "net/ssh.h"

#include "common/log.h"
#include "core/cuscr.h"
#include "net/knownhosts.h"
#include "net/com.h"
#include "net/login.h"
#include "net/sshfwd.h"
#include "common/profile.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>

namespace {

constexpr int SSH_DIALOG_ID = 119;
constexpr int SSH_TITLE_MAX = 160;
enum : int32_t { SSH_CTL_USER = 1, SSH_CTL_PASSWORD = 2 };

// The host the login in progress is for (the login blocks: one at a time),
// named in the password dialog's title.
const char* sshLoginHost = nullptr;

// The dialog through the platform layer. The user id is usually right: the
// password field has the focus.
int sshDialogPlat(PWnd owner, char* userId, char* password)
{
    char user[SSH_CRED_SIZE];
    char pass[SSH_CRED_SIZE] = {};
    std::snprintf(user, sizeof user, "%s", userId);
    PDlgControl controls[] = {
        {SSH_CTL_USER, PCtlKind::Edit, "User ID", user, SSH_CRED_SIZE, nullptr, 0, 0},
        {SSH_CTL_PASSWORD, PCtlKind::Password, "Password", pass, SSH_CRED_SIZE, nullptr, 0, 0, PDC_FOCUS},
        {PID_OK, PCtlKind::Button, "OK", nullptr, 0, nullptr, 0, 0},
        {PID_CANCEL, PCtlKind::Button, "Cancel", nullptr, 0, nullptr, 0, 0},
    };
    char title[SSH_TITLE_MAX];
    if (sshLoginHost)
        std::snprintf(title, sizeof title, "SSH login to %s", sshLoginHost);
    else
        std::snprintf(title, sizeof title, "SSH login");
    PDlgForm dialog{SSH_DIALOG_ID, title, controls, (int32_t)(sizeof controls / sizeof controls[0])};
    int ok = platDialog(owner, &dialog) == PID_OK;
    user[SSH_CRED_MAX] = 0;
    pass[SSH_CRED_MAX] = 0;
    if (ok) {
        std::snprintf(userId, SSH_CRED_SIZE, "%s", user);
        std::snprintf(password, SSH_CRED_SIZE, "%s", pass);
    } else {
        password[0] = 0;
    }
    std::memset(pass, 0, sizeof pass);
    return ok;
}

SshCredentialsDialog sshDialog = sshDialogPlat;
int sshLastChannelError = 0;

// The keyboard-interactive callback has no context of its own; the login
// blocks the program, so one login runs at a time.
const char* sshKbdUserId = nullptr;

int sshWaitLimitMs = SSH_WAIT_LIMIT_MS;

// Waits for what the session's last call would have blocked on: on the
// session's fiber the program goes on meanwhile. False when the socket
// failed or the limit passed.
bool sshAwait(LIBSSH2_SESSION* session, int socket, PWnd window)
{
    int dirs = libssh2_session_block_directions(session);
    int events = ((dirs & LIBSSH2_SESSION_BLOCK_INBOUND) ? COM_WAIT_READ : 0) |
                 ((dirs & LIBSSH2_SESSION_BLOCK_OUTBOUND) ? COM_WAIT_WRITE : 0);
    if (!events) events = COM_WAIT_READ;
    int rc = comWaitSocket(socket, events, sshWaitLimitMs, window);
    if (rc == 0) logPrintf("#sshAwait: sock[%d] silent for %d ms\n", socket, sshWaitLimitMs);
    return rc == 1;
}

// Calls a libssh2 function of the non-blocking session until it no longer
// would block.
template <typename F>
int sshRetry(LIBSSH2_SESSION* session, int socket, PWnd window, F call)
{
    for (;;) {
        int rc = call();
        if (rc != LIBSSH2_ERROR_EAGAIN) return rc;
        if (!sshAwait(session, socket, window)) return LIBSSH2_ERROR_TIMEOUT;
    }
}

// The window whose socket events a wait of the selected session gets.
PWnd sshWindow() { return cuScrPtr ? cuScrPtr->wnd : 0; }

void sshTrace(LIBSSH2_SESSION*, void*, const char* data, size_t length)
{
    logPrintf("LIBSSH2: %.*s\n", (int)length, data);
}

bool sshHasMethod(const char* list, const char* method)
{
    if (!list) return false;
    size_t len = std::strlen(method);
    for (const char* p = list; *p;) {
        const char* comma = std::strchr(p, ',');
        size_t n = comma ? (size_t)(comma - p) : std::strlen(p);
        if (n == len && std::strncmp(p, method, n) == 0) return true;
        if (!comma) break;
        p = comma + 1;
    }
    return false;
}

void sshKbdResponse(const char*, int, const char*, int, int numPrompts, const LIBSSH2_USERAUTH_KBDINT_PROMPT*,
                    LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses, void**)
{
    if (numPrompts != 1) return;
    char userId[SSH_CRED_SIZE] = {};
    char password[SSH_CRED_SIZE] = {};
    std::snprintf(userId, sizeof userId, "%s", sshKbdUserId ? sshKbdUserId : "");
    sshAskCredentials(0, userId, password);
    // libssh2 frees the answer with its allocator, the C library's here.
    char* text = static_cast<char*>(std::malloc(SSH_CRED_SIZE));
    if (!text) return;
    std::memcpy(text, password, SSH_CRED_SIZE);
    responses[0].text = text;
    responses[0].length = (unsigned)std::strlen(text);
    std::memset(password, 0, sizeof password);
}

// A key file that replaces "SSHKeyFile" for the logins until cleared.
char sshKeyFileOverride[SSH_PATH_MAX + 1];

// 0 authenticated, or the login's failure code (the session is ended).
int sshAuthenticate(LIBSSH2_SESSION* session, int socket, const char* userId, PWnd window)
{
    char text[SSH_MESSAGE_MAX];
    unsigned userLen = (unsigned)std::strlen(userId);
    const char* list = nullptr;
    sshRetry(session, socket, window, [&] {
        list = libssh2_userauth_list(session, userId, userLen);
        return list ? 0 : libssh2_session_last_errno(session);
    });
    logPrintf("#sshAuthenticate: methods[%s]\n", list ? list : "");
    if (!list && libssh2_userauth_authenticated(session)) return 0;

    char keyFile[SSH_PATH_MAX + 1];
    if (sshKeyFileOverride[0])
        std::snprintf(keyFile, sizeof keyFile, "%s", sshKeyFileOverride);
    else
        cfgGetString("Hosts", "SSHKeyFile", "", keyFile, (int)sizeof keyFile);
    if (sshHasMethod(list, "publickey") && keyFile[0]) {
        int rc = sshRetry(session, socket, window, [&] {
            return libssh2_userauth_publickey_fromfile_ex(session, userId, userLen, nullptr, keyFile, "");
        });
        if (rc == 0) return 0;
        std::snprintf(text, sizeof text, "Authentication by SSH public key failed [%d][%s]", rc, keyFile);
        sshErrorBox(session, text, rc);
    }

    if (sshHasMethod(list, "password")) {
        char dlgUser[SSH_CRED_SIZE];
        char password[SSH_CRED_SIZE];
        std::snprintf(dlgUser, sizeof dlgUser, "%s", userId);
        for (int attempt = 1; attempt <= SSH_PASSWORD_ATTEMPTS; ++attempt) {
            password[0] = 0;
            if (!sshAskCredentials(window, dlgUser, password)) {
                sshEndSession(session, "");
                return -7;
            }
            int rc = sshRetry(session, socket, window, [&] {
                return libssh2_userauth_password_ex(session, dlgUser, (unsigned)std::strlen(dlgUser), password,
                                                    (unsigned)std::strlen(password), nullptr);
            });
            std::memset(password, 0, sizeof password);
            if (rc == 0) return 0;
            logPrintf("#sshAuthenticate: password attempt %d failed [%d]\n", attempt, rc);
            if (attempt == SSH_PASSWORD_ATTEMPTS) {
                std::snprintf(text, sizeof text, "Authentication by SSH public key failed [%d]", rc);
                sshErrorBox(session, text, rc);
                sshEndSession(session, "");
                return -7;
            }
        }
    } else if (sshHasMethod(list, "keyboard-interactive")) {
        // The answer callback is called inside the library call, so the
        // name is set for each try (another login may run between them).
        int rc = sshRetry(session, socket, window, [&] {
            sshKbdUserId = userId;
            int r = libssh2_userauth_keyboard_interactive_ex(session, userId, userLen, sshKbdResponse);
            sshKbdUserId = nullptr;
            return r;
        });
        if (rc == 0) return 0;
        std::snprintf(text, sizeof text, "Authentication by SSH public key failed [%d]", rc);
        sshErrorBox(session, text, rc);
        sshEndSession(session, "");
        return -7;
    }
    sshErrorBox(session, "No supported SSH authentication methods found", 0);
    sshEndSession(session, "");
    return -8;
}

// The port the socket is connected to (0 when it cannot tell).
int peerPort(int socket)
{
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (getpeername(socket, (sockaddr*)&sa, &len) != 0) return 0;
    if (sa.ss_family == AF_INET) return ntohs(((const sockaddr_in*)&sa)->sin_port);
    if (sa.ss_family == AF_INET6) return ntohs(((const sockaddr_in6*)&sa)->sin6_port);
    return 0;
}

// The host list's expected fingerprint for host (empty when none).
int sshHostEntry(const char* host, char* expected, int size)
{
    expected[0] = 0;
    int index = loginHostIndex(host);
    if (index >= 0) {
        char key[32];
        std::snprintf(key, sizeof key, "SSHFingerprint%02d", index);
        cfgGetString("Hosts", key, "", expected, size);
    }
    return index;
}

} // namespace

void sshSetKeyFile(const char* path)
{
    std::snprintf(sshKeyFileOverride, sizeof sshKeyFileOverride, "%s", path ? path : "");
}

void sshSetWaitLimit(int ms)
{
    sshWaitLimitMs = ms > 0 ? ms : SSH_WAIT_LIMIT_MS;
}

int sshWaitLimit()
{
    return sshWaitLimitMs;
}

void sshSetCredentialsDialog(SshCredentialsDialog dialog)
{
    sshDialog = dialog ? dialog : sshDialogPlat;
}

int sshAskCredentials(PWnd owner, char* userId, char* password)
{
    int ok = sshDialog(owner, userId, password);
    userId[SSH_CRED_MAX] = 0;
    password[SSH_CRED_MAX] = 0;
    if (!ok) password[0] = 0;
    return ok ? 1 : 0;
}

void sshErrorBox(LIBSSH2_SESSION* session, const char* text, int rc)
{
    char box[SSH_MESSAGE_MAX];
    std::snprintf(box, sizeof box, "%s", text);
    if (session && rc < 0 && rc == libssh2_session_last_errno(session)) {
        char* msg = nullptr;
        int len = 0;
        libssh2_session_last_error(session, &msg, &len, 0);
        size_t used = std::strlen(box);
        std::snprintf(box + used, sizeof box - used, "\n%s", msg ? msg : "");
    }
    platMessageBox(0, box, "ERROR", PMB_OK | PMB_ICONERROR);
}

void sshEndSession(LIBSSH2_SESSION* session, const char* description)
{
    if (!session) return;
    libssh2_session_disconnect_ex(session, SSH_DISCONNECT_BY_APPLICATION, description ? description : "", "");
    libssh2_session_free(session);
}

int sshLastError()
{
    return sshLastChannelError;
}

void sshSetLastError(int rc)
{
    sshLastChannelError = rc;
}

int sshOpenSession(int socket, const char* host, const char* userId, PWnd window, LIBSSH2_SESSION** out)
{
    *out = nullptr;
    LIBSSH2_SESSION* session = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
    if (!session) {
        sshErrorBox(nullptr, "Error obtaining SSH handshake info", -1);
        return -6;
    }
    libssh2_trace_sethandler(session, nullptr, sshTrace);
    libssh2_trace(session, (int)SSH_TRACE_MASK);

    // Nothing of the login holds the program: every step that would block
    // waits for the socket instead.
    libssh2_session_set_blocking(session, 0);
    int rc = sshRetry(session, socket, window, [&] { return libssh2_session_handshake(session, socket); });
    if (rc != 0) {
        sshErrorBox(session, "Error obtaining SSH handshake info", rc);
        sshEndSession(session, "");
        return -6;
    }

    char expected[SSH_EXPECTED_MAX + 1];
    int hostIndex = sshHostEntry(host, expected, (int)sizeof expected);
    char description[SSH_MESSAGE_MAX];
    if (sshCheckHostKey(session, host, peerPort(socket), userId, expected, hostIndex, description,
                        (int)sizeof description) < 0) {
        sshEndSession(session, description);
        return -6;
    }

    sshLoginHost = host;
    rc = sshAuthenticate(session, socket, userId, window);
    sshLoginHost = nullptr;
    if (rc < 0) return rc;
    *out = session;
    return 0;
}

// ---- the SSH descriptor's channel ----

namespace {

constexpr unsigned SSH_WINDOW_SIZE = 2 * 1024 * 1024;
constexpr unsigned SSH_PACKET_SIZE = 32 * 1024;
constexpr int SSH_NO_CHANNEL = -45;
constexpr int SSH_PTY_COLS = 80;
constexpr int SSH_PTY_ROWS = 24;
constexpr long SSH_CLOSE_TIMEOUT_MS = 5000;

bool sshRequestOk(int rc)
{
    return rc >= 0 || rc == SSH_WOULD_BLOCK;
}

void sshAfterIo(KORVEX* d, int rc)
{
    d->lastSsh = rc < 0 ? rc : 0;
    if (d->channel && libssh2_channel_eof(d->channel) && d->onEof) d->onEof(d);
}

// The channel cannot take more now. Write-ready is reported again only when
// asked for; when the channel waits for the peer (its window is full) the
// peer's data comes as a read event by itself.
void sshAwaitRoom(KORVEX* d)
{
    if (d->session && (libssh2_session_block_directions(d->session) & LIBSSH2_SESSION_BLOCK_OUTBOUND))
        platSocketWouldBlock(d->sock);
}

// Gives a half-sent PTY size request to the library again: true once it
// has gone (or failed: a size is not worth the channel), false while the
// socket still cannot take it.
bool sshResizeSent(KORVEX* d)
{
    if (d->resizeRows == 0) return true;
    int rc = libssh2_channel_request_pty_size_ex(d->channel, d->resizeCols, d->resizeRows, 0, 0);
    if (rc == SSH_WOULD_BLOCK || rc == LIBSSH2_ERROR_BAD_USE) {
        sshAwaitRoom(d);
        return false;
    }
    logPrintf("#comResize: PTY size [%dX%d] sent [%d]\n", d->resizeRows, d->resizeCols, rc);
    d->resizeRows = d->resizeCols = 0;
    return true;
}

// Sends from bytes as far as the channel takes them: the count sent, or -1
// when the channel failed. After a would-block the library must be given
// the same bytes again, so the queue keeps whatever is left from where it
// stopped.
int sshSendSome(KORVEX* d, const uint8_t* bytes, int length)
{
    if (!sshResizeSent(d)) return 0;
    int sent = 0;
    while (sent < length) {
        ssize_t rc = libssh2_channel_write_ex(d->channel, 0, reinterpret_cast<const char*>(bytes + sent),
                                              (size_t)(length - sent));
        sshAfterIo(d, (int)rc);
        if (rc > 0) {
            sent += (int)rc;
            continue;
        }
        // A packet of another channel on the same connection (a forwarded
        // call-back's) still half sent: this one goes after it.
        if (rc == SSH_WOULD_BLOCK || rc == 0 || rc == LIBSSH2_ERROR_BAD_USE) {
            logPrintf("#sshWrite: channel full, %d of %d bytes kept\n", length - sent, length);
            sshAwaitRoom(d);
            break;
        }
        sshSetLastError((int)rc);
        return -1;
    }
    return sent;
}

} // namespace

// Only data brings a read event: one without data would have a session in
// forms mode wait for character data.
bool sshAnnounce(KORVEX* d)
{
    if (!d || !d->channel || d->sock < 0) return false;
    if (libssh2_poll_channel_read(d->channel, 0) > 0) {
        comPostFDRead(d->sock);
        return true;
    }
    if (libssh2_channel_eof(d->channel) && d->onEof) d->onEof(d);
    return false;
}

void sshOpenChannel(KORVEX* d)
{
    d->channel = nullptr;
    if (d->session)
        sshRetry(d->session, d->sock, sshWindow(), [&] {
            d->channel = libssh2_channel_open_ex(d->session, "session", sizeof "session" - 1, SSH_WINDOW_SIZE,
                                                 SSH_PACKET_SIZE, nullptr, 0);
            return d->channel ? 0 : libssh2_session_last_errno(d->session);
        });
    d->lastSsh = d->channel ? 0 : SSH_NO_CHANNEL;
    d->closePosted = 0;
    if (d->channel) libssh2_channel_set_blocking(d->channel, 0);
}

int sshLogin(KORVEX* d, const char* userId)
{
    logPrintf("#sshLogin: for [%s]", userId ? userId : "");
    if (!d->channel) {
        comErrorBox("comSSH:request PTY failed [%d]", d->lastSsh);
        return 0;
    }
    // The two requests are completed before going on (a request that would
    // block is given again until it went, else the shell never starts
    // behind it); their waits hold only this session on its fiber.
    // The PTY starts at the grid of the session logging in (the selected
    // one), which a stored window state may have made other than 80 by 24.
    int cols = cuScrPtr && cuScrPtr->Cols > 0 ? cuScrPtr->Cols : SSH_PTY_COLS;
    int rows = cuScrPtr && cuScrPtr->Rows > 0 ? cuScrPtr->Rows : SSH_PTY_ROWS;
    PWnd window = sshWindow();
    int rc = sshRetry(d->session, d->sock, window, [&] {
        return libssh2_channel_request_pty_ex(d->channel, "korvex", sizeof "korvex" - 1, nullptr, 0, cols, rows, 0, 0);
    });
    int ok = 1;
    if (rc < 0) {
        comErrorBox("comSSH:request PTY failed [%d]", rc);
        ok = 0;
    } else {
        rc = sshRetry(d->session, d->sock, window, [&] {
            return libssh2_channel_process_startup(d->channel, "shell", sizeof "shell" - 1, nullptr, 0);
        });
        if (rc < 0) {
            comErrorBox("comSSH:request SHELL failed [%d]", rc);
            ok = 0;
        }
    }
    return ok;
}

int sshResize(KORVEX* d, int rows, int cols)
{
    if (!d->channel || rows < 1 || cols < 1) return 0;
    if (d->keptLen > 0 || !sshResizeSent(d)) {
        d->pendingRows = rows;
        d->pendingCols = cols;
        return 1;
    }
    d->pendingRows = d->pendingCols = 0;
    logPrintf("#comResize: PTY of channel to [%dX%d]\n", rows, cols);
    // A server that does not read holds only this request: the rest of it
    // goes on write-ready (or with the next write), before anything else.
    // A forwarded call-back's packet half sent on the connection: the same.
    int rc = libssh2_channel_request_pty_size_ex(d->channel, cols, rows, 0, 0);
    if (rc == SSH_WOULD_BLOCK || rc == LIBSSH2_ERROR_BAD_USE) {
        d->resizeRows = rows;
        d->resizeCols = cols;
        sshAwaitRoom(d);
        return 1;
    }
    return sshRequestOk(rc) ? 1 : 0;
}

int sshRead(KORVEX* d, uint8_t* buffer, int size)
{
    if (!d->channel || !buffer || size <= 0) return -1;
    ssize_t rc = libssh2_channel_read_ex(d->channel, 0, reinterpret_cast<char*>(buffer), (size_t)size);
    if (rc < 0) sshSetLastError((int)rc);
    else logDump("#sshReadRaw: on channel[0] flags[0]", buffer, (int)rc);
    sshAfterIo(d, (int)rc);
    return rc < 0 ? -1 : (int)rc;
}

int sshWrite(KORVEX* d, const uint8_t* bytes, int length)
{
    if (!d->channel || length < 0 || (length > 0 && !bytes)) return -1;
    // A half-sent size request goes first (a flush with nothing kept too),
    // then a size asked for behind it, then the bytes.
    auto pendingSize = [d] {
        if (d->keptLen == 0 && d->resizeRows == 0 && d->pendingRows > 0) sshResize(d, d->pendingRows, d->pendingCols);
    };
    if (sshResizeSent(d)) pendingSize();
    int rc = korvexQueueWrite(d, sshSendSome, bytes, length);
    // A size asked for while bytes were kept goes out once they have.
    if (rc >= 0) pendingSize();
    sshAnnounce(d);
    return rc < 0 ? -1 : length;
}

int sshClose(KORVEX* d)
{
    // In non-blocking mode libssh2 gives up freeing a channel (and with it
    // the session) that still waits for the peer's close, and leaks both.
    if (d->session) {
        libssh2_session_set_timeout(d->session, SSH_CLOSE_TIMEOUT_MS);
        libssh2_session_set_blocking(d->session, 1);
    }
    // Forwarded call-backs go before the session that carries them.
    sshFwdEnd(d);
    if (d->channel) {
        libssh2_channel_close(d->channel);
        libssh2_channel_free(d->channel);
        d->channel = nullptr;
    }
    d->kept.reset();    // nowhere to go any more
    d->keptLen = 0;
    if (d->session) {
        libssh2_session_disconnect_ex(d->session, SSH_DISCONNECT_BY_APPLICATION, "SSHClose", "");
        libssh2_session_free(d->session);
        d->session = nullptr;
    }
    int rc = 0;
    if (d->sock >= 0) {
        rc = comClose(d->sock);
        d->sock = -1;
    }
    return rc;
}

int sshSetAsync(KORVEX* d, PWnd window)
{
    if (d->channel) libssh2_channel_set_blocking(d->channel, window ? 0 : 1);
    return 0;
}
