/*
 * Forwards one loopback TCP connection to a target port on a worker thread, copying bytes both
 * ways through a 64 KiB buffer. The constructor listens before the thread starts, so port is set
 * when it returns. The loop polls in 50 ms ticks so it can see stop_. The destructor sets stop_,
 * joins and only then closes the sockets. While held is set, the session's socket is not polled
 * for input, so its data piles up in the receive window.
 */
#include "support/relay.h"

#include "support/servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvxtest {

Relay::Relay(int targetPort, int receiveBuffer) : target_(targetPort)
{
    listener_ = loopbackListener(1, &port, receiveBuffer);
    // Started after listener_ is set, because run polls it straight away.
    worker_ = std::thread([this] { run(); });
}

Relay::~Relay()
{
    // Must come before join: run only returns after it sees stop_ at a 50 ms poll tick, or after a
    // socket ends.
    stop_ = true;
    worker_.join();
    for (int fd : {listener_, client_.load(), server_})
        if (fd >= 0)
            ::close(fd);
}

// client_ is set by the worker and read here, hence atomic; it stays -1 until a connection is
// relayed, and then this returns false.
bool Relay::sendUrgent() { return client_ >= 0 && send(client_, "!", 1, MSG_OOB) == 1; }

void Relay::run()
{
    pollfd l{listener_, POLLIN, 0};
    // Short polls let the destructor stop a relay that never got a connection.
    while (!stop_ && poll(&l, 1, 50) == 0) {
    }
    if (stop_)
        return;
    int c = accept(listener_, nullptr, nullptr);
    server_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)target_);
    // A failure on either side ends the relay with client_ still -1.
    if (c < 0 || connect(server_, (sockaddr*)&a, sizeof a) != 0) {
        if (c >= 0)
            ::close(c);
        return;
    }
    client_ = c;
    char buf[65536];
    while (!stop_) {
        pollfd p[2] = {{c, (short)(held ? 0 : POLLIN), 0}, {server_, POLLIN, 0}};
        if (poll(p, 2, 50) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
            // End of stream or an error from either peer ends the relay; the destructor closes the
            // sockets.
            if (n <= 0)
                return;
            int to = i == 0 ? server_ : c;
            for (ssize_t sent = 0; sent < n;) {
                // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; the
                // loop covers partial sends.
                ssize_t m = send(to, buf + sent, (size_t)(n - sent), MSG_NOSIGNAL);
                if (m <= 0)
                    return;
                sent += m;
            }
        }
    }
}

} // namespace kvxtest
