/*
 * A designer widget that paints one ReportPage's bands stacked vertically, each below a caption
 * strip, at a zoom relative to 96 dpi. It lets the user select objects, move and resize them, and
 * drag band heights. bandRect and objectRect derive all on-screen geometry from the model, so
 * painting, sizeHint and hit tests agree. A mouse press records the drag mode and starting
 * geometry; moves edit the page's model in place with half-millimetre snapping; the release
 * signals changed() only if a drag moved. Selection is kept as band and object indices, with -1
 * meaning none.
 */
#include "ReportDesignCanvas.h"

#include <ReportRenderer.h>
#include <ReportStyle.h>

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace {
// sizeHint adds this twice, so the same gap also appears right of the paper.
constexpr double kLeft = 10; // pixels left of the paper
}

ReportDesignCanvas::ReportDesignCanvas(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"designCanvas"_s);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
}

// Clears the selection and any remembered empty-area click, since those indices refer to the old
// page.
void ReportDesignCanvas::setPage(ReportPage *page)
{
    m_page = page;
    m_band = m_object = -1;
    m_clickBand = -1;
    relayout();
}

void ReportDesignCanvas::setZoom(double zoom)
{
    // Zoom is limited to 0.25–4.
    m_zoom = qBound(0.25, zoom, 4.0);
    relayout();
}

void ReportDesignCanvas::select(int band, int object)
{
    if (!m_page || band < 0 || band >= m_page->bands.size()) {
        band = object = -1;
    } else if (object >= m_page->bands[band].objects.size()) {
        object = -1;
    }
    m_band = band;
    m_object = object;
    update();
}

std::optional<QPointF> ReportDesignCanvas::clickedPoint(int band) const
{
    // A point is returned only when the last press hit empty space in this band and that band is
    // still selected with no object. It is in millimetres from the left margin.
    if (band < 0 || band != m_clickBand || band != m_band || m_object >= 0)
        return std::nullopt;
    return m_click;
}

double ReportDesignCanvas::pxPerMm() const
{
    // At zoom 1 this is 96 / 25.4 ≈ 3.78 pixels per millimetre.
    return 96 / MillimetresPerInch * m_zoom;
}

double ReportDesignCanvas::snap(double mm) const
{
    // Rounds to the nearest half millimetre. For example, 3.26 × 2 = 6.52 rounds to 7, giving 3.5.
    return qRound(mm * 2) / 2.0; // half millimetres
}

void ReportDesignCanvas::relayout()
{
    setFixedSize(sizeHint());
    update();
}

QSize ReportDesignCanvas::sizeHint() const
{
    if (!m_page)
        return QSize(400, 300);
    // Starts with a 10 px top gap and adds each band's caption plus its scaled height; another 10
    // px goes below.
    double h = 10;
    for (const ReportBand &b : m_page->bands)
        h += CaptionHeight + b.height * pxPerMm();
    return QSize(int(kLeft * 2 + m_page->paperWidth() * pxPerMm()), int(h + 10));
}

QRectF ReportDesignCanvas::bandRect(int band) const
{
    if (!m_page || band < 0 || band >= m_page->bands.size())
        return {};
    // Bands are stacked in order after the 10 px top gap, so a band's position depends on every
    // band above it. The returned rect begins below its own caption.
    double y = 10;
    for (int i = 0; i < band; ++i)
        y += CaptionHeight + m_page->bands[i].height * pxPerMm();
    return QRectF(kLeft, y + CaptionHeight, m_page->paperWidth() * pxPerMm(),
                  m_page->bands[band].height * pxPerMm());
}

QRectF ReportDesignCanvas::objectRect(int band, int object) const
{
    const QRectF b = bandRect(band);
    if (b.isNull() || object < 0 || object >= m_page->bands[band].objects.size())
        return {};
    const QRectF mm = m_page->bands[band].objects[object].rect;
    const double s = pxPerMm();
    // Object x is measured from the left margin, so the margin is added back. Sizes have a 2 px
    // minimum so zero-size objects stay visible and clickable.
    return QRectF(b.left() + (m_page->marginLeft + mm.x()) * s, b.top() + mm.y() * s,
                  qMax(mm.width() * s, 2.0), qMax(mm.height() * s, 2.0));
}

void ReportDesignCanvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0xd0, 0xd0, 0xd0));
    if (!m_page)
        return;
    const double s = pxPerMm();
    for (int b = 0; b < m_page->bands.size(); ++b) {
        const ReportBand &band = m_page->bands[b];
        const QRectF area = bandRect(b);
        const QRectF caption(area.left(), area.top() - CaptionHeight, area.width(), CaptionHeight);
        // The caption is highlighted when the band itself, rather than one of its objects, is
        // selected.
        painter.fillRect(caption,
                         b == m_band && m_object < 0 ? QColor(0x9c, 0xc3, 0xe6) : QColor(0xe8, 0xe8, 0xe8));
        painter.setPen(Qt::black);
        QString title = BandTypeCaption(band.type) + u"  "_s + band.name;
        if (!band.dataSet.isEmpty())
            title += u"  ["_s + band.dataSet + u']';
        if (!band.condition.isEmpty())
            title += u"  "_s + band.condition;
        painter.setFont(QFont(u"WenQuanYi Micro Hei"_s, 8));
        painter.drawText(caption.adjusted(4, 0, -4, 0), Qt::AlignVCenter | Qt::AlignLeft, title);
        painter.fillRect(area, Qt::white);
        // Margins as dotted lines.
        painter.setPen(QPen(QColor(0xb0, 0xb0, 0xb0), 1, Qt::DotLine));
        painter.drawLine(QPointF(area.left() + m_page->marginLeft * s, area.top()),
                         QPointF(area.left() + m_page->marginLeft * s, area.bottom()));
        painter.drawLine(QPointF(area.right() - m_page->marginRight * s, area.top()),
                         QPointF(area.right() - m_page->marginRight * s, area.bottom()));
        painter.setPen(QColor(0x90, 0x90, 0x90));
        painter.drawLine(area.bottomLeft(), area.bottomRight());
        painter.save();
        // Objects are clipped to their band, so objects sticking out of the band are cut off.
        painter.setClipRect(area);
        for (int o = 0; o < band.objects.size(); ++o) {
            const ReportObject &object = band.objects[o];
            const QRectF r = objectRect(b, o);
            switch (object.type) {
            case ObjectType::Text: {
                if (object.fill.isValid())
                    painter.fillRect(r, object.fill);
                QFont f = ReportQFont(object.font);
                // The point size is multiplied by the zoom because the widget paints at screen
                // resolution, not scaled by pxPerMm.
                f.setPointSizeF(object.font.size * m_zoom);
                painter.setFont(f);
                painter.setPen(object.color);
                const double pad = qMax(0.0, object.padding) * s;
                painter.drawText(r.adjusted(pad, pad, -pad, -pad), ReportTextFlags(object), object.text);
                painter.setPen(
                    QPen(QColor(0x60, 0x60, 0xff), 1, object.frame.isEmpty() ? Qt::DotLine : Qt::SolidLine));
                painter.drawRect(r);
                break;
            }
            case ObjectType::Line:
                painter.setPen(QPen(object.color, qMax(1.0, object.lineWidth * s)));
                // Uses the model's unclamped size instead of r, whose 2 px minimum would tilt a
                // horizontal or vertical line.
                painter.drawLine(r.topLeft(), QPointF(r.left() + object.rect.width() * s,
                                                      r.top() + object.rect.height() * s));
                break;
            case ObjectType::Rect:
                painter.setPen(QPen(object.color, qMax(1.0, object.lineWidth * s)));
                painter.setBrush(object.fill.isValid() ? QBrush(object.fill) : QBrush());
                painter.drawRect(r);
                painter.setBrush(Qt::NoBrush);
                break;
            case ObjectType::Picture: {
                const QImage image = QImage::fromData(object.imageData);
                if (!image.isNull())
                    painter.drawImage(r, image);
                painter.setPen(QPen(QColor(0x60, 0x60, 0xff), 1, Qt::DotLine));
                painter.drawRect(r);
                break;
            }
            case ObjectType::Chart:
                painter.fillRect(r, QColor(0xf4, 0xf8, 0xff));
                painter.setPen(QColor(0x40, 0x60, 0xa0));
                painter.drawRect(r);
                painter.drawText(r, Qt::AlignCenter,
                                 (object.chartType == ChartType::Pie    ? u"饼图\n"_s
                                  : object.chartType == ChartType::Line ? u"折线图\n"_s
                                                                        : u"柱形图\n"_s) +
                                     (object.valueField.isEmpty()
                                          ? u"固定数值"_s
                                          : object.dataSet + u'.' + object.valueField));
                break;
            case ObjectType::Barcode:
                painter.save();
                // A '[' in the text is taken to mean the data comes from an expression, so a
                // placeholder is drawn. Literal data is encoded and drawn as the real barcode.
                if (object.text.contains(u'[')) {
                    // Data from expressions is known only when printing: show what the code will hold.
                    painter.fillRect(r, QColor(0xf4, 0xf4, 0xf4));
                    painter.setPen(Qt::black);
                    painter.setFont(QFont(u"WenQuanYi Micro Hei"_s, 8));
                    painter.drawText(r, Qt::AlignCenter | Qt::TextWordWrap,
                                     u"条码 "_s + object.symbology + u'\n' + object.text);
                } else {
                    ReportRenderer::drawBarcode(painter, r, object.text, object);
                }
                painter.restore();
                painter.setPen(QPen(QColor(0x60, 0x60, 0xff), 1, Qt::DotLine));
                painter.drawRect(r);
                break;
            case ObjectType::RoundRect:
            case ObjectType::Shape:
                ReportRenderer::drawShape(painter, r, object, s);
                break;
            case ObjectType::AngledLabel: {
                // A copy carries the zoomed font size, because drawAngledText takes the size in
                // points and the model must stay unchanged.
                ReportObject zoomed = object;
                zoomed.font.size = object.font.size * m_zoom;
                ReportRenderer::drawAngledText(painter, r, object.text, zoomed, s);
                painter.setPen(QPen(QColor(0x60, 0x60, 0xff), 1, Qt::DotLine));
                painter.drawRect(r);
                break;
            }
            case ObjectType::RichText:
                ReportRenderer::drawRichText(painter, r, object.text, s);
                painter.setPen(QPen(QColor(0x60, 0x60, 0xff), 1, Qt::DotLine));
                painter.drawRect(r);
                break;
            case ObjectType::Grid: {
                const int rows = int(object.cells.size());
                int columns = 0;
                for (const QStringList &row : object.cells)
                    columns = qMax(columns, int(row.size()));
                if (rows == 0 || columns == 0)
                    break;
                // The model's column widths are used when their count matches. Otherwise the width
                // is split equally, so a 90 mm grid with three columns gets 30 mm each.
                QList<double> widths = object.columnWidths;
                if (widths.size() != columns)
                    widths = QList<double>(columns, object.rect.width() / columns);
                QFont f = ReportQFont(object.font);
                f.setPointSizeF(object.font.size * m_zoom);
                painter.setFont(f);
                painter.setPen(QPen(object.color, qMax(1.0, object.lineWidth * s)));
                // Rows share the height equally.
                const double rowHeight = r.height() / rows;
                for (int row = 0; row < rows; ++row) {
                    double x = r.left();
                    for (int c = 0; c < columns; ++c) {
                        const QRectF cell(x, r.top() + row * rowHeight, widths[c] * s, rowHeight);
                        painter.drawRect(cell);
                        painter.drawText(cell, ReportTextFlags(object), object.cells[row].value(c));
                        x += widths[c] * s;
                    }
                }
                break;
            }
            case ObjectType::CrossTab:
                painter.fillRect(r, QColor(0xf8, 0xf4, 0xe8));
                painter.setPen(QColor(0x80, 0x60, 0x20));
                painter.drawRect(r);
                painter.setFont(QFont(u"WenQuanYi Micro Hei"_s, 8));
                painter.drawText(r, Qt::AlignCenter,
                                 u"交叉表 "_s + object.dataSet + u": "_s + object.rowField + u" × "_s +
                                     object.columnField + u" Σ "_s + object.valueField);
                break;
            case ObjectType::DBChart:
                painter.fillRect(r, QColor(0xf4, 0xf8, 0xff));
                painter.setPen(QColor(0x40, 0x60, 0xa0));
                painter.drawRect(r);
                painter.drawText(r, Qt::AlignCenter,
                                 u"数据图表 "_s + object.dataSet + u'.' + object.valueField);
                break;
            case ObjectType::DialogLabel:
            case ObjectType::DialogEdit:
            case ObjectType::DialogCheckBox:
            case ObjectType::DialogComboBox:
            case ObjectType::DialogButton: {
                QFont f = ReportQFont(object.font);
                f.setPointSizeF(object.font.size * m_zoom);
                painter.setFont(f);
                QRectF textRect = r.adjusted(3, 0, -3, 0);
                if (object.type == ObjectType::DialogEdit || object.type == ObjectType::DialogComboBox) {
                    painter.fillRect(r, Qt::white);
                    painter.setPen(QColor(0x70, 0x70, 0x70));
                    painter.drawRect(r);
                    if (object.type == ObjectType::DialogComboBox)
                        painter.drawText(r.adjusted(0, 0, -3, 0), Qt::AlignRight | Qt::AlignVCenter, u"▼"_s);
                } else if (object.type == ObjectType::DialogButton) {
                    painter.fillRect(r, QColor(0xe4, 0xe4, 0xe4));
                    painter.setPen(QColor(0x70, 0x70, 0x70));
                    painter.drawRect(r);
                } else if (object.type == ObjectType::DialogCheckBox) {
                    // The check box is at most 12 px square, and 2 px shorter than the object when
                    // the object is smaller.
                    const double box = qMin(r.height() - 2, 12.0);
                    painter.setPen(QColor(0x70, 0x70, 0x70));
                    painter.drawRect(QRectF(r.left() + 1, r.center().y() - box / 2, box, box));
                    if (object.checked)
                        painter.drawText(QRectF(r.left() + 1, r.center().y() - box / 2, box, box),
                                         Qt::AlignCenter, u"✓"_s);
                    // The label starts 5 px right of the check box.
                    textRect.setLeft(r.left() + box + 5);
                }
                painter.setPen(Qt::black);
                painter.drawText(
                    textRect,
                    (object.type == ObjectType::DialogButton ? Qt::AlignHCenter : Qt::AlignLeft) |
                        Qt::AlignVCenter,
                    object.text);
                break;
            }
            case ObjectType::Unknown:
                painter.setPen(QPen(Qt::gray, 1, Qt::DashLine));
                painter.drawRect(r);
                painter.drawText(r, Qt::AlignCenter, object.typeName);
                break;
            }
            if (b == m_band && o == m_object) {
                painter.setPen(QPen(QColor(0xff, 0x60, 0x00), 1, Qt::DashLine));
                painter.drawRect(r.adjusted(-1, -1, 1, 1));
                // The 6 × 6 handle is centred on the bottom-right corner, matching the 6 px radius
                // that mousePressEvent treats as a resize grab.
                painter.fillRect(QRectF(r.bottomRight() - QPointF(3, 3), QSizeF(6, 6)),
                                 QColor(0xff, 0x60, 0x00));
            }
        }
        painter.restore();
    }
}

// Only left presses act. Bands are tested top to bottom, and within a band the lower edge wins
// over objects, then objects win over empty space.
void ReportDesignCanvas::mousePressEvent(QMouseEvent *event)
{
    if (!m_page || event->button() != Qt::LeftButton)
        return;
    const QPointF p = event->position();
    m_drag = Drag::None;
    m_dragChanged = false;
    m_pressPos = p;
    m_clickBand = -1;
    for (int b = 0; b < m_page->bands.size(); ++b) {
        // A press within 3 px of a band's bottom edge starts a height drag for that band.
        const QRectF area = bandRect(b);
        // The band's lower edge: drag to change its height.
        if (qAbs(p.y() - area.bottom()) <= 3 && p.x() >= area.left() && p.x() <= area.right()) {
            select(b, -1);
            m_drag = Drag::BandHeight;
            m_startHeight = m_page->bands[b].height;
            emit selectionChanged(b, -1);
            return;
        }
        // The caption strip counts as part of its band, so clicking it selects the band.
        const QRectF withCaption = area.adjusted(0, -CaptionHeight, 0, 0);
        if (!withCaption.contains(p))
            continue;
        // Topmost object first (drawn last).
        for (int o = int(m_page->bands[b].objects.size()) - 1; o >= 0; --o) {
            // Objects are hit with 3 px of slack around them.
            const QRectF r = objectRect(b, o).adjusted(-3, -3, 3, 3);
            if (!r.contains(p))
                continue;
            select(b, o);
            m_startRect = m_page->bands[b].objects[o].rect;
            const QPointF corner = objectRect(b, o).bottomRight();
            // Within 6 px of the bottom-right corner starts a resize; anywhere else inside starts
            // a move.
            m_drag = (QLineF(corner, p).length() <= 6) ? Drag::Resize : Drag::Move;
            emit selectionChanged(b, o);
            return;
        }
        select(b, -1);
        emit selectionChanged(b, -1);
        // Remembers where empty space was clicked, for clickedPoint to report.
        m_clickBand = b;
        // Converted to millimetres from the left margin and snapped; only y is clamped at zero.
        // With area.left 10, 3.78 px/mm and a 10 mm margin, x = 100 gives 23.81 − 10 = 13.81,
        // snapped to 14.
        m_click = QPointF(snap((p.x() - area.left()) / pxPerMm() - m_page->marginLeft),
                          qMax(0.0, snap((p.y() - area.top()) / pxPerMm())));
        return;
    }
    // A press outside every band and caption clears the selection.
    select(-1, -1);
    emit selectionChanged(-1, -1);
}

void ReportDesignCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (m_drag == Drag::None || !m_page || m_band < 0)
        return;
    // The offset is measured from the press position and applied to the start geometry, not added
    // up move by move, so snapping never accumulates error.
    const QPointF delta = (event->position() - m_pressPos) / pxPerMm();
    ReportBand &band = m_page->bands[m_band];
    if (m_drag == Drag::BandHeight) {
        // Band height stays at least 1 mm. relayout resizes the canvas, because every band below
        // moves.
        band.height = qMax(1.0, snap(m_startHeight + delta.y()));
        relayout();
    } else if (m_object >= 0) {
        ReportObject &o = band.objects[m_object];
        if (m_drag == Drag::Move) {
            // Moving clamps only y at zero; x may go negative, into the margin.
            o.rect.moveTopLeft(
                QPointF(snap(m_startRect.x() + delta.x()), qMax(0.0, snap(m_startRect.y() + delta.y()))));
        } else {
            // A resize keeps sizes of at least 1 mm, except that lines may reach zero width or
            // height.
            o.rect.setWidth(
                qMax(o.type == ObjectType::Line ? 0.0 : 1.0, snap(m_startRect.width() + delta.x())));
            o.rect.setHeight(
                qMax(o.type == ObjectType::Line ? 0.0 : 1.0, snap(m_startRect.height() + delta.y())));
        }
        update();
    }
    m_dragChanged = true;
}

void ReportDesignCanvas::mouseReleaseEvent(QMouseEvent *)
{
    // A press that was never followed by a drag movement emits nothing, so a plain click does not
    // mark the report changed.
    if (m_drag != Drag::None && m_dragChanged)
        emit changed();
    m_drag = Drag::None;
    m_dragChanged = false;
}
