// The macro table, the key hooks and the engine that runs a macro or a
// script in steps from the message loop.
#include "auto/macro.h"

#include "auto/pml.h"
#include "auto/rec.h"
#include "common/errbox.h"
#include "common/keyesc.h"
#include "common/log.h"
#include "common/profile.h"
#include "common/strtab.h"
#include "core/cuscr.h"
#include "session/child.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

constexpr uint32_t MAC_STEP = PM_USER + 27;     // engine window: go on
constexpr uintptr_t MAC_TIMER = 1;
constexpr int STR_PARM_SYNTAX = 16017;

// Key codes of F1..F12 and Ctrl+F1..Ctrl+F12, in slot order.
int32_t slotKey(int slot)
{
    if (slot >= MAC_SLOT_F1 && slot < MAC_SLOT_CTRL_F1) return keyEscFunctionKey(slot - MAC_SLOT_F1 + 1, KeyMod::Plain);
    if (slot >= MAC_SLOT_CTRL_F1 && slot < MAC_SLOTS) return keyEscFunctionKey(slot - MAC_SLOT_CTRL_F1 + 1, KeyMod::Ctrl);
    return 0;
}

// Configuration key of a slot.
void slotKeyName(int slot, char* out, int size)
{
    if (slot == MAC_SLOT_STARTUP)
        std::snprintf(out, (size_t)size, "Startup");
    else if (slot < MAC_SLOT_F1)
        std::snprintf(out, (size_t)size, "Button%02d", slot);
    else
        std::snprintf(out, (size_t)size, "Key%02d", slot - MAC_SLOT_F1 + 1);
}

std::array<std::array<char, MAC_TEXT_CHARS + 1>, MAC_SLOTS> table{};

int noOpen(const char*) { return -1; }
constexpr MacShellOps kNoShell = {noOpen};
const MacShellOps* shell = &kNoShell;

// ---- the engine ----

enum class Job { None, Keys, Script };

// A macro or script waiting for the macro of a function key among its keys
// to end.
struct Suspended {
    Job job = Job::None;
    bool typing = false;
    int keySlot = -1;
    uint32_t keySerial = 0;
    std::vector<int32_t> keys;
    size_t keyPos = 0;
    int keyRepeat = 0;
    std::unique_ptr<PmlRun> run;
};

struct Engine {
    bool running = false;
    PWnd wnd = 0;
    Job job = Job::None;
    bool stepPosted = false;
    // Keys being typed.
    bool typing = false;
    int keySlot = -1;
    uint32_t keySerial = 0;
    std::vector<int32_t> keys;
    size_t keyPos = 0;
    int keyRepeat = 0;
    // The script.
    std::unique_ptr<PmlRun> run;
    std::string scriptFile;     // named by every script error
    bool scriptFailed = false;
    bool waitingText = false;
    bool inStep = false;
    std::vector<Suspended> outer;   // innermost last
};
Engine eng;

PResult engineProc(PWnd wnd, uint32_t msg, PWParam wp, PLParam lp);

PWnd engineWindow()
{
    if (eng.wnd && platIsWindow(eng.wnd)) return eng.wnd;
    eng.stepPosted = false;
    eng.wnd = platCreateWindow(PWndCreate{PWndKind::Popup, 0, "pmlrts", {0, 0, 0, 0}, 0, engineProc});
    return eng.wnd;
}

PWnd frameWindow()
{
    const PWnd client = cuMdiClient();
    return client ? platParent(client) : 0;
}

void postStep()
{
    if (eng.stepPosted) return;
    eng.stepPosted = platPost(engineWindow(), MAC_STEP, 0, 0);
}

void later(uint32_t ms) { platSetTimer(engineWindow(), MAC_TIMER, ms); }

void toolbarChanged()
{
    const PWnd frame = frameWindow();
    if (frame) platPost(frame, PM_SESSIONS_CHANGED, 0, 0);
}

int focusSlot()
{
    const CuScreen* focus = cuFocusScreen();
    if (!focus) return -1;
    for (int i = 0; i < CH_MAX_SESSIONS; ++i)
        if (cuScreenAt(i) == focus) return i;
    return -1;
}

int openCount()
{
    int n = 0;
    for (int i = 0; i < CH_MAX_SESSIONS; ++i) n += sessIsOpen(i) ? 1 : 0;
    return n;
}

int openSession(const char* host)
{
    logPrintf("#pmlrts: OPENSESS [%s]\n", host);
    return shell->openSession(host);
}

void bell() { platBeep(PSND_DEFAULT); }

constexpr PmlHost kHost = {focusSlot, openSession, openCount, bell};

void finish()
{
    if (eng.wnd && platIsWindow(eng.wnd)) platKillTimer(eng.wnd, MAC_TIMER);
    if (eng.run && eng.waitingText) pmlWaitCancel(*eng.run);
    eng.run.reset();
    eng.outer.clear();
    eng.waitingText = false;
    eng.typing = false;
    eng.keys.clear();
    const bool ran = eng.job != Job::None;
    eng.job = Job::None;
    eng.running = false;
    toolbarChanged();
    if (ran) recShow("Stopping playback !!");
    recRunEnded();
}

bool sessionAlive(int slot, uint32_t serial)
{
    const ChSession* s = sessAt(slot);
    return s && sessIsOpen(slot) && s->serial == serial;
}

void startTyping(int slot, const std::string& text, int repeat)
{
    const int n = keyEscDecode(text.data(), (int)text.size(), nullptr, 0);
    eng.keys.assign((size_t)n, 0);
    keyEscDecode(text.data(), (int)text.size(), eng.keys.data(), n);
    eng.keySlot = slot;
    eng.keySerial = sessAt(slot) ? sessAt(slot)->serial : 0;
    eng.keyPos = 0;
    eng.keyRepeat = repeat;
    eng.typing = true;
}

int startScript(const char* args);
void jobDone();

// Runs the macro of a function key met among the keys being typed, where
// it stands: what types the keys waits until it is over. False when the
// nesting is too deep (the key is then dropped).
bool runNested(int slot, const char* text)
{
    if ((int)eng.outer.size() >= MAC_NEST_MAX) {
        logPrintf("#Macro of key %x not run: macros nested %d deep\n", (unsigned)slotKey(slot), MAC_NEST_MAX);
        return false;
    }
    logPrintf("#Playing .... slot %d inside a macro\n", slot);
    eng.outer.push_back(Suspended{eng.job, eng.typing, eng.keySlot, eng.keySerial, std::move(eng.keys), eng.keyPos,
                                  eng.keyRepeat, std::move(eng.run)});
    eng.keys.clear();
    eng.typing = false;
    eng.waitingText = false;
    const int session = eng.keySlot;
    if (text[0] == '@') {
        // A script that cannot start has shown why; the keys go on.
        eng.job = Job::Script;
        if (startScript(text + 1) < 0) jobDone();
        return true;
    }
    eng.job = Job::Keys;
    startTyping(session, text, 1);
    return true;
}

// The job that ran is over: the one it interrupted goes on, or the macro
// has ended.
void jobDone()
{
    if (eng.outer.empty() || !eng.running) {
        finish();
        return;
    }
    Suspended& s = eng.outer.back();
    eng.job = s.job;
    eng.typing = s.typing;
    eng.keySlot = s.keySlot;
    eng.keySerial = s.keySerial;
    eng.keys = std::move(s.keys);
    eng.keyPos = s.keyPos;
    eng.keyRepeat = s.keyRepeat;
    eng.run = std::move(s.run);
    eng.waitingText = false;
    eng.outer.pop_back();
    postStep();
}

// Types the next key when the session can take it. True while keys remain
// (the next step is arranged), false when the typing is over.
bool typeStep()
{
    if (eng.keyPos >= eng.keys.size() && --eng.keyRepeat > 0) eng.keyPos = 0;
    if (eng.keyPos >= eng.keys.size()) return false;
    if (!sessionAlive(eng.keySlot, eng.keySerial)) return false;
    // A function key with a macro runs it here, between the keys before it
    // and those after it.
    if (const int slot = macroSlotOfKey(eng.keys[eng.keyPos]); slot >= 0 && macroText(slot)) {
        ++eng.keyPos;
        runNested(slot, macroText(slot));
        postStep();
        return true;
    }
    if (chBusy()) {
        later(MAC_RETRY_MS);
        return true;
    }
    const int previous = chCurSlot;
    sessSelect(eng.keySlot);
    CuScreen* scr = cuScrPtr;
    bool put = false;
    // A key waits until those before it have gone to the session. A
    // recorded click clicks on its cell again.
    if (scr && !cuKeyQueue(CU_KQ_PEEK_AVAIL)) {
        int row = scr->mouseRow, col = scr->mouseCol;
        const int32_t key = recMouseKeyCell(eng.keys[eng.keyPos], &row, &col);
        const int keepRow = scr->mouseRow, keepCol = scr->mouseCol;
        scr->mouseRow = row;
        scr->mouseCol = col;
        if (cuKeyPut(key) == 0) {
            ++eng.keyPos;
            put = true;
        } else {
            scr->mouseRow = keepRow;
            scr->mouseCol = keepCol;
        }
    }
    if (scr) platPost(scr->wnd, PM_PROCESS_KEYS, 0, 0);
    if (previous >= 0 && previous != eng.keySlot) sessSelect(previous);
    if (!put) {
        later(MAC_RETRY_MS);
        return true;
    }
    // After the last key the macro ends at once: a function key's macro it
    // posted then finds the running flag clear.
    if (eng.keyPos >= eng.keys.size() && eng.keyRepeat <= 1) return false;
    postStep();
    return true;
}

// A script error names the script file it is in, then its place there.
void showScriptError(const std::string& text)
{
    eng.scriptFailed = true;
    const std::string shown = eng.scriptFile + ": " + text;
    logPrintf("#pmlrts: %s\n", shown.c_str());
    platMessageBox(frameWindow(), shown.c_str(), "Script error", PMB_OK | PMB_ICONERROR);
}

void stepOnce();

// A stop asked for while a step runs (a box it shows lets messages through)
// ends the job when the step is over, never under its feet.
void step()
{
    if (eng.job == Job::None || eng.inStep) return;
    eng.inStep = true;
    stepOnce();
    eng.inStep = false;
    if (!eng.running && eng.job != Job::None) finish();
}

void stepOnce()
{
    if (!eng.running) return;
    if (eng.typing) {
        if (typeStep()) return;
        eng.typing = false;
        if (eng.job == Job::Keys) {
            jobDone();
            return;
        }
    }
    PmlRun& run = *eng.run;
    const uint32_t now = platTickCount();
    if (eng.waitingText) {
        if (pmlWaitCheck(run, now) == PmlWait::Text) {
            later(MAC_WAIT_POLL_MS);
            return;
        }
        eng.waitingText = false;
        logPrintf("#pmlrts: WAITMSG result %d\n", (int)run.lastResult);
    }
    switch (pmlExec(run, kHost, now)) {
    case PmlWait::Keys:
        startTyping(run.keySlot, run.keys, run.keyRepeat);
        postStep();     // what waits is processed before the first key
        return;
    case PmlWait::Text:
        eng.waitingText = true;
        later(MAC_WAIT_POLL_MS);
        return;
    case PmlWait::Yield:
    case PmlWait::None:
        postStep();
        return;
    case PmlWait::End:
        if (!run.error.empty()) {
            // A failed script ends what it ran inside too.
            showScriptError(run.error);
            finish();
            return;
        }
        jobDone();
        return;
    }
}

PResult engineProc(PWnd wnd, uint32_t msg, PWParam wp, PLParam)
{
    switch (msg) {
    case MAC_STEP:
        eng.stepPosted = false;
        step();
        return 0;
    case PM_TIMER:
        platKillTimer(wnd, MAC_TIMER);
        step();
        return 0;
    case PM_RUN_MACRO:
        macroRun((int)wp);
        return 0;
    default:
        return 0;
    }
}

// Opens a script file without ever blocking (a FIFO or a device named there
// would freeze the program) and reads it whole when it is a regular file of
// at most PML_SOURCE_MAX bytes. 0; -1 when it cannot be opened; otherwise
// the error number of what is wrong with it.
int readBounded(const char* path, std::string* text)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    int err = 0;
    if (fstat(fd, &st) != 0) err = errno;
    else if (!S_ISREG(st.st_mode)) err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    else if (st.st_size > PML_SOURCE_MAX) err = EFBIG;
    text->clear();
    char buf[4096];
    while (!err) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = errno;
        if (n <= 0) break;
        text->append(buf, (size_t)n);
        // A file that grows while it is read stops at the limit all the same.
        if (text->size() > (size_t)PML_SOURCE_MAX) err = EFBIG;
    }
    ::close(fd);
    return err;
}

// Reads a script file whole. A relative name not found as given is looked
// for beside the configuration file.
int readScript(const std::string& name, std::string* text)
{
    int rc = readBounded(name.c_str(), text);
    if (rc == -1 && !name.empty() && name[0] != '/') {
        std::string beside = cfgFile();
        const size_t cut = beside.rfind('/');
        if (cut != std::string::npos) rc = readBounded((beside.substr(0, cut + 1) + name).c_str(), text);
    }
    char msg[PML_FILE_CHARS + 64];
    if (rc == -1) {
        std::snprintf(msg, sizeof msg, "Error reading macro file [%s]", name.c_str());
        showError(msg);
        return -1;
    }
    if (rc != 0) {
        std::snprintf(msg, sizeof msg, "Error [%d] reading macro file [%s].", rc, name.c_str());
        showError(msg);
        return -1;
    }
    return 0;
}

int startScriptFile(const std::string& file, const std::string& parms)
{
    std::string source;
    eng.scriptFailed = false;
    if (readScript(file, &source) < 0) {
        eng.scriptFailed = true;
        return -1;
    }
    auto run = std::make_unique<PmlRun>();
    std::vector<std::string> errors;
    eng.scriptFile = file;
    // The parameters are compiled as one line each: their errors name the
    // parameter, not a line of the file.
    if (pmlCompile(run->prog, parms.data(), (int)parms.size(), &errors) < 0) {
        for (std::string& e : errors)
            if (e.compare(0, 5, "Line[") == 0) e.replace(0, 5, "Parameter[");
        for (const std::string& e : errors) showScriptError(e);
        return -1;
    }
    if (pmlCompile(run->prog, source.data(), (int)source.size(), &errors) < 0 || pmlLink(run->prog, &errors) < 0) {
        for (const std::string& e : errors) showScriptError(e);
        return -1;
    }
    logPrintf("#pmlrts: running [%s], %d instructions\n", file.c_str(), (int)run->prog.code.size());
    eng.run = std::move(run);
    eng.job = Job::Script;
    postStep();
    return 0;
}

int startScript(const char* args)
{
    std::string file, parms;
    int bad = 0;
    if (pmlSplitMacro(args, &file, &parms, &bad) < 0) {
        char text[128];
        std::snprintf(text, sizeof text, "Parameter[%d]:%s", bad, strGet(STR_PARM_SYNTAX));
        eng.scriptFile = file;
        showScriptError(text);
        return -1;
    }
    return startScriptFile(file, parms);
}

// The ring of the current screen has no room for another key.
bool keyRingFull()
{
    const CuScreen* s = cuScrPtr;
    if (!s) return true;
    const int next = s->keyWrite == s->keyLast ? 0 : s->keyWrite + 1;
    return next == s->keyRead;
}

}  // namespace

void macSetShellOps(const MacShellOps* ops) { shell = ops ? ops : &kNoShell; }

int macLoad()
{
    int n = 0;
    char key[16];
    for (int slot = 0; slot < MAC_SLOTS; ++slot) {
        slotKeyName(slot, key, sizeof key);
        auto& t = table[(size_t)slot];
        if (cfgGetString("Macros", key, "", t.data(), (int)t.size()) > 0) ++n;
    }
    return n;
}

int macSave()
{
    char key[16];
    // One write for the section: it goes in whole, or the file stays as it
    // was and the failure is reported.
    cfgBatchBegin();
    for (int slot = 0; slot < MAC_SLOTS; ++slot) {
        slotKeyName(slot, key, sizeof key);
        // The profile reader drops blanks around a value and one pair of
        // quotes: a text that begins or ends with either is stored in
        // quotes, so what is read back is what was saved.
        const char* text = table[(size_t)slot].data();
        const size_t n = std::strlen(text);
        std::array<char, MAC_TEXT_CHARS + 3> quoted{};
        if (n > 0 && (std::strchr(" \t\"", text[0]) || std::strchr(" \t\"", text[n - 1]))) {
            std::snprintf(quoted.data(), quoted.size(), "\"%s\"", text);
            text = quoted.data();
        }
        cfgSetString("Macros", key, text);
    }
    return cfgBatchEndReported("Macros");
}

void macSetText(int slot, const char* text)
{
    if (slot < 0 || slot >= MAC_SLOTS) return;
    std::snprintf(table[(size_t)slot].data(), table[(size_t)slot].size(), "%s", text ? text : "");
}

void macRecordKey(int32_t key)
{
    // A key the full ring drops was never typed, and a pasted one comes back
    // when it is tried again: only what is queued (or runs a macro) counts.
    const int slot = macroSlotOfKey(key);
    if ((slot < 0 || !macroText(slot)) && keyRingFull()) return;
    // A click is recorded with its cell, so that playing it clicks there.
    const CuScreen* s = cuScrPtr;
    recKey(s ? recMouseKey(key, s->mouseRow, s->mouseCol) : key);
}

int macroSlotOfKey(int32_t key)
{
    if (key == 0) return -1;
    for (int slot = MAC_SLOT_F1; slot < MAC_SLOTS; ++slot)
        if (slotKey(slot) == key) return slot;
    return -1;
}

int macroKey(int32_t key)
{
    const int slot = macroSlotOfKey(key);
    return slot >= 0 ? macroStart(slot, 1) : 0;
}

int macroStart(int slot, int post)
{
    if (!macroText(slot)) return 0;
    if (!post) {
        macroRun(slot);
        return 1;
    }
    const PWnd frame = frameWindow();
    platPost(frame ? frame : engineWindow(), PM_RUN_MACRO, (PWParam)slot, 0);
    return 1;
}

const char* macroText(int slot)
{
    if (slot < 0 || slot >= MAC_SLOTS || !table[(size_t)slot][0]) return nullptr;
    return table[(size_t)slot].data();
}

const char* macroSlotName(int slot, char* out, int size)
{
    if (slot == MAC_SLOT_STARTUP)
        std::snprintf(out, (size_t)size, "Startup");
    else if (slot > 0 && slot < MAC_SLOT_F1)
        std::snprintf(out, (size_t)size, "Button%02d", slot);
    else if (slot >= MAC_SLOT_F1 && slot < MAC_SLOT_CTRL_F1)
        std::snprintf(out, (size_t)size, "F%02d", slot - MAC_SLOT_F1 + 1);
    else if (slot >= MAC_SLOT_CTRL_F1 && slot < MAC_SLOTS)
        std::snprintf(out, (size_t)size, "Ctrl+F%02d", slot - MAC_SLOT_CTRL_F1 + 1);
    else
        std::snprintf(out, (size_t)size, "%s", "");
    return out;
}

int macroRun(int slot)
{
    const char* text = macroText(slot);
    logPrintf("#Playing .... slot %d\n", slot);
    if (text) recShow("Playing ....");
    if (!text) return 0;
    return macroRunText(text);
}

int macroRunText(const char* text)
{
    if (eng.running) return MAC_BUSY;
    eng.running = true;
    toolbarChanged();
    if (text[0] == '@') {
        if (startScript(text + 1) < 0) {
            eng.job = Job::Script;
            finish();
            return -1;
        }
        return 0;
    }
    const int slot = focusSlot();
    eng.job = Job::Keys;
    if (slot < 0) {
        finish();
        return 0;
    }
    startTyping(slot, text, 1);
    postStep();
    return 0;
}

int macroRunScript(const char* file)
{
    if (eng.running) return MAC_BUSY;
    eng.running = true;
    toolbarChanged();
    if (!file || startScriptFile(file, "") < 0) {
        eng.job = Job::Script;
        finish();
        return -1;
    }
    return 0;
}

bool macroRunning() { return eng.running; }

bool macroScriptFailed() { return eng.scriptFailed; }

void macroStop()
{
    if (!eng.running) return;
    eng.running = false;
    if (eng.job != Job::None && !eng.inStep) finish();
}

void macReset()
{
    if (eng.run && eng.waitingText) pmlWaitCancel(*eng.run);
    if (eng.wnd && platIsWindow(eng.wnd)) platDestroyWindow(eng.wnd);
    eng.run.reset();
    eng = Engine{};
    for (auto& t : table) t[0] = 0;
}
