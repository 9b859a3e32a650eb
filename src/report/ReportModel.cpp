#include "ReportModel.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<BandType, const char16_t *>, 11> kBandNames{{
    {BandType::ReportTitle, u"reportTitle"},
    {BandType::PageHeader, u"pageHeader"},
    {BandType::GroupHeader, u"groupHeader"},
    {BandType::MasterData, u"masterData"},
    {BandType::DetailHeader, u"detailHeader"},
    {BandType::DetailData, u"detailData"},
    {BandType::DetailFooter, u"detailFooter"},
    {BandType::GroupFooter, u"groupFooter"},
    {BandType::Summary, u"summary"},
    {BandType::PageFooter, u"pageFooter"},
    {BandType::Dialog, u"dialog"},
}};

constexpr std::array<std::pair<ObjectType, const char16_t *>, 18> kObjectNames{{
    {ObjectType::Text, u"text"},
    {ObjectType::Line, u"line"},
    {ObjectType::Rect, u"rect"},
    {ObjectType::Picture, u"picture"},
    {ObjectType::Chart, u"chart"},
    {ObjectType::Barcode, u"barcode"},
    {ObjectType::RoundRect, u"roundRect"},
    {ObjectType::Shape, u"shape"},
    {ObjectType::AngledLabel, u"angledLabel"},
    {ObjectType::Grid, u"grid"},
    {ObjectType::RichText, u"richText"},
    {ObjectType::CrossTab, u"crossTab"},
    {ObjectType::DBChart, u"dbChart"},
    {ObjectType::DialogLabel, u"label"},
    {ObjectType::DialogEdit, u"edit"},
    {ObjectType::DialogCheckBox, u"checkBox"},
    {ObjectType::DialogComboBox, u"comboBox"},
    {ObjectType::DialogButton, u"button"},
}};

struct PaperSize {
    const char16_t *name;
    double width;
    double height;
};
constexpr std::array<PaperSize, 8> kPapers{{
    {u"A3", 297, 420},
    {u"A4", 210, 297},
    {u"A5", 148, 210},
    {u"A6", 105, 148},
    {u"B5", 176, 250},
    {u"Letter", 215.9, 279.4},
    {u"Legal", 215.9, 355.6},
    {u"241x140", 241, 140}, // continuous form paper of invoice printers
}};

bool SameJson(const JsonValue &a, const JsonValue &b)
{
    return a.toJson() == b.toJson();
}

} // namespace

QString BandTypeName(BandType type)
{
    for (const auto &[t, n] : kBandNames)
        if (t == type)
            return QString::fromUtf16(n);
    return QStringLiteral("unknown");
}

BandType BandTypeFromName(QStringView name)
{
    for (const auto &[t, n] : kBandNames)
        if (name.compare(QStringView(n), Qt::CaseInsensitive) == 0)
            return t;
    return BandType::Unknown;
}

QString ObjectTypeName(ObjectType type)
{
    for (const auto &[t, n] : kObjectNames)
        if (t == type)
            return QString::fromUtf16(n);
    return QStringLiteral("unknown");
}

ObjectType ObjectTypeFromName(QStringView name)
{
    for (const auto &[t, n] : kObjectNames)
        if (name.compare(QStringView(n), Qt::CaseInsensitive) == 0)
            return t;
    return ObjectType::Unknown;
}

QString ChartTypeName(ChartType type)
{
    switch (type) {
    case ChartType::Line:
        return QStringLiteral("line");
    case ChartType::Pie:
        return QStringLiteral("pie");
    case ChartType::Bar:
        break;
    }
    return QStringLiteral("bar");
}

ChartType ChartTypeFromName(QStringView name)
{
    if (name.compare(u"line", Qt::CaseInsensitive) == 0)
        return ChartType::Line;
    if (name.compare(u"pie", Qt::CaseInsensitive) == 0)
        return ChartType::Pie;
    return ChartType::Bar;
}

bool IsDialogControl(ObjectType type)
{
    return type >= ObjectType::DialogLabel && type <= ObjectType::DialogButton;
}

bool ReportFont::operator==(const ReportFont &o) const
{
    return family == o.family && size == o.size && bold == o.bold && italic == o.italic && underline == o.underline
        && SameJson(extra, o.extra);
}

bool ReportObject::operator==(const ReportObject &o) const
{
    return type == o.type && typeName == o.typeName && name == o.name && rect == o.rect && text == o.text
        && font == o.font && color == o.color && fill == o.fill && hAlign == o.hAlign && vAlign == o.vAlign
        && frame == o.frame && lineWidth == o.lineWidth && wordWrap == o.wordWrap && stretch == o.stretch
        && format == o.format && symbology == o.symbology && showText == o.showText && imageData == o.imageData && keepAspect == o.keepAspect
        && chartType == o.chartType && dataSet == o.dataSet && labelField == o.labelField
        && valueField == o.valueField && title == o.title && padding == o.padding && checkDigit == o.checkDigit
        && radius == o.radius && shape == o.shape && angle == o.angle && cells == o.cells
        && columnWidths == o.columnWidths && rowField == o.rowField && columnField == o.columnField
        && labels == o.labels && values == o.values && items == o.items && checked == o.checked
        && result == o.result && SameJson(extra, o.extra);
}

bool ReportBand::operator==(const ReportBand &o) const
{
    return type == o.type && typeName == o.typeName && name == o.name && height == o.height
        && dataSet == o.dataSet && condition == o.condition && masterField == o.masterField
        && detailField == o.detailField && startNewPage == o.startNewPage
        && printOnFirstPage == o.printOnFirstPage && columns == o.columns && columnGap == o.columnGap
        && objects == o.objects && SameJson(extra, o.extra);
}

bool ReportPage::setPaper(const QString &paperName)
{
    for (const PaperSize &p : kPapers) {
        if (paperName.compare(QStringView(p.name), Qt::CaseInsensitive) == 0) {
            paper = QString::fromUtf16(p.name);
            width = p.width;
            height = p.height;
            return true;
        }
    }
    return false;
}

bool ReportPage::operator==(const ReportPage &o) const
{
    return dialog == o.dialog && caption == o.caption && paper == o.paper && width == o.width && height == o.height && landscape == o.landscape
        && marginLeft == o.marginLeft && marginTop == o.marginTop && marginRight == o.marginRight
        && marginBottom == o.marginBottom && SameJson(marginsExtra, o.marginsExtra) && bands == o.bands && SameJson(extra, o.extra);
}

bool ReportTemplate::operator==(const ReportTemplate &o) const
{
    return version == o.version && title == o.title && printerName == o.printerName && pages == o.pages
        && SameJson(extra, o.extra);
}

ReportObject *ReportTemplate::findObject(QStringView name)
{
    return const_cast<ReportObject *>(std::as_const(*this).findObject(name));
}

const ReportObject *ReportTemplate::findObject(QStringView name) const
{
    for (const ReportPage &page : pages)
        for (const ReportBand &band : page.bands)
            for (const ReportObject &object : band.objects)
                if (!object.name.isEmpty() && object.name.compare(name, Qt::CaseInsensitive) == 0)
                    return &object;
    return nullptr;
}

QStringList ReportTemplate::objectNames() const
{
    QStringList names;
    for (const ReportPage &page : pages)
        for (const ReportBand &band : page.bands)
            for (const ReportObject &object : band.objects)
                names << object.name;
    return names;
}

ReportTemplate BlankReportTemplate()
{
    ReportTemplate report;
    report.printerName = QStringLiteral("默认打印机");
    report.pages.append(ReportPage{});
    return report;
}
