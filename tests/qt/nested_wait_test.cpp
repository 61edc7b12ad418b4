// Windows destroyed while a box waits, on the Qt back end: a session whose
// connection is refused shows its error box, and the user closes that
// session meanwhile. The box belongs to no session window, and the window
// goes only once the box's loop has returned: the program lives on.
#include "session/child.h"
#include "core/cuscr.h"
#include "net/korvex.h"
#include "plat/plat.h"
#include "plat/qt/qtplat.h"
#include "plat/qt/qttestinput.h"
#include "support/kvxtest.h"
#include "support/servers.h"
#include "ui/startup.h"
#include "ui/uiframe.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace {

template <typename Pred>
bool pumpUntil(Pred pred, int ms = 10000)
{
    uint32_t start = platTickCount();
    while (!pred()) {
        if (platTickCount() - start > (uint32_t)ms)
            return false;
        platPump(20);
    }
    return true;
}

struct Closing {
    int slot;
    bool done;
};

void closeSession(void* arg)
{
    auto* c = static_cast<Closing*>(arg);
    PWnd wnd = cuScreenAt(c->slot) ? cuScreenAt(c->slot)->wnd : 0;
    sessClose(c->slot);
    if (wnd)
        platDestroyWindow(wnd);
    c->done = true;
}

TEST(NestedWait, SessionClosedWhileItsErrorBoxIsUp)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static char arg0[] = "korvex";
    static char* argv[] = {arg0, nullptr};
    int argc = 1;
    ASSERT_EQ(qtPlatInit(argc, argv), 0);

    kvxtest::TestServer telnetd;
    ASSERT_TRUE(kvxtest::startTelnetServer(telnetd)) << telnetd.error;
    std::string dir = kvxtest::scratchDir("nested-wait");
    std::ofstream(dir + "/korvex.ini") << "[Options]\nSplash=0\nWarnOnClose=OFF\nPort=" << kvxtest::freeLocalPort()
                                       << "\n[Hosts]\nH00=127.0.0.1\nProtocol00=Telnet\nTelnetPort00=" << telnetd.port
                                       << "\nH01=localhost\nProtocol01=Telnet\nTelnetPort01="
                                       << kvxtest::freeLocalPort() << "\nDefaultUserID=tester\n";
    setenv("KORVEX", dir.c_str(), 1);
    ASSERT_EQ(uiStartup("127.0.0.1"), 0);
    platSetMessageFilter(uiFrameMessageFilter);
    ASSERT_TRUE(sessIsOpen(0));
    ASSERT_TRUE(pumpUntil([] { return cuScreenAt(0) && cuScreenAt(0)->writable; }));

    const int slot = ChConnect("localhost", "tester", KVX_DESC_TELNET, -1);
    ASSERT_EQ(slot, 1);
    Closing closing{slot, false};
    qtTestWhileDialogShown(closeSession, &closing);
    ASSERT_TRUE(pumpUntil([&] { return closing.done; })) << "the refusal showed no box";
    for (int i = 0; i < 10; ++i)   // the box closes and the window's deletion follows
        platPump(30);
    EXPECT_FALSE(sessIsOpen(slot));
    EXPECT_TRUE(sessIsOpen(0)) << "the other session went too";

    platSend(uiFrame(), PM_COMMAND, UIC_EXIT, 0);
    pumpUntil([] { return platQuitting(); }, 2000);
    uiShutdown();
    qtPlatShutdown();
}

} // namespace
