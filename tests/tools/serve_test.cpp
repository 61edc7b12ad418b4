// `korvex --headless --serve` as a process, driven through its pipes as a
// client program would, against the real telnetd and sshd of the harness
// and against clients that misbehave.
#include "support/kvxtest.h"
#include "support/servers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads the whole file at path into a string; a file that cannot be opened gives an empty string.
std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The served program with a pipe each way; killed at the end unless it ended.
class Served {
public:
    // Closes both pipes, then kills and reaps a program that is still running, so no zombie
    // outlives the test; after wait() has reaped it pid_ is -1 and nothing is killed.
    ~Served()
    {
        if (in_ >= 0)
            close(in_);
        if (out_ >= 0)
            close(out_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Forks the program with stdin and stdout on pipes and stderr in dir's stderr.txt. It returns
    // false only when a pipe or the fork fails; a failed exec shows up later as exit status 127
    // from wait().
    bool start(const std::string& dir, const std::vector<std::string>& more = {})
    {
        stderr_ = dir + "/stderr.txt";
        int toChild[2], fromChild[2];
        if (pipe(toChild) < 0 || pipe(fromChild) < 0)
            return false;
        const std::string program = kvxtest::binaryPath("bin/korvex");
        pid_ = fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            // After the dup2 calls the originals are closed, so the child holds only 0, 1 and 2. A
            // copy of toChild[1] left in the child would keep its own input from ever reaching end
            // of file.
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            // O_TRUNC gives each run an empty diagnostics file.
            int err = open(stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1], err})
                close(fd);
            // The program reads its configuration from dir, where the fixture wrote korvex.ini.
            setenv("KORVEX", dir.c_str(), 1);
            std::vector<std::string> args = {program, "--headless", "--serve"};
            args.insert(args.end(), more.begin(), more.end());
            // The pointers refer to the strings in args, which stay alive until execv. execv needs
            // the array to end with a null pointer.
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // _exit rather than exit, so the child runs none of the test process's exit handlers
            // and flushes none of its inherited stdio buffers.
            _exit(127);
        }
        // The parent closes the child's ends. Otherwise its own copy of the write end would keep
        // out_ from reporting end of file when the program ends.
        close(toChild[0]);
        close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
        // With SIGPIPE ignored, a write after the program has closed its input fails, and sendRaw
        // returns false instead of the test process being killed.
        signal(SIGPIPE, SIG_IGN);
        return true;
    }
    bool send(const std::string& line) { return sendRaw(line + "\n"); }
    // Loops because write may take only part of the text. A failed or zero-length write returns
    // false.
    bool sendRaw(const std::string& text)
    {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(in_, text.data() + done, text.size() - done);
            if (n <= 0)
                return false;
            done += (size_t)n;
        }
        return true;
    }
    // The next line that is no event, within seconds ("" when none came).
    std::string answer(int seconds = 30)
    {
        // Event lines are kept in events in arrival order and skipped. The "" that nextLine gives
        // on a timeout does not start with the event prefix, so it is returned.
        for (;;) {
            std::string line = nextLine(seconds);
            if (line.rfind("{\"event\"", 0) != 0)
                return line;
            events.push_back(line);
        }
    }
    // buf_ keeps whatever follows the first newline for the next call, since one read can bring
    // several lines or half of one. The timeout applies to each poll, so output that trickles in
    // can take longer than the given number of seconds in total.
    std::string nextLine(int seconds)
    {
        for (;;) {
            size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return line;
            }
            pollfd p{out_, POLLIN, 0};
            // A timeout or a poll error gives "". So does end of output, even when an unterminated
            // line is left in buf_.
            if (poll(&p, 1, seconds * 1000) <= 0)
                return "";
            char chunk[65536];
            ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0)
                return "";
            buf_.append(chunk, (size_t)n);
        }
    }
    // Gives "" when the request cannot be written.
    std::string request(const std::string& line, int seconds = 30)
    {
        return send(line) ? answer(seconds) : std::string();
    }
    void closeAnswers()
    {
        close(out_);
        out_ = -1;
    }
    void closeInput()
    {
        close(in_);
        in_ = -1;
    }
    // Its exit status once it ended within seconds, -1 when it did not.
    int wait(int seconds = 30)
    {
        for (int i = 0; i < seconds * 10 && pid_ > 0; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(100000);
        }
        return -1;
    }
    // The program's standard error so far, shown with failed expectations.
    std::string diagnostics() const { return slurp(stderr_); }
    std::vector<std::string> events;

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::string buf_, stderr_;
};

class Serve : public ::testing::Test {
protected:
    // Each test gets its own scratch folder and a free port on the loopback address, so tests
    // neither share configuration nor collide on the listening port.
    void SetUp() override
    {
        dir = kvxtest::scratchDir(std::string("serve-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before any start().
        std::ofstream(dir + "/korvex.ini") << "[Options]\nSplash=0\nListenAddress=127.0.0.1\nPort="
                                           << kvxtest::freeLocalPort() << "\n" << more;
    }
    std::string dir, more;
    // Destroyed with the fixture, which kills a program the test left running.
    Served k;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Serve, TelnetdSessionTakesKeysAndShowsTheirOutput)
{
    kvxtest::TestServer server;
    ASSERT_TRUE(kvxtest::startTelnetServer(server)) << server.error;
    ASSERT_TRUE(k.start(dir));
    const std::string port = std::to_string(server.port);
    // Answers are compared as whole lines, so the order and spacing of their fields matter.
    EXPECT_EQ(k.request(R"({"id":1,"cmd":"open","host":"127.0.0.1","protocol":"telnet","port":)" + port + "}"),
              R"({"id":1,"ok":true,"session":1})") << k.diagnostics();
    EXPECT_EQ(k.request(R"({"id":2,"cmd":"wait","session":1,"text":"# "})"), R"({"id":2,"ok":true,"matched":"# "})");
    // The shell works out 40+2. "served:42" can therefore only come from the command's output,
    // never from the echo of the typed keys.
    EXPECT_EQ(k.request(R"({"id":3,"cmd":"keys","session":1,"keys":"echo served:$((40+2))\n"})"), R"({"id":3,"ok":true})");
    // The ^ anchors the match to the start of a line, so the echoed command line "echo served:..."
    // does not match.
    EXPECT_EQ(k.request(R"({"id":4,"cmd":"wait","session":1,"regex":"^served:[0-9]+"})"),
              R"({"id":4,"ok":true,"matched":"served:42"})");
    const std::string sessions = k.request(R"({"id":5,"cmd":"sessions"})");
    EXPECT_EQ(sessions, R"({"id":5,"ok":true,"sessions":[{"session":1,"host":"127.0.0.1:)" + port +
                            R"(","protocol":"telnet","mode":"unix","connected":true}]})");
    // The shell's exit ends the connection: the event, then no session.
    EXPECT_EQ(k.request(R"({"id":6,"cmd":"keys","session":1,"keys":"exit\n"})"), R"({"id":6,"ok":true})");
    EXPECT_EQ(k.request(R"({"id":7,"cmd":"wait","session":1,"closed":true})"), R"({"id":7,"ok":true})");
    // Code 2 is what an unknown session number gives.
    EXPECT_EQ(k.request(R"({"id":8,"cmd":"screen","session":1})"),
              R"({"id":8,"ok":false,"error":"No such session","code":2})");
    // answer() collected the closed event while earlier requests were waiting for their answers.
    EXPECT_EQ(k.events, std::vector<std::string>{R"({"event":"closed","session":1})"});
    EXPECT_EQ(k.request(R"({"id":9,"cmd":"quit"})"), R"({"id":9,"ok":true})");
    EXPECT_EQ(k.wait(), 0);
}

TEST_F(Serve, RlogindSessionLogsInAndSaysItsProtocol)
{
    kvxtest::TestServer server;
    // The rlogin and ssh logins need the test account to exist on this machine.
    ASSERT_TRUE(kvxtest::ensureTestAccount(&server.error)) << server.error;
    ASSERT_TRUE(kvxtest::startRloginServer(server)) << server.error;
    ASSERT_TRUE(k.start(dir));
    EXPECT_EQ(k.request(R"({"id":1,"cmd":"open","host":"127.0.0.1","protocol":"rlogin","port":)" +
                        std::to_string(server.port) + R"(,"user":")" + kvxtest::TEST_USER + "\"}"),
              R"({"id":1,"ok":true,"session":1})") << k.diagnostics();
    // 5*5 becomes 25 only in the shell, so "rl:25" proves the keys reached it.
    EXPECT_EQ(k.request(R"({"id":2,"cmd":"keys","session":1,"keys":"echo rl:$((5*5))\n"})"), R"({"id":2,"ok":true})");
    EXPECT_EQ(k.request(R"({"id":3,"cmd":"wait","session":1,"text":"rl:25"})"), R"({"id":3,"ok":true,"matched":"rl:25"})");
    EXPECT_TRUE(has(k.request(R"({"id":4,"cmd":"sessions"})"), R"("protocol":"rlogin","mode":"unix","connected":true)"));
}

// The session the command line opens is served as session 1, with the
// protocol its connection speaks.
TEST_F(Serve, SessionOpenedAtStartUpIsServedToo)
{
    kvxtest::TestServer server;
    ASSERT_TRUE(kvxtest::ensureTestAccount(&server.error)) << server.error;
    ASSERT_TRUE(kvxtest::startRloginServer(server)) << server.error;
    // The trailing host argument makes the command line open the session before any request
    // arrives.
    ASSERT_TRUE(k.start(dir, {"--protocol", "rlogin", "--port", std::to_string(server.port), "--user",
                              kvxtest::TEST_USER, "127.0.0.1"}));
    EXPECT_EQ(k.request(R"({"id":1,"cmd":"wait","session":1,"text":"$ "})"), R"({"id":1,"ok":true,"matched":"$ "})")
        << k.diagnostics();
    EXPECT_TRUE(has(k.request(R"({"id":2,"cmd":"sessions"})"), R"({"session":1,"host":"127.0.0.1:)" +
                    std::to_string(server.port) + R"(","protocol":"rlogin","mode":"unix","connected":true})"));
}

class ServeSsh : public Serve {
protected:
    // An sshd whose host key the configuration already knows.
    void startSsh()
    {
        ASSERT_TRUE(kvxtest::startSshServer(server, {})) << server.error;
        std::ofstream(dir + "/known_hosts") << "[127.0.0.1]:" << server.port << " " << slurp(server.rsaHostKey + ".pub");
        std::ofstream(dir + "/korvex.ini", std::ios::app)
            << "[Hosts]\nSSHKnownHostsFile=" << dir << "/known_hosts\n";
        ASSERT_TRUE(k.start(dir));
    }
    // auth is spliced into the request as raw JSON members; the request id is always 1.
    std::string open(const std::string& auth)
    {
        return k.request(R"({"id":1,"cmd":"open","host":"127.0.0.1","protocol":"ssh","port":)" +
                         std::to_string(server.port) + R"(,"user":")" + kvxtest::TEST_USER + "\"," + auth + "}");
    }
    kvxtest::SshServer server;
};

TEST_F(ServeSsh, PasswordLogin)
{
    startSsh();
    EXPECT_EQ(open(std::string(R"("password":")") + kvxtest::TEST_PASSWORD + "\""), R"({"id":1,"ok":true,"session":1})")
        << k.diagnostics();
    EXPECT_EQ(k.request(R"({"id":2,"cmd":"keys","session":1,"keys":"echo ssh:$((6*7))\n"})"), R"({"id":2,"ok":true})");
    EXPECT_EQ(k.request(R"({"id":3,"cmd":"wait","session":1,"text":"ssh:42"})"), R"({"id":3,"ok":true,"matched":"ssh:42"})");
    EXPECT_TRUE(has(k.request(R"({"id":4,"cmd":"sessions"})"), R"("protocol":"ssh","mode":"unix","connected":true)"));
}

TEST_F(ServeSsh, KeyFileLogin)
{
    startSsh();
    EXPECT_EQ(open(R"("identity":")" + server.clientKey + "\""), R"({"id":1,"ok":true,"session":1})") << k.diagnostics();
    EXPECT_EQ(k.request(R"({"id":2,"cmd":"wait","session":1,"text":"$ "})"), R"({"id":2,"ok":true,"matched":"$ "})");
}

// A wrong password, or none, fails the open with code 6; nothing waits for
// a dialog nobody answers.
TEST_F(ServeSsh, WrongOrMissingPasswordFailsTheConnection)
{
    startSsh();
    std::string answer = open(R"("password":"not-the-password")");
    EXPECT_TRUE(has(answer, R"("ok":false)") && has(answer, R"("code":6})")) << answer;
    // A request with neither a password nor an identity must also fail with code 6 and not wait
    // for a prompt.
    answer = k.request(R"({"id":2,"cmd":"open","host":"127.0.0.1","protocol":"ssh","port":)" +
                       std::to_string(server.port) + R"(,"user":")" + kvxtest::TEST_USER + "\"}");
    EXPECT_TRUE(has(answer, R"({"id":2,"ok":false)") && has(answer, R"("code":6})")) << answer;
    // The empty list shows that neither failed open left a session behind.
    EXPECT_EQ(k.request(R"({"id":3,"cmd":"sessions"})"), R"({"id":3,"ok":true,"sessions":[]})");
    answer = open(R"("identity":"/nonexistent/key")");
    EXPECT_TRUE(has(answer, R"("code":6})")) << answer;
}

// A client that sends a flood of requests and reads nothing: the program
// stops reading requests while its answers wait, keeps its sessions
// running, and once the client reads, every answer comes, in order.
TEST_F(Serve, AClientThatStopsReadingLosesNothing)
{
    kvxtest::TestServer server;
    ASSERT_TRUE(kvxtest::startTelnetServer(server)) << server.error;
    ASSERT_TRUE(k.start(dir));
    ASSERT_EQ(k.request(R"({"id":0,"cmd":"open","host":"127.0.0.1","protocol":"telnet","port":)" +
                        std::to_string(server.port) + "}"),
              R"({"id":0,"ok":true,"session":1})");
    ASSERT_EQ(k.request(R"({"id":0,"cmd":"wait","session":1,"text":"# "})"), R"({"id":0,"ok":true,"matched":"# "})");
    // About 8 MB of answers; a pipe holds 64 KB, so the writer of the
    // requests would block if the program stopped reading them: write from
    // a child process of our own.
    constexpr int kCount = 3000;
    // The child inherits a copy of k and writes through its in_. The parent can then read answers
    // while the writer is blocked on a full pipe.
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        for (int i = 1; i <= kCount; ++i)
            if (!k.send(R"({"id":)" + std::to_string(i) + R"(,"cmd":"screen","session":1})"))
                _exit(1);
        k.send(R"({"id":"last","cmd":"keys","session":1,"keys":"echo still:$((1+1))\n"})");
        // _exit skips the destructor of the child's copy of the fixture, whose ~Served would kill
        // the served program.
        _exit(0);
    }
    // Two seconds pass without reading, so answers pile up while the program still has to run the
    // session.
    sleep(2);   // the program meanwhile has answers waiting and a session to run
    for (int i = 1; i <= kCount; ++i) {
        const std::string line = k.answer();
        // Every answer must start with its own id and a rows array, checked in order from 1 to
        // 3000.
        ASSERT_EQ(line.rfind(R"({"id":)" + std::to_string(i) + R"(,"ok":true,"rows":[)", 0), 0u) << i << ": " << line.substr(0, 200);
    }
    EXPECT_EQ(k.answer(), R"({"id":"last","ok":true})");
    int status = 0;
    waitpid(writer, &status, 0);
    // Status 0 means every write of the flood succeeded.
    EXPECT_EQ(status, 0);
    // The keys sent last reach the shell, which works out 1+1, so the session kept running
    // throughout.
    EXPECT_EQ(k.request(R"({"id":"w","cmd":"wait","session":1,"text":"still:2"})"), R"({"id":"w","ok":true,"matched":"still:2"})");
}

// The end of the requests ends the program, answers out first; nothing
// but answers reaches standard output, the boxes go to standard error.
TEST_F(Serve, EndOfInputEndsTheProgramAndStandardOutputHoldsOnlyAnswers)
{
    ASSERT_TRUE(k.start(dir));
    // Nothing listens on port 1, so the open is refused.
    ASSERT_TRUE(k.send(R"({"id":1,"cmd":"open","host":"127.0.0.1","protocol":"telnet","port":1})"));
    ASSERT_TRUE(k.send(R"({"id":2,"cmd":"sessions"})"));
    ASSERT_TRUE(k.sendRaw(R"({"id":3,"cmd":"sessions"})"));   // no line end before the end
    // Closing the pipe gives the program end of input.
    k.closeInput();
    std::vector<std::string> lines;
    // Reads until "", which comes at end of output or after 30 s of silence.
    for (std::string line; !(line = k.nextLine(30)).empty();)
        lines.push_back(line);
    EXPECT_EQ(k.wait(), 0);
    // Four lines: the error message event comes before the answer to id 1, then the three answers.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], R"({"event":"message","session":1,"caption":"Error","text":"Cannot connect to 127.0.0.1 port 1: connection refused"})");
    EXPECT_EQ(lines[1], R"({"id":1,"ok":false,"error":"Cannot connect to 127.0.0.1 port 1: connection refused","code":6})");
    EXPECT_EQ(lines[2], R"({"id":2,"ok":true,"sessions":[]})");
    EXPECT_EQ(lines[3], R"({"id":3,"ok":true,"sessions":[]})");
    // The same error goes to standard error as a box text.
    EXPECT_TRUE(has(k.diagnostics(), "Cannot connect to 127.0.0.1 port 1")) << k.diagnostics();
}

// A client that closes its end of the answers: the program is not killed by
// the broken pipe; it ends, its pending wait dropped.
TEST_F(Serve, AReaderThatGoesEndsTheProgramQuietly)
{
    kvxtest::TestServer server;
    ASSERT_TRUE(kvxtest::startTelnetServer(server)) << server.error;
    ASSERT_TRUE(k.start(dir));
    ASSERT_EQ(k.request(R"({"id":1,"cmd":"open","host":"127.0.0.1","protocol":"telnet","port":)" +
                        std::to_string(server.port) + "}"),
              R"({"id":1,"ok":true,"session":1})");
    // From here on, every answer the program writes meets a closed pipe.
    k.closeAnswers();
    ASSERT_TRUE(k.send(R"({"id":2,"cmd":"sessions"})"));
    // The hour-long wait would keep the program alive if losing the reader did not end it.
    ASSERT_TRUE(k.send(R"({"id":3,"cmd":"wait","session":1,"text":"never","timeout":3600})"));
    // The program must end with status 0 well within 20 s, far short of the wait's 3600.
    EXPECT_EQ(k.wait(20), 0);
}

TEST_F(Serve, ServeNeedsHeadlessAndGoesAlone)
{
    const std::string program = kvxtest::binaryPath("bin/korvex");
    // --serve without --headless is refused with status 1; so is --serve combined with --keys.
    EXPECT_EQ(kvxtest::runCommand("KORVEX=" + dir + " " + program + " --serve </dev/null 2>/dev/null"), 1);
    EXPECT_EQ(kvxtest::runCommand("KORVEX=" + dir + " " + program + " --headless --serve --keys x </dev/null 2>/dev/null"), 1);
}

} // namespace
