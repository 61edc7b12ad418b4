// The in-memory settings: locations, the packed host list, options, the
// protected values and writing back.
#include "ui_fixture.h"

#include "session/child.h"
#include "core/cuscr.h"
#include "net/korvex.h"
#include "ui/uishell.h"

#include "common/log.h"

#include <sys/stat.h>

using uitest::ShellTest;
using uitest::slurp;
using uitest::writeText;

namespace {

class ConfigStore : public ShellTest {};

// The H numbers skip (00 and 02 are empty, 03 and 04 are absent), so the list packs to two hosts:
// alpha at 0 and beta at 1. Per-host keys such as TelnetPort00 and RloginPort01 are read by that
// packed index, not by the H number. Beta has no Protocol01, so it takes Protocol=SSH from
// [Options], and with no SSHPort01 it gets port 22.
TEST_F(ConfigStore, HostListIsPackedAndPortsFollowThePackedIndex)
{
    config("[Options]\nProtocol=SSH\n[Hosts]\nH00=\nH01=alpha\nH02=\nH05=beta\n"
           "TelnetPort00=2323\nTelnetPort01=2424\nSSHPort00=2222\nSSHFingerprint00=ab:cd\n"
           "Protocol00=Telnet\nRloginPort01=600\n");
    ASSERT_EQ(uiLoadHosts(), 2);
    const UiConfig& c = uiConfig();
    EXPECT_STREQ(c.hosts[0].name, "alpha");
    EXPECT_EQ(c.hosts[0].telnetPort, 2323);
    EXPECT_EQ(c.hosts[0].sshPort, 2222);
    EXPECT_STREQ(c.hosts[0].fingerprint, "ab:cd");
    EXPECT_EQ(c.hosts[0].protocol, KVX_DESC_TELNET);
    EXPECT_STREQ(c.hosts[1].name, "beta");
    EXPECT_EQ(c.hosts[1].telnetPort, 2424);
    EXPECT_EQ(c.hosts[1].sshPort, 22);
    EXPECT_EQ(c.hosts[1].rloginPort, 600);
    EXPECT_EQ(c.hosts[1].protocol, KVX_DESC_SSH);   // the "Options" default
}

TEST_F(ConfigStore, HostsDefaultsAndWordsFallBack)
{
    // Every setting here except AUX1 Printer Map is in [Hosts], and their words are in mixed or
    // lower case. The test expects them read without regard to case, and Print Mode comes back
    // upper-cased. MaxSessions and the protocol are not set here, so they take their defaults: 8
    // sessions and rlogin, since there is no [Options] Protocol.
    config("[Hosts]\nH00=alpha\nBeep=visual\nCompression=on\nPrint Mode=lpt2raw\nCharDelay=15\n"
           "DefaultUserID=operator\nGenerate FF=OFF\n[Lang]\nAUX1 Printer Map=off\n");
    uiLoadHosts();
    const UiConfig& c = uiConfig();
    EXPECT_EQ(c.beep, UiBeep::Visual);
    EXPECT_TRUE(c.compression);
    EXPECT_STREQ(c.printMode, "LPT2RAW");
    EXPECT_EQ(c.charDelay, 15u);
    EXPECT_STREQ(c.defaultUserId, "operator");
    EXPECT_FALSE(c.generateFF);
    EXPECT_FALSE(c.aux1PrinterMap);
    EXPECT_EQ(c.maxSessions, 8);
    EXPECT_EQ(c.hosts[0].protocol, KVX_DESC_RLOGIN);
    // The known-hosts file is created empty beside the configuration.
    EXPECT_EQ(std::string(c.knownHostsFile), cfgDir + "korvex_knownhosts");
    // stat returns 0 only if the known-hosts file now exists on disk.
    struct stat st {};
    EXPECT_EQ(stat(c.knownHostsFile, &st), 0);
}

// Each case is one line for [Options] and a check on the UiOptions read from it.
struct OptionCase {
    const char* line;
    bool (*check)(const UiOptions&);
};
// Unknown or empty words keep the default: NumEnter=bogus gives None, Protocol=gopher gives rlogin
// and Toolbar= gives Short. For 3DMode only "off" clears the flag, so "whatever" leaves it on.
const OptionCase kOptionCases[] = {
    {"NumEnter=xmit", [](const UiOptions& o) { return o.numEnter == UiKeyRole::Xmit; }},
    {"NumEnter=bogus", [](const UiOptions& o) { return o.numEnter == UiKeyRole::None; }},
    {"NumMultiply=Enter", [](const UiOptions& o) { return o.numMultiply == UiKeyRole::Enter; }},
    {"SpaceBar=nodestruct", [](const UiOptions& o) { return o.spaceNonDestructive; }},
    {"MCSUnderline=underscore", [](const UiOptions& o) { return o.mcsUnderline == UiUnderline::Underscore; }},
    {"3DMode=off", [](const UiOptions& o) { return !o.threeD; }},
    {"3DMode=whatever", [](const UiOptions& o) { return o.threeD; }},
    {"TypeAhead=yes", [](const UiOptions& o) { return !o.typeAhead; }},
    {"EnterTransmits=on", [](const UiOptions& o) { return o.enterTransmits; }},
    {"EnterTransmits=", [](const UiOptions& o) { return !o.enterTransmits; }},
    {"Protocol=rlogin+", [](const UiOptions& o) { return o.protocol == KVX_DESC_RLOGINPLUS; }},
    {"Protocol=gopher", [](const UiOptions& o) { return o.protocol == KVX_DESC_RLOGIN; }},
    {"Toolbar=full", [](const UiOptions& o) { return o.toolbar == UiToolbar::Full; }},
    {"Toolbar=", [](const UiOptions& o) { return o.toolbar == UiToolbar::Short; }},
    {"Splash=0", [](const UiOptions& o) { return o.splash == 0; }},
    {"AutoExit=on", [](const UiOptions& o) { return o.autoExit; }},
    {"OptimizeOn=\\x1b[?9h\\xzz",
     [](const UiOptions& o) {
         // The escape \x1b becomes one byte, but \xzz has no hex digits and stays as four literal
         // characters. That gives 1 + 4 ("[?9h") + 4 = 9 bytes.
         return o.optimizeOnLen == 9 && std::string((const char*)o.optimizeOn, 9) == "\x1b[?9h\\xzz";
     }},
    {"OptimizeOff=abcdefghijklmnopqrstuvwxyz0123", [](const UiOptions& o) { return o.optimizeOffLen == 24; }},
};

TEST_F(ConfigStore, OptionsReadTheirWordsAndKeepDefaultsOtherwise)
{
    // Each case writes a configuration whose only option is that line, so every other option
    // starts from its default.
    for (const OptionCase& c : kOptionCases) {
        config(std::string("[Options]\n") + c.line + "\n");
        uiReadOptions();
        EXPECT_TRUE(c.check(uiOptions())) << c.line;
    }
}

TEST_F(ConfigStore, PrinterTranslationsStartAsIdentityAndIgnoreLargePairs)
{
    // Translate01 is ignored as a whole because 300 is out of byte range, so t[1] stays 1.
    // Translate31 shows that slots up to 31 are read.
    config("[Printing]\nTranslate00=65,66\nTranslate01=300,1\nTranslate31=200,201\n");
    uiReadOptions();
    const uint8_t* t = uiPrintTranslation();
    EXPECT_EQ(t['A'], 'B');
    EXPECT_EQ(t[200], 201);
    EXPECT_EQ(t[44], 44);
    EXPECT_EQ(t[1], 1);
}

TEST_F(ConfigStore, CommonStartingFileIsCopiedOnce)
{
    // With KORVEX unset, the configuration is looked for in the home folder under root. The common
    // file under etc seeds it.
    unsetenv("KORVEX");
    std::string common = root + "/etc/korvex/korvex.ini";
    writeText(common, "[Hosts]\nH00=first\n");
    ASSERT_EQ(uiLocateConfig(), 0);
    std::string user = root + "/home/korvex/korvex.ini";
    EXPECT_EQ(std::string(uiConfigPath()), user);
    EXPECT_EQ(slurp(user), "[Hosts]\nH00=first\n");
    // The user's file already exists at this point, so a later change to the common file is not
    // copied over it.
    writeText(common, "[Hosts]\nH00=second\n");
    ASSERT_EQ(uiLocateConfig(), 0);
    EXPECT_EQ(slurp(user), "[Hosts]\nH00=first\n");
    EXPECT_EQ(get("Hosts", "H00"), "first");
}

TEST_F(ConfigStore, KorvexVariableNamesTheFolderWithOrWithoutSlash)
{
    std::string folder = root + "/elsewhere";
    // The variable holds the folder with no trailing slash. The configuration file and the
    // known-hosts file are placed inside it.
    setenv("KORVEX", folder.c_str(), 1);
    uiLocateConfig();
    EXPECT_EQ(std::string(uiConfigPath()), folder + "/korvex.ini");
    EXPECT_EQ(std::string(uiKnownHostsPath()), folder + "/korvex_knownhosts");
    EXPECT_EQ(std::string(cfgFile()), folder + "/korvex.ini");
}

TEST_F(ConfigStore, ProtectedValuesWinAndMigrateFromTheMachineFile)
{
    // With no protected file yet, MaxSessions and ConfigPassword are read from the ordinary
    // configuration.
    config("[Options]\nConfigPassword=fromfile\n[Hosts]\nMaxSessions=5\n");
    uiLoadHosts();
    EXPECT_EQ(uiConfig().maxSessions, 5);
    EXPECT_STREQ(uiConfig().configPassword, "fromfile");

    // The local machine's file moves into the current user's and goes.
    std::string machine = uiMachineProtectedPath();
    EXPECT_EQ(machine, root + "/etc/korvex/korvex.reg");
    // The machine file overrides MaxSessions but does not set ConfigPassword, so the value read
    // from the configuration remains.
    writeText(machine, "[Korvex for Windows]\nMaxSessions=3\n");
    uiLoadHosts();
    EXPECT_EQ(uiConfig().maxSessions, 3);
    EXPECT_STREQ(uiConfig().configPassword, "fromfile");
    struct stat st {};
    EXPECT_NE(stat(machine.c_str(), &st), 0);
    ASSERT_EQ(stat(uiUserProtectedPath(), &st), 0);
    // Only the owner may read or write the user's protected file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(slurp(uiUserProtectedPath()).find("MaxSessions=3"), std::string::npos);

    // Saving writes both into the protected file, not the configuration.
    uiConfigMut().maxSessions = 2;
    snprintf(uiConfigMut().configPassword, sizeof uiConfig().configPassword, "%s", "secret");
    ASSERT_EQ(uiSaveConfig(), 0);
    std::string prot = slurp(uiUserProtectedPath());
    EXPECT_NE(prot.find("MaxSessions=2"), std::string::npos);
    EXPECT_NE(prot.find("ConfigPassword=secret"), std::string::npos);
    // After saving, the password appears only in the protected file, never in the configuration
    // text.
    EXPECT_EQ(ini().find("secret"), std::string::npos);
    uiLoadHosts();
    EXPECT_EQ(uiConfig().maxSessions, 2);
}

TEST_F(ConfigStore, SavingWritesTheListAndRemovesWhatIsEmpty)
{
    config("[Hosts]\nH00=alpha\nH01=beta\nH02=gamma\nProtocol02=SSH\nPrint Timeout=9\nTelnetPort00=99\n");
    uiLoadHosts();
    UiConfig& c = uiConfigMut();
    // Shrinking hostCount from three to two makes saving drop H02 together with the keys indexed
    // 02.
    c.hostCount = 2;
    c.hosts[1].protocol = KVX_DESC_TELNET;
    c.printTimeout = 0;
    c.beep = UiBeep::Both;
    ASSERT_EQ(uiSaveConfig(), 0);
    // get returns "(none)" when the key is absent from the file.
    EXPECT_EQ(get("Hosts", "H02"), "(none)");
    EXPECT_EQ(get("Hosts", "Protocol02"), "(none)");
    EXPECT_EQ(get("Hosts", "Protocol01"), "Telnet");
    // A print timeout of 0 is removed from the file rather than written as 0.
    EXPECT_EQ(get("Hosts", "Print Timeout"), "(none)");
    EXPECT_EQ(get("Hosts", "Beep"), "BOTH");
    EXPECT_EQ(get("Hosts", "TelnetPort00"), "99");    // the port stays with its host
}

TEST_F(ConfigStore, FailedWriteShowsTheSavingMessage)
{
    // The folder does not exist, so the write must fail.
    cfgSetFile((root + "/missing/dir/korvex.ini").c_str());
    EXPECT_EQ(uiWriteSetting("Options", "AutoExit", "ON"), -1);
    ASSERT_EQ(headlessBoxes().size(), 1u);
    // rfind(..., 0) == 0 checks that the message starts with this prefix. The error number and its
    // text follow it.
    EXPECT_EQ(headlessBoxes()[0].text.rfind("Saving 'Options' in '" + root + "/missing/dir/korvex.ini' failed with error ", 0), 0u)
        << headlessBoxes()[0].text;
    EXPECT_EQ(headlessBoxes()[0].caption, "Error");
}

// On a full disk a setting that cannot be written shows the "Saving" box
// and the configuration file stays whole; so does the protected file.
TEST_F(ConfigStore, FullDiskShowsTheSavingBoxAndKeepsBothFiles)
{
    // The 300-character comment line makes the file far larger than the 16-byte limit set below.
    // Any rewrite would therefore fail part way, and the check after the block shows that even the
    // "; keep me" line survives unchanged.
    config("; keep me\n[Options]\nSplash=0\n" + std::string(300, ';') + "\n[Hosts]\nH00=alpha\n");
    uiLoadHosts();
    uiConfigMut().maxSessions = 4;
    ASSERT_EQ(uiSaveConfig(), 0);
    const std::string before = ini();
    const std::string protBefore = slurp(uiUserProtectedPath());
    {
        // The limit applies only inside this block, so the files can be read back normally
        // afterwards.
        kvxtest::FileSizeLimit full(16);
        EXPECT_EQ(uiWriteSetting("Options", "StatusBar", "OFF"), -1);
        uiConfigMut().maxSessions = 6;
        EXPECT_EQ(uiSaveConfig(), -1);
    }
    EXPECT_EQ(ini(), before);
    EXPECT_EQ(slurp(uiUserProtectedPath()), protBefore);
    ASSERT_FALSE(headlessBoxes().empty());
    // Only the first box is checked. It is the one from the failed StatusBar write.
    EXPECT_EQ(headlessBoxes()[0].text.rfind("Saving 'Options' in '" + cfgDir + "korvex.ini' failed with error 27: ", 0), 0u)
        << headlessBoxes()[0].text;
}

// The all-users values are taken once: a normal user cannot remove that
// file, and values the user changed since must survive every later start.
TEST_F(ConfigStore, MachineValuesAreMigratedOnceAndSaidInTheLog)
{
    const std::string log = root + "/trace.log";
    ASSERT_EQ(logOpen(log.c_str(), 0), 0);
    config("[Hosts]\nH00=alpha\n");
    const std::string machine = uiMachineProtectedPath();
    // These two values are taken over at the first load. The count of 2 in the log line below
    // comes from them.
    writeText(machine, "[Korvex for Windows]\nMaxSessions=3\nConfigPassword=old\n");
    uiLoadHosts();
    EXPECT_EQ(uiConfig().maxSessions, 3);
    EXPECT_STREQ(uiConfig().configPassword, "old");
    uiConfigMut().maxSessions = 6;
    snprintf(uiConfigMut().configPassword, sizeof uiConfig().configPassword, "%s", "new");
    ASSERT_EQ(uiSaveConfig(), 0);
    // The file is back (as for a user who could not remove it): restarts
    // keep the user's values.
    writeText(machine, "[Korvex for Windows]\nMaxSessions=3\nConfigPassword=old\n");
    // Two reloads show that the restored machine file is not migrated again, so it cannot bring
    // back the old values.
    for (int start = 0; start < 2; ++start) {
        uiConfigReset();
        uiLoadHosts();
        EXPECT_EQ(uiConfig().maxSessions, 6);
        EXPECT_STREQ(uiConfig().configPassword, "new");
    }
    logClose();
    const std::string trace = slurp(log);
    EXPECT_NE(trace.find("2 values of " + machine + " migrated into " + uiUserProtectedPath()), std::string::npos)
        << trace;
}

TEST_F(ConfigStore, MainWindowStateNeedsFourNonNegativeValues)
{
    PRect r;
    config("[Fonts]\nDefMainWinState=10,20,810,620\n");
    // The call returns 1 and fills r only when all four numbers are present and none is negative.
    // A negative left or a short list both give 0.
    EXPECT_EQ(uiGetMainWinState(&r), 1);
    EXPECT_EQ(r.right, 810);
    config("[Fonts]\nDefMainWinState=-4,20,810,620\n");
    EXPECT_EQ(uiGetMainWinState(&r), 0);
    config("[Fonts]\nDefMainWinState=10,20\n");
    EXPECT_EQ(uiGetMainWinState(&r), 0);
}

TEST_F(ConfigStore, WindowStateWithRowsOutOfRangeGivesTwentyFourByEighty)
{
    // The window rectangle is taken as given. Because the row count is out of range, the grid
    // falls back to 24 rows by 80 columns.
    config("[Fonts]\nDefWin03State=0,0,400,300,0,300,80,0\n");
    CfgWindowState st{};
    ASSERT_EQ(cfgGetWindowState(3, &st), 1);
    EXPECT_EQ(st.right, 400);
    EXPECT_EQ(st.bottom, 300);
    EXPECT_EQ(st.rows, 24);
    EXPECT_EQ(st.cols, 80);
    // A session opened in slot 3 gets that grid.
    headlessSetFrameClient(1000, 800);
    uiInstallOps();
    cuInit();
    PWndCreate mdi{PWndKind::MdiClient, 0, "", {0, 0, 1000, 800}, PWS_VISIBLE, nullptr};
    cuSetMdiClient(platCreateWindow(mdi));
    sessTableInit();
    ASSERT_EQ(sessOpen(2, "host", "user", 0), 2);
    ASSERT_NE(cuScreenAt(2), nullptr);
    EXPECT_EQ(cuScreenAt(2)->Rows, 24);
    EXPECT_EQ(cuScreenAt(2)->Cols, 80);
    // The session is closed so that it does not outlast the test.
    sessClose(2);
}

TEST_F(ConfigStore, AutoExitIsReadOnceAndWrittenWhenToggled)
{
    config("[Options]\nAutoExit=on\n");
    // The first call reads the file and keeps the result. Changing the file afterwards does not
    // change what later calls return.
    EXPECT_TRUE(uiAutoExit());
    cfgSetString("Options", "AutoExit", "OFF");
    EXPECT_TRUE(uiAutoExit());
    // Setting the value updates the kept value and also writes OFF back to [Options].
    uiSetAutoExit(false);
    EXPECT_FALSE(uiAutoExit());
    EXPECT_EQ(get("Options", "AutoExit"), "OFF");
}

} // namespace
