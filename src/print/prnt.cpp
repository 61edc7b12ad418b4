// Auxiliary printing and the text layout of print jobs.
#include "print/prnt.h"

#include "common/errbox.h"
#include "common/log.h"
#include "common/profile.h"
#include "core/cuscr.h"
#include "core/cuview.h"
#include "plat/plat.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// A page whose lines never end (no "Generate FF") goes out when it holds
// this many pieces, rather than growing without bound.
constexpr size_t PRNT_PAGE_ITEMS_MAX = 16384;
// The start of a job held until its first non-blank bytes tell PostScript
// from text; blanks beyond this decide for text.
constexpr size_t PRNT_HEAD_MAX = 4096;
constexpr int PRNT_TAB_CHARS = 8;
// A port that takes no data now is retried after this long, the message
// loop running meanwhile.
constexpr int PRNT_PORT_WAIT_MS = 20;
// Data that arrives for the job while a write waits for the port.
constexpr size_t PRNT_PENDING_MAX = 65536;

constexpr std::array<const char*, 6> kModeKeys = {"", "RAW", "LPT1", "LPT1RAW", "LPT2", "LPT2RAW"};
constexpr std::array<const char*, 6> kModeNames = {"Windows", "Windows raw", "LPT1", "LPT1 raw", "LPT2", "LPT2 raw"};

struct AuxState {
    bool on;
    PrntSettings set;
    int portFd;
    PrntDevice dev;
    int32_t lastResult;
    int slot;                   // the session that printed last
    bool timerRefused;          // the user gave up on a timeout for this job
    bool writing;               // a port write waits, the loop runs
    uint32_t job;               // counts the jobs started
    std::vector<uint8_t> pending;   // what came meanwhile, in order
    std::vector<uint8_t> head;      // the job's start while its kind is open
};
AuxState aux{};

const PrntSpoolOps* spool = nullptr;
PrntTimeoutHook timeoutHook = nullptr;

const PrntSpoolOps& spooler() { return spool ? *spool : PrntCupsOps(); }

bool portMode(int32_t mode) { return mode >= PRNT_MODE_LPT1; }
// Character mapping applies to the text modes only.
bool textMode(int32_t mode) { return mode == PRNT_MODE_WINDOWS || mode == PRNT_MODE_LPT1 || mode == PRNT_MODE_LPT2; }

uint8_t mapByte(uint8_t b) {
    if (!aux.set.charMap || !textMode(aux.set.mode) || b < 0x21) return b;
    const CuViewOps& v = cuView();
    return v.unixToWin ? uint8_t(v.unixToWin(b)) : b;
}

std::string upperValue(const char* section, const char* key, const char* def) {
    char value[64];
    cfgGetString(section, key, def, value, sizeof value);
    std::string s(value);
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

PWnd frameWindow() {
    PWnd client = cuMdiClient();
    return client ? platParent(client) : 0;
}

// Every write restarts the timeout and remembers who printed.
void restartTimer() {
    aux.slot = cuCurSlot;
    if (aux.set.timeout == 0 || aux.timerRefused) return;
    for (;;) {
        PWnd frame = frameWindow();
        if (frame && platSetTimer(frame, PRNT_TIMER, aux.set.timeout * 1000u)) return;
        int32_t answer = platMessageBox(0, "No free timers to initialize printer time-out!", "Print Warning",
                                        PMB_RETRYCANCEL | PMB_ICONWARNING);
        if (answer != PID_RETRY) {
            aux.timerRefused = true;
            return;
        }
    }
}

void showLogged(const std::string& text) {
    logPrintf("%s\n", text.c_str());
    showError(text.c_str());
}

std::string withCode(const char* text, const char* format, unsigned long code) {
    char tail[48];
    std::snprintf(tail, sizeof tail, format, code);
    return std::string(text) + tail;
}

void startPage(PrntDevice* dev) {
    dev->page.items.clear();
    dev->pageStarted = true;
}

int endPage(PrntDevice* dev) {
    int r = dev->ops->page(dev->page, dev->metrics);
    dev->page.items.clear();
    dev->pageStarted = false;
    return r;
}

// Draws text at the current position, tabs expanded from the current x.
bool drawText(PrntDevice* dev, const char* text, int count) {
    const int32_t tab = std::max(dev->metrics.charWidth, 1) * PRNT_TAB_CHARS;
    int start = 0;
    while (start < count) {
        int end = start;
        while (end < count && text[end] != '\t') ++end;
        if (end > start) {
            if (dev->page.items.size() >= PRNT_PAGE_ITEMS_MAX) {
                // A page that holds no more goes out and the text goes on
                // at the top of the next: no line of a job is lost.
                if (endPage(dev) <= 0) return false;
                startPage(dev);
                dev->line = 0;
            }
            dev->page.items.push_back(PrntItem{dev->line, dev->x, dev->line * dev->lineHeight + dev->metrics.ascent,
                                               std::string(text + start, size_t(end - start))});
            dev->x += dev->ops->textWidth(dev->metrics, text + start, end - start);
        }
        if (end < count) dev->x = (dev->x / tab + 1) * tab;
        start = end + 1;
    }
    return true;
}

int writePort(const uint8_t* bytes, int n, int fd) {
    int done = 0;
    while (done < n) {
        restartTimer();
        uint8_t piece[PRNT_PIECE_MAX];
        const int len = std::min(n - done, PRNT_PIECE_MAX);
        for (int i = 0; i < len; ++i) piece[i] = mapByte(bytes[done + i]);
        logPrintf("\nfwrite directly to port");
        logDump("", piece, len);
        int off = 0;
        while (off < len) {
            ssize_t w = ::write(fd, piece + off, size_t(len - off));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The printer is slow or stopped: the sessions go on, and
                // the timeout or the session's end may end the job.
                const uint32_t job = aux.job;
                aux.writing = true;
                platPump(PRNT_PORT_WAIT_MS);
                aux.writing = false;
                if (!aux.on || aux.job != job) return -1;
                continue;
            }
            if (w <= 0) {
                logPrintf("#cuAuxWrite: port write failed: %s\n", std::strerror(errno));
                aux.lastResult = -1;
                return -1;
            }
            off += int(w);
        }
        done += len;
    }
    return n;
}

int writeRaw(const uint8_t* bytes, int n) {
    uint8_t work[PRNT_PIECE_MAX];
    int done = 0;
    while (done < n) {
        restartTimer();
        int r = PrntRaw(&aux.dev, bytes + done, n - done, work);
        if (r <= 0) {
            aux.lastResult = r < 0 ? -1 : 0;
            break;
        }
        done += r;
    }
    return done;
}

// Text is cut into pieces at the line controls; the control that ends a
// piece says where the next one goes.
// Text is cut into pieces at the line controls; the control that ends a
// piece says where the next one goes. An auxiliary job restarts its timeout
// before each piece. Returns the bytes used; *result is PrntText's last.
int layoutText(PrntDevice* dev, const uint8_t* bytes, int n, bool auxJob, int* result) {
    const CuViewOps& view = cuView();
    const bool mapAll = !auxJob && PrntLoadSettings().charMap && view.unixToWin;
    int i = 0;
    *result = 1;
    while (i < n) {
        if (auxJob) restartTimer();
        char piece[PRNT_PIECE_MAX];
        int len = 0;
        while (i < n && len < PRNT_PIECE_MAX && bytes[i] != '\r' && bytes[i] != '\n' && bytes[i] != '\f') {
            const uint8_t b = bytes[i++];
            if (b == 0) continue;   // a NUL prints nothing in a listing
            piece[len++] = char(auxJob ? mapByte(b) : mapAll ? uint8_t(view.unixToWin(b)) : b);
        }
        int32_t flags = 0;
        if (i < n && len < PRNT_PIECE_MAX) {
            if (bytes[i] == '\f') {
                flags = PRNT_X0 | PRNT_ENDPAGE;
            } else if (bytes[i] == '\r') {
                flags = PRNT_X0;
                if (i + 1 < n && bytes[i + 1] == '\n') {
                    flags |= PRNT_NEXTLINE;
                    ++i;
                }
            } else {
                flags = PRNT_NEXTLINE;
            }
            ++i;
        }
        *result = PrntText(dev, piece, len, flags);
        if (*result <= 0) return i;
    }
    return n;
}

int writeText(const uint8_t* bytes, int n) {
    int result = 1;
    const int done = layoutText(&aux.dev, bytes, n, true, &result);
    if (result <= 0) aux.lastResult = result;
    return done;
}

size_t leadingBlanks(const uint8_t* data, int length) {
    size_t i = 0;
    while (i < size_t(length) && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n')) ++i;
    return i;
}

constexpr char kPsMagic[] = "%!PS-Adobe";
constexpr size_t kPsMagicLen = sizeof kPsMagic - 1;

bool postScript(const uint8_t* data, int length) {
    const size_t at = leadingBlanks(data, length);
    return size_t(length) - at >= kPsMagicLen && std::memcmp(data + at, kPsMagic, kPsMagicLen) == 0;
}

// Whether the start of a job tells PostScript from text: the first
// non-blank bytes are the whole magic, or already differ from it. A job
// often begins with a line end of its own, written apart from the rest.
bool kindKnown(const std::vector<uint8_t>& head) {
    if (head.size() >= PRNT_HEAD_MAX) return true;
    const size_t at = leadingBlanks(head.data(), int(head.size()));
    const size_t have = std::min(head.size() - at, kPsMagicLen);
    return have == kPsMagicLen || std::memcmp(head.data() + at, kPsMagic, have) != 0;
}

}  // namespace

PrntSettings PrntLoadSettings() {
    PrntSettings s{};
    const std::string mode = upperValue("Hosts", "Print Mode", "");
    s.mode = PRNT_MODE_WINDOWS;
    for (size_t i = 0; i < kModeKeys.size(); ++i)
        if (mode == kModeKeys[i]) s.mode = int32_t(i);
    const int32_t timeout = cfgGetInt("Hosts", "Print Timeout", 0);
    s.timeout = timeout > 0 ? uint32_t(std::min(timeout, 24 * 3600)) : 0;
    s.generateFF = upperValue("Hosts", "Generate FF", "") != "OFF";
    s.charMap = upperValue("Lang", "AUX1 Printer Map", "") != "OFF";
    s.maxChars = std::clamp(cfgGetInt("Hosts", "Printer Max Chars", 80), 1, 1000);
    cfgGetString("Options", "LPT1", "/dev/lp0", s.lpt1, sizeof s.lpt1);
    cfgGetString("Options", "LPT2", "/dev/lp1", s.lpt2, sizeof s.lpt2);
    return s;
}

void PrntSetSpoolOps(const PrntSpoolOps* ops) { spool = ops; }

void PrntSetTimeoutHook(PrntTimeoutHook hook) { timeoutHook = hook; }

void PrntRelease() {
    if (aux.on) cuAuxOff();
}

bool cuAuxActive() { return aux.on; }

int cuAuxOn() {
    if (aux.on) {
        platBeep(PSND_DEFAULT);
        return 0;
    }
    aux.set = PrntLoadSettings();
    aux.timerRefused = false;
    aux.portFd = -1;
    logPrintf("#cuAuxOn: Print Mode = %s\n", kModeNames[size_t(aux.set.mode)]);
    logPrintf("#cuAuxOn: Character mapping = %d\n", aux.set.charMap ? 1 : 0);
    if (portMode(aux.set.mode)) {
        const bool first = aux.set.mode <= PRNT_MODE_LPT1RAW;
        // Not created when missing: a port that is not there is an error.
        // Non-blocking: a FIFO without a reader fails instead of hanging,
        // and a printer that takes no data never holds the message loop.
        int fd = ::open(first ? aux.set.lpt1 : aux.set.lpt2, O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            logPrintf("#cuAuxOn: %s: %s\n", first ? aux.set.lpt1 : aux.set.lpt2, std::strerror(errno));
            showError(first ? "Failed to open port LPT1 for printing" : "Failed to open port LPT2 for printing");
            return 0;
        }
        aux.portFd = fd;
        aux.pending.clear();
    } else {
        aux.dev = PrntDevice{};
        if (PrntStart(&aux.dev, false) != 1) return 0;
        aux.dev.kind = PRNT_JOB_UNDECIDED;
        aux.head.clear();
    }
    aux.on = true;
    ++aux.job;
    aux.lastResult = 1;
    aux.slot = cuCurSlot;
    return 1;
}

namespace {

// Decides the job's kind on the bytes held, starts the document and prints
// them: 0, or -1 when the job failed.
int startJob() {
    std::vector<uint8_t> head;
    head.swap(aux.head);
    const int kind = PrntCheckJob(&aux.dev, head.data(), int(head.size()), aux.set.mode);
    if (kind < 0) {
        aux.lastResult = -1;
        return -1;
    }
    aux.dev.kind = kind;
    if (kind == PRNT_JOB_TEXT) writeText(head.data(), int(head.size()));
    else writeRaw(head.data(), int(head.size()));
    return aux.lastResult < 0 ? -1 : 0;
}

}  // namespace

int cuAuxWrite(std::FILE* port, const uint8_t* bytes, int length) {
    if (!aux.on || !bytes || length <= 0 || aux.lastResult <= 0) return 0;
    if (portMode(aux.set.mode)) {
        if (aux.writing) {
            // Called again from the loop while a write waits: kept, and
            // written behind what waits, in order.
            if (aux.pending.size() + size_t(length) > PRNT_PENDING_MAX) {
                logPrintf("#cuAuxWrite: the port takes no data, %d bytes not printed\n", length);
                return -1;
            }
            aux.pending.insert(aux.pending.end(), bytes, bytes + length);
            return length;
        }
        const int fd = port ? fileno(port) : aux.portFd;
        int r = writePort(bytes, length, fd);
        while (r > 0 && !aux.pending.empty()) {
            std::vector<uint8_t> next;
            next.swap(aux.pending);
            if (writePort(next.data(), int(next.size()), fd) < 0) r = -1;
        }
        aux.pending.clear();
        return r;
    }
    if (aux.dev.kind == PRNT_JOB_UNDECIDED) {
        // The kind waits for the first non-blank bytes; until then the
        // bytes are held, and they go first once it is known.
        aux.head.insert(aux.head.end(), bytes, bytes + length);
        if (!kindKnown(aux.head)) {
            restartTimer();
            return length;
        }
        return startJob() < 0 ? -1 : length;
    }
    int done = aux.dev.kind == PRNT_JOB_TEXT ? writeText(bytes, length) : writeRaw(bytes, length);
    if (aux.lastResult < 0) return -1;
    return done;
}

void cuAuxOff() {
    logPrintf("#cuAuxOff\n");
    if (aux.on) {
        if (portMode(aux.set.mode)) {
            if (aux.portFd >= 0) ::close(aux.portFd);
            aux.portFd = -1;
            aux.pending.clear();
        } else {
            // A job that ends before its kind was known prints what it held.
            if (aux.dev.kind == PRNT_JOB_UNDECIDED && !aux.head.empty() && aux.lastResult > 0) startJob();
            aux.head.clear();
            PrntStop(&aux.dev, aux.lastResult);
        }
    }
    PWnd frame = frameWindow();
    if (!frame || !platKillTimer(frame, PRNT_TIMER)) logPrintf("#PrinterTimer not found\n");
    aux.on = false;
}

void PrntTimerExpired() {
    logPrintf("#PrntTimerExpired: print timeout, session %d\n", aux.slot + 1);
    if (timeoutHook) timeoutHook(aux.slot);
    if (aux.on) cuAuxOff();
    PWnd frame = frameWindow();
    if (frame) platKillTimer(frame, PRNT_TIMER);
}

namespace {

// Opens the printer: with the dialog the one the user picks (a changed
// choice is stored and the font checked against it); without it the
// stored printer, or the default one. A stored PDF file is only for the
// dialog to offer again and for measuring: a job without a dialog never
// writes over a file.
int openDevice(PrntDevice* dev, bool withDialog, bool useFile, bool check) {
    logPrintf("\nPrntStart");
    dev->ops = &spooler();
    const PPrintSetup stored = PrntLoadSetup();
    PPrintSetup setup = stored;
    if (!withDialog && !useFile) setup.file[0] = 0;
    const int r = dev->ops->open(&setup, withDialog, &dev->metrics, dev->name, sizeof dev->name);
    if (r == -1) {
        dev->ops = nullptr;
        return -1;
    }
    if (r != 1) {
        dev->ops = nullptr;
        showError("Cannot get printer device context");
        return -2;
    }
    if (withDialog && PrntSetupChanged(stored, setup)) {
        PrntSaveSetup(setup);
        PrntCheckLater();
    }
    logPrintf(": hPr[%lx]\n", (unsigned long)reinterpret_cast<uintptr_t>(dev));
    PrntSelectFont(dev, check);
    dev->lineHeight = std::max(dev->metrics.fontHeight + dev->metrics.externalLeading, 1);
    dev->linesPerPage = dev->metrics.printHeight / dev->lineHeight - 1;
    dev->line = 0;
    dev->x = 0;
    dev->pageStarted = false;
    dev->jobStarted = false;
    dev->generateFF = PrntLoadSettings().generateFF;
    dev->page.items.clear();
    logPrintf("\nPrntStart: font selected [%s]", dev->metrics.fontName);
    return 1;
}

}  // namespace

int PrntStart(PrntDevice* dev, bool withDialog) { return openDevice(dev, withDialog, false, true); }

int PrntOpen(PrntDevice* dev, bool check) { return openDevice(dev, false, true, check); }

int PrntCheckJob(PrntDevice* dev, const uint8_t* data, int length, int32_t mode) {
    logPrintf("\nPrntCheckJob: hPr[%lx]", (unsigned long)reinterpret_cast<uintptr_t>(dev));
    int32_t kind = PRNT_JOB_TEXT;
    const bool ps = postScript(data, length);
    if (mode == PRNT_MODE_RAW || ps) {
        // PostScript goes as PostScript so the spooler sends it as it is,
        // without a header of its own.
        kind = ps ? PRNT_JOB_POSTSCRIPT : PRNT_JOB_RAW;
        if (ps) logPrintf("#PostScript disabled\n");
    }
    if (dev->ops->startDoc("PrntFile test", kind) <= 0) {
        const unsigned long code = dev->ops->errorCode();
        std::string text = withCode("Unable to start print job !", " [return %lx]", 0) +
                           withCode("", " [error %lu]", code);
        showError(text.c_str());
        logPrintf("\nPrntCheckJob: job not started, error: %s", text.c_str());
        return -1;
    }
    dev->jobStarted = true;
    logPrintf("\nPrntCheckJob: job started");
    return kind;
}

int PrntText(PrntDevice* dev, const char* text, int count, int32_t flags) {
    if (!dev->pageStarted && (count > 0 || flags != 0)) startPage(dev);
    if (count > 0) {
        if (dev->line > dev->linesPerPage && dev->generateFF) {
            dev->line = 0;
            if (endPage(dev) <= 0) {
                logPrintf("#PrntText: EOP failed!\n");
                return -1;
            }
            startPage(dev);
        }
        if (!drawText(dev, text, count)) {
            logPrintf("#PrntText: TTO failed!\n");
            return 0;
        }
    }
    if (flags & PRNT_X0) dev->x = 0;
    if (flags & PRNT_NEXTLINE) ++dev->line;
    if (flags & PRNT_ENDPAGE) {
        dev->line = 0;
        if (dev->pageStarted && endPage(dev) <= 0) return -1;
    }
    return 1;
}

int PrntRaw(PrntDevice* dev, const uint8_t* bytes, int length, uint8_t* work) {
    const int n = std::clamp(length, 0, PRNT_RAW_MAX);
    work[0] = uint8_t(n & 0xFF);
    work[1] = uint8_t(n >> 8);
    std::memcpy(work + 2, bytes, size_t(n));
    const int r = dev->ops->raw(work + 2, n);
    if (r <= 0) {
        logPrintf("#PrntRaw PASSTHROUGH failed");
        logPrintf(" [Error %lx h]", dev->ops->errorCode());
        return r < 0 ? r : 0;
    }
    return n;
}

void PrntStop(PrntDevice* dev, int lastResult) {
    if (!dev->ops) return;
    if (lastResult >= 0) {
        const char* failure = nullptr;
        if (dev->pageStarted && endPage(dev) <= 0) failure = "Cannot end page, print job might fail";
        if (dev->jobStarted) {
            logPrintf("\nPrntStop: End job\n");
            dev->jobStarted = false;
            if (dev->ops->endDoc() <= 0) failure = "Cannot close print job";
        }
        if (failure || lastResult == 0) {
            if (!failure) failure = "Escape sequence not supported !!\nPrint job might have failed";
            showLogged(withCode(failure, " [Error h%lx]", dev->ops->errorCode()));
        }
    }
    dev->pageStarted = false;
    dev->jobStarted = false;
    dev->page.items.clear();
    PrntDropFont(dev);
    dev->ops->close();
    dev->ops = nullptr;
}

int PrntScreen(PWnd owner, const char* caption, const CuScreen& screen) {
    logPrintf("#PrntScreen: [%s] %d x %d\n", caption ? caption : "", screen.Rows, screen.Cols);
    if (!screen.chars || !screen.attrs || screen.Rows <= 0 || screen.Cols <= 0 || screen.Cols > CU_MAX_COLS) return 0;
    // One pass: the printer's driver (CUPS, Qt) makes the copies chosen.
    PrntDevice dev{};
    int r = PrntStart(&dev, true);
    if (r != 1) return r;
    if (dev.ops->startDoc("PrntFile test", PRNT_JOB_TEXT) <= 0) {
        showError("Unable to start print job !");
        PrntStop(&dev, -1);
        return 0;
    }
    dev.jobStarted = true;
    dev.kind = PRNT_JOB_TEXT;
    // While the rows go out the user may cancel; the loop runs between
    // rows so the button can be pressed. Without a windowing side there is
    // nothing to show.
    const PPrintOps* progress = platPrintOps();
    if (progress && progress->progressOpen(owner, caption ? caption : "") != 1) {
        showError("NULL Abort window handle");
        PrntStop(&dev, -1);
        return 0;
    }
    const bool map = PrntLoadSettings().charMap;
    const CuViewOps& view = cuView();
    std::array<char, CU_MAX_COLS> line{};
    bool cancelled = false;
    for (int row = 0; row < screen.Rows && r > 0; ++row) {
        if (progress) {
            platPump(0);
            if (progress->progressCancelled()) {
                cancelled = true;
                break;
            }
        }
        const size_t at = size_t(row) * size_t(screen.bufCols > 0 ? screen.bufCols : screen.Cols);
        for (int col = 0; col < screen.Cols; ++col) {
            const uint8_t attr = screen.attrs[at + size_t(col)];
            int32_t c = screen.chars[at + size_t(col)] & 0xFF;
            if (attr == CU_ATTR_MCS_OFF || attr == CU_ATTR_UNIX_OFF) c = ' ';
            else if (map && view.unixToWin) c = view.unixToWin(c);
            line[size_t(col)] = char(c);
        }
        r = PrntText(&dev, line.data(), screen.Cols, PRNT_X0 | PRNT_NEXTLINE);
    }
    if (progress && !cancelled) {
        platPump(0);
        cancelled = progress->progressCancelled();
    }
    if (cancelled) {
        // The document is dropped: nothing reaches the printer.
        logPrintf("#PrntScreen: cancelled\n");
        r = -1;
    } else if (r > 0) {
        r = PrntText(&dev, "", 0, PRNT_X0 | PRNT_ENDPAGE);
    }
    PrntStop(&dev, r);
    if (progress) progress->progressClose();
    return r;
}

int32_t PrntResizeFont(int32_t designSize, int32_t printWidth, int32_t maxChars,
                       int32_t (*avgWidth)(int32_t size, void* ctx), void* ctx) {
    for (int32_t size = designSize; size > 0; --size) {
        const int32_t w = avgWidth(size, ctx);
        if (w > 0 && printWidth / w >= maxChars) return size;
    }
    return 0;
}

int PrntTextJob(const uint8_t* text, int length) {
    logPrintf("#PrntTextJob: %d bytes\n", length);
    if (!text || length <= 0) return 0;
    PrntDevice dev{};
    int r = PrntStart(&dev, false);
    if (r != 1) return r;
    if (dev.ops->startDoc("PrntFile test", PRNT_JOB_TEXT) <= 0) {
        showError("Unable to start print job !");
        PrntStop(&dev, -1);
        return 0;
    }
    dev.jobStarted = true;
    dev.kind = PRNT_JOB_TEXT;
    layoutText(&dev, text, length, false, &r);
    PrntStop(&dev, r);
    return r;
}
