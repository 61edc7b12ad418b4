// Modeless dialogs on the Qt back end (offscreen platform): the controls
// made from a form, keys typed into them as a user types, buttons and
// Ctrl+Tab reported to the dialog's procedure, and a list box sized in
// lines of a cell font.
#include "plat/plat.h"
#include "plat/qt/qtplat.h"
#include "plat/qt/qttestinput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// One recorded call to dlgProc; only the message kinds dlgProc filters for are kept.
struct Seen {
    uint32_t msg;
    PWParam wp;
    PLParam lp;
};
// Shared between dlgProc and the fixture; SetUp clears both so each test starts with no messages
// and a dialog code of 1.
std::vector<Seen> g_seen;
PResult g_dlgCode = 1;

// Answers PM_GETDLGCODE for Tab with g_dlgCode. A nonzero answer tells the back end the dialog
// took the key, so the focus stays put. Every other message gets 0.
PResult dlgProc(PWnd, uint32_t msg, PWParam wp, PLParam lp)
{
    if (msg == PM_COMMAND || msg == PM_GETDLGCODE || msg == PM_DESTROY)
        g_seen.push_back({msg, wp, lp});
    return msg == PM_GETDLGCODE && wp == (PWParam)PVK_TAB ? g_dlgCode : 0;
}
PResult plainProc(PWnd, uint32_t, PWParam, PLParam) { return 0; }

class QtDialogs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "dialog_qt_test";
        static char* argv[] = {name, nullptr};
        ASSERT_EQ(qtPlatInit(argc, argv), 0);
    }
    static void TearDownTestSuite() { qtPlatShutdown(); }
    // Builds frame, MDI client and session child in that order, because each is created with the
    // previous one as its parent. The dialogs are opened with the child as their owner.
    void SetUp() override
    {
        g_seen.clear();
        g_dlgCode = 1;
        frame = platCreateWindow(PWndCreate{PWndKind::Frame, 0, "Korvex", {0, 0, 800, 600}, PWS_VISIBLE, plainProc});
        client = platCreateWindow(PWndCreate{PWndKind::MdiClient, frame, "", {0, 0, 0, 0}, PWS_VISIBLE, nullptr});
        child = platCreateWindow(PWndCreate{PWndKind::MdiChild, client, "HOST-1", {0, 0, 300, 200}, PWS_VISIBLE, plainProc});
        ASSERT_NE(child, 0);
    }
    void TearDown() override { platDestroyWindow(frame); }
    // Opens form 121: a label, an edit bound to the 73-byte answer buffer preset to "ACME", then
    // OK and Cancel. The dialog carries user word 7. The buffer is static so it outlives this
    // call, and the 20 ms pump lets the widgets appear before a test uses them.
    PWnd openAsk()
    {
        static char answer[73] = "ACME";
        PDlgControl c[] = {{1054, PCtlKind::Label, "", nullptr, 0, nullptr, 0, 0},
                           {1049, PCtlKind::Edit, "", answer, sizeof answer, nullptr, 0, 0},
                           {PID_OK, PCtlKind::Button, "OK", nullptr, 0, nullptr, 0, 0},
                           {PID_CANCEL, PCtlKind::Button, "Cancel", nullptr, 0, nullptr, 0, 0}};
        PDlgForm form{121, "ASK", c, 4};
        PWnd d = platDialogOpen(child, &form, dlgProc, 7);
        platPump(20);
        return d;
    }
    // Counts PM_COMMAND messages for one control id; each bool comparison adds 0 or 1.
    int commands(PWParam wp)
    {
        int n = 0;
        for (const Seen& s : g_seen)
            n += s.msg == PM_COMMAND && s.wp == wp;
        return n;
    }
    PWnd frame = 0, client = 0, child = 0;
};

TEST_F(QtDialogs, TypedAnswerAndReturnReachTheDialog)
{
    PWnd d = openAsk();
    ASSERT_NE(d, 0);
    EXPECT_EQ(platUserWord(d), 7);
    platDlgSetItemText(d, 1054, "Customer name?");
    char text[80];
    // The returned 14 is the length of "Customer name?" without its terminating NUL.
    ASSERT_EQ(platDlgItemText(d, 1054, text, sizeof text), 14);
    EXPECT_STREQ(text, "Customer name?");
    EXPECT_EQ(platDlgFocusedItem(d), 1049) << "the first control that takes input has the focus";

    // Ctrl+A selects the preset "ACME", so the typed text replaces it and the edit ends with
    // exactly the 8 characters of "BRANNOCK".
    ASSERT_EQ(qtTestFocusKey(d, "Ctrl+A", 0), 0);
    ASSERT_EQ(qtTestType(d, "BRANNOCK"), 0);
    EXPECT_EQ(platDlgItemText(d, 1049, text, sizeof text), 8);
    EXPECT_STREQ(text, "BRANNOCK");
    EXPECT_EQ(commands(PID_OK), 0);
    ASSERT_EQ(qtTestFocusKey(d, "Return", 0), 0);
    EXPECT_EQ(commands(PID_OK), 1) << "Return presses OK";
    ASSERT_EQ(qtTestFocusKey(d, "Escape", 0), 0);
    EXPECT_EQ(commands(PID_CANCEL), 1) << "Escape presses Cancel";
    EXPECT_TRUE(platIsWindow(d)) << "the logic closes it, not the back end";
}

TEST_F(QtDialogs, CtrlTabIsOfferedToTheDialogFirst)
{
    PWnd d = openAsk();
    ASSERT_NE(d, 0);
    // Qt reports Shift+Tab as Backtab. Both keys still reach dlgProc as PVK_TAB, with the
    // modifiers in lp, as the checks below show.
    ASSERT_EQ(qtTestFocusKey(d, "Ctrl+Tab", 0), 0);
    ASSERT_EQ(qtTestFocusKey(d, "Ctrl+Shift+Backtab", 0), 0);
    std::vector<PLParam> mods;
    for (const Seen& s : g_seen)
        if (s.msg == PM_GETDLGCODE && s.wp == (PWParam)PVK_TAB)
            mods.push_back(s.lp);
    ASSERT_EQ(mods.size(), 2u);
    EXPECT_EQ(mods[0], (PLParam)PDK_CTRL);
    EXPECT_EQ(mods[1], (PLParam)(PDK_CTRL | PDK_SHIFT));
    EXPECT_EQ(platDlgFocusedItem(d), 1049) << "a key the dialog took does not move the focus";
    platDlgFocusItem(d, PID_CANCEL);
    EXPECT_EQ(platDlgFocusedItem(d), PID_CANCEL);
}

TEST_F(QtDialogs, ListBoxShowsTheLinesAskedForInTheCellFont)
{
    PDlgControl c[] = {{1051, PCtlKind::List, "", nullptr, 0, nullptr, 0, 0},
                       {PID_OK, PCtlKind::Button, "OK", nullptr, 0, nullptr, 0, 0}};
    PDlgForm form{122, "List", c, 2};
    PWnd d = platDialogOpen(child, &form, dlgProc, 1);
    ASSERT_NE(d, 0);
    const char* lines[] = {"APPLES", "PEARS", "PLUMS", "CHERRIES", "FIGS", "DATES", "LIMES", "KIWIS"};
    // platListAdd returns the index of each appended line, so the eight lines take indexes 0 to 7.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(platListAdd(d, 1051, lines[i]), i);
    PFont f = platCreateCellFont("Courier New", 9, 18);
    PFontMetrics m = platFontMetrics(f);
    // Only bounds on the cell font's height are checked, so the exact pixel size the platform
    // picks does not matter.
    EXPECT_LE(m.height, 18);
    EXPECT_GE(m.height, 12);
    platListView(d, 1051, f, 5, 80);
    platListSelect(d, 1051, 3);
    platPump(20);
    EXPECT_EQ(qtTestListRowsShown(d), 5);
    EXPECT_EQ(platListSelected(d, 1051), 3);
    char text[81];
    EXPECT_EQ(platListText(d, 1051, 3, text, sizeof text), 8);
    EXPECT_STREQ(text, "CHERRIES");
    // Index 8 is one past the last line, and platListText answers -1.
    EXPECT_EQ(platListText(d, 1051, 8, text, sizeof text), -1);
    platDeleteFont(f);
}

TEST_F(QtDialogs, DialogGoesWithItsOwner)
{
    PWnd d = openAsk();
    ASSERT_NE(d, 0);
    // Destroying the owner takes the dialog with it, and PM_DESTROY is the last message dlgProc
    // sees.
    platDestroyWindow(child);
    EXPECT_FALSE(platIsWindow(d));
    ASSERT_FALSE(g_seen.empty());
    EXPECT_EQ(g_seen.back().msg, (uint32_t)PM_DESTROY);
    EXPECT_EQ(commands(PID_CANCEL), 0) << "going with the owner presses nothing";
}

} // namespace
