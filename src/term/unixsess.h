#pragma once
// What the interpreter needs of its session and of the rest of the program,
// in one place: the session record's fields, the HostIO channel, the
// listening port, the status line and the display character map.
#include "term/chsess.h"
#include "term/unix.h"

#include <cstdint>

constexpr uint16_t UNIX_FLAG_ACTIVITY = CHF_ACTIVITY;
static_assert(UNIX_FLAG_TRANSPRINT == CHF_TRANSPRINT);
static_assert(UNIX_FLAG_LOCALECHO == CHF_LOCALECHO);
static_assert(UNIX_FLAG_SKIPECHO == CHF_SKIPECHO);

inline ChSession* uxCurrent() { return chSessPtr; }
inline UnixState& uxState(ChSession* s) { return s->unix; }
inline uint16_t& uxFlags(ChSession* s) { return s->flags; }
inline int32_t& uxTprint(ChSession* s) { return s->transPrint; }
inline int uxSlot(ChSession* s) { return s->slot; }

// Writes to the session's HostIO channel: >= 0, or negative on failure.
int uxHostWrite(ChSession* s, const uint8_t* bytes, int length);
// The workstation's address (4 bytes, network order); zeros when unknown.
void uxLocalAddr(ChSession* s, uint8_t* out);
// The MCS listening port, 0..65535; 0 when the workstation listens on none.
unsigned uxListenPort();
// Where the host calls back: for an SSH session whose server forwards
// call-backs 127.0.0.1 and the server's port, else the workstation's
// address and listening port. 1, or 0 (zeros) when no call-back is
// possible: the session cannot tunnel and nothing listens.
int uxCallbackAddr(ChSession* s, uint8_t out[4], unsigned* port);
// The session tells the user that the host's call-back cannot be taken.
void uxCallbackImpossible(ChSession* s);
// Whether the session's host is a Zendra host, one that may have the
// call-back address and drive forms, print and transfer files here: its
// "ZendraHostNN" ([Hosts], NN its number in the host list) ON or OFF. Not
// set, the user is asked when ask is true (the first "$OPEN" of the
// session): "Allow once" holds for the session, "Always" and "Never" are
// stored; until then the host is not one. Without a user present (headless)
// not set counts as ON.
bool uxZendraHost(ChSession* s, bool ask);
// The setting of the host named so: 1 ON, 0 OFF, -1 not set (or not a
// configured host).
int uxZendraSetting(const char* host);
void uxStatusUpdate(int slot);
// The character the screen shows for a host character (the language map).
int uxUnixToWin(int code);
// Posts IDM_FILECLOSE to the frame (a key or echo write failed).
void uxPostFileClose();
