// Text print jobs through Qt's print support: QPrinter on a CUPS
// destination (or a PDF file), a fixed-pitch font, one QPainter page per
// laid-out page; the print and print setup dialogs, the printer font
// dialog over the font database's fixed-pitch families, and the progress
// dialog of screen print. The table installs itself when this file is
// linked (it is compiled into each program that links the Qt back end).
#include "plat/platprint.h"
#include "plat/qt/qtplat.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPageSize>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTemporaryFile>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The point size each job starts with, and the size used whenever a caller passes zero or a
// negative size.
constexpr int PRINT_FONT_POINTS = 10;
// The size an outline font is tried at first: the largest a line of the
// required characters gets.
constexpr int PRINT_DESIGN_POINTS = 12;
// The family asked for when a caller names no face; defaultFont adds the TypeWriter style hint so
// Qt can match another fixed-pitch family if this one is not installed.
constexpr const char* kDefaultFace = "Courier New";

// The one print job in progress. Every entry of the table works on the global `job`, so opening a
// job replaces whatever was there before.
struct QtJob {
    // The painter exists only between begin() and end(); the printer lives until the job is reset.
    std::unique_ptr<QPrinter> printer;
    std::unique_ptr<QPainter> painter;
    QFont font;
    // Pages begun since begin(); page() asks for a new page only when this is already above zero.
    int pages = 0;
    // A printer's document is drawn into this PDF file; the print layer
    // spools it when it ends, so a dropped document never reaches CUPS.
    QString spool;
    // The printer the spool file is meant for, taken in begin() before output is pointed at the
    // file, and handed back by end() together with copies.
    QString dest;
    int copies = 1;
};
QtJob job;

// A size of zero or less falls back to PRINT_FONT_POINTS, so defaultFont(0) gives a 10-point font.
QFont defaultFont(int points)
{
    QFont f(kDefaultFace, points > 0 ? points : PRINT_FONT_POINTS);
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    return f;
}

// A null or empty face gives the default font. The weight is clamped to 100..900, so 50 becomes
// 100 and 1000 becomes 900.
QFont faceFont(const char* face, int32_t weight, int32_t points)
{
    if (!face || !*face) return defaultFont(points);
    QFont f(QString::fromUtf8(face), points > 0 ? points : PRINT_FONT_POINTS);
    f.setWeight(QFont::Weight(std::clamp(weight, 100, 900)));
    f.setFixedPitch(true);
    return f;
}

// The metrics are taken with the printer as the paint device, so widths, heights and the printable
// area are all in printer device pixels, the same units page() draws in. fontName gets the family
// Qt actually matched, which may differ from the one asked for, cut to fit the buffer.
void measure(PPrintMetrics* m)
{
    const QFontMetrics fm(job.font, job.printer.get());
    const QRect area = job.printer->pageLayout().paintRectPixels(job.printer->resolution());
    *m = PPrintMetrics{fm.averageCharWidth(), fm.height(), fm.leading(), fm.ascent(),
                       area.width(),          area.height(), job.font.pointSize(), {}};
    std::snprintf(m->fontName, sizeof m->fontName, "%s", QFontInfo(job.font).family().toLatin1().constData());
}

// True only when the application object is a QGuiApplication or a subclass; with no application or
// a plain QCoreApplication, printing is reported as unavailable.
bool available() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// The top-level window that holds the owner's widget; the active window when owner is 0 or
// unknown.
QWidget* ownerWidget(PWnd owner)
{
    QWidget* w = owner ? qtPlatWidget(owner) : nullptr;
    return w ? w->window() : QApplication::activeWindow();
}

// A printer as setup names it: its destination (the default one when it
// names none or one that is gone), or its PDF file; its paper.
std::unique_ptr<QPrinter> makePrinter(const PPrintSetup& s)
{
    QPrinterInfo info;
    // An empty printer name skips the lookup. A name that is not found gives a null info, which
    // the next line replaces with the default.
    if (s.printer[0]) info = QPrinterInfo::printerInfo(QString::fromLocal8Bit(s.printer));
    if (info.isNull()) info = QPrinterInfo::defaultPrinter();
    // With no printer at all, a printer with no destination is made. HighResolution makes the
    // printer measure at its own resolution.
    auto p = info.isNull() ? std::make_unique<QPrinter>(QPrinter::HighResolution)
                           : std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    if (s.file[0]) {
        p->setOutputFormat(QPrinter::PdfFormat);
        p->setOutputFileName(QString::fromLocal8Bit(s.file));
    }
    // The paper key is matched by a scan over every page size id, for example "A4". An unknown key
    // leaves the printer's default paper unchanged.
    if (s.paper[0]) {
        for (int id = 0; id <= int(QPageSize::LastPageSize); ++id)
            if (QPageSize::key(QPageSize::PageSizeId(id)) == QLatin1String(s.paper)) {
                p->setPageSize(QPageSize(QPageSize::PageSizeId(id)));
                break;
            }
    }
    p->setPageOrientation(s.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    return p;
}

// A printer with an output file is stored as that file with an empty printer name; otherwise the
// printer name is stored with an empty file. Copies are at least 1.
void readSetup(const QPrinter& p, PPrintSetup* s)
{
    const bool toFile = !p.outputFileName().isEmpty();
    std::snprintf(s->printer, sizeof s->printer, "%s", toFile ? "" : p.printerName().toLocal8Bit().constData());
    std::snprintf(s->file, sizeof s->file, "%s", toFile ? p.outputFileName().toLocal8Bit().constData() : "");
    std::snprintf(s->paper, sizeof s->paper, "%s", p.pageLayout().pageSize().key().toLatin1().constData());
    s->landscape = p.pageLayout().orientation() == QPageLayout::Landscape ? 1 : 0;
    s->copies = std::max(p.copyCount(), 1);
}

// Resets the job, dropping any earlier printer and painter, and starts it at the default font, so
// a font set earlier does not carry over.
void openOn(std::unique_ptr<QPrinter> printer)
{
    job = QtJob{};
    job.printer = std::move(printer);
    job.font = defaultFont(PRINT_FONT_POINTS);
}

// Returns -2 only when output goes to a printer and neither a default printer nor the named one
// exists. A missing name with a default printer present passes this check, and makePrinter then
// uses the default.
int open(const PPrintSetup* setup, PPrintMetrics* m, char* name, int nameSize)
{
    if (!setup->file[0] && QPrinterInfo::defaultPrinter().isNull() &&
        QPrinterInfo::printerInfo(QString::fromLocal8Bit(setup->printer)).isNull())
        return -2;
    openOn(makePrinter(*setup));
    measure(m);
    const QString where = setup->file[0] ? job.printer->outputFileName() : job.printer->printerName();
    std::snprintf(name, size_t(nameSize), "%s", where.toLocal8Bit().constData());
    return 1;
}

// Leaves the dialog offering the whole document only, with printing to a file allowed.
void plainDialog(QPrintDialog& dlg)
{
    dlg.setOption(QAbstractPrintDialog::PrintSelection, false);
    dlg.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dlg.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    dlg.setOption(QAbstractPrintDialog::PrintToFile, true);
}

// The job is opened first so that the dialog edits job.printer directly. Cancelling resets the
// job, leaves *setup unchanged and returns -1; accepting copies the choices back into *setup.
int dialog(PPrintSetup* setup, PPrintMetrics* m, char* name, int nameSize)
{
    openOn(makePrinter(*setup));
    QPrintDialog dlg(job.printer.get(), QApplication::activeWindow());
    plainDialog(dlg);
    if (dlg.exec() != QDialog::Accepted) {
        job = QtJob{};
        return -1;
    }
    readSetup(*job.printer, setup);
    measure(m);
    const QString where = job.printer->outputFileName().isEmpty() ? job.printer->printerName() : job.printer->outputFileName();
    std::snprintf(name, size_t(nameSize), "%s", where.toLocal8Bit().constData());
    return 1;
}

// Print setup is the print dialog choosing printer, paper and file only:
// its button says OK, as nothing is printed.
int setup(PWnd owner, PPrintSetup* s)
{
    // A local printer is used, so setup never touches the open job; the printer is discarded once
    // its choices are copied out.
    std::unique_ptr<QPrinter> printer = makePrinter(*s);
    QPrintDialog dlg(printer.get(), ownerWidget(owner));
    plainDialog(dlg);
    dlg.setOption(QAbstractPrintDialog::PrintShowPageSize, true);
    dlg.setWindowTitle(QStringLiteral("Print Setup"));
    // Each button box in the dialog has its Ok button relabelled.
    for (QDialogButtonBox* box : dlg.findChildren<QDialogButtonBox*>())
        if (QPushButton* ok = box->button(QDialogButtonBox::Ok)) ok->setText(QStringLiteral("OK"));
    if (dlg.exec() != QDialog::Accepted) return -1;
    readSetup(*printer, s);
    return 1;
}

// Measures a candidate face without changing the job's font; returns 0 when no job is open or
// points is zero or less.
int32_t faceWidth(const char* face, int32_t weight, int32_t points)
{
    if (!job.printer || points <= 0) return 0;
    return QFontMetrics(faceFont(face, weight, points), job.printer.get()).averageCharWidth();
}

// The new font also goes to a painter that is active, so text drawn after this call uses it.
int setFont(const char* face, int32_t weight, int32_t points, PPrintMetrics* m)
{
    if (!job.printer) return 0;
    job.font = faceFont(face, weight, points);
    if (job.painter) job.painter->setFont(job.font);
    measure(m);
    return 1;
}

// The fixed-pitch families of the font database, upright styles only, the
// normal weight first; an outline font is one face, a bitmap font one face
// a size.
int fonts(PPrintFace* faces, int max, bool* canScale)
{
    *canScale = true;
    // family numbers the families that pass the filter, so all entries of one family share a
    // number. It is incremented even when every style of the family was removed as italic.
    int n = 0;
    int family = 0;
    const QStringList families = QFontDatabase::families();
    for (const QString& name : families) {
        const QByteArray latin = name.toUtf8();
        if (!QFontDatabase::isFixedPitch(name) || QFontDatabase::isPrivateFamily(name) || latin.size() > PPRINT_FACE_MAX)
            continue;
        QStringList styles = QFontDatabase::styles(name);
        // Italic styles are dropped.
        styles.erase(std::remove_if(styles.begin(), styles.end(),
                                    [&](const QString& st) { return QFontDatabase::italic(name, st); }),
                     styles.end());
        // A stable sort by distance from weight 400: styles of weight 700, 400 and 300 come out as
        // 400, 300, 700, and ties keep the database's order.
        std::stable_sort(styles.begin(), styles.end(), [&](const QString& a, const QString& b) {
            return std::abs(QFontDatabase::weight(name, a) - 400) < std::abs(QFontDatabase::weight(name, b) - 400);
        });
        for (const QString& st : styles) {
            const int32_t weight = QFontDatabase::weight(name, st);
            if (QFontDatabase::isScalable(name, st)) {
                // When max entries are filled the count so far is returned, cutting the list short
                // rather than writing past faces.
                if (n >= max) return n;
                faces[n] = PPrintFace{{}, family, true, PRINT_DESIGN_POINTS, weight};
                std::snprintf(faces[n++].name, sizeof faces[0].name, "%s", latin.constData());
                continue;
            }
            for (int size : QFontDatabase::pointSizes(name, st)) {
                if (n >= max) return n;
                faces[n] = PPrintFace{{}, family, false, size, weight};
                std::snprintf(faces[n++].name, sizeof faces[0].name, "%s", latin.constData());
            }
        }
        ++family;
    }
    return n;
}

// The widgets belong to dlg through its layout and are deleted with it on return. The lambdas
// capture locals by reference, which holds because exec runs inside this function.
int fontDialog(PWnd owner, PPrintFontDialog* d)
{
    QDialog dlg(ownerWidget(owner));
    dlg.setWindowTitle(QStringLiteral("Select Printer Font"));
    auto* layout = new QVBoxLayout(&dlg);
    if (d->heading && *d->heading) layout->addWidget(new QLabel(QString::fromLatin1(d->heading).trimmed()));
    auto* useDefault = new QCheckBox(QStringLiteral("Always Use Default Printer Font"));
    auto* listScalable = new QCheckBox(QStringLiteral("Use True Type Fonts"));
    auto* list = new QListWidget;
    auto* status = new QLabel;
    useDefault->setChecked(d->useDefault);
    listScalable->setChecked(d->listScalable);
    layout->addWidget(useDefault);
    layout->addWidget(listScalable);
    layout->addWidget(list);
    layout->addWidget(status);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dlg, &QDialog::reject);

    // The list holds the fixed fonts, the outline ones too when asked; the
    // status counts what is listed until an entry is chosen.
    int32_t selected = d->selected;
    // Signals are blocked while rebuilding, so clearing the list and setting its current item do
    // not run the change handler and overwrite `selected`. Each row keeps its entry index in
    // UserRole, so rows map back to d->entries even when outline fonts are hidden. If the selected
    // entry is hidden, there is no current item and the status shows the count text instead.
    auto fill = [&] {
        list->blockSignals(true);
        list->clear();
        for (int32_t i = 0; i < d->count; ++i) {
            if (d->entries[i].scalable && !listScalable->isChecked()) continue;
            auto* item = new QListWidgetItem(QString::fromLatin1(d->entries[i].label), list);
            item->setData(Qt::UserRole, i);
            if (i == selected) list->setCurrentItem(item);
        }
        list->blockSignals(false);
        status->setText(QString::fromLatin1(listScalable->isChecked() ? d->statusAll : d->statusFixed));
        if (QListWidgetItem* cur = list->currentItem())
            status->setText(QString::fromLatin1(d->entries[cur->data(Qt::UserRole).toInt()].status));
    };
    // Because fill() blocks this handler, hiding a selected outline font leaves `selected` as it
    // was, and showing outline fonts again selects it once more.
    QObject::connect(list, &QListWidget::currentItemChanged, [&](QListWidgetItem* cur, QListWidgetItem*) {
        selected = cur ? cur->data(Qt::UserRole).toInt() : -1;
        if (cur) status->setText(QString::fromLatin1(d->entries[selected].status));
    });
    QObject::connect(listScalable, &QCheckBox::toggled, [&](bool) { fill(); });
    fill();
    // On cancel *d is left unchanged and -1 is returned. On OK, selected is -1 when no row is
    // current.
    if (dlg.exec() != QDialog::Accepted) return -1;
    d->useDefault = useDefault->isChecked();
    d->listScalable = listScalable->isChecked();
    QListWidgetItem* cur = list->currentItem();
    d->selected = cur ? cur->data(Qt::UserRole).toInt() : -1;
    return 1;
}

// The "PrintFile" dialog: its own top-level window, so that disabling the
// owner leaves its Cancel button working.
struct Progress {
    // Guarded pointers become null if the widget is deleted elsewhere, so progressClose does not
    // touch a deleted widget.
    QPointer<QDialog> dialog;
    QPointer<QWidget> owner;
    bool cancelled = false;
};
Progress progress;

int progressOpen(PWnd owner, const char* caption)
{
    progress = Progress{};
    auto* dlg = new QDialog(nullptr);
    dlg->setObjectName(QStringLiteral("PrintFile"));
    dlg->setWindowTitle(QStringLiteral("PrintFile"));
    // With delete-on-close off, closing the window only hides it; progressClose deletes it.
    dlg->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(dlg);
    layout->addWidget(new QLabel(QStringLiteral("Sending")), 0, Qt::AlignHCenter);
    layout->addWidget(new QLabel(QString::fromLatin1(caption)), 0, Qt::AlignHCenter);
    layout->addWidget(new QLabel(QStringLiteral("to print spooler.")), 0, Qt::AlignHCenter);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    layout->addWidget(cancel, 0, Qt::AlignHCenter);
    // Both handlers only set the flag that progressCancelled reports.
    QObject::connect(cancel, &QPushButton::clicked, [] { progress.cancelled = true; });
    // Closing the window is cancelling too.
    QObject::connect(dlg, &QDialog::rejected, [] { progress.cancelled = true; });
    progress.dialog = dlg;
    // Only a known owner is disabled, and it is the owner's top-level window that is disabled.
    QWidget* w = owner ? qtPlatWidget(owner) : nullptr;
    if (w) {
        progress.owner = w->window();
        progress.owner->setEnabled(false);
    }
    // show returns at once, so a click on Cancel is seen only while the caller lets the event loop
    // run.
    dlg->show();
    return 1;
}

bool progressCancelled() { return progress.cancelled; }

// The owner is enabled again before the dialog is deleted. Deleting a null pointer does nothing,
// so this also holds when no dialog is open.
void progressClose()
{
    if (progress.owner) progress.owner->setEnabled(true);
    delete progress.dialog.data();
    progress = Progress{};
}

// For printer output, the document goes into a temporary PDF file instead. With auto-remove off,
// the file outlives the QTemporaryFile object. PDF-file output gets no spool. Returns 0 when no
// job is open, the temporary file cannot be opened, or the painter cannot begin.
int begin(const char* docName)
{
    if (!job.printer) return 0;
    job.printer->setDocName(QString::fromLatin1(docName));
    if (job.printer->outputFormat() == QPrinter::NativeFormat) {
        QTemporaryFile tmp(QDir::tempPath() + QStringLiteral("/korvex-print-XXXXXX.pdf"));
        tmp.setAutoRemove(false);
        if (!tmp.open()) return 0;
        job.spool = tmp.fileName();
        job.dest = job.printer->printerName();
        job.copies = std::max(job.printer->copyCount(), 1);
        job.printer->setOutputFileName(job.spool);
    }
    job.painter = std::make_unique<QPainter>();
    if (!job.painter->begin(job.printer.get())) {
        // The painter is dropped on failure so that page() and end() see no painter and return 0.
        job.painter.reset();
        return 0;
    }
    job.painter->setFont(job.font);
    job.pages = 0;
    return 1;
}

// The first page is already open after begin(); each later call starts a new one. Each item is
// drawn at its own x and y in printer pixels, from a Latin-1 text of explicit length.
int page(const PPrintText* items, int count)
{
    if (!job.painter) return 0;
    if (job.pages > 0 && !job.printer->newPage()) return 0;
    ++job.pages;
    for (int i = 0; i < count; ++i)
        job.painter->drawText(items[i].x, items[i].y, QString::fromLatin1(items[i].text, items[i].length));
    return 1;
}

int end(PPrintSpool* spool)
{
    *spool = PPrintSpool{};
    if (!job.painter) return 0;
    const bool ok = job.painter->end();
    job.painter.reset();
    // The spool file is handed over and its name cleared from the job, so close() does not delete
    // it.
    if (!job.spool.isEmpty()) {
        std::snprintf(spool->file, sizeof spool->file, "%s", job.spool.toLocal8Bit().constData());
        std::snprintf(spool->printer, sizeof spool->printer, "%s", job.dest.toLocal8Bit().constData());
        spool->copies = job.copies;
        job.spool.clear();
    }
    // Returns 0 when the painter failed to end, though a spool file is still handed over.
    return ok ? 1 : 0;
}

// Ends a painter still open, deletes a spool file that end() did not hand over, and resets the
// job, freeing the printer.
void close()
{
    if (job.painter) job.painter->end();
    if (!job.spool.isEmpty()) QFile::remove(job.spool);
    job = QtJob{};
}

// The horizontal advance of Latin-1 text in printer pixels with the job's font; 0 when no job is
// open.
int32_t textWidth(const char* text, int length)
{
    if (!job.printer) return 0;
    return QFontMetrics(job.font, job.printer.get()).horizontalAdvance(QString::fromLatin1(text, length));
}

// Aggregate initialization fills the fields in order, so the order here must match the order of
// the fields of PPrintOps.
constexpr PPrintOps kQtPrint = {
    available, open,     dialog,    setup,   begin,      page,         end,
    close,     textWidth, fonts,    faceWidth, setFont, fontDialog, progressOpen,
    progressCancelled, progressClose,
};

// Initializing this namespace-scope constant calls platSetPrintOps during static initialization;
// the value itself is never read.
[[maybe_unused]] const bool installed = (platSetPrintOps(&kQtPrint), true);

}  // namespace
