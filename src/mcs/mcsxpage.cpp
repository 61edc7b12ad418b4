/*
 * Runs the transfer control page, a screen drawn over the session from the built-in format
 * KX$CPAGE. showPage lays each field's text into a message area at offsets summed from kWidth,
 * saves the screen, window and field count, and draws the page; leavePage reads the fields back
 * off the screen, restores what was saved, then starts a receive, a send, or closes an active
 * transfer. mcsXferPage switches between the two on the terminal's xferPage flag. The page's
 * values stay in the terminal's xfer record between showings, so the next showing repeats what was
 * last left.
 */
#include "mcs/mcsxpage.h"

#include "common/log.h"
#include "common/xferfile.h"
#include "core/cuscr.h"
#include "core/cuview.h"
#include "mcs/mcsfmt.h"
#include "mcs/mcsfmtout.h"
#include "mcs/mcskbd.h"
#include "mcs/msr.h"
#include "term/chsess.h"
#include "term/uts.h"
#include "term/utsxfer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Stored big-endian as both the capacity and the text length of the message area in showPage.
constexpr int PAGE_TEXT = 241;          // the page's message data: every field in order

// Field widths of KX$CPAGE, in field order.
constexpr std::array<int, XP_FIELDS + 1> kWidth = {
    0, 6, 4, 4, 4, 2, 2, 2, 2, 6, 2, 2, 2, 23, 2, 2,    // rows 1 and 2
    1, 1, 8, 3, 1,                                      // CMD
    1, 1, 8, 3, 8, 2, 2, 4,                             // XMT: send
    1, 1, 8, 3, 8, 2, 16,                               // RCV: receive
    MCS_XFER_DIR_LEN, 30,
};

// The forms state is used as the terminal only when it is the current session's own terminal; any
// other state gets nullptr, and the page is then refused.
McsTerminal* termOf(McsFormsState& fs) {
    ChSession* s = chSessPtr;
    return s && s->term && static_cast<McsFormsState*>(s->term) == &fs ? s->term : nullptr;
}

// Field numbers are 1-based and kWidth[0] is 0, so the offset is the sum of the earlier widths;
// field 4 (XP_XMIT) starts at 6+4+4 = 14.
int offsetOf(int field) {
    int at = 0;
    for (int i = 1; i < field; ++i) at += kWidth[(size_t)i];
    return at;
}

// The field is always filled to its full width: copying stops at n bytes or a NUL and the rest is
// blanks, so "ALL" with n 4 becomes "ALL ".
void putField(uint8_t* text, int field, const char* value, int n) {
    uint8_t* p = text + offsetOf(field);
    for (int i = 0; i < kWidth[(size_t)field]; ++i) p[i] = i < n && value[i] ? (uint8_t)value[i] : ' ';
}
void putSide(uint8_t* text, int first, const McsXferSide& side) {
    putField(text, first, &side.flag, 1);
    putField(text, first + 1, &side.drive, 1);
    putField(text, first + 2, side.name, 8);
    putField(text, first + 3, side.ext, 3);
    putField(text, first + 4, side.options, MCS_XFER_OPTIONS_LEN);
    putField(text, first + 5, side.term, 2);
}

// A field as it stands on the screen now.
void getField(const McsFormsState& fs, int field, char* out, int n) {
    // Blanks first, so a missing field or one shorter than n reads as blanks.
    std::memset(out, ' ', (size_t)n);
    if (!fs.mcsFields || field > fs.numFields) return;
    const McsField& f = fs.mcsFields[field];
    uint8_t cells[MCS_MAX_TERM_COLS];
    const int len = std::min<int>({f.length, n, MCS_MAX_TERM_COLS});
    cuGetText(cells, len, f.row, f.col);
    for (int i = 0; i < len; ++i) out[i] = cells[i] == fs.fillChar || cells[i] < ' ' ? ' ' : (char)cells[i];
}
void getSide(const McsFormsState& fs, int first, McsXferSide& side) {
    getField(fs, first, &side.flag, 1);
    getField(fs, first + 1, &side.drive, 1);
    getField(fs, first + 2, side.name, 8);
    getField(fs, first + 3, side.ext, 3);
    getField(fs, first + 4, side.options, MCS_XFER_OPTIONS_LEN);
    getField(fs, first + 5, side.term, 2);
    // A lower-case y counts too, because leavePage tests only for 'Y'.
    side.flag = side.flag == 'y' ? 'Y' : side.flag;
}

// Two hex digits give their value, for example "0D" gives 13; a blank or any non-hex character
// gives def.
int hexByte(const char* two, int def) {
    int v = 0;
    for (int i = 0; i < 2; ++i) {
        const char c = two[i];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return def;
        v = v * 16 + d;
    }
    return v;
}

// "Tn" sets the tab width, "X" asks for compressed text, "B" sends a text
// file binary (a line too long for a record then goes as it is).
void takeOptions(McsFormsState& fs, const McsXferSide& side) {
    // Each transfer starts from tab width 4 and no forced binary, so options are not carried over
    // from an earlier transfer.
    fs.xfer.tabWidth = 4;
    fs.xfer.forceBinary = 0;
    for (int i = 0; i < MCS_XFER_OPTIONS_LEN; ++i) {
        const char c = side.options[i];
        // "T8" sets width 8; a T followed by 0, a blank or the last position leaves 4.
        if ((c == 'T' || c == 't') && i + 1 < MCS_XFER_OPTIONS_LEN && side.options[i + 1] >= '1' && side.options[i + 1] <= '9')
            fs.xfer.tabWidth = (int16_t)(side.options[i + 1] - '0');
        if (c == 'X' || c == 'x') fs.xferType = 'X';
        if (c == 'B' || c == 'b') fs.xfer.forceBinary = 1;
    }
    // Two blanks, or anything that is not hex, give a newline as the record terminator.
    fs.recTerm = (uint8_t)hexByte(side.term, '\n');
}

void showPage(McsTerminal& t, int byHost) {
    McsXferState& x = t.xfer;
    std::array<uint8_t, MCS_MSGAREA_SIZE> ma;
    ma.fill(' ');
    std::memcpy(ma.data(), "KX$CPAGE", MCS_FMTNAME_LEN);
    ma[MA_CAPACITY] = ma[MA_TEXTLEN] = PAGE_TEXT >> 8;
    ma[MA_CAPACITY + 1] = ma[MA_TEXTLEN + 1] = PAGE_TEXT & 0xFF;
    uint8_t* text = ma.data() + MA_TEXT;
    putField(text, XP_XMIT, x.xmitText, 4);
    putSide(text, XP_SEND_FLAG, x.send);
    putField(text, XP_PROMPT, x.prompt, 2);
    putField(text, XP_BLOCK, x.blockText, 4);
    putSide(text, XP_RECV_FLAG, x.recv);
    putField(text, XP_RECV_HOST, x.recvHost, MCS_XFER_HOSTFILE_LEN);
    // The directory the host last named (inside the transfer folder), until
    // the user types another; else the transfer folder itself.
    if (x.dir[0] <= ' ') {
        if (t.workDir[0] > ' ') {
            std::memcpy(x.dir, t.workDir, std::min<size_t>(sizeof x.dir, sizeof t.workDir));
            x.dirFromHost = 1;
        } else {
            char folder[XFER_PATH_MAX];
            const int n = xferFolder(folder, sizeof folder);
            std::memset(x.dir, ' ', sizeof x.dir);
            if (n > 0 && n <= (int)sizeof x.dir) std::memcpy(x.dir, folder, (size_t)n);
            x.dirFromHost = 0;
        }
    }
    putField(text, XP_DIR, x.dir, MCS_XFER_DIR_LEN);
    putField(text, XP_STATUS, t.msgLine, (int)std::strlen(t.msgLine));

    // Falls back to the whole screen height when no usable row count is set.
    const int rows = t.usableRows > 0 ? t.usableRows : t.mcsNumRow;
    // The screen, window corners, field count and message state are saved here so that leavePage
    // can put all of them back.
    mcsSaveScreen(t, &t.xferPageSave, 0, 0, rows - 1, t.mcsNumCol - 1);
    t.xferWin[0] = t.mcsTrow, t.xferWin[1] = t.mcsTcol, t.xferWin[2] = t.mcsBrow, t.xferWin[3] = t.mcsBcol;
    t.xferMaxField = t.maxField;
    x.pageMsgDone = t.msgDone;
    x.pageByHost = (uint8_t)byHost;

    std::array<uint8_t, MCS_AREAB_SIZE> areaB;
    areaB.fill(' ');
    std::array<uint8_t, MCS_AREAC_SIZE> areaC;
    areaC.fill(' ');
    McsFmtOutArgs args;
    args.msgArea = ma;
    args.format = mcsFmtControlPage();
    args.areaB = areaB;
    args.areaC = areaC;
    args.bottom = rows - 1;
    args.right = t.mcsNumCol - 1;
    // The format is drawn with no title or menu line; both are restored straight after it.
    const uint8_t title = t.titleLine, menu = t.menuLine;
    t.titleLine = t.menuLine = 0;
    mcsFmtOut(t, args);
    t.titleLine = title;
    t.menuLine = menu;
    // Keyboard motion is limited to the page's own fields until leavePage restores the saved
    // count.
    t.maxField = (int16_t)t.numFields;
    t.xferPage = 1;
    mcsKbdMove(t, McsMotion::None);
    logPrintf("mcsXferPage: control page shown%s\n", byHost ? " by the host" : "");
}

// The PC file of one side: a page the host had a hand in names a plain
// file of the transfer folder, whatever its directory says.
int pcName(McsXferState& x, const McsXferSide& side) {
    // A page the host has touched resolves the name against an empty, default state, so the
    // directory it shows is ignored.
    if (!x.pageByHost) return utsXferPcName(x, side, x.pcName, sizeof x.pcName);
    static const McsXferState noDir{};
    return utsXferPcName(noDir, side, x.pcName, sizeof x.pcName);
}

void leavePage(McsTerminal& t, int byHost) {
    McsXferState& x = t.xfer;
    char xmit[4], prompt[2], block[4], dir[MCS_XFER_DIR_LEN], host[MCS_XFER_HOSTFILE_LEN];
    getField(t, XP_XMIT, xmit, 4);
    getSide(t, XP_SEND_FLAG, x.send);
    getField(t, XP_PROMPT, prompt, 2);
    getField(t, XP_BLOCK, block, 4);
    getSide(t, XP_RECV_FLAG, x.recv);
    getField(t, XP_RECV_HOST, host, MCS_XFER_HOSTFILE_LEN);
    getField(t, XP_DIR, dir, MCS_XFER_DIR_LEN);
    // A directory the host painted stays the host's: only the operator's own
    // typing on a page the host has not touched is his.
    x.pageByHost |= (uint8_t)byHost;
    // Only a directory that changed on the page decides whose directory it is now.
    if (std::memcmp(dir, x.dir, sizeof dir) != 0) {
        std::memcpy(x.dir, dir, sizeof dir);
        x.dirFromHost = x.pageByHost;
    }
    std::memcpy(x.xmitText, xmit, 4);
    std::memcpy(x.prompt, prompt, 2);
    std::memcpy(x.blockText, block, 4);
    std::memcpy(x.recvHost, host, sizeof host);

    // The screen and window are restored before the transfer starts, so its messages appear on the
    // session's screen.
    mcsRestoreScreen(t, &t.xferPageSave);
    t.mcsTrow = t.xferWin[0], t.mcsTcol = t.xferWin[1], t.mcsBrow = t.xferWin[2], t.mcsBcol = t.xferWin[3];
    t.maxField = t.xferMaxField;
    t.msgDone = x.pageMsgDone;
    t.xferPage = 0;
    mcsKbdMove(t, McsMotion::None);
    cuRefresh();

    // Receive is checked first; when both flags are Y, only the receive runs.
    if (x.recv.flag == 'Y') {
        t.xferType = 'S';
        takeOptions(t, x.recv);
        std::memcpy(x.hostFile, x.recvHost, sizeof x.hostFile);
        if (pcName(x, x.recv) == 0) utsXferStartReceive(t);
        else mcsXferShow(t, "Bad Xfer filename", 1);
    } else if (x.send.flag == 'Y') {
        takeOptions(t, x.send);
        // The two prompt characters are read as hex; blanks give 0.
        t.promptChar = (uint8_t)hexByte(x.prompt, 0);
        int size = 0;
        // Only digits count, so " 512" gives 512; a size below MCS_XFER_BLOCK_MIN, blanks
        // included, is raised to that minimum.
        for (char c : x.blockText)
            if (c >= '0' && c <= '9') size = size * 10 + (c - '0');
        x.blockSize = (int16_t)std::max(size, MCS_XFER_BLOCK_MIN);
        // Both directions take the host file name from the receive host field.
        std::memcpy(x.hostFile, x.recvHost, sizeof x.hostFile);
        if (pcName(x, x.send) == 0) {
            mcsXferOpen(t);
        } else {
            logPrintf("Bad file transfer to host '%s'\n", "");
            mcsXferShow(t, "Bad Xfer filename", 1);
        }
    } else if (t.xferActive) {
        utsXferClose(t);
    }
    struct Mode {
        const char* text;
        uint8_t mode;
    };
    // Each mode is matched as a prefix of the XMT text; with no match the default stays as it was.
    static constexpr Mode kModes[] = {{"ALL", 'A'}, {"CHAN", 'C'}, {"VAR", 'V'}};
    for (const Mode& m : kModes)
        if (std::strncmp(xmit, m.text, std::strlen(m.text)) == 0) t.xmitDefault = m.mode;
}

}  // namespace

// Each call flips the page: the first shows it and the next leaves it and starts what it says.
int mcsXferPage(McsFormsState& fs, int byHost) {
    McsTerminal* t = termOf(fs);
    if (!t || !t->map || !cuScrPtr) {
        logPrintf("#mcsXferPage: no forms screen for the control page\n");
        return -1;
    }
    if (t->xferPage)
        leavePage(*t, byHost);
    else
        showPage(*t, byHost);
    return 0;
}

// The text always goes to the status line and the log; with bell it also goes to the message line
// through showMessage, or only sounds the bell when there is no showMessage.
void mcsXferShow(McsFormsState& fs, const char* text, int bell) {
    McsTerminal* t = termOf(fs);
    if (t) t->ops->setStatus(t, text);
    if (bell) {
        if (fs.showMessage)
            fs.showMessage(fs, text, 1);
        else
            cuBell();
    }
    logPrintf("mcsXfer: %s\n", text);
    cuView().statusUpdate(chCurSlot);
}
