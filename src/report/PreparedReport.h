#pragma once
// A prepared report: the pages that the layout produced, each a list of placed items with their final
// texts. Printing, PDF, pictures, the preview and the exports all draw or read these same pages.

#include "ReportBarcode.h"
#include "ReportModel.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>

#include <memory>

struct ChartData
{
    QStringList labels;
    QList<double> values;
    QList<QList<double>> moreSeries; // a chart over several value fields: the second series on
    QStringList seriesNames;         // the value fields, when there is more than one
};

struct PreparedItem
{
    ObjectType type = ObjectType::Text;
    QRectF rect;                          // mm on the paper
    QString text;                         // final text (text objects)
    const ReportObject *object = nullptr; // style: the template object it came from
    int chart = -1;                       // index in PreparedReport::charts
    int barcode = -1;                     // index in PreparedReport::barcodes
    enum Flag { CellFrame = 1, Header = 2 };
    int flags = 0;     // grid and cross-table cells: framed on every side, headers bold
    double offset = 0; // rich text going on from the page before: mm of it above rect
};

struct PreparedPage
{
    QSizeF size; // mm, as the paper lies (landscape already applied)
    bool landscape = false;
    QList<PreparedItem> items;
};

struct PreparedReport
{
    std::shared_ptr<const ReportTemplate> source; // owns the objects that items point to
    QString title;
    QList<PreparedPage> pages;
    QList<ChartData> charts;
    QList<ReportBarcode::Symbol> barcodes;      // encoded barcodes
    QHash<const ReportObject *, QImage> images; // decoded pictures

    bool isEmpty() const { return pages.isEmpty(); }
    void clear()
    {
        source.reset();
        title.clear();
        pages.clear();
        charts.clear();
        barcodes.clear();
        images.clear();
    }
};
