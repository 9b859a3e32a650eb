// A report whose one stretching text holds a long literal: how preparing and writing the PDF grow with
// the text's length (they should grow linearly: twice the text, about twice the time).
//
//   bench_longtext [--paragraphs] [characters ...]     (default 100000 200000 400000 800000)
//
// Prints, for each length, the times to load the template, to prepare and to write the PDF, and the
// page count.

#include <ReportEngine.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// One paragraph of words of Latin letters and Chinese characters, or with `paragraphs` a line break
// after every forty sentences.
ReportTemplate LongTextTemplate(int characters, bool paragraphs)
{
    const QString unit = u"Quorlan 报表引擎 prints long notes 很长的备注文字需要折行显示。"_s;
    QString text;
    text.reserve(characters + unit.size() + 1);
    for (int i = 0; text.size() < characters; ++i)
        text += paragraphs && i % 40 == 39 ? unit + u'\n' : unit;
    text.truncate(characters);
    ReportTemplate t = BlankReportTemplate();
    ReportBand band;
    band.type = BandType::ReportTitle;
    band.typeName = u"reportTitle"_s;
    band.name = u"ReportTitle1"_s;
    band.height = 10;
    ReportObject o;
    o.typeName = u"text"_s;
    o.name = u"Note"_s;
    o.rect = QRectF(0, 0, 190, 10);
    o.text = text;
    o.stretch = true;
    band.objects << o;
    t.pages.first().bands = {band};
    return t;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QList<int> lengths;
    bool paragraphs = false;
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--paragraphs")
            paragraphs = true;
        else
            lengths << std::atoi(argv[i]);
    }
    if (lengths.isEmpty())
        lengths = {100000, 200000, 400000, 800000};
    QTemporaryDir dir;
    std::printf("%10s %10s %12s %10s %8s\n", "characters", "load ms", "prepare ms", "PDF ms", "pages");
    for (int length : lengths) {
        ReportEngine engine;
        engine.setReportTemplate(LongTextTemplate(length, paragraphs));
        QString error;
        const QString path = dir.filePath(u"long.rmf"_s);
        if (!engine.saveToFile(path, &error)) {
            std::fprintf(stderr, "save: %s\n", qPrintable(error));
            return 1;
        }
        QElapsedTimer t;
        t.start();
        if (!engine.loadFromFile(path, &error)) {
            std::fprintf(stderr, "load: %s\n", qPrintable(error));
            return 1;
        }
        const qint64 load = t.elapsed();
        t.restart();
        if (!engine.prepare(&error)) {
            std::fprintf(stderr, "prepare: %s\n", qPrintable(error));
            return 1;
        }
        const qint64 prepare = t.elapsed();
        t.restart();
        ReportJob job; // the pages just prepared, written as they are
        job.output = ReportJob::Export;
        job.prepared = true;
        job.path = dir.filePath(u"long.pdf"_s);
        if (engine.run(job, &error) != ReportJobResult::Done) {
            std::fprintf(stderr, "export: %s\n", qPrintable(error));
            return 1;
        }
        const qint64 pdf = t.elapsed();
        std::printf("%10d %10lld %12lld %10lld %8lld\n", length, static_cast<long long>(load),
                    static_cast<long long>(prepare), static_cast<long long>(pdf),
                    static_cast<long long>(engine.preparedReport().pages.size()));
        std::fflush(stdout);
    }
    return 0;
}
