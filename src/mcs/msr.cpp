// The MCS server: the call-back handshake, the dispatch of the host's
// requests, the completion of requests that wait for the operator or a
// deadline, and the session's MCS records.
#include "mcs/msr.h"

#include "common/arc/packbuf.h"
#include "common/arc/packmsg.h"
#include "common/log.h"
#include "common/xferfile.h"
#include "term/chsess.h"
#include "term/unixsess.h"
#include "core/cuscr.h"
#include "core/cuview.h"
#include "common/fiber.h"
#include "common/fncode.h"
#include "mcs/mcsdlg.h"
#include "mcs/mcsfmt.h"
#include "mcs/mcsform.h"
#include "mcs/mcshelp.h"
#include "mcs/mcsreq.h"
#include "mcs/mcsxfer.h"
#include "mcs/mcsxpage.h"
#include "net/com.h"
#include "net/korvex.h"
#include "print/prnt.h"
#include "common/errbox.h"
#include "common/profile.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <initializer_list>
#include <new>
#include <sys/socket.h>

uint8_t mcsRollChar = 0;

namespace {

int termRows = 24;
int termCols = 80;

std::array<uint8_t, MSR_REPLY_SIZE> replyBuf{};

constexpr McsFormsOps kFormsEngine = {
    .preProcess = LCLpreProcess,
    .postProcess = LCLpostProcess,
    .inputCheck = mcsInputCheck,
    .outputDone = mcsOutputDone,
    .dispHelp = mcsDispHelp,
    .utsOut = utsOut,
};
const McsFormsOps* forms = &kFormsEngine;

// No session table: every session is refused and nothing is ever busy.
int noSelect(int) { return -1; }
int noOpen(int, const char*, const char*, int) { return -1; }
int noBgnPsuedo(int) { return -1; }
int noEndPsuedo(int, const uint8_t*) { return -1; }
int noSemSet(int, const char*) { return 1; }
bool noBusy() { return false; }
void noPendingAccept(int) {}
int noKeyInput() { return 0; }
void noChannelEnd() {}
constexpr MsrSessionOps kNoSessions = {
    noSelect, noOpen, noBgnPsuedo, noEndPsuedo, noSemSet, noBusy, noPendingAccept, noKeyInput, noChannelEnd,
};
const MsrSessionOps* session = &kNoSessions;

// No shell: no windows controls, no programs, no configured hosts.
bool noWinControls() { return false; }
int noSpawn(const char*, const char* const*) { return ENOENT; }
const char* noHostName(int) { return nullptr; }
const uint8_t* noPrintTranslation() { return nullptr; }
constexpr MsrShellOps kNoShell = {noWinControls, noSpawn, noHostName, noPrintTranslation};
const MsrShellOps* shell = &kNoShell;

using Buf = std::span<const uint8_t>;

bool oneOf(int func, std::initializer_list<int> codes) {
    return std::find(codes.begin(), codes.end(), func) != codes.end();
}
bool inRange(int func, int lo, int hi) { return func >= lo && func <= hi; }

bool winControls() { return shell->winControls(); }

// ---- function groups ----

bool formsAlways(int f) {
    return f == 17 || inRange(f, 20, 24) || inRange(f, 26, 34) || inRange(f, 41, 43) ||
           oneOf(f, {51, 52, 57, 58, 65, 198});
}
bool dialogCode(int f) { return oneOf(f, {dFask, dFaskyn, dFlist, dFmenu, dFtitle}); }
bool formsRequest(int f) { return formsAlways(f) || (dialogCode(f) && !winControls()); }
bool dialogRequest(int f) { return dialogCode(f) && winControls(); }

// Functions whose waiting input the deadline ends with a time-out reply.
bool deadlineGroup(int f) {
    return inRange(f, 20, 24) || inRange(f, 27, 34) || inRange(f, 41, 43) ||
           oneOf(f, {39, 47, 52, 57, 58, 198}) || (inRange(f, 36, 38) && !winControls());
}

// ---- small helpers ----

PWnd sessWnd(int slot) {
    CuScreen* scr = cuScreenAt(slot);
    return scr ? scr->wnd : 0;
}

bool hasHostConnection(ChSession* s) { return s->hostIO && korvexSocket(s->hostIO) >= 0; }

void setMode(ChSession* s, uint16_t mode) {
    s->flags = (uint16_t)((s->flags & ~CHF_MODE) | mode);
}

void setIdle(ChSession* s) {
    s->func = dFidle;
    setMode(s, CHF_IDLE);
}

bool deadlinePassed(const ChSession* s) { return s->mcsDeadline != 0 && msrNow() >= s->mcsDeadline; }

// The deadline check runs on the frame while any session has a deadline.
PWnd deadlineWindow(int slot) {
    PWnd client = cuMdiClient();
    if (!client) {
        PWnd w = sessWnd(slot);
        client = w ? platParent(w) : 0;
    }
    return client ? platParent(client) : 0;
}

void setDeadline(ChSession* s, int64_t at) {
    s->mcsDeadline = at;
    if (at == 0) return;
    PWnd frame = deadlineWindow(s->slot);
    if (!frame || !platSetTimer(frame, MSR_DEADLINE_TIMER, MSR_DEADLINE_MS))
        logPrintf("#msr: no deadline timer for session %d; the deadline is checked at the next key\n", s->slot + 1);
}

McsFormsCall formsCall(McsAreas& a, int func) {
    return McsFormsCall{
        .func = func,
        .ctl = &a.ctl,
        .msgArea = a.msgArea.data(),
        .text = a.msgArea.data() + MA_TEXT,
        .areaA = a.areaA.data(),
        .areaB = a.areaB.data(),
        .areaC = a.areaC.data(),
        .areaD = a.areaD.data(),
        .status = &a.statusChar,
        .count = a.trailingCount - 1,
        .msg = &a.msg,
    };
}

// Keeps the request's routing in the session's message, as unpacking it
// does, so that the replies built from the message carry it.
void routingFrom(McsAreas& a, const ZenBufHeader& h) {
    a.msg.Pri = h.Pri;
    a.msg.P = h.P;
    a.msg.Q = h.Q;
    a.msg.Seg = h.Seg;
    a.msg.func = h.func;
    a.msg.Sub = h.Sub;
}

// The header of a request that is served without being unpacked, while its
// reply is built: the reply carries that request's routing and the
// session's message keeps the routing of the request last unpacked.
const ZenBufHeader* ownRouting = nullptr;

bool replyInitFrom(const ZenBufHeader& h, int func) {
    return bufInit(replyBuf, h.P, h.Pri, h.Q, h.Seg, (int16_t)func, 0) == 0;
}

// A reply with the routing of the session's message (or of the request
// being served, see ownRouting) and no parameters yet.
bool replyInit(McsAreas& a, int func) {
    if (ownRouting) return replyInitFrom(*ownRouting, func);
    return bufInit(replyBuf, a.msg.P, a.msg.Pri, a.msg.Q, a.msg.Seg, (int16_t)func, 0) == 0;
}

int replyDone(int rc, const uint8_t** reply) {
    if (rc < 0) {
        logPrintf("#msrServerHandler: reply does not fit (%d)\n", rc);
        return 0;
    }
    *reply = replyBuf.data();
    return getBufSize(replyBuf);
}

int standardReply(ChSession* s, int func, const uint8_t** reply) {
    int n = msrSendData(*s->areas, *s->term, s->mcs, func, replyBuf);
    if (n <= 0) {
        logPrintf("#msrSendData: reply to func [%s] does not fit\n", functionName(func));
        return 0;
    }
    *reply = replyBuf.data();
    return n;
}

// Trailing blanks go; at least keep characters stay.
int trimmed(const uint8_t* text, int len, int keep) {
    while (len > keep && (text[len - 1] == ' ' || text[len - 1] == 0)) --len;
    return len;
}

int msgString(McsAreas& a, int n, uint8_t* dest, int size) {
    if (n > a.msg.Prm || msgParamLen(a.msg, n) < 0) return 0;
    ZenOverflow ov = mcsOverflowOf(a);
    return msgCopyString(a.msg, &ov, n, std::span<uint8_t>(dest, (size_t)size));
}

// ---- 80: a workstation program ----

// The host's name as the user knows it: the session's, with the address
// the channel comes from.
void askerName(ChSession* s, char* out, int size) {
    char from[16];
    comAddrText(s->mcs ? comPeerAddr(korvexSocket(s->mcs)) : 0, from);
    std::snprintf(out, (size_t)size, "%.*s (%s)", (int)strnlen(s->hostName, sizeof s->hostName), s->hostName, from);
}

int doApp(ChSession* s, const uint8_t* cmd, int len) {
    logDump("doApp", cmd, len);
    char line[MSR_APP_CMD_MAX + 1];
    int n = 0;
    for (int i = 0; i < len && i < MSR_APP_CMD_MAX && cmd[i]; ++i) line[n++] = (char)cmd[i];
    line[n] = 0;
    char host[CH_HOSTNAME_SIZE + 24];
    askerName(s, host, sizeof host);
    if (!msrMayStartProgram(host, line)) {
        logPrintf("#doApp: [%s] of host %s not allowed\n", line, host);
        return 0;
    }
    std::array<const char*, MSR_APP_ARGS_MAX + 1> args{};
    int argc = 0;
    for (char* p = line; *p && argc < MSR_APP_ARGS_MAX;) {
        while (*p == ' ' || *p == '\t') *p++ = 0;
        if (!*p) break;
        args[argc++] = p;
        while (*p && *p != ' ' && *p != '\t') ++p;
    }
    int err = argc > 0 ? shell->spawn(args[0], args.data()) : ENOENT;
    if (err != 0) {
        logPrintf("#doApp failed with last error code %d\n", err);
        return 0;
    }
    return 1;
}

// ---- dialog requests ----

int dialogAsk(ChSession* s, int func) {
    McsAreas& a = *s->areas;
    uint8_t* text = a.msgArea.data() + MA_TEXT;
    std::fill(text, text + MSR_ASK_TEXT, ' ');
    uint8_t def[MSR_ASK_DEFAULT];
    int dn = msgString(a, 1, def, sizeof def);
    std::memcpy(text + MSR_ASK_DEFAULT, def, (size_t)dn);
    uint8_t prompt[MSR_PROMPT_SRC_MAX + 1];
    int pn;
    if (a.msg.Prm >= 2) {
        pn = msgString(a, 2, prompt, MSR_PROMPT_SRC_MAX);
    } else {
        pn = std::snprintf((char*)prompt, sizeof prompt, "%-8.8s : Type response and press Enter", a.ctl.termName);
        pn = std::clamp(pn, 0, MSR_PROMPT_SRC_MAX);
    }
    pn = std::min(trimmed(prompt, pn, 2), MSR_ASK_PROMPT_MAX);
    std::memcpy(text, prompt, (size_t)pn);
    s->func = func;
    setMode(s, CHF_IDLE);
    if (mcsAskDialog(s->slot, func == dFaskyn) < 0) {
        // Without a dialog the host gets a cancelled answer rather than none.
        logPrintf("#msrServerHandler: no dialog for func [%s], answered as cancelled\n", functionName(func));
        a.msgArea[MA_STATUS] = '0';
        return -1;
    }
    return 0;
}

int dialogList(ChSession* s, const ZenBufHeader& h, const uint8_t** reply) {
    McsAreas& a = *s->areas;
    McsTerminal& t = *s->term;
    s->func = dFlist;
    setMode(s, CHF_IDLE);
    const int prm = a.msg.Prm;
    if (prm == 3 || prm == 0) {
        if (prm == 3) {
            int32_t rows = 0, cols = 0;
            msgGetInt(a.msg, 1, &rows);
            msgGetInt(a.msg, 2, &cols);
            uint8_t title[MSR_LIST_TITLE_MAX];
            msgString(a, 3, title, sizeof title);
            logPrintf("New-style %dx%d ZENLIST\n", rows, cols);
            mcsListBegin(t.list, rows, cols);
        }
        // The announcing request's text is the title, not a row.
        int len = prm == 3 ? 0 : std::clamp<int>(zenGet16(a.msgArea.data() + MA_TEXTLEN), 0, MCS_MSGAREA_SIZE - MA_TEXT);
        mcsListAppend(t.list, a.msgArea.data() + MA_TEXT, len);
        logPrintf("Got %d-byte chunk of %d byte list data\n", len, t.list.expected);
        if (t.list.received != t.list.expected && h.Sub != 3) {
            zenPut16(a.msgArea.data() + MA_TEXTLEN, 0);
            int n = standardReply(s, dFlist, reply);
            setIdle(s);
            return n;
        }
        if (mcsListDialog(s->slot, t.list.bytes.get(), t.list.received) < 0) {
            a.msgArea[MA_STATUS] = '0';
            zenPut16(a.msgArea.data() + MA_TEXTLEN, 0);
            int n = standardReply(s, dFlist, reply);
            setIdle(s);
            return n;
        }
        return 0;
    }
    uint8_t text[MSR_OLDLIST_TEXT_MAX];
    int tn = msgString(a, 1, text, sizeof text);
    if (logFlags & LOG_PACKET) logPrintf(" %d text=%-8.8s poll=%d\n", prm, (const char*)text, t.poll);
    if (prm < 3) {
        uint8_t* dest = a.msgArea.data() + MA_TEXT;
        int mn = msgString(a, 2, dest, MSR_LIST_TITLE_MAX);
        forms->dispHelp(text, tn, dest, mn);
        return 0;
    }
    int len = std::clamp<int>(zenGet16(a.msgArea.data() + MA_TEXTLEN), 0, MCS_MSGAREA_SIZE - MA_TEXT);
    if (mcsListDialog(s->slot, a.msgArea.data() + MA_TEXT, len) < 0) {
        a.msgArea[MA_STATUS] = '0';
        zenPut16(a.msgArea.data() + MA_TEXTLEN, 0);
        int n = standardReply(s, dFlist, reply);
        setIdle(s);
        return n;
    }
    return 0;
}

int dialogTitle(ChSession* s, const uint8_t** reply) {
    McsAreas& a = *s->areas;
    McsTerminal& t = *s->term;
    char title[MSR_WINTITLE_MAX + 1];
    int n = trimmed((const uint8_t*)title, msgString(a, 1, (uint8_t*)title, MSR_WINTITLE_MAX), 0);
    title[n] = 0;
    PWnd wnd = sessWnd(s->slot);
    if (!t.titleSaved && wnd) {
        platTitle(wnd, t.savedTitle, sizeof t.savedTitle);
        t.titleSaved = 1;
    }
    if (wnd && (t.stk == 0 || t.titleSet)) {
        platSetTitle(wnd, title);
        t.titleSet = 1;
    }
    if (n < 3 && t.stk == 0) {
        mcsRestoreTitle(&t, wnd);
        t.titleSet = 0;
    }
    int r = standardReply(s, dFtitle, reply);
    setIdle(s);
    return r;
}

int dialogRequest(ChSession* s, Buf req, const ZenBufHeader& h, const uint8_t** reply) {
    McsAreas& a = *s->areas;
    McsTerminal& t = *s->term;
    if (mcsDecodeRequest(a, t, req) == PACK_EFATAL) return PACK_EFATAL;
    t.msgDone = 0;
    switch (h.func) {
    case dFask:
    case dFaskyn:
        if (dialogAsk(s, h.func) < 0) {
            int n = standardReply(s, h.func, reply);
            setIdle(s);
            return n;
        }
        return 0;
    case dFlist:
        return dialogList(s, h, reply);
    case dFmenu: {
        int n = msgString(a, 1, (uint8_t*)t.menuTitle, MCS_TITLE_SIZE);
        t.menuTitle[n] = 0;
        mcsMenuAdd(s->slot, t.menuTitle, n);
        int r = standardReply(s, dFmenu, reply);
        setIdle(s);
        return r;
    }
    case dFtitle:
        return dialogTitle(s, reply);
    }
    return 0;
}

// ---- forms requests ----

int formsRequest(ChSession* s, Buf req, const ZenBufHeader& h, const uint8_t** reply) {
    McsAreas& a = *s->areas;
    McsTerminal& t = *s->term;
    const int func = h.func;
    if (func == dFerase && winControls()) {
        mcsRestoreTitle(&t, sessWnd(s->slot));
        t.titleSet = 0;
        mcsMenuRemove(s->slot);
        t.menuTitle[0] = 0;
    }
    a.msg.Prm = 0;
    a.msg.used = 0;
    a.msg.overflowUsed = 0;
    if (mcsDecodeRequest(a, t, req) == PACK_EFATAL) return PACK_EFATAL;

    const bool roll = func == 27 || func == 28;
    const uint8_t savedRoll = mcsRollChar;
    if (roll) mcsRollChar = t.rollChar;
    McsFormsCall call = formsCall(a, func);
    forms->preProcess(call);
    if (roll) mcsRollChar = savedRoll;

    if (t.needsInput) {
        setDeadline(s, t.waitTime > 0 ? msrNow() + t.waitTime : 0);
        s->func = func;
        setMode(s, CHF_WAITINPUT);
        return 0;
    }
    int n = standardReply(s, func, reply);
    if (func == dFlist) s->prevFunc = dFlist;
    if (func == dFunsolmsg) return n;
    setIdle(s);
    if (func == dFutsin && h.Sub > 0) s->prevFunc = dFutsin;
    return n;
}

// ---- the other requests ----

int reqWinApp(ChSession* s, Buf req, const uint8_t** reply) {
    uint8_t cmd[MSR_APP_CMD_MAX];
    int n = bufCopyString(req, 1, cmd);
    int started = n > 0 ? doApp(s, cmd, n) : 0;
    McsAreas& a = *s->areas;
    if (!replyInit(a, dFwinapp)) return 0;
    return replyDone(bufAddInt(replyBuf, started), reply);
}

int reqTransfer(ChSession* s, Buf req, int func, const uint8_t** reply) {
    McsAreas& a = *s->areas;
    int n = func == dFzenh2p ? mcsXferH2P(a, *s->term, req, replyBuf) : mcsXferP2H(a, *s->term, req, replyBuf);
    if (n > 0) {
        *reply = replyBuf.data();
        return n;
    }
    // The host is told the transfer failed rather than left waiting.
    if (!replyInit(a, func)) return 0;
    return replyDone(bufAddChar(replyBuf, 1), reply);
}

int reqUtsOutRaw(ChSession* s, Buf req, const uint8_t** reply) {
    McsAreas& a = *s->areas;
    McsTerminal& t = *s->term;
    std::array<uint8_t, MCS_CTLBLK_MAX> block{};
    int bn = bufCopyString(req, 1, block);
    if (bn > 0) mcsDecodeCtl(a, t, block.data(), bn);
    std::memset(a.ctl.fmtName, ' ', sizeof a.ctl.fmtName);
    t.msgDone = 0;
    const uint8_t* data = bufGetString(req, 2);
    int dn = data ? std::max(bufParamLen(req, 2), 0) : 0;
    if (data) forms->utsOut(data, dn);
    cuView().statusUpdate(s->slot);
    forms->outputDone();
    std::array<uint8_t, MCS_CTLBLK_MAX> out{};
    int on = mcsEncodeCtl(a, t, out.data());
    if (!replyInit(a, dFutsoutraw)) return 0;
    return replyDone(bufAddString(replyBuf, out.data(), on), reply);
}

// The host's directory for the control page: taken only when it lies inside
// the transfer folder (read as the page reads it: up to the first blank,
// "\" as "/", a drive letter dropped).
void reqWorkDir(ChSession* s, Buf req) {
    McsTerminal& t = *s->term;
    const uint8_t* text = bufGetString(req, 1);
    int len = text ? std::max(bufParamLen(req, 1), 0) : 0;
    char dir[MCS_WORKDIR_LEN + 1] = {};
    int n = 0;
    for (int i = 0; i < len && i < MCS_WORKDIR_LEN && text[i] > ' '; ++i) dir[n++] = text[i] == '\\' ? '/' : (char)text[i];
    // After a drive letter the folders are taken below the transfer folder.
    const char* path = dir;
    if (n >= 2 && dir[1] == ':')
        for (path = dir + 2; *path == '/';) ++path;
    const bool control = std::any_of(text, text + std::min(len, MCS_WORKDIR_LEN), [](uint8_t c) { return c && c < ' '; });
    std::memset(t.workDir, ' ', sizeof t.workDir);
    if (control || !xferFolderAllowed(path, nullptr)) {
        logPrintf("#reqWorkDir: '%s' is not inside the transfer folder, not taken\n", dir);
        return;
    }
    std::memcpy(t.workDir, dir, (size_t)n);
    // A directory the host set before replaces its last one on the page.
    if (t.xfer.dirFromHost) std::memset(t.xfer.dir, ' ', sizeof t.xfer.dir);
}

int reqTimedInput(ChSession* s, Buf req, const ZenBufHeader& h) {
    McsAreas& a = *s->areas;
    s->term->timedHeader = h;   // the deferred answer carries it
    std::array<uint8_t, MCS_CTLBLK_MAX> block{};
    int bn = bufCopyString(req, 1, block);
    if (bn > 0) mcsDecodeCtl(a, *s->term, block.data(), bn);
    bufCopyString(req, 2, std::span<uint8_t>(a.areaC.data(), MCS_AREAC_SIZE));
    int16_t secs = bufGetShort(req, 3);
    setDeadline(s, msrNow() + std::max<int16_t>(secs, 0));
    s->func = MSR_REQ_TIMEDINPUT;
    setMode(s, CHF_WAITINPUT);
    return 0;
}

void reqBgnPsuedo(ChSession* s) {
    if (session->bgnPsuedo(s->slot) <= 0) return;
    static constexpr uint8_t kClear[] = {0x1B, 'e', 0x1B, 'M'};
    forms->utsOut(kClear, 2);
    forms->utsOut(kClear + 2, 2);
    if (cuScrPtr) cuSetCursor(cuScrPtr->Rows - 1, 0);
}

void stopHostPrint(ChSession* s) {
    if (!s->hostPrint) return;
    cuAuxOff();
    s->hostPrint = 0;
}

void reqPrintData(ChSession* s, Buf req) {
    const uint8_t* data = bufGetString(req, 1);
    int len = data ? std::max(bufParamLen(req, 1), 0) : 0;
    if (!s->hostPrint) s->hostPrint = cuAuxOn();
    if (!s->hostPrint) {
        logPrintf("#msr: print data of %d bytes, no printer\n", len);
        return;
    }
    if (data && cuAuxWrite(nullptr, data, len) < 0) stopHostPrint(s);
}

// Replies without parameters carry the request's own routing.
int emptyReply(const ZenBufHeader& h, int func, const uint8_t** reply) {
    if (bufInit(replyBuf, h.P, h.Pri, h.Q, h.Seg, (int16_t)func, 0) < 0) return 0;
    *reply = replyBuf.data();
    return getBufSize(replyBuf);
}

int otherRequest(ChSession* s, Buf req, const ZenBufHeader& h, const uint8_t** reply) {
    switch (h.func) {
    case dFwinapp: return reqWinApp(s, req, reply);
    case dFfree: mcsFmtFree(*s->areas, *s->term); return 0;
    case dFzenh2p:
    case dFzenp2h: return reqTransfer(s, req, h.func, reply);
    case dFutsoutraw: return reqUtsOutRaw(s, req, reply);
    case MSR_REQ_WORKDIR: reqWorkDir(s, req); return 0;
    case dFmcsEnd: return emptyReply(h, dFmcsEnd, reply);
    case MSR_REQ_TIMEDINPUT: return reqTimedInput(s, req, h);
    case dFbgnPsuedo: reqBgnPsuedo(s); return 0;
    case dFendPsuedo:
        if (session->endPsuedo(s->slot, req.data()) == 1) return emptyReply(h, dFendPsuedo, reply);
        return 0;
    case MSR_REQ_TIMEOUT: setDeadline(s, msrNow()); return 0;
    case MSR_REQ_PRINTDATA: reqPrintData(s, req); return 0;
    case MSR_REQ_PRINTON: if (!s->hostPrint) s->hostPrint = cuAuxOn(); return 0;
    case MSR_REQ_PRINTOFF: stopHostPrint(s); return 0;
    }
    return 0;
}

bool otherCode(int f) {
    return oneOf(f, {dFwinapp, dFfree, dFzenh2p, dFzenp2h}) || inRange(f, dFutsoutraw, MSR_REQ_PRINTOFF);
}

// ---- replies going out ----

// Writes a reply of the current session; a failed write ends the channel.
int sendReply(ChSession* s, const uint8_t* reply, int n) {
    if (!s->mcs || korvexWrite(s->mcs, reply, n) < 0) {
        logPrintf("#msr: reply of %d bytes could not be written, MCS channel of session %d ends\n", n, s->slot + 1);
        session->channelEnd();
        return -1;
    }
    return n;
}

// The reply of a completed waiting function goes out and the session waits
// for the host again.
int completeInput(ChSession* s, int noKey) {
    const uint8_t* reply = nullptr;
    int n = doMcsInputFunc(noKey, &reply);
    if (n <= 0 || !reply) return 0;
    if (sendReply(s, reply, n) < 0) return -1;
    s->prevFunc = s->func;
    setIdle(s);
    return n;
}

void serveHeld(ChSession* s);

// The host sent what cannot be a request: its channel ends, and the user is
// told once (the session table's end of the channel says so).
void endDamaged(ChSession* s) {
    if (s->mcs) comMarkDamaged(korvexSocket(s->mcs));
    session->channelEnd();
}

int serve(ChSession* s, uint8_t* buf, int len) {
    Buf req(buf, (size_t)std::max(len, 0));
    const int func = req.size() >= ZENBUF_HDRSIZE ? zenGet16(buf + ZENBUF_FUNC) : -1;
    const bool deferredEnd = func == dFendPsuedo && (s->flags & CHF_ENDPENDING) && (s->flags & CHF_EOFSEEN);
    if ((s->flags & CHF_ENDPENDING) && !deferredEnd) {
        // This request came in the same read as an EndPsuedo that waits for
        // the mark: it waits too.
        McsTerminal* t = s->term;
        if (t && (int)t->held.size() < MSR_HELD_MAX) {
            t->held.emplace_back(buf, buf + req.size());
            logPrintf("#MCS request rcvd while waiting for EOF mark\n");
        } else {
            logPrintf("#msrDoMcsRequest: func [%s] dropped, %d requests wait for the EOF mark\n",
                      functionName(func), MSR_HELD_MAX);
        }
        return 0;
    }
    if (logFlags & LOG_PACKET) logPrintf("# msrDoMcsRequest: received func [%s] pkt\n", functionName(func));

    // Whatever the host does while the control page is up may change it:
    // the page is the host's from then on.
    if (s->term && s->term->xferPage) s->term->xfer.pageByHost = 1;
    const uint8_t* reply = nullptr;
    int n = msrServerHandler(req, &reply);
    if (n == PACK_EFATAL) {
        logPrintf("#msrDoMcsRequest: func [%s] could not be unpacked, MCS channel of session %d ends\n",
                  functionName(func), s->slot + 1);
        endDamaged(s);
        return PACK_EFATAL;
    }
    if (n < 0) return n;
    if (n > 0 && reply) {
        cuRefresh();
        if (sendReply(s, reply, n) < 0) return -1;
        if (func == dFmcsEnd) {
            session->channelEnd();
            PWnd wnd = sessWnd(s->slot);
            if (!hasHostConnection(s) && wnd) platPost(wnd, PM_CLOSE, 0, 0);
            return n;
        }
    }
    if (deferredEnd) {
        s->flags &= (uint16_t)~CHF_ENDPENDING;
        serveHeld(s);
    }
    if ((s->flags & CHF_WAITINPUT) && s->mcs && cuScrPtr) session->doKeyInput();
    return n;
}

void serveHeld(ChSession* s) {
    while (s->term && !s->term->held.empty() && !(s->flags & CHF_ENDPENDING)) {
        std::vector<uint8_t> req = std::move(s->term->held.front());
        s->term->held.erase(s->term->held.begin());
        if (serve(s, req.data(), (int)req.size()) == PACK_EFATAL) return;
    }
}

// The same error from every request of a channel is shown once.
int serveScoped(ChSession* s, uint8_t* buf, int len) {
    const uint32_t outer = errScope(s->mcs ? s->mcs->serial : 0);
    const int rc = serve(s, buf, len);
    errScope(outer);
    return rc;
}

// ---- a session's MCS work on its own fiber ----
//
// Requests and the forms keys of a session run on the session's fiber. When
// they must wait for the host (a format or help text), the fiber suspends
// and the program goes on; the reply, the time limit or the channel's end
// resumes it where it stopped. Meanwhile the session's keys stay queued and
// its further requests wait their turn.

struct SessionWork {
    Fiber* fiber = nullptr;
    std::deque<std::vector<uint8_t>> queued;    // requests to serve, in order
    int (*keyFn)() = nullptr;                   // key work to run next
    int keyResult = 0;
    int lastResult = 0;
    // The wait for a reply.
    bool waiting = false;
    int ahead = 0;                  // frames that were on their way before the request went out
    uint32_t deadline = 0;          // tick
    int socket = -1;
    std::span<uint8_t> reply;       // on the fiber's stack
    int result = -1;
    bool waited = false;            // the work waited since it started
    bool failing = false;           // a wait ended without its reply: later ones fail at once
    // The key ring when the key work started and when the wait began: keys
    // it left, or typed meanwhile, are processed after it.
    int keyReadAtRun = -1;
    int keyWriteAtWait = -1;
};
std::array<SessionWork, CH_MAX_SESSIONS> work;

bool validSlot(int slot) { return slot >= 0 && slot < CH_MAX_SESSIONS; }

// Frames whose first byte is already in the session's receive buffer: they
// were sent before the request, so none of them is its reply.
int framesBuffered(int slot) {
    const CuScreen* scr = cuScreenAt(slot);
    if (!scr || !scr->mcsRecv) return 0;
    const uint8_t* b = scr->mcsRecv.get();
    const int fill = scr->mcsRecvFill;
    int n = 0;
    int at = 0;
    while (at < fill) {
        ++n;
        if (at + 2 > fill) break;
        at += 2 + ((b[at] << 8) | b[at + 1]);
    }
    return n;
}

void workLoop(void* p) {
    const int slot = (int)(intptr_t)p;
    SessionWork& w = work[(size_t)slot];
    for (;;) {
        if (session->select(slot) < 0 || !chSessPtr) {
            w.queued.clear();
            w.keyFn = nullptr;
            return;
        }
        if (int (*fn)() = w.keyFn) {
            w.keyFn = nullptr;
            w.keyResult = fn();
            continue;
        }
        if (w.queued.empty()) return;
        std::vector<uint8_t> req = std::move(w.queued.front());
        w.queued.pop_front();
        w.lastResult = serveScoped(chSessPtr, req.data(), (int)req.size());
    }
}

// After the fiber ran: when its work is done, the keys typed meanwhile and
// host data that waited for it follow.
void afterWork(int slot, int done) {
    if (done == 1) work[(size_t)slot].failing = false;
    if (done != 1 || !work[(size_t)slot].waited) return;
    work[(size_t)slot].waited = false;
    ChSession* s = sessAt(slot);
    PWnd wnd = sessWnd(slot);
    if (!s || !wnd) return;
    const CuScreen* scr = cuScreenAt(slot);
    SessionWork& w = work[(size_t)slot];
    if (scr && scr->keyRead != scr->keyWrite && (scr->keyRead != w.keyReadAtRun || scr->keyWrite != w.keyWriteAtWait))
        platPost(wnd, PM_PROCESS_KEYS, 0, 0);
    if ((s->flags & CHF_HOSTWAIT) && (s->flags & CHF_CHARMODE) && hasHostConnection(s)) {
        s->flags &= (uint16_t)~CHF_HOSTWAIT;
        platPost(wnd, PM_SOCKET, (PWParam)korvexSocket(s->hostIO), platSelectLParam(FD_READ, 0));
    }
}

// Runs the slot's fiber: started when idle, resumed when suspended. 1 when
// its work is done, 0 when it waits again, negative when it could not run.
int runWork(int slot) {
    SessionWork& w = work[(size_t)slot];
    if (!w.fiber) w.fiber = fiberNew();
    if (!w.fiber) return -1;
    const int prev = chCurSlot;
    const bool own = session->semSet(1, "msrWork") == 1 && session->busy();
    // The work goes on as its own session's, whichever was selected.
    session->select(slot);
    int done = fiberSuspended(w.fiber) ? fiberResume(w.fiber)
                                       : fiberStart(w.fiber, workLoop, (void*)(intptr_t)slot);
    if (own) session->semSet(0, "msrWork");
    afterWork(slot, done);
    session->select(prev >= 0 && sessIsOpen(prev) ? prev : slot);
    return done;
}

PWnd fetchTimerWindow(int slot) { return deadlineWindow(slot); }


// Ends the slot's wait with its result and lets the work go on.
void endWait(int slot, int result, bool streamLost = false) {
    SessionWork& w = work[(size_t)slot];
    if (!w.waiting) return;
    w.waiting = false;
    if (streamLost) w.failing = true;
    w.result = result;
    w.reply = {};
    runWork(slot);
}

// A frame of a session that waits for a reply.
int takeReply(int slot, const uint8_t* buf, int len) {
    SessionWork& w = work[(size_t)slot];
    if (w.ahead > 0) {
        --w.ahead;
        if (buf && len >= ZENBUF_HDRSIZE) w.queued.emplace_back(buf, buf + len);
        return 0;
    }
    int result = -1;
    if (!buf || len < 0 || (size_t)len > w.reply.size()) {
        logPrintf("#msr: reply of %d bytes to session %d does not fit its %d-byte buffer\n", len, slot + 1,
                  (int)w.reply.size());
    } else {
        std::memcpy(w.reply.data(), buf, (size_t)len);
        result = len;
    }
    endWait(slot, result);
    return 0;
}

} // namespace

// ---- areas and forms state ----

McsAreas* mcsAreasNew() {
    McsAreas* a = new (std::nothrow) McsAreas();
    if (!a) return nullptr;
    a->msgArea.fill(' ');
    a->areaB.fill(' ');
    a->areaC.fill(' ');
    a->areaA.fill(' ');
    a->areaD.fill(' ');
    for (McsFmtCacheEntry& e : a->fmtCache) std::memset(e.name, ' ', sizeof e.name);
    return a;
}

void mcsFreeFormats(McsAreas* areas) {
    if (!areas) return;
    for (McsFmtCacheEntry& e : areas->fmtCache) {
        e.data.reset();
        e.length = 0;
    }
    areas->overflow.reset();
    areas->overflowCap = 0;
}

void mcsAreasFree(McsAreas* areas) {
    if (!areas) return;
    mcsFreeFormats(areas);
    delete areas;
}

McsTerminal* mcsTermNew() {
    McsTerminal* t = new (std::nothrow) McsTerminal();
    if (t) t->ops = mcsFrontEndOps();
    mcsUtsInstall();
    return t;
}

void mcsTermShutdown(McsTerminal** term) {
    if (!term || !*term) return;
    McsTerminal* t = *term;
    *term = nullptr;
    mcsXferCloseFile(*t);
    t->ops->endUse(t);
    t->ops->dispose(t);
}

void mcsRestoreTitle(McsTerminal* term, PWnd wnd) {
    if (!term || !term->titleSaved) return;
    term->savedTitle[MCS_TITLE_SIZE] = 0;
    if (wnd) platSetTitle(wnd, term->savedTitle);
    term->titleSaved = 0;
}

void mcsSetTermSize(int rows, int cols) {
    termRows = rows;
    termCols = cols < MCS_MAX_TERM_COLS ? cols : MCS_MAX_TERM_COLS;
}
int mcsTermRows() { return termRows; }
int mcsTermCols() { return termCols; }

void msrSetFormsOps(const McsFormsOps* ops) { forms = ops ? ops : &kFormsEngine; }
void msrSetSessionOps(const MsrSessionOps* ops) { session = ops ? ops : &kNoSessions; }
const MsrSessionOps& msrSession() { return *session; }
void msrSetShellOps(const MsrShellOps* ops) { shell = ops ? ops : &kNoShell; }
const MsrShellOps& msrShell() { return *shell; }

int64_t msrNow() {
    static int64_t base = 0;
    static uint32_t lastTick = 0;
    static int64_t elapsedMs = 0;
    uint32_t tick = platTickCount();
    if (base == 0) {
        base = (int64_t)std::time(nullptr);
        lastTick = tick;
    }
    elapsedMs += (uint32_t)(tick - lastTick);
    lastTick = tick;
    return base + elapsedMs / 1000;
}

// ---- the call-back ----

namespace {

PWnd callbackFrame = 0;     // the window the callers' sockets report to
int callbackListener = -1;

// "Options" "CallbackFrom": addresses and networks that may call back with
// any tag.
bool callbackFromListed(uint32_t peer)
{
    char text[MSR_TRUST_TEXT_MAX];
    cfgGetString("Options", "CallbackFrom", "", text, sizeof text);
    std::array<ComNet, COM_NETS_MAX> nets{};
    int bad = 0;
    int n = comParseNets(text, nets.data(), (int)nets.size(), &bad);
    if (bad > 0)
        logPrintf("#msrStart: %d entries of CallbackFrom are no address or network and count for nothing\n", bad);
    return comNetsContain(nets.data(), n, peer);
}

// A new session may be asked for by the hosts the user set up.
bool configuredHost(uint32_t peer)
{
    const char* name;
    for (int i = 0; (name = shell->hostName(i)) != nullptr; ++i) {
        // A host that is not a Zendra host opens nothing here.
        if (uxZendraSetting(name) == 0) continue;
        std::array<uint32_t, COM_HOST_ADDRS_MAX> addrs{};
        int n = comHostAddrs(name, addrs.data(), (int)addrs.size());
        if (std::find(addrs.begin(), addrs.begin() + n, peer) != addrs.begin() + n) return true;
    }
    return false;
}

// The address a session's call-backs must come from.
uint32_t sessionHostAddr(ChSession* s)
{
    if (hasHostConnection(s)) return comPeerAddr(korvexSocket(s->hostIO));
    return s->mcsPeer;
}

// The slot a caller's tag names, or -1 (a bad tag, an unknown session).
int taggedSlot(const char tag[4])
{
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        char c = tag[i];
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (v < 0) return -1;
        value = value * 16 + v;
    }
    return value >= 1 && value <= CH_MAX_SESSIONS && sessIsOpen(value - 1) ? value - 1 : -1;
}

// Refuses a caller as an unknown tag is refused: "0000", then closed.
void refuse(KORVEX* d, const char tag[4], uint32_t peer, const char* why)
{
    char from[16];
    comAddrText(peer, from);
    logPrintf("#msrStart: call-back from %s with tag [%.4s] refused: %s\n", from, tag, why);
    korvexWrite(d, (const uint8_t*)"0000", 4);
    korvexClose(d);
    destroy(d);
}

int bindDescriptor(KORVEX* d, const char tag[4], uint32_t peer, int carrier);

// Binds a caller whose greeting is complete to its session: the slot, or -1.
int bindCaller(int sock, const char tag[4], uint32_t peer)
{
    KORVEX* d = comNewDescriptor(KVX_DESC_MCS, sock);
    if (!d) {
        comClose(sock);
        return -1;
    }
    char from[16];
    comAddrText(peer, from);
    logPrintf("#msrStart: call-back from %s with tag [%.4s]\n", from, tag);
    // The socket was non-blocking while its greeting came in; the channel's
    // own registration below makes it so again.
    comSetSockMode(sock, 0, PM_SOCKET, 0);
    return bindDescriptor(d, tag, peer, -1);
}

// Binds an MCS channel to the session its tag names: the slot, or -1 (the
// caller was refused and d is gone). carrier is the slot of the session
// whose SSH connection carried a forwarded call-back (-1 for a call-back on
// the listening socket): such a call-back belongs to that session only.
int bindDescriptor(KORVEX* d, const char tag[4], uint32_t peer, int carrier)
{
    const int sock = korvexSocket(d);
    const bool trusted = carrier < 0 && callbackFromListed(peer);
    int slot = -1;
    if (carrier >= 0) {
        // Any account on the host can reach the forwarded port: the tag
        // must name the session whose connection it came through.
        slot = std::memcmp(tag, "0000", 4) == 0 ? -1 : taggedSlot(tag);
        if (slot != carrier) {
            refuse(d, tag, peer, "not the session whose SSH connection carried it");
            return -1;
        }
        if (!uxZendraHost(sessAt(slot), false)) {
            refuse(d, tag, peer, "the session's host is not a Zendra host");
            return -1;
        }
    } else if (std::memcmp(tag, "0000", 4) == 0) {
        if (!trusted && !configuredHost(peer)) {
            refuse(d, tag, peer, "not a configured host");
            return -1;
        }
        int free = -1;
        for (int i = 0; i < CH_MAX_SESSIONS && free < 0; ++i)
            if (!sessIsOpen(i)) free = i;
        if (free >= 0) {
            char name[MSR_PEERNAME_MAX + 1] = {};
            korvexPeerName(d, name, sizeof name);
            name[MSR_PEERNAME_MAX] = 0;
            slot = session->open(free, name, "", 0);
            if (slot >= 0) sessAt(slot)->mcsPeer = peer;
        }
        if (slot < 0) {
            refuse(d, tag, peer, "no session could be opened");
            return -1;
        }
    } else {
        slot = taggedSlot(tag);
        if (slot < 0) {
            refuse(d, tag, peer, "no such session");
            return -1;
        }
        uint32_t own = sessionHostAddr(sessAt(slot));
        if (!trusted && (own == 0 || own != peer)) {
            refuse(d, tag, peer, "not the session's host");
            return -1;
        }
        if (hasHostConnection(sessAt(slot)) && !uxZendraHost(sessAt(slot), false)) {
            refuse(d, tag, peer, "the session's host is not a Zendra host");
            return -1;
        }
    }

    char ack[16];
    std::snprintf(ack, sizeof ack, "%04x", slot + 1);
    if (korvexWrite(d, (const uint8_t*)ack, 4) < 0) {
        logPrintf("#msrStart: session ACK could not be written\n");
        korvexClose(d);
        destroy(d);
        return -1;
    }

    session->select(slot);
    ChSession* s = chSessPtr;
    if (s->mcs || s->term) session->channelEnd();
    // Bytes of the previous connection's stream are no part of this one.
    if (cuScrPtr) cuScrPtr->mcsRecvFill = 0;
    s->mcs = d;
    PWnd wnd = sessWnd(slot);
    if (comSetMCSSockToASYNC(sock, wnd) < 0) logPrintf("#msrStart: socket %d not registered\n", sock);

    if (!s->areas) s->areas = mcsAreasNew();
    McsAreas* a = s->areas;
    if (a && !a->overflow) {
        a->overflow.reset(new (std::nothrow) uint8_t[MSR_OVERFLOW_SIZE]);
        a->overflowCap = a->overflow ? MSR_OVERFLOW_SIZE : 0;
    }
    s->term = mcsTermNew();
    if (!a || !s->term || !a->overflow) {
        showError("Error allocating memory!");
        session->channelEnd();
        return -1;
    }
    McsTerminal& t = *s->term;
    const int rows = mcsTermRows();
    const int cols = std::min(mcsTermCols(), MCS_MAX_TERM_COLS);
    mcsinit(t, rows, cols);
    t.sessNo = slot + 1;
    std::memset(t.sessName, ' ', sizeof t.sessName);
    std::memcpy(t.sessName, s->hostName, strnlen(s->hostName, sizeof t.sessName));
    t.sessOptions = s->flags & (CHF_OPT10 | CHF_OPT08);

    s->prevFunc = -1;
    setIdle(s);
    s->mcsDeadline = 0;

    char size[16];
    std::snprintf(size, sizeof size, "%3.3d%3.3d", rows % 1000, cols % 1000);
    if (korvexWrite(d, (const uint8_t*)size, 6) < 0) showError("msrStart:Error sending ACK to zendratcp");
    return slot;
}

PWnd callbackWindow()
{
    return callbackFrame && platIsWindow(callbackFrame) ? callbackFrame : deadlineWindow(-1);
}

void watchGreetings()
{
    PWnd frame = callbackWindow();
    if (frame && comGreetingsWaiting() > 0) platSetTimer(frame, MSR_GREETING_TIMER, MSR_GREETING_CHECK_MS);
}

// Binds the callers whose greeting is complete; the caller holds the busy
// flag.
int bindReadyCallers()
{
    int slot = -1;
    char tag[4];
    uint32_t peer = 0;
    for (int sock; (sock = comGreetingTake(tag, &peer)) >= 0;) slot = bindCaller(sock, tag, peer);
    return slot;
}

// Binds the ready callers now, or once the handler that runs has ended
// (msrStart, or the next greeting check).
void serveCallers()
{
    if (comGreetingsComplete() == 0) return;
    if (session->busy()) {
        session->setPendingAccept(callbackListener);
        return;
    }
    session->semSet(1, "msrStart");
    bindReadyCallers();
    session->semSet(0, "msrStart");
}

} // namespace

int msrStartForwarded(KORVEX* d, const char tag[4], int slot)
{
    if (!d)
        return -1;
    logPrintf("#msrStart: forwarded call-back of session %d with tag [%.4s]\n", slot + 1, tag);
    session->semSet(1, "msrStart");
    int bound = bindDescriptor(d, tag, htonl(INADDR_LOOPBACK), slot);
    session->semSet(0, "msrStart");
    return bound;
}

int msrStart(int listenSocket)
{
    if (listenSocket >= 0 && listenSocket == callbackListener) comAccept(listenSocket, callbackWindow());
    watchGreetings();
    return bindReadyCallers();
}

bool msrListenerEvent(PWnd frame, int socket, PLParam lp)
{
    const uint32_t event = platSelectEvent(lp);
    callbackFrame = frame;
    if (platSelectError(lp) != 0) {
        // A caller whose connection failed is dropped; the listener's own
        // failure is the frame's to report.
        if (event == FD_ACCEPT) return false;
        return comGreetingRead(socket, event | FD_CLOSE) != COM_NOT_A_CALLER;
    }
    if (event == FD_ACCEPT) {
        callbackListener = socket;
        comAccept(socket, frame);
        watchGreetings();
        serveCallers();
        return true;
    }
    int rc = comGreetingRead(socket, event);
    if (rc == COM_NOT_A_CALLER) return false;
    if (rc == 1) serveCallers();
    return true;
}

bool msrMayStartProgram(const char* host, const char* commandLine)
{
    char first[PROFILE_PATH_MAX + 1];
    int n = 0;
    const char* p = commandLine;
    while (*p == ' ' || *p == '\t') ++p;
    while (*p && *p != ' ' && *p != '\t' && n < PROFILE_PATH_MAX) first[n++] = *p++;
    first[n] = 0;
    if (!first[0]) return false;

    char list[MSR_TRUST_TEXT_MAX];
    cfgGetString("Options", "HostPrograms", "", list, sizeof list);
    for (char* entry = std::strtok(list, ","); entry; entry = std::strtok(nullptr, ",")) {
        while (*entry == ' ' || *entry == '\t') ++entry;
        char* end = entry + std::strlen(entry);
        while (end > entry && (end[-1] == ' ' || end[-1] == '\t')) *--end = 0;
        if (*entry && std::strcmp(entry, first) == 0) return true;
    }
    if (!platUserPresent()) return false;
    char question[COM_TEXT_MAX];
    std::snprintf(question, sizeof question,
                  "The host %s asks to start this program on your workstation:\n\n%s\n\nStart it?", host,
                  commandLine);
    return platMessageBox(sessWnd(chCurSlot), question, "Korvex", PMB_YESNO | PMB_ICONQUESTION) == PID_YES;
}

// ---- requests ----

int msrDoMcsRequest(int slot, uint8_t* buf, int len) {
    if (session->select(slot) < 0 || !chSessPtr) {
        logPrintf("#msrDoMcsRequest: no session %d\n", slot + 1);
        return -1;
    }
    ChSession* s = chSessPtr;
    s->flags |= CHF_ACTIVITY;
    SessionWork& w = work[(size_t)slot];
    if (w.waiting) return takeReply(slot, buf, len);
    if (!buf || len < ZENBUF_HDRSIZE) {
        logPrintf("#msrDoMcsRequest: message of %d bytes is no request, MCS channel of session %d ends\n", len,
                  slot + 1);
        endDamaged(s);
        return -1;
    }
    w.queued.emplace_back(buf, buf + len);
    if (fiberIdle(w.fiber)) w.keyReadAtRun = cuScrPtr ? cuScrPtr->keyRead : -1;
    // Work of the session under way (further out on this stack) serves it
    // in its turn.
    if (w.fiber && !fiberIdle(w.fiber)) return 0;
    w.lastResult = 0;
    if (runWork(slot) < 0) {
        // No fiber: served here, its waits hold the thread.
        std::vector<uint8_t> req = std::move(w.queued.back());
        w.queued.clear();
        return serveScoped(s, req.data(), (int)req.size());
    }
    return w.lastResult;
}

int msrAwaitReply(KORVEX* mcs, std::span<uint8_t> reply) {
    const int slot = chCurSlot;
    if (!validSlot(slot) || !chSessPtr || chSessPtr->mcs != mcs || !mcs) return MSR_AWAIT_BLOCK;
    SessionWork& w = work[(size_t)slot];
    if (!w.fiber || fiberCurrent() != w.fiber) return MSR_AWAIT_BLOCK;
    // The channel is ending or its stream was given up: no reply can come.
    if (w.failing) return -1;
    w.waiting = true;
    if (!w.waited) w.keyWriteAtWait = cuScrPtr ? cuScrPtr->keyWrite : -1;
    w.waited = true;
    w.ahead = framesBuffered(slot);
    w.reply = reply;
    w.result = -1;
    w.socket = korvexSocket(mcs);
    w.deadline = platTickCount() + (uint32_t)comFrameReadLimit();
    PWnd frame = fetchTimerWindow(slot);
    const uint32_t every = (uint32_t)std::clamp(comFrameReadLimit() / 4, 10, (int)MSR_FETCH_CHECK_MS);
    // The timer is set when no other wait has it running: set again, its
    // period would start anew, and sessions that fetch often would keep a
    // stalled one's limit from ever being checked.
    bool armed = false;
    for (int other = 0; other < CH_MAX_SESSIONS; ++other) armed |= other != slot && work[(size_t)other].waiting;
    if (!armed && (!frame || !platSetTimer(frame, MSR_FETCH_TIMER, every)))
        logPrintf("#msr: no time limit for the reply to session %d\n", slot + 1);
    fiberSuspend();
    session->select(slot);
    return w.result;
}

bool msrAwaiting(int slot) { return validSlot(slot) && work[(size_t)slot].waiting; }

void msrAwaitAbort(int slot) {
    if (!validSlot(slot)) return;
    SessionWork& w = work[(size_t)slot];
    w.queued.clear();
    w.keyFn = nullptr;
    if (w.waiting) {
        logPrintf("#msr: the wait of session %d for the host ends with its channel\n", slot + 1);
        endWait(slot, -1, true);
        w.queued.clear();
    }
}

int msrRunOnFiber(int slot, int (*fn)(), int* result) {
    if (!validSlot(slot) || !fn) return -1;
    SessionWork& w = work[(size_t)slot];
    if (w.waiting) return 0;
    if (!w.fiber) w.fiber = fiberNew();
    if (!w.fiber || fiberCurrent() == w.fiber || !fiberIdle(w.fiber)) {
        // On its fiber already (or none to be had): run here.
        const int r = fn();
        if (result) *result = r;
        return 1;
    }
    w.keyFn = fn;
    w.keyResult = 0;
    const CuScreen* scr = cuScreenAt(slot);
    w.keyReadAtRun = scr ? scr->keyRead : -1;
    const int done = runWork(slot);
    if (done == 1 && result) *result = w.keyResult;
    return done == 1 ? 1 : 0;
}

void msrCheckFetches() {
    bool any = false;
    for (int slot = 0; slot < CH_MAX_SESSIONS; ++slot) {
        SessionWork& w = work[(size_t)slot];
        if (!w.waiting) continue;
        if ((int32_t)(platTickCount() - w.deadline) < 0 || session->busy()) {
            any = true;
            continue;
        }
        // The host did not answer in time: its stream cannot be followed any
        // more, so it ends; the request goes on without the reply.
        logPrintf("#msr: no reply of session %d within %d ms\n", slot + 1, comFrameReadLimit());
        if (w.socket >= 0) shutdown(w.socket, SHUT_RDWR);
        endWait(slot, -1, true);
        comErrorBox("comReadRaw:comError[%d] ", WSAETIMEDOUT);
    }
    if (!any) {
        PWnd frame = fetchTimerWindow(-1);
        if (frame) platKillTimer(frame, MSR_FETCH_TIMER);
    }
}

int msrServerHandler(std::span<const uint8_t> request, const uint8_t** reply) {
    *reply = nullptr;
    ChSession* s = chSessPtr;
    if (!s || !s->term || !s->areas) return -1;
    ZenBufHeader h{};
    if (!bufHeader(request, &h)) return -1;
    McsTerminal& t = *s->term;
    t.needsInput = 0;
    if (h.func != dFutsin) t.msgAvail = 0;
    if (logFlags & LOG_PACKET) logPrintf("msrServerHandler: [%s]\n", functionName(h.func));

    if (formsRequest(h.func)) return formsRequest(s, request, h, reply);
    if (dialogRequest(h.func)) {
        routingFrom(*s->areas, h);
        return dialogRequest(s, request, h, reply);
    }
    // A request that is not served changes nothing: a request waiting for
    // the operator keeps the routing its answer is to carry.
    if (!otherCode(h.func)) return 0;
    // Transfers answer with the session's message, which their request sets.
    if (h.func == dFzenh2p || h.func == dFzenp2h) routingFrom(*s->areas, h);
    const ZenBufHeader* outer = ownRouting;
    ownRouting = &h;
    int n = otherRequest(s, request, h, reply);
    ownRouting = outer;
    return n;
}

int doMcsInputFunc(int noKey, const uint8_t** reply) {
    if (reply) *reply = nullptr;
    ChSession* s = chSessPtr;
    if (!s || !s->term || !s->areas || !reply) return -1;
    // A session waiting for the host is in the middle of a request.
    if (msrAwaiting(s->slot)) return 0;
    McsTerminal& t = *s->term;
    McsAreas& a = *s->areas;
    const int func = s->func;
    if (logFlags & LOG_PACKET) logPrintf("doMcsInputFunc: [%s]\n", functionName(func));

    if (oneOf(func, {17, dFidle, 26, 65})) {
        t.msgAvail = forms->inputCheck(func, noKey, a.areaC.data());
        if (!t.msgAvail) return 0;
        forms->postProcess(formsCall(a, func));
        return standardReply(s, func, reply);
    }
    if (deadlineGroup(func)) {
        if (!t.msgAvail) t.msgAvail = forms->inputCheck(func, noKey, a.areaC.data());
        if (!deadlinePassed(s)) {
            if (!t.msgAvail) return 0;
            forms->postProcess(formsCall(a, func));
            return standardReply(s, func, reply);
        }
        if (t.msgAvail) {
            forms->postProcess(formsCall(a, func));
        } else {
            a.msgArea[MA_TEXT] = 'T';
            mcsHelpCancel(t);   // the operator's help or list window goes with the request
        }
        return standardReply(s, func, reply);
    }
    if (inRange(func, dFask, dFlist) && winControls()) return standardReply(s, func, reply);
    if (func == MSR_REQ_TIMEDINPUT) {
        int code = forms->inputCheck(MSR_REQ_TIMEDINPUT, noKey, a.areaC.data());
        if (code) t.msgAvail = code;
        if (!deadlinePassed(s) && !t.msgAvail) return 0;
        std::array<uint8_t, MCS_CTLBLK_MAX> block{};
        int bn = std::max(mcsEncodeCtl(a, t, block.data()), MCS_CTLBLK_MIN);
        if (!replyInitFrom(t.timedHeader, MSR_REQ_TIMEDINPUT)) return 0;
        int rc = bufAddString(replyBuf, block.data(), bn);
        if (rc == 0) rc = bufAddString(replyBuf, a.areaC.data(), MSR_AREAC_REPLY);
        if (rc == 0) rc = bufAddShort(replyBuf, (int16_t)t.msgAvail);
        return replyDone(rc, reply);
    }
    return 0;
}

int msrDialogDone(int slot) {
    int prev = chCurSlot;
    if (session->select(slot) < 0 || !chSessPtr || !chSessPtr->mcs) {
        session->select(prev);
        return -1;
    }
    ChSession* s = chSessPtr;
    int n = completeInput(s, 0);
    session->select(prev);
    return n > 0 ? 0 : -1;
}

void msrCheckDeadlines() {
    bool any = false;
    for (int slot = 0; slot < CH_MAX_SESSIONS; ++slot) {
        ChSession* s = sessAt(slot);
        if (!s || !sessIsOpen(slot) || !s->mcs || !(s->flags & CHF_WAITINPUT) || s->mcsDeadline == 0) continue;
        any = true;
        if (!deadlinePassed(s) || session->busy()) continue;
        int prev = chCurSlot;
        session->select(slot);
        session->semSet(1, "msrCheckDeadlines");
        completeInput(s, 1);
        cuRefresh();
        session->semSet(0, "msrCheckDeadlines");
        session->select(prev);
    }
    if (!any) {
        PWnd frame = deadlineWindow(-1);
        if (frame) platKillTimer(frame, MSR_DEADLINE_TIMER);
    }
}

bool msrTimer(PWnd wnd, uintptr_t id) {
    if (id == PRNT_TIMER) {
        PrntTimerExpired();
        return true;
    }
    if (id == MSR_GREETING_TIMER) {
        // Callers that never greet go; ones left waiting for a busy handler
        // are bound now if it has ended.
        if (comGreetingExpire() == 0) platKillTimer(wnd, MSR_GREETING_TIMER);
        serveCallers();
        return true;
    }
    if (id == MSR_FETCH_TIMER) {
        msrCheckFetches();
        return true;
    }
    if (id != MSR_DEADLINE_TIMER) return false;
    msrCheckDeadlines();
    return true;
}
