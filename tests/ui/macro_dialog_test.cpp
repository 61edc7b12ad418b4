// The Macro Manager dialog worked as a user works it: the thirty lines, an
// edit applied or reset, OK saving section "Macros" (and the tool bar
// following it) and Cancel going back to what the file holds.
#include "ui_fixture.h"

#include "auto/macro.h"
#include "ui/macdlg.h"
#include "ui/status.h"
#include "ui/uiframe.h"

#include <deque>
#include <functional>

using uitest::ShellTest;

namespace {

// Linear search by id. On a miss it records a non-fatal failure and returns a shared zeroed
// control, so the step can go on; writes to that control persist between misses.
PDlgControl& ctl(PDlgForm& form, int32_t id)
{
    for (int i = 0; i < form.count; ++i)
        if (form.controls[i].id == id)
            return form.controls[i];
    ADD_FAILURE() << "dialog " << form.id << " has no control " << id;
    static PDlgControl none{};
    return none;
}

// Writes straight into the edit field's buffer, cut to its textSize, as typing would leave it.
void type(PDlgForm& form, const std::string& text)
{
    PDlgControl& c = ctl(form, UI_MAC_TEXT);
    snprintf(c.text, (size_t)c.textSize, "%s", text.c_str());
}

// The list row's text is its name padded to UI_MAC_NAME_WIDTH followed by the macro; PDC_DISABLED
// is what greys the list.
std::string line(PDlgForm& form, int row) { return ctl(form, UI_MAC_LIST).items[row]; }
bool listGrey(PDlgForm& form) { return (ctl(form, UI_MAC_LIST).flags & PDC_DISABLED) != 0; }

using Step = std::function<int32_t(PDlgForm&)>;

// Each start writes a fresh profile with a free local port and brings the shell up. open then
// answers the dialog: each time the headless runner asks, one step runs and returns the control or
// button the user used. The dialog keeps asking until OK or Cancel.
class MacroDialog : public ShellTest {
protected:
    void start(const std::string& macros)
    {
        config("[Options]\nSplash=0\nToolbar=Full\nPort=" + std::to_string(kvxtest::freeLocalPort()) + "\n[Macros]\n" +
               macros);
        ASSERT_EQ(uiStartup(""), 0);
        drain();
    }
    // Opens the dialog from the menu and answers it with the steps.
    void open(std::vector<Step> steps)
    {
        // The steps live in a member deque because the policy lambda captures this and takes one
        // step per call.
        script.assign(steps.begin(), steps.end());
        headlessSetDialogPolicy([this](PDlgForm& form) -> int32_t {
            EXPECT_EQ(form.id, UI_DLG_MACROS);
            // A call after the last step records a failure and cancels, so the dialog still
            // closes.
            if (script.empty()) {
                ADD_FAILURE() << "dialog asked after the last step";
                return PID_CANCEL;
            }
            Step s = script.front();
            script.pop_front();
            return s(form);
        });
        // Opens the dialog through the frame's menu command; drain runs it to the end.
        platSend(uiFrame(), PM_COMMAND, UIC_MACROS, 0);
        drain();
        EXPECT_TRUE(script.empty()) << script.size() << " steps not taken";
    }
    // Each helper builds one step. typed and select change the form and report the control that
    // changed, and press only reports a button.
    static Step typed(std::string text)
    {
        return [text](PDlgForm& f) {
            type(f, text);
            return UI_MAC_TEXT;
        };
    }
    static Step select(int row)
    {
        return [row](PDlgForm& f) {
            ctl(f, UI_MAC_LIST).value = row;
            return UI_MAC_LIST;
        };
    }
    static Step press(int32_t id)
    {
        return [id](PDlgForm&) { return id; };
    }
    // "(no button)" when the tool bar has no button for the command, as with no Toolbar setting.
    std::string tip(int32_t command)
    {
        for (const HeadlessToolButton& b : headlessToolbar(uiToolbarWindow()))
            if (b.command == command)
                return b.tip;
        return "(no button)";
    }
    std::deque<Step> script;
};

TEST_F(MacroDialog, OpensWithTheThirtySlotsAndTheFirstSelected)
{
    start("Startup=go\nKey03=f3 text\nKey24=last\n");
    // Six named slots plus F01 to F12 and Ctrl+F01 to Ctrl+F12 make the thirty rows. Key03 is the
    // third F row, and Key24 is the last row, Ctrl+F12.
    std::vector<std::string> names = {"Startup", "Button01", "Button02", "Button03", "Button04", "Button05"};
    for (const char* prefix : {"F", "Ctrl+F"})
        for (int k = 1; k <= 12; ++k)
            names.push_back(prefix + std::string(k < 10 ? "0" : "") + std::to_string(k));
    open({[&](PDlgForm& f) {
        EXPECT_STREQ(f.title, "Macro Manager");
        PDlgControl& list = ctl(f, UI_MAC_LIST);
        EXPECT_STREQ(list.label, "Keystroke Mappings");
        EXPECT_STREQ(ctl(f, UI_MAC_KEY).label, "Activation Key");
        EXPECT_STREQ(ctl(f, UI_MAC_TEXT).label, "Macro");
        EXPECT_EQ(list.itemCount, MAC_SLOTS);
        // Stops at whichever is shorter, so a list with a wrong count cannot index past names.
        for (int row = 0; row < list.itemCount && row < (int)names.size(); ++row) {
            std::string want = names[(size_t)row];
            want.resize(UI_MAC_NAME_WIDTH, ' ');
            if (row == 0)
                want += "go";
            if (row == MAC_SLOT_F1 + 2)
                want += "f3 text";
            if (row == MAC_SLOTS - 1)
                want += "last";
            EXPECT_EQ(line(f, row), want) << row;
        }
        EXPECT_EQ(list.value, 0);
        EXPECT_STREQ(ctl(f, UI_MAC_KEY).text, "Startup");
        EXPECT_STREQ(ctl(f, UI_MAC_TEXT).text, "go");
        return PID_CANCEL;
    }});
}

// Reselecting the same row keeps its name and text. A slot with no macro shows an empty field.
TEST_F(MacroDialog, SelectingALineShowsItsNameAndText)
{
    start("Key03=f3 text\n");
    open({select(MAC_SLOT_F1 + 2),
          [](PDlgForm& f) {
              EXPECT_STREQ(ctl(f, UI_MAC_KEY).text, "F03");
              EXPECT_STREQ(ctl(f, UI_MAC_TEXT).text, "f3 text");
              return UI_MAC_LIST;   // the same line again
          },
          select(MAC_SLOT_CTRL_F1 + 11),
          [](PDlgForm& f) {
              EXPECT_STREQ(ctl(f, UI_MAC_KEY).text, "Ctrl+F12");
              EXPECT_STREQ(ctl(f, UI_MAC_TEXT).text, "");
              return PID_CANCEL;
          }});
}

// Typing greys the list; Apply or Reset gives it back, with the line's text
// as the field left it (at most 60 characters) or as it was.
struct EditCase {
    const char* name;
    std::string typed;
    int32_t button;
    std::string after;      // the field and the line's text afterwards
};
// 70 characters typed keep the first 60. "dir\\n" is a backslash and an n as text, stored as they
// are.
const EditCase kEditCases[] = {
    {"ApplyKeepsSixty", std::string(60, 'a') + std::string(10, 'b'), UI_MAC_APPLY, std::string(60, 'a')},
    {"ApplyShort", "dir\\n", UI_MAC_APPLY, "dir\\n"},
    {"ApplyEmpty", "", UI_MAC_APPLY, ""},
    {"ResetShowsTheStoredText", "other", UI_MAC_RESET, "go"},
};

// Each case starts its own shell and resets everything at the end, since start cannot run on a
// shell that is already up. Row 4 chosen while the list is grey is ignored, so the key field still
// shows Startup.
TEST_F(MacroDialog, EditAppliedOrReset)
{
    for (const EditCase& c : kEditCases) {
        SCOPED_TRACE(c.name);
        start("Startup=go\n");
        open({typed(c.typed),
              [](PDlgForm& f) {
                  EXPECT_TRUE(listGrey(f));
                  ctl(f, UI_MAC_LIST).value = 4;   // a user cannot reach it: nothing happens
                  return UI_MAC_LIST;
              },
              [&c](PDlgForm& f) {
                  EXPECT_STREQ(ctl(f, UI_MAC_KEY).text, "Startup");
                  return c.button;
              },
              [&c](PDlgForm& f) {
                  EXPECT_FALSE(listGrey(f));
                  EXPECT_EQ(std::string(ctl(f, UI_MAC_TEXT).text), c.after);
                  // The name column is ten wide here: "Startup" plus three spaces.
                  EXPECT_EQ(line(f, 0), "Startup   " + c.after);
                  return PID_CANCEL;
              }});
        EXPECT_EQ(headlessDialogSteps().size(), 2u) << "the grey list took a step";
        // Shutdown and the resets give the next case an empty shell, frame and configuration.
        uiShutdown();
        headlessReset();
        headlessEchoBoxes(false);
        uiFrameReset();
        uiConfigReset();
    }
}

TEST_F(MacroDialog, OkSavesTheSectionWithoutEmptySlotsAndTheToolBarFollows)
{
    start("Startup=go\nButton01=b1\nKey05=f5\n");
    ASSERT_EQ(tip(UIC_MACROBTN1), "b1");
    ASSERT_EQ(tip(UIC_MACROBTN1 + 2), "An undefined macro");
    // Button01 is emptied, Button03 is set, and Ctrl+F01 is typed but only OK applies it. Ctrl+F01
    // is saved as Key13, the first row after the twelve F keys.
    open({select(MAC_SLOT_BUTTON1), typed(""), press(UI_MAC_APPLY), select(MAC_SLOT_BUTTON1 + 2), typed("b3 new"),
          press(UI_MAC_APPLY), select(MAC_SLOT_CTRL_F1), typed("typed, not applied"), press(PID_OK)});
    std::string ini = this->ini();
    EXPECT_NE(ini.find("Startup=go\n"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("Button01"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Button03=b3 new\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Key05=f5\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Key13=typed, not applied\n"), std::string::npos) << ini;   // OK applies the field
    // Empty slots are left out of the section entirely, not written with no value.
    for (const char* empty : {"Button02=", "Key01=", "Key24="})
        EXPECT_EQ(ini.find(empty), std::string::npos) << empty;
    EXPECT_EQ(macroText(MAC_SLOT_BUTTON1), nullptr);
    EXPECT_STREQ(macroText(MAC_SLOT_CTRL_F1), "typed, not applied");
    // The tool bar tips follow the saved table at once.
    EXPECT_EQ(tip(UIC_MACROBTN1), "An undefined macro");
    EXPECT_EQ(tip(UIC_MACROBTN1 + 2), "b3 new");
}

// A button defined in the Macro Manager shows: the tool bar becomes the
// full one, and stays so at the next start.
TEST_F(MacroDialog, DefiningAButtonTurnsTheFullToolBarOn)
{
    // No Toolbar setting, so no macro buttons are shown at first.
    config("[Options]\nSplash=0\nPort=" + std::to_string(kvxtest::freeLocalPort()) + "\n");
    ASSERT_EQ(uiStartup(""), 0);
    drain();
    ASSERT_EQ(tip(UIC_MACROBTN1), "(no button)");
    open({select(MAC_SLOT_BUTTON1), typed("hello"), press(UI_MAC_APPLY), press(PID_OK)});
    EXPECT_EQ(tip(UIC_MACROBTN1), "hello");
    // Saving the defined button also stores the full tool bar, so the next start shows it.
    EXPECT_NE(ini().find("Toolbar=Full\n"), std::string::npos) << ini();
}

TEST_F(MacroDialog, CancelReloadsTheTableFromTheFile)
{
    start("Startup=go\nKey01=f1\n");
    // A change made only in memory is lost on Cancel, like the applied edit.
    macSetText(MAC_SLOT_BUTTON1, "in memory only");
    open({typed("changed"), press(UI_MAC_APPLY), [](PDlgForm&) {
              // Someone else writes the file meanwhile: Cancel takes the file.
              EXPECT_EQ(cfgSetString("Macros", "Key01", "from the file"), 0);
              return PID_CANCEL;
          }});
    EXPECT_STREQ(macroText(MAC_SLOT_STARTUP), "go");
    EXPECT_STREQ(macroText(MAC_SLOT_F1), "from the file");
    EXPECT_EQ(macroText(MAC_SLOT_BUTTON1), nullptr);
    EXPECT_EQ(ini().find("changed"), std::string::npos);
}

TEST_F(MacroDialog, MenuItemIsNotGrey)
{
    start("");
    bool found = false;
    for (const PMenuItem& m : headlessMenu())
        if (m.depth > 0 && m.text && m.id == UIC_MACROS) {
            found = true;
            EXPECT_EQ(m.flags & PMF_GRAYED, 0u);
        }
    EXPECT_TRUE(found);
}

// Help opens the macros page and the dialog stays open.
TEST_F(MacroDialog, HelpOpensTheMacrosPage)
{
    start("");
    // The Cancel step being asked shows the dialog stayed open after Help.
    open({press(UI_MAC_HELP), press(PID_CANCEL)});
    ASSERT_EQ(headlessBoxes().size(), 1u);   // no help folder beside the test program
    EXPECT_NE(headlessBoxes()[0].text.find("macros.html"), std::string::npos) << headlessBoxes()[0].text;
}

} // namespace
