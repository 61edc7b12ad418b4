// The configuration dialogs worked as a user works them: the host list and
// its protocols, the settings and what the saved files hold afterwards, the
// configuration password and its change, the checked [Options] fields.
#include "ui_fixture.h"

#include "common/compress.h"
#include "common/strtab.h"
#include "net/com.h"
#include "net/korvex.h"
#include "net/sshfwd.h"
#include "ui/cfgdlg.h"

#include <climits>
#include <deque>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using uitest::ShellTest;
using uitest::slurp;
using uitest::writeText;

namespace {

using Ini = std::map<std::string, std::map<std::string, std::string>>;

// The file as sections of key=value lines, read independently of the store.
Ini parseIni(const std::string& text)
{
    Ini out;
    std::string section;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty())
            continue;
        if (line[0] == '[') {
            // The name is the text between '[' and the first ']'. If the line has no ']', find
            // returns npos, and the substring then runs to the end of the line.
            section = line.substr(1, line.find(']') - 1);
            // Touching the entry records a header even when no keys follow it, so
            // ini.count(section) also reports sections that are empty.
            out[section];
            continue;
        }
        // The line is split at its first '=', so a value may itself contain '='. Nothing is
        // trimmed, which keeps keys such as "Print Timeout" with their blank. Lines without '='
        // are dropped.
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            out[section][line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// Finds a control by a linear search over the form's controls. An unknown id records a failure,
// and the test goes on with a zeroed control.
PDlgControl& ctl(PDlgForm& form, int32_t id)
{
    for (int i = 0; i < form.count; ++i)
        if (form.controls[i].id == id)
            return form.controls[i];
    ADD_FAILURE() << "dialog " << form.id << " has no control " << id;
    // This one zeroed object is shared by every failed lookup, so anything written to it by one
    // lookup is still there for the next.
    static PDlgControl none{};
    return none;
}

// snprintf is bounded by the control's own textSize, so text that is too long is cut to fit the
// buffer rather than overrunning it.
void type(PDlgForm& form, int32_t id, const char* text) { snprintf(ctl(form, id).text, (size_t)ctl(form, id).textSize, "%s", text); }

// The list's entries as the dialog shows them.
std::vector<std::string> listed(PDlgForm& form, int32_t id)
{
    // Builds one string for each of the itemCount entries, in the order the control holds them.
    PDlgControl& c = ctl(form, id);
    return std::vector<std::string>(c.items, c.items + c.itemCount);
}

// A user at the dialogs: each step sees the dialog shown (checked against
// the one it expects), may change controls and names the control it works.
struct Step {
    // The id the shown form must carry; a different id is reported as a failure, but the step
    // still runs.
    int32_t dialog;
    // Receives the live form and may change its controls. It returns the control id or PID_OK /
    // PID_CANCEL that the dialog code then acts on.
    std::function<int32_t(PDlgForm&)> act;
};

class ConfigDialogTest : public ShellTest {
protected:
    // Queues the steps and installs a dialog policy that consumes one step for each dialog shown.
    // It must be called before uiConfigDialog, because the policy only reads script when a dialog
    // appears. Steps left over after the dialogs close are not checked here.
    void play(std::vector<Step> steps)
    {
        script.assign(steps.begin(), steps.end());
        // The lambda captures this, so the queue it reads belongs to the fixture and lives as long
        // as the test.
        headlessSetDialogPolicy([this](PDlgForm& form) -> int32_t {
            if (script.empty()) {
                ADD_FAILURE() << "dialog " << form.id << " shown after the last step";
                // Cancelling an unexpected dialog ends it without changes, so a missing step
                // cannot cause a save.
                return PID_CANCEL;
            }
            // The step is copied before pop_front, because pop_front destroys the element at the
            // front.
            Step s = script.front();
            script.pop_front();
            EXPECT_EQ(form.id, s.dialog);
            return s.act(form);
        });
    }
    // Writes the korvex.ini text first, then reads the options and the host list from it, so that
    // uiOptions() and uiConfig() reflect the text before any dialog runs.
    void load(const std::string& text)
    {
        config(text);
        uiReadOptions();
        uiLoadHosts();
    }
    // The texts of the message boxes, in the order they were shown.
    std::vector<std::string> boxTexts() const
    {
        std::vector<std::string> out;
        for (const HeadlessBox& b : headlessBoxes())
            out.push_back(b.text);
        return out;
    }
    // The protected file's whole contents.
    std::string prot() const { return slurp(uiUserProtectedPath()); }
    // A step that leaves every control as it is and only returns id.
    static Step press(int32_t dialog, int32_t id) { return {dialog, [id](PDlgForm&) { return id; }}; }
    // text is captured by value, because the step runs later, after this call has returned.
    static Step typeAndPress(int32_t dialog, int32_t field, std::string text, int32_t id)
    {
        return {dialog, [=](PDlgForm& f) {
                    type(f, field, text.c_str());
                    return id;
                }};
    }
    // Pending steps; the front step answers the next dialog shown.
    std::deque<Step> script;
};

// Adding a name the list holds is refused, in any case; a name that does
// not resolve is refused; Delete needs an exact entry.
TEST_F(ConfigDialogTest, AddingTheSameHostTwiceIsRefused)
{
    // The list starts empty; only DefaultUserID is set in [Hosts].
    load("[Hosts]\nDefaultUserID=op\n");
    std::vector<std::string> shown;
    play({
        typeAndPress(UI_DLG_CONFIG, UI_CFG_HOSTNAME, "127.0.0.1", UI_CFG_ADD),
        {UI_DLG_CONFIG,
         [](PDlgForm& f) {
             // A successful Add empties the host name field. This step then repeats the same name,
             // which must be refused as a duplicate.
             EXPECT_STREQ(ctl(f, UI_CFG_HOSTNAME).text, "");   // emptied after adding
             type(f, UI_CFG_HOSTNAME, "127.0.0.1");
             return UI_CFG_ADD;
         }},
        typeAndPress(UI_DLG_CONFIG, UI_CFG_HOSTNAME, "LOCALHOST", UI_CFG_ADD),
        typeAndPress(UI_DLG_CONFIG, UI_CFG_HOSTNAME, "localhost", UI_CFG_ADD),
        typeAndPress(UI_DLG_CONFIG, UI_CFG_HOSTNAME, "no-such-host.invalid", UI_CFG_ADD),
        typeAndPress(UI_DLG_CONFIG, UI_CFG_HOSTNAME, "elsewhere", UI_CFG_DELETE),
        {UI_DLG_CONFIG,
         [&shown](PDlgForm& f) {
             shown = listed(f, UI_CFG_HOSTS);
             return PID_OK;
         }},
    });
    // uiConfigDialog returns 1 when the dialog is closed with OK, and 0 when it is cancelled (see
    // the tests below).
    EXPECT_EQ(uiConfigDialog(0), 1);
    // "LOCALHOST" was added, while the later "localhost" was refused, so the duplicate check
    // ignores case. The refused unknown name and the failed Delete of "elsewhere" left the list as
    // it was.
    EXPECT_EQ(shown, (std::vector<std::string>{"127.0.0.1", "LOCALHOST"}));
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"Host already exists, not added.", "Host already exists, not added.",
                                                    "Unknown host name, not added.", "Please select a host to delete."}));
    for (const HeadlessBox& b : headlessBoxes()) {
        EXPECT_EQ(b.caption, "Error");
        EXPECT_EQ(b.flags, (uint32_t)(PMB_OK | PMB_ICONWARNING));
    }
    // this-> is needed because the local variable named ini is already in scope inside its own
    // initializer and hides the fixture's ini().
    Ini ini = parseIni(this->ini());
    // The saved keys are numbered from 00 in list order, with no gaps.
    EXPECT_EQ(ini["Hosts"]["H00"], "127.0.0.1");
    EXPECT_EQ(ini["Hosts"]["H01"], "LOCALHOST");
    EXPECT_EQ(ini["Hosts"].count("H02"), 0u);
}

TEST_F(ConfigDialogTest, RloginPlusIsListedAndSavedAsRlogin)
{
    // Options sets Telnet as the default protocol; alpha is stored as Rlogin+ and beta as SSH.
    load("[Options]\nProtocol=Telnet\n[Hosts]\nH00=alpha\nProtocol00=Rlogin+\nH01=beta\nProtocol01=SSH\n");
    // On loading, the stored "Rlogin+" becomes its own descriptor.
    ASSERT_EQ(uiConfig().hosts[0].protocol, KVX_DESC_RLOGINPLUS);
    int32_t shownFor[2] = {-1, -1};
    play({
        {UI_DLG_CONFIG,
         [](PDlgForm& f) {
             // The protocol control is an index into the choices: 0 for Telnet, 1 for Rlogin, 2
             // for SSH. Before any host is selected it shows the default protocol.
             EXPECT_EQ(ctl(f, UI_CFG_PROTOCOL).value, 0);   // the default protocol, Telnet
             // Setting the list's value and returning the list's id stands for a click on that
             // entry. The next showing of the dialog then displays that host's name and protocol.
             ctl(f, UI_CFG_HOSTS).value = 0;
             return UI_CFG_HOSTS;
         }},
        {UI_DLG_CONFIG,
         [&shownFor](PDlgForm& f) {
             EXPECT_STREQ(ctl(f, UI_CFG_HOSTNAME).text, "alpha");
             shownFor[0] = ctl(f, UI_CFG_PROTOCOL).value;
             ctl(f, UI_CFG_HOSTS).value = 1;
             return UI_CFG_HOSTS;
         }},
        {UI_DLG_CONFIG,
         [&shownFor](PDlgForm& f) {
             shownFor[1] = ctl(f, UI_CFG_PROTOCOL).value;
             return PID_OK;
         }},
    });
    EXPECT_EQ(uiConfigDialog(0), 1);
    // Rlogin+ has no choice of its own in the control and is shown as Rlogin, index 1.
    EXPECT_EQ(shownFor[0], 1);   // Rlogin
    EXPECT_EQ(shownFor[1], 2);   // SSH
    EXPECT_EQ(get("Hosts", "Protocol00"), "Rlogin");
    EXPECT_EQ(get("Hosts", "Protocol01"), "SSH");
    // After the save, the in-memory host also holds plain Rlogin.
    EXPECT_EQ(uiConfig().hosts[0].protocol, KVX_DESC_RLOGIN);
}

// Choosing a protocol changes the selected host's; with none selected it
// is what the next added host gets.
TEST_F(ConfigDialogTest, ProtocolButtonsSetTheSelectedHostsProtocol)
{
    load("[Hosts]\nH00=alpha\nProtocol00=Telnet\n");
    play({
        {UI_DLG_CONFIG,
         [](PDlgForm& f) {
             // SSH is chosen while no host is selected, so it becomes the protocol of the next
             // host added.
             ctl(f, UI_CFG_PROTOCOL).value = 2;   // nothing selected yet
             return UI_CFG_PROTOCOL;
         }},
        typeAndPress(UI_DLG_CONFIG, UI_CFG_HOSTNAME, "127.0.0.1", UI_CFG_ADD),
        {UI_DLG_CONFIG,
         [](PDlgForm& f) {
             // The new host sorts before alpha, so it takes index 0 and alpha moves to index 1.
             EXPECT_EQ(listed(f, UI_CFG_HOSTS), (std::vector<std::string>{"127.0.0.1", "alpha"}));
             ctl(f, UI_CFG_HOSTS).value = 1;
             return UI_CFG_HOSTS;
         }},
        {UI_DLG_CONFIG,
         [](PDlgForm& f) {
             // alpha still shows its own Telnet; the earlier choice of SSH went only to the added
             // host.
             EXPECT_EQ(ctl(f, UI_CFG_PROTOCOL).value, 0);
             // With alpha selected, choosing Rlogin changes alpha's protocol.
             ctl(f, UI_CFG_PROTOCOL).value = 1;
             return UI_CFG_PROTOCOL;
         }},
        press(UI_DLG_CONFIG, PID_OK),
    });
    EXPECT_EQ(uiConfigDialog(0), 1);
    EXPECT_EQ(get("Hosts", "H00"), "127.0.0.1");
    EXPECT_EQ(get("Hosts", "Protocol00"), "SSH");
    EXPECT_EQ(get("Hosts", "H01"), "alpha");
    EXPECT_EQ(get("Hosts", "Protocol01"), "Rlogin");
}

// The "Zendra host" box shows and sets the selected host's ZendraHostNN;
// a host whose box is never worked keeps its setting (or none), and the
// setting moves with its host when sorting renumbers it.
TEST_F(ConfigDialogTest, ZendraHostBoxSetsTheSelectedHost)
{
    // zeta is stored ON and mid OFF; alpha and omega have no ZendraHost key at all.
    load("[Hosts]\nH00=zeta\nZendraHost00=ON\nH01=alpha\nH02=mid\nZendraHost02=OFF\nH03=omega\n");
    std::vector<int32_t> shown;
    play({
        {UI_DLG_CONFIG,
         [&](PDlgForm& f) {
             // The list is shown in sorted order, not in the order of the H numbers, so zeta,
             // stored as H00, is shown at index 3.
             EXPECT_EQ(listed(f, UI_CFG_HOSTS), (std::vector<std::string>{"alpha", "mid", "omega", "zeta"}));
             ctl(f, UI_CFG_HOSTS).value = 3;
             return UI_CFG_HOSTS;
         }},
        {UI_DLG_CONFIG,
         [&](PDlgForm& f) {
             shown.push_back(ctl(f, UI_CFG_ZENDRA).value);   // zeta: ON
             ctl(f, UI_CFG_HOSTS).value = 1;
             return UI_CFG_HOSTS;
         }},
        {UI_DLG_CONFIG,
         [&](PDlgForm& f) {
             shown.push_back(ctl(f, UI_CFG_ZENDRA).value);   // mid: OFF
             ctl(f, UI_CFG_ZENDRA).value = 1;
             return UI_CFG_ZENDRA;
         }},
        {UI_DLG_CONFIG,
         [&](PDlgForm& f) {
             ctl(f, UI_CFG_HOSTS).value = 0;
             return UI_CFG_HOSTS;
         }},
        {UI_DLG_CONFIG,
         [&](PDlgForm& f) {
             // A host with no setting shows an unticked box. Working the box, even to the value it
             // already shows, makes alpha's OFF an explicit setting.
             shown.push_back(ctl(f, UI_CFG_ZENDRA).value);   // alpha: not set
             ctl(f, UI_CFG_ZENDRA).value = 0;
             return UI_CFG_ZENDRA;
         }},
        press(UI_DLG_CONFIG, PID_OK),
    });
    EXPECT_EQ(uiConfigDialog(0), 1);
    EXPECT_EQ(shown, (std::vector<int32_t>{1, 0, 0}));
    EXPECT_EQ(get("Hosts", "H00"), "alpha");
    // get returns "(none)" for an absent key, so this OFF shows that the key was written.
    EXPECT_EQ(get("Hosts", "ZendraHost00"), "OFF") << "cleared by the user";
    EXPECT_EQ(get("Hosts", "H01"), "mid");
    EXPECT_EQ(get("Hosts", "ZendraHost01"), "ON") << "ticked by the user";
    EXPECT_EQ(get("Hosts", "H02"), "omega");
    // omega's box was never worked, so no key is written for it.
    EXPECT_EQ(get("Hosts", "ZendraHost02"), "(none)") << "never worked: the question stays";
    EXPECT_EQ(get("Hosts", "H03"), "zeta");
    EXPECT_EQ(get("Hosts", "ZendraHost03"), "ON") << "the setting follows its host";
}

// One run of the dialog: the texts typed into the three fields, and what the save is expected to
// store for each.
struct NumberCase {
    const char* maxSessions;
    const char* delay;
    const char* timeout;
    // The MaxSessions value expected in the protected file, and also in uiConfig() after reading
    // back.
    int storedMax;
    // The timeout field follows the same convention.
    const char* storedDelay;     // "(none)": the key is removed
    const char* storedTimeout;
};
// Reading across: "3" and " 5 " (blanks trimmed) are kept, while "12", "9", "0" and the
// overflowing "99999999999" all give 8. For the delay, "0", "abc" and "" remove the key. For the
// timeout, "0" removes the key, but "-4", "" and "1x" give 30.
const NumberCase kNumberCases[] = {
    {"12", "0", "0", 8, "(none)", "(none)"},
    {"3", "25", "60", 3, "25", "60"},
    {" 5 ", "abc", "-4", 5, "(none)", "30"},
    {"9", "", "", 8, "(none)", "30"},
    {"0", "7", "1x", 8, "7", "30"},
    {"99999999999", "1", "5", 8, "1", "5"},
};

TEST_F(ConfigDialogTest, NumbersAreStoredAsTheDialogReadsThem)
{
    for (const NumberCase& c : kNumberCases) {
        // Each case loads the same one-host korvex.ini again before its dialog runs.
        load("[Hosts]\nH00=alpha\n");
        play({{UI_DLG_CONFIG, [&c](PDlgForm& f) {
                   type(f, UI_CFG_MAXSESSIONS, c.maxSessions);
                   type(f, UI_CFG_CHARDELAY, c.delay);
                   type(f, UI_CFG_PRINTTIMEOUT, c.timeout);
                   return PID_OK;
               }}});
        EXPECT_EQ(uiConfigDialog(0), 1) << c.maxSessions;
        // The trailing "\n" makes the match exact, so that, for example, "MaxSessions=8" is not
        // matched by a line reading "MaxSessions=80".
        EXPECT_NE(prot().find("MaxSessions=" + std::to_string(c.storedMax) + "\n"), std::string::npos) << c.maxSessions;
        EXPECT_EQ(get("Hosts", "CharDelay"), c.storedDelay) << c.delay;
        EXPECT_EQ(get("Hosts", "Print Timeout"), c.storedTimeout) << c.timeout;
        // Reading the hosts again makes the in-memory value come from the file that was just
        // saved.
        uiLoadHosts();
        EXPECT_EQ(uiConfig().maxSessions, c.storedMax) << c.maxSessions;
    }
}

// Sorting moves hosts to other numbers; their ports, fingerprints and
// Backspace settings go with them, and nothing is left at the old numbers.
TEST_F(ConfigDialogTest, SortedHostsKeepTheirPortsAndFingerprints)
{
    // zeta (H00) carries Telnet and SSH ports, a fingerprint and BackspaceDel; alpha (H01) carries
    // an Rlogin port and a fingerprint; Mid (H02) has only a protocol.
    load("[Hosts]\nH00=zeta\nTelnetPort00=2300\nSSHPort00=2222\nSSHFingerprint00=aa:aa:aa\nBackspaceDel00=ON\n"
         "Protocol00=SSH\nH01=alpha\nRloginPort01=600\nSSHFingerprint01=bb:bb:bb\nProtocol01=Telnet\n"
         "H02=Mid\nProtocol02=Rlogin\n");
    play({press(UI_DLG_CONFIG, PID_OK)});
    EXPECT_EQ(uiConfigDialog(0), 1);
    Ini ini = parseIni(this->ini());
    // The sort ignores case: in plain byte order 'M' (77) sorts before 'a' (97), yet alpha comes
    // first. The save also writes DefaultUserID and Beep.
    std::map<std::string, std::string> want = {
        {"H00", "alpha"}, {"Protocol00", "Telnet"}, {"RloginPort00", "600"}, {"SSHFingerprint00", "bb:bb:bb"},
        {"H01", "Mid"}, {"Protocol01", "Rlogin"},
        {"H02", "zeta"}, {"Protocol02", "SSH"}, {"TelnetPort02", "2300"}, {"SSHPort02", "2222"},
        {"SSHFingerprint02", "aa:aa:aa"}, {"BackspaceDel02", "ON"},
        {"DefaultUserID", uiConfig().defaultUserId}, {"Beep", "AUDIBLE"},
    };
    // Comparing the whole section proves that no key was left behind at a host's old number.
    EXPECT_EQ(ini["Hosts"], want);

    // Read back, each host has its own again.
    uiLoadHosts();
    const UiHost* zeta = uiHostByName("zeta");
    const UiHost* alpha = uiHostByName("alpha");
    ASSERT_TRUE(zeta && alpha);
    EXPECT_EQ(zeta->telnetPort, 2300);
    EXPECT_EQ(zeta->sshPort, 2222);
    EXPECT_STREQ(zeta->fingerprint, "aa:aa:aa");
    EXPECT_TRUE(zeta->backspaceDel);
    EXPECT_EQ(alpha->rloginPort, 600);
    EXPECT_STREQ(alpha->fingerprint, "bb:bb:bb");
    // alpha had no BackspaceDel key, so it reads back as false.
    EXPECT_FALSE(alpha->backspaceDel);

    // Deleting the first host (named in any case) moves the others up, with
    // their settings.
    play({typeAndPress(UI_DLG_CONFIG, UI_CFG_HOSTNAME, " ALPHA ", UI_CFG_DELETE), press(UI_DLG_CONFIG, PID_OK)});
    EXPECT_EQ(uiConfigDialog(0), 1);
    uiLoadHosts();
    // Mid moves up to index 0 and zeta to index 1.
    ASSERT_EQ(uiConfig().hostCount, 2);
    EXPECT_STREQ(uiConfig().hosts[1].name, "zeta");
    EXPECT_EQ(uiConfig().hosts[1].telnetPort, 2300);
    EXPECT_STREQ(uiConfig().hosts[1].fingerprint, "aa:aa:aa");
    // Mid has no Rlogin port of its own, so it reads back the default 513 and an empty
    // fingerprint. This shows that alpha's 600 and bb:bb:bb did not stay at number 00.
    EXPECT_EQ(uiConfig().hosts[0].rloginPort, 513);
    EXPECT_STREQ(uiConfig().hosts[0].fingerprint, "");
}

// An SSH host's call-backs through its own connection: the check box shows
// the selected host's setting and is greyed for the others; unticked it is
// kept as CallbackViaSSHNN=OFF, and ticked again (the default) the key goes.
TEST_F(ConfigDialogTest, CallbackViaSshCheckBoxPerHost)
{
    load("[Hosts]\nH00=alpha\nProtocol00=Telnet\nH01=beta\nProtocol01=SSH\n");
    bool greyedForTelnet = false, tickedForSsh = false;
    // Builds a step that selects the list entry at index, as a click on it would.
    auto pick = [](int index) {
        return Step{UI_DLG_CONFIG, [index](PDlgForm& f) {
                        ctl(f, UI_CFG_HOSTS).value = index;
                        // The cast makes the lambda's deduced return type int32_t, the type the
                        // step's std::function returns.
                        return (int32_t)UI_CFG_HOSTS;
                    }};
    };
    play({pick(0),
          {UI_DLG_CONFIG, [&](PDlgForm& f) {
               // alpha uses Telnet, so its box is disabled.
               greyedForTelnet = (ctl(f, UI_CFG_CALLBACKSSH).flags & PDC_DISABLED) != 0;
               ctl(f, UI_CFG_HOSTS).value = 1;
               return (int32_t)UI_CFG_HOSTS;
           }},
          {UI_DLG_CONFIG, [&](PDlgForm& f) {
               PDlgControl& box = ctl(f, UI_CFG_CALLBACKSSH);
               // beta uses SSH; its box is enabled and ticked by default.
               tickedForSsh = box.value == 1 && !(box.flags & PDC_DISABLED);
               // The box is unticked and its own id returned, as a click on it would.
               box.value = 0;
               return (int32_t)UI_CFG_CALLBACKSSH;
           }},
          press(UI_DLG_CONFIG, PID_OK)});
    EXPECT_EQ(uiConfigDialog(0), 1);
    EXPECT_TRUE(greyedForTelnet);
    EXPECT_TRUE(tickedForSsh);
    Ini ini = parseIni(this->ini());
    EXPECT_EQ(ini["Hosts"]["CallbackViaSSH01"], "OFF");
    // The Telnet host gets no CallbackViaSSH key at all.
    EXPECT_EQ(ini["Hosts"].count("CallbackViaSSH00"), 0u);
    uiLoadHosts();
    ASSERT_NE(uiHostByName("beta"), nullptr);
    EXPECT_TRUE(uiHostByName("beta")->sshCallbackOff);
    EXPECT_FALSE(sshFwdWanted("beta"));
    // A host name the list does not hold gets the default, which is true.
    EXPECT_TRUE(sshFwdWanted("not-in-the-list"));

    // The selected host shows OFF now; ticked again, the key goes.
    bool shownOff = false;
    play({pick(1),
          {UI_DLG_CONFIG, [&](PDlgForm& f) {
               // The OFF saved by the first run is shown when beta is selected again.
               shownOff = ctl(f, UI_CFG_CALLBACKSSH).value == 0;
               ctl(f, UI_CFG_CALLBACKSSH).value = 1;
               return (int32_t)UI_CFG_CALLBACKSSH;
           }},
          press(UI_DLG_CONFIG, PID_OK)});
    EXPECT_EQ(uiConfigDialog(0), 1);
    EXPECT_TRUE(shownOff);
    // Ticking the box again removes the key rather than writing ON.
    EXPECT_EQ(parseIni(this->ini())["Hosts"].count("CallbackViaSSH01"), 0u);
    EXPECT_TRUE(sshFwdWanted("beta"));
}

// "none" is a listen address the field takes: no listening socket at all.
TEST_F(ConfigDialogTest, ListenAddressNoneIsAccepted)
{
    char msg[COM_TEXT_MAX] = "";
    // "none" is accepted in upper and lower case; a real name that fails to resolve gives -1.
    EXPECT_EQ(uiCheckListenAddress("none", msg, sizeof msg), 0) << msg;
    EXPECT_EQ(uiCheckListenAddress("NONE", msg, sizeof msg), 0) << msg;
    EXPECT_EQ(uiCheckListenAddress("nonesuch.invalid", msg, sizeof msg), -1);
}

// A fingerprint the SSH login cleared (the user accepted the host's new
// key) is not brought back by a later save.
TEST_F(ConfigDialogTest, FingerprintClearedByTheLoginStaysCleared)
{
    load("[Hosts]\nH00=alpha\nSSHFingerprint00=aa:bb\nH01=beta\nSSHFingerprint01=cc:dd\n");
    ASSERT_STREQ(uiConfig().hosts[0].fingerprint, "aa:bb");
    // uiConfig() still holds "aa:bb" from the load. The save must keep the cleared value in the
    // store and not write the in-memory copy back.
    ASSERT_EQ(cfgSetString("Hosts", "SSHFingerprint00", ""), 0);   // as the login clears it
    play({press(UI_DLG_CONFIG, PID_OK)});
    EXPECT_EQ(uiConfigDialog(0), 1);
    EXPECT_EQ(get("Hosts", "SSHFingerprint00"), "(none)");
    EXPECT_EQ(get("Hosts", "SSHFingerprint01"), "cc:dd");
}

// Every setting of the dialog, and nothing else, in the files afterwards.
TEST_F(ConfigDialogTest, SavedFilesHoldWhatTheDialogSet)
{
    // Splash and the other unrelated keys stay as loaded. ListenAddress is emptied by the dialog
    // below. Generate FF=OFF is stored before the form feed box is ticked.
    load("[Options]\nSplash=0\nListenAddress=0.0.0.0\n[Hosts]\nH00=beta\nH01=alpha\nSSHKeyFile=/keys/id\n"
         "Print Timeout=9\nGenerate FF=OFF\n");
    play({{UI_DLG_CONFIG, [](PDlgForm& f) {
               type(f, UI_CFG_USERID, "operator");
               ctl(f, UI_CFG_AUDIBLE).value = 1;
               ctl(f, UI_CFG_VISUAL).value = 1;
               ctl(f, UI_CFG_COMPRESSION).value = 1;
               ctl(f, UI_CFG_TYPEAHEAD).value = 0;
               ctl(f, UI_CFG_WINCONTROLS).value = 1;
               ctl(f, UI_CFG_ENTERXMIT).value = 1;
               type(f, UI_CFG_CHARDELAY, "10");
               type(f, UI_CFG_MAXSESSIONS, "4");
               // Choices of the print mode control are indexes, and 2 is LPT1 in this list.
               ctl(f, UI_CFG_PRINTMODE).value = 2;   // Print to LPT1
               ctl(f, UI_CFG_PRINTMAP).value = 0;
               ctl(f, UI_CFG_FORMFEED).value = 1;
               type(f, UI_CFG_PRINTTIMEOUT, "45");
               // An emptied listen address removes the ListenAddress key; it does not appear in
               // [Options] below.
               type(f, UI_CFG_LISTENADDRESS, "");
               // The blanks around the whole list are trimmed on saving, while the blank after the
               // comma is kept.
               type(f, UI_CFG_CALLBACKFROM, " 10.1.2.3, 192.168.0.0/16 ");
               type(f, UI_CFG_HOSTPROGRAMS, "lpr,/usr/bin/xdg-open");
               type(f, UI_CFG_TRANSFERFOLDER, "/tmp/korvex-xfer");
               return PID_OK;
           }}});
    EXPECT_EQ(uiConfigDialog(0), 1);
    Ini ini = parseIni(this->ini());
    // The whole-section comparisons check that only the dialog's fields, plus keys already there
    // such as Splash and SSHKeyFile, remain.
    EXPECT_EQ(ini["Options"], (std::map<std::string, std::string>{
                                  {"Splash", "0"},
                                  {"WinControls", "ON"},
                                  {"TypeAhead", "OFF"},
                                  {"EnterTransmits", "ON"},
                                  {"CallbackFrom", "10.1.2.3, 192.168.0.0/16"},
                                  {"HostPrograms", "lpr,/usr/bin/xdg-open"},
                                  {"TransferFolder", "/tmp/korvex-xfer"},
                              }));
    // Audible and visual together are stored as Beep=BOTH. Ticking form feed removed Generate FF.
    // Each host gets a Protocol key, here Rlogin.
    EXPECT_EQ(ini["Hosts"], (std::map<std::string, std::string>{
                                {"H00", "alpha"},
                                {"Protocol00", "Rlogin"},
                                {"H01", "beta"},
                                {"Protocol01", "Rlogin"},
                                {"SSHKeyFile", "/keys/id"},
                                {"DefaultUserID", "operator"},
                                {"Beep", "BOTH"},
                                {"Compression", "ON"},
                                {"Print Mode", "LPT1"},
                                {"Print Timeout", "45"},
                                {"CharDelay", "10"},
                            }));
    // The printer mapping box lives in [Lang], not in [Hosts].
    EXPECT_EQ(ini["Lang"], (std::map<std::string, std::string>{{"AUX1 Printer Map", "OFF"}}));
    EXPECT_EQ(ini.count("Korvex for Windows"), 0u);   // the protected values live elsewhere
    // MaxSessions is the only value written to the protected file's section here.
    EXPECT_EQ(parseIni(prot())["Korvex for Windows"], (std::map<std::string, std::string>{{"MaxSessions", "4"}}));
    // Besides the files, the in-memory options take the new values at once.
    EXPECT_TRUE(comCompressionOption());
    EXPECT_FALSE(uiOptions().typeAhead);
    EXPECT_TRUE(uiOptions().winControls);
    EXPECT_TRUE(uiOptions().enterTransmits);
}

// The dialog's box and the Options menu item are one setting: the box shows
// what the menu item set, and clearing it clears the menu item's tick.
TEST_F(ConfigDialogTest, EnterTransmitsBoxIsTheMenuItemsSetting)
{
    // A full startup on a free port builds the frame and its menu, so the menu command can be
    // sent.
    config("[Options]\nSplash=0\nPort=" + std::to_string(kvxtest::freeLocalPort()) + "\n");
    ASSERT_EQ(uiStartup(""), 0);
    platSetMessageFilter(uiFrameMessageFilter);
    drain();
    // Sending the menu command ticks Enter Transmits before the dialog opens.
    platSend(uiFrame(), PM_COMMAND, UIC_ENTERXMIT, 0);
    ASSERT_NE(uiCommandFlags(UIC_ENTERXMIT) & PMF_CHECKED, 0u);
    int shown = -1;
    play({{UI_DLG_CONFIG, [&](PDlgForm& f) {
               shown = ctl(f, UI_CFG_ENTERXMIT).value;
               ctl(f, UI_CFG_ENTERXMIT).value = 0;
               return PID_OK;
           }}});
    EXPECT_EQ(uiConfigDialog(uiFrame()), 1);
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(uiOptions().enterTransmits);
    EXPECT_EQ(parseIni(ini())["Options"]["EnterTransmits"], "OFF");
    // Unticking the box in the dialog also clears the check mark of the menu item.
    EXPECT_EQ(uiCommandFlags(UIC_ENTERXMIT) & PMF_CHECKED, 0u);
    uiReadOptions();
    EXPECT_FALSE(uiOptions().enterTransmits) << "read back from the file";
}

// Cancel keeps everything; a binary print mode greys the mapping box,
// which then shows (and keeps) the stored setting.
TEST_F(ConfigDialogTest, PrintModeGreysItsDependentsAndCancelKeepsEverything)
{
    // LPT1RAW is one of the binary print modes; the mapping stored in [Lang] is OFF.
    load("[Hosts]\nH00=alpha\nPrint Mode=LPT1RAW\n[Lang]\nAUX1 Printer Map=OFF\n");
    std::string before = ini();
    auto greyed = [](PDlgForm& f, int32_t id) { return (ctl(f, id).flags & PDC_DISABLED) != 0; };
    play({
        {UI_DLG_CONFIG,
         [&](PDlgForm& f) {
             // LPT1RAW is the control's choice 3.
             EXPECT_EQ(ctl(f, UI_CFG_PRINTMODE).value, 3);
             EXPECT_TRUE(greyed(f, UI_CFG_PRINTMAP));
             EXPECT_TRUE(greyed(f, UI_CFG_FORMFEED));
             EXPECT_TRUE(greyed(f, UI_CFG_FONTS));
             // A greyed mapping box shows the stored setting, OFF.
             EXPECT_EQ(ctl(f, UI_CFG_PRINTMAP).value, 0);
             // Choice 0 is a mode that enables the mapping and form feed boxes.
             ctl(f, UI_CFG_PRINTMODE).value = 0;
             return UI_CFG_PRINTMODE;
         }},
        {UI_DLG_CONFIG,
         [&](PDlgForm& f) {
             EXPECT_FALSE(greyed(f, UI_CFG_PRINTMAP));
             EXPECT_FALSE(greyed(f, UI_CFG_FORMFEED));
             EXPECT_TRUE(greyed(f, UI_CFG_FONTS));   // no printer font dialog in this program yet
             ctl(f, UI_CFG_PRINTMAP).value = 1;
             // After ticking the mapping box, choice 5 is chosen, which greys the box again.
             ctl(f, UI_CFG_PRINTMODE).value = 5;
             return UI_CFG_PRINTMODE;
         }},
        {UI_DLG_CONFIG,
         [&](PDlgForm& f) {
             EXPECT_TRUE(greyed(f, UI_CFG_PRINTMAP));
             // The tick is discarded, and the box shows the stored setting again.
             EXPECT_EQ(ctl(f, UI_CFG_PRINTMAP).value, 0);   // the stored setting again
             ctl(f, UI_CFG_HOSTS).value = 0;
             // The protocol of host 0 is changed to SSH, but the dialog is then cancelled.
             ctl(f, UI_CFG_PROTOCOL).value = 2;
             return UI_CFG_PROTOCOL;
         }},
        press(UI_DLG_CONFIG, PID_CANCEL),
    });
    // Cancel returns 0; korvex.ini is byte for byte as before, and the in-memory protocol is
    // unchanged.
    EXPECT_EQ(uiConfigDialog(0), 0);
    EXPECT_EQ(ini(), before);
    EXPECT_EQ(uiConfig().hosts[0].protocol, KVX_DESC_RLOGIN);
}

TEST_F(ConfigDialogTest, CancelledPasswordPromptClosesWithoutChanges)
{
    // The password stored in [Options] makes the password prompt appear before the Configuration
    // dialog.
    load("[Options]\nConfigPassword=secret\n[Hosts]\nH00=alpha\n");
    std::string before = ini();
    play({typeAndPress(UI_DLG_CONFIGPWD, UI_PWD_FIELD, "secr", PID_CANCEL)});
    EXPECT_EQ(uiConfigDialog(0), 0);
    // Only the prompt was shown; the Configuration dialog never opened.
    ASSERT_EQ(headlessDialogs().size(), 1u);
    EXPECT_EQ(headlessDialogs()[0].title, "Configuration Password");
    EXPECT_TRUE(headlessBoxes().empty());
    EXPECT_EQ(ini(), before);
    struct stat st {};
    // No protected file was created.
    EXPECT_NE(stat(uiUserProtectedPath(), &st), 0);
}

TEST_F(ConfigDialogTest, WrongPasswordThreeTimesChangesNothing)
{
    load("[Hosts]\nH00=alpha\n");
    // This time the password is stored in the protected file. Reading the hosts again takes up the
    // password and MaxSessions=6.
    writeText(uiUserProtectedPath(), "[Korvex for Windows]\nConfigPassword=secret\nMaxSessions=6\n");
    uiLoadHosts();
    std::string before = ini(), protBefore = prot();
    // "wrong", "Secret" and "secret " (with a trailing blank) are each refused, so the comparison
    // is exact: it matches case and trims nothing. The fourth showing is cancelled.
    play({
        typeAndPress(UI_DLG_CONFIGPWD, UI_PWD_FIELD, "wrong", PID_OK),
        {UI_DLG_CONFIGPWD,
         [](PDlgForm& f) {
             EXPECT_STREQ(ctl(f, UI_PWD_FIELD).text, "");   // emptied for the retry
             type(f, UI_PWD_FIELD, "Secret");
             return PID_OK;
         }},
        typeAndPress(UI_DLG_CONFIGPWD, UI_PWD_FIELD, "secret ", PID_OK),
        press(UI_DLG_CONFIGPWD, PID_CANCEL),
    });
    EXPECT_EQ(uiConfigDialog(0), 0);
    std::string wrong = "The password is incorrect.  Please retype your password.";
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{wrong, wrong, wrong}));
    for (const HeadlessBox& b : headlessBoxes()) {
        EXPECT_EQ(b.caption, "Password Error");
        EXPECT_EQ(b.flags, (uint32_t)(PMB_OK | PMB_ICONERROR));
    }
    // The prompt is the only dialog recorded, even though it was answered four times.
    ASSERT_EQ(headlessDialogs().size(), 1u);   // the Configuration dialog never showed
    EXPECT_EQ(ini(), before);
    EXPECT_EQ(prot(), protBefore);
    EXPECT_EQ(uiConfig().maxSessions, 6);
}

TEST_F(ConfigDialogTest, RightPasswordOpensTheDialog)
{
    load("[Options]\nConfigPassword=secret\n[Hosts]\nH00=alpha\n");
    play({typeAndPress(UI_DLG_CONFIGPWD, UI_PWD_FIELD, "secret", PID_OK),
          typeAndPress(UI_DLG_CONFIG, UI_CFG_USERID, "next", PID_OK)});
    EXPECT_EQ(uiConfigDialog(0), 1);
    EXPECT_TRUE(headlessBoxes().empty());
    // The user id typed in the dialog is saved, which shows that the right password let the dialog
    // do its work.
    EXPECT_EQ(get("Hosts", "DefaultUserID"), "next");
    // The password moves into the protected file when saved.
    EXPECT_NE(prot().find("ConfigPassword=secret"), std::string::npos);
}

// A changed password is stored in the protected file, never in korvex.ini,
// and only when the Configuration dialog is confirmed.
TEST_F(ConfigDialogTest, ModifyPasswordChecksOldAndConfirmation)
{
    load("[Hosts]\nH00=alpha\n");
    // Builds one answer to the Modify Password dialog: the old, new and confirmation texts, then
    // OK.
    auto modify = [](const char* oldText, const char* newText, const char* confirm) {
        return Step{UI_DLG_MODIFYPWD, [=](PDlgForm& f) {
                        type(f, UI_PWD_OLD, oldText);
                        type(f, UI_PWD_NEW, newText);
                        type(f, UI_PWD_CONFIRM, confirm);
                        return PID_OK;
                    }};
    };
    // The Password button opens the Modify Password dialog. A wrong old password, then a
    // confirmation that does not match, each bring an error box and show that dialog again. With
    // no password set, an empty old password is accepted, and the change is kept when the
    // Configuration dialog is closed with OK.
    play({
        press(UI_DLG_CONFIG, UI_CFG_PASSWORD),
        modify("nonsense", "alpha1", "alpha1"),
        modify("", "alpha1", "alpha2"),
        modify("", "alpha1", "alpha1"),
        press(UI_DLG_CONFIG, PID_OK),
    });
    EXPECT_EQ(uiConfigDialog(0), 1);
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{
                              "The old password is incorrect.",
                              "The passwords you typed do not match.  Type the new password in both text boxes.",
                          }));
    for (const HeadlessBox& b : headlessBoxes())
        EXPECT_EQ(b.caption, "Password Error");
    EXPECT_STREQ(uiConfig().configPassword, "alpha1");
    EXPECT_NE(prot().find("ConfigPassword=alpha1\n"), std::string::npos);
    EXPECT_EQ(ini().find("alpha1"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(uiUserProtectedPath(), &st), 0);
    // The protected file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Changed again but the dialog cancelled: the old one stays.
    play({
        typeAndPress(UI_DLG_CONFIGPWD, UI_PWD_FIELD, "alpha1", PID_OK),
        press(UI_DLG_CONFIG, UI_CFG_PASSWORD),
        modify("alpha1", "other", "other"),
        press(UI_DLG_CONFIG, PID_CANCEL),
    });
    // Now that a password is set, the prompt comes first. The change to "other" is dropped because
    // the dialog is cancelled.
    EXPECT_EQ(uiConfigDialog(0), 0);
    EXPECT_STREQ(uiConfig().configPassword, "alpha1");
    EXPECT_NE(prot().find("ConfigPassword=alpha1\n"), std::string::npos);
}

struct OptionCase {
    const char* name;
    // The checker gets the text, a message buffer and its size, and returns 0 when it accepts the
    // text or -1 when it refuses it.
    int (*check)(const char*, char*, int);
    const char* text;
    // For a refused text, the exact message the checker must write into the buffer.
    const char* message;    // nullptr: accepted
};
// Reading across: host names that resolve are accepted; a mask above 32, a host name, or a dotted
// quad with fewer than four parts is refused. An address with bits beyond its mask draws a
// suggested network. A program entry with a blank, or a relative path containing '/', is refused.
// A folder must be empty or absolute and must not be an existing file.
const OptionCase kOptionCases[] = {
    {"ListenEmpty", uiCheckListenAddress, "", nullptr},
    {"ListenLoopback", uiCheckListenAddress, "127.0.0.1", nullptr},
    {"ListenByName", uiCheckListenAddress, "localhost", nullptr},
    {"ListenUnknown", uiCheckListenAddress, "no-such-host.invalid",
     "Listen address: 'no-such-host.invalid' is no IPv4 address, and no host of that name is known."},
    {"ListenNotHere", uiCheckListenAddress, "192.0.2.7",
     "Listen address: '192.0.2.7' (192.0.2.7) is not an address of this workstation."},
    {"CallbackList", uiCheckCallbackFrom, "10.1.2.3, 192.168.0.0/16,127.0.0.0/8", nullptr},
    {"CallbackBadMask", uiCheckCallbackFrom, "10.0.0.0/33",
     "Call-backs from: '10.0.0.0/33' is not an IPv4 address or network (write them as 10.1.2.3 or 192.168.0.0/16, "
     "separated by commas)."},
    {"CallbackName", uiCheckCallbackFrom, "10.1.2.3, hostname",
     "Call-backs from: 'hostname' is not an IPv4 address or network (write them as 10.1.2.3 or 192.168.0.0/16, "
     "separated by commas)."},
    {"CallbackHostBits", uiCheckCallbackFrom, "10.1.2.3/8",
     "Call-backs from: '10.1.2.3/8' has bits outside its network; did you mean 10.0.0.0/8?"},
    {"CallbackShortQuad", uiCheckCallbackFrom, "10.1.2",
     "Call-backs from: '10.1.2' is not an IPv4 address or network (write them as 10.1.2.3 or 192.168.0.0/16, "
     "separated by commas)."},
    {"ProgramsNamesAndPaths", uiCheckHostPrograms, "lpr, /usr/local/bin/report", nullptr},
    {"ProgramsWithArguments", uiCheckHostPrograms, "lpr -P office",
     "Host programs: 'lpr -P office' holds a blank. Each entry names one program (a name or a full path), without "
     "arguments."},
    {"ProgramsRelativePath", uiCheckHostPrograms, "bin/report",
     "Host programs: 'bin/report' is neither a program name nor a full path."},
    {"FolderEmpty", uiCheckTransferFolder, "", nullptr},
    {"FolderAbsolute", uiCheckTransferFolder, "/tmp/somewhere/new", nullptr},
    {"FolderRelative", uiCheckTransferFolder, "Downloads/korvex",
     "Transfer folder: 'Downloads/korvex' is not an absolute path (it must begin with /)."},
    {"FolderIsAFile", uiCheckTransferFolder, "/etc/passwd", "Transfer folder: '/etc/passwd' exists and is not a folder."},
};

TEST_F(ConfigDialogTest, OptionFieldsAreChecked)
{
    for (const OptionCase& c : kOptionCases) {
        char msg[COM_TEXT_MAX] = "";
        // The message is compared only for refused texts; for accepted ones the buffer is not
        // checked.
        int rc = c.check(c.text, msg, sizeof msg);
        EXPECT_EQ(rc, c.message ? -1 : 0) << c.name;
        if (c.message) {
            EXPECT_STREQ(msg, c.message) << c.name;
        }
    }
}

// A bad field keeps the dialog open with its message; nothing is saved
// until it is mended.
TEST_F(ConfigDialogTest, BadCallbackNetworkKeepsTheDialogOpen)
{
    // The stored CallbackFrom value is shown in the field when the dialog opens.
    load("[Options]\nCallbackFrom=10.0.0.0/8\n[Hosts]\nH00=alpha\n");
    play({
        {UI_DLG_CONFIG,
         [](PDlgForm& f) {
             EXPECT_STREQ(ctl(f, UI_CFG_CALLBACKFROM).text, "10.0.0.0/8");
             // 300 is out of range for an octet, so OK is refused. The user id typed in the same
             // step stays in the form for the next showing.
             type(f, UI_CFG_CALLBACKFROM, "10.0.0.0/8, 300.1.1.1");
             type(f, UI_CFG_USERID, "changed");
             return PID_OK;
         }},
        typeAndPress(UI_DLG_CONFIG, UI_CFG_CALLBACKFROM, "10.0.0.0/8, 172.16.0.0/12", PID_OK),
    });
    EXPECT_EQ(uiConfigDialog(0), 1);
    ASSERT_EQ(headlessBoxes().size(), 1u);
    // rfind with position 0 matches only at the start, so this is a starts-with test on the
    // message.
    EXPECT_EQ(headlessBoxes()[0].text.rfind("Call-backs from: '300.1.1.1'", 0), 0u) << headlessBoxes()[0].text;
    // Only the mended list is saved, together with the user id typed before the refusal.
    EXPECT_EQ(get("Options", "CallbackFrom"), "10.0.0.0/8, 172.16.0.0/12");
    EXPECT_EQ(get("Hosts", "DefaultUserID"), "changed");
}

TEST_F(ConfigDialogTest, FullListRefusesAnotherHost)
{
    std::string text = "[Hosts]\n";
    // The numbers are padded to two digits (H00 to H19), and the names run from host100 upwards.
    for (int i = 0; i < UI_MAX_HOSTS; ++i)
        text += "H" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "=host" + std::to_string(100 + i) + "\n";
    load(text);
    ASSERT_EQ(uiConfig().hostCount, UI_MAX_HOSTS);
    play({typeAndPress(UI_DLG_CONFIG, UI_CFG_HOSTNAME, "127.0.0.1", UI_CFG_ADD), press(UI_DLG_CONFIG, PID_OK)});
    EXPECT_EQ(uiConfigDialog(0), 1);
    // The message names 20 hosts, so this case relies on UI_MAX_HOSTS being 20.
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"The host list is full (20 hosts), not added."}));
    EXPECT_EQ(get("Hosts", "H19"), "host119");
    // The refused name appears nowhere in the saved file.
    EXPECT_EQ(ini().find("127.0.0.1"), std::string::npos);
}

// Ticking MCS Sampling starts it; unticking stops it, which writes the
// sample file into the working directory.
TEST_F(ConfigDialogTest, SamplingFollowsItsBox)
{
    load("[Hosts]\nH00=alpha\n");
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The sample file is written into the working directory, so the test moves into root and
    // returns to the saved directory at the end.
    ASSERT_EQ(chdir(root.c_str()), 0);
    auto sampling = [](int on) {
        return Step{UI_DLG_CONFIG, [on](PDlgForm& f) {
                        // The box shows the opposite of the value about to be set: unticked on the
                        // first run, ticked on the second.
                        EXPECT_EQ(ctl(f, UI_CFG_SAMPLING).value, 1 - on);
                        ctl(f, UI_CFG_SAMPLING).value = on;
                        return PID_OK;
                    }};
    };
    play({sampling(1)});
    EXPECT_EQ(uiConfigDialog(0), 1);
    EXPECT_TRUE(mcsSampleIsOn());
    play({sampling(0)});
    EXPECT_EQ(uiConfigDialog(0), 1);
    EXPECT_FALSE(mcsSampleIsOn());
    struct stat st {};
    // Stopping the sampling wrote mcs_scan.dat into root.
    EXPECT_EQ(stat((root + "/mcs_scan.dat").c_str(), &st), 0);
    ASSERT_EQ(chdir(cwd), 0);
}

// The menu's Korvex Configuration command is live and opens the dialog.
TEST_F(ConfigDialogTest, MenuCommandOpensTheDialog)
{
    config("[Options]\nSplash=0\nPort=" + std::to_string(kvxtest::freeLocalPort()) + "\n[Hosts]\nH00=alpha\n");
    ASSERT_EQ(uiStartup(""), 0);
    drain();
    // Every dialog shown from now on is cancelled, so opening the dialog changes nothing.
    headlessSetDialogPolicy([](PDlgForm&) { return (int32_t)PID_CANCEL; });
    size_t before = headlessDialogs().size();
    // Every entry below the top level that carries the configuration command must not be greyed.
    for (const PMenuItem& m : headlessMenu())
        if (m.id == UIC_CONFIG && m.depth > 0) {
            EXPECT_EQ(m.flags & PMF_GRAYED, 0u);
        }
    platSend(uiFrame(), PM_COMMAND, UIC_CONFIG, 0);
    // The command opened exactly one dialog, and it is the Configuration dialog.
    ASSERT_EQ(headlessDialogs().size(), before + 1);
    EXPECT_EQ(headlessDialogs().back().id, UI_DLG_CONFIG);
    EXPECT_EQ(headlessDialogs().back().title, "Configuration");
}

} // namespace
