#pragma once
// CHILD: the session table and the dispatch of host data.
//
// Eight slots, each pairing a screen (core/cuscr.h) with a ChSession that
// holds the session's two channels (HostIO: telnet, rlogin or SSH; MCS: the
// host daemon's call-back), its mode and the state of its UNIX-mode
// interpreter. Every piece of arriving data is routed here either to the
// UNIX interpreter (character mode) or to the MCS request handler; the
// pseudo-mode protocol (BgnPsuedo, the end-of-output mark, EndPsuedo and the
// 500 ms mode-switch timer) switches a session between the two.
//
// One thread. The busy flag (ChSemSet) keeps one piece of work from starting
// inside another: readiness that arrives while a handler runs further down
// the stack is queued (waitRequest, 10 entries) and replayed as the flag is
// cleared, one entry per clear. Every nested call that may change the
// current session is followed by selecting the previous one again.

#include "plat/plat.h"
#include "term/chsess.h"

#include <cstdint>

// Installs what the layers below ask of the session table: the socket
// layer's delivery of MCS messages and the MCS handler's session services.
// Start-up calls it (through uiInstallOps) before anything else runs.
void sessInstallOps();

void sessTableInit();
// Opens a session to a host: slot (or -1 for the lowest free one), -1 when
// no slot is free, -2 when the host does not resolve or cannot be reached.
int ChConnect(const char* host, const char* login, int kind, int slot);
// Kind 0 opens a session without a host connection.
int sessOpen(int slot, const char* host, const char* login, int kind);
// An SSH login whose server keeps it waiting does not hold the program: the
// session opens without its host connection and gets it when the login
// ends (a failed login closes the session's window). True meanwhile.
bool sessLoginPending(int slot);
void sessClose(int slot);
int sessSelect(int slot);

// The busy flag. 1, or 0 when on was asked while it was already set.
int ChSemSet(int on, const char* name);
bool chBusy();
void waitRequest(KORVEX* d, int slot, int oob);
void releaseRequest(int index);
int chRequestCount();

void uiProcessData(KORVEX* d, int oob);
// The EOF-mark scan of one HostIO read of n bytes in buf (cap bytes of
// room): the match count carries over in the session, characters held back
// at the end of one read are put in front of the next when they turn out to
// be text, and the rest of a read after the mark is dropped. Returns how
// many bytes from buf's start are to be shown now; *markFound is set when
// the mark completed (flags 0x0400 cleared, 0x0080 set).
int sessEofScan(ChSession* s, uint8_t* buf, int n, int cap, bool* markFound);
void uiProcessKeys();
int msrDoKeyInput();
void sessKeyTyped(int32_t key);
void mcsChannelEnd();

// The pseudo-mode switch as the MCS handler drives it.
// BgnPsuedo: 1 switched to character mode (looking for the mark), 0 already
// in character mode.
int sessBgnPsuedo(int slot);
// EndPsuedo: 1 when it is answered now (the session is idle in MCS mode and
// the handler sends the reply), 0 when it waits for the mark; header is the
// request's 24-byte header (or null), kept for the deferred answer.
int sessEndPsuedo(int slot, const uint8_t* header);

// Call-backs through an SSH session's own connection (sessfwd.cpp). At the
// session's opening: marks its SSH descriptor for forwarding when the
// host's "CallbackViaSSH" option is on. On every event of the session's SSH
// socket once the login is done: drives the forwarding, binds forwarded
// call-backs, and says once when the server refused. The timer binds
// call-backs that came while the program was busy.
void sessFwdSetUp(KORVEX* hostIO, const char* host);
void sessFwdPoll(ChSession* s);
void sessFwdTimer(PWnd wnd, int slot);

// Session window events.
void uiSessionSocketEvent(PWnd wnd, PWParam wp, PLParam lp);
void uiSessionModeTimer(int slot);
void uiSessionKeyTimer(PWnd wnd);
void uiSessionClose(PWnd wnd);
PResult uiSessionQueryEnd(PWnd wnd);
void uiSessionDestroyed(PWnd wnd);

// The routing of the session window: handles the messages of this unit and
// sets *handled; the window procedure of the session window calls it first.
PResult sessWndRoute(PWnd wnd, uint32_t msg, PWParam wp, PLParam lp, bool* handled);
// A session window procedure with nothing but that routing.
PResult sessWndProc(PWnd wnd, uint32_t msg, PWParam wp, PLParam lp);

// The frame window: told when the session list changes, asked to close
// when the last session goes with "AutoExit" on, sent IDM_FILECLOSE.
void sessSetFrame(PWnd frame);
// The listening socket with a call-back that arrived while busy; the next
// session window event accepts it. -1 clears it.
void sessSetPendingAccept(int listenSocket);
int sessPendingAccept();

// Where the bytes for the UNIX interpreter and the deferred EndPsuedo go;
// tests swap in recorders. Null restores unixOut and msrDoMcsRequest.
using ChHostOutput = int (*)(const uint8_t* bytes, int length);
using ChMcsRequest = int (*)(int slot, uint8_t* buf, int len);
void sessSetHostOutput(ChHostOutput fn);
void sessSetMcsRequest(ChMcsRequest fn);
