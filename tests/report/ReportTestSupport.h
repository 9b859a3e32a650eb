#pragma once
// Helpers for the report tests: datasets and templates built in a few lines.

#include <DataSet.h>
#include <ReportModel.h>

#include <QProcess>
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
