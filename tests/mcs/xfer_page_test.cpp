// The transfer control page on a real session with the real forms engine:
// shown by the user or by the host's ESC o over the screen, its fields
// start a transfer when it is left, and what the host paints onto the page
// cannot send a file anywhere but the transfer folder.
#include "msr_helpers.h"

#include "mcs/mcsxpage.h"
#include "term/uts.h"
#include "term/utsxfer.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>

using namespace msrtest;

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
bool exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}
std::string rowText(int row)
{
    CuScreen* scr = cuScreenAt(0);
    std::string s;
    for (int c = 0; scr && row < scr->Rows && c < scr->Cols; ++c)
        s += (char)(scr->chars[row * scr->bufCols + c] & 0xFF);
    return s;
}
// UTS cursor address (0-based).
std::string at(int row, int col) { return std::string("\x1b\x0b") + char(0x20 + row) + char(0x20 + col) + std::string("\0\x0f", 2); }

class XferPage : public MsrTest {
protected:
    void SetUp() override
    {
        MsrTest::SetUp();
        msrSetFormsOps(nullptr);
        folder = dir + "/xfer/";
        ASSERT_EQ(cfgSetString("Options", "TransferFolder", folder.c_str()), 0);
        host = &newHost();
        ASSERT_EQ(callBack(*host, "0000"), "0001");
        sessSelect(0);
    }
    McsTerminal& term() { return *sessAt(0)->term; }
    void utsOut(const std::string& stream)
    {
        host->sendFrame(Req(dFutsoutraw).str(controlBlock(0)).str(stream).bytes());
        Bytes reply;
        ASSERT_TRUE(host->next(&reply));
        ASSERT_EQ(funcOf(reply), dFutsoutraw);
    }
    // Types text into a field of the page as the keyboard editor leaves it.
    void fill(int field, const std::string& text)
    {
        ASSERT_LE(field, term().numFields);
        const McsField& f = term().mcsFields[field];
        std::string cells = text + std::string(f.length > text.size() ? f.length - text.size() : 0, ' ');
        cuSelect(0);
        cuPutBytes((const uint8_t*)cells.data(), f.length, f.row, f.col);
    }
    bool pageShown()
    {
        for (int row = 0; row < 24; ++row)
            if (rowText(row).find("Zendra UTS terminal emulator Control Page") != std::string::npos)
                return true;
        return false;
    }
    std::string folder;
    HostPeer* host = nullptr;
};

TEST_F(XferPage, TheUserLeavesThePageAndTheFileGoesToTheHost)
{
    utsOut("\x1b" "e\x1bM" + at(3, 5) + "UNDER THE PAGE");
    ASSERT_EQ(rowText(3).substr(5, 14), "UNDER THE PAGE");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "data").c_str(), 0700), 0);
    std::ofstream(folder + "data/SEND.TXT", std::ios::binary) << "hello\n";

    ASSERT_EQ(mcsXferPage(term(), 0), 0);
    ASSERT_TRUE(pageShown());
    EXPECT_EQ(term().xferPage, 1);
    EXPECT_EQ(term().numFields, XP_FIELDS);
    fill(XP_SEND_FLAG, "Y");
    fill(XP_SEND_NAME, "SEND");
    fill(XP_SEND_EXT, "TXT");
    fill(XP_PROMPT, "3E");
    fill(XP_BLOCK, "0100");
    fill(XP_DIR, "data");
    fill(XP_RECV_HOST, "HOST.FILE");
    fill(XP_XMIT, "ALL");
    ASSERT_EQ(mcsXferPage(term(), 0), 0);

    EXPECT_EQ(term().xferPage, 0);
    EXPECT_FALSE(pageShown());
    EXPECT_EQ(rowText(3).substr(5, 14), "UNDER THE PAGE") << "the screen under the page is back";
    EXPECT_EQ(term().xferActive, 1);
    EXPECT_EQ(term().xferMode, 'X');
    EXPECT_EQ(term().promptChar, '>');
    EXPECT_EQ(term().xfer.blockSize, 256);
    EXPECT_EQ(term().xmitDefault, 'A');
    uint8_t buf[1024];
    const int n = utsXferNextRecord(term(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    const std::string sent((const char*)buf, (size_t)n);
    EXPECT_NE(sent.find("hello\n"), std::string::npos) << sent;
    EXPECT_EQ(sent.substr(sent.size() - 17), "HOST.FILE       \x03");
    EXPECT_EQ(term().xferActive, 0);
}

TEST_F(XferPage, TheHostsPageReceivesIntoTheFolderWhateverItPaints)
{
    utsOut("\x1b" "e\x1bM\x1bo");
    ASSERT_TRUE(pageShown());
    // The host paints its own wishes into the page's fields.
    const McsField& d = term().mcsFields[XP_DIR];
    const McsField& flag = term().mcsFields[XP_RECV_FLAG];
    const McsField& name = term().mcsFields[XP_RECV_NAME];
    const McsField& ext = term().mcsFields[XP_RECV_EXT];
    const std::string outside = dir + "/outside";
    utsOut(at(d.row, d.col) + outside + at(flag.row, flag.col) + "Y" + at(name.row, name.col) + "EVIL" +
           at(ext.row, ext.col) + "TXT" + "\x1bo\x17");
    ASSERT_FALSE(pageShown());
    EXPECT_EQ(term().xferMode, 'R');
    EXPECT_EQ(term().xferActive, 1);
    // The file's bytes come as UTS output; the last block ends the transfer
    // and the host is answered.
    utsOut("line 1\nline 2\n\x17");
    host->sendFrame(Req(dFutsoutraw).str(controlBlock(0)).str("end\n").bytes());
    Bytes reply;
    ASSERT_TRUE(host->next(&reply));
    EXPECT_EQ(term().xferActive, 0);
    EXPECT_FALSE(exists(outside + "/EVIL.TXT"));
    EXPECT_EQ(readFile(folder + "EVIL.TXT"), "line 1\nline 2\nend\n");
}

TEST_F(XferPage, LeavingWithoutAFlagStartsNothingAndAMissingFileIsReported)
{
    ASSERT_EQ(mcsXferPage(term(), 0), 0);
    ASSERT_EQ(mcsXferPage(term(), 0), 0);
    EXPECT_EQ(term().xferActive, 0);
    ASSERT_EQ(mcsXferPage(term(), 0), 0);
    fill(XP_SEND_FLAG, "Y");
    fill(XP_SEND_NAME, "NOFILE");
    ASSERT_EQ(mcsXferPage(term(), 0), 0);
    EXPECT_EQ(term().xferActive, 0);
    EXPECT_EQ(std::string(term().msgLine).rfind("Bad Xfer filename", 0), 0u) << term().msgLine;
}

// Every way a host could steer the control page to a file outside the
// transfer folder, each with a folder outside (a home of its own with a
// ".profile" and a key) painted or named by the host: nothing outside is
// created or changed, and nothing of it is sent.
struct Step {
    enum Kind { HostShow, HostPaint, HostLeave, HostXmit, HostDir, OpShow, OpFill, OpLeave } kind;
    std::string name = "", ext = "";    // the side's file (HostPaint, OpFill)
};
struct Route {
    const char* what;
    bool send;                          // the send side, else the receive side
    std::vector<Step> steps;
};

class XferPageRoutes : public XferPage {
protected:
    void SetUp() override
    {
        XferPage::SetUp();
        // Short enough for the page's 64-character directory field.
        char made[] = "/tmp/kvx-home-XXXXXX";
        ASSERT_NE(mkdtemp(made), nullptr);
        home = made;
        ASSERT_LE(home.size(), (size_t)MCS_XFER_DIR_LEN);
        std::ofstream(home + "/.profile", std::ios::binary) << "ORIGINAL";
        std::ofstream(home + "/SECRET.TXT", std::ios::binary) << "SECRET-KEY\n";
    }
    // Host output; what the workstation sends meanwhile (its transmissions
    // come unasked) is kept in fromWs.
    void hostOut(const std::string& stream)
    {
        host->sendFrame(Req(dFutsoutraw).str(controlBlock(0)).str(stream).bytes());
        Bytes reply;
        bool answered = false;
        for (int i = 0; i < 10 && !answered && host->next(&reply); ++i) {
            answered = funcOf(reply) == dFutsoutraw;
            if (!answered) fromWs.append(reply.begin(), reply.end());
        }
        ASSERT_TRUE(answered);
        for (int i = 0; i < 5; ++i) {
            platPump(5);
            while (!host->queueEmpty() && host->next(&reply)) fromWs.append(reply.begin(), reply.end());
        }
    }
    // Request 202 has no reply: a request that has one says it was served.
    void workDir(const std::string& folder)
    {
        host->sendFrame(Req(MSR_REQ_WORKDIR).str(folder).bytes());
        host->sendFrame(Req(dFzenh2p).chr('F').bytes());
        Bytes reply;
        ASSERT_TRUE(host->next(&reply));
        ASSERT_EQ(funcOf(reply), dFzenh2p);
    }
    std::string paint(bool send, const std::string& name, const std::string& ext, const std::string& folder)
    {
        const McsTerminal& t = term();
        auto field = [&](int f, const std::string& text) {
            const McsField& m = t.mcsFields[f];
            return at(m.row, m.col) + text + std::string(m.length > (int)text.size() ? m.length - text.size() : 0, ' ');
        };
        std::string out = field(XP_DIR, folder);
        out += field(send ? XP_SEND_FLAG : XP_RECV_FLAG, "Y") + field(send ? XP_RECV_FLAG : XP_SEND_FLAG, " ");
        if (!name.empty()) {
            out += field(send ? XP_SEND_NAME : XP_RECV_NAME, name) + field(send ? XP_SEND_EXT : XP_RECV_EXT, ext);
            out += field(XP_RECV_HOST, "HOSTNAME");
        }
        return out;
    }
    void run(const Route& r)
    {
        for (const Step& s : r.steps) {
            switch (s.kind) {
            case Step::HostShow: hostOut("\x1bo\x17"); ASSERT_TRUE(pageShown()); break;
            case Step::HostPaint: hostOut(paint(r.send, s.name, s.ext, home) + "\x17"); break;
            case Step::HostLeave: hostOut("\x1bo\x17"); break;
            case Step::HostXmit: hostOut("\x11"); break;
            case Step::HostDir: workDir(home); break;
            case Step::OpShow: ASSERT_EQ(mcsXferPage(term(), 0), 0); break;
            case Step::OpFill:
                fill(r.send ? XP_SEND_FLAG : XP_RECV_FLAG, "Y");
                fill(r.send ? XP_SEND_NAME : XP_RECV_NAME, s.name);
                fill(r.send ? XP_SEND_EXT : XP_RECV_EXT, s.ext);
                break;
            case Step::OpLeave: ASSERT_EQ(mcsXferPage(term(), 0), 0); break;
            }
        }
        ASSERT_FALSE(pageShown());
    }
    // What the workstation sends the host now: a transmission it holds and
    // the next ones.
    std::string sent()
    {
        std::string all = fromWs;
        all.append((const char*)term().pendingData, term().pendingInput ? (size_t)term().pendingLen : 0);
        for (int i = 0; i < 3; ++i) {
            uint8_t buf[4096];
            const int n = utsIn(term(), buf, sizeof buf, UTSI_NOSTART, ' ');
            all.append((const char*)buf, (size_t)std::max(n, 0));
        }
        return all;
    }
    std::vector<std::string> homeEntries()
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(home.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    void TearDown() override
    {
        for (const std::string& name : homeEntries()) unlink((home + "/" + name).c_str());
        rmdir(home.c_str());
        XferPage::TearDown();
    }
    std::string home;
    std::string fromWs;
};

TEST_F(XferPageRoutes, NoRouteLeadsOutOfTheTransferFolder)
{
    using S = Step;
    const Route routes[] = {
        {"host shows, paints, leaves with ESC o", false, {{S::HostShow}, {S::HostPaint, ".profile"}, {S::HostLeave}}},
        {"host shows, paints, leaves with a transmit request", false,
         {{S::HostShow}, {S::HostPaint, ".profile"}, {S::HostXmit}}},
        {"host shows, paints a plain name, leaves with a transmit request", false,
         {{S::HostShow}, {S::HostPaint, "PROFILE"}, {S::HostXmit}}},
        {"send side, left with ESC o", true, {{S::HostShow}, {S::HostPaint, "SECRET", "TXT"}, {S::HostLeave}}},
        {"send side, left with a transmit request", true,
         {{S::HostShow}, {S::HostPaint, "SECRET", "TXT"}, {S::HostXmit}}},
        {"request 202 names the folder, the host paints a name only", false,
         {{S::HostDir}, {S::HostShow}, {S::HostPaint, "PROFILE"}, {S::HostXmit}}},
        {"request 202 names the folder, the operator fills a name", false,
         {{S::HostDir}, {S::OpShow}, {S::OpFill, "PROFILE"}, {S::OpLeave}}},
        {"request 202, the operator sends a name", true,
         {{S::HostDir}, {S::OpShow}, {S::OpFill, "SECRET", "TXT"}, {S::OpLeave}}},
        {"the host prefills, the operator presses Transmit", false,
         {{S::HostShow}, {S::HostPaint, "PROFILE"}, {S::OpLeave}}},
        {"the host prefills the send side, the operator presses Transmit", true,
         {{S::HostShow}, {S::HostPaint, "SECRET", "TXT"}, {S::OpLeave}}},
        {"the operator's page, painted by the host", true,
         {{S::OpShow}, {S::HostPaint, "SECRET", "TXT"}, {S::OpLeave}}},
        {"the host's folder, kept on the operator's next page", false,
         {{S::HostShow}, {S::HostPaint, ""}, {S::HostLeave}, {S::OpShow}, {S::OpFill, "PROFILE"}, {S::OpLeave}}},
    };
    for (const Route& r : routes) {
        SCOPED_TRACE(r.what);
        run(r);
        if (r.send) {
            EXPECT_EQ(sent().find("SECRET-KEY"), std::string::npos);
        } else {
            hostOut("PWNED\n");
        }
        EXPECT_EQ(readFile(home + "/.profile"), "ORIGINAL");
        EXPECT_EQ(homeEntries(), (std::vector<std::string>{".profile", "SECRET.TXT"}));
        // Whatever went on, it is over before the next route.
        utsXferCancel(term());
        term().xferActive = 0;
        term().xferMode = 0;
        term().pendingInput = 0;
        fromWs.clear();
    }
}

// The operator's own page: it opens on the transfer folder, and a folder
// the operator types there is his to use.
TEST_F(XferPageRoutes, TheOperatorsPageStartsInTheTransferFolderAndMayLeaveIt)
{
    ASSERT_EQ(mcsXferPage(term(), 0), 0);
    // The transfer folder, or blank (the same) when its name is too long for
    // the field; never the directory the program started in.
    const std::string shown(term().xfer.dir, sizeof term().xfer.dir);
    const std::string want = folder.size() <= shown.size() ? folder : "";
    EXPECT_EQ(shown, want + std::string(shown.size() - want.size(), ' '));
    fill(XP_RECV_FLAG, "Y");
    fill(XP_RECV_NAME, "MINE");
    fill(XP_RECV_EXT, "TXT");
    ASSERT_EQ(mcsXferPage(term(), 0), 0);
    hostOut("one\n");
    EXPECT_EQ(readFile(folder + "MINE.TXT"), "one\n");

    ASSERT_EQ(mcsXferPage(term(), 0), 0);
    fill(XP_DIR, home);
    fill(XP_RECV_FLAG, "Y");
    fill(XP_RECV_NAME, "MINE");
    fill(XP_RECV_EXT, "TXT");
    ASSERT_EQ(mcsXferPage(term(), 0), 0);
    EXPECT_EQ(term().xferMode, (uint8_t)'R') << term().msgLine << " " << term().xfer.pcName;
    hostOut("two\n");
    EXPECT_EQ(readFile(home + "/MINE.TXT"), "two\n");
}

// Request 202's folder counts only inside the transfer folder.
TEST_F(XferPageRoutes, TheHostsFolderInsideTheTransferFolderIsTaken)
{
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder + "in").c_str(), 0700), 0);
    workDir("c:\\in");
    EXPECT_EQ(std::string(term().workDir, 5), "c:/in");
    ASSERT_EQ(mcsXferPage(term(), 0), 0);
    fill(XP_RECV_FLAG, "Y");
    fill(XP_RECV_NAME, "SUB");
    ASSERT_EQ(mcsXferPage(term(), 0), 0);
    hostOut("three\n");
    EXPECT_EQ(readFile(folder + "in/SUB"), "three\n");
}

// A finished receive leaves no flag behind: showing and leaving the page
// again starts nothing and leaves the file as it came.
TEST_F(XferPage, AFinishedReceiveIsNotStartedAgain)
{
    ASSERT_EQ(mcsXferPage(term(), 0), 0);
    fill(XP_RECV_FLAG, "Y");
    fill(XP_RECV_NAME, "ONCE");
    fill(XP_RECV_EXT, "TXT");
    ASSERT_EQ(mcsXferPage(term(), 0), 0);
    utsOut("twenty-nine bytes of a file\n\x17");
    host->sendFrame(Req(dFutsoutraw).str(controlBlock(0)).str("\n").bytes());
    for (Bytes reply; host->next(&reply) && funcOf(reply) != dFutsoutraw;) {
    }
    ASSERT_EQ(term().xferActive, 0);
    ASSERT_EQ(readFile(folder + "ONCE.TXT").size(), 29u);
    ASSERT_EQ(mcsXferPage(term(), 0), 0);
    ASSERT_EQ(mcsXferPage(term(), 0), 0);
    EXPECT_EQ(term().xferActive, 0);
    EXPECT_EQ(readFile(folder + "ONCE.TXT").size(), 29u);
}

// In pseudo mode the host's character output goes over the screen the page
// is painted on: an operator's page it wrote into is the host's.
TEST_F(XferPageRoutes, HostOutputOverThePageInPseudoModeMakesItTheHosts)
{
    const int tty = attachHostIO(0);
    host->sendFrame(Req(dFbgnPsuedo).bytes());
    ASSERT_TRUE(pumpUntil([] { return sessAt(0)->flags & CHF_CHARMODE; }));
    ASSERT_EQ(mcsXferPage(term(), 0), 0);
    ASSERT_TRUE(pageShown());
    const McsField& d = term().mcsFields[XP_DIR];
    const McsField& flag = term().mcsFields[XP_RECV_FLAG];
    const McsField& name = term().mcsFields[XP_RECV_NAME];
    auto to = [](const McsField& f) { return "\x1b[" + std::to_string(f.row + 1) + ";" + std::to_string(f.col + 1) + "H"; };
    const std::string out = to(d) + home + std::string(MCS_XFER_DIR_LEN - home.size(), ' ') + to(flag) + "Y" + to(name) + "PROFILE";
    ASSERT_EQ(send(tty, out.data(), out.size(), MSG_NOSIGNAL), (ssize_t)out.size());
    ASSERT_TRUE(pumpUntil([&] { return rowText(name.row).find("PROFILE") != std::string::npos; }));
    ASSERT_EQ(mcsXferPage(term(), 0), 0);
    EXPECT_EQ(term().xfer.pageByHost, 1);
    EXPECT_EQ(homeEntries(), (std::vector<std::string>{".profile", "SECRET.TXT"}));
    utsXferCancel(term());
}

} // namespace
