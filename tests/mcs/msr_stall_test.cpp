// A host that leaves a format or help request unanswered holds only its own
// session: the session that asked waits (its keys stay queued), while
// another session answers its host's cursor reports at once all the while.
// The reply, when it comes, finishes the request where it stopped; the time
// limit ends the channel.
#include "msr_helpers.h"

#include "mcs/mcshelp.h"
#include "mcs/mcskbd.h"

#include <chrono>
#include <cstring>
#include <functional>

using namespace msrtest;

namespace {

constexpr int LIMIT_MS = 1500;          // the reply's time limit in these tests
constexpr int ANSWER_MS = 100;          // the other session answers within this
constexpr const char* QUERY = "\x1b[6n";

class MsrStall : public FormsChannelTest {
protected:
    void SetUp() override
    {
        unsetenv("ZENHELPKEYS");
        mcsHelpKeysReread();
        FormsChannelTest::SetUp();
        comSetFrameReadLimit(LIMIT_MS);
        // The other session: character mode, logged into a host of ours.
        ASSERT_EQ(sessOpen(1, "local", "", 0), 1);
        other = attachHostIO(1);
        pumpRounds(5);
        ASSERT_LE(otherAnswers(200, [] { return true; }), ANSWER_MS) << "the other session answers to begin with";
    }
    void TearDown() override
    {
        comSetFrameReadLimit(0);
        FormsChannelTest::TearDown();
    }

    // Asks the other session for its cursor position again and again, for
    // at least ms and then until done() holds (at most 10 s); returns the
    // slowest answer in milliseconds.
    int otherAnswers(int ms, const std::function<bool()>& done)
    {
        using Clock = std::chrono::steady_clock;
        auto elapsed = [](Clock::time_point from) {
            return (int)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
        };
        const Clock::time_point start = Clock::now();
        int slowest = 0;
        while (elapsed(start) < ms || (!done() && elapsed(start) < 10000)) {
            EXPECT_EQ(send(other, QUERY, 4, MSG_NOSIGNAL), 4);
            const Clock::time_point asked = Clock::now();
            std::string got;
            while (got.find('R') == std::string::npos && elapsed(asked) < 5000) {
                char buf[64];
                ssize_t n = recv(other, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0)
                    got.append(buf, (size_t)n);
                else
                    platPump(1);
            }
            EXPECT_NE(got.find("\x1b["), std::string::npos) << "a cursor report";
            slowest = std::max(slowest, elapsed(asked));
            platPump(5);
        }
        return slowest;
    }

    bool channelEnded() { return sessAt(0)->mcs == nullptr; }

    // What the other session shows: nothing of the stalled session's forms.
    static std::string otherScreen()
    {
        const CuScreen* s = cuScreenAt(1);
        std::string t;
        for (int r = 0; s && r < s->Rows; ++r)
            for (int c = 0; c < s->Cols; ++c)
                t += (char)(s->chars[r * s->bufCols + c] & 0xFF);
        return t;
    }

    int other = -1;
};

// The host never answers the format request: the other session goes on,
// and at the time limit the channel ends, as a stalled read always did.
TEST_F(MsrStall, FormatNeverAnswered)
{
    host->stallMs = 60000;
    host->cutFormatAt = 0;
    host->sendFrame(formsRequest(dFmsgo, "CUST", "JOHN SMITH", 0).bytes());
    EXPECT_LE(otherAnswers(LIMIT_MS / 2, [this] { return channelEnded(); }), ANSWER_MS);
    EXPECT_EQ(host->formatRequests(), 1);
    EXPECT_TRUE(channelEnded());
    EXPECT_TRUE(host->waitClosed());
    EXPECT_TRUE(sessIsOpen(0));
    EXPECT_EQ(otherScreen().find("UNDEFINED"), std::string::npos) << "the request went on as its own session's";
    bool reported = false;
    for (const HeadlessBox& b : headlessBoxes())
        reported |= b.text.rfind("comReadRaw:comError[10060] ", 0) == 0;
    EXPECT_TRUE(reported) << "the time limit is reported";
}

// Half a frame and then nothing: the same.
TEST_F(MsrStall, FormatAnsweredHalfway)
{
    host->stallMs = 60000;
    host->cutFormatAt = 10;
    host->sendFrame(formsRequest(dFmsgo, "CUST", "JOHN SMITH", 0).bytes());
    EXPECT_LE(otherAnswers(LIMIT_MS / 2, [this] { return channelEnded(); }), ANSWER_MS);
    EXPECT_EQ(host->formatRequests(), 1);
    EXPECT_TRUE(channelEnded());
    EXPECT_TRUE(host->waitClosed());
}

// Every format is answered late, within the limit, and the host asks for
// the next at once: each request is finished where it stopped, with the
// host's data, and the other session never waits for it.
TEST_F(MsrStall, FormatsAnsweredLateOneAfterAnother)
{
    host->stallMs = LIMIT_MS / 2;
    host->cutFormatAt = 0;
    for (const char* name : {"CUST", "ORDER", "LINES"}) {
        host->sendFrame(formsRequest(dFmsgo, name, "JOHN SMITH", 0).bytes());
        Bytes reply;
        bool answered = false;
        EXPECT_LE(otherAnswers(100, [&] { return answered || (answered = !host->queueEmpty()); }), ANSWER_MS)
            << name;
        ASSERT_TRUE(host->next(&reply)) << name;
        EXPECT_EQ(funcOf(reply), dFmsgo);
        EXPECT_EQ(paramString(reply, 3).substr(MA_TEXT, 10), "JOHN SMITH") << "the request was finished";
    }
    EXPECT_EQ(host->formatRequests(), 3);
    EXPECT_FALSE(channelEnded());
    EXPECT_TRUE(headlessBoxes().empty());
}

// Requests that came behind the one waiting are served after it, in order.
TEST_F(MsrStall, RequestsBehindTheWaitingOneFollowInOrder)
{
    host->stallMs = 300;
    host->cutFormatAt = 0;
    host->sendFrames({formsRequest(dFmsgo, "CUST", "FIRST", 0).bytes(), Req(dFwinapp).str("kvx-none").bytes(),
                      formsRequest(dFmsgo, "CUST", "THIRD", 0).bytes()});
    Bytes a, b, c;
    ASSERT_TRUE(host->next(&a));
    ASSERT_TRUE(host->next(&b));
    ASSERT_TRUE(host->next(&c));
    EXPECT_EQ(paramString(a, 3).substr(MA_TEXT, 5), "FIRST");
    EXPECT_EQ(funcOf(b), dFwinapp);
    EXPECT_EQ(paramString(c, 3).substr(MA_TEXT, 5), "THIRD");
    EXPECT_EQ(host->formatRequests(), 1) << "the third found the format kept";
}

// Help asked with the help key waits the same way; a key typed meanwhile
// stays queued and is taken once the window is up.
TEST_F(MsrStall, HelpAnsweredLate)
{
    host->setFormatHelp(helpTable(1, 1, 3, "fldhelp"));
    host->setHelp("FLDHELP", "Type the customer\nnumber here\n");
    EXPECT_EQ(funcOf(exchange(formsRequest(dFmsgo, "CUST01", tenFields("A"), 0))), dFmsgo);
    host->sendFrame(formsRequest(dFmsgi, "CUST01", tenFields("A"), 30).bytes());
    waitingFor(dFmsgi);

    host->helpStallMs = LIMIT_MS / 2;
    sessSelect(0);
    sessKeyTyped(MCSK_F1);
    ASSERT_TRUE(pumpUntil([] { return msrAwaiting(0); }));
    sessSelect(0);
    sessKeyTyped(MCSK_DOWN);
    EXPECT_LE(otherAnswers(100, [this] { return mcsHelpUp(*sessAt(0)->term); }), ANSWER_MS);
    ASSERT_TRUE(mcsHelpUp(*sessAt(0)->term));
    EXPECT_EQ(host->helpRequests(), std::vector<std::string>{"FLDHELP "});
    ASSERT_TRUE(pumpUntil([] { return cuScreenAt(0)->keyRead == cuScreenAt(0)->keyWrite; }))
        << "the key typed while the session waited is taken";
    sessSelect(0);
    sessKeyTyped(MCSK_ESCAPE);
    sessKeyTyped(MCSK_TRANSMIT);
    Bytes reply;
    ASSERT_TRUE(host->next(&reply));
    EXPECT_EQ(funcOf(reply), dFmsgi);
}

// A help request the host never answers ends the channel at the limit.
TEST_F(MsrStall, HelpNeverAnswered)
{
    host->setFormatHelp(helpTable(1, 1, 3, "fldhelp"));
    EXPECT_EQ(funcOf(exchange(formsRequest(dFmsgo, "CUST01", tenFields("A"), 0))), dFmsgo);
    host->sendFrame(formsRequest(dFmsgi, "CUST01", tenFields("A"), 30).bytes());
    waitingFor(dFmsgi);
    host->helpStallMs = 60000;
    sessSelect(0);
    sessKeyTyped(MCSK_F1);
    ASSERT_TRUE(pumpUntil([] { return msrAwaiting(0); }));
    EXPECT_LE(otherAnswers(LIMIT_MS / 2, [this] { return channelEnded(); }), ANSWER_MS);
    EXPECT_TRUE(channelEnded());
    EXPECT_TRUE(sessIsOpen(0));
}

// The session closed while it waits: the wait ends with it, nothing is left.
TEST_F(MsrStall, SessionClosedWhileWaiting)
{
    host->stallMs = 60000;
    host->cutFormatAt = 0;
    host->sendFrame(formsRequest(dFmsgo, "CUST", "JOHN SMITH", 0).bytes());
    ASSERT_TRUE(pumpUntil([] { return msrAwaiting(0); }));
    // The user closes the session's window.
    platPost(cuScreenAt(0)->wnd, PM_CLOSE, 0, 0);
    ASSERT_TRUE(pumpUntil([] { return !sessIsOpen(0); }));
    EXPECT_FALSE(msrAwaiting(0));
    EXPECT_TRUE(host->waitClosed());
    EXPECT_LE(otherAnswers(100, [] { return true; }), ANSWER_MS);
}

} // namespace
