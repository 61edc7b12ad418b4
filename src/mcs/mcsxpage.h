#pragma once
// The transfer control page: a local screen from the built-in format
// KX$CPAGE over the session's screen, whose fields set up an operator
// transfer; leaving it starts the transfer (term/utsxfer.h).
#include "mcs/mcsareas.h"

// Field numbers of KX$CPAGE (in item order, 1-based).
enum : int {
    XP_XMIT = 4,                                    // "ALL", "CHAN", "VAR"
    XP_SEND_FLAG = 21, XP_SEND_DRIVE, XP_SEND_NAME, XP_SEND_EXT, XP_SEND_OPTIONS, XP_SEND_TERM,
    XP_PROMPT = 27, XP_BLOCK = 28,
    XP_RECV_FLAG = 29, XP_RECV_DRIVE, XP_RECV_NAME, XP_RECV_EXT, XP_RECV_OPTIONS, XP_RECV_TERM,
    XP_RECV_HOST = 35, XP_DIR = 36, XP_STATUS = 37,
    XP_FIELDS = 37,
};

// Shows the page (saving the screen) or, when it is shown, leaves it
// (restoring the screen) and starts what it says. byHost: the host asked
// (ESC o); a transfer it starts may use only a plain name of the transfer
// folder. 0, or negative when the page cannot be shown.
int mcsXferPage(McsFormsState& fs, int byHost);
// A transfer text on the status line; with bell on the message line too,
// with the alarm.
void mcsXferShow(McsFormsState& fs, const char* text, int bell);
// Installs the session's UTS operations (mcsuts.cpp): the page and the
// transfer texts go through them, so a forms state installs them when it
// is made, before any UTS output.
void mcsUtsInstall();
