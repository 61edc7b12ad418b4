/*
 * Checks an SSH session's host key against an OpenSSH-format known-hosts file through libssh2, and
 * handles a key that is not listed. A key can be accepted without asking when it matches a
 * configured SHA-1 fingerprint; otherwise the user is asked. sshCheckHostKey drives everything: it
 * builds the lookup name with sshKnownHostName, finds and reads the file named by
 * sshKnownHostsFile, and checks the key. On no match it formats SHA-1 and SHA-256 fingerprints for
 * a three-button dialog. Saving adds the entry, rewrites the file and clears the host's configured
 * fingerprint. Once created, the known-hosts collection is freed on every return path.
 */
#include "net/knownhosts.h"

#include "common/log.h"
#include "plat/plat.h"
#include "common/profile.h"

#include <array>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

// Every type libssh2 can negotiate is written with its own name, so that
// the file stays readable by libssh2 and OpenSSH alike.
constexpr std::array<SshKeyType, 6> sshKeyTypes{{
    {LIBSSH2_HOSTKEY_TYPE_RSA, LIBSSH2_KNOWNHOST_KEY_SSHRSA, "ssh-rsa", "RSA"},
    {LIBSSH2_HOSTKEY_TYPE_DSS, LIBSSH2_KNOWNHOST_KEY_SSHDSS, "ssh-dss", "DSA"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_256, LIBSSH2_KNOWNHOST_KEY_ECDSA_256, "ecdsa-sha2-nistp256", "ECDSA"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_384, LIBSSH2_KNOWNHOST_KEY_ECDSA_384, "ecdsa-sha2-nistp384", "ECDSA"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_521, LIBSSH2_KNOWNHOST_KEY_ECDSA_521, "ecdsa-sha2-nistp521", "ECDSA"},
    {LIBSSH2_HOSTKEY_TYPE_ED25519, LIBSSH2_KNOWNHOST_KEY_ED25519, "ssh-ed25519", "ED25519"},
}};

// File name used in the configuration file's directory when the "SSHKnownHostsFile" setting is
// empty.
constexpr const char* KH_DEFAULT_NAME = "korvex_knownhosts";
constexpr int KH_SSH_PORT = 22;
// Plain, unhashed host names with raw key bytes; the same mask is used for the check and for the
// add, so new entries are found by later checks.
constexpr int KH_TYPEMASK = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW;

// Returns 0..15 for a hex digit in either case and -1 for anything else, e.g. 'B' gives 11; the
// unsigned char cast keeps tolower defined for negative chars.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    c = (char)std::tolower((unsigned char)c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The library's last error message, at most 255 characters.
void lastLibError(LIBSSH2_SESSION* session, char (&out)[SSH_LIBERROR_MAX + 1])
{
    char* msg = nullptr;
    int len = 0;
    // The message stays owned by the session because the last argument asks for no copy; a null
    // pointer becomes an empty text below.
    libssh2_session_last_error(session, &msg, &len, 0);
    std::snprintf(out, sizeof out, "%s", msg ? msg : "");
}

// Formats into a fixed text, cut at its end.
__attribute__((format(printf, 3, 4))) void khFormat(char* out, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(out, size, format, args);
    va_end(args);
}

// Shows a one-button message box titled "SSH" with the given icon flags.
void khBox(const char* text, uint32_t icon)
{
    // No owner: the login blocks the whole program anyway.
    platMessageBox(0, text, "SSH", PMB_OK | icon);
}

} // namespace

// Linear search of the six known types; any other type gives nullptr.
const SshKeyType* sshKeyType(int hostKeyType)
{
    for (const auto& t : sshKeyTypes)
        if (t.hostKeyType == hostKeyType) return &t;
    return nullptr;
}

// Each byte becomes two lower-case hex digits with ':' between bytes, e.g. 0xA5 gives "a5". Twenty
// bytes fill 40 digits, 19 colons and the NUL, which is exactly SSH_FINGERPRINT_TEXT.
void sshFingerprintText(const uint8_t (&hash)[SSH_FINGERPRINT_LEN], char (&out)[SSH_FINGERPRINT_TEXT])
{
    static constexpr char digits[] = "0123456789abcdef";
    int at = 0;
    for (int i = 0; i < SSH_FINGERPRINT_LEN; ++i) {
        if (i) out[at++] = ':';
        out[at++] = digits[hash[i] >> 4];
        out[at++] = digits[hash[i] & 0xF];
    }
    out[at] = 0;
}

void sshFingerprintSha256(const uint8_t (&hash)[SSH_SHA256_LEN], char (&out)[SSH_SHA256_TEXT])
{
    static constexpr char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int at = 0;
    for (char c : {'S', 'H', 'A', '2', '5', '6', ':'})
        out[at++] = c;
    // Each group of up to three bytes yields n+1 base64 characters. Thirty-two bytes are ten full
    // groups of four plus one group of two giving three, 43 in all, with no '=' padding.
    for (int i = 0; i < SSH_SHA256_LEN; i += 3) {
        int n = std::min(3, SSH_SHA256_LEN - i);
        // Missing bytes of the last group are taken as zero.
        uint32_t v = (uint32_t)hash[i] << 16 | (n > 1 ? (uint32_t)hash[i + 1] << 8 : 0) | (n > 2 ? hash[i + 2] : 0);
        for (int k = 0; k <= n; ++k)
            out[at++] = b64[(v >> (18 - 6 * k)) & 0x3F];
    }
    out[at] = 0;
}

// Pair i starts at offset 3*i: one character of any kind is skipped between pairs, and hex digits
// may be in either case. Characters past the twentieth pair are ignored.
bool sshFingerprintMatches(const char* expected, const uint8_t (&hash)[SSH_FINGERPRINT_LEN])
{
    // A null or empty expectation never matches, so the caller falls back to asking the user.
    if (!expected || !expected[0]) return false;
    size_t len = strnlen(expected, SSH_EXPECTED_MAX);
    size_t at = 0;
    for (int i = 0; i < SSH_FINGERPRINT_LEN; ++i) {
        if (i) ++at;    // the separator, whatever it is
        // A string too short for the next pair fails instead of reading past its end.
        if (at + 2 > len) return false;
        int hi = hexDigit(expected[at]), lo = hexDigit(expected[at + 1]);
        if (hi < 0 || lo < 0 || (uint8_t)(hi * 16 + lo) != hash[i]) return false;
        at += 2;
    }
    return true;
}

// The setting wins. Otherwise the default name goes after the last '/' of the configuration path,
// e.g. "/home/u/k.ini" gives "/home/u/korvex_knownhosts". A path without '/' gives the bare name.
int sshKnownHostsFile(char* out, int size)
{
    if (!out || size <= 0) return 0;
    int len = cfgGetString("Hosts", "SSHKnownHostsFile", "", out, size);
    if (len > 0) return len;
    const char* cfg = cfgFile();
    if (!cfg || !cfg[0]) return 0;
    const char* slash = std::strrchr(cfg, '/');
    int dirLen = slash ? (int)(slash - cfg) + 1 : 0;
    int n = std::snprintf(out, (size_t)size, "%.*s%s", dirLen, cfg, KH_DEFAULT_NAME);
    // A truncated path is returned as empty with length 0, which the caller reports as no file.
    if (n < 0 || n >= size) {
        out[0] = 0;
        return 0;
    }
    // Append mode creates a missing file without truncating an existing one, so the first read
    // succeeds on an empty file.
    if (std::FILE* f = std::fopen(out, "a")) std::fclose(f);
    return n;
}

// Port 22 or port <= 0 gives the bare host; ("h", 2222) gives "[h]:2222". Returns -1 when the name
// does not fit.
int sshKnownHostName(const char* host, int port, char* out, int size)
{
    int n = port > 0 && port != KH_SSH_PORT ? std::snprintf(out, (size_t)size, "[%s]:%d", host, port)
                                            : std::snprintf(out, (size_t)size, "%s", host);
    return n < 0 || n >= size ? -1 : n;
}

int sshCheckHostKey(LIBSSH2_SESSION* session, const char* hostName, int port, const char* userId, const char* expected,
                    int hostIndex, char* description, int descriptionSize)
{
    // Looked up, asked about and added under the name OpenSSH would use, so
    // a key of one port is never taken for another port's.
    char host[SSH_HOSTNAME_MAX + 8];
    // An over-long host name is refused at once, with no message box.
    if (sshKnownHostName(hostName, port, host, (int)sizeof host) < 0) return -6;
    char file[SSH_PATH_MAX + 1];
    char libError[SSH_LIBERROR_MAX + 1];
    char text[SSH_MESSAGE_MAX];
    if (description && descriptionSize > 0) description[0] = 0;

    int fileLen = sshKnownHostsFile(file, (int)sizeof file);
    LIBSSH2_KNOWNHOSTS* hosts = libssh2_knownhost_init(session);
    // A failed init with a known file name reports a read failure, quoting the library's last
    // error.
    if (!hosts || fileLen == 0 || libssh2_knownhost_readfile(hosts, file, LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0) {
        if (fileLen > 0) {
            lastLibError(session, libError);
            char head[SSH_MESSAGE_MAX];
            khFormat(head, sizeof head, "The known host file %s cannot be read", file);
            khFormat(text, sizeof text, "%s\n%s", head, libError);
        } else {
            khFormat(text, sizeof text, "SSHKnownHostsFile= parameter not defined");
        }
        khBox(text, PMB_ICONWARNING);
        if (hosts) libssh2_knownhost_free(hosts);
        return -6;
    }

    size_t keyLen = 0;
    int keyType = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
    const char* key = libssh2_session_hostkey(session, &keyLen, &keyType);
    // A session without a key counts as a failed check, which leads to the "Something prevented"
    // reason.
    int check = key ? libssh2_knownhost_check(hosts, host, key, keyLen, KH_TYPEMASK, nullptr)
                    : LIBSSH2_KNOWNHOST_CHECK_FAILURE;
    logPrintf("#sshCheckHostKey: host[%s] key type[%d] check[%d]\n", host, keyType, check);
    if (check == LIBSSH2_KNOWNHOST_CHECK_MATCH) {
        libssh2_knownhost_free(hosts);
        return 0;
    }

    uint8_t hash[SSH_FINGERPRINT_LEN] = {};
    if (const char* h = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA1)) std::memcpy(hash, h, sizeof hash);
    char fingerprint[SSH_FINGERPRINT_TEXT];
    sshFingerprintText(hash, fingerprint);

    const SshKeyType* type = sshKeyType(keyType);
    const char* label = type ? type->label : "RSA";
    char line1[SSH_MESSAGE_MAX], reason[SSH_MESSAGE_MAX], keyLine[SSH_MESSAGE_MAX];
    khFormat(line1, sizeof line1, "The authenticity of host '%s' can't be established.", host);
    if (check == LIBSSH2_KNOWNHOST_CHECK_MISMATCH)
        khFormat(reason, sizeof reason, "The host was found but the fingerprint does not match in file %s", file);
    else if (check == LIBSSH2_KNOWNHOST_CHECK_NOTFOUND)
        khFormat(reason, sizeof reason, "The host was not found in file %s", file);
    else
        khFormat(reason, sizeof reason, "Something prevented the SSH known host check to be made in file %s", file);
    // The form OpenSSH and ssh-keygen -lf show, which users compare with.
    uint8_t sha256[SSH_SHA256_LEN] = {};
    char openssh[SSH_SHA256_TEXT];
    const char* h256 = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
    if (h256) std::memcpy(sha256, h256, sizeof sha256);
    sshFingerprintSha256(sha256, openssh);
    if (h256)
        khFormat(keyLine, sizeof keyLine, "%s key fingerprint is %s.", label, openssh);
    else
        khFormat(keyLine, sizeof keyLine, "%s key fingerprint is %s.", label, fingerprint);

    // When the configured fingerprint matches, the dialog is skipped and the key is saved as if
    // "Accept and save" had been chosen.
    int32_t answer = SSH_HOSTKEY_SAVE;
    if (!sshFingerprintMatches(expected, hash)) {
        PDlgControl controls[] = {
            {0, PCtlKind::Label, line1, nullptr, 0, nullptr, 0, 0},
            {0, PCtlKind::Label, reason, nullptr, 0, nullptr, 0, 0},
            {0, PCtlKind::Label, keyLine, nullptr, 0, nullptr, 0, 0},
            {SSH_HOSTKEY_ONCE, PCtlKind::Button, "Accept once", nullptr, 0, nullptr, 0, 0},
            {SSH_HOSTKEY_SAVE, PCtlKind::Button, "Accept and save", nullptr, 0, nullptr, 0, 0},
            {PID_CANCEL, PCtlKind::Button, "Cancel", nullptr, 0, nullptr, 0, 0, PDC_FOCUS},
        };
        const char* title = check == LIBSSH2_KNOWNHOST_CHECK_MISMATCH ? "SSH host key changed" : "Unknown SSH host";
        PDlgForm dialog{SSH_HOSTKEY_DIALOG_ID, title, controls, (int32_t)(sizeof controls / sizeof controls[0])};
        answer = platDialog(0, &dialog);
    }
    // Cancel, and any other dialog result, refuses the key; the description gets the first
    // question line.
    if (answer != SSH_HOSTKEY_ONCE && answer != SSH_HOSTKEY_SAVE) {
        libssh2_knownhost_free(hosts);
        if (description && descriptionSize > 0) khFormat(description, (size_t)descriptionSize, "%s", line1);
        return -6;
    }
    // Accepting once leaves the file untouched, so the same question comes back on the next
    // connection.
    if (answer == SSH_HOSTKEY_ONCE) {
        logPrintf("#sshCheckHostKey: key of [%s] accepted for this connection\n", host);
        libssh2_knownhost_free(hosts);
        return 0;
    }

    char comment[SSH_MESSAGE_MAX];
    char stamp[32] = "";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // The stamp stays empty when the local time cannot be had.
    if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    khFormat(comment, sizeof comment, "Added by KORVEX user %s %s", userId ? userId : "", stamp);
    // An unknown type adds only the plain/raw bits, after a warning box.
    int typeMask = 0;
    if (type)
        typeMask = type->knownHostType;
    else
        khBox("Unknown host key type", 0);
    int rc = libssh2_knownhost_addc(hosts, host, nullptr, key, keyLen, comment, std::strlen(comment),
                                    KH_TYPEMASK | typeMask, nullptr);
    // The write runs only when the add succeeded; it rewrites the file with the entries read plus
    // the new one.
    if (rc == 0) rc = libssh2_knownhost_writefile(hosts, file, LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    if (rc < 0) {
        lastLibError(session, libError);
        char head[SSH_MESSAGE_MAX];
        khFormat(head, sizeof head, "The known host file %s cannot be saved", file);
        khFormat(text, sizeof text, "%s\n%s", head, libError);
        khBox(text, PMB_ICONWARNING);
        libssh2_knownhost_free(hosts);
        if (description && descriptionSize > 0) khFormat(description, (size_t)descriptionSize, "%s", line1);
        return -6;
    }
    // Said in the log, not in a second box: the user chose to save it.
    logPrintf("#sshCheckHostKey: Permanently added '%s' (%s) to list of known hosts\n", host, label);
    // The configured fingerprint is emptied once the key is in the file, e.g. index 3 clears
    // "SSHFingerprint03".
    if (hostIndex >= 0) {
        char keyName[32];
        khFormat(keyName, sizeof keyName, "SSHFingerprint%02d", hostIndex);
        cfgSetString("Hosts", keyName, "");
    }
    libssh2_knownhost_free(hosts);
    return 0;
}
