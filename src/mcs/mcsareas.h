#pragma once
// The per-session MCS records: the areas a forms request is decoded into
// (McsAreas, one per session for its whole life), the cached screen
// formats, the decoded control record, and the forms-state fields that the
// format and request units share with the forms engine (McsFormsState, the
// part of McsTerminal they use).
#include "common/arc/packmsg.h"
#include "common/xferfile.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

constexpr int MCS_MSGAREA_SIZE = 9999;
constexpr int MCS_AREAB_SIZE = 1400;
constexpr int MCS_AREAC_SIZE = 700;
constexpr int MCS_AREAA_SIZE = 512;
constexpr int MCS_AREAD_SIZE = 1400;
constexpr int MCS_AREAD_COPY = 700;     // a request's trailing colour String holds at most this
constexpr int MCS_OVERFLOW_SIZE = 5000;
constexpr int MCS_FMTCACHE_ENTRIES = 3;
constexpr int MCS_FMTNAME_LEN = 8;
constexpr int MCS_CTLBLK_MIN = 128;
constexpr int MCS_CTLBLK_MAX = 156;
constexpr int MCS_SYSNAME_LEN = 8;
constexpr int MCS_WSKIND_LEN = 4;
constexpr int MCS_IDENT_LEN = 8;
constexpr int MCS_TERMID_LEN = 46;      // "UTS1.00t" and 38 "0"
constexpr int MCS_WORKDIR_LEN = 68;
constexpr int MCS_HELPNAME_LEN = 8;
constexpr int MCS_MAX_TERM_COLS = 166;
constexpr int MCS_FMTBUF_SIZE = 2829;   // the largest format reply (2828 bytes) and a terminating 0
constexpr int MCS_MASKBLOCK_SIZE = 512;
constexpr int MCS_HEADER_TEXT = 166;   // title and menu row texts, blank padded

// Message area layout.
constexpr int MA_FMTNAME = 0;
constexpr int MA_OUTKIND = 12;
constexpr int MA_CAPACITY = 14;
constexpr int MA_STATUS = 16;
constexpr int MA_FILL = 17;
constexpr int MA_TEXTLEN = 18;
constexpr int MA_TEXT = 20;

// One cached screen format (entry 0 is the newest).
struct McsFmtCacheEntry {
    char name[MCS_FMTNAME_LEN];
    std::unique_ptr<uint8_t[]> data;    // copy of the format, 0-terminated
    int32_t length;
    int32_t rows, cols;
    int32_t areaASize;
    int32_t maData, maIcount, maOcount;
    int32_t dataFields;
};

// The decoded copy of the control block's record part (block offsets 73 to
// 111); the reply writes it back.
struct McsControl {
    int16_t outRow;             // first row of the next format output, 1-based; <= 0 window top
    int16_t outCol;
    int16_t scrRows;
    int16_t scrCols;
    int16_t value81;
    int16_t value83;
    uint8_t status;
    int16_t curRow;
    int16_t curCol;
    char fmtName[MCS_FMTNAME_LEN];  // first byte below "!": the default name is used
    uint8_t value98;
    char termName[MCS_FMTNAME_LEN];
    uint8_t value108;
    int16_t value110;
};

// The per-session MCS areas; text areas start blank-filled (mcsAreasNew).
struct McsAreas {
    int32_t overflowCap = 0;            // 0 until the MCS channel starts, then 5000
    int32_t trailingCount = 0;
    std::unique_ptr<uint8_t[]> overflow;
    std::array<uint8_t, MCS_MSGAREA_SIZE> msgArea;
    std::array<uint8_t, MCS_AREAB_SIZE> areaB;
    std::array<uint8_t, MCS_AREAC_SIZE> areaC;
    std::array<uint8_t, MCS_AREAA_SIZE> areaA;
    uint8_t statusChar = ' ';
    std::array<McsFmtCacheEntry, MCS_FMTCACHE_ENTRIES> fmtCache{};
    McsControl ctl{};
    ZENMSG msg{};
    std::array<uint8_t, MCS_AREAD_SIZE> areaD;
};

// The session's overflow area as the message operations take it; null
// before the MCS channel has given the session one.
inline ZenOverflow mcsOverflowOf(McsAreas& a) { return ZenOverflow{a.overflow.get(), a.overflowCap}; }

// Field record flags.
enum : uint32_t {
    MCSF_MODIFIED = 0x2,
    MCSF_NUMERIC = 0x4,
    MCSF_RIGHT = 0x8,
    MCSF_BLANKZERO = 0x10,
    MCSF_LEFTNUM = 0x80,
    MCSF_DECPT = 0xF000,        // number of decimal places, bits 12-15
};
constexpr int MCSF_DECPT_SHIFT = 12;

// One data field of the painted format (mcsFields entry; entry 0 unused).
struct McsField {
    uint32_t flags;
    uint8_t row;                // 0-based screen position of the first cell
    uint8_t col;
    uint8_t length;             // 0 marks an unused entry
    uint8_t digits;
    uint8_t zeroSup;
    const uint8_t* mask;        // interned edit mask (length byte, characters) or null
    char help[MCS_HELPNAME_LEN];
};

// The edit-mask store: a chain of blocks of entries (length byte, the mask
// characters, a terminating 0).
struct McsMaskBlock {
    std::unique_ptr<McsMaskBlock> next;
    int32_t used = 0;
    std::array<uint8_t, MCS_MASKBLOCK_SIZE> entries{};
};

// The operator-started transfer (UTS stream) beside the file slot.
constexpr int MCS_XFER_DIR_LEN = 64;        // the control page's directory
constexpr int MCS_XFER_PCNAME_MAX = MCS_XFER_DIR_LEN + 2 + 8 + 1 + 3;
constexpr int MCS_XFER_HOSTFILE_LEN = 16;   // sent to the host at the end
constexpr int MCS_XFER_FIRSTLINE = 200;     // a received first line decides the data type
constexpr int MCS_XFER_RECORD = 80;         // one encoded binary record
constexpr int MCS_XFER_CHUNK = 60;          // the bytes it carries
constexpr int MCS_XFER_BLOCK_MIN = 256;
constexpr int MCS_XFER_OPTIONS_LEN = 8;

// One direction's settings of the transfer control page, as typed.
struct McsXferSide {
    char flag = ' ';            // "Y" starts a transfer
    char drive = ' ';
    char name[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    char ext[3] = {' ', ' ', ' '};
    char options[MCS_XFER_OPTIONS_LEN] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    char term[2] = {'0', 'A'};  // record terminator, two hex digits
};

struct McsXferState {
    int16_t blockSize = MCS_XFER_BLOCK_MIN;
    int16_t tabWidth = 4;
    char pcName[MCS_XFER_PCNAME_MAX + 1] = {};  // directory, name and extension as built
    char hostFile[MCS_XFER_HOSTFILE_LEN] = {};
    uint32_t fileMode = 0;
    int64_t fileSize = 0;
    int64_t bytesRead = 0;          // of the file, sending
    int64_t bytesSent = 0, bytesSaved = 0;
    uint8_t headerDone = 0;         // sending: header record out; receiving: first line decided
    uint8_t plain = 0;              // sending: the file is already encoded
    // Receiving: the first line, the record being decoded, the decoder's state.
    uint8_t line[MCS_XFER_FIRSTLINE];
    int16_t lineLen = 0;
    int64_t expectSize = 0, written = 0;
    uint8_t decState = 0, decCount = 0, hexHigh = 0;
    uint8_t runLeft = 0;            // bytes of a compressed run (count, byte) still to come as data
    uint32_t shownAt = 0;           // tick of the last progress text (0: none yet)
    // The page: both directions, the prompt and block size typed, the
    // directory, the default transmit mode ("ALL", "CHAN", "VAR").
    McsXferSide recv, send;
    char recvHost[MCS_XFER_HOSTFILE_LEN] = {};
    char prompt[2] = {'0', '0'};
    char blockText[4] = {'0', '2', '5', '6'};
    char dir[MCS_XFER_DIR_LEN] = {};
    char xmitText[4] = {'V', 'A', 'R', ' '};
    uint8_t pageMsgDone = 0;        // the message-done flag when the page was shown
    // The host showed, painted or left the page since the operator last
    // showed it: its transfer may use a plain name of the transfer folder
    // only.
    uint8_t pageByHost = 0;
    uint8_t dirFromHost = 0;        // the page's directory is the host's (request 202)
    uint8_t forceBinary = 0;        // the page's options ask to send the file binary ("B")
    uint8_t moreBlocks = 0;         // after an error: the host's last block ended with ETB
};

// The help display of a forms state: its cache of help texts and the help
// window while one is up (mcshelp.cpp).
struct McsHelpState;
struct McsHelpStateDelete {
    void operator()(McsHelpState* h) const;
};
using McsHelpRef = std::unique_ptr<McsHelpState, McsHelpStateDelete>;

// The forms-state fields of McsTerminal that the format, request and
// read-back units use; mcsinit sets them.
struct McsFormsState {
    uint8_t initialised = 0;
    int32_t termKind = 0;               // 6: this front end
    int16_t mcsRow = 0, mcsCol = 0;     // cursor, 0-based
    int16_t mcsNumRow = 0, mcsNumCol = 0;
    int32_t cells = 0;                  // usable rows x columns (199 x 166 does not fit 16 bits)
    int16_t lastRow = 0;
    int16_t usableRows = 0;
    int16_t mcsTrow = 0, mcsTcol = 0, mcsBrow = 0, mcsBcol = 0;  // bottom and right exclusive
    std::unique_ptr<uint16_t[]> map;    // (mcsNumRow + 2) x mcsNumCol field-map words
    std::unique_ptr<McsField[]> mcsFields;  // always fieldCap + 1 entries or more
    int32_t fieldCap = 0;
    int32_t fieldBlock = 0;             // entries the block holds; those past fieldCap + 1 are spare
    int32_t numFields = 0;
    std::unique_ptr<McsMaskBlock> masks;
    char curFmtName[MCS_FMTNAME_LEN] = {};  // format the field table was prepared for
    char defFmtName[MCS_FMTNAME_LEN] = {};  // control block 0..7
    char sysName[MCS_SYSNAME_LEN] = {};
    char wsKind[MCS_WSKIND_LEN] = {};
    char identText[MCS_IDENT_LEN] = {};
    char termId[MCS_TERMID_LEN] = {};
    char workDir[MCS_WORKDIR_LEN] = {};
    int32_t waitTime = 0;               // seconds
    uint32_t termOptions = 0;
    int16_t fieldIndex = 0;
    int32_t keyChar = 0;                // key code
    int32_t keyChar2 = 0;
    int32_t sKey = 0;                   // pending key or result code for the next input request
    uint8_t sXmit = 0;                  // transmit mode
    uint8_t rollChar = 0;
    uint8_t stk = 0;                    // overlay depth
    uint8_t dataAlign = 0;
    uint8_t modeByte = 0;               // control block 50, also set by dFutsout
    uint8_t value51 = 0;
    uint8_t msgDone = 0;
    uint8_t fieldRoutine = 0;           // field-output routine selector
    uint8_t signStyle = 0;
    uint8_t decimalChar = 0;
    uint8_t currencyChar = 0;
    uint8_t condLevel = 0;
    uint8_t fillChar = ' ';
    uint8_t xferActive = 0;
    uint32_t utsInOption = 0;           // option bits handed to the UTS input side
    uint8_t xmitDefault = 0;            // transmit mode when none is set: "A", "C" or "V" (0: "V")
    int32_t ctlLen = MCS_CTLBLK_MIN;    // control block length sent back
    // One-shot replacements of control block values 81 and 83 for the next reply.
    uint8_t override81Set = 0, override83Set = 0;
    int16_t override81 = 0, override83 = 0;
    char sysHelpName[MCS_HELPNAME_LEN] = {};
    char scrHelpName[MCS_HELPNAME_LEN] = {};
    uint8_t sysHelpKey = 0, scrHelpKey = 0, fldHelpKey = 0;
    int16_t hlRow = 0, hlCol = 0, hlLen = 0;    // highlighted field
    std::array<uint8_t, MCS_FMTBUF_SIZE> fmtBuf{};  // the current format
    // UTS output and the forms cycle.
    int16_t curField = -1, prevField = -1;  // indexes into mcsFields
    int16_t maxField = 0;
    int32_t lastKey = 0, curKey = 0;
    uint8_t insertMode = 0;
    // Receive transfer (file transfer unit).
    uint8_t xferMode = 0;               // 'R' receive, 'X' send, 'P' paused, '1'..'4' error to report
    uint8_t xferClosed = 0;
    uint8_t xferPage = 0;               // the transfer control page is shown
    uint8_t recTerm = '\n';             // record terminator
    uint8_t promptChar = 0;
    int32_t recCount = 0;
    // The one transfer file of the session, shared by the host-driven and
    // the operator-started transfer, and its mode byte: the data type of an
    // operator transfer ("S", "B", "X", "A"), the options' mode of a
    // host-driven one (blank, "N", else binary).
    std::FILE* xferFile = nullptr;
    XferWriting xferOut;                // the received file while it is written
    uint8_t xferType = 'S';
    uint8_t xferEof = 0;                // a host-driven read reached the end
    McsXferState xfer;
    // Receives the text of a screen print; null: nothing is printed.
    int (*printHook)(McsFormsState& fs, const uint8_t* text, int length) = nullptr;
    // Format interpreter: the title and menu rows above a painted format, and
    // the page-output operation (function 211) a printed page goes through.
    uint8_t titleLine = 0;              // the first row of the region holds the title
    uint8_t menuLine = 0;               // the next row holds the menu with its key boxes
    char titleText[MCS_HEADER_TEXT] = {};
    char menuText[MCS_HEADER_TEXT] = {};
    // Sends a page image (rows x columns bytes) to the named device (8
    // characters, blank padded, and a 0); value is the caller's, handed on.
    // 0, or negative when the page was not sent. Null: no page output here
    // (mcsPageOut logs and fails).
    int (*pageOut)(McsFormsState& fs, const char device[9], const uint8_t* page, int length, int value) = nullptr;
    // Keyboard editor: the reply cursor field, end-on-Return, the current
    // field's span on the cursor row and the text it held when the cursor
    // entered it, the message line, a pending Ctrl-F command, the menu-line
    // selection, and where refusals are shown.
    int16_t replyField = 0;             // field number reported with the input
    uint8_t endOnReturn = 0;            // Return ends the input
    int16_t spanFirst = 0, spanEnd = 0; // first and last + 1 column of the current field
    int16_t savedRow = -1, savedCol = 0, savedLen = 0;
    uint8_t savedText[MCS_MAX_TERM_COLS] = {};
    int16_t rjCount = 0;                // characters typed into a right-justified field
    uint8_t cmdWait = 0;                // Ctrl-F was pressed: the next key is a command
    int16_t menuItem = -1;              // item chosen on the menu line, -1 when not selecting
    char msgLine[81] = {};              // last refusal (one line), cleared by the next key
    // Shows a message-line text (with the alarm when bell is set); null: the
    // editor's own (trace line and cuBell).
    void (*showMessage)(McsFormsState& fs, const char* text, int bell) = nullptr;
    // Field read-back: a second character that reads back as blank; it
    // follows the fill character unless it holds "*", "_" or a blank.
    uint8_t altFillChar = 0;
    // Help texts and the help window; made at the first help request.
    McsHelpRef help;
};
