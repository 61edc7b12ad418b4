// Scripted runs: the program started as usual, then keys typed into its
// session and text waited for, as a user at the keyboard would.
#include "automate.h"

#include "session/child.h"
#include "auto/drive.h"
#include "auto/macro.h"
#include "auto/serve.h"
#include "common/keyesc.h"
#include "core/cuscr.h"
#include "mcs/msr.h"
#include "plat/plat.h"
#include "term/chsess.h"
#include "net/korvex.h"
#include "ui/config.h"
#include "ui/keyboard.h"
#include "ui/startup.h"
#include "ui/uiframe.h"

#include <cstdio>
#include <cstring>

namespace {

// The pump step in milliseconds; every timeout here is measured in platTickCount milliseconds.
constexpr int kPumpMs = 20;

// Pumps until pred holds, the session is gone or the time is up; the
// screen is remembered as last seen.
template <typename Pred>
bool pumpUntil(int slot, int seconds, std::string& last, Pred pred)
{
    // The screen is captured before pred runs, so last shows the screen that met or missed it. The
    // unsigned tick difference stays correct across a counter wrap.
    uint32_t start = platTickCount();
    for (;;) {
        if (cuScreenAt(slot))
            last = driveScreenText(slot, false);
        if (pred())
            return true;
        if (!cuScreenAt(slot) || platQuitting())
            return false;
        if (platTickCount() - start >= (uint32_t)seconds * 1000u)
            return false;
        platPump(kPumpMs);
    }
}

// driveFeed hands over the keys from next on and returns true once all are taken; the loop pumps
// between partial feeds. One more pump lets the session handle the last key. Returns false if the
// screen vanishes.
bool typeKeys(int slot, const std::string& text)
{
    std::vector<int32_t> keys = autoKeyCodes(text);
    size_t next = 0;
    while (cuScreenAt(slot) && !driveFeed(slot, keys, &next))
        platPump(kPumpMs);
    if (!cuScreenAt(slot))
        return false;
    platPump(kPumpMs);
    return true;
}

// An empty name writes nothing; "-" writes to standard output and flushes it.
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

// Decodes twice: first with no buffer to count the keys, then to fill them; each key then goes
// through the language map.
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
    // A start-up result of 1 ends the run with AUTO_OK; any other nonzero result ends it with
    // AUTO_NOSESSION.
    int rc = uiStartup(cmdLine);
    if (rc != 0) {
        uiShutdown();
        return rc == 1 ? AUTO_OK : AUTO_NOSESSION;
    }
    platSetMessageFilter(uiFrameMessageFilter);
    // Start-up opens the session itself when the host list has entries.
    if (driveFirstSlot() < 0 && uiConfig().hostCount == 0 && host && *host)
        uiAutoConnect(host);
    // A Startup macro runs in place of that and opens the session when it
    // gets there: wait for it, or for its end.
    if (driveFirstSlot() < 0 && macroText(MAC_SLOT_STARTUP)) {
        const uint32_t start = platTickCount();
        // ran records that the macro was seen running, so a macro that has not started yet is not
        // taken as ended.
        bool ran = false;
        while (driveFirstSlot() < 0 && !platQuitting() && !(ran && !macroRunning()) && !macroScriptFailed() &&
               platTickCount() - start < (uint32_t)run.timeoutSeconds * 1000u) {
            platPump(kPumpMs);
            ran = ran || macroRunning();
        }
    }
    int slot = driveFirstSlot();
    if (slot < 0) {
        uiShutdown();
        return AUTO_NOSESSION;
    }
    std::string last;
    int status = AUTO_OK;
    // A Keys step waits until the session is ready and then types; any other step waits for its
    // text in the screen text. The first step that fails stops the run with AUTO_TIMEOUT.
    for (const AutoStep& step : run.steps) {
        if (step.kind == AutoStep::Keys) {
            bool ready = pumpUntil(slot, run.timeoutSeconds, last, [slot] { return driveReady(slot); });
            if (!ready || !typeKeys(slot, step.text)) {
                status = AUTO_TIMEOUT;
                break;
            }
        } else if (!pumpUntil(slot, run.timeoutSeconds, last, [&] { return driveScreenText(slot, true).find(step.text) != std::string::npos; })) {
            status = AUTO_TIMEOUT;
            break;
        }
    }
    // The final screen is taken even after a timeout, so the output shows where the run stopped.
    if (cuScreenAt(slot))
        last = driveScreenText(slot, false);
    writeText(run.screenFile, last);
    if (!run.fieldsFile.empty())
        writeText(run.fieldsFile, driveFieldsJson(slot) + "\n");
    if (!run.imageFile.empty()) {
        CuScreen* s = cuScreenAt(slot);
        if (!run.saveImage || !s || run.saveImage(s->wnd, run.imageFile.c_str()) != 0)
            std::fprintf(stderr, "korvex: no image written to %s\n", run.imageFile.c_str());
    }
    // The frame is closed without asking, then pumped for up to 200 steps (about 4 seconds) so
    // that it can finish.
    if (uiFrame()) {
        uiFrameCloseUnasked();
        for (int i = 0; i < 200 && !platQuitting(); ++i)
            platPump(kPumpMs);
    }
    uiShutdown();
    return status;
}

// Files "run.mac" and arguments {"42", "abc"} give "@run.mac 42 'abc'"; an empty argument is not a
// number and becomes ''.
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
    // Pumps until the macro ends; a failed start skips the wait.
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

namespace {

// A served client's open: the host list gives the protocol of a host it
// names when the client names none; a port goes with the host's name.
int serveOpen(const char* host, int* protocol, int port, const char* user)
{
    const UiConfig& c = uiConfig();
    // Only the first host-list entry with this name sets the protocol, and only when the client
    // gave none (0).
    for (int i = 0; i < c.hostCount && !*protocol; ++i)
        if (std::strcmp(c.hosts[i].name, host) == 0)
            *protocol = c.hosts[i].protocol;
    if (!*protocol)
        *protocol = uiDefaultProtocol();
    char target[UI_CMDLINE_MAX];
    if (port > 0)
        std::snprintf(target, sizeof target, std::strchr(host, ':') ? "[%s]:%d" : "%s:%d", host, port);
    else
        std::snprintf(target, sizeof target, "%s", host);
    uiSetAutoConnectOptions(*protocol, user);
    const int slot = uiAutoConnect(target);
    // The options are reset after the connect, so later auto-connects do not inherit this client's
    // protocol or user.
    uiSetAutoConnectOptions(0, "");
    return slot;
}

} // namespace

int autoServe(const char* cmdLine, const char* socketPath)
{
    int rc = uiStartup(cmdLine);
    if (rc != 0) {
        uiShutdown();
        return rc == 1 ? AUTO_OK : 1;
    }
    const SrvShell shell{serveOpen, LangWinToUNIX, uiFrameCloseUnasked};
    // A Unix socket when a path is given; otherwise srvStart serves on standard input and output.
    if ((socketPath ? srvListen(socketPath, shell) : srvStart(0, 1, shell)) < 0) {
        srvEnd();
        uiShutdown();
        return 1;
    }
    platSetMessageFilter(uiFrameMessageFilter);
    const int code = platRunLoop();
    srvEnd();
    uiShutdown();
    return code;
}
