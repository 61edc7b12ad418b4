// Scripted runs: the program started as usual, then keys typed into its
// session and text waited for, as a user at the keyboard would.
#include "automate.h"

#include "session/child.h"
#include "auto/macro.h"
#include "common/keyesc.h"
#include "core/cuscr.h"
#include "mcs/mcsfields.h"
#include "mcs/msr.h"
#include "plat/plat.h"
#include "term/chsess.h"
#include "ui/config.h"
#include "ui/keyboard.h"
#include "ui/startup.h"
#include "ui/uiframe.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int kPumpMs = 20;

int openSlot()
{
    for (int i = 0; i < CU_MAX_SCREENS; ++i)
        if (cuScreenAt(i))
            return i;
    return -1;
}

// The screen as text lines, "" when none. A wait looks at the rows as
// shown (a prompt's trailing blank is part of it); the written screen has
// its trailing blanks removed.
std::string screenText(int slot, bool keepBlanks = false)
{
    CuScreen* s = cuScreenAt(slot);
    if (!s || !s->chars)
        return {};
    std::string out;
    for (int r = 0; r < s->Rows; ++r) {
        std::string line;
        for (int c = 0; c < s->Cols; ++c) {
            uint16_t code = s->chars[r * s->bufCols + c];
            line += (code >= 32 && code < 256) ? (char)code : ' ';
        }
        if (!keepBlanks)
            line.erase(line.find_last_not_of(' ') + 1);
        out += line;
        out += '\n';
    }
    return out;
}

// Pumps until pred holds, the session is gone or the time is up; the
// screen is remembered as last seen.
template <typename Pred>
bool pumpUntil(int slot, int seconds, std::string& last, Pred pred)
{
    uint32_t start = platTickCount();
    for (;;) {
        if (cuScreenAt(slot))
            last = screenText(slot);
        if (pred())
            return true;
        if (!cuScreenAt(slot) || platQuitting())
            return false;
        if (platTickCount() - start >= (uint32_t)seconds * 1000u)
            return false;
        platPump(kPumpMs);
    }
}

// Keys are typed when the session takes them: a character session when its
// connection is writable, a forms session when a request waits for input
// (before that the keyboard is locked and a typed key only rings the bell).
bool readyForKeys(int slot)
{
    CuScreen* s = cuScreenAt(slot);
    ChSession* cs = sessAt(slot);
    if (!s || !s->writable)
        return false;
    if (!cs || (cs->flags & CHF_CHARMODE) || !cs->term)
        return true;
    return (cs->flags & CHF_WAITINPUT) != 0;
}

bool typeKeys(int slot, const std::string& text)
{
    CuScreen* s = cuScreenAt(slot);
    if (!s)
        return false;
    std::vector<int32_t> keys = autoKeyCodes(text);
    size_t i = 0;
    // The key ring holds 39 keys: feed it as the session sends them.
    while (i < keys.size()) {
        if (!cuScreenAt(slot))
            return false;
        sessSelect(slot);
        while (i < keys.size() && cuKeyPut(keys[i]) == 0)
            ++i;
        platPost(s->wnd, PM_PROCESS_KEYS, 0, 0);
        platPump(kPumpMs);
    }
    return true;
}

// The current form's fields; "[]" on a character screen.
std::string fieldsText(int slot)
{
    ChSession* cs = sessAt(slot);
    if (!cs || !cs->term || (cs->flags & CHF_CHARMODE) || !cuScreenAt(slot))
        return "[]\n";
    sessSelect(slot);
    return mcsFieldsJson(*cs->term) + "\n";
}

void writeText(const std::string& file, const std::string& text)
{
    if (file.empty())
        return;
    if (file == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        return;
    }
    if (std::FILE* f = std::fopen(file.c_str(), "w")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    } else {
        std::fprintf(stderr, "korvex: cannot write %s\n", file.c_str());
    }
}

} // namespace

std::vector<int32_t> autoKeyCodes(const std::string& text)
{
    const int n = keyEscDecode(text.data(), (int)text.size(), nullptr, 0);
    std::vector<int32_t> keys((size_t)n);
    keyEscDecode(text.data(), (int)text.size(), keys.data(), n);
    for (int32_t& k : keys)
        k = LangWinToUNIX(k);
    return keys;
}

int autoRun(const char* cmdLine, const char* host, const AutoRun& run)
{
    int rc = uiStartup(cmdLine);
    if (rc != 0) {
        uiShutdown();
        return rc == 1 ? AUTO_OK : AUTO_NOSESSION;
    }
    platSetMessageFilter(uiFrameMessageFilter);
    // Start-up opens the session itself when the host list has entries.
    if (openSlot() < 0 && uiConfig().hostCount == 0 && host && *host)
        uiAutoConnect(host);
    // A Startup macro runs in place of that and opens the session when it
    // gets there: wait for it, or for its end.
    if (openSlot() < 0 && macroText(MAC_SLOT_STARTUP)) {
        const uint32_t start = platTickCount();
        bool ran = false;
        while (openSlot() < 0 && !platQuitting() && !(ran && !macroRunning()) && !macroScriptFailed() &&
               platTickCount() - start < (uint32_t)run.timeoutSeconds * 1000u) {
            platPump(kPumpMs);
            ran = ran || macroRunning();
        }
    }
    int slot = openSlot();
    if (slot < 0) {
        uiShutdown();
        return AUTO_NOSESSION;
    }
    std::string last;
    int status = AUTO_OK;
    for (const AutoStep& step : run.steps) {
        if (step.kind == AutoStep::Keys) {
            bool ready = pumpUntil(slot, run.timeoutSeconds, last, [slot] { return readyForKeys(slot); });
            if (!ready || !typeKeys(slot, step.text)) {
                status = AUTO_TIMEOUT;
                break;
            }
        } else if (!pumpUntil(slot, run.timeoutSeconds, last, [&] { return screenText(slot, true).find(step.text) != std::string::npos; })) {
            status = AUTO_TIMEOUT;
            break;
        }
    }
    if (cuScreenAt(slot))
        last = screenText(slot);
    writeText(run.screenFile, last);
    if (!run.fieldsFile.empty())
        writeText(run.fieldsFile, fieldsText(slot));
    if (!run.imageFile.empty()) {
        CuScreen* s = cuScreenAt(slot);
        if (!run.saveImage || !s || run.saveImage(s->wnd, run.imageFile.c_str()) != 0)
            std::fprintf(stderr, "korvex: no image written to %s\n", run.imageFile.c_str());
    }
    if (uiFrame()) {
        uiFrameCloseUnasked();
        for (int i = 0; i < 200 && !platQuitting(); ++i)
            platPump(kPumpMs);
    }
    uiShutdown();
    return status;
}

std::string autoScriptText(const std::string& file, const std::vector<std::string>& args)
{
    if (file.empty() || file.find(' ') != std::string::npos)
        return {};
    std::string text = "@" + file;
    for (const std::string& a : args) {
        if (a.find('\'') != std::string::npos)
            return {};
        const bool number = !a.empty() && a.find_first_not_of("0123456789") == std::string::npos;
        text += number ? " " + a : " '" + a + "'";
    }
    return text;
}

int autoScript(const char* cmdLine, const std::string& text)
{
    int rc = uiStartup(cmdLine);
    if (rc != 0) {
        uiShutdown();
        return rc == 1 ? AUTO_OK : AUTO_NOSESSION;
    }
    platSetMessageFilter(uiFrameMessageFilter);
    // Started before any Startup macro start-up posted: that one then
    // finds a macro running and does nothing.
    int status = macroRunText(text.c_str()) == 0 ? AUTO_OK : AUTO_SCRIPT;
    while (status == AUTO_OK && macroRunning() && !platQuitting())
        platPump(kPumpMs);
    if (macroScriptFailed())
        status = AUTO_SCRIPT;
    if (uiFrame()) {
        uiFrameCloseUnasked();
        for (int i = 0; i < 200 && !platQuitting(); ++i)
            platPump(kPumpMs);
    }
    uiShutdown();
    return status;
}
