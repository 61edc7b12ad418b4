/*
 * Starts and stops real daemons for the tests as child processes, each with a scratch folder and a
 * log that collects its standard error. telnetd and rlogind run under a Python launcher that
 * prints the port it bound. sshd and cupsd get a port from freeLocalPort and are retried up to
 * three times when another process takes that port first. A start counts as done only when polling
 * sees a port line, a log message or a successful connect within START_WAIT_MS. A failed start
 * leaves its reason in the server's error field, and TestServer::stop ends any of them.
 */
#include "support/servers.h"
#include "support/kvxtest.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kvxtest {

namespace {

// Milliseconds a daemon gets to come up; waitCupsJobsEnded waits four times this.
constexpr int START_WAIT_MS = 15000;

std::string quote(const std::string& s)
{
    // Single-quotes for sh; an embedded quote closes the quoting, adds an escaped quote and
    // reopens, so it's becomes 'it'\''s'.
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

std::string slurp(const std::string& path)
{
    // A file that cannot be opened gives an empty string.
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Starts argv with stdout on a pipe (returned in *outFd when asked) and
// stderr appended to logPath.
pid_t spawn(const std::vector<std::string>& argv, const std::string& logPath, int* outFd)
{
    int pipeFd[2] = {-1, -1};
    // The pipe exists only when the caller wants standard output.
    if (outFd && pipe(pipeFd) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The child leads a process group of its own.
        setpgid(0, 0);
        int devnull = open("/dev/null", O_RDWR);
        // Standard input from /dev/null, so no daemon reads from the test's terminal.
        dup2(devnull, 0);
        dup2(outFd ? pipeFd[1] : devnull, 1);
        // Appending keeps what the launcher writes to the same log, and what earlier attempts
        // wrote there.
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(log >= 0 ? log : devnull, 2);
        // Leaves only descriptors 0 to 2 open, so the child holds none of the test's sockets or
        // the pipe's read end.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails; 127 is the shell's code for a command that could not
        // run.
        _exit(127);
    }
    if (outFd) {
        // The parent drops its write end, so read sees end of file once the child closes its
        // standard output or exits.
        close(pipeFd[1]);
        *outFd = pipeFd[0];
    }
    return pid;
}

bool exited(pid_t pid, int* status)
{
    // WNOHANG: true only on the call that reaps the child, with its status filled in.
    return waitpid(pid, status, WNOHANG) == pid;
}

// Reads the launcher's "port N" line.
bool readPortLine(TestServer& server, int fd)
{
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(START_WAIT_MS);
    // Gathers output until a newline arrives; each poll waits only the time left before the shared
    // deadline.
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, (int)left) <= 0) break;
        char buf[64];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, (size_t)n);
    }
    close(fd);
    int port = 0;
    // "port 40123\n" gives 40123; a missing line, other text or a port of 0 fails with the log
    // attached.
    if (std::sscanf(line.c_str(), "port %d", &port) != 1 || port <= 0) {
        server.error = "launcher did not report its port; log: " + slurp(server.log);
        return false;
    }
    server.port = port;
    return true;
}

bool startUnderLauncher(TestServer& server, const std::string& name, const std::vector<std::string>& daemon)
{
    server.dir = scratchDir(name);
    server.log = server.dir + "/daemon.log";
    // The launcher's own options come first; the daemon's argv follows the "--".
    std::vector<std::string> argv{"python3", sourcePath("scripts/test-servers/inetd.py"), "--host", server.listen,
                                  "--log", server.log, "--"};
    argv.insert(argv.end(), daemon.begin(), daemon.end());
    int fd = -1;
    server.pid = spawn(argv, server.log, &fd);
    if (server.pid < 0) {
        server.error = std::string("cannot start the launcher: ") + std::strerror(errno);
        return false;
    }
    if (!readPortLine(server, fd)) {
        // The launcher may have started without reporting a port, so it is ended here.
        server.stop();
        return false;
    }
    return true;
}

bool writeText(const std::string& path, const std::string& text, mode_t mode)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    out.close();
    // The stream is checked after close so that a failed flush counts; chmod sets the mode
    // whatever the umask.
    return out && chmod(path.c_str(), mode) == 0;
}

bool makeKey(const std::string& path, const char* type, std::string* error)
{
    // Old key files are removed first, so ssh-keygen finds nothing to overwrite; -N '' gives the
    // key no pass phrase.
    std::remove(path.c_str());
    std::remove((path + ".pub").c_str());
    std::string cmd = std::string("ssh-keygen -q -N '' -t ") + type + " -f " + quote(path) + " 2>&1";
    std::string out;
    if (runCommand(cmd, &out) != 0) {
        *error = "ssh-keygen failed: " + out;
        return false;
    }
    return true;
}

} // namespace

void TestServer::stop()
{
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    // Up to 500 checks 10 ms apart, about 5 s, for the process to exit on SIGTERM.
    for (int i = 0; i < 500 && !exited(pid, &status); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Succeeds while the process exists and has not been reaped; it is then killed and waited for
    // without a limit.
    if (kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    // With pid at -1, a second call returns at once.
    pid = -1;
}

int runCommand(const std::string& command, std::string* out)
{
    // The command runs through /bin/sh; its output is read to the end before pclose, so it never
    // blocks on a full pipe.
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        if (out) out->append(buf, n);
    int status = pclose(p);
    // A command ended by a signal reports -1, as one that could not run does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// A socket bound to 127.0.0.1 on a port the kernel picks, that port into
// *port; the socket, or -1.
int boundLoopback(int* port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 from the zeroed address lets the kernel pick a port; getsockname reads back the one
    // it chose.
    if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || getsockname(fd, (sockaddr*)&a, &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

} // namespace

bool usePrivateHosts(const std::string& hosts, std::string* error)
{
    auto fail = [&](const std::string& what) {
        // Uses errno as left by the call that failed.
        if (error) *error = what + ": " + std::strerror(errno) + " (needs root)";
        return false;
    };
    std::string path = scratchDir("hosts") + "/hosts";
    if (!writeText(path, hosts, 0644)) return fail("cannot write " + path);
    if (unshare(CLONE_NEWNS) != 0) return fail("unshare(CLONE_NEWNS)");
    // Mounts made here stay here.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail("making / private");
    // The bind mount covers /etc/hosts only in this namespace; name lookups from now on read the
    // scratch file.
    if (mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return fail("bind-mounting " + path);
    return true;
}

int freeLocalPort()
{
    int port = -1;
    int fd = boundLoopback(&port);
    if (fd < 0) return -1;
    // Once released, the port can be taken by another process before the caller binds it, which is
    // why the start functions retry.
    close(fd);
    return port;
}

int loopbackListener(int backlog, int* port, int receiveBuffer)
{
    int bound = -1;
    int fd = boundLoopback(&bound);
    if (fd < 0) return -1;
    // Sockets accepted from this listener inherit the buffer size.
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    if (port) *port = bound;
    return fd;
}

bool ensureTestAccount(std::string* error, const char* user)
{
    std::string out;
    // User and password reach the script as quoted arguments; its error output is folded into out
    // for the message.
    std::string cmd = "sh " + quote(sourcePath("scripts/test-servers/account.sh")) + " " + quote(user) + " " +
                      quote(TEST_PASSWORD) + " 2>&1";
    if (runCommand(cmd, &out) != 0) {
        if (error) *error = "cannot create the test account: " + out;
        return false;
    }
    return true;
}

bool startTelnetServer(TestServer& server, const std::string& name)
{
    return startUnderLauncher(server, name, {"/usr/sbin/telnetd", "--no-hostinfo", "--exec-login=/bin/sh"});
}

bool startRloginServer(TestServer& server, const std::string& name)
{
    // rlogind logs in the test account, so it must exist first.
    if (!ensureTestAccount(&server.error)) return false;
    return startUnderLauncher(server, name, {"/usr/sbin/in.rlogind"});
}

namespace {

// 1 listening, 0 the port was taken (try another), -1 failed.
int startSshd(SshServer& server, const SshServerOptions& options, const std::string& authorized)
{
    std::string conf;
    conf += "ListenAddress " + server.listen + "\n";
    conf += "Port " + std::to_string(server.port) + "\n";
    // Each bit of hostKeys adds one HostKey line; the default options name only the RSA key.
    if (options.hostKeys & SSH_HOSTKEY_RSA) conf += "HostKey " + server.rsaHostKey + "\n";
    if (options.hostKeys & SSH_HOSTKEY_ED25519) conf += "HostKey " + server.ed25519HostKey + "\n";
    // libssh2 1.10 signs RSA host keys only with SHA-1 ("ssh-rsa"), which
    // OpenSSH no longer offers by default.
    conf += "HostKeyAlgorithms +ssh-rsa\n";
    conf += "PidFile none\n";
    // PAM is needed only for keyboard-interactive logins, so both follow the same option.
    conf += std::string("UsePAM ") + (options.keyboardInteractive ? "yes" : "no") + "\n";
    // Ownership and mode checks are skipped for the key files in the scratch folder.
    conf += "StrictModes no\n";
    conf += "AuthorizedKeysFile " + authorized + "\n";
    conf += std::string("PubkeyAuthentication ") + (options.publicKey ? "yes" : "no") + "\n";
    conf += std::string("PasswordAuthentication ") + (options.password ? "yes" : "no") + "\n";
    conf += std::string("KbdInteractiveAuthentication ") + (options.keyboardInteractive ? "yes" : "no") + "\n";
    conf += "MaxAuthTries 10\n";
    // Written only when asked for, so sshd keeps its own default otherwise.
    if (!options.forwarding.empty()) conf += "AllowTcpForwarding " + options.forwarding + "\n";
    conf += "PermitRootLogin no\n";
    conf += std::string("AllowUsers ") + TEST_USER + "\n";
    conf += "PrintMotd no\n";
    conf += "PrintLastLog no\n";
    std::string confPath = server.dir + "/sshd_config";
    if (!writeText(confPath, conf, 0644)) {
        server.error = "cannot write " + confPath;
        return -1;
    }
    // sshd needs this folder to start; an error because it already exists is ignored.
    mkdir("/run/sshd", 0755);

    // -D keeps sshd in the foreground so pid is sshd itself; -e sends its log to standard error,
    // which lands in server.log.
    server.pid = spawn({"/usr/sbin/sshd", "-D", "-e", "-f", confPath}, server.log, nullptr);
    if (server.pid < 0) {
        server.error = std::string("cannot start sshd: ") + std::strerror(errno);
        return -1;
    }
    for (int waited = 0; waited < START_WAIT_MS; waited += 20) {
        int status = 0;
        if (exited(server.pid, &status)) {
            server.pid = -1;
            std::string log = slurp(server.log);
            server.error = "sshd ended at start; log: " + log;
            // Only a port taken by someone else is worth a retry on another port.
            return log.find("Address already in use") != std::string::npos ? 0 : -1;
        }
        // The log is read again every 20 ms until sshd reports that it listens.
        if (slurp(server.log).find("Server listening") != std::string::npos) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    server.error = "sshd did not start listening; log: " + slurp(server.log);
    server.stop();
    return -1;
}

} // namespace

bool startSshServer(SshServer& server, const SshServerOptions& options, const std::string& name)
{
    if (!ensureTestAccount(&server.error)) return false;
    server.dir = scratchDir(name);
    server.log = server.dir + "/sshd.log";
    // The daemon reads the authorized keys as the test account.
    chmod(server.dir.c_str(), 0755);

    server.rsaHostKey = server.dir + "/host_rsa";
    server.ed25519HostKey = server.dir + "/host_ed25519";
    server.clientKey = server.dir + "/client_ed25519";
    // Both host keys are made on every start, whichever ones the options select.
    if (!makeKey(server.rsaHostKey, "rsa", &server.error) || !makeKey(server.ed25519HostKey, "ed25519", &server.error))
        return false;
    if (!makeKey(server.clientKey, "ed25519", &server.error)) return false;
    std::string authorized = server.dir + "/authorized_keys";
    // authorized_keys holds exactly the client key's public half.
    if (!writeText(authorized, slurp(server.clientKey + ".pub"), 0644)) {
        server.error = "cannot write " + authorized;
        return false;
    }

    // Another run may take the free port before sshd binds it: try again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        server.port = freeLocalPort();
        if (server.port <= 0) {
            server.error = "no free port";
            return false;
        }
        int rc = startSshd(server, options, authorized);
        if (rc > 0) return true;
        // Any failure other than a taken port ends the start; three taken ports in a row return
        // false.
        if (rc < 0) return false;
    }
    return false;
}

namespace {

// The queue's driver: every kind of document goes through gziptoany, which
// copies it as it is, so the device file holds exactly what was printed.
constexpr const char* kCupsPpd = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "KVXTEST.PPD"
*Manufacturer: "Korvex"
*Product: "(Korvex test queue)"
*ModelName: "Korvex test queue"
*ShortNickName: "Korvex test queue"
*NickName: "Korvex test queue"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsVersion: 2.4
*cupsFilter: "application/vnd.cups-raw 0 gziptoany"
*cupsFilter: "application/postscript 0 gziptoany"
*cupsFilter: "text/plain 0 gziptoany"
*cupsFilter: "application/pdf 0 gziptoany"
*OpenUI *PageSize: PickOne
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*DefaultImageableArea: A4
*ImageableArea A4/A4: "18 36 577 806"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
)PPD";

bool cupsListening(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    // Listening is detected by a connect to the port that succeeds.
    bool ok = connect(fd, (sockaddr*)&a, sizeof a) == 0;
    close(fd);
    return ok;
}

// 1 started, 0 the port was taken (try another), -1 failed.
int startCupsd(CupsServer& server)
{
    const std::string& d = server.dir;
    // address is also what lpadmin and lpstat are given with -h.
    server.address = "127.0.0.1:" + std::to_string(server.port);
    // Every location and operation is open with no authentication, so lpadmin works without
    // credentials.
    std::string conf = "Listen " + server.address + "\n"
        "LogLevel debug\nDefaultAuthType None\nWebInterface No\nBrowsing No\n"
        "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
        "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
        "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n</Policy>\n";
    std::string files = "ServerRoot " + d + "\nRequestRoot " + d + "/spool\nCacheDir " + d + "/cache\n"
        "StateDir " + d + "/state\nTempDir " + d + "/tmp\nErrorLog " + d + "/log/error_log\n"
        "AccessLog " + d + "/log/access_log\nPageLog " + d + "/log/page_log\nFileDevice Yes\n";
    if (!writeText(d + "/cupsd.conf", conf, 0644) || !writeText(d + "/cups-files.conf", files, 0644)) {
        server.error = "cannot write the cupsd configuration in " + d;
        return -1;
    }
    // -f keeps cupsd in the foreground, so pid is the daemon itself.
    server.pid = spawn({"/usr/sbin/cupsd", "-f", "-c", d + "/cupsd.conf", "-s", d + "/cups-files.conf"}, server.log, nullptr);
    if (server.pid < 0) {
        server.error = std::string("cannot start cupsd: ") + std::strerror(errno);
        return -1;
    }
    int status = 0;
    for (int waited = 0; waited < START_WAIT_MS; waited += 10) {
        if (exited(server.pid, &status)) {
            server.pid = -1;
            // A failed bind may be reported on standard error or in error_log, so both are
            // searched.
            std::string log = slurp(server.log) + slurp(d + "/log/error_log");
            if (log.find("Address already in use") != std::string::npos) return 0;
            server.error = "cupsd ended at start: " + log;
            return -1;
        }
        if (cupsListening(server.port)) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server.error = "cupsd does not listen on " + server.address + ": " + slurp(server.log);
    server.stop();
    return -1;
}

} // namespace

bool startCupsServer(CupsServer& server, const std::string& name)
{
    server.dir = scratchDir(name);
    server.log = server.dir + "/cupsd.log";
    server.queue = "kvxtest";
    server.output = server.dir + "/queue.out";
    // The filters run as the spooler's own user: they must reach the files.
    chmod(server.dir.c_str(), 0755);
    for (const char* sub : {"spool", "cache", "state", "tmp", "log"})
        mkdir((server.dir + "/" + sub).c_str(), 0755);
    if (access("/usr/sbin/cupsd", X_OK) != 0) {
        server.error = "/usr/sbin/cupsd is not installed (scripts/setup.sh installs cups)";
        return false;
    }
    // A PDF printer takes only PDF: the spooler's own filters (texttopdf
    // for text) turn every document into it.
    std::string ppd = kCupsPpd;
    // With pdf set, the three lines for raw, PostScript and text are cut out, leaving only the PDF
    // filter, so the spooler must convert other documents to PDF.
    if (server.pdf) {
        const std::string passAll = "*cupsFilter: \"application/vnd.cups-raw 0 gziptoany\"\n"
                                    "*cupsFilter: \"application/postscript 0 gziptoany\"\n"
                                    "*cupsFilter: \"text/plain 0 gziptoany\"\n";
        ppd.erase(ppd.find(passAll), passAll.size());
    }
    // The output file starts empty and writable by anyone, since the filters run as the spooler's
    // user.
    if (!writeText(server.output, "", 0666) || !writeText(server.dir + "/kvxtest.ppd", ppd, 0644)) {
        server.error = "cannot write the queue's files in " + server.dir;
        return false;
    }
    int rc = 0;
    // Tries again only while the port was taken; 1 or -1 ends the loop.
    for (int attempt = 0; attempt < 3 && rc == 0; ++attempt) {
        server.port = freeLocalPort();
        if (server.port <= 0) {
            server.error = "no free port";
            return false;
        }
        rc = startCupsd(server);
    }
    if (rc <= 0) {
        // error is still empty only when every attempt found its port taken.
        if (server.error.empty()) server.error = "cupsd found no free port";
        return false;
    }
    std::string out;
    const std::string host = " -h " + quote(server.address) + " ";
    // -E enables the queue and lets it accept jobs, -v sets the file device and -P the driver; the
    // second call makes the queue the default destination.
    if (runCommand("lpadmin" + host + "-p " + server.queue + " -E -v " + quote("file://" + server.output) + " -P " +
                       quote(server.dir + "/kvxtest.ppd") + " 2>&1",
                   &out) != 0 ||
        runCommand("lpadmin" + host + "-d " + server.queue + " 2>&1", &out) != 0) {
        server.error = "lpadmin failed: " + out;
        server.stop();
        return false;
    }
    return true;
}

bool waitCupsJobsEnded(const CupsServer& server, int count, std::string* error)
{
    std::string out;
    // Asks every 20 ms for up to 60 s and counts one output line per ended job, so a count of 2
    // needs two lines.
    for (int waited = 0; waited < 4 * START_WAIT_MS; waited += 20) {
        out.clear();
        runCommand("lpstat -h " + quote(server.address) + " -W completed -o " + server.queue + " 2>&1", &out);
        int lines = 0;
        for (char c : out) lines += c == '\n';
        if (lines >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The last lpstat output and the spooler's error log go into the message.
    if (error) *error = "the queue did not end " + std::to_string(count) + " jobs; lpstat: " + out +
                        "\nlog: " + slurp(server.dir + "/log/error_log");
    return false;
}

} // namespace kvxtest
