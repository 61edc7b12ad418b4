#include "common/fiber.h"

#include <csetjmp>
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

// Switching: the C library's context calls save and restore the signal
// mask, a system call each way, three for every message a session serves.
// A fiber's stack is entered through them once; from then on the switches
// are _setjmp/_longjmp (no signal mask), and a fiber whose work returned
// stays parked at the top of its stack for the next start. Under the
// address sanitizer the context calls stay, annotated, as it knows them.
struct Fiber {
    ucontext_t ctx{};
    void* map = nullptr;        // guard page + stack
    size_t mapSize = 0;
    char* stack = nullptr;
    size_t stackSize = 0;
    FiberState state = FiberState::Idle;
    Fiber* outer = nullptr;     // the fiber that was running when this one was entered
    void (*fn)(void*) = nullptr;
    void* arg = nullptr;
#ifdef KVX_FIBER_ASAN
    ucontext_t caller{};
    // The sanitizer must know which stack runs: the caller's is learnt on
    // every switch into the fiber.
    void* fakeCaller = nullptr;
    void* fakeFiber = nullptr;
    const void* callerBottom = nullptr;
    size_t callerSize = 0;
#else
    bool entered = false;       // the stack runs the entry loop
    jmp_buf callerJmp;          // where the caller waits
    jmp_buf fiberJmp;           // where the fiber waits
#endif
};

namespace {

Fiber* current = nullptr;

void entry(unsigned hi, unsigned lo);

// A fresh context on the fiber's stack that calls entry(f).
bool makeStack(Fiber* f) {
    if (getcontext(&f->ctx) != 0) return false;
    f->ctx.uc_stack.ss_sp = f->stack;
    f->ctx.uc_stack.ss_size = f->stackSize;
    f->ctx.uc_link = nullptr;
    const uintptr_t p = reinterpret_cast<uintptr_t>(f);
    makecontext(&f->ctx, reinterpret_cast<void (*)()>(entry), 2, static_cast<unsigned>(p >> 32),
                static_cast<unsigned>(p & 0xFFFFFFFFu));
    return true;
}

#ifdef KVX_FIBER_ASAN

void toFiber(Fiber* f) {
    __sanitizer_start_switch_fiber(&f->fakeCaller, f->stack, f->stackSize);
    swapcontext(&f->caller, &f->ctx);
    __sanitizer_finish_switch_fiber(f->fakeCaller, nullptr, nullptr);
}

void entry(unsigned hi, unsigned lo) {
    Fiber* f = reinterpret_cast<Fiber*>((static_cast<uintptr_t>(hi) << 32) | lo);
    __sanitizer_finish_switch_fiber(nullptr, &f->callerBottom, &f->callerSize);
    f->fn(f->arg);
    f->state = FiberState::Idle;
    current = f->outer;
    __sanitizer_start_switch_fiber(nullptr, f->callerBottom, f->callerSize);
    setcontext(&f->caller);
}

// The stack is made ready for each start.
bool prepare(Fiber* f) { return makeStack(f); }

void suspendHere(Fiber* f) {
    __sanitizer_start_switch_fiber(&f->fakeFiber, f->callerBottom, f->callerSize);
    swapcontext(&f->ctx, &f->caller);
    __sanitizer_finish_switch_fiber(f->fakeFiber, &f->callerBottom, &f->callerSize);
}

#else

// Runs each start's work; between starts it waits at the top of the stack.
void entry(unsigned hi, unsigned lo) {
    Fiber* const f = reinterpret_cast<Fiber*>((static_cast<uintptr_t>(hi) << 32) | lo);
    for (;;) {
        f->fn(f->arg);
        f->state = FiberState::Idle;
        current = f->outer;
        if (_setjmp(f->fiberJmp) == 0) _longjmp(f->callerJmp, 1);
    }
}

void toFiber(Fiber* f) {
    if (_setjmp(f->callerJmp) != 0) return;
    if (!f->entered) {
        f->entered = true;
        setcontext(&f->ctx);
    }
    _longjmp(f->fiberJmp, 1);
}

// The stack is made once: later starts find the entry loop waiting.
bool prepare(Fiber* f) { return f->entered || makeStack(f); }

void suspendHere(Fiber* f) {
    if (_setjmp(f->fiberJmp) == 0) _longjmp(f->callerJmp, 1);
}

#endif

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
    if (!prepare(f)) return -1;
    f->fn = fn;
    f->arg = arg;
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
    suspendHere(f);
    return 0;
}

Fiber* fiberCurrent() { return current; }
bool fiberSuspended(const Fiber* f) { return f && f->state == FiberState::Suspended; }
bool fiberIdle(const Fiber* f) { return !f || f->state == FiberState::Idle; }
