#pragma once
// Printing: resources held for the whole run, and auxiliary printing (host
// data passed through to a printer while the host keeps it open: the
// terminal's transparent print and the MCS host-driven print requests).
//
// Output goes to the print spooler (through the table of spooler operations
// below; CUPS by default) or straight to a parallel port path. Text jobs are
// laid out here into pages of positioned lines, so any spooler can render
// them; raw jobs pass the host's bytes unchanged.

#include "plat/plat.h"
#include "plat/platprint.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Releases the printer device, printer settings and printer font.
void PrntRelease();

// Auxiliary printing. One job exists at a time for the whole program.
// Starts a job: non-zero when started, 0 when it could not be (or one is
// already running).
int cuAuxOn();
// Passes bytes to the job (port is a port file or null): bytes accepted, 0
// when nothing is printing, -1 on a print failure.
int cuAuxWrite(std::FILE* port, const uint8_t* bytes, int length);
// Ends the job.
void cuAuxOff();
bool cuAuxActive();

// The print timeout runs as the frame's timer 1. The frame hands that timer
// to PrntTimerExpired; the session layer installs the hook that ends the
// print job of the session that printed last (its slot, -1 when none);
// without a hook the job is simply ended.
constexpr uintptr_t PRNT_TIMER = 1;
void PrntTimerExpired();
using PrntTimeoutHook = void (*)(int slot);
void PrntSetTimeoutHook(PrntTimeoutHook hook);

// "Print Mode", in the order of its codes.
enum PrntMode : int32_t {
    PRNT_MODE_WINDOWS = 0,
    PRNT_MODE_RAW = 1,
    PRNT_MODE_LPT1 = 2,
    PRNT_MODE_LPT1RAW = 3,
    PRNT_MODE_LPT2 = 4,
    PRNT_MODE_LPT2RAW = 5,
};
constexpr int PRNT_PORT_PATH_MAX = 259;

// The print settings, read from the configuration when a job starts.
struct PrntSettings {
    int32_t mode;               // PrntMode
    uint32_t timeout;           // seconds, 0 = none
    bool generateFF;
    bool charMap;               // "AUX1 Printer Map"
    int32_t maxChars;           // "Printer Max Chars"
    char lpt1[PRNT_PORT_PATH_MAX + 1];
    char lpt2[PRNT_PORT_PATH_MAX + 1];
};
PrntSettings PrntLoadSettings();

// -- the spooler -------------------------------------------------------------

// Job kinds.
enum : int32_t {
    PRNT_JOB_UNDECIDED = 0,
    PRNT_JOB_TEXT = 1,
    PRNT_JOB_RAW = 2,
    PRNT_JOB_POSTSCRIPT = 3,    // raw, the data being PostScript
};

// A printer's page geometry in device units.
struct PrntMetrics {
    int32_t charWidth;          // average character width of the printer font
    int32_t fontHeight;
    int32_t externalLeading;
    int32_t ascent;
    int32_t printWidth;         // printable area
    int32_t printHeight;
    int32_t pointSize;          // the printer font's size
    char fontName[32];
};

// One drawn piece of text: its line, its x, and its baseline y.
struct PrntItem {
    int32_t line;
    int32_t x;
    int32_t y;
    std::string text;
};
struct PrntPage {
    std::vector<PrntItem> items;
};

// What a spooler offers. Results: positive on success, 0 or negative on
// failure; the spooler keeps its error code for errorCode().
struct PrntSpoolOps {
    // Opens the printer of setup (the stored one; the default when it
    // names none) in the default printer font, or with the dialog the one
    // the user chooses (setup then holds the choice): 1, -1 when the user
    // cancelled, -2 when there is none. Fills the metrics and the
    // printer's name.
    int (*open)(PPrintSetup* setup, bool withDialog, PrntMetrics* metrics, char* name, int nameSize);
    // Starts a document of a kind (PRNT_JOB_TEXT, RAW, POSTSCRIPT).
    int (*startDoc)(const char* docName, int32_t kind);
    // Raw bytes of a raw document.
    int (*raw)(const uint8_t* bytes, int length);
    // A finished page of a text document.
    int (*page)(const PrntPage& page, const PrntMetrics& metrics);
    // Ends the document (the job goes to the printer).
    int (*endDoc)();
    // Releases the printer; a document still open is cancelled.
    void (*close)();
    // Width of text in the printer font.
    int32_t (*textWidth)(const PrntMetrics& metrics, const char* text, int length);
    unsigned long (*errorCode)();
    // The open printer's fonts, as PPrintOps::fonts (none where text is not
    // drawn by the windowing side).
    int (*fonts)(PPrintFace* faces, int max, bool* canScale);
    // Average character width of a font at a size; face "" is the default
    // printer font. <= 0 when it cannot be measured.
    int32_t (*faceWidth)(const char* face, int32_t weight, int32_t points);
    // The printer font of the open printer becomes face at a size ("" the
    // default one), the metrics measured again: 1, or <= 0.
    int (*setFont)(const char* face, int32_t weight, int32_t points, PrntMetrics* metrics);
};
// Installs a spooler; null restores the CUPS one.
void PrntSetSpoolOps(const PrntSpoolOps* ops);
const PrntSpoolOps& PrntCupsOps();
// The spooler's default printer's name: its length, or 0 when there is none
// (out then holds "").
int PrntDefaultName(char* out, int size);

// The printer device of a job: the spooler, the page geometry and the text
// layout state.
struct PrntDevice {
    const PrntSpoolOps* ops;
    PrntMetrics metrics;
    char name[128];
    int32_t lineHeight;         // font height + external leading
    int32_t linesPerPage;       // printable height / line height - 1
    int32_t line;
    int32_t x;
    bool pageStarted;
    bool jobStarted;
    bool generateFF;
    int32_t kind;               // PRNT_JOB_*
    bool fontInUse;             // drawing in the chosen printer font
    PrntPage page;              // the page being laid out
};

// PrntText flags.
enum : int32_t {
    PRNT_X0 = 1,                // x to 0
    PRNT_NEXTLINE = 2,          // line + 1
    PRNT_ENDPAGE = 4,           // line to 0, the page ends
};
constexpr int PRNT_PIECE_MAX = 255;
constexpr int PRNT_RAW_MAX = 253;

// Opens the default printer into dev, or with the dialog (where the
// windowing side has one) the printer the user chooses: 1, -1 cancelled,
// -2 no device.
int PrntStart(PrntDevice* dev, bool withDialog);
// Decides text or raw from the first data and starts the document: the kind,
// or -1 when the job could not start.
int PrntCheckJob(PrntDevice* dev, const uint8_t* data, int length, int32_t mode);
// Lays out a piece of text: 1, 0 when drawing failed, -1 on a page error.
int PrntText(PrntDevice* dev, const char* text, int count, int32_t flags);
// Sends up to PRNT_RAW_MAX bytes through work (PRNT_PIECE_MAX bytes): the
// bytes sent, or <= 0.
int PrntRaw(PrntDevice* dev, const uint8_t* bytes, int length, uint8_t* work);
// Ends the page and the job (reporting failures) and releases the device.
void PrntStop(PrntDevice* dev, int lastResult);

// A whole text as one job on the default printer, laid out as auxiliary
// text is (the terminal's screen print request): 1 printed, <= 0 not.
int PrntTextJob(const uint8_t* text, int length);

struct CuScreen;
// Screen print: the screen's rows as the lines of one text job on the
// printer the user chooses in the print dialog (the default printer where
// there is no dialog), cells in the two "Off" attributes as blanks. 1 when
// printed, -1 when the user cancelled, else <= 0 (no printer, the job did
// not start, a print error).
int PrntScreen(PWnd owner, const char* caption, const CuScreen& screen);

// The fitting rule for a scalable printer font: from its design size down,
// one point at a time, the first size whose average character width lets
// printWidth hold maxChars characters; 0 when none does. avgWidth gives the
// average character width at a size in points, in printWidth's units.
int32_t PrntResizeFont(int32_t designSize, int32_t printWidth, int32_t maxChars,
                       int32_t (*avgWidth)(int32_t size, void* ctx), void* ctx);

// -- the printer font --------------------------------------------------------

// The stored printer and paper ("Printer", "Printer File", "Paper",
// "Orientation" in [Hosts]), and saving a new choice.
PPrintSetup PrntLoadSetup();
void PrntSaveSetup(const PPrintSetup& setup);

// One font that fits the required characters per line, at the size found.
struct PrntFitFont {
    char name[PPRINT_FACE_MAX + 1];
    int32_t weight;
    int32_t points;
    bool scalable;              // "True Type"
    int32_t charsPerLine;
};
constexpr int PRNT_FACES_MAX = 512;
constexpr int PRNT_FIT_MAX = 256;

// What the fitting rule looks at: the printer's fonts, its printable width
// and a way to measure a font at a size.
struct PrntFontSource {
    const PPrintFace* faces;
    int count;
    int32_t printWidth;
    bool canScale;
    int32_t (*avgWidth)(const PPrintFace& face, int32_t points, void* ctx);
    void* ctx;
};
// The fitting fonts, at most one a family, in the families' order: how many
// were put in out.
int PrntGetFitFonts(const PrntFontSource& src, int32_t maxChars, PrntFitFont* out, int max);
// The texts of the font dialog: a list entry, the status of a selected
// entry, the count of fitting fonts.
void PrntFontLabel(const PrntFitFont& font, char* out, int size);
void PrntFontStatus(const PrntFitFont& font, char* out, int size);
void PrntFitStatus(int count, int32_t maxChars, char* out, int size);

// The printer font settings ("Default Print Font", "Printer Font", "List
// TTF"), read again from the configuration; the next job checks the font.
void PrntLoadFontSettings();
// The face the jobs use, "" for the printer's default font.
const char* PrntFontFace();

// Checks the chosen printer font against the printer of dev: it is used
// when it fits, else the printer font dialog asks for another; the dialog
// also opens when the default font holds too few characters. 1 when the
// font is settled, 0 when the dialog was cancelled or could not help, -1
// when no font fits.
int PrntCheckAttribs(PrntDevice* dev);
// The printer font dialog on the stored printer (the "Fonts..." button of
// the configuration): 1 OK, -1 Cancel, -2 no printer, -3 nothing fits, 0
// when the program shows no dialogs.
int PrntFontDialog(PWnd owner);
// The print setup dialog (menu command Print Setup): on OK the choice is
// stored and the printer font checked against it. 1 OK, -1 cancelled, 0
// when there is no such dialog.
int PrntSetupDialog(PWnd owner);

// Inside the print layer: opening a device on the stored printer and paper
// (a stored PDF file too) with the printer font selected, for the font
// dialog and the check after print setup (check: a pending check runs):
// 1, or <= 0 as PrntStart.
int PrntOpen(PrntDevice* dev, bool check);
// Puts the printer font on a freshly opened device: checked first when a
// check is pending and check allows; the default font made small enough
// for "Printer Max Chars" where it can be.
void PrntSelectFont(PrntDevice* dev, bool check);
// The device no longer draws in the chosen font.
void PrntDropFont(PrntDevice* dev);
// The next device opened checks the font.
void PrntCheckLater();
bool PrntSetupChanged(const PPrintSetup& a, const PPrintSetup& b);
