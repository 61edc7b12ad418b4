// The primary selection on a real X server (Xvfb, Qt's xcb platform): what
// the program marks another X client reads with xclip, and what another
// client selects the program pastes.
#include "plat/plat.h"
#include "plat/qt/qtplat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn so children inherit this process's environment, including the DISPLAY set
// in SetUpTestSuite.
extern char** environ;

namespace {

// A program started with its standard input and output on pipes.
struct Child {
    // -1 until spawn fills them in.
    pid_t pid = -1;
    int in = -1, out = -1;
};

// Starts args[0] from PATH with its stdin and stdout on new pipes; the caller writes to c->in and
// reads from c->out. Returns false if a pipe or the spawn fails. After a failed spawn, c still
// gets both descriptors.
bool spawn(const std::vector<std::string>& args, Child* c)
{
    int inPipe[2], outPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0)
        return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    // The child closes the parent's ends, so only the parent can hold the write side of its stdin.
    posix_spawn_file_actions_addclose(&fa, inPipe[1]);
    posix_spawn_file_actions_addclose(&fa, outPipe[0]);
    std::vector<char*> argv;
    // posix_spawnp wants mutable char*; the copy supplies them and stays alive until the call
    // returns.
    std::vector<std::string> copy = args;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&c->pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops the child's ends, so a read on c->out returns 0 once the child exits.
    close(inPipe[0]);
    close(outPipe[1]);
    c->in = inPipe[1];
    c->out = outPipe[0];
    // Non-blocking so finish can drain whatever is there and go back to pumping.
    fcntl(c->out, F_SETFL, fcntl(c->out, F_GETFL) | O_NONBLOCK);
    return rc == 0;
}

// Pumps the program's messages (it serves the selection meanwhile) until
// the child has ended; its output, or "<still running>".
std::string finish(Child& c, int ms = 5000)
{
    std::string out;
    // Each turn drains output, checks for exit without blocking, then pumps for 10 ms. Without the
    // pumping the program could not answer xclip's selection request, and xclip -o would never
    // end. waited counts turns × 10, not measured time.
    for (int waited = 0;; waited += 10) {
        char buf[512];
        ssize_t n;
        while ((n = read(c.out, buf, sizeof buf)) > 0)
            out.append(buf, (size_t)n);
        int status = 0;
        if (waitpid(c.pid, &status, WNOHANG) == c.pid) {
            // Drained once more after the exit, for output written between the last read and the
            // exit.
            while ((n = read(c.out, buf, sizeof buf)) > 0)
                out.append(buf, (size_t)n);
            close(c.out);
            return out;
        }
        if (waited > ms) {
            // On timeout the child is killed and reaped so no zombie remains.
            kill(c.pid, SIGKILL);
            waitpid(c.pid, nullptr, 0);
            close(c.out);
            return "<still running>";
        }
        platPump(10);
    }
}

// Pid of Xvfb, shared by the suite's set-up and tear-down; -1 when it was not started.
pid_t g_xvfb = -1;

class X11Selection : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Xvfb picks a free display and writes its number to the pipe.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "800x600x24", nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child closes the read end. The parent closes the write end after the spawn, so the
        // read sees EOF if Xvfb dies.
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        ASSERT_EQ(posix_spawnp(&g_xvfb, "Xvfb", &fa, nullptr, const_cast<char* const*>(argv), environ), 0)
            << "Xvfb cannot be started";
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        std::string display;
        pollfd p{fds[0], POLLIN, 0};
        char buf[32];
        // Reads until the display line's newline arrives, allowing 10 s per poll; EOF or a poll
        // timeout ends the loop early.
        while (display.find('\n') == std::string::npos && poll(&p, 1, 10000) == 1) {
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            display.append(buf, (size_t)n);
        }
        close(fds[0]);
        ASSERT_NE(display.find('\n'), std::string::npos) << "Xvfb gave no display";
        // For display number 99 this gives DISPLAY=":99". It is set before qtPlatInit and before
        // any xclip is spawned, so both talk to this server.
        setenv("DISPLAY", (":" + display.substr(0, display.find('\n'))).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "selection_x11_test";
        static char* args[] = {name, nullptr};
        ASSERT_EQ(qtPlatInit(argc, args), 0);
    }
    static void TearDownTestSuite()
    {
        qtPlatShutdown();
        // Xvfb is stopped only if it was started.
        if (g_xvfb > 0) {
            kill(g_xvfb, SIGTERM);
            waitpid(g_xvfb, nullptr, 0);
        }
    }
};

TEST_F(X11Selection, AnotherClientReadsWhatTheProgramSelected)
{
    // 14 is the length of "marked\r\ntext\r\n": 6 + 2 + 4 + 2.
    ASSERT_TRUE(platSelectionSet("marked\r\ntext\r\n", 14));
    Child xclip;
    ASSERT_TRUE(spawn({"xclip", "-o", "-selection", "primary"}, &xclip)) << "xclip cannot be started";
    // xclip -o reads no input, so its stdin is closed at once.
    close(xclip.in);
    EXPECT_EQ(finish(xclip), "marked\r\ntext\r\n");
    // The clipboard is another selection: untouched.
    char clip[64];
    platClipboardSet("clip", 4);
    ASSERT_EQ(platClipboardGet(clip, sizeof clip), 4);
    char sel[64];
    // Selection and clipboard are separate, so setting the clipboard must leave the 14 bytes in
    // place. EXPECT_STREQ relies on the buffer being nul-terminated.
    EXPECT_EQ(platSelectionGet(sel, sizeof sel), 14);
    EXPECT_STREQ(sel, "marked\r\ntext\r\n");
}

TEST_F(X11Selection, TheProgramReadsWhatAnotherClientSelected)
{
    Child xclip;
    // -loops 1 makes xclip serve one request and then exit; -quiet keeps it in the foreground so
    // finish can reap it.
    ASSERT_TRUE(spawn({"xclip", "-i", "-selection", "primary", "-loops", "1", "-quiet"}, &xclip)) << "xclip cannot be started";
    const std::string text = "selected elsewhere";
    ASSERT_EQ(write(xclip.in, text.data(), text.size()), (ssize_t)text.size());
    // Closing stdin tells xclip its input is complete.
    close(xclip.in);
    // xclip owns the selection once it has read its input.
    char sel[64] = "";
    // Polls for at most 200 rounds of 10 ms, pumping so the request to the other client gets its
    // reply.
    for (int i = 0; i < 200 && std::string(sel) != text; ++i) {
        platPump(10);
        platSelectionGet(sel, sizeof sel);
    }
    EXPECT_EQ(std::string(sel), text);
    // The single request is served, so xclip should exit; this reaps it, killing it after 2 s
    // otherwise.
    finish(xclip, 2000);
}

} // namespace
