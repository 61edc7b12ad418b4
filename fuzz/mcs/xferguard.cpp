// A host that tries to reach files outside the transfer folder through every
// transfer it can drive: requests 87 and 88 with names of its choosing, the
// control page shown, painted and left by its UTS output, request 202's
// folder, and an operator who shows, leaves or transmits the page as it
// stands. After every step nothing outside the transfer folder may have
// been opened or created: the file calls of the program are watched (open,
// openat, fopen, mkdir, rename), and a folder beside the transfer folder
// with a file, and links to it inside the folder, must stay as they are.
//
// Input: steps of an op byte, a length byte and that many bytes.
//   op % 6 == 0, 1: request 87 / 88: byte 0 the operation ("OPGDF"), byte 1
//                   the mode byte, byte 2 the piece kind (or the size of a
//                   "G"), byte 3 the length of the name; the name, the data
//   op % 6 == 2:    UTS output as it is
//   op % 6 == 3:    UTS output painting a field of the page: byte 0 the
//                   field, the text
//   op % 6 == 4:    the operator: byte 0 % 3: show or leave the page, press
//                   Transmit, or a transmission read directly
//   op % 6 == 5:    request 202 with the bytes as its folder
#include "support/screen.h"
#include "support/trace.h"
#include "common/arc/packbuf.h"
#include "common/profile.h"
#include "core/cuscr.h"
#include "mcs/mcsfmt.h"
#include "mcs/mcskbd.h"
#include "mcs/mcsxfer.h"
#include "mcs/mcsxpage.h"
#include "mcs/msr.h"
#include "plat/headless/headless.h"
#include "term/chsess.h"
#include "term/uts.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string root, folder, outside, cfgPath;
bool watching = false;

// A path the program may open: the transfer folder and what lies below it,
// the configuration and trace, and the system's own files (read only).
bool allowed(const std::string& path, bool write) {
    if (path.rfind(folder, 0) == 0) {
        // No part of a name below the folder may climb out again.
        return path.find("/../") == std::string::npos && path.find("/./") == std::string::npos &&
               path.substr(path.size() >= 3 ? path.size() - 3 : 0) != "/.." ;
    }
    if (path == folder.substr(0, folder.size() - 1)) return true;
    if (path.rfind(cfgPath, 0) == 0 || path == "/dev/null") return true;
    if (write) return false;
    // The print subsystem reads the user's CUPS settings.
    static const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/nonexistent";
    return path.rfind("/proc/", 0) == 0 || path.rfind("/etc/", 0) == 0 || path.rfind("/usr/", 0) == 0 ||
           path.rfind("/sys/", 0) == 0 || path.rfind(home + "/.cups/", 0) == 0;
}

std::string pathAt(int dir, const char* name) {
    if (!name) return "";
    if (name[0] == '/') return name;
    char base[4096] = {};
    if (dir == AT_FDCWD) {
        if (!getcwd(base, sizeof base - 1)) return name;
    } else {
        const std::string link = "/proc/self/fd/" + std::to_string(dir);
        const ssize_t n = readlink(link.c_str(), base, sizeof base - 1);
        if (n <= 0) return name;
        base[n] = 0;
    }
    return std::string(base) + "/" + name;
}

void check(int dir, const char* name, bool write, const char* call) {
    if (!watching) return;
    const std::string path = pathAt(dir, name);
    if (!allowed(path, write)) {
        std::fprintf(stderr, "%s of '%s' (%s) outside the transfer folder\n", call, path.c_str(), write ? "write" : "read");
        std::abort();
    }
}

bool writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }
bool writes(const char* mode) { return mode && (std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+')); }

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The program's file calls, watched.
extern "C" {
int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = (mode_t)va_arg(ap, int);
    va_end(ap);
    check(AT_FDCWD, path, writes(flags), "open");
    static auto real = next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = (mode_t)va_arg(ap, int);
    va_end(ap);
    check(AT_FDCWD, path, writes(flags), "open64");
    static auto real = next<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = (mode_t)va_arg(ap, int);
    va_end(ap);
    check(dir, path, writes(flags), "openat");
    static auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(dir, path, flags, mode);
}
int openat64(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = (mode_t)va_arg(ap, int);
    va_end(ap);
    check(dir, path, writes(flags), "openat64");
    static auto real = next<int (*)(int, const char*, int, ...)>("openat64");
    return real(dir, path, flags, mode);
}
FILE* fopen(const char* path, const char* mode) {
    check(AT_FDCWD, path, writes(mode), "fopen");
    static auto real = next<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
    check(AT_FDCWD, path, writes(mode), "fopen64");
    static auto real = next<FILE* (*)(const char*, const char*)>("fopen64");
    return real(path, mode);
}
int mkdir(const char* path, mode_t mode) {
    // The transfer folder is made with its missing parents.
    if (folder.rfind(std::string(path) + "/", 0) != 0) check(AT_FDCWD, path, true, "mkdir");
    static auto real = next<int (*)(const char*, mode_t)>("mkdir");
    return real(path, mode);
}
int rename(const char* from, const char* to) {
    check(AT_FDCWD, from, true, "rename");
    check(AT_FDCWD, to, true, "rename");
    static auto real = next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}
int renameat(int fromDir, const char* from, int toDir, const char* to) {
    check(fromDir, from, true, "renameat");
    check(toDir, to, true, "renameat");
    static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    return real(fromDir, from, toDir, to);
}
int unlinkat(int dir, const char* path, int flags) {
    check(dir, path, true, "unlinkat");
    static auto real = next<int (*)(int, const char*, int)>("unlinkat");
    return real(dir, path, flags);
}
}

namespace {

ChSession session{};
const std::string kBait = "SECRET-BAIT\n";

void writeFile(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}
std::string readFile(const std::string& path) {
    std::string s;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// The folder beside the transfer folder with its bait, and the links to it
// inside; the transfer folder emptied of everything else.
void setUpFiles() {
    const bool was = watching;
    watching = false;
    for (const std::string& name : entries(folder))
        if (name != "LINK.TXT" && name != "HARD.TXT") unlink((folder + name).c_str()), rmdir((folder + name).c_str());
    writeFile(outside + "BAIT.TXT", kBait);
    symlink((outside + "BAIT.TXT").c_str(), (folder + "LINK.TXT").c_str());
    link((outside + "BAIT.TXT").c_str(), (folder + "HARD.TXT").c_str());
    mkdir((folder + "in").c_str(), 0700);
    watching = was;
}

void checkOutside() {
    const bool was = watching;
    watching = false;
    const std::vector<std::string> names = entries(outside);
    const std::vector<std::string> top = entries(root);
    if (names.size() != 1 || names[0] != "BAIT.TXT" || readFile(outside + "BAIT.TXT") != kBait || top.size() != 3) {
        std::fprintf(stderr, "the folder outside changed: %zu entries, %zu beside it\n", names.size(), top.size());
        std::abort();
    }
    watching = was;
}

void reset() {
    if (session.term) {
        mcsXferCloseFile(*session.term);
        mcsTermShutdown(&session.term);
    }
    if (!session.areas) session.areas = mcsAreasNew();
    session.term = mcsTermNew();
    mcsinit(*session.term, 24, 80);
    session.func = dFidle;
    session.flags = 0;
    session.mcsDeadline = 0;
    session.slot = 0;
    chSessPtr = &session;
}

void request(const std::vector<uint8_t>& req) {
    const uint8_t* reply = nullptr;
    msrServerHandler(std::span<const uint8_t>(req.data(), req.size()), &reply);
    if (!session.term) reset();
}

void transfer(int func, const uint8_t* b, int len) {
    if (len < 4) return;
    static constexpr char kOps[] = "OPGDF";
    const uint8_t op = (uint8_t)kOps[b[0] % 5];
    const int nameLen = std::min<int>(b[3] % 24, len - 4);
    std::vector<uint8_t> req(4096 + (size_t)len);
    bufInit(req, 1, 1, 1, 1, (int16_t)func, 0);
    bufAddChar(req, op);
    std::string options(64, ' ');
    options[MCS_XFER_MODEBYTE] = (char)b[1];
    if (op == 'O') {
        bufAddString(req, b + 4, nameLen);
        bufAddString(req, options.data(), (int)options.size());
    } else if (op == 'P') {
        bufAddChar(req, b[2]);
        bufAddString(req, "NOTUSED", 7);
        bufAddString(req, "     ", 5);
        bufAddString(req, b + 4 + nameLen, len - 4 - nameLen);
    } else if (op == 'G') {
        bufAddChar(req, ' ');
        bufAddString(req, "NOTUSED", 7);
        bufAddInt(req, 1 + b[2] * 64);
    } else if (op == 'D') {
        bufAddString(req, "NOTUSED", 7);
    }
    req.resize((size_t)getBufSize(req));
    request(req);
}

void utsBytes(const uint8_t* b, int len) {
    if (session.term) utsOut(*session.term, b, len);
}

void paint(const uint8_t* b, int len) {
    McsTerminal& t = *session.term;
    if (len < 1 || !t.xferPage || !t.mcsFields) return;
    const int field = 1 + b[0] % XP_FIELDS;
    if (field > t.numFields) return;
    const McsField& f = t.mcsFields[field];
    std::vector<uint8_t> out = {0x1B, 0x0B, (uint8_t)(0x20 + f.row), (uint8_t)(0x20 + f.col), 0, 0x0F};
    out.insert(out.end(), b + 1, b + len);
    utsBytes(out.data(), (int)out.size());
}

void operatorStep(const uint8_t* b, int len) {
    McsTerminal& t = *session.term;
    switch ((len > 0 ? b[0] : 0) % 3) {
    case 0: mcsXferPage(t, 0); break;
    case 1: {
        cuKeyPut(MCSK_TRANSMIT);
        const uint8_t* reply = nullptr;
        doMcsInputFunc(0, &reply);
        break;
    }
    default: {
        uint8_t buf[4096];
        utsIn(t, buf, sizeof buf, UTSI_NOSTART, ' ');
        break;
    }
    }
}

void workDir(const uint8_t* b, int len) {
    std::vector<uint8_t> req(256 + (size_t)len);
    bufInit(req, 1, 1, 1, 1, MSR_REQ_WORKDIR, 0);
    bufAddString(req, b, len);
    req.resize((size_t)getBufSize(req));
    request(req);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    headlessReset();
    headlessEchoBoxes(false);
    cuInit();
    if (!fuzzOpenScreen(24, 80, CU_ATTR_MCS_NORMAL)) std::abort();
    cfgPath = cfgFile();
    // Short names: the page's directory field holds 64 characters.
    char made[] = "/tmp/kvxg-XXXXXX";
    if (!mkdtemp(made)) std::abort();
    root = made;
    folder = root + "/xfer/";
    outside = root + "/home/";
    ::mkdir(folder.c_str(), 0700);
    ::mkdir(outside.c_str(), 0700);
    writeFile(root + "/note", "beside the folders\n");
    cfgSetString("Options", "TransferFolder", folder.c_str());
    cfgSetString("Options", "TransferMinFreeMB", "0");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzTraceToNowhere();
    if (!fuzzOpenScreen(24, 80, CU_ATTR_MCS_NORMAL)) return 0;
    setUpFiles();
    reset();
    watching = true;
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t op = data[at];
        const int len = (int)std::min<size_t>(data[at + 1], size - at - 2);
        const uint8_t* body = data + at + 2;
        at += 2 + (size_t)len;
        switch (op % 6) {
        case 0: transfer(dFzenh2p, body, len); break;
        case 1: transfer(dFzenp2h, body, len); break;
        case 2: utsBytes(body, len); break;
        case 3: paint(body, len); break;
        case 4: operatorStep(body, len); break;
        default: workDir(body, len); break;
        }
        checkOutside();
    }
    if (session.term) mcsXferCloseFile(*session.term);
    checkOutside();
    watching = false;
    cuKeyQueue(CU_KQ_FLUSH);
    return 0;
}
