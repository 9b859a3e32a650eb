// The baseline of the print benchmarks: a minimal Qt program that prints the names page (a header, a
// copy number and rows of names) to a printer and exits. Started fresh for every round.
// Usage: baseline_print <printer> <job title> <rows> <rows per page>
// Prints "drawn <ms> pages <n> ready <t> spooled <t>" on stdout: from the printer's opening to the job
// handed to CUPS (the road's own figure, too, includes opening its printer), then when the application
// object was made and when the job was handed to CUPS (ms since the epoch), beside the road's stages,
// and "peak <kB>": the program's peak resident memory.

#include <QDateTime>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include <cstdio>
#include <sys/resource.h>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const qint64 ready = QDateTime::currentMSecsSinceEpoch();
    if (argc < 5)
        return 2;
    const QString printerName = QString::fromLocal8Bit(argv[1]);
    const QString title = QString::fromLocal8Bit(argv[2]);
    const int rows = QString::fromLocal8Bit(argv[3]).toInt();
    const int perPage = qMax(1, QString::fromLocal8Bit(argv[4]).toInt());

    QElapsedTimer timer;
    timer.start();
    // The printer made as Dremont makes it, asked for by name: QPrinter() with setPrinterName() would
    // first have Qt list every CUPS printer.
    QPrinter printer(QPrinterInfo::printerInfo(printerName), QPrinter::HighResolution);
    printer.setDocName(title);
    printer.setFullPage(true);
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    QPainter painter;
    if (!painter.begin(&printer))
        return 1;
    const double mm = printer.resolution() / 25.4;
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPointSizeF(10);
    painter.setFont(font);
    int pages = 0;
    for (int row = 0; row < rows || pages == 0;) {
        if (pages > 0)
            printer.newPage();
        ++pages;
        double y = 10;
        if (pages == 1) {
            painter.drawText(QRectF(10 * mm, y * mm, 120 * mm, 8 * mm), title);
            painter.drawText(QRectF(10 * mm, (y + 10) * mm, 40 * mm, 8 * mm), QStringLiteral("1"));
            y += 20;
        }
        for (int i = 0; i < perPage && row < rows; ++i, ++row) {
            painter.drawText(QRectF(10 * mm, y * mm, 100 * mm, 7 * mm),
                             QStringLiteral("姓名%1").arg(row + 1));
            y += 5.5;
        }
        if (rows == 0)
            break;
    }
    painter.end();
    const qint64 spooled = QDateTime::currentMSecsSinceEpoch();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("drawn %lld pages %d ready %lld spooled %lld peak %ld\n",
                static_cast<long long>(timer.elapsed()), pages, static_cast<long long>(ready),
                static_cast<long long>(spooled), usage.ru_maxrss);
    return 0;
}
