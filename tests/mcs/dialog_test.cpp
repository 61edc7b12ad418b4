// The forms dialogs with the platform's controls ("WinControls" on), driven
// over a real MCS connection: ask, yes/no and list requests open modeless
// dialogs of their session, the user answers them, and the host gets the
// answer of its own session.
#include "msr_helpers.h"

#include "mcs/mcsdlg.h"
#include "mcs/mcshelp.h"
#include "mcs/mcskbd.h"

#include <algorithm>
#include <cstring>

using namespace msrtest;

namespace {

// Parameter positions read back with paramString: the control block and the message area of a
// reply frame.
constexpr int P_CTLBLOCK = 2, P_MSGAREA = 3;
// Offset of the status byte inside the control block string, checked after a menu command ends an
// input.
constexpr int CB_STATUS = 85;

// Each test gets one connected host in slot 0. Tests that need more sessions add them with newHost
// and callBack.
class Dialogs : public FormsChannelTest {
protected:
    // winControls is set only after the base setup has connected, so the session already exists
    // when dialogs start being formed with the platform's controls.
    void SetUp() override
    {
        FormsChannelTest::SetUp();
        uiOptionsMut().winControls = true;
    }
    // The option is a process-wide setting, so it is cleared again here to keep later fixtures
    // from inheriting it.
    void TearDown() override
    {
        FormsChannelTest::TearDown();
        uiOptionsMut().winControls = false;
    }
    // The open dialog owned by the slot's session window.
    static const HeadlessModeless* dialogOf(int slot)
    {
        // Each call copies the match into this one static, so a pointer from an earlier call sees
        // the newest lookup. Tests call dialogOf again after each command and do not keep the old
        // pointer.
        static HeadlessModeless found;
        for (const HeadlessModeless& d : headlessModeless())
            if (d.owner == cuScreenAt(slot)->wnd) {
                found = d;
                return &found;
            }
        return nullptr;
    }
    // Returns a pointer into d.controls. When d is the static from dialogOf, that pointer is only
    // good until the next dialogOf call.
    static const HeadlessModelessCtl* control(const HeadlessModeless& d, int id)
    {
        for (const HeadlessModelessCtl& c : d.controls)
            if (c.id == id)
                return &c;
        return nullptr;
    }
    // The default answer goes first and the prompt second, as separate string parameters of one
    // request.
    static Req ask(int func, const std::string& def, const std::string& prompt)
    {
        Req r(func);
        r.str(def).str(prompt);
        return r;
    }
    // A new-style list: the announcement, then all of its text as the last chunk.
    void sendList(HostPeer& h, const std::string& text)
    {
        // Room for every line at the widest the host may send.
        const int rows = (int)std::count(text.begin(), text.end(), '\n') + 1;
        // A blank message area wide enough to reach the text. The two bytes at MA_TEXTLEN hold the
        // text length, high byte first; for "Title" that is 0 and 5.
        std::string ma(MA_TEXT, ' ');
        ma[MA_TEXTLEN] = 0;
        ma[MA_TEXTLEN + 1] = 5;
        Req announce(dFlist);
        // rows counts newlines plus one, so a text ending in a newline asks for one row more than
        // it has lines.
        announce.str(ma + "Title").int32(rows).int32(400);
        h.sendFrame(announce.bytes());
        Bytes partial;
        // The client must answer the announcement before the chunk is sent; the frames are kept in
        // that order.
        ASSERT_TRUE(h.next(&partial));
        // Length split over two bytes: a 300-byte text gives 1 and 44.
        ma[MA_TEXTLEN] = (char)(text.size() >> 8);
        ma[MA_TEXTLEN + 1] = (char)text.size();
        Req chunk(dFlist, 3);
        chunk.str(ma + text);
        h.sendFrame(chunk.bytes());
    }
    bool dialogOpens(int slot)
    {
        // Pumps events until slot's session owns a dialog. Returns false if that does not happen.
        return pumpUntil([slot] { return dialogOf(slot) != nullptr; });
    }
};

TEST_F(Dialogs, AskAnsweredWithOkSendsTheTypedAnswer)
{
    host->sendFrame(ask(dFask, "ACME", "Customer name?").bytes());
    ASSERT_TRUE(dialogOpens(0));
    const HeadlessModeless* d = dialogOf(0);
    EXPECT_EQ(d->id, MCS_DLG_ASK);
    EXPECT_EQ(control(*d, MCS_IDC_PROMPT)->text, "Customer name?");
    EXPECT_EQ(control(*d, MCS_IDC_ANSWER)->text, "ACME") << "the default answer is offered";
    // The hint in the caption tells the kind of dialog: free text here, one character for yes/no.
    EXPECT_NE(d->title.find(": Type response and press Enter."), std::string::npos) << d->title;
    EXPECT_EQ(d->focus, MCS_IDC_ANSWER);
    EXPECT_TRUE(host->queueEmpty()) << "no answer before the user gives one";

    ASSERT_TRUE(headlessDlgType(d->wnd, MCS_IDC_ANSWER, "BRANNOCK LTD"));
    headlessDlgCommand(d->wnd, PID_OK);
    Bytes reply;
    ASSERT_TRUE(host->next(&reply));
    EXPECT_EQ(funcOf(reply), dFask);
    const std::string ma = paramString(reply, P_MSGAREA);
    // "BRANNOCK LTD" is 12 characters and is padded with 60 blanks, so the answer field from
    // MCS_ASK_ANSWER to the end of the area is 72 wide.
    ASSERT_EQ(ma.size(), 164u);
    EXPECT_EQ(ma[MA_STATUS], ' ');
    EXPECT_EQ(ma.substr(MCS_ASK_ANSWER), "BRANNOCK LTD" + std::string(60, ' '));
    EXPECT_EQ(dialogOf(0), nullptr) << "the dialog goes with its answer";
    // Once answered, the session is back to idle rather than waiting.
    EXPECT_EQ(sessAt(0)->flags & CHF_MODE, CHF_IDLE);
}

TEST_F(Dialogs, CancelledAskAnswersZeroWithoutTheDefault)
{
    // A recognisable default, so the check below can prove that a cancel never echoes it back.
    host->sendFrame(ask(dFask, "SECRET DEFAULT", "Password hint?").bytes());
    ASSERT_TRUE(dialogOpens(0));
    headlessDlgCommand(dialogOf(0)->wnd, PID_CANCEL);
    Bytes reply;
    ASSERT_TRUE(host->next(&reply));
    const std::string ma = paramString(reply, P_MSGAREA);
    ASSERT_EQ(ma.size(), 164u);
    // Cancel is reported by status '0' and an all-blank answer field.
    EXPECT_EQ(ma[MA_STATUS], '0');
    EXPECT_EQ(ma.substr(MCS_ASK_ANSWER), std::string(MCS_ASK_ANSWER_LEN, ' '));
    EXPECT_EQ(ma.find("SECRET"), std::string::npos) << "the default is not sent";
    EXPECT_EQ(dialogOf(0), nullptr);
}

// focus is the control expected to have the focus on open. answer is the character expected in the
// reply.
struct YesNoCase {
    const char* def;
    int focus;
    const char* typed;      // null: cancelled
    char answer;
};
// Parameterised form of the fixture, so each YesNoCase runs with its own connected host.
class YesNo : public Dialogs, public ::testing::WithParamInterface<YesNoCase> {};

TEST_P(YesNo, FocusAndAnswer)
{
    const YesNoCase& c = GetParam();
    host->sendFrame(ask(dFaskyn, c.def, "Delete the order?").bytes());
    ASSERT_TRUE(dialogOpens(0));
    const HeadlessModeless* d = dialogOf(0);
    EXPECT_EQ(d->focus, c.focus);
    // The answer box shows only the first character of the default.
    EXPECT_EQ(control(*d, MCS_IDC_ANSWER)->text, std::string(c.def, 1));
    EXPECT_EQ(control(*d, MCS_IDC_PROMPT)->text, "Delete the order?");
    EXPECT_NE(d->title.find(": Type a single character."), std::string::npos) << d->title;
    if (c.typed) {
        headlessDlgType(d->wnd, MCS_IDC_ANSWER, c.typed);
        headlessDlgCommand(d->wnd, PID_OK);
    } else {
        headlessDlgCommand(d->wnd, PID_CANCEL);
    }
    Bytes reply;
    ASSERT_TRUE(host->next(&reply));
    EXPECT_EQ(funcOf(reply), dFaskyn);
    const std::string ma = paramString(reply, P_MSGAREA);
    ASSERT_EQ(ma.size(), 93u);
    // Every yes/no reply has status '<' and the text length 73, whatever the case, OK or Cancel.
    EXPECT_EQ(ma[MA_STATUS], '<');
    EXPECT_EQ(zenGet16((const uint8_t*)ma.data() + MA_TEXTLEN), 73);
    EXPECT_EQ(ma[MCS_ASK_ANSWER], c.answer);
}

// Four cases. Default "N" puts the focus on Cancel, default "Y" puts it on the answer. A cancel
// and an empty OK both answer 'N'.
INSTANTIATE_TEST_SUITE_P(Dialogs, YesNo,
                         ::testing::Values(YesNoCase{"N", PID_CANCEL, "Y", 'Y'}, YesNoCase{"Y", MCS_IDC_ANSWER, "Y", 'Y'},
                                           YesNoCase{"Y", MCS_IDC_ANSWER, nullptr, 'N'},
                                           YesNoCase{"N", PID_CANCEL, "", 'N'}));

TEST_F(Dialogs, CtrlTabInADialogActivatesTheNextSessionAndTheDialogStays)
{
    HostPeer& second = newHost();
    // callBack returns the session number the new host was given: 0002 and 0003 here.
    ASSERT_EQ(callBack(second, "0000"), "0002");
    HostPeer& third = newHost();
    ASSERT_EQ(callBack(third, "0000"), "0003");
    host->sendFrame(ask(dFask, "", "First?").bytes());
    ASSERT_TRUE(dialogOpens(0));
    // Session 0's window is made the active MDI child, so the Ctrl+Tab steps below start from it.
    platMdiActivate(cuScreenAt(0)->wnd);
    PWnd dlg = dialogOf(0)->wnd;

    // A non-zero result means the dialog handled the key itself. Each press moves the active
    // session window from 0 to 1 to 2, and Ctrl+Shift+Tab goes back to 1.
    EXPECT_NE(headlessDlgKey(dlg, PVK_TAB, PDK_CTRL), 0) << "the dialog takes Ctrl+Tab";
    EXPECT_EQ(platMdiActive(), cuScreenAt(1)->wnd);
    EXPECT_NE(headlessDlgKey(dlg, PVK_TAB, PDK_CTRL), 0);
    EXPECT_EQ(platMdiActive(), cuScreenAt(2)->wnd);
    EXPECT_NE(headlessDlgKey(dlg, PVK_TAB, PDK_CTRL | PDK_SHIFT), 0);
    EXPECT_EQ(platMdiActive(), cuScreenAt(1)->wnd) << "Ctrl+Shift+Tab goes back";
    EXPECT_EQ(headlessDlgKey(dlg, PVK_TAB, 0), 0) << "a plain Tab stays the control's";
    ASSERT_NE(dialogOf(0), nullptr);
    EXPECT_EQ(dialogOf(0)->wnd, dlg) << "the dialog stays open";
    // Switching sessions answers nothing to the dialog's own host.
    EXPECT_TRUE(host->queueEmpty());
}

TEST_F(Dialogs, TwoSessionsEachGetTheirOwnAnswer)
{
    HostPeer& second = newHost();
    ASSERT_EQ(callBack(second, "0000"), "0002");
    // Both requests are in flight before either dialog is answered, so two dialogs are open at
    // once.
    host->sendFrame(ask(dFask, "", "One?").bytes());
    second.sendFrame(ask(dFask, "", "Two?").bytes());
    ASSERT_TRUE(dialogOpens(0));
    ASSERT_TRUE(dialogOpens(1));
    EXPECT_EQ(control(*dialogOf(1), MCS_IDC_PROMPT)->text, "Two?");
    // Answered in the other order, each to its own host.
    headlessDlgType(dialogOf(1)->wnd, MCS_IDC_ANSWER, "SECOND");
    headlessDlgCommand(dialogOf(1)->wnd, PID_OK);
    Bytes r2;
    ASSERT_TRUE(second.next(&r2));
    EXPECT_EQ(paramString(r2, P_MSGAREA).substr(MCS_ASK_ANSWER, 6), "SECOND");
    EXPECT_TRUE(host->queueEmpty());
    ASSERT_NE(dialogOf(0), nullptr) << "the first session's dialog is still open";
    headlessDlgType(dialogOf(0)->wnd, MCS_IDC_ANSWER, "FIRST");
    headlessDlgCommand(dialogOf(0)->wnd, PID_OK);
    Bytes r1;
    ASSERT_TRUE(host->next(&r1));
    // "FIRST" is 5 characters; the sixth is the blank padding of the answer field.
    EXPECT_EQ(paramString(r1, P_MSGAREA).substr(MCS_ASK_ANSWER, 6), "FIRST ");
    // The first answer must not leak to the second host either.
    EXPECT_TRUE(second.queueEmpty());
}

TEST_F(Dialogs, SessionClosedWhileItsDialogIsOpenClosesTheDialogWithoutAReply)
{
    host->sendFrame(ask(dFask, "", "Still there?").bytes());
    ASSERT_TRUE(dialogOpens(0));
    PWnd dlg = dialogOf(0)->wnd;
    // Closing the session destroys the dialog window and clears its record, which mcsDialogOf then
    // reports as 0.
    sessClose(0);
    EXPECT_FALSE(platIsWindow(dlg));
    EXPECT_TRUE(headlessModeless().empty());
    EXPECT_TRUE(host->waitClosed());
    EXPECT_TRUE(host->queueEmpty()) << "no reply for a closed session";
    EXPECT_EQ(mcsDialogOf(0), 0);
}

TEST_F(Dialogs, ChannelEndClosesTheDialogWithoutAReply)
{
    host->sendFrame(ask(dFask, "", "Still there?").bytes());
    ASSERT_TRUE(dialogOpens(0));
    PWnd dlg = dialogOf(0)->wnd;
    // A bare request with function 203 is sent; from here the dialog must go away without the host
    // getting an answer.
    host->sendFrame(Req(203).bytes());
    ASSERT_TRUE(pumpUntil([dlg] { return !platIsWindow(dlg); }));
    // A late press on what was left of it answers nothing.
    EXPECT_EQ(headlessDlgCommand(dlg, PID_OK), -1);
    // Drains whatever frames are left and checks that none is an ask reply.
    for (Bytes r; host->next(&r);)
        EXPECT_NE(funcOf(r), dFask) << "no answer once the channel has ended";
}

TEST_F(Dialogs, ListLinesOptionSetsTheRowsShownAndThePickedLineIsTheAnswer)
{
    // "LINES=5" is an option line. The eight fruit that follow are the list items.
    std::string text = "LINES=5\n";
    const char* fruit[] = {"APPLES", "PEARS", "PLUMS", "CHERRIES", "FIGS", "DATES", "LIMES", "KIWIS"};
    for (const char* f : fruit)
        text += std::string(f) + "\n";
    sendList(*host, text);
    ASSERT_TRUE(dialogOpens(0));
    const HeadlessModeless* d = dialogOf(0);
    EXPECT_EQ(d->id, MCS_DLG_LIST);
    const HeadlessModelessCtl* list = control(*d, MCS_IDC_LIST);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->items.size(), 8u) << "the option line is no line of the list";
    EXPECT_EQ(list->items[3], "CHERRIES");
    EXPECT_EQ(list->lines, 5);
    EXPECT_EQ(list->columns, MCS_LIST_COLS);
    EXPECT_EQ(list->selected, 0) << "the first line is selected";
    PFontMetrics m = platFontMetrics(list->font);
    // When the session has no character cell size yet, the list font falls back to 8 by 16.
    EXPECT_EQ(m.width, cuScreenAt(0)->charWidth > 0 ? cuScreenAt(0)->charWidth : 8);
    EXPECT_EQ(m.height, cuScreenAt(0)->charHeight > 0 ? cuScreenAt(0)->charHeight : 16);

    platListSelect(d->wnd, MCS_IDC_LIST, 3);
    headlessDlgCommand(d->wnd, MCS_IDC_LIST, PDN_DBLCLK);
    Bytes reply;
    ASSERT_TRUE(host->next(&reply));
    EXPECT_EQ(funcOf(reply), dFlist);
    const std::string ma = paramString(reply, P_MSGAREA);
    // "CHERRIES" and 72 blanks make 80 characters, and the area is 100 long, so the answer text
    // starts at offset 20.
    ASSERT_EQ(ma.size(), 100u);
    EXPECT_EQ(ma[MA_STATUS], ' ');
    EXPECT_EQ(ma.substr(MA_TEXT), "CHERRIES" + std::string(72, ' '));
    // The picked index was 3, so the field holds 4.
    EXPECT_EQ(zenGet16((const uint8_t*)ma.data() + MA_CAPACITY), 4) << "reply cursor field: line index + 1";
    EXPECT_EQ(dialogOf(0), nullptr);
}

TEST_F(Dialogs, ShortListShowsItsOwnLinesAndCancelAnswersZero)
{
    // The "!Fruit" line is a header; only the two lines after it become choices.
    sendList(*host, "!Fruit\nAPPLES\nPEARS\n");
    ASSERT_TRUE(dialogOpens(0));
    const HeadlessModelessCtl* list = control(*dialogOf(0), MCS_IDC_LIST);
    EXPECT_EQ(list->items, (std::vector<std::string>{"APPLES", "PEARS"})) << "header lines are not choices";
    // The list is shown two rows high, one row for each item, since no LINES option is given.
    EXPECT_EQ(list->lines, 2);
    headlessDlgCommand(dialogOf(0)->wnd, PID_CANCEL);
    Bytes reply;
    ASSERT_TRUE(host->next(&reply));
    const std::string ma = paramString(reply, P_MSGAREA);
    EXPECT_EQ(ma[MA_STATUS], '0');
    // A cancelled list sends status '0' and a text length of zero.
    EXPECT_EQ(zenGet16((const uint8_t*)ma.data() + MA_TEXTLEN), 0);
}

// Host text is untrusted: whatever the list holds, the dialog opens on what
// can be read and nothing is written past its buffers.
TEST_F(Dialogs, HostileListTextIsShownSafely)
{
    // The option line holds a huge LINES value and STYLE and POS options with empty or unclosed
    // values. It is followed by a 300-byte line, a line of NUL bytes, and "#" and empty lines.
    std::string text = "LINES=99999999999999,STYLE=,POS=(,\n";
    text += std::string(300, 'X') + "\n";
    text += std::string("\0\0\0\n", 4);
    text += "#\n\n";
    sendList(*host, text);
    ASSERT_TRUE(dialogOpens(0));
    const HeadlessModelessCtl* list = control(*dialogOf(0), MCS_IDC_LIST);
    // Only the readable lines are required to survive as items.
    ASSERT_GE(list->items.size(), 2u);
    EXPECT_EQ(list->items[0].size(), (size_t)MCS_LIST_ANSWER_LEN) << "lines are cut to the answer's width";
    // The huge LINES value is capped at MCS_HELP_LINES_TOP.
    EXPECT_LE(list->lines, MCS_HELP_LINES_TOP);
    // OK with nothing picked answers the selected first item. That item is the 300-byte line,
    // already cut, so the reply carries 80 X's.
    headlessDlgCommand(dialogOf(0)->wnd, PID_OK);
    Bytes reply;
    ASSERT_TRUE(host->next(&reply));
    EXPECT_EQ(paramString(reply, P_MSGAREA).substr(MA_TEXT), std::string(80, 'X'));
}

TEST_F(Dialogs, HostMenuItemsBecomeTheApplicationMenu)
{
    // The menu text holds 10-character slots. "INVOICES" takes 8 characters and the next 3 are
    // blanks, so the fourth slot starts with a blank and "HIDDEN" is never an item.
    Req menu = formsRequest(dFmenu, "", "", 0, "ORDERS    STOCK     INVOICES   HIDDEN   ");
    Bytes reply = exchange(menu);
    EXPECT_EQ(funcOf(reply), dFmenu);
    // One extra row for the "&Application" header above the items.
    std::array<PMenuItem, MCS_APPMENU_ITEMS + 1> rows{};
    ASSERT_EQ(mcsAppMenuRows(0, rows.data(), (int)rows.size()), 4) << "items end at the first beginning with a blank";
    EXPECT_STREQ(rows[0].text, "&Application");
    EXPECT_EQ(rows[0].depth, 0);
    EXPECT_STREQ(rows[1].text, "&ORDERS");
    // Item ids count up from 501 by position, so the third item is 503.
    EXPECT_EQ(rows[1].id, 501);
    EXPECT_STREQ(rows[3].text, "&INVOICES");
    EXPECT_EQ(rows[3].id, 503);
    // Sending the identical menu line again must keep the generation counter.
    const uint32_t generation = mcsAppMenuGeneration();
    exchange(menu);
    EXPECT_EQ(mcsAppMenuGeneration(), generation) << "the same menu line is not made again";
    // An erase with the platform's controls takes the menu away.
    exchange(formsRequest(dFerase, "", "", 0));
    EXPECT_EQ(mcsAppMenuRows(0, rows.data(), (int)rows.size()), 0);
}

TEST_F(Dialogs, MenuKeyOpensTheApplicationPopupAndAnItemEndsTheInput)
{
    exchange(formsRequest(dFmenu, "", "", 0, "ORDERS    STOCK     "));
    std::string fields;
    // Ten "AA00" entries form the field list of the screen.
    for (int i = 0; i < 10; ++i)
        fields += "AA00";
    // The screen is first sent out with dFmsgo. Then dFmsgi starts an input that the client holds
    // open, and waitingFor waits for it.
    ASSERT_EQ(funcOf(exchange(formsRequest(dFmsgo, "CUST01", fields, 0))), dFmsgo);
    host->sendFrame(formsRequest(dFmsgi, "CUST01", fields, 30).bytes());
    waitingFor(dFmsgi);
    int32_t chosen = 0;
    // The policy records the id of the popup's last item, 502 for STOCK. It then returns 0, so the
    // popup closes with no choice.
    headlessSetPopupPolicy([&chosen](const HeadlessPopup& p) {
        chosen = p.items.empty() ? 0 : p.items.back().id;
        return 0;
    });
    sessSelect(0);
    sessKeyTyped(MCSK_MENU);
    ASSERT_TRUE(pumpUntil([] { return !headlessPopups().empty(); }));
    const HeadlessPopup& p = headlessPopups().back();
    EXPECT_EQ(p.owner, cuScreenAt(0)->wnd);
    // The popup opens at the window's origin.
    EXPECT_EQ(p.at.x, 0);
    EXPECT_EQ(p.at.y, 0);
    ASSERT_GE(p.items.size(), 2u);
    EXPECT_EQ(p.items[p.items.size() - 2].text, "&ORDERS");
    EXPECT_EQ(chosen, 502);
    EXPECT_TRUE(host->queueEmpty()) << "a closed pop-up ends nothing";
    // The frame's command 502.
    ASSERT_EQ(mcsMenuCommand(0, 2), 0);
    Bytes reply;
    ASSERT_TRUE(host->next(&reply));
    EXPECT_EQ(funcOf(reply), dFmsgi);
    EXPECT_EQ(paramString(reply, P_CTLBLOCK)[CB_STATUS], '>');
}

} // namespace

namespace {

TEST_F(Dialogs, HostTitleIsTheWindowCaptionUntilErase)
{
    PWnd wnd = cuScreenAt(0)->wnd;
    // The caption before the title request is saved, so the test can check that erase brings it
    // back.
    char before[128], now[128];
    platTitle(wnd, before, sizeof before);
    Req title(dFtitle);
    // The trailing blanks of the title string are trimmed in the caption.
    title.str("ORDER ENTRY   ").shrt(0);
    Bytes reply = exchange(title);
    EXPECT_EQ(funcOf(reply), dFtitle);
    platTitle(wnd, now, sizeof now);
    EXPECT_STREQ(now, "ORDER ENTRY");
    exchange(formsRequest(dFerase, "", "", 0));
    platTitle(wnd, now, sizeof now);
    EXPECT_STREQ(now, before) << "erase puts the saved caption back";
}

TEST_F(Dialogs, MenuKeyPopupHasTheHelpEntriesOfTheScreen)
{
    exchange(formsRequest(dFmenu, "", "", 0, "ORDERS    "));
    std::string fields;
    for (int i = 0; i < 10; ++i)
        fields += "AA00";
    ASSERT_EQ(funcOf(exchange(formsRequest(dFmsgo, "CUST01", fields, 0))), dFmsgo);
    host->sendFrame(formsRequest(dFmsgi, "CUST01", fields, 30).bytes());
    waitingFor(dFmsgi);
    McsTerminal* t = sessAt(0)->term;
    // The help names are 8 characters, padded with a blank. Setting them on the terminal makes the
    // two help entries appear in the popup.
    std::memcpy(t->scrHelpName, "SCRHELP ", 8);
    std::memcpy(t->sysHelpName, "SYSHELP ", 8);
    sessSelect(0);
    sessKeyTyped(MCSK_MENU);
    ASSERT_TRUE(pumpUntil([] { return !headlessPopups().empty(); }));
    std::vector<HeadlessPopupItem> items = headlessPopups().back().items;
    // Two help entries, a separator, then the one application item.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].id, MCS_HELPCMD_SCREEN);
    EXPECT_EQ(items[0].text, "Sc&reen Help");
    EXPECT_EQ(items[1].id, MCS_HELPCMD_SYSTEM);
    EXPECT_EQ(items[1].text, "S&ystem Help");
    EXPECT_TRUE(items[2].separator);
    EXPECT_EQ(items[3].id, MCS_APPMENU_FIRST);
    // Without help names the entries are gone again.
    std::memset(t->scrHelpName, ' ', 8);
    std::memset(t->sysHelpName, ' ', 8);
    sessKeyTyped(MCSK_MENU);
    // The first popup is still recorded, so the second one brings the count to 2. With blank names
    // only the application item is left.
    ASSERT_TRUE(pumpUntil([] { return headlessPopups().size() == 2; }));
    ASSERT_EQ(headlessPopups().back().items.size(), 1u);
}

TEST_F(Dialogs, HelpCommandShowsTheHostsHelpTextAsAListAndTheInputGoesOn)
{
    // The host serves this text when the client asks for help named SCRHELP. LINES=3 shows three
    // rows of the four colours.
    host->setHelp("SCRHELP", "LINES=3\nRED\nGREEN\nBLUE\nBLACK\n");
    std::string fields;
    for (int i = 0; i < 10; ++i)
        fields += "AA00";
    ASSERT_EQ(funcOf(exchange(formsRequest(dFmsgo, "CUST01", fields, 0))), dFmsgo);
    host->sendFrame(formsRequest(dFmsgi, "CUST01", fields, 30).bytes());
    waitingFor(dFmsgi);
    std::memcpy(sessAt(0)->term->scrHelpName, "SCRHELP ", 8);
    EXPECT_TRUE(mcsHelpCommandReady(0));
    ASSERT_EQ(mcsHelpCommand(0, MCS_HELPCMD_SCREEN), 0);
    ASSERT_TRUE(dialogOpens(0));
    const HeadlessModeless* d = dialogOf(0);
    EXPECT_EQ(d->id, MCS_DLG_LIST);
    const HeadlessModelessCtl* list = control(*d, MCS_IDC_LIST);
    EXPECT_EQ(list->items, (std::vector<std::string>{"RED", "GREEN", "BLUE", "BLACK"}));
    EXPECT_EQ(list->lines, 3);
    headlessDlgCommand(d->wnd, PID_OK);
    EXPECT_EQ(dialogOf(0), nullptr);
    // A few rounds of pumping give a reply, if any were sent, the time to arrive before the queue
    // is checked.
    pumpRounds(5);
    EXPECT_TRUE(host->queueEmpty()) << "a help pick answers nothing";
    EXPECT_TRUE(sessAt(0)->flags & CHF_WAITINPUT) << "the input goes on";
}

TEST_F(Dialogs, HelpTextWithoutSelectionShowsTheTextDialog)
{
    // SELECT=N makes the help a plain text dialog. The option line is not part of the text shown.
    host->setHelp("SYSHELP", "SELECT=N\nPress F3 to go back.\nPress F1 for help.\n");
    host->sendFrame(formsRequest(dFmsgi, "CUST01", "", 30).bytes());
    waitingFor(dFmsgi);
    std::memcpy(sessAt(0)->term->sysHelpName, "SYSHELP ", 8);
    ASSERT_EQ(mcsHelpCommand(0, MCS_HELPCMD_SYSTEM), 0);
    ASSERT_TRUE(dialogOpens(0));
    const HeadlessModeless* d = dialogOf(0);
    EXPECT_EQ(d->id, MCS_DLG_TEXT);
    EXPECT_EQ(control(*d, MCS_IDC_TEXT)->text, "Press F3 to go back.\nPress F1 for help.\n");
    headlessDlgCommand(d->wnd, PID_OK);
    EXPECT_EQ(dialogOf(0), nullptr);
}

} // namespace

namespace {

// A list whose style is a menu or a dialog is the session window's list
// pop-up; its choice answers the list request.
TEST_F(Dialogs, MenuStyleListIsThePopupAndItsChoiceTheAnswer)
{
    // The policy picks the second item only when the popup has exactly three, so any wrong item
    // count ends in no choice.
    headlessSetPopupPolicy([](const HeadlessPopup& p) { return p.items.size() == 3 ? p.items[1].id : 0; });
    // STYLE=M and the "#" line are dropped, which leaves APPLES, PEARS and PLUMS.
    sendList(*host, "STYLE=M\nAPPLES\nPEARS\n#the green ones\nPLUMS\n");
    ASSERT_TRUE(pumpUntil([] { return !headlessPopups().empty(); }));
    const HeadlessPopup& p = headlessPopups().back();
    ASSERT_EQ(p.items.size(), 3u) << "option and part lines are no items";
    EXPECT_EQ(p.items[0].text, "&APPLES");
    EXPECT_EQ(dialogOf(0), nullptr) << "no list dialog beside the pop-up";
    Bytes reply;
    ASSERT_TRUE(host->next(&reply));
    EXPECT_EQ(funcOf(reply), dFlist);
    const std::string ma = paramString(reply, P_MSGAREA);
    EXPECT_EQ(ma[MA_STATUS], ' ');
    EXPECT_EQ(ma.substr(MA_TEXT, 5), "PEARS");
}

} // namespace
