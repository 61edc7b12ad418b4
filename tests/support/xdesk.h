#pragma once
// The real-display harness: what a person at a desk does, done to the
// program itself. An X server of the test's own (Xvfb on one of the
// displays KVX_XDESK_FIRST..KVX_XDESK_LAST) with a window manager
// (openbox), `korvex` started as a process on it, keys and clicks sent
// through XTest (xdotool), the screen read back (ImageMagick's `import`)
// and the bytes the program sends kept by a host on loopback. A desk that
// cannot start makes the test fail, never pass quietly.
//
// Typical use:
//   kvxtest::XDesk desk;                 ASSERT_TRUE(desk.start()) << desk.error;
//   kvxtest::RecordingHost host;         ASSERT_TRUE(host.start());
//   kvxtest::KorvexRun kvx;              ASSERT_TRUE(kvx.start(desk, dir, ini, {"127.0.0.1"}));
//   desk.xdo("type hello");              host.waitReceived(0, "hello");
//   kvxtest::Shot s;                     ASSERT_TRUE(desk.shot(s));
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace kvxtest {

constexpr int KVX_XDESK_FIRST = 91;   // X display numbers this harness may take
constexpr int KVX_XDESK_LAST = 94;
constexpr int KVX_XDESK_WIDTH = 1024;
constexpr int KVX_XDESK_HEIGHT = 768;

// A screenshot: 8-bit RGB, row after row.
struct Shot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int x, int y) const;        // 0xRRGGBB
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    // Writes a PNG (for a person to look at when a test fails).
    bool save(const std::string& path) const;
};

// The cells of a session window on the screen, found from two marks the
// test's host draws (see calibrate).
struct CellGrid {
    int x0 = 0, y0 = 0;     // top left pixel of cell (0, 0)
    int w = 0, h = 0;       // cell size in pixels
    uint32_t ink = 0;       // the colour of the marks: the text colour
    bool valid() const { return w > 0 && h > 0; }
};

// Pixels of cells row r, columns c0..c0+n-1 of a and row r2 (same columns)
// of b: equal?
bool sameCells(const Shot& a, const CellGrid& g, int r, const Shot& b, int r2, int c0 = 0, int n = 20);
// Pixels of the cells that are not the background colour of cell (0, n-1).
int inkIn(const Shot& s, const CellGrid& g, int r, int c0, int n);

class XDesk {
public:
    XDesk() = default;
    XDesk(const XDesk&) = delete;
    XDesk& operator=(const XDesk&) = delete;
    ~XDesk() { stop(); }

    // Xvfb on the first free display of the range, then openbox; true once
    // the window manager has taken the screen. Points DISPLAY of this
    // process at it.
    bool start();
    void stop();

    // Runs xdotool ARGS (the words as the shell splits them) on this
    // display; its exit status, its output into *out.
    int xdo(const std::string& args, std::string* out = nullptr) const;
    // Any command on this display.
    int run(const std::string& command, std::string* out = nullptr) const;
    // The whole screen.
    bool shot(Shot& s) const;
    // The window whose title starts with prefix (the newest one), or 0.
    unsigned long windowNamed(const std::string& prefix) const;
    std::string titleOf(unsigned long window) const;
    // Raises and focuses a window, as a click on its title bar does.
    bool activate(unsigned long window) const;

    std::string display;    // ":91"
    std::string dir;        // scratch folder of the desk (logs, shots)
    std::string error;      // why start failed

private:
    pid_t xvfb_ = -1;
    pid_t wm_ = -1;
};

// A host on 127.0.0.1 that keeps every byte each connection sends and
// writes what the test tells it to. Connections are numbered from 0 in the
// order they came.
class RecordingHost {
public:
    RecordingHost() = default;
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;
    ~RecordingHost() { stop(); }

    bool start();
    void stop();
    int port() const { return port_; }

    int connections();
    std::string received(int conn);
    // Forgets what conn sent so far.
    void clearReceived(int conn);
    bool send(int conn, const std::string& bytes);
    bool waitConnections(int n, int ms = 20000);
    // Until conn has sent text (anywhere in what it sent).
    bool waitReceived(int conn, const std::string& text, int ms = 15000);
    bool closed(int conn);


private:
    void loop();
    int listenFd_ = -1;
    int port_ = 0;
    int wakeFd_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mu_;
    struct Conn {
        int fd = -1;
        std::string in;
        bool closed = false;
    };
    std::vector<Conn> conns_;
    bool stopping_ = false;
};

// korvex as a process on a desk, its configuration folder of its own.
class KorvexRun {
public:
    KorvexRun() = default;
    KorvexRun(const KorvexRun&) = delete;
    KorvexRun& operator=(const KorvexRun&) = delete;
    ~KorvexRun() { stop(); }

    // Writes ini as dir/korvex.ini and starts build/bin/korvex with args,
    // HOME and XDG_CONFIG_HOME in dir; waits for its frame window.
    bool start(const XDesk& desk, const std::string& dir, const std::string& ini, const std::vector<std::string>& args);
    void stop();
    bool running();
    // Until the program ends; its exit status, -1 when it did not end.
    int waitExit(int ms);

    unsigned long frame = 0;    // the frame's X window
    std::string dir;
    std::string output;         // path of its standard output and error
    std::string error;

private:
    pid_t pid_ = -1;
};

// The host simulator (tools/zendra-sim) with the example library and
// scripts, ending after the first transaction (its exit status is the
// transaction's outcome); its output, which names every reply it checked
// ("reply ok: ..."), in dir/sim.log.
class SimRun {
public:
    SimRun() = default;
    SimRun(const SimRun&) = delete;
    SimRun& operator=(const SimRun&) = delete;
    ~SimRun() { stop(); }

    // The HostIO port, or 0 when it did not start.
    int start(const std::string& dir);
    void stop();
    std::string log() const;
    // Replies it has checked so far.
    int replies() const;
    bool waitReplies(int n, int ms = 15000) const;
    // Its exit status once it ended, -1 when it did not within ms.
    int waitExit(int ms);

private:
    pid_t pid_ = -1;
    std::string log_;
};

// Polls pred every 50 ms until it holds or ms pass.
bool waitUntil(const std::function<bool()>& pred, int ms = 10000);
// Takes shots until pred holds for one; the last shot stays in s.
bool waitShot(const XDesk& desk, Shot& s, const std::function<bool(const Shot&)>& pred, int ms = 15000);
// Takes shots until two in a row are the same (the program has drawn what
// it was sent); false when the screen keeps changing.
bool settledShot(const XDesk& desk, Shot& s, int ms = 10000);
// Finds where the cells of conn's session window are: the host clears the
// screen, then draws reverse-video cells at (0, 0) and (2, 2); the pixels
// that changed between the two give the cell size and the text colour. The
// marks stay; the cursor is left at (5, 0).
bool calibrate(const XDesk& desk, RecordingHost& host, int conn, CellGrid& g, std::string* error);
// The configuration every desk test starts from: no splash, the call-back
// port free, host 0 the recording host over telnet.
std::string deskIni(int hostPort, const std::string& extra = "");
// The same for host 0 the simulator, a Zendra host (ZendraHost00=ON, as the
// demo's configuration says): its "$OPEN" is answered without a question.
std::string deskSimIni(int hostPort, const std::string& extra = "");

} // namespace kvxtest
