#include "ReportStyle.h"

using namespace Qt::StringLiterals;

QFont ReportQFont(const ReportFont &font)
{
    QFont f(font.family);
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
