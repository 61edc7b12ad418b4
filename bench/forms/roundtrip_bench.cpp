// The form round trip, headless, over a real loopback MCS connection: the
// host writes a dFmsgo and a dFmsgi frame for the 60-field 24 x 80 format
// FORM60 (cached, as after its first use); the program paints the form and
// replies to the first, the operator's keys (a character and Transmit) are
// typed once that reply is in, and the program reads the 60 fields back and
// writes the second reply. Timed
// from the host's write to the second reply read by the host, one trip at a
// time, on one thread (the program is pumped until the reply is there).
//
// Beside it, in the same run, the floor of the channel: a dFutsout frame
// with no text and its reply (decompress, dispatch, reply, compress, the
// socket both ways).
//
// And in the same run, when the harness's sshd can be started (root, the
// test account): the same form round trip through the session's own SSH
// connection. An SSH session logs into the sshd, the server listens on its
// loopback for the session's call-backs, and the host's end connects to
// that port: each frame goes host -> sshd -> the SSH connection -> the
// forwarded channel's descriptor, and the replies back the same way. The
// direct and the tunnelled trips alternate, so both see the same machine.
//
// Prints the median and 99th percentile of each, in microseconds.
#include "common/compress.h"
#include "common/arc/packbuf.h"
#include "common/profile.h"
#include "core/cuscr.h"
#include "mcs/mcsfmt.h"
#include "mcs/mcsform.h"
#include "mcs/mcskbd.h"
#include "mcs/msr.h"
#include "net/com.h"
#include "net/korvex.h"
#include "net/sshfwd.h"
#include "plat/headless/headless.h"
#include "session/child.h"
#include "term/chsess.h"
#include "ui/config.h"
#include "ui/uishell.h"
#ifdef KVX_BENCH_SSH
#include "support/servers.h"
#endif

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int TRIPS = 3000, WARMUP = 200;

Bytes load(const char* path) {
    std::ifstream in(std::string(KVX_SOURCE_DIR) + "/bench/" + path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

PResult frameProc(PWnd wnd, uint32_t msg, PWParam wp, PLParam lp) {
    if (msg == PM_SOCKET) msrListenerEvent(wnd, static_cast<int>(wp), lp);
    else if (msg == PM_TIMER) msrTimer(wnd, wp);
    return 0;
}

Bytes frameOf(const Bytes& message) {
    Bytes out(message.size() + 64);
    const int n = compressBuf(static_cast<int>(message.size()), message.data(), out.data() + 2, static_cast<int>(out.size()) - 2);
    if (n <= 0) std::abort();
    out[0] = static_cast<uint8_t>(n >> 8);
    out[1] = static_cast<uint8_t>(n);
    out.resize(static_cast<size_t>(n) + 2);
    return out;
}

// The host's end: frames read as they come, the program pumped meanwhile.
struct Host {
    int fd = -1;
    Bytes pending;

    bool connectTo(uint16_t port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return false;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        return true;
    }
    void send(const Bytes& bytes) {
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t k = ::send(fd, bytes.data() + at, bytes.size() - at, 0);
            if (k > 0) at += static_cast<size_t>(k);
            else platPump(0);
        }
    }
    // The next whole frame's message, pumping the program until it comes.
    Bytes next() {
        for (int spins = 0; spins < 20000000; ++spins) {
            if (pending.size() >= 2) {
                const size_t n = (static_cast<size_t>(pending[0]) << 8) | pending[1];
                if (pending.size() >= n + 2) {
                    uint8_t* msg = nullptr;
                    const int m = decompressBuf(static_cast<int>(n), pending.data() + 2, &msg, 0);
                    if (m < 0) std::abort();
                    Bytes out(msg, msg + m);
                    std::free(msg);
                    pending.erase(pending.begin(), pending.begin() + static_cast<long>(n) + 2);
                    return out;
                }
            }
            uint8_t buf[16384];
            const ssize_t k = recv(fd, buf, sizeof buf, 0);
            if (k > 0) pending.insert(pending.end(), buf, buf + k);
            else platPump(0);
        }
        std::fprintf(stderr, "roundtrip: no reply\n");
        std::exit(1);
    }
};

uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

int funcOf(const Bytes& m) { return m.size() >= ZENBUF_HDRSIZE ? zenGet16(m.data() + ZENBUF_FUNC) : -1; }

struct Figures {
    double median, p99;
};
Figures figures(std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

// FORM60 in the session's format cache, as after its first use.
void cacheForm(ChSession* s, const Bytes& fmt) {
    McsFmtCacheEntry& e = s->areas->fmtCache[0];
    std::memcpy(e.name, fmt.data() + FH_NAME, MCS_FMTNAME_LEN);
    e.data.reset(new uint8_t[fmt.size() + 1]());
    std::memcpy(e.data.get(), fmt.data(), fmt.size());
    e.length = static_cast<int32_t>(fmt.size());
    mcsFmtInfo(fmt, false, &e);
}

// Pumps the program until done() or about 20 s have passed.
template <typename F>
bool pumpUntil(F done) {
    for (int i = 0; i < 20000; ++i) {
        if (done()) return true;
        platPump(1);
    }
    return done();
}

#ifdef KVX_BENCH_SSH
// An SSH session in slot 1 logged into a fresh sshd that forwards, and the
// host's end connected to the port the server listens on for it, past the
// two ACKs. Empty text, or why it could not be set up.
std::string openTunnel(kvxtest::SshServer& server, const std::string& dir, Host& host) {
    kvxtest::SshServerOptions o;
    o.forwarding = "remote";
    if (!kvxtest::startSshServer(server, o, "bench-sshd")) return "sshd: " + server.error;
    std::string hex;
    kvxtest::runCommand("awk '{print $2}' '" + server.rsaHostKey + ".pub' | base64 -d | sha1sum | cut -c1-40", &hex);
    std::string fp;
    for (size_t i = 0; i + 1 < hex.size() && i < 40; i += 2) fp += (fp.empty() ? "" : ":") + hex.substr(i, 2);
    const std::string known = dir + "/known_hosts";
    std::ofstream(known).close();
    cfgSetString("Hosts", "H00", "127.0.0.1");
    cfgSetString("Hosts", "Protocol00", "SSH");
    cfgSetString("Hosts", "SSHPort00", std::to_string(server.port).c_str());
    cfgSetString("Hosts", "SSHFingerprint00", fp.c_str());
    cfgSetString("Hosts", "SSHKeyFile", server.clientKey.c_str());
    cfgSetString("Hosts", "SSHKnownHostsFile", known.c_str());
    if (sessOpen(1, "127.0.0.1", kvxtest::TEST_USER, KVX_DESC_SSH) != 1) return "the SSH login failed";
    ChSession* s = sessAt(1);
    int port = 0;
    if (!pumpUntil([&] { return s->hostIO && (port = sshFwdPort(s->hostIO)) > 0; }))
        return "the server did not forward";
    if (!host.connectTo(static_cast<uint16_t>(port))) return "cannot connect to the forwarded port";
    host.send(Bytes{'Z', 'T', 'C', '0', '0', '0', '2'});
    host.next();    // session number
    host.next();    // screen size
    if (!s->term || !korvexIsSshFwd(s->mcs)) return "the forwarded call-back was not bound";
    return "";
}

#endif

struct Trip {
    int slot;
    Host& host;
    std::vector<double> us;
};

// One form round trip of a session: false when a reply was not the one due.
bool formTrip(Trip& t, const Bytes& form, bool keep) {
    auto t0 = Clock::now();
    t.host.send(form);
    const Bytes first = t.host.next();
    // The operator answers once the form is shown. (Keys queued before the
    // form would be taken as typed ahead of an idle channel by whatever
    // event comes first, on the SSH connection an event of the connection.)
    sessSelect(t.slot);
    sessKeyTyped('X');
    sessKeyTyped(MCS_KEY_TRANSMIT);
    const Bytes reply = funcOf(first) == dFmsgo ? t.host.next() : first;
    auto t1 = Clock::now();
    if (funcOf(first) != dFmsgo || funcOf(reply) != dFmsgi) {
        std::fprintf(stderr, "roundtrip: session %d answered %d, %d\n", t.slot + 1, funcOf(first), funcOf(reply));
        return false;
    }
    if (keep) t.us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    return true;
}

}  // namespace

int fail(const char* what) {
    std::fprintf(stderr, "roundtrip: %s\n", what);
    return 1;
}

int main() {
    headlessReset();
    headlessEchoBoxes(false);
    uiInstallOps();
    char dir[] = "/tmp/kvx_roundtrip_XXXXXX";
    if (!mkdtemp(dir)) return fail("no scratch folder");
    const std::string cfg = std::string(dir) + "/korvex.ini";
    cfgSetFile(cfg.c_str());
    PWnd frame = platCreateWindow(PWndCreate{PWndKind::Frame, 0, "Korvex", {0, 0, 1024, 768}, PWS_VISIBLE, frameProc});
    PWnd client = platCreateWindow(PWndCreate{PWndKind::MdiClient, frame, "", {0, 0, 1024, 768}, PWS_VISIBLE, nullptr});
    cuSetMdiClient(client);
    compressReset();
    if (comStartUp(cfg.c_str()) != 0 || compressBuildTable() != 0 || cuInit() != 0) return fail("start-up failed");
    comSetCompressionOption(true);
    UiConfig& ui = uiConfigMut();
    ui.hostCount = 1;
    std::snprintf(ui.hosts[0].name, sizeof ui.hosts[0].name, "127.0.0.1");
    sessTableInit();
    sessSetFrame(frame);
    uint16_t port = freePort();
    if (comCreateListeningAsyncSock(&port, frame, PM_SOCKET) < 0) return fail("no listening socket");

    Host host;
    if (!host.connectTo(port)) return fail("cannot connect");
    host.send(Bytes{'Z', 'T', 'C', '0', '0', '0', '0'});
    host.next();    // session number
    host.next();    // screen size
    ChSession* s = sessAt(0);
    if (!s || !s->areas || !s->term) return fail("the call-back opened no session");

    const Bytes fmt = load("forms/data/form60.bin");
    cacheForm(s, fmt);

    Bytes msgo = load("forms/data/form60_msgo.bin");
    if (msgo.size() < ZENBUF_HDRSIZE || fmt.empty()) {
        std::fprintf(stderr, "roundtrip: bench/forms/data is missing\n");
        return 1;
    }
    Bytes msgi = msgo;
    zenPut16(msgi.data() + ZENBUF_FUNC, dFmsgi);
    Bytes form = frameOf(msgo);
    const Bytes second = frameOf(msgi);
    form.insert(form.end(), second.begin(), second.end());

    Bytes out(64);
    bufInit(out, 0, 0, 0, 0, dFutsout, 0);
    bufAddString(out, "", 0);
    out.resize(static_cast<size_t>(getBufSize(out)));
    const Bytes floor = frameOf(out);

    // The tunnel, when the harness's sshd can run here.
    Host tunnelHost;
#ifdef KVX_BENCH_SSH
    kvxtest::SshServer server;
    const std::string why = openTunnel(server, dir, tunnelHost);
#else
    const std::string why = "built without the tests' sshd harness (KVX_TESTS=OFF)";
#endif
    if (why.empty()) cacheForm(sessAt(1), fmt);
    else std::printf("no tunnel: %s\n", why.c_str());

    Trip direct{0, host, {}}, tunnel{1, tunnelHost, {}};
    std::vector<double> floorUs;
    for (int i = 0; i < WARMUP + TRIPS; ++i) {
        const bool keep = i >= WARMUP;
        if (!formTrip(direct, form, keep)) return 2;
        if (why.empty() && !formTrip(tunnel, form, keep)) return 3;

        auto t2 = Clock::now();
        host.send(floor);
        if (funcOf(host.next()) != dFutsout) return 2;
        auto t3 = Clock::now();
        if (keep) floorUs.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
    }
    const Figures f = figures(direct.us), c = figures(floorUs);
    std::printf("round trips: %d (after %d to warm up)\n", TRIPS, WARMUP);
    std::printf("form round trip (dFmsgo + dFmsgi, 60 fields, keys after the form): median %.1f us, p99 %.1f us\n", f.median, f.p99);
    if (why.empty()) {
        const Figures t = figures(tunnel.us);
        std::printf("the same through the SSH connection (forwarded):         median %.1f us, p99 %.1f us (+%.1f us at the median)\n",
                    t.median, t.p99, t.median - f.median);
    }
    std::printf("channel floor (empty dFutsout and its reply):              median %.1f us, p99 %.1f us\n", c.median, c.p99);
    close(host.fd);
    if (tunnelHost.fd >= 0) close(tunnelHost.fd);
    if (why.empty()) sessClose(1);
#ifdef KVX_BENCH_SSH
    server.stop();
#endif
    comShutDown();
    std::string rm = std::string("rm -rf ") + dir;
    return std::system(rm.c_str()) == 0 ? 0 : 0;
}
