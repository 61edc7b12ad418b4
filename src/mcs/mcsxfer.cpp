#include "mcs/mcsxfer.h"

#include "common/log.h"
#include "common/xferfile.h"
#include "core/cuview.h"
#include "mcs/msr.h"
#include "mcs/mcsxpage.h"
#include "term/chsess.h"
#include "term/utsxfer.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr uint8_t ST_OK = 0, ST_FAIL = 1, ST_EOF = 2;
constexpr uint8_t REC_END = 'F', REC_MORE = 'C';
constexpr uint8_t CTRL_Z = 0x1A;
constexpr int PIECE_OUT_MAX = 2 * 32767 + 2;   // a piece of line feeds only, each CR LF, and a CR LF

using Buf = std::span<const uint8_t>;
using Map = std::array<uint8_t, 256>;

// Received text goes through the display map, sent text through its
// inverse (the map of the keyboard side, derived the same way). Binary
// files pass unchanged: the maps are many-to-one.
Map incomingMap() {
    Map m{};
    for (int i = 0; i < 256; ++i) m[(size_t)i] = (uint8_t)cuView().unixToWin(i);
    return m;
}
Map outgoingMap() {
    Map in = incomingMap(), out{};
    for (int i = 0; i < 256; ++i) out[(size_t)i] = (uint8_t)i;
    for (int i = 0; i < 256; ++i)
        if (in[(size_t)i] != i) out[in[(size_t)i]] = (uint8_t)i;
    return out;
}

bool textMode(const McsFormsState& fs) { return fs.xferType == ' ' || fs.xferType == 'N'; }
bool trimMode(const McsFormsState& fs) { return fs.xferType == ' '; }
uint8_t textByte(uint8_t c) { return c < ' ' && c != '\f' ? ' ' : c; }

void showStatus(McsTerminal& t, const char* text) {
    t.ops->setStatus(&t, text);
    cuView().statusUpdate(chCurSlot);
}

// "Receiving NAME" or "Sending NAME", and once data moves the records and
// bytes so far; sending, the share of the file too.
void showProgress(McsTerminal& t, bool write) {
    char text[128];
    int n = std::snprintf(text, sizeof text, "%s%s", write ? "Receiving " : "Sending ", t.xfer.pcName);
    const int64_t bytes = write ? t.xfer.written : t.xfer.bytesRead;
    if ((t.recCount > 0 || bytes > 0) && n > 0 && n < (int)sizeof text)
        n += std::snprintf(text + n, sizeof text - (size_t)n, "  %d records, %lld bytes", (int)t.recCount, (long long)bytes);
    if (!write && bytes > 0 && n > 0 && n < (int)sizeof text) {
        const int pct = t.xfer.fileSize > 0 ? (int)std::min<int64_t>(bytes * 100 / t.xfer.fileSize, 100) : 100;
        std::snprintf(text + n, sizeof text - (size_t)n, ", %d%%", pct);
    }
    showStatus(t, text);
}

// A host-driven transfer that did not end with "D" keeps nothing it wrote.
void closeFile(McsFormsState& fs) { utsXferEndFile(fs, false, "Transfer cut off:"); }

// A failure the operator sees on the message line, with its reason; the
// host hears Char 1.
void showFailure(McsTerminal& t, const char* what, const char* name, int err) {
    char text[128];
    std::snprintf(text, sizeof text, "%s %s: %s", what, name, xferReason(err, nullptr));
    mcsXferShow(t, text, 1);
}

void endTransfer(McsTerminal& t) {
    closeFile(t);
    t.xferActive = 0;
    showStatus(t, "");
}

int start(McsAreas& a, std::span<uint8_t> reply, int func) {
    return bufInit(reply, a.msg.P, a.msg.Pri, a.msg.Q, a.msg.Seg, (int16_t)func, 0);
}
int done(std::span<uint8_t> reply, int rc) { return rc < 0 ? rc : getBufSize(reply); }
int status(McsAreas& a, std::span<uint8_t> reply, int func, uint8_t st) {
    int rc = start(a, reply, func);
    if (rc == 0) rc = bufAddChar(reply, st);
    return done(reply, rc);
}
int piece(McsAreas& a, std::span<uint8_t> reply, int func, uint8_t st, uint8_t mark, const uint8_t* data, int n) {
    int rc = start(a, reply, func);
    if (rc == 0) rc = bufAddChar(reply, st);
    if (rc == 0) rc = bufAddChar(reply, mark);
    if (rc == 0) rc = bufAddString(reply, data, n);
    return done(reply, rc);
}

// "O": closes what is open, opens the host's file in the transfer folder
// and takes the mode byte of the options.
int openOp(McsAreas& a, McsTerminal& t, Buf req, std::span<uint8_t> reply, int func) {
    const bool write = func == dFzenh2p;
    closeFile(t);
    const uint8_t* name = bufGetString(req, 2);
    const int nameLen = name ? std::min(bufParamLen(req, 2), MCS_XFER_NAMEBYTES) : 0;
    char file[XFER_NAME_MAX + 1];
    const int fileLen = mcsXferFileName(name, nameLen, file, sizeof file);
    const uint8_t* opts = bufGetString(req, 3);
    t.xferType = opts && bufParamLen(req, 3) > MCS_XFER_MODEBYTE ? opts[MCS_XFER_MODEBYTE] : ' ';
    int err = XFER_EBADNAME;
    t.xferFile = fileLen > 0 ? xferOpenHostFile(nullptr, file, write, &t.xferOut, &err) : nullptr;
    if (!t.xferFile) {
        if (fileLen <= 0) logPrintf("#mcsXfer: refused the host's file name\n");
        t.xferActive = 0;
        showFailure(t, write ? "Cannot receive" : "Cannot send", fileLen > 0 ? file : "(bad name)", err);
        return status(a, reply, func, ST_FAIL);
    }
    // An operator transfer that ran lost its file with the slot.
    t.xferMode = 0;
    t.xferActive = 1;
    std::snprintf(t.xfer.pcName, sizeof t.xfer.pcName, "%s", file);
    t.recCount = 0;
    t.xfer.written = t.xfer.bytesRead = 0;
    struct stat st {};
    t.xfer.fileSize = !write && fstat(fileno(t.xferFile), &st) == 0 ? st.st_size : 0;
    showProgress(t, write);
    logPrintf("mcsXfer: %s '%s' mode '%c'\n", write ? "receiving" : "sending", file, t.xferType);
    return status(a, reply, func, ST_OK);
}

// "D": the clean end; a received file gets its name only now.
int closeOp(McsAreas& a, McsTerminal& t, std::span<uint8_t> reply, int func) {
    const bool wrote = t.xferOut.dir >= 0 && t.xferFile;
    const int how = utsXferEndFile(t, true, "");
    endTransfer(t);
    return status(a, reply, func, wrote && how != XFER_KEPT ? ST_FAIL : ST_OK);
}

// The bytes of a piece, written. 0, or the reason they could not be.
int writeBytes(McsFormsState& fs, const uint8_t* bytes, int n) {
    if (const int room = xferRoomFor(fs.xferOut, n)) return room;
    if (std::fwrite(bytes, 1, (size_t)n, fs.xferFile) != (size_t)n || std::fflush(fs.xferFile) != 0)
        return errno ? errno : EIO;
    return 0;
}

// Writes a piece of host data: binary as it came, text cut into lines
// ending in CR LF. 0, or the reason it could not.
int writePiece(McsFormsState& fs, uint8_t kind, const uint8_t* data, int n) {
    if (!textMode(fs)) return writeBytes(fs, data, n);
    static std::array<uint8_t, PIECE_OUT_MAX> out;
    const Map map = incomingMap();
    int k = 0;
    // Trailing blanks end a record; a piece the next one continues
    // keeps them, they are inside the record.
    if (trimMode(fs) && kind != REC_MORE)
        while (n > 0 && data[n - 1] == ' ') --n;
    for (int i = 0; i < n; ++i) {
        if (data[i] == '\n') {
            out[(size_t)k++] = '\r';
            out[(size_t)k++] = '\n';
        } else {
            out[(size_t)k++] = map[textByte(data[i])];
        }
    }
    if (kind != REC_MORE && (n == 0 || data[n - 1] != '\n')) {
        out[(size_t)k++] = '\r';
        out[(size_t)k++] = '\n';
    }
    return writeBytes(fs, out.data(), k);
}

int pieceOp(McsAreas& a, McsTerminal& t, Buf req, std::span<uint8_t> reply) {
    if (!t.xferFile) {
        logPrintf("#mcsXferH2P: piece without an open file\n");
        return status(a, reply, dFzenh2p, ST_FAIL);
    }
    const uint8_t* skip = bufGetString(req, 4);
    if (skip && bufParamLen(req, 4) > 2 && skip[2] == 'M') return status(a, reply, dFzenh2p, ST_OK);
    const int kind = bufGetChar(req, 2);
    const uint8_t* data = bufGetString(req, 5);
    const int n = data ? std::max(bufParamLen(req, 5), 0) : 0;
    if (const int err = writePiece(t, (uint8_t)kind, data, n)) {
        // The host must know its data did not land (a full disk), and the
        // half file goes.
        logPrintf("#mcsXferH2P: write of %d bytes failed (%d)\n", n, err);
        utsXferEndFile(t, false, xferReason(err, nullptr));
        t.xferActive = 0;
        return status(a, reply, dFzenh2p, ST_FAIL);
    }
    if (kind != REC_MORE) ++t.recCount;
    t.xfer.written += n;
    showProgress(t, true);
    return status(a, reply, dFzenh2p, ST_OK);
}

// One line (or the part of it that fits max bytes) of a text file. Sets
// *mark to REC_END when the line ended (line feed, end of file, Ctrl-Z),
// REC_MORE when it filled the buffer. The count read; -1 at the end of the
// file with nothing read.
int readLine(McsFormsState& fs, uint8_t* buf, int max, uint8_t* mark) {
    int n = 0;
    *mark = REC_MORE;
    while (n < max) {
        int c = std::fgetc(fs.xferFile);
        if (c == EOF || c == CTRL_Z) {
            fs.xferEof = 1;
            *mark = REC_END;
            return n > 0 ? n : -1;
        }
        if (c == '\r') {
            // CR LF ends the line even where the CR fills the buffer.
            const int next = std::fgetc(fs.xferFile);
            if (next == '\n') c = '\n';
            else if (next != EOF) std::ungetc(next, fs.xferFile);
        }
        if (c == '\n') {
            *mark = REC_END;
            return n;
        }
        buf[n++] = (uint8_t)c;
    }
    return n;
}

int getOp(McsAreas& a, McsTerminal& t, Buf req, std::span<uint8_t> reply) {
    static std::array<uint8_t, MSR_REPLY_SIZE> data;
    const bool text = textMode(t);
    const int32_t max = bufGetInt(req, 4);
    // The reply must hold the piece with its header and three parameters.
    const int room = (int)std::min<size_t>(reply.size(), data.size()) - ZENBUF_HEADER_SIZE - 3 * 4 - 2 - 2;
    if (!t.xferFile || max <= 0) {
        logPrintf("#mcsXferP2H: no piece of %d bytes (%s)\n", max, t.xferFile ? "nothing asked" : "no file open");
        return piece(a, reply, dFzenp2h, ST_FAIL, REC_END, nullptr, 0);
    }
    // More than a reply holds gets the largest piece that fits.
    const int want = (int)std::min<int64_t>(text ? (int64_t)max + 2 : max, room);
    const uint8_t endMark = text ? REC_END : REC_MORE;
    if (t.xferEof) return piece(a, reply, dFzenp2h, ST_EOF, endMark, nullptr, 0);
    if (!text) {
        const int n = (int)std::fread(data.data(), 1, (size_t)want, t.xferFile);
        if (n <= 0) {
            t.xferEof = 1;
            return piece(a, reply, dFzenp2h, ST_EOF, REC_MORE, nullptr, 0);
        }
        ++t.recCount;
        t.xfer.bytesRead += n;
        showProgress(t, false);
        return piece(a, reply, dFzenp2h, ST_OK, REC_MORE, data.data(), n);
    }
    const Map map = outgoingMap();
    uint8_t mark = REC_END;
    int n = readLine(t, data.data(), want, &mark);
    if (n < 0) return piece(a, reply, dFzenp2h, ST_EOF, REC_END, nullptr, 0);
    if (trimMode(t) && mark == REC_END)
        while (n > 0 && data[(size_t)n - 1] == ' ') --n;
    for (int i = 0; i < n; ++i) data[(size_t)i] = map[textByte(data[(size_t)i])];
    if (mark == REC_END) ++t.recCount;
    t.xfer.bytesRead = std::ftell(t.xferFile);
    showProgress(t, false);
    return piece(a, reply, dFzenp2h, ST_OK, mark, data.data(), n);
}

}  // namespace

int mcsXferFileName(const uint8_t* name, int length, char* out, int size) {
    auto at = [&](int i) -> uint8_t { return name && i < length ? name[i] : ' '; };
    // A control byte would cut the name short into another one.
    for (int i = 1; i < MCS_XFER_HOSTNAME; ++i)
        if (at(i) < ' ' || at(i) == 0x7F) {
            if (size > 0) out[0] = 0;
            return 0;
        }
    std::array<char, MCS_XFER_HOSTNAME + 2> path{};
    int n = 0;
    for (int i = 1; i <= 8 && at(i) > ' '; ++i) path[(size_t)n++] = (char)at(i);
    const int base = n;
    path[(size_t)n++] = '.';
    for (int i = 9; i <= 11 && at(i) > ' '; ++i) path[(size_t)n++] = (char)at(i);
    std::snprintf(out, (size_t)size, "%.*s", n, path.data());
    return base > 0 ? std::min(n, size - 1) : 0;
}

void mcsXferCloseFile(McsFormsState& fs) { closeFile(fs); }

int mcsXferH2P(McsAreas& a, McsTerminal& t, Buf req, std::span<uint8_t> reply) {
    switch (bufGetChar(req, 1)) {
    case 'O': return openOp(a, t, req, reply, dFzenh2p);
    case 'P': return pieceOp(a, t, req, reply);
    case 'F': return status(a, reply, dFzenh2p, ST_OK);
    case 'D': return closeOp(a, t, reply, dFzenh2p);
    }
    return done(reply, start(a, reply, dFzenh2p));
}

int mcsXferP2H(McsAreas& a, McsTerminal& t, Buf req, std::span<uint8_t> reply) {
    switch (bufGetChar(req, 1)) {
    case 'O': return openOp(a, t, req, reply, dFzenp2h);
    case 'G': return getOp(a, t, req, reply);
    case 'D': return closeOp(a, t, reply, dFzenp2h);
    }
    return done(reply, start(a, reply, dFzenp2h));
}
