#include "term/utsxfer.h"

#include "common/log.h"
#include "common/xferfile.h"
#include "plat/folders.h"
#include "plat/plat.h"
#include "term/uts.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint8_t ETX = 0x03;
constexpr int OUT_CHUNK = 16384;           // a block's bytes, written at once
constexpr uint32_t PROGRESS_MS = 200;       // the progress text at most this often
using Map = std::array<uint8_t, 256>;

void show(McsFormsState& fs, const char* text, int bell) { utsOps().xferShow(fs, text, bell); }

// Whether the progress text is due: the first one, then one each
// PROGRESS_MS (a status line redrawn for every block costs more than the
// block).
bool progressDue(McsXferState& x) {
    const uint32_t now = platTickCount();
    if (x.shownAt != 0 && now - x.shownAt < PROGRESS_MS) return false;
    x.shownAt = now ? now : 1;
    return true;
}
void receiveProgress(McsFormsState& fs) {
    char text[64];
    std::snprintf(text, sizeof text, "%ld lines transferred", (long)fs.recCount);
    show(fs, text, 0);
}

// Text received goes through the host-to-workstation map, text sent
// through its inverse.
Map incomingMap() {
    Map in{};
    for (int i = 0; i < 256; ++i) in[(size_t)i] = (uint8_t)utsOps().langMap(i);
    return in;
}
Map outgoingMap() {
    const Map in = incomingMap();
    Map out{};
    for (int i = 0; i < 256; ++i) out[(size_t)i] = (uint8_t)i;
    for (int i = 0; i < 256; ++i)
        if (in[(size_t)i] != i) out[in[(size_t)i]] = (uint8_t)i;
    return out;
}

bool special(uint8_t c) { return c < 0x20 || c > 0x7F; }

// Three bytes as four characters of six bits each, + 0x20.
uint8_t* encodeGroup6(uint8_t* o, uint8_t a, uint8_t b, uint8_t c) {
    o[0] = (uint8_t)((a >> 2) + 0x20);
    o[1] = (uint8_t)((((a << 4) & 0x3F) | (b >> 4)) + 0x20);
    o[2] = (uint8_t)((((b << 2) & 0x3F) | (c >> 6)) + 0x20);
    o[3] = (uint8_t)((c & 0x3F) + 0x20);
    return o + 4;
}
int hexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool startsWith(const uint8_t* p, int n, const char* tag) {
    return n >= UTS_XFER_TAG_LEN && std::memcmp(p, tag, UTS_XFER_TAG_LEN) == 0;
}

void closeFile(McsFormsState& fs) { utsXferEndFile(fs, false, "Transfer cut off:"); }

// The page's file. A page the host showed, painted or left names a plain
// file of the transfer folder and nothing else; a directory the host set
// (and the operator kept) is taken only inside the transfer folder; what
// the operator typed on a page of his own is his: absolute, or relative to
// the transfer folder.
std::FILE* openPcFile(McsFormsState& fs, bool write, int* err) {
    const char* path = fs.xfer.pcName;
    XferWriting* w = &fs.xferOut;
    if (fs.xfer.pageByHost) return xferOpenHostFile(nullptr, path, write, w, err);
    if (fs.xfer.dirFromHost) {
        char sub[MCS_XFER_PCNAME_MAX + 1];
        std::snprintf(sub, sizeof sub, "%s", path);
        char* slash = std::strrchr(sub, '/');
        if (!slash) return xferOpenHostFile(nullptr, path, write, w, err);
        *slash = 0;
        return xferOpenHostFile(sub, slash + 1, write, w, err);
    }
    return xferOpenPath(path, write, w, err);
}

// ---- receiving ----

// Writes a block's bytes with one system call where the system takes them
// (stdio cuts a write at its buffer size).
bool writeAll(std::FILE* f, const uint8_t* p, int n) {
    if (std::fflush(f) != 0) return false;
    const int fd = fileno(f);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, (size_t)n);
        if (w < 0 && errno == EINTR) continue;
        if (w == 0) errno = EIO;
        if (w <= 0) return false;
        p += w, n -= (int)w;
    }
    return true;
}

// What goes into the received file. Text passes the host-to-workstation map
// once decoded; a binary file's bytes are written as they were sent (the
// maps are many-to-one, what they change cannot be undone).
struct Out {
    McsFormsState& fs;
    Map map;
    uint8_t buf[OUT_CHUNK];
    int n = 0;
    bool failed = false;
    explicit Out(McsFormsState& f) : fs(f), map(incomingMap()) {}
    bool flush() {
        if (n > 0 && !failed && fs.xferFile) {
            int err = xferRoomFor(fs.xferOut, n);
            if (err == 0 && !writeAll(fs.xferFile, buf, n)) err = errno ? errno : EIO;
            if (err != 0) {
                logPrintf("ERR: %d write to fn %d for %d bytes\n", err, fileno(fs.xferFile), n);
                utsXferReportError(fs, err);
                failed = true;
            }
        }
        n = 0;
        return !failed;
    }
    // Bytes of the file: mapped unless the file is binary.
    void put(const uint8_t* p, int k) {
        const bool text = fs.xferType != 'B';
        while (k > 0 && !failed) {
            if (n == OUT_CHUNK) flush();
            const int m = std::min(k, OUT_CHUNK - n);
            if (text) {
                for (int i = 0; i < m; ++i) buf[n + i] = map[p[i]];
            } else {
                std::memcpy(buf + n, p, (size_t)m);
            }
            n += m, p += m, k -= m;
        }
    }
    // A record's end: the line feed the PC file keeps.
    void putEnd() {
        if (n == OUT_CHUNK) flush();
        buf[n++] = '\n';
    }
};

// A binary record: decoded, cut to what the header's size leaves.
void binaryRecord(McsXferState& x, Out& out) {
    uint8_t bytes[MCS_XFER_RECORD];
    int k = utsXferDecode6(x.line, x.lineLen, bytes);
    k = (int)std::min<int64_t>(k, std::max<int64_t>(x.expectSize - x.written, 0));
    out.put(bytes, k);
    x.written += k;
    x.lineLen = 0;
}

// The first line says what follows.
void firstLine(McsFormsState& fs, Out& out, bool ended) {
    McsXferState& x = fs.xfer;
    x.headerDone = 1;
    if (startsWith(x.line, x.lineLen, UTS_XFER_BINHDR)) {
        char text[MCS_XFER_FIRSTLINE + 1];
        std::snprintf(text, sizeof text, "%.*s", x.lineLen, (const char*)x.line);
        unsigned mode = 0;
        long long size = -1;
        const int got = x.lineLen > 19 ? std::sscanf(text + 19, "%o %lld", &mode, &size) : 0;
        fs.xferType = 'B';
        x.lineLen = 0;
        if (got != 2 || size < 0) {
            // Without a size every record would be cut to nothing.
            logPrintf("#utsXfer: binary header without a size: '%s'\n", text);
            utsXferReportError(fs, EBADMSG);
            out.failed = true;
            return;
        }
        x.fileMode = mode;
        x.expectSize = size;
        logPrintf("Binary image file   Mode %5.5o Size %lld\n", mode, size);
    } else if (startsWith(x.line, x.lineLen, UTS_XFER_CMPHDR)) {
        fs.xferType = 'S';
        logPrintf("PCXFER Source compressed\n");
    } else {
        fs.xferType = 'A';
        logPrintf("ASCII file transfer\n");
        out.put(x.line, x.lineLen);
        if (ended) out.putEnd();
    }
    x.lineLen = 0;
    x.decState = 0;
}

// The diverted bytes of one block, a record ending in a line feed. Records
// are decoded before any byte is mapped.
void receive(McsFormsState& fs, Out& out, const uint8_t* p, int length) {
    McsXferState& x = fs.xfer;
    int i = 0;
    while (i < length && !out.failed) {
        if (!x.headerDone) {
            const uint8_t c = p[i];
            if (c != '\n' && x.lineLen < MCS_XFER_FIRSTLINE) {
                x.line[x.lineLen++] = c;
                ++i;
                continue;
            }
            firstLine(fs, out, c == '\n');
            if (c == '\n') ++i;     // else the byte that did not fit is data
            continue;
        }
        const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(p + i, '\n', (size_t)(length - i)));
        const int end = nl ? (int)(nl - p) : length;    // the record's end in this block
        switch (fs.xferType) {
        case 'B': {
            const int k = std::min(end - i, MCS_XFER_RECORD - x.lineLen);
            if (k > 0) {
                std::memcpy(x.line + x.lineLen, p + i, (size_t)k);
                x.lineLen = (int16_t)(x.lineLen + k);
            }
            if (nl) binaryRecord(x, out);
            break;
        }
        case 'S': {
            uint8_t bytes[UTS_XFER_DECODE_MAX];
            for (int j = i; j < end; ++j) out.put(bytes, utsXferDecode(x, p[j], bytes));
            if (nl) {
                x.decState = 0;
                out.putEnd();
            }
            break;
        }
        default:
            out.put(p + i, end - i);
            if (nl) out.putEnd();
        }
        i = nl ? end + 1 : length;
    }
}

// ---- sending ----

// The longest line of a text file (LF-ended, a CR before the LF not
// counted); the file is rewound.
int longestLine(std::FILE* f) {
    int longest = 0, n = 0, c = 0, prev = 0;
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n') {
            longest = std::max(longest, n - (prev == '\r' ? 1 : 0));
            n = 0;
        } else {
            ++n;
        }
        prev = c;
    }
    std::rewind(f);
    return std::max(longest, n);
}

// One record of the file into rec (without its terminator). The length,
// or -1 at the end of the file.
int nextRecord(McsFormsState& fs, const Map& map, uint8_t* rec, int cap) {
    McsXferState& x = fs.xfer;
    if (!x.headerDone) {
        x.headerDone = 1;
        if (fs.xferType == 'B' || !x.plain) {
            char head[UTS_XFER_HEADER_LEN + 32];
            if (fs.xferType == 'B')
                std::snprintf(head, sizeof head, "%s 1.0   U %5.5o %lld", UTS_XFER_BINHDR, (unsigned)(x.fileMode & 0x7FFF),
                              (long long)x.fileSize);
            else
                std::snprintf(head, sizeof head, "%s", UTS_XFER_CMPHDR);
            const int n = std::min<int>((int)std::strlen(head), cap);
            std::memcpy(rec, head, (size_t)n);
            const int len = std::max(n, std::min(UTS_XFER_HEADER_LEN, cap));
            std::memset(rec + n, ' ', (size_t)(len - n));
            return len;
        }
    }
    if (fs.xferType == 'B') {
        uint8_t chunk[MCS_XFER_CHUNK];
        const int n = (int)std::fread(chunk, 1, sizeof chunk, fs.xferFile);
        if (n <= 0) return -1;
        x.bytesRead += n;
        ++fs.recCount;
        return utsXferEncode6(chunk, n, rec);
    }
    // Room for a whole line and the CR of a CR LF end; a longer line (the
    // file changed after it was opened) goes on in the next record.
    uint8_t line[UTS_XFER_LINE_MAX + 1];
    int n = 0;
    int c = 0;
    while (n < (int)sizeof line && (c = std::fgetc(fs.xferFile)) != EOF) {
        ++x.bytesRead;
        if (c == '\n') break;
        line[n++] = map[(uint8_t)c];
    }
    if (n == (int)sizeof line) {
        const int next = std::fgetc(fs.xferFile);
        if (next == '\n') c = next, ++x.bytesRead;
        else if (next != EOF) std::ungetc(next, fs.xferFile);
    }
    if (n == 0 && c == EOF) return -1;
    // A PC text line may end in CR LF.
    if (c == '\n' && n > 0 && line[n - 1] == '\r') --n;
    ++fs.recCount;
    if (x.plain) {
        n = std::min(n, cap);
        std::memcpy(rec, line, (size_t)n);
        return n;
    }
    static std::array<uint8_t, UTS_XFER_PREPARED_MAX> prepared;
    const int p = utsXferPrepare(line, n, x.tabWidth, prepared.data(), (int)prepared.size());
    const int e = utsXferEncode(prepared.data(), p, rec, cap);
    if (e >= 0 && e < p) x.bytesSaved += p - e;
    return e;
}

void sendProgress(McsFormsState& fs) {
    McsXferState& x = fs.xfer;
    if (!progressDue(x)) return;
    const int pct = x.fileSize > 0 ? (int)std::min<int64_t>(x.bytesRead * 100 / x.fileSize, 100) : 100;
    char text[64];
    std::snprintf(text, sizeof text, "%d lines, %d%%", fs.recCount, pct);
    show(fs, text, 0);
    logPrintf("%d lines transferred to host\n", fs.recCount);
}

}  // namespace

// ---- the encodings ----

int utsXferPrepare(const uint8_t* line, int length, int tabWidth, uint8_t* out, int capacity) {
    const int w = std::max(tabWidth, 1);
    int col = 1, k = 0;
    for (int i = 0; i < length; ++i) {
        uint8_t c = line[i];
        if (c == '\t') {
            const int stop = (col + w) / w * w;
            for (; col <= stop; ++col)
                if (k < capacity) out[k++] = ' ';
            continue;
        }
        if (c < 0x20 || c == UTS_XFER_DEL) c = UTS_XFER_GS;
        if (k < capacity) out[k++] = c;
        ++col;
    }
    return k;
}

int utsXferEncode(const uint8_t* in, int length, uint8_t* out, int capacity) {
    static constexpr char kHex[] = "0123456789abcdef";
    int k = 0;
    bool full = false;
    auto put = [&](uint8_t b) {
        if (k < capacity)
            out[k++] = b;
        else
            full = true;
    };
    auto runAt = [&](int i) {
        int r = 1;
        while (i + r < length && in[i + r] == in[i] && r < UTS_XFER_RUN_MAX) ++r;
        return r;
    };
    int i = 0;
    while (i < length) {
        const int run = runAt(i);
        if (run >= UTS_XFER_RUN_MIN) {
            put(UTS_XFER_DEL);
            put((uint8_t)(run + 31));
            put(in[i]);
            i += run;
        } else if (special(in[i])) {
            put(UTS_XFER_FS);
            for (; i < length && special(in[i]) && runAt(i) < UTS_XFER_RUN_MIN; ++i) {
                put((uint8_t)kHex[in[i] >> 4]);
                put((uint8_t)kHex[in[i] & 15]);
            }
            put(UTS_XFER_GS);
        } else {
            put(in[i++]);
        }
    }
    return full ? -1 : k;
}

int utsXferDecode(McsXferState& x, uint8_t c, uint8_t* out) {
    enum : uint8_t { PLAIN, COUNT, RUNCHAR, HEXHIGH, HEXLOW };
    switch (x.decState) {
    case COUNT:
        x.decCount = c;
        x.decState = RUNCHAR;
        return 0;
    case RUNCHAR: {
        const int n = std::clamp(x.decCount - 31, 0, UTS_XFER_DECODE_MAX);
        std::memset(out, c, (size_t)n);
        x.decState = PLAIN;
        return n;
    }
    case HEXHIGH:
    case HEXLOW: {
        const int v = hexValue(c);
        if (c == UTS_XFER_GS || v < 0) {
            x.decState = PLAIN;
            if (c == UTS_XFER_GS) return 0;
            break;
        }
        if (x.decState == HEXHIGH) {
            x.hexHigh = (uint8_t)v;
            x.decState = HEXLOW;
            return 0;
        }
        out[0] = (uint8_t)(x.hexHigh << 4 | v);
        x.decState = HEXHIGH;
        return 1;
    }
    default: break;
    }
    if (c == UTS_XFER_DEL) {
        x.decState = COUNT;
        return 0;
    }
    if (c == UTS_XFER_FS) {
        x.decState = HEXHIGH;
        return 0;
    }
    out[0] = c;
    return 1;
}

int utsXferEncode6(const uint8_t* chunk, int length, uint8_t record[MCS_XFER_RECORD]) {
    const int n = std::clamp(length, 0, MCS_XFER_CHUNK);
    uint8_t* o = record;
    int g = 0;
    for (; g + 3 <= n; g += 3) o = encodeGroup6(o, chunk[g], chunk[g + 1], chunk[g + 2]);
    // The last group padded with zero bytes.
    if (g < n) o = encodeGroup6(o, chunk[g], g + 1 < n ? chunk[g + 1] : 0, 0);
    return (int)(o - record);
}

int utsXferDecode6(const uint8_t* record, int length, uint8_t* out) {
    const int n = std::clamp(length, 0, MCS_XFER_RECORD);
    auto sixBits = [record](int i) { return (uint8_t)((record[i] - 0x20) & 0x3F); };
    int k = 0, g = 0;
    for (; g + 4 <= n; g += 4) {
        const uint8_t a = sixBits(g), b = sixBits(g + 1), c = sixBits(g + 2), d = sixBits(g + 3);
        out[k++] = (uint8_t)(a << 2 | b >> 4);
        out[k++] = (uint8_t)(b << 4 | c >> 2);
        out[k++] = (uint8_t)(c << 6 | d);
    }
    // A short last group gives the bytes its characters complete.
    const int have = n - g;
    if (have >= 2) {
        const uint8_t a = sixBits(g), b = sixBits(g + 1), c = have > 2 ? sixBits(g + 2) : 0;
        out[k++] = (uint8_t)(a << 2 | b >> 4);
        if (have > 2) out[k++] = (uint8_t)(b << 4 | c >> 2);
    }
    return k;
}

// ---- the transfer ----

int utsXferPcName(const McsXferState& x, const McsXferSide& side, char* out, int size) {
    char name[8 + 1 + 3 + 1];
    int n = 0;
    for (int i = 0; i < 8 && side.name[i] > ' '; ++i) name[n++] = side.name[i];
    if (n == 0) return -1;
    if (side.ext[0] > ' ') {
        name[n++] = '.';
        for (int i = 0; i < 3 && side.ext[i] > ' '; ++i) name[n++] = side.ext[i];
    }
    name[n] = 0;
    char dir[MCS_XFER_DIR_LEN + 1];
    int d = 0;
    for (int i = 0; i < MCS_XFER_DIR_LEN && x.dir[i] > ' '; ++i) dir[d++] = x.dir[i] == '\\' ? '/' : x.dir[i];
    dir[d] = 0;
    const char* dirPart = dir;
    const char dirDrive = d >= 2 && dir[1] == ':' ? dir[0] : 0;
    // A drive means nothing here: its folders are taken inside the transfer
    // folder.
    if (dirDrive) {
        dirPart += 2;
        while (*dirPart == '/') ++dirPart;
    }
    const char nameDrive = side.drive > ' ' ? side.drive : 0;
    // A name on another drive than the directory's stands alone.
    const bool alone = !*dirPart || (nameDrive && dirDrive && ((nameDrive ^ dirDrive) & ~0x20));
    const size_t dl = std::strlen(dirPart);
    std::snprintf(out, (size_t)size, "%s%s%s", alone ? "" : dirPart, alone || (dl > 0 && dirPart[dl - 1] == '/') ? "" : "/",
                  name);
    return 0;
}

void utsXferReportError(McsFormsState& fs, int err) {
    char digit = '4';
    const char* text = xferReason(err, &digit);
    fs.xferMode = (uint8_t)digit;
    fs.xfer.moreBlocks = 0;
    // What was written is not the file: it goes (or stays as .partial).
    if (fs.xferOut.dir >= 0)
        utsXferEndFile(fs, false, text);
    else
        show(fs, text, 1);
}

int utsXferEndFile(McsFormsState& fs, bool clean, const char* why) {
    const bool writing = fs.xferOut.dir >= 0;
    char name[XFER_PATH_MAX];
    std::snprintf(name, sizeof name, "%s", fs.xferOut.name);
    int err = 0;
    const int how = xferFinish(fs.xferFile, &fs.xferOut, clean, &err);
    fs.xferFile = nullptr;
    fs.xferEof = 0;
    if (!writing || (clean && how == XFER_KEPT)) return how;
    if (clean) why = xferReason(err, nullptr);    // it could not get its name
    char text[2 * XFER_PATH_MAX + 64];
    if (how == XFER_PARTIAL)
        std::snprintf(text, sizeof text, "%s %s kept as %s.partial", why, name, name);
    else
        std::snprintf(text, sizeof text, "%s %s removed", why, name);
    show(fs, text, 1);
    return how;
}

int mcsXferOpen(McsFormsState& fs) {
    McsXferState& x = fs.xfer;
    closeFile(fs);
    fs.recCount = 0;
    fs.xferActive = 0;
    int err = 0;
    fs.xferFile = openPcFile(fs, false, &err);
    if (!fs.xferFile) {
        logPrintf("Bad file transfer to host '%s'\n", x.pcName);
        show(fs, "Bad Xfer filename", 1);
        fs.xferMode = 0;
        return -1;
    }
    logPrintf("mcsXferOpen: opened %s for read...\n", x.pcName);
    struct stat st {};
    fstat(fileno(fs.xferFile), &st);
    x.fileSize = st.st_size;
    x.fileMode = st.st_mode;
    fs.xferType = x.forceBinary ? 'B' : 'S';
    const Map map = outgoingMap();
    uint8_t head[UTS_XFER_SNIFF];
    const int n = (int)std::fread(head, 1, sizeof head, fs.xferFile);
    for (int i = 0; i < n; ++i) {
        const uint8_t c = map[head[i]];
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || c >= 0x80) fs.xferType = 'B';
    }
    x.plain = fs.xferType == 'S' && (startsWith(head, n, UTS_XFER_CPXHDR) || startsWith(head, n, UTS_XFER_CMPHDR));
    std::rewind(fs.xferFile);
    // A text line is one record: a longer one would reach the host as two
    // lines. Refused before anything is sent.
    if (fs.xferType == 'S' && longestLine(fs.xferFile) > UTS_XFER_LINE_MAX) {
        logPrintf("Bad file transfer to host '%s': a line is longer than %d bytes\n", x.pcName, UTS_XFER_LINE_MAX);
        show(fs, "Line over 512 bytes: send binary (option B)", 1);
        closeFile(fs);
        fs.xferMode = 0;
        return -1;
    }
    logPrintf("File transfer to host '%s' Bksz=%d\n", x.pcName, x.blockSize);
    x.blockSize = std::max<int16_t>(x.blockSize, MCS_XFER_BLOCK_MIN);
    x.headerDone = 0;
    x.bytesRead = x.bytesSent = x.bytesSaved = 0;
    x.shownAt = 0;
    fs.xferClosed = 0;
    fs.xferMode = 'X';
    fs.xferActive = 1;
    return 0;
}

int utsXferStartReceive(McsFormsState& fs) {
    McsXferState& x = fs.xfer;
    closeFile(fs);
    fs.xferActive = 0;
    fs.recCount = 0;
    int err = 0;
    fs.xferFile = openPcFile(fs, true, &err);
    if (!fs.xferFile) {
        // The transfer runs in error: the host's data is not painted, and
        // each of its blocks is answered "NAK3" until its last.
        utsXferReportError(fs, err);
        fs.xferMode = '3';
        fs.xferClosed = 0;
        fs.xferActive = 1;
        return -1;
    }
    logPrintf("File transfer from host '%s'\n", x.pcName);
    x.headerDone = 0;
    x.lineLen = 0;
    x.decState = 0;
    x.runLeft = 0;
    x.written = x.expectSize = 0;
    x.shownAt = 0;
    fs.xferType = 'S';
    fs.xferClosed = 0;
    fs.xferMode = 'R';
    fs.xferActive = 1;
    return 0;
}

void utsXferEndSend(McsFormsState& fs) {
    McsXferState& x = fs.xfer;
    closeFile(fs);
    fs.xferActive = 0;
    fs.xferClosed = 0;
    fs.xferMode = 0;
    x.recv.flag = x.send.flag = ' ';
    const int64_t total = x.bytesSent + x.bytesSaved;
    const int ratio = total > 0 ? (int)(x.bytesSaved * 100 / total) : 0;
    char text[64];
    if (ratio > 0)
        std::snprintf(text, sizeof text, "%d lines Compress %d%%", fs.recCount, ratio);
    else
        std::snprintf(text, sizeof text, "%d lines transfered", fs.recCount);
    show(fs, text, 0);
}

int utsXferWrite(McsFormsState& fs, const uint8_t* bytes, int length) {
    if (fs.xferMode >= '1' && fs.xferMode <= '4') return -1;   // reported when it happened
    if (!fs.xferFile || fs.xferMode != 'R') {
        utsXferReportError(fs, EBADF);
        return -1;
    }
    Out out{fs};
    const int records = fs.recCount;
    receive(fs, out, bytes, length);
    if (!out.flush()) return -1;
    if (fs.recCount != records && progressDue(fs.xfer)) receiveProgress(fs);
    return length;
}

void utsXferClose(McsFormsState& fs) {
    if (fs.xferMode == 'X' || fs.xferMode == 'P') {
        utsXferEndSend(fs);
        return;
    }
    if (fs.xferFile && fs.xferMode == 'R') {
        Out out{fs};
        McsXferState& x = fs.xfer;
        if (!x.headerDone && x.lineLen > 0) firstLine(fs, out, false);
        if (fs.xferType == 'B' && x.lineLen > 0) binaryRecord(x, out);
        out.flush();
        logPrintf("#XferClose compression type (%x) (%c)\n", fs.xferType, fs.xferType);
        // A failure at the end is the host's to hear: "NAK" and the digit.
        if (out.failed) return;
        receiveProgress(fs);
        utsXferEndFile(fs, true, "");
        fs.xferClosed = 1;
    }
    closeFile(fs);
    fs.xferActive = 0;
    fs.xferMode = 0;
    // Showing and leaving the page again starts nothing by itself.
    fs.xfer.recv.flag = fs.xfer.send.flag = ' ';
}

int utsXferPage(McsFormsState& fs) { return utsOps().xferPage(fs, 0); }
int utsXferPageFromHost(McsFormsState& fs) { return utsOps().xferPage(fs, 1); }

int utsXferNextRecord(McsFormsState& fs, uint8_t* buf, int capacity) {
    McsXferState& x = fs.xfer;
    if (!fs.xferFile || capacity <= 0) return -1;
    const Map map = outgoingMap();
    const int end = MCS_XFER_HOSTFILE_LEN + 1;   // the name and ETX at the end of the file
    const int limit = std::min<int>(x.blockSize - UTS_XFER_RESERVE, capacity - end);
    int n = 0;
    bool eof = false;
    static std::array<uint8_t, UTS_XFER_PREPARED_MAX * 2 + 2> rec;
    while (n < limit) {
        // The bytes read so far are the file's position (no seek to ask it).
        const int64_t readBefore = x.bytesRead;
        const int32_t countBefore = fs.recCount;
        const uint8_t headerBefore = x.headerDone;
        const int k = nextRecord(fs, map, rec.data(), (int)rec.size());
        if (k == -1 && std::feof(fs.xferFile)) {
            eof = true;
            break;
        }
        if (k < 0 || n + k + 1 > capacity - end) {
            // Does not fit this block: read again for the next one.
            std::fseek(fs.xferFile, (long)readBefore, SEEK_SET);
            x.bytesRead = readBefore;
            fs.recCount = countBefore;
            x.headerDone = headerBefore;
            if (n == 0) {
                logPrintf("#utsXferNextRecord: a record of %d bytes does not fit %d\n", k, capacity);
                eof = true;
            }
            break;
        }
        std::memcpy(buf + n, rec.data(), (size_t)k);
        n += k;
        buf[n++] = fs.recTerm;
    }
    x.bytesSent += n;
    sendProgress(fs);
    if (eof) {
        logPrintf(fs.xferType == 'B' ? "EOF reached!!! (errno %d)\n" : "EOF detected (errno %d)\n", errno);
        fs.xferClosed = 1;
        for (int i = 0; i < MCS_XFER_HOSTFILE_LEN; ++i) buf[n++] = x.hostFile[i] ? (uint8_t)x.hostFile[i] : ' ';
        buf[n++] = ETX;
        utsXferEndSend(fs);
    }
    return n;
}

void utsXferRetry(McsFormsState& fs) {
    // The error holds while the host's blocks say more follow (DC4, ETB);
    // after its last one the screen is the host's again.
    if (fs.xfer.moreBlocks) {
        logPrintf("#utsXferRetry: error %c holds, more blocks follow\n", fs.xferMode);
        return;
    }
    logPrintf("#utsXferRetry: transfer ended after error %c\n", fs.xferMode);
    closeFile(fs);
    fs.xferActive = 0;
    fs.xferMode = 0;
    fs.xfer.recv.flag = fs.xfer.send.flag = ' ';
}

bool utsXferRunning(const McsFormsState& fs) { return fs.xferFile != nullptr; }

int utsXferCancel(McsFormsState& fs) {
    if (!utsXferRunning(fs)) return -1;
    logPrintf("utsXferCancel: '%s' cancelled by the operator\n", fs.xfer.pcName);
    const uint8_t mode = fs.xferMode;
    const bool byOperator = mode == 'R' || mode == 'X' || mode == 'P';
    const bool writing = fs.xferOut.dir >= 0;
    utsXferEndFile(fs, false, "Transfer cancelled");
    fs.xfer.moreBlocks = 0;
    fs.xfer.recv.flag = fs.xfer.send.flag = ' ';
    fs.xferActive = byOperator ? 1 : 0;
    fs.xferMode = byOperator ? '4' : 0;
    fs.xferClosed = 0;
    fs.xferEof = 0;
    if (!writing) show(fs, "Transfer cancelled", 0);
    return 0;
}
