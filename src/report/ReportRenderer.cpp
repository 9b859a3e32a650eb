/*
 * Draws a prepared report's pages with QPainter. renderPage walks one page's items, scales each
 * item's millimetre rectangle into device units, and hands it to a helper chosen by object type:
 * text, shapes, angled labels, rich text, pictures, charts or barcodes. pageImage wraps renderPage
 * to produce a raster image on a white ground. Plain and rich text are laid out at the fixed
 * layout resolution and scaled only when drawn. richTextHeight and richTextLines measure with the
 * same SetUpRich setup that drawRichText draws with, so measured and printed line breaks match.
 * renderPage keeps the last built font and pen for consecutive items of one object, and clears
 * that cache after drawing other kinds of item.
 */
#include "ReportRenderer.h"

#include "ReportBarcode.h"
#include "ReportStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QtMath>

using namespace Qt::StringLiterals;

namespace {

// Horizontal and vertical factors are applied separately. At 300 dpi, sx = 300 / 25.4 ≈ 11.81, so
// a rectangle 10 mm wide becomes about 118.1 device units wide.
QRectF Scaled(const QRectF &mm, double sx, double sy)
{
    return QRectF(mm.x() * sx, mm.y() * sy, mm.width() * sx, mm.height() * sy);
}

// Colour falls back to black when the object has none. A negative width is clamped to zero, which
// Qt draws as a one-pixel cosmetic pen. Flat caps end each stroke exactly at its endpoints, so
// frame sides do not stick out past the corners by half the pen width.
QPen PenFor(const ReportObject &o, double pxPerMm)
{
    QPen pen(o.color.isValid() ? o.color : QColor(Qt::black));
    pen.setWidthF(qMax(0.0, o.lineWidth) * pxPerMm);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

// Picked by index modulo the count of nine colours: pie slices, bars (per series or per bar) and
// line series all cycle through it.
const QColor kPalette[] = {QColor(0x4e, 0x79, 0xa7), QColor(0xf2, 0x8e, 0x2b), QColor(0xe1, 0x57, 0x59),
                           QColor(0x76, 0xb7, 0xb2), QColor(0x59, 0xa1, 0x4f), QColor(0xed, 0xc9, 0x48),
                           QColor(0xb0, 0x7a, 0xa1), QColor(0xff, 0x9d, 0xa7), QColor(0x9c, 0x75, 0x5f)};

// Only the sides named by the letters l, t, r and b in `sides` are drawn, in any order. An empty
// string draws nothing. The painter's pen is restored afterwards.
void DrawFrame(QPainter &painter, const QRectF &r, const QString &sides, const ReportObject &o,
               double pxPerMm)
{
    painter.save();
    painter.setPen(PenFor(o, pxPerMm));
    if (sides.contains(u'l'))
        painter.drawLine(r.topLeft(), r.bottomLeft());
    if (sides.contains(u't'))
        painter.drawLine(r.topLeft(), r.topRight());
    if (sides.contains(u'r'))
        painter.drawLine(r.topRight(), r.bottomRight());
    if (sides.contains(u'b'))
        painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.restore();
}

void SetUpRich(QTextDocument &doc, const QString &html, double widthMm)
{
    // Laid out at the engine's one resolution, so that it breaks its lines alike on the screen, in a
    // PDF and on paper.
    doc.documentLayout()->setPaintDevice(ReportLayoutDevice());
    doc.setDefaultFont(ReportQFont(ReportFont{}));
    // A zero margin puts the document's top left corner exactly at the box's corner, so heights
    // and line positions start at zero.
    doc.setDocumentMargin(0);
    doc.setHtml(html);
    // The millimetre width is converted to layout pixels. For example, 50 mm becomes 50 × 600 /
    // 25.4 ≈ 1181.1.
    doc.setTextWidth(widthMm * ReportLayoutDpi / MillimetresPerInch);
}

} // namespace

// A pen is set only for a positive lineWidth and a brush only for a valid fill, so an object can
// be outline-only, fill-only or invisible. RoundRect is chosen by object type; every other shape
// is chosen by the `shape` string, and an empty or unrecognised string draws an ellipse.
void ReportRenderer::drawShape(QPainter &painter, const QRectF &r, const ReportObject &o, double pxPerMm)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(o.lineWidth > 0 ? PenFor(o, pxPerMm) : QPen(Qt::NoPen));
    painter.setBrush(o.fill.isValid() ? QBrush(o.fill) : QBrush(Qt::NoBrush));
    if (o.type == ObjectType::RoundRect) {
        // The radius is capped at half the shorter side. At 4 px/mm, a 5 mm radius in a 30 × 60
        // box gives min(20, 15) = 15.
        const double radius = qMin(qMax(0.0, o.radius) * pxPerMm, qMin(r.width(), r.height()) / 2);
        painter.drawRoundedRect(r, radius, radius);
    } else if (o.shape == u"triangle"_s) {
        painter.drawPolygon(QPolygonF{QPointF(r.center().x(), r.top()), r.bottomRight(), r.bottomLeft()});
    } else if (o.shape == u"diamond"_s) {
        painter.drawPolygon(QPolygonF{QPointF(r.center().x(), r.top()), QPointF(r.right(), r.center().y()),
                                      QPointF(r.center().x(), r.bottom()),
                                      QPointF(r.left(), r.center().y())});
    } else if (o.shape == u"hexagon"_s) {
        // The top and bottom edges are inset by a quarter of the width. For a width of 80, the
        // corners sit at 20 and 60 from the left, with the side points at mid-height.
        const double q = r.width() / 4;
        painter.drawPolygon(QPolygonF{QPointF(r.left() + q, r.top()), QPointF(r.right() - q, r.top()),
                                      QPointF(r.right(), r.center().y()), QPointF(r.right() - q, r.bottom()),
                                      QPointF(r.left() + q, r.bottom()), QPointF(r.left(), r.center().y())});
    } else if (o.shape == u"rect"_s) {
        painter.drawRect(r);
    } else {
        painter.drawEllipse(r);
    }
    painter.restore();
}

// Does not set a pen: the caller's current pen gives the text colour, and the font comes from the
// argument rather than the painter.
void ReportRenderer::drawText(QPainter &painter, const QRectF &r, const QString &text, const QFont &font,
                              const ReportObject &o, double pxPerMmX, double pxPerMmY)
{
    const double pad = qMax(0.0, o.padding);
    // Padding is taken off every side in device units.
    const QRectF box = r.adjusted(pad * pxPerMmX, pad * pxPerMmY, -pad * pxPerMmX, -pad * pxPerMmY);
    const double width = box.width() / pxPerMmX, height = box.height() / pxPerMmY;
    // The padded box is converted back to millimetres, so the layout is built just as the layout
    // pass measured it. Passing the height as maxHeight stops laying out lines below the box.
    const ReportTextLayout layout(text, font, ReportTextFlags(o), width, height);
    // A text stays in its box: what does not fit is cut off at the box's edges, never drawn over its
    // neighbours (a stretching text's box has grown to hold all of its lines).
    constexpr double slack = 0.01; // mm
    // The 0.01 mm slack absorbs rounding from the millimetre-to-pixel conversions. That way a text
    // that exactly fits does not pay for a clip save and restore.
    const bool fits = layout.width() <= width + slack && layout.height() <= height + slack;
    if (!fits) {
        painter.save();
        // The clip is the whole box r, padding included, so overflow may run into the padding but
        // not past the object.
        painter.setClipRect(r, Qt::IntersectClip);
    }
    layout.draw(painter, box, pxPerMmX, pxPerMmY);
    if (!fits)
        painter.restore();
}

void ReportRenderer::drawAngledText(QPainter &painter, const QRectF &r, const QString &text,
                                    const ReportObject &o, double pxPerMm)
{
    painter.save();
    painter.setClipRect(r, Qt::IntersectClip); // the turned text stays in the object's box
    if (o.fill.isValid())
        painter.fillRect(r, o.fill);
    painter.setFont(ReportQFont(o.font));
    painter.setPen(o.color.isValid() ? o.color : QColor(Qt::black));
    painter.translate(r.center());
    // Translating first makes the rotation turn about the box's centre. Qt's positive angles turn
    // clockwise with y pointing down, so negating the angle turns a positive angle
    // counter-clockwise.
    painter.rotate(-o.angle);
    // The text's own box: as long as the rectangle's diagonal, so that any angle fits.
    const double length = std::hypot(r.width(), r.height());
    const double pad = qMax(0.0, o.padding) * pxPerMm;
    // The box is centred on the origin. A 30 × 40 rect gives a box 50 wide and 40 tall, before
    // padding.
    const QRectF box(-length / 2 + pad, -r.height() / 2 + pad, length - 2 * pad, r.height() - 2 * pad);
    // Word wrap and the object's vertical alignment are dropped in favour of vertical centring.
    // Its horizontal alignment is kept.
    painter.drawText(
        box, (ReportTextFlags(o) & ~Qt::AlignVertical_Mask & ~Qt::TextWordWrap) | Qt::AlignVCenter, text);
    painter.restore();
    // Drawn after the restore, so the frame is axis-aligned around the unrotated box.
    if (!o.frame.isEmpty())
        DrawFrame(painter, r, o.frame, o, pxPerMm);
}

void ReportRenderer::drawRichText(QPainter &painter, const QRectF &r, const QString &html, double pxPerMm,
                                  double offset)
{
    QTextDocument doc;
    SetUpRich(doc, html, r.width() / pxPerMm);
    painter.save();
    painter.setClipRect(r, Qt::IntersectClip); // what does not fit the box is cut off at its edges
    // The translate comes before the scale so the offset stays in device units. Shifting up by
    // `offset` mm lets a continuation start partway into the text, and the clip hides the lines
    // above.
    painter.translate(r.topLeft() - QPointF(0, offset * pxPerMm));
    // Maps layout pixels to device units. At 96 dpi, pxPerMm ≈ 3.78 and a layout mm is ≈ 23.62 px,
    // so the scale is ≈ 0.16.
    const double scale = pxPerMm / (ReportLayoutDpi / MillimetresPerInch);
    painter.scale(scale, scale);
    QAbstractTextDocumentLayout::PaintContext context;
    // Text without its own colour is painted black instead of in the palette's default text
    // colour.
    context.palette.setColor(QPalette::Text, Qt::black);
    doc.documentLayout()->draw(&painter, context);
    painter.restore();
}

double ReportRenderer::richTextHeight(const QString &html, double width)
{
    QTextDocument doc;
    SetUpRich(doc, html, width);
    // Layout pixels are converted to millimetres, then half a millimetre is added. A document
    // 1181.1 px tall gives 50 + 0.5 = 50.5 mm.
    return doc.size().height() * MillimetresPerInch / ReportLayoutDpi + 0.5;
}

QList<QPair<double, double>> ReportRenderer::richTextLines(const QString &html, double width)
{
    QTextDocument doc;
    SetUpRich(doc, html, width);
    constexpr double mm = MillimetresPerInch / ReportLayoutDpi;
    QList<QPair<double, double>> lines;
    // Each line's position is its block's top in the document plus the line's y inside that
    // block's layout, converted to millimetres.
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        const QTextLayout *layout = block.layout();
        const double top = doc.documentLayout()->blockBoundingRect(block).top();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            lines.append({(top + line.y()) * mm, (top + line.y() + line.height()) * mm});
        }
    }
    return lines;
}

void ReportRenderer::renderPage(QPainter &painter, const PreparedReport &report, int pageIndex, double dpiX,
                                double dpiY)
{
    // An out-of-range page index draws nothing.
    if (pageIndex < 0 || pageIndex >= report.pages.size())
        return;
    // A non-positive resolution falls back to the painter device's logical resolution, or to 96
    // when the painter has no device.
    if (dpiX <= 0)
        dpiX = painter.device() ? painter.device()->logicalDpiX() : 96;
    if (dpiY <= 0)
        dpiY = painter.device() ? painter.device()->logicalDpiY() : 96;
    const double sx = dpiX / MillimetresPerInch;
    const double sy = dpiY / MillimetresPerInch;
    const PreparedPage &page = report.pages[pageIndex];
    // Holds the object whose font and pen are current. nullptr forces the next text item to build
    // them again.
    const ReportObject *lastFontObject = nullptr;
    QFont font;
    for (const PreparedItem &item : page.items) {
        const ReportObject &o = *item.object;
        const QRectF r = Scaled(item.rect, sx, sy);
        switch (item.type) {
        case ObjectType::Text:
        case ObjectType::Grid:
        case ObjectType::CrossTab: {
            if (o.fill.isValid())
                painter.fillRect(r, o.fill);
            if (!item.text.isEmpty()) {
                // Consecutive items of one object share their font: make it only when it changes.
                const bool header = item.flags & PreparedItem::Header;
                // Header items always rebuild the font as bold and leave the cache empty. That way
                // the following body cell of the same object rebuilds its plain font instead of
                // inheriting bold.
                if (lastFontObject != &o || header) {
                    font = ReportQFont(o.font);
                    font.setBold(o.font.bold || header);
                    painter.setPen(o.color.isValid() ? o.color : QColor(Qt::black));
                    lastFontObject = header ? nullptr : &o;
                }
                drawText(painter, r, item.text, font, o, sx, sy);
            }
            // The CellFrame flag draws all four sides whatever the object's own frame string says.
            const QString sides = item.flags & PreparedItem::CellFrame ? u"ltrb"_s : o.frame;
            if (!sides.isEmpty()) {
                // The pen width follows the horizontal scale only.
                DrawFrame(painter, r, sides, o, sx);
                // Cleared so the next text item sets its font and pen again.
                lastFontObject = nullptr;
            }
            break;
        }
        case ObjectType::RoundRect:
        case ObjectType::Shape:
            drawShape(painter, r, o, sx);
            lastFontObject = nullptr;
            break;
        case ObjectType::AngledLabel:
            drawAngledText(painter, r, item.text, o, sx);
            lastFontObject = nullptr;
            break;
        case ObjectType::RichText:
            drawRichText(painter, r, item.text, sx, item.offset);
            lastFontObject = nullptr;
            break;
        // Dialog objects put nothing on the page.
        case ObjectType::DialogLabel:
        case ObjectType::DialogEdit:
        case ObjectType::DialogCheckBox:
        case ObjectType::DialogComboBox:
        case ObjectType::DialogButton:
            break;
        case ObjectType::Line:
            painter.save();
            painter.setPen(PenFor(o, sx));
            painter.drawLine(r.topLeft(), r.bottomRight());
            painter.restore();
            lastFontObject = nullptr;
            break;
        case ObjectType::Rect:
            painter.save();
            painter.setPen(o.lineWidth > 0 ? PenFor(o, sx) : QPen(Qt::NoPen));
            painter.setBrush(o.fill.isValid() ? QBrush(o.fill) : QBrush(Qt::NoBrush));
            painter.drawRect(r);
            painter.restore();
            lastFontObject = nullptr;
            break;
        case ObjectType::Picture: {
            // Images are looked up by object address. A missing entry yields a null image, and
            // nothing is drawn.
            const QImage image = report.images.value(&o);
            if (image.isNull())
                break;
            QRectF target = r;
            // The image is scaled to fit inside r and centred. A 200 × 100 image in a 60 × 60 box
            // becomes 60 × 30, placed 15 units below the top.
            if (o.keepAspect) {
                QSizeF size = image.size();
                size.scale(r.size(), Qt::KeepAspectRatio);
                target = QRectF(r.topLeft(), size);
                target.moveCenter(r.center());
            }
            painter.drawImage(target, image);
            break;
        }
        case ObjectType::Chart:
        case ObjectType::DBChart:
            // A chart index outside report.charts draws nothing. The save and restore are needed
            // because drawChart leaves its pen, brush and font set on the painter.
            if (item.chart >= 0 && item.chart < report.charts.size()) {
                painter.save();
                drawChart(painter, r, report.charts[item.chart], o, sx);
                painter.restore();
                lastFontObject = nullptr;
            }
            break;
        case ObjectType::Barcode:
            // Uses the symbol prepared with the report when the index is valid; otherwise it
            // encodes the item's text now.
            if (item.barcode >= 0 && item.barcode < report.barcodes.size())
                drawBarcode(painter, r, report.barcodes[item.barcode], o);
            else
                drawBarcode(painter, r, item.text, o);
            lastFontObject = nullptr;
            break;
        case ObjectType::Unknown:
            break;
        }
    }
}

void ReportRenderer::drawBarcode(QPainter &painter, const QRectF &rect, const QString &data,
                                 const ReportObject &o)
{
    ReportBarcode::Symbol symbol;
    // When the data cannot be encoded for the symbology, a red hairline box with both diagonals
    // stands in its place.
    if (ReportBarcode::encode(o.symbology, data, o.checkDigit, symbol)) {
        drawBarcode(painter, rect, symbol, o);
        return;
    }
    painter.save();
    painter.setPen(QPen(Qt::red, 0));
    painter.drawRect(rect);
    painter.drawLine(rect.topLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomLeft());
    painter.restore();
}

void ReportRenderer::drawBarcode(QPainter &painter, const QRectF &rect, const ReportBarcode::Symbol &symbol,
                                 const ReportObject &o)
{
    // The font is only handed on when showText is set; nullptr tells ReportBarcode::draw to show
    // no text.
    const QFont font = ReportQFont(o.font);
    painter.save();
    ReportBarcode::draw(painter, rect, symbol, o.color.isValid() ? o.color : QColor(Qt::black),
                        o.showText ? &font : nullptr);
    painter.restore();
}

QImage ReportRenderer::pageImage(const PreparedReport &report, int pageIndex, double dpi,
                                 QImage::Format format)
{
    if (pageIndex < 0 || pageIndex >= report.pages.size())
        return QImage();
    const QSizeF mm = report.pages[pageIndex].size;
    // Pixel size is millimetres × dpi / 25.4, at least one pixel. An A4 width of 210 mm at 150 dpi
    // gives 1240.16, rounded to 1240.
    QImage image(qMax(1, qRound(mm.width() * dpi / MillimetresPerInch)),
                 qMax(1, qRound(mm.height() * dpi / MillimetresPerInch)), format);
    // Dots per metre is dpi / 25.4 × 1000. At 150 dpi, 5905.5 rounds to 5906, so the image carries
    // its resolution.
    const int dpm = qRound(dpi / MillimetresPerInch * 1000);
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The resolution is passed explicitly, so the layout follows `dpi` and not whatever the image
    // reports.
    renderPage(painter, report, pageIndex, dpi, dpi);
    // Ends painting before the image is returned, so all drawing is finished.
    painter.end();
    return image;
}

void ReportRenderer::drawChart(QPainter &painter, const QRectF &rect, const ChartData &data,
                               const ReportObject &o, double pxPerMm)
{
    // Does not save the painter: its pen, brush and font stay changed for the caller. The frame is
    // 0.2 mm wide.
    painter.setPen(QPen(Qt::black, 0.2 * pxPerMm));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect);
    QFont font = ReportQFont(o.font);
    // The font is capped at 8 pt so labels stay small beside the plot.
    font.setPointSizeF(qMin(o.font.size, 8.0));
    painter.setFont(font);
    // Leaves a 3 mm inner margin; a title, when present, takes a further 5 mm row off the top.
    QRectF area = rect.adjusted(3 * pxPerMm, 3 * pxPerMm, -3 * pxPerMm, -3 * pxPerMm);
    if (!o.title.isEmpty()) {
        const double h = 5 * pxPerMm;
        painter.drawText(QRectF(area.left(), area.top(), area.width(), h), Qt::AlignCenter, o.title);
        area.setTop(area.top() + h);
    }
    const int n = int(data.values.size());
    // With no values, or no room left after the margin and title, only the frame and title appear.
    if (n == 0 || area.width() <= 0 || area.height() <= 0)
        return;
    if (o.chartType == ChartType::Pie) {
        // Negative values count as zero. A non-positive total draws no pie at all.
        double total = 0;
        for (double v : data.values)
            total += qMax(0.0, v);
        if (total <= 0)
            return;
        // The legend takes 40% of the width. The pie's diameter is the smaller of the remaining
        // width and the height, and it is centred vertically.
        const double legendWidth = area.width() * 0.4;
        const double d = qMin(area.width() - legendWidth, area.height());
        const QRectF pie(area.left(), area.top() + (area.height() - d) / 2, d, d);
        // Qt pie angles are in sixteenths of a degree. Starting at 90 × 16 begins at twelve
        // o'clock, and negative spans run clockwise.
        double start = 90 * 16;
        // Legend rows are at most 5 mm tall and shrink so that all n rows fit the area's height.
        const double lineH = qMin(area.height() / n, 5 * pxPerMm);
        for (int i = 0; i < n; ++i) {
            // Each slice's span is its share of the total. With values 1 and 3, the first span is
            // −360 × 16 × 1/4 = −1440, a quarter turn.
            const double span = -360.0 * 16 * qMax(0.0, data.values[i]) / total;
            const QColor c = kPalette[i % std::size(kPalette)];
            painter.setBrush(c);
            painter.setPen(QPen(Qt::white, 0.2 * pxPerMm));
            painter.drawPie(pie, qRound(start), qRound(span));
            start += span;
            // The colour key is 70% of a row square, 2 mm right of the pie, and its label starts 1
            // mm after it.
            const QRectF key(pie.right() + 2 * pxPerMm, area.top() + i * lineH, lineH * 0.7, lineH * 0.7);
            painter.fillRect(key, c);
            painter.setPen(Qt::black);
            painter.drawText(QRectF(key.right() + pxPerMm, key.top() - lineH * 0.15, legendWidth, lineH),
                             Qt::AlignLeft | Qt::AlignVCenter, data.labels.value(i));
        }
        return;
    }
    // Every series: the first one and, for a chart over several value fields, the others.
    QList<const QList<double> *> series{&data.values};
    // Extra series come after the first, so series index 0 is always data.values.
    for (const QList<double> &more : data.moreSeries)
        series << &more;
    const int k = int(series.size());
    // Both limits start at zero, so the range always includes the zero line. hi equals lo only
    // when every value is zero.
    double hi = 0, lo = 0;
    for (const QList<double> *values : series)
        for (double v : *values) {
            hi = qMax(hi, v);
            lo = qMin(lo, v);
        }
    // Keeps the scale's divisor non-zero for an all-zero chart.
    if (hi == lo)
        hi = lo + 1;
    const double labelH = 5 * pxPerMm;
    // A legend row is reserved only when there are at least two series names.
    const double legendH = data.seriesNames.size() > 1 ? labelH : 0;
    // Leaves 10 mm on the left for the top value's label and labelH at the bottom for category
    // labels.
    const QRectF plot(area.left() + 10 * pxPerMm, area.top() + legendH, area.width() - 10 * pxPerMm,
                      area.height() - labelH - legendH);
    // Maps a value linearly from lo at the plot's bottom to hi at its top. With lo −10, hi 30 and
    // a height of 200, zero sits 50 units above the bottom.
    auto yOf = [&](double v) { return plot.bottom() - (v - lo) / (hi - lo) * plot.height(); };
    // Bars of one series share a colour when there are several series, else each bar has its own.
    auto colour = [&](int s, int i) { return kPalette[(k > 1 ? s : i) % std::size(kPalette)]; };
    painter.setPen(QPen(Qt::black, 0.2 * pxPerMm));
    painter.drawLine(plot.bottomLeft(), plot.topLeft());
    // The horizontal axis is drawn at value zero, which may lie inside the plot when some values
    // are negative.
    painter.drawLine(QPointF(plot.left(), yOf(0)), QPointF(plot.right(), yOf(0)));
    // Only the top of the scale is labelled, with up to six significant digits.
    painter.drawText(QRectF(area.left(), plot.top(), 9 * pxPerMm, labelH), Qt::AlignRight | Qt::AlignTop,
                     QString::number(hi, 'g', 6));
    if (legendH > 0) {
        double x = plot.left();
        for (int s = 0; s < data.seriesNames.size(); ++s) {
            painter.fillRect(QRectF(x, area.top() + labelH * 0.2, labelH * 0.6, labelH * 0.6), colour(s, 0));
            const QString name = data.seriesNames[s];
            const double w = painter.fontMetrics().horizontalAdvance(name) + labelH;
            painter.setPen(Qt::black);
            painter.drawText(QRectF(x + labelH * 0.8, area.top(), w, labelH),
                             Qt::AlignLeft | Qt::AlignVCenter, name);
            x += w + labelH;
        }
    }
    // Each category gets an equal horizontal slot.
    const double slot = plot.width() / n;
    for (int i = 0; i < n; ++i) {
        const double x = plot.left() + slot * i;
        if (o.chartType == ChartType::Bar) {
            // The bars of one category share 70% of the slot, with 15% left empty on each side. A
            // slot of 40 with two series gives bars 14 wide at x + 6 and x + 20.
            const double width = slot * 0.7 / k;
            for (int s = 0; s < k; ++s) {
                // QList::value yields 0 past a shorter series' end, so a missing value draws as an
                // empty bar.
                const double v = series[s]->value(i);
                // Bars grow from the zero line, upward for positive values and downward for
                // negative ones.
                const QRectF bar(x + slot * 0.15 + s * width, qMin(yOf(v), yOf(0)), width,
                                 qAbs(yOf(v) - yOf(0)));
                painter.fillRect(bar, colour(s, i));
            }
        }
        painter.setPen(Qt::black);
        painter.drawText(QRectF(x, plot.bottom(), slot, labelH), Qt::AlignHCenter | Qt::AlignTop,
                         data.labels.value(i));
    }
    // Line series are drawn after all labels. Each point sits at its slot's centre, and its colour
    // follows the series index only.
    if (o.chartType == ChartType::Line) {
        for (int s = 0; s < k; ++s) {
            QPainterPath path;
            for (int i = 0; i < n; ++i) {
                const QPointF point(plot.left() + slot * i + slot / 2, yOf(series[s]->value(i)));
                if (i == 0)
                    path.moveTo(point);
                else
                    path.lineTo(point);
            }
            const QColor c = kPalette[s % std::size(kPalette)];
            painter.setPen(QPen(c, 0.6 * pxPerMm));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(path);
            painter.setBrush(c);
            // Each point gets a dot with a 1 mm radius in the series colour.
            for (int i = 0; i < n; ++i)
                painter.drawEllipse(QPointF(plot.left() + slot * i + slot / 2, yOf(series[s]->value(i))),
                                    pxPerMm, pxPerMm);
        }
    }
}
