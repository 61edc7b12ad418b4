// The interpreter's links to its session and the rest of the program.
#include "term/unixsess.h"

#include "core/cuscr.h"
#include "core/cuview.h"

#include "common/log.h"
#include "net/korvex.h"
#include "net/sshfwd.h"

#include <cstring>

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
void uxStatusUpdate(int slot) { cuView().statusUpdate(slot); }
int uxUnixToWin(int code) { return cuView().unixToWin(code); }
void uxPostFileClose() {
    // The session window's MDI client, then the frame above it.
    PWnd client = cuScrPtr && cuScrPtr->wnd ? platParent(cuScrPtr->wnd) : cuMdiClient();
    PWnd frame = client ? platParent(client) : 0;
    if (frame) platPost(frame, PM_COMMAND, IDM_FILECLOSE, 0);
}
