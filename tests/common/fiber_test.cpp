// Fibers: work that returns, suspends and is resumed, fibers inside fibers,
// and a fiber started again and again after its work returned (the way a
// session's fiber serves one message after another).
#include "common/fiber.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Trace {
    std::string steps;
    int suspensions = 0;    // how often the work suspends before it returns
};

void work(void* p)
{
    Trace& t = *static_cast<Trace*>(p);
    // A local that lives across the suspensions.
    int counted = 0;
    t.steps += "a";
    for (int i = 0; i < t.suspensions; ++i) {
        ++counted;
        EXPECT_EQ(fiberSuspend(), 0);
        t.steps += std::to_string(counted);
    }
    t.steps += "z";
}

TEST(Fiber, WorkReturnsOrSuspendsAndResumesWhereItStopped)
{
    Fiber* f = fiberNew();
    ASSERT_NE(f, nullptr);
    const struct {
        int suspensions;
        const char* steps;
    } cases[] = {{0, "az"}, {1, "a1z"}, {3, "a123z"}};
    // One fiber for every case, as a session keeps its own.
    for (const auto& c : cases) {
        Trace t{"", c.suspensions};
        int rc = fiberStart(f, work, &t);
        for (int i = 0; i < c.suspensions; ++i) {
            EXPECT_EQ(rc, 0) << c.steps;
            EXPECT_TRUE(fiberSuspended(f));
            EXPECT_EQ(fiberCurrent(), nullptr);
            EXPECT_EQ(fiberStart(f, work, &t), -1) << "a suspended fiber cannot start again";
            rc = fiberResume(f);
        }
        EXPECT_EQ(rc, 1);
        EXPECT_TRUE(fiberIdle(f));
        EXPECT_EQ(fiberResume(f), -1) << "an idle fiber cannot be resumed";
        EXPECT_EQ(t.steps, c.steps);
    }
    EXPECT_EQ(fiberSuspend(), -1) << "not on a fiber";
    fiberFree(f);
}

TEST(Fiber, StartedThousandsOfTimesOnOneStack)
{
    Fiber* f = fiberNew(64 * 1024);
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 100000; ++i) {
        Trace t{"", i % 2};
        ASSERT_GE(fiberStart(f, work, &t), 0);
        if (t.suspensions)
            ASSERT_EQ(fiberResume(f), 1);
        ASSERT_EQ(t.steps, t.suspensions ? "a1z" : "az") << i;
    }
    fiberFree(f);
}

struct Nested {
    Fiber* inner;
    std::string steps;
};

void innerWork(void* p)
{
    Nested& n = *static_cast<Nested*>(p);
    n.steps += "i";
    fiberSuspend();
    n.steps += "j";
}

void outerWork(void* p)
{
    Nested& n = *static_cast<Nested*>(p);
    n.steps += "o";
    EXPECT_EQ(fiberStart(n.inner, innerWork, &n), 0);
    // Back on the outer fiber when the inner one suspended.
    EXPECT_NE(fiberCurrent(), nullptr);
    EXPECT_NE(fiberCurrent(), n.inner);
    n.steps += "p";
    fiberSuspend();
    n.steps += "q";
}

TEST(Fiber, AFiberStartedOnAFiberReturnsToIt)
{
    Nested n{fiberNew(), ""};
    Fiber* outer = fiberNew();
    ASSERT_TRUE(n.inner && outer);
    EXPECT_EQ(fiberStart(outer, outerWork, &n), 0);
    EXPECT_EQ(n.steps, "oip");
    // The inner one is resumed from the thread's own stack now.
    EXPECT_EQ(fiberResume(n.inner), 1);
    EXPECT_EQ(fiberResume(outer), 1);
    EXPECT_EQ(n.steps, "oipjq");
    fiberFree(n.inner);
    fiberFree(outer);
}

} // namespace
