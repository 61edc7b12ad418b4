// The MCS server over real loopback connections: the call-back handshake,
// the dispatch of requests, the waiting functions and their deadline, the
// pseudo-mode exchange with the end-of-output mark, and a request that
// cannot be unpacked.
#include "msr_helpers.h"

#include "mcs/mcsfmt.h"
#include "common/log.h"
#include "print/prnt.h"
#include "plat/headless/headless.h"
#include "support/servers.h"

using namespace msrtest;

namespace {

// Keeps everything the session passes to the host output hook, in a function-local string that
// lasts for the whole test run. The pseudo-mode tests clear it before they install
// recordHostOutput, so they see only their own output.
std::string& hostShown()
{
    static std::string s;
    return s;
}
// Host output hook that appends exactly n bytes to hostShown() and returns 0. It adds no separator
// or terminator, so the collected text can be compared byte for byte with what the host wrote
// before the end-of-output mark.
int recordHostOutput(const uint8_t* b, int n)
{
    hostShown().append((const char*)b, (size_t)n);
    return 0;
}

// Call-back tag "0000" asks for a new session. The workstation answers "0001", which is session
// slot 0 shown as number 1, opens the session without a host window, and reports its screen size
// as rows then columns, three digits each. For example, 24 rows and 200 columns give "024166",
// because the column count is capped at 166 before formatting.
TEST_F(MsrTest, NewSessionTagOpensHostlessSessionAndAcksItsSize)
{
    HostPeer& h = newHost();
    std::string size;
    ASSERT_EQ(callBack(h, "0000", &size), "0001");
    ASSERT_TRUE(sessIsOpen(0));
    ChSession* s = sessAt(0);
    ASSERT_NE(s->mcs, nullptr);
    ASSERT_NE(s->term, nullptr);
    char expect[24];
    // Builds the expected size text from the first screen, with the same cap on columns that the
    // reply uses.
    std::snprintf(expect, sizeof expect, "%03d%03d", cuScreenAt(0)->Rows, std::min(cuScreenAt(0)->Cols, 166));
    EXPECT_EQ(size, expect);
    EXPECT_EQ(s->flags & CHF_MODE, CHF_IDLE);
    EXPECT_EQ(s->func, dFidle);
    EXPECT_EQ(s->prevFunc, -1);
    EXPECT_EQ(s->areas->overflowCap, MCS_OVERFLOW_SIZE);
    // Slot 0 is reported to the terminal as session number 1.
    EXPECT_EQ(s->term->sessNo, 1);
}

struct BadTag {
    const char* name;
    const char* tag;
};
// Each bad tag runs against a workstation that already has one session, so a rejected tag can be
// checked for leaving that session alone.
class MsrBadTag : public MsrTest, public ::testing::WithParamInterface<BadTag> {};

TEST_P(MsrBadTag, IsAnsweredZeroesAndClosed)
{
    HostPeer& first = newHost();
    ASSERT_EQ(callBack(first, "0000"), "0001");  // session 1 exists, 3 does not
    HostPeer& h = newHost();
    // A tag that names no usable session gets "0000" back, and then the connection is closed.
    EXPECT_EQ(callBack(h, GetParam().tag), "0000");
    EXPECT_TRUE(h.waitClosed());
    // Slot 2 stands for the "0003" tag; no session may appear there.
    EXPECT_FALSE(sessIsOpen(2));
    EXPECT_NE(sessAt(0)->mcs, nullptr);  // the other session's channel is untouched
}
INSTANTIATE_TEST_SUITE_P(Tags, MsrBadTag,
                         ::testing::Values(BadTag{"MissingSession", "0003"}, BadTag{"NotHex", "00g1"},
                                           BadTag{"BeyondTable", "0009"}),
                         [](const auto& i) { return std::string(i.param.name); });

// A call-back that names session 1 while it already has a channel takes over that session: the
// first peer's connection closes, and the session keeps a terminal and goes back to idle.
TEST_F(MsrTest, ExistingSessionTagReplacesThePreviousChannel)
{
    HostPeer& h1 = newHost();
    ASSERT_EQ(callBack(h1, "0000"), "0001");
    McsTerminal* oldTerm = sessAt(0)->term;
    HostPeer& h2 = newHost();
    // An existing session is acknowledged with its own number, "0001", not with a new one.
    ASSERT_EQ(callBack(h2, "0001"), "0001");
    EXPECT_TRUE(h1.waitClosed());
    ChSession* s = sessAt(0);
    ASSERT_NE(s->term, nullptr);
    EXPECT_EQ(s->flags & CHF_MODE, CHF_IDLE);
    // The new channel serves requests.
    h2.sendFrame(Req(dFmcsEnd).bytes());
    Bytes reply;
    ASSERT_TRUE(h2.next(&reply));
    EXPECT_EQ(funcOf(reply), dFmcsEnd);
    (void)oldTerm;
}

// Code 230 is not dispatched. No reply is sent, the session stays idle, and forms pre-processing
// never runs.
TEST_F(MsrTest, UnlistedCodeGetsNoReplyAndChangesNothing)
{
    HostPeer& h = newHost();
    ASSERT_EQ(callBack(h, "0000"), "0001");
    ChSession* s = sessAt(0);
    // Records the flags before the unlisted request so the mode can be checked after it.
    uint16_t flags = s->flags;
    h.sendFrame(Req(230).str("NEGOTIATE").bytes());
    // Replies go out in request order: the next frame is the 203 reply.
    h.sendFrame(Req(dFmcsEnd).bytes());
    Bytes reply;
    ASSERT_TRUE(h.next(&reply));
    EXPECT_EQ(funcOf(reply), dFmcsEnd);
    EXPECT_EQ(flags & CHF_MODE, CHF_IDLE);
    // An empty pre list shows that the unlisted request never reached the forms layer.
    EXPECT_TRUE(forms().pre.empty());
}

// A request with routing values of its own.
struct Routing {
    // Values written into a request header's routing fields, at the ZENBUF_* offsets.
    int32_t P, Pri, Q, Seg;
    int16_t Sub;
};
// Takes the message by value, overwrites the routing fields of its header in place, and returns
// the copy. The caller's request is left as it was.
Bytes routed(Bytes m, const Routing& r)
{
    zenPut32(m.data() + ZENBUF_P, r.P);
    zenPut32(m.data() + ZENBUF_PRI, r.Pri);
    zenPut32(m.data() + ZENBUF_Q, r.Q);
    zenPut32(m.data() + ZENBUF_SEG, r.Seg);
    zenPut16(m.data() + ZENBUF_SUB, r.Sub);
    return m;
}
// The expected Sub is passed separately from the Routing because a reply can carry a different Sub
// from its request. For example, the in-between requests are sent with Sub 6 and answered with 0.
void expectRouting(const Bytes& reply, int func, const Routing& r, int sub)
{
    ZenBufHeader hd{};
    ASSERT_TRUE(bufHeader(reply, &hd));
    EXPECT_EQ(hd.func, func);
    EXPECT_EQ(hd.P, r.P);
    EXPECT_EQ(hd.Pri, r.Pri);
    EXPECT_EQ(hd.Q, r.Q);
    EXPECT_EQ(hd.Seg, r.Seg);
    EXPECT_EQ(hd.Sub, sub);
}

// A request that comes while another waits for its answer: one that is not
// served changes nothing, one that is answers with its own routing, and the
// waiting request's answer keeps the routing it came with.
struct BetweenCase {
    const char* name;
    Bytes request;
    int replyFunc;  // -1: no reply
};
// Each case sends one request while a forms input or a timed input is pending, then checks that
// both the in-between reply and the deferred reply keep the right header.
class MsrBetween : public MsrTest, public ::testing::WithParamInterface<BetweenCase> {};

TEST_P(MsrBetween, LeavesTheWaitingRequestsRoutingAlone)
{
    // The two routings differ in every field, so a reply that carries the wrong request's routing
    // fails at least one comparison.
    const Routing waiting{11, 12, 13, 14 * 4096, 0};
    const Routing between{21, 22, 23, 24 * 4096, 6};
    // Makes the forms stub hold function 22 waiting for operator input instead of answering it at
    // once.
    forms().waitFor = {22};
    HostPeer& h = newHost();
    ASSERT_EQ(callBack(h, "0000"), "0001");
    auto passBetween = [&] {
        // Clears the activity flag first, so that the pumpUntil below returns only once this
        // in-between request has been taken from the channel.
        sessAt(0)->flags &= (uint16_t)~CHF_ACTIVITY;
        h.sendFrame(routed(GetParam().request, between));
        // The ASSERT inside the lambda leaves only the lambda on failure, and the test then goes
        // on.
        ASSERT_TRUE(pumpUntil([] { return sessAt(0)->flags & CHF_ACTIVITY; })) << "the request was taken";
        if (GetParam().replyFunc >= 0) {
            Bytes reply;
            ASSERT_TRUE(h.next(&reply));
            // The in-between reply carries its own P, Pri, Q and Seg, but Sub 0 rather than the 6
            // it was sent with.
            expectRouting(reply, GetParam().replyFunc, between, 0);
        }
        // Otherwise the next reply is the waiting request's: no other came.
    };

    // An input request waiting for the operator, its routing unpacked.
    h.sendFrame(routed(formsRequest(22, "MENU1", "HELLO", 30, "ROUTE").bytes(), waiting));
    // Waits until the forms request is pending before the in-between request is sent, so the
    // in-between request arrives while the first one waits.
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->flags & CHF_WAITINPUT; }));
    passBetween();
    // inputCode 1 makes the forms stub report input when the operator presses transmit; the
    // transmit key then ends the wait.
    forms().inputCode = 1;
    sessSelect(0);
    sessKeyTyped(MCS_KEY_TRANSMIT);
    Bytes reply;
    ASSERT_TRUE(h.next(&reply));
    // The deferred answer keeps the routing unpacked when the forms request arrived, not the
    // routing of the request handled in between.
    expectRouting(reply, 22, waiting, waiting.Sub);

    // A timed input waiting for its deadline.
    forms().inputCode = 0;
    h.sendFrame(routed(Req(MSR_REQ_TIMEDINPUT).str(controlBlock(0)).str("AREA-C").shrt(5).bytes(), waiting));
    // Once func switches to the timed-input code, the wait has started and the in-between request
    // can be sent.
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->func == MSR_REQ_TIMEDINPUT; }));
    passBetween();
    // Moves the headless clock past the timed input's deadline so the answer goes out without any
    // input.
    headlessAdvanceClock(6000);
    ASSERT_TRUE(h.next(&reply));
    expectRouting(reply, MSR_REQ_TIMEDINPUT, waiting, 0);
}
// Six of the cases are handled without any reply; the last two are answered with their own
// function code.
INSTANTIATE_TEST_SUITE_P(
    Codes, MsrBetween,
    ::testing::Values(BetweenCase{"Ping", Req(6).bytes(), -1},
                      BetweenCase{"WsNegotiate", Req(230).str("NEGOTIATE").bytes(), -1},
                      BetweenCase{"WsKeepAlive", Req(235).bytes(), -1},
                      BetweenCase{"Unlisted", Req(150).int32(1).bytes(), -1},
                      BetweenCase{"Free", Req(dFfree).bytes(), -1},
                      BetweenCase{"WorkDir", Req(MSR_REQ_WORKDIR).str("/tmp").bytes(), -1},
                      BetweenCase{"WinApp", Req(dFwinapp).str("kvx-no-such-program").bytes(), dFwinapp},
                      BetweenCase{"UtsOutRaw", Req(dFutsoutraw).str(controlBlock(0)).str("X").bytes(), dFutsoutraw}),
    [](const auto& i) { return std::string(i.param.name); });

// A forms request that waits for input is answered with a time-out once its deadline passes. After
// that the session is idle and keeps 22 as the previous function.
TEST_F(MsrTest, WaitingMsgiAnswersTimeOutWhenTheDeadlinePasses)
{
    forms().waitFor = {22};
    HostPeer& h = newHost();
    ASSERT_EQ(callBack(h, "0000"), "0001");
    h.sendFrame(formsRequest(22, "MENU1", "HELLO", 30).bytes());
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->flags & CHF_WAITINPUT; }));
    EXPECT_EQ(sessAt(0)->func, 22);
    // A positive mcsDeadline shows that the 30 passed to formsRequest became a deadline.
    EXPECT_GT(sessAt(0)->mcsDeadline, 0);
    // Pumps the event loop several times with the clock stopped, so an early reply would already
    // be queued by then.
    pumpRounds(10);
    EXPECT_TRUE(h.queueEmpty()) << "no reply before the deadline";

    // Moves the clock past the deadline set from the request's 30.
    headlessAdvanceClock(31000);
    Bytes reply;
    ASSERT_TRUE(h.next(&reply));
    EXPECT_EQ(funcOf(reply), 22);
    std::string ma = paramString(reply, 3);
    ASSERT_GT(ma.size(), (size_t)MA_TEXT);
    // In the third parameter, the text position holds 'T' for a timed-out answer.
    EXPECT_EQ(ma[MA_TEXT], 'T');
    EXPECT_TRUE(forms().post.empty()) << "a time-out without input is not post-processed";
    EXPECT_EQ(sessAt(0)->flags & CHF_MODE, CHF_IDLE);
    EXPECT_EQ(sessAt(0)->func, dFidle);
    EXPECT_EQ(sessAt(0)->prevFunc, 22);
}

// The same waiting request, ended by transmit with input present. This time the answer is not a
// time-out, and post-processing runs once for function 22.
TEST_F(MsrTest, WaitingMsgiWithInputIsPostProcessedAndAnswered)
{
    forms().waitFor = {22};
    HostPeer& h = newHost();
    ASSERT_EQ(callBack(h, "0000"), "0001");
    h.sendFrame(formsRequest(22, "MENU1", "HELLO", 30).bytes());
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->flags & CHF_WAITINPUT; }));
    forms().inputCode = 1;
    sessSelect(0);
    sessKeyTyped(MCS_KEY_TRANSMIT);
    Bytes reply;
    ASSERT_TRUE(h.next(&reply));
    EXPECT_EQ(funcOf(reply), 22);
    EXPECT_NE(paramString(reply, 3)[MA_TEXT], 'T');
    EXPECT_EQ(forms().post, std::vector<int>{22});
}

// A timed input with no operator action is answered at its deadline. The reply holds the control
// block, the area that came with the request padded to MSR_AREAC_REPLY, and a short of 0.
TEST_F(MsrTest, TimedInputRepliesAtItsDeadlineWithAreaC)
{
    HostPeer& h = newHost();
    ASSERT_EQ(callBack(h, "0000"), "0001");
    h.sendFrame(Req(MSR_REQ_TIMEDINPUT).str(controlBlock(0)).str("AREA-C").shrt(5).bytes());
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->func == MSR_REQ_TIMEDINPUT; }));
    headlessAdvanceClock(6000);
    Bytes reply;
    ASSERT_TRUE(h.next(&reply));
    EXPECT_EQ(funcOf(reply), MSR_REQ_TIMEDINPUT);
    EXPECT_GE(bufParamLen(reply, 1), MCS_CTLBLK_MIN);
    EXPECT_EQ(bufParamLen(reply, 2), MSR_AREAC_REPLY);
    // The text that came with the request begins the reply area; the rest is padding up to
    // MSR_AREAC_REPLY.
    EXPECT_EQ(paramString(reply, 2).substr(0, 6), "AREA-C");
    EXPECT_EQ(bufGetShort(reply, 3), 0);
}

// The end request is answered with its own code and no parameters, since the first parameter's
// length comes back as -1. After that the connection closes and the session slot is freed.
TEST_F(MsrTest, McsEndClosesChannelAndHostlessWindow)
{
    HostPeer& h = newHost();
    ASSERT_EQ(callBack(h, "0000"), "0001");
    h.sendFrame(Req(dFmcsEnd).bytes());
    Bytes reply;
    ASSERT_TRUE(h.next(&reply));
    EXPECT_EQ(funcOf(reply), dFmcsEnd);
    EXPECT_EQ(bufParamLen(reply, 1), -1);
    EXPECT_TRUE(h.waitClosed());
    EXPECT_TRUE(pumpUntil([] { return !sessIsOpen(0); }));
}

// Without a printer, host print requests find none (a "#" line each),
// nothing is kept, and the channel goes on.
TEST_F(MsrTest, HostPrintRequestsFindNoPrinterAndTheChannelGoesOn)
{
    // Trace file into which the program's log is written, so the test can look for the print
    // messages.
    const std::string log = dir + "/trace.log";
    ASSERT_EQ(logOpen(log.c_str(), 0), 0);
    setenv("CUPS_SERVER", "127.0.0.1:1", 1);  // nothing listens there
    HostPeer& h = newHost();
    ASSERT_EQ(callBack(h, "0000"), "0001");
    // Print on, then print data, with no print off; the end request follows, so its reply shows
    // that both print requests were handled first.
    h.sendFrame(Req(MSR_REQ_PRINTON).bytes());
    h.sendFrame(Req(MSR_REQ_PRINTDATA).str("LINE ONE\r\n").bytes());
    h.sendFrame(Req(dFmcsEnd).bytes());
    Bytes reply;
    ASSERT_TRUE(h.next(&reply));
    EXPECT_EQ(funcOf(reply), dFmcsEnd);
    logClose();
    unsetenv("CUPS_SERVER");
    EXPECT_FALSE(cuAuxActive());
    const std::vector<uint8_t> bytes = kvxtest::readFile(log);
    const std::string trace(bytes.begin(), bytes.end());
    EXPECT_NE(trace.find("PrntStart"), std::string::npos);
    // The 10 bytes come from "LINE ONE\r\n": eight characters plus CR and LF.
    EXPECT_NE(trace.find("msr: print data of 10 bytes, no printer"), std::string::npos);
}

class MsrPrintTest : public MsrTest {
protected:
    // Each print test gets its own CUPS server. Unsetting PRINTER and choosing the RAW print mode
    // let the queue output be compared with the host's bytes exactly.
    void SetUp() override
    {
        MsrTest::SetUp();
        ASSERT_TRUE(kvxtest::startCupsServer(cups)) << cups.error;
        setenv("CUPS_SERVER", cups.address.c_str(), 1);
        unsetenv("PRINTER");
        cfgSetString("Hosts", "Print Mode", "RAW");
    }
    void TearDown() override
    {
        // The base teardown runs before CUPS_SERVER is removed, so shutting down the session still
        // sees the test server.
        MsrTest::TearDown();
        unsetenv("CUPS_SERVER");
    }
    // Waits until the given number of jobs has ended, then returns the server's output file. As
    // the timeout test shows, after the second job the file holds only that job's data.
    std::string queueAfter(int jobs)
    {
        std::string error;
        EXPECT_TRUE(kvxtest::waitCupsJobsEnded(cups, jobs, &error)) << error;
        const std::vector<uint8_t> b = kvxtest::readFile(cups.output);
        return std::string(b.begin(), b.end());
    }
    kvxtest::CupsServer cups;
};

// Print on, data and print off from the host reach the printer's queue as
// they were sent.
TEST_F(MsrPrintTest, HostPrintRequestsReachTheQueue)
{
    HostPeer& h = newHost();
    ASSERT_EQ(callBack(h, "0000"), "0001");
    h.sendFrame(Req(MSR_REQ_PRINTON).bytes());
    h.sendFrame(Req(MSR_REQ_PRINTDATA).str("LINE ONE\r\n").bytes());
    h.sendFrame(Req(MSR_REQ_PRINTDATA).str("\x1b" "E LINE TWO\f").bytes());
    h.sendFrame(Req(MSR_REQ_PRINTOFF).bytes());
    h.sendFrame(Req(dFmcsEnd).bytes());
    Bytes reply;
    ASSERT_TRUE(h.next(&reply));
    EXPECT_EQ(funcOf(reply), dFmcsEnd);
    EXPECT_FALSE(cuAuxActive());
    // Both data requests arrive in one job, byte for byte, escape and form feed included.
    EXPECT_EQ(queueAfter(1), "LINE ONE\r\n\x1b" "E LINE TWO\f");
    // No message box appears, so no print error was raised.
    EXPECT_TRUE(headlessBoxes().empty());
}

// A job the host never closes ends at the print timeout; the host's next
// data starts a new job.
TEST_F(MsrPrintTest, PrintTimeoutEndsAJobTheHostLeftOpen)
{
    // Print timeout of 10, which the loop below goes past with each 11000 step of the clock.
    cfgSetString("Hosts", "Print Timeout", "10");
    HostPeer& h = newHost();
    ASSERT_EQ(callBack(h, "0000"), "0001");
    h.sendFrame(Req(MSR_REQ_PRINTON).bytes());
    h.sendFrame(Req(MSR_REQ_PRINTDATA).str("LEFT OPEN").bytes());
    // The job has to be open before the clock is moved.
    ASSERT_TRUE(pumpUntil([] { return cuAuxActive(); }));
    // The timer starts with the first data, so the job cannot end before
    // the data is in it.
    for (int i = 0; i < 100 && cuAuxActive(); ++i) {
        platPump(10);
        headlessAdvanceClock(11000);
    }
    EXPECT_FALSE(cuAuxActive());
    // The session's host print state is cleared when the job ends at the timeout.
    EXPECT_EQ(sessAt(0)->hostPrint, 0);
    EXPECT_EQ(queueAfter(1), "LEFT OPEN");

    // Data sent after the timeout opens a second job; print on is not sent again.
    h.sendFrame(Req(MSR_REQ_PRINTDATA).str("NEXT").bytes());
    h.sendFrame(Req(MSR_REQ_PRINTOFF).bytes());
    h.sendFrame(Req(dFmcsEnd).bytes());
    Bytes reply;
    ASSERT_TRUE(h.next(&reply));
    // Waits for two ended jobs; the output file then holds only the second job's data.
    EXPECT_EQ(queueAfter(2), "NEXT");
}

// EndPsuedo before the mark: no answer until the mark arrives; a request
// sent behind it waits as well, whether it came in the same read or later.
struct PseudoCase {
    const char* name;
    bool sameRead;
};
class MsrPseudo : public MsrTest, public ::testing::WithParamInterface<PseudoCase> {};

// Begin-pseudo puts the session into char mode. End-pseudo sent before the host output's end mark
// is held back, and so is the request behind it. Both are answered, in order, when the mark
// arrives.
TEST_P(MsrPseudo, EndWaitsForTheMarkAndRequestsBehindItWait)
{
    hostShown().clear();
    sessSetHostOutput(recordHostOutput);
    HostPeer& h = newHost();
    ASSERT_EQ(callBack(h, "0000"), "0001");
    // Socket for the session's host output; what is written to it goes through the pseudo-mode
    // mark scan.
    int tty = attachHostIO(0);
    h.sendFrame(Req(dFbgnPsuedo).bytes());
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->flags & CHF_CHARMODE; }));
    // Begin-pseudo sends this fixed sequence through UTS.
    EXPECT_EQ(forms().uts, "\x1b" "e\x1b" "M");
    // The cursor is put on the screen's last row.
    EXPECT_EQ(cuScreenAt(0)->curRow, cuScreenAt(0)->Rows - 1);

    // The third Req argument sets the header's P field, which is checked on the deferred answer.
    Bytes end = Req(dFendPsuedo, 0, 42).bytes();
    Bytes behind = Req(dFwinapp).str("kvx-no-such-program").bytes();
    if (GetParam().sameRead) {
        // Both frames are sent in one call, so the handler may get them in a single read.
        h.sendFrames({end, behind});
    } else {
        h.sendFrame(end);
        // Waits until end-pseudo is held before sending the next request, so that request arrives
        // in a separate read.
        ASSERT_TRUE(pumpUntil([] { return sessAt(0)->flags & CHF_ENDPENDING; }));
        h.sendFrame(behind);
    }
    pumpRounds(20);
    EXPECT_TRUE(h.queueEmpty()) << "nothing is answered before the mark";
    // The end stays pending while no mark has been seen.
    EXPECT_TRUE(sessAt(0)->flags & CHF_ENDPENDING);

    const std::string text = "ORDER LIST\r\n";
    // Text after the mark, "after", must not reach the host output hook.
    std::string out = text + "<([%EOF%])>after";
    ASSERT_EQ(send(tty, out.data(), out.size(), MSG_NOSIGNAL), (ssize_t)out.size());
    Bytes first, second;
    ASSERT_TRUE(h.next(&first));
    ASSERT_TRUE(h.next(&second));
    ZenBufHeader hd{};
    ASSERT_TRUE(bufHeader(first, &hd));
    EXPECT_EQ(hd.func, dFendPsuedo);
    EXPECT_EQ(hd.P, 42) << "the deferred answer carries the EndPsuedo's routing";
    EXPECT_EQ(funcOf(second), dFwinapp);
    // Only the text before the mark reaches the hook.
    EXPECT_EQ(hostShown(), text);
    // Both the mode bits and the pending end are cleared, so the session is idle again.
    EXPECT_EQ(sessAt(0)->flags & (CHF_MODE | CHF_ENDPENDING), CHF_IDLE);
}
INSTANTIATE_TEST_SUITE_P(Reads, MsrPseudo,
                         ::testing::Values(PseudoCase{"SameRead", true}, PseudoCase{"LaterRead", false}),
                         [](const auto& i) { return std::string(i.param.name); });

// A channel that ends while its EndPsuedo waits for the mark takes the
// whole exchange with it: the next call-back's requests are served at once,
// and a mark that turns up later answers nothing on the new channel.
struct EndedInPseudoCase {
    const char* name;
    bool markLater;
};
class MsrEndedInPseudo : public MsrTest, public ::testing::WithParamInterface<EndedInPseudoCase> {};

// A channel that closes while end-pseudo is pending clears every pseudo-exchange flag but leaves
// the session in char mode. A later channel's requests are then answered at once, with their own
// routing.
TEST_P(MsrEndedInPseudo, NextChannelStartsClean)
{
    hostShown().clear();
    sessSetHostOutput(recordHostOutput);
    HostPeer& h = newHost();
    ASSERT_EQ(callBack(h, "0000"), "0001");
    int tty = attachHostIO(0);
    h.sendFrames({Req(dFbgnPsuedo).bytes(), Req(dFendPsuedo, 0, 42).bytes(),
                  Req(dFwinapp).str("kvx-no-such-program").bytes()});
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->flags & CHF_ENDPENDING; }));
    // Stops the host peer, which ends the channel while end-pseudo is still pending.
    h.stop();
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->mcs == nullptr; }));
    // All of the flags that belong to the pseudo exchange must be clear once the channel is gone.
    const uint16_t pseudo = CHF_EOFSEEN | CHF_HOSTWAIT | CHF_ENDPENDING | CHF_EOFLOOK | CHF_MCSWAITING | CHF_HOSTOOB;
    EXPECT_EQ(sessAt(0)->flags & pseudo, 0);
    EXPECT_EQ(sessAt(0)->flags & CHF_MODE, CHF_CHARMODE);

    HostPeer& again = newHost();
    ASSERT_EQ(callBack(again, "0001"), "0001");
    // In the MarkComesLater case the mark arrives only after the new channel exists. Waiting for
    // "LATE" in the hook ensures the mark was processed before the request is sent.
    if (GetParam().markLater) {
        std::string out = "LATE<([%EOF%])>";
        ASSERT_EQ(send(tty, out.data(), out.size(), MSG_NOSIGNAL), (ssize_t)out.size());
        ASSERT_TRUE(pumpUntil([] { return hostShown().find("LATE") != std::string::npos; }));
    }
    again.sendFrame(Req(dFwinapp, 0, 77).str("kvx-no-such-program").bytes());
    Bytes reply;
    ASSERT_TRUE(again.next(&reply)) << "the request is served, not held for a mark";
    ZenBufHeader hd{};
    ASSERT_TRUE(bufHeader(reply, &hd));
    EXPECT_EQ(hd.func, dFwinapp) << "no stale EndPsuedo answer on the new channel";
    // P 77 is the new request's own routing, not the 42 of the dropped end-pseudo.
    EXPECT_EQ(hd.P, 77);
    EXPECT_EQ(sessAt(0)->flags & (CHF_ENDPENDING | CHF_MCSWAITING), 0);
}
INSTANTIATE_TEST_SUITE_P(Marks, MsrEndedInPseudo,
                         ::testing::Values(EndedInPseudoCase{"MarkNeverComes", false},
                                           EndedInPseudoCase{"MarkComesLater", true}),
                         [](const auto& i) { return std::string(i.param.name); });

// When the mark is seen before end-pseudo arrives, end-pseudo is answered at once.
TEST_F(MsrTest, EndPsuedoAfterTheMarkIsAnsweredAtOnce)
{
    hostShown().clear();
    sessSetHostOutput(recordHostOutput);
    HostPeer& h = newHost();
    ASSERT_EQ(callBack(h, "0000"), "0001");
    int tty = attachHostIO(0);
    h.sendFrame(Req(dFbgnPsuedo).bytes());
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->flags & CHF_CHARMODE; }));
    std::string out = "DONE<([%EOF%])>";
    ASSERT_EQ(send(tty, out.data(), out.size(), MSG_NOSIGNAL), (ssize_t)out.size());
    // Waits for the mark to be recorded, so end-pseudo comes strictly after it.
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->flags & CHF_EOFSEEN; }));
    h.sendFrame(Req(dFendPsuedo).bytes());
    Bytes reply;
    ASSERT_TRUE(h.next(&reply));
    EXPECT_EQ(funcOf(reply), dFendPsuedo);
    EXPECT_EQ(hostShown(), "DONE");
}

// A request whose parameters overflow the unpacked message is refused and
// ends the channel; the session stays and takes a new call-back.
TEST_F(MsrTest, FatalInsistEndsTheChannelAndTheSessionStaysUsable)
{
    HostPeer& h = newHost();
    ASSERT_EQ(callBack(h, "0000"), "0001");
    // A real forms request, whose eight parameters are copied behind the leading Ints.
    Req r = formsRequest(21, "MENU1", "X", 0);
    Req big(21);
    // Seventy Int parameters put first in the message.
    for (int i = 0; i < 70; ++i)
        big.int32(i);
    // The 70 leading Ints go to the unpacked message, which holds 63 at most.
    Bytes tail = r.bytes();
    big.buf.resize(8192);
    // Copies each of the forms request's eight parameters by its type code: strings by length,
    // chars as one byte, and everything else as a short.
    for (int n = 1; n <= 8; ++n) {
        const uint8_t* head = bufFindParam(tail, n);
        ASSERT_NE(head, nullptr);
        int len = bufParamLen(tail, n);
        // The parameter's type is the 16-bit value two bytes into its header; the value itself
        // starts at offset 4.
        int16_t type = zenGet16(head + 2);
        if (type == (int16_t)ZenType::String)
            big.str(head + 4, len);
        else if (type == (int16_t)ZenType::Char)
            big.chr(head[4]);
        else
            big.shrt(zenGet16(head + 4));
    }
    h.sendFrame(big.bytes());
    // The request gets no answer; the connection closes.
    EXPECT_TRUE(h.waitClosed());
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->mcs == nullptr; }));
    // The session stays open in char mode without a terminal, so a new call-back can take it.
    EXPECT_TRUE(sessIsOpen(0));
    EXPECT_TRUE(sessAt(0)->flags & CHF_CHARMODE);
    EXPECT_EQ(sessAt(0)->term, nullptr);

    HostPeer& again = newHost();
    // A new call-back for session 1 gets a channel that answers requests.
    ASSERT_EQ(callBack(again, "0001"), "0001");
    again.sendFrame(Req(dFwinapp).str("kvx-no-such-program").bytes());
    Bytes reply;
    ASSERT_TRUE(again.next(&reply));
    EXPECT_EQ(funcOf(reply), dFwinapp);
}

// What the host sends that cannot be a request ends its channel with a
// logged reason and one message, and the session goes on in UNIX mode.
struct DamagedCase {
    const char* name;
    Bytes wire;   // what the host sends after the call-back
};
class MsrDamaged : public MsrTest, public ::testing::WithParamInterface<DamagedCase> {};

// Bytes that cannot be read as a request close the channel. A request sent behind them is never
// answered. Exactly one message box is added, the session stays open in char mode, and the log
// gives a reason.
TEST_P(MsrDamaged, EndsTheChannelWithOneMessage)
{
    const std::string log = dir + "/trace.log";
    ASSERT_EQ(logOpen(log.c_str(), 0), 0);
    HostPeer& h = newHost();
    ASSERT_EQ(callBack(h, "0000"), "0001");
    const size_t boxes = headlessBoxes().size();
    const Bytes& wire = GetParam().wire;
    // Sent as raw bytes, so cases that are already framed or deliberately malformed reach the
    // handler unchanged.
    h.sendRaw(wire.data(), wire.size());
    // A request behind it is not served.
    h.sendFrame(Req(dFwinapp).str("kvx-no-such-program").bytes());
    EXPECT_TRUE(h.waitClosed());
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->mcs == nullptr; }));
    // Extra pumping, so that a second message box, if one were raised, would be present before
    // counting.
    for (int i = 0; i < 20; ++i)
        platPump(10);
    logClose();
    EXPECT_TRUE(sessIsOpen(0));
    EXPECT_TRUE(sessAt(0)->flags & CHF_CHARMODE);
    ASSERT_EQ(headlessBoxes().size(), boxes + 1);
    EXPECT_EQ(headlessBoxes().back().text, "MCS channel of session 1 ended: the host sent a damaged message");
    const std::vector<uint8_t> bytes = kvxtest::readFile(log);
    const std::string trace(bytes.begin(), bytes.end());
    // Either of two log texts counts as a logged reason.
    EXPECT_TRUE(trace.find("the stream ends") != std::string::npos ||
                trace.find("MCS channel of session 1 ends") != std::string::npos)
        << "no reason in the log";
}

// Builds the same overflowing request as the fatal-insist test, already framed, because the
// damaged-message cases send raw bytes. Unlike that test, it does not check that each parameter is
// found.
Bytes fatalInsistRequest()
{
    Req r = formsRequest(21, "MENU1", "X", 0);
    Req big(21);
    for (int i = 0; i < 70; ++i)
        big.int32(i);
    Bytes tail = r.bytes();
    big.buf.resize(8192);
    for (int n = 1; n <= 8; ++n) {
        const uint8_t* head = bufFindParam(tail, n);
        int len = bufParamLen(tail, n);
        int16_t type = zenGet16(head + 2);
        if (type == (int16_t)ZenType::String)
            big.str(head + 4, len);
        else if (type == (int16_t)ZenType::Char)
            big.chr(head[4]);
        else
            big.shrt(zenGet16(head + 4));
    }
    return frameOf(big.bytes());
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MsrDamaged,
    ::testing::Values(DamagedCase{"BadCoderFlag", Bytes{0, 3, 0xFF, 1, 2}},
                      DamagedCase{"ShorterThanAHeader", frameOf(Bytes{1, 2, 3})},
                      DamagedCase{"CountsThatDoNotFit", fatalInsistRequest()}),
    [](const auto& i) { return std::string(i.param.name); });

// A host that keeps asking and stops reading the replies holds only its own
// channel: they wait in it until the queue's limit ends the channel, with a
// message naming the host, and the session goes on in UNIX mode.
TEST_F(MsrTest, HostThatStopsReadingRepliesHasItsChannelEnded)
{
    // The socket is built by hand rather than with newHost, so its receive buffer and a 10-second
    // receive timeout can be set before connect.
    int h = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(h, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    timeval limit{10, 0};
    setsockopt(h, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    peers.push_back(h);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(h, (sockaddr*)&sa, sizeof sa), 0);
    // Sends the call-back bytes for tag "0000" directly on this socket.
    ASSERT_EQ(send(h, "ZTC0000", 7, MSG_NOSIGNAL), 7);
    ASSERT_TRUE(pumpUntil([] { return sessIsOpen(0) && sessAt(0)->mcs; }));
    // Buffers of a slow link rather than loopback's megabytes.
    ASSERT_EQ(setsockopt(korvexSocket(sessAt(0)->mcs), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const size_t boxes = headlessBoxes().size();
    // Each batch holds 100 copies of a request that is always answered, so replies pile up faster
    // than they can be sent.
    Bytes one = frameOf(Req(dFwinapp).str("kvx-no-such-program").bytes());
    Bytes many;
    for (int i = 0; i < 100; ++i)
        many.insert(many.end(), one.begin(), one.end());
    // Requests until the workstation ends the channel (bounded).
    bool ended = false;
    // At most 200 rounds. Each round sends one batch without blocking and pumps the event loop;
    // the loop ends when the channel is gone.
    for (int round = 0; round < 200 && !ended; ++round) {
        // EAGAIN only means the local buffer is full; any other send error means the connection
        // was closed.
        if (send(h, many.data(), many.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)
            ended = true;
        for (int i = 0; i < 5; ++i)
            platPump(5);
        ended = ended || sessAt(0)->mcs == nullptr;
    }
    ASSERT_TRUE(ended) << "the channel took every reply";
    ASSERT_TRUE(pumpUntil([&] { return headlessBoxes().size() > boxes; }));
    EXPECT_EQ(headlessBoxes().back().text, "MCS channel of session 1 ended: the host localhost stopped reading");
    // Only one message box is added for the ended channel.
    EXPECT_EQ(headlessBoxes().size(), boxes + 1);
    EXPECT_TRUE(sessIsOpen(0));
    EXPECT_TRUE(sessAt(0)->flags & CHF_CHARMODE);
}

// A host that makes the same error happen for every request sees it shown
// once; the rest go to the log.
TEST_F(MsrTest, SameErrorOfAChannelIsShownOnce)
{
    const std::string log = dir + "/trace.log";
    ASSERT_EQ(logOpen(log.c_str(), 0), 0);
    setenv("CUPS_SERVER", "127.0.0.1:1", 1);  // nothing listens there
    HostPeer& h = newHost();
    ASSERT_EQ(callBack(h, "0000"), "0001");
    const size_t boxes = headlessBoxes().size();
    // Five print-on and print-off pairs, with each print-on failing to reach a printer.
    for (int i = 0; i < 5; ++i) {
        h.sendFrame(Req(MSR_REQ_PRINTON).bytes());
        h.sendFrame(Req(MSR_REQ_PRINTOFF).bytes());
    }
    h.sendFrame(Req(dFmcsEnd).bytes());
    Bytes reply;
    ASSERT_TRUE(h.next(&reply));
    EXPECT_EQ(funcOf(reply), dFmcsEnd);
    logClose();
    unsetenv("CUPS_SERVER");
    // Despite the repeated failures, only one box is shown; the repeats are written to the log.
    ASSERT_EQ(headlessBoxes().size(), boxes + 1);
    EXPECT_EQ(headlessBoxes().back().text, "Cannot get printer device context");
    const std::vector<uint8_t> bytes = kvxtest::readFile(log);
    const std::string trace(bytes.begin(), bytes.end());
    EXPECT_NE(trace.find("Error shown before on this channel: Cannot get printer device context"), std::string::npos);
}

TEST_F(MsrTest, FormsRequestWithoutWaitRepliesAtOnceWithTheHostsFormat)
{
    HostPeer& h = newHost();
    ASSERT_EQ(callBack(h, "0000"), "0001");
    // Function 21 with a timeout of 0 does not wait: it is answered at once, after one format
    // request to the host.
    h.sendFrame(formsRequest(21, "CUST", "JOHN SMITH", 0).bytes());
    Bytes reply;
    ASSERT_TRUE(h.next(&reply));
    EXPECT_EQ(funcOf(reply), 21);
    EXPECT_EQ(h.formatRequests(), 1);
    // The text "JOHN SMITH", 10 characters, appears at MA_TEXT in the reply's third parameter.
    EXPECT_EQ(paramString(reply, 3).substr(MA_TEXT, 10), "JOHN SMITH");
    EXPECT_EQ(forms().pre, std::vector<int>{21});
    EXPECT_EQ(sessAt(0)->flags & CHF_MODE, CHF_IDLE);
    EXPECT_EQ(sessAt(0)->func, dFidle);
}

// A host that stops in the middle of a format reply cannot hold the
// program: the read gives up, the format read fails and the channel ends;
// the session stays.
TEST_F(MsrTest, FormatReplyThatStopsHalfwayEndsTheChannel)
{
    // Caps frame reads with 300, so the half-sent format reply ends the read instead of blocking.
    comSetFrameReadLimit(300);
    HostPeer& h = newHost();
    ASSERT_EQ(callBack(h, "0000"), "0001");
    // The peer stops partway through its format reply.
    h.cutFormatAt = 10;
    h.sendFrame(formsRequest(21, "CUST", "JOHN SMITH", 0).bytes());
    EXPECT_TRUE(h.waitClosed());
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->mcs == nullptr; }));
    comSetFrameReadLimit(0);
    EXPECT_EQ(h.formatRequests(), 1);
    EXPECT_TRUE(sessIsOpen(0));
    EXPECT_EQ(sessAt(0)->flags & CHF_MODE, CHF_CHARMODE);
    bool reported = false;
    for (const HeadlessBox& b : headlessBoxes())
        reported |= b.text.rfind("comReadRaw:comError[10060] ", 0) == 0;
    EXPECT_TRUE(reported) << "the failed read is reported";
}

TEST_F(MsrTest, TransferOfAMissingFileIsAnsweredWithFailure)
{
    ASSERT_EQ(cfgSetString("Options", "TransferFolder", (dir + "/xfer").c_str()), 0);
    HostPeer& h = newHost();
    ASSERT_EQ(callBack(h, "0000"), "0001");
    // Transfer request for a file that is not in the transfer folder, with the name padded with
    // spaces and 40 blanks after it.
    h.sendFrame(Req(dFzenp2h).chr('O').str("CREPORT  TXT").str(std::string(40, ' ')).bytes());
    Bytes reply;
    ASSERT_TRUE(h.next(&reply));
    EXPECT_EQ(funcOf(reply), dFzenp2h);
    // Char 1 in the first parameter is the failure answer.
    EXPECT_EQ(bufGetChar(reply, 1), 1);
}

TEST_F(MsrTest, UtsOutRawRunsUtsAndReturnsTheControlBlock)
{
    HostPeer& h = newHost();
    ASSERT_EQ(callBack(h, "0000"), "0001");
    // The text after the control block passes to UTS unchanged, escape prefix included.
    h.sendFrame(Req(dFutsoutraw).str(controlBlock(0)).str("\x1b" "eHELLO").bytes());
    Bytes reply;
    ASSERT_TRUE(h.next(&reply));
    EXPECT_EQ(funcOf(reply), dFutsoutraw);
    EXPECT_GE(bufParamLen(reply, 1), MCS_CTLBLK_MIN);
    EXPECT_EQ(forms().uts, "\x1b" "eHELLO");
}

// The host's directory counts only inside the transfer folder.
TEST_F(MsrTest, WorkDirRequestSetsTheTransferDirectory)
{
    HostPeer& h = newHost();
    ASSERT_EQ(callBack(h, "0000"), "0001");
    char made[] = "/tmp/kvx-wd-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string folder = std::string(made) + "/xfer/";
    ASSERT_EQ(cfgSetString("Options", "TransferFolder", folder.c_str()), 0);
    struct Case {
        std::string sent;
        std::string kept;
    };
    // Each case pairs what the host sends with what is kept. A path inside the folder keeps the
    // part before an embedded NUL, and a plain relative path is kept. Any absolute path outside
    // the folder, any ".." step and any dot directory leave the field blank.
    const Case cases[] = {
        {folder + "in" + std::string("\0junk", 5), folder + "in"},
        {"sub/dir", "sub/dir"},
        {"/tmp/xfer", ""},
        {"../out", ""},
        {folder + "../out", ""},
        {"in/.ssh", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        h.sendFrame(Req(MSR_REQ_WORKDIR).str(c.sent).bytes());
        // The work-directory request gets no reply, so this request's reply shows that the
        // work-directory request before it was handled.
        h.sendFrame(Req(dFwinapp).str("kvx-no-such-program").bytes());
        Bytes reply;
        ASSERT_TRUE(h.next(&reply));
        // workDir is a fixed-width field padded with spaces, so exactly MCS_WORKDIR_LEN bytes are
        // read and compared.
        std::string dirText(sessAt(0)->term->workDir, MCS_WORKDIR_LEN);
        EXPECT_EQ(dirText, c.kept + std::string(MCS_WORKDIR_LEN - c.kept.size(), ' '));
    }
    rmdir(folder.c_str());
    rmdir(made);
}

} // namespace
