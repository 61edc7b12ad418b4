// End to end with the host simulator (tools/zendra-sim) as a real process:
// a telnet session whose transaction calls back, and a call-back that asks
// for a session without host login.
#include "msr_helpers.h"

#include "mcs/mcshelp.h"
#include "mcs/mcskbd.h"
#include "term/unix.h"
#include "ui/keyboard.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>

extern char** environ;

using namespace msrtest;

namespace {

// The simulator process with its standard output on a pipe.
class Sim {
public:
    ~Sim() { stop(); }

    bool start(const std::vector<std::string>& extra)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        std::vector<std::string> args = {"python3", "-u", kvxtest::sourcePath("tools/zendra-sim/zendra_sim.py")};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawnp(&pid_, "python3", &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        out_ = fds[0];
        fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
        return rc == 0;
    }

    // Collects output while pumping the workstation until a line starting
    // with prefix has come (bounded); that line, or "" on time-out.
    std::string waitLine(const std::string& prefix, int rounds = 3000)
    {
        for (int i = 0; i < rounds; ++i) {
            drain();
            size_t at = 0;
            while (at < text_.size()) {
                size_t nl = text_.find('\n', at);
                if (nl == std::string::npos)
                    break;
                std::string line = text_.substr(at, nl - at);
                if (line.rfind(prefix, 0) == 0) {
                    text_.erase(0, nl + 1);
                    return line;
                }
                at = nl + 1;
            }
            platPump(10);
        }
        return "";
    }
    const std::string& output() const { return text_; }

    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_ >= 0)
            close(out_);
        out_ = -1;
    }

private:
    void drain()
    {
        char buf[512];
        ssize_t n;
        while (out_ >= 0 && (n = read(out_, buf, sizeof buf)) > 0)
            text_.append(buf, (size_t)n);
    }

    pid_t pid_ = -1;
    int out_ = -1;
    std::string text_;
};

std::string screenText(int slot)
{
    CuScreen* scr = cuScreenAt(slot);
    std::string s;
    if (!scr)
        return s;
    for (int r = 0; r < scr->Rows; ++r) {
        for (int c = 0; c < scr->Cols; ++c)
            s += (char)(scr->chars[r * scr->bufCols + c] & 0xFF);
        s += '\n';
    }
    return s;
}

class E2eSim : public MsrTest {
protected:
    void SetUp() override
    {
        MsrTest::SetUp();
        // The real forms engine decides these requests; with the recorded
        // one nothing waits for input.
        msrSetFormsOps(nullptr);
        unixSetListenPort(port);
        scripts = dir + "/scripts";
        ASSERT_EQ(system(("mkdir -p " + scripts).c_str()), 0);
    }
    void TearDown() override
    {
        sim.stop();
        MsrTest::TearDown();
    }
    void script(const std::string& name, const std::string& text)
    {
        std::ofstream(scripts + "/" + name + ".zs") << text;
    }
    uint16_t startSim(const std::vector<std::string>& extra, bool listens = true)
    {
        std::vector<std::string> args = {"--library", library.empty() ? kvxtest::sourcePath("tools/zendra-sim/examples/library") : library,
                                          "--scripts", scripts, "--trace", dir + "/sim.trace"};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_TRUE(sim.start(args));
        if (!listens)
            return 0;
        std::string line = sim.waitLine("listening on ");
        EXPECT_FALSE(line.empty()) << "the simulator did not start: " << sim.output();
        return line.empty() ? 0 : (uint16_t)std::stoi(line.substr(13));
    }

    // A telnet session logged into a simulator that runs the transaction
    // right after the login (and, with once, ends after it): the slot, or -1.
    int loginToSim(const std::string& transaction, bool once = true)
    {
        std::vector<std::string> args = {"--port", "0", "--auto", transaction};
        if (once)
            args.push_back("--once");
        uint16_t hostPort = startSim(args);
        if (hostPort == 0)
            return -1;
        cfgSetString("Hosts", "H00", "127.0.0.1");
        cfgSetString("Hosts", "TelnetPort00", std::to_string(hostPort).c_str());
        return ChConnect("127.0.0.1", "user", KVX_DESC_TELNET, -1);
    }

    Sim sim;
    std::string scripts;
    std::string library;    // empty: the examples' library
};

TEST_F(E2eSim, TelnetTransactionCallsBackServesFormatAndPseudoModeThenEnds)
{
    script("e2e", "form dFmsgo fmt=CUST text=\"JOHN SMITH\" count=1\n"
                  "expect dFmsgo fmt=CUST text^=\"JOHN SMITH\"\n"
                  "fmtreq CUST\n"
                  "pseudo \"Order list follows\\r\\n  1  widgets\\r\\n\"\n"
                  "end\n");
    int slot = loginToSim("e2e");
    ASSERT_EQ(slot, 0);

    // The call-back binds to this session: MCS channel and forms state.
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->mcs != nullptr; })) << sim.output();
    EXPECT_NE(sessAt(0)->term, nullptr);
    EXPECT_TRUE(sessIsOpen(0));
    EXPECT_FALSE(sessIsOpen(1)) << "no second session for a tagged call-back";

    std::string result = sim.waitLine("transaction e2e:");
    EXPECT_EQ(result, "transaction e2e: ok") << sim.output();
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->mcs == nullptr; }));
    // 203 returned the session to UNIX mode; the host output of pseudo mode
    // is on the screen and the session with its host connection stays.
    EXPECT_TRUE(sessIsOpen(0));
    EXPECT_TRUE(sessAt(0)->flags & CHF_CHARMODE);
    EXPECT_EQ(sessAt(0)->term, nullptr);
    std::string screen = screenText(0);
    EXPECT_NE(screen.find("Order list follows"), std::string::npos) << screen;
    EXPECT_NE(screen.find("1  widgets"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("EOF%"), std::string::npos) << "the mark is not shown";
}

TEST_F(E2eSim, CallBackWithoutSessionOpensHostlessSessionClosedAtEnd)
{
    script("hello", "form dFmsgo fmt=CUST text=\"HELLO\" count=1\n"
                    "expect dFmsgo fmt=CUST\n"
                    "end\n");
    startSim({"--callback", "127.0.0.1:" + std::to_string(port), "--script", scripts + "/hello.zs", "--tag",
              "0000", "--once"},
             false);
    ASSERT_TRUE(pumpUntil([] { return sessIsOpen(0) && sessAt(0)->mcs != nullptr; })) << sim.output();
    ChSession* s = sessAt(0);
    EXPECT_TRUE(s->hostIO == nullptr || korvexSocket(s->hostIO) < 0) << "no host login";
    EXPECT_STRNE(s->hostName, "");
    std::string result = sim.waitLine("transaction ");
    EXPECT_NE(result.find(": ok"), std::string::npos) << result << sim.output();
    EXPECT_TRUE(pumpUntil([] { return !sessIsOpen(0); })) << "the host-less session's window closes at 203";
}

// Files sent to the workstation and fetched back with 87 and 88: the
// simulator compares what comes back with its own file, and the file in
// the transfer folder is the host's, byte for byte (text as CR LF lines).
TEST_F(E2eSim, HostDrivenTransfersCrossBothWaysByteForByte)
{
    const std::string folder = dir + "/xfer/";
    ASSERT_EQ(cfgSetString("Options", "TransferFolder", folder.c_str()), 0);
    std::string binary;
    uint32_t seed = 12345;
    for (int i = 0; i < 300 * 1024 + 11; ++i) {
        seed = seed * 1103515245u + 12345u;
        binary += (char)(seed >> 16);
    }
    std::string text, textCrLf;
    for (int i = 0; i < 300; ++i) {
        std::string line = "line " + std::to_string(i) + std::string((size_t)(i % 97), 'x') + " end";
        text += line + "\n";
        textCrLf += line + "\r\n";
    }
    std::ofstream(dir + "/big.bin", std::ios::binary) << binary;
    std::ofstream(dir + "/notes.txt", std::ios::binary) << text;
    script("files", "putfile name=\"DBIG     BIN\" file=" + dir + "/big.bin piece=4000\n"
                    "getfile name=\"DBIG     BIN\" file=" + dir + "/big.bin max=3000\n"
                    "putfile name=\" NOTES   TXT\" file=" + dir + "/notes.txt mode=N piece=50\n"
                    "getfile name=\" NOTES   TXT\" file=" + dir + "/notes.txt mode=N max=30\n"
                    "end\n");
    startSim({"--callback", "127.0.0.1:" + std::to_string(port), "--script", scripts + "/files.zs", "--tag",
              "0000", "--once"},
             false);
    std::string result = sim.waitLine("transaction ", 30000);
    EXPECT_NE(result.find(": ok"), std::string::npos) << result << sim.output();
    std::ifstream bin(folder + "BIG.BIN", std::ios::binary), txt(folder + "NOTES.TXT", std::ios::binary);
    std::string gotBin((std::istreambuf_iterator<char>(bin)), {}), gotTxt((std::istreambuf_iterator<char>(txt)), {});
    EXPECT_EQ(gotBin.size(), binary.size());
    EXPECT_TRUE(gotBin == binary);
    EXPECT_TRUE(gotTxt == textCrLf) << gotTxt.substr(0, 200);
}

// Files through the UTS stream itself: the simulator shows the control
// page with ESC o, paints the file into it and leaves it; the workstation
// writes the host's output blocks into its file (answering "ACK0" and at
// the end "ACK1") and answers each prompt with the next block of records.
// The simulator decodes what comes back and compares it with its own file;
// the files the workstation wrote are the host's, byte for byte.
TEST_F(E2eSim, OperatorTransfersThroughThePageCrossBothWaysByteForByte)
{
    const std::string folder = dir + "/xfer/";
    ASSERT_EQ(cfgSetString("Options", "TransferFolder", folder.c_str()), 0);
    std::string binary;
    uint32_t seed = 4242;
    for (int i = 0; i < 300 * 1024 + 13; ++i) {
        seed = seed * 1103515245u + 12345u;
        binary += (char)(seed >> 16);
    }
    // Text the compressed encoding carries unchanged: runs of blanks and of
    // letters, words, empty lines, and past the first lines (which decide
    // that the file is text) bytes above 0x7F in hex runs.
    std::string text;
    for (int i = 0; text.size() < 200 * 1024; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int k = (int)((seed >> 16) % 6);
        text += k == 0   ? ""
                : k == 1 ? std::string((seed >> 8) % 130, ' ') + "indented"
                : k == 2 ? "row " + std::to_string(i) + std::string((seed >> 4) % 7, '=')
                : k == 3 ? "words, and {braces} | bars ~ 100%"
                : k == 4 && text.size() > 2000 ? "Gr\xfc\xdfe aus K\xf6ln \xe9t\xe9 \xcd\xcd\xcd\xcd\xcd \xff\xff\xff\xff|\x83\x83\x83\x83\x83|\x97\x97\x97\x97|"
                         : std::string(150, '-');
        text += "\n";
    }
    std::ofstream(dir + "/page.bin", std::ios::binary) << binary;
    std::ofstream(dir + "/page.txt", std::ios::binary) << text;
    script("page", "utsput name=\" PAGE    BIN\" file=" + dir + "/page.bin block=6000\n"
                   "utsget name=\" PAGE    BIN\" file=" + dir + "/page.bin block=8000 host=\"page.bin\"\n"
                   "utsput name=\" PAGE    TXT\" file=" + dir + "/page.txt block=3000\n"
                   "utsget name=\" PAGE    TXT\" file=" + dir + "/page.txt block=2000 prompt=3A\n"
                   "end\n");
    startSim({"--callback", "127.0.0.1:" + std::to_string(port), "--script", scripts + "/page.zs", "--tag",
              "0000", "--once"},
             false);
    std::string result = sim.waitLine("transaction ", 60000);
    EXPECT_NE(result.find(": ok"), std::string::npos) << result << sim.output();
    std::ifstream bin(folder + "PAGE.BIN", std::ios::binary), txt(folder + "PAGE.TXT", std::ios::binary);
    std::string gotBin((std::istreambuf_iterator<char>(bin)), {}), gotTxt((std::istreambuf_iterator<char>(txt)), {});
    EXPECT_EQ(gotBin.size(), binary.size());
    EXPECT_TRUE(gotBin == binary);
    EXPECT_EQ(gotTxt.size(), text.size());
    EXPECT_TRUE(gotTxt == text) << gotTxt.substr(0, 200);
}

// A binary file moves byte for byte on both paths and in both directions
// under every national character map the workstation's language can pick:
// the maps are for text, and they are many-to-one.
TEST_F(E2eSim, BinaryFilesCrossUnchangedUnderEveryNationalMap)
{
    const std::string folder = dir + "/xfer/";
    ASSERT_EQ(cfgSetString("Options", "TransferFolder", folder.c_str()), 0);
    // Every byte value, at every position of a 6-bit group and of a record.
    std::string binary;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 256; ++i)
            binary += (char)(round == 0 ? i : round == 1 ? 255 - i : (i * 97 + 31) & 0xFF);
    std::ofstream(dir + "/all.bin", std::ios::binary) << binary;
    // One locale for each built-in map (language numbers 0 to 12).
    const char* locales[] = {"en_US.UTF-8", "en_GB.UTF-8", "fr_CA.UTF-8", "da_DK.UTF-8", "fi_FI.UTF-8",
                             "fr_FR.UTF-8", "de_DE.UTF-8", "it_IT.UTF-8", "nb_NO.UTF-8", "pt_PT.UTF-8",
                             "es_ES.UTF-8", "sv_SE.UTF-8", "de_CH.UTF-8"};
    const std::string savedLcAll = getenv("LC_ALL") ? getenv("LC_ALL") : "";
    int language = 0;
    for (const char* locale : locales) {
        SCOPED_TRACE(locale);
        setenv("LC_ALL", locale, 1);
        // The locale picks the map when the configuration names no language.
        cfgSetString("Lang", "Language", nullptr);
        cfgSetString("Lang", "Maps", nullptr);
        ASSERT_EQ(kbLoadLangMaps(), 0);
        ASSERT_EQ(kbLanguageCode(), language++);
        std::remove((folder + "PAGE.BIN").c_str());
        std::remove((folder + "HOST.BIN").c_str());
        script("all", "utsput name=\" PAGE    BIN\" file=" + dir + "/all.bin block=700\n"
                      "utsget name=\" PAGE    BIN\" file=" + dir + "/all.bin block=500\n"
                      "putfile name=\" HOST    BIN\" file=" + dir + "/all.bin piece=100\n"
                      "getfile name=\" HOST    BIN\" file=" + dir + "/all.bin max=100\n"
                      "end\n");
        startSim({"--callback", "127.0.0.1:" + std::to_string(port), "--script", scripts + "/all.zs", "--tag",
                  "0000", "--once"},
                 false);
        std::string result = sim.waitLine("transaction ", 30000);
        EXPECT_NE(result.find(": ok"), std::string::npos) << result << sim.output();
        for (const char* name : {"PAGE.BIN", "HOST.BIN"}) {
            std::ifstream f(folder + name, std::ios::binary);
            const std::string got((std::istreambuf_iterator<char>(f)), {});
            EXPECT_TRUE(got == binary) << name << ": " << got.size() << " bytes";
        }
        sim.stop();
        ASSERT_TRUE(pumpUntil([] { return !sessIsOpen(0); }));
    }
    if (savedLcAll.empty())
        unsetenv("LC_ALL");
    else
        setenv("LC_ALL", savedLcAll.c_str(), 1);
    cfgSetString("Lang", "Language", nullptr);
    cfgSetString("Lang", "Maps", nullptr);
    kbLoadLangMaps();
}

// A transaction of forms: the host's format painted, the operator's typing
// read back field by field, UTS output painted as sent, a function key
// ending input; the simulator checks every reply.
TEST_F(E2eSim, FormsArePaintedReadBackAndUtsOutputShown)
{
    script("forms", "form dFmsgo fmt=CUST text=\"JOHN SMITH\" count=1\n"
                    "expect dFmsgo fmt=CUST\n"
                    "form dFmsgi fmt=CUST text=\"JOHN SMITH\" cb.wait=60 count=1\n"
                    "expect dFmsgi fmt=CUST text^=\"ACME  \" ma.status=\" \"\n"
                    "send dFutsout t=\"\" t=\"\\ee\\eMUTS PAINTED LINE\"\n"
                    "expect dFutsout\n"
                    "form dFmsgi fmt=CUST text=\"JOHN SMITH\" cb.wait=60 count=1\n"
                    "expect dFmsgi ma.status=3 cb.status=3\n"
                    "end\n");
    ASSERT_EQ(loginToSim("forms"), 0) << sim.output();
    auto waiting = [] { return sessAt(0)->mcs && (sessAt(0)->flags & CHF_WAITINPUT) && sessAt(0)->func == 22; };

    ASSERT_TRUE(pumpUntil(waiting)) << sim.output();
    std::string screen = screenText(0);
    EXPECT_NE(screen.find("Name  (JOHN SMITH"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Code  ("), std::string::npos) << screen;
    sessSelect(0);
    for (char c : std::string("ACME"))
        sessKeyTyped((uint8_t)c);
    sessKeyTyped(MCS_KEY_TRANSMIT);

    ASSERT_TRUE(pumpUntil([&] { return waiting() && screenText(0).find("UTS PAINTED LINE") != std::string::npos; }))
        << screenText(0) << sim.output();
    EXPECT_EQ(screenText(0).find("Name  ("), std::string::npos) << "the UTS erase cleared the form";
    sessSelect(0);
    sessKeyTyped(0x3D00);   // F3

    std::string result = sim.waitLine("transaction forms:");
    EXPECT_EQ(result, "transaction forms: ok") << sim.output();
}

// The host going away in the middle of input leaves a session that works
// in character mode: the next line typed reaches the host's shell.
TEST_F(E2eSim, ChannelClosedDuringInputLeavesTheSessionInCharacterMode)
{
    script("drop", "form dFmsgo fmt=CUST text=\"JOHN SMITH\" count=1\n"
                   "expect dFmsgo fmt=CUST\n"
                   "form dFmsgi fmt=CUST text=\"JOHN SMITH\" cb.wait=60 count=1\n"
                   "sleep 0.3\n"
                   "close\n");
    ASSERT_EQ(loginToSim("drop", false), 0) << sim.output();
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->mcs && (sessAt(0)->flags & CHF_WAITINPUT); })) << sim.output();
    sessSelect(0);
    sessKeyTyped('A');
    EXPECT_EQ(sim.waitLine("transaction drop:"), "transaction drop: ok") << sim.output();
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->mcs == nullptr; }));
    EXPECT_TRUE(sessIsOpen(0));
    EXPECT_TRUE(sessAt(0)->flags & CHF_CHARMODE);
    EXPECT_EQ(sessAt(0)->term, nullptr);

    sessSelect(0);
    for (char c : std::string("echo still-here\r"))
        sessKeyTyped((uint8_t)c);
    EXPECT_TRUE(pumpUntil([] {
        const std::string screen = screenText(0);
        return screen.find("still-here") != screen.rfind("still-here");
    })) << screenText(0);
}

// Two sessions in a transaction at once, each with its own host: the form
// each shows and the reply each sends stay its own.
TEST_F(E2eSim, TwoSessionsInTransactionsKeepTheirFormsAndReplies)
{
    Sim second;
    script("one", "form dFmsgo fmt=CUST text=\"FIRST\" count=1\n"
                  "expect dFmsgo fmt=CUST\n"
                  "form dFmsgi fmt=CUST text=\"FIRST\" cb.wait=60 count=1\n"
                  "expect dFmsgi text^=\"ONES \"\n"
                  "end\n");
    script("two", "form dFmsgo fmt=CUST text=\"SECOND\" count=1\n"
                  "expect dFmsgo fmt=CUST\n"
                  "form dFmsgi fmt=CUST text=\"SECOND\" cb.wait=60 count=1\n"
                  "expect dFmsgi text^=\"TWOO  \"\n"
                  "end\n");
    uint16_t portOne = startSim({"--port", "0", "--auto", "one", "--once"});
    ASSERT_NE(portOne, 0);
    ASSERT_TRUE(second.start({"--library", kvxtest::sourcePath("tools/zendra-sim/examples/library"), "--scripts",
                              scripts, "--port", "0", "--auto", "two", "--once"}));
    std::string line = second.waitLine("listening on ");
    ASSERT_FALSE(line.empty()) << second.output();
    const uint16_t portTwo = (uint16_t)std::stoi(line.substr(13));
    cfgSetString("Hosts", "H00", "127.0.0.1");
    cfgSetString("Hosts", "TelnetPort00", std::to_string(portOne).c_str());
    cfgSetString("Hosts", "H01", "localhost");
    cfgSetString("Hosts", "TelnetPort01", std::to_string(portTwo).c_str());
    ASSERT_EQ(ChConnect("127.0.0.1", "user", KVX_DESC_TELNET, -1), 0);
    ASSERT_EQ(ChConnect("localhost", "user", KVX_DESC_TELNET, -1), 1);
    auto waiting = [](int slot) {
        ChSession* s = sessAt(slot);
        return s && s->mcs && (s->flags & CHF_WAITINPUT) && s->func == 22;
    };
    ASSERT_TRUE(pumpUntil([&] { return waiting(0) && waiting(1); })) << sim.output() << second.output();
    EXPECT_NE(screenText(0).find("Name  (FIRST"), std::string::npos) << screenText(0);
    EXPECT_NE(screenText(1).find("Name  (SECOND"), std::string::npos) << screenText(1);

    // Each session takes its keys; the second transmits first. Transmission
    // takes the cell under the cursor too: the old fourth letter comes back.
    sessSelect(1);
    for (char c : std::string("TWO"))
        sessKeyTyped((uint8_t)c);
    sessSelect(0);
    for (char c : std::string("ONE"))
        sessKeyTyped((uint8_t)c);
    sessSelect(1);
    sessKeyTyped(MCS_KEY_TRANSMIT);
    sessSelect(0);
    sessKeyTyped(MCS_KEY_TRANSMIT);
    EXPECT_EQ(second.waitLine("transaction two:"), "transaction two: ok") << second.output();
    EXPECT_EQ(sim.waitLine("transaction one:"), "transaction one: ok") << sim.output();
}

// Input the operator never ends is answered "T" at the request's deadline,
// and the transaction goes on.
TEST_F(E2eSim, InputLeftAloneIsAnsweredTimeOutAtItsDeadline)
{
    script("slow", "form dFmsgo fmt=CUST text=\"JOHN SMITH\" count=1\n"
                   "expect dFmsgo fmt=CUST\n"
                   "form dFmsgi fmt=CUST text=\"JOHN SMITH\" cb.wait=5 count=1\n"
                   "expect dFmsgi text^=T\n"
                   "end\n");
    ASSERT_EQ(loginToSim("slow"), 0) << sim.output();
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->mcs && (sessAt(0)->flags & CHF_WAITINPUT); })) << sim.output();
    sessSelect(0);
    sessKeyTyped('Q');      // typing alone ends nothing
    headlessAdvanceClock(6000);
    EXPECT_EQ(sim.waitLine("transaction slow:"), "transaction slow: ok") << sim.output();
}

// The field's help key asks the simulator for the help text the format
// names; the line picked in the help window goes into the field and is
// read back to the host.
TEST_F(E2eSim, FieldHelpFromTheHostPicksTheFieldsValue)
{
    library = dir + "/library";
    ASSERT_EQ(system(("mkdir -p " + library).c_str()), 0);
    std::ofstream(library + "/help.fmt") << "format HLPF\n"
                                             "  cursor 1 8\n"
                                             "  row \"Fruit (\" field alnum 10 \")\"\n"
                                             "  help keys=0,0,1\n"
                                             "  fieldhelp 1 8 FRUITH\n"
                                             "end\n";
    std::ofstream(library + "/FRUITH.hlp") << "!Pick a fruit\nApples\nBananas\nCherries\n";
    script("help", "form dFmsgo fmt=HLPF text=\"\" count=1\n"
                   "expect dFmsgo fmt=HLPF\n"
                   "form dFmsgi fmt=HLPF text=\"\" cb.wait=60 count=1\n"
                   "expect dFmsgi fmt=HLPF text^=\"Bananas\" ma.status=\" \"\n"
                   "end\n");
    ASSERT_EQ(loginToSim("help"), 0) << sim.output();
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->mcs && (sessAt(0)->flags & CHF_WAITINPUT) && sessAt(0)->func == 22; }))
        << sim.output();

    sessSelect(0);
    sessKeyTyped(MCSK_F1);
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->term && mcsHelpUp(*sessAt(0)->term); })) << sim.output();
    std::string screen = screenText(0);
    EXPECT_NE(screen.find("Pick a fruit"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Cherries"), std::string::npos) << screen;
    sessSelect(0);
    sessKeyTyped(MCSK_DOWN);
    sessKeyTyped(MCSK_RETURN);
    ASSERT_TRUE(pumpUntil([] { return !mcsHelpUp(*sessAt(0)->term); }));
    EXPECT_NE(screenText(0).find("Fruit (Bananas___)"), std::string::npos) << screenText(0);
    sessSelect(0);
    sessKeyTyped(MCSK_END);
    sessKeyTyped(MCS_KEY_TRANSMIT);
    EXPECT_EQ(sim.waitLine("transaction help:"), "transaction help: ok") << sim.output();
}

} // namespace

namespace {

// With the platform's controls the simulator's ask and list become dialogs
// of the called-back session; the answers given in them are what the
// simulator checks in its replies.
TEST_F(E2eSim, AskAndListDialogsAnswerTheSimulator)
{
    struct WinControls {
        WinControls() { uiOptionsMut().winControls = true; }
        ~WinControls() { uiOptionsMut().winControls = false; }
    } on;
    script("dialogs", "send dFask t=\"ACME\" t=\"Customer name?\"\n"
                      "expect dFask ma.status=\" \" text@72:12=\"BRANNOCK LTD\"\n"
                      "send dFaskyn t=\"N\" t=\"Delete it?\"\n"
                      "expect dFaskyn ma.status=\"<\" text@72:1=\"N\"\n"
                      "list title=\"Fruit\" cols=8 rows=\"LINES=2|APPLES|PEARS|PLUMS\"\n"
                      "expect dFlist ma.status=\" \" text^=\"PEARS\"\n"
                      "end\n");
    startSim({"--callback", "127.0.0.1:" + std::to_string(port), "--script", scripts + "/dialogs.zs", "--tag",
              "0000", "--once"},
             false);
    auto open = [](int id) {
        return pumpUntil([id] {
            std::vector<HeadlessModeless> d = headlessModeless();
            return d.size() == 1 && d[0].id == id;
        });
    };
    ASSERT_TRUE(open(121)) << sim.output();
    PWnd ask = headlessModeless()[0].wnd;
    headlessDlgType(ask, 1049, "BRANNOCK LTD");
    headlessDlgCommand(ask, PID_OK);
    ASSERT_TRUE(pumpUntil([ask] { return !platIsWindow(ask); }));
    ASSERT_TRUE(open(121)) << sim.output();
    EXPECT_EQ(headlessModeless()[0].focus, PID_CANCEL) << "a default N puts the focus on Cancel";
    headlessDlgCommand(headlessModeless()[0].wnd, PID_CANCEL);
    ASSERT_TRUE(open(122)) << sim.output();
    const HeadlessModeless list = headlessModeless()[0];
    ASSERT_EQ(list.controls[0].items.size(), 3u) << "LINES=2 is an option, not a line";
    EXPECT_EQ(list.controls[0].lines, 2);
    platListSelect(list.wnd, 1051, 1);
    headlessDlgCommand(list.wnd, PID_OK);
    std::string result = sim.waitLine("transaction ");
    EXPECT_NE(result.find(": ok"), std::string::npos) << result << sim.output();
}

} // namespace
