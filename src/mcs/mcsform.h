#pragma once
// The forms engine as the request handler drives it: the local pre- and
// post-processing of a forms request, the input check that decides whether
// a waiting request is complete, the operations of the forms state that the
// handler calls after output and for help texts, and UTS output.
//
// All of them act on the current session (its forms state and areas).
#include "mcs/mcsareas.h"

#include <cstdint>

// The arguments of one pre- or post-processing run: the request's function
// code and the session's areas as the request left them.
struct McsFormsCall {
    int32_t func;
    McsControl* ctl;
    uint8_t* msgArea;
    uint8_t* text;              // message area + 20
    uint8_t* areaA;
    uint8_t* areaB;
    uint8_t* areaC;
    uint8_t* areaD;
    uint8_t* status;            // the status character
    int32_t count;              // trailing count - 1
    ZENMSG* msg;
};

// Performs the screen side of a forms request; sets the forms state's
// needs-input flag when the request must wait for the operator. 0, or
// negative when it could not be carried out.
int LCLpreProcess(const McsFormsCall& call);
// Collects the reply of a completed request into the areas. 0, or negative.
int LCLpostProcess(const McsFormsCall& call);
// Whether the waiting request of function func is complete: 0 not yet, else
// the completion code. noKey is set for a run that no key started; areaC is
// the session's area C.
int mcsInputCheck(int func, int noKey, uint8_t* areaC);
// The forms state's output-done operation (after dFutsoutraw).
int mcsOutputDone();
// The forms state's help-display operation: a text and its title line.
int mcsDispHelp(const uint8_t* text, int length, const uint8_t* title, int titleLength);

// The forms requests the cycle serves by number (the others are in msr.h).
enum : int32_t {
    dFcmdPrvw = 17,
    dFmcsrdy = 20,
    dFmsgo = 21,
    dFmsgi = 22,
    dFmsge = 23,
    dFtimer = 26,
    dFroll = 27,
    dFprompt = 28,
    dFparam = 29,
    dFtext = 30,
    dFutsout = 32,
    dFmsgov = 33,
    dFmsgrs = 34,
    dFkdcin = 41,
    dFkdcout = 42,
    DF_MSGO_DEFAULTS = 43,      // output with the fields' default data
    dFutsedit = 52,
    dFcmdline = 57,
    DF_PAGEMSG = 58,            // the message goes to a device as a page
    dFdxc = 65,
    DF_FKEYNAME = 127,          // names a function key
};

// Option bits of mcsMsgI.
enum : uint32_t {
    MCSI_FORMATTED = 0x02,      // the screen holds a format whose fields are read back
    MCSI_COMPACT1 = 0x08,
    MCSI_COMPACT2 = 0x10,
    MCSI_PREVIEW = 0x80,        // report the key name, read nothing
    MCSI_NOWAIT = 0x2000,
};
constexpr int MCS_KEYNAME_LEN = 12;
constexpr int MCS_LINE_MAX = 80;            // a line of text input or output
constexpr int MCS_CMDIMAGE_TEXT = 144;      // text length of a command image
constexpr int MCS_CMDBLOCK_SIZE = 256;
constexpr int MCS_STATUS_TEXT = 68;

struct McsTerminal;
struct McsTermOps;

// The operations of this front end's forms state.
const McsTermOps* mcsFrontEndOps();

// Takes the input of the current request: the termination code (preview:
// the key name, 12 characters, into previewName and 1), or 0 when no input
// is pending yet. Reads the fields back into msgArea with MCSI_FORMATTED.
int mcsMsgI(McsTerminal* term, McsControl* ctl, uint32_t options, uint8_t* msgArea, char* previewName);
// Pushes the format of the call's message area as an overlay and paints it.
// The new depth, or negative when nothing was pushed.
int mcsMsgOV(McsTerminal* term, const McsFormsCall& call);
// Removes the top overlay: -1.
int mcsRemoveOverlay(McsTerminal* term, McsControl* ctl);

// Writes the 80-character text and the 256-byte command block built from
// it into the message area (text length 144). msgArea holds at least
// MA_TEXT + 80 + 256 bytes.
void mcsCmdImage(const uint8_t* text, int length, uint8_t* msgArea);

// New-style list data: makes room for rows x (cols + 1) bytes (at most
// MCS_LIST_MAX; 0, or negative with no room), then appends chunks within it
// (what passes it is dropped and logged).
struct McsListData;
int mcsListBegin(McsListData& list, int32_t rows, int32_t cols);
void mcsListAppend(McsListData& list, const uint8_t* data, int length);

// UTS output: interprets one block of the block-mode stream on the current
// screen.
void utsOut(const uint8_t* bytes, int length);

// The roll character the UTS side uses; dFroll and dFprompt put the forms
// state's own in its place while they are processed.
extern uint8_t mcsRollChar;
