// Scrollback of the character-mode screens: a ring of lines that scrolled
// off the top, and the scrolled-back view. The view is drawn into the grid
// itself, the live cells set aside meanwhile, so that painting, marking and
// copying work on it unchanged; whatever writes to the screen brings the
// live cells back first (host output, keys, a new size).
#include "core/cuscr.h"

#include "core/cuview.h"

#include <algorithm>
#include <cstring>
#include <new>

struct CuHistory {
    int32_t capacity = 0;       // lines
    int32_t count = 0;          // lines kept
    int32_t next = 0;           // ring slot of the next line
    std::unique_ptr<uint16_t[]> chars;   // capacity * CU_MAX_COLS
    std::unique_ptr<uint8_t[]> attrs;
    std::unique_ptr<int16_t[]> widths;   // cells each line holds
    // The live grid while the view is scrolled back.
    std::unique_ptr<uint16_t[]> liveChars;
    std::unique_ptr<uint8_t[]> liveAttrs;
    int32_t liveCells = 0;
};

void CuHistoryDelete::operator()(CuHistory* h) const { delete h; }

namespace {

int g_historyLines = CU_HISTORY_DEFAULT;

// The ring slot of line i, 0 being the oldest kept.
int slotOf(const CuHistory& h, int i) { return (h.next - h.count + i + h.capacity) % h.capacity; }

CuHistory* historyOf(CuScreen* s)
{
    if (g_historyLines <= 0)
        return nullptr;
    if (!s->history || s->history->capacity != g_historyLines) {
        std::unique_ptr<CuHistory, CuHistoryDelete> h(new (std::nothrow) CuHistory);
        if (!h)
            return nullptr;
        size_t cells = (size_t)g_historyLines * CU_MAX_COLS;
        h->chars.reset(new (std::nothrow) uint16_t[cells]);
        h->attrs.reset(new (std::nothrow) uint8_t[cells]);
        h->widths.reset(new (std::nothrow) int16_t[g_historyLines]);
        if (!h->chars || !h->attrs || !h->widths)
            return nullptr;
        h->capacity = g_historyLines;
        s->history = std::move(h);
        s->historyView = 0;
    }
    return s->history.get();
}

// Draws the view: the newest `view` kept lines above the live rows.
void compose(CuScreen* s, CuHistory& h)
{
    for (int r = 0; r < s->Rows; ++r) {
        uint16_t* dc = s->chars + (size_t)r * s->Cols;
        uint8_t* da = s->attrs + (size_t)r * s->Cols;
        if (r < s->historyView) {
            // A line from a narrower grid is blank beyond its end, in its
            // last cell's attribute.
            int slot = slotOf(h, h.count - s->historyView + r);
            size_t at = (size_t)slot * CU_MAX_COLS;
            int w = std::min<int>(h.widths[slot], s->Cols);
            std::copy_n(h.chars.get() + at, w, dc);
            std::copy_n(h.attrs.get() + at, w, da);
            std::fill_n(dc + w, s->Cols - w, (uint16_t)' ');
            std::fill_n(da + w, s->Cols - w, w > 0 ? h.attrs[at + w - 1] : (uint8_t)CU_ATTR_UNIX_NORMAL);
        } else {
            size_t at = (size_t)(r - s->historyView) * s->Cols;
            std::copy_n(h.liveChars.get() + at, s->Cols, dc);
            std::copy_n(h.liveAttrs.get() + at, s->Cols, da);
        }
    }
    cuInvalidate(0, 0, s->Rows - 1, s->Cols - 1);
}

} // namespace

void cuSetHistoryLines(int lines) { g_historyLines = std::clamp(lines, 0, CU_HISTORY_MAX); }
int cuHistoryLimit() { return g_historyLines; }

void cuHistoryPush(int top, int n) { cuHistoryPushOf(cuScrPtr, top, n); }

void cuHistoryPushOf(CuScreen* s, int top, int n)
{
    if (!s || !s->chars || top < 0 || n <= 0 || top + n > s->Rows)
        return;
    cuHistoryLiveOf(s);
    CuHistory* h = historyOf(s);
    if (!h)
        return;
    int cols = std::min(s->Cols, CU_MAX_COLS);
    for (int r = top; r < top + n; ++r) {
        size_t at = (size_t)h->next * CU_MAX_COLS;
        std::copy_n(s->chars + (size_t)r * s->Cols, cols, h->chars.get() + at);
        std::copy_n(s->attrs + (size_t)r * s->Cols, cols, h->attrs.get() + at);
        h->widths[h->next] = (int16_t)cols;
        h->next = (h->next + 1) % h->capacity;
        h->count = std::min(h->count + 1, h->capacity);
    }
}

int cuHistoryCount(const CuScreen* scr) { return scr && scr->history ? scr->history->count : 0; }

int cuHistoryScroll(int delta)
{
    CuScreen* s = cuScrPtr;
    if (!s || !s->history || !s->chars)
        return 0;
    CuHistory& h = *s->history;
    int view = std::clamp(s->historyView + delta, 0, h.count);
    if (view == s->historyView)
        return view;
    if (view == 0) {
        // Back on the live screen: it is painted now, not at the next output.
        cuHistoryLive();
        cuRefresh();
        return 0;
    }
    if (s->historyView == 0) {
        // Set the live cells aside.
        int cells = s->Rows * s->Cols;
        h.liveChars.reset(new (std::nothrow) uint16_t[cells]);
        h.liveAttrs.reset(new (std::nothrow) uint8_t[cells]);
        if (!h.liveChars || !h.liveAttrs)
            return 0;
        std::copy_n(s->chars, cells, h.liveChars.get());
        std::copy_n(s->attrs, cells, h.liveAttrs.get());
        h.liveCells = cells;
        if (s->wnd)
            platHideCaret(s->wnd);
    }
    s->historyView = view;
    compose(s, h);
    cuHistoryShowBar(s);
    cuRefresh();
    return view;
}

void cuHistoryLive() { cuHistoryLiveOf(cuScrPtr); }

void cuHistoryLiveOf(CuScreen* s)
{
    if (!s || s->historyView == 0 || !s->history)
        return;
    CuHistory& h = *s->history;
    s->historyView = 0;
    if (h.liveChars && h.liveCells == s->Rows * s->Cols) {
        std::copy_n(h.liveChars.get(), h.liveCells, s->chars);
        std::copy_n(h.liveAttrs.get(), h.liveCells, s->attrs);
    }
    h.liveChars.reset();
    h.liveAttrs.reset();
    h.liveCells = 0;
    cuInvalidateAllOf(s);
    cuHistoryShowBar(s);
    if (s == cuFocusScreen())
        cuView().showCaret(s);
}

void cuHistoryShowBar(CuScreen* s)
{
    if (!s || !s->wnd)
        return;
    int count = cuHistoryCount(s);
    int pos = count - s->historyView;
    if (count == s->barMax && pos == s->barPos)
        return;
    s->barMax = count;
    s->barPos = pos;
    platSetScrollBar(s->wnd, count, pos, std::max(1, s->Rows));
}
