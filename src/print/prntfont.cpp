// The printer font: the fitting rule, the check of the chosen font against
// the printer, the printer font dialog and print setup.
#include "print/prnt.h"

#include "common/errbox.h"
#include "common/log.h"
#include "common/profile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

// Program-wide: one printer font for every job.
struct FontState {
    // loadFont reads the settings only while this is false; PrntLoadFontSettings clears it to
    // force a fresh read.
    bool loaded;
    bool useDefault;            // "Default Print Font"
    bool listScalable;          // "List TTF"
    char face[PPRINT_FACE_MAX + 1];     // "Printer Font"
    int32_t weight;
    int32_t points;             // the size the last check found, 0 none yet
    // Set by loadFont and PrntCheckLater and cleared by PrntCheckAttribs; PrntSelectFont runs the
    // check only while it is set and its caller asks for it.
    bool checkPending;
    int users;                  // open devices drawing in the chosen face
};
FontState font{};

// True only for "ON" in any case; an empty or unknown value reads as off.
bool valueOn(const char* key, const char* def)
{
    char v[16];
    cfgGetString("Hosts", key, def, v, sizeof v);
    return strcasecmp(v, "ON") == 0;
}

void loadFont()
{
    if (font.loaded) return;
    font.loaded = true;
    char v[16];
    cfgGetString("Hosts", "Default Print Font", "On", v, sizeof v);
    // Unlike valueOn, this is on unless the value is "OFF" in any case, so an empty or unknown
    // value keeps the default font.
    font.useDefault = strcasecmp(v, "OFF") != 0;
    font.listScalable = valueOn("List TTF", "Off");
    cfgGetString("Hosts", "Printer Font", "", font.face, sizeof font.face);
    // Weight and size are not stored in the settings; points stays 0 until a check or the dialog
    // picks a size, and PrntSelectFont draws in the face only once points > 0.
    font.weight = 400;
    font.points = 0;
    font.checkPending = true;
}

// One write for the three; a failure is reported.
void saveFont()
{
    cfgBatchBegin();
    cfgSetString("Hosts", "Default Print Font", font.useDefault ? "On" : "OFF");
    cfgSetString("Hosts", "Printer Font", font.face);
    cfgSetString("Hosts", "List TTF", font.listScalable ? "ON" : "Off");
    cfgBatchEndReported("Hosts");
}

int32_t width(const PrntFontSource& src, const PPrintFace& face, int32_t points)
{
    // A size of 0 or less gives width 0, which callers read as "does not fit" so that nothing is
    // divided by it.
    return points > 0 ? src.avgWidth(face, points, src.ctx) : 0;
}

bool holds(const PrntFontSource& src, const PPrintFace& face, int32_t points, int32_t maxChars)
{
    const int32_t w = width(src, face, points);
    // For example, a printWidth of 8000 and an average width of 100 give 80 characters, which
    // holds a maxChars of 80 but not 81.
    return w > 0 && src.printWidth / w >= maxChars;
}

struct ResizeCtx {
    const PrntFontSource* src;
    const PPrintFace* face;
};
// Adapts width to the callback form PrntResizeFont takes, with the source and face passed through
// ctx.
int32_t resizeWidth(int32_t size, void* ctx)
{
    const auto* c = static_cast<const ResizeCtx*>(ctx);
    return width(*c->src, *c->face, size);
}
int32_t resize(const PrntFontSource& src, const PPrintFace& face, int32_t maxChars)
{
    ResizeCtx c{&src, &face};
    // The search starts from the face's own point size; callers treat a result of 0 or less as no
    // size fitting.
    return PrntResizeFont(face.points, src.printWidth, maxChars, resizeWidth, &c);
}

// The one font of the family [first, end), or false.
bool familyFont(const PrntFontSource& src, int first, int end, int32_t maxChars, PrntFitFont* out)
{
    // Three tries in order: the family's first scalable face resized to fit; then the tallest
    // other face that holds the line at its own size; then, if the printer scales fonts, the
    // family's first face resized.
    const PPrintFace* chosen = nullptr;
    int32_t points = 0;
    // Stays -1 when the family has no scalable face; the loop stops at the first one found.
    int scalable = -1;
    for (int i = first; i < end && scalable < 0; ++i)
        if (src.faces[i].scalable) scalable = i;
    if (scalable >= 0) {
        points = resize(src, src.faces[scalable], maxChars);
        if (points > 0) chosen = &src.faces[scalable];
    }
    if (!chosen) {
        // The tallest of the family's other fonts that holds the line, a
        // normal weight before a heavy one.
        const PPrintFace* light = nullptr;
        const PPrintFace* heavy = nullptr;
        for (int i = first; i < end; ++i) {
            const PPrintFace& f = src.faces[i];
            if (i == scalable || !holds(src, f, f.points, maxChars)) continue;
            // A reference to one of the two pointers, so the bucket chosen by weight (400 or less
            // counts as normal) is the one updated.
            const PPrintFace*& best = f.weight <= 400 ? light : heavy;
            if (!best || f.points > best->points) best = &f;
        }
        chosen = light ? light : heavy;
        if (chosen) points = chosen->points;
    }
    if (!chosen && src.canScale) {
        points = resize(src, src.faces[first], maxChars);
        if (points > 0) chosen = &src.faces[first];
    }
    if (!chosen) return false;
    *out = PrntFitFont{};
    // The name is cut to fit out->name; the chosen face itself is left unchanged.
    std::snprintf(out->name, sizeof out->name, "%s", chosen->name);
    out->weight = chosen->weight;
    out->points = points;
    out->scalable = chosen->scalable;
    const int32_t w = width(src, *chosen, points);
    // Computed at the chosen size, for example 8000 / 96 = 83 characters per line.
    out->charsPerLine = w > 0 ? src.printWidth / w : 0;
    return true;
}

// The fitting fonts of the open printer of dev.
struct DeviceFonts {
    std::vector<PPrintFace> faces;
    std::vector<PrntFitFont> fits;
};
int32_t deviceWidth(const PPrintFace& face, int32_t points, void* ctx)
{
    const auto* dev = static_cast<const PrntDevice*>(ctx);
    return dev->ops->faceWidth(face.name, face.weight, points);
}
void deviceFits(PrntDevice* dev, int32_t maxChars, DeviceFonts* out)
{
    // The buffer is filled to capacity before fonts() writes into it; the clamp turns a negative
    // or oversized count into a valid size before the resize.
    out->faces.assign(PRNT_FACES_MAX, PPrintFace{});
    bool canScale = false;
    const int n = std::clamp(dev->ops->fonts(out->faces.data(), PRNT_FACES_MAX, &canScale), 0, PRNT_FACES_MAX);
    out->faces.resize(size_t(n));
    // src points into out->faces, so it is valid only while out lives and is not resized. Faces
    // form one family only when they are adjacent in the list.
    const PrntFontSource src{out->faces.data(), n, dev->metrics.printWidth, canScale, deviceWidth, dev};
    out->fits.assign(PRNT_FIT_MAX, PrntFitFont{});
    // Filled to capacity, then shrunk to the number of fits PrntGetFitFonts reports.
    out->fits.resize(size_t(PrntGetFitFonts(src, maxChars, out->fits.data(), PRNT_FIT_MAX)));
}

void noneFits(int32_t maxChars)
{
    char text[160];
    std::snprintf(text, sizeof text,
                  "Printer fonts cannot be resized to fit %d characters per line!\nPlease check paper size.", maxChars);
    showError(text);
}

// Draws dev's text in the chosen font; false when the printer cannot.
bool useChosen(PrntDevice* dev)
{
    // Only a result of exactly 1 counts; on any other result users and fontInUse are left as they
    // were.
    if (dev->ops->setFont(font.face, font.weight, font.points, &dev->metrics) != 1) return false;
    // A device is counted once, however often useChosen is called for it.
    if (!dev->fontInUse) ++font.users;
    dev->fontInUse = true;
    return true;
}

void useDefaultFont(PrntDevice* dev)
{
    // The device returns to the printer's own font (empty face, size 0), and users drops only if
    // this device was counted.
    if (dev->fontInUse) {
        dev->ops->setFont("", 400, 0, &dev->metrics);
        --font.users;
    }
    dev->fontInUse = false;
}

// The dialog on the printer of dev: 1 OK, -1 Cancel, -3 nothing fits.
int dialogOn(PrntDevice* dev, PWnd owner, const char* heading)
{
    const PPrintOps* ops = platPrintOps();
    const int32_t maxChars = PrntLoadSettings().maxChars;
    DeviceFonts fonts;
    deviceFits(dev, maxChars, &fonts);
    // The message appears before the check for dialog support, so it shows even where no dialog
    // can be offered.
    if (fonts.fits.empty()) {
        noneFits(maxChars);
        return -3;
    }
    if (!ops) return -1;    // nobody to ask
    std::vector<PPrintFontEntry> entries(fonts.fits.size());
    PPrintFontDialog d{};
    d.heading = heading;
    d.count = int32_t(entries.size());
    d.entries = entries.data();
    d.useDefault = font.useDefault;
    d.listScalable = font.listScalable;
    // Stays -1 unless a fit's name matches the saved face in any case; the first match wins.
    d.selected = -1;
    int fixed = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const PrntFitFont& f = fonts.fits[i];
        PrntFontLabel(f, entries[i].label, sizeof entries[i].label);
        PrntFontStatus(f, entries[i].status, sizeof entries[i].status);
        entries[i].scalable = f.scalable;
        // Counts the non-scalable entries for the second status line.
        if (!f.scalable) ++fixed;
        if (d.selected < 0 && strcasecmp(f.name, font.face) == 0) d.selected = int32_t(i);
    }
    PrntFitStatus(int(entries.size()), maxChars, d.statusAll, sizeof d.statusAll);
    PrntFitStatus(fixed, maxChars, d.statusFixed, sizeof d.statusFixed);
    // Any result but 1 counts as Cancel: nothing changes, not even the "List TTF" choice.
    if (ops->fontDialog(owner, &d) != 1) return -1;

    bool changed = d.listScalable != font.listScalable;
    font.listScalable = d.listScalable;
    if (d.useDefault) {
        if (!font.useDefault) {
            // The device's own use does not block the switch. With users at 1 and this device
            // drawing in the face, 1 > 1 is false and the switch goes ahead; with users at 2 it is
            // refused.
            if (font.users > (dev->fontInUse ? 1 : 0)) {
                showError("Cannot switch to default font while another font in use");
            } else {
                font.useDefault = true;
                changed = true;
                useDefaultFont(dev);
            }
        }
    } else if (d.selected >= 0 && d.selected < d.count) {
        const PrntFitFont& f = fonts.fits[size_t(d.selected)];
        // A new size of the same face does not set changed, since the size is not saved.
        changed = changed || font.useDefault || strcmp(font.face, f.name) != 0;
        font.useDefault = false;
        std::snprintf(font.face, sizeof font.face, "%s", f.name);
        font.weight = f.weight;
        font.points = f.points;
        logPrintf("\nPrntFontDialog: Selected font [%s] %d pt", font.face, font.points);
        // The dialog returns 1 even if the printer refuses the font.
        useChosen(dev);
    }
    if (changed) saveFont();
    return 1;
}

}  // namespace

int PrntGetFitFonts(const PrntFontSource& src, int32_t maxChars, PrntFitFont* out, int max)
{
    int n = 0;
    // Runs of adjacent faces that share a family are grouped. Faces A, A, B, A give three groups:
    // A, B and A again. The loop stops once max fits are found.
    for (int first = 0; first < src.count && n < max;) {
        int end = first + 1;
        while (end < src.count && src.faces[end].family == src.faces[first].family) ++end;
        // out[n] is written only on success; a family with no fitting font takes no slot.
        if (familyFont(src, first, end, maxChars, &out[n])) ++n;
        first = end;
    }
    return n;
}

void PrntFontLabel(const PrntFitFont& f, char* out, int size)
{
    // For example "Courier:  12 pt".
    std::snprintf(out, size_t(size), "%s: %3d pt", f.name, f.points);
}

void PrntFontStatus(const PrntFitFont& f, char* out, int size)
{
    std::snprintf(out, size_t(size), f.scalable ? "True Type font: %2d pt - %3d chars/line"
                                                : "Printer font: %2d pt - %3d chars/line",
                  f.points, f.charsPerLine);
}

void PrntFitStatus(int count, int32_t maxChars, char* out, int size)
{
    std::snprintf(out, size_t(size), "%2d fonts found to fit at least %d chars", count, maxChars);
}

void PrntLoadFontSettings()
{
    font.loaded = false;
    // The users count survives the reread, because open devices still draw in the face they set.
    const int users = font.users;
    loadFont();
    font.users = users;
}

const char* PrntFontFace()
{
    loadFont();
    // An empty name stands for the printer's default font.
    return font.useDefault ? "" : font.face;
}

int PrntCheckAttribs(PrntDevice* dev)
{
    loadFont();
    // Cleared first, so a dialog opened from here does not leave a check pending that would ask
    // again.
    font.checkPending = false;
    const int32_t maxChars = PrntLoadSettings().maxChars;
    if (font.useDefault) {
        const int32_t cw = dev->metrics.charWidth;
        // The default font fits when the whole characters across the print width reach maxChars.
        // Otherwise the dialog decides, and only its OK gives 1.
        if (cw > 0 && dev->metrics.printWidth / cw >= maxChars) return 1;
        return dialogOn(dev, 0, "") == 1 ? 1 : 0;
    }
    DeviceFonts fonts;
    deviceFits(dev, maxChars, &fonts);
    if (fonts.fits.empty()) {
        noneFits(maxChars);
        return -1;
    }
    for (const PrntFitFont& f : fonts.fits) {
        // The saved face is matched in any case; it then takes the printer's spelling and the size
        // the fit found.
        if (strcasecmp(f.name, font.face) != 0) continue;
        std::snprintf(font.face, sizeof font.face, "%s", f.name);
        font.weight = f.weight;
        font.points = f.points;
        logPrintf("\nPrntCheckAttribs: Selected font [%s]", font.face);
        return useChosen(dev) ? 1 : 0;
    }
    logPrintf("\nPrntCheckAttribs: Selected font [%s] not supported by printer!", font.face);
    // If the saved face is not among the fits, the dialog opens with that reason as its heading,
    // and only OK gives 1.
    return dialogOn(dev, 0, "Selected font not supported by printer!\n") == 1 ? 1 : 0;
}

void PrntSelectFont(PrntDevice* dev, bool check)
{
    loadFont();
    dev->fontInUse = false;
    // The check runs only when it is pending and asked for; otherwise the chosen face is used once
    // a size is known.
    if (font.checkPending && check) PrntCheckAttribs(dev);
    else if (!font.useDefault && font.points > 0) useChosen(dev);
    if (dev->fontInUse) return;
    // The default font is made small enough for a line of "Printer Max
    // Chars" characters where the printer can scale it.
    const int32_t maxChars = PrntLoadSettings().maxChars;
    PrntMetrics& m = dev->metrics;
    // Nothing is done when the character width is unknown or the line already fits.
    if (m.charWidth <= 0 || m.printWidth / m.charWidth >= maxChars) return;
    // A single scalable face with an empty name, starting from the current point size, lets resize
    // search the default font's sizes on this device.
    const PPrintFace face{"", 0, true, m.pointSize, 400};
    const PrntFontSource src{&face, 1, m.printWidth, true, deviceWidth, dev};
    const int32_t size = resize(src, face, maxChars);
    if (size > 0 && dev->ops->setFont("", 400, size, &m) == 1)
        logPrintf("#PrntStart: font [%s] %d pt for %d characters a line\n", m.fontName, size, maxChars);
    else
        logPrintf("#PrntStart: no size of [%s] holds %d characters a line\n", m.fontName, maxChars);
}

void PrntDropFont(PrntDevice* dev)
{
    if (dev->fontInUse) --font.users;
    dev->fontInUse = false;
}

int PrntFontDialog(PWnd owner)
{
    loadFont();
    // Results: 0 with no dialogs, -2 when the printer does not open, otherwise the dialog's
    // result.
    if (!platPrintOps()) return 0;    // no dialogs in this program
    // The user asked for the dialog: a pending check would only ask again.
    PrntDevice dev{};
    if (PrntOpen(&dev, false) != 1) return -2;
    // The device is opened only to list its fonts for the dialog, and it is stopped again right
    // after.
    const int r = dialogOn(&dev, owner, "");
    PrntStop(&dev, -1);
    return r;
}

PPrintSetup PrntLoadSetup()
{
    PPrintSetup s{};
    cfgGetString("Hosts", "Printer", "", s.printer, sizeof s.printer);
    cfgGetString("Hosts", "Printer File", "", s.file, sizeof s.file);
    cfgGetString("Hosts", "Paper", "", s.paper, sizeof s.paper);
    char v[16];
    cfgGetString("Hosts", "Orientation", "", v, sizeof v);
    // Only "Landscape" in any case sets landscape. Copies are not stored and always start at 1.
    s.landscape = strcasecmp(v, "Landscape") == 0 ? 1 : 0;
    s.copies = 1;
    return s;
}

void PrntSaveSetup(const PPrintSetup& s)
{
    // One write for the four; a failure is reported.
    cfgBatchBegin();
    cfgSetString("Hosts", "Printer", s.printer);
    cfgSetString("Hosts", "Printer File", s.file);
    cfgSetString("Hosts", "Paper", s.paper);
    // Portrait is stored as an empty string, which PrntLoadSetup reads back as portrait.
    cfgSetString("Hosts", "Orientation", s.landscape ? "Landscape" : "");
    cfgBatchEndReported("Hosts");
}

bool PrntSetupChanged(const PPrintSetup& a, const PPrintSetup& b)
{
    // Copies are not compared.
    return strcmp(a.printer, b.printer) != 0 || strcmp(a.file, b.file) != 0 || strcmp(a.paper, b.paper) != 0 ||
           a.landscape != b.landscape;
}

void PrntCheckLater()
{
    loadFont();
    // Consumed by the next PrntCheckAttribs, whether called directly or from PrntSelectFont with
    // check set.
    font.checkPending = true;
}

int PrntSetupDialog(PWnd owner)
{
    const PPrintOps* ops = platPrintOps();
    if (!ops) return 0;
    PPrintSetup setup = PrntLoadSetup();
    // Cancel leaves the stored setup untouched and returns -1.
    if (ops->setup(owner, &setup) != 1) return -1;
    PrntSaveSetup(setup);
    logPrintf("#PrntSetupDialog: printer [%s] file [%s] paper [%s]%s\n", setup.printer, setup.file, setup.paper,
              setup.landscape ? " landscape" : "");
    // The font is checked on the printer just chosen, its paper included.
    PrntCheckLater();
    PrntDevice dev{};
    // The result is 1 whether or not the device opens.
    if (PrntOpen(&dev, true) == 1) PrntStop(&dev, -1);
    return 1;
}
