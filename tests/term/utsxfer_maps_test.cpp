// The national character maps and the operator file transfer: text files
// pass the workstation's map (received text once decoded, sent text
// before it is encoded), binary files never do, under every map the
// workstation's language can pick.
#include "uts_rig.h"

#include "common/profile.h"
#include "term/utsxfer.h"
#include "ui/keyboard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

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

int keyboardMap(int ch) { return (int)LangUNIXToWin(ch); }

// One locale for each built-in map (language numbers 0 to 12).
const char* const kLocales[] = {"en_US.UTF-8", "en_GB.UTF-8", "fr_CA.UTF-8", "da_DK.UTF-8", "fi_FI.UTF-8",
                                "fr_FR.UTF-8", "de_DE.UTF-8", "it_IT.UTF-8", "nb_NO.UTF-8", "pt_PT.UTF-8",
                                "es_ES.UTF-8", "sv_SE.UTF-8", "de_CH.UTF-8"};

// Every byte value, at every position of a 6-bit group and of a record.
std::string allBytes() {
    std::string b;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 256; ++i) b += (char)(round == 0 ? i : round == 1 ? 255 - i : (i * 97 + 31) & 0xFF);
    return b;
}

const std::string END = "HOSTFILE        \x03";

class UtsXferMaps : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(utsrig::open(r));
        ops = utsrig::kRigOps;
        ops.langMap = keyboardMap;
        utsSetOps(&ops);
        folder = kvxtest::scratchDir("utsxfer_maps");
        r.fs->xfer = McsXferState{};
        std::memcpy(r.fs->xfer.hostFile, "HOSTFILE        ", MCS_XFER_HOSTFILE_LEN);
        const char* lcAll = std::getenv("LC_ALL");
        savedLcAll = lcAll ? lcAll : "";
    }
    void TearDown() override {
        if (savedLcAll.empty())
            unsetenv("LC_ALL");
        else
            setenv("LC_ALL", savedLcAll.c_str(), 1);
        forgetLanguage();
        kbLoadLangMaps();
        utsrig::close(r);
    }
    // The locale picks the map when the configuration names no language.
    static void forgetLanguage() {
        cfgSetString("Lang", "Language", nullptr);
        cfgSetString("Lang", "Maps", nullptr);
    }
    void useLocale(const char* locale) {
        setenv("LC_ALL", locale, 1);
        forgetLanguage();
        ASSERT_EQ(kbLoadLangMaps(), 0);
    }
    void usePath(const std::string& name) {
        std::snprintf(r.fs->xfer.pcName, sizeof r.fs->xfer.pcName, "%s/%s", folder.c_str(), name.c_str());
    }
    // The host's output of a file: the records, then the block end that
    // closes the transfer.
    std::string receive(const std::string& name, const std::string& records) {
        usePath(name);
        EXPECT_EQ(utsXferStartReceive(*r.fs), 0);
        utsrig::feed(r, records);
        EXPECT_EQ(r.fs->xferClosed, 1);
        return readFile(folder + "/" + name);
    }
    // All a file's transmissions, without the host name and ETX at the end.
    std::string send(const std::string& name, const std::string& bytes) {
        writeFile(folder + "/" + name, bytes);
        usePath(name);
        EXPECT_EQ(mcsXferOpen(*r.fs), 0);
        std::string sent;
        for (int i = 0; i < 1000 && r.fs->xferActive; ++i) {
            std::string buf(4096, '\0');
            const int n = utsIn(*r.fs, (uint8_t*)buf.data(), (int)buf.size(), UTSI_NOSTART, ' ');
            sent += buf.substr(0, (size_t)std::max(n, 0));
        }
        EXPECT_EQ(sent.substr(sent.size() - std::min(sent.size(), END.size())), END);
        return sent.substr(0, sent.size() - std::min(sent.size(), END.size()));
    }

    utsrig::Rig r;
    UtsOps ops{};
    std::string folder, savedLcAll;
};

// The 6-bit records of a binary file, as a host writes them.
std::string binaryRecords(const std::string& bytes) {
    std::string header = "$*BINHDR*$ 1.0   U 00644 " + std::to_string(bytes.size());
    std::string out = header + std::string(54 - header.size(), ' ') + "\n";
    for (size_t at = 0; at < bytes.size(); at += MCS_XFER_CHUNK) {
        uint8_t rec[MCS_XFER_RECORD];
        const int n = utsXferEncode6((const uint8_t*)bytes.data() + at, (int)std::min<size_t>(MCS_XFER_CHUNK, bytes.size() - at), rec);
        out += std::string((const char*)rec, (size_t)n) + "\n";
    }
    return out;
}
// The bytes of a binary transmission, decoded as the host does.
std::string binaryBytes(const std::string& sent) {
    std::string out;
    size_t at = sent.find('\n');
    const long size = std::atol(sent.c_str() + 25);
    while (at != std::string::npos && at + 1 < sent.size()) {
        const size_t nl = sent.find('\n', at + 1);
        const std::string rec = sent.substr(at + 1, nl - at - 1);
        uint8_t bytes[MCS_XFER_RECORD];
        const int n = utsXferDecode6((const uint8_t*)rec.data(), (int)rec.size(), bytes);
        out += std::string((const char*)bytes, (size_t)n);
        at = nl;
    }
    return out.substr(0, (size_t)size);
}

TEST_F(UtsXferMaps, BinaryFilesCrossUnchangedAndTextPassesTheMapUnderEveryLanguage) {
    const std::string all = allBytes();
    // Host text with every national position, and the bytes that do not
    // change, compressed and plain.
    const std::string hostText = "#$@[\\]^_`{|}~ text";
    int language = 0;
    for (const char* locale : kLocales) {
        SCOPED_TRACE(locale);
        useLocale(locale);
        ASSERT_EQ(kbLanguageCode(), language++);
        EXPECT_TRUE(receive("in.bin", binaryRecords(all)) == all) << "to the workstation";
        EXPECT_TRUE(binaryBytes(send("out.bin", all)) == all) << "to the host";

        std::string mapped;
        for (char c : hostText) mapped += (char)LangUNIXToWin((uint8_t)c);
        EXPECT_EQ(receive("in.txt", "$*CMPHDR*$\n" + hostText + "\n"), mapped + "\n");
        EXPECT_EQ(receive("plain.txt", hostText + "\n"), mapped + "\n");
    }
}

// The German map, byte by byte: the host's national positions are the
// workstation's umlauts, and its umlauts go back to the host's positions.
TEST_F(UtsXferMaps, GermanTextIsMappedBothWays) {
    useLocale("de_DE.UTF-8");
    EXPECT_EQ(receive("de.txt", "$*CMPHDR*$\n@[\\]{|}~ \x7f\x23[ ok\n"), "\xa7\xc4\xd6\xdc\xe4\xf6\xfc\xdf \xc4\xc4\xc4\xc4 ok\n");
    const std::string sent = send("de.txt", "\xa7\xc4\xd6\xdc\xe4\xf6\xfc\xdf \xc4\xc4\xc4\xc4 ok\n");
    EXPECT_EQ(sent.substr(sent.find('\n') + 1), "@[\\]{|}~ \x7f\x23[ ok\n");
}

} // namespace
