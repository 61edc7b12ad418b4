// The resumed format fetch: forms requests that wait on the session's fiber
// for the host's format reply, while the reply comes in pieces of any size,
// damaged, late, never (the time limit passes) or the channel ends under it.
// After every input no wait is left, the session's next request is answered
// with its reply, and nothing leaks.
//
// Input: steps of an op byte and a length byte (and that many bytes).
//   op % 6 == 0  a forms output request naming one of four formats (the
//                first byte picks it); a format not kept is asked for
//   op % 6 == 1  the next bytes of the host's well-formed reply stream: the
//                format replies of the formats asked for, as many bytes as
//                the length says (a reply may end in the middle)
//   op % 6 == 2  the bytes themselves as host data
//   op % 6 == 3  the time limit passes
//   op % 6 == 4  the channel ends (and a new call-back opens another)
//   op % 6 == 5  the bytes as keys for the forms editor
#include "support/screen.h"
#include "support/trace.h"
#include "common/arc/packbuf.h"
#include "common/compress.h"
#include "common/log.h"
#include "core/cuscr.h"
#include "mcs/mcsfmt.h"
#include "mcs/mcsform.h"
#include "mcs/mcskbd.h"
#include "mcs/msr.h"
#include "net/com.h"
#include "net/korvex.h"
#include "plat/headless/headless.h"
#include "term/chsess.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr int LIMIT_MS = 1000;
constexpr std::array<const char*, 4> kNames = {"FA", "FB", "FC", "FD"};

int hostEnd = -1;           // the host's end of the MCS connection
bool busyFlag = false;
std::deque<uint8_t> replyStream;    // well-formed replies not yet sent

ChSession& sess() { return *sessAt(0); }

int opsSelect(int slot) {
    if (slot != 0 || cuSelect(0) < 0) return -1;
    chSessPtr = sessAt(0);
    chCurSlot = 0;
    return 0;
}
int opsOpen(int, const char*, const char*, int) { return -1; }
int opsPsuedo(int) { return 0; }
int opsEndPsuedo(int, const uint8_t*) { return 0; }
int opsSemSet(int on, const char*) {
    if (busyFlag && on) return 0;
    busyFlag = on != 0;
    return 1;
}
bool opsBusy() { return busyFlag; }
void opsPendingAccept(int) {}
int opsKeyInput() {
    const uint8_t* reply = nullptr;
    const int n = doMcsInputFunc(0, &reply);
    if (n > 0 && reply && sess().mcs && korvexWrite(sess().mcs, reply, n) >= 0) {
        sess().prevFunc = sess().func;
        sess().func = dFidle;
    }
    return 1;
}
void closeChannel() {
    ChSession& s = sess();
    msrAwaitAbort(0);
    if (s.mcs) {
        korvexClose(s.mcs);
        destroy(s.mcs);
        s.mcs = nullptr;
    }
    if (s.term) mcsTermShutdown(&s.term);
    if (hostEnd >= 0) close(hostEnd);
    hostEnd = -1;
    if (cuScrPtr) {
        cuScrPtr->mcsRecv.reset();
        cuScrPtr->mcsRecvFill = 0;
    }
}
void opsChannelEnd() { closeChannel(); }
constexpr MsrSessionOps kOps = {opsSelect, opsOpen,   opsPsuedo,        opsEndPsuedo, opsSemSet,
                                opsBusy,   opsPendingAccept, opsKeyInput, opsChannelEnd};

bool openChannel() {
    closeChannel();
    replyStream.clear();
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv) != 0) return false;
    hostEnd = sv[1];
    ChSession& s = sess();
    s.mcs = comNewDescriptor(KVX_DESC_MCS, sv[0]);
    if (!s.areas) s.areas = mcsAreasNew();
    mcsFreeFormats(s.areas);
    s.areas->overflow.reset(new uint8_t[MCS_OVERFLOW_SIZE]);
    s.areas->overflowCap = MCS_OVERFLOW_SIZE;
    s.term = mcsTermNew();
    mcsinit(*s.term, 24, 80);
    s.func = dFidle;
    s.prevFunc = -1;
    s.flags = CHF_IDLE;
    s.slot = 0;
    opsSelect(0);
    return s.mcs != nullptr;
}

// A format with one field and some text, named as asked.
std::vector<uint8_t> formatReply(const char* name) {
    std::vector<uint8_t> fmt(MCS_FMT_HDRSIZE, 0);
    std::memcpy(fmt.data() + FH_NAME - 8, "ZEN$Y$  ", 8);
    mcsFmtName(name, reinterpret_cast<char*>(fmt.data() + FH_NAME));
    const char text[] = "\x1b" "eHELLO";
    fmt.insert(fmt.end(), text, text + sizeof text - 1);
    std::vector<uint8_t> reply(ZENBUF_HDRSIZE + 3 * ZENBUF_PRMHEAD + 8 + fmt.size());
    bufInit(reply, 0, 0, 0, 0, 199, 0);
    bufAddShort(reply, 0);
    bufAddShort(reply, static_cast<int16_t>(fmt.size()));
    bufAddString(reply, fmt.data(), static_cast<int>(fmt.size()));
    reply.resize(static_cast<size_t>(getBufSize(reply)));
    return reply;
}

void queueFrame(const std::vector<uint8_t>& message) {
    std::vector<uint8_t> f(message.size() + 64);
    const int n = compressBuf(static_cast<int>(message.size()), message.data(), f.data() + 2, static_cast<int>(f.size()) - 2);
    if (n <= 0) return;
    f[0] = static_cast<uint8_t>(n >> 8);
    f[1] = static_cast<uint8_t>(n);
    replyStream.insert(replyStream.end(), f.begin(), f.begin() + n + 2);
}

// What the workstation wrote: format requests get their replies queued;
// the count of other messages (replies) is returned.
int drainHost() {
    static std::vector<uint8_t> pending;
    std::array<uint8_t, 4096> buf;
    for (;;) {
        const ssize_t n = hostEnd >= 0 ? recv(hostEnd, buf.data(), buf.size(), MSG_DONTWAIT) : -1;
        if (n <= 0) break;
        pending.insert(pending.end(), buf.begin(), buf.begin() + n);
    }
    int replies = 0;
    while (pending.size() >= 2) {
        const size_t len = static_cast<size_t>(pending[0] << 8 | pending[1]);
        if (pending.size() < len + 2) break;
        uint8_t* out = nullptr;
        const int m = decompressBuf(static_cast<int>(len), pending.data() + 2, &out, 0);
        if (m >= ZENBUF_HDRSIZE && out) {
            const std::span<const uint8_t> msg(out, static_cast<size_t>(m));
            const uint8_t* req = zenGet16(out + ZENBUF_FUNC) == 200 ? bufGetString(msg, 1) : nullptr;
            if (req && bufParamLen(msg, 1) >= MCS_FMTREQ_LEN) {
                char name[MCS_FMTNAME_LEN + 1] = {};
                std::memcpy(name, req + 9, MCS_FMTNAME_LEN);
                queueFrame(formatReply(name));
            } else {
                ++replies;
            }
        }
        std::free(out);
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(len) + 2);
    }
    if (hostEnd < 0) pending.clear();
    return replies;
}

void hostSends(const uint8_t* bytes, size_t n) {
    if (hostEnd < 0 || n == 0) return;
    if (send(hostEnd, bytes, n, MSG_NOSIGNAL) <= 0) return;
    if (sess().mcs) comAsyncRead(korvexSocket(sess().mcs));
    opsSelect(0);
}

void formsOutput(const char* name) {
    std::vector<uint8_t> req(4096);
    bufInit(req, 1, 1, 1, 1, 21, 0);
    std::vector<uint8_t> ma(MA_TEXT + 4, ' ');
    std::memcpy(ma.data(), name, std::strlen(name));
    bufAddString(req, "\0\0\0!\0\0\0\0", 8);
    std::vector<uint8_t> cb(MCS_CTLBLK_MIN, 0);
    bufAddString(req, cb.data(), static_cast<int>(cb.size()));
    bufAddString(req, ma.data(), static_cast<int>(ma.size()));
    bufAddString(req, "", 0);
    bufAddString(req, "", 0);
    bufAddString(req, "", 0);
    bufAddChar(req, ' ');
    bufAddShort(req, 1);
    req.resize(static_cast<size_t>(getBufSize(req)));
    queueFrame(req);
    // The request goes ahead of any reply not yet sent, as the host sends it.
    std::vector<uint8_t> all(replyStream.begin(), replyStream.end());
    replyStream.clear();
    hostSends(all.data(), all.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    headlessReset();
    headlessEchoBoxes(false);
    cuInit();
    compressReset();
    if (compressBuildTable() != 0) std::abort();
    comSetCompressionOption(true);
    comSetFrameReadLimit(LIMIT_MS);
    comSetMcsRequest(msrDoMcsRequest);
    msrSetSessionOps(&kOps);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzTraceToNowhere();
    if (!fuzzOpenScreen(24, 80, CU_ATTR_MCS_NORMAL)) return 0;
    if (!openChannel()) return 0;
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t op = data[at];
        const size_t len = std::min<size_t>(data[at + 1], size - at - 2);
        const uint8_t* body = data + at + 2;
        at += 2 + len;
        if (!sess().mcs && !openChannel()) return 0;
        switch (op % 6) {
        case 0:
            formsOutput(kNames[(len > 0 ? body[0] : 0) % kNames.size()]);
            break;
        case 1: {
            drainHost();
            const size_t n = std::min(len + 1, replyStream.size());
            std::vector<uint8_t> piece(replyStream.begin(), replyStream.begin() + static_cast<long>(n));
            replyStream.erase(replyStream.begin(), replyStream.begin() + static_cast<long>(n));
            hostSends(piece.data(), piece.size());
            break;
        }
        case 2:
            hostSends(body, len);
            break;
        case 3:
            headlessAdvanceClock(LIMIT_MS + 1);
            msrCheckFetches();
            opsSelect(0);
            break;
        case 4:
            closeChannel();
            break;
        default:
            for (size_t i = 0; i < len; ++i) cuKeyPut(body[i] & 0x80 ? MCSK_TRANSMIT : body[i]);
            msrRunOnFiber(0, opsKeyInput, nullptr);
            opsSelect(0);
            break;
        }
        drainHost();
    }
    cuKeyQueue(CU_KQ_FLUSH);
    // Whatever happened, the channel's end leaves no wait behind, and a new
    // channel answers its first request.
    closeChannel();
    if (msrAwaiting(0)) std::abort();
    if (!openChannel()) return 0;
    formsOutput("FA");
    int replies = drainHost();
    for (int i = 0; i < 3 && replies == 0; ++i) {
        std::vector<uint8_t> all(replyStream.begin(), replyStream.end());
        replyStream.clear();
        hostSends(all.data(), all.size());
        replies += drainHost();
    }
    if (replies != 1 || msrAwaiting(0)) {
        std::fprintf(stderr, "after the input: %d replies, waiting %d\n", replies, msrAwaiting(0) ? 1 : 0);
        std::abort();
    }
    closeChannel();
    return 0;
}
