#pragma once
// Draws prepared pages with QPainter. Every output (printer, PDF, pictures, preview) goes through here,
// so they all agree. Positions are millimetres scaled by the device's resolution; fonts are in points
// and follow the same resolution.

#include "PreparedReport.h"

#include <QImage>

class QPainter;

class ReportRenderer {
public:
    // Draws one page with its top left corner at the painter's origin. `dpiX`/`dpiY` say how many device
    // units an inch is; by default the painter's device resolution.
    static void renderPage(QPainter &painter, const PreparedReport &report, int pageIndex, double dpiX = 0,
                           double dpiY = 0);

    // The page as a picture of `dpi` dots per inch on a white ground.
    static QImage pageImage(const PreparedReport &report, int pageIndex, double dpi,
                            QImage::Format format = QImage::Format_RGB32);

    static void drawBarcode(QPainter &painter, const QRectF &rect, const QString &data, const ReportObject &object);
    static void drawChart(QPainter &painter, const QRectF &rect, const ChartData &data, const ReportObject &object,
                          double pxPerMm);
};
