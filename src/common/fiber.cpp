#include "common/fiber.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KVX_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVX_FIBER_ASAN 1
#endif
#endif
#ifdef KVX_FIBER_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

enum class FiberState { Idle, Running, Suspended };

struct Fiber {
    ucontext_t ctx{};
    ucontext_t caller{};
    void* map = nullptr;        // guard page + stack
    size_t mapSize = 0;
    char* stack = nullptr;
    size_t stackSize = 0;
    FiberState state = FiberState::Idle;
    Fiber* outer = nullptr;     // the fiber that was running when this one was entered
    void (*fn)(void*) = nullptr;
    void* arg = nullptr;
    // The sanitizer must know which stack runs: the caller's is learnt on
    // every switch into the fiber.
    void* fakeCaller = nullptr;
    void* fakeFiber = nullptr;
    const void* callerBottom = nullptr;
    size_t callerSize = 0;
};

namespace {

Fiber* current = nullptr;

void toFiber(Fiber* f) {
#ifdef KVX_FIBER_ASAN
    __sanitizer_start_switch_fiber(&f->fakeCaller, f->stack, f->stackSize);
#endif
    swapcontext(&f->caller, &f->ctx);
#ifdef KVX_FIBER_ASAN
    __sanitizer_finish_switch_fiber(f->fakeCaller, nullptr, nullptr);
#endif
}

void entry(unsigned hi, unsigned lo) {
    Fiber* f = reinterpret_cast<Fiber*>((static_cast<uintptr_t>(hi) << 32) | lo);
#ifdef KVX_FIBER_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &f->callerBottom, &f->callerSize);
#endif
    f->fn(f->arg);
    f->state = FiberState::Idle;
    current = f->outer;
#ifdef KVX_FIBER_ASAN
    __sanitizer_start_switch_fiber(nullptr, f->callerBottom, f->callerSize);
#endif
    setcontext(&f->caller);
}

// Runs the fiber until it returns or suspends.
int enter(Fiber* f) {
    f->outer = current;
    current = f;
    f->state = FiberState::Running;
    toFiber(f);
    return f->state == FiberState::Idle ? 1 : 0;
}

} // namespace

Fiber* fiberNew(size_t stackSize) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    stackSize = (stackSize + page - 1) / page * page;
    Fiber* f = new (std::nothrow) Fiber();
    if (!f) return nullptr;
    f->mapSize = stackSize + page;
    f->map = mmap(nullptr, f->mapSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (f->map == MAP_FAILED) {
        delete f;
        return nullptr;
    }
    // The lowest page stays inaccessible: an overflow faults at once.
    mprotect(f->map, page, PROT_NONE);
    f->stack = static_cast<char*>(f->map) + page;
    f->stackSize = stackSize;
    return f;
}

void fiberFree(Fiber* f) {
    if (!f || f->state != FiberState::Idle) return;
    munmap(f->map, f->mapSize);
    delete f;
}

int fiberStart(Fiber* f, void (*fn)(void*), void* arg) {
    if (!f || f->state != FiberState::Idle || !fn) return -1;
    if (getcontext(&f->ctx) != 0) return -1;
    f->ctx.uc_stack.ss_sp = f->stack;
    f->ctx.uc_stack.ss_size = f->stackSize;
    f->ctx.uc_link = nullptr;
    f->fn = fn;
    f->arg = arg;
    const uintptr_t p = reinterpret_cast<uintptr_t>(f);
    makecontext(&f->ctx, reinterpret_cast<void (*)()>(entry), 2, static_cast<unsigned>(p >> 32),
                static_cast<unsigned>(p & 0xFFFFFFFFu));
    return enter(f);
}

int fiberResume(Fiber* f) {
    if (!f || f->state != FiberState::Suspended) return -1;
    return enter(f);
}

int fiberSuspend() {
    Fiber* f = current;
    if (!f) return -1;
    f->state = FiberState::Suspended;
    current = f->outer;
#ifdef KVX_FIBER_ASAN
    __sanitizer_start_switch_fiber(&f->fakeFiber, f->callerBottom, f->callerSize);
#endif
    swapcontext(&f->ctx, &f->caller);
#ifdef KVX_FIBER_ASAN
    __sanitizer_finish_switch_fiber(f->fakeFiber, &f->callerBottom, &f->callerSize);
#endif
    return 0;
}

Fiber* fiberCurrent() { return current; }
bool fiberSuspended(const Fiber* f) { return f && f->state == FiberState::Suspended; }
bool fiberIdle(const Fiber* f) { return !f || f->state == FiberState::Idle; }
