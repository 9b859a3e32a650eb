#pragma once
// Helpers for the report tests: datasets and templates built in a few lines.

#include <DataSet.h>
#include <ReportFormat.h>
#include <ReportModel.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <pwd.h>
#include <unistd.h>

inline void FillDataSet(DataSet &ds, const QStringList &fields, const QList<QStringList> &rows)
{
    ds.close();
    ds.clearFields();
    for (const QString &f : fields)
        ds.addField(f);
    ds.createDataSet();
    for (const QStringList &row : rows) {
        ds.appendRow();
        for (int i = 0; i < row.size(); ++i)
            ds.setValue(i, row[i]);
    }
    if (!rows.isEmpty())
        ds.first();
}

inline ReportObject TextObject(const QString &name, double x, double y, double w, double h,
                               const QString &text)
{
    ReportObject o;
    o.type = ObjectType::Text;
    o.typeName = QStringLiteral("text");
    o.name = name;
    o.rect = QRectF(x, y, w, h);
    o.text = text;
    return o;
}

inline ReportBand MakeBand(BandType type, double height, const QList<ReportObject> &objects,
                           const QString &dataSet = {})
{
    ReportBand b;
    b.type = type;
    b.typeName = BandTypeName(type);
    b.name = BandTypeName(type);
    b.height = height;
    b.objects = objects;
    b.dataSet = dataSet;
    return b;
}

inline ReportTemplate OnePageTemplate(const QList<ReportBand> &bands)
{
    ReportTemplate t = BlankReportTemplate();
    t.pages.first().bands = bands;
    return t;
}

// Text of a PDF file (pdftotext, layout kept), "" when it cannot be read.
inline QString PdfText(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(30000))
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

inline int PdfPages(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {path});
    if (!p.waitForFinished(30000))
        return -1;
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n'))
        if (line.startsWith(QStringLiteral("Pages:")))
            return line.mid(6).trimmed().toInt();
    return -1;
}

// cups-pdf writes into the home folder of the job's user (from the password database, not $HOME).
inline QString CupsPdfFolder()
{
    const passwd *pw = getpwuid(getuid());
    return QString::fromLocal8Bit(pw ? pw->pw_dir : "/root") + QStringLiteral("/PDF");
}

inline QString UniqueToken(const char *prefix)
{
    return QString::fromLatin1(prefix) + QString::number(QCoreApplication::applicationPid()) + u'x' +
           QString::number(QRandomGenerator::global()->generate(), 16);
}

// Where the raw queue "QuorlanCopy" keeps each job's document exactly as it was sent
// (scripts/quorlan-copy-backend.sh): its text reads back whole, where cups-pdf's may lose glyphs.
inline QString RawCopyFolder()
{
    return QStringLiteral("/var/spool/quorlan-copy");
}

// The PDF that cups-pdf (or, given its folder, another queue) made of the job titled `token`, once it
// is complete; "" after the deadline.
inline QString WaitForCupsPdf(const QString &token, int timeoutMs = 60000,
                              const QString &folder = CupsPdfFolder())
{
    QElapsedTimer timer;
    timer.start();
    qint64 lastSize = -1;
    while (timer.elapsed() < timeoutMs) {
        const QFileInfoList files =
            QDir(folder).entryInfoList({QStringLiteral("*") + token + QStringLiteral("*.pdf")}, QDir::Files);
        if (!files.isEmpty()) {
            const QFileInfo &f = files.first();
            // Complete when the size holds still and the file reads as a PDF.
            if (f.size() > 0 && f.size() == lastSize && PdfPages(f.absoluteFilePath()) > 0)
                return f.absoluteFilePath();
            lastSize = f.size();
        }
        QTest::qWait(200);
    }
    return {};
}

// The cells of a workbook's first sheet as an independent reader sees them (openpyxl, from Debian's
// python3-openpyxl): one object per cell that holds something, with "row" and "column" (from 1),
// "number" (true when the cell holds a number), "value" (the number, or the text) and "format" (the
// cell's number format). Empty, with `error` saying why, when the reader refuses the workbook.
inline QJsonArray XlsxCells(const QString &path, QString *error)
{
    static const char script[] = R"(
import json, sys, openpyxl
sheet = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
cells = []
for row in sheet.iter_rows():
    for c in row:
        if c.value is None:
            continue
        number = isinstance(c.value, (int, float)) and not isinstance(c.value, bool)
        cells.append({"row": c.row, "column": c.column, "number": number,
                      "value": c.value if number else str(c.value), "format": c.number_format})
print(json.dumps(cells))
)";
    QProcess p;
    // Debian's own interpreter, which the package installs into.
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QString::fromUtf8(p.readAllStandardError()) + p.errorString();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

// Every barcode object that the examples of docs/report-format.md hold (each ```json block), read as
// the engine reads templates; `row` gets the data row the examples print with.
inline QList<ReportObject> DocumentedBarcodes(DataSet &row, QString *error)
{
    FillDataSet(row, {QStringLiteral("条码"), QStringLiteral("编码"), QStringLiteral("批号")},
                {{QStringLiteral("6901234567892"), QStringLiteral("P1"), QStringLiteral("AB12")}});
    QFile doc(QStringLiteral(QUORLAN_SOURCE_DIR "/docs/report-format.md"));
    if (!doc.open(QIODevice::ReadOnly)) {
        *error = doc.errorString();
        return {};
    }
    const QString text = QString::fromUtf8(doc.readAll());
    QList<QJsonObject> found;
    const std::function<void(const QJsonValue &)> walk = [&](const QJsonValue &v) {
        if (v.isArray()) {
            for (const QJsonValue &e : v.toArray())
                walk(e);
        } else if (v.isObject()) {
            const QJsonObject o = v.toObject();
            if (o.value(QStringLiteral("type")) == QStringLiteral("barcode"))
                found << o;
            for (const QJsonValue &e : o)
                walk(e);
        }
    };
    const QRegularExpression block(QStringLiteral("```json\\n(.*?)```"),
                                   QRegularExpression::DotMatchesEverythingOption);
    for (auto it = block.globalMatch(text); it.hasNext();) {
        QJsonParseError why;
        const QJsonDocument json = QJsonDocument::fromJson(it.next().captured(1).toUtf8(), &why);
        if (json.isNull()) {
            *error = QStringLiteral("an example is not JSON: ") + why.errorString();
            return {};
        }
        walk(json.isArray() ? QJsonValue(json.array()) : QJsonValue(json.object()));
    }
    QList<ReportObject> objects;
    for (const QJsonObject &o : found) {
        QJsonObject band{{QStringLiteral("type"), QStringLiteral("reportTitle")},
                         {QStringLiteral("objects"), QJsonArray{o}}};
        QJsonObject page{{QStringLiteral("bands"), QJsonArray{band}}};
        QJsonObject root{{QStringLiteral("format"), QStringLiteral("Quorlan report")},
                         {QStringLiteral("version"), 1},
                         {QStringLiteral("pages"), QJsonArray{page}}};
        ReportTemplate t;
        if (!ReportFormat::read(QJsonDocument(root).toJson(), t, error))
            return {};
        objects << t.pages[0].bands[0].objects[0];
    }
    return objects;
}

// How many pixels of a page drawn at `dpi` dots per inch are inked (darker than light grey) inside the
// rectangle `mm` (millimetres on the page), less `inset` mm on every side.
inline int InkIn(const QImage &page, const QRectF &mm, double dpi, double inset = 0.3)
{
    const double s = dpi / 25.4;
    const QRectF r = mm.adjusted(inset, inset, -inset, -inset);
    const QRect px = QRect(QPoint(int(r.left() * s + 0.999), int(r.top() * s + 0.999)),
                           QPoint(int(r.right() * s) - 1, int(r.bottom() * s) - 1))
                         .intersected(page.rect());
    int ink = 0;
    for (int y = px.top(); y <= px.bottom(); ++y)
        for (int x = px.left(); x <= px.right(); ++x)
            if (qGray(page.pixel(x, y)) < 170)
                ++ink;
    return ink;
}
