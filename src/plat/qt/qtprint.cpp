// Text print jobs through Qt's print support: QPrinter on the desktop's
// default printer (the CUPS default destination), a fixed-pitch font, one
// QPainter page per laid-out page. The table installs itself when this file
// is linked (it is compiled into each program that links the Qt back end).
#include "plat/platprint.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <cstdio>
#include <memory>

namespace {

constexpr int PRINT_FONT_POINTS = 10;

struct QtJob {
    std::unique_ptr<QPrinter> printer;
    std::unique_ptr<QPainter> painter;
    QFont font;
    int pages = 0;
};
QtJob job;

void measure(PPrintMetrics* m) {
    const QFontMetrics fm(job.font, job.printer.get());
    const QRect area = job.printer->pageLayout().paintRectPixels(job.printer->resolution());
    *m = PPrintMetrics{fm.averageCharWidth(), fm.height(), fm.leading(), fm.ascent(),
                       area.width(),          area.height(), job.font.pointSize(), {}};
    std::snprintf(m->fontName, sizeof m->fontName, "%s", QFontInfo(job.font).family().toLatin1().constData());
}

bool available() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

int open(PPrintMetrics* m, char* name, int nameSize) {
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) return -2;
    job = QtJob{};
    job.printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    job.font = QFont("Courier New", PRINT_FONT_POINTS);
    job.font.setStyleHint(QFont::TypeWriter);
    job.font.setFixedPitch(true);
    measure(m);
    std::snprintf(name, size_t(nameSize), "%s", info.printerName().toLocal8Bit().constData());
    return 1;
}

int dialog(PPrintMetrics* m, char* name, int nameSize) {
    job = QtJob{};
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    job.printer = info.isNull() ? std::make_unique<QPrinter>(QPrinter::HighResolution)
                                : std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    job.font = QFont("Courier New", PRINT_FONT_POINTS);
    job.font.setStyleHint(QFont::TypeWriter);
    job.font.setFixedPitch(true);
    QPrintDialog dlg(job.printer.get(), QApplication::activeWindow());
    dlg.setOption(QAbstractPrintDialog::PrintSelection, false);
    dlg.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dlg.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    if (dlg.exec() != QDialog::Accepted) {
        job = QtJob{};
        return -1;
    }
    measure(m);
    const QString where = job.printer->outputFileName().isEmpty() ? job.printer->printerName() : job.printer->outputFileName();
    std::snprintf(name, size_t(nameSize), "%s", where.toLocal8Bit().constData());
    return 1;
}

int32_t averageWidth(int32_t points) {
    if (!job.printer || points <= 0) return 0;
    QFont f = job.font;
    f.setPointSize(points);
    return QFontMetrics(f, job.printer.get()).averageCharWidth();
}

int setFontSize(int32_t points, PPrintMetrics* m) {
    if (!job.printer || points <= 0) return 0;
    job.font.setPointSize(points);
    measure(m);
    return 1;
}

int begin(const char* docName) {
    if (!job.printer) return 0;
    job.printer->setDocName(QString::fromLatin1(docName));
    job.painter = std::make_unique<QPainter>();
    if (!job.painter->begin(job.printer.get())) {
        job.painter.reset();
        return 0;
    }
    job.painter->setFont(job.font);
    job.pages = 0;
    return 1;
}

int page(const PPrintText* items, int count) {
    if (!job.painter) return 0;
    if (job.pages > 0 && !job.printer->newPage()) return 0;
    ++job.pages;
    for (int i = 0; i < count; ++i)
        job.painter->drawText(items[i].x, items[i].y, QString::fromLatin1(items[i].text, items[i].length));
    return 1;
}

int end() {
    if (!job.painter) return 0;
    const bool ok = job.painter->end();
    job.painter.reset();
    return ok ? 1 : 0;
}

void close() {
    if (job.painter) {
        // Dropping the document: nothing reaches the printer.
        job.printer->abort();
        job.painter->end();
    }
    job = QtJob{};
}

int32_t textWidth(const char* text, int length) {
    if (!job.printer) return 0;
    return QFontMetrics(job.font, job.printer.get()).horizontalAdvance(QString::fromLatin1(text, length));
}

constexpr PPrintOps kQtPrint = {available, open, dialog, begin, page, end, close, textWidth, averageWidth, setFontSize};

[[maybe_unused]] const bool installed = (platSetPrintOps(&kQtPrint), true);

}  // namespace
