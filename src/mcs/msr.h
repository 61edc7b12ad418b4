#pragma once
// MCS server: the call-back handshake (msrStart), the request handler
// (msrDoMcsRequest, msrServerHandler, doMcsInputFunc), the per-session MCS
// areas and the forms state as far as the session table needs them.
//
// Everything acts on the current session; the entry points select the
// session they serve first. Replies are built in one program-wide buffer
// and written at once through the session's MCS descriptor.

#include "mcs/mcsareas.h"
#include "mcs/mcsdlg.h"
#include "mcs/mcsfmt.h"
#include "plat/plat.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

constexpr int MCS_TITLE_SIZE = 166;
constexpr int MSR_REPLY_SIZE = 16632;       // the shared reply buffer
constexpr int MSR_OVERFLOW_SIZE = MCS_OVERFLOW_SIZE;
constexpr int MSR_PEERNAME_MAX = 63;
constexpr int MSR_SESSNAME_LEN = 9;
constexpr int MSR_HELD_MAX = 10;            // requests kept while an EndPsuedo waits
constexpr int MSR_APP_CMD_MAX = 80;
constexpr int MSR_APP_ARGS_MAX = 16;
constexpr int MSR_ASK_TEXT = 144;           // message-area text an ask request blanks
constexpr int MSR_ASK_DEFAULT = 72;         // text offset of the default answer
constexpr int MSR_ASK_PROMPT_MAX = 72;
constexpr int MSR_LIST_TITLE_MAX = 80;
constexpr int MSR_OLDLIST_TEXT_MAX = 100;
constexpr int MSR_PROMPT_SRC_MAX = 100;
constexpr int MSR_WINTITLE_MAX = 100;
constexpr int MSR_AREAC_REPLY = 700;
constexpr uint32_t MSR_DEADLINE_MS = 1000;  // how often waiting sessions' deadlines are checked
constexpr uintptr_t MSR_DEADLINE_TIMER = 2; // frame timer (1 is the printer time-out)
constexpr uint32_t MSR_GREETING_CHECK_MS = 1000; // how often callers that have not greeted are checked
constexpr uintptr_t MSR_GREETING_TIMER = 3; // frame timer
constexpr uintptr_t MSR_FETCH_TIMER = 4;    // frame timer: replies past their time limit
constexpr uint32_t MSR_FETCH_CHECK_MS = 250; // how often waits for a reply are checked
constexpr int MSR_AWAIT_BLOCK = -2;         // msrAwaitReply: not on the session's fiber
constexpr int MSR_TRUST_TEXT_MAX = 1024;    // "CallbackFrom" and "HostPrograms" values

// ZENBUF header: 24 bytes, the function code big-endian at 16..17.
constexpr int ZENBUF_HEADER_SIZE = 24;
constexpr int ZENBUF_FUNC_OFFSET = 16;

// Function codes the session table and the handler deal with by number.
enum : int32_t {
    dFutsin = 31,
    dFask = 36,
    dFaskyn = 37,
    dFlist = 38,
    dFmenu = 39,
    dFtitle = 47,
    dFunsolmsg = 51,
    dFidle = 18,
    dFerase = 24,
    dFwinapp = 80,
    dFfree = 82,
    dFzenh2p = 87,
    dFzenp2h = 88,
    dFutsoutraw = 201,
    dFmcsEnd = 203,
    dFbgnPsuedo = 205,
    dFendPsuedo = 206,
};
// The other requests of the channel's own range.
enum : int32_t {
    MSR_REQ_WORKDIR = 202,
    MSR_REQ_TIMEDINPUT = 204,
    MSR_REQ_TIMEOUT = 207,
    MSR_REQ_PRINTDATA = 208,
    MSR_REQ_PRINTON = 209,
    MSR_REQ_PRINTOFF = 210,
};

// Allocates a session's areas, every text area blank-filled (0x20).
// Null when memory is short.
McsAreas* mcsAreasNew();
// Frees the format copies of the cache and the overflow area (capacity 0);
// the areas stay.
void mcsFreeFormats(McsAreas* areas);
// Frees everything, the record included.
void mcsAreasFree(McsAreas* areas);

struct McsTerminal;
struct McsFormsCall;

// The operations of a forms state, in the order the forms engine shares
// with the host side; the forms logic reaches the terminal only through
// them. Operations that only the host side has are not in the table. Every
// slot is filled (mcsform.cpp fills them for this front end).
struct McsTermOps {
    void (*dispose)(McsTerminal* term);   // frees the record and what it owns
    void (*beginUse)(McsTerminal* term);  // prepares the field map
    void (*endUse)(McsTerminal* term);    // resets the screen state
    void (*refresh)(McsTerminal* term);   // shows what changed
    void (*selectMode)(McsTerminal* term, int mcsMode);
    int (*preProcess)(const McsFormsCall& call);
    int (*postProcess)(const McsFormsCall& call);
    void (*printLine)(McsTerminal* term, const uint8_t* text, int length);
    void (*unixSwitch)(McsTerminal* term);
    void (*unixBack)(McsTerminal* term);
    int (*loadFormat)(McsTerminal* term, const char* name);
    int (*msgOE)(McsTerminal* term, const McsFormsCall& call);
    int (*msgI)(McsTerminal* term, McsControl* ctl, uint32_t options, uint8_t* msgArea, char* previewName);
    int (*msgO)(McsTerminal* term, const McsFormsCall& call);
    int (*msgOV)(McsTerminal* term, const McsFormsCall& call);
    int (*removeOverlay)(McsTerminal* term, McsControl* ctl);
    int (*utsWrite)(McsTerminal* term, const uint8_t* bytes, int length);
    int (*queueUnsol)(McsTerminal* term, const uint8_t* text, int length);
    int (*keyboard)(McsTerminal* term, int wait);
    int (*keysWaiting)(McsTerminal* term);
    void (*setStatus)(McsTerminal* term, const char* text);
    void (*releaseList)(McsTerminal* term);
};

constexpr int MCS_STACK_MAX = 15;          // overlay levels
constexpr int MCS_PENDING_MAX = 80;         // typed-ahead input kept
constexpr int MCS_UNSOL_SIZE = 4096;        // unsolicited messages waiting to be shown
constexpr int MCS_LIST_MAX = 1 << 20;       // bytes of a new-style list

// What the input of the level below an overlay reads its fields with: the
// format painted there and where its first item landed.
struct McsUnderFormat {
    std::vector<uint8_t> format;    // empty: nothing kept (a help window)
    int16_t top = 0, left = 0, bottom = 0;
    int16_t maxField = 0;
    int32_t numFields = 0;
};

// One level of the overlay stack: the rectangle (inclusive), the format it
// shows, the screen under it and the format of the level under it.
struct McsStackEntry {
    int16_t top, left, bottom, right;
    char fmtName[MCS_FMTNAME_LEN];
    McsSaveRef save;
    McsUnderFormat under;
};

// A new-style dFlist being collected: exactly rows x (columns + 1) bytes.
struct McsListData {
    int32_t rows = 0;
    int32_t cols = 0;
    int32_t expected = 0;
    int32_t received = 0;
    std::unique_ptr<uint8_t[]> bytes;
};

// The forms state of a session's MCS channel: the fields the format and
// request units share (McsFormsState: sKey, sXmit and the rest), then those
// the session table and the request handler use.
struct McsTerminal : McsFormsState {
    const McsTermOps* ops;
    uint8_t lockedForInput;     // keys are not taken while the host works
    uint8_t xmitRequested;      // the user asked to transmit while locked
    uint8_t hostXmit;           // a host-requested transmit is being performed
    uint16_t sessOptions;       // session flags 0x0010 and 0x0008, copied at selection
    uint8_t titleSaved;
    char savedTitle[MCS_TITLE_SIZE + 1];
    uint8_t needsInput;         // set by LCLpreProcess when the request waits
    int32_t msgAvail;           // completion code of the current request (0 none)
    uint8_t poll;               // poll setting, traced with old-style lists
    uint8_t titleSet;           // a host title is on the window
    int32_t sessNo;             // session number + 1
    char sessName[MSR_SESSNAME_LEN];
    char menuTitle[MCS_TITLE_SIZE + 1];
    McsListData list;
    ZenBufHeader timedHeader;   // of the timed-input request (204) waiting for its answer
    // The forms cycle: the overlay stack (entry 0 the base window), the
    // format painted last and where its first item landed, typed-ahead
    // input kept from a preview, and the unsolicited messages not yet shown.
    uint8_t overlays;           // the depth the cycle keeps; stk is what the host last said
    std::array<McsStackEntry, MCS_STACK_MAX + 1> stack;
    int16_t fmtTop, fmtLeft, fmtBottom;
    uint8_t pendingInput;
    int16_t pendingLen;
    uint8_t pendingData[MCS_PENDING_MAX];
    int32_t unsolUsed, unsolCount;
    uint8_t unsol[MCS_UNSOL_SIZE];
    uint8_t askActive;          // an ask screen is on: its overlay goes when input ends
    int16_t askRow, askCol;
    // Requests that arrived behind an EndPsuedo still waiting for the mark;
    // served in order once it is answered.
    std::vector<std::vector<uint8_t>> held;
    // The screen, window and field count under the transfer control page.
    McsSaveRef xferPageSave;
    int16_t xferWin[4];
    int16_t xferMaxField;
};

// A forms state with this front end's terminal operations (dispose frees it).
McsTerminal* mcsTermNew();
// Runs the two shutdown operations (end use, dispose) and clears *term.
void mcsTermShutdown(McsTerminal** term);
// Puts a saved window title back on the window and forgets it.
void mcsRestoreTitle(McsTerminal* term, PWnd wnd);

// The terminal size the MCS layer works with (rows, columns up to 166),
// published by the session selection.
void mcsSetTermSize(int rows, int cols);
int mcsTermRows();
int mcsTermCols();

// Serves one received message of the slot's MCS channel (it may write a
// reply through the MCS descriptor). 0 or positive when served, negative
// when not.
int msrDoMcsRequest(int slot, uint8_t* buf, int len);
// A request (or key) of the current session waits for the host's reply to
// what it just wrote on mcs: the session's work suspends, the program goes
// on, and the reply's length (it is copied into reply), or -1 when none came
// within the frame read's time limit (the channel is shut down) or the
// channel ended, is returned when the work resumes. MSR_AWAIT_BLOCK when the
// caller does not run on the session's fiber: it must read for itself.
int msrAwaitReply(KORVEX* mcs, std::span<uint8_t> reply);
// Whether the slot's work waits for a reply.
bool msrAwaiting(int slot);
// The slot's channel ends: a wait ends without a reply (the work finishes
// its request) and requests queued behind it are dropped.
void msrAwaitAbort(int slot);
// Runs fn (the forms key path) on the slot's fiber, so that a help text it
// asks for waits without holding the program: 1 when it ran to its end
// (*result holds what it returned), 0 when it waits for the host (or the
// session already waits: fn did not run).
int msrRunOnFiber(int slot, int (*fn)(), int* result);
// The time-limit check of waits for replies (the frame's MSR_FETCH_TIMER).
void msrCheckFetches();
// Dispatches one request of the current session: the reply's length with
// *reply set, 0 when there is no reply (now), PACK_EFATAL when the request
// could not be unpacked (the caller ends the channel), other negative codes
// when there is no session to serve it.
int msrServerHandler(std::span<const uint8_t> request, const uint8_t** reply);
// Completes a function that waits for the operator: returns the reply length
// with *reply set, 0 when still waiting, negative on failure. noKey is set
// for a run that no key started.
int doMcsInputFunc(int noKey, const uint8_t** reply);
// Call-backs. The frame hands every event of the listening socket and of
// the callers' sockets (registered on the frame) to msrListenerEvent:
// connections are accepted at once, greetings gathered as they come, and a
// complete greeting is bound to its session unless the program is busy, in
// which case msrStart binds it once the handler that runs has ended. False
// when the socket is neither the listener nor a caller's.
//
// Who may call back: a session's tag only from the address of that
// session's host connection (a session without one: the address whose
// call-back opened it); "0000" only from an address of a host of the
// configured host list. "Options" "CallbackFrom" lists further addresses
// and networks that may call back with any tag. Any other caller is
// answered "0000" and closed, and the session it named keeps its channel.
bool msrListenerEvent(PWnd frame, int socket, PLParam lp);
// Accepts what waits on the listening socket and binds every caller whose
// greeting is complete. The slot of the last one bound, or negative.
int msrStart(int listenSocket);
// Binds a call-back the SSH connection of the session in slot forwarded
// (its greeting read, tag[0..3] from it) as msrStart binds one from the
// listening socket, except that the tag must name that very session: any
// other tag, "0000" included, is refused as a stranger's call-back is. The
// slot, or -1 (d is gone). The caller does not hold the busy flag.
int msrStartForwarded(KORVEX* d, const char tag[4], int slot);

// Whether a workstation program may be started for the host: its first
// word is listed in "Options" "HostPrograms", or the user agrees (never
// asked when no user is present). host names the asker in the question.
bool msrMayStartProgram(const char* host, const char* commandLine);

// A dialog of the slot closed with its answer in the message area: the
// reply goes out now. 0, or negative when nothing was sent.
int msrDialogDone(int slot);

// The periodic deadline check: every session waiting for input whose
// deadline has passed gets its reply. The frame calls msrTimer with its
// PM_TIMER messages; true when the timer was this one.
void msrCheckDeadlines();
bool msrTimer(PWnd wnd, uintptr_t id);

// Seconds of the clock deadlines are kept in: the wall clock at first use,
// advanced by the platform's tick clock.
int64_t msrNow();

// The forms engine as the handler calls it. The default table holds the
// entry points of mcs/mcsform.h; tests install recorders (null restores).
struct McsFormsCall;
struct McsFormsOps {
    int (*preProcess)(const McsFormsCall& call);
    int (*postProcess)(const McsFormsCall& call);
    int (*inputCheck)(int func, int noKey, uint8_t* areaC);
    int (*outputDone)();
    int (*dispHelp)(const uint8_t* text, int length, const uint8_t* title, int titleLength);
    void (*utsOut)(const uint8_t* bytes, int length);
};
void msrSetFormsOps(const McsFormsOps* ops);

// What the handler asks of the session table: selecting a session, opening
// one without a host connection for a "0000" call-back, the pseudo-mode
// switch, the busy flag, a call-back kept for later, the key path and the
// end of a channel. The session table installs it at start-up
// (sessInstallOps); the default refuses every session and is never busy.
struct MsrSessionOps {
    int (*select)(int slot);
    int (*open)(int slot, const char* host, const char* login, int kind);
    int (*bgnPsuedo)(int slot);
    int (*endPsuedo)(int slot, const uint8_t* header);
    int (*semSet)(int on, const char* name);
    bool (*busy)();
    void (*setPendingAccept)(int listenSocket);
    int (*doKeyInput)();
    void (*channelEnd)();
};
void msrSetSessionOps(const MsrSessionOps* ops);   // null restores the default
const MsrSessionOps& msrSession();

// What the handler asks of the shell: the "WinControls" option, starting a
// workstation program (0, or an errno value), the configured host names
// (null past the last) and the printer output translation table (null for
// none). The shell installs it at start-up (uiInstallOps); the default has
// no windows controls, starts nothing, knows no host and translates nothing.
struct MsrShellOps {
    bool (*winControls)();
    int (*spawn)(const char* program, const char* const* args);
    const char* (*hostName)(int index);
    const uint8_t* (*printTranslation)();
};
void msrSetShellOps(const MsrShellOps* ops);       // null restores the default
const MsrShellOps& msrShell();
