#include "ReportRenderer.h"

#include "ReportBarcode.h"
#include "ReportStyle.h"

#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

using namespace Qt::StringLiterals;

namespace {

QRectF Scaled(const QRectF &mm, double sx, double sy)
{
    return QRectF(mm.x() * sx, mm.y() * sy, mm.width() * sx, mm.height() * sy);
}

QPen PenFor(const ReportObject &o, double pxPerMm)
{
    QPen pen(o.color.isValid() ? o.color : QColor(Qt::black));
    pen.setWidthF(qMax(0.0, o.lineWidth) * pxPerMm);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

const QColor kPalette[] = {QColor(0x4e, 0x79, 0xa7), QColor(0xf2, 0x8e, 0x2b), QColor(0xe1, 0x57, 0x59),
                           QColor(0x76, 0xb7, 0xb2), QColor(0x59, 0xa1, 0x4f), QColor(0xed, 0xc9, 0x48),
                           QColor(0xb0, 0x7a, 0xa1), QColor(0xff, 0x9d, 0xa7), QColor(0x9c, 0x75, 0x5f)};

} // namespace

void ReportRenderer::renderPage(QPainter &painter, const PreparedReport &report, int pageIndex, double dpiX,
                                double dpiY)
{
    if (pageIndex < 0 || pageIndex >= report.pages.size())
        return;
    if (dpiX <= 0)
        dpiX = painter.device() ? painter.device()->logicalDpiX() : 96;
    if (dpiY <= 0)
        dpiY = painter.device() ? painter.device()->logicalDpiY() : 96;
    const double sx = dpiX / MillimetresPerInch;
    const double sy = dpiY / MillimetresPerInch;
    const PreparedPage &page = report.pages[pageIndex];
    const ReportObject *lastFontObject = nullptr;
    for (const PreparedItem &item : page.items) {
        const ReportObject &o = *item.object;
        const QRectF r = Scaled(item.rect, sx, sy);
        switch (item.type) {
        case ObjectType::Text: {
            if (o.fill.isValid())
                painter.fillRect(r, o.fill);
            if (!item.text.isEmpty()) {
                // Consecutive items of one object share their font: set it only when it changes.
                if (lastFontObject != &o) {
                    painter.setFont(ReportQFont(o.font));
                    painter.setPen(o.color.isValid() ? o.color : QColor(Qt::black));
                    lastFontObject = &o;
                }
                painter.drawText(r, ReportTextFlags(o) | Qt::TextDontClip, item.text);
            }
            if (!o.frame.isEmpty()) {
                painter.save();
                painter.setPen(PenFor(o, sx));
                if (o.frame.contains(u'l'))
                    painter.drawLine(r.topLeft(), r.bottomLeft());
                if (o.frame.contains(u't'))
                    painter.drawLine(r.topLeft(), r.topRight());
                if (o.frame.contains(u'r'))
                    painter.drawLine(r.topRight(), r.bottomRight());
                if (o.frame.contains(u'b'))
                    painter.drawLine(r.bottomLeft(), r.bottomRight());
                painter.restore();
                lastFontObject = nullptr;
            }
            break;
        }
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
            const QImage image = report.images.value(&o);
            if (image.isNull())
                break;
            QRectF target = r;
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
            if (item.chart >= 0 && item.chart < report.charts.size()) {
                painter.save();
                drawChart(painter, r, report.charts[item.chart], o, sx);
                painter.restore();
                lastFontObject = nullptr;
            }
            break;
        case ObjectType::Barcode:
            drawBarcode(painter, r, item.text, o);
            lastFontObject = nullptr;
            break;
        case ObjectType::Unknown:
            break;
        }
    }
}

void ReportRenderer::drawBarcode(QPainter &painter, const QRectF &rect, const QString &data, const ReportObject &o)
{
    const QList<int> widths = ReportBarcode::code128(data);
    QRectF bars = rect;
    if (o.showText) {
        QFont font = ReportQFont(o.font);
        painter.setFont(font);
        painter.setPen(o.color.isValid() ? o.color : QColor(Qt::black));
        const double textHeight = painter.fontMetrics().height();
        const QRectF textRect(rect.left(), rect.bottom() - textHeight, rect.width(), textHeight);
        painter.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, data);
        bars.setBottom(textRect.top());
    }
    if (widths.isEmpty() || bars.height() <= 0)
        return;
    int modules = 0;
    for (int w : widths)
        modules += w;
    // Ten modules of quiet zone on each side.
    const double module = rect.width() / (modules + 20);
    double x = rect.left() + 10 * module;
    for (int i = 0; i < widths.size(); ++i) {
        if (i % 2 == 0)
            painter.fillRect(QRectF(x, bars.top(), widths[i] * module, bars.height()),
                             o.color.isValid() ? o.color : QColor(Qt::black));
        x += widths[i] * module;
    }
}

QImage ReportRenderer::pageImage(const PreparedReport &report, int pageIndex, double dpi, QImage::Format format)
{
    if (pageIndex < 0 || pageIndex >= report.pages.size())
        return QImage();
    const QSizeF mm = report.pages[pageIndex].size;
    QImage image(qMax(1, qRound(mm.width() * dpi / MillimetresPerInch)),
                 qMax(1, qRound(mm.height() * dpi / MillimetresPerInch)), format);
    const int dpm = qRound(dpi / MillimetresPerInch * 1000);
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderPage(painter, report, pageIndex, dpi, dpi);
    painter.end();
    return image;
}

void ReportRenderer::drawChart(QPainter &painter, const QRectF &rect, const ChartData &data, const ReportObject &o,
                               double pxPerMm)
{
    painter.setPen(QPen(Qt::black, 0.2 * pxPerMm));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(rect);
    QFont font = ReportQFont(o.font);
    font.setPointSizeF(qMin(o.font.size, 8.0));
    painter.setFont(font);
    QRectF area = rect.adjusted(3 * pxPerMm, 3 * pxPerMm, -3 * pxPerMm, -3 * pxPerMm);
    if (!o.title.isEmpty()) {
        const double h = 5 * pxPerMm;
        painter.drawText(QRectF(area.left(), area.top(), area.width(), h), Qt::AlignCenter, o.title);
        area.setTop(area.top() + h);
    }
    const int n = int(data.values.size());
    if (n == 0 || area.width() <= 0 || area.height() <= 0)
        return;
    if (o.chartType == ChartType::Pie) {
        double total = 0;
        for (double v : data.values)
            total += qMax(0.0, v);
        if (total <= 0)
            return;
        const double legendWidth = area.width() * 0.4;
        const double d = qMin(area.width() - legendWidth, area.height());
        const QRectF pie(area.left(), area.top() + (area.height() - d) / 2, d, d);
        double start = 90 * 16;
        const double lineH = qMin(area.height() / n, 5 * pxPerMm);
        for (int i = 0; i < n; ++i) {
            const double span = -360.0 * 16 * qMax(0.0, data.values[i]) / total;
            const QColor c = kPalette[i % std::size(kPalette)];
            painter.setBrush(c);
            painter.setPen(QPen(Qt::white, 0.2 * pxPerMm));
            painter.drawPie(pie, qRound(start), qRound(span));
            start += span;
            const QRectF key(pie.right() + 2 * pxPerMm, area.top() + i * lineH, lineH * 0.7, lineH * 0.7);
            painter.fillRect(key, c);
            painter.setPen(Qt::black);
            painter.drawText(QRectF(key.right() + pxPerMm, key.top() - lineH * 0.15, legendWidth, lineH),
                             Qt::AlignLeft | Qt::AlignVCenter, data.labels.value(i));
        }
        return;
    }
    double hi = 0, lo = 0;
    for (double v : data.values) {
        hi = qMax(hi, v);
        lo = qMin(lo, v);
    }
    if (hi == lo)
        hi = lo + 1;
    const double labelH = 5 * pxPerMm;
    const QRectF plot(area.left() + 10 * pxPerMm, area.top(), area.width() - 10 * pxPerMm, area.height() - labelH);
    auto yOf = [&](double v) { return plot.bottom() - (v - lo) / (hi - lo) * plot.height(); };
    painter.setPen(QPen(Qt::black, 0.2 * pxPerMm));
    painter.drawLine(plot.bottomLeft(), plot.topLeft());
    painter.drawLine(QPointF(plot.left(), yOf(0)), QPointF(plot.right(), yOf(0)));
    painter.drawText(QRectF(area.left(), plot.top(), 9 * pxPerMm, labelH), Qt::AlignRight | Qt::AlignTop,
                     QString::number(hi, 'g', 6));
    const double slot = plot.width() / n;
    QPainterPath path;
    for (int i = 0; i < n; ++i) {
        const double v = data.values[i];
        const double x = plot.left() + slot * i;
        if (o.chartType == ChartType::Bar) {
            const QRectF bar(x + slot * 0.15, qMin(yOf(v), yOf(0)), slot * 0.7, qAbs(yOf(v) - yOf(0)));
            painter.fillRect(bar, kPalette[i % std::size(kPalette)]);
        } else {
            const QPointF point(x + slot / 2, yOf(v));
            if (i == 0)
                path.moveTo(point);
            else
                path.lineTo(point);
        }
        painter.setPen(Qt::black);
        painter.drawText(QRectF(x, plot.bottom(), slot, labelH), Qt::AlignHCenter | Qt::AlignTop,
                         data.labels.value(i));
    }
    if (o.chartType == ChartType::Line) {
        painter.setPen(QPen(kPalette[0], 0.6 * pxPerMm));
        painter.drawPath(path);
        painter.setBrush(kPalette[0]);
        for (int i = 0; i < n; ++i)
            painter.drawEllipse(QPointF(plot.left() + slot * i + slot / 2, yOf(data.values[i])), pxPerMm, pxPerMm);
    }
}
