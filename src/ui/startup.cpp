// Start-up: the command line, the locations, the frame, the socket layer and
// the listening socket, the session table, the first thing the user sees,
// and the message loop.
#include "ui/startup.h"
#include "ui/status.h"
#include "ui/uishell.h"

#include "term/unix.h"

#include "common/compress.h"
#include "common/log.h"
#include "common/strtab.h"
#include "session/child.h"
#include "core/cuscr.h"
#include "net/com.h"
#include "net/korvex.h"
#include "plat/folders.h"
#include "print/prnt.h"
#include "ui/cfgdlg.h"
#include "ui/config.h"
#include "common/errbox.h"
#include "common/profile.h"
#include "ui/uiframe.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

uint16_t g_port = 0;
KORVEX* g_listener = nullptr;
char g_autoHost[UI_CMDLINE_MAX] = "";

bool fileExists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// rename(), or copy and remove when the two places are on different file
// systems.
int moveFile(const std::string& from, const std::string& to)
{
    if (rename(from.c_str(), to.c_str()) == 0)
        return 0;
    if (errno != EXDEV)
        return -1;
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        return -1;
    }
    char buf[8192];
    ssize_t n;
    int rc = 0;
    while ((n = read(in, buf, sizeof buf)) > 0)
        if (write(out, buf, (size_t)n) != n)
            rc = -1;
    if (n < 0)
        rc = -1;
    close(in);
    close(out);
    if (rc == 0)
        rc = unlink(from.c_str());
    else
        unlink(to.c_str());
    return rc;
}

// The word at p (up to a space).
size_t wordLength(const char* p)
{
    size_t n = 0;
    while (p[n] && p[n] != ' ')
        ++n;
    return n;
}

} // namespace

void uiJoinArgs(int argc, char** argv, char* out, int size)
{
    int n = 0;
    out[0] = 0;
    for (int i = 1; i < argc && n < size - 1; ++i) {
        int w = snprintf(out + n, (size_t)(size - n), "%s%s", n ? " " : "", argv[i]);
        if (w < 0 || w >= size - n) {
            out[size - 1] = 0;
            return;
        }
        n += w;
    }
}

namespace {

// The protocols of "--protocol" and of the URL schemes.
struct ProtocolName {
    const char* name;
    int32_t protocol;
};
constexpr ProtocolName kProtocolNames[] = {
    {"telnet", KVX_DESC_TELNET},
    {"rlogin", KVX_DESC_RLOGIN},
    {"ssh", KVX_DESC_SSH},
};

int32_t protocolNamed(const char* name, size_t length)
{
    for (const ProtocolName& p : kProtocolNames)
        if (std::strlen(p.name) == length && strncasecmp(p.name, name, length) == 0)
            return p.protocol;
    return 0;
}

// Takes "--protocol X", "--port N" and "--user NAME" out of buf (blanked);
// the port in *port (0 none).
void takeConnectOptions(char* buf, UiCmdLine* out, int* port)
{
    *port = 0;
    for (char* p = buf; *p;) {
        while (*p == ' ')
            ++p;
        char* word = p;
        size_t n = wordLength(word);
        p += n;
        const bool protocol = n == 10 && std::strncmp(word, "--protocol", n) == 0;
        const bool portOpt = n == 6 && std::strncmp(word, "--port", n) == 0;
        const bool user = n == 6 && std::strncmp(word, "--user", n) == 0;
        if (!protocol && !portOpt && !user)
            continue;
        while (*p == ' ')
            ++p;
        char* value = p;
        size_t v = wordLength(value);
        p += v;
        if (protocol)
            out->protocol = protocolNamed(value, v);
        else if (portOpt)
            *port = (int)std::strtol(std::string(value, v).c_str(), nullptr, 10);
        else
            snprintf(out->user, sizeof out->user, "%.*s", (int)std::min<size_t>(v, UI_CMDLINE_USER_MAX), value);
        std::memset(word, ' ', (size_t)(p - word));
    }
}

// "scheme://[user@]host[:port][/]": the scheme's protocol and the user go
// to out, the host (port and all) stays.
void takeUrl(UiCmdLine* out)
{
    char* sep = std::strstr(out->host, "://");
    if (!sep)
        return;
    int32_t protocol = protocolNamed(out->host, (size_t)(sep - out->host));
    if (!protocol)
        return;
    out->protocol = protocol;
    std::string rest(sep + 3);
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    size_t at = rest.rfind('@');
    if (at != std::string::npos) {
        snprintf(out->user, sizeof out->user, "%.*s", (int)std::min<size_t>(at, UI_CMDLINE_USER_MAX), rest.c_str());
        rest.erase(0, at + 1);
    }
    snprintf(out->host, sizeof out->host, "%s", rest.c_str());
}

} // namespace

void uiParseCmdLine(const char* line, UiCmdLine* out)
{
    *out = UiCmdLine{UiCmdAction::Run, 0, false, ""};
    char buf[UI_CMDLINE_MAX];
    snprintf(buf, sizeof buf, "%s", line ? line : "");
    for (char* p = std::strchr(buf, '/'); p; p = std::strchr(p + 1, '/')) {
        const char* rest = p + 1;
        if (std::strcmp(rest, "Install") == 0 || std::strncmp(rest, "Install ", 8) == 0) {
            out->action = UiCmdAction::Install;
            return;
        }
        if (std::strcmp(rest, "Uninstall") == 0 || std::strncmp(rest, "Uninstall ", 10) == 0) {
            out->action = UiCmdAction::Uninstall;
            return;
        }
        if (std::strncmp(rest, "LANGID=", 7) == 0)
            out->langId = (int32_t)std::strtol(rest + 7, nullptr, 16);
    }
    // "-d" or "-D" opens the debug log; the two characters are blanked.
    for (char* p = buf; (p = std::strchr(p, '-')) != nullptr; ++p)
        if ((p[1] == 'd' || p[1] == 'D') && (p == buf || p[-1] == ' ') && (p[2] == 0 || p[2] == ' ')) {
            out->debugLog = true;
            p[0] = p[1] = ' ';
        }
    int port = 0;
    takeConnectOptions(buf, out, &port);
    // Leading spaces and words that begin with a slash are skipped.
    const char* p = buf;
    for (;;) {
        while (*p == ' ')
            ++p;
        if (*p != '/')
            break;
        p += wordLength(p);
    }
    snprintf(out->host, sizeof out->host, "%s", p);
    size_t n = std::strlen(out->host);
    while (n > 0 && out->host[n - 1] == ' ')
        out->host[--n] = 0;
    takeUrl(out);
    // "--port" gives the port of a host named without one.
    if (port > 0 && port <= 65535 && out->host[0] && !std::strchr(out->host, ':')) {
        n = std::strlen(out->host);
        snprintf(out->host + n, sizeof out->host - n, ":%d", port);
    }
}

int uiInstallMigrate()
{
    char system[PLAT_PATHBUF], common[PLAT_PATHBUF];
    if (platWindowsFolder(system) <= 0 || platCommonDataFolder(common) <= 0)
        return 0;
    std::string from = std::string(system) + UI_CONFIG_NAME;
    std::string to = std::string(common) + UI_CONFIG_NAME;
    if (!fileExists(from) || fileExists(to))
        return 0;
    if (platMessageBox(0, strGet(17013), "Question", PMB_YESNO | PMB_ICONQUESTION) != PID_YES)
        return 1;
    char text[COM_TEXT_MAX];
    snprintf(text, sizeof text, strGet(17012), from.c_str(), to.c_str());
    if (platMessageBox(0, text, "Warning", PMB_OKCANCEL | PMB_ICONWARNING) != PID_OK)
        return 1;
    mkdir(common, 0755);
    if (moveFile(from, to) != 0) {
        snprintf(text, sizeof text, "Move of KORVEX.INI file from '%s' to '%s'", from.c_str(), to.c_str());
        showSystemError(text);
        return -1;
    }
    return 0;
}

int uiStartup(const char* cmdLine)
{
    uiInstallOps();
    UiCmdLine cl;
    uiParseCmdLine(cmdLine, &cl);
    if (cl.action == UiCmdAction::Install) {
        uiInstallMigrate();
        return 1;
    }
    if (cl.action == UiCmdAction::Uninstall)
        return 1;
    // The language id would pick the German or French texts; only the
    // English table is built in, so it is recorded and nothing more.
    if (cl.langId)
        logPrintf("#LANGID=%x\n", (unsigned)cl.langId);

    uiResetPrintTranslation();
    uiLocateConfig();

    int splash = cfgGetInt("Options", "Splash", 1);
    if (splash > 0)
        uiSplashShow(splash);

    PRect r{};
    bool placed = uiGetMainWinState(&r) != 0;
    PWndCreate fc{};
    fc.kind = PWndKind::Frame;
    fc.parent = 0;
    fc.title = strGet(12001);
    fc.rect = placed ? r : PRect{0, 0, 800, 600};
    fc.flags = placed ? 0 : (PWS_MAXIMIZED | PWS_DEFAULTPOS);
    fc.proc = uiFrameWndProc;
    PWnd frame = platCreateWindow(fc);
    if (!frame || !uiMdiClient()) {
        showInternalError("Could not create window!", "UIFRAME", __LINE__);
        return -1;
    }
    uiReadOptions();
    uiFrameLayout();   // the status line and tool bar as the options have them
    // The printer font settings: the first print job checks the font; the
    // Configuration dialog's "Fonts..." button opens its dialog.
    PrntLoadFontSettings();
    uiSetPrinterFontDialog(PrntFontDialog);

    if (cl.debugLog)
        dbgLog(1);

    cuInit();
    if (comStartUp(uiConfigPath()) != 0) {
        showError(strGet(16026));
        return -2;
    }
    g_port = (uint16_t)uiOptions().port;
    int sock = -1;
    if (comListenNone()) {
        // Call-backs come through the sessions' SSH connections only.
        g_port = 0;
        logPrintf("#uiStartup: ListenAddress=none, no listening socket\n");
    } else {
        sock = comCreateListeningAsyncSock(&g_port, frame, PM_SOCKET);
        if (sock < 0) {
            showError(strGet(16027));
            comShutDown();
            return -3;
        }
    }
    uiSetListenSocket(sock);
    unixSetListenPort(g_port);   // the port the call-back address reply names (0: none)
    unixLoadOptions();
    g_listener = sock >= 0 ? comNewDescriptor(KVX_DESC_MCS, sock) : nullptr;
    sessTableInit();
    chMsgBuffer();
    compressBuildTable();

    platShow(frame, placed ? PSW_SHOW : PSW_MAXIMIZE);
    platPost(frame, PM_SESSIONS_CHANGED, 0, 0);

    const UiConfig& c = uiConfig();
    char startup[64];
    if (cl.host[0]) {
        // A host on the command line opens at once, first start or not.
        snprintf(g_autoHost, sizeof g_autoHost, "%s", cl.host);
        uiSetAutoConnectOptions(cl.protocol, cl.user);
        platSend(frame, PM_COMMAND, UIC_AUTOCONNECT, reinterpret_cast<PLParam>(g_autoHost));
        uiSetAutoConnectOptions(0, nullptr);
    } else if (c.hostCount > 0 && cfgGetString("Macros", "Startup", "", startup, sizeof startup) > 0) {
        platPost(frame, PM_RUN_MACRO, 0, 0);
    } else {
        // Without a host list (a first start) Open Session takes a host name.
        platPost(frame, PM_COMMAND, UIC_OPENSESS, 0);
    }
    return 0;
}

int uiRunLoop()
{
    platSetMessageFilter(uiFrameMessageFilter);
    int code = platRunLoop();
    uiShutdown();
    return code;
}

int uiMain(const char* cmdLine)
{
    int rc = uiStartup(cmdLine);
    if (rc == 1)
        return 0;
    if (rc < 0) {
        uiShutdown();
        return 1;
    }
    return uiRunLoop();
}

uint16_t uiListenPort() { return g_port; }

void uiShutdown()
{
    platSetMessageFilter(nullptr);
    uiSplashClose();
    if (g_listener) {
        destroy(g_listener);
        g_listener = nullptr;
    }
    if (uiListenSocket() >= 0) {
        comClose(uiListenSocket());
        uiSetListenSocket(-1);
    }
    cuTerm();
    if (logIsOpen())
        logClose();
}
