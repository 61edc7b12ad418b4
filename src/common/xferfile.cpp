#include "common/xferfile.h"

#include "common/log.h"
#include "common/profile.h"
#include "plat/folders.h"

#include <cerrno>
#include <cstring>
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

std::FILE* xferOpenHostFile(const char* name, bool write, int* err) {
    int dummy = 0;
    if (!err) err = &dummy;
    if (!xferNameAllowed(name)) {
        logPrintf("#xferOpenHostFile: refused the host's file name '%.80s'\n", name ? name : "");
        *err = EPERM;
        return nullptr;
    }
    char folder[PLAT_PATHBUF];
    if (xferFolder(folder, sizeof folder) < 0) {
        *err = ENOENT;
        return nullptr;
    }
    const int dir = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        *err = errno;
        logPrintf("#xferOpenHostFile: cannot open the transfer folder '%s' (errno %d)\n", folder, *err);
        return nullptr;
    }
    // One component below the folder, no link followed, and no waiting on a
    // FIFO: what opens is a regular file in the folder or nothing.
    const int flags = (write ? O_WRONLY | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = openat(dir, name, flags, 0644);
    *err = fd < 0 ? errno : 0;
    close(dir);
    struct stat st {};
    // A second name of a file outside would let a write land there.
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (write && st.st_nlink > 1))) {
        close(fd);
        fd = -1;
        *err = EPERM;
    }
    if (fd >= 0 && write && ftruncate(fd, 0) != 0) {
        *err = errno;
        close(fd);
        fd = -1;
    }
    if (fd < 0) {
        logPrintf("#xferOpenHostFile: cannot open '%s' in '%s' for %s (errno %d)\n", name, folder,
                  write ? "writing" : "reading", *err);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = fdopen(fd, write ? "wb" : "rb");
    if (!f) {
        *err = errno;
        close(fd);
    }
    return f;
}
