#pragma once
// Draws prepared pages with QPainter. Every output (printer, PDF, pictures, preview) goes through here,
// so they all agree. Positions are millimetres scaled by the device's resolution; fonts are in points
// and follow the same resolution.

#include "PreparedReport.h"

#include <QFont>
#include <QImage>

class QPainter;

class ReportRenderer
{
public:
    // Draws one page with its top left corner at the painter's origin. `dpiX`/`dpiY` say how many device
    // units an inch is; by default the painter's device resolution.
    static void renderPage(QPainter &painter, const PreparedReport &report, int pageIndex, double dpiX = 0,
                           double dpiY = 0);

    // The page as a picture of `dpi` dots per inch on a white ground.
    static QImage pageImage(const PreparedReport &report, int pageIndex, double dpi,
                            QImage::Format format = QImage::Format_RGB32);

    // Draws a barcode object with `data`; data that its symbology cannot encode draws a crossed box.
    static void drawBarcode(QPainter &painter, const QRectF &rect, const QString &data,
                            const ReportObject &object);
    static void drawBarcode(QPainter &painter, const QRectF &rect, const ReportBarcode::Symbol &symbol,
                            const ReportObject &object);
    // A text object's (or a cell's) text in its box `rect` (device units) with its padding and alignment,
    // laid out as the layout pass measures it; cut off at the box's edges when it does not fit.
    static void drawText(QPainter &painter, const QRectF &rect, const QString &text, const QFont &font,
                         const ReportObject &object, double pxPerMmX, double pxPerMmY);
    // Rounded rectangles and shapes.
    static void drawShape(QPainter &painter, const QRectF &rect, const ReportObject &object, double pxPerMm);
    // An angled label's text turned about the centre of `rect`.
    static void drawAngledText(QPainter &painter, const QRectF &rect, const QString &text,
                               const ReportObject &object, double pxPerMm);
    // Rich text (HTML) laid out in the width of `rect`, from `offset` mm into it on.
    static void drawRichText(QPainter &painter, const QRectF &rect, const QString &html, double pxPerMm,
                             double offset = 0);
    // Height in mm that rich text needs in a box `width` mm wide.
    static double richTextHeight(const QString &html, double width);
    // The top and bottom (mm) of each line of rich text in a box `width` mm wide, in document order.
    static QList<QPair<double, double>> richTextLines(const QString &html, double width);
    static void drawChart(QPainter &painter, const QRectF &rect, const ChartData &data,
                          const ReportObject &object, double pxPerMm);
};
