/*
 * Turns a report object's font and alignment settings into a Qt font and Qt flags. It also lays
 * out plain text at a fixed resolution on one shared image device, so measuring and drawing break
 * lines identically. ReportTextLayout breaks its lines once, in the constructor, and records the
 * height and widest line in millimetres. draw then scales from layout pixels to the target device
 * and aligns each line inside the given box.
 */
#include "ReportStyle.h"

#include <QImage>
#include <QPainter>
#include <QTextLine>

using namespace Qt::StringLiterals;

QFont ReportQFont(const ReportFont &font)
{
    QFont f(font.family);
    // A non-positive size falls back to 10 pt.
    f.setPointSizeF(font.size > 0 ? font.size : 10);
    f.setBold(font.bold);
    f.setItalic(font.italic);
    f.setUnderline(font.underline);
    // Outlines without hinting scale linearly, so a text measured at one resolution fits at another.
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

int ReportTextFlags(const ReportObject &object)
{
    int flags = 0;
    // Any value other than "center" or "right", the empty string included, aligns left.
    // Vertically, anything other than "center" or "bottom" aligns top.
    if (object.hAlign == u"center"_s)
        flags |= Qt::AlignHCenter;
    else if (object.hAlign == u"right"_s)
        flags |= Qt::AlignRight;
    else
        flags |= Qt::AlignLeft;
    if (object.vAlign == u"center"_s)
        flags |= Qt::AlignVCenter;
    else if (object.vAlign == u"bottom"_s)
        flags |= Qt::AlignBottom;
    else
        flags |= Qt::AlignTop;
    if (object.wordWrap)
        flags |= Qt::TextWordWrap;
    return flags;
}

QPaintDevice *ReportLayoutDevice()
{
    // Built once, on the first call, and shared by every layout. Its dots per metre, 600 / 25.4 ×
    // 1000 ≈ 23622, give the layout resolution.
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        image.setDotsPerMeterX(qRound(ReportLayoutDpi / MillimetresPerInch * 1000));
        image.setDotsPerMeterY(qRound(ReportLayoutDpi / MillimetresPerInch * 1000));
        return image;
    }();
    return &device;
}

namespace {

constexpr double PxPerMm = ReportLayoutDpi / MillimetresPerInch;

// Line breaks end lines; carriage returns and tabs are blanks (as QPainter::drawText takes them).
QString LayoutText(QString text)
{
    // Replacing characters in place keeps the length unchanged, so character positions, such as
    // lineStart, still index the caller's text.
    for (QChar &c : text) {
        if (c == u'\n')
            c = QChar::LineSeparator;
        else if (c == u'\r' || c == u'\t')
            c = u' ';
    }
    return text;
}

} // namespace

ReportTextLayout::ReportTextLayout(const QString &text, const QFont &font, int flags, double width,
                                   double maxHeight)
    : m_layout(LayoutText(text), font, ReportLayoutDevice()), m_flags(flags)
{
    QTextOption option;
    // A word longer than the line breaks mid-word instead of running past the box.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_layout.setTextOption(option);
    m_layout.setCacheEnabled(true);
    const bool wrap = flags & Qt::TextWordWrap;
    // Without word wrap, an effectively unlimited width leaves only the explicit line breaks.
    const double lineWidth = wrap ? qMax(0.0, width) * PxPerMm : 1e9;
    // A negative maxHeight means no limit.
    const double limit = maxHeight < 0 ? -1 : maxHeight * PxPerMm;
    const double leading = QFontMetricsF(m_layout.font(), ReportLayoutDevice()).leading();
    double y = 0, widest = 0;
    m_layout.beginLayout();
    for (;;) {
        QTextLine line = m_layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(lineWidth);
        // Leading goes between lines, not above the first one.
        if (line.lineNumber() > 0)
            y += leading;
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = qMax(widest, line.naturalTextWidth());
        // The line that reaches or crosses the limit is kept. With 4 mm lines, no leading and a 10
        // mm limit, lines end at 4, 8 and 12, so the height is 12 mm.
        if (limit >= 0 && y >= limit)
            break;
    }
    m_layout.endLayout();
    m_height = y / PxPerMm;
    m_width = widest / PxPerMm;
}

int ReportTextLayout::lineStart(int line) const
{
    return m_layout.lineAt(line).textStart();
}

double ReportTextLayout::lineBottom(int line) const
{
    const QTextLine l = m_layout.lineAt(line);
    return (l.y() + l.height()) / PxPerMm;
}

void ReportTextLayout::draw(QPainter &painter, const QRectF &box, double pxPerMmX, double pxPerMmY) const
{
    // The box size is converted to layout pixels so the alignment offsets are computed at the
    // layout's own scale.
    const double boxWidth = box.width() / pxPerMmX * PxPerMm;
    const double boxHeight = box.height() / pxPerMmY * PxPerMm;
    double yoff = 0;
    // When the text is taller than the box, yoff turns negative for bottom or centred alignment,
    // and the text rises above the box's top.
    if (m_flags & Qt::AlignBottom)
        yoff = boxHeight - m_height * PxPerMm;
    else if (m_flags & Qt::AlignVCenter)
        yoff = (boxHeight - m_height * PxPerMm) / 2;
    painter.save();
    painter.translate(box.topLeft());
    // Translating before scaling keeps the box's position in device units while the line
    // coordinates stay in layout pixels.
    painter.scale(pxPerMmX / PxPerMm, pxPerMmY / PxPerMm);
    for (int i = 0; i < m_layout.lineCount(); ++i) {
        const QTextLine line = m_layout.lineAt(i);
        double xoff = 0;
        // Each line is aligned on its own natural width, so right- and centre-aligned lines line
        // up individually.
        if (m_flags & Qt::AlignRight)
            xoff = boxWidth - line.naturalTextWidth();
        else if (m_flags & Qt::AlignHCenter)
            xoff = (boxWidth - line.naturalTextWidth()) / 2;
        line.draw(&painter, QPointF(xoff, yoff));
    }
    painter.restore();
}
