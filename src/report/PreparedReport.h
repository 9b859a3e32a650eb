#pragma once
// A prepared report: the pages that the layout produced, each a list of placed items with their final
// texts. Printing, PDF, pictures, the preview and the exports all draw or read these same pages.

#include "ReportModel.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>

#include <memory>

struct ChartData {
    QStringList labels;
    QList<double> values;
};

struct PreparedItem {
    ObjectType type = ObjectType::Text;
    QRectF rect;                          // mm on the paper
    QString text;                         // final text (text objects)
    const ReportObject *object = nullptr; // style: the template object it came from
    int chart = -1;                       // index in PreparedReport::charts
};

struct PreparedPage {
    QSizeF size; // mm, as the paper lies (landscape already applied)
    bool landscape = false;
    QList<PreparedItem> items;
};

struct PreparedReport {
    std::shared_ptr<const ReportTemplate> source; // owns the objects that items point to
    QString title;
    QList<PreparedPage> pages;
    QList<ChartData> charts;
    QHash<const ReportObject *, QImage> images;   // decoded pictures

    bool isEmpty() const { return pages.isEmpty(); }
    void clear()
    {
        source.reset();
        title.clear();
        pages.clear();
        charts.clear();
        images.clear();
    }
};
