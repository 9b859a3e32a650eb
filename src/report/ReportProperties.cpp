/*
 * Builds the property tables for a report template, its pages, bands and objects, and converts
 * property values to and from the text the designer shows. Each table entry comes from the Prop
 * builder: a constructor fills key, caption, type and the get/set lambdas, then chained modifiers
 * add tests, choices, limits and display or edit hooks, and the conversion operator moves the
 * finished ReportProperty into the list. Each table is a function-local static, so it is built on
 * the first call and the returned reference stays valid afterwards. text and parse convert by type
 * alone and are used when a property has no display or edit hook of its own; parse reports a
 * rejected value through the optional why pointer.
 */
#include "ReportProperties.h"

#include "ReportBarcode.h"
#include "ReportEngine.h"

#include <initializer_list>

using namespace Qt::StringLiterals;

namespace {

using Type = ReportPropertyType;

// A property in a few words: Prop<T>(key, caption, type, getter, setter).applies(...).always() ...
template <class T> class Prop
{
public:
    // Takes any getter whose result QVariant::fromValue can wrap, and a setter that receives the
    // QVariant exactly as given.
    template <class Get, class Set>
    Prop(const char16_t *key, const char16_t *caption, Type type, Get get, Set set)
    {
        p.key = QString::fromUtf16(key);
        p.caption = QString::fromUtf16(caption);
        p.type = type;
        // The typed getter is captured by copy and wrapped, so a getter returning o.rect.x() as a
        // double yields a QVariant holding a double.
        p.get = [get](const T &x) { return QVariant::fromValue(get(x)); };
        p.set = set;
    }
    // A member of the element itself.
    template <class V>
    Prop(const char16_t *key, const char16_t *caption, Type type, V T::*member)
        : Prop(
              key, caption, type, [member](const T &x) { return x.*member; },
              [member](T &x, const QVariant &v) { x.*member = v.value<V>(); })
    {
    }
    // A group of properties, kept in an object of its own in the file.
    Prop(const char16_t *key, std::initializer_list<ReportProperty<T>> members,
         std::function<JsonValue &(T &)> extra)
    {
        // A group gets no caption, get or set; the designer reaches its members as "group.member"
        // through FindReportProperty, and SetReportPropertyText refuses a Group before it could
        // call the empty set.
        p.key = QString::fromUtf16(key);
        p.type = Type::Group;
        p.members = members;
        // extra returns the element's JsonValue that keeps the group's members this code does not
        // know.
        p.extra = std::move(extra);
    }

    // Every modifier is rvalue-qualified and returns the builder moved, so a chain such as
    // O(...).always() works only on a temporary and ends in the conversion operator.
    Prop &&applies(typename ReportProperty<T>::Test test) &&
    {
        p.applies = std::move(test);
        return std::move(*this);
    }
    Prop &&written(typename ReportProperty<T>::Test test) &&
    {
        p.written = std::move(test);
        return std::move(*this);
    }
    // always and written both assign p.written, so whichever is called last in a chain decides.
    Prop &&always() &&
    {
        p.written = [](const T &) { return true; };
        return std::move(*this);
    }
    Prop &&shown(typename ReportProperty<T>::Test test) &&
    {
        p.shown = std::move(test);
        return std::move(*this);
    }
    // choicesOnly is set only here; the page's type and orientation entries pass true.
    Prop &&choices(QList<ReportPropertyChoice> list, bool only = false) &&
    {
        p.choices = std::move(list);
        p.choicesOnly = only;
        return std::move(*this);
    }
    Prop &&readOnly() &&
    {
        p.readOnly = true;
        return std::move(*this);
    }
    // The minimum reaches parse for Number, Integer and NumberList entries; left at its default of
    // -1e6, ParseNumber's message names no bound.
    Prop &&minimum(double least) &&
    {
        p.minimum = least;
        return std::move(*this);
    }
    Prop &&separator(QChar c) &&
    {
        p.separator = c;
        return std::move(*this);
    }
    Prop &&display(std::function<QString(const T &)> f) &&
    {
        p.display = std::move(f);
        return std::move(*this);
    }
    Prop &&edit(std::function<bool(T &, const QString &, QString *)> f) &&
    {
        p.edit = std::move(f);
        return std::move(*this);
    }

    // Moves the built property out; the builder is a temporary, so nothing reads it afterwards.
    operator ReportProperty<T>() && { return std::move(p); }

private:
    ReportProperty<T> p;
};

using O = Prop<ReportObject>;
using B = Prop<ReportBand>;
using P = Prop<ReportPage>;
using R = Prop<ReportTemplate>;

// The object kinds a property belongs to.
ReportProperty<ReportObject>::Test Kinds(std::initializer_list<ObjectType> kinds)
{
    // The kinds are copied into a QList captured by value, because an initializer_list passed as
    // an argument has a backing array that ends with the full expression, while the test is called
    // later.
    return [list = QList<ObjectType>(kinds)](const ReportObject &o) { return list.contains(o.type); };
}

// Namespace-scope lists whose backing arrays live as long as the lists themselves; Kinds copies
// them in any case.
const std::initializer_list<ObjectType> kTextLike{ObjectType::Text, ObjectType::AngledLabel};
const std::initializer_list<ObjectType> kDialogControls{ObjectType::DialogLabel, ObjectType::DialogEdit,
                                                        ObjectType::DialogCheckBox,
                                                        ObjectType::DialogComboBox, ObjectType::DialogButton};

// The kinds that receive the "font" group; dialog controls are included through IsDialogControl.
bool HasFont(const ReportObject &o)
{
    const ObjectType t = o.type;
    return t == ObjectType::Text || t == ObjectType::AngledLabel || t == ObjectType::Barcode ||
           t == ObjectType::Grid || t == ObjectType::CrossTab || IsDialogControl(t);
}

bool HasAlignment(const ReportObject &o)
{
    const ObjectType t = o.type;
    return t == ObjectType::Text || t == ObjectType::AngledLabel || t == ObjectType::Grid ||
           t == ObjectType::CrossTab;
}

bool IsChart(const ReportObject &o)
{
    return o.type == ObjectType::Chart || o.type == ObjectType::DBChart;
}

// A chart names its data when it draws a dataset's fields, and holds values when it draws its own.
bool NamesItsData(const ReportObject &o)
{
    // True for every DBChart, and for a Chart that has a value field or no fixed values. For
    // example, a Chart with values {1, 2} and an empty valueField gives false, so its dataSet,
    // labelField and valueField are written only when they differ from the default.
    return o.type == ObjectType::DBChart || !o.valueField.isEmpty() || o.values.isEmpty();
}

// When this holds, labels and values are always written. A Chart with both a valueField and fixed
// values satisfies both this and NamesItsData.
bool HoldsValues(const ReportObject &o)
{
    return o.type == ObjectType::Chart && !o.values.isEmpty();
}

// Each paper name serves as both file value and caption, and the custom entry comes last. The list
// is rebuilt on every call, including each paper edit.
QList<ReportPropertyChoice> Papers()
{
    QList<ReportPropertyChoice> list;
    for (const QString &name : PaperNames())
        list.append({name, name});
    list.append({u"Custom"_s, u"自定义"_s}); // a size of its own
    return list;
}

// Each symbology name is used as both value and caption.
QList<ReportPropertyChoice> Symbologies()
{
    QList<ReportPropertyChoice> list;
    for (const QString &name : ReportBarcode::symbologies())
        list.append({name, name});
    return list;
}

// The datasets a job brings: "DataSet1" ... "DataSet10"; none ("") where that is allowed.
QList<ReportPropertyChoice> DataSets()
{
    // The first entry has a null value, so choosing it stores an empty dataSet. parse also matches
    // it for empty text, because an empty string compares equal to a null QString.
    QList<ReportPropertyChoice> list{{QString(), u"无"_s}};
    // Runs from 1 to DataSetCount inclusive, so there are DataSetCount named entries after the
    // empty one.
    for (int i = 1; i <= ReportEngine::DataSetCount; ++i)
        list.append({ReportEngine::dataSetName(i), ReportEngine::dataSetName(i)});
    return list;
}

QString Bytes(const QByteArray &data)
{
    return u"%1 字节"_s.arg(data.size());
}

QString ColorText(const QColor &c)
{
    if (!c.isValid())
        return QString();
    // Opaque colours give #rrggbb and the rest give #aarrggbb. An invalid colour gives empty text,
    // which parse takes back only when emptyAllowed is set.
    return c.alpha() == 255 ? c.name(QColor::HexRgb) : c.name(QColor::HexArgb);
}

QString NumberText(double d)
{
    // Uses up to 10 significant digits in 'g' form, so 0.1 shows as "0.1" and 12.5 as "12.5"
    // rather than with a long binary tail.
    return QString::number(d, 'g', 10);
}

// A number as the designer takes it: false when it is none or below `minimum`.
bool ParseNumber(const QString &text, double minimum, double &out, QString *why)
{
    bool ok = false;
    const double d = text.trimmed().toDouble(&ok);
    if (!ok || d < minimum) {
        // For example, minimum 0 with "-3" gives a message naming 0 as the least value; with the
        // default -1e6 the message only asks for a number.
        if (why)
            *why = minimum > -1e6 ? u"应为不小于%1的数"_s.arg(NumberText(minimum)) : u"应为数"_s;
        return false;
    }
    // out is left untouched on failure.
    out = d;
    return true;
}

} // namespace

namespace ReportProperties {

// Several entries share the keys "text", "dataSet" and "valueField". Their applies tests cover
// disjoint kinds, so for any one object FindReportProperty meets at most one of each.
const QList<ReportProperty<ReportObject>> &object()
{
    using T = ObjectType;
    using S = const ReportObject &;
    // The type entry reads typeName when it is set, otherwise the name derived from the type, so a
    // kind this code does not know keeps its name for writing back and is displayed raw. The font
    // group is written only when the font differs from a default ReportFont. Grid column widths
    // use ',' as their separator, and chart and combo-box lists use '|'. Picture data is read-only
    // in the designer and displayed as a byte count.
    static const QList<ReportProperty<ReportObject>> list{
        O(
            u"type", u"类型", Type::Text,
            [](S o) { return o.typeName.isEmpty() ? ObjectTypeName(o.type) : o.typeName; },
            [](ReportObject &o, const QVariant &v) {
                // typeName is stored first because the type is derived from it on the next line.
                o.typeName = v.toString();
                o.type = ObjectTypeFromName(o.typeName);
            })
            .always()
            .readOnly()
            .display([](S o) { return o.type == T::Unknown ? o.typeName : ObjectTypeCaption(o.type); }),
        O(u"name", u"名称", Type::Text, &ReportObject::name),
        O(
            u"x", u"左(mm)", Type::Number, [](S o) { return o.rect.x(); },
            [](ReportObject &o, const QVariant &v) { o.rect.moveLeft(v.toDouble()); })
            .always(),
        O(
            u"y", u"上(mm)", Type::Number, [](S o) { return o.rect.y(); },
            [](ReportObject &o, const QVariant &v) { o.rect.moveTop(v.toDouble()); })
            .always()
            .minimum(0),
        O(
            u"width", u"宽(mm)", Type::Number, [](S o) { return o.rect.width(); },
            [](ReportObject &o, const QVariant &v) { o.rect.setWidth(v.toDouble()); })
            .always()
            .minimum(0),
        O(
            u"height", u"高(mm)", Type::Number, [](S o) { return o.rect.height(); },
            [](ReportObject &o, const QVariant &v) { o.rect.setHeight(v.toDouble()); })
            .always()
            .minimum(0),
        // The text's caption says what it is to each kind.
        O(u"text", u"内容", Type::Text, &ReportObject::text).applies(Kinds(kTextLike)).always(),
        O(u"text", u"HTML内容", Type::Text, &ReportObject::text).applies(Kinds({T::RichText})).always(),
        O(u"text", u"条码内容", Type::Text, &ReportObject::text).applies(Kinds({T::Barcode})).always(),
        O(u"text", u"默认值", Type::Text, &ReportObject::text)
            .applies(Kinds({T::DialogEdit, T::DialogComboBox}))
            .always(),
        O(u"text", u"标题", Type::Text, &ReportObject::text)
            .applies(Kinds({T::DialogLabel, T::DialogCheckBox, T::DialogButton}))
            .always(),
        O(u"symbology", u"码制", Type::Choice, &ReportObject::symbology)
            .applies(Kinds({T::Barcode}))
            .always()
            .choices(Symbologies()),
        O(u"showText", u"显示文字", Type::Bool, &ReportObject::showText).applies(Kinds({T::Barcode})),
        O(u"checkDigit", u"校验位(Code 39)", Type::Bool, &ReportObject::checkDigit)
            .applies(Kinds({T::Barcode})),
        O(u"font",
          {
              O(
                  u"family", u"字体", Type::Text, [](S o) { return o.font.family; },
                  [](ReportObject &o, const QVariant &v) { o.font.family = v.toString(); })
                  .always(),
              O(
                  u"size", u"字号", Type::Number, [](S o) { return o.font.size; },
                  [](ReportObject &o, const QVariant &v) { o.font.size = v.toDouble(); })
                  .always()
                  .minimum(1),
              O(
                  u"bold", u"粗体", Type::Bool, [](S o) { return o.font.bold; },
                  [](ReportObject &o, const QVariant &v) { o.font.bold = v.toBool(); }),
              O(
                  u"italic", u"斜体", Type::Bool, [](S o) { return o.font.italic; },
                  [](ReportObject &o, const QVariant &v) { o.font.italic = v.toBool(); }),
              O(
                  u"underline", u"下划线", Type::Bool, [](S o) { return o.font.underline; },
                  [](ReportObject &o, const QVariant &v) { o.font.underline = v.toBool(); }),
          },
          [](ReportObject &o) -> JsonValue & { return o.font.extra; })
            .applies(HasFont)
            .written([](S o) { return o.font != ReportFont{}; }),
        O(u"hAlign", u"水平对齐", Type::Choice, &ReportObject::hAlign)
            .applies(HasAlignment)
            .choices({{u"left"_s, u"左"_s}, {u"center"_s, u"居中"_s}, {u"right"_s, u"右"_s}}),
        O(u"vAlign", u"垂直对齐", Type::Choice, &ReportObject::vAlign)
            .applies(HasAlignment)
            .choices({{u"top"_s, u"顶端"_s}, {u"center"_s, u"居中"_s}, {u"bottom"_s, u"底端"_s}}),
        O(u"padding", u"内边距(mm)", Type::Number, &ReportObject::padding).applies(HasAlignment).minimum(0),
        O(u"format", u"格式", Type::Text, &ReportObject::format).applies(HasAlignment),
        O(u"frame", u"边框(左上右下)", Type::Flags, &ReportObject::frame)
            .applies(Kinds(kTextLike))
            .choices({{u"l"_s, u"左"_s}, {u"t"_s, u"上"_s}, {u"r"_s, u"右"_s}, {u"b"_s, u"下"_s}}),
        O(u"wordWrap", u"自动换行", Type::Bool, &ReportObject::wordWrap).applies(Kinds(kTextLike)),
        O(u"stretch", u"自动伸展", Type::Bool, &ReportObject::stretch).applies(Kinds({T::Text, T::RichText})),
        O(u"angle", u"角度(度)", Type::Number, &ReportObject::angle)
            .applies(Kinds({T::AngledLabel}))
            .always(),
        O(u"radius", u"圆角半径(mm)", Type::Number, &ReportObject::radius)
            .applies(Kinds({T::RoundRect}))
            .always()
            .minimum(0),
        O(u"shape", u"形状", Type::Choice, &ReportObject::shape)
            .applies(Kinds({T::Shape}))
            .always()
            .choices({{u"ellipse"_s, u"椭圆"_s},
                      {u"triangle"_s, u"三角形"_s},
                      {u"diamond"_s, u"菱形"_s},
                      {u"hexagon"_s, u"六边形"_s},
                      {u"rect"_s, u"矩形"_s}}),
        O(u"color", u"颜色", Type::Color, &ReportObject::color),
        O(u"fill", u"填充", Type::Color, &ReportObject::fill),
        O(u"lineWidth", u"线宽(mm)", Type::Number, &ReportObject::lineWidth).minimum(0),
        O(u"image", u"图片", Type::Image, &ReportObject::imageData)
            .applies(Kinds({T::Picture}))
            .always()
            .readOnly()
            .display([](S o) { return Bytes(o.imageData); }),
        O(u"keepAspect", u"保持比例", Type::Bool, &ReportObject::keepAspect).applies(Kinds({T::Picture})),
        O(u"cells", u"单元格(行以;分隔,列以|分隔)", Type::Cells, &ReportObject::cells)
            .applies(Kinds({T::Grid}))
            .always(),
        O(u"columnWidths", u"列宽(mm,以,分隔)", Type::NumberList, &ReportObject::columnWidths)
            .applies(Kinds({T::Grid}))
            .minimum(0)
            .separator(u','),
        O(u"dataSet", u"数据集", Type::Choice, &ReportObject::dataSet)
            .applies(Kinds({T::CrossTab}))
            .always()
            .choices(DataSets()),
        O(u"rowField", u"行字段", Type::Text, &ReportObject::rowField).applies(Kinds({T::CrossTab})).always(),
        O(u"columnField", u"列字段", Type::Text, &ReportObject::columnField)
            .applies(Kinds({T::CrossTab}))
            .always(),
        O(u"valueField", u"数值字段", Type::Text, &ReportObject::valueField)
            .applies(Kinds({T::CrossTab}))
            .always(),
        O(
            u"chartType", u"图表类型", Type::Choice, [](S o) { return ChartTypeName(o.chartType); },
            [](ReportObject &o, const QVariant &v) { o.chartType = ChartTypeFromName(v.toString()); })
            .applies(IsChart)
            .always()
            .choices({{u"bar"_s, u"柱形图"_s}, {u"line"_s, u"折线图"_s}, {u"pie"_s, u"饼图"_s}}),
        O(u"dataSet", u"数据集", Type::Choice, &ReportObject::dataSet)
            .applies(IsChart)
            .written(NamesItsData)
            .choices(DataSets()),
        O(u"labelField", u"标签字段", Type::Text, &ReportObject::labelField)
            .applies(IsChart)
            .written(NamesItsData),
        O(u"valueField", u"数值字段(多个以;分隔)", Type::Text, &ReportObject::valueField)
            .applies(IsChart)
            .written(NamesItsData),
        O(u"labels", u"固定标签(以|分隔)", Type::TextList, &ReportObject::labels)
            .applies(Kinds({T::Chart}))
            .written(HoldsValues)
            .separator(u'|'),
        O(u"values", u"固定数值(以|分隔)", Type::NumberList, &ReportObject::values)
            .applies(Kinds({T::Chart}))
            .written(HoldsValues)
            .separator(u'|'),
        O(u"title", u"标题", Type::Text, &ReportObject::title).applies(IsChart),
        O(u"items", u"选项(以|分隔)", Type::TextList, &ReportObject::items)
            .applies(Kinds({T::DialogComboBox}))
            .always()
            .separator(u'|'),
        O(u"checked", u"选中", Type::Bool, &ReportObject::checked).applies(Kinds({T::DialogCheckBox})),
        O(u"result", u"结果", Type::Choice, &ReportObject::result)
            .applies(Kinds({T::DialogButton}))
            .choices({{QString(), u"无"_s}, {u"ok"_s, u"确定"_s}, {u"cancel"_s, u"取消"_s}}),
    };
    // Returns the static list, built once.
    return list;
}

const QList<ReportProperty<ReportBand>> &band()
{
    using S = const ReportBand &;
    // These local tests are copied into the entries' std::function members when the static list is
    // first built, so they outlive this call.
    const auto notDialog = [](S b) { return b.type != BandType::Dialog; };
    const auto columns = [](S b) { return b.columns > 1; };
    // Dialog bands hide the data fields through shown only; because applies is empty, those fields
    // are still written whenever they differ from the default. columns and columnGap are written
    // only when there is more than one column, so a single-column band writes neither even if
    // columnGap was changed. The columns setter clamps, so a file value of 0 becomes 1.
    static const QList<ReportProperty<ReportBand>> list{
        B(
            u"type", u"类型", Type::Text,
            [](S b) { return b.typeName.isEmpty() ? BandTypeName(b.type) : b.typeName; },
            [](ReportBand &b, const QVariant &v) {
                // typeName is stored before the type is derived from it, as with objects.
                b.typeName = v.toString();
                b.type = BandTypeFromName(b.typeName);
            })
            .always()
            .readOnly()
            .display([](S b) { return b.type == BandType::Unknown ? b.typeName : BandTypeCaption(b.type); }),
        B(u"name", u"名称", Type::Text, &ReportBand::name),
        B(u"height", u"高度(mm)", Type::Number, &ReportBand::height).always().minimum(1),
        B(u"dataSet", u"数据集", Type::Choice, &ReportBand::dataSet).shown(notDialog).choices(DataSets()),
        B(u"condition", u"分组条件", Type::Text, &ReportBand::condition).shown(notDialog),
        B(u"masterField", u"主项字段", Type::Text, &ReportBand::masterField).shown(notDialog),
        B(u"detailField", u"明细字段", Type::Text, &ReportBand::detailField).shown(notDialog),
        B(u"startNewPage", u"新页开始", Type::Bool, &ReportBand::startNewPage).shown(notDialog),
        B(u"printOnFirstPage", u"首页打印", Type::Bool, &ReportBand::printOnFirstPage).shown(notDialog),
        B(
            u"columns", u"列数", Type::Integer, [](S b) { return b.columns; },
            [](ReportBand &b, const QVariant &v) { b.columns = qMax(1, v.toInt()); })
            .shown(notDialog)
            .written(columns)
            .minimum(1),
        B(u"columnGap", u"列间距", Type::Number, &ReportBand::columnGap)
            .shown(notDialog)
            .written(columns)
            .minimum(0),
    };
    // Returns the static list, built once.
    return list;
}

const QList<ReportProperty<ReportPage>> &page()
{
    using S = const ReportPage &;
    // shown uses this test to hide report-page settings on dialog pages; their always() still
    // makes the file write them.
    const auto reportPage = [](S p) { return !p.dialog; };
    // Builds one always-written margin with minimum 0 from a ReportPage member; the four margins
    // form the "margins" group.
    const auto margin = [](const char16_t *key, const char16_t *caption, double ReportPage::*member) {
        return P(key, caption, Type::Number, member).always().minimum(0);
    };
    // The type entry has an empty caption and so is not shown in the designer, and its choicesOnly
    // flag refuses other file values. caption applies only to dialog pages, so report pages
    // neither show nor write it.
    static const QList<ReportProperty<ReportPage>> list{
        P(
            u"type", u"", Type::Choice, [](S p) { return p.dialog ? u"dialog"_s : u"report"_s; },
            [](ReportPage &p, const QVariant &v) { p.dialog = v.toString() == u"dialog"_s; })
            .choices({{u"report"_s, u"报表页"_s}, {u"dialog"_s, u"对话框页"_s}}, true),
        P(u"caption", u"对话框标题", Type::Text, &ReportPage::caption).applies([](S p) { return p.dialog; }),
        P(u"paper", u"纸张", Type::Choice, &ReportPage::paper)
            .always()
            .shown(reportPage)
            .choices(Papers())
            .edit([](ReportPage &p, const QString &text, QString *why) {
                // A known paper brings its size; "Custom" keeps the size there is.
                QVariant name;
                // Accepts a paper caption or name, or the custom entry, with minimum and separator
                // unused and empty text refused.
                if (!parse(Type::Choice, text, Papers(), QChar(), 0, false, name, why))
                    return false;
                // When setPaper returns false, as it may for the custom entry, the name is stored
                // as given and width and height stay as they are.
                if (!p.setPaper(name.toString()))
                    p.paper = name.toString();
                // The edit always succeeds once the name has parsed.
                return true;
            }),
        P(u"width", u"宽度(mm)", Type::Number, &ReportPage::width).always().shown(reportPage).minimum(1),
        P(u"height", u"高度(mm)", Type::Number, &ReportPage::height).always().shown(reportPage).minimum(1),
        P(
            u"orientation", u"方向", Type::Choice,
            [](S p) { return p.landscape ? u"landscape"_s : u"portrait"_s; },
            [](ReportPage &p, const QVariant &v) { p.landscape = v.toString() == u"landscape"_s; })
            .always()
            .shown(reportPage)
            .choices({{u"portrait"_s, u"纵向"_s}, {u"landscape"_s, u"横向"_s}}, true),
        P(u"margins",
          {
              margin(u"left", u"左边距", &ReportPage::marginLeft),
              margin(u"top", u"上边距", &ReportPage::marginTop),
              margin(u"right", u"右边距", &ReportPage::marginRight),
              margin(u"bottom", u"下边距", &ReportPage::marginBottom),
          },
          [](ReportPage &p) -> JsonValue & { return p.marginsExtra; })
            .always()
            .shown(reportPage),
    };
    // Returns the static list, built once.
    return list;
}

// Both entries are plain text and are always written.
const QList<ReportProperty<ReportTemplate>> &report()
{
    static const QList<ReportProperty<ReportTemplate>> list{
        R(u"title", u"标题", Type::Text, &ReportTemplate::title).always(),
        R(u"printer", u"打印机", Type::Text, &ReportTemplate::printerName).always(),
    };
    return list;
}

QString text(ReportPropertyType type, const QVariant &value, const QList<ReportPropertyChoice> &choices,
             QChar separator)
{
    // Falls back to an empty string for Group and for any value not handled below.
    switch (type) {
    case Type::Text:
        // Text is shown exactly as stored, with no trimming.
        return value.toString();
    case Type::Number:
        return NumberText(value.toDouble());
    case Type::Integer:
        return QString::number(value.toInt());
    case Type::Bool:
        // Booleans are shown with the same yes and no captions that parse accepts, so a shown
        // value can be entered again.
        return value.toBool() ? u"是"_s : u"否"_s;
    case Type::Color:
        return ColorText(value.value<QColor>());
    // A value is matched to its choice case-insensitively and shown by its caption; a value no
    // choice matches, such as one read from a file, is shown raw.
    case Type::Choice: {
        const QString v = value.toString();
        for (const ReportPropertyChoice &c : choices)
            if (v.compare(c.value, Qt::CaseInsensitive) == 0)
                return c.caption;
        return v;
    }
    // Captions follow the order of the choices, not of the stored letters, and letters no choice
    // matches are dropped. For example, "tl" shows the left caption before the top caption.
    case Type::Flags: {
        const QString v = value.toString();
        QString shown;
        for (const ReportPropertyChoice &c : choices)
            if (v.contains(c.value, Qt::CaseInsensitive))
                shown += c.caption;
        return shown;
    }
    // The items are joined with the property's own separator: '|' for labels and items.
    case Type::TextList:
        return value.toStringList().join(separator);
    case Type::NumberList: {
        QStringList items;
        for (double d : value.value<QList<double>>())
            items << NumberText(d);
        return items.join(separator);
    }
    // Rows are joined with ';' and cells with '|', so [[a, b], [c]] shows as "a|b;c".
    case Type::Cells: {
        QStringList rows;
        for (const QStringList &row : value.value<QList<QStringList>>())
            rows << row.join(u'|');
        return rows.join(u';');
    }
    case Type::Image:
        return Bytes(value.toByteArray());
    // Groups have no text of their own; their members are shown one by one.
    case Type::Group:
        break;
    }
    return QString();
}

bool parse(ReportPropertyType type, const QString &text, const QList<ReportPropertyChoice> &choices,
           QChar separator, double minimum, bool emptyAllowed, QVariant &value, QString *why)
{
    switch (type) {
    case Type::Text:
        // Text is stored untrimmed and never refused.
        value = text;
        return true;
    case Type::Number:
    case Type::Integer: {
        double d = 0;
        if (!ParseNumber(text, minimum, d, why))
            return false;
        // Range is checked before truncation toward zero, so with minimum 1 the text "1.5" passes
        // and is stored as 1, and "2.7" becomes 2.
        value = type == Type::Integer ? QVariant(int(d)) : QVariant(d);
        return true;
    }
    case Type::Bool: {
        // Case-insensitive after trimming, so "TRUE" and " 1 " are accepted.
        const QString t = text.trimmed().toLower();
        // The yes and no captions that text() shows are accepted here as well.
        if (t == u"true"_s || t == u"1"_s || t == u"是"_s) {
            value = true;
            return true;
        }
        if (t == u"false"_s || t == u"0"_s || t == u"否"_s) {
            value = false;
            return true;
        }
        if (why)
            *why = u"应为是或否"_s;
        return false;
    }
    case Type::Color: {
        // Only a colour whose default is none may be cleared; the result is an invalid QColor.
        if (emptyAllowed && text.trimmed().isEmpty()) {
            value = QColor();
            return true;
        }
        // Accepts what QColor::fromString accepts, such as "#ff0000", "#80ff0000" or a colour
        // name.
        const QColor c = QColor::fromString(text.trimmed());
        if (!c.isValid()) {
            if (why)
                *why = u"应为颜色，如#ff0000"_s;
            return false;
        }
        value = c;
        return true;
    }
    case Type::Choice: {
        const QString t = text.trimmed();
        QStringList captions;
        // The first choice whose caption matches exactly, or whose value matches
        // case-insensitively, wins, and its value is stored in its own spelling; "CENTER" becomes
        // "center".
        for (const ReportPropertyChoice &c : choices) {
            if (t == c.caption || t.compare(c.value, Qt::CaseInsensitive) == 0) {
                value = c.value;
                return true;
            }
            captions << c.caption;
        }
        // why lists every caption, in choice order.
        if (why)
            *why = u"可选："_s + captions.join(u"、"_s);
        return false;
    }
    case Type::Flags: {
        // Captions or the file's letters, in any order, with or without separators.
        QList<bool> chosen(choices.size(), false);
        // Each character is one flag, so "b, L" selects bottom and left; a repeated character only
        // sets the same flag again.
        for (QChar c : text) {
            if (c.isSpace() || c == u',' || c == u'，' || c == u'、')
                continue;
            qsizetype i = 0;
            while (i < choices.size() && c != choices[i].caption &&
                   QString(c).compare(choices[i].value, Qt::CaseInsensitive) != 0)
                ++i;
            // A single unknown character refuses the whole text.
            if (i == choices.size()) {
                if (why) {
                    QStringList captions;
                    for (const ReportPropertyChoice &choice : choices)
                        captions << choice.caption;
                    *why = u"可选其中任意几项（或不填）："_s + captions.join(u"、"_s);
                }
                return false;
            }
            chosen[i] = true;
        }
        // Flags are rebuilt in choice order, so "b, L" is stored as "lb", and empty text stores an
        // empty string.
        QString flags;
        for (qsizetype i = 0; i < choices.size(); ++i)
            if (chosen[i])
                flags += choices[i].value;
        value = flags;
        return true;
    }
    case Type::TextList:
        // Empty items are kept, so "a||b" gives three items. Empty text gives an empty list rather
        // than one empty item.
        value = text.isEmpty() ? QStringList() : text.split(separator);
        return true;
    case Type::NumberList: {
        QList<double> numbers;
        // Empty parts are skipped, so "1,,2," gives {1, 2}; each item is checked against the
        // minimum.
        for (const QString &item : text.split(separator, Qt::SkipEmptyParts)) {
            double d = 0;
            if (!ParseNumber(item, minimum, d, why)) {
                // ParseNumber has just filled why, so its reason becomes the tail of this longer
                // message.
                if (why)
                    *why = u"以"_s + separator + u"分隔的数，每个"_s + *why;
                return false;
            }
            numbers << d;
        }
        value = QVariant::fromValue(numbers);
        return true;
    }
    case Type::Cells: {
        QList<QStringList> rows;
        // Empty text gives one row holding one empty cell, because neither split skips empty
        // parts; "a|b;c" gives [[a, b], [c]].
        for (const QString &row : text.split(u';'))
            rows << row.split(u'|');
        value = QVariant::fromValue(rows);
        return true;
    }
    // Images and groups take no typed text: the switch falls through to false and why is left as
    // it was.
    case Type::Image:
    case Type::Group:
        break;
    }
    return false;
}

} // namespace ReportProperties
