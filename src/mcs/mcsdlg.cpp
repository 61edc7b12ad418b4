// Ask, list and help dialogs and the host's application menu, shown with
// the platform's own controls. Each dialog is modeless, owned by its
// session's window and tied to the session by its window word (slot + 1):
// the answer is written into that session's message area however the user
// has moved between sessions meanwhile.
#include "mcs/mcsdlg.h"

#include "common/arc/packbuf.h"
#include "common/log.h"
#include "common/strtab.h"
#include "core/cuscr.h"
#include "mcs/mcshelp.h"
#include "mcs/mcskbd.h"
#include "mcs/msr.h"
#include "term/chsess.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kCellFace[] = "Courier New";
// String-table numbers read through strGet; the ask and yes/no captions are format strings that
// take the trimmed program name, and kAppTitle titles the application pop-up row.
constexpr int kAskCaption = 12025, kYesNoCaption = 12026;
constexpr int kFieldHelp = 12027, kScreenHelp = 12028, kSystemHelp = 12029, kAppTitle = 12030;
// The title buffer holds 80 characters plus the terminator; snprintf cuts a longer caption.
constexpr int kCaptionMax = 80;
// The message text holds the prompt in its first 72 bytes and the default answer right after it;
// the answer's text length is counted from this width.
constexpr int kPromptCols = 72;

enum class Kind : uint8_t { None, Ask, YesNo, List, HelpList, HelpText };

// What a session keeps of its dialog and its application menu.
struct DlgSlot {
    // The open dialog, 0 when none; dialogProc only accepts a window that matches this.
    PWnd wnd = 0;
    // Chooses which answer finish writes; None once the dialog is gone.
    Kind kind = Kind::None;
    // Created only for list dialogs and deleted in destroyDialog.
    PFont font = 0;
    char defaultChar = ' ';             // yes/no: the default answer
    // Items parsed from menuLine; 0 means the slot has no application menu.
    int menuCount = 0;
    // The last menu line taken, blank-padded, compared so that a repeated line changes nothing.
    std::array<char, MCS_APPMENU_ITEMS * MCS_APPMENU_ITEM_COLS> menuLine{};
    // Each item is "&" plus up to 10 columns plus a terminator, hence the extra 2.
    std::array<std::array<char, MCS_APPMENU_ITEM_COLS + 2>, MCS_APPMENU_ITEMS> menuText{};
};
// Indexed by session slot; a dialog's window word is slot + 1, so word 0 maps to no slot.
std::array<DlgSlot, CH_MAX_SESSIONS> slots;
// Bumped by every menu add or remove that changes a menu, even when no frame is found to notify.
uint32_t menuGeneration = 0;
// Null means list requests always use the list dialog.
McsListPopupFn listPopup = nullptr;

bool validSlot(int slot) { return slot >= 0 && slot < CH_MAX_SESSIONS; }

PWnd sessionWnd(int slot) {
    CuScreen* scr = cuScreenAt(slot);
    // 0 when the slot has no screen or its window no longer exists.
    return scr && scr->wnd && platIsWindow(scr->wnd) ? scr->wnd : 0;
}

// The session of a slot with its MCS areas and forms state, or null.
ChSession* formsSession(int slot) {
    ChSession* s = validSlot(slot) ? sessAt(slot) : nullptr;
    // The areas and term checks let the answer and help code dereference them without further
    // tests.
    return s && s->areas && s->term ? s : nullptr;
}

// The frame: the session window's MDI area's parent.
PWnd frameOf(int slot) {
    PWnd w = sessionWnd(slot);
    return w ? platParent(platParent(w)) : 0;
}

void menuChanged(int slot) {
    ++menuGeneration;
    // The frame rebuilds its menu bar when it sees this post or a new generation.
    if (PWnd frame = frameOf(slot)) platPost(frame, PM_SESSIONS_CHANGED, 0, 0);
}

// The caption with the 8-character program name, trailing blanks gone.
void caption(int number, const McsAreas& a, char* out, int size) {
    char name[MCS_FMTNAME_LEN + 1] = {};
    // Exactly 8 bytes are copied; trailing blanks and NULs are then cut, so "PAY" padded with five
    // blanks becomes "PAY".
    std::memcpy(name, a.ctl.termName, 8);
    int n = 8;
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == 0)) --n;
    name[n] = 0;
    std::snprintf(out, (size_t)size, strGet(number), name);
}

// A blank-padded text field as a C string, trailing blanks gone.
std::string fieldText(const uint8_t* p, int n) {
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
    std::string s;
    // Inner NULs become blanks so the string has no early terminator, e.g. bytes "AB", NUL, "C",
    // blank, blank give "AB C".
    for (int i = 0; i < n; ++i) s += p[i] ? (char)p[i] : ' ';
    return s;
}

void destroyDialog(DlgSlot& d) {
    PWnd w = d.wnd;
    // wnd is cleared before the window is destroyed, so the PM_DESTROY that dialogProc receives
    // finds no matching slot and changes nothing.
    d.wnd = 0;
    d.kind = Kind::None;
    if (w && platIsWindow(w)) platDestroyWindow(w);
    // The font is deleted only after the list box that used it is gone.
    if (d.font) platDeleteFont(d.font);
    d.font = 0;
}

// The next (or previous) session window after the active one, in slot order.
void activateNextSession(bool previous) {
    PWnd active = platMdiActive();
    int at = -1;
    // The last match wins; at stays -1 when the active window is not a session window.
    for (int i = 0; i < CH_MAX_SESSIONS; ++i)
        if (sessionWnd(i) && sessionWnd(i) == active) at = i;
    for (int k = 1; k <= CH_MAX_SESSIONS; ++k) {
        // Adding 2 * CH_MAX_SESSIONS keeps the sum non-negative before the modulo. With N slots
        // and slot N-1 active, the next one is (N-1+1+2N) % N = 0. With no active session, forward
        // starts at slot 0 and backward at slot N-1.
        int i = ((at < 0 ? (previous ? 0 : -1) : at) + (previous ? -k : k) + 2 * CH_MAX_SESSIONS) % CH_MAX_SESSIONS;
        // Empty slots and the active window itself are skipped; if no other window exists nothing
        // is activated.
        if (PWnd w = sessionWnd(i); w && w != active) {
            platMdiActivate(w);
            return;
        }
    }
}

// ---- answers ----

void answerAsk(int slot, DlgSlot& d, bool ok) {
    // The caller has already checked formsSession, so s is not null here.
    ChSession* s = formsSession(slot);
    uint8_t* ma = s->areas->msgArea.data();
    uint8_t* answer = ma + MCS_ASK_ANSWER;
    char typed[MCS_ASK_ANSWER_LEN + 1] = {};
    // A failed read counts as an empty answer; Cancel reads nothing.
    int n = ok ? std::max(platDlgItemText(d.wnd, MCS_IDC_ANSWER, typed, sizeof typed), 0) : 0;
    // Blank-filled first so that a short answer is padded to the full 72 columns.
    std::fill(answer, answer + MCS_ASK_ANSWER_LEN, (uint8_t)' ');
    uint8_t status;
    if (d.kind == Kind::YesNo) {
        // The typed character is used, an empty edit gives the stored default, and Cancel gives
        // 'N'. The text length 73 covers the prompt plus one answer character.
        answer[0] = ok ? (uint8_t)(n > 0 ? typed[0] : d.defaultChar) : (uint8_t)'N';
        status = '<';
        zenPut16(ma + MA_TEXTLEN, kPromptCols + 1);
    } else {
        std::memcpy(answer, typed, (size_t)n);
        // OK sets a blank status and Cancel sets '0'; the length 144 covers the prompt plus the
        // whole answer.
        status = ok ? ' ' : '0';
        zenPut16(ma + MA_TEXTLEN, kPromptCols + MCS_ASK_ANSWER_LEN);
        if (ok) logPrintf("AskDlgProc: [%.*s]\n", MCS_ASK_ANSWER_LEN, (const char*)answer);
    }
    // The status goes both into the message area and into the areas' statusChar.
    ma[MA_STATUS] = status;
    s->areas->statusChar = status;
}

void answerList(int slot, DlgSlot& d, bool ok) {
    ChSession* s = formsSession(slot);
    uint8_t* ma = s->areas->msgArea.data();
    int sel = ok ? platListSelected(d.wnd, MCS_IDC_LIST) : -1;
    char line[MCS_LIST_ANSWER_LEN + 1] = {};
    int n = sel >= 0 ? platListText(d.wnd, MCS_IDC_LIST, sel, line, sizeof line) : -1;
    // Cancel, no selection or an unreadable line all give status '0' with text length 0.
    if (!ok || n < 0) {
        ma[MA_STATUS] = '0';
        s->areas->statusChar = '0';
        zenPut16(ma + MA_TEXTLEN, 0);
        return;
    }
    // The picked line is padded to 80 columns with blanks.
    std::fill(ma + MA_TEXT, ma + MA_TEXT + MCS_LIST_ANSWER_LEN, (uint8_t)' ');
    std::memcpy(ma + MA_TEXT, line, (size_t)n);
    zenPut16(ma + MA_TEXTLEN, MCS_LIST_ANSWER_LEN);
    // The 1-based index of the pick, so the third line gives 3.
    zenPut16(ma + MA_CAPACITY, sel + 1);
    ma[MA_STATUS] = ' ';
    s->areas->statusChar = ' ';
}

// A help line picked without a reply destination goes into the current field.
void answerHelp(int slot, DlgSlot& d) {
    int sel = platListSelected(d.wnd, MCS_IDC_LIST);
    char line[MCS_LIST_ANSWER_LEN + 1] = {};
    int n = sel >= 0 ? platListText(d.wnd, MCS_IDC_LIST, sel, line, sizeof line) : -1;
    ChSession* s = formsSession(slot);
    // An empty line or a session that is gone puts nothing into the field.
    if (n <= 0 || !s) return;
    int prev = chCurSlot;
    // The slot is made current so that mcsHelpIntoField works on its terminal. The previous
    // selection is restored afterwards whether or not the select succeeded.
    if (msrSession().select(slot) >= 0 && chSessPtr == s) {
        mcsHelpIntoField(*s->term, (const uint8_t*)line, n);
        cuRefresh();
    }
    msrSession().select(prev);
}

// OK (or a double click) and Cancel: the answer, the reply, the dialog gone.
void finish(int slot, bool ok) {
    DlgSlot& d = slots[(size_t)slot];
    // Saved because destroyDialog resets kind to None.
    const Kind kind = d.kind;
    // Help and reply answers read the dialog's controls, so they run before destroyDialog.
    if (kind == Kind::HelpList && ok) answerHelp(slot, d);
    // Only ask, yes/no and list dialogs reply; help dialogs and dialogs whose session lost its
    // forms state close silently.
    bool reply = kind == Kind::Ask || kind == Kind::YesNo || kind == Kind::List;
    if (reply && !formsSession(slot)) reply = false;
    if (reply) {
        if (kind == Kind::List) answerList(slot, d, ok);
        else answerAsk(slot, d, ok);
    }
    destroyDialog(d);
    if (reply) msrDialogDone(slot);
}

PResult dialogProc(PWnd wnd, uint32_t msg, PWParam wp, PLParam lp) {
    const intptr_t word = platUserWord(wnd);
    // A zero word gives slot -1, which is invalid, so d stays null.
    const int slot = (int)word - 1;
    // d is null for a window this slot no longer records, including one already cleared by
    // destroyDialog.
    DlgSlot* d = validSlot(slot) && slots[(size_t)slot].wnd == wnd ? &slots[(size_t)slot] : nullptr;
    switch (msg) {
    case PM_DESTROY:
        // Gone with its session's window: no reply.
        if (d) {
            d->wnd = 0;
            d->kind = Kind::None;
        }
        return 0;
    case PM_GETDLGCODE:
        // Ctrl+Tab and Ctrl+Shift+Tab move between sessions even while a dialog has focus;
        // returning 1 claims the key.
        if ((int32_t)wp == PVK_TAB && (lp & PDK_CTRL)) {
            activateNextSession((lp & PDK_SHIFT) != 0);
            return 1;
        }
        return 0;
    case PM_COMMAND: {
        // The low word is the control id and the high word the notification code.
        const int id = (int)(wp & 0xFFFF), note = (int)((wp >> 16) & 0xFFFF);
        if (!d || !sessAt(slot)) {
            // A dialog whose session is gone closes without a reply.
            logPrintf("#mcsdlg: command %d for a dialog without a session, closed\n", id);
            if (d) destroyDialog(*d);
            else platDestroyWindow(wnd);
            return 0;
        }
        // The OK button and a double click in the list confirm; other commands are ignored.
        if (id == PID_OK || (id == MCS_IDC_LIST && note == (int)PDN_DBLCLK)) finish(slot, true);
        else if (id == PID_CANCEL) finish(slot, false);
        return 0;
    }
    default:
        return 0;
    }
}

// Opens the slot's dialog (a dialog still open is closed first, unanswered).
PWnd openDialog(int slot, Kind kind, PDlgForm& form) {
    DlgSlot& d = slots[(size_t)slot];
    // A dialog still open is dropped without msrDialogDone, so it sends no reply.
    destroyDialog(d);
    PWnd owner = sessionWnd(slot);
    if (!owner) return 0;
    d.kind = kind;
    d.wnd = platDialogOpen(owner, &form, dialogProc, slot + 1);
    // On failure the slot is left empty, and the caller sees 0.
    if (!d.wnd) d.kind = Kind::None;
    return d.wnd;
}

// ---- the list dialog ----

struct ListLines {
    std::vector<std::string> lines;
};

void addListLine(void* ctx, const uint8_t* text, int length, bool header) {
    auto* l = static_cast<ListLines*>(ctx);
    // Header lines are dropped, and so is every line after MCS_DLG_LINES_MAX.
    if (header || (int)l->lines.size() >= MCS_DLG_LINES_MAX) return;
    std::string s;
    // Each line is cut to 80 columns, and NULs become blanks.
    for (int i = 0; i < std::min(length, MCS_LIST_ANSWER_LEN); ++i) s += text[i] ? (char)text[i] : ' ';
    l->lines.push_back(std::move(s));
}

int openList(int slot, Kind kind, const uint8_t* text, int length) {
    // A null text is accepted only with length 0.
    if (!validSlot(slot) || !formsSession(slot) || length < 0 || (!text && length > 0)) return -1;
    McsHelpOptions opts{};
    ListLines l;
    mcsHelpParse(text, length, &opts, addListLine, &l);
    CuScreen* scr = cuScreenAt(slot);
    // This path needs a list request, style M or D, and an installed pop-up. Any open dialog is
    // closed first, because the shell answers the request itself.
    if (kind == Kind::List && (opts.style == 'M' || opts.style == 'D') && listPopup) {
        destroyDialog(slots[(size_t)slot]);
        // Clamped so that the offset and the remaining length passed on stay inside the text.
        const int at = std::clamp(opts.textStart, 0, length);
        return listPopup(slot, (const char*)text + at, length - at, (char)opts.headChar, (char)opts.cmtChar) < 0 ? -1 : 0;
    }
    if (kind == Kind::HelpList && opts.select == 'N') {
        // Nothing to pick: the text is only shown.
        std::string all;
        for (const std::string& s : l.lines) all += s + "\n";
        // A one-byte zero buffer gives the text control an empty string when there are no lines.
        std::array<char, 1> none{};
        // The size passed includes the terminator.
        PDlgControl c[] = {{MCS_IDC_TEXT, PCtlKind::Text, "", all.empty() ? none.data() : all.data(),
                            (int32_t)all.size() + 1, nullptr, 0, 0},
                           {PID_OK, PCtlKind::Button, "OK", nullptr, 0, nullptr, 0, 0}};
        PDlgForm form{MCS_DLG_TEXT, "Help", c, 2};
        return openDialog(slot, Kind::HelpText, form) ? 0 : -1;
    }
    PDlgControl c[] = {{MCS_IDC_LIST, PCtlKind::List, "", nullptr, 0, nullptr, 0, 0},
                       {PID_OK, PCtlKind::Button, "OK", nullptr, 0, nullptr, 0, 0},
                       {PID_CANCEL, PCtlKind::Button, "Cancel", nullptr, 0, nullptr, 0, 0}};
    PDlgForm form{MCS_DLG_LIST, kind == Kind::List ? "List" : "Help", c, 3};
    PWnd w = openDialog(slot, kind, form);
    if (!w) return -1;
    for (const std::string& s : l.lines) platListAdd(w, MCS_IDC_LIST, s.c_str());
    DlgSlot& d = slots[(size_t)slot];
    // The list uses the session's cell size and falls back to 8 by 16 when that is unknown.
    d.font = platCreateCellFont(kCellFace, scr && scr->charWidth > 0 ? scr->charWidth : 8,
                                scr && scr->charHeight > 0 ? scr->charHeight : 16);
    // At least one row and at most opts.lines are shown: 3 lines with 10 allowed show 3 rows, and
    // 50 lines show 10.
    const int shown = std::clamp((int)l.lines.size(), 1, opts.lines);
    platListView(w, MCS_IDC_LIST, d.font, shown, MCS_LIST_COLS);
    // The first line is preselected, so OK without a click picks it.
    if (!l.lines.empty()) platListSelect(w, MCS_IDC_LIST, 0);
    platDlgFocusItem(w, MCS_IDC_LIST);
    return 0;
}

}  // namespace

// ---- ask dialogs ----

int mcsAskDialog(int slot, int yesNo) {
    ChSession* s = formsSession(slot);
    if (!s) return -1;
    // The message text holds the prompt in 72 columns, followed by the default answer in 72.
    const uint8_t* text = s->areas->msgArea.data() + MA_TEXT;
    const std::string prompt = fieldText(text, kPromptCols);
    const std::string def = fieldText(text + kPromptCols, MCS_ASK_ANSWER_LEN);
    char title[kCaptionMax + 1];
    caption(yesNo ? kYesNoCaption : kAskCaption, *s->areas, title, sizeof title);
    char answer[MCS_ASK_ANSWER_LEN + 1] = {};
    // A yes/no dialog keeps only the first character of the default, and its edit buffer size of 2
    // leaves room for one character.
    std::snprintf(answer, sizeof answer, "%s", yesNo ? def.substr(0, 1).c_str() : def.c_str());
    PDlgControl c[] = {{MCS_IDC_PROMPT, PCtlKind::Label, "", nullptr, 0, nullptr, 0, 0},
                       {MCS_IDC_ANSWER, PCtlKind::Edit, "", answer, yesNo ? 2 : (int32_t)sizeof answer, nullptr, 0, 0},
                       {PID_OK, PCtlKind::Button, "OK", nullptr, 0, nullptr, 0, 0},
                       {PID_CANCEL, PCtlKind::Button, "Cancel", nullptr, 0, nullptr, 0, 0}};
    PDlgForm form{MCS_DLG_ASK, title, c, 4};
    PWnd w = openDialog(slot, yesNo ? Kind::YesNo : Kind::Ask, form);
    if (!w) return -1;
    // Set after opening, because openDialog's destroyDialog call does not touch it; an empty
    // default becomes a blank.
    slots[(size_t)slot].defaultChar = answer[0] ? answer[0] : ' ';
    platDlgSetItemText(w, MCS_IDC_PROMPT, prompt.c_str());
    platSetTitle(w, title);
    // When the default is 'N', focus starts on Cancel instead of the edit.
    platDlgFocusItem(w, yesNo && answer[0] == 'N' ? PID_CANCEL : MCS_IDC_ANSWER);
    return 0;
}

void mcsSetListPopup(McsListPopupFn popup) { listPopup = popup; }

int mcsListDialog(int slot, const uint8_t* text, int length) { return openList(slot, Kind::List, text, length); }

int mcsHelpDialog(int slot, const uint8_t* text, int length) { return openList(slot, Kind::HelpList, text, length); }

PWnd mcsDialogOf(int slot) { return validSlot(slot) ? slots[(size_t)slot].wnd : 0; }

int mcsCloseDialogs(int slot) {
    if (!validSlot(slot)) return -1;
    // The dialog closes without msrDialogDone, so no reply is sent.
    destroyDialog(slots[(size_t)slot]);
    mcsMenuRemove(slot);
    return 0;
}

// ---- the application menu ----

int mcsMenuAdd(int slot, const char* menuLine, int length) {
    if (!validSlot(slot) || length < 0 || (!menuLine && length > 0)) return -1;
    DlgSlot& d = slots[(size_t)slot];
    std::array<char, MCS_APPMENU_ITEMS * MCS_APPMENU_ITEM_COLS> line;
    line.fill(' ');
    // At most 80 bytes are copied and the rest stays blank; NULs become blanks so that comparison
    // and parsing see only blanks.
    std::memcpy(line.data(), menuLine, (size_t)std::min<int>(length, (int)line.size()));
    for (char& c : line)
        if (c == 0) c = ' ';
    // A repeated line while a menu is present returns without bumping the generation.
    if (d.menuCount > 0 && line == d.menuLine) return 0;   // once per menu line
    d.menuLine = line;
    d.menuCount = 0;
    // Items are 10-column cells, and the first cell starting with a blank ends the list. "FILE"
    // and "EDIT" each padded to 10 give "&FILE" and "&EDIT".
    for (int i = 0; i < MCS_APPMENU_ITEMS; ++i) {
        const char* item = line.data() + i * MCS_APPMENU_ITEM_COLS;
        if (item[0] == ' ') break;
        int n = MCS_APPMENU_ITEM_COLS;
        while (n > 0 && item[n - 1] == ' ') --n;
        std::snprintf(d.menuText[(size_t)i].data(), d.menuText[(size_t)i].size(), "&%.*s", n, item);
        ++d.menuCount;
    }
    // Called even when no item was parsed; rows then reports 0 items.
    menuChanged(slot);
    return 0;
}

int mcsMenuRemove(int slot) {
    if (!validSlot(slot)) return -1;
    DlgSlot& d = slots[(size_t)slot];
    // With nothing to remove, the generation stays the same.
    if (d.menuCount == 0) return 0;
    d.menuCount = 0;
    d.menuLine.fill(' ');
    menuChanged(slot);
    return 0;
}

int mcsAppMenuRows(int slot, PMenuItem* rows, int size) {
    if (!validSlot(slot) || !rows) return 0;
    const DlgSlot& d = slots[(size_t)slot];
    // Room is needed for the title row plus every item, otherwise 0 is returned.
    if (d.menuCount == 0 || size < d.menuCount + 1) return 0;
    rows[0] = PMenuItem{0, strGet(kAppTitle), 0, 0};
    // Item i + 1 gets command MCS_APPMENU_FIRST + i, so the first item is 501.
    for (int i = 0; i < d.menuCount; ++i) rows[i + 1] = PMenuItem{MCS_APPMENU_FIRST + i, d.menuText[(size_t)i].data(), 1, 0};
    return d.menuCount + 1;
}

uint32_t mcsAppMenuGeneration() { return menuGeneration; }

int mcsMenuPopup(int slot) {
    ChSession* s = formsSession(slot);
    PWnd wnd = sessionWnd(slot);
    if (!s || !wnd || slots[(size_t)slot].menuCount == 0) return 0;
    const McsTerminal& t = *s->term;
    auto named = [](const char* n) { return n && (uint8_t)n[0] > ' '; };
    // Only fields 1 through fieldCap are valid; 0 means no current field.
    const McsField* f = t.curField > 0 && t.curField <= t.fieldCap && t.mcsFields ? &t.mcsFields[t.curField] : nullptr;
    // Room for three help entries, a separator and every application item.
    std::array<PMenuItem, MCS_APPMENU_ITEMS + 4> rows{};
    int n = 0;
    // The help entries are there only while this pop-up is.
    if (f && named(f->help)) rows[(size_t)n++] = PMenuItem{MCS_HELPCMD_FIELD, strGet(kFieldHelp), 1, 0};
    if (named(t.scrHelpName)) rows[(size_t)n++] = PMenuItem{MCS_HELPCMD_SCREEN, strGet(kScreenHelp), 1, 0};
    if (named(t.sysHelpName)) rows[(size_t)n++] = PMenuItem{MCS_HELPCMD_SYSTEM, strGet(kSystemHelp), 1, 0};
    // The separator is added only when there is at least one help entry.
    if (n > 0) rows[(size_t)n++] = PMenuItem{0, nullptr, 1, 0};
    std::array<PMenuItem, MCS_APPMENU_ITEMS + 1> app{};
    const int m = mcsAppMenuRows(slot, app.data(), (int)app.size());
    // Row 0, the pop-up title, is skipped; the items are added to the pop-up as one flat list.
    for (int i = 1; i < m; ++i) rows[(size_t)n++] = app[(size_t)i];
    platPopupMenu(wnd, rows.data(), n, PPoint{0, 0});
    return 1;
}

bool mcsHelpCommandReady(int slot) {
    ChSession* s = formsSession(slot);
    // Commands are taken only in forms mode while the session waits for input.
    return s && !(s->flags & CHF_CHARMODE) && (s->flags & CHF_WAITINPUT);
}

int mcsMenuCommand(int slot, int item) {
    ChSession* s = formsSession(slot);
    // Items run from 1 to menuCount.
    if (!s || !mcsHelpCommandReady(slot) || item < 1 || item > slots[(size_t)slot].menuCount) return -1;
    int prev = chCurSlot;
    if (msrSession().select(slot) < 0) return -1;
    mcsKbdMenuPick(*s->term, item);
    // The pick is processed as key input on the selected session before the previous selection is
    // restored.
    msrSession().doKeyInput();
    msrSession().select(prev);
    return 0;
}

int mcsHelpCommand(int slot, int command) {
    ChSession* s = formsSession(slot);
    if (!s || !mcsHelpCommandReady(slot)) return -1;
    int prev = chCurSlot;
    if (msrSession().select(slot) < 0) return -1;
    McsTerminal& t = *s->term;
    const McsField* f = t.curField > 0 && t.curField <= t.fieldCap && t.mcsFields ? &t.mcsFields[t.curField] : nullptr;
    // Any command other than field or screen falls through to the system help name; field help is
    // null when there is no current field.
    const char* name = command == MCS_HELPCMD_FIELD ? (f ? f->help : nullptr)
                       : command == MCS_HELPCMD_SCREEN ? t.scrHelpName
                                                       : t.sysHelpName;
    int rc = mcsHelpShowName(t, name);
    msrSession().select(prev);
    // Only a positive result from mcsHelpShowName counts as shown.
    return rc > 0 ? 0 : -1;
}
