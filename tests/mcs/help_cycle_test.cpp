// Help over a real MCS connection: help texts asked of the host by name
// and kept two at a time, a screen's help key showing its field's help, and
// the host's lists picked by the operator in the help window.
#include "msr_helpers.h"

#include "mcs/mcshelp.h"
#include "mcs/mcskbd.h"

#include <cstring>

using namespace msrtest;

namespace {

// Parameter numbers in the reply, and the control-block offset of a two-byte big-endian value.
constexpr int P_CTLBLOCK = 2, P_MSGAREA = 3;
constexpr int CB_VALUE81 = 81;

// Reads characters through the buffer stride bufCols, not Cols, keeping only the low byte of each
// cell; it gives "" when the slot has no screen or the row is out of range.
std::string rowText(int slot, int row)
{
    CuScreen* scr = cuScreenAt(slot);
    std::string s;
    for (int c = 0; scr && row < scr->Rows && c < scr->Cols; ++c)
        s += (char)(scr->chars[row * scr->bufCols + c] & 0xFF);
    return s;
}

class HelpCycle : public FormsChannelTest {
protected:
    void SetUp() override
    {
        // The help-key variable is cleared and reread before the base SetUp runs, so each test
        // starts with the same help keys.
        unsetenv("ZENHELPKEYS");
        mcsHelpKeysReread();
        FormsChannelTest::SetUp();
    }
    // Types the keys and lets the workstation take them.
    void type(std::initializer_list<int32_t> keys)
    {
        // Session 0 is selected first, so the keys go to its workstation.
        sessSelect(0);
        for (int32_t k : keys)
            sessKeyTyped(k);
        // Waits until keyRead catches up with keyWrite, which means every key was taken; two more
        // rounds let any reply go out.
        EXPECT_TRUE(pumpUntil([] { return cuScreenAt(0) && cuScreenAt(0)->keyRead == cuScreenAt(0)->keyWrite; }));
        pumpRounds(2);
    }
    McsTerminal& term() { return *sessAt(0)->term; }
    std::string fetch(const char* name)
    {
        sessSelect(0);
        const uint8_t* text = nullptr;
        const int n = mcsHelpFetch(term(), name, &text);
        // A non-positive length or a null text gives "".
        return n > 0 && text ? std::string((const char*)text, (size_t)n) : std::string();
    }
    // The list request's text area as the host packs it.
    static Req listRequest(const std::string& text, int sub = 0)
    {
        // The text length is written big-endian at MA_TEXTLEN: "Fruit" gives the bytes 0 and 5.
        std::string area(MA_TEXT, ' ');
        area[MA_TEXTLEN] = (char)(text.size() >> 8);
        area[MA_TEXTLEN + 1] = (char)text.size();
        Req r(dFlist, sub);
        r.str(area + text);
        return r;
    }
    // A new-style list of these rows (8 columns), in one chunk after the
    // announcing request; the workstation then waits for the pick.
    void sendList(const std::vector<std::string>& rows)
    {
        Req announce = listRequest("Fruit");
        // The announcing request carries the number of rows and the column width 8; the
        // workstation answers it with dFlist.
        announce.int32((int32_t)rows.size()).int32(8);
        EXPECT_EQ(funcOf(exchange(announce)), dFlist);
        std::string data;
        for (const std::string& r : rows)
            data += (r + "        ").substr(0, 8) + "\n";
        host->sendFrame(listRequest(data, 3).bytes());
        waitingFor(dFlist);
    }
};

TEST_F(HelpCycle, FieldHelpKeyShowsTheTextTheHostHasForTheField)
{
    // Field 1 is painted at row 0, column 2: its help entry names the
    // format's first row and the field's first column, both from 1.
    host->setFormatHelp(helpTable(1, 1, 3, "fldhelp"));
    host->setHelp("FLDHELP", "Type the customer\nnumber here\n");
    EXPECT_EQ(funcOf(exchange(formsRequest(dFmsgo, "CUST01", tenFields("A"), 0))), dFmsgo);
    host->sendFrame(formsRequest(dFmsgi, "CUST01", tenFields("A"), 30).bytes());
    waitingFor(dFmsgi);
    // Row 1 is saved before the window opens, to compare it after the window closes.
    const std::string row1 = rowText(0, 1);

    type({MCSK_F1});
    ASSERT_TRUE(mcsHelpUp(term()));
    // The host is asked for the name upper-cased and padded to eight characters.
    EXPECT_EQ(host->helpRequests(), std::vector<std::string>{"FLDHELP "});
    EXPECT_EQ(rowText(0, 2).substr(3, 17), "Type the customer");
    EXPECT_EQ(rowText(0, 3).substr(3, 11), "number here");
    EXPECT_EQ(term().overlays, 1) << "the window is a level of the stack";
    EXPECT_TRUE(host->queueEmpty()) << "help is no reply";

    type({MCSK_ESCAPE});
    EXPECT_FALSE(mcsHelpUp(term()));
    EXPECT_EQ(term().overlays, 0);
    EXPECT_EQ(rowText(0, 1), row1) << "the screen under the window is back";

    type({MCSK_F1});
    EXPECT_TRUE(mcsHelpUp(term()));
    EXPECT_EQ(host->helpRequests().size(), 1u) << "the second time the text is kept";
    type({MCSK_ESCAPE, MCSK_TRANSMIT});
    Bytes reply;
    ASSERT_TRUE(host->next(&reply));
    EXPECT_EQ(funcOf(reply), dFmsgi);
    // Transmit after the window closes sends the dFmsgi reply, with a blank status byte.
    EXPECT_EQ(paramString(reply, P_MSGAREA)[MA_STATUS], ' ');
}

// Help texts asked in turn: the two most recent are kept.
struct Ask {
    const char* name;
    size_t requests;    // help requests the host has had afterwards
};

TEST_F(HelpCycle, TwoTextsAreKeptAndAThirdDropsTheOlder)
{
    host->setHelp("ONE", "first text\n");
    host->setHelp("TWO", "second text\n");
    host->setHelp("THREE", "third text\n");
    // The older text is the one fetched earlier, not the one used least recently: after one, two,
    // one, three, it is one that is asked for again, and two is still kept.
    const Ask asks[] = {{"one", 1}, {"two", 2}, {"one", 2}, {"three", 3}, {"two", 3}, {"one", 4}, {"three", 4}};
    const std::map<std::string, std::string> texts = {
        {"one", "first text\n"}, {"two", "second text\n"}, {"three", "third text\n"}};
    for (const Ask& a : asks) {
        EXPECT_EQ(fetch(a.name), texts.at(a.name)) << a.name;
        EXPECT_EQ(host->helpRequests().size(), a.requests) << "after " << a.name;
    }
    // The last request was the fetch of one at the sixth step, padded to eight characters.
    EXPECT_EQ(host->helpRequests().back(), "ONE     ");
}

TEST_F(HelpCycle, UnknownNameGivesTheNotAvailableTextAndIsAskedAgain)
{
    // The not-available text names the asked name, upper-cased and padded; it is not kept, so each
    // fetch asks the host again.
    const std::string want = "Sorry but help is not available.\nHelp name used was:NOSUCH  \n";
    EXPECT_EQ(fetch("nosuch"), want);
    EXPECT_EQ(fetch("nosuch"), want);
    EXPECT_EQ(host->helpRequests().size(), 2u);
}

struct ListPick {
    const char* name;
    std::vector<int32_t> keys;
    std::string text;       // the reply's 80 characters, trailing blanks aside
    int line;               // reply cursor field, -1: not checked
};

class HelpCycleList : public HelpCycle, public ::testing::WithParamInterface<ListPick> {};

TEST_P(HelpCycleList, PickComesBackToTheHost)
{
    sendList({"APPLES", "PEARS", "PLUMS"});
    ASSERT_TRUE(mcsHelpUp(term()));
    // The list's second row, PEARS, is shown at screen row 3 from column 1.
    EXPECT_EQ(rowText(0, 3).substr(1, 6), "PEARS ");
    EXPECT_TRUE(host->queueEmpty());
    for (int32_t k : GetParam().keys)
        type({k});
    Bytes reply;
    ASSERT_TRUE(host->next(&reply));
    EXPECT_EQ(funcOf(reply), dFlist);
    EXPECT_FALSE(mcsHelpUp(term()));
    const std::string ma = paramString(reply, P_MSGAREA);
    ASSERT_GE(ma.size(), (size_t)MA_TEXT + 80);
    // The reply's text is the pick, padded with blanks to 80 characters; Escape gives all blanks.
    const std::string want = GetParam().text + std::string(80 - GetParam().text.size(), ' ');
    EXPECT_EQ(ma.substr(MA_TEXT, 80), want);
    if (GetParam().line >= 0) {
        const std::string cb = paramString(reply, P_CTLBLOCK);
        ASSERT_GT(cb.size(), (size_t)CB_VALUE81 + 1);
        // The big-endian value is the picked row counted from 1, so PEARS gives 2.
        EXPECT_EQ(((uint8_t)cb[CB_VALUE81] << 8) | (uint8_t)cb[CB_VALUE81 + 1], GetParam().line);
    }
    // sKey is back to 0 after the pick.
    EXPECT_EQ(term().sKey, 0) << "the pick was taken";
    EXPECT_EQ(rowText(0, 3).substr(0, 9), std::string(9, ' ')) << "the window is gone";
}

INSTANTIATE_TEST_SUITE_P(Keys, HelpCycleList,
                         ::testing::Values(ListPick{"SecondByArrow", {MCSK_DOWN, MCSK_RETURN}, "PEARS", 2},
                                           ListPick{"ThirdByEnd", {MCSK_END, MCSK_TRANSMIT}, "PLUMS", 3},
                                           ListPick{"ByFunctionKey", {MCSK_DOWN, MCSK_F1 + 0x100}, "PEARS", 2},
                                           ListPick{"EscapeGivesNone", {MCSK_DOWN, MCSK_ESCAPE}, "", -1}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(HelpCycle, OldStyleListIsPickedTheSameWay)
{
    // An old-style list has its rows in the text itself, split by newlines, and comes with no
    // announcing request; two Downs and Return pick the third row.
    host->sendFrame(listRequest("One\nTwo\nThree\n").bytes());
    waitingFor(dFlist);
    ASSERT_TRUE(mcsHelpUp(term()));
    type({MCSK_DOWN, MCSK_DOWN, MCSK_RETURN});
    Bytes reply;
    ASSERT_TRUE(host->next(&reply));
    EXPECT_EQ(funcOf(reply), dFlist);
    const std::string ma = paramString(reply, P_MSGAREA);
    ASSERT_GE(ma.size(), (size_t)MA_TEXT + 80);
    EXPECT_EQ(ma.substr(MA_TEXT, 80), "Three" + std::string(75, ' '));
}

TEST_F(HelpCycle, OldStyleListNamingAHelpTextShowsTheHostsText)
{
    host->setHelp("FRUITS", "!Pick one\nApples\nPears\n");
    // The message area, then the help text's name.
    std::string area(MA_TEXT, ' ');
    // A text length of zero is followed by the help text's name as a second string parameter.
    area[MA_TEXTLEN] = area[MA_TEXTLEN + 1] = 0;
    host->sendFrame(Req(dFlist).str(area).str("fruits").bytes());
    waitingFor(dFlist);
    ASSERT_TRUE(mcsHelpUp(term()));
    EXPECT_EQ(host->helpRequests(), std::vector<std::string>{"FRUITS  "});
    // End then Return picks "Pears", the text's last line.
    type({MCSK_END, MCSK_RETURN});
    Bytes reply;
    ASSERT_TRUE(host->next(&reply));
    const std::string ma = paramString(reply, P_MSGAREA);
    ASSERT_GE(ma.size(), (size_t)MA_TEXT + 80);
    EXPECT_EQ(ma.substr(MA_TEXT, 80), "Pears" + std::string(75, ' '));
}

TEST_F(HelpCycle, ListLeftOpenAtTheDeadlineIsTakenDown)
{
    const std::string before = rowText(0, 2);
    sendList({"APPLES", "PEARS", "PLUMS"});
    ASSERT_TRUE(mcsHelpUp(term()));
    // An hour on the clock makes the workstation send the dFlist reply by itself and close the
    // window, with the screen under it restored.
    headlessAdvanceClock(3600 * 1000);
    Bytes reply;
    ASSERT_TRUE(host->next(&reply));
    EXPECT_EQ(funcOf(reply), dFlist);
    EXPECT_FALSE(mcsHelpUp(term()));
    EXPECT_EQ(term().overlays, 0);
    EXPECT_EQ(rowText(0, 2), before);
}

}  // namespace
