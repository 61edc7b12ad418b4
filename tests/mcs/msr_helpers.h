#pragma once
// Shared set-up for the MCS server tests: a headless frame whose window
// procedure hands its socket events to msrListenerEvent and its timers to
// msrTimer (as the program's frame does), a real listening socket, and a
// host peer that speaks frames over a real loopback connection.
//
// The host peer reads on a thread of its own so that it can answer the
// format requests the workstation makes in the middle of a reply (those
// block the workstation until the answer is there); every other frame is
// queued for the test, which pumps the workstation's messages meanwhile.
#include "common/arc/packbuf.h"
#include "common/compress.h"
#include "session/child.h"
#include "fmt_helpers.h"
#include "core/cuscr.h"
#include "mcs/mcsfmt.h"
#include "mcs/mcsform.h"
#include "mcs/msr.h"
#include "net/com.h"
#include "net/korvex.h"
#include "plat/headless/headless.h"
#include "support/kvxtest.h"
#include "ui/config.h"
#include "common/profile.h"

#include "support/desk.h"
#include "ui/uishell.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace msrtest {

using Bytes = std::vector<uint8_t>;

inline PResult frameProc(PWnd wnd, uint32_t msg, PWParam wp, PLParam lp)
{
    if (msg == PM_SOCKET) {
        msrListenerEvent(wnd, (int)wp, lp);
    } else if (msg == PM_TIMER) {
        msrTimer(wnd, wp);
    }
    return 0;
}

// A request as the host packs it.
struct Req {
    Bytes buf = Bytes(4096);
    explicit Req(int func, int sub = 0, int p = 7, int pri = 1)
    {
        bufInit(buf, p, pri, 3, 4, (int16_t)func, (int16_t)sub);
    }
    Req& str(const void* bytes, int n)
    {
        EXPECT_EQ(bufAddString(buf, bytes, n), 0);
        return *this;
    }
    Req& str(const std::string& s) { return str(s.data(), (int)s.size()); }
    Req& chr(uint8_t c)
    {
        EXPECT_EQ(bufAddChar(buf, c), 0);
        return *this;
    }
    Req& shrt(int16_t v)
    {
        EXPECT_EQ(bufAddShort(buf, v), 0);
        return *this;
    }
    Req& int32(int32_t v)
    {
        EXPECT_EQ(bufAddInt(buf, v), 0);
        return *this;
    }
    Bytes bytes() const { return Bytes(buf.begin(), buf.begin() + getBufSize(buf)); }
};

// A 128-byte control block with the wait time (offset 28) set.
inline std::string controlBlock(int32_t wait)
{
    std::string cb(MCS_CTLBLK_MIN, ' ');
    cb[28] = (char)(wait >> 24);
    cb[29] = (char)(wait >> 16);
    cb[30] = (char)(wait >> 8);
    cb[31] = (char)wait;
    for (int i = 32; i < 36; ++i)
        cb[i] = 0;
    return cb;
}

// A forms request in the standard form: tag, control block, message area
// (format name, text), areas A, B, C, status, trailing count; with lead,
// a String before them that is unpacked into the session's message (and
// with it the request's routing).
inline Req formsRequest(int func, const std::string& fmt, const std::string& text, int32_t wait,
                        const std::string& lead = "")
{
    std::string ma(MA_TEXT, ' ');
    ma.replace(0, fmt.size(), fmt);
    ma[MA_CAPACITY] = (char)(text.size() >> 8);
    ma[MA_CAPACITY + 1] = (char)text.size();
    ma[MA_TEXTLEN] = (char)(text.size() >> 8);
    ma[MA_TEXTLEN + 1] = (char)text.size();
    ma += text;
    Req r(func);
    if (!lead.empty())
        r.str(lead);
    r.str(std::string("\0\0\0!\0\0\0\0", 8)).str(controlBlock(wait)).str(ma).str("A").str("B").str("C").chr(' ').shrt(1);
    return r;
}

// Ten fields of four positions, one a row: the fill twice and "00".
inline std::string tenFields(const std::string& fill)
{
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += fill + fill + "00";
    return text;
}

// A format help table naming the field help key and one field's help.
inline Bytes helpTable(int fldKey, int fieldRow, int fieldCol, const std::string& fieldName)
{
    Bytes t(FHT_ENTRIES + FHT_ENTRYSIZE, 0);
    t[0] = FMT_HELP_TAG;
    t[FHT_FLDKEY] = (uint8_t)fldKey;
    std::memset(t.data() + FHT_SYSNAME, ' ', 16);
    t[FHT_COUNT + 1] = 1;
    t[FHT_ENTRIES] = (uint8_t)fieldRow;
    t[FHT_ENTRIES + 1] = (uint8_t)fieldCol;
    std::string name = (fieldName + "        ").substr(0, 8);
    std::memcpy(t.data() + FHT_ENTRIES + 3, name.data(), 8);
    return t;
}

inline Bytes frameOf(const Bytes& message)
{
    Bytes out(message.size() + 64);
    int n = compressBuf((int)message.size(), message.data(), out.data() + 2, (int)out.size() - 2);
    EXPECT_GT(n, 0);
    out[0] = (uint8_t)(n >> 8);
    out[1] = (uint8_t)n;
    out.resize((size_t)std::max(n, 0) + 2);
    return out;
}

inline int funcOf(const Bytes& m) { return m.size() >= ZENBUF_HDRSIZE ? zenGet16(m.data() + ZENBUF_FUNC) : -1; }

// The host end of an MCS connection.
class HostPeer {
public:
    ~HostPeer() { stop(); }

    // from: the local address the host calls from (127.0.0.2 reaches
    // 127.0.0.1 as another machine would).
    bool connectTo(uint16_t port, const char* from = nullptr)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, from, &local.sin_addr);
            if (bind(fd_, (sockaddr*)&local, sizeof local) != 0)
                return false;
        }
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || connect(fd_, (sockaddr*)&sa, sizeof sa) != 0)
            return false;
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        reader_ = std::thread([this] { readLoop(); });
        return true;
    }

    void sendRaw(const void* bytes, size_t n)
    {
        std::lock_guard<std::mutex> lock(sendLock_);
        const uint8_t* p = (const uint8_t*)bytes;
        while (n > 0) {
            ssize_t k = send(fd_, p, n, MSG_NOSIGNAL);
            if (k <= 0) {
                ADD_FAILURE() << "host send failed: " << strerror(errno);
                return;
            }
            p += k;
            n -= (size_t)k;
        }
    }
    void greet(const std::string& tag) { sendRaw(("ZTC" + tag).data(), 7); }
    void sendFrame(const Bytes& message)
    {
        Bytes f = frameOf(message);
        sendRaw(f.data(), f.size());
    }
    // Several requests in one write, so that they arrive in one read.
    void sendFrames(const std::vector<Bytes>& messages)
    {
        Bytes all;
        for (const Bytes& m : messages) {
            Bytes f = frameOf(m);
            all.insert(all.end(), f.begin(), f.end());
        }
        sendRaw(all.data(), all.size());
    }

    // Pumps the workstation until the next frame arrives (bounded).
    bool next(Bytes* out)
    {
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard<std::mutex> lock(queueLock_);
                if (!queue_.empty()) {
                    *out = std::move(queue_.front());
                    queue_.pop_front();
                    return true;
                }
            }
            if (closed_)
                return false;
            platPump(10);
        }
        return false;
    }
    std::string nextText()
    {
        Bytes b;
        return next(&b) ? std::string(b.begin(), b.end()) : std::string("<none>");
    }
    // Pumps until the workstation has closed the connection (bounded).
    bool waitClosed()
    {
        for (int i = 0; i < 1000 && !closed_; ++i)
            platPump(10);
        return closed_;
    }
    bool queueEmpty()
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        return queue_.empty();
    }
    bool closed() const { return closed_; }
    int formatRequests() const { return fmtRequests_; }

    // Help texts the host knows by name (8 characters, blank padded as
    // asked); any other name is answered with length 0.
    void setHelp(const std::string& name, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(helpLock_);
        helpTexts_[(name + "        ").substr(0, 8)] = text;
    }
    // The help table every format carries from now on (empty: none).
    void setFormatHelp(const Bytes& table)
    {
        std::lock_guard<std::mutex> lock(helpLock_);
        formatHelp_ = table;
    }
    // The help names asked for, in order.
    std::vector<std::string> helpRequests()
    {
        std::lock_guard<std::mutex> lock(helpLock_);
        return helpAsked_;
    }
    // A format the host serves by name (8 characters, blank padded as
    // asked) instead of the ten-field one it makes up.
    void setFormat(const std::string& name, const Bytes& format)
    {
        std::lock_guard<std::mutex> lock(helpLock_);
        formats_[(name + "        ").substr(0, 8)] = format;
    }
    // Format replies stop after this many bytes of their frame (-1: whole)
    // for stallMs before the rest is sent.
    std::atomic<int> cutFormatAt{-1};
    std::atomic<int> stallMs{5000};
    // Help answers come this late (0: at once).
    std::atomic<int> helpStallMs{0};

    void stop()
    {
        if (fd_ >= 0)
            shutdown(fd_, SHUT_RDWR);
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    // The help answer: Short 0, Short length, String text.
    void answerHelp(const std::string& name)
    {
        // A slow host: the answer comes after the stall unless the
        // workstation has closed meanwhile.
        if (int stall = helpStallMs; stall > 0) {
            pollfd p{fd_, POLLRDHUP, 0};
            if (poll(&p, 1, stall) != 0)
                return;
        }
        std::string text;
        {
            std::lock_guard<std::mutex> lock(helpLock_);
            helpAsked_.push_back(name);
            auto it = helpTexts_.find(name);
            if (it != helpTexts_.end())
                text = it->second;
        }
        Bytes r(ZENBUF_HDRSIZE + 3 * ZENBUF_PRMHEAD + 4 + text.size());
        bufInit(r, 0, 0, 0, 0, 199, 0);
        bufAddShort(r, 0);
        bufAddShort(r, (int16_t)text.size());
        bufAddString(r, text.data(), (int)text.size());
        r.resize((size_t)getBufSize(r));
        Bytes f = frameOf(r);
        sendRaw(f.data(), f.size());
    }

    bool readAll(uint8_t* p, size_t n)
    {
        while (n > 0) {
            ssize_t k = recv(fd_, p, n, 0);
            if (k <= 0)
                return false;
            p += k;
            n -= (size_t)k;
        }
        return true;
    }

    void readLoop()
    {
        for (;;) {
            uint8_t len[2];
            if (!readAll(len, 2))
                break;
            size_t n = (size_t)(len[0] << 8 | len[1]);
            Bytes body(n);
            if (!readAll(body.data(), n))
                break;
            uint8_t* msg = nullptr;
            int m = decompressBuf((int)n, body.data(), &msg, 0);
            if (m < 0) {
                ADD_FAILURE() << "frame does not decompress: " << m;
                break;
            }
            Bytes message(msg, msg + m);
            std::free(msg);
            const uint8_t* req = funcOf(message) == 200 ? bufGetString(message, 1) : nullptr;
            if (req && bufParamLen(message, 1) >= 17 && req[0] == 'H') {
                answerHelp(std::string((const char*)req + 9, 8));
                continue;
            }
            if (funcOf(message) == 200) {
                // Every format asked for exists, with 40 bytes of message data.
                ++fmtRequests_;
                fmttest::FmtSpec format;
                format.fields = 10;
                format.name = req && bufParamLen(message, 1) >= 17 ? std::string((const char*)req + 9, 8) : "NONAME";
                while (!format.name.empty() && format.name.back() == ' ')
                    format.name.pop_back();
                Bytes served;
                {
                    std::lock_guard<std::mutex> lock(helpLock_);
                    format.help = formatHelp_;
                    auto known = formats_.find((format.name + "        ").substr(0, 8));
                    if (known != formats_.end())
                        served = known->second;
                }
                if (served.empty())
                    served = fmttest::makeFormat(format);
                Bytes reply = frameOf(fmttest::formatReply(served));
                int cut = cutFormatAt;
                if (cut < 0 || cut >= (int)reply.size()) {
                    sendRaw(reply.data(), reply.size());
                    continue;
                }
                // A host that stops in the middle of the frame: the rest
                // follows only when the workstation has not given up on it
                // within the stall.
                sendRaw(reply.data(), (size_t)cut);
                pollfd p{fd_, POLLIN | POLLRDHUP, 0};
                if (poll(&p, 1, stallMs.load()) == 0)
                    sendRaw(reply.data() + cut, reply.size() - (size_t)cut);
                continue;
            }
            std::lock_guard<std::mutex> lock(queueLock_);
            queue_.push_back(std::move(message));
        }
        closed_ = true;
    }

    int fd_ = -1;
    std::thread reader_;
    std::mutex sendLock_, queueLock_;
    std::deque<Bytes> queue_;
    std::atomic<bool> closed_{false};
    std::atomic<int> fmtRequests_{0};
    std::mutex helpLock_;
    std::map<std::string, std::string> helpTexts_;
    std::map<std::string, Bytes> formats_;
    std::vector<std::string> helpAsked_;
    Bytes formatHelp_;
};

// The recorded forms engine: requests listed in waitFor ask for input, the
// input check reports inputCode.
struct FormsRecord {
    std::vector<int> pre, post, checks;
    std::vector<int> waitFor;
    int inputCode = 0;
    std::string uts;
};
inline FormsRecord& forms()
{
    static FormsRecord r;
    return r;
}
inline int recPre(const McsFormsCall& c)
{
    forms().pre.push_back(c.func);
    for (int f : forms().waitFor)
        if (f == c.func && chSessPtr && chSessPtr->term)
            chSessPtr->term->needsInput = 1;
    return 0;
}
inline int recPost(const McsFormsCall& c)
{
    forms().post.push_back(c.func);
    return 0;
}
// As the keyboard editor does, the key that ends the input is taken.
inline int recCheck(int func, int noKey, uint8_t*)
{
    forms().checks.push_back(func);
    if (forms().inputCode && !noKey && cuScrPtr && cuKeyQueue(CU_KQ_PEEK_AVAIL))
        cuKeyQueue(CU_KQ_GET);
    return forms().inputCode;
}
inline int recOutputDone() { return 0; }
inline int recHelp(const uint8_t*, int, const uint8_t*, int) { return 0; }
inline void recUts(const uint8_t* b, int n) { forms().uts.append((const char*)b, (size_t)n); }
constexpr McsFormsOps kRecordedForms = {recPre, recPost, recCheck, recOutputDone, recHelp, recUts};

class MsrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kvxtest::Desk desk = kvxtest::openDesk(frameProc);
        dir = desk.dir;
        cfgPath = desk.cfgPath;
        frame = desk.frame;
        client = desk.client;
        ASSERT_EQ(comStartUp(cfgPath.c_str()), 0);
        compressReset();
        ASSERT_EQ(compressBuildTable(), 0);
        comSetCompressionOption(true);
        ASSERT_NE(frame, 0);
        ASSERT_NE(client, 0);
        uiInstallOps();
        ASSERT_EQ(cuInit(), 0);
        // The host list names the loopback host, so its "0000" call-backs
        // are let in.
        setHostList({"127.0.0.1"});
        sessTableInit();
        sessSetFrame(frame);
        forms() = FormsRecord{};
        msrSetFormsOps(&kRecordedForms);
        port = freePort();
        listener = comCreateListeningAsyncSock(&port, frame, PM_SOCKET);
        ASSERT_GE(listener, 0);
    }

    void TearDown() override
    {
        for (auto& h : hosts)
            h->stop();
        for (int slot = 0; slot < CH_MAX_SESSIONS; ++slot)
            if (sessIsOpen(slot))
                sessClose(slot);
        for (int fd : peers)
            close(fd);
        if (listener >= 0)
            comClose(listener);
        msrSetFormsOps(nullptr);
        sessSetHostOutput(nullptr);
        sessSetFrame(0);
        comShutDown();
    }

    static uint16_t freePort()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        bind(fd, (sockaddr*)&sa, sizeof sa);
        getsockname(fd, (sockaddr*)&sa, &len);
        close(fd);
        return ntohs(sa.sin_port);
    }

    HostPeer& newHost(const char* from = nullptr)
    {
        hosts.push_back(std::make_unique<HostPeer>());
        EXPECT_TRUE(hosts.back()->connectTo(port, from));
        return *hosts.back();
    }

    static void setHostList(const std::vector<const char*>& names)
    {
        UiConfig& cfg = uiConfigMut();
        cfg.hostCount = 0;
        for (const char* n : names)
            std::snprintf(cfg.hosts[(size_t)cfg.hostCount++].name, UI_HOSTNAME_MAX + 1, "%s", n);
    }

    // A call-back with the tag, both ACKs read: the session number ACK.
    std::string callBack(HostPeer& h, const std::string& tag, std::string* sizeAck = nullptr)
    {
        h.greet(tag);
        std::string ack = h.nextText();
        if (ack != "0000") {
            std::string size = h.nextText();
            if (sizeAck)
                *sizeAck = size;
        }
        return ack;
    }

    // Gives a host-less session a HostIO channel over a loopback connection;
    // returns the host's end.
    int attachHostIO(int slot)
    {
        int lis = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(bind(lis, (sockaddr*)&a, sizeof a), 0);
        EXPECT_EQ(listen(lis, 1), 0);
        getsockname(lis, (sockaddr*)&a, &len);
        int ours = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(connect(ours, (sockaddr*)&a, sizeof a), 0);
        int peer = accept(lis, nullptr, nullptr);
        close(lis);
        peers.push_back(peer);
        fcntl(ours, F_SETFL, fcntl(ours, F_GETFL) | O_NONBLOCK);
        ChSession* s = sessAt(slot);
        CuScreen* scr = cuScreenAt(slot);
        if (s->hostIO) {
            korvexClose(s->hostIO);
            destroy(s->hostIO);
        }
        s->hostIO = comNewDescriptor(KVX_DESC_TELNET, ours);
        scr->loginSent = 1;
        scr->writable = 1;
        EXPECT_EQ(platAsyncSelect(ours, scr->wnd, PM_SOCKET, FD_READ | FD_OOB | FD_CLOSE), 0);
        return peer;
    }

    // Pumps until the condition holds (bounded).
    template <typename F>
    static bool pumpUntil(F cond)
    {
        for (int i = 0; i < 1000; ++i) {
            if (cond())
                return true;
            platPump(10);
        }
        return cond();
    }
    static void pumpRounds(int n)
    {
        for (int i = 0; i < n; ++i)
            platPump(5);
    }

    std::string dir, cfgPath;
    PWnd frame = 0, client = 0;
    uint16_t port = 0;
    int listener = -1;
    std::vector<std::unique_ptr<HostPeer>> hosts;
    std::vector<int> peers;
};

// The real forms engine on a host-less session called back by a host peer:
// requests sent, their replies read, and the wait for operator input.
class FormsChannelTest : public MsrTest {
protected:
    void SetUp() override
    {
        MsrTest::SetUp();
        msrSetFormsOps(nullptr);
        host = &newHost();
        ASSERT_EQ(callBack(*host, "0000"), "0001");
    }
    Bytes exchange(const Req& r)
    {
        host->sendFrame(r.bytes());
        Bytes reply;
        EXPECT_TRUE(host->next(&reply)) << "no reply";
        return reply;
    }
    void waitingFor(int func)
    {
        ASSERT_TRUE(pumpUntil([] { return sessAt(0)->flags & CHF_WAITINPUT; }));
        EXPECT_EQ(sessAt(0)->func, func);
    }
    HostPeer* host = nullptr;
};

// Parameter n of a reply as bytes.
inline std::string paramString(const Bytes& m, int n)
{
    const uint8_t* p = bufGetString(m, n);
    int len = bufParamLen(m, n);
    return p && len >= 0 ? std::string((const char*)p, (size_t)len) : std::string();
}

} // namespace msrtest
