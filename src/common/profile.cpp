// Private-profile files: the format Windows programs keep their settings in,
// read and written here without the Windows calls. The file's lines are
// kept in memory and read again only when the file has changed (another
// size, time or file): options are looked up on every key, and a read per
// key showed. A file changed within the last second is read again each time,
// as a second change within the file system's time step would not show.
//
// A write never rewrites the file in place: the new text goes to a
// temporary file in the same folder, is flushed to the disk and then
// renamed over the old file, so a full disk or a failing write leaves the
// old file whole. The file keeps its line endings and its mode.
#include "common/profile.h"

#include "common/errbox.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

char g_file[PROFILE_PATH_MAX + 1] = "korvex.ini";

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

bool sameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The lines of the file as last read or written, and what the file was then.
struct LineCache {
    bool valid = false;
    bool settled = false;   // the file was older than a second: its time tells changes
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    bool crlf = false;      // the file's lines end in CR LF
    std::vector<std::string> lines;
};
LineCache g_cache;

// Writes gathered into one: the lines change in memory and the file is
// replaced once, when the outermost batch ends.
struct Batch {
    int depth = 0;
    bool loaded = false;    // g_cache holds the lines being changed
    bool dirty = false;
    bool failed = false;    // a write of this batch failed
    int error = 0;
    char file[PROFILE_PATH_MAX + 1] = "";
};
Batch g_batch;
void flushBatch();

constexpr time_t PROFILE_SETTLE_SECONDS = 1;

bool sameFile(const struct stat& st)
{
    return g_cache.dev == st.st_dev && g_cache.ino == st.st_ino && g_cache.size == st.st_size &&
           g_cache.mtime.tv_sec == st.st_mtim.tv_sec && g_cache.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

void noteFile(const struct stat& st)
{
    g_cache.dev = st.st_dev;
    g_cache.ino = st.st_ino;
    g_cache.size = st.st_size;
    g_cache.mtime = st.st_mtim;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    g_cache.settled = st.st_mtim.tv_sec + PROFILE_SETTLE_SECONDS < now.tv_sec;
}

const std::vector<std::string>& readLines()
{
    if (g_batch.depth > 0 && g_batch.loaded)
        return g_cache.lines;
    struct stat st {};
    if (stat(g_file, &st) != 0) {
        g_cache = LineCache{};   // no file: no lines, and nothing to keep
        return g_cache.lines;
    }
    if (g_cache.valid && g_cache.settled && sameFile(st))
        return g_cache.lines;
    std::vector<std::string> lines;
    std::ifstream in(g_file);
    std::string line;
    bool crlf = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            crlf = crlf || lines.empty();   // the first line tells the file's style
        }
        lines.push_back(line);
    }
    g_cache.lines = std::move(lines);
    g_cache.crlf = crlf;
    g_cache.valid = true;
    noteFile(st);
    return g_cache.lines;
}

// "[name]" lines open a section.
bool sectionName(const std::string& line, std::string* name)
{
    std::string t = trim(line);
    if (t.size() < 2 || t.front() != '[')
        return false;
    size_t close = t.find(']');
    if (close == std::string::npos)
        return false;
    *name = trim(t.substr(1, close - 1));
    return true;
}

bool keyLine(const std::string& line, std::string* key, std::string* value)
{
    std::string t = trim(line);
    if (t.empty() || t[0] == ';')
        return false;
    size_t eq = t.find('=');
    if (eq == std::string::npos)
        return false;
    *key = trim(t.substr(0, eq));
    *value = trim(t.substr(eq + 1));
    return true;
}

// Index of the key's line, with the section's range; -1 when absent.
struct Place {
    int sectionLine = -1;   // the "[section]" line
    int lastLine = -1;      // last line belonging to the section
    int keyLine = -1;
};

Place locate(const std::vector<std::string>& lines, const char* section, const char* key)
{
    Place p;
    bool inside = false;
    for (int i = 0; i < (int)lines.size(); ++i) {
        std::string name, k, v;
        if (sectionName(lines[i], &name)) {
            if (inside)
                break;
            inside = sameName(name, section);
            if (inside)
                p.sectionLine = p.lastLine = i;
            continue;
        }
        if (!inside)
            continue;
        if (!trim(lines[i]).empty())
            p.lastLine = i;
        if (key && keyLine(lines[i], &k, &v) && sameName(k, key) && p.keyLine < 0)
            p.keyLine = i;
    }
    return p;
}

int writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return -1;
        }
        done += (size_t)n;
    }
    return 0;
}

// Writes text as the whole new content of path: a temporary file beside it,
// flushed and synced, renamed over it. On failure the old file is as it was,
// the temporary file is gone and errno tells why.
int replaceFile(const char* path, const std::string& text)
{
    // A link is followed, so the file it names is replaced, not the link.
    char target[PATH_MAX];
    if (!realpath(path, target))
        snprintf(target, sizeof target, "%s", path);
    std::string folder = target;
    size_t slash = folder.rfind('/');
    std::string base = slash == std::string::npos ? folder : folder.substr(slash + 1);
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    std::string temp = folder + "/." + base + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat old {};
    mode_t mode;
    if (stat(target, &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    int rc = fchmod(fd, mode);
    if (rc == 0)
        rc = writeAll(fd, text);
    if (rc == 0)
        rc = fsync(fd);
    int saved = errno;
    if (close(fd) != 0 && rc == 0) {
        rc = -1;
        saved = errno;
    }
    if (rc == 0 && rename(temp.c_str(), target) != 0) {
        rc = -1;
        saved = errno;
    }
    if (rc != 0) {
        unlink(temp.c_str());
        errno = saved;
        return -1;
    }
    // The rename itself survives a crash once the folder is synced.
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}

} // namespace

void cfgSetFile(const char* path)
{
    // A batch in progress writes what it has to the file it was made for.
    if (g_batch.depth > 0)
        flushBatch();
    snprintf(g_file, sizeof g_file, "%s", path ? path : "korvex.ini");
    g_cache = LineCache{};
}

const char* cfgFile() { return g_file; }

int cfgGetString(const char* section, const char* key, const char* def, char* out, int size)
{
    if (!out || size <= 0)
        return 0;
    const std::vector<std::string>& lines = readLines();
    Place p = locate(lines, section, key);
    std::string value = def ? def : "";
    if (p.keyLine >= 0) {
        std::string k;
        keyLine(lines[p.keyLine], &k, &value);
        // A value in quotes loses them, as the Windows reader does.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
    }
    int n = (int)std::min<size_t>(value.size(), (size_t)size - 1);
    memcpy(out, value.data(), (size_t)n);
    out[n] = 0;
    return n;
}

int32_t cfgGetInt(const char* section, const char* key, int32_t def)
{
    char buf[64];
    if (cfgGetString(section, key, "", buf, sizeof buf) == 0)
        return def;
    char* end = nullptr;
    long v = strtol(buf, &end, 10);
    return end == buf ? def : (int32_t)v;
}

namespace {

// Replaces the file with lines; the cache then holds them. 0, or -1 with
// errno (the cache is dropped).
int commitLines(std::vector<std::string> lines, bool crlf)
{
    std::string text;
    for (const std::string& l : lines) {
        text += l;
        text += crlf ? "\r\n" : "\n";
    }
    if (replaceFile(g_file, text) != 0) {
        int saved = errno;
        g_cache = LineCache{};
        errno = saved;
        return -1;
    }
    // What was written is what the file holds now.
    struct stat st {};
    if (stat(g_file, &st) == 0) {
        g_cache.lines = std::move(lines);
        g_cache.valid = true;
        g_cache.crlf = crlf;
        noteFile(st);
        g_cache.settled = true;
    } else {
        g_cache = LineCache{};
    }
    return 0;
}

// Writes what a batch gathered for the current file.
void flushBatch()
{
    g_batch.loaded = false;
    if (!g_batch.dirty)
        return;
    g_batch.dirty = false;
    if (commitLines(g_cache.lines, g_cache.crlf) != 0 && !g_batch.failed) {
        g_batch.failed = true;
        g_batch.error = errno;
        snprintf(g_batch.file, sizeof g_batch.file, "%s", g_file);
    }
}

} // namespace

int cfgSetString(const char* section, const char* key, const char* value)
{
    std::vector<std::string> lines = readLines();
    const bool crlf = g_cache.valid ? g_cache.crlf : false;
    Place p = locate(lines, section, key);
    bool remove = !value || !*value;
    std::string line = remove ? std::string() : std::string(key) + "=" + value;
    if (p.keyLine >= 0) {
        if (remove)
            lines.erase(lines.begin() + p.keyLine);
        else if (lines[p.keyLine] == line)
            return 0;   // already so: the file is not touched
        else
            lines[p.keyLine] = line;
    } else if (!remove) {
        if (p.sectionLine >= 0) {
            lines.insert(lines.begin() + p.lastLine + 1, line);
        } else {
            if (!lines.empty() && !trim(lines.back()).empty())
                lines.push_back("");
            lines.push_back(std::string("[") + section + "]");
            lines.push_back(line);
        }
    } else {
        return 0;   // nothing to delete
    }
    if (g_batch.depth > 0) {
        g_cache.lines = std::move(lines);
        g_cache.crlf = crlf;
        g_cache.valid = true;
        g_batch.loaded = true;
        g_batch.dirty = true;
        return 0;
    }
    return commitLines(std::move(lines), crlf);
}

void cfgBatchBegin()
{
    if (g_batch.depth++ == 0) {
        g_batch.loaded = g_batch.dirty = g_batch.failed = false;
        g_batch.error = 0;
        g_batch.file[0] = 0;
    }
}

int cfgBatchEnd()
{
    if (g_batch.depth == 0 || --g_batch.depth > 0)
        return 0;
    flushBatch();
    if (!g_batch.failed)
        return 0;
    errno = g_batch.error;
    return -1;
}

int cfgBatchEndReported(const char* section)
{
    if (cfgBatchEnd() == 0)
        return 0;
    char text[PROFILE_PATH_MAX + 128];
    snprintf(text, sizeof text, "Saving '%s' in '%s'", section, g_batch.file);
    showSystemError(text);
    return -1;
}

int cfgWriteSetting(const char* section, const char* key, const char* value)
{
    if (cfgSetString(section, key, value) == 0)
        return 0;
    char text[PROFILE_PATH_MAX + 128];
    snprintf(text, sizeof text, "Saving '%s' in '%s'", section, g_file);
    showSystemError(text);
    return -1;
}

int cfgGetWindowState(int windowSlot, CfgWindowState* out)
{
    *out = CfgWindowState{0, 0, 0, 0, 0, 24, 80, 0};
    char key[32], buf[128];
    snprintf(key, sizeof key, "DefWin%02dState", windowSlot);
    if (cfgGetString("Fonts", key, "", buf, sizeof buf) == 0)
        return 0;
    int v[8] = {0, 0, 0, 0, 0, 24, 80, 0};
    int n = sscanf(buf, "%d,%d,%d,%d,%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
    if (n < 5)
        return 0;
    out->left = v[0];
    out->top = v[1];
    out->right = v[2];
    out->bottom = v[3];
    out->fontSize = v[4];
    if (n >= 7 && v[5] >= 1 && v[5] <= 199 && v[6] >= 1 && v[6] <= 249) {
        out->rows = v[5];
        out->cols = v[6];
    }
    out->maximized = n >= 8 ? v[7] : 0;
    return 1;
}
