// End to end on the Qt back end (offscreen) with the host simulator: the
// program runs with "WinControls" on, the simulator calls back and asks a
// question, the ask dialog shows it, the user types the answer and presses
// Return, and the simulator checks the answer it is sent.
#include "core/cuscr.h"
#include "mcs/mcsdlg.h"
#include "plat/plat.h"
#include "plat/qt/qtplat.h"
#include "plat/qt/qttestinput.h"
#include "session/child.h"
#include "support/kvxtest.h"
#include "support/servers.h"
#include "ui/startup.h"
#include "ui/uiframe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

template <typename Pred>
bool pumpUntil(Pred pred, int ms = 15000)
{
    uint32_t start = platTickCount();
    while (!pred()) {
        if (platTickCount() - start > (uint32_t)ms)
            return false;
        platPump(20);
    }
    return true;
}

TEST(EndToEnd, AskDialogAnsweredByTyping)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static char arg0[] = "korvex";
    static char* argv[] = {arg0, nullptr};
    int argc = 1;
    ASSERT_EQ(qtPlatInit(argc, argv), 0);

    std::string dir = kvxtest::scratchDir("e2e-dialog");
    const int port = kvxtest::freeLocalPort();
    std::ofstream(dir + "/korvex.ini") << "[Options]\nSplash=0\nWinControls=ON\nPort=" << port
                                       << "\n[Hosts]\nH00=127.0.0.1\nProtocol00=Telnet\nDefaultUserID=tester\n";
    std::ofstream(dir + "/ask.zs") << "send dFask t=\"ACME\" t=\"Customer name?\"\n"
                                      "expect dFask ma.status=\" \" text@72:12=\"BRANNOCK LTD\"\n"
                                      "end\n";
    setenv("KORVEX", dir.c_str(), 1);
    qtTestCancelDialogs();      // the Open Session dialog of a start without a host
    ASSERT_EQ(uiStartup(""), 0);
    platSetMessageFilter(uiFrameMessageFilter);

    // The simulator calls back as a host that wants a session of its own.
    const std::string log = dir + "/sim.out";
    std::vector<std::string> args = {"python3", "-u", kvxtest::sourcePath("tools/zendra-sim/zendra_sim.py"),
                                     "--callback", "127.0.0.1:" + std::to_string(uiListenPort()),
                                     "--script", dir + "/ask.zs", "--tag", "0000", "--once"};
    std::vector<char*> av;
    for (std::string& a : args)
        av.push_back(a.data());
    av.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t sim = -1;
    ASSERT_EQ(posix_spawnp(&sim, "python3", &fa, nullptr, av.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    auto simLog = [&log] {
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    ASSERT_TRUE(pumpUntil([] { return mcsDialogOf(0) != 0; })) << simLog();
    PWnd dlg = mcsDialogOf(0);
    char text[100];
    ASSERT_GT(platDlgItemText(dlg, MCS_IDC_PROMPT, text, sizeof text), 0);
    EXPECT_STREQ(text, "Customer name?");
    ASSERT_EQ(qtTestFocusKey(dlg, "Ctrl+A", 0), 0);
    ASSERT_EQ(qtTestType(dlg, "BRANNOCK LTD"), 0);
    ASSERT_EQ(qtTestFocusKey(dlg, "Return", 0), 0);

    int status = -1;
    EXPECT_TRUE(pumpUntil([&] { return waitpid(sim, &status, WNOHANG) == sim; })) << simLog();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << simLog();
    EXPECT_NE(simLog().find("transaction"), std::string::npos) << simLog();
    EXPECT_EQ(mcsDialogOf(0), 0) << "the dialog went with its answer";
    if (waitpid(sim, &status, WNOHANG) == 0) {
        kill(sim, SIGTERM);
        waitpid(sim, &status, 0);
    }

    platSend(uiFrame(), PM_COMMAND, UIC_EXIT, 0);
    pumpUntil([] { return platQuitting(); }, 2000);
    uiShutdown();
    qtPlatShutdown();
}

} // namespace
