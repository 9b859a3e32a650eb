// Renders a master-data report of N rows (10,000 by default) to PDF with the report engine, and draws
// the same texts at the same places into a PDF with a plain QPainter loop, in the same run.
//
//   bench_reportpdf [rows] [repeats]
//
// Prints the best time of each and their ratio, then the memory that the prepared pages take for
// reports of growing size, each in a fresh process (it should grow with the page count, no faster).

#include <DataSet.h>
#include <ReportEngine.h>
#include <ReportStyle.h>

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

constexpr double kRowHeight = 5, kTop = 10, kHeader = 10, kFooter = 8, kBottom = 10, kLeft = 10;

ReportObject Text(const QString &name, double x, double w, const QString &text, const QString &align = u"left"_s)
{
    ReportObject o;
    o.typeName = u"text"_s;
    o.name = name;
    o.rect = QRectF(x, 0, w, kRowHeight);
    o.text = text;
    o.hAlign = align;
    return o;
}

ReportTemplate BenchTemplate()
{
    ReportTemplate t = BlankReportTemplate();
    t.title = u"销售明细"_s;
    ReportBand header;
    header.type = BandType::PageHeader;
    header.typeName = u"pageHeader"_s;
    header.height = kHeader;
    header.objects << Text(u"title"_s, 0, 190, u"销售明细"_s, u"center"_s);
    ReportBand master;
    master.type = BandType::MasterData;
    master.typeName = u"masterData"_s;
    master.height = kRowHeight;
    master.dataSet = u"DataSet1"_s;
    master.objects << Text(u"no"_s, 0, 20, u"[DataSet1.\"No\"]"_s) << Text(u"name"_s, 20, 80, u"[DataSet1.\"Name\"]"_s)
                   << Text(u"qty"_s, 100, 30, u"[DataSet1.\"Qty\"]"_s, u"right"_s)
                   << Text(u"price"_s, 130, 30, u"[DataSet1.\"Price\"]"_s, u"right"_s);
    ReportBand footer;
    footer.type = BandType::PageFooter;
    footer.typeName = u"pageFooter"_s;
    footer.height = kFooter;
    footer.objects << Text(u"page"_s, 0, 190, u"第[Page#]页/共[TotalPages]页"_s, u"center"_s);
    t.pages.first().bands = {header, master, footer};
    return t;
}

QString Name(int i) { return u"商品名称%1"_s.arg(i); }
QString Qty(int i) { return QString::number(i % 97 + 1); }
QString Price(int i) { return QString::number(i % 13 + 1) + u".5"_s; }

void Fill(DataSet &ds, int rows)
{
    ds.close();
    ds.clearFields();
    for (const QString &f : {u"No"_s, u"Name"_s, u"Qty"_s, u"Price"_s})
        ds.addField(f);
    ds.createDataSet();
    for (int i = 1; i <= rows; ++i) {
        ds.appendRow();
        ds.setValue(0, QString::number(i));
        ds.setValue(1, Name(i));
        ds.setValue(2, Qty(i));
        ds.setValue(3, Price(i));
    }
    ds.first();
}

// The same page, texts and places, drawn straight with QPainter.
int PlainLoop(int rows, const QString &path)
{
    const ReportTemplate t = BenchTemplate();
    const ReportBand &master = t.pages.first().bands[1];
    const ReportObject &title = t.pages.first().bands[0].objects[0];
    const ReportObject &pageText = t.pages.first().bands[2].objects[0];
    QPdfWriter writer(path);
    writer.setResolution(600);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    QPainter painter(&writer);
    const double s = 600 / 25.4;
    const int perPage = int((297 - kTop - kBottom - kFooter - kHeader) / kRowHeight + 1e-9);
    const int pages = (rows + perPage - 1) / perPage;
    const QFont font = ReportQFont(title.font);
    painter.setFont(font);
    auto draw = [&](const ReportObject &o, double y, const QString &text) {
        painter.drawText(QRectF((kLeft + o.rect.x()) * s, y * s, o.rect.width() * s, o.rect.height() * s),
                         ReportTextFlags(o) | Qt::TextDontClip, text);
    };
    for (int p = 0; p < pages; ++p) {
        if (p > 0)
            writer.newPage();
        draw(title, kTop, u"销售明细"_s);
        for (int r = 0; r < perPage; ++r) {
            const int i = p * perPage + r + 1;
            if (i > rows)
                break;
            const double y = kTop + kHeader + r * kRowHeight;
            draw(master.objects[0], y, QString::number(i));
            draw(master.objects[1], y, Name(i));
            draw(master.objects[2], y, Qty(i));
            draw(master.objects[3], y, Price(i));
        }
        draw(pageText, 297 - kBottom - kFooter, u"第%1页/共%2页"_s.arg(p + 1).arg(pages));
    }
    painter.end();
    return pages;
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
        engine.setReportTemplate(BenchTemplate());
        engine.setDataSet(1, &ds);
        const long before = ResidentKb();
        QString error;
        engine.prepare(&error);
        std::printf("%lld %ld\n", static_cast<long long>(engine.preparedReport().pages.size()), ResidentKb() - before);
        return 0;
    }
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    QTemporaryDir dir;
    DataSet ds;
    Fill(ds, rows);
    ReportEngine engine;
    engine.setReportTemplate(BenchTemplate());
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
    std::printf("engine prepare + PDF       : %6lld ms (prepare alone %lld ms)\n", static_cast<long long>(bestEngine),
                static_cast<long long>(bestPrepare));
    std::printf("ratio engine / plain       : %6.2f (target: at most 2)\n", double(bestEngine) / double(qMax<qint64>(1, bestPlain)));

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
        std::printf("  %6d rows %5ld pages %8ld kB  %6.1f kB/page\n", n, pages, kb, pages ? double(kb) / pages : 0.0);
    }
    return 0;
}
