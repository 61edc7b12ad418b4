// The channels' write queue under random interleavings: writes of any size
// to an MCS and a telnet descriptor whose hosts read in pieces, stop
// reading, let the clock run past the time limit, or close. Every write
// returns at once; a channel keeps at most its limit; one that fails is
// closed or ended by its queue; and at the end of each input every channel
// still open delivers everything it accepted, in order (decoded frames for
// MCS), once its host reads again. Nothing leaks (LeakSanitizer).
#include "common/compress.h"
#include "net/com.h"
#include "net/korvex.h"
#include "plat/headless/headless.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct Channel {
    KORVEX* d = nullptr;
    int host = -1;                           // the host's end of the connection
    bool closed = false;                     // the host closed it
    bool failed = false;                     // a write failed
    std::vector<uint8_t> wire;               // what the host read
    std::vector<std::vector<uint8_t>> sent;  // what the channel accepted
};

void hostReads(Channel& c, size_t most)
{
    uint8_t buf[4096];
    while (most > 0 && !c.closed) {
        ssize_t n = recv(c.host, buf, std::min(most, sizeof buf), MSG_DONTWAIT);
        if (n <= 0)
            return;
        c.wire.insert(c.wire.end(), buf, buf + n);
        most -= (size_t)n;
    }
}

bool open(Channel& c, int type)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return false;
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
    c.d = comNewDescriptor(type, sv[0]);
    c.host = sv[1];
    return c.d != nullptr;
}

void sink(void* context, uint8_t* message, int length)
{
    static_cast<std::vector<std::vector<uint8_t>>*>(context)->emplace_back(message, message + length);
}

// What the host of an MCS channel got, as messages.
std::vector<std::vector<uint8_t>> messagesOf(const std::vector<uint8_t>& wire)
{
    std::vector<std::vector<uint8_t>> got;
    std::unique_ptr<uint8_t[]> buf;
    int32_t fill = 0;
    ComRecv r{buf, fill};
    for (size_t at = 0; at < wire.size();) {
        if (!buf) {
            buf.reset(new uint8_t[COM_RECV_SIZE]);
            fill = 0;
        }
        size_t n = std::min(wire.size() - at, (size_t)comRecvRoom(r));
        std::memcpy(buf.get() + fill, wire.data() + at, n);
        fill += (int32_t)n;
        at += n;
        if (comRecvFrames(r, 0, sink, &got) < 0)
            std::abort();   // the queue damaged a frame
    }
    return got;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool table = compressBuildTable() == 0;
    if (!table)
        return 0;
    compressReset();
    comSetCompressionOption(false);
    Channel ch[2];
    const int types[2] = {KVX_DESC_MCS, KVX_DESC_TELNET};
    for (int i = 0; i < 2; ++i)
        if (!open(ch[i], types[i]))
            std::abort();
    uint32_t counter = 0;
    size_t at = 0;
    auto next = [&]() -> unsigned { return at < size ? data[at++] : 0; };
    while (at < size) {
        const unsigned op = next();
        Channel& c = ch[op & 1];
        switch ((op >> 1) % 6) {
        case 0: {   // the program writes
            size_t len = (next() << 8 | next()) % 9000 + 1;
            std::vector<uint8_t> m(len);
            for (uint8_t& b : m)
                b = (uint8_t)(counter++ * 31 >> 3);
            int rc = korvexWrite(c.d, m.data(), (int)len);
            if (rc < 0) {
                if (!c.closed && !korvexEnded(c.d))
                    std::abort();   // failed for no reason
                c.failed = true;
            } else if (!c.failed) {
                c.sent.push_back(std::move(m));
            }
            break;
        }
        case 1:     // the host reads a piece
            hostReads(c, (next() << 8 | next()) + 1);
            break;
        case 2:     // write-ready
            if (korvexFlush(c.d) < 0)
                c.failed = true;
            break;
        case 3:     // time passes
            headlessAdvanceClock(next() * 1000u);
            break;
        case 4:     // the host closes
            if (!c.closed) {
                hostReads(c, SIZE_MAX);
                close(c.host);
                c.host = -1;
                c.closed = true;
            }
            break;
        default:    // a write of nothing
            if (korvexWrite(c.d, nullptr, 0) < 0)
                c.failed = true;
            break;
        }
        if (korvexKept(c.d) < 0 || korvexKept(c.d) > KVX_KEPT_MAX)
            std::abort();
        if (korvexEnded(c.d) && korvexKept(c.d) != 0)
            std::abort();
    }
    for (Channel& c : ch) {
        if (!c.failed && !c.closed && !korvexEnded(c.d)) {
            // The host reads again: everything accepted arrives.
            for (int i = 0; i < 100000 && korvexKept(c.d) > 0; ++i) {
                hostReads(c, SIZE_MAX);
                if (korvexFlush(c.d) < 0)
                    std::abort();
            }
            hostReads(c, SIZE_MAX);
            if (korvexKept(c.d) != 0)
                std::abort();
            if (c.d->variant == korvexInitMcs) {
                if (messagesOf(c.wire) != c.sent)
                    std::abort();
            } else {
                // Telnet doubles each data byte 0xFF.
                std::vector<uint8_t> all;
                for (const auto& m : c.sent)
                    for (uint8_t b : m) {
                        all.push_back(b);
                        if (b == 0xFF)
                            all.push_back(b);
                    }
                if (c.wire != all)
                    std::abort();
            }
        }
        korvexClose(c.d);
        destroy(c.d);
        if (c.host >= 0)
            close(c.host);
    }
    return 0;
}
