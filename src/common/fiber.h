#pragma once
// Fibers: a second stack that work can wait on without holding the one
// thread. A session's MCS work runs on its own fiber; when it must wait for
// the host (a format or help reply), it suspends, the caller goes on with
// the message loop, and a later resume continues it exactly where it
// stopped. Nothing runs in parallel: a fiber runs only inside fiberStart or
// fiberResume, on the thread that called them.
#include <cstddef>

struct Fiber;

constexpr size_t FIBER_STACK_SIZE = 1u << 20;   // reserved, touched on use

// A fiber with a stack of its own; null when memory is short.
Fiber* fiberNew(size_t stackSize = FIBER_STACK_SIZE);
// Frees an idle fiber (never one that is suspended or running).
void fiberFree(Fiber* fiber);

// Runs fn(arg) on an idle fiber until it returns (1) or suspends (0);
// negative when the fiber is not idle.
int fiberStart(Fiber* fiber, void (*fn)(void*), void* arg);
// Continues a suspended fiber until it returns (1) or suspends again (0);
// negative when it was not suspended.
int fiberResume(Fiber* fiber);
// Suspends the running fiber; returns when it is resumed. Negative (and
// nothing happens) when not called on a fiber.
int fiberSuspend();

// The fiber running now (innermost), or null on the thread's own stack.
Fiber* fiberCurrent();
bool fiberSuspended(const Fiber* fiber);
bool fiberIdle(const Fiber* fiber);
