// korvex-mcs form: paints a format merged with a message area on a headless
// screen and prints the screen, the field map and the field table as JSON,
// so that a host programmer can check a format without a host.
#include "mcs_form.h"

#include "core/cuscr.h"
#include "mcs/mcsfmt.h"
#include "mcs/mcsfmtout.h"
#include "mcs/msr.h"
#include "replay.h"
#include "term/chsess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Appends the whole file to *out without clearing it first, and reports failure if the file cannot
// be opened or a read error occurred.
bool readFile(const char* path, std::vector<uint8_t>* out) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + got);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Accepts only a complete base-10 integer within [lo, hi], leaving *out untouched otherwise; for
// example "80x", "" and "0" with lo 1 are all rejected.
bool number(const char* text, int lo, int hi, int* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!end || *end || end == text || v < lo || v > hi) return false;
    *out = int(v);
    return true;
}

// The field table as a JSON member.
std::string fieldTableJson(const McsFormsState& fs) {
    std::string out = "\"mcsFields\":[";
    // Field slots are numbered from 1, so the loop runs 1..numFields, is capped by fieldCap, and
    // gives an empty array when there is no table.
    for (int i = 1; fs.mcsFields && i <= fs.numFields && i <= fs.fieldCap; ++i) {
        const McsField& f = fs.mcsFields[i];
        char help[MCS_HELPNAME_LEN + 1] = {};
        for (int k = 0; k < MCS_HELPNAME_LEN; ++k) {
            const unsigned char c = static_cast<unsigned char>(f.help[k]);
            // Bytes that would need JSON escaping or are not printable ASCII become '?', and NUL
            // padding becomes a space, so the help name can be printed without escaping.
            help[k] = c >= 0x20 && c < 0x7F && c != '"' && c != '\\' ? char(c) : (c ? '?' : ' ');
        }
        std::string mask;
        // The mask is length-prefixed: its first byte is the count of mask bytes that follow.
        if (f.mask)
            for (int k = 0; k < f.mask[0]; ++k) {
                const unsigned char c = f.mask[1 + k];
                mask += c >= 0x20 && c < 0x7F && c != '"' && c != '\\' ? char(c) : '?';
            }
        char buf[320];
        std::snprintf(buf, sizeof buf,
                      "%s{\"n\":%d,\"row\":%d,\"col\":%d,\"len\":%d,\"flags\":%u,\"digits\":%d,\"zeroSup\":%d,"
                      "\"mask\":\"%s\",\"help\":\"%s\"}",
                      i > 1 ? "," : "", i, f.row, f.col, f.length, unsigned(f.flags), f.digits, f.zeroSup,
                      mask.c_str(), help);
        out += buf;
    }
    return out + "]";
}

}  // namespace

int mcsToolForm(int argc, char** argv) {
    ReplayOptions o;
    int routine = 0;
    std::vector<const char*> files;
    // An option given as the last argument has no value, so it falls through and counts as a file.
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--rows" || a == "--cols" || a == "--routine") && i + 1 < argc) {
            const bool ok = a == "--rows"   ? number(argv[++i], 1, CU_MAX_ROWS, &o.rows)
                            : a == "--cols" ? number(argv[++i], 1, MCS_MAX_TERM_COLS, &o.cols)
                                            : number(argv[++i], 0, 255, &routine);
            if (!ok) return -1;
        } else {
            files.push_back(argv[i]);
        }
    }
    // Exactly two file arguments are required: the format (or reply) first, then the message.
    if (files.size() != 2) return -1;
    std::vector<uint8_t> reply, message;
    for (int k = 0; k < 2; ++k)
        if (!readFile(files[size_t(k)], k ? &message : &reply)) {
            std::fprintf(stderr, "korvex-mcs form: cannot read %s\n", files[size_t(k)]);
            return 1;
        }
    // The file holds a dFfmtReq reply, or the format's own bytes.
    const uint8_t* fmtBytes = reply.data();
    // By default the whole file, capped at MCS_FMTREPLY_MAX bytes, is taken as the format; a
    // successful reply parse below replaces this.
    int fmtLen = int(std::min(reply.size(), size_t(MCS_FMTREPLY_MAX)));
    bool ocount = false;
    const uint8_t* inReply = nullptr;
    int replyLen = 0;
    if (mcsFmtReplyFormat(reply, &inReply, &replyLen, &ocount) > 0) {
        fmtBytes = inReply;
        fmtLen = replyLen;
    }
    std::vector<uint8_t> fmt(fmtBytes, fmtBytes + fmtLen);
    if (fmt.size() < size_t(MCS_FMT_HDRSIZE)) {
        std::fprintf(stderr, "korvex-mcs form: %s holds no format (%d bytes)\n", files[0], fmtLen);
        return 1;
    }
    // The message is padded with spaces to the message-area size, or cut to it if longer.
    std::vector<uint8_t> area(MCS_MSGAREA_SIZE, ' ');
    std::memcpy(area.data(), message.data(), std::min(message.size(), area.size()));

    std::string error;
    // replayClose runs on failure as well, so a half-opened replay is closed before returning.
    if (replayOpen(o, &error) < 0 || replayUtsBegin(&error) < 0) {
        std::fprintf(stderr, "korvex-mcs form: %s\n", error.c_str());
        replayClose();
        return 1;
    }
    McsTerminal* t = replaySession()->term;
    // Scanning fills the terminal's field table, which mcsFmtOut and fieldTableJson both read
    // afterwards.
    mcsFmtScan(fmt, *t);
    t->fieldRoutine = uint8_t(routine);
    std::vector<uint8_t> areaA(MCS_AREAA_SIZE, ' '), areaB(MCS_AREAB_SIZE, ' '), areaC(MCS_AREAC_SIZE, ' ');
    McsFmtOutArgs args;
    args.msgArea = area;
    args.format = fmt;
    args.areaA = areaA;
    args.areaB = areaB;
    args.areaC = areaC;
    // bottom and right are inclusive last indexes, e.g. 24 usable rows give bottom 23.
    args.bottom = t->usableRows - 1;
    args.right = t->mcsNumCol - 1;
    const int rc = mcsFmtOut(*t, args);
    const std::string json = replayJson(replaySnapshot(), "", replayFieldsJson() + "," + fieldTableJson(*t) +
                                                                  ",\"result\":" + std::to_string(rc));
    replayClose();
    std::printf("%s\n", json.c_str());
    // A page failure still exits 0, because the screen and tables were printed; any other nonzero
    // result exits 1.
    return rc == 0 || rc == MCS_FMTOUT_PAGEFAIL ? 0 : 1;
}
