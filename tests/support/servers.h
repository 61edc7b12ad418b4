#pragma once
// Real host daemons for the login tests, on 127.0.0.1 and free ports:
// inetutils telnetd and Debian's in.rlogind behind scripts/test-servers/
// inetd.py, and OpenSSH sshd with host keys generated for the run. All of
// them need root (CI runs as root). A start that fails returns false with
// the reason in `error`; tests must fail on it, never skip.
#include <string>
#include <sys/types.h>

namespace kvxtest {

// The account the hosts let in: password for SSH, ~/.rhosts for rlogin.
constexpr const char* TEST_USER = "korvextest";
constexpr const char* TEST_PASSWORD = "Korvex-Test-1";

// A second account whose name is as long as a user id may be (32
// characters), with the same password and .rhosts.
constexpr const char* TEST_LONG_USER = "korvextest-with-a-user-id-of-32c";

// Creates or refreshes a test account (scripts/test-servers/account.sh).
bool ensureTestAccount(std::string* error, const char* user = TEST_USER);

struct TestServer {
    pid_t pid = -1;
    int port = 0;
    std::string listen = "127.0.0.1";   // set before the start: "::1" listens on IPv6
    std::string dir;        // the run's own files (configuration, keys, logs)
    std::string log;        // the daemon's standard error
    std::string error;      // why the start failed

    TestServer() = default;
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;
    ~TestServer() { stop(); }
    // SIGTERM, then waits for the process; safe to call twice.
    void stop();
};

// telnetd with --exec-login=/bin/sh for every connection.
bool startTelnetServer(TestServer& server, const std::string& name = "telnetd");
// in.rlogind for every connection; logs the test account in through .rhosts.
bool startRloginServer(TestServer& server, const std::string& name = "rlogind");

enum : unsigned {
    SSH_HOSTKEY_RSA = 0x1,
    SSH_HOSTKEY_ED25519 = 0x2,
};
struct SshServerOptions {
    unsigned hostKeys = SSH_HOSTKEY_RSA;
    bool password = true;               // PasswordAuthentication
    bool publicKey = true;              // PubkeyAuthentication, key in clientKey
    bool keyboardInteractive = false;   // through PAM
    // AllowTcpForwarding ("remote", "no", ...); empty leaves sshd's default.
    std::string forwarding{};
};
struct SshServer : TestServer {
    std::string rsaHostKey;     // private key files; ".pub" beside them
    std::string ed25519HostKey;
    std::string clientKey;      // private key of the test account (no pass phrase)
};
bool startSshServer(SshServer& server, const SshServerOptions& options, const std::string& name = "sshd");

// A private cupsd (its own configuration folder, spool and logs) on a free
// 127.0.0.1 port, with one queue, the default destination, that writes
// every job to a file (each job replaces what the last one wrote) through a
// filter that passes every document through unchanged. Point CUPS_SERVER at
// `address` before the first CUPS call of the process.
struct CupsServer : TestServer {
    std::string address;    // "127.0.0.1:port"
    std::string queue;      // the queue's name
    std::string output;     // the file the queue writes
    bool pdf = false;       // set before the start: the queue prints PDF, text set by the spooler
};
bool startCupsServer(CupsServer& server, const std::string& name = "cupsd");
// Waits until `count` jobs of the queue have ended (completed, cancelled or
// aborted); false when they have not after a generous wait.
bool waitCupsJobsEnded(const CupsServer& server, int count, std::string* error);

// This process (and what it starts from now on) sees hosts as its
// /etc/hosts, in a mount namespace of its own: a host name of the test's
// choosing, an IPv6-only one for instance. Call before any thread starts.
// false with the reason when it cannot.
bool usePrivateHosts(const std::string& hosts, std::string* error);

// A free TCP port on 127.0.0.1 (bound once, then released).
int freeLocalPort();
// A listening loopback socket for a test host, its port into *port; the
// socket, or -1. receiveBuffer, when given, is the receive buffer of what
// it accepts (set before listening, so the window offered stays small).
int loopbackListener(int backlog, int* port, int receiveBuffer = 0);
// Runs a shell command; returns its exit status (-1 when it could not run)
// and its standard output in *out when given.
int runCommand(const std::string& command, std::string* out = nullptr);

} // namespace kvxtest
