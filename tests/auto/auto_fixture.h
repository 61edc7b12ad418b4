#pragma once
// Sessions for the macro and script tests: a desk whose frame runs the
// macros posted to it, as the program's frame does, and sessions whose
// HostIO channel is a real loopback connection the test plays the host on.
#include "auto/macro.h"
#include "common/log.h"
#include "core/child_fixture.h"

#include <chrono>
#include <fstream>
#include <functional>

namespace autotest {

inline PResult frameProc(PWnd, uint32_t msg, PWParam wp, PLParam)
{
    if (msg == PM_RUN_MACRO) macroRun((int)wp);
    return 0;
}

class AutoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        macReset();
        kvxtest::Desk desk = kvxtest::openDesk(frameProc);
        dir = desk.dir;
        frame = desk.frame;
        ASSERT_NE(desk.client, 0);
        ASSERT_EQ(cuInit(), 0);
        sessTableInit();
        sessSetFrame(frame);
    }
    void TearDown() override
    {
        macReset();
        for (int slot = 0; slot < CH_MAX_SESSIONS; ++slot)
            if (sessIsOpen(slot)) sessClose(slot);
        for (int fd : peers) ::close(fd);
        sessSetFrame(0);
        logClose();
    }

    // A session in slot with a loopback HostIO channel; the peer end plays
    // the host. The session gets the focus.
    childtest::Chan openSession(int slot)
    {
        childtest::Chan c;
        c.slot = slot;
        EXPECT_EQ(sessOpen(slot, "testhost", "user", 0), slot);
        ChSession* s = sessAt(slot);
        CuScreen* scr = cuScreenAt(slot);
        int ours = -1;
        EXPECT_TRUE(childtest::tcpPair(&ours, &c.peer));
        peers.push_back(c.peer);
        if (s->hostIO) {
            korvexClose(s->hostIO);
            destroy(s->hostIO);
        }
        loginMarkSocket(ours, KVX_DESC_TELNET);
        c.d = comNewDescriptor(KVX_DESC_TELNET, ours);
        s->hostIO = c.d;
        scr->loginSent = 1;
        scr->writable = 1;
        EXPECT_EQ(platAsyncSelect(ours, scr->wnd, PM_SOCKET, FD_READ | FD_OOB | FD_CLOSE), 0);
        cuSetFocusScreen(scr);
        return c;
    }

    // What the session sent to the host since the last look.
    static std::string received(const childtest::Chan& c)
    {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = recv(c.peer, buf, sizeof buf, MSG_DONTWAIT)) > 0) out.append(buf, (size_t)n);
        return out;
    }

    // Pumps until done or the bound passes; whether done.
    static bool pumpUntil(const std::function<bool()>& done, int boundMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            platPump(10);
        }
        return true;
    }

    // Pumps until the host has received text (collected into *got).
    static bool hostGets(const childtest::Chan& c, const std::string& text, std::string* got)
    {
        return pumpUntil([&] {
            *got += received(c);
            return got->find(text) != std::string::npos;
        });
    }

    std::string script(const std::string& name, const std::string& source)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << source;
        return path;
    }

    static std::vector<std::string> boxTexts()
    {
        std::vector<std::string> v;
        for (const HeadlessBox& b : headlessBoxes()) v.push_back(b.text);
        return v;
    }

    std::string dir;
    PWnd frame = 0;
    std::vector<int> peers;
};

}  // namespace autotest
