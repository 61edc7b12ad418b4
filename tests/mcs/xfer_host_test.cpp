// Host-driven transfers (requests 87 and 88) over a real MCS connection:
// files land in and come from the transfer folder only, text and binary
// modes, pieces and records, the end of a file answered again and again,
// the character maps, and host names that try to reach outside the folder.
#include "msr_helpers.h"

#include "common/xferfile.h"
#include "core/cuview.h"
#include "mcs/mcsxfer.h"
#include "term/uts.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/statvfs.h>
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
void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}
bool exists(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The options String with the mode byte.
std::string options(char mode)
{
    std::string o(128, ' ');
    o[MCS_XFER_MODEBYTE] = mode;
    return o;
}

struct Piece {
    int status;
    int mark;
    std::string data;
    bool operator==(const Piece&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Piece& p)
{
    return os << "{" << p.status << ",'" << (char)p.mark << "',\"" << p.data << "\"}";
}

class XferHostTest : public MsrTest {
protected:
    void SetUp() override
    {
        MsrTest::SetUp();
        folder = dir + "/xfer/";
        ASSERT_EQ(cfgSetString("Options", "TransferFolder", folder.c_str()), 0);
        host = &newHost();
        ASSERT_EQ(callBack(*host, "0000"), "0001");
    }
    void TearDown() override
    {
        cuSetView(savedView);
        MsrTest::TearDown();
    }

    Bytes ask(const Req& r)
    {
        host->sendFrame(r.bytes());
        Bytes reply;
        EXPECT_TRUE(host->next(&reply));
        return reply;
    }
    int open(int func, const std::string& name, char mode)
    {
        Bytes reply = ask(Req(func).chr('O').str(name).str(options(mode)));
        EXPECT_EQ(funcOf(reply), func);
        return bufGetChar(reply, 1);
    }
    int put(char kind, const std::string& data, const std::string& skip = "     ")
    {
        Bytes reply = ask(Req(dFzenh2p).chr('P').chr((uint8_t)kind).str("NOTUSED").str(skip).str(data));
        EXPECT_EQ(funcOf(reply), dFzenh2p);
        return bufGetChar(reply, 1);
    }
    Piece get(int32_t max)
    {
        Bytes reply = ask(Req(dFzenp2h).chr('G').chr(' ').str("NOTUSED").int32(max));
        EXPECT_EQ(funcOf(reply), dFzenp2h);
        return {bufGetChar(reply, 1), bufGetChar(reply, 2), paramString(reply, 3)};
    }
    int closeOp(int func)
    {
        Bytes reply = ask(Req(func).chr('D').str("NOTUSED"));
        EXPECT_EQ(funcOf(reply), func);
        return bufGetChar(reply, 1);
    }
    McsTerminal& term() { return *sessAt(0)->term; }
    std::string status() { return std::string(term().msgLine); }
    // The names in the transfer folder, sorted.
    std::vector<std::string> folderEntries()
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // A display map that shows host "[" as 0xC4 (the German national map's
    // kind of change), so both directions can be told from the identity.
    static int32_t germanLike(int32_t c) { return c == '[' ? 0xC4 : c; }
    void useMap()
    {
        static CuViewOps ops;
        ops = cuView();
        ops.unixToWin = germanLike;
        cuSetView(&ops);
    }

    std::string folder;
    HostPeer* host = nullptr;
    const CuViewOps* savedView = &cuView();
};

TEST_F(XferHostTest, HostNamesBecomeFilesOfTheTransferFolder)
{
    struct Case {
        std::string hostName;
        std::string file;
    };
    const Case cases[] = {
        {"CREPORT  TXT", "REPORT.TXT"},
        {" DATA       ", "DATA."},
        {"ABIG     DAT and beyond", "BIG.DAT"},
        {"DX", "X."},   // a short String: the rest counts as blanks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostName);
        ASSERT_EQ(open(dFzenh2p, c.hostName, 'N'), 0);
        EXPECT_EQ(status().rfind("Receiving " + c.file, 0), 0u) << status();
        EXPECT_EQ(term().xferActive, 1);
        EXPECT_EQ(put('F', "HELLO"), 0);
        EXPECT_EQ(status().rfind("Receiving " + c.file + "  1 records, 5 bytes", 0), 0u) << status();
        EXPECT_EQ(closeOp(dFzenh2p), 0);
        EXPECT_EQ(term().xferActive, 0);
        EXPECT_EQ(status().find_first_not_of(' '), std::string::npos) << status();
        EXPECT_EQ(readFile(folder + c.file), "HELLO\r\n");
    }
}

TEST_F(XferHostTest, RepliesCarryTheRequestsRoutingAndSubZero)
{
    Bytes reply = ask(Req(dFzenh2p, 5, 11, 2).chr('F'));
    ZenBufHeader h{};
    ASSERT_TRUE(bufHeader(reply, &h));
    EXPECT_EQ(h.func, dFzenh2p);
    EXPECT_EQ(h.Sub, 0);
    EXPECT_EQ(h.P, 11);
    EXPECT_EQ(h.Pri, 2);
    EXPECT_EQ(bufGetChar(reply, 1), 0);
    // An unknown operation gets a reply without parameters.
    for (int func : {dFzenh2p, dFzenp2h}) {
        reply = ask(Req(func).chr('Q'));
        EXPECT_EQ(funcOf(reply), func);
        EXPECT_EQ(bufParamLen(reply, 1), -1);
    }
}

// Names that would leave the folder, and things in the folder that are not
// plain files of it: nothing opens, the host gets Char 1 and the session
// goes on.
TEST_F(XferHostTest, HostileNamesAreRefusedInBothDirections)
{
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string outside = dir + "/outside.txt";
    writeFile(outside, "SECRET\n");
    ASSERT_EQ(symlink(outside.c_str(), (folder + "LINK.TXT").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/nowhere").c_str(), (folder + "DANGLE.TXT").c_str()), 0);
    ASSERT_EQ(mkfifo((folder + "PIPE.TXT").c_str(), 0600), 0);
    ASSERT_EQ(link(outside.c_str(), (folder + "HARD.TXT").c_str()), 0);
    ASSERT_EQ(mkdir((folder + "SUB.").c_str(), 0700), 0);
    const std::string hostile[] = {
        "C../x",                        // ../x.
        "C/etc/pas" "swd",              // /etc/pas.swd
        "C.bashrc",                     // .bashrc.
        "C..\\..\\x",                   // backslashes
        "C\xe9t\xe9     TXT",           // bytes above 0x7E
        "C        TXT",                 // no base name: ".TXT"
        "CLINK    TXT",                 // a link to a file outside
        "CDANGLE  TXT",                 // a link to nothing, which a write would create
        "CPIPE    TXT",                 // a FIFO would block the session
        "CSUB",                         // a folder
    };
    for (const std::string& name : hostile) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open(dFzenh2p, name, 'N'), 1);
        EXPECT_EQ(term().xferActive, 0);
        EXPECT_EQ(put('F', "OVERWRITTEN"), 1);
        EXPECT_EQ(open(dFzenp2h, name, 'N'), 1);
        EXPECT_EQ(get(100), (Piece{1, 'F', ""}));
    }
    // A second name of a file outside is not written through.
    EXPECT_EQ(open(dFzenh2p, "CHARD    TXT", 'N'), 1);
    EXPECT_EQ(readFile(outside), "SECRET\n");
    EXPECT_FALSE(exists(dir + "/x."));
    EXPECT_FALSE(exists(dir + "/nowhere"));
    EXPECT_FALSE(exists(folder + ".bashrc."));
    // The session still serves transfers.
    EXPECT_EQ(open(dFzenh2p, "COK      TXT", 'N'), 0);
    EXPECT_EQ(closeOp(dFzenh2p), 0);
    EXPECT_TRUE(exists(folder + "OK.TXT"));
}

TEST_F(XferHostTest, PiecesAreWrittenByMode)
{
    struct Case {
        const char* what;
        char mode;
        std::vector<std::pair<char, std::string>> pieces;
        std::string skip;
        std::string file;
    };
    const Case cases[] = {
        {"mode blank drops trailing blanks", ' ', {{'F', "ABC   "}}, "     ", "ABC\r\n"},
        {"mode N keeps them", 'N', {{'F', "ABC   "}}, "     ", "ABC   \r\n"},
        {"line feeds cut lines", 'N', {{'F', "A\nB"}}, "     ", "A\r\nB\r\n"},
        {"a piece ending in a line feed gets no second end", 'N', {{'F', "A\n"}}, "     ", "A\r\n"},
        {"a continued record", ' ', {{'C', "AB  "}, {'C', "CD"}, {'F', "EF  "}}, "     ", "AB  CDEF\r\n"},
        {"control bytes become blanks, form feed stays", 'N', {{'F', std::string("A\tB\fC\rD\0E", 9)}}, "     ",
         "A B\fC D E\r\n"},
        {"an empty record", 'N', {{'F', ""}}, "     ", "\r\n"},
        {"binary is written as it is", 'B', {{'F', std::string("\0\x01\n\xff ", 5)}, {'C', "Z"}}, "     ",
         std::string("\0\x01\n\xff Z", 6)},
        {"an M piece is not written", 'N', {{'F', "X"}}, "  M  ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(open(dFzenh2p, "CPIECES  TXT", c.mode), 0);
        for (const auto& [kind, data] : c.pieces)
            EXPECT_EQ(put(kind, data, c.skip), 0);
        EXPECT_EQ(put('F', "", "  M  "), 0);
        EXPECT_EQ(closeOp(dFzenh2p), 0);
        EXPECT_EQ(readFile(folder + "PIECES.TXT"), c.file);
    }
}

TEST_F(XferHostTest, FilesAreReadInPiecesUntilAnEndThatRepeats)
{
    struct Case {
        const char* what;
        char mode;
        std::string file;
        int32_t max;
        std::vector<Piece> pieces;  // then the end twice more
    };
    const Case cases[] = {
        {"lines", 'N', "LINE1\r\nLINE2\n", 10, {{0, 'F', "LINE1"}, {0, 'F', "LINE2"}, {2, 'F', ""}}},
        {"a last line without line feed", 'N', "A\r\nB", 10, {{0, 'F', "A"}, {0, 'F', "B"}, {2, 'F', ""}}},
        {"a long line in pieces of max + 2", 'N', "ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n", 8,
         {{0, 'C', "ABCDEFGHIJ"}, {0, 'C', "KLMNOPQRST"}, {0, 'F', "UVWXYZ"}, {2, 'F', ""}}},
        {"CR LF where the CR fills the piece", 'N', "ABC\r\nD\n", 2, {{0, 'F', "ABC"}, {0, 'F', "D"}, {2, 'F', ""}}},
        {"Ctrl-Z ends the file", 'N', "A\r\n\x1aJUNK\r\n", 10, {{0, 'F', "A"}, {2, 'F', ""}}},
        {"text before Ctrl-Z is sent", 'N', "AB\x1a", 10, {{0, 'F', "AB"}, {2, 'F', ""}}},
        {"mode blank drops trailing blanks of a line", ' ', "AB   \r\n  \r\n", 10,
         {{0, 'F', "AB"}, {0, 'F', ""}, {2, 'F', ""}}},
        {"a piece inside a line keeps its blanks", ' ', "AB    CDE\n", 2,
         {{0, 'C', "AB  "}, {0, 'C', "  CD"}, {0, 'F', "E"}, {2, 'F', ""}}},
        {"control bytes", 'N', "A\tB\fC\x01\n", 10, {{0, 'F', "A B\fC "}, {2, 'F', ""}}},
        {"an empty file", 'N', "", 10, {{2, 'F', ""}}},
        {"binary in pieces of max", 'B', std::string("\0\x01\x02\r\n", 5), 2,
         {{0, 'C', std::string("\0\x01", 2)}, {0, 'C', "\x02\r"}, {0, 'C', "\n"}, {2, 'C', ""}}},
    };
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(folder + "SOURCE.TXT", c.file);
        ASSERT_EQ(open(dFzenp2h, "CSOURCE  TXT", c.mode), 0);
        EXPECT_EQ(status().rfind("Sending SOURCE.TXT", 0), 0u) << status();
        std::vector<Piece> got;
        for (size_t i = 0; i < c.pieces.size() + 2; ++i)
            got.push_back(get(c.max));
        std::vector<Piece> want = c.pieces;
        want.push_back(want.back());
        want.push_back(want.back());
        EXPECT_EQ(got, want);
        EXPECT_EQ(closeOp(dFzenp2h), 0);
    }
}

TEST_F(XferHostTest, ReadsFailWithoutAFileOrWithASizeThatCannotBeAnswered)
{
    EXPECT_EQ(get(100), (Piece{1, 'F', ""}));
    EXPECT_EQ(open(dFzenp2h, "CMISSING TXT", 'N'), 1);
    EXPECT_EQ(term().xferActive, 0);
    writeFile(folder + "SOURCE.TXT", "ABC\n");
    ASSERT_EQ(open(dFzenp2h, "CSOURCE  TXT", 'N'), 0);
    EXPECT_EQ(get(0), (Piece{1, 'F', ""}));
    EXPECT_EQ(get(-5), (Piece{1, 'F', ""}));
    EXPECT_EQ(get(100), (Piece{0, 'F', "ABC"}));
}

// A "G" for more than one reply holds gets the largest piece that fits, and
// the pieces make the file.
TEST_F(XferHostTest, AReadForMoreThanAReplyHoldsGetsTheLargestPiece)
{
    std::string bytes;
    for (int i = 0; i < 3 * MSR_REPLY_SIZE + 11; ++i) bytes += (char)('A' + i % 26);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    writeFile(folder + "BIG.DAT", bytes);
    for (char mode : {'B', 'N'}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(open(dFzenp2h, "CBIG     DAT", mode), 0);
        std::string got;
        std::vector<size_t> sizes;
        Piece p{};
        for (int i = 0; i < 20 && (p = get(MSR_REPLY_SIZE * 2)).status == 0; ++i) {
            sizes.push_back(p.data.size());
            got += p.data;
        }
        EXPECT_EQ(p.status, 2);
        EXPECT_EQ(got, bytes);
        ASSERT_EQ(sizes.size(), 4u);
        for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_GT(sizes[i], (size_t)MSR_REPLY_SIZE - 100) << i;
        EXPECT_EQ(closeOp(dFzenp2h), 0);
    }
}

// Text passes the maps; binary files do not (another test has every map).
TEST_F(XferHostTest, TextPassesTheCharacterMapsBothWays)
{
    useMap();
    for (char mode : {'N', ' '}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(open(dFzenh2p, "CMAPPED  TXT", mode), 0);
        EXPECT_EQ(put('C', "[A"), 0);
        EXPECT_EQ(closeOp(dFzenh2p), 0);
        EXPECT_EQ(readFile(folder + "MAPPED.TXT"), "\xc4" "A");
        ASSERT_EQ(open(dFzenp2h, "CMAPPED  TXT", mode), 0);
        EXPECT_EQ(get(10).data, "[A");
        EXPECT_EQ(closeOp(dFzenp2h), 0);
    }
}

// A file gets its name only with "D": one cut off by a new "O" or by the
// end of the channel is removed, or kept as NAME.partial when the user
// asks, and nothing else of it stays in the folder.
TEST_F(XferHostTest, ANewOpenOrTheChannelsEndCutsTheFileOff)
{
    for (int keep : {0, 1}) {
        SCOPED_TRACE(keep);
        ASSERT_EQ(cfgSetString("Options", "TransferKeepPartial", keep ? "1" : "0"), 0);
        ASSERT_EQ(open(dFzenh2p, "CFIRST   TXT", 'N'), 0);
        EXPECT_EQ(put('F', "ONE"), 0);
        EXPECT_FALSE(exists(folder + "FIRST.TXT")) << "not under its name while it is written";
        ASSERT_EQ(open(dFzenh2p, "CSECOND  TXT", 'N'), 0);
        EXPECT_FALSE(exists(folder + "FIRST.TXT"));
        EXPECT_EQ(exists(folder + "FIRST.TXT.partial"), keep == 1);
        EXPECT_EQ(put('F', "TWO"), 0);
        EXPECT_NE(term().xferFile, nullptr);
        if (keep) {
            EXPECT_EQ(readFile(folder + "FIRST.TXT.partial"), "ONE\r\n");
            sessClose(0);
            EXPECT_EQ(readFile(folder + "SECOND.TXT.partial"), "TWO\r\n");
        } else {
            mcsXferCloseFile(term());
            EXPECT_EQ(status().rfind("Transfer cut off: SECOND.TXT removed", 0), 0u) << status();
        }
        EXPECT_FALSE(exists(folder + "SECOND.TXT"));
    }
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"FIRST.TXT.partial", "SECOND.TXT.partial"}));
}

// A full disk (here: the file size limit) is answered with the failure
// status, and the session goes on.
// Cancelled by the operator between two pieces: the file keeps what came,
// and the host's next request of either direction fails.
TEST_F(XferHostTest, ACancelledTransferFailsTheHostsNextRequest)
{
    ASSERT_EQ(open(dFzenh2p, "CKEPT    TXT", 'N'), 0);
    EXPECT_EQ(put('F', "ONE"), 0);
    ASSERT_TRUE(utsXferRunning(term()));
    EXPECT_EQ(utsXferCancel(term()), 0);
    EXPECT_EQ(status().rfind("Transfer cancelled", 0), 0u) << status();
    EXPECT_EQ(put('F', "TWO"), 1);
    EXPECT_FALSE(exists(folder + "KEPT.TXT"));

    writeFile(folder + "SOURCE.TXT", "A\nB\n");
    ASSERT_EQ(open(dFzenp2h, "CSOURCE  TXT", 'N'), 0);
    EXPECT_EQ(get(10), (Piece{0, 'F', "A"}));
    EXPECT_EQ(utsXferCancel(term()), 0);
    EXPECT_EQ(get(10).status, 1);
}

TEST_F(XferHostTest, AWriteThatDoesNotFitIsAnsweredWithFailure)
{
    ASSERT_EQ(open(dFzenh2p, "CFULL    DAT", 'B'), 0);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int first = put('C', std::string(600, 'A'));
    const int second = put('C', std::string(600, 'B'));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(status().rfind("Disk full! FULL.DAT removed", 0), 0u) << status();
    EXPECT_EQ(closeOp(dFzenh2p), 0);
    EXPECT_FALSE(exists(folder + "FULL.DAT"));
    EXPECT_EQ(folderEntries(), std::vector<std::string>{});
    EXPECT_EQ(open(dFzenh2p, "CAFTER   DAT", 'B'), 0);
}

TEST(XferFileName, NamesOutsideThePlainFormAreNotAllowed)
{
    struct Case {
        const char* name;
        int allowed;
    };
    const Case cases[] = {
        {"REPORT.TXT", 1}, {"DATA.", 1}, {"A-B_C.1", 1}, {"", 0}, {".", 0}, {"..", 0}, {".bashrc", 0},
        {"../x", 0}, {"a/b", 0}, {"a\\b", 0}, {"/etc/passwd", 0}, {"a b", 0}, {"a\x7f", 0}, {"\xc3\xa9", 0},
        {"a\tb", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(xferNameAllowed(c.name), c.allowed) << c.name;
}

// Names with a control byte would be cut short into another name.
TEST_F(XferHostTest, NamesWithAControlByteAreRefused)
{
    const std::string names[] = {std::string("CA\0B     TXT", 12), "CA\x1b" "B     TXT", "CAB      T\x01T",
                                 "CA\x7f" "B     TXT"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open(dFzenh2p, name, 'N'), 1);
        EXPECT_EQ(status().rfind("Cannot receive (bad name): Name not allowed!", 0), 0u) << status();
        EXPECT_EQ(open(dFzenp2h, name, 'N'), 1);
    }
    EXPECT_FALSE(exists(folder + "A.TXT"));
    EXPECT_FALSE(exists(folder + "AB.T"));
}

// Failures reach the message line with their reason; the host hears Char 1.
TEST_F(XferHostTest, FailuresShowTheirReason)
{
    EXPECT_EQ(open(dFzenp2h, "CMISSING TXT", 'N'), 1);
    EXPECT_EQ(status().rfind("Cannot send MISSING.TXT: No such file!", 0), 0u) << status();
    EXPECT_EQ(open(dFzenh2p, "C../x", 'N'), 1);
    EXPECT_EQ(status().rfind("Cannot receive ../x.: Name not allowed!", 0), 0u) << status();
    ASSERT_EQ(symlink("/etc/hostname", (folder + "LINK.TXT").c_str()), 0);
    EXPECT_EQ(open(dFzenh2p, "CLINK    TXT", 'N'), 1);
    EXPECT_EQ(status().rfind("Cannot receive LINK.TXT: Not a plain file!", 0), 0u) << status();
    EXPECT_EQ(open(dFzenp2h, "CLINK    TXT", 'N'), 1);
    EXPECT_EQ(status().rfind("Cannot send LINK.TXT: Not a plain file!", 0), 0u) << status();
    ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
    const bool root = geteuid() == 0;
    EXPECT_EQ(open(dFzenh2p, "CRO      TXT", 'N'), root ? 0 : 1);
    if (!root) {
        EXPECT_EQ(status().rfind("Cannot receive RO.TXT: Write-protected!", 0), 0u) << status();
    }
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
}

// Sending, the status line gives the share of the file sent.
TEST_F(XferHostTest, ReadingShowsAPercentage)
{
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    writeFile(folder + "HALF.DAT", std::string(200, 'x'));
    ASSERT_EQ(open(dFzenp2h, "CHALF    DAT", 'B'), 0);
    EXPECT_EQ(get(100).status, 0);
    EXPECT_EQ(status().rfind("Sending HALF.DAT  1 records, 100 bytes, 50%", 0), 0u) << status();
    EXPECT_EQ(get(100).status, 0);
    EXPECT_EQ(status().rfind("Sending HALF.DAT  2 records, 200 bytes, 100%", 0), 0u) << status();
}

// TransferMinFreeMB: a piece that would leave less free space is refused,
// the host hears Char 1 and what was written goes.
TEST_F(XferHostTest, APieceThatWouldFillTheDiskStopsTheTransfer)
{
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    struct statvfs sv {};
    ASSERT_EQ(statvfs(folder.c_str(), &sv), 0);
    const long long freeMb = (long long)sv.f_bavail * (long long)sv.f_frsize / (1024 * 1024);
    ASSERT_EQ(cfgSetString("Options", "TransferMinFreeMB", "0"), 0);
    ASSERT_EQ(open(dFzenh2p, "CFILL    DAT", 'B'), 0);
    EXPECT_EQ(put('C', "first"), 0);
    ASSERT_EQ(cfgSetString("Options", "TransferMinFreeMB", std::to_string(freeMb + 10).c_str()), 0);
    EXPECT_EQ(put('C', "more"), 0) << "the limit of the open counts";
    ASSERT_EQ(open(dFzenh2p, "CFILL    DAT", 'B'), 0);
    EXPECT_EQ(put('C', "second"), 1);
    EXPECT_EQ(status().rfind("Disk almost full! FILL.DAT removed", 0), 0u) << status();
    EXPECT_EQ(put('C', "third"), 1);
    EXPECT_EQ(closeOp(dFzenh2p), 0);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{});
}

// A host's folder counts only inside the transfer folder: relative parts
// that are allowed names, or the transfer folder's own path before them.
TEST_F(XferHostTest, HostFoldersInsideTheTransferFolderOnly)
{
    struct Case {
        std::string folder;
        int allowed;
        std::string rel;
    };
    const std::string base = folder.substr(0, folder.size() - 1);
    const Case cases[] = {
        {"", 1, ""}, {"in", 1, "in"}, {"in/deeper/", 1, "in/deeper/"}, {folder + "in", 1, "in"}, {base, 1, ""},
        {folder, 1, ""}, {"..", 0, ""}, {"in/../..", 0, ""}, {".ssh", 0, ""}, {"/tmp", 0, ""},
        {base + "-other/in", 0, ""}, {folder + "../x", 0, ""}, {"a/b/c/d/e/f/g/h/i", 0, ""}, {"in\\..", 0, ""},
        {"in/\x01", 0, ""},
    };
    for (const Case& c : cases) {
        const char* rel = nullptr;
        EXPECT_EQ(xferFolderAllowed(c.folder.c_str(), &rel), c.allowed) << c.folder;
        if (c.allowed) {
            EXPECT_EQ(std::string(rel ? rel : "?"), c.rel) << c.folder;
        }
    }
}

} // namespace
