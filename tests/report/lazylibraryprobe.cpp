// For tst_lazylibraries: a process that links the report engine and tells, step by step, whether the
// library behind one operation is mapped into it.
//
//   lazylibraryprobe barcode|excel|printer <output folder> [<folder to open the libraries from>]
//
// barcode: prepares a report without a barcode, then one with a barcode, twice.
// excel: exports a report to PDF and CSV, then to Excel, twice.
// printer: exports a report to PDF, then looks a printer up by name, twice (the answer does not
// matter here: whether a print system runs or not, the library is needed to ask).
// Prints one line per step: "<step> <1 when the library is mapped, else 0> <ok | the error>".

#include "ReportTestSupport.h"

#include <LazyLibrary.h>
#include <ReportEngine.h>
#include <ReportPrinting.h>

#include <QFile>
#include <QGuiApplication>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace {

// Whether a file whose name starts with `soname` (the versioned name; the file may carry more of the
// version) is mapped into this process.
bool Mapped(const QString &soname)
{
    QFile maps(u"/proc/self/maps"_s);
    if (!maps.open(QIODevice::ReadOnly))
        qFatal("/proc/self/maps cannot be read");
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const int slash = line.lastIndexOf('/');
        if (slash >= 0 && QString::fromLocal8Bit(line.mid(slash + 1)).startsWith(soname))
            return true;
    }
    return false;
}

ReportObject BarcodeObject()
{
    ReportObject o;
    o.type = ObjectType::Barcode;
    o.typeName = u"barcode"_s;
    o.name = u"Code1"_s;
    o.rect = QRectF(0, 20, 60, 20);
    o.symbology = u"code128"_s;
    o.text = u"LAZY-42"_s;
    return o;
}

ReportTemplate Template(bool withBarcode)
{
    QList<ReportObject> objects{TextObject(u"Text1"_s, 0, 0, 60, 8, u"Label"_s),
                                TextObject(u"Text2"_s, 70, 0, 30, 8, u"12.5"_s)};
    if (withBarcode)
        objects << BarcodeObject();
    ReportBand band = MakeBand(BandType::ReportTitle, 50, objects);
    band.name = u"Title1"_s;
    return OnePageTemplate({band});
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString operation = args.value(1);
    if (args.size() < 3 ||
        (operation != u"barcode"_s && operation != u"excel"_s && operation != u"printer"_s))
        qFatal("usage: lazylibraryprobe barcode|excel|printer <output folder> [<library folder>]");
    const bool barcode = operation == u"barcode"_s;
    const QDir out(args[2]);
    if (args.size() > 3)
        LazyLibrary::setSearchFolder(args[3]);
    const QString soname = QString::fromUtf8(barcode                   ? ZINT_SONAME
                                             : operation == u"excel"_s ? XLSXWRITER_SONAME
                                                                       : CUPS_SONAME);

    QTextStream stdOut(stdout);
    auto step = [&](const char *name, bool ok, const QString &error) {
        stdOut << name << ' ' << (Mapped(soname) ? '1' : '0') << ' ' << (ok ? u"ok"_s : error) << '\n';
    };
    step("start", true, {});
    ReportEngine engine;
    QString error;
    if (barcode) {
        engine.setReportTemplate(Template(false));
        step("without", engine.prepare(&error), error);
        engine.setReportTemplate(Template(true));
        step("with", engine.prepare(&error), error);
        step("again", engine.prepare(&error), error);
    } else if (operation == u"printer"_s) {
        engine.setReportTemplate(Template(false));
        step("without", engine.exportTo(ReportExportFormat::Pdf, out.filePath(u"lazy.pdf"_s), &error), error);
        ReportPrinting::installedName(u"PDF"_s);
        step("with", true, {});
        ReportPrinting::installedName(u"PDF"_s);
        step("again", true, {});
    } else {
        engine.setReportTemplate(Template(false));
        const bool ok = engine.exportTo(ReportExportFormat::Pdf, out.filePath(u"lazy.pdf"_s), &error) &&
                        engine.exportTo(ReportExportFormat::Csv, out.filePath(u"lazy.csv"_s), &error);
        step("without", ok, error);
        step("with", engine.exportTo(ReportExportFormat::Xlsx, out.filePath(u"lazy.xlsx"_s), &error), error);
        step("again", engine.exportTo(ReportExportFormat::Xlsx, out.filePath(u"lazy2.xlsx"_s), &error),
             error);
    }
    return 0;
}
