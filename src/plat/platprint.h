#pragma once
// Text print jobs drawn by the windowing side, which owns fonts, the
// desktop's printer path and the printing dialogs. A back end that can
// print installs its table; a program without one (headless) sends text
// jobs to the spooler as plain text instead, and shows no printing dialogs.

#include "plat/plat.h"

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

// The printer and paper a job goes to, as the print dialogs choose them.
constexpr int PPRINT_NAME_MAX = 127;
constexpr int PPRINT_PATH_MAX = 259;
struct PPrintSetup {
    char printer[PPRINT_NAME_MAX + 1];  // destination; empty: the default one
    char file[PPRINT_PATH_MAX + 1];     // a PDF file instead of a printer
    char paper[32];                     // page size name ("A4"); empty: the printer's
    int32_t landscape;                  // 1 landscape, 0 portrait
    int32_t copies;                     // chosen in the print dialog; the spooler makes them
};

// A finished document waiting for the spooler.
struct PPrintSpool {
    char file[PPRINT_PATH_MAX + 1];
    char printer[PPRINT_NAME_MAX + 1];
    int32_t copies;
};

// One font of a family the open printer offers. Faces of a family are
// consecutive and share the family number.
constexpr int PPRINT_FACE_MAX = 31;
struct PPrintFace {
    char name[PPRINT_FACE_MAX + 1];
    int32_t family;
    bool scalable;              // an outline font: any size
    int32_t points;             // its design size, or its one size
    int32_t weight;             // 400 normal, 700 bold
};

// The printer font dialog ("Select Printer Font"): the caller lays out the
// entries and texts, the dialog shows them and hands back the choice.
constexpr int PPRINT_LABEL_MAX = 63;
struct PPrintFontEntry {
    char label[PPRINT_LABEL_MAX + 1];   // in the list
    char status[PPRINT_LABEL_MAX + 1];  // the status text while it is selected
    bool scalable;                      // listed only with "Use True Type Fonts"
};
struct PPrintFontDialog {
    const char* heading;                // shown above the list; may be empty
    const PPrintFontEntry* entries;
    int32_t count;
    char statusAll[PPRINT_LABEL_MAX + 1];      // status with every entry listed
    char statusFixed[PPRINT_LABEL_MAX + 1];    // status without the scalable ones
    // In: the current settings; out: the user's choice on OK.
    bool useDefault;                    // "Always Use Default Printer Font"
    bool listScalable;                  // "Use True Type Fonts"
    int32_t selected;                   // entry index, -1 none
};

struct PPrintOps {
    // Whether printing can be offered now (the windowing side is running).
    bool (*available)();
    // Opens the printer of setup (its default one when it names none) in
    // the default printer font and measures it: 1, or -2 when there is no
    // printer.
    int (*open)(const PPrintSetup* setup, PPrintMetrics* metrics, char* name, int nameSize);
    // The print dialog, starting at setup (a printer, or a PDF file): the
    // chosen printer is opened and measured as open does and setup holds
    // the choice. 1, -1 when the user cancelled, -2 when there is nothing
    // to print on.
    int (*dialog)(PPrintSetup* setup, PPrintMetrics* metrics, char* name, int nameSize);
    // The print setup dialog: printer and paper, nothing printed. 1 with
    // setup holding the choice, -1 when the user cancelled.
    int (*setup)(PWnd owner, PPrintSetup* setup);
    // Starts the document: 1, or <= 0.
    int (*begin)(const char* docName);
    // Draws one page: 1, or <= 0.
    int (*page)(const PPrintText* items, int count);
    // Ends the document: 1, or <= 0. A document for a printer is left in
    // a PDF file for the caller to hand to the spooler (and remove), with
    // the printer and the copies chosen; for a PDF file the user chose,
    // spool->file stays empty.
    int (*end)(PPrintSpool* spool);
    // Releases the printer; a document still open is dropped and nothing
    // of it reaches the printer.
    void (*close)();
    int32_t (*textWidth)(const char* text, int length);
    // The fixed-pitch fonts the open printer can use: how many were put in
    // faces; canScale says whether any font can be drawn at any size.
    int (*fonts)(PPrintFace* faces, int max, bool* canScale);
    // A font's average character width at a size (device units of the open
    // printer); face "" is the default printer font.
    int32_t (*faceWidth)(const char* face, int32_t weight, int32_t points);
    // The printer font becomes face at a size ("" the default one) and is
    // measured again: 1, or <= 0.
    int (*setFont)(const char* face, int32_t weight, int32_t points, PPrintMetrics* metrics);
    // The printer font dialog, modal: 1 OK, -1 Cancel.
    int (*fontDialog)(PWnd owner, PPrintFontDialog* dialog);
    // The modeless "PrintFile" dialog while a screen prints, owner disabled
    // meanwhile: 1 shown, 0 when it could not be made. Cancelled says
    // whether its Cancel was pressed; close destroys it and enables the
    // owner again.
    int (*progressOpen)(PWnd owner, const char* caption);
    bool (*progressCancelled)();
    void (*progressClose)();
};

// Installs a table (null: none).
void platSetPrintOps(const PPrintOps* ops);
// The installed table when it can print now, else null.
const PPrintOps* platPrintOps();
