/*
 * Runs the programs a desk test needs as child processes and reads back what they show and send.
 * Each child is forked into a process group of its own, with its output in a log file, and is
 * ended by SIGTERM and then SIGKILL to that group. XDesk must start first: it sets DISPLAY for
 * this process, and KorvexRun takes its display name. RecordingHost keeps one poll thread that
 * accepts and records connections, while test threads read and write them under one mutex. Screens
 * come back as Shot pixel arrays, and calibrate draws marks through the host to learn where the
 * session window's cells sit, for sameCells and inkIn to compare.
 */
#include "support/xdesk.h"
#include "support/kvxtest.h"
#include "support/servers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kvxtest {

namespace {

constexpr int kXStartMs = 5000;     // an X server or window manager comes up
constexpr int kFrameMs = 30000;     // korvex shows its frame window (slow under sanitizers and load)
constexpr int kStopMs = 3000;       // a process ends after SIGTERM

// Wraps s in single quotes for /bin/sh, and each quote inside becomes '\'' (close, escaped quote,
// reopen), so it's gives 'it'\''s'. Nothing inside single quotes is expanded by the shell.
std::string shellWord(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// argv in a process group of its own, standard output and error into log,
// the environment plus env.
pid_t spawnWith(const std::vector<std::string>& argv, const std::string& log, const std::map<std::string, std::string>& env)
{
    // Only the child goes on past here; the parent gets the child's pid, or -1 when fork fails.
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // A group of its own lets endProcess signal the program and everything it starts with one
    // kill.
    setpgid(0, 0);
    int devnull = open("/dev/null", O_RDONLY);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(devnull, 0);
    dup2(out, 1);
    dup2(out, 2);
    // setenv runs in the child after fork, so the test process's own environment stays as it was.
    for (const auto& [k, v] : env)
        setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execvp searches PATH for argv[0]. If it returns, the program could not be run. _exit then
    // ends the child without running the parent's exit handlers or flushing stdio buffers copied
    // from it, and 127 is the status a shell gives a command it cannot find.
    execvp(args[0], args.data());
    _exit(127);
}

// With WNOHANG, waitpid answers 0 while the child runs. Once the child has ended, the call reaps
// it and later calls fail, so alive turns false and stays false. A pid of 0 or below is never
// alive.
bool alive(pid_t pid)
{
    return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0;
}

void endProcess(pid_t& pid)
{
    if (pid <= 0)
        return;
    // Both the group and the pid itself are signalled: the group exists only once the child has
    // called setpgid, and a child still between fork and setpgid is reached through its own pid.
    kill(-pid, SIGTERM);
    kill(pid, SIGTERM);
    // Waits up to kStopMs for the child to be reaped before forcing it with SIGKILL and a blocking
    // waitpid.
    if (!waitUntil([&] { return waitpid(pid, nullptr, WNOHANG) != 0; }, kStopMs)) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // Setting -1 makes a second call a no-op, so stop and the destructors can both call it.
    pid = -1;
}

} // namespace

// ---- shots ----

uint32_t Shot::at(int x, int y) const
{
    // Outside the screen the answer is 0xFFFFFFFF, which is above any 0xRRGGBB value, so an
    // off-screen pixel never equals an on-screen one.
    if (!inside(x, y))
        return 0xFFFFFFFF;
    // Each pixel takes three bytes, row after row: on a 1024-wide shot, pixel (2, 1) starts at (1
    // * 1024 + 2) * 3 = 3078.
    size_t i = ((size_t)y * width + x) * 3;
    return (uint32_t)rgb[i] << 16 | (uint32_t)rgb[i + 1] << 8 | rgb[i + 2];
}

bool Shot::save(const std::string& path) const
{
    std::string ppm = path + ".ppm";
    {
        // The inner scope closes the stream, which flushes the PPM to disk before convert reads
        // it.
        std::ofstream out(ppm, std::ios::binary);
        // This is the binary PPM header: P6, then width and height, then the maximum channel value
        // 255.
        out << "P6\n" << width << " " << height << "\n255\n";
        out.write((const char*)rgb.data(), (std::streamsize)rgb.size());
    }
    // ImageMagick's convert picks the output format from the extension of path. Its error output
    // is discarded, and only its exit status counts.
    int rc = runCommand("convert " + shellWord(ppm) + " " + shellWord(path) + " 2>/dev/null");
    // The temporary PPM is removed whether or not convert succeeded.
    std::remove(ppm.c_str());
    return rc == 0;
}

// Walks g.h pixel rows of row r in a against the same pixel rows of row r2 in b, across cells c0
// to c0+n-1. With g.w 8, c0 0 and n 20, x runs from g.x0 to g.x0+159. The first differing pixel
// ends the walk.
bool sameCells(const Shot& a, const CellGrid& g, int r, const Shot& b, int r2, int c0, int n)
{
    for (int y = 0; y < g.h; ++y)
        for (int x = g.x0 + c0 * g.w; x < g.x0 + (c0 + n) * g.w; ++x)
            if (a.at(x, g.y0 + r * g.h + y) != b.at(x, g.y0 + r2 * g.h + y))
                return false;
    return true;
}

int inkIn(const Shot& s, const CellGrid& g, int r, int c0, int n)
{
    // The paper colour is sampled from the last cell of the range, at the middle of its width and
    // one pixel below its top.
    uint32_t paper = s.at(g.x0 + (c0 + n - 1) * g.w + g.w / 2, g.y0 + r * g.h + 1);
    int ink = 0;
    for (int y = 0; y < g.h; ++y)
        for (int x = g.x0 + c0 * g.w; x < g.x0 + (c0 + n) * g.w; ++x)
            ink += s.at(x, g.y0 + r * g.h + y) != paper;
    return ink;
}

// ---- the desk ----

bool XDesk::start()
{
    // The scratch folder is named after this process id, so test processes running side by side
    // get different folders.
    dir = scratchDir("xdesk-" + std::to_string(getpid()));
    // Xvfb refuses a display another server holds (its lock file, which it
    // takes over when the server that left it is gone); the next number is
    // tried.
    for (int n = KVX_XDESK_FIRST; n <= KVX_XDESK_LAST && xvfb_ < 0; ++n) {
        std::string d = ":" + std::to_string(n);
        // Xvfb gets a 24-bit screen of the configured size and no TCP listener. -noreset keeps the
        // server from resetting when its last client leaves.
        pid_t pid = spawnWith({"Xvfb", d, "-screen", "0",
                               std::to_string(KVX_XDESK_WIDTH) + "x" + std::to_string(KVX_XDESK_HEIGHT) + "x24",
                               "-nolisten", "tcp", "-noreset"},
                              dir + "/xvfb.log", {});
        // Ours once its lock names it and its socket is there (another
        // server's socket may be there already).
        std::string sock = "/tmp/.X11-unix/X" + std::to_string(n), lock = "/tmp/.X" + std::to_string(n) + "-lock";
        // Reads the pid written in the lock file. A lock naming another pid, or a socket not yet
        // there, means the display is not ours yet.
        auto ours = [&] {
            std::ifstream in(lock);
            long owner = 0;
            return (in >> owner) && owner == pid && std::filesystem::exists(sock);
        };
        // The wait ends early if Xvfb dies. alive and ours are checked again afterwards, because
        // the wait also ends true on a death, and returns false on timeout.
        if (pid > 0 && waitUntil([&] { return ours() || !alive(pid); }, kXStartMs) && alive(pid) && ours()) {
            xvfb_ = pid;
            display = d;
        } else if (pid > 0) {
            // A server that died or never took the display is ended and reaped before the next
            // number is tried.
            endProcess(pid);
        }
    }
    if (xvfb_ < 0) {
        error = "no X server could start on displays :" + std::to_string(KVX_XDESK_FIRST) + " to :" +
                std::to_string(KVX_XDESK_LAST) + " (is xvfb installed?)";
        return false;
    }
    // Later children and commands that don't set DISPLAY themselves use this server.
    setenv("DISPLAY", display.c_str(), 1);
    // HOME is the scratch folder, so openbox keeps its files there. --sm-disable keeps it from
    // looking for a session manager.
    wm_ = spawnWith({"openbox", "--sm-disable"}, dir + "/openbox.log", {{"DISPLAY", display}, {"HOME", dir}});
    // The window manager announces itself on the root window.
    bool up = wm_ > 0 && waitUntil([&] {
        std::string out;
        return !alive(wm_) || (run("xprop -root _NET_SUPPORTING_WM_CHECK", &out) == 0 && out.find("window id") != std::string::npos);
    }, kXStartMs);
    // openbox's log goes into error. stop() then ends both openbox and Xvfb, so a failed start
    // leaves nothing running.
    if (!up || !alive(wm_)) {
        std::ifstream log(dir + "/openbox.log");
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        error = "the window manager (openbox) did not start on " + display + ": " + text;
        stop();
        return false;
    }
    return true;
}

void XDesk::stop()
{
    // The window manager is ended before the server it is a client of.
    endProcess(wm_);
    endProcess(xvfb_);
}

int XDesk::run(const std::string& command, std::string* out) const
{
    // The command goes through the shell with DISPLAY set for it alone. Its standard error is
    // discarded, so callers see only the exit status and standard output.
    return runCommand("DISPLAY=" + display + " " + command + " 2>/dev/null", out);
}

int XDesk::xdo(const std::string& args, std::string* out) const { return run("xdotool " + args, out); }

bool XDesk::shot(Shot& s) const
{
    std::string ppm;
    // import writes the root window as an 8-bit PPM on its standard output.
    if (run("import -window root -depth 8 ppm:-", &ppm) != 0)
        return false;
    // P6 <w> <h> <max> then the pixels.
    int w = 0, h = 0, max = 0, used = 0;
    // Whitespace in the format matches any run of spaces or newlines, and %n stores how many bytes
    // the header took. For "P6\n1024 768\n255", used is 15. PPM puts one whitespace byte after the
    // maximum, so the pixels start at byte 16.
    if (sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || max != 255 || w <= 0 || h <= 0)
        return false;
    size_t start = (size_t)used + 1;
    // A short image fails before s is touched: 1024 by 768 needs 2359296 pixel bytes after the
    // header.
    if (ppm.size() < start + (size_t)w * h * 3)
        return false;
    s.width = w;
    s.height = h;
    s.rgb.assign(ppm.begin() + (long)start, ppm.begin() + (long)(start + (size_t)w * h * 3));
    return true;
}

unsigned long XDesk::windowNamed(const std::string& prefix) const
{
    std::string out;
    // The ^ anchors xdotool's name pattern at the start of the title, and shellWord keeps the
    // pattern one shell word. A nonzero exit, as when no window matches, gives 0.
    if (xdo("search --onlyvisible --name " + shellWord("^" + prefix), &out) != 0)
        return 0;
    unsigned long last = 0;
    // xdotool prints one window id per line. Each nonempty line replaces last, so the last id
    // listed is the answer.
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        if (end > at)
            last = std::stoul(out.substr(at, end - at));
        at = end + 1;
    }
    return last;
}

std::string XDesk::titleOf(unsigned long window) const
{
    std::string out;
    // The exit status is ignored, so a failed lookup gives an empty title.
    xdo("getwindowname " + std::to_string(window), &out);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

bool XDesk::activate(unsigned long window) const
{
    // --sync makes xdotool wait until the window is active before it returns.
    return xdo("windowactivate --sync " + std::to_string(window)) == 0;
}

// ---- the recording host ----

bool RecordingHost::start()
{
    listenFd_ = loopbackListener(16, &port_);
    // The pipe lets stop wake the poll thread at once instead of waiting out a poll timeout.
    if (listenFd_ < 0 || pipe(wakeFd_) != 0)
        return false;
    // The thread starts only once both descriptors exist. A failed start leaves no thread, and
    // stop still closes whatever was opened.
    thread_ = std::thread([this] { loop(); });
    return true;
}

void RecordingHost::stop()
{
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            // stopping_ is set under mu_, which is where loop reads it.
            stopping_ = true;
        }
        (void)!write(wakeFd_[1], "x", 1);
        // Joining before closing ensures the thread no longer polls or reads descriptors that are
        // about to be closed.
        thread_.join();
    }
    for (Conn& c : conns_)
        if (c.fd >= 0)
            close(c.fd);
    conns_.clear();
    // Each descriptor is reset to -1, so a second stop, such as the one from the destructor,
    // closes nothing twice.
    for (int& fd : {std::ref(listenFd_), std::ref(wakeFd_[0]), std::ref(wakeFd_[1])})
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

void RecordingHost::loop()
{
    for (;;) {
        // Slots 0 and 1 are the wake pipe and the listener; connection i sits at slot i + 2.
        std::vector<pollfd> fds = {{wakeFd_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stopping_)
                return;
            // The list is rebuilt on every pass under mu_. A closed connection keeps its slot with
            // fd -1, which poll ignores, so slot i + 2 still maps to conns_[i].
            for (const Conn& c : conns_)
                fds.push_back({c.closed ? -1 : c.fd, POLLIN, 0});
        }
        // An interrupted poll just goes round again; any other poll error ends the thread.
        if (poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR)
            return;
        if (fds[0].revents) {
            // Drains the wake bytes so the pipe does not stay readable.
            char b[16];
            (void)!read(wakeFd_[0], b, sizeof b);
        }
        if (fds[1].revents & POLLIN) {
            // A connection accepted here is first polled on the next pass. conns_ only grows while
            // the thread runs, so the slot indices stay valid.
            int fd = accept(listenFd_, nullptr, nullptr);
            if (fd >= 0) {
                std::lock_guard<std::mutex> lock(mu_);
                conns_.push_back(Conn{fd, "", false});
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            char buf[4096];
            // read runs outside mu_, so test threads calling the accessors are not held up by it;
            // only the append takes the lock.
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            std::lock_guard<std::mutex> lock(mu_);
            // End of stream (0) or an error marks the connection closed. The bytes it sent so far
            // are kept.
            if (n > 0)
                conns_[i - 2].in.append(buf, (size_t)n);
            else
                conns_[i - 2].closed = true;
        }
    }
}

int RecordingHost::connections()
{
    // conns_ is shared with the poll thread, so each accessor takes mu_.
    std::lock_guard<std::mutex> lock(mu_);
    return (int)conns_.size();
}

std::string RecordingHost::received(int conn)
{
    std::lock_guard<std::mutex> lock(mu_);
    // Returns a copy of everything connection conn has sent. An unknown number gives an empty
    // string.
    return conn >= 0 && conn < (int)conns_.size() ? conns_[conn].in : std::string();
}

void RecordingHost::clearReceived(int conn)
{
    std::lock_guard<std::mutex> lock(mu_);
    if (conn >= 0 && conn < (int)conns_.size())
        conns_[conn].in.clear();
}

bool RecordingHost::closed(int conn)
{
    std::lock_guard<std::mutex> lock(mu_);
    return conn >= 0 && conn < (int)conns_.size() && conns_[conn].closed;
}

bool RecordingHost::send(int conn, const std::string& bytes)
{
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (conn < 0 || conn >= (int)conns_.size() || conns_[conn].closed)
            return false;
        // The fd is copied under the lock and written without it, so a slow peer does not hold up
        // the poll thread.
        fd = conns_[conn].fd;
    }
    for (size_t at = 0; at < bytes.size();) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE,
        // which would end the test process. Partial writes go round the loop. An error or a 0
        // gives false, and some bytes may already have been sent.
        ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += (size_t)n;
    }
    return true;
}

bool RecordingHost::waitConnections(int n, int ms)
{
    return waitUntil([&] { return connections() >= n; }, ms);
}

bool RecordingHost::waitReceived(int conn, const std::string& text, int ms)
{
    // Matches anywhere in all the bytes received so far. Text sent before the wait therefore
    // counts too, unless clearReceived dropped it.
    return waitUntil([&] { return received(conn).find(text) != std::string::npos; }, ms);
}

// ---- korvex ----

bool KorvexRun::start(const XDesk& desk, const std::string& folder, const std::string& ini, const std::vector<std::string>& args)
{
    dir = folder;
    output = dir + "/korvex.out";
    // The temporary stream closes at the end of the statement, so the ini is on disk before korvex
    // starts.
    std::ofstream(dir + "/korvex.ini") << ini;
    std::filesystem::create_directories(dir + "/config");
    std::filesystem::create_directories(dir + "/runtime");
    // The XDG base directory rules want the runtime directory mode 0700, which the process umask
    // alone may not give.
    chmod((dir + "/runtime").c_str(), 0700);
    std::vector<std::string> argv = {binaryPath("bin/korvex")};
    argv.insert(argv.end(), args.begin(), args.end());
    // HOME and the XDG folders point into dir, so korvex reads and writes none of the files of
    // whoever runs the tests.
    pid_ = spawnWith(argv, output,
                     {{"DISPLAY", desk.display}, {"QT_QPA_PLATFORM", "xcb"}, {"KORVEX", dir}, {"HOME", dir},
                      {"XDG_CONFIG_HOME", dir + "/config"}, {"XDG_RUNTIME_DIR", dir + "/runtime"}});
    if (pid_ <= 0) {
        error = "korvex could not be started";
        return false;
    }
    // The predicate stores the found window in frame as it goes, and ends early if korvex exits.
    // !frame then separates a timeout or an early exit from success.
    if (!waitUntil([&] { return !running() || (frame = desk.windowNamed("Korvex")) != 0; }, kFrameMs) || !frame) {
        Shot s;
        // The screen at the moment of failure is saved in dir and korvex's output is copied into
        // error. The process is left to stop or the destructor.
        if (desk.shot(s))
            s.save(dir + "/no-frame.png");
        std::ifstream in(output);
        std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        error = std::string("korvex showed no frame window (") + (running() ? "still running" : "ended") +
                "; the screen is in no-frame.png); it said: " + said;
        return false;
    }
    return true;
}

bool KorvexRun::running() { return alive(pid_); }

int KorvexRun::waitExit(int ms)
{
    int status = -1;
    // waitpid returns pid_ once the child has ended and fills status. pid_ is then cleared so stop
    // sends nothing. The result is -1 when there is no process, on timeout, and when the child was
    // ended by a signal.
    if (pid_ <= 0 || !waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, ms))
        return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void KorvexRun::stop() { endProcess(pid_); }

// ---- the host simulator ----

int SimRun::start(const std::string& dir)
{
    log_ = dir + "/sim.log";
    const std::string sim = sourcePath("tools/zendra-sim");
    // --port 0 leaves the port choice to the simulator, which reports it in its log. python3 -u
    // keeps the output unbuffered, so that line reaches the log as soon as it is printed.
    pid_ = spawnWith({"python3", "-u", sim + "/zendra_sim.py", "--host", "127.0.0.1", "--port", "0", "--library",
                      sim + "/examples/library", "--scripts", sim + "/examples/scripts", "--trace", dir + "/sim.trace",
                      "--timeout", "60", "--once"},
                     log_, {});
    int port = 0;
    waitUntil([&] {
        std::string text = log();
        size_t at = text.find("listening on ");
        // The number is read only once its line has ended, so a half-written number is never
        // taken. 13 is the length of "listening on ".
        if (at != std::string::npos && text.find('\n', at) != std::string::npos)
            port = std::atoi(text.c_str() + at + 13);
        // The wait ends early if the simulator exits. The result is then 0, the same as on a
        // timeout.
        return port > 0 || !alive(pid_);
    }, kFrameMs);
    return port;
}

void SimRun::stop() { endProcess(pid_); }

std::string SimRun::log() const
{
    std::ifstream in(log_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int SimRun::replies() const
{
    std::string text = log();
    int n = 0;
    // Counts every "reply ok:" in the whole log, searching on from one byte past each match.
    for (size_t at = text.find("reply ok:"); at != std::string::npos; at = text.find("reply ok:", at + 1))
        ++n;
    return n;
}

bool SimRun::waitReplies(int n, int ms) const
{
    return waitUntil([&] { return replies() >= n; }, ms);
}

int SimRun::waitExit(int ms)
{
    int status = -1;
    // A reaped child clears pid_, so stop sends nothing. The result is -1 on timeout, when there
    // is no process, or when the child was ended by a signal.
    if (pid_ <= 0 || !waitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, ms))
        return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- waiting and finding ----

bool waitUntil(const std::function<bool()>& pred, int ms)
{
    // steady_clock is not moved by changes to the wall clock.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // pred runs before any time check, so a pred that already holds returns true even with ms 0.
    // After the deadline, pred gets one more call: with ms 100, pred runs at about 0, 50, 100 and
    // 150 ms before false is returned.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool waitShot(const XDesk& desk, Shot& s, const std::function<bool(const Shot&)>& pred, int ms)
{
    return waitUntil([&] { return desk.shot(s) && pred(s); }, ms);
}

bool settledShot(const XDesk& desk, Shot& s, int ms)
{
    Shot last;
    return waitUntil([&] {
        // last starts empty, so the first shot never counts as settled, and a failed shot never
        // does either.
        bool same = desk.shot(s) && s.rgb == last.rgb;
        last = s;
        if (!same)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return same;
    }, ms);
}

bool calibrate(const XDesk& desk, RecordingHost& host, int conn, CellGrid& g, std::string* error)
{
    Shot blank, marked;
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    // The cursor ends on the same cell after both writes, so its pixels match between blank and
    // marked and only the marks differ.
    if (!host.send(conn, "\x1b[H\x1b[2J\x1b[6;1H") || !settledShot(desk, blank))
        return fail("the screen did not settle after it was cleared");
    if (!host.send(conn, "\x1b[1;1H\x1b[7m \x1b[3;3H \x1b[m\x1b[6;1H"))
        return fail("the host could not write");
    // waitShot first waits for any change from blank, then settledShot waits for the drawing to
    // finish.
    if (!waitShot(desk, marked, [&](const Shot& s) { return s.rgb != blank.rgb; }) || !settledShot(desk, marked))
        return fail("the marks were not drawn");
    // The marks are the only cells that changed, but for the cursor, which
    // ends where it started: their colour is the one most of the changed
    // pixels have.
    std::map<uint32_t, int> colours;
    for (int y = 0; y < marked.height; ++y)
        for (int x = 0; x < marked.width; ++x)
            if (marked.at(x, y) != blank.at(x, y))
                ++colours[marked.at(x, y)];
    if (colours.empty())
        return fail("nothing changed on the screen");
    uint32_t ink = 0;
    int most = 0;
    // The map runs in ascending colour order, and only a larger count replaces the choice, so a
    // tie goes to the lower colour value.
    for (const auto& [c, n] : colours)
        if (n > most) {
            ink = c;
            most = n;
        }
    int minX = marked.width, minY = marked.height, maxX = -1, maxY = -1;
    // Takes the bounding box of the changed pixels in the ink colour. The reverse-video marks fill
    // whole cells with it, so the box runs from the top left of cell (0, 0) to the bottom right of
    // cell (2, 2).
    for (int y = 0; y < marked.height; ++y)
        for (int x = 0; x < marked.width; ++x)
            if (marked.at(x, y) != blank.at(x, y) && marked.at(x, y) == ink) {
                minX = std::min(minX, x);
                minY = std::min(minY, y);
                maxX = std::max(maxX, x);
                maxY = std::max(maxY, y);
            }
    // Cell (0, 0) to the far corner of cell (2, 2): three cells each way.
    g.x0 = minX;
    g.y0 = minY;
    // Example: cells of 8 by 16 pixels with cell (0, 0) at (10, 40) give a box of 10..33 by
    // 40..87, so w = 24 / 3 = 8 and h = 48 / 3 = 16.
    g.w = (maxX - minX + 1) / 3;
    g.h = (maxY - minY + 1) / 3;
    g.ink = ink;
    // An empty box gives a w or h of 0 or below, which fails valid(). A span that is not a
    // multiple of three means the marks were not cells of one size.
    if (!g.valid() || (maxX - minX + 1) % 3 || (maxY - minY + 1) % 3)
        return fail("the marks are not two cells of one size");
    return true;
}

std::string deskIni(int hostPort, const std::string& extra)
{
    // The call-back Port is whatever freeLocalPort returns. extra lands at the end of [Options],
    // before [Hosts], so each of its lines must end in its own newline.
    return "[Options]\nSplash=0\nListenAddress=127.0.0.1\nPort=" + std::to_string(freeLocalPort()) +
           "\n" + extra + "[Hosts]\nH00=127.0.0.1\nProtocol00=Telnet\nTelnetPort00=" + std::to_string(hostPort) + "\n";
}

std::string deskSimIni(int hostPort, const std::string& extra)
{
    // The line goes after TelnetPort00, so it belongs to the [Hosts] section.
    return deskIni(hostPort, extra) + "ZendraHost00=ON\n";
}

} // namespace kvxtest
