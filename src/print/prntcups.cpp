// The CUPS spooler: jobs go to the default destination (lpoptions -d,
// PRINTER), raw data as application/vnd.cups-raw (PostScript as
// application/postscript) so the printer gets the bytes unchanged, and
// text pages drawn by the windowing side when it can print (its font, its
// printer path), else sent as plain text, one character cell per average
// character width.
#include "print/prnt.h"

#include "common/log.h"
#include "plat/platprint.h"

#include <cups/cups.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Courier 10 pt on A4 in 1/720 inch: 12 characters an inch, 6 lines an
// inch, quarter-inch margins.
constexpr PrntMetrics kPageMetrics = {60, 100, 20, 75, 5594, 8057, "Courier"};
// A page line of the text document is at most this wide.
constexpr int PRNT_TEXT_COLS_MAX = 1024;

struct CupsJob {
    char dest[128];
    int jobId;
    bool docOpen;
    unsigned long error;
    const PPrintOps* plat;      // draws the text pages, when there
    bool platDoc;               // the open document is the platform's
};
CupsJob job{};

int32_t platAverageWidth(int32_t points, void*) { return job.plat->averageWidth(points); }

// The printer font is made small enough for a line of "Printer Max Chars"
// characters.
void fitFont(PPrintMetrics* pm) {
    const int32_t maxChars = PrntLoadSettings().maxChars;
    if (pm->charWidth <= 0 || pm->printWidth / pm->charWidth >= maxChars) return;
    const int32_t size = PrntResizeFont(pm->pointSize, pm->printWidth, maxChars, platAverageWidth, nullptr);
    if (size > 0 && job.plat->setFontSize(size, pm) == 1)
        logPrintf("#PrntCups: font [%s] %d pt for %d characters a line\n", pm->fontName, size, maxChars);
    else
        logPrintf("#PrntCups: no size of [%s] holds %d characters a line\n", pm->fontName, maxChars);
}

void usePlatMetrics(const PPrintMetrics& pm, PrntMetrics* metrics) {
    *metrics = PrntMetrics{pm.charWidth, pm.fontHeight, pm.externalLeading, pm.ascent, pm.printWidth,
                           pm.printHeight, {}};
    std::snprintf(metrics->fontName, sizeof metrics->fontName, "%s", pm.fontName);
}

// The print dialog of the windowing side: its printer (a CUPS destination,
// or a PDF file) draws the text pages; there is no raw path to it.
int dialogOpen(PrntMetrics* metrics, char* name, int nameSize) {
    job = CupsJob{};
    job.plat = platPrintOps();
    PPrintMetrics pm{};
    const int r = job.plat->dialog(&pm, name, nameSize);
    if (r != 1) {
        job.plat = nullptr;
        return r;
    }
    fitFont(&pm);
    usePlatMetrics(pm, metrics);
    return 1;
}

int cupsOpen(PrntMetrics* metrics, char* name, int nameSize, bool withDialog) {
    if (withDialog && platPrintOps()) return dialogOpen(metrics, name, nameSize);
    // The server is looked up again for every job, so a changed
    // CUPS_SERVER or client.conf applies without a restart.
    cupsSetServer(nullptr);
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    cups_dest_t* dest = cupsGetDest(nullptr, nullptr, n, dests);
    if (!dest) {
        job.error = (unsigned long)cupsLastError();
        logPrintf("#PrntCups: no default destination: %s\n", cupsLastErrorString());
        cupsFreeDests(n, dests);
        return -2;
    }
    std::snprintf(job.dest, sizeof job.dest, "%s", dest->name);
    std::snprintf(name, size_t(nameSize), "%s", dest->name);
    cupsFreeDests(n, dests);
    *metrics = kPageMetrics;
    job.jobId = 0;
    job.docOpen = false;
    job.platDoc = false;
    job.plat = platPrintOps();
    PPrintMetrics pm{};
    char platName[128];
    if (job.plat && job.plat->open(&pm, platName, sizeof platName) == 1) {
        fitFont(&pm);
        usePlatMetrics(pm, metrics);
    } else {
        job.plat = nullptr;
    }
    return 1;
}

int cupsStartDoc(const char* docName, int32_t kind) {
    // A printer from the dialog takes text pages only.
    if (kind != PRNT_JOB_TEXT && job.dest[0] == 0) return 0;
    if (kind == PRNT_JOB_TEXT && job.plat) {
        if (job.plat->begin(docName) != 1) {
            logPrintf("#PrntCups: the text document did not start on %s\n", job.dest);
            return 0;
        }
        job.platDoc = true;
        return 1;
    }
    job.jobId = cupsCreateJob(CUPS_HTTP_DEFAULT, job.dest, docName, 0, nullptr);
    if (job.jobId <= 0) {
        job.error = (unsigned long)cupsLastError();
        logPrintf("#PrntCups: job not created on %s: %s\n", job.dest, cupsLastErrorString());
        return 0;
    }
    const char* format = kind == PRNT_JOB_TEXT ? CUPS_FORMAT_TEXT
                         : kind == PRNT_JOB_POSTSCRIPT ? CUPS_FORMAT_POSTSCRIPT
                                                       : CUPS_FORMAT_RAW;
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, job.dest, job.jobId, docName, format, 1) != HTTP_STATUS_CONTINUE) {
        job.error = (unsigned long)cupsLastError();
        logPrintf("#PrntCups: document not started: %s\n", cupsLastErrorString());
        cupsCancelJob2(CUPS_HTTP_DEFAULT, job.dest, job.jobId, 0);
        job.jobId = 0;
        return 0;
    }
    job.docOpen = true;
    return 1;
}

int cupsRaw(const uint8_t* bytes, int length) {
    if (!job.docOpen) return -1;
    if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, reinterpret_cast<const char*>(bytes), size_t(length)) !=
        HTTP_STATUS_CONTINUE) {
        job.error = (unsigned long)cupsLastError();
        return 0;
    }
    return length;
}

// Lines at their cells; text drawn over text replaces it, as on paper.
int cupsPage(const PrntPage& page, const PrntMetrics& metrics) {
    if (job.platDoc) {
        std::vector<PPrintText> items;
        items.reserve(page.items.size());
        for (const PrntItem& i : page.items) items.push_back({i.x, i.y, i.text.data(), int32_t(i.text.size())});
        return job.plat->page(items.data(), int(items.size())) > 0 ? 1 : 0;
    }
    int lines = 0;
    for (const PrntItem& item : page.items) lines = std::max(lines, item.line + 1);
    std::string out;
    const int32_t cw = std::max(metrics.charWidth, 1);
    for (int line = 0; line < lines; ++line) {
        std::string row;
        for (const PrntItem& item : page.items) {
            if (item.line != line) continue;
            const size_t col = size_t(std::clamp(item.x / cw, 0, PRNT_TEXT_COLS_MAX));
            const size_t len = std::min(item.text.size(), PRNT_TEXT_COLS_MAX - col);
            if (row.size() < col + len) row.resize(col + len, ' ');
            row.replace(col, len, item.text, 0, len);
        }
        out += row;
        out += '\n';
    }
    out += '\f';
    return cupsRaw(reinterpret_cast<const uint8_t*>(out.data()), int(out.size())) > 0 ? 1 : 0;
}

int cupsEndDoc() {
    if (job.platDoc) {
        job.platDoc = false;
        return job.plat->end() > 0 ? 1 : 0;
    }
    if (!job.docOpen) return 0;
    job.docOpen = false;
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, job.dest) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        job.error = (unsigned long)cupsLastError();
        logPrintf("#PrntCups: job %d not finished: %s\n", job.jobId, cupsLastErrorString());
        return 0;
    }
    job.jobId = 0;
    return 1;
}

void cupsClose() {
    if (job.plat) job.plat->close();
    job.plat = nullptr;
    job.platDoc = false;
    if (job.docOpen) {
        job.docOpen = false;
        cupsFinishDocument(CUPS_HTTP_DEFAULT, job.dest);
    }
    if (job.jobId > 0) cupsCancelJob2(CUPS_HTTP_DEFAULT, job.dest, job.jobId, 0);
    job.jobId = 0;
}

int32_t cupsTextWidth(const PrntMetrics& metrics, const char* text, int length) {
    return job.plat ? job.plat->textWidth(text, length) : metrics.charWidth * length;
}

unsigned long cupsError() { return job.error; }

constexpr PrntSpoolOps kCups = {cupsOpen, cupsStartDoc, cupsRaw, cupsPage, cupsEndDoc, cupsClose, cupsTextWidth, cupsError};

}  // namespace

const PrntSpoolOps& PrntCupsOps() { return kCups; }

int PrntDefaultName(char* out, int size) {
    if (!out || size <= 0) return 0;
    out[0] = 0;
    cupsSetServer(nullptr);
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    if (const cups_dest_t* dest = cupsGetDest(nullptr, nullptr, n, dests))
        std::snprintf(out, size_t(size), "%s", dest->name);
    cupsFreeDests(n, dests);
    return (int)std::strlen(out);
}
