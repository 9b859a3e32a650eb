/*
 * Maps band, object and chart kinds to and from the names written in template files and the
 * captions the designer shows, turns paper names into sizes, and finds a template's objects by
 * name. The tables are searched from the start. A name is matched ignoring case, so "PAGEHEADER"
 * gives BandType::PageHeader, but a kind always maps back to the table's own spelling. A name that
 * is not in a table gives the Unknown kind, except for charts, where it gives Bar.
 */
#include "ReportModel.h"

#include <array>
#include <utility>

namespace {

// Unknown has no entry, so BandTypeName(Unknown) falls through to "unknown", which no entry
// matches, so BandTypeFromName("unknown") returns Unknown again.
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

// ObjectType::Unknown has no entry, so it and any kind left out of this table are both written as
// "unknown".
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

// A paper known by name, in millimetres as stored in ReportPage::width and height.
struct PaperSize
{
    const char16_t *name;
    double width;
    double height;
};
// PaperNames lists the papers in this order. The last entry is wider than it is tall, and it is
// stored that way: paperWidth swaps the two only when landscape is set.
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

// Unknown breaks out of the switch, so it shares the closing caption with any value the switch
// does not list.
QString BandTypeCaption(BandType type)
{
    switch (type) {
    case BandType::ReportTitle:
        return QStringLiteral("报表标题");
    case BandType::PageHeader:
        return QStringLiteral("页眉");
    case BandType::GroupHeader:
        return QStringLiteral("分组头");
    case BandType::MasterData:
        return QStringLiteral("主数据");
    case BandType::DetailHeader:
        return QStringLiteral("明细头");
    case BandType::DetailData:
        return QStringLiteral("明细数据");
    case BandType::DetailFooter:
        return QStringLiteral("明细尾");
    case BandType::GroupFooter:
        return QStringLiteral("分组尾");
    case BandType::Summary:
        return QStringLiteral("报表合计");
    case BandType::PageFooter:
        return QStringLiteral("页脚");
    case BandType::Dialog:
        return QStringLiteral("对话框");
    case BandType::Unknown:
        break;
    }
    return QStringLiteral("未知");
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

QString ObjectTypeCaption(ObjectType type)
{
    switch (type) {
    case ObjectType::Text:
        return QStringLiteral("文本");
    case ObjectType::Line:
        return QStringLiteral("线条");
    case ObjectType::Rect:
        return QStringLiteral("矩形");
    case ObjectType::Picture:
        return QStringLiteral("图片");
    case ObjectType::Chart:
        return QStringLiteral("图表");
    case ObjectType::Barcode:
        return QStringLiteral("条码");
    case ObjectType::RoundRect:
        return QStringLiteral("圆角矩形");
    case ObjectType::Shape:
        return QStringLiteral("形状");
    case ObjectType::AngledLabel:
        return QStringLiteral("旋转文本");
    case ObjectType::Grid:
        return QStringLiteral("表格");
    case ObjectType::RichText:
        return QStringLiteral("富文本");
    case ObjectType::CrossTab:
        return QStringLiteral("交叉表");
    case ObjectType::DBChart:
        return QStringLiteral("数据图表");
    case ObjectType::DialogLabel:
        return QStringLiteral("标签");
    case ObjectType::DialogEdit:
        return QStringLiteral("编辑框");
    case ObjectType::DialogCheckBox:
        return QStringLiteral("复选框");
    case ObjectType::DialogComboBox:
        return QStringLiteral("下拉框");
    case ObjectType::DialogButton:
        return QStringLiteral("按钮");
    case ObjectType::Unknown:
        break;
    }
    return QStringLiteral("未知");
}

// Bar is the fallback both ways, so "bar" and any unrecognised name, including an empty one, read
// back as ChartType::Bar.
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

// Relies on the enum's order: the dialog controls are declared together, from DialogLabel to
// DialogButton. A control declared outside that run is not counted.
bool IsDialogControl(ObjectType type)
{
    return type >= ObjectType::DialogLabel && type <= ObjectType::DialogButton;
}

// Matching ignores case but stores the table's spelling, so "a4" sets paper "A4", 210 by 297. An
// unknown name leaves the page unchanged and returns false.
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

QStringList PaperNames()
{
    QStringList names;
    for (const PaperSize &p : kPapers)
        names << QString::fromUtf16(p.name);
    return names;
}

// Shares the search with the const overload and drops const from its result. This is sound because
// this overload is only reached on a non-const template.
ReportObject *ReportTemplate::findObject(QStringView name)
{
    return const_cast<ReportObject *>(std::as_const(*this).findObject(name));
}

// Pages, bands and objects are searched in order, so when names repeat (ignoring case) the first
// one wins. Unnamed objects are skipped, so an empty `name` finds nothing.
const ReportObject *ReportTemplate::findObject(QStringView name) const
{
    for (const ReportPage &page : pages)
        for (const ReportBand &band : page.bands)
            for (const ReportObject &object : band.objects)
                if (!object.name.isEmpty() && object.name.compare(name, Qt::CaseInsensitive) == 0)
                    return &object;
    return nullptr;
}

// Unlike findObject, this includes empty names and repeated names, in the same page, band and
// object order.
QStringList ReportTemplate::objectNames() const
{
    QStringList names;
    for (const ReportPage &page : pages)
        for (const ReportBand &band : page.bands)
            for (const ReportObject &object : band.objects)
                names << object.name;
    return names;
}

// The page is default-constructed: A4 in portrait, 10 mm margins, no bands.
ReportTemplate BlankReportTemplate()
{
    ReportTemplate report;
    report.printerName = QStringLiteral("默认打印机");
    report.pages.append(ReportPage{});
    return report;
}
