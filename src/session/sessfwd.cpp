// The session side of call-backs through an SSH session's own connection:
// the forwarding asked for at the login, forwarded call-backs bound to the
// session whose connection carried them, and the user told once when the
// server refused.
#include "session/child.h"

#include "common/log.h"
#include "core/cuscr.h"
#include "core/cuview.h"
#include "mcs/msr.h"
#include "net/korvex.h"
#include "net/sshfwd.h"
#include "term/unixsess.h"

#include <cstdio>

void sessFwdSetUp(KORVEX* hostIO, const char* host) {
    if (!korvexIsSsh(hostIO) || !sshFwdWanted(host)) return;
    if (sshFwdWant(hostIO) < 0) logPrintf("#sessFwdSetUp: call-backs of %s cannot go through SSH\n", host);
}

void sessFwdPoll(ChSession* s) {
    KORVEX* d = s ? s->hostIO : nullptr;
    if (!korvexIsSsh(d) || !d->fwd) return;
    const int slot = s->slot;
    const int ready = sshFwdPoll(d);
    if (sshFwdRefusalNews(d)) {
        char text[160];
        if (uxListenPort() > 0)
            std::snprintf(text, sizeof text,
                          "The host does not allow forwarding: call-backs come to port %u of this workstation",
                          uxListenPort());
        else
            std::snprintf(text, sizeof text, "call-back not possible: the host does not allow forwarding");
        logPrintf("#Session %d: %s\n", slot + 1, text);
        cuView().statusMessage(slot, text);
    }
    if (ready <= 0) return;
    if (chBusy()) {
        // A handler runs further down the stack: the callers wait, greeted,
        // until it has ended.
        if (CuScreen* scr = cuScreenAt(slot); scr && scr->wnd) platSetTimer(scr->wnd, CH_FWD_TIMER, CH_FWD_RETRY_MS);
        return;
    }
    char tag[4];
    while (KORVEX* caller = sshFwdTake(d, tag)) {
        msrStartForwarded(caller, tag, slot);
        // Binding may have closed the session meanwhile (a box waited).
        if (!sessIsOpen(slot) || s->hostIO != d) return;
    }
}

void sessFwdTimer(PWnd wnd, int slot) {
    platKillTimer(wnd, CH_FWD_TIMER);
    if (slot < 0 || !sessIsOpen(slot)) return;
    sessSelect(slot);
    sessFwdPoll(sessAt(slot));
}
