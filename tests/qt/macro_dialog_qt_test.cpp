// The Macro Manager on real widgets (offscreen): picking a line shows it,
// typing greys the list until Apply, and OK writes section "Macros".
#include "auto/macro.h"
#include "common/profile.h"
#include "plat/plat.h"
#include "plat/qt/qtplat.h"
#include "plat/qt/qttestinput.h"
#include "support/kvxtest.h"
#include "ui/config.h"
#include "ui/macdlg.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

// Reads the whole file into one string, so the checks below can search the saved ini text.
std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Results filled in by work while the dialog is up; -1 marks a step that never ran, and the dialog
// helpers return 0 on success.
struct Seen {
    int picked = -1, typed = -1, applied = -1, ok = -1;
    std::string key, field;
    int listWhileTyping = -1, listAfterApply = -1;
    std::string lines;
};

// Runs once the dialog is shown, and the order matters: picking the line fills the fields, typing
// greys the list until Apply, and OK comes last because it closes the dialog.
void work(void* arg)
{
    Seen& s = *static_cast<Seen*>(arg);
    char text[4096];
    s.picked = qtTestDialogPick("Keystroke Mappings", "F01       old");
    qtTestDialogText("Activation Key", text, sizeof text);
    s.key = text;
    qtTestDialogText("Macro", text, sizeof text);
    s.field = text;
    // The backslash and n are typed as two characters and are saved that way, as Key01 shows.
    s.typed = qtTestDialogType("Macro", "ls -l\\n");
    s.listWhileTyping = qtTestDialogControl("Keystroke Mappings");
    s.applied = qtTestDialogClick("Apply");
    s.listAfterApply = qtTestDialogControl("Keystroke Mappings");
    qtTestDialogText("Keystroke Mappings", text, sizeof text);
    s.lines = text;
    s.ok = qtTestDialogClick("OK");
}

TEST(MacroDialogQt, EditAppliedAndSavedOnOk)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static char arg0[] = "korvex";
    static char* argv[] = {arg0, nullptr};
    int argc = 1;
    ASSERT_EQ(qtPlatInit(argc, argv), 0);
    std::string dir = kvxtest::scratchDir("qt-macro-dialog") + "/";
    std::filesystem::create_directories(dir);
    // Button01 is empty, and the checks below expect it to be gone after the save while Startup
    // stays.
    std::ofstream(dir + "korvex.ini") << "[Macros]\nStartup=go\nButton01=\nKey01=old\n";
    setenv("KORVEX", dir.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir + "etc").c_str(), 1);
    // Reset, locate and load must come before the dialog so that it lists the macros in this ini.
    uiConfigReset();
    uiLocateConfig();
    macLoad();
    PWnd frame = platCreateWindow(PWndCreate{PWndKind::Frame, 0, "Korvex", {0, 0, 800, 600}, PWS_VISIBLE, nullptr});

    Seen seen;
    // Registered before the modal call below, because work only runs from inside that call's loop.
    qtTestWhileDialogShown(work, &seen);
    EXPECT_EQ(uiMacroDialog(frame), 1);

    EXPECT_EQ(seen.picked, 0);
    EXPECT_EQ(seen.key, "F01");
    EXPECT_EQ(seen.field, "old");
    EXPECT_EQ(seen.typed, 0);
    EXPECT_EQ(seen.listWhileTyping & QT_TEST_CTL_ENABLED, 0);
    EXPECT_EQ(seen.applied, 0);
    EXPECT_EQ(seen.listAfterApply & QT_TEST_CTL_ENABLED, QT_TEST_CTL_ENABLED);
    // A list line is the key padded to ten columns and then its text, so F01 stands for Key01.
    EXPECT_NE(seen.lines.find("\nF01       ls -l\\n\n"), std::string::npos) << seen.lines;
    EXPECT_EQ(seen.lines.find("Startup   go\n"), 0u) << seen.lines;
    EXPECT_EQ(seen.ok, 0);

    std::string ini = slurp(dir + "korvex.ini");
    EXPECT_NE(ini.find("Startup=go\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Key01=ls -l\\n\n"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("Button01"), std::string::npos) << ini;
    EXPECT_STREQ(macroText(MAC_SLOT_F1), "ls -l\\n");

    platDestroyWindow(frame);
    // Clears the loaded macros so later tests start empty.
    macReset();
    qtPlatShutdown();
    unsetenv("KORVEX");
}

} // namespace
