// CHILD: the session table, the routing of host data to the UNIX
// interpreter or the MCS handler, the pseudo-mode switch and the sending of
// typed keys.
#include "session/child.h"

#include "common/log.h"
#include "common/strtab.h"
#include "core/cuscr.h"
#include "core/cuview.h"
#include "mcs/msr.h"
#include "net/com.h"
#include "net/korvex.h"
#include "net/login.h"
#include "net/ssh.h"
#include "print/prnt.h"
#include "common/errbox.h"
#include "common/profile.h"
#include "term/unix.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/socket.h>

namespace {

constexpr int MSG_TEXT_MAX = 1280;

struct ChRequest {
    KORVEX* d;
    int32_t slot;
    int32_t oob;
};

bool busy = false;
std::array<ChRequest, CH_MAX_REQUESTS> requests{};
int requestCount = 0;
bool connectedOnce = false;
PWnd frameWnd = 0;
int pendingAccept = -1;
ChHostOutput hostOutput = nullptr;
ChMcsRequest mcsRequest = nullptr;

// ---- descriptor calls, in one place ----

// Slots a variant has no use for assert in debug builds; the calls below
// that only the host variants know are guarded so that a dummy HostIO
// descriptor (no host connection) is never asked for them.
int dSocket(KORVEX* d) { return d ? korvexSocket(d) : -1; }
int dRead(KORVEX* d, uint8_t* buf, int size) { return korvexRead(d, buf, size); }
int dReadOob(KORVEX* d, uint8_t* buf, int size) { return korvexIsMcsChannel(d) ? -1 : korvexReadOob(d, buf, size); }
void dAsyncRead(KORVEX* d) { korvexAsyncRead(d); }
int dWrite(KORVEX* d, const uint8_t* bytes, int len) { return korvexWrite(d, bytes, len); }
void dClose(KORVEX* d) { if (d) korvexClose(d); }
void dDestroy(KORVEX* d) { if (d) destroy(d); }
int dLogin(KORVEX* d, const char* user) { return korvexIsMcsChannel(d) ? -1 : korvexLogin(d, user); }
int dResize(KORVEX* d, int rows, int cols) { return korvexIsMcsChannel(d) ? -1 : korvexResize(d, rows, cols); }

// ---- small helpers ----

// Mode-switch timer identifiers are slot + 1: a timer identifier of 0 is
// refused by the platform, and the key-delay timer keeps 123.
uintptr_t modeTimerId(int slot) { return (uintptr_t)slot + 1; }

ChSession& freshRecord(int slot) {
    static uint32_t serials = 0;
    ChSession& s = *sessAt(slot);
    s = ChSession{};
    s.serial = ++serials;
    s.slot = slot;
    s.scrSlot = slot;
    s.prevFunc = -1;
    s.func = -1;
    return s;
}

PWnd sessWindow(int slot) {
    CuScreen* scr = cuScreenAt(slot);
    return scr ? scr->wnd : 0;
}

int wndSlot(PWnd wnd) {
    if (!wnd || !platIsWindow(wnd)) return -1;
    intptr_t v = platUserWord(wnd);
    return (v >= 1 && v <= CH_MAX_SESSIONS) ? (int)v - 1 : -1;
}

PWnd frameWindow(PWnd from) {
    if (frameWnd) return frameWnd;
    PWnd client = from ? platParent(from) : cuMdiClient();
    return client ? platParent(client) : 0;
}

// The mouse key codes of the forms (left, left double, right, right double).
constexpr int32_t CH_KEY_MOUSE_FIRST = 0x7FF0, CH_KEY_MOUSE_LAST = 0x7FF3;

bool optionOn(const char* section, const char* key, const char* def) {
    char v[16];
    cfgGetString(section, key, def, v, sizeof v);
    return strcasecmp(v, "ON") == 0;
}
bool typeAheadOn() { return optionOn("Options", "TypeAhead", "ON"); }

bool isFunctionKey(int32_t key) {
    return (key >= 0x3B00 && key <= 0x4400 && (key & 0xFF) == 0) ||
           (key >= 0x5400 && key <= 0x5D00 && (key & 0xFF) == 0) ||
           key == 0x8500 || key == 0x8600 || key == 0x8700 || key == 0x8800;
}

// Keys go nowhere while the host works on an MCS screen (unless type-ahead
// keeps them) or while the UNIX host has locked the keyboard.
bool formsLocked(const ChSession* s) {
    const McsTerminal* t = s->term;
    return t && t->lockedForInput && !t->xmitRequested;
}

// Forgets queued requests of a descriptor that is about to go away.
void dropRequests(KORVEX* d) {
    if (!d) return;
    for (ChRequest& r : requests)
        if (r.d == d) {
            r = ChRequest{};
            --requestCount;
        }
}

void killModeTimer(ChSession* s) {
    PWnd wnd = sessWindow(s->slot);
    if (!wnd || !platKillTimer(wnd, modeTimerId(s->slot)))
        showError("Unable to kill timer handling standard output data!");
    s->timer = 0;
}

void startModeTimer(ChSession* s) {
    PWnd wnd = sessWindow(s->slot);
    uintptr_t h = wnd ? platSetTimer(wnd, modeTimerId(s->slot), CH_MODESWITCH_MS) : 0;
    if (!h) {
        showError("Unable to set timer handling unexpected standard output data!");
        return;
    }
    s->timer = (intptr_t)h;
}

void closePrintJobs(ChSession* s) {
    if (s->transPrint || s->hostPrint) cuAuxOff();
    s->transPrint = 0;
    s->hostPrint = 0;
    s->flags &= (uint16_t)~CHF_TRANSPRINT;
}

// The print timeout ends the job of the session that printed last, as the
// host's own end of printing would.
void printTimeout(int slot) {
    ChSession* s = slot >= 0 ? sessAt(slot) : nullptr;
    if (s) closePrintJobs(s);
}

// The rlogin server's window-size request: report the grid size, and from
// now on the screen reports by itself.
void reportWindowSize(KORVEX* d) {
    CuScreen* scr = cuScrPtr;
    if (!scr) return;
    dResize(d, scr->Rows, scr->Cols);
    scr->winSizeActive = 1;
    scr->winSizeCountdown = 0;
}

// The host can no longer be reached with keys: the session is closed
// (when a session window has the focus). A channel its queue ended is
// closed by the FD_CLOSE that was posted for it, with its message.
void keysUnsendable(ChSession* s) {
    if (korvexEnded(s->hostIO)) return;
    if (cuFocusScreen()) {
        logPrintf("Post IDM_FILECLOSE\n");
        platPost(frameWindow(sessWindow(s->slot)), PM_COMMAND, IDM_FILECLOSE, 0);
    }
}

// The message of a channel its queue ended: it names the host, the
// session and why.
void queueEndedText(const ChSession* s, bool host, int ended, char* out, size_t size) {
    char name[CH_HOSTNAME_SIZE + 1] = {};
    std::memcpy(name, s->hostName, strnlen(s->hostName, CH_HOSTNAME_SIZE));
    std::snprintf(out, size, "%s of session %d ended: the host %s stopped reading", host ? "Connection" : "MCS channel",
                  s->slot + 1, name);
    logPrintf("#%s (%s)\n", out,
              ended == KVX_END_STALLED ? "it read nothing within the time limit" : "too much waits for it");
}

// Bytes the HostIO channel kept from an earlier write go out before any
// key: true when none wait any more.
bool keptSent(ChSession* s) {
    KORVEX* d = s->hostIO;
    if (korvexKept(d) == 0) return true;
    if (korvexFlush(d) < 0) {
        keysUnsendable(s);
        return false;
    }
    return korvexKept(d) == 0;
}

void hostData(ChSession* s, KORVEX* d, int oob);
void mcsData(ChSession* s, KORVEX* d);

// Hands the EndPsuedo that waited for the mark to the MCS handler. The
// request carries the header of the deferred request (function 206), built
// in a buffer of its own so that the host data is not touched.
void answerEndPsuedo(ChSession* s) {
    logPrintf("#Handle pending EndPsuedo now...\n");
    std::array<uint8_t, ZENBUF_HEADER_SIZE + 1> req{};
    if (s->endHeaderSet)
        std::copy(s->endHeader.begin(), s->endHeader.end(), req.begin());
    else
        std::memcpy(req.data(), chMsgBuffer(), req.size());
    req[ZENBUF_FUNC_OFFSET] = (uint8_t)(dFendPsuedo >> 8);
    req[ZENBUF_FUNC_OFFSET + 1] = (uint8_t)(dFendPsuedo & 0xFF);
    s->endHeaderSet = 0;
    (mcsRequest ? mcsRequest : msrDoMcsRequest)(s->slot, req.data(), (int)req.size());
    s->flags &= (uint16_t)~CHF_ENDPENDING;
}

// Whether the text a script waits for is in this output, or begins in the
// output before it and ends in this one; keeps the output's last bytes.
bool waitTextSeen(CuScreen& scr, const uint8_t* data, int n) {
    const int len = std::min<int>(scr.waitLen, CU_WAIT_TEXT);
    const char* text = scr.waitText;
    if (std::search(data, data + n, text, text + len) != data + n) return true;
    // Across the boundary: the kept tail and the first len - 1 bytes.
    char joint[2 * CU_WAIT_TEXT];
    const int tail = std::min<int>(scr.waitTailLen, len - 1);
    const int head = std::min(n, len - 1);
    std::memcpy(joint, scr.waitTail + scr.waitTailLen - tail, (size_t)tail);
    std::memcpy(joint + tail, data, (size_t)head);
    if (std::search(joint, joint + tail + head, text, text + len) != joint + tail + head) return true;
    // Keep the last len - 1 bytes of everything seen.
    char kept[2 * CU_WAIT_TEXT];
    const int keepOld = std::max(0, std::min(tail, len - 1 - n));
    std::memcpy(kept, scr.waitTail + scr.waitTailLen - keepOld, (size_t)keepOld);
    const int keepNew = std::min(n, len - 1);
    std::memcpy(kept + keepOld, data + n - keepNew, (size_t)keepNew);
    scr.waitTailLen = keepOld + keepNew;
    std::memcpy(scr.waitTail, kept, (size_t)scr.waitTailLen);
    return false;
}

void showHost(ChSession* s, const uint8_t* data, int n) {
    CuScreen* scr = cuScrPtr;
    cuRefresh();
    if (scr && scr->markState == 2 && scr->Cols > 0) {
        // Host output ends a marking being made; its highlight goes too.
        scr->markState = 0;
        cuInvalidate(std::min(scr->markStart, scr->markEnd) / scr->Cols, 0,
                     std::max(scr->markStart, scr->markEnd) / scr->Cols, scr->Cols - 1);
    }
    if (scr && scr->waitState == 8 && scr->waitLen > 0 && waitTextSeen(*scr, data, n)) scr->waitState = 0;
    sessSelect(s->slot);
    cuHistoryLive();   // host output shows on the live screen
    bool held = unixEchoHeld(s->unix);
    if (held) cuPopCursor();
    s->flags |= CHF_ACTIVITY;
    // Host output over a transfer control page may paint its fields.
    if (s->term && s->term->xferPage) s->term->xfer.pageByHost = 1;
    (hostOutput ? hostOutput : unixOut)(data, n);
    if (held) cuPushCursor();
    cuView().statusUpdate(s->slot);
    cuRefresh();
}

void hostData(ChSession* s, KORVEX* d, int oob) {
    if (!(s->flags & CHF_CHARMODE)) {
        logPrintf("#Need BgnPsuedo for unix mode output\n");
        s->flags |= CHF_HOSTWAIT;
        if (oob) s->flags |= CHF_HOSTOOB;
        // Readiness repeats while the data stays unread; restarting the
        // timer on every repeat would keep it from ever going off.
        if (s->timer == 0) startModeTimer(s);
        return;
    }
    if (busy) {
        waitRequest(d, chCurSlot, oob);
        return;
    }
    if (msrAwaiting(s->slot)) {
        // The forms request under way waits for the host; this data is
        // shown once it has ended.
        s->flags |= CHF_HOSTWAIT;
        if (oob) s->flags |= CHF_HOSTOOB;
        return;
    }
    char name[48];
    std::snprintf(name, sizeof name, "uiProcessData(HostIO(OOB=%d))", oob);
    ChSemSet(1, name);

    uint8_t* buf = chMsgBuffer();
    if (oob) {
        int n = dReadOob(d, buf, CH_HOSTREAD_MAX);
        for (int i = 0; i < n; ++i)
            if (buf[i] == 0x80) reportWindowSize(d);
    } else {
        int n = dRead(d, buf, CH_HOSTREAD_MAX);
        CuScreen* scr = cuScrPtr;
        // A full read may have left more behind where the socket cannot
        // report it: SSH takes everything the socket holds into its own
        // buffer. Another read event follows the other waiting messages.
        if (n == CH_HOSTREAD_MAX && scr && scr->wnd)
            platPost(scr->wnd, PM_SOCKET, (PWParam)dSocket(d), platSelectLParam(FD_READ, 0));
        if (n == 1 && buf[0] == 0 && scr && !scr->nulSwallowed) {
            scr->nulSwallowed = 1;  // the rlogin server's initial NUL
            n = 0;
        }
        bool markFound = false;
        if (n > 0 && (s->flags & CHF_EOFLOOK)) n = sessEofScan(s, buf, n, CH_MSGBUF_SIZE, &markFound);
        const uint8_t* data = buf;
        if (n > 0 && scr && !scr->winSizeActive && scr->winSizeCountdown > 0) {
            if (data[0] == 0x80) {
                reportWindowSize(d);
                ++data;
                --n;
            } else {
                --scr->winSizeCountdown;
            }
        }
        if (n > 0) {
            korvexBatchBegin(d);
            if (scr) scr->hostOutput = true;   // painted at the stream's pace
            showHost(s, data, n);
            if (scr && cuScreenAt(s->slot) == scr) scr->hostOutput = false;
            // The host may have been closed meanwhile (a box waited).
            if (s->hostIO == d) korvexBatchEnd(d);
        }
        if (markFound && (s->flags & CHF_ENDPENDING)) answerEndPsuedo(s);
        // The host's data may open the channel for bytes an earlier write
        // kept; the keys behind them follow.
        if (korvexKept(d) > 0 && keptSent(s) && scr && scr->wnd) platPost(scr->wnd, PM_PROCESS_KEYS, 0, 0);
    }

    ChSemSet(0, "uiProcessData(HostIO)");
    if ((s->flags & CHF_MCSWAITING) && s->mcs) {
        logPrintf("#Handle old pending MCS data\n");
        s->flags &= (uint16_t)~CHF_MCSWAITING;
        mcsData(s, s->mcs);
    }
}

void mcsData(ChSession* s, KORVEX* d) {
    cuHistoryLive();   // the forms draw on the live screen
    if (s->flags & CHF_ENDPENDING) {
        logPrintf("#MCS request rcvd while waiting for EOF mark\n");
        s->flags |= CHF_MCSWAITING;
        return;
    }
    if (busy) {
        waitRequest(d, chCurSlot, 0);
        return;
    }
    ChSemSet(1, "uiProcessData(MCS)");
    // The replies to what this read brings go out together (a block's
    // transmission and its reply in one send).
    korvexBatchBegin(d);
    dAsyncRead(d);
    // The channel may have ended meanwhile (a request ended it, a box waited).
    if (s->mcs == d) korvexBatchEnd(d);
    cuRefresh();
    ChSemSet(0, "uiProcessData(MCS)");
    if (s->timer == CH_TIMER_STOP) killModeTimer(s);
    if ((s->flags & CHF_HOSTWAIT) && (s->flags & CHF_CHARMODE) && s->hostIO) {
        // The waiting data is read as normal data now; the out-of-band mark
        // goes with it so that it cannot stick to later data.
        s->flags &= (uint16_t)~(CHF_HOSTWAIT | CHF_HOSTOOB);
        logPrintf("#Handle old pending UNIX data\n");
        hostData(s, s->hostIO, 0);
    }
}

// Data on a socket that belongs to no channel of the session: drained and
// thrown away.
void discardData(KORVEX* d) {
    int sock = dSocket(d);
    if (sock < 0) return;
    while (recv(sock, chMsgBuffer(), CH_HOSTREAD_MAX, MSG_DONTWAIT) > 0) {
    }
}

int keyInputChar(ChSession* s) {
    while (cuKeyQueue(CU_KQ_PEEK_AVAIL) && korvexKept(s->hostIO) == 0) {
        char text[CH_KEYTEXT_MAX + UNIX_KEY_STRING_MAX + 1];
        int len = 0;
        bool fkey = false;
        while (cuKeyQueue(CU_KQ_PEEK_AVAIL)) {
            int32_t key = cuKeyQueue(CU_KQ_GET);
            if (key >= 0x7FF0 && key <= 0x7FF3) continue;
            if (isFunctionKey(key)) fkey = true;
            len += unixKeyString(s->unix, key, text + len, UNIX_KEY_STRING_MAX);
            if (len >= CH_KEYTEXT_MAX || fkey || (s->flags & CHF_LOCALECHO)) break;
        }
        text[len] = 0;
        if (doLocalEcho(text, len)) {
            if (fkey) s->flags |= CHF_SKIPECHO;
            return 1;
        }
        if (fkey) s->flags |= CHF_SKIPECHO;
        if (len > 0 && (!s->hostIO || dWrite(s->hostIO, (const uint8_t*)text, len) < 0)) {
            keysUnsendable(s);
            return 0;
        }
    }
    return 1;
}

int keyInputMcs(ChSession* s) {
    int mode = s->flags & CHF_MODE;
    bool allowed = (mode & CHF_WAITINPUT) || ((mode & CHF_IDLE) && s->func == dFidle);
    if (allowed && s->prevFunc == dFidle && s->func == dFidle) {
        allowed = s->term && s->term->hostXmit;
        if (allowed) s->term->sKey = 0;
    }
    if (!allowed) return 1;
    const uint8_t* reply = nullptr;
    int n = doMcsInputFunc(0, &reply);
    if (n > 0 && reply) {
        if (!s->mcs || dWrite(s->mcs, reply, n) < 0) {
            mcsChannelEnd();
            return 0;
        }
        s->prevFunc = s->func;
        s->func = dFidle;
        s->flags = (uint16_t)((s->flags & ~CHF_MODE) | CHF_IDLE);
    }
    return 1;
}

void afterMessage(int prevSlot) {
    if (pendingAccept >= 0 && !busy) {
        ChSemSet(1, "PendingConnect");
        int sock = pendingAccept;
        msrStart(sock);
        pendingAccept = -1;
        ChSemSet(0, "PendingConnect");
    }
    sessSelect(prevSlot);
}

} // namespace

int sessEofScan(ChSession* s, uint8_t* buf, int n, int cap, bool* markFound) {
    if (!s || !buf || n < 0 || n > cap) return 0;
    int m = (s->eofCount > 0 && s->eofCount < CH_EOF_MARK_LEN) ? s->eofCount : 0;
    int i = 0;
    while (i < n) {
        if (buf[i] == (uint8_t)CH_EOF_MARK[m]) {
            if (++m == CH_EOF_MARK_LEN) {
                s->flags &= (uint16_t)~CHF_EOFLOOK;
                logPrintf("#Received EOF mark\n");
                s->flags |= CHF_EOFSEEN;
                s->eofCount = 0;
                *markFound = true;
                // The rest of this read follows the mark and is not shown.
                return std::max(0, i - (CH_EOF_MARK_LEN - 1));
            }
            ++i;
            continue;
        }
        if (i < m) {
            // The match began in an earlier read: the held-back characters
            // were text after all and go in front of this read.
            int k = m - i;
            if (n + k > cap) k = cap - n;  // reads leave room; never write past it
            std::memmove(buf + k, buf, (size_t)n);
            std::memcpy(buf, CH_EOF_MARK, (size_t)k);
            n += k;
            m = 0;
            i += 1;
            continue;
        }
        if (m > 0) {
            m = 0;  // test the same byte again as a first character
            continue;
        }
        ++i;
    }
    s->eofCount = (int16_t)m;
    return std::max(0, n - m);
}

void sessTableInit() {
    for (int i = 0; i < CH_MAX_SESSIONS; ++i) freshRecord(i);
    requests.fill(ChRequest{});
    requestCount = 0;
    busy = false;
    chSessPtr = nullptr;
    chCurSlot = -1;
}

int ChConnect(const char* host, const char* login, int kind, int slot) {
    if (!connectedOnce) {
        requests.fill(ChRequest{});
        requestCount = 0;
        connectedOnce = true;
    }
    if (slot < 0) {
        for (int i = 0; i < CH_MAX_SESSIONS && slot < 0; ++i)
            if (!sessIsOpen(i)) slot = i;
        if (slot < 0) {
            showError("Maximum number of sessions reached.");
            return -1;
        }
    }
    ComAddr addr[1];
    char name[CH_HOSTFULL_SIZE];
    if (host && loginSplitHost(host, name, (int)sizeof name, nullptr) < 0) name[0] = 0;
    if (!host || !name[0] || comHostAddrsAny(name, addr, 1) <= 0) {
        logPrintf("#ChConnect: no addr for host[%s]\n", host ? host : "");
        char text[MSG_TEXT_MAX];
        std::snprintf(text, sizeof text, "Unknown Host Name (%s)", host ? host : "");
        showInternalError(text, "CHILD", __LINE__);
        return -2;
    }
    return sessOpen(slot, host, login, kind);
}

namespace {

// An SSH login runs on the session's fiber: a server that keeps it waiting
// holds that session only. When it has to wait, the session opens at once
// without a host connection and gets it when the login ends.
struct PendingLogin {
    bool running = false;       // the login is under way
    bool detached = false;      // sessOpen has returned: the login finishes the session
    bool cancelled = false;     // the session closed meanwhile
    char host[CH_HOSTFULL_SIZE] = {};     // as typed, port and all
    char user[CU_USERID_MAX + 1] = {};
    int kind = 0;
    int sock = -1;
    LIBSSH2_SESSION* ssh = nullptr;
};
std::array<PendingLogin, CH_MAX_SESSIONS> logins;

// The session's record once its login has its socket (or none, kind 0).
void openRecord(int slot, const char* host, int kind, int conn, KORVEX* d) {
    CuScreen* scr = cuScreenAt(slot);
    ChSession& s = freshRecord(slot);
    std::strncpy(s.hostName, host, CH_HOSTNAME_CHARS);
    s.hostConn = conn;
    std::snprintf(s.hostFull, sizeof s.hostFull, "%s", host);
    s.hostPort = kind >= 1 ? loginTargetPort(host, kind) : 0;
    s.flags = CHF_CHARMODE;
    s.hostIO = d;
    sessSelect(slot);

    s.areas = mcsAreasNew();
    if (!s.areas) showError("Error allocating memory!");
    if (scr) unixInit(&s, UNIX_TYPE_V, scr->Rows, scr->Cols, true);
}

// The login of a session that opened while it went on has ended.
void finishLogin(int slot, PendingLogin& p) {
    ChSession* s = sessAt(slot);
    CuScreen* scr = cuScreenAt(slot);
    if (p.cancelled || !scr || sessSelect(slot) < 0) {
        if (p.ssh) sshEndSession(p.ssh, "");
        if (p.sock >= 0) comClose(p.sock);
        return;
    }
    if (p.sock < 1) {
        logPrintf("#sessOpen: the login of session %d failed\n", slot + 1);
        platPost(scr->wnd, PM_CLOSE, 0, 0);
        return;
    }
    KORVEX* placeholder = s->hostIO;
    s->hostIO = comNewDescriptor(p.kind, p.sock, p.ssh);
    sessFwdSetUp(s->hostIO, p.host);
    dDestroy(placeholder);
    // The shell is asked for here, on the fiber, not at the first
    // write-ready: its requests may have to wait for the server too.
    scr->writable = 1;
    scr->loginSent = 1;
    dLogin(s->hostIO, scr->loginName);
    if (sessSelect(slot) >= 0 && cuKeyQueue(CU_KQ_PEEK_AVAIL)) platPost(scr->wnd, PM_PROCESS_KEYS, 0, 0);
    if (PWnd frame = frameWindow(scr->wnd)) platPost(frame, PM_SESSIONS_CHANGED, 0, 0);
}

int loginOnFiber() {
    const int slot = chCurSlot;
    if (slot < 0) return -1;
    PendingLogin& p = logins[(size_t)slot];
    CuScreen* scr = cuScreenAt(slot);
    p.sock = comHostLogin(p.host, p.user, p.kind, scr ? scr->wnd : 0, &p.ssh);
    p.running = false;
    if (p.detached) finishLogin(slot, p);
    return p.sock;
}

} // namespace

int sessOpen(int slot, const char* host, const char* login, int kind) {
    if (slot < 0 || slot >= CH_MAX_SESSIONS || !host) return -1;
    int conn = 0;
    if (cuSessNew(slot, host, &conn) < 0) return -1;
    CuScreen* scr = cuScreenAt(slot);

    int sock = -1;
    LIBSSH2_SESSION* ssh = nullptr;
    if (kind >= 1) {
        if (scr) {
            std::snprintf(scr->loginName, sizeof scr->loginName, "%s", login ? login : "");
        }
        if (kind == KVX_DESC_SSH && scr) {
            PendingLogin& p = logins[(size_t)slot];
            p = PendingLogin{};
            p.running = true;
            std::snprintf(p.host, sizeof p.host, "%s", host);
            std::snprintf(p.user, sizeof p.user, "%s", login ? login : "");
            p.kind = kind;
            cuSelect(slot);
            int result = -1;
            if (msrRunOnFiber(slot, loginOnFiber, &result) == 0 && p.running) {
                // The server keeps the login waiting: the session opens now
                // and gets its connection when the login ends.
                p.detached = true;
                openRecord(slot, host, kind, conn, comNewDescriptor(KVX_DESC_MCS, -1));
                return slot;
            }
            sock = p.sock;
            ssh = p.ssh;
            p = PendingLogin{};
        } else {
            sock = comHostLogin(host, login ? login : "", kind, scr ? scr->wnd : 0, &ssh);
        }
        if (sock < 1) return -2;
    }
    KORVEX* d = comNewDescriptor(kind, sock, ssh);
    sessFwdSetUp(d, host);
    openRecord(slot, host, kind, conn, d);
    return slot;
}

bool sessLoginPending(int slot) {
    return slot >= 0 && slot < CH_MAX_SESSIONS && logins[(size_t)slot].running;
}

int sessSelect(int slot) {
    if (slot < 0 || cuSelect(slot) < 0) {
        cuSelect(-1);
        chSessPtr = nullptr;
        chCurSlot = -1;
        return -1;
    }
    ChSession* s = sessAt(slot);
    chSessPtr = s;
    chCurSlot = slot;
    mcsSetTermSize(cuScrPtr->Rows, cuScrPtr->Cols);
    if (s->term) s->term->sessOptions = s->flags & (CHF_OPT10 | CHF_OPT08);
    return slot;
}

void sessClose(int slot) {
    if (slot < 0 || slot >= CH_MAX_SESSIONS) return;
    ChSession* s = sessAt(slot);
    sessSelect(slot);
    msrAwaitAbort(slot);
    if (logins[(size_t)slot].running) {
        // A login still under way ends with its session.
        logins[(size_t)slot].cancelled = true;
        if (PWnd w = sessWindow(slot)) comCancelSocketWaits(w);
    }
    sessSelect(slot);
    PWnd wnd = sessWindow(slot);
    if (s->term) mcsRestoreTitle(s->term, wnd);
    mcsCloseDialogs(slot);      // unanswered: the host goes with the session

    dropRequests(s->hostIO);
    dropRequests(s->mcs);
    dClose(s->hostIO);
    dClose(s->mcs);
    mcsTermShutdown(&s->term);

    closePrintJobs(s);
    unixFree(s->unix);

    mcsAreasFree(s->areas);
    s->areas = nullptr;

    if (s->hostIO) dDestroy(s->hostIO);
    if (s->mcs) dDestroy(s->mcs);
    if (wnd && s->timer > 0) platKillTimer(wnd, modeTimerId(slot));
    freshRecord(slot).flags = CHF_CHARMODE;
    sessSelect(-1);
    cuSessClose(slot);
}

int ChSemSet(int on, const char* name) {
    logPrintf("#ChSemSet (%s) (%i)\n", name ? name : "", on);
    if (busy && on) return 0;
    busy = on != 0;
    if (!busy && requestCount > 0) {
        for (int i = 0; i < CH_MAX_REQUESTS; ++i)
            if (requests[i].d) {
                releaseRequest(i);
                break;
            }
    }
    return 1;
}

bool chBusy() { return busy; }
int chRequestCount() { return requestCount; }

void waitRequest(KORVEX* d, int slot, int oob) {
    logPrintf("#waitRequest sock(%d) sess(%d OOB(%d))\n", dSocket(d), slot, oob);
    for (ChRequest& r : requests) {
        if (r.d == d) return;
        if (!r.d) {
            r = ChRequest{d, slot, oob};
            ++requestCount;
            return;
        }
    }
    logPrintf("#waitRequest: queue full, request dropped\n");
}

void releaseRequest(int index) {
    if (index < 0 || index >= CH_MAX_REQUESTS || !requests[index].d) return;
    ChRequest r = requests[index];
    logPrintf("#releaseRequest sock(%d) sess(%d) OOB(%d)\n", dSocket(r.d), r.slot, r.oob);
    --requestCount;
    requests[index] = ChRequest{};
    int prev = chCurSlot;
    sessSelect(r.slot);
    uiProcessData(r.d, r.oob);
    sessSelect(prev);
}

void uiProcessData(KORVEX* d, int oob) {
    if (!d) return;
    ChSession* s = chSessPtr;
    if (s && d == s->hostIO)
        hostData(s, d, oob);
    else if (s && d == s->mcs)
        mcsData(s, d);
    else
        discardData(d);
}

void uiProcessKeys() {
    if (busy) {
        logPrintf("#uiProcessKeys: Skipped ( semTest returned TRUE )\n");
        return;
    }
    if (!cuScrPtr || !chSessPtr) {
        logPrintf("#uiProcessKeys: Skipped ( cuScrPtr is NULL )\n");
        return;
    }
    ChSession* s = chSessPtr;
    if (s->hostEnded) return;   // nowhere to send them
    if (msrAwaiting(s->slot)) {
        logPrintf("#uiProcessKeys: Skipped ( the session waits for its host )\n");
        return;
    }
    // Keys wait behind bytes the channel could not take yet; write-ready or
    // the host's data brings them here again.
    if (!cuScrPtr->writable || !keptSent(s)) {
        logPrintf("#uiProcessKeys: Skipped ( Socket is not writable )\n");
        return;
    }
    bool locked = (s->flags & CHF_CHARMODE) ? unixKbdLocked(s->unix) : (formsLocked(s) && typeAheadOn());
    if (locked) {
        logPrintf("#uiProcessKeys: Skipped ( Terminal is in Wait mode )\n");
        return;
    }
    while (cuScrPtr && cuKeyQueue(CU_KQ_PEEK_AVAIL) && korvexKept(s->hostIO) == 0) {
        int readPos = cuScrPtr->keyRead;
        bool charMode = (s->flags & CHF_CHARMODE) != 0;
        ChSemSet(1, "uiProcessKeys");
        // Forms keys run on the session's fiber: a help text they ask for
        // is waited for there, and the keys behind them stay queued.
        int r = 1;
        if (!charMode && msrRunOnFiber(s->slot, msrDoKeyInput, &r) == 0) {
            logPrintf("#uiProcessKeys: session %d waits for its host\n", s->slot + 1);
            ChSemSet(0, "uiProcessKeys");
            break;
        }
        if (charMode) r = msrDoKeyInput();
        if (r == 0) {
            logPrintf("#uiProcessKeys: Skipped ( msrDoKeyInput returned NULL )\n");
            ChSemSet(0, "uiProcessKeys");
            break;
        }
        cuRefresh();
        ChSemSet(0, "uiProcessKeys");
        // The forms editor takes what it wants; keys it leaves stay queued.
        if (!charMode && cuScrPtr && cuScrPtr->keyRead == readPos) break;
    }
}

int msrDoKeyInput() {
    ChSession* s = chSessPtr;
    if (!s || !cuScrPtr) return 0;
    int r = (s->flags & CHF_CHARMODE) ? keyInputChar(s) : keyInputMcs(s);
    if (r != 0) s->flags |= CHF_ACTIVITY;
    return r;
}

void sessKeyTyped(int32_t key) {
    ChSession* s = chSessPtr;
    CuScreen* scr = cuScrPtr;
    if (!s || !scr) return;
    cuHistoryLive();   // a typed key returns to the live screen
    if (s->hostEnded) {
        // The last screen has been seen; a click only marks or copies.
        if (key < CH_KEY_MOUSE_FIRST || key > CH_KEY_MOUSE_LAST) platPost(scr->wnd, PM_CLOSE, 0, 0);
        return;
    }
    bool charMode = (s->flags & CHF_CHARMODE) != 0;
    if (!charMode && formsLocked(s) && !typeAheadOn()) {
        cuBell();
        return;
    }
    cuKeyPut(key);
    if (charMode) {
        int delay = cfgGetInt("Hosts", "CharDelay", 0);
        if (delay > 0) {
            uintptr_t h = platSetTimer(scr->wnd, CH_KEYDELAY_TIMER, (uint32_t)delay);
            if (h) {
                scr->keyDelayTimer = h;
                logPrintf("#SetTimer (%d)\n", delay);
                return;
            }
        }
    }
    platPost(scr->wnd, PM_PROCESS_KEYS, 0, 0);
}

void mcsChannelEnd() {
    ChSession* s = chSessPtr;
    if (!s) return;
    // Work waiting for the host ends first, so that nothing it holds
    // outlives the channel.
    if (msrAwaiting(s->slot)) {
        const int slot = s->slot;
        msrAwaitAbort(slot);
        if (sessSelect(slot) < 0) return;
        s = chSessPtr;
    } else {
        msrAwaitAbort(s->slot);
    }
    if (s->hostPrint) {
        cuAuxOff();
        s->hostPrint = 0;
    }
    char ended[MSG_TEXT_MAX] = "";
    if (s->mcs) {
        KORVEX* d = s->mcs;
        if (korvexEnded(d)) queueEndedText(s, false, korvexEnded(d), ended, sizeof ended);
        else if (comStreamDamaged(dSocket(d)))
            std::snprintf(ended, sizeof ended, "MCS channel of session %d ended: the host sent a damaged message",
                          s->slot + 1);
        dropRequests(d);
        s->mcs = nullptr;
        dClose(d);
        dDestroy(d);
        if (cuScrPtr) {
            cuResetAttrs(0);
            cuButtonMode(false);
            cuScrollRegion(0, 0, cuScrPtr->Rows - 1, cuScrPtr->Cols - 1, CU_ATTR_UNIX_NORMAL, 1, true);
            cuSetCursor(cuScrPtr->Rows - 1, 0);
        }
    }
    if (s->term) {
        mcsCloseDialogs(s->slot);
        mcsRestoreTitle(s->term, sessWindow(s->slot));
        mcsTermShutdown(&s->term);
    }
    mcsFreeFormats(s->areas);
    if (s->timer > 0) {
        PWnd wnd = sessWindow(s->slot);
        if (wnd) platKillTimer(wnd, modeTimerId(s->slot));
    }
    // Nothing of a pseudo-mode exchange outlives its channel: a pending
    // EndPsuedo, the mark seeking and the requests held behind them would
    // otherwise stall the next call-back or answer it with a stale reply.
    // Host data waiting for a mode switch is read in character mode now.
    constexpr uint16_t pseudo = CHF_EOFSEEN | CHF_HOSTWAIT | CHF_ENDPENDING | CHF_EOFLOOK | CHF_MCSWAITING | CHF_HOSTOOB;
    s->flags = (uint16_t)((s->flags & ~(CHF_WAITINPUT | CHF_IDLE | pseudo)) | CHF_CHARMODE);
    s->endHeaderSet = 0;
    s->eofCount = 0;
    s->timer = 0;
    // Told once the channel is gone: the box lets other work run.
    if (ended[0]) showError(ended);
}

int sessBgnPsuedo(int slot) {
    ChSession* s = sessAt(slot);
    if (!s) return -1;
    if (s->timer != 0) s->timer = CH_TIMER_STOP;
    if (s->flags & CHF_CHARMODE) {
        logPrintf("Already in character mode when BgnPsuedo received\n");
        return 0;
    }
    s->flags = (uint16_t)((s->flags & ~(CHF_MODE | CHF_EOFLOOK)) | CHF_EOFLOOK | CHF_CHARMODE);
    return 1;
}

int sessEndPsuedo(int slot, const uint8_t* header) {
    ChSession* s = sessAt(slot);
    if (!s) return -1;
    if (s->flags & CHF_EOFSEEN) {
        s->flags = (uint16_t)((s->flags & ~(CHF_EOFSEEN | CHF_MODE)) | CHF_IDLE);
        return 1;
    }
    s->flags |= CHF_ENDPENDING;
    if (header) {
        std::copy(header, header + ZENBUF_HEADER_SIZE, s->endHeader.begin());
        s->endHeaderSet = 1;
    }
    return 0;
}

// Sessions whose host connection is still up, leaving out one slot.
static bool otherLiveSession(int slot) {
    for (int i = 0; i < CH_MAX_SESSIONS; ++i)
        if (i != slot && sessIsOpen(i) && !sessAt(i)->hostEnded) return true;
    return false;
}

// The host closed the connection: what it sent last stays on the screen (a
// refused login's reason among it) with a line saying so, and the next key
// closes the window. Auto Exit counts the session as ended now.
static void sessHostEnded(ChSession* s, const char* text = "Connection closed by the host") {
    logPrintf("#sessHostEnded: session %d\n", s->slot + 1);
    dropRequests(s->hostIO);
    dClose(s->hostIO);
    if (s->timer > 0) killModeTimer(s);
    s->timer = 0;
    s->hostEnded = 1;
    cuHistoryLive();
    if (cuView().statusMessage(s->slot, text) < 0 && cuScrPtr) {
        // On the screen below the last output, in plain attributes; what
        // scrolls off goes where the interpreter puts scrolled lines.
        std::string line = std::string("\r\n\x1b[0m") + text;
        if (cuScrPtr->curCol == 0) line.erase(0, 2);
        uint16_t flags = s->flags;
        s->flags = (uint16_t)((s->flags & ~CHF_MODE) | CHF_CHARMODE);
        unixOutSession(s, reinterpret_cast<const uint8_t*>(line.data()), (int)line.size());
        s->flags = flags;
        cuRefresh();
    }
    PWnd frame = frameWindow(sessWindow(s->slot));
    if (!frame) return;
    if (!otherLiveSession(s->slot) && optionOn("Options", "AutoExit", "OFF"))
        platPost(frame, PM_CLOSE, 0, 0);
    else
        platPost(frame, PM_SESSIONS_CHANGED, 0, 0);
}

void uiSessionSocketEvent(PWnd wnd, PWParam wp, PLParam lp) {
    int sock = (int)wp;
    uint32_t event = platSelectEvent(lp);
    int error = platSelectError(lp);
    logPrintf("#Child:SocketEvent(%i)(%i)(%x)\n", sock, (int)event, error);
    // A login waiting for its server goes on.
    if (comSocketWaitEvent(sock, event, error)) return;
    ChSession* s = chSessPtr;
    if (!cuScrPtr || !s) return;
    KORVEX* d = nullptr;
    bool host = false;
    if (s->hostIO && dSocket(s->hostIO) == sock) {
        d = s->hostIO;
        host = true;
    } else if (s->mcs && dSocket(s->mcs) == sock) {
        d = s->mcs;
    }
    if (!d) {
        logPrintf("#Child:SocketEvent cannot find KORVEX * descriptor");
        return;
    }
    if (error != 0 || event == FD_CLOSE) {
        if (error != 0 && (event != FD_CLOSE || host)) {
            char text[MSG_TEXT_MAX];
            if (host) {
                // The user learns which host and port, and why, in words.
                char name[CH_HOSTFULL_SIZE];
                if (loginSplitHost(s->hostFull, name, (int)sizeof name, nullptr) < 0)
                    std::snprintf(name, sizeof name, "%s", s->hostFull);
                comConnectErrorText(text, sizeof text, name, s->hostPort, error, event != FD_CONNECT);
            } else {
                int n = std::snprintf(text, sizeof text, "Error [%d] on socket[%d]\n", error, sock);
                if (n > 0 && n < (int)sizeof text) std::snprintf(text + n, sizeof text - n, "%s", strGet(error));
            }
            const uint32_t serial = s->serial;
            showError(text);
            // The box waited: meanwhile the session may have gone (or its
            // slot been taken again) and another been selected.
            if (s->serial != serial) return;
            sessSelect(s->slot);
        }
        char ended[MSG_TEXT_MAX] = "";
        if (host && korvexEnded(d)) queueEndedText(s, host, korvexEnded(d), ended, sizeof ended);
        if (host && event == FD_CLOSE && !optionOn("Options", "CloseOnExit", "OFF")) {
            if (ended[0])
                sessHostEnded(s, ended);
            else
                sessHostEnded(s);
        } else if (host) {
            if (ended[0]) showError(ended);
            sessClose(s->slot);
            if (wnd && platIsWindow(wnd)) platDestroyWindow(wnd);
        } else {
            mcsChannelEnd();
        }
        return;
    }
    switch (event) {
    case FD_READ:
        uiProcessData(d, 0);
        uiProcessKeys();
        break;
    case FD_WRITE:
        cuScrPtr->writable = 1;
        if (host && !cuScrPtr->loginSent) {
            cuScrPtr->loginSent = 1;
            dLogin(d, cuScrPtr->loginName);
        } else if (host && korvexKept(d) > 0) {
            // What a write kept goes now, the keys behind it after.
            if (keptSent(s)) uiProcessKeys();
        } else if (host) {
            // A request the channel could not take whole (an SSH window
            // size) goes now.
            korvexFlush(d);
        } else if (!host && korvexKept(d) > 0) {
            korvexFlush(d);
        }
        break;
    case FD_OOB:
        uiProcessData(d, 1);
        uiProcessKeys();
        break;
    case FD_CONNECT:
        comLocalAddr(sock);
        break;
    default: {
        char text[MSG_TEXT_MAX];
        std::snprintf(text, sizeof text, "Unexpected event [%d] received on socket[%d]", (int)event, sock);
        showInternalError(text, "CHILD", __LINE__);
        break;
    }
    }
    // The SSH connection carries forwarded call-backs too.
    if (host && s->hostIO == d && cuScrPtr && cuScrPtr->loginSent && (event == FD_READ || event == FD_WRITE))
        sessFwdPoll(s);
}

// A channel's queue has not gone for a while: what the socket takes now
// goes, and a host that has read nothing for the time limit has its channel
// ended (FD_CLOSE follows). The timer stops when nothing waits any more.
void uiSessionQueueTimer(PWnd wnd, int slot) {
    ChSession* s = sessAt(slot);
    if (!s || !sessIsOpen(slot)) {
        platKillTimer(wnd, CH_QUEUE_TIMER);
        return;
    }
    if (korvexKept(s->mcs) > 0) korvexFlush(s->mcs);
    if (korvexKept(s->hostIO) > 0 && keptSent(s)) uiProcessKeys();
    if (korvexKept(s->mcs) == 0 && korvexKept(s->hostIO) == 0) platKillTimer(wnd, CH_QUEUE_TIMER);
}

void uiSessionModeTimer(int slot) {
    ChSession* s = sessAt(slot);
    if (!s || !sessIsOpen(slot)) return;
    int prev = chCurSlot;
    sessSelect(slot);
    killModeTimer(s);
    if (!(s->flags & CHF_CHARMODE) && s->hostIO) {
        logPrintf("#Mode switch detection timer went off for session %d\n", slot + 1);
        int oob = (s->flags & CHF_HOSTOOB) ? 1 : 0;
        s->flags &= (uint16_t)~(CHF_HOSTWAIT | CHF_HOSTOOB);
        uint16_t saved = s->flags;
        s->flags = (uint16_t)((s->flags & ~CHF_MODE) | CHF_CHARMODE);
        uiProcessData(s->hostIO, oob);
        s->flags = saved;
    }
    sessSelect(prev);
}

void uiSessionKeyTimer(PWnd wnd) {
    platKillTimer(wnd, CH_KEYDELAY_TIMER);
    if (cuScrPtr) cuScrPtr->keyDelayTimer = 0;
    uiProcessKeys();
}

void uiSessionClose(PWnd wnd) {
    int prev = chCurSlot;
    int slot = wndSlot(wnd);
    if (slot >= 0) sessClose(slot);
    if (wnd && platIsWindow(wnd)) platDestroyWindow(wnd);
    sessSelect(prev);
}

PResult uiSessionQueryEnd(PWnd wnd) {
    int prev = chCurSlot;
    int slot = wndSlot(wnd);
    if (slot >= 0) sessClose(slot);
    sessSelect(prev);
    return 0;
}

void uiSessionDestroyed(PWnd wnd) {
    int slot = wndSlot(wnd);
    if (slot >= 0 && sessIsOpen(slot)) sessClose(slot);
    PWnd frame = frameWindow(wnd);
    if (!frame) return;
    bool any = otherLiveSession(slot);
    if (!any && optionOn("Options", "AutoExit", "OFF"))
        platPost(frame, PM_CLOSE, 0, 0);
    else
        platPost(frame, PM_SESSIONS_CHANGED, 0, 0);
}

PResult sessWndRoute(PWnd wnd, uint32_t msg, PWParam wp, PLParam lp, bool* handled) {
    *handled = true;
    int prev = chCurSlot;
    int slot = wndSlot(wnd);
    PResult result = 0;
    switch (msg) {
    case PM_SOCKET:
        sessSelect(slot);
        uiSessionSocketEvent(wnd, wp, lp);
        break;
    case PM_TIMER:
        sessSelect(slot);
        if (wp == CH_KEYDELAY_TIMER)
            uiSessionKeyTimer(wnd);
        else if (wp == CH_QUEUE_TIMER)
            uiSessionQueueTimer(wnd, slot);
        else if (wp == CH_FWD_TIMER)
            sessFwdTimer(wnd, slot);
        else if (slot >= 0 && wp == modeTimerId(slot))
            uiSessionModeTimer(slot);
        else if (wp == COM_WAIT_TIMER)
            comCheckSocketWaits(wnd);
        else if (wp == CU_PAINT_TIMER)
            cuPaintDirty();
        else
            *handled = false;
        break;
    case PM_PROCESS_KEYS:
        sessSelect(slot);
        uiProcessKeys();
        break;
    case PM_CLOSE:
        uiSessionClose(wnd);
        break;
    case PM_QUERYENDSESSION:
        result = uiSessionQueryEnd(wnd);
        break;
    case PM_DESTROY:
        uiSessionDestroyed(wnd);
        break;
    default:
        *handled = false;
        return 0;
    }
    afterMessage(prev);
    return result;
}

PResult sessWndProc(PWnd wnd, uint32_t msg, PWParam wp, PLParam lp) {
    bool handled = false;
    return sessWndRoute(wnd, msg, wp, lp, &handled);
}

void sessSetFrame(PWnd frame) { frameWnd = frame; }
void sessSetPendingAccept(int listenSocket) { pendingAccept = listenSocket; }
int sessPendingAccept() { return pendingAccept; }
void sessSetHostOutput(ChHostOutput fn) { hostOutput = fn; }
void sessSetMcsRequest(ChMcsRequest fn) { mcsRequest = fn; }

namespace {
// A channel began to keep bytes: its session's window watches the queue.
void watchQueue(int socket) {
    for (int slot = 0; slot < CH_MAX_SESSIONS; ++slot) {
        ChSession* s = sessAt(slot);
        if (!s || !sessIsOpen(slot)) continue;
        if (dSocket(s->hostIO) != socket && dSocket(s->mcs) != socket) continue;
        PWnd wnd = sessWindow(slot);
        if (wnd) platSetTimer(wnd, CH_QUEUE_TIMER, CH_QUEUE_CHECK_MS);
        return;
    }
}
constexpr ComDelivery kDelivery = {msrDoMcsRequest, watchQueue};
constexpr MsrSessionOps kSessionOps = {
    sessSelect, sessOpen, sessBgnPsuedo, sessEndPsuedo, ChSemSet, chBusy, sessSetPendingAccept,
    msrDoKeyInput, mcsChannelEnd,
};
}  // namespace

void sessInstallOps() {
    PrntSetTimeoutHook(printTimeout);
    comSetDelivery(&kDelivery);
    msrSetSessionOps(&kSessionOps);
}
