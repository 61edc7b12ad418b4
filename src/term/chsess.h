#pragma once
// The session records: what the interpreters, the MCS handler and the session
// table share of each of the eight sessions (its channels, mode, MCS state and
// UNIX interpreter state), and the current selection. The records live here,
// below the interpreters; the session table (session/child.h) opens, selects
// and closes them.

#include "term/unix.h"

#include <array>
#include <cstdint>

struct KORVEX;
struct McsTerminal;
struct McsAreas;

constexpr int CH_MAX_SESSIONS = 8;
constexpr int CH_MAX_REQUESTS = 10;
constexpr int CH_MSGBUF_SIZE = 16632;   // program-wide message buffer
constexpr int CH_HOSTREAD_MAX = 16376;  // one HostIO read
constexpr int CH_HOSTNAME_SIZE = 12;
constexpr int CH_HOSTNAME_CHARS = 9;
constexpr int CH_HOSTFULL_SIZE = 129;   // the host as typed, port and all
constexpr uint32_t CH_MODESWITCH_MS = 500;
constexpr uintptr_t CH_KEYDELAY_TIMER = 123;
// While a channel of the session keeps bytes its host has not read, this
// timer looks at it every CH_QUEUE_CHECK_MS (the queue's time limit).
constexpr uintptr_t CH_QUEUE_TIMER = 124;
constexpr uint32_t CH_QUEUE_CHECK_MS = 1000;
// Forwarded call-backs that came while the program was busy are bound by
// this session window timer.
constexpr uintptr_t CH_FWD_TIMER = 131;
constexpr uint32_t CH_FWD_RETRY_MS = 100;
constexpr int CH_KEYTEXT_MAX = 190;     // keys sent in one write
constexpr int32_t IDM_FILECLOSE = 205;

constexpr char CH_EOF_MARK[] = "<([%EOF%])>";
constexpr int CH_EOF_MARK_LEN = 11;

// ChSession flags.
enum : uint16_t {
    CHF_WAITINPUT = 0x0001,   // MCS: waiting for operator input
    CHF_CHARMODE = 0x0002,    // host data goes to the UNIX interpreter
    CHF_IDLE = 0x0004,        // MCS: idle
    CHF_MODE = 0x0007,
    CHF_OPT08 = 0x0008,       // MCS terminal options, mirrored into the forms state
    CHF_OPT10 = 0x0010,
    CHF_ACTIVITY = 0x0020,    // host data or keys processed (status line)
    CHF_TRANSPRINT = 0x0040,
    CHF_EOFSEEN = 0x0080,     // an EndPsuedo may be answered at once
    CHF_HOSTWAIT = 0x0100,    // HostIO data arrived in MCS mode
    CHF_ENDPENDING = 0x0200,  // EndPsuedo came before the mark
    CHF_EOFLOOK = 0x0400,     // looking for the mark
    CHF_MCSWAITING = 0x0800,  // MCS data arrived while EndPsuedo was pending
    CHF_HOSTOOB = 0x1000,     // the waiting host data was out-of-band
    CHF_LOCALECHO = 0x2000,
    CHF_SKIPECHO = 0x4000,
};

// Mode-switch timer field: 0 none, a timer handle while running, or this
// value: stop it when the current MCS request is finished.
constexpr intptr_t CH_TIMER_STOP = -1;

struct ChSession {
    int32_t slot;               // also the identifier of the mode-switch timer
    int32_t scrSlot;
    char hostName[CH_HOSTNAME_SIZE];
    int32_t hostConn;
    int64_t mcsDeadline;        // seconds; 0 = none
    uint16_t flags;
    int16_t eofCount;           // characters of the mark matched so far
    intptr_t timer;
    int32_t transPrint;         // print jobs (0 = none)
    int32_t hostPrint;
    int32_t prevFunc;
    int32_t func;
    KORVEX* hostIO;
    KORVEX* mcs;
    McsTerminal* term;
    McsAreas* areas;
    UnixState unix;

    // Where a session without a host connection was called back from: its
    // later call-backs must come from there (network order; 0 = nowhere).
    uint32_t mcsPeer;

    // Header of the EndPsuedo request that had to wait for the mark; the
    // answer is made from it.
    std::array<uint8_t, 24> endHeader;
    int32_t endHeaderSet;

    // New for every life of the record: code that waited (a box) tells by it
    // whether its session is still the one it started with.
    uint32_t serial;

    // The host closed the connection; the window stays with its last screen
    // until the next key closes it.
    int32_t hostEnded;

    // A form of this session has been transmitted: the status line stops
    // naming the Transmit key.
    int32_t transmitted;

    // The host as the user named it and the port the connection was made
    // to (0 for none), for the messages and the status line that name them.
    char hostFull[CH_HOSTFULL_SIZE];
    int32_t hostPort;

    // The user's answer for this session when its host's "ZendraHostNN" is
    // not set (CH_ZENDRA_*).
    int32_t zendraAnswer;
};
enum : int32_t { CH_ZENDRA_UNASKED = 0, CH_ZENDRA_ALLOWED = 1, CH_ZENDRA_REFUSED = 2 };

// The selection. Read freely; change only through sessSelect.
extern ChSession* chSessPtr;    // current session or null
extern int chCurSlot;           // -1 when none

// The program-wide message buffer: HostIO reads land in it, and the MCS
// layer reads and builds its messages in it.
uint8_t* chMsgBuffer();

// The record of a slot (whether open or not), or null outside 0..7.
ChSession* sessAt(int slot);
// True when the slot has a screen.
bool sessIsOpen(int slot);

