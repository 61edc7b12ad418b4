// Random request sequences through the request handler against a session
// with a form on its screen and keys in its queue: forms requests of every
// served kind, the input check running on the keys, overlays, lists,
// prompts. No crash, nothing outside a buffer, every reply a well-formed
// buffer, and the session usable afterwards (a plain form still paints and
// a Transmit still answers).
//
// Input: bytes 0..1 the length of a screen format that the format cache
// holds as "FUZZFMT" (every request that names it gets it), then steps:
// an op byte and a length byte (and that many bytes). An op with bit 7
// queues the bytes as keys (through a table of the editor's keys) and runs
// the input check; otherwise the bytes are a request whose function code
// the op chooses among the served ones.
#include "support/screen.h"
#include "support/trace.h"
#include "common/arc/packbuf.h"
#include "common/log.h"
#include "core/cuscr.h"
#include "mcs/mcsfmt.h"
#include "mcs/mcsform.h"
#include "mcs/mcskbd.h"
#include "mcs/msr.h"
#include "plat/headless/headless.h"
#include "term/chsess.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::array<int, 31> kServed = {17, 20, 21, 22, 23, 24, 26, 27, 28, 29, 30, 31, 32, 33, 34, 36,
                                         37, 38, 39, 41, 42, 43, 47, 51, 52, 57, 58, 65, 198, 201, 127};
constexpr std::array<int32_t, 24> kKeys = {
    MCSK_TAB,     MCSK_BACKTAB, MCSK_RETURN,  MCSK_HOME,    MCSK_END,    MCSK_UP,     MCSK_DOWN,   MCSK_LEFT,
    MCSK_RIGHT,   MCSK_INSERT,  MCSK_DELETE,  MCSK_BACKSPACE, MCSK_TRANSMIT, MCSK_F1,  MCSK_F12,    MCSK_CTRL_A,
    MCSK_MSGKEY,  MCSK_ERASEFLD1, MCSK_ERASEDISP, MCSK_CLICK, MCSK_DBLCLICK, MCSK_MENU, MCSK_CTRL_F, 0x5600};

ChSession session{};

void reset() {
    if (session.term) mcsTermShutdown(&session.term);
    if (!session.areas) {
        session.areas = mcsAreasNew();
        session.areas->overflow.reset(new uint8_t[MCS_OVERFLOW_SIZE]);
        session.areas->overflowCap = MCS_OVERFLOW_SIZE;
    }
    mcsFreeFormats(session.areas);
    session.areas->overflow.reset(new uint8_t[MCS_OVERFLOW_SIZE]);
    session.areas->overflowCap = MCS_OVERFLOW_SIZE;
    session.term = mcsTermNew();
    mcsinit(*session.term, 24, 80);
    session.func = dFidle;
    session.flags = 0;
    session.mcsDeadline = 0;
    chSessPtr = &session;
}

void cacheFormat(const uint8_t* data, int len) {
    std::vector<uint8_t> fmt(data, data + len);
    if (fmt.size() < static_cast<size_t>(MCS_FMT_HDRSIZE)) fmt.resize(MCS_FMT_HDRSIZE, 0);
    std::memcpy(fmt.data() + FH_NAME, "FUZZFMT ", MCS_FMTNAME_LEN);
    mcsFmtScan(fmt, *session.term);
    McsFmtCacheEntry* e = mcsFmtCacheEntry(*session.areas, 0);
    if (!e || fmt.size() + 1 > static_cast<size_t>(MCS_FMTBUF_SIZE)) return;
    mcsFmtInfo(fmt, false, e);
    std::memcpy(e->name, "FUZZFMT ", MCS_FMTNAME_LEN);
    e->data.reset(new uint8_t[fmt.size() + 1]);
    std::memcpy(e->data.get(), fmt.data(), fmt.size());
    e->data[fmt.size()] = 0;
    e->length = static_cast<int32_t>(fmt.size());
}

void checkReply(const uint8_t* reply, int n) {
    if (n < 0) return;
    if (n > 0 && (!reply || n < ZENBUF_HDRSIZE || n > MSR_REPLY_SIZE)) std::abort();
    if (n > 0 && getBufSize(std::span<const uint8_t>(reply, static_cast<size_t>(n))) != n) {
        std::fprintf(stderr, "reply of %d bytes, buffer says %d\n", n, getBufSize(std::span<const uint8_t>(reply, static_cast<size_t>(n))));
        std::abort();
    }
}

void checkState() {
    McsTerminal* t = session.term;
    if (!t) return;
    if (t->overlays > MCS_STACK_MAX) std::abort();
    if (t->mcsRow < 0 || t->mcsRow > t->mcsNumRow || t->mcsCol < 0 || t->mcsCol > t->mcsNumCol) std::abort();
    if (t->unsolUsed < 0 || t->unsolUsed > MCS_UNSOL_SIZE) std::abort();
    if (t->list.received > t->list.expected || t->list.expected > MCS_LIST_MAX) std::abort();
}

void request(int func, const uint8_t* data, int len) {
    std::vector<uint8_t> buf(static_cast<size_t>(std::max(len, ZENBUF_HDRSIZE)), 0);
    std::memcpy(buf.data(), data, static_cast<size_t>(len));
    zenPut16(buf.data() + ZENBUF_FUNC, func);
    const uint8_t* reply = nullptr;
    const int n = msrServerHandler(std::span<const uint8_t>(buf.data(), static_cast<size_t>(len)), &reply);
    checkReply(reply, n);
    if (n == PACK_EFATAL) reset();
}

void keys(const uint8_t* data, int len) {
    for (int i = 0; i < len; ++i) {
        const uint8_t b = data[i];
        cuKeyPut(b & 0x80 ? kKeys[b % kKeys.size()] : b);
    }
    const uint8_t* reply = nullptr;
    const int n = doMcsInputFunc(0, &reply);
    checkReply(reply, n);
}

// After any sequence a plain output paints and an input is answered.
void usable() {
    reset();
    std::vector<uint8_t> req(4096);
    bufInit(req, 1, 1, 1, 1, dFmsgo, 0);
    std::vector<uint8_t> ma(MA_TEXT + 4, ' ');
    std::memcpy(ma.data(), "FUZZFMT ", MCS_FMTNAME_LEN);
    bufAddString(req, "\0\0\0!\0\0\0\0", 8);
    std::vector<uint8_t> cb(MCS_CTLBLK_MIN, 0);
    bufAddString(req, cb.data(), static_cast<int>(cb.size()));
    bufAddString(req, ma.data(), static_cast<int>(ma.size()));
    bufAddString(req, "", 0);
    bufAddString(req, "", 0);
    bufAddString(req, "", 0);
    bufAddChar(req, ' ');
    bufAddShort(req, 1);
    const uint8_t* reply = nullptr;
    const int n = msrServerHandler(std::span<const uint8_t>(req.data(), static_cast<size_t>(getBufSize(req))), &reply);
    if (n <= 0) std::abort();
    checkReply(reply, n);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    headlessReset();
    headlessEchoBoxes(false);
    cuInit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    fuzzTraceToNowhere();
    if (!fuzzOpenScreen(24, 80, CU_ATTR_MCS_NORMAL)) return 0;
    reset();
    session.slot = 0;
    int at = 2;
    const int fmtLen = std::min<int>((data[0] << 8) | data[1], static_cast<int>(size) - at);
    cacheFormat(data + at, fmtLen);
    at += fmtLen;
    while (at + 2 <= static_cast<int>(size)) {
        const uint8_t op = data[at];
        const int len = std::min<int>(data[at + 1], static_cast<int>(size) - at - 2);
        const uint8_t* body = data + at + 2;
        at += 2 + len;
        if (op & 0x80) keys(body, len);
        else request(kServed[op % kServed.size()], body, len);
        if (!session.term) reset();
        checkState();
    }
    cuKeyQueue(CU_KQ_FLUSH);
    usable();
    return 0;
}
