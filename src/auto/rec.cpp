// Record and playback of typed keys, and the capture files of sessions.
#include "auto/rec.h"

#include "auto/macro.h"
#include "auto/pml.h"
#include "common/errbox.h"
#include "common/log.h"
#include "common/strtab.h"
#include "core/cuscr.h"
#include "core/cuview.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int STR_FILES_FILTER = 12008;
constexpr int STR_CAPTURE_FILTER = 12020;
constexpr int STR_NO_MEMORY = 16009;
constexpr int STR_NO_MORE_MEMORY = 16011;
constexpr int STR_NOTHING_TO_SAVE = 16010;
// Each recording starts with this line, so the SendKey lines after it type into whichever session
// has the focus when the script is played back.
constexpr const char* kFirstLine = "Sess = GetFocusSess()\r\n";
// The buffer holds a path of up to REC_PATH_MAX characters plus the message words; recCheckFile
// also cuts the path to REC_PATH_MAX with %.*s.
constexpr int kMessageMax = REC_PATH_MAX + 64;

// The one recorder state. script holds scriptLen bytes of text, and its size is always a multiple
// of REC_BUFFER_STEP (see recRecord and append). keys holds typed keys until flushKeys turns them
// into SendKey lines. recorded counts every key since the start, is not reset by a flush, and a
// zero makes saving refuse.
struct Recorder {
    int mode = REC_IDLE;
    char file[REC_PATH_MAX + 1] = {};
    std::vector<char> script;           // grows REC_BUFFER_STEP bytes at a time
    int scriptLen = 0;
    std::array<int32_t, REC_KEY_BUFFER> keys{};
    int keyCount = 0;
    int recorded = 0;                   // keys recorded since the start
};
Recorder rec;

void statusChanged()
{
    // Finds the focus screen's slot by comparing pointers; cuCurSlot stays when there is no focus
    // screen or it is in no slot.
    const CuScreen* f = cuFocusScreen();
    int slot = cuCurSlot;
    for (int i = 0; i < CU_MAX_SCREENS && f; ++i)
        if (cuScreenAt(i) == f) slot = i;
    cuView().statusUpdate(slot);
}

void showFailure(const char* text) { showError(text); }

// Appends text to the script, growing it by steps; false (recording
// stopped, message shown) when memory runs out.
bool append(const std::string& text)
{
    // Grows by whole steps: with step S, a buffer of size S and need S+1, steps = (1 + S - 1) / S
    // = 1, so the buffer becomes 2S.
    const int need = rec.scriptLen + (int)text.size();
    if (need > (int)rec.script.size()) {
        const int steps = (need - (int)rec.script.size() + REC_BUFFER_STEP - 1) / REC_BUFFER_STEP;
        try {
            rec.script.resize(rec.script.size() + (size_t)steps * REC_BUFFER_STEP);
        } catch (const std::bad_alloc&) {
            // Running out of memory ends the recording: the text and keys so far are dropped and
            // false goes back to the caller.
            showFailure(strGet(STR_NO_MORE_MEMORY));
            rec.mode = REC_IDLE;
            rec.script = {};
            rec.scriptLen = 0;
            statusChanged();
            return false;
        }
    }
    std::memcpy(rec.script.data() + rec.scriptLen, text.data(), text.size());
    rec.scriptLen = need;
    return true;
}

// The count is cleared before appending, so a failed append keeps no stale keys; an empty buffer
// counts as success.
bool flushKeys()
{
    const int n = rec.keyCount;
    rec.keyCount = 0;
    return n == 0 || append(recFormatKeys(rec.keys.data(), n));
}

// The quote is left out because it delimits the text of a SendKey line; such keys are written as
// hex escapes instead.
bool printable(int32_t key) { return key >= 0x20 && key <= 0x7E && key != '\''; }

// Asks for a file name in a dialog. 0 when cancelled.
int askFile(PWnd owner, uint32_t mode, const char* title, int filter, char* path)
{
    const std::string f = recDialogFilter(filter);
    // path is both the name the dialog starts with and the name chosen; its buffer is REC_PATH_MAX
    // + 1 bytes.
    return platFileDialog(owner, mode, title, f.c_str(), path, REC_PATH_MAX + 1);
}

int saveRecording()
{
    if (rec.recorded == 0) {
        showFailure(strGet(STR_NOTHING_TO_SAVE));
        return -1;
    }
    char msg[kMessageMax];
    // On any failure the script is kept, so saveOrAskAgain can try another file.
    if (recCheckFile(rec.file, true) < 0) return -1;
    std::FILE* f = recCreateFile(rec.file);
    if (!f) {
        std::snprintf(msg, sizeof msg, "Error %d opening %s", errno, rec.file);
        showFailure(msg);
        return -1;
    }
    const size_t wrote = std::fwrite(rec.script.data(), 1, (size_t)rec.scriptLen, f);
    // A short write takes its errno. A failing fclose only fills err when the write went well, so
    // the first error is the one reported; the wrote test still fails a short write whose errno
    // was 0.
    int err = wrote == (size_t)rec.scriptLen ? 0 : errno;
    if (std::fclose(f) != 0 && !err) err = errno;
    if (err || wrote != (size_t)rec.scriptLen) {
        std::snprintf(msg, sizeof msg, "Error %d saving %s", err, rec.file);
        showFailure(msg);
        return -1;
    }
    std::snprintf(msg, sizeof msg, "Saved to %s", rec.file);
    recShow(msg);
    return 0;
}

PWnd ownerWindow()
{
    const PWnd client = cuMdiClient();
    // The owner is the parent of the MDI client, or 0 when there is no client.
    return client ? platParent(client) : 0;
}

// Saves the recording; when it cannot be saved (folder gone, disk full) the
// recording is kept and another file asked for, until it is saved or the
// user lets it go.
int saveOrAskAgain()
{
    int rc = saveRecording();
    // Tries are bounded by REC_SAVE_TRIES and stop when no user is present. Answering No to the
    // discard question skips the save but still uses up a try.
    for (int tries = 0; rc < 0 && rec.recorded > 0 && tries < REC_SAVE_TRIES && platUserPresent(); ++tries) {
        char path[REC_PATH_MAX + 1];
        std::snprintf(path, sizeof path, "%s", rec.file);
        if (askFile(ownerWindow(), PFD_SAVE, "Save Recording To...", STR_FILES_FILTER, path) <= 0) {
            if (platMessageBox(ownerWindow(), "The recording is not saved. Discard it?", "Record",
                               PMB_YESNO | PMB_ICONQUESTION) == PID_YES)
                break;
            continue;
        }
        // The chosen name becomes rec.file before the save is known to succeed.
        std::snprintf(rec.file, sizeof rec.file, "%s", path);
        rc = saveRecording();
    }
    return rc;
}

}  // namespace

int recMode() { return rec.mode; }

// An empty text when idle.
const char* recStatusText() { return rec.mode == REC_RECORDING ? "Rec" : rec.mode == REC_PLAYING ? "Play" : ""; }

const char* recFile() { return rec.file; }

void recShow(const char* text)
{
    // Logged with a '#' prefix, then shown on the status line of the focus screen's slot, found as
    // in statusChanged.
    logPrintf("#%s\n", text);
    const CuScreen* f = cuFocusScreen();
    int slot = cuCurSlot;
    for (int i = 0; i < CU_MAX_SCREENS && f; ++i)
        if (cuScreenAt(i) == f) slot = i;
    cuView().statusMessage(slot, text);
}

namespace {
// The low 16 bits mark a mouse key. recMouseKey puts row+1 in bits 24 to 31 and col+1 in bits 16
// to 23; 0 there means no cell.
constexpr int32_t kMouseFirst = 0x7FF0, kMouseLast = 0x7FF3;
constexpr int kCellMax = 254;           // a row or column + 1 fits its byte
bool isMouse(int32_t key) { return (key & 0xFFFF) >= kMouseFirst && (key & 0xFFFF) <= kMouseLast; }
}  // namespace

int32_t recMouseKey(int32_t key, int row, int col)
{
    // The key comes back unchanged when it is not a mouse key, already has high bits, or its cell
    // is outside 0..254. Example: 0x7FF0 at row 2, column 5 gives 0x03067FF0.
    if (!isMouse(key) || (key >> 16) != 0 || row < 0 || col < 0 || row > kCellMax || col > kCellMax) return key;
    return (int32_t)(((uint32_t)(row + 1) << 24) | ((uint32_t)(col + 1) << 16) | (uint32_t)key);
}

// The inverse: 0x03067FF0 sets row 2 and column 5 and returns 0x7FF0. When either byte is 0, *row
// and *col are left as they were.
int32_t recMouseKeyCell(int32_t key, int* row, int* col)
{
    if (!isMouse(key)) return key;
    const uint32_t u = (uint32_t)key;
    const int r = (int)(u >> 24), c = (int)((u >> 16) & 0xFF);
    if (r > 0 && c > 0) {
        *row = r - 1;
        *col = c - 1;
    }
    return (int32_t)(u & 0xFFFF);
}

// Each key that is not printable gets its own hex line. Printable keys are grouped, up to
// REC_RUN_KEYS per line, with backslashes doubled. Example: 'a', 'b', 0x0D gives SendKey(Sess
// 'ab') and then SendKey(Sess '\xd').
std::string recFormatKeys(const int32_t* keys, int count)
{
    std::string out;
    char line[48];
    for (int i = 0; i < count;) {
        if (!printable(keys[i])) {
            std::snprintf(line, sizeof line, "SendKey(Sess '\\x%x')\r\n", (unsigned)keys[i]);
            out += line;
            ++i;
            continue;
        }
        out += "SendKey(Sess '";
        for (int n = 0; n < REC_RUN_KEYS && i < count && printable(keys[i]); ++n, ++i) {
            if (keys[i] == '\\') out += '\\';
            out += (char)keys[i];
        }
        out += "')\r\n";
    }
    return out;
}

void recKey(int32_t key)
{
    if (rec.mode != REC_RECORDING) return;
    // Flushing as soon as the buffer is full keeps the index below REC_KEY_BUFFER; if that flush
    // runs out of memory, recording ends.
    rec.keys[(size_t)rec.keyCount++] = key;
    ++rec.recorded;
    if (rec.keyCount == REC_KEY_BUFFER) flushKeys();
}

int recStop()
{
    int rc = 0;
    // Stopping playback only changes the mode. Stopping a recording flushes and saves it. Either
    // way the buffers are then emptied.
    if (rec.mode == REC_PLAYING) {
        rec.mode = REC_IDLE;
        recShow("Stopping playback !!");
    } else if (rec.mode == REC_RECORDING) {
        const bool kept = flushKeys();
        rec.mode = REC_IDLE;
        recShow("Stopped recording !!");
        // kept is false when append already dropped the script and went idle, so there is nothing
        // left to save.
        rc = kept ? saveOrAskAgain() : -1;
    }
    rec.script = {};
    rec.scriptLen = 0;
    rec.keyCount = 0;
    rec.recorded = 0;
    // A macro or script started otherwise stops here too.
    macroStop();
    statusChanged();
    return rc;
}

int recRecord(PWnd owner)
{
    // Anything running is stopped first, which may save an earlier recording; cancelling the
    // dialog then returns 0 with nothing started.
    recStop();
    char path[REC_PATH_MAX + 1];
    std::snprintf(path, sizeof path, "%s", rec.file);
    if (askFile(owner, PFD_SAVE, "Record To...", STR_FILES_FILTER, path) <= 0) return 0;
    if (recCheckFile(path, true) < 0) return -1;
    try {
        // The buffer is taken before the mode changes, so running out of memory leaves the
        // recorder idle.
        rec.script.assign(REC_BUFFER_STEP, 0);
    } catch (const std::bad_alloc&) {
        showFailure(strGet(STR_NO_MEMORY));
        return -1;
    }
    std::snprintf(rec.file, sizeof rec.file, "%s", path);
    char msg[kMessageMax];
    std::snprintf(msg, sizeof msg, "Recording to %s", rec.file);
    recShow(msg);
    rec.mode = REC_RECORDING;
    rec.scriptLen = 0;
    rec.keyCount = 0;
    rec.recorded = 0;
    append(kFirstLine);
    statusChanged();
    return 0;
}

int recPlay(PWnd owner, bool current)
{
    recStop();
    char path[REC_PATH_MAX + 1];
    std::snprintf(path, sizeof path, "%s", rec.file);
    if (current) {
        // With current set, the remembered file replays without a dialog; -1 when no file is
        // remembered.
        if (!path[0]) return -1;
    } else if (askFile(owner, PFD_OPEN, "Playback From...", STR_FILES_FILTER, path) <= 0) {
        return 0;
    }
    if (recCheckFile(path, false) < 0) return -1;
    std::snprintf(rec.file, sizeof rec.file, "%s", path);
    char msg[kMessageMax];
    std::snprintf(msg, sizeof msg, "Playback from %s", rec.file);
    recShow(msg);
    rec.mode = REC_PLAYING;
    statusChanged();
    // A script that cannot start has ended already (recRunEnded).
    const int rc = macroRunScript(rec.file);
    // A failed start may already have gone idle through recRunEnded; only if it has not does this
    // stop playback.
    if (rc < 0 && rec.mode == REC_PLAYING) recStop();
    return rc < 0 ? -1 : 0;
}

void recRunEnded()
{
    // Called when a script ends; it only matters while playing.
    if (rec.mode != REC_PLAYING) return;
    rec.mode = REC_IDLE;
    statusChanged();
}

int recCapture(PWnd owner, bool raw)
{
    CuScreen* scr = recFocusScreen();
    if (!scr) return -1;
    // A reference, so the toggle clears the very flag asked for. Only one kind of capture runs on
    // a screen at a time.
    int32_t& on = raw ? scr->captureRaw : scr->captureText;
    const int32_t other = raw ? scr->captureText : scr->captureRaw;
    if (on) {
        on = 0;
        if (scr->captureFile) std::fclose(scr->captureFile);
        scr->captureFile = nullptr;
        logPrintf("#Capture off\n");
        return 0;
    }
    if (other) return -1;
    // The dialog lets messages through: the session may close meanwhile.
    const PWnd wnd = scr->wnd;
    char path[REC_PATH_MAX + 1] = "";
    if (askFile(owner, PFD_SAVE, "Capture To...", STR_CAPTURE_FILTER, path) <= 0) return 0;
    if (recCheckFile(path, true) < 0) return -1;
    // The screen is looked up again after the dialog. A different window, or a capture file set
    // meanwhile, ends the request.
    scr = recFocusScreen();
    if (!scr || scr->wnd != wnd || scr->captureFile) return -1;
    std::FILE* f = recCreateFile(path);
    if (!f) {
        char msg[kMessageMax];
        std::snprintf(msg, sizeof msg, "Error %d opening %s", errno, path);
        showFailure(msg);
        return -1;
    }
    scr->captureFile = f;
    (raw ? scr->captureRaw : scr->captureText) = 1;
    logPrintf("#Capture %s to [%s]\n", raw ? "raw" : "text", path);
    return 0;
}

int recCheckFile(const char* path, bool forWrite)
{
    char msg[kMessageMax];
    const size_t len = path ? std::strlen(path) : 0;
    const char* why = nullptr;
    struct stat st {};
    if (len == 0) {
        why = "No file name given";
    } else if (len > (size_t)REC_PATH_MAX) {
        why = "The file name is too long";
    } else if (stat(path, &st) == 0) {
        if (!S_ISREG(st.st_mode)) why = "Not a plain file";
        else if (!forWrite && st.st_size > PML_SOURCE_MAX) why = "The file is too large to play";
        else if (access(path, forWrite ? W_OK : R_OK) != 0) why = forWrite ? "The file cannot be written" : "The file cannot be read";
    } else if (!forWrite) {
        why = "The file does not exist";
    } else {
        // A new file: its folder must be there and writable.
        std::string dir(path);
        const size_t cut = dir.rfind('/');
        // "name" gives ".", "/x" gives "/", "/a/b" gives "/a".
        dir = cut == std::string::npos ? "." : cut == 0 ? "/" : dir.substr(0, cut);
        struct stat ds {};
        if (stat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) why = "The folder does not exist";
        else if (access(dir.c_str(), W_OK) != 0) why = "The folder cannot be written";
    }
    if (!why) return 0;
    std::snprintf(msg, sizeof msg, "%s: %.*s", why, REC_PATH_MAX, path ? path : "");
    showFailure(msg);
    return -1;
}

std::FILE* recCreateFile(const char* path)
{
    // Never blocks on a pipe put there since the check, never follows a
    // link planted in its place.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Anything but a plain file is closed and reported with errno EINVAL, which the callers print.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    // Non-blocking was needed only for the open; writes go back to blocking.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "wb");
    if (!f) ::close(fd);
    return f;
}

std::string recDialogFilter(int stringNumber)
{
    // "Name(*.EXT)|*.ext|": the name up to its pattern, then the pattern.
    const std::string t = strGet(stringNumber);
    const size_t bar = t.find('|');
    // Text without a '|' is returned unchanged. "Name(*.EXT)|*.ext|" gives "Name (*.ext)".
    if (bar == std::string::npos) return t;
    std::string name = t.substr(0, bar);
    const size_t open = name.find('(');
    if (open != std::string::npos) name.erase(open);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    const size_t end = t.find('|', bar + 1);
    const std::string pattern = t.substr(bar + 1, end == std::string::npos ? std::string::npos : end - bar - 1);
    return name + " (" + pattern + ")";
}

CuScreen* recFocusScreen()
{
    if (CuScreen* f = cuFocusScreen()) return f;
    // With no focus screen, the screen whose window is the active MDI child is used.
    const PWnd active = platMdiActive();
    for (int i = 0; i < CU_MAX_SCREENS && active; ++i)
        if (CuScreen* s = cuScreenAt(i); s && s->wnd == active) return s;
    return nullptr;
}

void recReset()
{
    rec.mode = REC_IDLE;
    // Everything goes back to the defaults, the remembered file name too; no file is closed and no
    // macro is stopped here.
    rec = Recorder{};
}
