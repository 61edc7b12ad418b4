// The demo transaction end to end: `korvex --headless` as a process logs
// into the host simulator (tools/zendra-sim) as a process over real
// sockets, types `zendra order` and goes through it as an operator would,
// from the first form to 203. The simulator checks every reply field by
// field; --once makes its exit status the transaction's outcome.
#include "support/kvxtest.h"
#include "support/servers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kStartPolls = 150;    // of 100 ms: the simulator prints its port
constexpr int kEndPolls = 300;      // of 100 ms: it ends after the transaction

std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The simulator with its output in a file; killed at the end unless it ended.
class Sim {
public:
    ~Sim()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Starts it and waits for "listening on N"; the port, or 0.
    int start(const std::string& dir)
    {
        log_ = dir + "/sim.log";
        const std::string sim = kvxtest::sourcePath("tools/zendra-sim");
        const std::vector<std::string> args = {"python3", "-u", sim + "/zendra_sim.py", "--port", "0",
                                               "--library", sim + "/examples/library", "--scripts",
                                               sim + "/examples/scripts", "--trace", dir + "/sim.trace",
                                               "--timeout", "30", "--once"};
        pid_ = fork();
        if (pid_ < 0)
            return 0;
        if (pid_ == 0) {
            int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, 0);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        for (int i = 0; i < kStartPolls; ++i) {
            const std::string text = slurp(log_);
            const size_t at = text.find("listening on ");
            if (at != std::string::npos && text.find('\n', at) != std::string::npos)
                return std::stoi(text.substr(at + 13));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return 0;
    }
    // Its exit status once it ended, -1 when it did not.
    int wait()
    {
        for (int i = 0; i < kEndPolls && pid_ > 0; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return -1;
    }
    std::string output() const { return slurp(log_); }

private:
    pid_t pid_ = -1;
    std::string log_;
};

// The operator's part: menu choice 1, the second customer, an order of 12
// at 12.50 shipped 12/31/26, Y to confirm, F3 back to the menu, 9 to sign
// off. until cuts the run after that wait.
std::string operatorSteps(const std::string& until = "")
{
    const char* const steps[][2] = {
        {"", "zendra order\\n"},
        {"Type a choice", "1\\X"},
        {"Move to a customer", "\\t\\X"},
        {"Type the order", "A100\\t12\\t12.50\\t123126\\X"},
        {"Confirm the order", "Y\\X"},
        {"Order accepted", "\\F3"},
        {"booked for", "9\\X"},
        {"transaction order: ok", nullptr},
    };
    std::string args;
    for (const auto& s : steps) {
        if (*s[0])
            args += std::string(" --wait '") + s[0] + "'";
        if ((!until.empty() && until == s[0]) || !s[1])
            break;
        args += std::string(" --keys '") + s[1] + "'";
    }
    return args;
}

class OrderE2e : public ::testing::Test {
protected:
    // Runs korvex against a fresh simulator; its exit status.
    int runKorvex(const std::string& name, const std::string& steps, int timeout = 30)
    {
        return runWith(name, "--timeout " + std::to_string(timeout) + steps + " --screen " + scratch(name) +
                                 "/screen.txt --fields " + scratch(name) + "/fields.json 127.0.0.1");
    }
    static std::string scratch(const std::string& name) { return kvxtest::scratchDir("order-e2e-" + name); }
    // Runs korvex --headless with args against a fresh simulator that the
    // host list names; more goes at the end of korvex.ini, files beside it.
    int runWith(const std::string& name, const std::string& args, const std::string& more = "",
                const std::vector<std::pair<std::string, std::string>>& files = {})
    {
        dir = scratch(name);
        const int port = sim.start(dir);
        EXPECT_NE(port, 0) << "the simulator did not start: " << sim.output();
        if (port == 0)
            return -1;
        const std::string program = kvxtest::binaryPath("bin/korvex");
        EXPECT_TRUE(std::filesystem::exists(program)) << program;
        std::ofstream(dir + "/korvex.ini") << "[Options]\nSplash=0\nListenAddress=127.0.0.1\nPort="
                                           << kvxtest::freeLocalPort() << "\n[Hosts]\nH00=127.0.0.1\nProtocol00=Telnet\n"
                                           << "TelnetPort00=" << port << "\n" << more;
        for (const auto& f : files)
            std::ofstream(dir + "/" + f.first) << f.second;
        const std::string cmd = "KORVEX=" + dir + " " + program + " --headless " + args + " 2>" + dir + "/stderr.txt";
        return kvxtest::runCommand(cmd);
    }

    Sim sim;
    std::string dir;
};

TEST_F(OrderE2e, WholeTransactionFromTheFirstFormTo203WithEveryReplyChecked)
{
    EXPECT_EQ(runKorvex("whole", operatorSteps()), 0) << slurp(dir + "/screen.txt") << sim.output();
    EXPECT_EQ(sim.wait(), 0) << sim.output();
    const std::string out = sim.output();
    EXPECT_NE(out.find("transaction order: ok"), std::string::npos) << out;
    // Each form was fetched once it was needed, the overlay's too.
    for (const char* fmt : {"FORDMENU", "FORDCUST", "FORDENTRY", "FORDCONF"})
        EXPECT_NE(out.find(std::string("format request ") + fmt), std::string::npos) << fmt;
    // The host's total, computed from the typed values, reached the screen;
    // after 203 the session is a character session again, without a form.
    const std::string screen = slurp(dir + "/screen.txt");
    EXPECT_NE(screen.find("Order of $162.00 booked for BOLT AND NUT CO"), std::string::npos) << screen;
    EXPECT_EQ(slurp(dir + "/fields.json"), "[]\n");
}

TEST_F(OrderE2e, FieldsOfTheConfirmationOverlayShowTheHostsTotal)
{
    EXPECT_EQ(runKorvex("overlay", operatorSteps("Confirm the order")), 0) << sim.output();
    const std::string fields = slurp(dir + "/fields.json");
    EXPECT_EQ(fields,
              "[{\"row\":16,\"column\":29,\"length\":14,\"protected\":true,\"kind\":\"masked\",\"value\":\"       $162.00\"},"
              "{\"row\":17,\"column\":45,\"length\":1,\"protected\":false,\"kind\":\"any\",\"value\":\"_\"}]\n");
    const std::string screen = slurp(dir + "/screen.txt");
    EXPECT_NE(screen.find("Net amount ......(        150.00)"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Tax 8% ..........(         12.00)"), std::string::npos) << screen;
}

// A wait looks at the screen as shown, the blanks that end a row included:
// the banner's last word followed by blanks, then the prompt "$ ".
TEST_F(OrderE2e, WaitForThePromptWithItsTrailingBlank)
{
    EXPECT_EQ(runKorvex("prompt", " --wait 'zendra NAME)   ' --wait '$ '", 10), 0)
        << slurp(dir + "/screen.txt") << slurp(dir + "/stderr.txt");
}

// Blanks count as written: a text the screen does not show is not met.
TEST_F(OrderE2e, WaitForATextNotShownTimesOut)
{
    EXPECT_EQ(runKorvex("noprompt", " --wait '$  x'", 2), 3) << slurp(dir + "/screen.txt");
}

// A Startup macro opens the session in place of start-up: a scripted run
// waits for it instead of finding no session at once.
TEST_F(OrderE2e, StartupMacroOpensTheSessionAScriptedRunUses)
{
    EXPECT_EQ(runWith("startup", "--timeout 20 --wait '$ ' --screen " + scratch("startup") + "/screen.txt",
                      "[Macros]\nStartup=@start.pml\n", {{"start.pml", "sess = OPENSESS('127.0.0.1')\n"}}),
              0)
        << slurp(dir + "/stderr.txt");
    EXPECT_NE(slurp(dir + "/screen.txt").find("$"), std::string::npos);
}

// --script runs a script to its end: 0 when it ends without an error; the
// arguments are its Parm1, Parm2 ...
TEST_F(OrderE2e, ScriptRunsToItsEndAndExitsZero)
{
    const std::string source = "sess = OPENSESS(Parm1)\n"
                               "rc = WAITMSG(sess '$ ' Parm2)\n"
                               "IF rc failed\n"
                               "BR end\n"
                               ":failed\n"
                               "CALL 99\n"
                               ":end\n";
    EXPECT_EQ(runWith("script", "--script " + scratch("script") + "/prompt.pml 127.0.0.1 20", "",
                      {{"prompt.pml", source}}),
              0)
        << slurp(dir + "/stderr.txt");
    EXPECT_EQ(slurp(dir + "/stderr.txt").find("Script error"), std::string::npos) << slurp(dir + "/stderr.txt");
}

// A failing script exits 4 with its error, file and line, on standard error.
TEST_F(OrderE2e, FailingScriptExitsFourWithFileAndLine)
{
    const std::string source = "sess = OPENSESS('127.0.0.1')\n"
                               "\n"
                               "SENDKEY(7 'x')\n";
    EXPECT_EQ(runWith("badscript", "--script " + scratch("badscript") + "/bad.pml", "", {{"bad.pml", source}}), 4);
    const std::string err = slurp(dir + "/stderr.txt");
    EXPECT_NE(err.find("bad.pml: Line[3]:SendKey:Invalid session number"), std::string::npos) << err;
    // A compile error the same way, before anything runs.
    const std::string program = kvxtest::binaryPath("bin/korvex");
    std::ofstream(dir + "/long.pml") << "x = 1\nWAITMSG(1 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAB' 5)\n";
    EXPECT_EQ(kvxtest::runCommand("KORVEX=" + dir + " " + program + " --headless --script " + dir + "/long.pml 2>" + dir +
                                  "/stderr2.txt"),
              4);
    const std::string err2 = slurp(dir + "/stderr2.txt");
    EXPECT_NE(err2.find("long.pml: Line[2]:WAITMSG message string longer than 40 bytes"), std::string::npos) << err2;
    // No script text can hold a quote inside a quoted text.
    EXPECT_EQ(kvxtest::runCommand("KORVEX=" + dir + " " + program + " --headless --script " + dir +
                                  "/bad.pml \"it's\" 2>/dev/null"),
              1);
}

} // namespace
