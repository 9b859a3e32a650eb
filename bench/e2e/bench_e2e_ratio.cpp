// The print road against a bare Qt program that prints the same page to the same queue
// (baseline_print, started fresh each round). Rounds are interleaved A B B A (A: the road, B: the
// baseline) and every figure is a median. The jobs go to a CUPS queue of the benchmarks' own,
// "QuorlanBench" (scripts/start-bench-cups.sh), watched through CUPS every few milliseconds:
//   queued   request sent (baseline: program started) -> the job is in the queue
//   pdf      request sent -> the job completed (cups-pdf has written the PDF)
// Cases:
//   one page       queued and pdf
//   burst of 100   100 one-page labels at once: jobs queued per second, time to the last reply, and
//                  the longest wait of one reply (the baseline starts 100 programs at once)
//   10,000 rows    queued, and pages per second of the drawing and spooling (Dremont: template
//                  loaded -> spooled, so its layout and its printer's opening count; baseline: printer
//                  opened -> job handed to CUPS), and the peak resident memory of the program that
//                  printed (the job's Dremont's, watched through /proc until it ends; the baseline's own)
// Usage: bench_e2e_ratio [rounds per case, default 4 (one page), burst and rows use a quarter of it]
//        [cases: any of page,burst,rows; default all]

#include "../BenchMedian.h"
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <cups/cups.h>
#include <unistd.h>

#include "DremontTestSupport.h"
#include "E2ERoad.h"

namespace {

const char *const kQueue = "QuorlanBench";

qint64 Now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The jobs of the bench queue by title: when each was first seen queued and seen completed.
class QueueWatch
{
public:
    struct Seen
    {
        qint64 queued = -1;
        qint64 done = -1;
    };

    void poll()
    {
        cups_job_t *jobs = nullptr;
        const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, kQueue, 0, CUPS_WHICHJOBS_ALL);
        const qint64 now = Now();
        for (int i = 0; i < n; ++i) {
            if (jobs[i].id <= m_ignoreUpTo)
                continue;
            Seen &s = m_seen[QString::fromUtf8(jobs[i].title)];
            if (s.queued < 0)
                s.queued = now;
            if (s.done < 0 && jobs[i].state >= IPP_JSTATE_COMPLETED)
                s.done = now;
        }
        cupsFreeJobs(n, jobs);
    }

    // Jobs already in the queue's history do not count.
    void forgetHistory()
    {
        cups_job_t *jobs = nullptr;
        const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, kQueue, 0, CUPS_WHICHJOBS_ALL);
        for (int i = 0; i < n; ++i)
            m_ignoreUpTo = qMax(m_ignoreUpTo, jobs[i].id);
        cupsFreeJobs(n, jobs);
        m_seen.clear();
    }

    Seen seen(const QString &title) const { return m_seen.value(title); }

    // Processes events and watches the queue until `cond` holds; false on time-out.
    bool waitUntil(const std::function<bool()> &cond, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            poll();
            if (cond())
                return true;
            if (timer.elapsed() > timeoutMs)
                return false;
            QThread::msleep(4);
        }
    }

private:
    QHash<QString, Seen> m_seen;
    int m_ignoreUpTo = 0;
};

struct Bench
{
    E2ERoad road;
    QueueWatch watch;
    QString baseline;
    int serial = 0;

    QString nextTitle()
    {
        return QStringLiteral("ratio%1x%2z").arg(QCoreApplication::applicationPid()).arg(++serial);
    }

    // A template for `title` stored under its own use range; the request that prints `rows` with it.
    QString prepare(const QString &title, int rows)
    {
        const QString useRange = QStringLiteral("第%1次").arg(serial);
        ReportTemplate report = E2ERoad::NamesTemplate(title, title);
        report.printerName = QString::fromLatin1(kQueue);
        report.pages[0].bands[1].height = 5.5;
        report.pages[0].bands[1].objects[0].rect.setHeight(5);
        road.writeLocalTemplate(QStringLiteral("基准/总部/标签-") + useRange + QStringLiteral(".rmf"),
                                report);
        QStringList names;
        for (int i = 0; i < rows; ++i)
            names << QStringLiteral("姓名%1").arg(i + 1);
        return QStringLiteral(
                   "{\"actionType\":\"toPrint\",\"requestId\":\"r%1\",\"version\":\"1\",\"param\":{"
                   "\"productName\":\"基准\",\"companyName\":\"总部\",\"printType\":\"标签\",\"useRange\":\"%"
                   "2\","
                   "\"reportSetPrinter\":\"1\",\"printCount\":1,\"datasetList\":%3}}")
            .arg(serial)
            .arg(useRange, JsonNames(names));
    }

    std::unique_ptr<QProcess> startBaseline(const QString &title, int rows, int perPage)
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p->setProcessEnvironment(env);
        // Started as Quorlan starts a Dremont, in a session of its own. Where the scheduler shares the
        // processor between sessions (autogroup), a hundred programs of one session share one part
        // of it, a hundred sessions a hundred parts; both sides of a burst must be given the same.
        p->setChildProcessModifier([] { ::setsid(); });
        p->start(baseline,
                 {QString::fromLatin1(kQueue), title, QString::number(rows), QString::number(perPage)});
        return p;
    }
};

// Cancels what is left and purges the queue's history too, so that the watch, which asks CUPS for
// every job of the queue every few milliseconds, stays a small load on cupsd for both sides.
void EmptyQueue()
{
    cupsCancelJob2(CUPS_HTTP_DEFAULT, kQueue, CUPS_JOBID_ALL, 1);
}

bool IsAccepted(const QString &reply)
{
    return reply.contains(QStringLiteral("接口调用成功"));
}

void Report(const char *what, const char *unit, const std::vector<double> &a, const std::vector<double> &b,
            bool higherIsBetter)
{
    const double ma = Median(a);
    const double mb = Median(b);
    std::printf("  %-28s road %9.1f %-6s baseline %9.1f %-6s ratio %.2f%s\n", what, ma, unit, mb, unit,
                mb > 0 ? ma / mb : -1.0, higherIsBetter ? " (rate)" : "");
}

// Dremont's stage traces of the road's last job, as ms since its request was sent ("started" is before it
// when the job went to the spare Dremont).
const char *const kStages[] = {"started",         "parcel received", "job started",
                               "template loaded", "rendered copy=1", "spooled copy=1"};

int RunOnePage(Bench &b, int rounds)
{
    std::vector<double> queuedA, pdfA, queuedB, pdfB;
    std::vector<std::vector<double>> stagesA(std::size(kStages));
    std::vector<double> readyB, spooledB, replyA;
    for (int round = 0; round < rounds; ++round) {
        for (const bool road : {true, false, false, true}) {
            const QString title = b.nextTitle();
            qint64 sent = 0;
            std::unique_ptr<QProcess> p;
            if (road) {
                const QString request = b.prepare(title, 1);
                b.road.send(request);
                sent = b.road.lastSentAt;
            } else {
                sent = Now();
                p = b.startBaseline(title, 1, 1);
            }
            if (!b.watch.waitUntil([&] { return b.watch.seen(title).done > 0; }, 60000)) {
                std::fprintf(stderr, "one page: job %s did not complete\n", qPrintable(title));
                return 1;
            }
            if (p) {
                p->waitForFinished(10000);
                const QStringList out =
                    QString::fromLocal8Bit(p->readAllStandardOutput()).simplified().split(u' ');
                readyB.push_back(double(out.value(5).toLongLong() - sent));
                spooledB.push_back(double(out.value(7).toLongLong() - sent));
            }
            const QueueWatch::Seen s = b.watch.seen(title);
            (road ? queuedA : queuedB).push_back(double(s.queued - sent));
            (road ? pdfA : pdfB).push_back(double(s.done - sent));
            if (road) {
                if (!b.road.replies().isEmpty())
                    replyA.push_back(double(b.road.replies().last().second - sent));
                const auto stages = b.road.stages(b.road.jobDremont(sent));
                for (size_t i = 0; i < std::size(kStages); ++i) {
                    for (const auto &[stage, at] : stages) {
                        if (stage.startsWith(QLatin1StringView(kStages[i]))) {
                            stagesA[i].push_back(double(at - sent));
                            break;
                        }
                    }
                }
            }
            EmptyQueue();
        }
    }
    std::printf("one page, %d rounds ABBA (median ms):\n", rounds);
    Report("request -> queued", "ms", queuedA, queuedB, false);
    Report("request -> PDF", "ms", pdfA, pdfB, false);
    std::printf("  the road's stages, ms after the request (medians): reply %.0f,", Median(replyA));
    for (size_t i = 0; i < std::size(kStages); ++i)
        std::printf(" %s %.0f%s", kStages[i], Median(stagesA[i]), i + 1 < std::size(kStages) ? "," : "\n");
    std::printf("  the baseline's, ms after its start (medians): application made %.0f, spooled %.0f\n",
                Median(readyB), Median(spooledB));
    return 0;
}

int RunBurst(Bench &b, int rounds, int count)
{
    std::vector<double> rateA, rateB, lastReplyA, worstReplyA, medianReplyA;
    // When the last program of a burst was running and when it had spooled, ms after the burst began.
    std::vector<double> lastStartA, lastStartB, lastSpoolA, lastSpoolB;
    for (int round = 0; round < rounds; ++round) {
        for (const bool road : {true, false, false, true}) {
            QStringList titles;
            QStringList requests;
            for (int i = 0; i < count; ++i) {
                titles << b.nextTitle();
                if (road)
                    requests << b.prepare(titles.last(), 1);
            }
            std::vector<std::unique_ptr<QProcess>> programs;
            const qsizetype repliesBefore = b.road.replies().size();
            std::vector<qint64> sentAt;
            const qint64 start = Now();
            for (int i = 0; i < count; ++i) {
                if (road) {
                    b.road.send(requests.at(i));
                    sentAt.push_back(b.road.lastSentAt);
                } else {
                    programs.push_back(b.startBaseline(titles.at(i), 1, 1));
                }
            }
            auto allQueued = [&] {
                for (const QString &t : titles)
                    if (b.watch.seen(t).queued < 0)
                        return false;
                return true;
            };
            if (!b.watch.waitUntil(allQueued, 300000)) {
                std::fprintf(stderr, "burst: not every job was queued\n");
                return 1;
            }
            qint64 last = 0;
            for (const QString &t : titles)
                last = qMax(last, b.watch.seen(t).queued);
            (road ? rateA : rateB).push_back(count * 1000.0 / double(qMax<qint64>(1, last - start)));
            if (road) {
                if (!b.watch.waitUntil([&] { return b.road.replies().size() >= repliesBefore + count; },
                                       60000)) {
                    std::fprintf(stderr, "burst: replies missing\n");
                    return 1;
                }
                const auto replies = b.road.replies().mid(repliesBefore, count);
                qint64 worst = 0;
                std::vector<double> waits;
                for (int i = 0; i < count; ++i) {
                    if (!IsAccepted(replies.at(i).first)) {
                        std::fprintf(stderr, "burst: refused: %s\n",
                                     qPrintable(replies.at(i).first.left(200)));
                        return 1;
                    }
                    // Replies come in the order of the requests on the one connection.
                    worst = qMax(worst, replies.at(i).second - sentAt[size_t(i)]);
                    waits.push_back(double(replies.at(i).second - sentAt[size_t(i)]));
                }
                lastReplyA.push_back(double(replies.last().second - start));
                qint64 started = 0, spooled = 0;
                for (const auto &[stage, at] : b.road.stages()) {
                    if (at < start)
                        continue;
                    if (stage.startsWith(QLatin1StringView("started")))
                        started = qMax(started, at);
                    if (stage.startsWith(QLatin1StringView("spooled copy=1")))
                        spooled = qMax(spooled, at);
                }
                lastStartA.push_back(double(started - start));
                lastSpoolA.push_back(double(spooled - start));
                worstReplyA.push_back(double(worst));
                medianReplyA.push_back(Median(waits));
            }
            qint64 started = 0, spooled = 0;
            for (auto &p : programs) {
                p->waitForFinished(30000);
                const QStringList out =
                    QString::fromLocal8Bit(p->readAllStandardOutput()).simplified().split(u' ');
                started = qMax(started, out.value(5).toLongLong());
                spooled = qMax(spooled, out.value(7).toLongLong());
            }
            if (!road) {
                lastStartB.push_back(double(started - start));
                lastSpoolB.push_back(double(spooled - start));
            }
            // The PDFs are not waited for: the next round starts on an empty queue.
            EmptyQueue();
        }
    }
    std::printf("burst of %d one-page labels, %d rounds ABBA (medians):\n", count, rounds);
    Report("jobs queued per second", "jobs/s", rateA, rateB, true);
    std::printf("  %-28s road %9.1f ms\n", "request -> last reply", Median(lastReplyA));
    std::printf("  %-28s road %9.1f ms\n", "longest wait of one reply", Median(worstReplyA));
    std::printf("  %-28s road %9.1f ms\n", "median wait of one reply", Median(medianReplyA));
    Report("last program running", "ms", lastStartA, lastStartB, false);
    Report("last page spooled", "ms", lastSpoolA, lastSpoolB, false);
    return 0;
}

int RunRows(Bench &b, int rounds, int rows)
{
    std::vector<double> queuedA, queuedB, rateA, rateB, peakA, peakB;
    const QString dremont = b.road.app() + QStringLiteral("Dremont");
    int pages = 0;
    int perPage = 50;
    for (int round = 0; round < rounds; ++round) {
        for (const bool road : {true, false, false, true}) {
            const QString title = b.nextTitle();
            qint64 sent = 0;
            std::unique_ptr<QProcess> p;
            // The peak of each Dremont seen while the job runs; true once the job's Dremont has ended.
            QHash<qint64, qint64> dremontPeaks;
            auto watchDremonts = [&] {
                const QList<qint64> running = ProcessesOf(dremont);
                for (const qint64 pid : running)
                    dremontPeaks[pid] = qMax(dremontPeaks.value(pid), ProcStatusKb(pid, "VmHWM"));
                const qint64 job = b.road.jobDremont(sent);
                return job > 0 && !running.contains(job);
            };
            if (road) {
                const QString request = b.prepare(title, rows);
                b.road.send(request);
                sent = b.road.lastSentAt;
            } else {
                sent = Now();
                p = b.startBaseline(title, rows, perPage);
            }
            if (!b.watch.waitUntil(
                    [&] {
                        if (road)
                            watchDremonts();
                        return b.watch.seen(title).queued > 0;
                    },
                    300000)) {
                std::fprintf(stderr, "rows: job %s was not queued\n", qPrintable(title));
                return 1;
            }
            const qint64 queued = b.watch.seen(title).queued;
            (road ? queuedA : queuedB).push_back(double(queued - sent));
            if (road) {
                qint64 loaded = -1, spooled = -1;
                // Dremont's trace of the spooling may come a moment after the job is in the queue.
                b.watch.waitUntil(
                    [&] {
                        watchDremonts();
                        for (const auto &[stage, at] : b.road.stages())
                            if (at >= sent && stage.startsWith(QStringLiteral("spooled copy=1")))
                                return true;
                        return false;
                    },
                    30000);
                const auto stages = b.road.stages();
                for (const auto &[stage, at] : stages) {
                    if (at < sent)
                        continue;
                    if (loaded < 0 && stage.startsWith(QStringLiteral("template loaded")))
                        loaded = at;
                    if (stage.startsWith(QStringLiteral("rendered copy=1")))
                        pages = stage.section(QStringLiteral("pages="), 1).toInt();
                    if (spooled < 0 && stage.startsWith(QStringLiteral("spooled copy=1")))
                        spooled = at;
                }
                if (loaded < 0 || spooled < 0 || pages <= 0) {
                    std::fprintf(stderr, "rows: no stage traces\n");
                    return 1;
                }
                perPage = (rows + pages - 1) / pages;
                rateA.push_back(pages * 1000.0 / double(qMax<qint64>(1, spooled - loaded)));
                if (!b.watch.waitUntil(watchDremonts, 60000)) {
                    std::fprintf(stderr, "rows: Dremont did not end\n");
                    return 1;
                }
                peakA.push_back(double(dremontPeaks.value(b.road.jobDremont(sent))) / 1024);
            } else {
                p->waitForFinished(300000);
                const QString out = QString::fromLocal8Bit(p->readAllStandardOutput());
                const qint64 drawn = out.section(u' ', 1, 1).toLongLong();
                const int drawnPages = out.section(u' ', 3, 3).toInt();
                rateB.push_back(drawnPages * 1000.0 / double(qMax<qint64>(1, drawn)));
                peakB.push_back(out.section(u' ', 9, 9).toDouble() / 1024);
            }
            EmptyQueue();
        }
    }
    std::printf("%d rows (%d pages), %d rounds ABBA (medians):\n", rows, pages, rounds);
    Report("request -> queued", "ms", queuedA, queuedB, false);
    Report("pages per second", "p/s", rateA, rateB, true);
    Report("peak memory", "MB", peakA, peakB, false);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 4;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const QString cases = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("page,burst,rows");
    Bench b;
    b.baseline = QCoreApplication::applicationDirPath() + QStringLiteral("/baseline_print");
    cups_dest_t *dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, kQueue, nullptr);
    if (!dest) {
        std::fprintf(stderr, "the CUPS queue %s is missing (scripts/start-bench-cups.sh)\n", kQueue);
        return 1;
    }
    cupsFreeDests(1, dest);
    QString error;
    if (!b.road.start(&error)) {
        std::fprintf(stderr, "cannot start the road: %s\n", qPrintable(error));
        return 1;
    }
    EmptyQueue();
    b.watch.forgetHistory();
    // One untimed job of each side first: the programs' files are then in the page cache.
    {
        const QString title = b.nextTitle();
        b.road.send(b.prepare(title, 1));
        const QString other = b.nextTitle();
        auto p = b.startBaseline(other, 1, 1);
        b.watch.waitUntil([&] { return b.watch.seen(title).done > 0 && b.watch.seen(other).done > 0; },
                          60000);
        p->waitForFinished(10000);
        EmptyQueue();
    }
    int rc = 0;
    if (cases.contains(QStringLiteral("page")))
        rc |= RunOnePage(b, rounds);
    if (cases.contains(QStringLiteral("burst")))
        rc |= RunBurst(b, qMax(1, rounds / 4), 100);
    if (cases.contains(QStringLiteral("rows")))
        rc |= RunRows(b, qMax(1, rounds / 4), 10000);
    std::fflush(stdout);
    return rc;
}
