// Renders a master-data report of N rows (10,000 by default) to PDF with the report engine, and draws
// the same texts at the same places into a PDF with a plain QPainter loop, in the same run.
//
//   bench_reportpdf [rows] [repeats]
//
// Prints the best time of each and their ratio, then the memory that the prepared pages take for
// reports of growing size, each in a fresh process (it should grow with the page count, no faster).

#include "BenchReport.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

using namespace BenchReport;

// The report's pages drawn straight with QPainter into a PDF.
int PlainLoop(int rows, const QString &path)
{
    QPdfWriter writer(path);
    writer.setResolution(600);
    return DrawPlainPages(writer, 600, rows);
}

long ResidentKb()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // no screen needed
    QGuiApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "--memory") {
        // One size in a fresh process: resident memory before and after preparing.
        DataSet ds;
        Fill(ds, std::atoi(argv[2]));
        ReportEngine engine;
        engine.setReportTemplate(Template());
        engine.setDataSet(1, &ds);
        const long before = ResidentKb();
        QString error;
        engine.prepare(&error);
        std::printf("%lld %ld\n", static_cast<long long>(engine.preparedReport().pages.size()),
                    ResidentKb() - before);
        return 0;
    }
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    QTemporaryDir dir;
    DataSet ds;
    Fill(ds, rows);
    ReportEngine engine;
    engine.setReportTemplate(Template());
    engine.setDataSet(1, &ds);

    qint64 bestPlain = -1, bestEngine = -1, bestPrepare = -1;
    int plainPages = 0, enginePages = 0;
    for (int r = 0; r < repeats; ++r) {
        QElapsedTimer t;
        t.start();
        plainPages = PlainLoop(rows, dir.filePath(u"plain.pdf"_s));
        const qint64 plain = t.elapsed();
        t.restart();
        QString error;
        if (!engine.prepare(&error)) {
            std::fprintf(stderr, "prepare: %s\n", qPrintable(error));
            return 1;
        }
        const qint64 prepare = t.elapsed();
        t.restart();
        if (!engine.exportTo(ReportExportFormat::Pdf, dir.filePath(u"engine.pdf"_s), &error)) {
            std::fprintf(stderr, "export: %s\n", qPrintable(error));
            return 1;
        }
        const qint64 full = t.elapsed(); // exportTo prepares again, then writes
        enginePages = int(engine.preparedReport().pages.size());
        bestPlain = bestPlain < 0 ? plain : qMin(bestPlain, plain);
        bestEngine = bestEngine < 0 ? full : qMin(bestEngine, full);
        bestPrepare = bestPrepare < 0 ? prepare : qMin(bestPrepare, prepare);
    }
    std::printf("rows %d, pages %d (plain loop %d)\n", rows, enginePages, plainPages);
    std::printf("plain QPainter loop to PDF : %6lld ms\n", static_cast<long long>(bestPlain));
    std::printf("engine prepare + PDF       : %6lld ms (prepare alone %lld ms)\n",
                static_cast<long long>(bestEngine), static_cast<long long>(bestPrepare));
    std::printf("ratio engine / plain       : %6.2f (target: at most 2)\n",
                double(bestEngine) / double(qMax<qint64>(1, bestPlain)));

    // Memory against the page count: each size prepared in a fresh process, the growth of its resident
    // set measured; the kB per page should stay about the same as the report grows.
    std::printf("memory of the prepared pages (fresh process per size):\n");
    for (int n : {rows / 4, rows / 2, rows, rows * 2, rows * 4}) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {u"--memory"_s, QString::number(n)});
        if (!child.waitForFinished(300000))
            continue;
        const QStringList parts = QString::fromLatin1(child.readAllStandardOutput()).split(u' ');
        if (parts.size() != 2)
            continue;
        const long pages = parts[0].toLong(), kb = parts[1].trimmed().toLong();
        std::printf("  %6d rows %5ld pages %8ld kB  %6.1f kB/page\n", n, pages, kb,
                    pages ? double(kb) / pages : 0.0);
    }
    return 0;
}
