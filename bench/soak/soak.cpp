// The forms soak: one program, headless, with eight sessions logged into the
// host simulator by telnet, each running the demo order transaction again
// and again as an operator would (menu choice, customer, order lines,
// confirmation, F3, sign off, 203), for the minutes asked. The simulator
// checks every reply field by field and prints one line per transaction.
//
// Every ten seconds the program's resident memory is printed; at the end
// the sessions are closed and the program shut down, so that a build with
// the address sanitizer reports any leak at exit.
//
//   bench_soak [--minutes M] [--sessions N] [--staller]
//
// With --staller the last of the N sessions belongs to a host of the soak's
// own that calls back and then stalls its format fetches, in turn: it never
// answers (the channel ends at the read's time limit), answers half a frame
// and stops, or answers each format 25 s late and asks for the next one at
// once. The others go on as before. At the end the transaction times of
// the operators' sessions are printed (median, 99th percentile, worst).
//
// Exit status 0 when every transaction ended "ok", no session stalled and
// the simulator reported no failure.
#include "common/arc/packbuf.h"
#include "common/compress.h"
#include "common/keyesc.h"
#include "common/profile.h"
#include "core/cuscr.h"
#include "mcs/msr.h"
#include "net/com.h"
#include "net/korvex.h"
#include "plat/headless/headless.h"
#include "session/child.h"
#include "term/chsess.h"
#include "term/unixsess.h"
#include "ui/startup.h"
#include "ui/uiframe.h"
#include "ui/uishell.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int STALL_SECONDS = 60;
constexpr int REPORT_SECONDS = 10;

// The operator's part of the order transaction: the text to wait for, then
// the keys. The first step types the command at the shell prompt.
struct Step {
    const char* wait;
    const char* keys;
};
constexpr Step kSteps[] = {
    {"", "zendra order\\n"},
    {"Type a choice", "1\\X"},
    {"Move to a customer", "\\t\\X"},
    {"Type the order", "A100\\t12\\t12.50\\t123126\\X"},
    {"Confirm the order", "Y\\X"},
    {"Order accepted", "\\F3"},
    {"booked for", "9\\X"},
};
constexpr int STEPS = static_cast<int>(sizeof kSteps / sizeof kSteps[0]);

struct Operator {
    int slot = -1;
    int step = 0;
    int done = 0;           // transactions finished
    uint32_t since = 0;     // tick of the last progress
    uint32_t began = 0;     // tick the transaction began (0: none under way)
};

// ---- the staller: a host of our own that stalls its format fetches ----

using Bytes = std::vector<uint8_t>;

Bytes frameOf(const Bytes& message) {
    Bytes out(message.size() + 64);
    const int n = compressBuf(static_cast<int>(message.size()), message.data(), out.data() + 2,
                              static_cast<int>(out.size()) - 2);
    if (n <= 0) return {};
    out[0] = static_cast<uint8_t>(n >> 8);
    out[1] = static_cast<uint8_t>(n);
    out.resize(static_cast<size_t>(n) + 2);
    return out;
}

// A forms output request naming the format.
Bytes formsOutput(const std::string& name) {
    Bytes req(4096);
    bufInit(req, 1, 1, 1, 1, 21, 0);
    Bytes ma(MA_TEXT + 4, ' ');
    std::memcpy(ma.data(), name.data(), std::min<size_t>(name.size(), 8));
    bufAddString(req, "\0\0\0!\0\0\0\0", 8);
    Bytes cb(MCS_CTLBLK_MIN, 0);
    bufAddString(req, cb.data(), static_cast<int>(cb.size()));
    bufAddString(req, ma.data(), static_cast<int>(ma.size()));
    bufAddString(req, "", 0);
    bufAddString(req, "", 0);
    bufAddString(req, "", 0);
    bufAddChar(req, ' ');
    bufAddShort(req, 1);
    req.resize(static_cast<size_t>(getBufSize(req)));
    return frameOf(req);
}

// The host's answer to a format request: a small format of that name.
Bytes formatReply(const std::string& name) {
    Bytes fmt(MCS_FMT_HDRSIZE, 0);
    std::memcpy(fmt.data() + FH_NAME - 8, "ZEN$Y$  ", 8);
    mcsFmtName(name.c_str(), reinterpret_cast<char*>(fmt.data() + FH_NAME));
    const char text[] = "\x1b" "eSTALLED HOST";
    fmt.insert(fmt.end(), text, text + sizeof text - 1);
    Bytes reply(ZENBUF_HDRSIZE + 64 + fmt.size());
    bufInit(reply, 0, 0, 0, 0, 199, 0);
    bufAddShort(reply, 0);
    bufAddShort(reply, static_cast<int16_t>(fmt.size()));
    bufAddString(reply, fmt.data(), static_cast<int>(fmt.size()));
    reply.resize(static_cast<size_t>(getBufSize(reply)));
    return frameOf(reply);
}

Bytes endRequest() {
    Bytes req(64);
    bufInit(req, 1, 1, 1, 1, 203, 0);
    req.resize(static_cast<size_t>(getBufSize(req)));
    return frameOf(req);
}

enum class Stall { Never, Halfway, Late };
constexpr int STALLER_FORMATS = 4;      // late answers in a row before the channel ends
constexpr int STALLER_LATE_MS = 25000;

// Everything the staller sends, made on the program's thread (the coder is
// the program's own and not made for two threads).
struct StallerFrames {
    std::vector<Bytes> requests, replies;
    Bytes end;
};

class Staller {
public:
    Staller(int port, StallerFrames frames) : port_(port), frames_(std::move(frames)) {
        worker_ = std::thread([this] { run(); });
    }
    ~Staller() {
        stop_ = true;
        worker_.join();
    }
    std::atomic<int> cycles{0};

private:
    bool sendAll(int fd, const Bytes& b, size_t n) {
        size_t at = 0;
        while (at < n) {
            const ssize_t k = send(fd, b.data() + at, n - at, MSG_NOSIGNAL);
            if (k <= 0) return false;
            at += static_cast<size_t>(k);
        }
        return true;
    }
    // Waits for bytes (up to ms, or until stopped): 1 some came, 0 none,
    // -1 the workstation closed.
    int await(int fd, int ms) {
        for (int waited = 0; waited < ms && !stop_; waited += 100) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buf[4096];
                const ssize_t n = recv(fd, buf, sizeof buf, 0);
                return n > 0 ? 1 : -1;
            }
        }
        return 0;
    }
    // Until the workstation ends the channel (or stop).
    void untilClosed(int fd) {
        while (!stop_ && await(fd, 1000) >= 0) {
        }
    }
    int callBack() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port_));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            close(fd);
            return -1;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const Bytes greeting = {'Z', 'T', 'C', '0', '0', '0', '0'};
        // The two ACKs (session number, screen size), each a frame.
        if (!sendAll(fd, greeting, greeting.size()) || !skipFrame(fd) || !skipFrame(fd)) return close(fd), -1;
        return fd;
    }
    bool readAll(int fd, uint8_t* p, size_t n) {
        while (n > 0 && !stop_) {
            pollfd q{fd, POLLIN, 0};
            if (poll(&q, 1, 100) <= 0) continue;
            const ssize_t k = recv(fd, p, n, 0);
            if (k <= 0) return false;
            p += k;
            n -= static_cast<size_t>(k);
        }
        return n == 0;
    }
    bool skipFrame(int fd) {
        uint8_t head[2];
        if (!readAll(fd, head, 2)) return false;
        Bytes body(static_cast<size_t>(head[0] << 8 | head[1]));
        return readAll(fd, body.data(), body.size());
    }
    void run() {
        const Stall order[] = {Stall::Never, Stall::Halfway, Stall::Late};
        size_t next = 0;
        while (!stop_) {
            const int fd = callBack();
            if (fd < 0) {
                usleep(200000);
                continue;
            }
            const Stall mode = order[cycles % 3];
            if (mode == Stall::Late) {
                // Each format 25 s late, the next request at once.
                for (int i = 0; i < STALLER_FORMATS && !stop_; ++i) {
                    const size_t k = next++ % frames_.requests.size();
                    if (!sendAll(fd, frames_.requests[k], frames_.requests[k].size()) || await(fd, 60000) <= 0) break;
                    if (await(fd, STALLER_LATE_MS) < 0) break;
                    if (!sendAll(fd, frames_.replies[k], frames_.replies[k].size()) || await(fd, 60000) <= 0) break;
                }
                sendAll(fd, frames_.end, frames_.end.size());
                untilClosed(fd);
            } else {
                const size_t k = next++ % frames_.requests.size();
                if (sendAll(fd, frames_.requests[k], frames_.requests[k].size()) && await(fd, 60000) > 0 &&
                    mode == Stall::Halfway)
                    sendAll(fd, frames_.replies[k], frames_.replies[k].size() / 2);
                untilClosed(fd);
            }
            close(fd);
            ++cycles;
        }
    }
    int port_;
    StallerFrames frames_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string screenText(int slot) {
    CuScreen* s = cuScreenAt(slot);
    std::string out;
    for (int r = 0; s && s->chars && r < s->Rows; ++r) {
        for (int c = 0; c < s->Cols; ++c) {
            const uint16_t code = s->chars[r * s->bufCols + c];
            out += code >= 32 && code < 256 ? static_cast<char>(code) : ' ';
        }
        out += '\n';
    }
    return out;
}

long residentKiB() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A session takes the next keys: at the shell prompt for the first step,
// else when a forms request waits for the operator.
bool ready(const Operator& op) {
    ChSession* s = sessAt(op.slot);
    CuScreen* scr = cuScreenAt(op.slot);
    if (!s || !scr || !scr->writable) return false;
    if (op.step == 0) return !s->mcs && (s->flags & CHF_CHARMODE) && screenText(op.slot).find("$ ") != std::string::npos;
    if (!s->term || !(s->flags & CHF_WAITINPUT)) return false;
    return screenText(op.slot).find(kSteps[op.step].wait) != std::string::npos;
}

void type(int slot, const char* text) {
    const int n = keyEscDecode(text, static_cast<int>(std::strlen(text)), nullptr, 0);
    std::vector<int32_t> keys(static_cast<size_t>(n));
    keyEscDecode(text, static_cast<int>(std::strlen(text)), keys.data(), n);
    for (int32_t k : keys) {
        sessSelect(slot);
        sessKeyTyped(k);
    }
}

pid_t startSim(const std::string& dir, int* port) {
    const std::string log = dir + "/sim.log";
    const std::string sim = std::string(KVX_SOURCE_DIR) + "/tools/zendra-sim";
    const std::vector<std::string> args = {"python3", "-u", sim + "/zendra_sim.py", "--port", "0", "--library",
                                           sim + "/examples/library", "--scripts", sim + "/examples/scripts",
                                           "--timeout", "60"};
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    for (int i = 0; i < 150 && pid > 0; ++i) {
        const std::string text = slurp(log);
        const size_t at = text.find("listening on ");
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            *port = std::atoi(text.c_str() + at + 13);
            return pid;
        }
        usleep(100000);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    int minutes = 3, sessions = 8;
    bool withStaller = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--staller") == 0) withStaller = true;
        else if (i + 1 < argc && std::strcmp(argv[i], "--minutes") == 0) minutes = std::atoi(argv[++i]);
        else if (i + 1 < argc && std::strcmp(argv[i], "--sessions") == 0) sessions = std::atoi(argv[++i]);
    }
    if (minutes < 1 || sessions < 1 || sessions > CU_MAX_SCREENS) {
        std::fprintf(stderr, "usage: bench_soak [--minutes M] [--sessions 1..%d]\n", CU_MAX_SCREENS);
        return 2;
    }
    char dir[] = "/tmp/kvx_soak_XXXXXX";
    if (!mkdtemp(dir)) return 2;
    int simPort = 0;
    const pid_t sim = startSim(dir, &simPort);
    if (sim < 0) {
        std::fprintf(stderr, "soak: the simulator did not start\n%s", slurp(std::string(dir) + "/sim.log").c_str());
        return 2;
    }
    {
        std::ofstream ini(std::string(dir) + "/korvex.ini");
        ini << "[Options]\nSplash=0\nProtocol=Telnet\nCallbackFrom=127.0.0.1\n[Hosts]\nH00=127.0.0.1\nProtocol00=Telnet\n"
            << "TelnetPort00=" << simPort << "\n";
    }
    setenv("KORVEX", dir, 1);

    headlessReset();
    headlessEchoBoxes(true);
    uiInstallOps();
    if (uiStartup("127.0.0.1") != 0) {
        std::fprintf(stderr, "soak: start-up failed\n");
        kill(sim, SIGTERM);
        return 2;
    }
    const int operators = withStaller ? sessions - 1 : sessions;
    std::vector<Operator> ops(static_cast<size_t>(std::max(operators, 0)));
    // Start-up opened the first session; the others are opened as the user
    // would open them.
    for (int i = 0; i < operators; ++i) {
        int slot = -1;
        for (int k = 0; i == 0 && k < CU_MAX_SCREENS && slot < 0; ++k)
            if (cuScreenAt(k)) slot = k;
        if (slot < 0) slot = ChConnect("127.0.0.1", "user", KVX_DESC_TELNET, -1);
        if (slot < 0) std::fprintf(stderr, "soak: session %d did not open\n", i + 1);
        ops[static_cast<size_t>(i)].slot = slot;
        ops[static_cast<size_t>(i)].since = platTickCount();
    }

    std::unique_ptr<Staller> staller;
    if (withStaller) {
        StallerFrames frames;
        for (int i = 0; i < 16; ++i) {
            const std::string name = "STALL" + std::to_string(i);
            frames.requests.push_back(formsOutput(name));
            frames.replies.push_back(formatReply(name));
        }
        frames.end = endRequest();
        staller = std::make_unique<Staller>(static_cast<int>(uxListenPort()), std::move(frames));
    }
    std::vector<uint32_t> times;    // the operators' transactions, ms each
    // The staller's sessions are host-less; one whose channel has ended is
    // closed as its user would close it.
    auto closeStalled = [&] {
        for (int slot = 0; staller && slot < CU_MAX_SCREENS; ++slot) {
            bool mine = false;
            for (const Operator& op : ops) mine |= op.slot == slot;
            CuScreen* scr = cuScreenAt(slot);
            if (!mine && scr && sessIsOpen(slot) && !sessAt(slot)->mcs && !msrAwaiting(slot)) {
                sessClose(slot);
                platDestroyWindow(scr->wnd);
            }
        }
    };

    const uint32_t start = platTickCount(), end = start + static_cast<uint32_t>(minutes) * 60000u;
    uint32_t nextReport = start;
    bool stalled = false;
    std::printf("%8s %12s %14s\n", "seconds", "resident KiB", "transactions");
    for (;;) {
        const uint32_t now = platTickCount();
        bool allIdle = true;
        for (Operator& op : ops) {
            if (op.slot < 0) continue;
            const bool finishing = now >= end && op.step == 0;
            if (!finishing) allIdle = false;
            if (finishing || !ready(op)) {
                if (!finishing && now - op.since > STALL_SECONDS * 1000u) {
                    std::fprintf(stderr, "soak: session %d stalled at step %d (\"%s\")\n%s\n", op.slot + 1, op.step,
                                 kSteps[op.step].wait, screenText(op.slot).c_str());
                    stalled = true;
                }
                continue;
            }
            if (op.step == 0 && op.began) times.push_back(now - op.began);
            if (op.step == 0) op.began = finishing ? 0 : now;
            type(op.slot, kSteps[op.step].keys);
            op.since = now;
            if (++op.step == STEPS) {
                op.step = 0;
                ++op.done;
            }
        }
        if (now >= nextReport || allIdle || stalled) {
            int total = 0;
            for (const Operator& op : ops) total += op.done;
            std::printf("%8u %12ld %14d\n", (now - start) / 1000u, residentKiB(), total);
            std::fflush(stdout);
            nextReport = now + REPORT_SECONDS * 1000u;
        }
        if (allIdle || stalled) break;
        closeStalled();
        platPump(5);
    }

    const int stallCycles = staller ? staller->cycles.load() : 0;
    staller.reset();
    // Let the last transactions' results reach the simulator's log.
    for (int i = 0; i < 100; ++i) platPump(10);
    for (const Operator& op : ops)
        if (op.slot >= 0 && sessIsOpen(op.slot)) sessClose(op.slot);
    for (int i = 0; i < 50; ++i) platPump(10);
    if (PWnd frame = uiFrame()) {
        platPost(frame, PM_CLOSE, 0, 0);
        for (int i = 0; i < 200 && !platQuitting(); ++i) platPump(10);
    }
    uiShutdown();

    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
    const std::string log = slurp(std::string(dir) + "/sim.log");
    const int ok = count(log, "transaction order: ok"), failed = count(log, "transaction order: FAILED");
    int typed = 0;
    for (const Operator& op : ops) typed += op.done;
    std::printf("sessions %d, minutes %d: %d transactions finished, simulator: %d ok, %d failed\n", sessions,
                minutes, typed, ok, failed);
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        auto at = [&](double q) { return times[std::min(times.size() - 1, static_cast<size_t>(q * times.size()))]; };
        std::printf("transaction times of %d operator sessions (%zu): median %u ms, p99 %u ms, worst %u ms\n",
                    operators, times.size(), at(0.5), at(0.99), times.back());
    }
    if (withStaller) std::printf("staller: %d stalls ended\n", stallCycles);
    if (failed) std::fprintf(stderr, "%s", log.c_str());
    std::string rm = std::string("rm -rf ") + dir;
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "soak: %s left behind\n", dir);
    return stalled || failed || ok < typed ? 1 : 0;
}
