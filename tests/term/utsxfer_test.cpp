// The operator file transfer below the control page: the encodings, the
// records each Transmit sends while a file goes to the host, and the
// diverted host output that writes a received file, end to end through
// the UTS interpreter and the transmit side.
#include "uts_rig.h"

#include "term/utsxfer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <fstream>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include "common/profile.h"

namespace {

using Bytes = std::string;
using namespace std::string_literals;

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << bytes;
}

std::string encode(const std::string& prepared) {
    std::string out(prepared.size() * 2 + 8, '\0');
    const int n = utsXferEncode((const uint8_t*)prepared.data(), (int)prepared.size(), (uint8_t*)out.data(), (int)out.size());
    return n < 0 ? "<full>" : out.substr(0, (size_t)n);
}
std::string prepare(const std::string& line, int tab = 4) {
    std::string out(line.size() * 10 + 8, '\0');
    const int n = utsXferPrepare((const uint8_t*)line.data(), (int)line.size(), tab, (uint8_t*)out.data(), (int)out.size());
    return out.substr(0, (size_t)n);
}
std::string decode(const std::string& encoded) {
    McsXferState x;
    std::string out;
    uint8_t buf[UTS_XFER_DECODE_MAX];
    for (char c : encoded) {
        const int n = utsXferDecode(x, (uint8_t)c, buf);
        out.append((const char*)buf, (size_t)n);
    }
    return out;
}

TEST(UtsXferCodec, LinesArePreparedAndEncoded) {
    struct Case {
        const char* what;
        std::string line;
        std::string sent;
    };
    const Case cases[] = {
        {"plain text", "hello", "hello"},
        {"100 blanks: 90 and 10", std::string(100, ' '), "\x7f\x79 \x7f\x29 "},
        {"a run of four", "aaaa", "\x7f\x23" "a"},
        {"a run of three stays", "aaa", "aaa"},
        {"a tab from column 1 to the next stop", "\tb", "\x7f\x23 b"},
        {"a tab from column 2", "a\tb", "a   b"},
        {"control bytes as GS in a hex run", "x\x01\x02y", "x\x1c" "1d1d\x1dy"},
        {"bytes above 0x7F in a hex run", "\xe9t\xe9", "\x1c" "e9\x1dt\x1c" "e9\x1d"},
        {"an empty line", "", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(encode(prepare(c.line)), c.sent) << c.what;
}

TEST(UtsXferCodec, DecodingGivesThePreparedLineBack) {
    std::mt19937 rng(7);
    for (int round = 0; round < 500; ++round) {
        std::string line;
        const int n = (int)(rng() % 300);
        for (int i = 0; i < n; ++i) {
            const int pick = (int)(rng() % 10);
            line += pick < 4 ? ' ' : pick < 6 ? (char)('a' + rng() % 3) : pick < 8 ? (char)(rng() % 256) : 'x';
        }
        const std::string p = prepare(line);
        ASSERT_EQ(decode(encode(p)), p) << "round " << round;
    }
    EXPECT_EQ(decode("\x7f\x79 "), std::string(90, ' '));
    EXPECT_EQ(decode("\x1c" "41zz"), "Azz") << "no hex digit ends the run and counts as itself";
    EXPECT_EQ(decode("\x7f\xff" "a").size(), (size_t)UTS_XFER_DECODE_MAX) << "a count beyond the encoder's is bounded";
}

TEST(UtsXferCodec, SixBitRecordsCarrySixtyBytes) {
    uint8_t chunk[60];
    for (int i = 0; i < 60; ++i) chunk[i] = (uint8_t)(i * 37 + 11);
    uint8_t rec[MCS_XFER_RECORD];
    ASSERT_EQ(utsXferEncode6(chunk, 60, rec), 80);
    for (uint8_t c : rec) {
        EXPECT_GE(c, 0x20);
        EXPECT_LT(c, 0x60);
    }
    uint8_t back[60];
    ASSERT_EQ(utsXferDecode6(rec, 80, back), 60);
    EXPECT_EQ(std::memcmp(back, chunk, 60), 0);
    // One byte: a group of four, padded with two zero bytes.
    const uint8_t one = 0xFF;
    ASSERT_EQ(utsXferEncode6(&one, 1, rec), 4);
    EXPECT_EQ(std::string((char*)rec, 4), "_P  ");
}

class UtsXfer : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(utsrig::open(r));
        folder = kvxtest::scratchDir("utsxfer");
        r.fs->xfer = McsXferState{};
        std::memcpy(r.fs->xfer.hostFile, "HOSTFILE        ", MCS_XFER_HOSTFILE_LEN);
    }
    void TearDown() override { utsrig::close(r); }

    void usePath(const std::string& name) {
        std::snprintf(r.fs->xfer.pcName, sizeof r.fs->xfer.pcName, "%s/%s", folder.c_str(), name.c_str());
    }
    // One Transmit while sending: the bytes that go to the host.
    std::string transmit(int capacity = 4096) {
        std::string buf((size_t)capacity, '\0');
        const int n = utsIn(*r.fs, (uint8_t*)buf.data(), capacity, UTSI_NOSTART, ' ');
        return buf.substr(0, (size_t)std::max(n, 0));
    }
    // Transmits until the end of the file (bounded); all blocks in order.
    std::vector<std::string> sendAll(int capacity = 4096) {
        std::vector<std::string> blocks;
        for (int i = 0; i < 100000 && r.fs->xferActive; ++i) blocks.push_back(transmit(capacity));
        return blocks;
    }

    utsrig::Rig r;
    std::string folder;
};

const std::string END = "HOSTFILE        \x03";

TEST_F(UtsXfer, AnEncodedTextFileIsSentWithoutAFurtherHeader) {
    writeFile(folder + "/pre.txt", "$*CPXHDR*$\nx\x7f\x23" "a\n");
    usePath("pre.txt");
    ASSERT_EQ(mcsXferOpen(*r.fs), 0);
    EXPECT_EQ(r.fs->xferType, 'S');
    EXPECT_EQ(transmit(), "$*CPXHDR*$\nx\x7f\x23" "a\n" + END);
    EXPECT_EQ(r.fs->xferActive, 0);
}

TEST_F(UtsXfer, TextIsSentCompressedBehindItsHeader) {
    writeFile(folder + "/t.txt", std::string(100, ' ') + "\r\nab\n");
    usePath("t.txt");
    ASSERT_EQ(mcsXferOpen(*r.fs), 0);
    const std::string header = "$*CMPHDR*$" + std::string(44, ' ') + "\n";
    EXPECT_EQ(transmit(), header + "\x7f\x79 \x7f\x29 \nab\n" + END);
    EXPECT_EQ(r.fs->recCount, 2);
    EXPECT_NE(r.shown.back().find("2 lines Compress "), std::string::npos) << r.shown.back();
}

TEST_F(UtsXfer, ABinaryFileOf61BytesGivesTheHeaderAndTwoRecords) {
    std::string bytes;
    for (int i = 0; i < 61; ++i) bytes += (char)(i * 5);
    writeFile(folder + "/b.bin", bytes);
    ASSERT_EQ(chmod((folder + "/b.bin").c_str(), 0640), 0);
    usePath("b.bin");
    ASSERT_EQ(mcsXferOpen(*r.fs), 0);
    EXPECT_EQ(r.fs->xferType, 'B');
    std::string sent;
    for (const std::string& b : sendAll()) sent += b;
    std::string header = "$*BINHDR*$ 1.0   U 00640 61";
    header += std::string(54 - header.size(), ' ') + "\n";
    ASSERT_EQ(sent.substr(0, header.size()), header);
    const std::string rest = sent.substr(header.size());
    ASSERT_EQ(rest.size(), 81u + 5u + END.size());
    EXPECT_EQ(rest[80], '\n');
    EXPECT_EQ(rest[85], '\n');
    EXPECT_EQ(rest.substr(86), END);
}

TEST_F(UtsXfer, BlocksStopBelowTheBlockSizeAndAMissingFileNeverStarts) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\n";
    writeFile(folder + "/many.txt", text);
    usePath("many.txt");
    r.fs->xfer.blockSize = 100;
    ASSERT_EQ(mcsXferOpen(*r.fs), 0);
    EXPECT_EQ(r.fs->xfer.blockSize, 256) << "raised to the smallest block";
    const auto blocks = sendAll();
    ASSERT_GT(blocks.size(), 5u);
    for (size_t i = 0; i + 1 < blocks.size(); ++i) EXPECT_LE(blocks[i].size(), 256u - 128u + 20u) << i;
    std::string all;
    for (const auto& b : blocks) all += b;
    EXPECT_EQ(all.substr(all.size() - END.size()), END);
    EXPECT_EQ(r.fs->recCount, 200);

    usePath("missing.txt");
    r.shown.clear();
    EXPECT_LT(mcsXferOpen(*r.fs), 0);
    EXPECT_EQ(r.fs->xferActive, 0);
    ASSERT_FALSE(r.shown.empty());
    EXPECT_EQ(r.shown.back(), "!Bad Xfer filename");
}

// What one side sends the other writes: files go to the host and come back
// through the diverted output, byte for byte (text lines as the PC keeps
// them, LF-ended).
TEST_F(UtsXfer, FilesComeBackByteForByte) {
    std::mt19937 rng(99);
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        const int kind = (int)(rng() % 4);
        text += kind == 0 ? std::string(rng() % 120, ' ') : kind == 1 ? "plain words here" : kind == 2 ? "\xe4\xf6\xfc" : "";
        text += "x\n";
    }
    std::string binary;
    for (int i = 0; i < 300 * 1024 + 7; ++i) binary += (char)(rng() & 0xFF);
    for (const std::string* original : {&text, &binary}) {
        writeFile(folder + "/out.dat", *original);
        usePath("out.dat");
        ASSERT_EQ(mcsXferOpen(*r.fs), 0);
        const auto blocks = sendAll(16000);
        usePath("in.dat");
        ASSERT_EQ(utsXferStartReceive(*r.fs), 0);
        for (size_t i = 0; i < blocks.size(); ++i) {
            std::string b = blocks[i];
            if (i + 1 == blocks.size()) b.resize(b.size() - END.size());     // the name and ETX end the transfer
            utsrig::feed(r, b + (i + 1 < blocks.size() ? "\x17" : ""));
            ASSERT_EQ(r.fs->xferMode, i + 1 < blocks.size() ? 'R' : 0) << "block " << i;
        }
        EXPECT_EQ(r.fs->xferClosed, 1);
        const std::string got = readFile(folder + "/in.dat");
        ASSERT_EQ(got.size(), original->size());
        EXPECT_TRUE(got == *original);
        // The next transmit answers that the transfer closed.
        EXPECT_EQ(transmit(), "ACK1");
    }
}

// A run in compressed text carries its byte as it is: bytes that would end
// or cut a block elsewhere (0x83, ETB as 0x97, 0xFF) are data here, and the
// block goes on behind them.
TEST_F(UtsXfer, RunsOfAnyByteInCompressedTextAreData) {
    usePath("runs.txt");
    ASSERT_EQ(utsXferStartReceive(*r.fs), 0);
    utsrig::feed(r, "$*CMPHDR*$\na\x7f\x23\x83" "b\x7f\x24\xff|\x7f\x23\x97" "c\n\x17");
    EXPECT_EQ(transmit(), "ACK0");
    // A run of ETB bytes, and a block that ends between DEL and its count.
    utsrig::feed(r, "\x7f\x23\x17" "d\x7f\x17");
    EXPECT_EQ(r.fs->xferMode, 'R');
    utsrig::feed(r, "\x23\x83-\nend\n");
    EXPECT_EQ(r.fs->xferClosed, 1);
    EXPECT_EQ(readFile(folder + "/runs.txt"), "a\x83\x83\x83\x83" "b\xff\xff\xff\xff\xff|\x97\x97\x97\x97" "c\n"
                                               "\x17\x17\x17\x17" "d\x83\x83\x83\x83-\nend\n");
}

TEST_F(UtsXfer, PlainHostOutputIsWrittenAsItComes) {
    usePath("plain.txt");
    ASSERT_EQ(utsXferStartReceive(*r.fs), 0);
    utsrig::feed(r, "first line\nsecond\tline\n\x17");
    EXPECT_EQ(transmit(), "ACK0");
    utsrig::feed(r, "last\n");
    EXPECT_EQ(r.fs->xferType, 'A');
    EXPECT_EQ(readFile(folder + "/plain.txt"), "first line\nsecond\tline\nlast\n");
    EXPECT_EQ(r.fs->recCount, 3);
}

// A full disk (here: the file size limit) sets error 1: the next transmit
// answers "NAK1", the host's next block is not shown, and the half file is
// removed.
TEST_F(UtsXfer, AFullDiskAnswersNakAndTheDigit) {
    usePath("full.txt");
    ASSERT_EQ(utsXferStartReceive(*r.fs), 0);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    utsrig::feed(r, std::string(300, 'A') + "\n\x17");
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(r.fs->xferMode, '1');
    ASSERT_FALSE(r.shown.empty());
    EXPECT_EQ(r.shown.back(), "!Disk full! full.txt removed");
    EXPECT_FALSE(std::ifstream(folder + "/full.txt").good());
    utsrig::feed(r, "not shown");
    EXPECT_EQ(utsrig::rowText(0), std::string(80, ' '));
    EXPECT_EQ(transmit(), "NAK1");
    EXPECT_EQ(r.fs->xferActive, 0);
    EXPECT_EQ(r.fs->xferFile, nullptr);
}

// Cancelled from the menu: what arrived is removed, the host's next block
// is not written, and the next transmit tells the host "NAK4".
TEST_F(UtsXfer, ACancelledTransferRemovesWhatArrivedAndAnswersNak4) {
    for (const bool receiving : {true, false}) {
        SCOPED_TRACE(receiving ? "receiving" : "sending");
        usePath("cancel.txt");
        if (receiving) {
            ASSERT_EQ(utsXferStartReceive(*r.fs), 0);
            utsrig::feed(r, "first line\n\x17");
            EXPECT_EQ(transmit(), "ACK0");
        } else {
            std::string text;
            for (int i = 0; i < 50; ++i) text += std::string(100, 'x') + "\n";
            writeFile(folder + "/cancel.txt", text);
            ASSERT_EQ(mcsXferOpen(*r.fs), 0);
            EXPECT_FALSE(transmit(300).empty());
        }
        ASSERT_TRUE(utsXferRunning(*r.fs));
        EXPECT_EQ(utsXferCancel(*r.fs), 0);
        EXPECT_FALSE(utsXferRunning(*r.fs));
        EXPECT_EQ(r.shown.back(), receiving ? "!Transfer cancelled cancel.txt removed" : "Transfer cancelled");
        if (receiving) {
            utsrig::feed(r, "second line\n");
            EXPECT_FALSE(std::ifstream(folder + "/cancel.txt").good());
        }
        EXPECT_EQ(transmit(), "NAK4");
        EXPECT_EQ(r.fs->xferActive, 0);
        EXPECT_EQ(utsXferCancel(*r.fs), -1) << "nothing left to cancel";
    }
}

TEST(UtsXferName, PathsJoinTheDirectoryAndTheName) {
    struct Case {
        const char* dir;
        char drive;
        const char* name;
        const char* ext;
        const char* path;
    };
    const Case cases[] = {
        {"", ' ', "REPORT", "TXT", "REPORT.TXT"},
        {"data", ' ', "REPORT", "TXT", "data/REPORT.TXT"},
        {"c:\\work\\in", 'c', "A", "", "work/in/A"},
        {"c:\\work", 'd', "A", "B", "A.B"},
        {"/home/u/x   trailing", ' ', "F", "1", "/home/u/x/F.1"},
    };
    for (const Case& c : cases) {
        McsXferState x;
        std::memset(x.dir, ' ', sizeof x.dir);
        std::memcpy(x.dir, c.dir, std::strlen(c.dir));
        McsXferSide side;
        side.drive = c.drive;
        std::memcpy(side.name, c.name, std::strlen(c.name));
        std::memcpy(side.ext, c.ext, std::strlen(c.ext));
        char out[MCS_XFER_PCNAME_MAX + 1];
        ASSERT_EQ(utsXferPcName(x, side, out, sizeof out), 0);
        EXPECT_STREQ(out, c.path);
    }
}

// A receive file that cannot be opened: the transfer still runs, in error,
// so the host's data is never painted and every block is answered "NAK3"
// until the host's last one.
TEST_F(UtsXfer, AReceiveThatCannotOpenAnswersNak3UntilTheLastBlock) {
    usePath("no/such/folder/in.txt");
    EXPECT_LT(utsXferStartReceive(*r.fs), 0);
    EXPECT_EQ(r.fs->xferActive, 1);
    EXPECT_EQ(r.fs->xferMode, '3');
    ASSERT_FALSE(r.shown.empty());
    EXPECT_EQ(r.shown.back(), "!No such file!");
    utsrig::feed(r, "FILE DATA ONE\n\x17");
    EXPECT_EQ(utsrig::rowText(0), std::string(80, ' ')) << "file data is not painted";
    EXPECT_EQ(transmit(), "NAK3");
    EXPECT_EQ(r.fs->xferActive, 1) << "more blocks follow";
    utsrig::feed(r, "FILE DATA TWO\n");
    EXPECT_EQ(utsrig::rowText(0), std::string(80, ' '));
    EXPECT_EQ(transmit(), "NAK3");
    EXPECT_EQ(r.fs->xferActive, 0);
    utsrig::feed(r, "SCREEN");
    EXPECT_EQ(utsrig::rowText(0).substr(0, 6), "SCREEN") << "the screen is the host's again";
}

// An error holds through the blocks that say more follow: none is painted
// and each is answered with the digit.
TEST_F(UtsXfer, AnErrorHoldsUntilTheTransferCloses) {
    usePath("held.txt");
    ASSERT_EQ(utsXferStartReceive(*r.fs), 0);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    utsrig::feed(r, std::string(300, 'A') + "\n\x14");
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(transmit(), "NAK1");
    for (const char* block : {"second\n\x14", "third\n\x17"}) {
        utsrig::feed(r, block);
        EXPECT_EQ(utsrig::rowText(0), std::string(80, ' ')) << block;
        EXPECT_EQ(transmit(), "NAK1") << block;
        EXPECT_EQ(r.fs->xferActive, 1) << block;
    }
    utsrig::feed(r, "last\n");
    EXPECT_EQ(transmit(), "NAK1");
    EXPECT_EQ(r.fs->xferActive, 0);
    EXPECT_FALSE(std::ifstream(folder + "/held.txt").good());
}

// A binary header without a size would cut every record to nothing.
TEST_F(UtsXfer, ABinaryHeaderWithoutASizeIsAnsweredNak4) {
    for (const char* header : {"$*BINHDR*$ 1.0   U 00644", "$*BINHDR*$ 1.0   U 00644 many", "$*BINHDR*$"}) {
        SCOPED_TRACE(header);
        usePath("nosize.bin");
        ASSERT_EQ(utsXferStartReceive(*r.fs), 0);
        uint8_t rec[MCS_XFER_RECORD];
        const uint8_t sixty[60] = {1, 2, 3};
        const int n = utsXferEncode6(sixty, 60, rec);
        utsrig::feed(r, std::string(header) + "\n" + std::string((char*)rec, (size_t)n) + "\n\x17");
        EXPECT_EQ(r.fs->xferMode, '4');
        EXPECT_EQ(transmit(), "NAK4");
        EXPECT_EQ(r.shown.back(), "!Bad binary header! nosize.bin removed");
        utsrig::feed(r, "end\n");
        EXPECT_EQ(transmit(), "NAK4");
        EXPECT_EQ(r.fs->xferActive, 0);
        EXPECT_FALSE(std::ifstream(folder + "/nosize.bin").good());
    }
}

// A text line longer than a record is refused before anything is sent;
// with the page's option "B" the file goes binary, byte for byte.
TEST_F(UtsXfer, ALineLongerThanARecordIsRefusedUnlessSentBinary) {
    const std::string text = "short\n" + std::string(UTS_XFER_LINE_MAX + 1, 'x') + "\nend\n";
    writeFile(folder + "/long.txt", text);
    usePath("long.txt");
    EXPECT_LT(mcsXferOpen(*r.fs), 0);
    EXPECT_EQ(r.fs->xferActive, 0);
    EXPECT_EQ(r.shown.back(), "!Line over 512 bytes: send binary (option B)");
    EXPECT_EQ(transmit().find("xxxx"), std::string::npos);

    // A line of exactly 512 bytes (also with CR LF) is one record.
    writeFile(folder + "/fits.txt", std::string(UTS_XFER_LINE_MAX, 'y') + "\r\nz\n");
    usePath("fits.txt");
    ASSERT_EQ(mcsXferOpen(*r.fs), 0);
    std::string all;
    for (const std::string& b : sendAll()) all += b;
    EXPECT_EQ(r.fs->recCount, 2);
    EXPECT_NE(all.find("\nz\n"), std::string::npos) << "no empty record between";

    r.fs->xfer.forceBinary = 1;
    usePath("long.txt");
    ASSERT_EQ(mcsXferOpen(*r.fs), 0);
    EXPECT_EQ(r.fs->xferType, 'B');
    const auto blocks = sendAll(16000);
    usePath("back.txt");
    ASSERT_EQ(utsXferStartReceive(*r.fs), 0);
    for (size_t i = 0; i < blocks.size(); ++i) {
        std::string b = blocks[i];
        if (i + 1 == blocks.size()) b.resize(b.size() - END.size());
        utsrig::feed(r, b + (i + 1 < blocks.size() ? "\x17" : ""));
    }
    EXPECT_EQ(readFile(folder + "/back.txt"), text);
}

// A received file has its name only once the transfer ended cleanly; a
// cancelled one is kept as NAME.partial when the user asks for it.
TEST_F(UtsXfer, AReceivedFileIsNamedAtTheEndOrKeptAsPartial) {
    usePath("named.txt");
    ASSERT_EQ(utsXferStartReceive(*r.fs), 0);
    utsrig::feed(r, "first\n\x17");
    EXPECT_FALSE(std::ifstream(folder + "/named.txt").good());
    utsrig::feed(r, "last\n");
    EXPECT_EQ(readFile(folder + "/named.txt"), "first\nlast\n");

    ASSERT_EQ(cfgSetString("Options", "TransferKeepPartial", "1"), 0);
    usePath("named.txt");
    ASSERT_EQ(utsXferStartReceive(*r.fs), 0);
    utsrig::feed(r, "other\n\x17");
    EXPECT_EQ(utsXferCancel(*r.fs), 0);
    EXPECT_EQ(r.shown.back(), "!Transfer cancelled named.txt kept as named.txt.partial");
    EXPECT_EQ(readFile(folder + "/named.txt"), "first\nlast\n") << "the earlier file is untouched";
    EXPECT_EQ(readFile(folder + "/named.txt.partial"), "other\n");
}

// TransferMinFreeMB: a transfer that would leave less free space stops,
// says so, and removes what it wrote.
TEST_F(UtsXfer, ATransferStopsBeforeTheDiskFills) {
    struct statvfs sv {};
    ASSERT_EQ(statvfs(folder.c_str(), &sv), 0);
    const long long freeMb = (long long)sv.f_bavail * (long long)sv.f_frsize / (1024 * 1024);
    ASSERT_EQ(cfgSetString("Options", "TransferMinFreeMB", std::to_string(freeMb + 10).c_str()), 0);
    usePath("big.txt");
    ASSERT_EQ(utsXferStartReceive(*r.fs), 0);
    utsrig::feed(r, "data\n\x17");
    EXPECT_EQ(r.fs->xferMode, '1');
    EXPECT_EQ(r.shown.back(), "!Disk almost full! big.txt removed");
    EXPECT_EQ(transmit(), "NAK1");
    EXPECT_FALSE(std::ifstream(folder + "/big.txt").good());
}

}  // namespace
