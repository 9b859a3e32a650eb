/*
 * Builds a sales-detail report from Template and Fill and draws the same pages by hand in
 * DrawPlainPages, so the engine's output and a plain QPainter baseline can be set side by side.
 * Both sides share the millimetre constants and the Name, Qty and Price helpers, which keeps the
 * row i texts identical. DrawPlainPages also reads the object rects, font and alignment flags from
 * Template, so a change in Template moves both. Its page split uses RowsPerPage, which assumes the
 * engine fills each page with whole rows between the header and footer.
 */
#pragma once
// The report benchmarks' master-data report (a page header, rows of four texts, a page footer with the
// page count) and the same pages drawn straight with QPainter, text for text and place for place.

#include <DataSet.h>
#include <ReportEngine.h>
#include <ReportStyle.h>

#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>

namespace BenchReport {

using namespace Qt::StringLiterals;

// All sizes are in millimetres on an A4 page 297 mm high, with no margins in the layout itself.
constexpr double kRowHeight = 5, kTop = 10, kHeader = 10, kFooter = 8, kBottom = 10, kLeft = 10;

// Rows on one A4 page of the report.
constexpr int RowsPerPage()
{
    // Gives (297 - 10 - 10 - 8 - 10) / 5 = 51.8, so 51 rows. The 1e-9 keeps a quotient that should
    // be whole from truncating one lower.
    return int((297 - kTop - kBottom - kFooter - kHeader) / kRowHeight + 1e-9);
}

// The rect's y is 0 because each object sits at the top of its band, and its height is one row.
inline ReportObject Text(const QString &name, double x, double w, const QString &text,
                         const QString &align = u"left"_s)
{
    ReportObject o;
    o.typeName = u"text"_s;
    o.name = name;
    o.rect = QRectF(x, 0, w, kRowHeight);
    o.text = text;
    o.hAlign = align;
    return o;
}

inline ReportTemplate Template()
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
    // Each text is a field reference that the engine fills from DataSet1. DrawPlainPages writes
    // the same values directly.
    master.objects << Text(u"no"_s, 0, 20, u"[DataSet1.\"No\"]"_s)
                   << Text(u"name"_s, 20, 80, u"[DataSet1.\"Name\"]"_s)
                   << Text(u"qty"_s, 100, 30, u"[DataSet1.\"Qty\"]"_s, u"right"_s)
                   << Text(u"price"_s, 130, 30, u"[DataSet1.\"Price\"]"_s, u"right"_s);
    ReportBand footer;
    footer.type = BandType::PageFooter;
    footer.typeName = u"pageFooter"_s;
    footer.height = kFooter;
    // The engine replaces the page placeholders. DrawPlainPages writes the resolved "第n页/共m页" text
    // itself.
    footer.objects << Text(u"page"_s, 0, 190, u"第[Page#]页/共[TotalPages]页"_s, u"center"_s);
    t.pages.first().bands = {header, master, footer};
    return t;
}

inline QString Name(int i)
{
    return u"商品名称%1"_s.arg(i);
}
inline QString Qty(int i)
{
    return QString::number(i % 97 + 1);
}
inline QString Price(int i)
{
    return QString::number(i % 13 + 1) + u".5"_s;
}

// Closes and clears the fields first so that a DataSet can be refilled between runs. Rows are
// numbered from 1, and first() rewinds the cursor for the engine.
inline void Fill(DataSet &ds, int rows)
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

// The report's pages, texts and places, drawn straight on an A4 device at `dpi`; returns the page count.
inline int DrawPlainPages(QPagedPaintDevice &device, double dpi, int rows)
{
    const ReportTemplate t = Template();
    const ReportBand &master = t.pages.first().bands[1];
    const ReportObject &title = t.pages.first().bands[0].objects[0];
    const ReportObject &pageText = t.pages.first().bands[2].objects[0];
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    QPainter painter(&device);
    // Device dots per millimetre, for example 300 dpi gives about 11.81.
    const double s = dpi / 25.4;
    const int perPage = RowsPerPage();
    // Ceiling division, for example 100 rows gives (100 + 50) / 51 = 2 pages. Zero rows give zero
    // pages and draw nothing.
    const int pages = (rows + perPage - 1) / perPage;
    const QFont font = ReportQFont(title.font);
    painter.setFont(font);
    // x is shifted by the left margin. y is an absolute page position in millimetres that the
    // caller passes.
    auto draw = [&](const ReportObject &o, double y, const QString &text) {
        painter.drawText(QRectF((kLeft + o.rect.x()) * s, y * s, o.rect.width() * s, o.rect.height() * s),
                         ReportTextFlags(o) | Qt::TextDontClip, text);
    };
    for (int p = 0; p < pages; ++p) {
        if (p > 0)
            device.newPage();
        draw(title, kTop, u"销售明细"_s);
        for (int r = 0; r < perPage; ++r) {
            // A one-based row index that matches Fill's numbering, so Name(i), Qty(i) and Price(i)
            // agree with the dataset.
            const int i = p * perPage + r + 1;
            if (i > rows)
                break;
            const double y = kTop + kHeader + r * kRowHeight;
            draw(master.objects[0], y, QString::number(i));
            draw(master.objects[1], y, Name(i));
            draw(master.objects[2], y, Qty(i));
            draw(master.objects[3], y, Price(i));
        }
        // The footer sits at 297 - 10 - 8 = 279 mm, the same band position below the last possible
        // row.
        draw(pageText, 297 - kBottom - kFooter, u"第%1页/共%2页"_s.arg(p + 1).arg(pages));
    }
    painter.end();
    return pages;
}

} // namespace BenchReport
