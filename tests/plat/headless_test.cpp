// The headless back end keeps the platform contract: message order, timers
// on the tick clock, socket readiness over real sockets, recorded boxes.
#include "plat/headless/headless.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One dispatched message as recordProc saw it.
struct Seen {
    PWnd wnd;
    uint32_t msg;
    PWParam wp;
    PLParam lp;
};
// Messages recorded since SetUp cleared them, in dispatch order. Tests index into it and filter it
// by descriptor.
std::vector<Seen> g_seen;
// A hook the socket tests use to act on an event while it is dispatched.
std::function<void(uint32_t msg, PWParam wp, PLParam lp)> g_onMsg;

// Window procedure of every test window. Create, paint and size messages are left out so that
// counts see only what each test causes. Every other message is recorded first and then passed to
// g_onMsg, so the hook already finds it in g_seen.
PResult recordProc(PWnd w, uint32_t msg, PWParam wp, PLParam lp)
{
    if (msg == PM_CREATE || msg == PM_PAINT || msg == PM_SIZE)
        return 0;
    g_seen.push_back(Seen{w, msg, wp, lp});
    if (g_onMsg)
        g_onMsg(msg, wp, lp);
    return 0;
}

class Headless : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The back end is reset before anything is made, then this file's record and hook are
        // cleared. Each test then starts from one visible frame window.
        headlessReset();
        headlessEchoBoxes(false);
        g_seen.clear();
        g_onMsg = nullptr;
        wnd = platCreateWindow(PWndCreate{PWndKind::Frame, 0, "frame", {0, 0, 100, 100}, PWS_VISIBLE, recordProc});
        ASSERT_NE(wnd, 0);
    }
    // Hooks capture the finished test's locals. Clearing the hook keeps a later dispatch from
    // calling into them.
    void TearDown() override { g_onMsg = nullptr; }

    // Pumps until pred holds or about two seconds have passed.
    template <class Pred> bool pumpUntil(Pred pred)
    {
        // At most 200 pumps of up to 10 ms each. pred is checked once more after the loop, so a
        // condition met on the last pump still counts.
        for (int i = 0; i < 200 && !pred(); ++i)
            platPump(10);
        return pred();
    }
    // Event codes of the PM_SOCKET messages for fd, in arrival order. wp carries the descriptor,
    // and platSelectEvent takes the event out of lp.
    std::vector<uint32_t> socketEvents(int fd) const
    {
        std::vector<uint32_t> ev;
        for (const Seen& s : g_seen)
            if (s.msg == PM_SOCKET && (int)s.wp == fd)
                ev.push_back(platSelectEvent(s.lp));
        return ev;
    }
    PWnd wnd = 0;
};

TEST_F(Headless, PostedMessagesArriveInOrderAndSendRunsAtOnce)
{
    for (uint32_t i = 0; i < 5; ++i)
        ASSERT_TRUE(platPost(wnd, PM_USER + i, i, 0));
    // platSend runs the procedure before it returns, so its message is recorded while the five
    // posted ones still wait. One pump then delivers those in the order they were posted.
    platSend(wnd, PM_USER + 100, 0, 0);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].msg, PM_USER + 100);
    platPump(0);
    ASSERT_EQ(g_seen.size(), 6u);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(g_seen[i + 1].msg, PM_USER + i);
}

// A program that runs headless for hours paints without end: the drawing
// record keeps the latest calls and stays bounded.
TEST_F(Headless, DrawingRecordKeepsTheLatestCallsWithinABound)
{
    PDC dc = platGetDC(wnd);
    // 200000 text calls. The record must hold fewer than half of them and still end with the last
    // one, "199999".
    const int calls = 200000;
    for (int i = 0; i < calls; ++i) {
        const std::string text = std::to_string(i);
        platTextOut(dc, 0, 0, (const uint8_t*)text.data(), (int32_t)text.size());
    }
    platReleaseDC(wnd, dc);
    const auto& drawn = headlessDrawing();
    ASSERT_FALSE(drawn.empty());
    EXPECT_LT(drawn.size(), (size_t)calls / 2);
    EXPECT_EQ(drawn.back().text, std::to_string(calls - 1));
}

TEST_F(Headless, MessagesPostedWhileDispatchingWaitForTheNextPass)
{
    // While PM_USER is dispatched the hook posts PM_USER+1. Each pump reports exactly one message,
    // so the new post waits for the next pump.
    g_onMsg = [&](uint32_t msg, PWParam, PLParam) {
        if (msg == PM_USER)
            platPost(wnd, PM_USER + 1, 0, 0);
    };
    platPost(wnd, PM_USER, 0, 0);
    EXPECT_EQ(platPump(0), 1);
    EXPECT_EQ(platPump(0), 1);
    EXPECT_EQ(g_seen.back().msg, PM_USER + 1);
}

TEST_F(Headless, TimersFireByTheTickClockUntilKilled)
{
    // platSetTimer returns the id it was given. The clock is moved by hand: 400 ms is short of
    // 500, another 100 reaches it, and a further 500 fires the timer again. After the kill, 5000
    // ms brings nothing, and a second kill returns false.
    ASSERT_EQ(platSetTimer(wnd, 7, 500), 7u);
    platPump(0);
    EXPECT_TRUE(g_seen.empty());
    // The tick clock runs on with real time too: a margin for a slow
    // (sanitizer, loaded) run between the two pumps.
    headlessAdvanceClock(400);
    platPump(0);
    EXPECT_TRUE(g_seen.empty());
    headlessAdvanceClock(100);
    platPump(0);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].msg, PM_TIMER);
    EXPECT_EQ(g_seen[0].wp, 7u);
    headlessAdvanceClock(500);
    platPump(0);
    EXPECT_EQ(g_seen.size(), 2u);   // periodic
    EXPECT_TRUE(platKillTimer(wnd, 7));
    EXPECT_FALSE(platKillTimer(wnd, 7));
    headlessAdvanceClock(5000);
    platPump(0);
    EXPECT_EQ(g_seen.size(), 2u);
}

TEST_F(Headless, DestroyedWindowLosesItsTimersAndMessages)
{
    // The child gets a 10 ms timer and a posted message, then is destroyed at once. PM_DESTROY is
    // delivered during the destroy call. Neither the timer nor the queued message reaches the
    // procedure afterwards.
    PWnd child = platCreateWindow(PWndCreate{PWndKind::MdiChild, wnd, "s", {0, 0, 10, 10}, 0, recordProc});
    platSetTimer(child, 1, 10);
    platPost(child, PM_USER, 0, 0);
    platDestroyWindow(child);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].msg, PM_DESTROY);
    headlessAdvanceClock(100);
    platPump(0);
    EXPECT_EQ(g_seen.size(), 1u);
    EXPECT_FALSE(platIsWindow(child));
}

TEST_F(Headless, BoxesAreRecordedAndAnsweredByThePolicy)
{
    // Before a policy is set, this yes/no box is answered yes. The policy then answers by caption.
    // Both boxes are recorded with their text and answer.
    EXPECT_EQ(platMessageBox(wnd, "a question", "Question", PMB_YESNO), PID_YES);
    headlessSetBoxPolicy([](const HeadlessBox& b) { return b.caption == "Question" ? PID_NO : PID_OK; });
    EXPECT_EQ(platMessageBox(wnd, "again", "Question", PMB_YESNO), PID_NO);
    ASSERT_EQ(headlessBoxes().size(), 2u);
    EXPECT_EQ(headlessBoxes()[1].text, "again");
    EXPECT_EQ(headlessBoxes()[1].answer, PID_NO);
}

TEST_F(Headless, PopupMenusFollowTheTrackPopupOrder)
{
    // Rows: One (11), a separator (id 0, no text), Two greyed (12), and Three (13).
    const PMenuItem rows[] = {{11, "&One", 1, 0}, {0, nullptr, 1, 0}, {12, "&Two", 1, PMF_GRAYED}, {13, "T&hree", 1, 0}};
    struct Case {
        int32_t want;       // what the user picks
        int32_t chosen;     // what the menu takes
    };
    // Picking 13 takes it and 0 picks nothing. The greyed 12 and the absent 99 are both taken as
    // nothing.
    const Case cases[] = {{13, 13}, {0, 0}, {12, 0}, {99, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        g_seen.clear();
        headlessSetPopupPolicy([&c](const HeadlessPopup&) { return c.want; });
        // The call returns 0 in every case here. The choice shows only as a PM_COMMAND waiting in
        // the queue, delivered by the next pump.
        ASSERT_EQ(platPopupMenu(wnd, rows, 4, PPoint{7, 9}), 0);
        // Highlight and end of the menu loop are sent; the command waits in the queue.
        std::vector<std::pair<uint32_t, PWParam>> sent;
        for (const Seen& s : g_seen)
            sent.push_back({s.msg, s.wp});
        std::vector<std::pair<uint32_t, PWParam>> want;
        if (c.chosen)
            want.push_back({PM_MENUSELECT, (PWParam)c.chosen});
        want.push_back({PM_EXITMENULOOP, 0});
        EXPECT_EQ(sent, want);
        g_seen.clear();
        platPump(0);
        if (c.chosen) {
            ASSERT_EQ(g_seen.size(), 1u);
            EXPECT_EQ(g_seen[0].msg, PM_COMMAND);
            EXPECT_EQ(g_seen[0].wp, (PWParam)c.chosen);
        } else {
            EXPECT_TRUE(g_seen.empty());
        }
        const HeadlessPopup& p = headlessPopups().back();
        EXPECT_EQ(p.owner, wnd);
        EXPECT_EQ(p.chosen, c.chosen);
    }
    // This is the record of the last loop pass, the 99 case. Position and items are the same for
    // every call.
    const HeadlessPopup& p = headlessPopups().back();
    EXPECT_EQ(p.at.x, 7);
    EXPECT_EQ(p.at.y, 9);
    ASSERT_EQ(p.items.size(), 4u);
    EXPECT_EQ(p.items[0].text, "&One");
    EXPECT_TRUE(p.items[1].separator);
    EXPECT_EQ(p.items[2].flags, PMF_GRAYED);
    // No menu without an owner or rows.
    EXPECT_EQ(platPopupMenu(9999, rows, 4, PPoint{0, 0}), -1);
    EXPECT_EQ(platPopupMenu(wnd, rows, 0, PPoint{0, 0}), -1);
    // The two refused calls add no record, leaving the four from the loop.
    EXPECT_EQ(headlessPopups().size(), 4u);
}

// A connected pair of TCP sockets on loopback, the client non-blocking.
struct TcpPair {
    // Every descriptor starts at -1 so the destructor closes only those that were opened.
    int listener = -1, client = -1, server = -1;
    TcpPair()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The zeroed port lets the system pick a free one. getsockname reads it back into addr for
        // the connect calls.
        bind(listener, (sockaddr*)&a, sizeof a);
        listen(listener, 4);
        socklen_t len = sizeof a;
        getsockname(listener, (sockaddr*)&a, &len);
        addr = a;
        client = socket(AF_INET, SOCK_STREAM, 0);
        // Non-blocking, so connect returns at once and its completion shows only as events.
        fcntl(client, F_SETFL, O_NONBLOCK);
    }
    ~TcpPair()
    {
        for (int fd : {listener, client, server})
            if (fd >= 0)
                close(fd);
    }
    sockaddr_in addr{};
};

TEST_F(Headless, ConnectReportsConnectThenWrite)
{
    TcpPair p;
    // The connect starts before platAsyncSelect. FD_CONNECT must still come first, then FD_WRITE,
    // and further pumps bring no second write-ready.
    connect(p.client, (sockaddr*)&p.addr, sizeof p.addr);
    ASSERT_EQ(platAsyncSelect(p.client, wnd, PM_SOCKET, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE), 0);
    ASSERT_TRUE(pumpUntil([&] { return socketEvents(p.client).size() >= 2; }));
    EXPECT_EQ(socketEvents(p.client), (std::vector<uint32_t>{FD_CONNECT, FD_WRITE}));
    for (int i = 0; i < 5; ++i)
        platPump(0);
    EXPECT_EQ(socketEvents(p.client).size(), 2u);   // write-ready only once
}

TEST_F(Headless, AcceptReadAndCloseFollowTheData)
{
    TcpPair p;
    ASSERT_EQ(platAsyncSelect(p.listener, wnd, PM_SOCKET, FD_ACCEPT), 0);
    connect(p.client, (sockaddr*)&p.addr, sizeof p.addr);
    // The accept happens during dispatch of FD_ACCEPT, and the accepted socket is watched from
    // then on.
    g_onMsg = [&](uint32_t, PWParam wp, PLParam lp) {
        if ((int)wp == p.listener && platSelectEvent(lp) == FD_ACCEPT) {
            p.server = accept(p.listener, nullptr, nullptr);
            platAsyncSelect(p.server, wnd, PM_SOCKET, FD_READ | FD_CLOSE);
        }
    };
    ASSERT_TRUE(pumpUntil([&] { return p.server >= 0; }));
    // Clears the record so the checks below see only the data phase.
    g_seen.clear();

    // Once the data is read, the end of the stream is reported once.
    std::string got;
    g_onMsg = [&](uint32_t, PWParam wp, PLParam lp) {
        if ((int)wp != p.server || platSelectEvent(lp) != FD_READ)
            return;
        char buf[64];
        ssize_t n = recv(p.server, buf, sizeof buf, 0);
        if (n > 0)
            got.append(buf, (size_t)n);
    };
    ASSERT_EQ(send(p.client, "hello", 5, 0), 5);
    // Shutting down the client's write side gives the server an end of stream after the five
    // bytes.
    shutdown(p.client, SHUT_WR);
    ASSERT_TRUE(pumpUntil([&] {
        auto ev = socketEvents(p.server);
        return !ev.empty() && ev.back() == FD_CLOSE;
    }));
    EXPECT_EQ(got, "hello");
    for (int i = 0; i < 5; ++i)
        platPump(0);
    auto ev = socketEvents(p.server);
    EXPECT_EQ(std::count(ev.begin(), ev.end(), (uint32_t)FD_CLOSE), 1);
}

TEST_F(Headless, RefusedConnectCarriesTheSocketsErrorNumber)
{
    TcpPair p;
    // With the listener closed, nothing listens on the port and the connect is refused. The first
    // event is FD_CONNECT with an error number in lp.
    close(p.listener);
    p.listener = -1;
    connect(p.client, (sockaddr*)&p.addr, sizeof p.addr);
    ASSERT_EQ(platAsyncSelect(p.client, wnd, PM_SOCKET, FD_CONNECT | FD_WRITE | FD_READ | FD_CLOSE), 0);
    ASSERT_TRUE(pumpUntil([&] { return !socketEvents(p.client).empty(); }));
    ASSERT_EQ(platSelectEvent(g_seen[0].lp), (uint32_t)FD_CONNECT);
    EXPECT_EQ(platSelectError(g_seen[0].lp), 10061);
}

TEST_F(Headless, WriteReadyAgainOnlyAfterAWouldBlock)
{
    TcpPair p;
    connect(p.client, (sockaddr*)&p.addr, sizeof p.addr);
    platAsyncSelect(p.client, wnd, PM_SOCKET, FD_WRITE | FD_CONNECT);
    ASSERT_TRUE(pumpUntil([&] { return socketEvents(p.client).size() == 2; }));
    // Reporting a would-block makes write-ready due again; the third event must be FD_WRITE.
    platSocketWouldBlock(p.client);
    ASSERT_TRUE(pumpUntil([&] { return socketEvents(p.client).size() == 3; }));
    EXPECT_EQ(socketEvents(p.client).back(), (uint32_t)FD_WRITE);
}

TEST_F(Headless, UnreadDataIsReportedAgainOnlyWhenMoreArrives)
{
    int sv[2];
    // Bytes written to sv[1] are read from sv[0], the watched end.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(platAsyncSelect(sv[0], wnd, PM_SOCKET, FD_READ | FD_CLOSE), 0);
    ASSERT_EQ(write(sv[1], "ab", 2), 2);
    ASSERT_TRUE(pumpUntil([&] { return socketEvents(sv[0]).size() == 1; }));
    for (int i = 0; i < 10; ++i)
        platPump(0);
    EXPECT_EQ(socketEvents(sv[0]).size(), 1u);   // left unread: no repeat
    ASSERT_EQ(write(sv[1], "c", 1), 1);
    ASSERT_TRUE(pumpUntil([&] { return socketEvents(sv[0]).size() == 2; }));
    char buf[8];
    // Reading one of the three bytes leaves two, and that read alone brings another FD_READ.
    ASSERT_EQ(read(sv[0], buf, 1), 1);           // a partial read brings the rest
    ASSERT_TRUE(pumpUntil([&] { return socketEvents(sv[0]).size() == 3; }));
    close(sv[1]);   // the end of the stream behind unread data still reports
    ASSERT_TRUE(pumpUntil([&] { return socketEvents(sv[0]).size() == 4; }));
    EXPECT_EQ(socketEvents(sv[0]).back(), (uint32_t)FD_CLOSE);
    close(sv[0]);
}

// A socket whose reads the program reports: each event's receive call
// brings the next event while data is left, one without a receive call
// holds the events until more arrives; the end follows the last byte.
TEST_F(Headless, ReportedReceivesDecideWhetherUnreadDataIsReportedAgain)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string got;
    bool skip = false;
    // Each FD_READ reads one byte and reports it with platSocketReceived; while bytes remain, that
    // brings the next event. With skip set, nothing is read or reported, and the event is not
    // repeated.
    g_onMsg = [&](uint32_t, PWParam wp, PLParam lp) {
        if ((int)wp != sv[0] || platSelectEvent(lp) != FD_READ || skip)
            return;
        char c;
        if (recv(sv[0], &c, 1, 0) == 1)
            got += c;
        platSocketReceived(sv[0]);
    };
    ASSERT_EQ(platAsyncSelect(sv[0], wnd, PM_SOCKET, FD_READ | FD_CLOSE), 0);
    ASSERT_EQ(write(sv[1], "abc", 3), 3);
    ASSERT_TRUE(pumpUntil([&] { return got == "abc"; }));
    EXPECT_EQ(socketEvents(sv[0]).size(), 3u);   // one byte an event

    skip = true;
    ASSERT_EQ(write(sv[1], "d", 1), 1);
    ASSERT_TRUE(pumpUntil([&] { return socketEvents(sv[0]).size() == 4; }));
    for (int i = 0; i < 10; ++i)
        platPump(0);
    EXPECT_EQ(socketEvents(sv[0]).size(), 4u);   // left unread: no repeat
    skip = false;
    ASSERT_EQ(write(sv[1], "e", 1), 1);
    // e is written before the close, so it is read before FD_CLOSE arrives and got ends as
    // "abcde".
    close(sv[1]);
    ASSERT_TRUE(pumpUntil([&] {
        auto ev = socketEvents(sv[0]);
        return !ev.empty() && ev.back() == FD_CLOSE;
    }));
    EXPECT_EQ(got, "abcde");
    close(sv[0]);
}

// Pipes (served requests on standard input, answers on standard output)
// are watched as sockets are: data is a read, the writer's end a close
// once the data before it was read, and write-ready comes once.
TEST_F(Headless, PipesReportReadCloseAndWrite)
{
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(platAsyncSelect(in[0], wnd, PM_SOCKET, FD_READ | FD_CLOSE), 0);
    // The write end of the empty out pipe is writable at once; it must be reported once only.
    ASSERT_EQ(platAsyncSelect(out[1], wnd, PM_SOCKET, FD_WRITE), 0);
    ASSERT_TRUE(pumpUntil([&] { return socketEvents(out[1]).size() == 1; }));
    EXPECT_EQ(socketEvents(out[1]).back(), (uint32_t)FD_WRITE);
    ASSERT_EQ(write(in[1], "req\n", 4), 4);
    // The writer closes right after the data. FD_READ comes first, and FD_CLOSE only once the four
    // bytes are read.
    close(in[1]);
    ASSERT_TRUE(pumpUntil([&] { return socketEvents(in[0]).size() == 1; }));
    EXPECT_EQ(socketEvents(in[0]).back(), (uint32_t)FD_READ);
    char buf[8];
    ASSERT_EQ(read(in[0], buf, sizeof buf), 4);
    ASSERT_TRUE(pumpUntil([&] { return socketEvents(in[0]).size() == 2; }));
    EXPECT_EQ(socketEvents(in[0]).back(), (uint32_t)FD_CLOSE);
    for (int i = 0; i < 10; ++i)
        platPump(0);
    EXPECT_EQ(socketEvents(in[0]).size(), 2u);
    EXPECT_EQ(socketEvents(out[1]).size(), 1u);
    // Message 0 and an empty event mask stop the watching before the descriptors are closed.
    platAsyncSelect(in[0], wnd, 0, 0);
    platAsyncSelect(out[1], wnd, 0, 0);
    close(in[0]);
    close(out[0]);
    close(out[1]);
}

// A dialog that answers while open: each notify step is the logic's, the
// dialog stays until notify or a plain button ends it, and a grey control
// cannot be worked.
namespace notifydlg {
// g_items points into these strings. It is rebuilt after each push, because growth of g_entries
// can move them.
std::vector<std::string> g_entries;
std::vector<const char*> g_items;
int32_t g_calls = 0;

// Control 0 is the field, 1 the list and 3 Finish. Add (10) moves the field's text into the
// entries, empties the field, points the list at the rebuilt items and enables Finish. Returning
// 77 for Finish (12) closes the dialog with that result; 0 keeps it open.
int32_t notify(PDlgForm* form, int32_t id)
{
    ++g_calls;
    PDlgControl* list = &form->controls[1];
    if (id == 10) {   // Add: the field's text becomes an entry, the field empties
        g_entries.push_back(form->controls[0].text);
        form->controls[0].text[0] = 0;
        g_items.clear();
        for (const std::string& e : g_entries)
            g_items.push_back(e.c_str());
        list->items = g_items.data();
        list->itemCount = (int32_t)g_items.size();
        form->controls[3].flags &= ~PDC_DISABLED;   // something to finish now
    }
    return id == 12 ? 77 : 0;   // Finish closes with a result of its own
}
} // namespace notifydlg

TEST_F(Headless, NotifyDialogStaysOpenUntilItsLogicOrAPlainButtonEndsIt)
{
    using namespace notifydlg;
    // Run twice: once ended by Finish through notify, once by the plain Cancel button.
    for (int32_t last : {(int32_t)12, (int32_t)PID_CANCEL}) {
        g_entries.clear();
        g_calls = 0;
        char field[16] = "";
        PDlgControl c[] = {
            {1, PCtlKind::Edit, "Name", field, (int32_t)sizeof field, nullptr, 0, 0},
            {2, PCtlKind::List, "Names", nullptr, 0, nullptr, 0, -1},
            {10, PCtlKind::Button, "Add", nullptr, 0, nullptr, 0, 0, PDC_NOTIFY},
            {12, PCtlKind::Button, "Finish", nullptr, 0, nullptr, 0, 0, PDC_NOTIFY | PDC_DISABLED},
            {PID_CANCEL, PCtlKind::Button, "Cancel", nullptr, 0, nullptr, 0, 0},
        };
        PDlgForm form{50, "Names", c, 5, notify, nullptr};
        int step = 0;
        std::vector<int32_t> itemCounts;
        // Called once a step; it records the list's item count as the step sees it. Step 0 presses
        // the greyed Finish, which does nothing and calls no notify. Steps 1 and 2 type a name and
        // press Add. Step 3 ends the dialog.
        headlessSetDialogPolicy([&](PDlgForm& f) -> int32_t {
            itemCounts.push_back(f.controls[1].itemCount);
            switch (step++) {
            case 0: return 12;                                        // grey: nothing happens
            case 1: snprintf(f.controls[0].text, 16, "one"); return 10;
            case 2: snprintf(f.controls[0].text, 16, "two"); return 10;
            default: return last;
            }
        });
        EXPECT_EQ(platDialog(0, &form), last == 12 ? 77 : PID_CANCEL);
        EXPECT_EQ(g_entries, (std::vector<std::string>{"one", "two"}));
        // The list is empty at steps 0 and 1, and each added entry shows from the following step
        // on.
        EXPECT_EQ(itemCounts, (std::vector<int32_t>{0, 0, 1, 2}));
        // Notify runs for each Add and for Finish, but not for Cancel.
        EXPECT_EQ(g_calls, last == 12 ? 3 : 2);
        EXPECT_STREQ(field, "");
        ASSERT_FALSE(headlessDialogs().empty());
        EXPECT_EQ(headlessDialogs().back().result, last == 12 ? 77 : PID_CANCEL);
    }
    std::vector<int32_t> worked;
    for (const HeadlessDialogStep& s : headlessDialogSteps())
        worked.push_back(s.control);
    // Each run records 10, 10 and, in the first run only, 12. The greyed press and Cancel leave no
    // step.
    EXPECT_EQ(worked, (std::vector<int32_t>{10, 10, 12, 10, 10}));
}

} // namespace

namespace {

// Stays -1 until dialogProc stores the window's user word during PM_CREATE.
intptr_t g_wordAtCreate = -1;
PResult dialogProc(PWnd w, uint32_t msg, PWParam wp, PLParam lp)
{
    if (msg == PM_CREATE)
        g_wordAtCreate = platUserWord(w);
    return recordProc(w, msg, wp, lp);
}

// Modeless dialogs: made from the form, filled and read by id, answered by
// the policy once the queue reaches them, gone with their owner.
TEST_F(Headless, ModelessDialogIsAnsweredByThePolicyAndGoesWithItsOwner)
{
    PWnd owner = platCreateWindow(PWndCreate{PWndKind::MdiChild, wnd, "S1", {0, 0, 50, 50}, PWS_VISIBLE, recordProc});
    // The form's edit buffer. It is changed after the dialog opens, which shows that the dialog
    // reads its own copy.
    char answer[16] = "DEFAULT";
    PDlgControl c[] = {{10, PCtlKind::Edit, "", answer, sizeof answer, nullptr, 0, 0},
                       {11, PCtlKind::List, "", nullptr, 0, nullptr, 0, 0},
                       {PID_OK, PCtlKind::Button, "OK", nullptr, 0, nullptr, 0, 0}};
    PDlgForm form{121, "Ask", c, 3};
    // Runs once the queue reaches the dialog: it types into edit 10 and presses OK. Until a pump,
    // the edit still shows "DEFAULT".
    headlessSetModelessPolicy([](PWnd d) {
        headlessDlgType(d, 10, "TYPED");
        headlessDlgCommand(d, PID_OK);
    });
    PWnd d = platDialogOpen(owner, &form, dialogProc, 3);
    ASSERT_NE(d, 0);
    EXPECT_EQ(g_wordAtCreate, 3) << "the window word is there from the start";
    std::memcpy(answer, "CHANGED", 8);
    char text[16];
    EXPECT_EQ(platDlgItemText(d, 10, text, sizeof text), 7);
    EXPECT_STREQ(text, "DEFAULT") << "the form was copied";
    EXPECT_EQ(platListAdd(d, 11, "ONE"), 0);
    EXPECT_EQ(platListAdd(d, 11, "TWO"), 1);
    // Adding to a non-list control returns -1. Selecting index 9 of two leaves no selection (-1).
    // A 3-byte buffer takes two characters and the terminator. Focus starts on the first control.
    EXPECT_EQ(platListAdd(d, 10, "NOT A LIST"), -1);
    platListSelect(d, 11, 1);
    EXPECT_EQ(platListSelected(d, 11), 1);
    platListSelect(d, 11, 9);
    EXPECT_EQ(platListSelected(d, 11), -1);
    EXPECT_EQ(platListText(d, 11, 1, text, 3), 2) << "cut to the buffer";
    EXPECT_STREQ(text, "TW");
    EXPECT_EQ(platDlgFocusedItem(d), 10);

    ASSERT_TRUE(pumpUntil([&] { return !g_seen.empty() && g_seen.back().msg == PM_COMMAND; }));
    EXPECT_EQ(g_seen.back().wnd, d);
    EXPECT_EQ(g_seen.back().wp, (PWParam)PID_OK);
    // After the policy typed, the edit holds "TYPED", five characters.
    EXPECT_EQ(platDlgItemText(d, 10, text, sizeof text), 5);
    ASSERT_EQ(headlessModelessShown().size(), 1u);
    EXPECT_EQ(headlessModelessShown()[0].id, 121);

    // Destroying the owner takes the dialog with it. Its text then reads -1 and the modeless list
    // is empty.
    platDestroyWindow(owner);
    EXPECT_FALSE(platIsWindow(d));
    EXPECT_TRUE(headlessModeless().empty());
    EXPECT_EQ(platDlgItemText(d, 10, text, sizeof text), -1);
}

} // namespace
