// The error boxes every unit uses.
#include "common/errbox.h"

#include "common/log.h"
#include "plat/plat.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int MESSAGE_TEXT_MAX = 1280;
constexpr const char* ERROR_CAPTION = "Error";   // string 16021
UiFatalHook g_fatalHook = nullptr;

PWnd boxOwner() { return platFocus(); }

// The errors each scope has shown: a ring of (scope, text hash).
constexpr int SHOWN_MAX = 64;
struct Shown {
    uint32_t scope;
    uint32_t hash;
};
Shown shown[SHOWN_MAX] = {};
int shownNext = 0;
uint32_t currentScope = 0;

// FNV-1a over the text without its digits: the same error with other
// numbers in it is the same error.
uint32_t textHash(const char* text)
{
    uint32_t h = 2166136261u;
    for (const char* p = text; *p; ++p) {
        if (*p >= '0' && *p <= '9')
            continue;
        h = (h ^ (uint8_t)*p) * 16777619u;
    }
    return h;
}

// Whether the current scope has shown this text before; remembers it.
bool shownBefore(const char* text)
{
    if (currentScope == 0)
        return false;
    const uint32_t h = textHash(text);
    for (const Shown& s : shown)
        if (s.scope == currentScope && s.hash == h)
            return true;
    shown[shownNext] = Shown{currentScope, h};
    shownNext = (shownNext + 1) % SHOWN_MAX;
    return false;
}
} // namespace

uint32_t errScope(uint32_t scope)
{
    uint32_t before = currentScope;
    currentScope = scope;
    return before;
}

int errMessageBox(const char* text, const char* caption, unsigned flags)
{
    if (!text)
        text = "";
    if (shownBefore(text)) {
        logPrintf("#Error shown before on this channel: %s\n", text);
        return PID_OK;
    }
    return platMessageBox(boxOwner(), text, caption, flags);
}

void showError(const char* text)
{
    errMessageBox(text, ERROR_CAPTION, PMB_OK | PMB_ICONERROR);
}

void showInternalError(const char* text, const char* unit, int line)
{
    char msg[MESSAGE_TEXT_MAX];
    snprintf(msg, sizeof msg, "%s,%d-%s", unit ? unit : "", line, text ? text : "");
    errMessageBox(msg, ERROR_CAPTION, PMB_OK | PMB_ICONERROR);
}

void showSystemError(const char* text)
{
    int err = errno;
    char msg[MESSAGE_TEXT_MAX];
    snprintf(msg, sizeof msg, "%s failed with error %d: %s", text ? text : "", err, strerror(err));
    errMessageBox(msg, ERROR_CAPTION, PMB_OK | PMB_ICONERROR);
}

void uiSetFatalHook(UiFatalHook hook) { g_fatalHook = hook; }

void uiFatalExit(int code)
{
    logPrintf("#Program ends after a fatal error (%d)\n", code);
    logClose();
    if (g_fatalHook)
        g_fatalHook(code);
    exit(code);
}
