// Served automation: requests in, answers out, inside the message loop.
#include "auto/serve.h"

#include "auto/drive.h"
#include "auto/srvjson.h"
#include "common/codes.h"
#include "common/keyesc.h"
#include "common/log.h"
#include "core/cuscr.h"
#include "mcs/mcsfields.h"
#include "mcs/mcskbd.h"
#include "mcs/msr.h"
#include "net/korvex.h"
#include "net/login.h"
#include "net/ssh.h"
#include "plat/plat.h"
#include "session/child.h"
#include "term/chsess.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <clocale>
#include <locale.h>
#include <regex.h>
#include <csignal>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uintptr_t kTickTimer = 1;
constexpr size_t kReadChunk = 64 * 1024;

// A request that waits for its condition.
struct Pending {
    // The kind says which condition stepPending checks on each pass; None means no request waits
    // and the next line may be served.
    enum Kind { None, Open, Keys, Wait, Close } kind = None;
    // The request's id is kept so the late answer carries the same id the client sent.
    SrvJson id;
    int slot = -1;
    // Tick count when the request began; stepPending compares the elapsed ticks with timeoutMs.
    uint32_t start = 0;
    uint32_t timeoutMs = 0;
    std::vector<int32_t> keys;      // Keys
    // Index of the next key in keys still to be fed, so feeding can go on across several passes.
    size_t next = 0;
    bool typing = false;            // the keys are going in
    enum Until { Text, Regex, Input, Mode, Closed } until = Text;   // Wait
    std::string text;               // Text: bytes; Mode: the mode
    // Compiled pattern for a Regex wait; reSet records that it was compiled and must be freed by
    // clear().
    regex_t re{};
    bool reSet = false;

    void clear()
    {
        // Frees the compiled pattern before the whole struct is reset, so a Pending that held a
        // regex never leaks it.
        if (reSet)
            regfree(&re);
        *this = Pending{};
    }
};

// Served holds the whole served state in one global; startWindow and srvEnd reset it to defaults.
struct Served {
    SrvShell shell{};
    PWnd wnd = 0;
    int in = -1, out = -1;          // the same socket for a client
    // Saved descriptor flags, restored by srvEnd after srvStart made both descriptors
    // non-blocking.
    int inFlags = -1, outFlags = -1;    // standard input and output as they were
    // The listening socket in socket mode; -1 when serving standard input and output.
    int listen = -1;
    std::string path;
    bool socketMode = false;
    // Bytes of the current request line not yet ended by a newline.
    std::string inBuf;
    bool skipping = false;          // the rest of a line that was too long
    // Complete lines waiting; readInput stops reading when SRV_AHEAD_MAX of them are queued.
    std::deque<std::string> ahead;  // lines read, not yet served
    std::string outBuf;
    // Bytes of outBuf already written; the rest is still to go.
    size_t outOff = 0;
    bool inEnded = false;
    bool readerGone = false;        // the answers' reader closed its end
    bool quitAsked = false;
    bool quitDone = false;
    bool busy = false;              // serving: a nested pump must not serve again
    // Period of the tick timer now set, so serve calls platSetTimer only when the period changes.
    uint32_t tickMs = 0;            // the timer's period now
    Pending pending;
    std::array<bool, CH_MAX_SESSIONS> known{};      // open when last looked
    // Set by cmdClose so watchSessions does not also send a "closed" event for a close the client
    // asked for.
    std::array<bool, CH_MAX_SESSIONS> closing{};    // closed by a request
    // Protocol name given at open; protocolOf falls back to the host connection when it is empty.
    std::array<std::string, CH_MAX_SESSIONS> protocol{};
    // The open's credentials: an SSH login goes on after the open has
    // returned (it waits for its server on the session's fiber), so they
    // stay until the open is answered.
    bool openHasPassword = false;
    std::string openPassword;
    std::string openIdentity;
    std::string lastBox;                            // the text of the last message box
};
// The single served state for the program: one client at a time.
Served g;

// ---- output ----

void flushOut()
{
    // Writes until the queue is empty, the descriptor would block or the write fails.
    while (g.out >= 0 && g.outOff < g.outBuf.size()) {
        // In socket mode MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; for standard
        // output SIGPIPE is ignored in srvStart instead.
        ssize_t n = g.socketMode ? send(g.out, g.outBuf.data() + g.outOff, g.outBuf.size() - g.outOff, MSG_NOSIGNAL)
                                 : write(g.out, g.outBuf.data() + g.outOff, g.outBuf.size() - g.outOff);
        // Example: 200 KB queued and 110 KB written gives outOff above 64 KB and more than half,
        // so the written part is erased.
        if (n > 0) {
            g.outOff += (size_t)n;
            // What went out is dropped now and then, so a reader that keeps
            // up slowly never leaves the queue growing.
            if (g.outOff > 64 * 1024 && g.outOff * 2 > g.outBuf.size()) {
                g.outBuf.erase(0, g.outOff);
                g.outOff = 0;
            }
            continue;
        }
        // An interrupted write is retried at once.
        if (n < 0 && errno == EINTR)
            continue;
        // A full pipe or socket leaves the rest queued for a later write-ready event.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            platSocketWouldBlock(g.out);
            return;
        }
        // The reader is gone: nothing more can be answered.
        g.outBuf.clear();
        // A zero-byte write or any other error lands here and is treated as the reader having
        // gone.
        g.outOff = 0;
        g.readerGone = true;
        return;
    }
    // Everything went out, so the buffer starts empty again.
    g.outBuf.clear();
    g.outOff = 0;
}

// Appends one answer line with its newline; with no client attached the line is dropped.
void emit(const std::string& line)
{
    if (g.out < 0)
        return;
    g.outBuf += line;
    g.outBuf += '\n';
    flushOut();
}

// Starts an answer object without its closing brace; callers append their fields and the "}".
std::string head(const SrvJson& id, bool ok)
{
    std::string s = "{\"id\":";
    srvJsonWrite(s, id);
    s += ok ? ",\"ok\":true" : ",\"ok\":false";
    return s;
}

// results must begin with a comma, for example ",\"session\":2", since it follows the ok field
// directly.
void answerOk(const SrvJson& id, const std::string& results = "")
{
    emit(head(id, true) + results + "}");
}

void answerError(const SrvJson& id, int code, const std::string& text)
{
    std::string s = head(id, false) + ",\"error\":";
    srvJsonString(s, text);
    s += ",\"code\":" + std::to_string(code) + "}";
    emit(s);
}

// ---- sessions ----

int slotOfWindow(PWnd w)
{
    // Finds the slot whose screen belongs to the window, or -1 when none does.
    for (int i = 0; i < CH_MAX_SESSIONS; ++i)
        if (CuScreen* s = cuScreenAt(i); s && s->wnd == w)
            return i;
    return -1;
}

// A message box: the client hears of it (the box is answered by the
// platform's policy, or by the user at a windowed program).
void onBox(PWnd owner, const char* text, const char* caption)
{
    // A box with no session window as owner is reported for the current slot, and as null when
    // there is none.
    int slot = slotOfWindow(owner);
    if (slot < 0)
        slot = chCurSlot;
    std::string s = "{\"event\":\"message\",\"session\":";
    s += slot >= 0 ? std::to_string(slot + 1) : "null";
    s += ",\"caption\":";
    srvJsonCp1252(s, caption, std::strlen(caption));
    s += ",\"text\":";
    srvJsonCp1252(s, text, std::strlen(text));
    emit(s + "}");
    // The box text is also kept in UTF-8 so a failing open can give it as its error text.
    char utf8[1024];
    g.lastBox.assign(utf8, cp1252ToUtf8(text, std::strlen(text), utf8, sizeof utf8));
}

// Closes a session's window; nothing happens when the slot has no screen.
void closeWindowOf(int slot)
{
    CuScreen* s = cuScreenAt(slot);
    if (!s)
        return;
    PWnd w = s->wnd;
    // The end-of-session query may already remove the window, so it is destroyed only when it
    // still exists.
    platSend(w, PM_QUERYENDSESSION, 0, 0);
    if (platIsWindow(w))
        platDestroyWindow(w);
}

// Notices sessions that opened and hosts that ended theirs: the client is
// told. Without a user the window closes (its number is free again); a
// user at a windowed program sees its last screen, as always, until a key
// closes it.
void watchSessions()
{
    // Compares each slot's open state with the state seen last time; only an open-to-closed change
    // acts.
    for (int i = 0; i < CH_MAX_SESSIONS; ++i) {
        const bool open = driveOpen(i);
        if (g.known[(size_t)i] && !open) {
            // A slot whose open is still pending gets its failure in the open's answer, not as an
            // event.
            const bool opening = g.pending.kind == Pending::Open && g.pending.slot == i;
            if (!g.closing[(size_t)i] && !opening)
                emit("{\"event\":\"closed\",\"session\":" + std::to_string(i + 1) + "}");
            // The close flag and protocol are per connection, so both are reset once the session
            // is gone.
            g.closing[(size_t)i] = false;
            g.protocol[(size_t)i].clear();
            if (cuScreenAt(i) && !platUserPresent())
                closeWindowOf(i);
        }
        // The state seen now becomes the base for the next comparison.
        g.known[(size_t)i] = open;
    }
}

// Maps a connection kind to the name used in answers; null for any other kind.
const char* protocolName(int kind)
{
    switch (kind) {
    case KVX_DESC_TELNET: return "telnet";
    case KVX_DESC_RLOGIN: return "rlogin";
    case KVX_DESC_SSH: return "ssh";
    default: return nullptr;
    }
}

// Protocol given at open first; otherwise an SSH connection gives "ssh", an rlogin socket
// "rlogin", and anything else "telnet".
std::string protocolOf(int slot)
{
    if (!g.protocol[(size_t)slot].empty())
        return g.protocol[(size_t)slot];
    ChSession* cs = sessAt(slot);
    if (cs && korvexIsSsh(cs->hostIO))
        return "ssh";
    return cs && cs->hostIO && loginIsRloginSocket(cs->hostIO->sock) ? "rlogin" : "telnet";
}

// ---- arguments ----

// Screens hold Windows-1252 bytes: patterns are compiled and run byte by
// byte, whatever locale the program runs in (Qt sets the user's, where a
// UTF-8 "." would not match a byte above 0x7F).
class ByteLocale {
public:
    ByteLocale()
    {
        // The "C" locale is made once and kept for the life of the program.
        static locale_t bytes = newlocale(LC_ALL_MASK, "C", (locale_t)0);
        // uselocale switches only this thread and returns the locale it had, which the destructor
        // puts back.
        old_ = bytes ? uselocale(bytes) : (locale_t)0;
    }
    ~ByteLocale()
    {
        if (old_)
            uselocale(old_);
    }
    ByteLocale(const ByteLocale&) = delete;
    ByteLocale& operator=(const ByteLocale&) = delete;

private:
    // Locale in force before; null when the byte locale could not be made and nothing was
    // switched.
    locale_t old_;
};


struct BadRequest {
    std::string why;
};

// The session argument as a slot; -1 with the answer given when it names
// no open session.
int sessionArg(const SrvJson& req, const SrvJson& id)
{
    const SrvJson* v = req.get("session");
    // The number must be whole: 2 is accepted, 2.5 is refused as a bad request.
    if (!v || v->type != SrvJson::Number || v->number != std::floor(v->number)) {
        answerError(id, SRV_BADREQ, "session: a number expected");
        return -1;
    }
    const double n = v->number;
    // Sessions are numbered from 1 for the client; number 3 is slot 2 and must be open.
    if (n < 1 || n > CH_MAX_SESSIONS || !driveOpen((int)n - 1)) {
        answerError(id, SRV_NOSESSION, "No such session");
        return -1;
    }
    return (int)n - 1;
}

// A text argument; false (and the answer) when it is there but no text.
bool textArg(const SrvJson& req, const SrvJson& id, const char* key, std::string* out, bool* given = nullptr)
{
    // An absent key is not an error: *out keeps its value, so a caller's default such as
    // "Transmit" stays.
    const SrvJson* v = req.get(key);
    if (given)
        *given = v != nullptr;
    if (!v)
        return true;
    if (v->type != SrvJson::String) {
        answerError(id, SRV_BADREQ, std::string(key) + ": a text expected");
        return false;
    }
    *out = v->text;
    return true;
}

// The timeout argument in milliseconds; 0 (and the answer) when it is bad.
uint32_t timeoutArg(const SrvJson& req, const SrvJson& id)
{
    const SrvJson* v = req.get("timeout");
    // No timeout given means the default number of seconds.
    if (!v)
        return SRV_TIMEOUT_DEFAULT * 1000u;
    // The negated comparison refuses negative numbers and any value that does not compare at all.
    if (v->type != SrvJson::Number || !(v->number >= 0) || v->number > SRV_TIMEOUT_MAX) {
        answerError(id, SRV_BADREQ, "timeout: seconds from 0 to 86400 expected");
        return 0;
    }
    // One millisecond is added so a valid timeout is never 0, which callers read as failure; 2.5
    // seconds gives 2501.
    return (uint32_t)(v->number * 1000) + 1;   // 0 seconds: look once
}

// Key escapes of a UTF-8 text as key codes; false when a character has no
// byte in the display character set.
bool keyCodes(const std::string& utf8, std::vector<int32_t>* keys)
{
    std::string bytes;
    // The text must convert to the display character set before its escapes are decoded.
    if (!srvUtf8ToCp1252(utf8, bytes))
        return false;
    // A first pass with no output counts the key codes; the second fills a vector of that size.
    const int n = keyEscDecode(bytes.data(), (int)bytes.size(), nullptr, 0);
    keys->assign((size_t)n, 0);
    keyEscDecode(bytes.data(), (int)bytes.size(), keys->data(), n);
    // The shell may map each decoded key to its own code; without a mapping the code stays.
    for (int32_t& k : *keys)
        k = g.shell.keyOf ? g.shell.keyOf(k) : k;
    return true;
}

// ---- commands ----

std::string screenResult(int slot)
{
    // The caller has checked the slot is open, so the screen is present here.
    CuScreen* s = cuScreenAt(slot);
    std::string r = ",\"rows\":[";
    for (int row = 0; row < s->Rows; ++row) {
        if (row)
            r += ',';
        const std::string line = driveRow(slot, row);
        srvJsonCp1252(r, line.data(), line.size());
    }
    // Cursor row and column are sent counting from 1.
    r += "],\"cursor\":[" + std::to_string(s->curRow + 1) + "," + std::to_string(s->curCol + 1) + "],\"mode\":\"";
    r += driveMode(slot);
    r += "\",\"message\":";
    const std::string message = driveMessage(slot);
    srvJsonCp1252(r, message.data(), message.size());
    return r;
}

std::string fieldsResult(int slot)
{
    std::string r = ",\"fields\":[";
    ChSession* cs = sessAt(slot);
    // Character-mode sessions, and sessions with no terminal, give an empty field list.
    if (cs && cs->term && !(cs->flags & CHF_CHARMODE)) {
        sessSelect(slot);
        bool first = true;
        for (const McsFieldView& f : mcsFieldsList(*cs->term)) {
            char head[200];
            std::snprintf(head, sizeof head,
                          "%s{\"index\":%d,\"row\":%d,\"column\":%d,\"length\":%d,\"protected\":%s,\"kind\":\"%s\",\"value\":",
                          first ? "" : ",", f.index, f.row, f.column, f.length, f.isProtected ? "true" : "false", f.kind);
            r += head;
            srvJsonCp1252(r, f.value.data(), f.value.size());
            r += '}';
            first = false;
        }
    }
    return r + "]";
}

std::string sessionsResult()
{
    std::string r = ",\"sessions\":[";
    bool first = true;
    for (int i = 0; i < CH_MAX_SESSIONS; ++i) {
        if (!driveOpen(i))
            continue;
        CuScreen* s = cuScreenAt(i);
        ChSession* cs = sessAt(i);
        r += first ? "{" : ",{";
        first = false;
        r += "\"session\":" + std::to_string(i + 1) + ",\"host\":";
        // The full host name is preferred; the screen's host name is used when it is empty.
        const char* host = cs->hostFull[0] ? cs->hostFull : s->hostName;
        srvJsonCp1252(r, host, std::strlen(host));
        r += ",\"protocol\":\"" + protocolOf(i) + "\",\"mode\":\"" + driveMode(i) + "\",\"connected\":";
        r += driveConnected(i) ? "true}" : "false}";
    }
    return r + "]";
}

// Called by the SSH layer for credentials; 0 refuses and 1 means the password buffer was filled.
int credentials(PWnd owner, char* userId, char* password)
{
    // Nobody to ask: the login fails rather than waits. The password is
    // for the open's own session only.
    const CuScreen* opening = g.pending.kind == Pending::Open ? cuScreenAt(g.pending.slot) : nullptr;
    // With no password in the open request, or a request from another session's window, the login
    // is refused instead of asking anyone.
    if (!g.openHasPassword || (opening && owner != opening->wnd))
        return 0;
    (void)userId;
    // The password is written into the caller's buffer of SSH_CRED_SIZE bytes, cut to fit.
    std::snprintf(password, SSH_CRED_SIZE, "%s", g.openPassword.c_str());
    return 1;
}

// The login's credentials from the open request, until it is answered.
void openCredentials(bool hasPassword, const std::string& password, bool hasIdentity, const std::string& identity)
{
    // The values stay in g because the login goes on after cmdOpen has returned.
    g.openHasPassword = hasPassword;
    g.openPassword = password;
    g.openIdentity = identity;
    sshSetCredentialsDialog(credentials);
    // The identity path is taken from g, whose string lives until endOpenCredentials, so the
    // pointer stays valid.
    sshSetKeyFile(hasIdentity ? g.openIdentity.c_str() : nullptr);
}

// Takes back the credential hooks once the open is answered or fails.
void endOpenCredentials()
{
    sshSetKeyFile(nullptr);
    sshSetCredentialsDialog(nullptr);
    // The password bytes are overwritten before the string is emptied.
    std::fill(g.openPassword.begin(), g.openPassword.end(), '\0');
    g.openPassword.clear();
    g.openHasPassword = false;
}

void cmdOpen(const SrvJson& req, const SrvJson& id)
{
    std::string host, protocol, user, password, identity;
    bool hasPassword = false, hasIdentity = false;
    // Each text argument is checked in turn; the first bad one has been answered and ends the
    // request.
    if (!textArg(req, id, "host", &host) || !textArg(req, id, "protocol", &protocol) || !textArg(req, id, "user", &user) ||
        !textArg(req, id, "password", &password, &hasPassword) || !textArg(req, id, "identity", &identity, &hasIdentity))
        return;
    const uint32_t timeout = timeoutArg(req, id);
    if (!timeout)
        return;
    // A host must be 1 to CH_HOSTFULL_SIZE - 1 bytes with no blank or line break.
    if (host.empty() || host.size() >= CH_HOSTFULL_SIZE || host.find_first_of(" \t\r\n") != std::string::npos) {
        answerError(id, SRV_BADREQ, "host: a host name expected");
        return;
    }
    // An empty protocol leaves kind 0; the shell's open receives kind by pointer and may set it.
    int kind = 0;
    if (protocol == "telnet")
        kind = KVX_DESC_TELNET;
    else if (protocol == "rlogin")
        kind = KVX_DESC_RLOGIN;
    else if (protocol == "ssh")
        kind = KVX_DESC_SSH;
    else if (!protocol.empty()) {
        answerError(id, SRV_BADREQ, "protocol: telnet, rlogin or ssh expected");
        return;
    }
    // Port 0 means none was given.
    int port = 0;
    if (const SrvJson* p = req.get("port")) {
        if (p->type != SrvJson::Number || p->number != std::floor(p->number) || p->number < 1 || p->number > 65535) {
            answerError(id, SRV_BADREQ, "port: 1 to 65535 expected");
            return;
        }
        port = (int)p->number;
    }
    if (user.size() > SSH_CRED_MAX || password.size() > SSH_CRED_MAX || identity.size() > 259) {
        answerError(id, SRV_BADREQ, "user, password or identity too long");
        return;
    }
    // The identity file is checked for reading now, so a bad path fails before any window is made.
    if (hasIdentity && access(identity.c_str(), R_OK) != 0) {
        answerError(id, SRV_CONNFAIL, "identity: cannot read " + identity);
        return;
    }
    // Cleared so that only a box raised by this open becomes its error text.
    g.lastBox.clear();
    openCredentials(hasPassword, password, hasIdentity, identity);
    // The local copy of the password is overwritten once it is stored for the login.
    std::fill(password.begin(), password.end(), '\0');
    // Records which slots had screens before the open, to tell windows this open made from older
    // ones.
    std::array<bool, CH_MAX_SESSIONS> before{};
    for (int i = 0; i < CH_MAX_SESSIONS; ++i)
        before[(size_t)i] = cuScreenAt(i) != nullptr;
    const int slot = g.shell.open ? g.shell.open(host.c_str(), &kind, port, user.c_str()) : -1;
    // A slot without a screen counts as a failed open just as a negative slot does.
    if (slot < 0 || !cuScreenAt(slot)) {
        // With the open failed, the credentials are taken back before its windows are closed.
        endOpenCredentials();
        // A window made for a login that failed goes with it.
        for (int i = 0; i < CH_MAX_SESSIONS; ++i)
            if (!before[(size_t)i] && cuScreenAt(i) && !driveOpen(i))
                closeWindowOf(i);
        // Without a box the program refused before connecting: the limit
        // of sessions (MaxSessions) is reached.
        answerError(id, SRV_CONNFAIL, g.lastBox.empty() ? "No session free for " + host + " (MaxSessions reached)" : g.lastBox);
        return;
    }
    // Only a kind named after the open is stored; otherwise protocolOf works it out later.
    if (const char* name = protocolName(kind))
        g.protocol[(size_t)slot] = name;
    // Marking the slot known lets watchSessions notice if it closes before the open is answered.
    g.known[(size_t)slot] = true;
    // The answer waits: stepPending answers once the session connects, fails or runs out of time.
    g.pending.kind = Pending::Open;
    g.pending.id = id;
    g.pending.slot = slot;
    g.pending.start = platTickCount();
    g.pending.timeoutMs = timeout;
}

void cmdKeys(const SrvJson& req, const SrvJson& id, bool transmit)
{
    const int slot = sessionArg(req, id);
    if (slot < 0)
        return;
    std::string text;
    // transmit sends one named key; the plain form sends a text with key escapes.
    if (transmit) {
        std::string key = "Transmit";
        if (!textArg(req, id, "key", &key))
            return;
        // The key name becomes an escape: "Transmit" gives "\X", "F3" gives "\F03", "S12" gives
        // "\S12".
        text = key == "Transmit" ? "\\X" : "";
        // The loop stops as soon as a name has matched.
        for (int n = 1; n <= KEYESC_FKEYS && text.empty(); ++n)
            for (const char* p : {"F", "S"})
                if (key == p + std::to_string(n))
                    text = std::string("\\") + p + (n < 10 ? "0" : "") + std::to_string(n);
        if (text.empty()) {
            answerError(id, SRV_BADREQ, "key: Transmit, F1..F12 or S1..S12 expected");
            return;
        }
    } else {
        bool given = false;
        if (!textArg(req, id, "keys", &text, &given))
            return;
        // Unlike transmit, keys has no default, so an absent "keys" is refused.
        if (!given) {
            answerError(id, SRV_BADREQ, "keys: a text expected");
            return;
        }
    }
    const uint32_t timeout = timeoutArg(req, id);
    if (!timeout)
        return;
    // The keys go straight into the pending request, which is empty whenever a line is being
    // served.
    Pending& p = g.pending;
    // A failed conversion may have left codes behind, so the vector is emptied before answering.
    if (!keyCodes(text, &p.keys)) {
        p.keys.clear();
        answerError(id, SRV_BADREQ, "keys: a character outside the display character set");
        return;
    }
    // Feeding starts in stepPending once the session takes keys.
    p.kind = Pending::Keys;
    p.id = id;
    p.slot = slot;
    p.start = platTickCount();
    p.timeoutMs = timeout;
}

void cmdWait(const SrvJson& req, const SrvJson& id)
{
    const int slot = sessionArg(req, id);
    if (slot < 0)
        return;
    // A local Pending is filled and only copied to g.pending when every check passes.
    Pending p;
    // Counts the conditions given; exactly one is allowed.
    int conditions = 0;
    std::string text;
    bool given = false;
    if (!textArg(req, id, "text", &text, &given))
        return;
    if (given) {
        ++conditions;
        p.until = Pending::Text;
        // The text is searched as display-character bytes, so it must convert and must not be
        // empty.
        if (!srvUtf8ToCp1252(text, p.text) || p.text.empty()) {
            answerError(id, SRV_BADREQ, "text: a text of the display character set expected");
            return;
        }
    }
    if (!textArg(req, id, "regex", &text, &given))
        return;
    if (given) {
        ++conditions;
        p.until = Pending::Regex;
        std::string pattern;
        // The pattern must convert, be 1 to SRV_REGEX_MAX bytes and hold no NUL, which would end
        // it early for regcomp.
        if (!srvUtf8ToCp1252(text, pattern) || pattern.empty() || pattern.size() > SRV_REGEX_MAX ||
            pattern.find('\0') != std::string::npos) {
            answerError(id, SRV_BADREQ, "regex: a pattern of up to 1024 characters expected");
            return;
        }
        // The pattern is compiled in the byte locale so it matches the screen's single bytes.
        ByteLocale bytes;
        // REG_NEWLINE keeps ".", "^" and "$" within one line of the text.
        if (regcomp(&p.re, pattern.c_str(), REG_EXTENDED | REG_NEWLINE) != 0) {
            answerError(id, SRV_BADREQ, "regex: not a regular expression");
            return;
        }
        p.reSet = true;
    }
    for (const char* flag : {"input", "closed"}) {
        if (const SrvJson* v = req.get(flag)) {
            // input and closed take only true; false or any other value is refused.
            if (v->type != SrvJson::Bool || !v->flag) {
                p.clear();
                answerError(id, SRV_BADREQ, std::string(flag) + ": true expected");
                return;
            }
            // The first letter tells the two flags apart: "input" or "closed".
            ++conditions;
            p.until = *flag == 'i' ? Pending::Input : Pending::Closed;
        }
    }
    // From here a failure must free the pattern that may have been compiled above.
    if (!textArg(req, id, "mode", &text, &given)) {
        p.clear();
        return;
    }
    if (given) {
        ++conditions;
        p.until = Pending::Mode;
        // The mode is compared with what driveMode reports, so only these two names are accepted.
        if (text != "unix" && text != "forms") {
            p.clear();
            answerError(id, SRV_BADREQ, "mode: unix or forms expected");
            return;
        }
        p.text = text;
    }
    // With two conditions, for example text and mode, until holds only the last and the request is
    // refused.
    if (conditions != 1) {
        p.clear();
        answerError(id, SRV_BADREQ, "wait: one of text, regex, input, mode, closed expected");
        return;
    }
    // The timeout is checked last so a bad one also frees the pattern.
    const uint32_t timeout = timeoutArg(req, id);
    if (!timeout) {
        p.clear();
        return;
    }
    p.kind = Pending::Wait;
    p.id = id;
    p.slot = slot;
    p.start = platTickCount();
    p.timeoutMs = timeout;
    // g.pending is None here, so nothing held before is overwritten.
    g.pending = p;
    // g.pending now owns the compiled pattern and frees it in its own clear().
    p.reSet = false;   // the pattern went with the copy
}

void cmdFill(const SrvJson& req, const SrvJson& id)
{
    const int slot = sessionArg(req, id);
    if (slot < 0)
        return;
    // values maps field numbers, as text keys, to the text for each field.
    const SrvJson* values = req.get("values");
    if (!values || values->type != SrvJson::Object) {
        answerError(id, SRV_BADREQ, "values: an object from field index to text expected");
        return;
    }
    struct Value {
        int index;
        std::string bytes;
    };
    std::vector<Value> todo;
    for (const auto& m : values->members) {
        const std::string& k = m.key;
        // A key must be 1 to 4 digits without a leading zero, so fields 1 to 9999 can be named.
        if (k.empty() || k.size() > 4 || k.find_first_not_of("0123456789") != std::string::npos || k[0] == '0' ||
            m.value.type != SrvJson::String) {
            answerError(id, SRV_BADREQ, "values: field index (from 1) to text expected");
            return;
        }
        // The key has only digits and at most four of them, so stoi cannot fail or overflow.
        Value v{std::stoi(k), {}};
        // Control characters that would move within or leave the form are refused in a value.
        if (!srvUtf8ToCp1252(m.value.text, v.bytes) || v.bytes.find_first_of(std::string("\0\r\n\t", 4)) != std::string::npos) {
            answerError(id, SRV_BADREQ, "values: a text of the display character set expected");
            return;
        }
        todo.push_back(std::move(v));
    }
    // Every value is checked before the form is looked at, so a bad request fills no field.
    if (!driveReady(slot) || std::strcmp(driveMode(slot), "forms") != 0) {
        answerError(id, SRV_REFUSED, "The session has no form waiting for input");
        return;
    }
    std::string refused;
    for (const Value& v : todo) {
        std::string message;
        // A refused field is recorded with the form's message and the remaining fields are still
        // tried.
        if (driveFill(slot, v.index, v.bytes, g.shell.keyOf, &message) < 0) {
            refused += refused.empty() ? "{" : ",{";
            refused += "\"index\":" + std::to_string(v.index) + ",\"message\":";
            srvJsonCp1252(refused, message.data(), message.size());
            refused += "}";
        }
        // A fill can end the session; the remaining values are then not tried.
        if (!driveOpen(slot))
            break;
    }
    // Any refusal fails the request (code 4); the answer lists them all.
    if (refused.empty()) {
        answerOk(id, ",\"refused\":[]");
        return;
    }
    // The failure answer is built by hand because it carries the refused list besides error and
    // code.
    std::string s = head(id, false) + ",\"error\":\"Refused by the form\",\"code\":" + std::to_string(SRV_REFUSED);
    emit(s + ",\"refused\":[" + refused + "]}");
}

void cmdClose(const SrvJson& req, const SrvJson& id)
{
    const int slot = sessionArg(req, id);
    if (slot < 0)
        return;
    // Set before the window goes, so watchSessions reports no "closed" event for this session.
    g.closing[(size_t)slot] = true;
    closeWindowOf(slot);
    // The answer waits until the window is gone, for at most the default timeout.
    g.pending.kind = Pending::Close;
    g.pending.id = id;
    g.pending.slot = slot;
    g.pending.start = platTickCount();
    g.pending.timeoutMs = SRV_TIMEOUT_DEFAULT * 1000u;
}

// Serves one line.
void serveLine(const std::string& line)
{
    SrvJson req, none;
    std::string why;
    // A line that is not JSON, or not an object, has no id to answer with, so null is used.
    if (srvJsonParse(line.data(), line.size(), req, &why) < 0) {
        answerError(none, SRV_BADREQ, "not JSON: " + why);
        return;
    }
    if (req.type != SrvJson::Object) {
        answerError(none, SRV_BADREQ, "a request is an object");
        return;
    }
    const SrvJson* idp = req.get("id");
    // A request without an id is answered with a null id.
    const SrvJson& id = idp ? *idp : none;
    const SrvJson* cmd = req.get("cmd");
    if (!cmd || cmd->type != SrvJson::String) {
        answerError(id, SRV_BADREQ, "cmd: a command name expected");
        return;
    }
    const std::string& c = cmd->text;
    if (c == "open") {
        cmdOpen(req, id);
    } else if (c == "sessions") {
        answerOk(id, sessionsResult());
    } else if (c == "keys") {
        cmdKeys(req, id, false);
    } else if (c == "transmit") {
        cmdKeys(req, id, true);
    } else if (c == "wait") {
        cmdWait(req, id);
    } else if (c == "screen") {
        if (int slot = sessionArg(req, id); slot >= 0)
            answerOk(id, screenResult(slot));
    } else if (c == "fields") {
        if (int slot = sessionArg(req, id); slot >= 0)
            answerOk(id, fieldsResult(slot));
    } else if (c == "fill") {
        cmdFill(req, id);
    } else if (c == "close") {
        cmdClose(req, id);
    } else if (c == "quit") {
        answerOk(id);
        g.quitAsked = true;
    } else {
        std::string text = "unknown command: ";
        // Unknown command names longer than 40 bytes are cut so the answer stays short.
        text += c.size() > 40 ? c.substr(0, 40) + "..." : c;
        answerError(id, SRV_BADREQ, text);
    }
}

// Whether the pending request is done (answered); false while it waits.
bool stepPending()
{
    // Answers the pending request when its condition holds or its time is up; otherwise reports it
    // still waits.
    Pending& p = g.pending;
    if (p.kind == Pending::None)
        return true;
    // The subtraction is done in 32-bit unsigned arithmetic, so the elapsed time stays right when
    // the tick count wraps.
    const bool late = platTickCount() - p.start >= p.timeoutMs;
    const int slot = p.slot;
    switch (p.kind) {
    // A session gone before connecting fails the open with the last box's text when there was one.
    case Pending::Open:
        if (!driveOpen(slot)) {
            answerError(p.id, SRV_CONNFAIL, g.lastBox.empty() ? "The connection failed" : g.lastBox);
        } else if (driveConnected(slot)) {
            answerOk(p.id, ",\"session\":" + std::to_string(slot + 1));
        } else if (late) {
            answerError(p.id, SRV_CONNFAIL, "The connection was not made in time");
        } else {
            return false;
        }
        break;
    case Pending::Keys:
        if (!driveOpen(slot)) {
            answerError(p.id, SRV_NOSESSION, "No such session");
        } else if (!p.typing && !driveReady(slot)) {
            if (!late)
                return false;
            answerError(p.id, SRV_TIMEOUT, "The session did not take keys in time");
        } else {
            p.typing = true;
            // driveFeed advances p.next and returns true only when every key has gone in.
            if (!driveFeed(slot, p.keys, &p.next))
                return false;
            answerOk(p.id);
        }
        break;
    case Pending::Wait: {
        bool met = false;
        std::string matched;
        // closed is checked before the open test, because for it a gone session is the success.
        if (p.until == Pending::Closed) {
            met = !driveOpen(slot);
        } else if (!driveOpen(slot)) {
            answerError(p.id, SRV_NOSESSION, "No such session");
            break;
        } else if (p.until == Pending::Input) {
            // input is met when a form waits for input, the same test cmdFill makes.
            met = driveReady(slot) && std::strcmp(driveMode(slot), "forms") == 0;
        } else if (p.until == Pending::Mode) {
            met = p.text == driveMode(slot);
        } else {
            // Text and regex conditions search the whole screen as one text.
            const std::string screen = driveScreenText(slot, true);
            if (p.until == Pending::Text) {
                met = screen.find(p.text) != std::string::npos;
                matched = p.text;
            } else {
                regmatch_t m[1];
                ByteLocale bytes;
                // regexec runs in the byte locale too, to match as the pattern was compiled.
                met = regexec(&p.re, screen.c_str(), 1, m, 0) == 0 && m[0].rm_so >= 0;
                if (met)
                    matched = screen.substr((size_t)m[0].rm_so, (size_t)(m[0].rm_eo - m[0].rm_so));
            }
        }
        if (met) {
            std::string r;
            // Only text and regex answers carry what matched.
            if (p.until == Pending::Text || p.until == Pending::Regex) {
                r = ",\"matched\":";
                srvJsonCp1252(r, matched.data(), matched.size());
            }
            answerOk(p.id, r);
        } else if (late) {
            answerError(p.id, SRV_TIMEOUT, "Timed out");
        } else {
            return false;
        }
        break;
    }
    case Pending::Close:
        // The close is answered once the screen is gone, or fails when it is still there after the
        // timeout.
        if (cuScreenAt(slot) && !late)
            return false;
        if (cuScreenAt(slot))
            answerError(p.id, SRV_TIMEOUT, "The session did not close in time");
        else
            answerOk(p.id);
        break;
    case Pending::None:
        break;
    }
    // An open is answered at this point, whether it succeeded or not, so its credentials are taken
    // back.
    if (p.kind == Pending::Open)
        endOpenCredentials();
    // Clearing also frees a wait's pattern and leaves the pending slot free for the next line.
    p.clear();
    return true;
}

void readInput();

// Serves what waits, as far as the pending request lets it.
void serve()
{
    // A nested message pump during a request can come back here; it returns at once.
    if (g.busy)
        return;
    g.busy = true;
    watchSessions();
    // A new line is served only after stepPending has emptied the pending slot, so one request
    // waits at a time.
    while (stepPending() && !g.quitAsked) {
        watchSessions();
        // A client that does not read its answers gets no more until it
        // does (write-ready brings the loop back here).
        if (g.outBuf.size() - g.outOff > SRV_OUT_HIGH)
            break;
        // Input is read only when no line waits, so queued lines are served first.
        if (g.ahead.empty()) {
            readInput();
            if (g.ahead.empty())
                break;
        }
        std::string line = std::move(g.ahead.front());
        g.ahead.pop_front();
        serveLine(line);
    }
    // A last look after serving so closes caused by the served requests are noticed.
    watchSessions();
    g.busy = false;
    // Quick looks only while a request waits; an idle program wakes seldom.
    const uint32_t tick = g.pending.kind != Pending::None ? SRV_TICK_MS : SRV_IDLE_TICK_MS;
    if (tick != g.tickMs && g.wnd) {
        platSetTimer(g.wnd, kTickTimer, tick);
        g.tickMs = tick;
    }
    // The shell's quit runs once, and only after every answer, quit's own among them, has been
    // written.
    if (g.quitAsked && g.outOff >= g.outBuf.size() && !g.quitDone) {
        g.quitDone = true;
        if (g.shell.quit)
            g.shell.quit();
    }
}

void endClient();

// No more requests come; a last line without its line end is one too.
void endOfInput()
{
    // A partial last line is served too, unless it was the rest of a line that had grown too long.
    if (!g.skipping && !g.inBuf.empty())
        g.ahead.push_back(std::move(g.inBuf));
    g.inBuf.clear();
    g.inEnded = true;
}

// Reads what the descriptor has into lines, while there is room ahead.
void readInput()
{
    // Nothing is read after the end of input or without a client.
    if (g.in < 0 || g.inEnded)
        return;
    // When answers pile up or too many lines wait, reading stops so the client reads first.
    if (g.ahead.size() >= SRV_AHEAD_MAX || g.outBuf.size() - g.outOff > SRV_OUT_HIGH)
        return;   // the other end reads its answers first
    char buf[kReadChunk];
    // Standard input was made non-blocking in srvStart; a socket is read with MSG_DONTWAIT.
    ssize_t n = g.socketMode ? recv(g.in, buf, sizeof buf, MSG_DONTWAIT) : read(g.in, buf, sizeof buf);
    platSocketReceived(g.in);   // the event core need not ask what is left
    // Nothing to read now: a later read event tries again.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    // A zero-byte read is the end of input; any other error ends it too.
    if (n <= 0) {
        endOfInput();
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        const char c = buf[i];
        if (c == '\n') {
            // The newline ending an overlong line produces the one error answer for that line.
            if (g.skipping) {
                SrvJson none;
                answerError(none, SRV_BADREQ, "request line longer than " + std::to_string(SRV_LINE_MAX) + " bytes");
                g.skipping = false;
            } else {
                // A CR before the LF is dropped, so CR LF lines work; empty lines are skipped.
                if (!g.inBuf.empty() && g.inBuf.back() == '\r')
                    g.inBuf.pop_back();
                if (!g.inBuf.empty())
                    g.ahead.push_back(std::move(g.inBuf));
            }
            g.inBuf.clear();
        } else if (!g.skipping) {
            g.inBuf += c;
            // Past SRV_LINE_MAX bytes the line is dropped and the rest up to its newline ignored.
            if (g.inBuf.size() > SRV_LINE_MAX) {
                g.inBuf.clear();
                // The buffer's memory is given back so an overlong line does not keep its size.
                g.inBuf.shrink_to_fit();
                g.skipping = true;
            }
        }
    }
}

// The end of the input: standard input ends the program once the answers
// are out; a socket's client goes and the next may come.
void inputEnded()
{
    // A socket client that ends its input is let go; the listener stays for the next one.
    if (g.socketMode) {
        endClient();
        return;
    }
    // Standard input ending asks the program to quit once the answers are out.
    if (!g.quitAsked) {
        g.quitAsked = true;
        logPrintf("#serve: end of the requests\n");
    }
}

void endClient()
{
    // The client's socket is no longer watched before it is closed; in and out are the same
    // descriptor.
    if (g.in >= 0) {
        platAsyncSelect(g.in, g.wnd, 0, 0);
        close(g.in);
    }
    g.in = g.out = -1;
    g.inBuf.clear();
    g.ahead.clear();
    g.outBuf.clear();
    g.outOff = 0;
    g.skipping = false;
    g.inEnded = false;
    g.readerGone = false;
    // A request left pending is dropped with the client that made it, without an answer.
    g.pending.clear();
}

void acceptClient()
{
    // The accepted socket is non-blocking and not inherited by child processes.
    int fd = accept4(g.listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // While a client is served another is refused with a code 5 answer and closed.
    if (g.in >= 0) {
        // One client at a time: the next one is told and let go.
        static const char busyLine[] = "{\"id\":null,\"ok\":false,\"error\":\"Another client is being served\",\"code\":5}\n";
        (void)!send(fd, busyLine, sizeof busyLine - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        close(fd);
        return;
    }
    // One socket serves both the requests and the answers.
    g.in = g.out = fd;
    platAsyncSelect(fd, g.wnd, PM_SOCKET, FD_READ | FD_WRITE | FD_CLOSE);
}

// Runs after each socket event and each timer tick.
void afterEvent()
{
    // Inside a request (a login that pumps) nothing is served or ended: the
    // request finishes first, and the next event or tick goes on.
    if (g.busy)
        return;
    // readerGone is set by flushOut when a write fails.
    if (g.readerGone) {
        // Nobody reads the answers: a socket's client is let go, a served
        // standard output ends the program (its sessions close as usual).
        if (g.socketMode) {
            endClient();
        } else if (!g.quitAsked) {
            g.pending.clear();
            g.ahead.clear();
            g.quitAsked = true;
            logPrintf("#serve: the answers' reader is gone\n");
        }
    }
    // Serving comes first; the end of input is acted on only when nothing is left to serve.
    serve();
    // A second serve lets a quit asked for here run, or lets a pending close of the client finish.
    if (g.inEnded && g.ahead.empty() && g.pending.kind == Pending::None) {
        inputEnded();
        serve();
    }
}

PResult srvProc(PWnd wnd, uint32_t msg, PWParam wp, PLParam lp)
{
    if (msg == PM_SOCKET) {
        const int fd = (int)wp;
        const uint32_t event = platSelectEvent(lp);
        // Events on the listening socket only accept; those on the client or the standard
        // descriptors read and write.
        if (fd == g.listen && g.listen >= 0) {
            if (event & FD_ACCEPT)
                acceptClient();
        } else if (fd == g.in || fd == g.out) {
            // In standard mode in and out differ, so each event is taken only on its own
            // descriptor.
            if ((event & FD_WRITE) && fd == g.out)
                flushOut();
            // Reading waits while a request is being served; the lines come on a later event.
            if ((event & FD_READ) && fd == g.in && !g.busy)
                readInput();
            // A closed peer ends the input; lines already read are still served.
            if (event & FD_CLOSE)
                endOfInput();
        }
        afterEvent();
        return 0;
    }
    // The tick timer drives pending requests whose conditions change without any socket event.
    if (msg == PM_TIMER && wp == kTickTimer) {
        afterEvent();
        return 0;
    }
    return 0;
    (void)wnd;
}

int startWindow(const SrvShell& shell)
{
    // Reset so a start after srvEnd begins from the default state.
    g = Served{};
    g.shell = shell;
    // A hidden popup window receives the socket and timer messages for srvProc.
    g.wnd = platCreateWindow(PWndCreate{PWndKind::Popup, 0, "serve", {0, 0, 0, 0}, 0, srvProc});
    if (!g.wnd)
        return -1;
    platSetTimer(g.wnd, kTickTimer, SRV_IDLE_TICK_MS);
    g.tickMs = SRV_IDLE_TICK_MS;
    // Message boxes are reported to the client from now on through onBox.
    platSetBoxObserver(onBox);
    // Sessions open before serving began are known, so they produce no events now.
    for (int i = 0; i < CH_MAX_SESSIONS; ++i)
        g.known[(size_t)i] = driveOpen(i);
    return 0;
}

} // namespace

int srvStart(int in, int out, const SrvShell& shell)
{
    if (startWindow(shell) < 0)
        return -1;
    // The descriptors are served as given; they need not be sockets.
    g.in = in;
    g.out = out;
    // A reader that goes makes writes fail with EPIPE, not end the program.
    signal(SIGPIPE, SIG_IGN);
    // Neither a read nor a write may hold the loop.
    g.inFlags = fcntl(in, F_GETFL);
    g.outFlags = fcntl(out, F_GETFL);
    // O_NONBLOCK is added to the saved flags, so srvEnd can restore them exactly.
    fcntl(in, F_SETFL, g.inFlags | O_NONBLOCK);
    fcntl(out, F_SETFL, g.outFlags | O_NONBLOCK);
    // Requests are read on in and answers written on out, each watched for its own events.
    if (platAsyncSelect(in, g.wnd, PM_SOCKET, FD_READ | FD_CLOSE) < 0 ||
        platAsyncSelect(out, g.wnd, PM_SOCKET, FD_WRITE) < 0) {
        std::fprintf(stderr, "korvex: cannot watch the request and answer descriptors\n");
        return -1;
    }
    return 0;
}

int srvListen(const char* path, const SrvShell& shell)
{
    // An empty path or one longer than SRV_PATH_MAX bytes is refused before any file is touched.
    if (!path || !*path || std::strlen(path) > SRV_PATH_MAX) {
        std::fprintf(stderr, "korvex: a socket path of 1 to %zu bytes expected\n", SRV_PATH_MAX);
        return -1;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr was zeroed, so the copied path ends with a NUL.
    std::memcpy(addr.sun_path, path, std::strlen(path));
    struct stat st{};
    // Something already at the path is replaced only when it is a socket of this user with no
    // listener.
    if (lstat(path, &st) == 0) {
        // Only a socket of ours that nobody serves any more is taken over.
        bool stale = false;
        if (S_ISSOCK(st.st_mode) && st.st_uid == getuid()) {
            int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // ECONNREFUSED from a connect means nobody listens on the socket any more.
            stale = probe >= 0 && connect(probe, (sockaddr*)&addr, sizeof addr) < 0 && errno == ECONNREFUSED;
            if (probe >= 0)
                close(probe);
        }
        if (!stale) {
            std::fprintf(stderr, "korvex: %s exists and is not a socket left by korvex; not replaced\n", path);
            return -1;
        }
        unlink(path);
    }
    // The listening socket is non-blocking, so accept never holds the loop.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The socket is made with no permissions for others from the start.
    const mode_t old = umask(0177);
    // With the umask at 0177 the socket file is made with mode 0600 at most.
    const int rc = bind(fd, (sockaddr*)&addr, sizeof addr);
    umask(old);
    // chmod sets 0600 again after bind; the backlog allows 4 waiting connections.
    if (rc < 0 || chmod(path, 0600) < 0 || listen(fd, 4) < 0) {
        std::fprintf(stderr, "korvex: cannot listen on %s: %s\n", path, std::strerror(errno));
        close(fd);
        // The socket file exists only when bind succeeded, so only then is it removed.
        if (rc == 0)
            unlink(path);
        return -1;
    }
    if (startWindow(shell) < 0) {
        close(fd);
        unlink(path);
        return -1;
    }
    // Socket mode makes the end of a client's input let that client go instead of quitting.
    g.socketMode = true;
    g.listen = fd;
    g.path = path;
    platAsyncSelect(fd, g.wnd, PM_SOCKET, FD_ACCEPT);
    return 0;
}

// Takes everything down: the box observer, the client, the descriptors' watches and flags, the
// socket file and the window.
void srvEnd()
{
    platSetBoxObserver(nullptr);
    // In socket mode unsent answers are dropped with the client; in standard mode they are flushed
    // below.
    if (g.socketMode)
        endClient();
    else if (g.out >= 0 && g.outOff < g.outBuf.size()) {
        // The last answers (quit's among them) go out before the end.
        // A reader that stopped reading is given a few seconds, no more.
        for (int tries = 0; tries < 50 && g.outOff < g.outBuf.size() && g.out >= 0; ++tries) {
            // Up to 50 waits of 100 ms each: about five seconds for a slow reader.
            pollfd p{g.out, POLLOUT, 0};
            if (poll(&p, 1, 100) > 0)
                flushOut();
        }
    }
    // Restores the standard descriptors' original flags, including their blocking mode.
    if (!g.socketMode && g.inFlags >= 0)
        fcntl(g.in, F_SETFL, g.inFlags);
    if (!g.socketMode && g.outFlags >= 0)
        fcntl(g.out, F_SETFL, g.outFlags);
    if (g.in >= 0 && platIsWindow(g.wnd))
        platAsyncSelect(g.in, g.wnd, 0, 0);
    if (g.out >= 0 && platIsWindow(g.wnd))
        platAsyncSelect(g.out, g.wnd, 0, 0);
    // The listening socket is closed and its file removed so a later listen finds the path free.
    if (g.listen >= 0) {
        platAsyncSelect(g.listen, g.wnd, 0, 0);
        close(g.listen);
        unlink(g.path.c_str());
    }
    if (g.wnd && platIsWindow(g.wnd))
        platDestroyWindow(g.wnd);
    // The pending request is cleared first so a compiled pattern is freed before the state is
    // reset.
    g.pending.clear();
    g = Served{};
}

// True once a quit was asked for, by a quit request, the end of standard input or a lost reader.
bool srvQuitAsked() { return g.quitAsked; }
