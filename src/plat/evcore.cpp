// Queue, timers and socket readiness with the semantics plat.h promises.
#include "plat/evcore.h"

#include <algorithm>
#include <cstddef>
#include <cerrno>
#include <poll.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// Appends at the back, so messages are delivered in posting order. A sockFd of -1 and a sockEvent
// of 0 mark it as no readiness message, so evDispatch leaves every socket's outstanding marks
// alone when it is dispatched.
void evPost(EvCore& ev, PWnd wnd, uint32_t msg, PWParam wp, PLParam lp)
{
    ev.queue.push_back(EvMsg{wnd, msg, wp, lp, -1, 0});
}

void evForgetWindow(EvCore& ev, PWnd w)
{
    // Queued messages go too, so none reaches the handle after the window is gone. Queue and
    // timers use erase-remove; the socket map is walked with the iterator that std::map::erase
    // returns.
    ev.queue.erase(std::remove_if(ev.queue.begin(), ev.queue.end(), [w](const EvMsg& m) { return m.wnd == w; }), ev.queue.end());
    ev.timers.erase(std::remove_if(ev.timers.begin(), ev.timers.end(), [w](const EvTimer& t) { return t.wnd == w; }), ev.timers.end());
    for (auto it = ev.sockets.begin(); it != ev.sockets.end();)
        it = it->second.wnd == w ? ev.sockets.erase(it) : std::next(it);
}

uintptr_t evSetTimer(EvCore& ev, PWnd w, uintptr_t id, uint32_t ms)
{
    // Id 0 is refused with 0. Every success returns the nonzero id, so 0 reads as failure.
    if (id == 0)
        return 0;
    // Setting a (window, id) pair that already exists restarts that timer rather than adding a
    // second one: the interval is replaced and the due tick moves to now plus ms. queued keeps its
    // value, so a PM_TIMER already waiting is not doubled.
    for (EvTimer& t : ev.timers)
        if (t.wnd == w && t.id == id) {
            t.interval = ms;
            t.due = platTickCount() + ms;
            return id;
        }
    // A new timer starts unqueued and first falls due ms ticks from now; for example now 5000 and
    // ms 250 give due 5250.
    ev.timers.push_back(EvTimer{w, id, ms, platTickCount() + ms, false});
    return id;
}

bool evKillTimer(EvCore& ev, PWnd w, uintptr_t id)
{
    // At most one timer matches, because evSetTimer reuses an existing (window, id) pair instead
    // of adding another.
    auto it = std::find_if(ev.timers.begin(), ev.timers.end(), [&](const EvTimer& t) { return t.wnd == w && t.id == id; });
    if (it == ev.timers.end())
        return false;
    ev.timers.erase(it);
    // A PM_TIMER already queued for it is removed as well, matched on window, message and the id
    // carried in wp. No tick arrives after the kill returns true.
    ev.queue.erase(std::remove_if(ev.queue.begin(), ev.queue.end(),
                                  [&](const EvMsg& m) { return m.wnd == w && m.msg == PM_TIMER && m.wp == id; }),
                   ev.queue.end());
    return true;
}

void evFireTimers(EvCore& ev)
{
    uint32_t now = platTickCount();
    for (EvTimer& t : ev.timers) {
        // The signed difference keeps the test right across a wrap of the tick counter. With now
        // 0x00000010 and due 0xFFFFFFF0 it is 0x20, 32 ticks late, so the timer fires. The queued
        // flag keeps a slow handler from piling up timer messages; evDispatch clears it.
        if (!t.queued && (int32_t)(now - t.due) >= 0) {
            t.queued = true;
            ev.queue.push_back(EvMsg{t.wnd, PM_TIMER, t.id, 0, -1, 0});
            // The next due tick counts from now, not from the old due tick, so missed periods are
            // not made up in a burst.
            t.due = now + t.interval;
        }
    }
}

int evNextTimerMs(const EvCore& ev)
{
    uint32_t now = platTickCount();
    int best = -1;
    // Held reads count as deadlines too. evWanted lifts a hold only when it is polled after
    // EV_HELD_RETRY_MS, so the caller must wake by then for the read to be reported again.
    for (const auto& [fd, so] : ev.sockets) {
        if (!so.readHeld)
            continue;
        // For example heldSince 1000 and now 1060 leave 40; an overdue hold clamps to 0.
        int32_t left = (int32_t)(so.heldSince + EV_HELD_RETRY_MS - now);
        int ms = left < 0 ? 0 : left;
        if (best < 0 || ms < best)
            best = ms;
    }
    for (const EvTimer& t : ev.timers) {
        // A queued timer cannot post again until its message is dispatched, so it sets no
        // deadline.
        if (t.queued)
            continue;
        int32_t left = (int32_t)(t.due - now);
        int ms = left < 0 ? 0 : left;
        if (best < 0 || ms < best)
            best = ms;
    }
    return best;
}

namespace {
void postSocket(EvCore& ev, int fd, EvSocket& so, uint32_t event, int error)
{
    // Events the socket did not select are dropped here, so callers may offer every event they
    // detect.
    if (!(so.events & event))
        return;
    // The outstanding bit keeps at most one message of each kind in the queue. evWanted stops
    // asking poll() for it until evDispatch clears the bit after the handler has run.
    so.outstanding |= event;
    // wParam carries the descriptor; lParam packs the event with its error through
    // platSelectLParam.
    ev.queue.push_back(EvMsg{so.wnd, so.msg, (PWParam)fd, platSelectLParam(event, error), fd, event});
}
} // namespace

int evAsyncSelect(EvCore& ev, int fd, PWnd w, uint32_t msg, uint32_t events)
{
    if (fd < 0)
        return -1;
    // No events or no window unregisters the descriptor. Messages already queued for it stay in
    // the queue.
    if (events == 0 || !w) {
        ev.sockets.erase(fd);
        return 0;
    }
    // Each call builds a whole new record, so outstanding, hold and close state start afresh.
    EvSocket so{};
    so.wnd = w;
    so.msg = msg;
    so.events = events;
    int acc = 0;
    socklen_t len = sizeof acc;
    // SO_ACCEPTCONN tells a listener from other sockets. Its failure with ENOTSOCK tells any other
    // descriptor from a socket. Any other failure returns -1 with nothing registered.
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &acc, &len) < 0) {
        if (errno != ENOTSOCK)
            return -1;
        // A pipe or terminal (served requests on standard input and
        // output): readable, writable and at its end as poll() says.
        so.plain = true;
        so.writeArmed = (events & FD_WRITE) != 0;
        ev.sockets[fd] = so;
        return 0;
    }
    so.listening = acc != 0;
    bool connected = false;
    if (!so.listening) {
        sockaddr_storage peer{};
        socklen_t plen = sizeof peer;
        // A socket whose connect is still in progress has no peer yet. It is marked connecting,
        // and evWanted asks only for POLLOUT until the connect ends.
        connected = getpeername(fd, (sockaddr*)&peer, &plen) == 0;
        so.connecting = !connected && (events & FD_CONNECT);
        so.writeArmed = connected && (events & FD_WRITE);
    }
    // reg refers to the stored map entry, so the outstanding marks postSocket sets land there and
    // not in the local copy.
    EvSocket& reg = ev.sockets[fd] = so;
    if (connected && (events & FD_CONNECT)) {
        // The connect finished before the socket was registered.
        reg.writeArmed = false;
        postSocket(ev, fd, reg, FD_CONNECT, 0);
        postSocket(ev, fd, reg, FD_WRITE, 0);
    }
    return 0;
}

void evWouldBlock(EvCore& ev, int fd)
{
    auto it = ev.sockets.find(fd);
    // Each would-block arms exactly one FD_WRITE. evReady disarms it when it posts.
    if (it != ev.sockets.end())
        it->second.writeArmed = true;
}

void evReceived(EvCore& ev, int fd)
{
    auto it = ev.sockets.find(fd);
    if (it != ev.sockets.end()) {
        // Once set, receivesNoted stays set for this registration, and evDispatch compares receive
        // counts instead of measuring bytes.
        it->second.receivesNoted = true;
        ++it->second.receives;
    }
}

namespace {
int bytesWaiting(int fd)
{
    int n = 0;
    // A failed FIONREAD counts as nothing waiting, which evDispatch takes to mean that no hold is
    // needed.
    return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

// How many bytes the program has taken out of a TCP socket: received less
// still waiting. -1 for sockets that do not tell.
int64_t bytesConsumed(int fd, int waiting)
{
    tcp_info info{};
    socklen_t len = sizeof info;
    // Non-TCP descriptors fail getsockopt, and a shorter tcp_info lacks tcpi_bytes_received; both
    // give -1. For example 500 bytes received with 120 still waiting gives 380 consumed.
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) < 0 || len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return -1;
    return (int64_t)info.tcpi_bytes_received - waiting;
}

void holdRead(EvSocket& so, int fd, int waiting)
{
    so.readHeld = true;
    so.heldAvail = waiting;
    so.heldConsumed = bytesConsumed(fd, waiting);
    so.heldSince = platTickCount();
}
} // namespace

short evWanted(int fd, EvSocket& so)
{
    // A read event whose handler left the data where it was is not repeated
    // until the amount waiting changes (a read, or more data), as Windows
    // Sockets re-enables it only with the next receive call.
    if (so.readHeld) {
        // The hold lifts when the waiting count changed, when the TCP consumed total moved, or
        // after EV_HELD_RETRY_MS ticks. The consumed test catches this case: 200 bytes are held,
        // the handler reads 50 and 50 more arrive. Waiting is still 200, but consumed rose by 50.
        int waiting = bytesWaiting(fd);
        if (waiting != so.heldAvail || (so.heldConsumed >= 0 && bytesConsumed(fd, waiting) != so.heldConsumed) ||
            platTickCount() - so.heldSince >= EV_HELD_RETRY_MS)
            so.readHeld = false;
    }
    // While connecting, only the end of the connect matters.
    if (so.connecting)
        return POLLOUT;
    short want = 0;
    if (so.listening) {
        if ((so.events & FD_ACCEPT) && !(so.outstanding & FD_ACCEPT))
            want |= POLLIN;
        return want;
    }
    // Read and close share POLLIN. It is not asked after a close is posted, while a read is held,
    // or while a read or close is outstanding.
    if ((so.events & (FD_READ | FD_CLOSE)) && !so.closePosted && !so.readHeld && !(so.outstanding & (FD_READ | FD_CLOSE)))
        want |= POLLIN;
    if ((so.events & FD_OOB) && !(so.outstanding & FD_OOB))
        want |= POLLPRI;
    if (so.writeArmed)
        want |= POLLOUT;
    if (so.readHeld && !so.closePosted && (so.events & FD_CLOSE))
        want |= POLLRDHUP;   // the peer may end the stream behind unread data
    return want;
}

void evReady(EvCore& ev, int fd, short revents, bool hangupAsked)
{
    auto it = ev.sockets.find(fd);
    // An empty revents, or a descriptor that a handler unregistered in the meantime, is ignored.
    if (it == ev.sockets.end() || !revents)
        return;
    EvSocket& so = it->second;
    // The descriptor is no longer open. The entry is dropped without a message.
    if (revents & POLLNVAL) {
        ev.sockets.erase(it);   // closed behind our back
        return;
    }
    if (so.connecting) {
        // POLLERR and POLLHUP also end a connect. SO_ERROR then gives the result: 0 posts
        // FD_CONNECT and then FD_WRITE, anything else posts FD_CONNECT alone with the mapped
        // error.
        if (!(revents & (POLLOUT | POLLERR | POLLHUP)))
            return;
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        so.connecting = false;
        postSocket(ev, fd, so, FD_CONNECT, err ? platWsaFromErrno(err) : 0);
        if (!err)
            postSocket(ev, fd, so, FD_WRITE, 0);
        return;
    }
    if (so.listening) {
        if (revents & POLLIN)
            postSocket(ev, fd, so, FD_ACCEPT, 0);
        return;
    }
    if (so.plain) {
        // No peeking at a pipe: data (or data and the end) is a read, the
        // end alone the close.
        if ((revents & (POLLIN | POLLHUP | POLLERR)) && !so.closePosted && !(so.outstanding & (FD_READ | FD_CLOSE))) {
            if (revents & POLLIN) {
                postSocket(ev, fd, so, FD_READ, 0);
            } else {
                so.closePosted = true;
                postSocket(ev, fd, so, FD_CLOSE, 0);
            }
        }
        // POLLERR also releases an armed FD_WRITE, so the writer's next call meets the error.
        if ((revents & (POLLOUT | POLLERR)) && so.writeArmed) {
            so.writeArmed = false;
            postSocket(ev, fd, so, FD_WRITE, 0);
        }
        return;
    }
    // POLLIN is not asked while a read is held, so the peer's end shows only here, as POLLRDHUP.
    // closePosted stops any further read or close.
    if ((revents & POLLRDHUP) && so.readHeld && !so.closePosted) {
        so.closePosted = true;
        postSocket(ev, fd, so, FD_CLOSE, 0);
    }
    if ((revents & POLLPRI) && !(so.outstanding & FD_OOB))
        postSocket(ev, fd, so, FD_OOB, 0);
    if ((revents & (POLLIN | POLLHUP | POLLERR)) && !so.closePosted && !(so.outstanding & (FD_READ | FD_CLOSE))) {
        // The end of the stream is reported once the data before it is read.
        char c;
        // When POLLRDHUP was requested, an end of stream would have raised it or POLLHUP. POLLIN
        // without them is therefore data, the peek is skipped and it counts as one byte found.
        bool plainData = hangupAsked && (revents & POLLIN) && !(revents & (POLLHUP | POLLERR | POLLRDHUP));
        // A byte means data; 0 means the orderly end; any error other than EAGAIN, EWOULDBLOCK or
        // EINTR is a failed connection. Those three post nothing, and the next poll asks again.
        ssize_t got = plainData ? 1 : recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got > 0) {
            postSocket(ev, fd, so, FD_READ, 0);
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            so.closePosted = true;
            postSocket(ev, fd, so, FD_CLOSE, got == 0 ? 0 : platWsaFromErrno(errno));
        }
    }
    if ((revents & POLLOUT) && so.writeArmed) {
        so.writeArmed = false;
        postSocket(ev, fd, so, FD_WRITE, 0);
    }
}

void evPollSockets(EvCore& ev, int timeoutMs)
{
    std::vector<pollfd> fds;
    // Sockets that want nothing are left out. POLLRDHUP joins every POLLIN request so that evReady
    // can skip its peek.
    for (auto& [fd, so] : ev.sockets)
        if (short want = evWanted(fd, so))
            fds.push_back(pollfd{fd, (short)(want & POLLIN ? want | POLLRDHUP : want), 0});
    // With nothing to poll, a positive timeout is still spent sleeping, so the caller's wait keeps
    // its length. Zero or negative returns at once.
    if (fds.empty()) {
        if (timeoutMs > 0)
            usleep((useconds_t)timeoutMs * 1000);
        return;
    }
    // A timeout or a failed poll(), interrupted included, posts nothing.
    if (poll(fds.data(), fds.size(), timeoutMs) <= 0)
        return;
    for (const pollfd& p : fds)
        evReady(ev, p.fd, p.revents, (p.events & POLLRDHUP) != 0);
}

int evPeek(EvCore& ev, int timeoutMs)
{
    evFireTimers(ev);
    evPollSockets(ev, timeoutMs);
    // A second firing after the wait queues the timers that fell due while poll() slept.
    evFireTimers(ev);
    return (int)ev.queue.size();
}

int evDispatch(EvCore& ev, const std::function<void(const EvMsg&)>& deliver)
{
    // The count is fixed on entry, so messages the handlers post wait for the next call. Quitting
    // stops between messages and leaves the rest queued.
    size_t count = ev.queue.size();
    int done = 0;
    for (size_t i = 0; i < count && !ev.queue.empty() && !ev.quitting; ++i) {
        EvMsg m = ev.queue.front();
        ev.queue.pop_front();
        // Clearing queued before delivery lets the next evFireTimers post this timer again.
        if (m.msg == PM_TIMER)
            for (EvTimer& t : ev.timers)
                if (t.wnd == m.wnd && t.id == m.wp)
                    t.queued = false;
        // Whether the handler read: by its receive calls where the program
        // reports them; otherwise on TCP by the bytes taken out (data may
        // arrive while it runs), elsewhere by the bytes left waiting.
        bool isRead = m.sockEvent == FD_READ;
        auto pre = isRead ? ev.sockets.find(m.sockFd) : ev.sockets.end();
        bool counted = pre != ev.sockets.end() && pre->second.receivesNoted;
        uint32_t receivesBefore = counted ? pre->second.receives : 0;
        bool measured = isRead && !counted;
        int before = measured ? bytesWaiting(m.sockFd) : 0;
        int64_t consumedBefore = measured ? bytesConsumed(m.sockFd, before) : -1;
        deliver(m);
        // The handler may have unregistered or re-registered the socket, so the entry is looked up
        // afresh.
        if (m.sockFd >= 0) {
            auto it = ev.sockets.find(m.sockFd);
            if (it != ev.sockets.end()) {
                // Clearing the bit lets evWanted ask poll() for this event again.
                it->second.outstanding &= ~m.sockEvent;
                bool received = counted && it->second.receives != receivesBefore;
                // Nothing left waiting needs no hold (and no question).
                int after = isRead && !received ? bytesWaiting(m.sockFd) : 0;
                if (after > 0) {
                    // When receive calls are counted, reaching here means none was made. On TCP,
                    // an unchanged consumed total means no read. Elsewhere, no read means waiting
                    // did not shrink: 300 bytes before and 300 after hold the read, while 100
                    // after does not.
                    bool readNothing = counted || (consumedBefore >= 0 ? bytesConsumed(m.sockFd, after) == consumedBefore : after >= before);
                    if (readNothing)
                        holdRead(it->second, m.sockFd, after);
                }
            }
        }
        ++done;
    }
    return done;
}
