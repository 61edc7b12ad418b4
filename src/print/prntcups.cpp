// The CUPS spooler: jobs go to the default destination (lpoptions -d,
// PRINTER), raw data as application/vnd.cups-raw (PostScript as
// application/postscript) so the printer gets the bytes unchanged, and
// text pages drawn by the windowing side when it can print (its font, its
// printer path), else sent as plain UTF-8 text, one character cell per
// average character width.
#include "print/prnt.h"

#include "common/codes.h"
#include "common/log.h"
#include "plat/platprint.h"

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Courier 10 pt on A4 in 1/720 inch: 12 characters an inch, 6 lines an
// inch, quarter-inch margins.
constexpr PrntMetrics kPageMetrics = {60, 100, 20, 75, 5594, 8057, 10, "Courier"};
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

void usePlatMetrics(const PPrintMetrics& pm, PrntMetrics* metrics) {
    *metrics = PrntMetrics{pm.charWidth, pm.fontHeight, pm.externalLeading, pm.ascent, pm.printWidth,
                           pm.printHeight, pm.pointSize, {}};
    std::snprintf(metrics->fontName, sizeof metrics->fontName, "%s", pm.fontName);
}

// The print dialog of the windowing side: its printer (a CUPS destination,
// or a PDF file) draws the text pages; there is no raw path to it.
int dialogOpen(PPrintSetup* setup, PrntMetrics* metrics, char* name, int nameSize) {
    job = CupsJob{};
    job.plat = platPrintOps();
    PPrintMetrics pm{};
    const int r = job.plat->dialog(setup, &pm, name, nameSize);
    if (r != 1) {
        job.plat = nullptr;
        return r;
    }
    usePlatMetrics(pm, metrics);
    return 1;
}

// The destination a job without a dialog goes to: the stored printer while
// CUPS knows it, else the default one.
bool findDest(const char* stored) {
    // The server is looked up again for every job, so a changed
    // CUPS_SERVER or client.conf applies without a restart.
    cupsSetServer(nullptr);
    cups_dest_t* dests = nullptr;
    const int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    cups_dest_t* dest = stored[0] ? cupsGetDest(stored, nullptr, n, dests) : nullptr;
    if (stored[0] && !dest) logPrintf("#PrntCups: printer [%s] not found, the default one is used\n", stored);
    if (!dest) dest = cupsGetDest(nullptr, nullptr, n, dests);
    if (!dest) {
        job.error = (unsigned long)cupsLastError();
        logPrintf("#PrntCups: no default destination: %s\n", cupsLastErrorString());
        cupsFreeDests(n, dests);
        return false;
    }
    std::snprintf(job.dest, sizeof job.dest, "%s", dest->name);
    cupsFreeDests(n, dests);
    return true;
}

int cupsOpen(PPrintSetup* setup, bool withDialog, PrntMetrics* metrics, char* name, int nameSize) {
    if (withDialog && platPrintOps()) return dialogOpen(setup, metrics, name, nameSize);
    job = CupsJob{};
    // A PDF file (only ever for measuring) needs no destination.
    const bool toFile = setup->file[0] && platPrintOps();
    if (!toFile) {
        if (!findDest(setup->printer)) return -2;
        std::snprintf(setup->printer, sizeof setup->printer, "%s", job.dest);
    }
    std::snprintf(name, size_t(nameSize), "%s", toFile ? setup->file : job.dest);
    *metrics = kPageMetrics;
    job.plat = platPrintOps();
    PPrintMetrics pm{};
    char platName[128];
    if (job.plat && job.plat->open(setup, &pm, platName, sizeof platName) == 1) {
        usePlatMetrics(pm, metrics);
    } else {
        job.plat = nullptr;
        if (toFile) return -2;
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
        // The page's bytes are the display character set; the spooler's
        // text filter reads UTF-8.
        std::string utf8(row.size() * 3 + 1, '\0');
        utf8.resize(cp1252ToUtf8(row.data(), row.size(), utf8.data(), utf8.size()));
        out += utf8;
        out += '\n';
    }
    out += '\f';
    return cupsRaw(reinterpret_cast<const uint8_t*>(out.data()), int(out.size())) > 0 ? 1 : 0;
}

// A document the windowing side drew for a printer goes to CUPS as PDF,
// with the copies chosen (CUPS makes them).
int spoolFile(const PPrintSpool& spool) {
    std::FILE* in = std::fopen(spool.file, "rb");
    if (!in) {
        logPrintf("#PrntCups: %s: %s\n", spool.file, std::strerror(errno));
        return 0;
    }
    const char* dest = spool.printer[0] ? spool.printer : job.dest;
    cups_option_t* options = nullptr;
    int n = 0;
    char copies[16];
    std::snprintf(copies, sizeof copies, "%d", std::max(spool.copies, 1));
    n = cupsAddOption("copies", copies, n, &options);
    int ok = 0;
    const int id = cupsCreateJob(CUPS_HTTP_DEFAULT, dest, "PrntFile test", n, options);
    if (id > 0 &&
        cupsStartDocument(CUPS_HTTP_DEFAULT, dest, id, "PrntFile test", CUPS_FORMAT_PDF, 1) == HTTP_STATUS_CONTINUE) {
        char buf[8192];
        size_t got;
        ok = 1;
        while (ok && (got = std::fread(buf, 1, sizeof buf, in)) > 0)
            if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, buf, got) != HTTP_STATUS_CONTINUE) ok = 0;
        if (cupsFinishDocument(CUPS_HTTP_DEFAULT, dest) > IPP_STATUS_OK_EVENTS_COMPLETE) ok = 0;
    }
    if (!ok) {
        job.error = (unsigned long)cupsLastError();
        logPrintf("#PrntCups: the document did not reach %s: %s\n", dest, cupsLastErrorString());
        if (id > 0) cupsCancelJob2(CUPS_HTTP_DEFAULT, dest, id, 0);
    }
    cupsFreeOptions(n, options);
    std::fclose(in);
    return ok;
}

int cupsEndDoc() {
    if (job.platDoc) {
        job.platDoc = false;
        PPrintSpool spool{};
        int r = job.plat->end(&spool) > 0 ? 1 : 0;
        if (spool.file[0]) {
            if (r == 1) r = spoolFile(spool);
            std::remove(spool.file);
        }
        return r;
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

// Plain text documents are set by the spooler in its own font: there is
// nothing to choose.
int cupsFonts(PPrintFace* faces, int max, bool* canScale) {
    *canScale = false;
    return job.plat ? job.plat->fonts(faces, max, canScale) : 0;
}

int32_t cupsFaceWidth(const char* face, int32_t weight, int32_t points) {
    return job.plat ? job.plat->faceWidth(face, weight, points) : 0;
}

int cupsSetFont(const char* face, int32_t weight, int32_t points, PrntMetrics* metrics) {
    if (!job.plat) return 0;
    PPrintMetrics pm{};
    if (job.plat->setFont(face, weight, points, &pm) != 1) return 0;
    usePlatMetrics(pm, metrics);
    return 1;
}

constexpr PrntSpoolOps kCups = {cupsOpen,      cupsStartDoc, cupsRaw,   cupsPage,      cupsEndDoc, cupsClose,
                                cupsTextWidth, cupsError,    cupsFonts, cupsFaceWidth, cupsSetFont};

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
