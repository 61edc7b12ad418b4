// Whole flows as a person walks them on the desk: the demo's order typed
// key by key against the host simulator, which checks every reply; eight
// sessions opened, tiled, each typed into, and closed.
#include "desk_fixture.h"

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kMarkPixels = 200;   // a mark of two rows, the smallest font's included

// Regions of pixels that differ between two shots (4-connected), as their
// pixel counts and centres.
struct Region {
    int pixels = 0;
    long sumX = 0, sumY = 0;
    int cx() const { return (int)(sumX / pixels); }
    int cy() const { return (int)(sumY / pixels); }
};

std::vector<Region> changedRegions(const kvxtest::Shot& a, const kvxtest::Shot& b)
{
    std::vector<Region> out;
    std::vector<uint8_t> seen((size_t)a.width * a.height, 0);
    std::vector<std::pair<int, int>> stack;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            size_t i = (size_t)y * a.width + x;
            if (seen[i] || a.at(x, y) == b.at(x, y))
                continue;
            Region r;
            seen[i] = 1;
            stack.push_back({x, y});
            while (!stack.empty()) {
                auto [px, py] = stack.back();
                stack.pop_back();
                ++r.pixels;
                r.sumX += px;
                r.sumY += py;
                const int dx[] = {1, -1, 0, 0}, dy[] = {0, 0, 1, -1};
                for (int k = 0; k < 4; ++k) {
                    int nx = px + dx[k], ny = py + dy[k];
                    if (!a.inside(nx, ny))
                        continue;
                    size_t j = (size_t)ny * a.width + nx;
                    if (!seen[j] && a.at(nx, ny) != b.at(nx, ny)) {
                        seen[j] = 1;
                        stack.push_back({nx, ny});
                    }
                }
            }
            out.push_back(r);
        }
    return out;
}

} // namespace

using Flows = DeskTest;

// The operator's part of the demo: `zendra order` at the prompt, menu
// choice 1 and Transmit (Ctrl+]), the second customer of the list, an
// order of 12 at 12.50 shipped 12/31/26, Y to confirm, F3 back to the
// menu, 9 to sign off. Each step waits until the host has checked the
// replies before it (the simulator's log) and the screen has settled.
TEST_F(Flows, DemoOrderTypedByKeys)
{
    kvxtest::SimRun sim;
    startOrder(sim, "DemoOrderTypedByKeys", "order");
    if (HasFatalFailure()) return;

    struct Step {
        int replies;            // checked by the host before the form takes keys
        const char* type;       // typed text, or null
        const char* keys;       // then these keys (xdotool names)
        const char* name;
    };
    const Step steps[] = {
        {1, "1", "ctrl+bracketright", "menu"},
        {3, nullptr, "Tab ctrl+bracketright", "customer-list"},
        {5, "A100", "Tab", "entry-item"},
        {5, "12", "Tab", "entry-quantity"},
        {5, "12.50", "Tab", "entry-price"},
        {5, "123126", "ctrl+bracketright", "entry-date"},
        {8, "Y", "ctrl+bracketright", "confirm"},
        {11, nullptr, "F3", "accepted"},
        {13, "9", "ctrl+bracketright", "menu-again"},
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(sim.waitReplies(s.replies)) << s.name << ": the host is still waiting\n" << sim.log();
        settled(std::string("order-") + s.name);
        if (s.type) {
            ASSERT_EQ(desk.xdo(std::string("type '") + s.type + "'"), 0) << s.name;
        }
        ASSERT_EQ(desk.xdo(std::string("key ") + s.keys), 0) << s.name;
    }
    EXPECT_EQ(sim.waitExit(30000), 0) << sim.log();
    EXPECT_NE(sim.log().find("transaction order: ok"), std::string::npos) << sim.log();
    settled("order-done");
}

// In the order form's menu, Transmit pressed while the File menu is open
// belongs to the menu: the form is not sent. The host's script expects
// "1" in the first reply and fails on anything else.
TEST_F(Flows, TransmitWithAMenuOpenSendsNothing)
{
    kvxtest::SimRun sim;
    startOrder(sim, "TransmitWithAMenuOpenSendsNothing", "menu");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(sim.waitReplies(1)) << sim.log();
    settled("menu-1-form");

    ASSERT_EQ(desk.xdo("key alt"), 0);
    ASSERT_EQ(desk.xdo("key Down"), 0);
    settled("menu-2-file-menu-open");
    ASSERT_EQ(desk.xdo("key ctrl+bracketright"), 0);
    ASSERT_EQ(desk.xdo("key Escape"), 0);
    settled("menu-3-closed");
    ASSERT_EQ(desk.xdo("type 1"), 0);
    ASSERT_EQ(desk.xdo("key ctrl+bracketright"), 0);
    ASSERT_TRUE(sim.waitReplies(2) || sim.log().find("FAILED") != std::string::npos) << sim.log();
    EXPECT_EQ(sim.log().find("FAILED"), std::string::npos) << "the form went with the menu open:\n" << sim.log();
}

// A host the configuration does not call a Zendra host asks for forms:
// the user is asked first, nothing reaches the host meanwhile, and "Allow
// once" (the default button, Enter) lets the order's menu come; nothing is
// stored.
TEST_F(Flows, AHostNotKnownAsZendraHostAsksFirst)
{
    kvxtest::SimRun sim;
    startOrder(sim, "AHostNotKnownAsZendraHostAsksFirst", "ask", "", false);
    if (HasFatalFailure()) return;
    unsigned long question = 0;
    ASSERT_TRUE(kvxtest::waitUntil([&] { return (question = desk.windowNamed("Korvex")) != 0 && question != kvx.frame; }))
        << "no question\n" << sim.log();
    settled("ask-1-question");
    EXPECT_FALSE(sim.waitReplies(1, 500)) << "the host got its call-back before the user answered\n" << sim.log();
    ASSERT_EQ(desk.xdo("key Return"), 0);
    ASSERT_TRUE(sim.waitReplies(1)) << "Allow once did not let the forms come\n" << sim.log();
    settled("ask-2-menu");
    std::ifstream in(dir + "/korvex.ini");
    const std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(ini.find("ZendraHost00"), std::string::npos) << "Allow once stores nothing:\n" << ini;
}

// Eight sessions: the first from the command line, seven by Alt+O and
// Enter in the Open Session dialog; Window > Tile Vertically from the
// keyboard shows every one of them (each draws a mark that must be seen);
// a click on each mark and a letter typed reach that session's host; Alt+K
// and Yes close them one by one.
TEST_F(Flows, EightSessionsOpenedTiledAndClosed)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    for (int n = 2; n <= 8; ++n) {
        ASSERT_EQ(desk.xdo("key alt+o"), 0);
        ASSERT_TRUE(kvxtest::waitUntil([&] { return desk.windowNamed("Open") != 0; })) << "no dialog for session " << n;
        ASSERT_EQ(desk.xdo("key Return"), 0);
        ASSERT_TRUE(host.waitConnections(n)) << "session " << n << " did not connect";
        ASSERT_TRUE(kvxtest::waitUntil([&] { return desk.windowNamed("Open") == 0; }));
    }
    ASSERT_EQ(desk.xdo("key alt+w"), 0);
    settled("eight-window-menu");
    ASSERT_EQ(desk.xdo("key t"), 0);
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(host.send(i, "\x1b[H\x1b[2J\x1b[4;1H"));
    kvxtest::Shot blank = settled("eight-tiled");
    // The mark: the two top rows in reverse video, whatever size the
    // tiled windows' font has become.
    const std::string row(80, ' ');
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(host.send(i, "\x1b[1;1H\x1b[7m" + row + "\x1b[2;1H" + row + "\x1b[m\x1b[4;1H"));
    kvxtest::Shot marked;
    bool all = kvxtest::waitShot(desk, marked, [&](const kvxtest::Shot& s) {
        int big = 0;
        for (const auto& r : changedRegions(blank, s))
            big += r.pixels >= kMarkPixels;
        return big >= 8;
    });
    marked.save(dir + "/eight-marks-seen.png");
    ASSERT_TRUE(all) << "not every session window shows";
    marked = settled("eight-marked");
    std::vector<Region> marks;
    for (const auto& r : changedRegions(blank, marked))
        if (r.pixels >= kMarkPixels)
            marks.push_back(r);
    ASSERT_EQ(marks.size(), 8u) << "each of the eight windows shows its mark once";

    for (int i = 0; i < 8; ++i)
        typed(i);
    for (size_t k = 0; k < marks.size(); ++k) {
        ASSERT_EQ(desk.xdo("mousemove " + std::to_string(marks[k].cx()) + " " + std::to_string(marks[k].cy()) + " click 1"), 0);
        ASSERT_EQ(desk.xdo(std::string("type ") + (char)('a' + k)), 0);
        ASSERT_TRUE(kvxtest::waitUntil([&] {
            for (int i = 0; i < 8; ++i)
                if (host.received(i).find((char)('a' + k)) != std::string::npos)
                    return true;
            return false;
        })) << "the letter typed into window " << k << " reached no host";
    }
    std::set<int> reached;
    for (int i = 0; i < 8; ++i) {
        std::string t = host.received(i);
        EXPECT_EQ(t.size(), 1u) << "session " << i << " got " << t;
        reached.insert(i);
    }
    EXPECT_EQ(reached.size(), 8u);

    for (int n = 8; n >= 1; --n) {
        ASSERT_EQ(desk.xdo("key alt+k"), 0);
        ASSERT_TRUE(kvxtest::waitUntil([&] { unsigned long w = desk.windowNamed("Korvex"); return w && w != kvx.frame; }))
            << "Alt+K did not ask";
        ASSERT_EQ(desk.xdo("key alt+y"), 0);
        ASSERT_TRUE(kvxtest::waitUntil([&] {
            int closed = 0;
            for (int i = 0; i < 8; ++i)
                closed += host.closed(i);
            return closed == 9 - n;
        })) << "session " << n << " stayed open";
    }
    EXPECT_TRUE(kvx.running()) << "Auto Exit is off: the program stays";
    settled("eight-closed");
}
