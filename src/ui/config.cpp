// The settings held in memory, their locations and the protected values.
#include "ui/config.h"

#include "common/codes.h"
#include "common/log.h"
#include "common/strtab.h"
#include "core/cuscr.h"
#include "net/com.h"
#include "net/korvex.h"
#include "plat/folders.h"
#include "common/errbox.h"
#include "common/profile.h"
#include "ui/status.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

namespace {

// Filled by uiReadOptions and handed out by uiOptions and uiOptionsMut.
UiOptions g_opt{};
// The packed host list, the "Hosts" settings and the protected values. uiLoadHosts fills it and
// uiSaveConfig writes it back.
UiConfig g_cfg{};
// The printer output byte map, indexed by the byte sent. uiResetPrintTranslation makes it the
// identity, and uiReadOptions then applies the "Printing" keys.
std::array<uint8_t, 256> g_translate{};
char g_folder[PLAT_PATHBUF] = "";
// These are bare file names, so they point into the current directory until setPaths prefixes them
// with the located folder.
char g_path[PLAT_PATHBUF] = "korvex.ini";
char g_knownHosts[PLAT_PATHBUF] = "korvex_knownhosts";
char g_userProt[PLAT_PATHBUF] = "korvex.reg";
// Stays empty when no all-users folder is known or the joined path does not fit; each user of it
// tests the first character.
char g_machineProt[PLAT_PATHBUF] = "";
// uiAutoExit caches 1 or 0 here; uiSetAutoExit and uiConfigReset overwrite it.
int g_autoExit = -1;    // -1 not read yet
bool g_located = false; // the folders are known: files may be created there

// The default passed to cfgGetString in protGet. Getting this exact text back is how a missing key
// is told apart from a stored empty value.
constexpr char kMissing[] = "\x01";

struct ProtocolName {
    int32_t number;
    const char* name;
};
// Tested in this order: "Rlogin+" before its prefix "Rlogin".
constexpr ProtocolName kProtocols[] = {
    {KVX_DESC_RLOGINPLUS, "Rlogin+"},
    {KVX_DESC_TELNET, "Telnet"},
    {KVX_DESC_RLOGIN, "Rlogin"},
    {KVX_DESC_SSH, "SSH"},
};

struct BeepWord {
    UiBeep beep;
    const char* word;
};
// The entries follow the order of UiBeep, because uiSaveConfig indexes this table with the enum's
// value.
constexpr BeepWord kBeeps[] = {
    {UiBeep::Audible, "AUDIBLE"},
    {UiBeep::Visual, "VISUAL"},
    {UiBeep::Both, "BOTH"},
    {UiBeep::None, "NONE"},
};

// The only "Print Mode" words uiLoadHosts keeps; any other value leaves printMode empty.
constexpr const char* kPrintModes[] = {"RAW", "LPT1", "LPT1RAW", "LPT2", "LPT2RAW"};

// A value upper-cased for comparison (national upper-casing of the
// workstation's language does not change the ASCII words compared here).
std::string upperValue(const char* section, const char* key, const char* def)
{
    char v[64];
    int n = cfgGetString(section, key, def, v, sizeof v);
    // Only the n characters cfgGetString reports are upper-cased, so the terminator is left
    // untouched.
    natUpper(reinterpret_cast<unsigned char*>(v), (size_t)n, 0);
    return v;
}

bool fileExists(const char* path)
{
    struct stat st {};
    // Only a regular file counts, so a folder with that name is reported as missing.
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Creates a folder and its parents (mode 0700 for the ones we make).
void makeFolders(const char* folder)
{
    std::string p;
    // Each prefix that ends in "/" is created in turn, outermost first: "/a/b/" gives mkdir of
    // "/a/" and then "/a/b/". The lone root "/" is skipped, and failures such as an existing
    // folder are ignored.
    for (const char* c = folder; *c; ++c) {
        p += *c;
        if (*c == '/' && p.size() > 1)
            mkdir(p.c_str(), 0700);
    }
    // Creates the whole path again, for a name without a trailing slash; its failure is ignored
    // like the others.
    mkdir(p.c_str(), 0700);
}

// Copies src to dst unless dst exists.
int copyOnce(const char* src, const char* dst)
{
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    // O_EXCL makes this open fail when dst already exists, so an existing file is never
    // overwritten and -1 is returned.
    int out = open(dst, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return -1;
    }
    char buf[8192];
    ssize_t n;
    int rc = 0;
    // Copies until end of file; a short write stops the copy with -1.
    while ((n = read(in, buf, sizeof buf)) > 0)
        if (write(out, buf, (size_t)n) != n) {
            rc = -1;
            break;
        }
    // A read error also ends the loop, with n negative.
    if (n < 0)
        rc = -1;
    close(in);
    close(out);
    return rc;
}

void setPaths(const char* folder)
{
    snprintf(g_folder, sizeof g_folder, "%s", folder);
    // Each path is the folder plus a file name. When the joined text would be cut off, the bare
    // name is used instead, so a truncated path is never kept.
    if (snprintf(g_path, sizeof g_path, "%s%s", g_folder, UI_CONFIG_NAME) >= (int)sizeof g_path)
        snprintf(g_path, sizeof g_path, "%s", UI_CONFIG_NAME);
    if (snprintf(g_knownHosts, sizeof g_knownHosts, "%s%s", g_folder, UI_KNOWNHOSTS_NAME) >= (int)sizeof g_knownHosts)
        snprintf(g_knownHosts, sizeof g_knownHosts, "%s", UI_KNOWNHOSTS_NAME);
    if (snprintf(g_userProt, sizeof g_userProt, "%s%s", g_folder, UI_PROTECTED_NAME) >= (int)sizeof g_userProt)
        snprintf(g_userProt, sizeof g_userProt, "%s", UI_PROTECTED_NAME);
    char common[PLAT_PATHBUF];
    g_machineProt[0] = 0;
    // From here on, files may be created at these paths, as uiLoadHosts does for the known-hosts
    // file.
    g_located = true;
    // The all-users protected file is named only when the common folder is known and the joined
    // path fits.
    if (platCommonDataFolder(common) > 0 &&
        snprintf(g_machineProt, sizeof g_machineProt, "%s%s", common, UI_PROTECTED_NAME) >= (int)sizeof g_machineProt)
        g_machineProt[0] = 0;
    // Every later cfgGet or cfgSet call that does not switch files reads and writes this
    // configuration file.
    cfgSetFile(g_path);
}

// ---- the protected file: the profile format in a file of mode 0600 ----

// The value, or -1 when the file or the key is missing.
int protGet(const char* path, const char* key, char* out, int size)
{
    // An empty path or a missing file answers -1 without switching the profile store.
    if (!path[0] || !fileExists(path))
        return -1;
    // The store is switched to the protected file and back again, so the configuration is the
    // current file for all other callers once this returns.
    std::string saved = cfgFile();
    cfgSetFile(path);
    int n = cfgGetString(UI_PROTECTED_SECTION, key, kMissing, out, size);
    cfgSetFile(saved.c_str());
    return std::strcmp(out, kMissing) == 0 ? -1 : n;
}

int protSet(const char* path, const char* key, const char* value)
{
    if (!path[0])
        return -1;
    // O_CREAT makes the file exist, and fchmod sets mode 0600 even on a file that already existed
    // with wider rights, before any value goes into it.
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    fchmod(fd, 0600);
    close(fd);
    std::string saved = cfgFile();
    cfgSetFile(path);
    // The store's result is returned as is; callers treat anything other than 0 as a failure.
    int rc = cfgSetString(UI_PROTECTED_SECTION, key, value);
    cfgSetFile(saved.c_str());
    return rc;
}

// Out-of-range values fall back to the default rather than to the nearest bound: 0 or 50 give
// UI_DEFAULT_MAXSESSIONS, while 3 stays 3.
int clampSessions(long v) { return (v >= 1 && v <= UI_DEFAULT_MAXSESSIONS) ? (int)v : UI_DEFAULT_MAXSESSIONS; }

// The mark in the current user's file that the local machine's values were
// taken once: a normal user cannot remove the all-users file, and taking it
// again at every start would bring back values the user has changed since.
constexpr char kMigratedKey[] = "Migrated";

void migrateMachineValues()
{
    if (!g_machineProt[0] || !fileExists(g_machineProt))
        return;
    char v[UI_PASSWORD_MAX + 1];
    // The mark's presence alone ends the step; its value is not examined.
    if (protGet(g_userProt, kMigratedKey, v, sizeof v) >= 0)
        return;
    int moved = 0;
    // Keys the machine file lacks are skipped and not counted as moved.
    for (const char* key : {"MaxSessions", "ConfigPassword"}) {
        if (protGet(g_machineProt, key, v, sizeof v) < 0)
            continue;
        if (protSet(g_userProt, key, v) != 0) {
            logPrintf("#uiLoadHosts: cannot write %s into %s (%d)\n", key, g_userProt, errno);
            return;   // tried again at the next start
        }
        ++moved;
    }
    // The mark is set only after every value has been copied, so an interrupted migration is
    // retried whole. A failed mark likewise leaves the machine file in place.
    if (protSet(g_userProt, kMigratedKey, "1") != 0) {
        logPrintf("#uiLoadHosts: cannot mark %s as migrated (%d)\n", g_userProt, errno);
        return;
    }
    logPrintf("#uiLoadHosts: %d values of %s migrated into %s\n", moved, g_machineProt, g_userProt);
    // The machine file is removed only once the mark exists, so if removal fails the mark still
    // keeps the file from being read again.
    if (unlink(g_machineProt) != 0)
        logPrintf("#uiLoadHosts: %s stays (%d); it is not read again\n", g_machineProt, errno);
}

void loadProtected()
{
    char v[UI_PASSWORD_MAX + 1];
    // Migration runs first, so values just taken from the all-users file are the ones read below.
    migrateMachineValues();
    // The user's protected file wins, with the configuration's "Hosts" key as the fallback. Both
    // go through clampSessions, so strtol's 0 for non-numeric text becomes the default.
    if (protGet(g_userProt, "MaxSessions", v, sizeof v) >= 0)
        g_cfg.maxSessions = clampSessions(std::strtol(v, nullptr, 10));
    else
        g_cfg.maxSessions = clampSessions(cfgGetInt("Hosts", "MaxSessions", UI_DEFAULT_MAXSESSIONS));
    // The password follows the same order: the protected file first, then "Options" in the
    // configuration, and empty when neither holds it.
    if (protGet(g_userProt, "ConfigPassword", v, sizeof v) < 0)
        cfgGetString("Options", "ConfigPassword", "", v, sizeof v);
    snprintf(g_cfg.configPassword, sizeof g_cfg.configPassword, "%s", v);
}

UiKeyRole keyRole(const char* key, std::initializer_list<std::pair<const char*, UiKeyRole>> words)
{
    // The value is compared upper-cased, so "xmit" matches "XMIT". An absent or unlisted value
    // gives None.
    std::string v = upperValue("Options", key, "");
    for (const auto& [word, role] : words)
        if (v == word)
            return role;
    return UiKeyRole::None;
}

// An absent key, or any value except OFF in any case, counts as on.
bool onUnlessOff(const char* section, const char* key) { return upperValue(section, key, "") != "OFF"; }

} // namespace

const UiOptions& uiOptions() { return g_opt; }
UiOptions& uiOptionsMut() { return g_opt; }
const UiConfig& uiConfig() { return g_cfg; }
UiConfig& uiConfigMut() { return g_cfg; }
const char* uiConfigFolder() { return g_folder; }
const char* uiConfigPath() { return g_path; }
const char* uiKnownHostsPath() { return g_knownHosts; }
const char* uiUserProtectedPath() { return g_userProt; }
const char* uiMachineProtectedPath() { return g_machineProt; }

int uiLocateConfig()
{
    char folder[PLAT_PATHBUF];
    const char* env = std::getenv("KORVEX");
    // A non-empty KORVEX names the folder directly. No per-user folder is looked up, created or
    // seeded, and 0 is returned.
    if (env && *env) {
        size_t n = std::strlen(env);
        // Leaves room for a "/" and the terminator, so longer values are cut to the buffer size
        // minus two characters.
        if (n + 2 > sizeof folder)
            n = sizeof folder - 2;
        std::memcpy(folder, env, n);
        // For example, "/opt/k" becomes "/opt/k/", and "/opt/k/" is kept as it is.
        if (folder[n - 1] != '/')
            folder[n++] = '/';
        folder[n] = 0;
        setPaths(folder);
        return 0;
    }
    // Without a per-user folder, the bare names in the current directory are used, and the return
    // value of 1 tells the caller so.
    if (platUserDataFolder(folder) <= 0) {
        setPaths("");
        return 1;
    }
    setPaths(folder);
    // An existing configuration is used as it is. The folders are created and the file seeded only
    // when it is missing.
    if (fileExists(g_path))
        return 0;
    makeFolders(folder);
    char common[PLAT_PATHBUF];
    if (platCommonDataFolder(common) > 0) {
        std::string src = std::string(common) + UI_CONFIG_NAME;
        // The common copy only seeds the file: copyOnce never overwrites, and a failed copy is not
        // reported.
        if (fileExists(src.c_str()) && copyOnce(src.c_str(), g_path) == 0)
            logPrintf("#Copied %s to %s\n", src.c_str(), g_path);
    }
    return 0;
}

int uiParseByteString(const char* text, uint8_t* out, int size)
{
    int n = 0;
    // At most UI_OPTIMIZE_MAX characters of text are read, and output stops at size bytes.
    int len = (int)strnlen(text, UI_OPTIMIZE_MAX);
    for (int i = 0; i < len && n < size; ++i) {
        // An escape needs a backslash, x or X, and two hex digits, all inside the text. "\x4" or
        // "\xg1" fall to the else branch and are copied one byte per character.
        if (text[i] == '\\' && i + 3 < len && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
            isxdigit((unsigned char)text[i + 2]) && isxdigit((unsigned char)text[i + 3])) {
            char hex[3] = {text[i + 2], text[i + 3], 0};
            out[n++] = (uint8_t)std::strtol(hex, nullptr, 16);
            // Skips the three characters after the backslash; the loop's ++i passes the last one.
            // For example, "A\x1bB" gives 0x41, 0x1B, 0x42 and returns 3.
            i += 3;
        } else {
            out[n++] = (uint8_t)text[i];
        }
    }
    return n;
}

int uiProtocolByName(const char* name, int def)
{
    if (!name || !*name)
        return def;
    // Each table name is compared as a case-insensitive prefix of name, so "ssh" and "SSH2" both
    // give the SSH number.
    for (const auto& p : kProtocols)
        if (strncasecmp(name, p.name, std::strlen(p.name)) == 0)
            return p.number;
    return def;
}

const char* uiProtocolName(int protocol)
{
    for (const auto& p : kProtocols)
        if (p.number == protocol)
            return p.name;
    // Unknown numbers are written as "Rlogin", the same default the readers fall back to.
    return "Rlogin";
}

void uiResetPrintTranslation()
{
    for (int i = 0; i < 256; ++i)
        g_translate[i] = (uint8_t)i;
}

const uint8_t* uiPrintTranslation() { return g_translate.data(); }

void uiReadOptions()
{
    UiOptions& o = g_opt;
    // Each key-role option accepts only the words listed with it; "TAB" for NumSubtract, for
    // instance, gives None.
    o.numEnter = keyRole("NumEnter", {{"XMIT", UiKeyRole::Xmit}, {"TAB", UiKeyRole::Tab}});
    o.numAdd = keyRole("NumAdd", {{"TAB", UiKeyRole::Tab}});
    o.numSubtract = keyRole("NumSubtract", {{"BACKTAB", UiKeyRole::BackTab}});
    o.numMultiply = keyRole("NumMultiply", {{"ENTER", UiKeyRole::Enter}, {"XMIT", UiKeyRole::Xmit}});
    o.spaceNonDestructive = upperValue("Options", "SpaceBar", "") == "NODESTRUCT";
    std::string u = upperValue("Options", "MCSUnderline", "");
    o.mcsUnderline = u == "UNDERLINE" ? UiUnderline::Underline : u == "UNDERSCORE" ? UiUnderline::Underscore : UiUnderline::None;
    o.threeD = onUnlessOff("Options", "3DMode");
    o.winControls = upperValue("Options", "WinControls", "") == "ON";
    char v[UI_PASSWORD_MAX + 1];
    // An absent "Protocol" reads as "Rlogin", and unrecognised text falls back to KVX_DESC_RLOGIN.
    cfgGetString("Options", "Protocol", "Rlogin", v, sizeof v);
    o.protocol = uiProtocolByName(v, KVX_DESC_RLOGIN);
    o.typeAhead = upperValue("Options", "TypeAhead", "ON") == "ON";
    o.enterTransmits = upperValue("Options", "EnterTransmits", "") == "ON";
    char text[UI_OPTIMIZE_MAX + 1];
    cfgGetString("Options", "OptimizeOn", "", text, sizeof text);
    o.optimizeOnLen = uiParseByteString(text, o.optimizeOn, UI_OPTIMIZE_MAX);
    cfgGetString("Options", "OptimizeOff", "", text, sizeof text);
    o.optimizeOffLen = uiParseByteString(text, o.optimizeOff, UI_OPTIMIZE_MAX);
    o.maxCopies = cfgGetInt("Options", "MaxCopies", COM_DEFAULT_MAXCOPIES);
    o.port = cfgGetInt("Options", "Port", COM_DEFAULT_PORT);
    o.splash = cfgGetInt("Options", "Splash", 1);
    o.clipDeleteLeadSpaces = onUnlessOff("Options", "ClipDeleteLeadSpaces");
    o.autoCopy = onUnlessOff("Options", "AutoCopy");
    o.statusBar = onUnlessOff("Options", "StatusBar");
    u = upperValue("Options", "Toolbar", "");
    o.toolbar = u == "OFF" ? UiToolbar::Off : u == "FULL" ? UiToolbar::Full : UiToolbar::Short;
    // With Toolbar "OFF" and ToolbarKind "FULL", toolbar is Off and toolbarKind is Full. With
    // Toolbar "FULL", both are Full.
    o.toolbarKind = o.toolbar != UiToolbar::Off ? o.toolbar
                    : upperValue("Options", "ToolbarKind", "") == "FULL" ? UiToolbar::Full
                                                                          : UiToolbar::Short;
    o.autoExit = upperValue("Options", "AutoExit", "") == "ON";
    cuSetHistoryLines(cfgGetInt("Options", "ScrollbackLines", CU_HISTORY_DEFAULT));
    // Typed keys in the debug log: off unless asked for (passwords).
    logSetKeyTrace(cfgGetInt("Options", "LogKeys", 0) != 0);

    // The map is reset first, so a translation removed from the file since the last read no longer
    // applies.
    uiResetPrintTranslation();
    for (int i = 0; i < UI_TRANSLATE_KEYS; ++i) {
        char key[16], pair[32];
        snprintf(key, sizeof key, "Translate%02d", i);
        // Translate00 to Translate31 may have gaps; an empty key is skipped and does not end the
        // scan.
        if (cfgGetString("Printing", key, "", pair, sizeof pair) == 0)
            continue;
        int from = -1, to = -1;
        // For example, "65,97" sends byte 65 as 97. A pair with a missing part, or a part outside
        // 0..255, is ignored.
        if (sscanf(pair, "%d,%d", &from, &to) == 2 && from >= 0 && from <= 255 && to >= 0 && to <= 255)
            g_translate[from] = (uint8_t)to;
    }
}

int32_t uiZendraSetting(int index)
{
    char key[32];
    snprintf(key, sizeof key, "ZendraHost%02d", index);
    // Read from the file at each call rather than from memory, so a value stored since loading is
    // seen.
    const std::string v = upperValue("Hosts", key, "");
    return v == "ON" ? UI_ZENDRA_ON : v == "OFF" ? UI_ZENDRA_OFF : UI_ZENDRA_UNSET;
}

int uiLoadHosts()
{
    UiConfig& c = g_cfg;
    c.hosts = {};
    c.hostCount = 0;
    char key[32];
    // Names are packed and empty slots skipped. With H00 "a", H01 empty and H02 "b", hosts[0] is
    // "a", hosts[1] is "b" and hostCount is 2.
    for (int slot = 0; slot < UI_MAX_HOSTS; ++slot) {
        snprintf(key, sizeof key, "H%02d", slot);
        // Refers to the next free entry. A slot without a name clears it, and the next slot tries
        // the same entry.
        UiHost& h = c.hosts[c.hostCount];
        if (cfgGetString("Hosts", key, "", h.name, sizeof h.name) > 0)
            ++c.hostCount;
        else
            h.name[0] = 0;
    }
    // Per-host keys are read by packed index, not by slot, so in that example "b" takes
    // TelnetPort01.
    for (int i = 0; i < c.hostCount; ++i) {
        UiHost& h = c.hosts[i];
        snprintf(key, sizeof key, "TelnetPort%02d", i);
        h.telnetPort = cfgGetInt("Hosts", key, 23);
        snprintf(key, sizeof key, "SSHPort%02d", i);
        h.sshPort = cfgGetInt("Hosts", key, 22);
        snprintf(key, sizeof key, "SSHFingerprint%02d", i);
        cfgGetString("Hosts", key, "", h.fingerprint, sizeof h.fingerprint);
        snprintf(key, sizeof key, "BackspaceDel%02d", i);
        h.backspaceDel = upperValue("Hosts", key, "") == "ON";
        snprintf(key, sizeof key, "CallbackViaSSH%02d", i);
        h.sshCallbackOff = upperValue("Hosts", key, "") == "OFF";
        h.zendra = uiZendraSetting(i);
    }
    char v[UI_PATH_MAX + 1];
    cfgGetString("Options", "Protocol", "Rlogin", v, sizeof v);
    int defProtocol = uiProtocolByName(v, KVX_DESC_RLOGIN);
    // The rlogin port and protocol are read for all twenty entries, named or not. An entry without
    // "Protocol%02d" takes the "Options" protocol.
    for (int i = 0; i < UI_MAX_HOSTS; ++i) {
        UiHost& h = c.hosts[i];
        snprintf(key, sizeof key, "RloginPort%02d", i);
        h.rloginPort = cfgGetInt("Hosts", key, 513);
        snprintf(key, sizeof key, "Protocol%02d", i);
        cfgGetString("Hosts", key, "", v, sizeof v);
        h.protocol = uiProtocolByName(v, defProtocol);
    }
    cfgGetString("Hosts", "SSHKeyFile", "", c.sshKeyFile, sizeof c.sshKeyFile);
    // Without a configured known-hosts file, the default beside the configuration is used. Once
    // the folders are located, it is created empty with mode 0600 if missing.
    if (cfgGetString("Hosts", "SSHKnownHostsFile", "", c.knownHostsFile, sizeof c.knownHostsFile) == 0) {
        snprintf(c.knownHostsFile, sizeof c.knownHostsFile, "%s", g_knownHosts);
        if (g_located && !fileExists(c.knownHostsFile)) {
            int fd = open(c.knownHostsFile, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0)
                close(fd);
        }
    }
    if (cfgGetString("Hosts", "DefaultUserID", "", c.defaultUserId, sizeof c.defaultUserId) == 0) {
        // The login name the user has here is the likeliest on the host.
        const char* user = std::getenv("USER");
        if (!user || !*user)
            user = std::getenv("LOGNAME");
        // The password database is asked only when neither variable is set.
        const struct passwd* pw = (!user || !*user) ? getpwuid(getuid()) : nullptr;
        if (pw && pw->pw_name)
            user = pw->pw_name;
        // The name is cut at UI_USERID_MAX characters, which fits with the terminator. With no
        // name at all, "newuser" is used.
        size_t n = user ? strnlen(user, UI_USERID_MAX) : 0;
        if (n > 0) {
            std::memcpy(c.defaultUserId, user, n);
            c.defaultUserId[n] = 0;
        } else {
            snprintf(c.defaultUserId, sizeof c.defaultUserId, "%s", "newuser");
        }
    }
    std::string b = upperValue("Hosts", "Beep", "");
    // Any other value, including none, gives Audible.
    c.beep = b == "VISUAL" ? UiBeep::Visual : b == "BOTH" ? UiBeep::Both : b == "NONE" ? UiBeep::None : UiBeep::Audible;
    c.compression = upperValue("Hosts", "Compression", "") == "ON";
    // The choice is handed to the communication layer as well as kept in c.
    comSetCompressionOption(c.compression);
    std::string pm = upperValue("Hosts", "Print Mode", "");
    c.printMode[0] = 0;
    for (const char* m : kPrintModes)
        if (pm == m)
            snprintf(c.printMode, sizeof c.printMode, "%s", m);
    c.aux1PrinterMap = onUnlessOff("Lang", "AUX1 Printer Map");
    c.generateFF = onUnlessOff("Hosts", "Generate FF");
    // Non-numeric text gives 0, the same as an absent key.
    c.printTimeout = (uint32_t)std::strtoul(upperValue("Hosts", "Print Timeout", "0").c_str(), nullptr, 10);
    c.charDelay = (uint32_t)std::strtoul(upperValue("Hosts", "CharDelay", "0").c_str(), nullptr, 10);
    // The protected values are loaded last, so they override MaxSessions and ConfigPassword taken
    // from the configuration file.
    loadProtected();
    logPrintf("#uiLoadHosts: %d hosts, MaxSessions %d\n", c.hostCount, c.maxSessions);
    return c.hostCount;
}

void uiReloadFingerprints()
{
    char key[32];
    for (int i = 0; i < g_cfg.hostCount; ++i) {
        snprintf(key, sizeof key, "SSHFingerprint%02d", i);
        // Only the fingerprints are refreshed; the other host fields keep their values in memory.
        cfgGetString("Hosts", key, "", g_cfg.hosts[i].fingerprint, sizeof g_cfg.hosts[i].fingerprint);
    }
}

const UiHost* uiHostByName(const char* name)
{
    if (!name)
        return nullptr;
    // Only the packed hosts are searched, with a case-sensitive comparison, and the first match
    // wins.
    for (int i = 0; i < g_cfg.hostCount; ++i)
        if (strcmp(g_cfg.hosts[i].name, name) == 0)
            return &g_cfg.hosts[i];
    return nullptr;
}

int uiWriteSetting(const char* section, const char* key, const char* value)
{
    return cfgWriteSetting(section, key, value);
}

int uiSaveConfig()
{
    const UiConfig& c = g_cfg;
    int rc = 0;
    char key[32], value[64];
    // Any failed write makes the whole save return -1, but later writes still go ahead.
    auto put = [&rc](const char* section, const char* k, const char* v) {
        if (uiWriteSetting(section, k, v) < 0)
            rc = -1;
    };
    // A host's number changes when the list is sorted or a host before it
    // goes, so everything kept by number is written with it: the ports
    // (removed at their defaults) and the Backspace setting follow their
    // host, and nothing stays behind for a host that later takes the number.
    struct PortKey {
        const char* format;
        // A pointer to member, so one loop handles all three port fields.
        int32_t UiHost::*port;
        int32_t def;
    };
    constexpr PortKey kPorts[] = {
        {"TelnetPort%02d", &UiHost::telnetPort, 23},
        {"RloginPort%02d", &UiHost::rloginPort, 513},
        {"SSHPort%02d", &UiHost::sshPort, 22},
    };
    // The list and its settings go in with one write of the file: whole, or
    // not at all (reported once).
    cfgBatchBegin();
    // All twenty slots are written. Entries at and above hostCount get null, which removes their
    // keys, so a shortened list leaves nothing behind.
    for (int i = 0; i < UI_MAX_HOSTS; ++i) {
        bool in = i < c.hostCount;
        const UiHost& h = c.hosts[i];
        snprintf(key, sizeof key, "H%02d", i);
        put("Hosts", key, in ? h.name : nullptr);
        snprintf(key, sizeof key, "SSHFingerprint%02d", i);
        // An empty fingerprint removes the key rather than storing an empty value.
        put("Hosts", key, in && h.fingerprint[0] ? h.fingerprint : nullptr);
        snprintf(key, sizeof key, "Protocol%02d", i);
        put("Hosts", key, in ? uiProtocolName(h.protocol) : nullptr);
        for (const PortKey& p : kPorts) {
            snprintf(key, sizeof key, p.format, i);
            snprintf(value, sizeof value, "%d", (int)(h.*p.port));
            // For example, a Telnet port of 23 removes TelnetPort%02d, while 2323 writes "2323".
            put("Hosts", key, in && h.*p.port != p.def ? value : nullptr);
        }
        snprintf(key, sizeof key, "BackspaceDel%02d", i);
        put("Hosts", key, in && h.backspaceDel ? "ON" : nullptr);
        snprintf(key, sizeof key, "CallbackViaSSH%02d", i);
        put("Hosts", key, in && h.sshCallbackOff ? "OFF" : nullptr);
        snprintf(key, sizeof key, "ZendraHost%02d", i);
        // UNSET removes the key so the question is asked again; ON and OFF are written as words.
        put("Hosts", key, !in || h.zendra == UI_ZENDRA_UNSET ? nullptr : h.zendra == UI_ZENDRA_ON ? "ON" : "OFF");
    }
    put("Hosts", "DefaultUserID", c.defaultUserId[0] ? c.defaultUserId : nullptr);
    // Written even for the default, Audible.
    put("Hosts", "Beep", kBeeps[(int)c.beep].word);
    put("Hosts", "Compression", c.compression ? "ON" : nullptr);
    put("Hosts", "Print Mode", c.printMode[0] ? c.printMode : nullptr);
    // These two read as on when absent, so only OFF is stored, and on removes the key.
    put("Lang", "AUX1 Printer Map", c.aux1PrinterMap ? nullptr : "OFF");
    put("Hosts", "Generate FF", c.generateFF ? nullptr : "OFF");
    snprintf(value, sizeof value, "%u", c.printTimeout);
    put("Hosts", "Print Timeout", c.printTimeout ? value : nullptr);
    snprintf(value, sizeof value, "%u", c.charDelay);
    put("Hosts", "CharDelay", c.charDelay ? value : nullptr);
    // Ends the batch; its result covers the single file write, on top of the per-key failures
    // gathered in rc.
    if (cfgBatchEndReported("Hosts") < 0)
        rc = -1;
    snprintf(value, sizeof value, "%d", c.maxSessions);
    // The protected values are written outside the batch, into the user's protected file. Only
    // when that write fails do they go into the configuration file.
    if (protSet(g_userProt, "MaxSessions", value) != 0)
        put("Hosts", "MaxSessions", value);
    if (protSet(g_userProt, "ConfigPassword", c.configPassword) != 0)
        put("Options", "ConfigPassword", c.configPassword);
    return rc;
}

int uiGetMainWinState(PRect* out)
{
    char v[64];
    *out = PRect{0, 0, 0, 0};
    // An absent key leaves out zeroed and returns 0.
    if (cfgGetString("Fonts", "DefMainWinState", "", v, sizeof v) == 0)
        return 0;
    int l, t, r, b;
    // A missing, unparsable or negative part rejects all four values.
    if (sscanf(v, "%d,%d,%d,%d", &l, &t, &r, &b) != 4 || l < 0 || t < 0 || r < 0 || b < 0)
        return 0;
    *out = PRect{l, t, r, b};
    return 1;
}

bool uiMaximizeChildren() { return upperValue("Fonts", "MaximizeChildren", "NO") == "YES"; }

int uiSaveDesktop(PWnd frame)
{
    int rc = 0;
    char v[96], key[32];
    // All desktop keys go into one batch write.
    cfgBatchBegin();
    PRect r = platWindowRect(frame);
    snprintf(v, sizeof v, "%d,%d,%d,%d", r.left, r.top, r.right, r.bottom);
    if (uiWriteSetting("Fonts", "DefMainWinState", v) < 0)
        rc = -1;
    bool anyMax = false;
    // A single maximised session window is enough to store YES.
    for (int slot = 0; slot < CU_MAX_SCREENS; ++slot) {
        CuScreen* s = cuScreenAt(slot);
        if (s && s->wnd && platIsMaximized(s->wnd))
            anyMax = true;
    }
    if (uiWriteSetting("Fonts", "MaximizeChildren", anyMax ? "YES" : "NO") < 0)
        rc = -1;
    for (int slot = 0; slot < CU_MAX_SCREENS; ++slot) {
        CuScreen* s = cuScreenAt(slot);
        // Minimised and closed windows are skipped, and their earlier DefWin key is left as it
        // was.
        if (!s || !s->wnd || platIsMinimized(s->wnd))
            continue;
        PRect w = platWindowRect(s->wnd);
        // Keys count from 01, so slot 0 writes DefWin01State.
        snprintf(key, sizeof key, "DefWin%02dState", slot + 1);
        // Eight numbers: the rectangle, the locked font size, rows, columns, and 1 when maximised.
        snprintf(v, sizeof v, "%d,%d,%d,%d,%d,%d,%d,%d", w.left, w.top, w.right, w.bottom, s->lockedFontSize, s->Rows, s->Cols,
                 platIsMaximized(s->wnd) ? 1 : 0);
        if (uiWriteSetting("Fonts", key, v) < 0)
            rc = -1;
    }
    // A failed batch returns -1 before the status message, so the message appears only after a
    // successful write.
    if (cfgBatchEndReported("Fonts") < 0)
        return -1;
    uiStatusSetField(UI_STATUS_MSGFIELD, strGet(12021));
    return rc;
}

bool uiAutoExit()
{
    // Read once; later edits to the file are not seen until uiSetAutoExit or uiConfigReset.
    if (g_autoExit < 0)
        g_autoExit = upperValue("Options", "AutoExit", "") == "ON" ? 1 : 0;
    return g_autoExit == 1;
}

void uiSetAutoExit(bool on)
{
    // The cache and the options are both updated, so uiAutoExit and uiOptions agree at once. The
    // write's result is not checked.
    g_autoExit = on ? 1 : 0;
    g_opt.autoExit = on;
    uiWriteSetting("Options", "AutoExit", on ? "ON" : "OFF");
}

void uiConfigReset()
{
    // Only the loaded values are dropped; the located paths and g_located are kept.
    g_opt = UiOptions{};
    g_cfg = UiConfig{};
    g_autoExit = -1;
    uiResetPrintTranslation();
}
