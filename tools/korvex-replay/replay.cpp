// The replay session: the real screen, session table, host descriptor and
// interpreter on the headless platform, with the host side of the
// connection held by this unit (one end of a socket pair).
#include "replay.h"

#include "session/child.h"
#include "core/cuscr.h"
#include "mcs/mcsfmt.h"
#include "mcs/mcsform.h"
#include "mcs/msr.h"
#include "net/com.h"
#include "net/korvex.h"
#include "plat/headless/headless.h"
#include "term/unix.h"
#include "common/profile.h"
#include "term/uts.h"
#include "ui/uishell.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The one replay session's state, shared by every function here; open means a session was opened
// and must be closed, and hostFd is the host end of the socket pair.
struct Replay {
    bool open = false;
    int slot = 0;
    int chunk = 0;
    int hostFd = -1;            // our end: we are the host
    std::string cfgPath;
};
// A single instance, so only one replay session exists at a time; replayOpen closes any earlier
// one first.
Replay rp;

// Tears down everything opened so far through replayClose, so each early return in replayOpen
// leaves no session, socket or temporary file behind.
int fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    replayClose();
    return -1;
}

// Reads everything the session has written to the host so far.
std::string drainHost() {
    std::string out;
    if (rp.hostFd < 0) return out;
    char buf[4096];
    for (;;) {
        // MSG_DONTWAIT makes the loop stop as soon as nothing is waiting instead of blocking; both
        // 0 (peer closed) and -1 (nothing waiting, or an error) end the drain.
        const ssize_t n = recv(rp.hostFd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

// Filled by replayFeed after each read and by replayTakeReplies, emptied by replayTakeReplies, and
// cleared by replayClose.
std::string pending;    // replies drained while feeding, not yet taken

}  // namespace

int replayOpen(const ReplayOptions& o, std::string* error) {
    replayClose();
    // Every bound is checked before anything is touched; the port is written into the
    // configuration below.
    if (o.rows < 1 || o.rows > CU_MAX_ROWS || o.cols < 1 || o.cols > CU_MAX_COLS || o.slot < 0 ||
        o.slot >= CH_MAX_SESSIONS || o.port < 0 || o.port > 0xFFFF)
        return fail(error, "bad size, slot or port");
    rp.slot = o.slot;
    rp.chunk = o.chunk;

    headlessReset();
    headlessEchoBoxes(false);

    // The screen takes its size from the stored window state of its slot.
    const char* tmp = std::getenv("TMPDIR");
    // The process id keeps concurrent runs from sharing one file; an empty TMPDIR is treated as
    // unset.
    rp.cfgPath = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvex-replay-" + std::to_string(getpid()) + ".ini";
    std::FILE* f = std::fopen(rp.cfgPath.c_str(), "w");
    if (!f) return fail(error, "cannot write " + rp.cfgPath);
    // The key number is slot + 1, so slot 0 writes DefWin01State; rows and columns are the sixth
    // and seventh values.
    std::fprintf(f, "[Options]\nPort=%d\n[Fonts]\nDefWin%02dState=0,0,100,100,10,%d,%d,0\n", o.port, o.slot + 1, o.rows,
                 o.cols);
    std::fclose(f);
    // The file is set before the socket layer and the screen start, so they read this
    // configuration.
    cfgSetFile(rp.cfgPath.c_str());

    if (comStartUp(rp.cfgPath.c_str()) != 0) return fail(error, "socket layer did not start");
    unixSetListenPort(unsigned(o.port));
    uiInstallOps();
    cuInit();
    sessTableInit();
    // sessOpen returns the slot it opened; any other value is a failure.
    if (sessOpen(o.slot, "replay", "", 0) != o.slot) return fail(error, "session could not be opened");
    // Set before the size check, so that a failure there makes fail's replayClose close the
    // session.
    rp.open = true;
    ChSession* s = sessAt(o.slot);
    // The screen must have taken the size from the stored state, or snapshots would not match the
    // requested grid.
    if (!cuScreenAt(o.slot) || cuScreenAt(o.slot)->Rows != o.rows || cuScreenAt(o.slot)->Cols != o.cols)
        return fail(error, "screen has the wrong size");

    // A telnet host descriptor on our socket pair stands in for the login.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return fail(error, "socketpair failed");
    // Only the session's end is non-blocking, so a session read with nothing waiting returns at
    // once.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    rp.hostFd = fds[1];
    KORVEX* d = comNewDescriptor(1, fds[0], nullptr);
    // fds[1] is already in rp.hostFd and is closed by fail; fds[0] is closed here because no
    // descriptor took it.
    if (!d) {
        close(fds[0]);
        return fail(error, "no host descriptor");
    }
    // Any host descriptor the session already had is closed and destroyed before the socket pair
    // replaces it.
    if (s->hostIO) {
        korvexClose(s->hostIO);
        destroy(s->hostIO);
    }
    s->hostIO = d;
    if (CuScreen* scr = cuScreenAt(o.slot)) scr->writable = 1;
    sessSelect(o.slot);
    return 0;
}

// Sends at most CH_HOSTREAD_MAX bytes per round and runs one uiProcessData per round. send may
// take fewer bytes than asked, and done advances only by what it took.
int replayFeed(const uint8_t* bytes, int length) {
    if (!rp.open || rp.hostFd < 0) return -1;
    int done = 0;
    while (done < length) {
        const int want = std::min(length - done, CH_HOSTREAD_MAX);
        const ssize_t n = send(rp.hostFd, bytes + done, size_t(want), MSG_NOSIGNAL);
        if (n <= 0) return -1;
        // Let the session read what is waiting, as its read event would.
        ChSession* s = sessAt(rp.slot);
        if (!s || !s->hostIO) return -1;
        sessSelect(rp.slot);
        uiProcessData(s->hostIO, 0);
        done += int(n);
        // Replies are collected after every read, so they stay in the order the session wrote
        // them.
        pending += drainHost();
    }
    return done;
}

int replayResize(int rows, int cols) {
    CuScreen* scr = rp.open ? cuScreenAt(rp.slot) : nullptr;
    if (!scr || !scr->wnd || rows < 1 || rows > CU_MAX_ROWS || cols < 1 || cols > CU_MAX_COLS) return -1;
    // With the font size locked, a new client size changes the grid rather than the font; with 8 x
    // 16 cells, 30 x 100 asks for an 800 x 480 client area.
    if (scr->lockedFontSize == 0) scr->lockedFontSize = scr->fontSize;
    if (scr->charWidth < 1 || scr->charHeight < 1) return -1;
    headlessResizeClient(scr->wnd, cols * scr->charWidth, rows * scr->charHeight);
    sessSelect(rp.slot);
    // Succeeds only if the grid really took the requested size.
    return scr->Rows == rows && scr->Cols == cols ? 0 : -1;
}

std::string replayTakeReplies() {
    pending += drainHost();
    std::string out;
    // The swap hands everything over and leaves pending empty for the next call.
    out.swap(pending);
    return out;
}

ChSession* replaySession() { return rp.open ? sessAt(rp.slot) : nullptr; }

// Each step checks its own state, so this runs when nothing is open; replayOpen and fail rely on
// that.
void replayClose() {
    if (rp.open && sessIsOpen(rp.slot)) sessClose(rp.slot);
    rp.open = false;
    if (rp.hostFd >= 0) close(rp.hostFd);
    rp.hostFd = -1;
    pending.clear();
    if (!rp.cfgPath.empty()) std::remove(rp.cfgPath.c_str());
    rp.cfgPath.clear();
}

ReplaySnapshot replaySnapshot() {
    ReplaySnapshot snap;
    // An empty snapshot (0 x 0) when the slot cannot be selected.
    if (cuSelect(rp.slot) < 0 || !cuScrPtr) return snap;
    snap.rows = cuScrPtr->Rows;
    snap.cols = cuScrPtr->Cols;
    int shape = 0;
    cuGetCursor(&snap.curRow, &snap.curCol, &shape);
    // cuGetCells fills two bytes per cell: the character at the even index and its attribute at
    // the odd one.
    std::vector<uint8_t> pairs(size_t(2 * snap.cols));
    for (int r = 0; r < snap.rows; ++r) {
        cuGetCells(pairs.data(), snap.cols, r, 0);
        std::string line(size_t(snap.cols), ' ');
        std::vector<int> attrs(size_t(snap.cols));
        for (int c = 0; c < snap.cols; ++c) {
            line[size_t(c)] = char(pairs[size_t(2 * c)]);
            attrs[size_t(c)] = pairs[size_t(2 * c + 1)];
        }
        snap.lines.push_back(std::move(line));
        snap.attrs.push_back(std::move(attrs));
    }
    return snap;
}

namespace {

// One cell byte as one code point (U+0000..U+00FF), JSON-escaped, in UTF-8.
void jsonChar(std::string& out, uint8_t b) {
    char buf[8];
    if (b == '"' || b == '\\') {
        out += '\\';
        out += char(b);
    } else if (b < 0x20 || b == 0x7F) {
        std::snprintf(buf, sizeof buf, "\\u%04x", b);
        out += buf;
    } else if (b < 0x80) {
        out += char(b);
    } else {
        out += char(0xC0 | (b >> 6));
        out += char(0x80 | (b & 0x3F));
    }
}

}  // namespace

// Replies go out as two lowercase hex digits per byte, so ESC becomes "1b"; extra is added after a
// comma when it is not empty.
std::string replayJson(const ReplaySnapshot& snap, const std::string& replies, const std::string& extra) {
    std::string out = "{\"rows\":" + std::to_string(snap.rows) + ",\"cols\":" + std::to_string(snap.cols) +
                      ",\"cursor\":[" + std::to_string(snap.curRow) + "," + std::to_string(snap.curCol) +
                      "],\"lines\":[";
    for (size_t r = 0; r < snap.lines.size(); ++r) {
        if (r) out += ',';
        out += '"';
        for (char ch : snap.lines[r]) jsonChar(out, uint8_t(ch));
        out += '"';
    }
    out += "],\"attrs\":[";
    for (size_t r = 0; r < snap.attrs.size(); ++r) {
        if (r) out += ',';
        out += '[';
        for (size_t c = 0; c < snap.attrs[r].size(); ++c) {
            if (c) out += ',';
            out += std::to_string(snap.attrs[r][c]);
        }
        out += ']';
    }
    out += "],\"replies\":\"";
    static const char hex[] = "0123456789abcdef";
    for (unsigned char ch : replies) {
        out += hex[ch >> 4];
        out += hex[ch & 15];
    }
    out += '"';
    if (!extra.empty()) out += "," + extra;
    out += '}';
    return out;
}

// Needs replayOpen first. The forms state is created once and reused, and its width is capped at
// MCS_MAX_TERM_COLS.
int replayUtsBegin(std::string* error) {
    ChSession* s = replaySession();
    CuScreen* scr = rp.open ? cuScreenAt(rp.slot) : nullptr;
    if (!s || !scr) {
        if (error) *error = "no session";
        return -1;
    }
    sessSelect(rp.slot);
    if (!s->term) s->term = mcsTermNew();
    if (!s->term || mcsinit(*s->term, scr->Rows, std::min(scr->Cols, MCS_MAX_TERM_COLS)) < 0) {
        if (error) *error = "no forms state";
        return -1;
    }
    // MCS mode, idle: a host-requested transmit finds no request to answer.
    s->flags = uint16_t((s->flags & ~CHF_MODE) | CHF_IDLE);
    return 0;
}

// utsOut works on the selected session, hence sessSelect; the whole length is reported as taken.
int replayUtsFeed(const uint8_t* bytes, int length) {
    ChSession* s = replaySession();
    if (!s || !s->term) return -1;
    sessSelect(rp.slot);
    utsOut(bytes, length);
    return length;
}

// Each cell with UTS_FIELDSTART begins a field that runs to the next start. soe is true if any
// cell of the field has the SOE kind. With 80 columns, cell 165 is row 2, column 5. Alpha wins
// over numeric when both bits are set.
std::string replayFieldsJson() {
    ChSession* s = replaySession();
    std::string out = "\"fields\":[";
    if (!s || !s->term || !s->term->map) return out + "]";
    const McsFormsState& fs = *s->term;
    const int cells = utsCells(fs), cols = fs.mcsNumCol;
    bool first = true;
    for (int i = 0; i < cells; ++i) {
        const uint16_t w = fs.map[i];
        if (!(w & UTS_FIELDSTART)) continue;
        int end = i + 1;
        bool soe = (w & UTS_KIND) == UTS_SOE;
        for (; end < cells && !(fs.map[end] & UTS_FIELDSTART); ++end) soe = soe || (fs.map[end] & UTS_KIND) == UTS_SOE;
        const char* kind = (w & UTS_ALPHA) ? "alpha" : (w & UTS_NUMERIC) ? "numeric" : "any";
        char buf[200];
        std::snprintf(buf, sizeof buf,
                      "%s{\"row\":%d,\"col\":%d,\"len\":%d,\"protected\":%s,\"kind\":\"%s\",\"tab\":%s,\"soe\":%s,\"word\":%d}",
                      first ? "" : ",", i / cols, i % cols, end - i, (w & UTS_PROTECTED) ? "true" : "false", kind,
                      (w & UTS_TABSTOP) ? "true" : "false", soe ? "true" : "false", int(w));
        out += buf;
        first = false;
    }
    return out + "]";
}
