// Measures one print request on the real road: appserver, Quorlan, Dremont and the CUPS "PDF" queue,
// for a one-page and a 100-page job. Each run is split into stages from Dremont's stage traces:
//   reply        WebSocket request sent -> reply received
//   start        request sent -> Dremont running (its command line checked); negative when the job went to
//                the spare Dremont that had started before the request
//   hand-over    Dremont running -> job parcel received and decoded
//   load         job started -> template synced with the server's version and loaded
//   render       template loaded -> pages laid out
//   spool        pages laid out -> job handed to CUPS
//   pdf          job handed to CUPS -> the PDF written by cups-pdf
//   total        request sent -> the PDF written
// Usage: bench_e2e_print [runs per job, default 5]. Needs CUPS with the "PDF" queue
// (scripts/start-cups.sh).

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

#include "DremontTestSupport.h"
#include "E2ERoad.h"

namespace {

qint64 StageTime(const QList<QPair<QString, qint64>> &stages, qint64 since, const QString &prefix)
{
    for (const auto &[stage, at] : stages)
        if (at >= since && stage.startsWith(prefix))
            return at;
    return -1;
}

qint64 Median(QList<qint64> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

qint64 PdfWrittenAt(const QString &title)
{
    const QFileInfoList files =
        QDir(PrintedPdfFolder()).entryInfoList({title + QStringLiteral("*.pdf")}, QDir::Files);
    if (files.isEmpty() || PrintedPdfTexts(title).isEmpty())
        return -1;
    return files.first().lastModified().toMSecsSinceEpoch();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    E2ERoad road;
    QString error;
    if (!road.start(&error)) {
        std::fprintf(stderr, "cannot start the road: %s\n", qPrintable(error));
        return 1;
    }
    const QStringList names = {QStringLiteral("reply"), QStringLiteral("start"),  QStringLiteral("hand-over"),
                               QStringLiteral("load"),  QStringLiteral("render"), QStringLiteral("spool"),
                               QStringLiteral("pdf"),   QStringLiteral("total")};
    int serial = 0;
    for (const int pages : {1, 100}) {
        QList<QList<qint64>> columns(names.size());
        int pagesPrinted = 0;
        for (int run = 0; run < runs; ++run) {
            const QString title =
                QStringLiteral("benchprint%1x%2z").arg(QCoreApplication::applicationPid()).arg(++serial);
            const QString useRange = QStringLiteral("第%1次").arg(serial);
            ReportTemplate report = E2ERoad::NamesTemplate(title, QStringLiteral("BENCH"));
            report.pages[0].bands[1].startNewPage = true; // one page per row
            road.writeLocalTemplate(QStringLiteral("基准/总部/发票-") + useRange + QStringLiteral(".rmf"),
                                    report);
            QStringList rows;
            for (int i = 0; i < pages; ++i)
                rows << QStringLiteral("姓名%1").arg(i + 1);
            const QString request =
                QStringLiteral(
                    "{\"actionType\":\"toPrint\",\"requestId\":\"b%1\",\"version\":\"1\",\"param\":{"
                    "\"productName\":\"基准\",\"companyName\":\"总部\",\"printType\":\"发票\",\"useRange\":"
                    "\"%2\","
                    "\"printCount\":1,\"datasetList\":%3}}")
                    .arg(serial)
                    .arg(useRange, JsonNames(rows));
            if (road.ask(request).isEmpty()) {
                std::fprintf(stderr, "no reply\n");
                return 1;
            }
            const qint64 sent = road.lastSentAt;
            qint64 pdf = -1;
            WaitFor([&] { return (pdf = PdfWrittenAt(title)) > 0; }, 120000);
            WaitFor([&] { return road.jobDremont(sent) > 0; }, 10000);
            const auto stages = road.stages(road.jobDremont(sent));
            const qint64 started = StageTime(stages, 0, QStringLiteral("started"));
            const qint64 parcel = StageTime(stages, sent, QStringLiteral("parcel received"));
            const qint64 job = StageTime(stages, sent, QStringLiteral("job started"));
            const qint64 loaded = StageTime(stages, sent, QStringLiteral("template loaded"));
            const qint64 rendered = StageTime(stages, sent, QStringLiteral("rendered copy=1"));
            const qint64 spooled = StageTime(stages, sent, QStringLiteral("spooled copy=1"));
            const QList<qint64> values = {
                road.lastReplyAt - sent, started - sent,     parcel - started, loaded - job,
                rendered - loaded,       spooled - rendered, pdf - spooled,    pdf - sent};
            if (pdf < 0 || started < 0 || spooled < 0) {
                std::fprintf(stderr, "run %d of the %d-page job did not finish\n", run + 1, pages);
                return 1;
            }
            for (int i = 0; i < values.size(); ++i)
                columns[i] << values.at(i);
            for (const auto &[stage, at] : stages)
                if (at >= sent && stage.startsWith(QStringLiteral("rendered copy=1")))
                    pagesPrinted = stage.section(QStringLiteral("pages="), 1).toInt();
            RemovePrintedPdfs(title);
        }
        std::printf("%d-page job (%d pages laid out), median of %d runs (ms):\n", pages, pagesPrinted, runs);
        for (int i = 0; i < names.size(); ++i)
            std::printf("  %-10s %6lld\n", qPrintable(names.at(i)),
                        static_cast<long long>(Median(columns.at(i))));
    }
    return 0;
}
