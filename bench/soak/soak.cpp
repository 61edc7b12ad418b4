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
//   bench_soak [--minutes M] [--sessions N]
//
// Exit status 0 when every transaction ended "ok", no session stalled and
// the simulator reported no failure.
#include "common/keyesc.h"
#include "common/profile.h"
#include "core/cuscr.h"
#include "mcs/msr.h"
#include "net/com.h"
#include "net/korvex.h"
#include "plat/headless/headless.h"
#include "session/child.h"
#include "term/chsess.h"
#include "ui/startup.h"
#include "ui/uiframe.h"
#include "ui/uishell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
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
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--minutes") == 0) minutes = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--sessions") == 0) sessions = std::atoi(argv[i + 1]);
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
    std::vector<Operator> ops(static_cast<size_t>(sessions));
    // Start-up opened the first session; the others are opened as the user
    // would open them.
    for (int i = 0; i < sessions; ++i) {
        int slot = -1;
        for (int k = 0; i == 0 && k < CU_MAX_SCREENS && slot < 0; ++k)
            if (cuScreenAt(k)) slot = k;
        if (slot < 0) slot = ChConnect("127.0.0.1", "user", KVX_DESC_TELNET, -1);
        if (slot < 0) std::fprintf(stderr, "soak: session %d did not open\n", i + 1);
        ops[static_cast<size_t>(i)].slot = slot;
        ops[static_cast<size_t>(i)].since = platTickCount();
    }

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
        platPump(5);
    }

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
    if (failed) std::fprintf(stderr, "%s", log.c_str());
    std::string rm = std::string("rm -rf ") + dir;
    if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "soak: %s left behind\n", dir);
    return stalled || failed || ok < typed ? 1 : 0;
}
