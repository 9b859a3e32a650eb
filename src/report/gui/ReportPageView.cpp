/*
 * Draws one page of a prepared report as a cached image on a grey backdrop, with a 10-pixel
 * margin, a drop shadow and an optional highlight given in millimetres. Any change of report, page
 * or zoom goes through invalidate. Invalidate drops the image and fixes the widget to the page's
 * zoomed size plus 20 pixels, so a surrounding scroll area sees the whole page. The next paint
 * renders the image again. Setting only the mark just repaints.
 */
#include "ReportPageView.h"

#include <ReportRenderer.h>
#include <ReportStyle.h>

#include <QPainter>

ReportPageView::ReportPageView(QWidget *parent) : QWidget(parent)
{
    // Safe to declare opaque because paintEvent fills the whole rectangle first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ReportPageView::setReport(const PreparedReport *report)
{
    m_report = report;
    // Page 0 is used so that an index from the previous report never points past the new report's
    // pages.
    m_page = 0;
    m_mark = QRectF();
    invalidate();
}

void ReportPageView::setPage(int page)
{
    // With 5 pages, setPage(9) gives 4; with no report or no pages, every request gives 0.
    if (!m_report || m_report->pages.isEmpty())
        page = 0;
    else
        page = qBound(0, page, int(m_report->pages.size()) - 1);
    // The same page keeps both the cached image and the mark.
    if (page == m_page)
        return;
    m_page = page;
    m_mark = QRectF();
    invalidate();
}

void ReportPageView::setZoom(double zoom)
{
    m_zoom = qBound(0.1, zoom, 8.0);
    invalidate();
}

void ReportPageView::setMark(const QRectF &mm)
{
    m_mark = mm;
    update();
}

QSizeF ReportPageView::pageSizeMm() const
{
    // An A4 size stands in when nothing is shown, so sizeHint still gives a page-sized widget.
    if (!m_report || m_report->pages.isEmpty())
        return QSizeF(210, 297);
    return m_report->pages[m_page].size;
}

double ReportPageView::pixelsPerMm() const
{
    // At 96 dpi and zoom 1 this is about 3.78 pixels per millimetre: a 210 mm page is about 794
    // pixels wide and the size hint is 814.
    return logicalDpiX() / MillimetresPerInch * m_zoom;
}

QSize ReportPageView::sizeHint() const
{
    const QSizeF mm = pageSizeMm();
    return QSize(qRound(mm.width() * pixelsPerMm()) + 20, qRound(mm.height() * pixelsPerMm()) + 20);
}

void ReportPageView::invalidate()
{
    m_cache = QImage();
    setFixedSize(sizeHint());
    update();
}

void ReportPageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x80, 0x80, 0x80));
    if (!m_report || m_report->pages.isEmpty())
        return;
    if (m_cache.isNull())
        m_cache = ReportRenderer::pageImage(*m_report, m_page, logicalDpiX() * m_zoom);
    // Offset by 4 pixels, the darker rectangle shows right of and below the image drawn at 10,10.
    painter.fillRect(QRect(QPoint(14, 14), m_cache.size()), QColor(0x40, 0x40, 0x40)); // shadow
    painter.drawImage(QPoint(10, 10), m_cache);
    if (!m_mark.isEmpty()) {
        const double s = pixelsPerMm();
        painter.setPen(QPen(QColor(0xff, 0x80, 0x00), 2));
        painter.setBrush(QColor(0xff, 0xff, 0x00, 0x50));
        // The mark is scaled from millimetres with the same 10-pixel origin as the image.
        painter.drawRect(
            QRectF(10 + m_mark.x() * s, 10 + m_mark.y() * s, m_mark.width() * s, m_mark.height() * s));
    }
}
