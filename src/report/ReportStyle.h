#pragma once
// How a text object's style maps to Qt: one place, so that measuring and drawing agree.

#include "ReportModel.h"

#include <QFont>
#include <QTextLayout>

class QPainter;
class QPaintDevice;

QFont ReportQFont(const ReportFont &font);
int ReportTextFlags(const ReportObject &object); // Qt::AlignmentFlag | Qt::TextFlag
inline constexpr double MillimetresPerInch = 25.4;

// Texts are laid out at this resolution whatever they are drawn on (screen, PDF, paper), so that they
// break their lines alike everywhere and the layout pass knows exactly how much room they take.
inline constexpr double ReportLayoutDpi = 600;
QPaintDevice *ReportLayoutDevice();

// A plain text broken into lines as the engine prints it: in `font`, wrapped at `width` mm when `flags`
// hold Qt::TextWordWrap (else only at line breaks), aligned as `flags` say. Lines past `maxHeight` mm
// are not laid out (a text drawn in a box of that height shows no more).
class ReportTextLayout
{
public:
    ReportTextLayout(const QString &text, const QFont &font, int flags, double width, double maxHeight = -1);
    ReportTextLayout(const ReportTextLayout &) = delete;
    ReportTextLayout &operator=(const ReportTextLayout &) = delete;

    double height() const { return m_height; } // mm, from the top of the first line to the bottom of the last
    double width() const { return m_width; }   // mm, the widest line
    int lineCount() const { return m_layout.lineCount(); }
    int lineStart(int line) const;     // the line's first character in the text
    double lineBottom(int line) const; // mm from the top of the first line
    // Draws the lines aligned in `box` (device units), `pxPerMmX`/`pxPerMmY` device units a millimetre.
    void draw(QPainter &painter, const QRectF &box, double pxPerMmX, double pxPerMmY) const;

private:
    QTextLayout m_layout;
    int m_flags;
    double m_height = 0, m_width = 0;
};
