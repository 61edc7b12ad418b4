// Marking, the clipboard and the primary selection, and pasting as keys.
#include "auto/clip.h"

#include "auto/rec.h"
#include "common/errbox.h"
#include "common/log.h"
#include "common/profile.h"
#include "common/strtab.h"
#include "core/cuscr.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Identifiers looked up through strGet for the file dialog filter and the error texts; the two
// literal messages below go through recShow instead.
constexpr int STR_FILES_FILTER = 12008;
constexpr int STR_WRITE_FAILED = 16001;
constexpr int STR_OPEN_FAILED = 16002;
constexpr int STR_NO_HOLD_MEMORY = 16003;
constexpr int STR_READ_FAILED = 16004;
constexpr int STR_NO_DATA = 16005;
constexpr int STR_NO_MARK_MEMORY = 16006;
constexpr int STR_NO_ATTACH_MEMORY = 16007;
constexpr int STR_NO_CLIP_MEMORY = 16008;
constexpr const char* kBusy = "Clipboard is busy, cannot open !!";
constexpr const char* kEmpty = "No data in clipboard !!";
// First buffer size readWhole tries (64 KiB); it is multiplied by four on each retry.
constexpr int kFirstRead = 64 * 1024;

// Finds the slot holding this exact screen pointer; -1 for null or for a screen no longer in any
// slot, which callers use to notice that a session went away.
int slotOf(const CuScreen* scr)
{
    for (int i = 0; i < CU_MAX_SCREENS && scr; ++i)
        if (cuScreenAt(i) == scr) return i;
    return -1;
}

// Posts PM_SESSIONS_CHANGED to the parent of the MDI client so it updates for the new marking or
// paste state; nothing happens without a client.
void toolbarChanged()
{
    const PWnd client = cuMdiClient();
    const PWnd frame = client ? platParent(client) : 0;
    if (frame) platPost(frame, PM_SESSIONS_CHANGED, 0, 0);
}

// Repaints the rows of a screen's marking (the renderer shows marked cells
// reversed while the state is 2 or 3).
void repaintMarking(CuScreen* scr)
{
    // The screen's slot is selected for the invalidate and refresh, and the previous selection is
    // put back after.
    const int slot = slotOf(scr), previous = cuCurSlot;
    if (slot < 0 || scr->Cols < 1) return;
    cuSelect(slot);
    const int a = std::min(scr->markStart, scr->markEnd), b = std::max(scr->markStart, scr->markEnd);
    // Whole rows from the first to the last marked cell are invalidated, e.g. Cols 80 with marks
    // 85 and 170 gives rows 1 to 2, all columns.
    cuInvalidate(a / scr->Cols, 0, b / scr->Cols, scr->Cols - 1);
    cuRefresh();
    if (previous != slot) cuSelect(previous);
}

bool putOnClipboard(const std::string& text)
{
    if (!platClipboardSet(text.data(), (int)text.size())) {
        recShow(kBusy);
        return false;
    }
    return true;
}

// Reads a clipboard-like source whole, growing the buffer while it fills.
// False (the message shown) when it holds more than a paste may.
bool readWhole(int (*get)(char*, int), std::string* text)
{
    std::vector<char> buf;
    // Sizes run 65536, 262144, 1048576, 4194304, then stay at CLIP_MAX_BYTES + 2, so a source
    // exactly at the limit still gets one larger try.
    for (int size = kFirstRead;; size = std::min(size * 4, CLIP_MAX_BYTES + 2)) {
        try {
            buf.resize((size_t)size);
        } catch (const std::bad_alloc&) {
            showError(strGet(STR_NO_ATTACH_MEMORY));
            return false;
        }
        const int n = get(buf.data(), size);
        // A count below size - 1 is taken as the whole content; a negative count gives empty text.
        // A count of size - 1 or more may mean it was cut, so the buffer grows.
        if (n < size - 1) {
            text->assign(buf.data(), (size_t)std::max(0, n));
            return true;
        }
        // Only the last size exceeds CLIP_MAX_BYTES; filling that one too means the source holds
        // more than a paste may.
        if (size > CLIP_MAX_BYTES) {
            showError(strGet(STR_NO_ATTACH_MEMORY));
            return false;
        }
    }
}

int countLines(const std::string& keys)
{
    // A CR counts as a line break only when something follows it: "a\rb\r" is 2 lines, not 3.
    int lines = 1;
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == '\r' && i + 1 < keys.size()) ++lines;
    return lines;
}

// Text of several lines goes to the host only once the user agreed.
bool multiLineAgreed(const std::string& keys)
{
    const int lines = countLines(keys);
    // One line, or nobody present to answer, needs no question.
    if (lines < 2 || !platUserPresent()) return true;
    char v[8];
    cfgGetString("Options", "PasteConfirm", "ON", v, sizeof v);
    // Only the first three characters are compared, ignoring case, so "off" or "Off" also turns
    // the question off.
    if (strncasecmp(v, "OFF", 3) == 0) return true;
    char question[160];
    std::snprintf(question, sizeof question,
                  "The text to paste has %d lines. Each line end sends Enter to the host. Paste it?", lines);
    PDlgControl c[] = {
        {0, PCtlKind::Label, question, nullptr, 0, nullptr, 0, 0},
        {CLIP_PASTE_ASK_OFF, PCtlKind::Check, "Do not ask again", nullptr, 0, nullptr, 0, 0},
        {PID_OK, PCtlKind::Button, "Paste", nullptr, 0, nullptr, 0, 0},
        {PID_CANCEL, PCtlKind::Button, "Cancel", nullptr, 0, nullptr, 0, 0},
    };
    PDlgForm dialog{CLIP_DLG_PASTE, "Paste", c, (int32_t)(sizeof c / sizeof c[0])};
    const PWnd client = cuMdiClient();
    const int32_t answer = platDialog(client ? platParent(client) : 0, &dialog);
    // The checkbox state is read from the control after the dialog closes and stored only when
    // Paste was chosen.
    if (answer == PID_OK && c[1].value) cfgWriteSetting("Options", "PasteConfirm", "OFF");
    return answer == PID_OK;
}

// The common end of the paste commands: text from a source to the screen.
int pasteText(CuScreen* scr, const std::string& text)
{
    if (!scr) return -1;
    // 1 means a paste already runs on this screen, the same answer clipFeed gives.
    if (scr->paste) return 1;
    const std::string keys = clipKeysOfText(text.data(), (int)text.size());
    // Text that starts with a NUL or is only line feeds after CRs can leave no keys.
    if (keys.empty()) return -1;
    // The question lets messages through: the session may go meanwhile.
    const PWnd wnd = scr->wnd;
    if (!multiLineAgreed(keys)) return -1;
    const int slot = slotOf(scr);
    // The slot is looked up again and its window compared, so a session closed or replaced during
    // the question is not fed.
    if (slot < 0 || cuScreenAt(slot)->wnd != wnd) return -1;
    return clipFeed(scr, keys);
}

}  // namespace

std::string clipMarkedText(const CuScreen* scr, bool ignoreLeading)
{
    std::string out;
    if (!scr || scr->Cols < 1 || scr->Rows < 1) return out;
    const int cells = scr->Rows * scr->Cols;
    // Both ends are clamped into the screen. Example: Cols 10, start 25, end 7 gives rows 0 to 2:
    // row 0 columns 7 to 9, row 1 all, row 2 columns 0 to 5.
    const int a = std::clamp(std::min(scr->markStart, scr->markEnd), 0, cells - 1);
    const int b = std::clamp(std::max(scr->markStart, scr->markEnd), 0, cells - 1);
    for (int row = a / scr->Cols; row <= b / scr->Cols; ++row) {
        const int from = row == a / scr->Cols ? a % scr->Cols : 0;
        const int to = row == b / scr->Cols ? b % scr->Cols : scr->Cols - 1;
        bool leading = ignoreLeading;
        const size_t rowStart = out.size();
        for (int col = from; col <= to; ++col) {
            // The buffer's row stride is bufCols, which may differ from the shown Cols.
            const size_t i = (size_t)row * (size_t)scr->bufCols + (size_t)col;
            int c = scr->chars[i];
            const int attr = scr->attrs[i];
            // Characters outside 0x20..0xFF and cells with either Off attribute become blanks
            // before the leading and trailing blank handling.
            if (c < 0x20 || c > 0xFF || attr == CU_ATTR_MCS_OFF || attr == CU_ATTR_UNIX_OFF) c = ' ';
            if (leading && c == ' ') continue;
            leading = false;
            out += (char)c;
        }
        while (out.size() > rowStart && out.back() == ' ') out.pop_back();
        out += "\r\n";
    }
    return out;
}

int clipMarkDone(CuScreen* scr)
{
    // Only a finished marking (state 3) has text to take.
    if (!scr || scr->markState != 3) return -1;
    std::string text;
    try {
        text = clipMarkedText(scr, cuClipDeleteLeadSpaces);
    } catch (const std::bad_alloc&) {
        showError(strGet(STR_NO_MARK_MEMORY));
        return -1;
    }
    platSelectionSet(text.data(), (int)text.size());
    // A NUL-terminated copy is kept beside markLen so the text survives the temporary string.
    std::unique_ptr<char[]> kept(new (std::nothrow) char[text.size() + 1]);
    if (!kept) {
        showError(strGet(STR_NO_MARK_MEMORY));
        return -1;
    }
    std::memcpy(kept.get(), text.c_str(), text.size() + 1);
    // Auto Copy is the X11 way: what is marked is the PRIMARY selection (the
    // middle button pastes it) and the marking ends; the CLIPBOARD changes
    // only on Copy (Ctrl+Shift+C), which still has the text to copy.
    if (cuAutoCopy) clipEndMarking(scr);
    // Stored after clipEndMarking, which frees markText; in the other order Auto Copy would leave
    // nothing for a later Copy.
    scr->markText = std::move(kept);
    scr->markLen = (int32_t)text.size();
    toolbarChanged();
    return 0;
}

void clipEndMarking(CuScreen* scr)
{
    if (!scr) return;
    // The state is cleared before the repaint so the cells are drawn unmarked; a marking never
    // shown (state below 2) needs no repaint.
    const bool shown = scr->markState >= 2;
    scr->markState = 0;
    scr->markText.reset();
    scr->markLen = 0;
    if (shown) repaintMarking(scr);
    toolbarChanged();
}

bool clipHasMarked()
{
    const CuScreen* s = recFocusScreen();
    return s && s->markText;
}

bool clipPasteRunning()
{
    const CuScreen* s = recFocusScreen();
    return s && s->paste;
}

int clipCopy()
{
    CuScreen* s = recFocusScreen();
    if (!s || !s->markText) return -1;
    // Building the string can throw bad_alloc for a large marking.
    try {
        putOnClipboard(std::string(s->markText.get(), (size_t)s->markLen));
    } catch (const std::bad_alloc&) {
        showError(strGet(STR_NO_CLIP_MEMORY));
        return -1;
    }
    clipEndMarking(s);
    return 0;
}

int clipCut()
{
    CuScreen* s = recFocusScreen();
    if (!s || !s->markText) return -1;
    // The marked range is read before clipCopy ends the marking.
    const int a = std::min(s->markStart, s->markEnd), b = std::max(s->markStart, s->markEnd);
    if (clipCopy() < 0) return -1;
    const int slot = slotOf(s), previous = cuCurSlot;
    cuSelect(slot);
    const int cells = s->Rows * s->Cols;
    // Cells are row-major; the range is clipped to 0 and the screen's cell count before blanking.
    for (int cell = std::max(0, a); cell <= b && cell < cells; ++cell) cuPutChar(' ', cell / s->Cols, cell % s->Cols);
    cuRefresh();
    if (previous != slot) cuSelect(previous);
    return 0;
}

int clipCopyToFile(PWnd owner)
{
    CuScreen* s = recFocusScreen();
    if (!s || !s->markText) return -1;
    const PWnd wnd = s->wnd;
    char path[REC_PATH_MAX + 1] = "";
    const std::string filter = recDialogFilter(STR_FILES_FILTER);
    // A cancelled dialog returns 0: nothing done, and no error.
    if (platFileDialog(owner, PFD_SAVE, "Copy To...", filter.c_str(), path, sizeof path) <= 0) return 0;
    // The dialog lets messages through, so the focus session and its marked text are checked
    // again.
    s = recFocusScreen();
    if (!s || s->wnd != wnd || !s->markText) return -1;
    if (recCheckFile(path, true) < 0) return -1;
    std::FILE* f = recCreateFile(path);
    if (!f) {
        char msg[64];
        std::snprintf(msg, sizeof msg, "Error %d opening file", errno);
        showError(msg);
        return -1;
    }
    const size_t wrote = std::fwrite(s->markText.get(), 1, (size_t)s->markLen, f);
    const bool closed = std::fclose(f) == 0;
    // A short write or a failed close both count as failure; the marking ends either way.
    if (wrote != (size_t)s->markLen || !closed) {
        showError(strGet(STR_WRITE_FAILED));
        clipEndMarking(s);
        return -1;
    }
    clipEndMarking(s);
    return 0;
}

int clipPaste()
{
    CuScreen* s = recFocusScreen();
    if (!s || s->paste) return -1;
    std::string text;
    // An empty clipboard is reported here; pasteText never sees it.
    if (!readWhole(platClipboardGet, &text)) return -1;
    if (text.empty()) {
        recShow(kEmpty);
        return -1;
    }
    return pasteText(s, text);
}

int clipPasteFile(PWnd owner)
{
    CuScreen* s = recFocusScreen();
    if (!s) return -1;
    const PWnd wnd = s->wnd;
    char path[REC_PATH_MAX + 1] = "";
    const std::string filter = recDialogFilter(STR_FILES_FILTER);
    if (platFileDialog(owner, PFD_OPEN, "Paste From...", filter.c_str(), path, sizeof path) <= 0) return 0;
    struct stat st {};
    // The type is checked before fopen, so opening never waits on a pipe or device; an empty path
    // skips this and fails at fopen.
    if (path[0] && stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        // A folder, device or pipe is no clip (a pipe would hold the program).
        showError(strGet(STR_OPEN_FAILED));
        return -1;
    }
    std::FILE* f = std::strlen(path) <= (size_t)REC_PATH_MAX ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        showError(strGet(STR_OPEN_FAILED));
        return -1;
    }
    // The size comes from the opened file, so a file swapped after stat is still bounded by
    // CLIP_MAX_BYTES.
    if (fstat(fileno(f), &st) != 0 || st.st_size > CLIP_MAX_BYTES) {
        std::fclose(f);
        showError(strGet(STR_NO_HOLD_MEMORY));
        return -1;
    }
    std::string text;
    try {
        text.resize((size_t)st.st_size);
    } catch (const std::bad_alloc&) {
        std::fclose(f);
        showError(strGet(STR_NO_HOLD_MEMORY));
        return -1;
    }
    const size_t n = std::fread(text.data(), 1, text.size(), f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        showError(strGet(STR_READ_FAILED));
        return -1;
    }
    // fread may return fewer bytes than the size; only those are kept.
    text.resize(n);
    if (text.empty()) {
        showError(strGet(STR_NO_DATA));
        return -1;
    }
    // The file dialog let messages through, so the focus session is checked again by its window.
    s = recFocusScreen();
    if (!s || s->wnd != wnd) return -1;
    return pasteText(s, text);
}

int clipPasteSelection(CuScreen* scr)
{
    // Acts on the clicked screen, not the focus one; an empty selection returns -1 without a
    // message.
    if (!scr || scr->paste) return -1;
    std::string text;
    if (!readWhole(platSelectionGet, &text)) return -1;
    return text.empty() ? -1 : pasteText(scr, text);
}

bool clipToggleAutoCopy()
{
    // The flag is flipped and stored at once, so the new state survives a restart.
    cuAutoCopy = !cuAutoCopy;
    cfgWriteSetting("Options", "AutoCopy", cuAutoCopy ? "ON" : "OFF");
    return cuAutoCopy;
}

bool clipToggleIgnoreSpaces()
{
    cuClipDeleteLeadSpaces = !cuClipDeleteLeadSpaces;
    cfgWriteSetting("Options", "ClipDeleteLeadSpaces", cuClipDeleteLeadSpaces ? "ON" : "OFF");
    return cuClipDeleteLeadSpaces;
}

std::string clipKeysOfText(const char* text, int length)
{
    std::string keys;
    // The text ends at its first NUL, as the clipboard's text does.
    for (int i = 0; i < length && text[i]; ++i) {
        if (text[i] != '\n') keys += text[i];
        else if (i == 0 || text[i - 1] != '\r') keys += '\r';
    }
    return keys;
}

int clipFeed(CuScreen* scr, const std::string& keys)
{
    if (!scr) return -1;
    if (scr->paste) return 1;
    if (keys.empty()) return -1;
    // The screen owns the copy from here on; the key queue drains it as the host takes the keys.
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[keys.size()]);
    if (!buf) {
        showError(strGet(STR_NO_ATTACH_MEMORY));
        return -1;
    }
    std::memcpy(buf.get(), keys.data(), keys.size());
    scr->paste = std::move(buf);
    scr->pasteLen = (int32_t)keys.size();
    logPrintf("#Paste: %d bytes\n", (int)keys.size());
    // The posted message starts draining; without a window the buffer stays until something else
    // processes keys.
    if (scr->wnd) platPost(scr->wnd, PM_PROCESS_KEYS, 0, 0);
    // The toolbar is refreshed so a running paste shows.
    toolbarChanged();
    return 0;
}
