#pragma once
// Served automation: a program drives the sessions through JSON lines, one
// request a line, one answer a line, on standard input and output
// (`korvex --headless --serve`) or on a Unix socket (`--serve-socket`).
//
//   request  {"id": ANY, "cmd": NAME, ...}
//   answer   {"id": ANY, "ok": true, ...results} or
//            {"id": ANY, "ok": false, "error": TEXT, "code": N}
//   event    {"event": "closed", "session": N} and
//            {"event": "message", "session": N, "text": TEXT}
//
// Requests are answered in order. A request that has to wait (open, keys,
// wait, transmit, close) stays pending while the program goes on: the
// descriptors are watched through the platform layer and a timer of the
// served window looks at the pending request, so sessions keep running
// and the answer goes out when its condition is met or its time is up.
// Nothing here blocks: answers wait in a queue until the other end takes
// them, and no more requests are read while too much waits unsent.
//
// Every byte that arrives is a stranger's: lines are bounded, the JSON is
// parsed with limits (auto/srvjson.h), and whatever is wrong is answered
// with code 5 without ending anything.

#include <cstddef>
#include <cstdint>

// Error codes of the answers.
enum : int {
    SRV_NOSESSION = 2,  // no such session
    SRV_TIMEOUT = 3,    // the time of a wait is up
    SRV_REFUSED = 4,    // the form refused a value
    SRV_BADREQ = 5,     // not a request
    SRV_CONNFAIL = 6,   // the connection failed
};

constexpr size_t SRV_LINE_MAX = 256 * 1024;     // bytes of one request line
constexpr size_t SRV_OUT_HIGH = 1024 * 1024;    // unsent answers that stop serving and reading
constexpr size_t SRV_AHEAD_MAX = 64;            // requests read ahead of the one served
constexpr int SRV_TIMEOUT_DEFAULT = 10;         // seconds of a wait
constexpr int SRV_TIMEOUT_MAX = 24 * 3600;
constexpr uint32_t SRV_TICK_MS = 10;            // how often a pending request is looked at
constexpr uint32_t SRV_IDLE_TICK_MS = 100;      // how often the sessions are, with none pending
constexpr size_t SRV_REGEX_MAX = 1024;          // bytes of a wait's pattern
constexpr size_t SRV_PATH_MAX = 107;            // a Unix socket's path (sun_path less its NUL)

// What serving asks of the program around it.
struct SrvShell {
    // Opens a session: *protocol KVX_DESC_* (0: the host list's, else the
    // default; set to the one used), port 0 for the protocol's, user "" for
    // the default id. The slot, or a negative result when nothing opened.
    int (*open)(const char* host, int* protocol, int port, const char* user);
    // The key code a typed byte of the display character set gives (the
    // keyboard's language map).
    int32_t (*keyOf)(int32_t code);
    // Ends the program (the answer to quit is out by then).
    void (*quit)();
};

// Serves the requests read from in, answering on out (standard input and
// output). The end of in ends the program. 0, or -1.
int srvStart(int in, int out, const SrvShell& shell);
// Serves one client at a time on a Unix socket at path (mode 0600). A path
// that exists is taken over only when it is a socket nobody listens on.
// 0, or -1 with the reason on standard error.
int srvListen(const char* path, const SrvShell& shell);
// Stops serving: closes the descriptors and removes the socket file.
void srvEnd();
// Whether a served program asked to end.
bool srvQuitAsked();
