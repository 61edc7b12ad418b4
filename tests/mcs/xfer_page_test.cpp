// The transfer control page on a real session with the real forms engine:
// shown by the user or by the host's ESC o over the screen, its fields
// start a transfer when it is left, and what the host paints onto the page
// cannot send a file anywhere but the transfer folder.
#include "msr_helpers.h"

#include "mcs/mcsxpage.h"
#include "term/uts.h"
#include "term/utsxfer.h"

#include <fstream>
#include <sstream>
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

} // namespace
