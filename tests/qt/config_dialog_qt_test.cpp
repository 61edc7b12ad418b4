// The Configuration dialog on real widgets (offscreen): a host typed and
// added shows in the list at once, picking a host shows its name and
// protocol, a protocol button changes it, a binary print mode greys the
// boxes it rules out, boxes take clicks, and OK saves what the widgets held.
#include "common/profile.h"
#include "plat/plat.h"
#include "plat/qt/qtplat.h"
#include "plat/qt/qttestinput.h"
#include "support/kvxtest.h"
#include "ui/cfgdlg.h"
#include "ui/config.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

// Reads the whole file into one string. A file that cannot be opened gives an empty string, so the
// later find reports no match instead of failing here.
std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Reads one key through cfgGetString into a 128-byte buffer. An absent key comes back as "(none)",
// which is how the test shows that a key was not written, as with TelnetPort00 below.
std::string setting(const char* section, const char* key)
{
    char v[128];
    cfgGetString(section, key, "(none)", v, sizeof v);
    return v;
}

// Records what the worker saw inside the dialog. The -1 starting values make a step the worker
// never reached fail its check.
struct Seen {
    int added = -1;
    std::string listAfterAdd, fieldAfterAdd, fieldAfterPick;
    int rloginState = -1, sshState = -1;
    int mapBefore = -1, mapAfter = -1, feedAfter = -1;
    int enterClicked = -1, compressionClicked = -1;
    int ok = -1;
};

// Runs while the dialog is up, and the order matters. The added host goes first in the list, so
// "alpha" must be picked after the add. The SSH click and the print mode then apply to alpha, not
// to the new host.
void work(void* arg)
{
    Seen& s = *static_cast<Seen*>(arg);
    char text[256];
    qtTestDialogType("Host Name", "127.0.0.1");
    s.added = qtTestDialogClick("Add");
    qtTestDialogText("Hosts", text, sizeof text);
    s.listAfterAdd = text;
    qtTestDialogText("Host Name", text, sizeof text);
    s.fieldAfterAdd = text;
    // Picking a host loads its row into the widgets; the protocol radio buttons read below reflect
    // alpha's stored "Rlogin+".
    qtTestDialogPick("Hosts", "alpha");
    qtTestDialogText("Host Name", text, sizeof text);
    s.fieldAfterPick = text;
    s.rloginState = qtTestDialogControl("Rlogin");
    qtTestDialogClick("SSH");
    s.sshState = qtTestDialogControl("SSH");
    // Read before the print mode changes, so the greying seen afterwards can only come from
    // picking the binary mode.
    s.mapBefore = qtTestDialogControl("Native Language Character Mapping");
    qtTestDialogPick("Print Mode", "Print binary data to LPT1");
    s.mapAfter = qtTestDialogControl("Native Language Character Mapping");
    s.feedAfter = qtTestDialogControl("Automatically Generate Form Feeds");
    // Boxes with short texts on a wide dialog: the click lands on the box.
    s.enterClicked = qtTestDialogClick("Enter Transmits Forms");
    s.compressionClicked = qtTestDialogClick("Data Compression");
    // Typed as 12, but the protected file is expected to hold MaxSessions=8 after OK.
    qtTestDialogType("Maximum Sessions", "12");
    s.ok = qtTestDialogClick("OK");
}

TEST(ConfigDialogQt, WidgetsFollowTheLogicAndOkSaves)
{
    // Must be set before qtPlatInit, because the platform plugin is chosen when Qt starts.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static char arg0[] = "korvex";
    static char* argv[] = {arg0, nullptr};
    int argc = 1;
    ASSERT_EQ(qtPlatInit(argc, argv), 0);
    std::string dir = kvxtest::scratchDir("qt-config-dialog") + "/";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "korvex.ini") << "[Hosts]\nH00=alpha\nProtocol00=Rlogin+\nTelnetPort00=2323\n";
    // Points the program's configuration, and the system configuration lookup, into the scratch
    // directory, so no file outside the test is read.
    setenv("KORVEX", dir.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir + "etc").c_str(), 1);
    // Reset, locate, read options, load hosts: the dialog works on the host list loaded here.
    uiConfigReset();
    uiLocateConfig();
    uiReadOptions();
    uiLoadHosts();
    PWnd frame = platCreateWindow(PWndCreate{PWndKind::Frame, 0, "Korvex", {0, 0, 800, 600}, PWS_VISIBLE, nullptr});

    Seen seen;
    // Registers work to run once the dialog below shows; uiConfigDialog returns 1 after work's OK
    // click.
    qtTestWhileDialogShown(work, &seen);
    EXPECT_EQ(uiConfigDialog(frame), 1);

    EXPECT_EQ(seen.added, 0);
    EXPECT_EQ(seen.listAfterAdd, "127.0.0.1\nalpha");
    EXPECT_EQ(seen.fieldAfterAdd, "");
    EXPECT_EQ(seen.fieldAfterPick, "alpha");
    EXPECT_EQ(seen.rloginState, QT_TEST_CTL_ENABLED | QT_TEST_CTL_CHECKED);   // Rlogin+ shows as Rlogin
    EXPECT_EQ(seen.sshState, QT_TEST_CTL_ENABLED | QT_TEST_CTL_CHECKED);
    EXPECT_EQ(seen.mapBefore, QT_TEST_CTL_ENABLED | QT_TEST_CTL_CHECKED);
    EXPECT_EQ(seen.mapAfter & QT_TEST_CTL_ENABLED, 0);
    EXPECT_EQ(seen.feedAfter & QT_TEST_CTL_ENABLED, 0);
    EXPECT_EQ(seen.enterClicked, 0);
    EXPECT_EQ(seen.compressionClicked, 0);
    EXPECT_EQ(seen.ok, 0);

    // The added host takes slot 00 and alpha moves to 01 with its telnet port of 2323. The new
    // host gets no TelnetPort key.
    EXPECT_EQ(setting("Hosts", "H00"), "127.0.0.1");
    EXPECT_EQ(setting("Hosts", "Protocol00"), "Rlogin");
    EXPECT_EQ(setting("Hosts", "TelnetPort00"), "(none)");
    EXPECT_EQ(setting("Hosts", "H01"), "alpha");
    EXPECT_EQ(setting("Hosts", "Protocol01"), "SSH");
    EXPECT_EQ(setting("Hosts", "TelnetPort01"), "2323");
    // The print mode is stored under Hosts as LPT1RAW.
    EXPECT_EQ(setting("Hosts", "Print Mode"), "LPT1RAW");
    EXPECT_EQ(setting("Options", "EnterTransmits"), "ON");
    EXPECT_EQ(setting("Hosts", "Compression"), "ON");
    EXPECT_NE(slurp(uiUserProtectedPath()).find("MaxSessions=8\n"), std::string::npos);

    platDestroyWindow(frame);
    qtPlatShutdown();
    unsetenv("KORVEX");
}

} // namespace
