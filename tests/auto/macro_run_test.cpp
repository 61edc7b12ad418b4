// Macros and scripts run against sessions whose host is a loopback peer:
// what the host receives, the boxes shown, and that a running macro or
// script never holds the message loop and can always be stopped.
#include "auto_fixture.h"

#include "auto/pml.h"
#include "plat/headless/headless.h"

#include <sys/stat.h>

namespace {

using autotest::AutoTest;

// ---- macros ----

TEST_F(AutoTest, EnterEscapeSendsTheLettersThenThirteen)
{
    auto host = openSession(0);
    macSetText(MAC_SLOT_BUTTON1, "ls -l\\n");
    ASSERT_EQ(macroRun(MAC_SLOT_BUTTON1), 0);
    std::string got;
    ASSERT_TRUE(hostGets(host, "\r", &got)) << got;
    EXPECT_EQ(got, "ls -l\r");
    ASSERT_TRUE(pumpUntil([] { return !macroRunning(); }));
}

TEST_F(AutoTest, FunctionKeyCodeEscapeRunsThatKeysMacro)
{
    auto host = openSession(0);
    macSetText(MAC_SLOT_BUTTON1, "a\\x3b00");
    macSetText(MAC_SLOT_F1, "pwd\\n");
    ASSERT_EQ(macroRun(MAC_SLOT_BUTTON1), 0);
    std::string got;
    ASSERT_TRUE(hostGets(host, "\r", &got)) << got;
    EXPECT_EQ(got, "apwd\r");
}

// A function key in the middle of a macro, or of a script's keys, runs its
// macro where it stands: its keys (or its script) between those before the
// key and those after it.
TEST_F(AutoTest, FunctionKeyInsideAMacroRunsItsMacroWhereItStands)
{
    auto host = openSession(0);
    macSetText(MAC_SLOT_F1, "pwd\\n");
    macSetText(MAC_SLOT_F1 + 1, "@f2.pml");
    script("f2.pml", "SENDKEY(1 'S')\nSENDKEY(1 '\\x3b00')\n");
    script("outer.pml", "SENDKEY(1 '<\\x3c00>')\nSENDKEY(1 '.')\n");
    macSetText(MAC_SLOT_BUTTON1, "a\\x3b00x\\x3c00y");
    ASSERT_EQ(macroRun(MAC_SLOT_BUTTON1), 0);
    std::string got;
    ASSERT_TRUE(hostGets(host, "y", &got)) << got;
    ASSERT_TRUE(pumpUntil([] { return !macroRunning(); }));
    EXPECT_EQ(got + received(host), "apwd\rxSpwd\ry");

    macSetText(MAC_SLOT_BUTTON1 + 1, "@outer.pml");
    ASSERT_EQ(macroRun(MAC_SLOT_BUTTON1 + 1), 0);
    got.clear();
    ASSERT_TRUE(hostGets(host, ".", &got)) << got;
    ASSERT_TRUE(pumpUntil([] { return !macroRunning(); }));
    EXPECT_EQ(got + received(host), "<Spwd\r>.");
    EXPECT_TRUE(boxTexts().empty());
}

// A macro that types its own key nests only so deep; the key past that
// is dropped and the keys after it still come.
TEST_F(AutoTest, MacroTypingItsOwnKeyNestsOnlySoDeep)
{
    auto host = openSession(0);
    macSetText(MAC_SLOT_F1 + 2, "r\\x3d00");
    macSetText(MAC_SLOT_BUTTON1, "\\x3d00!");
    ASSERT_EQ(macroRun(MAC_SLOT_BUTTON1), 0);
    std::string got;
    ASSERT_TRUE(hostGets(host, "!", &got)) << got;
    ASSERT_TRUE(pumpUntil([] { return !macroRunning(); }));
    EXPECT_EQ(got, std::string(MAC_NEST_MAX, 'r') + "!");
}

// A key code with no macro bound goes to the session as it is.
TEST_F(AutoTest, UnboundFunctionKeyIsTypedNotRun)
{
    EXPECT_EQ(macroKey(0x3B00), 0);
    macSetText(MAC_SLOT_CTRL_F1 + 11, "x");
    EXPECT_EQ(macroSlotOfKey(0x8A00), MAC_SLOT_CTRL_F1 + 11);
    EXPECT_EQ(macroSlotOfKey(0x4400), MAC_SLOT_F1 + 9);
    EXPECT_EQ(macroSlotOfKey(0x8500), MAC_SLOT_F1 + 10);
    EXPECT_EQ(macroSlotOfKey('a'), -1);
}

TEST_F(AutoTest, SecondMacroKeyDuringARunDoesNothing)
{
    auto host = openSession(0);
    script("wait.pml", "rc = WAITMSG(1 'never' 60)\n");
    macSetText(MAC_SLOT_BUTTON1, "@wait.pml");
    macSetText(MAC_SLOT_F1 + 1, "F2-macro");
    ASSERT_EQ(macroRun(MAC_SLOT_BUTTON1), 0);
    ASSERT_TRUE(macroRunning());
    // F2 as the user presses it: the key is taken by its macro, which finds
    // the first still running.
    sessKeyTyped(0x3C00);
    EXPECT_EQ(macroRun(MAC_SLOT_F1 + 1), MAC_BUSY);
    for (int i = 0; i < 30; ++i) platPump(5);
    EXPECT_TRUE(macroRunning());
    EXPECT_EQ(received(host), "");

    macroStop();
    ASSERT_TRUE(pumpUntil([] { return !macroRunning(); }));
    EXPECT_EQ(cuScreenAt(0)->waitState, 0) << "the stopped wait is cancelled";
    // Once the first has ended the key works.
    sessKeyTyped(0x3C00);
    std::string got;
    EXPECT_TRUE(hostGets(host, "F2-macro", &got)) << got;
}

TEST_F(AutoTest, TooltipIsTheButtonsMacroText)
{
    std::ofstream(dir + "/korvex.ini") << "[Macros]\nButton01=ls -l\\n\nButton03=@login.pml 'abc' 42\nKey13=ctrl\n";
    EXPECT_EQ(macLoad(), 3);
    ASSERT_NE(macroText(MAC_SLOT_BUTTON1), nullptr);
    EXPECT_STREQ(macroText(MAC_SLOT_BUTTON1), "ls -l\\n");
    EXPECT_STREQ(macroText(MAC_SLOT_BUTTON1 + 2), "@login.pml 'abc' 42");
    EXPECT_EQ(macroText(MAC_SLOT_BUTTON1 + 1), nullptr);
    EXPECT_STREQ(macroText(MAC_SLOT_CTRL_F1), "ctrl");
    char name[16];
    EXPECT_STREQ(macroSlotName(MAC_SLOT_CTRL_F1, name, sizeof name), "Ctrl+F01");
    EXPECT_STREQ(macroSlotName(MAC_SLOT_BUTTON1 + 4, name, sizeof name), "Button05");

    // Saving writes the defined slots and removes the empty ones.
    macSetText(MAC_SLOT_BUTTON1 + 2, "");
    macSetText(MAC_SLOT_F1 + 11, "twelve");
    ASSERT_EQ(macSave(), 0);
    char v[64];
    EXPECT_EQ(cfgGetString("Macros", "Button03", "(none)", v, sizeof v), 6);
    EXPECT_EQ(cfgGetString("Macros", "Key12", "", v, sizeof v), 6);
    EXPECT_STREQ(v, "twelve");
}

// ---- scripts ----

TEST_F(AutoTest, ScriptSeesParm1AsStringAndParm2AsNumber)
{
    auto host = openSession(0);
    script("demo.pml", "SENDKEY(1 Parm1)\nIF Parm2 ok\nBR end\n:ok\nSENDKEY(1 '|')\nSENDKEY(1 Parm2)\n:end\n");
    macSetText(MAC_SLOT_BUTTON1, "@demo.pml 'abc' 42");
    ASSERT_EQ(macroRun(MAC_SLOT_BUTTON1), 0);
    std::string got;
    ASSERT_TRUE(hostGets(host, "abc|", &got)) << got;
    ASSERT_TRUE(pumpUntil([] { return !macroRunning(); }));
    // A number is no key string.
    // The error names the file and the line.
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"demo.pml: Line[6]:Invalid SENDKEY key string"});
    EXPECT_EQ(headlessBoxes()[0].caption, "Script error");
}

TEST_F(AutoTest, MalformedParametersAndMissingFilesAreReported)
{
    macSetText(MAC_SLOT_BUTTON1, "@demo.pml abc");
    EXPECT_EQ(macroRun(MAC_SLOT_BUTTON1), -1);
    macSetText(MAC_SLOT_BUTTON1, "@demo.pml 'ok' 12x");
    EXPECT_EQ(macroRun(MAC_SLOT_BUTTON1), -1);
    macSetText(MAC_SLOT_BUTTON1, "@no-such-file.pml");
    EXPECT_EQ(macroRun(MAC_SLOT_BUTTON1), -1);
    // Found beside korvex.ini, but a folder cannot be read.
    ASSERT_EQ(mkdir((dir + "/folder.pml").c_str(), 0700), 0);
    macSetText(MAC_SLOT_BUTTON1, "@folder.pml");
    EXPECT_EQ(macroRun(MAC_SLOT_BUTTON1), -1);
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"demo.pml: Parameter[1]:Syxtax error in macro parameter specification",
                                                    "demo.pml: Parameter[2]:Syxtax error in macro parameter specification",
                                                    "Error reading macro file [no-such-file.pml]",
                                                    "Error [21] reading macro file [folder.pml]."}));
    EXPECT_FALSE(macroRunning());
}

// Macro files are read as playback files are: a FIFO or a device named
// there is refused at once, never waited on or read without end, and so is
// a file past the size a script may have.
TEST_F(AutoTest, MacroFilesThatAreNoPlainFilesOrTooLargeAreRefusedAtOnce)
{
    ASSERT_EQ(mkfifo((dir + "/fifo.pml").c_str(), 0600), 0);
    macSetText(MAC_SLOT_BUTTON1, "@fifo.pml");
    EXPECT_EQ(macroRun(MAC_SLOT_BUTTON1), -1);
    macSetText(MAC_SLOT_BUTTON1, "@/dev/zero");
    EXPECT_EQ(macroRun(MAC_SLOT_BUTTON1), -1);
    {
        std::ofstream big(dir + "/big.pml", std::ios::binary);
        big << std::string((size_t)PML_SOURCE_MAX + 1, ';');
    }
    macSetText(MAC_SLOT_BUTTON1, "@big.pml");
    EXPECT_EQ(macroRun(MAC_SLOT_BUTTON1), -1);
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{"Error [22] reading macro file [fifo.pml].",
                                                    "Error [22] reading macro file [/dev/zero].",
                                                    "Error [27] reading macro file [big.pml]."}));
    EXPECT_FALSE(macroRunning());
    // A script of the largest size still runs.
    auto host = openSession(0);
    {
        std::ofstream ok(dir + "/ok.pml", std::ios::binary);
        const std::string line = "SENDKEY(1 'ok')\n";
        ok << line << std::string((size_t)PML_SOURCE_MAX - line.size(), ';');
    }
    macSetText(MAC_SLOT_BUTTON1, "@ok.pml");
    ASSERT_EQ(macroRun(MAC_SLOT_BUTTON1), 0);
    std::string got;
    EXPECT_TRUE(hostGets(host, "ok", &got)) << got;
}

TEST_F(AutoTest, UndefinedLabelAbortsTheCompile)
{
    auto host = openSession(0);
    script("bad.pml", "SENDKEY(1 'x')\nBR nowhere\n");
    macSetText(MAC_SLOT_BUTTON1, "@bad.pml");
    EXPECT_EQ(macroRun(MAC_SLOT_BUTTON1), -1);
    EXPECT_EQ(boxTexts(),
              (std::vector<std::string>{"bad.pml: Line[2]:Error label[nowhere], LabTab index[0] has not been defined.",
                                        "bad.pml: Compile aborted."}));
    for (int i = 0; i < 10; ++i) platPump(5);
    EXPECT_EQ(received(host), "") << "nothing of a refused script runs";
    EXPECT_FALSE(macroRunning());
}

// The headless clock moves the five seconds on: the wait ends with -3
// at five seconds, not before.
TEST_F(AutoTest, WaitMsgTimesOutAfterFiveSecondsWithMinusThree)
{
    const std::string trace = dir + "/trace.log";
    ASSERT_EQ(logOpen(trace.c_str(), 0), 0);
    auto host = openSession(0);
    script("wait.pml", "rc = WAITMSG(1 'never' 5)\nTEST rc end\nSENDKEY(1 'after')\n:end\n");
    macSetText(MAC_SLOT_BUTTON1, "@wait.pml");
    ASSERT_EQ(macroRun(MAC_SLOT_BUTTON1), 0);
    for (int i = 0; i < 10; ++i) platPump(5);
    ASSERT_EQ(cuScreenAt(0)->waitState, 8);
    headlessAdvanceClock(4800);
    for (int i = 0; i < 10; ++i) platPump(5);
    EXPECT_TRUE(macroRunning()) << "timed out early";
    headlessAdvanceClock(300);
    std::string got;
    ASSERT_TRUE(hostGets(host, "after", &got)) << got;
    ASSERT_TRUE(pumpUntil([] { return !macroRunning(); }));
    EXPECT_EQ(cuScreenAt(0)->waitState, 0);
    logClose();
    const std::vector<uint8_t> bytes = kvxtest::readFile(trace);
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("pmlrts: WAITMSG result -3"), std::string::npos);
}

TEST_F(AutoTest, WaitMsgEndsWithZeroWhenTheTextArrives)
{
    auto host = openSession(0);
    script("wait.pml", "rc = WAITMSG(1 'ready>' 30)\nIF rc end\nSENDKEY(1 'seen')\n:end\n");
    macSetText(MAC_SLOT_BUTTON1, "@wait.pml");
    ASSERT_EQ(macroRun(MAC_SLOT_BUTTON1), 0);
    for (int i = 0; i < 10; ++i) platPump(5);
    const std::string out = "login ok, ready> ";
    ASSERT_EQ(send(host.peer, out.data(), out.size(), 0), (ssize_t)out.size());
    std::string got;
    ASSERT_TRUE(hostGets(host, "seen", &got)) << got;
}

// The text cut between two reads of the host's output is still found.
TEST_F(AutoTest, WaitMsgFindsATextSplitBetweenTwoReads)
{
    auto host = openSession(0);
    script("wait.pml", "rc = WAITMSG(1 'ready>' 30)\nIF rc end\nSENDKEY(1 'seen')\n:end\n");
    macSetText(MAC_SLOT_BUTTON1, "@wait.pml");
    ASSERT_EQ(macroRun(MAC_SLOT_BUTTON1), 0);
    for (int i = 0; i < 10; ++i) platPump(5);
    for (const std::string part : {"login ok, rea", "dy> "}) {
        ASSERT_EQ(send(host.peer, part.data(), part.size(), 0), (ssize_t)part.size());
        // Each part is read and shown before the next is sent.
        for (int i = 0; i < 20; ++i) platPump(5);
    }
    std::string got;
    ASSERT_TRUE(hostGets(host, "seen", &got)) << got;
}

// Loops that never end: with keys, with a bare branch, through IF, TEST,
// CALL and the string statement. Each lets other work go on while it runs
// and ends soon after "Stop Record/Play".
class EndlessLoop : public AutoTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EndlessLoop, RunsBesideOtherWorkAndStops)
{
    auto host = openSession(0);
    script("loop.pml", GetParam());
    macSetText(MAC_SLOT_BUTTON1, "@loop.pml");
    ASSERT_EQ(macroRun(MAC_SLOT_BUTTON1), 0);
    // Other windows' messages and timers are served meanwhile.
    int ticks = 0;
    static int* counter = nullptr;
    counter = &ticks;
    PWnd other = platCreateWindow(PWndCreate{PWndKind::Popup, 0, "other", {0, 0, 0, 0}, 0,
                                             [](PWnd, uint32_t msg, PWParam, PLParam) -> PResult {
                                                 if (msg == PM_TIMER) ++*counter;
                                                 return 0;
                                             }});
    platSetTimer(other, 1, 1);
    ASSERT_TRUE(pumpUntil([&] { return ticks >= 3; })) << "the loop held the message loop";
    EXPECT_TRUE(macroRunning());
    macroStop();
    ASSERT_TRUE(pumpUntil([] { return !macroRunning(); }));
    for (int i = 0; i < 5; ++i) platPump(5);
    received(host);
    for (int i = 0; i < 20; ++i) platPump(5);
    EXPECT_EQ(received(host), "") << "keys went on after the stop";
    platDestroyWindow(other);
}

INSTANTIATE_TEST_SUITE_P(Pml, EndlessLoop,
                         ::testing::Values(":l\nSENDKEY(1 'a')\nBR l\n", ":l\nBR l\n", ":l\nIF 1 l\n",
                                           ":l\nTEST 0 l\n", ":l\nCALL 0\nCALL 1\nBR l\n",
                                           ":l\n'abc' 1000 1000\nBR l\n"));

// A loop that types: keys keep arriving until the stop.
TEST_F(AutoTest, TypingLoopTypesUntilStopped)
{
    auto host = openSession(0);
    script("loop.pml", ":l\nSENDKEY(0 'a')\nBR l\n");
    macSetText(MAC_SLOT_BUTTON1, "@loop.pml");
    ASSERT_EQ(macroRun(MAC_SLOT_BUTTON1), 0);
    std::string got;
    ASSERT_TRUE(hostGets(host, "aaaaa", &got)) << got;
    macroStop();
    ASSERT_TRUE(pumpUntil([] { return !macroRunning(); }));
}

// GETFOCUSSESS gives the focus session's number; OPENSESS a refusal's
// negative result, and -1 without asking once every slot is taken.
TEST_F(AutoTest, FocusAndOpenResults)
{
    const std::string trace = dir + "/trace.log";
    ASSERT_EQ(logOpen(trace.c_str(), 0), 0);
    for (int slot = 0; slot < CH_MAX_SESSIONS; ++slot) openSession(slot);
    cuSetFocusScreen(cuScreenAt(2));
    script("open.pml", "f = GETFOCUSSESS()\nrc = OPENSESS('127.0.0.1')\n");
    macSetText(MAC_SLOT_BUTTON1, "@open.pml");
    ASSERT_EQ(macroRun(MAC_SLOT_BUTTON1), 0);
    ASSERT_TRUE(pumpUntil([] { return !macroRunning(); }));
    sessClose(7);
    script("open.pml", "rc = OPENSESS('no-such-host.invalid')\n");
    ASSERT_EQ(macroRun(MAC_SLOT_BUTTON1), 0);
    ASSERT_TRUE(pumpUntil([] { return !macroRunning(); }));
    EXPECT_EQ(boxTexts().size(), 1u) << "the refusal shows its box";
    logClose();
    const std::vector<uint8_t> bytes = kvxtest::readFile(trace);
    const std::string log(bytes.begin(), bytes.end());
    EXPECT_NE(log.find("pmlrts: GETFOCUSSESS result 3"), std::string::npos);
    const size_t full = log.find("pmlrts: OPENSESS result -1");
    ASSERT_NE(full, std::string::npos);
    EXPECT_NE(log.find("pmlrts: OPENSESS result -2", full), std::string::npos);
}

// A session closed under a wait ends it with -2; keys for a closed session
// are a script error naming the line.
TEST_F(AutoTest, SessionClosedUnderAWaitEndsIt)
{
    const std::string trace = dir + "/trace.log";
    ASSERT_EQ(logOpen(trace.c_str(), 0), 0);
    openSession(0);
    script("wait.pml", "rc = WAITMSG(1 'never' 60)\nSENDKEY(1 'x')\n");
    macSetText(MAC_SLOT_BUTTON1, "@wait.pml");
    ASSERT_EQ(macroRun(MAC_SLOT_BUTTON1), 0);
    for (int i = 0; i < 10; ++i) platPump(5);
    sessClose(0);
    ASSERT_TRUE(pumpUntil([] { return !macroRunning(); }));
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"wait.pml: Line[2]:SendKey:Invalid session number"});
    logClose();
    const std::vector<uint8_t> bytes = kvxtest::readFile(trace);
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("pmlrts: WAITMSG result -2"), std::string::npos);
}

}  // namespace
