// The interpreter's links to its session and the rest of the program.
#include "term/unixsess.h"

#include "core/cuscr.h"
#include "core/cuview.h"

#include "common/log.h"
#include "common/profile.h"
#include "net/korvex.h"
#include "net/login.h"
#include "net/sshfwd.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {
unsigned listenPort = 12371;
}

void unixSetListenPort(unsigned port) { listenPort = port & 0xFFFFu; }

int uxHostWrite(ChSession* s, const uint8_t* bytes, int length) {
    if (!s || !s->hostIO) return -1;
    // A connection its queue has ended is closing with a message of its
    // own; the replies still on their way have nowhere to go.
    if (korvexEnded(s->hostIO)) return 0;
    return korvexWrite(s->hostIO, bytes, length);
}

void uxLocalAddr(ChSession* s, uint8_t* out) {
    out[0] = out[1] = out[2] = out[3] = 0;
    if (s && s->hostIO && korvexLocalAddr(s->hostIO, out) != 1) out[0] = out[1] = out[2] = out[3] = 0;
}

unsigned uxListenPort() { return listenPort; }

int uxCallbackAddr(ChSession* s, uint8_t out[4], unsigned* port) {
    if (s && korvexIsSsh(s->hostIO)) {
        int forwarded = sshFwdPort(s->hostIO);
        if (forwarded > 0) {
            static constexpr uint8_t kLoopback[4] = {127, 0, 0, 1};
            std::memcpy(out, kLoopback, 4);
            *port = unsigned(forwarded);
            return 1;
        }
    }
    if (listenPort == 0) {
        std::memset(out, 0, 4);
        *port = 0;
        return 0;
    }
    uxLocalAddr(s, out);
    *port = listenPort;
    return 1;
}

void uxCallbackImpossible(ChSession* s) {
    static constexpr const char* kText = "call-back not possible: the host does not allow forwarding";
    logPrintf("#%s (session %d)\n", kText, s ? s->slot + 1 : 0);
    if (s) cuView().statusMessage(s->slot, kText);
}

namespace {

constexpr int32_t ZENDRA_DIALOG_ID = 131;
enum : int32_t { ZENDRA_ONCE = PID_OK, ZENDRA_ALWAYS = 10, ZENDRA_NEVER = 11 };

// The host as typed may carry a port: the host list names it without.
bool zendraKey(const char* host, char* key, int size) {
    int index = loginHostIndex(host);
    char name[CH_HOSTFULL_SIZE];
    if (index < 0 && loginSplitHost(host, name, int(sizeof name), nullptr) == 0) index = loginHostIndex(name);
    if (index < 0) return false;
    std::snprintf(key, size_t(size), "ZendraHost%02d", index);
    return true;
}

// "HOST asks to open forms on this workstation": the button pressed.
// The session's host as typed (the short name is cut to a few letters).
const char* sessionHost(const ChSession* s) { return s->hostFull[0] ? s->hostFull : s->hostName; }

int32_t askUser(ChSession* s) {
    char name[CH_HOSTFULL_SIZE];
    if (loginSplitHost(sessionHost(s), name, int(sizeof name), nullptr) < 0)
        std::snprintf(name, sizeof name, "%s", sessionHost(s));
    char text[CH_HOSTFULL_SIZE + 64];
    std::snprintf(text, sizeof text, "%s asks to open forms on this workstation", name);
    PDlgControl controls[] = {
        {0, PCtlKind::Label, text, nullptr, 0, nullptr, 0, 0},
        {ZENDRA_ONCE, PCtlKind::Button, "Allow once", nullptr, 0, nullptr, 0, 0},
        {ZENDRA_ALWAYS, PCtlKind::Button, "Always", nullptr, 0, nullptr, 0, 0},
        {ZENDRA_NEVER, PCtlKind::Button, "Never", nullptr, 0, nullptr, 0, 0},
    };
    PDlgForm form{ZENDRA_DIALOG_ID, "Korvex", controls, int32_t(sizeof controls / sizeof controls[0])};
    const CuScreen* scr = cuScreenAt(s->slot);
    return platDialog(scr ? scr->wnd : 0, &form);
}

} // namespace

int uxZendraSetting(const char* host) {
    char key[32];
    if (!host || !zendraKey(host, key, sizeof key)) return -1;
    char v[8];
    cfgGetString("Hosts", key, "", v, sizeof v);
    if (strcasecmp(v, "ON") == 0) return 1;
    if (strcasecmp(v, "OFF") == 0) return 0;
    return -1;
}

bool uxZendraHost(ChSession* s, bool ask) {
    if (!s) return false;
    const int setting = uxZendraSetting(sessionHost(s));
    if (setting >= 0) return setting == 1;
    if (!platUserPresent()) return true;
    if (s->zendraAnswer == CH_ZENDRA_UNASKED && ask) {
        const uint32_t serial = s->serial;
        const int32_t answer = askUser(s);
        // The dialog waited: the session may have gone meanwhile.
        if (s->serial != serial) return false;
        char key[32];
        const bool keyed = zendraKey(sessionHost(s), key, sizeof key);
        if (answer == ZENDRA_ALWAYS && keyed) cfgSetString("Hosts", key, "ON");
        if (answer == ZENDRA_NEVER && keyed) cfgSetString("Hosts", key, "OFF");
        s->zendraAnswer = answer == ZENDRA_ONCE || answer == ZENDRA_ALWAYS ? CH_ZENDRA_ALLOWED : CH_ZENDRA_REFUSED;
        logPrintf("#Zendra host %s: answer %d\n", sessionHost(s), int(answer));
    }
    return s->zendraAnswer == CH_ZENDRA_ALLOWED;
}
void uxStatusUpdate(int slot) { cuView().statusUpdate(slot); }
int uxUnixToWin(int code) { return cuView().unixToWin(code); }
void uxPostFileClose() {
    // The session window's MDI client, then the frame above it.
    PWnd client = cuScrPtr && cuScrPtr->wnd ? platParent(cuScrPtr->wnd) : cuMdiClient();
    PWnd frame = client ? platParent(client) : 0;
    if (frame) platPost(frame, PM_COMMAND, IDM_FILECLOSE, 0);
}
