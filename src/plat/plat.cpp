// The back-end table in use and the pieces common to every back end.
#include "plat/plat.h"

#include <algorithm>
#include <cmath>
#include <ctime>

// The headless table is defined by its own back end; it is the default until platUse installs
// another.
extern const PlatBackend headlessBackend;

namespace {
const PlatBackend* g_backend = &headlessBackend;
PMsgFilter g_filter = nullptr;
PBoxObserver g_boxObserver = nullptr;
} // namespace

void platSetBoxObserver(PBoxObserver observer) { g_boxObserver = observer; }

int32_t platMessageBox(PWnd owner, const char* text, const char* caption, uint32_t flags)
{
    // The observer gets "" in place of a null text or caption, but the back end still receives the
    // pointers as passed.
    if (g_boxObserver)
        g_boxObserver(owner, text ? text : "", caption ? caption : "");
    return g_backend->messageBox(owner, text, caption, flags);
}

// Passing null goes back to the headless back end, so g_backend is never null.
void platUse(const PlatBackend* backend) { g_backend = backend ? backend : &headlessBackend; }
const PlatBackend* platBackend() { return g_backend; }

void platSetMessageFilter(PMsgFilter filter) { g_filter = filter; }
PMsgFilter platMessageFilter() { return g_filter; }

// Moved forward by the headless back end when tests advance the clock.
uint32_t g_platClockOffset = 0;

uint32_t platTickCount()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Milliseconds are cut to 32 bits before the test offset is added, so the sum wraps modulo
    // 2^32.
    return (uint32_t)((uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u) + g_platClockOffset;
}

int platRunLoop()
{
    // platPump returns -1 only once quit was asked; any count, zero included, keeps looping.
    while (platPump(-1) >= 0) {
    }
    return platQuitCode();
}

namespace {

// Column-major tiling of a w x h area; the horizontal tiling is the same
// on the area turned on its side.
PRect tile(int w, int h, int n, int i)
{
    int rows = std::max(1, (int)std::sqrt((double)n));
    int columns = std::max(1, n / rows);
    // Example: n=5 gives rows=2 and columns=2, so window 4 is clamped to column 1, which starts at
    // 2 and holds 3 windows.
    int column = std::min(i / rows, columns - 1);
    int first = column * rows;
    int inColumn = column == columns - 1 ? n - first : rows;
    int row = i - first;
    return PRect{w * column / columns, h * row / inColumn, w * (column + 1) / columns, h * (row + 1) / inColumn};
}

} // namespace

PRect platMdiPlace(int32_t how, PRect area, int n, int i, int step)
{
    int w = area.right - area.left, h = area.bottom - area.top;
    if (n < 1 || i < 0 || i >= n || w < 1 || h < 1)
        return area;
    if (how == PMDI_TILE) {
        PRect r = tile(w, h, n, i);
        return PRect{area.left + r.left, area.top + r.top, area.left + r.right, area.top + r.bottom};
    }
    if (how == PMDI_TILE_HORZ) {
        PRect r = tile(h, w, n, i);
        return PRect{area.left + r.top, area.top + r.left, area.left + r.bottom, area.top + r.right};
    }
    step = std::max(1, step);
    int cw = std::max(w * 2 / 3, w - (n - 1) * step), ch = std::max(h * 2 / 3, h - (n - 1) * step);
    // fit is how many steps fit before the stack restarts at the corner. With w=600, h=400, n=10
    // and step=20, cw=420, ch=266 and fit=7, so window 8 takes k=1.
    int fit = 1 + std::max(0, std::min((w - cw) / step, (h - ch) / step));
    int k = i % fit;
    return PRect{area.left + k * step, area.top + k * step, area.left + k * step + cw, area.top + k * step + ch};
}
