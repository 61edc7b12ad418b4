// What the workstation accepts from the network: call-backs only from the
// hosts they belong to, callers that never greet stall nothing, and a host
// starts a workstation program only with the user's or the configuration's
// consent. A second loopback address (127.0.0.2) plays another machine.
#include "msr_helpers.h"

#include "term/unixsess.h"

#include <filesystem>
#include <sys/stat.h>

using namespace msrtest;

namespace {

std::string screenText(int slot)
{
    const CuScreen* s = cuScreenAt(slot);
    std::string t;
    for (int r = 0; s && r < s->Rows; ++r) {
        for (int c = 0; c < s->Cols; ++c)
            t += (char)s->chars[r * s->Cols + c];
        t += '\n';
    }
    return t;
}

// Reads what the host end of a HostIO connection received, for up to ms.
std::string hostReceived(int peer, int ms)
{
    std::string got;
    for (int i = 0; i < ms / 10; ++i) {
        char buf[256];
        ssize_t n = recv(peer, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            got.append(buf, (size_t)n);
        else
            platPump(10);
    }
    return got;
}

// ---- a new session ("0000") ----

struct NewSessionCase {
    const char* name;
    std::vector<const char*> hostList;
    const char* callbackFrom;
    const char* from;
    bool accepted;
};
class MsrNewSessionFrom : public MsrTest, public ::testing::WithParamInterface<NewSessionCase> {};

TEST_P(MsrNewSessionFrom, OnlyConfiguredHostsOpenOne)
{
    const NewSessionCase& c = GetParam();
    setHostList(c.hostList);
    ASSERT_EQ(cfgSetString("Options", "CallbackFrom", c.callbackFrom), 0);
    HostPeer& h = newHost(c.from);
    std::string ack = callBack(h, "0000");
    if (c.accepted) {
        EXPECT_EQ(ack, "0001");
        EXPECT_TRUE(sessIsOpen(0));
    } else {
        EXPECT_EQ(ack, "0000");
        EXPECT_TRUE(h.waitClosed());
        EXPECT_FALSE(sessIsOpen(0));
    }
    EXPECT_TRUE(headlessBoxes().empty()) << "nothing is shown for a refused caller";
}

INSTANTIATE_TEST_SUITE_P(
    Callers, MsrNewSessionFrom,
    ::testing::Values(NewSessionCase{"ListedAddress", {"127.0.0.1"}, "", nullptr, true},
                      NewSessionCase{"ListedByName", {"localhost"}, "", nullptr, true},
                      NewSessionCase{"Stranger", {"127.0.0.1"}, "", "127.0.0.2", false},
                      NewSessionCase{"NoHostList", {}, "", nullptr, false},
                      NewSessionCase{"StrangerInCallbackFromNetwork", {"127.0.0.1"}, "10.0.0.0/8, 127.0.0.0/30",
                                     "127.0.0.2", true},
                      NewSessionCase{"StrangerOutsideCallbackFrom", {"127.0.0.1"}, "127.0.0.1, 127.0.0.4/30",
                                     "127.0.0.2", false}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- a session's own tag ----

struct TagCase {
    const char* name;
    bool hostConnection;    // the session is logged into 127.0.0.1 (else host-less, opened from there)
    const char* callbackFrom;
    const char* from;
    bool accepted;
};
class MsrSessionTagFrom : public MsrTest, public ::testing::WithParamInterface<TagCase> {};

TEST_P(MsrSessionTagFrom, OnlyTheSessionsHostTakesItsChannel)
{
    const TagCase& c = GetParam();
    HostPeer& own = newHost();
    ASSERT_EQ(callBack(own, "0000"), "0001");
    if (c.hostConnection) {
        attachHostIO(0);
        sessAt(0)->mcsPeer = 0;   // only the host connection counts now
    }
    ASSERT_EQ(cfgSetString("Options", "CallbackFrom", c.callbackFrom), 0);
    HostPeer& caller = newHost(c.from);
    std::string ack = callBack(caller, "0001");
    Bytes reply;
    if (c.accepted) {
        EXPECT_EQ(ack, "0001");
        EXPECT_TRUE(own.waitClosed()) << "the new channel replaces the old one";
        caller.sendFrame(Req(dFmcsEnd).bytes());
        ASSERT_TRUE(caller.next(&reply));
    } else {
        EXPECT_EQ(ack, "0000");
        EXPECT_TRUE(caller.waitClosed());
        // The session's own channel is untouched and still served.
        EXPECT_FALSE(own.closed());
        own.sendFrame(Req(dFmcsEnd).bytes());
        ASSERT_TRUE(own.next(&reply));
    }
    EXPECT_EQ(funcOf(reply), dFmcsEnd);
    EXPECT_TRUE(headlessBoxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Callers, MsrSessionTagFrom,
    ::testing::Values(TagCase{"HostItself", true, "", nullptr, true},
                      TagCase{"OtherAddress", true, "", "127.0.0.2", false},
                      TagCase{"OtherAddressInCallbackFrom", true, "127.0.0.2", "127.0.0.2", true},
                      TagCase{"HostlessFromItsCaller", false, "", nullptr, true},
                      TagCase{"HostlessFromAnotherAddress", false, "", "127.0.0.2", false}),
    [](const auto& i) { return std::string(i.param.name); });

// ---- callers that do not greet ----

TEST_F(MsrTest, SilentCallersStallNoSessionAndAreDroppedAtTheLimit)
{
    HostPeer& first = newHost();
    ASSERT_EQ(callBack(first, "0000"), "0001");
    // A second session in character mode, logged into its host.
    ASSERT_EQ(sessOpen(1, "local", "", 0), 1);
    int host = attachHostIO(1);
    pumpRounds(5);

    // One caller says nothing, one sends 3 bytes of its greeting.
    HostPeer& silent = newHost();
    HostPeer& partial = newHost();
    partial.sendRaw("ZTC", 3);
    ASSERT_TRUE(pumpUntil([] { return comGreetingsWaiting() == 2; }));

    // Meanwhile the session shows host output and answers a cursor report.
    const char out[] = "\x1b[H\x1b[2JSTILL SERVED\x1b[6n";
    ASSERT_EQ(send(host, out, sizeof out - 1, 0), (ssize_t)(sizeof out - 1));
    std::string answer = hostReceived(host, 500);
    EXPECT_NE(screenText(1).find("STILL SERVED"), std::string::npos) << screenText(1);
    EXPECT_NE(answer.find("\x1b[1;13R"), std::string::npos) << answer;

    // A greeting sent in two pieces is still taken.
    HostPeer& split = newHost();
    split.sendRaw("ZTC0", 4);
    pumpRounds(10);
    split.sendRaw("000", 3);
    EXPECT_EQ(split.nextText(), "0003");
    EXPECT_TRUE(sessIsOpen(2));

    // At the limit the two are dropped, quietly.
    headlessAdvanceClock(COM_GREETING_TIMEOUT_MS);
    EXPECT_TRUE(silent.waitClosed());
    EXPECT_TRUE(partial.waitClosed());
    EXPECT_EQ(comGreetingsWaiting(), 0);
    EXPECT_TRUE(headlessBoxes().empty());
    EXPECT_FALSE(first.closed());
}

// ---- hosts that are not Zendra hosts ----

struct ZendraCase {
    const char* name;
    const char* setting;    // ZendraHost00: "ON", "OFF" or "" (not set)
    bool userPresent;
    int32_t answer;         // the button pressed when asked (0: not asked)
    bool opened;            // the "$OPEN" reply came
    const char* stored;     // ZendraHost00 afterwards
};
class MsrZendraHost : public MsrTest, public ::testing::WithParamInterface<ZendraCase> {};

TEST_P(MsrZendraHost, OnlyAZendraHostLearnsWhereToCallBack)
{
    const ZendraCase& c = GetParam();
    ASSERT_EQ(cfgSetString("Hosts", "H00", "127.0.0.1"), 0);
    if (c.setting[0])
        ASSERT_EQ(cfgSetString("Hosts", "ZendraHost00", c.setting), 0);
    headlessSetUserPresent(c.userPresent);
    std::vector<std::string> asked;
    headlessSetDialogPolicy([&](PDlgForm& form) {
        for (int i = 0; i < form.count; ++i)
            if (form.controls[i].kind == PCtlKind::Label)
                asked.push_back(form.controls[i].label);
        return c.answer;
    });
    ASSERT_EQ(sessOpen(1, "127.0.0.1", "", 0), 1);
    int host = attachHostIO(1);
    pumpRounds(5);
    // Session 2's answer: the address and listening port, or zeros.
    const std::string address = ";2;127;0;0;1;" + std::to_string(uxListenPort()) + ";2;";
    const std::string none = ";2;0;0;0;0;0;2;";
    auto deviceAttributes = [&] {
        EXPECT_EQ(send(host, "\x1b[c", 3, 0), 3);
        return hostReceived(host, 300);
    };

    // Before "$OPEN": the address only for a host that is one already.
    const bool known = std::string(c.setting) == "ON" || (!c.setting[0] && !c.userPresent);
    std::string da = deviceAttributes();
    EXPECT_NE(da.find(known ? address : none), std::string::npos) << da;

    EXPECT_EQ(send(host, "\x1b$OPEN", 6, 0), 6);
    std::string open = hostReceived(host, 300);
    EXPECT_EQ(open.find("\x1b$ACK") != std::string::npos, c.opened) << open;
    if (c.answer) {
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0], "127.0.0.1 asks to open forms on this workstation");
    } else {
        EXPECT_TRUE(asked.empty());
    }

    // Afterwards the device attributes say what "$OPEN" did, and a second
    // "$OPEN" asks nothing more.
    da = deviceAttributes();
    EXPECT_NE(da.find(c.opened ? address : none), std::string::npos) << da;
    EXPECT_EQ(send(host, "\x1b$OPEN", 6, 0), 6);
    EXPECT_EQ(hostReceived(host, 300).find("\x1b$ACK") != std::string::npos, c.opened);
    EXPECT_LE(asked.size(), 1u);

    char stored[8];
    cfgGetString("Hosts", "ZendraHost00", "", stored, sizeof stored);
    EXPECT_STREQ(stored, c.stored);

    // The session's call-back is taken only from a Zendra host.
    HostPeer& h = newHost();
    EXPECT_EQ(callBack(h, "0002"), c.opened ? "0002" : "0000");
    headlessSetUserPresent(false);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, MsrZendraHost,
    ::testing::Values(ZendraCase{"On", "ON", true, 0, true, "ON"},
                      ZendraCase{"Off", "OFF", true, 0, false, "OFF"},
                      ZendraCase{"OffHeadless", "OFF", false, 0, false, "OFF"},
                      ZendraCase{"NotSetHeadless", "", false, 0, true, ""},
                      ZendraCase{"NotSetAllowedOnce", "", true, PID_OK, true, ""},
                      ZendraCase{"NotSetAlways", "", true, 10, true, "ON"},
                      ZendraCase{"NotSetNever", "", true, 11, false, "OFF"},
                      ZendraCase{"NotSetDialogClosed", "", true, PID_CANCEL, false, ""}),
    [](const auto& i) { return std::string(i.param.name); });

// The host's key is found for a name longer than the session's short name
// and for a name typed with a port; the question names the host whole.
TEST_F(MsrTest, ZendraHostKeyOfALongNameOrOneWithAPort)
{
    const std::string name = "zendra-host-with-a-long-name.test";
    ASSERT_EQ(cfgSetString("Hosts", "H00", name.c_str()), 0);
    ASSERT_EQ(cfgSetString("Hosts", "ZendraHost00", "OFF"), 0);
    ASSERT_EQ(cfgSetString("Hosts", "H01", "other-host-with-a-long-name.test"), 0);
    headlessSetUserPresent(true);
    std::vector<std::string> asked;
    headlessSetDialogPolicy([&](PDlgForm& form) {
        for (int i = 0; i < form.count; ++i)
            if (form.controls[i].kind == PCtlKind::Label)
                asked.push_back(form.controls[i].label);
        return (int32_t)PID_OK;
    });
    ASSERT_EQ(sessOpen(1, name.c_str(), "", 0), 1);
    ASSERT_EQ(sessOpen(2, "other-host-with-a-long-name.test:2323", "", 0), 2);
    const int off = attachHostIO(1);
    const int unset = attachHostIO(2);
    pumpRounds(5);
    EXPECT_EQ(send(off, "\x1b$OPEN", 6, 0), 6);
    EXPECT_EQ(hostReceived(off, 300).find("\x1b$ACK"), std::string::npos) << "the host set OFF got its reply";
    EXPECT_TRUE(asked.empty()) << asked[0];
    EXPECT_EQ(send(unset, "\x1b$OPEN", 6, 0), 6);
    EXPECT_NE(hostReceived(unset, 300).find("\x1b$ACK"), std::string::npos) << "Allow once";
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "other-host-with-a-long-name.test asks to open forms on this workstation");
    headlessSetUserPresent(false);
}

// A "0000" call-back from a host set OFF opens no session.
TEST_F(MsrTest, NewSessionFromAHostThatIsNotAZendraHostIsRefused)
{
    ASSERT_EQ(cfgSetString("Hosts", "H00", "127.0.0.1"), 0);
    ASSERT_EQ(cfgSetString("Hosts", "ZendraHost00", "OFF"), 0);
    HostPeer& h = newHost();
    EXPECT_EQ(callBack(h, "0000"), "0000");
    EXPECT_TRUE(h.waitClosed());
    EXPECT_FALSE(sessIsOpen(0));
}

// ---- workstation programs (dFwinapp) ----

struct WinAppCase {
    const char* name;
    const char* hostPrograms;
    bool userPresent;
    int32_t answer;         // the user's answer when asked
    std::string command;    // %s: the scratch folder
    int32_t started;
    bool asked;
    const char* created;    // a file the program makes, or null
};
class MsrWinApp : public MsrTest, public ::testing::WithParamInterface<WinAppCase> {};

TEST_P(MsrWinApp, StartsOnlyWithConsent)
{
    const WinAppCase& c = GetParam();
    // Short, as the host's command line is taken to 80 bytes.
    char tmpl[] = "/tmp/kvxappXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string work = tmpl;
    ASSERT_EQ(cfgSetString("Options", "HostPrograms", c.hostPrograms), 0);
    headlessSetUserPresent(c.userPresent);
    headlessSetBoxPolicy([&](const HeadlessBox&) { return c.answer; });

    HostPeer& h = newHost();
    ASSERT_EQ(callBack(h, "0000"), "0001");
    std::string cmd = c.command;
    for (size_t at; (at = cmd.find("%s")) != std::string::npos;)
        cmd.replace(at, 2, work);
    cmd.push_back('\0');
    h.sendFrame(Req(dFwinapp, 0, 55, 9).str(cmd).bytes());
    Bytes reply;
    ASSERT_TRUE(h.next(&reply));
    ZenBufHeader hd{};
    ASSERT_TRUE(bufHeader(reply, &hd));
    EXPECT_EQ(hd.func, dFwinapp);
    EXPECT_EQ(hd.P, 55);
    EXPECT_EQ(hd.Prm, 1);
    EXPECT_EQ(bufGetInt(reply, 1), c.started);

    ASSERT_EQ(headlessBoxes().size(), c.asked ? 1u : 0u);
    if (c.asked) {
        const HeadlessBox& b = headlessBoxes()[0];
        EXPECT_EQ(b.flags & 0x0F, PMB_YESNO);
        EXPECT_NE(b.text.find(cmd.c_str()), std::string::npos) << b.text << " names the whole command line";
        EXPECT_NE(b.text.find("127.0.0.1"), std::string::npos) << b.text << " names the host";
    }
    if (c.created) {
        EXPECT_TRUE(pumpUntil([&] { return std::filesystem::exists(work + "/" + c.created); })) << c.created;
    }
    pumpRounds(20);   // a program started by mistake has had time to run
    // A shell would have made "B"; split at blanks, the line makes "A$(touch" and "B)".
    EXPECT_FALSE(std::filesystem::exists(work + "/B")) << "the line reached a shell";
    if (!c.created) {
        std::error_code ec;
        EXPECT_TRUE(std::filesystem::is_empty(work, ec)) << "nothing was started";
    }
    std::filesystem::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, MsrWinApp,
    ::testing::Values(
        WinAppCase{"RefusedInTheBox", "", true, PID_NO, "touch %s/A", 0, true, nullptr},
        WinAppCase{"AgreedInTheBox", "", true, PID_YES, "touch %s/A", 1, true, "A"},
        WinAppCase{"Listed", "xterm, touch", true, PID_NO, "touch %s/A", 1, false, "A"},
        WinAppCase{"HeadlessNotListed", "", false, PID_YES, "touch %s/A", 0, false, nullptr},
        WinAppCase{"HeadlessListed", "touch", false, PID_YES, "touch %s/A", 1, false, "A"},
        WinAppCase{"ListedNameIsNotAnyPath", "touch", false, PID_YES, "%s/touch %s/A", 0, false, nullptr},
        WinAppCase{"ListedByFullPath", "/usr/bin/touch", false, PID_YES, "/usr/bin/touch %s/A", 1, false, "A"},
        WinAppCase{"NeverThroughAShell", "touch", false, PID_YES, "touch %s/A$(touch %s/B)", 1, false, "A$(touch"},
        WinAppCase{"ListedButMissing", "kvx-no-such-program", false, PID_YES, "kvx-no-such-program --flag", 0,
                   false, nullptr}),
    [](const auto& i) { return std::string(i.param.name); });

} // namespace
