#include "common/xferfile.h"

#include "common/log.h"
#include "common/profile.h"
#include "plat/folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes a missing folder and its missing parents (private to the user).
bool makeFolder(const char* path) {
    char part[PLAT_PATHBUF];
    std::snprintf(part, sizeof part, "%s", path);
    for (char* p = part + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = 0;
        mkdir(part, 0700);
        *p = '/';
    }
    mkdir(part, 0700);
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int xferFolder(char* out, int size) {
    char configured[PLAT_PATHBUF];
    int n = cfgGetString("Options", "TransferFolder", "", configured, sizeof configured);
    char folder[PLAT_PATHBUF];
    if (n > 0 && configured[0] == '/') {
        // A name that does not fit with its "/" is refused, not cut: a cut
        // folder name would put the files beside the folder.
        const int w = std::snprintf(folder, sizeof folder, "%s%s", configured, configured[n - 1] == '/' ? "" : "/");
        if (w < 0 || w >= (int)sizeof folder) {
            logPrintf("#xferFolder: TransferFolder is too long (%d characters)\n", n);
            return XFER_ENOFOLDER;
        }
    } else {
        if (n > 0) logPrintf("#xferFolder: TransferFolder '%s' is not an absolute path; the default is used\n", configured);
        if (platTransferFolder(folder, sizeof folder) < 0) return XFER_ENOFOLDER;
    }
    const int len = (int)std::strlen(folder);
    if (len + 1 > size || !makeFolder(folder)) {
        logPrintf("#xferFolder: no transfer folder '%s'\n", folder);
        return XFER_ENOFOLDER;
    }
    std::memcpy(out, folder, (size_t)len + 1);
    return len;
}

int xferNameAllowed(const char* name) {
    if (!name || !name[0] || name[0] == '.') return 0;
    for (const char* p = name; *p; ++p) {
        const auto c = (unsigned char)*p;
        if (c <= ' ' || c > 0x7E || c == '/' || c == '\\') return 0;
    }
    return std::strlen(name) <= (size_t)XFER_NAME_MAX ? 1 : 0;
}


namespace {

// Opens a folder below base one plain part at a time, no link followed.
// The folder's descriptor, or -1 with errno set.
int openBelow(int base, const char* rel) {
    int dir = dup(base);
    char part[XFER_NAME_MAX + 1];
    const char* p = rel;
    while (dir >= 0 && *p) {
        while (*p == '/') ++p;
        int n = 0;
        while (p[n] && p[n] != '/') ++n;
        if (n == 0) break;
        if (n > XFER_NAME_MAX) {
            close(dir);
            errno = ENAMETOOLONG;
            return -1;
        }
        std::memcpy(part, p, (size_t)n);
        part[n] = 0;
        p += n;
        const int next = openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int e = errno;
        close(dir);
        dir = next;
        errno = e;
    }
    return dir;
}

// A temporary name beside name, one a host cannot give (it begins with
// "."), created new. The descriptor, or -1 with errno set.
int createTemp(int dir, const char* name, char* temp, int size) {
    static unsigned serial = 0;
    for (int tries = 0; tries < 100; ++tries) {
        const unsigned tag = (unsigned)getpid() * 2654435761u ^ (unsigned)std::time(nullptr) ^ ++serial * 40503u;
        std::snprintf(temp, (size_t)size, ".%.200s.%08x.part", name, tag);
        const int fd = openat(dir, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Opens name in the open folder dir (which it keeps in w when writing).
// host: the name must be allowed and an existing file a plain one.
std::FILE* openIn(int dir, const char* name, bool write, bool host, XferWriting* w, int* err) {
    struct stat st {};
    if (write) {
        // What is there already must be a plain file of this folder only:
        // the rename would replace it, and the host must not learn that it
        // could replace a link or a folder.
        if (host && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) {
            *err = ELOOP;
            close(dir);
            return nullptr;
        }
        if (!w || std::strlen(name) >= sizeof w->name) {
            *err = ENAMETOOLONG;
            close(dir);
            return nullptr;
        }
        const int fd = createTemp(dir, name, w->temp, sizeof w->temp);
        if (fd < 0) {
            *err = errno;
            close(dir);
            return nullptr;
        }
        std::FILE* f = fdopen(fd, "wb");
        if (!f) {
            *err = errno;
            close(fd);
            unlinkat(dir, w->temp, 0);
            close(dir);
            return nullptr;
        }
        std::snprintf(w->name, sizeof w->name, "%s", name);
        w->dir = dir;
        w->minFree = (int64_t)std::max<int32_t>(cfgGetInt("Options", "TransferMinFreeMB", XFER_MINFREE_DEFAULT_MB), 0) * 1024 * 1024;
        *err = 0;
        return f;
    }
    // No link followed and no waiting on a FIFO: what opens is a regular
    // file or nothing.
    int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    *err = fd < 0 ? errno : 0;
    close(dir);
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
        *err = ELOOP;
    }
    if (fd < 0) return nullptr;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, "rb");
    if (!f) {
        *err = errno;
        close(fd);
    }
    return f;
}

bool keepPartial() { return cfgGetInt("Options", "TransferKeepPartial", 0) != 0; }

}  // namespace

int xferFolderAllowed(const char* folder, const char** rel) {
    const char* p = folder ? folder : "";
    if (*p == '/') {
        char base[PLAT_PATHBUF];
        const int n = xferFolder(base, sizeof base);
        // The transfer folder itself, with or without its last "/".
        if (n <= 0 || std::strncmp(p, base, (size_t)n - 1) != 0 || (p[n - 1] != '/' && p[n - 1] != 0)) return 0;
        p += n - 1;
    }
    while (*p == '/') ++p;
    if (rel) *rel = p;
    int depth = 0;
    for (const char* q = p; *q;) {
        char part[XFER_NAME_MAX + 1];
        int n = 0;
        while (q[n] && q[n] != '/') ++n;
        if (n > XFER_NAME_MAX || ++depth > XFER_SUBDIR_DEPTH) return 0;
        std::memcpy(part, q, (size_t)n);
        part[n] = 0;
        if (!xferNameAllowed(part)) return 0;
        q += n;
        while (*q == '/') ++q;
    }
    return 1;
}

std::FILE* xferOpenHostFile(const char* sub, const char* name, bool write, XferWriting* w, int* err) {
    int dummy = 0;
    if (!err) err = &dummy;
    const char* rel = "";
    if (!xferNameAllowed(name) || !xferFolderAllowed(sub, &rel)) {
        logPrintf("#xferOpenHostFile: refused the host's file name '%.80s' in '%.80s'\n", name ? name : "", sub ? sub : "");
        *err = XFER_EBADNAME;
        return nullptr;
    }
    char folder[PLAT_PATHBUF];
    if (xferFolder(folder, sizeof folder) < 0) {
        *err = ENOENT;
        return nullptr;
    }
    const int top = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int dir = top < 0 ? -1 : openBelow(top, rel);
    *err = errno;
    if (top >= 0) close(top);
    std::FILE* f = dir < 0 ? nullptr : openIn(dir, name, write, true, w, err);
    if (!f)
        logPrintf("#xferOpenHostFile: cannot open '%s' in '%s%s' for %s (errno %d)\n", name, folder, rel,
                  write ? "writing" : "reading", *err);
    return f;
}

std::FILE* xferOpenPath(const char* path, bool write, XferWriting* w, int* err) {
    char full[PLAT_PATHBUF + XFER_PATH_MAX];
    if (path[0] == '/') {
        std::snprintf(full, sizeof full, "%s", path);
    } else {
        char folder[PLAT_PATHBUF];
        if (xferFolder(folder, sizeof folder) < 0) {
            *err = ENOENT;
            return nullptr;
        }
        std::snprintf(full, sizeof full, "%s%s", folder, path);
    }
    std::FILE* f = nullptr;
    if (!write) {
        f = std::fopen(full, "rb");
        *err = f ? 0 : errno;
    } else {
        char* slash = std::strrchr(full, '/');
        *slash = 0;
        const int dir = open(full[0] ? full : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        *slash = '/';
        *err = errno;
        if (dir >= 0 && slash[1]) f = openIn(dir, slash + 1, true, false, w, err);
        else if (dir >= 0) close(dir), *err = EISDIR;
    }
    if (!f) logPrintf("#xferOpenPath: cannot open '%s' (errno %d)\n", full, *err);
    return f;
}

int xferFinish(std::FILE* f, XferWriting* w, bool clean, int* err) {
    int dummy = 0;
    if (!err) err = &dummy;
    *err = 0;
    const bool flushed = !f || std::fflush(f) == 0;
    if (!flushed) *err = errno;
    if (f) std::fclose(f);
    if (!w || w->dir < 0) return XFER_KEPT;
    int result = XFER_KEPT;
    if (clean && flushed && renameat(w->dir, w->temp, w->dir, w->name) == 0) {
        result = XFER_KEPT;
    } else {
        if (clean && flushed) *err = errno;
        char partial[XFER_PATH_MAX + 16];
        std::snprintf(partial, sizeof partial, "%s.partial", w->name);
        if (keepPartial() && renameat(w->dir, w->temp, w->dir, partial) == 0) {
            result = XFER_PARTIAL;
        } else {
            unlinkat(w->dir, w->temp, 0);
            result = XFER_REMOVED;
        }
        logPrintf("#xferFinish: '%s' %s\n", w->name, result == XFER_PARTIAL ? "kept as .partial" : "removed");
    }
    close(w->dir);
    *w = XferWriting{};
    return result;
}

int xferRoomFor(XferWriting& w, int64_t n) {
    // A transfer writes in blocks of a few KiB: the file system is asked
    // again only after half of the room it reported (at most
    // XFER_ROOM_RECHECK) is used, so others writing there meanwhile still
    // count.
    if (n <= w.roomKnown) {
        w.roomKnown -= n;
        return 0;
    }
    struct statvfs sv {};
    if (w.dir < 0 || fstatvfs(w.dir, &sv) != 0) return 0;
    const int64_t room = (int64_t)sv.f_bavail * (int64_t)sv.f_frsize - w.minFree;
    if (room < n) return XFER_ELOWSPACE;
    w.roomKnown = std::min<int64_t>((room - n) / 2, XFER_ROOM_RECHECK);
    return 0;
}

const char* xferReason(int err, char* digit) {
    struct Reason {
        int err;
        char digit;
        const char* text;
    };
    static constexpr Reason kReasons[] = {
        {ENOMEM, '4', "No memory!"},          {EACCES, '3', "Write-protected!"}, {EPERM, '3', "Write-protected!"},
        {EROFS, '3', "Write-protected!"},     {EFBIG, '1', "Disk full!"},        {ENOSPC, '1', "Disk full!"},
        {EDQUOT, '1', "Disk full!"},          {ENOENT, '4', "No such file!"},    {EISDIR, '4', "Not a file!"},
        {XFER_EBADNAME, '3', "Name not allowed!"}, {XFER_ELOWSPACE, '1', "Disk almost full!"},
        {EBADMSG, '4', "Bad binary header!"}, {ELOOP, '3', "Not a plain file!"},
    };
    for (const Reason& r : kReasons)
        if (r.err == err) {
            if (digit) *digit = r.digit;
            return r.text;
        }
    if (digit) *digit = '4';
    return "I/O Error!";
}
