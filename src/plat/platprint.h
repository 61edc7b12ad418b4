#pragma once
// Text print jobs drawn by the windowing side, which owns fonts and the
// desktop's printer path. A back end that can print installs its table; a
// program without one (headless) sends text jobs to the spooler as plain
// text instead.

#include <cstdint>

struct PPrintMetrics {
    int32_t charWidth;          // average character width of the printer font
    int32_t fontHeight;
    int32_t externalLeading;
    int32_t ascent;
    int32_t printWidth;         // printable area, device units
    int32_t printHeight;
    int32_t pointSize;          // the printer font's size
    char fontName[32];
};

// One piece of text at its baseline.
struct PPrintText {
    int32_t x, y;
    const char* text;           // Windows-1252 bytes
    int32_t length;
};

struct PPrintOps {
    // Whether printing can be offered now (the windowing side is running).
    bool (*available)();
    // Opens the default printer and measures its font: 1, or -2 when there
    // is no printer.
    int (*open)(PPrintMetrics* metrics, char* name, int nameSize);
    // The print dialog on the default printer (a printer, or a PDF file):
    // the chosen printer is opened and measured as open does. 1, -1 when the
    // user cancelled, -2 when there is nothing to print on.
    int (*dialog)(PPrintMetrics* metrics, char* name, int nameSize);
    // Starts the document: 1, or <= 0.
    int (*begin)(const char* docName);
    // Draws one page: 1, or <= 0.
    int (*page)(const PPrintText* items, int count);
    // Ends the document; the job goes to the printer: 1, or <= 0.
    int (*end)();
    // Releases the printer; a document still open is dropped.
    void (*close)();
    int32_t (*textWidth)(const char* text, int length);
    // The printer font's average character width at a size (device units),
    // and a new size for the font (the metrics measured again): 1, or <= 0.
    int32_t (*averageWidth)(int32_t points);
    int (*setFontSize)(int32_t points, PPrintMetrics* metrics);
};

// Installs a table (null: none).
void platSetPrintOps(const PPrintOps* ops);
// The installed table when it can print now, else null.
const PPrintOps* platPrintOps();
