#pragma once
// Helpers for the report tests: datasets and templates built in a few lines.

#include <DataSet.h>
#include <ReportModel.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>

#include <pwd.h>
#include <unistd.h>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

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

inline ReportObject TextObject(const QString &name, double x, double y, double w, double h, const QString &text)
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
    return QString::fromLatin1(prefix) + QString::number(QCoreApplication::applicationPid()) + u'x'
        + QString::number(QRandomGenerator::global()->generate(), 16);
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
