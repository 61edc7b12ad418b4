// A script against a real host: inetutils telnetd with a shell. The script
// opens the session itself, waits for the prompt, runs a command and waits
// for its output.
#include "auto_fixture.h"

#include "net/com.h"
#include "support/servers.h"

namespace {

class ScriptTelnet : public autotest::AutoTest {
protected:
    // Starts the communication layer from the fixture's config after the base setup. TearDown
    // shuts it down after the base teardown.
    void SetUp() override
    {
        autotest::AutoTest::SetUp();
        ASSERT_EQ(comStartUp(cfgFile()), 0);
    }
    void TearDown() override
    {
        autotest::AutoTest::TearDown();
        comShutDown();
    }

    // Joins each screen row, using Cols as the row stride, with a newline after it. There is no
    // text when the slot has no screen.
    static std::string screenText(int slot)
    {
        const CuScreen* s = cuScreenAt(slot);
        std::string t;
        if (!s) return t;
        for (int r = 0; r < s->Rows; ++r) {
            for (int c = 0; c < s->Cols; ++c) t += (char)s->chars[r * s->Cols + c];
            t += '\n';
        }
        return t;
    }
};

TEST_F(ScriptTelnet, LogsInRunsACommandAndWaitsForItsOutput)
{
    kvxtest::TestServer server;
    ASSERT_TRUE(kvxtest::startTelnetServer(server)) << server.error;
    // Host entry 00 points at the loopback server's port with the Telnet protocol. uiLoadHosts
    // reads these values in.
    cfgSetString("Hosts", "H00", "127.0.0.1");
    cfgSetString("Hosts", "TelnetPort00", std::to_string(server.port).c_str());
    cfgSetString("Hosts", "Protocol00", "Telnet");
    cfgSetString("Hosts", "DefaultUserID", kvxtest::TEST_USER);
    uiLoadHosts();
    const std::string trace = dir + "/trace.log";
    // The trace log records each WAITMSG result for the checks at the end.
    ASSERT_EQ(logOpen(trace.c_str(), 0), 0);

    // The echo of the command carries "$((40+2))", not its output "42".
    script("session.pml",
           "; log in, run a command, wait for its output\r\n"
           "sess = OPENSESS('127.0.0.1')\r\n"
           "rc = WAITMSG(sess '# ' 20)\r\n"
           "TEST rc prompt\r\n"
           "BR fail\r\n"
           ":prompt\r\n"
           "SENDKEY(sess 'echo script:$((40+2))\\n')\r\n"
           "rc = WAITMSG(sess 'script:42' 20)\r\n"
           "TEST rc done\r\n"
           ":fail\r\n"
           "SENDKEY(sess 'echo failed\\n')\r\n"
           ":done\r\n"
           "SENDKEY(sess 'echo end-of-script\\n')\r\n");
    // The '@' text makes the button run the script file.
    macSetText(MAC_SLOT_BUTTON1, "@session.pml");
    ASSERT_EQ(macroRun(MAC_SLOT_BUTTON1), 0);
    ASSERT_TRUE(pumpUntil([] { return !macroRunning(); }, 60000)) << screenText(0);
    EXPECT_TRUE(headlessBoxes().empty()) << headlessBoxes()[0].text;
    ASSERT_TRUE(sessIsOpen(0));
    // The leading newline matches output at the start of a line, not the echoed command, where
    // "echo " comes before the text.
    ASSERT_TRUE(pumpUntil([] { return screenText(0).find("\nend-of-script") != std::string::npos; }))
        << screenText(0);
    const std::string screen = screenText(0);
    EXPECT_NE(screen.find("\nscript:42"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\nfailed"), std::string::npos) << screen;
    logClose();
    const std::vector<uint8_t> bytes = kvxtest::readFile(trace);
    const std::string log(bytes.begin(), bytes.end());
    // Two "result 0" entries: both the prompt wait and the output wait succeeded.
    size_t at = log.find("pmlrts: WAITMSG result 0");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(log.find("pmlrts: WAITMSG result 0", at + 1), std::string::npos);
}

}  // namespace
