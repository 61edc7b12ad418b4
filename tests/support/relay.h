#pragma once
// A TCP relay of the test's own between a session and a server on the
// loopback, for what happens on the path: the test can put urgent data into
// the server's stream, as a stranger on the path could, or hold what the
// session sends, as a slow link or a server that stops reading does.
#include <atomic>
#include <thread>

namespace kvxtest {

class Relay {
public:
    // Relays the first connection to its port to targetPort. receiveBuffer,
    // when given, is the relay's receive buffer towards the session (set
    // before the connection, so the window it offers stays small).
    explicit Relay(int targetPort, int receiveBuffer = 0);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // One urgent byte to the session, beside the server's stream.
    bool sendUrgent();

    // While held, nothing the session sends is read; the server's output
    // still flows.
    std::atomic<bool> held{false};
    int port = 0;       // where the session connects; 0 when none

private:
    void run();

    int target_;
    int listener_ = -1;
    std::atomic<int> client_{-1};
    int server_ = -1;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

} // namespace kvxtest
