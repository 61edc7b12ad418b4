#pragma once
// A desk with korvex on it and one character session to a recording host,
// its cells located: the starting point of most real-display cases.
#include "support/kvxtest.h"
#include "support/xdesk.h"

#include <gtest/gtest.h>
#include <string>

class DeskTest : public ::testing::Test {
protected:
    // Starts the desk, the host and korvex with one session to it (extra:
    // lines for the [Options] section; args: before the host name). Call
    // it as ASSERT_NO_FATAL_FAILURE(openSession()).
    void openSession(const std::string& extra = "", const std::vector<std::string>& args = {})
    {
        ASSERT_TRUE(desk.start()) << desk.error;
        ASSERT_TRUE(host.start());
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = kvxtest::scratchDir(std::string("desk-") + info->test_suite_name() + "-" + info->name());
        std::vector<std::string> argv = args;
        argv.push_back("127.0.0.1");
        ASSERT_TRUE(kvx.start(desk, dir, kvxtest::deskIni(host.port(), extra), argv)) << kvx.error;
        ASSERT_TRUE(host.waitConnections(1)) << "korvex did not connect";
        ASSERT_TRUE(desk.activate(kvx.frame));
        std::string why;
        ASSERT_TRUE(kvxtest::calibrate(desk, host, 0, grid, &why)) << why;
    }

    // The demo host on the simulator, korvex logged in to it, and
    // `zendra order` entered at its prompt (extra: lines of the
    // configuration, as openSession takes them; zendraHost: the simulator
    // is configured as a Zendra host, else its key is not set).
    void startOrder(kvxtest::SimRun& sim, const std::string& test, const std::string& shot, const std::string& extra = "",
                    bool zendraHost = true)
    {
        ASSERT_TRUE(desk.start()) << desk.error;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = kvxtest::scratchDir(std::string("desk-") + info->test_suite_name() + "-" + test);
        int port = sim.start(dir);
        ASSERT_GT(port, 0) << sim.log();
        const std::string ini = zendraHost ? kvxtest::deskSimIni(port, extra) : kvxtest::deskIni(port, extra);
        ASSERT_TRUE(kvx.start(desk, dir, ini, {"127.0.0.1"})) << kvx.error;
        ASSERT_TRUE(desk.activate(kvx.frame));
        ASSERT_TRUE(kvxtest::waitUntil([&] { return sim.log().find("login from") != std::string::npos; }))
            << sim.log();
        settled(shot + "-0-prompt");
        ASSERT_EQ(desk.xdo("type 'zendra order'"), 0);
        ASSERT_EQ(desk.xdo("key Return"), 0);
    }

    // Keys typed one after another, the screen settled between them (a
    // menu bar in keyboard mode, a menu opening), as a person waits to see
    // each step.
    void keysOneByOne(const std::vector<std::string>& keys)
    {
        for (const std::string& k : keys) {
            ASSERT_EQ(desk.xdo("key " + k), 0) << k;
            kvxtest::Shot s;
            kvxtest::settledShot(desk, s);
        }
    }

    // A shot once the screen has settled; kept as NAME.png in the case's
    // folder for a person to look at.
    kvxtest::Shot settled(const std::string& name)
    {
        kvxtest::Shot s;
        EXPECT_TRUE(kvxtest::settledShot(desk, s)) << name;
        s.save(dir + "/" + name + ".png");
        return s;
    }

    // The bytes typed since the last call.
    std::string typed(int conn = 0)
    {
        std::string t = host.received(conn);
        host.clearReceived(conn);
        return t;
    }

    kvxtest::XDesk desk;
    kvxtest::RecordingHost host;
    kvxtest::KorvexRun kvx;
    kvxtest::CellGrid grid;
    std::string dir;
};
