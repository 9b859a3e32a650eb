#include "ReportFormat.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <climits>
#include <functional>

namespace {

using namespace Qt::StringLiterals;

// ---------------------------------------------------------------- reading

class Reader {
public:
    QString error;

    bool fail(const QString &where, const QString &what)
    {
        if (error.isEmpty())
            error = where + u"："_s + what;
        return false;
    }

    // Walks the members of `object`; `known` handles a member and returns false when the key is not
    // one of this element's, and then the member goes to `extra`.
    bool members(const JsonValue &object, const QString &where, JsonValue &extra,
                 const std::function<bool(const QString &, const JsonValue &)> &known)
    {
        if (!object.isObject())
            return fail(where, u"应为对象"_s);
        for (int i = 0; i < object.size(); ++i) {
            const QString key = object.keyAt(i);
            if (!known(key, object.at(i)))
                extra.insert(key, object.at(i));
            if (!error.isEmpty())
                return false;
        }
        return true;
    }

    double number(const JsonValue &v, const QString &where)
    {
        bool ok = false;
        const double d = v.toText().toDouble(&ok);
        if (v.type() != JsonValue::Type::Number || !ok)
            fail(where, u"应为数字"_s);
        return d;
    }

    // A number kept as a whole number (the fraction dropped); refused outside the range of int.
    int integer(const JsonValue &v, const QString &where)
    {
        const double d = number(v, where);
        if (!(d > double(INT_MIN) - 1 && d < double(INT_MAX) + 1)) {
            fail(where, u"超出范围"_s);
            return 0;
        }
        return int(d);
    }

    bool boolean(const JsonValue &v, const QString &where)
    {
        if (v.type() != JsonValue::Type::Bool)
            fail(where, u"应为true或false"_s);
        return v.toText() == u"true"_s;
    }

    QString string(const JsonValue &v, const QString &where)
    {
        if (v.type() != JsonValue::Type::String) {
            fail(where, u"应为文字"_s);
            return {};
        }
        return v.toText();
    }

    QStringList strings(const JsonValue &v, const QString &where)
    {
        QStringList list;
        if (!v.isArray()) {
            fail(where, u"应为数组"_s);
            return list;
        }
        for (int i = 0; i < v.size(); ++i)
            list << string(v.at(i), where + u'[' + QString::number(i) + u']');
        return list;
    }

    QList<double> numbers(const JsonValue &v, const QString &where)
    {
        QList<double> list;
        if (!v.isArray()) {
            fail(where, u"应为数组"_s);
            return list;
        }
        for (int i = 0; i < v.size(); ++i)
            list << number(v.at(i), where + u'[' + QString::number(i) + u']');
        return list;
    }

    QColor color(const JsonValue &v, const QString &where)
    {
        const QString s = string(v, where);
        if (s.isEmpty())
            return QColor();
        QColor c = QColor::fromString(s);
        if (!c.isValid())
            fail(where, u"不是颜色："_s + s);
        return c;
    }

    void font(const JsonValue &v, const QString &where, ReportFont &font)
    {
        members(v, where, font.extra, [&](const QString &key, const JsonValue &m) {
            const QString at = where + u'.' + key;
            if (key == u"family"_s)
                font.family = string(m, at);
            else if (key == u"size"_s)
                font.size = number(m, at);
            else if (key == u"bold"_s)
                font.bold = boolean(m, at);
            else if (key == u"italic"_s)
                font.italic = boolean(m, at);
            else if (key == u"underline"_s)
                font.underline = boolean(m, at);
            else
                return false;
            return true;
        });
    }

    void object(const JsonValue &v, const QString &where, ReportObject &o)
    {
        members(v, where, o.extra, [&](const QString &key, const JsonValue &m) {
            const QString at = where + u'.' + key;
            if (key == u"type"_s) {
                o.typeName = string(m, at);
                o.type = ObjectTypeFromName(o.typeName);
            } else if (key == u"name"_s) {
                o.name = string(m, at);
            } else if (key == u"x"_s) {
                o.rect.moveLeft(number(m, at));
            } else if (key == u"y"_s) {
                o.rect.moveTop(number(m, at));
            } else if (key == u"width"_s) {
                o.rect.setWidth(number(m, at));
            } else if (key == u"height"_s) {
                o.rect.setHeight(number(m, at));
            } else if (key == u"text"_s) {
                o.text = string(m, at);
            } else if (key == u"font"_s) {
                font(m, at, o.font);
            } else if (key == u"color"_s) {
                o.color = color(m, at);
            } else if (key == u"fill"_s) {
                o.fill = color(m, at);
            } else if (key == u"hAlign"_s) {
                o.hAlign = string(m, at);
            } else if (key == u"vAlign"_s) {
                o.vAlign = string(m, at);
            } else if (key == u"frame"_s) {
                o.frame = string(m, at);
            } else if (key == u"lineWidth"_s) {
                o.lineWidth = number(m, at);
            } else if (key == u"wordWrap"_s) {
                o.wordWrap = boolean(m, at);
            } else if (key == u"stretch"_s) {
                o.stretch = boolean(m, at);
            } else if (key == u"format"_s) {
                o.format = string(m, at);
            } else if (key == u"image"_s) {
                const QString data = string(m, at);
                auto decoded = QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded)
                    fail(at, u"不是Base64数据"_s);
                o.imageData = *decoded;
            } else if (key == u"symbology"_s) {
                o.symbology = string(m, at);
            } else if (key == u"showText"_s) {
                o.showText = boolean(m, at);
            } else if (key == u"keepAspect"_s) {
                o.keepAspect = boolean(m, at);
            } else if (key == u"chartType"_s) {
                o.chartType = ChartTypeFromName(string(m, at));
            } else if (key == u"dataSet"_s) {
                o.dataSet = string(m, at);
            } else if (key == u"labelField"_s) {
                o.labelField = string(m, at);
            } else if (key == u"valueField"_s) {
                o.valueField = string(m, at);
            } else if (key == u"title"_s) {
                o.title = string(m, at);
            } else if (key == u"padding"_s) {
                o.padding = number(m, at);
            } else if (key == u"checkDigit"_s) {
                o.checkDigit = boolean(m, at);
            } else if (key == u"radius"_s) {
                o.radius = number(m, at);
            } else if (key == u"shape"_s) {
                o.shape = string(m, at);
            } else if (key == u"angle"_s) {
                o.angle = number(m, at);
            } else if (key == u"cells"_s) {
                if (!m.isArray()) {
                    fail(at, u"应为数组"_s);
                    return true;
                }
                for (int r = 0; r < m.size() && error.isEmpty(); ++r)
                    o.cells.append(strings(m.at(r), at + u'[' + QString::number(r) + u']'));
            } else if (key == u"columnWidths"_s) {
                o.columnWidths = numbers(m, at);
            } else if (key == u"rowField"_s) {
                o.rowField = string(m, at);
            } else if (key == u"columnField"_s) {
                o.columnField = string(m, at);
            } else if (key == u"labels"_s) {
                o.labels = strings(m, at);
            } else if (key == u"values"_s) {
                o.values = numbers(m, at);
            } else if (key == u"items"_s) {
                o.items = strings(m, at);
            } else if (key == u"checked"_s) {
                o.checked = boolean(m, at);
            } else if (key == u"result"_s) {
                o.result = string(m, at);
            } else {
                return false;
            }
            return true;
        });
        if (o.typeName.isEmpty())
            fail(where, u"对象没有type"_s);
    }

    void band(const JsonValue &v, const QString &where, ReportBand &b)
    {
        members(v, where, b.extra, [&](const QString &key, const JsonValue &m) {
            const QString at = where + u'.' + key;
            if (key == u"type"_s) {
                b.typeName = string(m, at);
                b.type = BandTypeFromName(b.typeName);
            } else if (key == u"name"_s) {
                b.name = string(m, at);
            } else if (key == u"height"_s) {
                b.height = number(m, at);
            } else if (key == u"dataSet"_s) {
                b.dataSet = string(m, at);
            } else if (key == u"condition"_s) {
                b.condition = string(m, at);
            } else if (key == u"masterField"_s) {
                b.masterField = string(m, at);
            } else if (key == u"detailField"_s) {
                b.detailField = string(m, at);
            } else if (key == u"startNewPage"_s) {
                b.startNewPage = boolean(m, at);
            } else if (key == u"printOnFirstPage"_s) {
                b.printOnFirstPage = boolean(m, at);
            } else if (key == u"columns"_s) {
                b.columns = qMax(1, integer(m, at));
            } else if (key == u"columnGap"_s) {
                b.columnGap = number(m, at);
            } else if (key == u"objects"_s) {
                if (!m.isArray()) {
                    fail(at, u"应为数组"_s);
                    return true;
                }
                for (int i = 0; i < m.size() && error.isEmpty(); ++i) {
                    ReportObject o;
                    object(m.at(i), at + u'[' + QString::number(i) + u']', o);
                    b.objects.append(o);
                }
            } else {
                return false;
            }
            return true;
        });
        if (b.typeName.isEmpty())
            fail(where, u"带没有type"_s);
    }

    void page(const JsonValue &v, const QString &where, ReportPage &p)
    {
        members(v, where, p.extra, [&](const QString &key, const JsonValue &m) {
            const QString at = where + u'.' + key;
            if (key == u"type"_s) {
                const QString t = string(m, at);
                if (t != u"report"_s && t != u"dialog"_s)
                    fail(at, u"应为report或dialog"_s);
                p.dialog = t == u"dialog"_s;
            } else if (key == u"caption"_s) {
                p.caption = string(m, at);
            } else if (key == u"paper"_s) {
                p.paper = string(m, at);
            } else if (key == u"width"_s) {
                p.width = number(m, at);
            } else if (key == u"height"_s) {
                p.height = number(m, at);
            } else if (key == u"orientation"_s) {
                const QString o = string(m, at);
                if (o != u"portrait"_s && o != u"landscape"_s)
                    fail(at, u"应为portrait或landscape"_s);
                p.landscape = o == u"landscape"_s;
            } else if (key == u"margins"_s) {
                members(m, at, p.marginsExtra, [&](const QString &side, const JsonValue &n) {
                    const QString sideAt = at + u'.' + side;
                    if (side == u"left"_s)
                        p.marginLeft = number(n, sideAt);
                    else if (side == u"top"_s)
                        p.marginTop = number(n, sideAt);
                    else if (side == u"right"_s)
                        p.marginRight = number(n, sideAt);
                    else if (side == u"bottom"_s)
                        p.marginBottom = number(n, sideAt);
                    else
                        return false;
                    return true;
                });
            } else if (key == u"bands"_s) {
                if (!m.isArray()) {
                    fail(at, u"应为数组"_s);
                    return true;
                }
                for (int i = 0; i < m.size() && error.isEmpty(); ++i) {
                    ReportBand b;
                    band(m.at(i), at + u'[' + QString::number(i) + u']', b);
                    p.bands.append(b);
                }
            } else {
                return false;
            }
            return true;
        });
        if (p.width <= 0 || p.height <= 0)
            fail(where, u"纸张的宽度和高度须大于0"_s);
    }

    void report(const JsonValue &v, ReportTemplate &r)
    {
        bool sawFormat = false;
        members(v, u"模板"_s, r.extra, [&](const QString &key, const JsonValue &m) {
            const QString at = key;
            if (key == u"format"_s) {
                sawFormat = true;
                if (string(m, at) != QStringView(ReportFormat::FormatName))
                    fail(at, u"不是报表模板"_s);
            } else if (key == u"version"_s) {
                r.version = integer(m, at);
                if (r.version < 1)
                    fail(at, u"不支持的版本"_s);
            } else if (key == u"title"_s) {
                r.title = string(m, at);
            } else if (key == u"printer"_s) {
                r.printerName = string(m, at);
            } else if (key == u"pages"_s) {
                if (!m.isArray()) {
                    fail(at, u"应为数组"_s);
                    return true;
                }
                for (int i = 0; i < m.size() && error.isEmpty(); ++i) {
                    ReportPage p;
                    page(m.at(i), u"pages["_s + QString::number(i) + u']', p);
                    r.pages.append(p);
                }
            } else {
                return false;
            }
            return true;
        });
        if (error.isEmpty() && !sawFormat)
            fail(u"模板"_s, u"不是报表模板（没有\"format\"）"_s);
    }
};

// ---------------------------------------------------------------- writing

JsonValue Number(double v)
{
    // The shortest text that reads back as the same double.
    QString text = QString::number(v, 'g', 15);
    if (text.toDouble() != v)
        text = QString::number(v, 'g', 17);
    return JsonValue::number(text);
}

JsonValue ColorValue(const QColor &c)
{
    if (!c.isValid())
        return JsonValue::string(QString());
    return JsonValue::string(c.alpha() == 255 ? c.name(QColor::HexRgb) : c.name(QColor::HexArgb));
}

void AppendExtra(JsonValue &target, const JsonValue &extra)
{
    for (int i = 0; i < extra.size(); ++i)
        target.insert(extra.keyAt(i), extra.at(i));
}

JsonValue WriteObject(const ReportObject &o)
{
    const ReportObject d; // defaults are left out to keep files small
    JsonValue v = JsonValue::object();
    v.insert(u"type"_s, JsonValue::string(o.typeName.isEmpty() ? ObjectTypeName(o.type) : o.typeName));
    if (!o.name.isEmpty())
        v.insert(u"name"_s, JsonValue::string(o.name));
    v.insert(u"x"_s, Number(o.rect.x()));
    v.insert(u"y"_s, Number(o.rect.y()));
    v.insert(u"width"_s, Number(o.rect.width()));
    v.insert(u"height"_s, Number(o.rect.height()));
    const ObjectType t = o.type;
    const bool textLike = t == ObjectType::Text || t == ObjectType::AngledLabel;
    const bool hasText = textLike || t == ObjectType::Barcode || t == ObjectType::RichText || IsDialogControl(t);
    const bool hasFont = textLike || t == ObjectType::Barcode || t == ObjectType::Grid || t == ObjectType::CrossTab
        || IsDialogControl(t);
    const bool hasAlign = textLike || t == ObjectType::Grid || t == ObjectType::CrossTab;
    if (hasText)
        v.insert(u"text"_s, JsonValue::string(o.text));
    if (t == ObjectType::Barcode) {
        v.insert(u"symbology"_s, JsonValue::string(o.symbology));
        if (!o.showText)
            v.insert(u"showText"_s, JsonValue::boolean(false));
        if (o.checkDigit)
            v.insert(u"checkDigit"_s, JsonValue::boolean(true));
    }
    if (hasFont && !(o.font == d.font)) {
        JsonValue f = JsonValue::object();
        f.insert(u"family"_s, JsonValue::string(o.font.family));
        f.insert(u"size"_s, Number(o.font.size));
        if (o.font.bold)
            f.insert(u"bold"_s, JsonValue::boolean(true));
        if (o.font.italic)
            f.insert(u"italic"_s, JsonValue::boolean(true));
        if (o.font.underline)
            f.insert(u"underline"_s, JsonValue::boolean(true));
        AppendExtra(f, o.font.extra);
        v.insert(u"font"_s, f);
    }
    if (hasAlign) {
        if (o.hAlign != d.hAlign)
            v.insert(u"hAlign"_s, JsonValue::string(o.hAlign));
        if (o.vAlign != d.vAlign)
            v.insert(u"vAlign"_s, JsonValue::string(o.vAlign));
        if (o.padding != d.padding)
            v.insert(u"padding"_s, Number(o.padding));
        if (!o.format.isEmpty())
            v.insert(u"format"_s, JsonValue::string(o.format));
    }
    if (textLike) {
        if (!o.frame.isEmpty())
            v.insert(u"frame"_s, JsonValue::string(o.frame));
        if (o.wordWrap != d.wordWrap)
            v.insert(u"wordWrap"_s, JsonValue::boolean(o.wordWrap));
    }
    if (t == ObjectType::Text && o.stretch)
        v.insert(u"stretch"_s, JsonValue::boolean(true));
    if (t == ObjectType::AngledLabel)
        v.insert(u"angle"_s, Number(o.angle));
    if (t == ObjectType::RoundRect)
        v.insert(u"radius"_s, Number(o.radius));
    if (t == ObjectType::Shape)
        v.insert(u"shape"_s, JsonValue::string(o.shape));
    if (o.color != d.color)
        v.insert(u"color"_s, ColorValue(o.color));
    if (o.fill.isValid())
        v.insert(u"fill"_s, ColorValue(o.fill));
    if (o.lineWidth != d.lineWidth)
        v.insert(u"lineWidth"_s, Number(o.lineWidth));
    if (t == ObjectType::Picture) {
        v.insert(u"image"_s, JsonValue::string(QString::fromLatin1(o.imageData.toBase64())));
        if (!o.keepAspect)
            v.insert(u"keepAspect"_s, JsonValue::boolean(false));
    }
    auto stringArray = [](const QStringList &list) {
        JsonValue a = JsonValue::array();
        for (const QString &s : list)
            a.append(JsonValue::string(s));
        return a;
    };
    auto numberArray = [](const QList<double> &list) {
        JsonValue a = JsonValue::array();
        for (double n : list)
            a.append(Number(n));
        return a;
    };
    if (t == ObjectType::Grid) {
        JsonValue rows = JsonValue::array();
        for (const QStringList &row : o.cells)
            rows.append(stringArray(row));
        v.insert(u"cells"_s, rows);
        if (!o.columnWidths.isEmpty())
            v.insert(u"columnWidths"_s, numberArray(o.columnWidths));
    }
    if (t == ObjectType::CrossTab) {
        v.insert(u"dataSet"_s, JsonValue::string(o.dataSet));
        v.insert(u"rowField"_s, JsonValue::string(o.rowField));
        v.insert(u"columnField"_s, JsonValue::string(o.columnField));
        v.insert(u"valueField"_s, JsonValue::string(o.valueField));
    }
    if (t == ObjectType::Chart || t == ObjectType::DBChart) {
        v.insert(u"chartType"_s, JsonValue::string(ChartTypeName(o.chartType)));
        if (t == ObjectType::DBChart || !o.valueField.isEmpty() || o.values.isEmpty()) {
            v.insert(u"dataSet"_s, JsonValue::string(o.dataSet));
            v.insert(u"labelField"_s, JsonValue::string(o.labelField));
            v.insert(u"valueField"_s, JsonValue::string(o.valueField));
        }
        if (t == ObjectType::Chart && !o.values.isEmpty()) {
            v.insert(u"labels"_s, stringArray(o.labels));
            v.insert(u"values"_s, numberArray(o.values));
        }
        if (!o.title.isEmpty())
            v.insert(u"title"_s, JsonValue::string(o.title));
    }
    if (t == ObjectType::DialogComboBox)
        v.insert(u"items"_s, stringArray(o.items));
    if (t == ObjectType::DialogCheckBox && o.checked)
        v.insert(u"checked"_s, JsonValue::boolean(true));
    if (t == ObjectType::DialogButton && !o.result.isEmpty())
        v.insert(u"result"_s, JsonValue::string(o.result));
    AppendExtra(v, o.extra);
    return v;
}

JsonValue WriteBand(const ReportBand &b)
{
    JsonValue v = JsonValue::object();
    v.insert(u"type"_s, JsonValue::string(b.typeName.isEmpty() ? BandTypeName(b.type) : b.typeName));
    if (!b.name.isEmpty())
        v.insert(u"name"_s, JsonValue::string(b.name));
    v.insert(u"height"_s, Number(b.height));
    if (!b.dataSet.isEmpty())
        v.insert(u"dataSet"_s, JsonValue::string(b.dataSet));
    if (!b.condition.isEmpty())
        v.insert(u"condition"_s, JsonValue::string(b.condition));
    if (!b.masterField.isEmpty())
        v.insert(u"masterField"_s, JsonValue::string(b.masterField));
    if (!b.detailField.isEmpty())
        v.insert(u"detailField"_s, JsonValue::string(b.detailField));
    if (b.startNewPage)
        v.insert(u"startNewPage"_s, JsonValue::boolean(true));
    if (!b.printOnFirstPage)
        v.insert(u"printOnFirstPage"_s, JsonValue::boolean(false));
    if (b.columns > 1) {
        v.insert(u"columns"_s, JsonValue::number(b.columns));
        v.insert(u"columnGap"_s, Number(b.columnGap));
    }
    JsonValue objects = JsonValue::array();
    for (const ReportObject &o : b.objects)
        objects.append(WriteObject(o));
    v.insert(u"objects"_s, objects);
    AppendExtra(v, b.extra);
    return v;
}

JsonValue WritePage(const ReportPage &p)
{
    JsonValue v = JsonValue::object();
    if (p.dialog) {
        v.insert(u"type"_s, JsonValue::string(u"dialog"_s));
        if (!p.caption.isEmpty())
            v.insert(u"caption"_s, JsonValue::string(p.caption));
    }
    v.insert(u"paper"_s, JsonValue::string(p.paper));
    v.insert(u"width"_s, Number(p.width));
    v.insert(u"height"_s, Number(p.height));
    v.insert(u"orientation"_s, JsonValue::string(p.landscape ? u"landscape"_s : u"portrait"_s));
    JsonValue m = JsonValue::object();
    m.insert(u"left"_s, Number(p.marginLeft));
    m.insert(u"top"_s, Number(p.marginTop));
    m.insert(u"right"_s, Number(p.marginRight));
    m.insert(u"bottom"_s, Number(p.marginBottom));
    AppendExtra(m, p.marginsExtra);
    v.insert(u"margins"_s, m);
    JsonValue bands = JsonValue::array();
    for (const ReportBand &b : p.bands)
        bands.append(WriteBand(b));
    v.insert(u"bands"_s, bands);
    AppendExtra(v, p.extra);
    return v;
}

// Indented output: objects and arrays of containers one member a line, small leaves inline.
void Pretty(const JsonValue &v, QString &out, int indent)
{
    const bool container = v.isObject() || v.isArray();
    if (!container) {
        out += v.toJson();
        return;
    }
    bool leavesOnly = true;
    for (int i = 0; i < v.size(); ++i)
        if (v.at(i).isObject() || v.at(i).isArray())
            leavesOnly = false;
    const QString compact = v.toJson();
    if (v.size() == 0 || (leavesOnly && compact.size() + indent < 110) || (leavesOnly && v.isArray())) {
        out += compact;
        return;
    }
    const QString pad(indent + 2, u' ');
    out += v.isObject() ? u"{\n"_s : u"[\n"_s;
    for (int i = 0; i < v.size(); ++i) {
        out += pad;
        if (v.isObject())
            out += u'"' + JsonEscape(v.keyAt(i)) + u"\": "_s;
        Pretty(v.at(i), out, indent + 2);
        if (i + 1 < v.size())
            out += u',';
        out += u'\n';
    }
    out += QString(indent, u' ') + (v.isObject() ? u'}' : u']');
}

} // namespace

namespace ReportFormat {

bool read(const QByteArray &utf8, ReportTemplate &report, QString *error)
{
    QString parseError;
    const std::optional<JsonValue> json = JsonValue::parse(QString::fromUtf8(utf8), &parseError);
    if (!json) {
        // The parser says where, as "... at offset N".
        const QRegularExpressionMatch at = QRegularExpression(u"at offset (\\d+)$"_s).match(parseError);
        if (error)
            *error = at.hasMatch() ? u"不是有效的JSON（第"_s + at.captured(1) + u"个字符处）"_s : u"不是有效的JSON"_s;
        return false;
    }
    Reader reader;
    ReportTemplate result;
    result.extra = JsonValue::object();
    reader.report(*json, result);
    if (!reader.error.isEmpty()) {
        if (error)
            *error = reader.error;
        return false;
    }
    report = std::move(result);
    return true;
}

QByteArray write(const ReportTemplate &report)
{
    JsonValue v = JsonValue::object();
    v.insert(u"format"_s, JsonValue::string(QString::fromUtf16(FormatName)));
    v.insert(u"version"_s, JsonValue::number(qMax(report.version, ReportTemplate::FormatVersion)));
    v.insert(u"title"_s, JsonValue::string(report.title));
    v.insert(u"printer"_s, JsonValue::string(report.printerName));
    JsonValue pages = JsonValue::array();
    for (const ReportPage &p : report.pages)
        pages.append(WritePage(p));
    v.insert(u"pages"_s, pages);
    AppendExtra(v, report.extra);
    QString out;
    Pretty(v, out, 0);
    out += u'\n';
    return out.toUtf8();
}

bool load(const QString &path, ReportTemplate &report, QString *error)
{
    QFile file(path);
    if (!file.exists()) {
        if (error)
            *error = u"报表文件不存在："_s + path;
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = path + u"："_s + file.errorString();
        return false;
    }
    QString why;
    if (!read(file.readAll(), report, &why)) {
        if (error)
            *error = path + u"："_s + why;
        return false;
    }
    return true;
}

bool save(const QString &path, const ReportTemplate &report, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = path + u"："_s + file.errorString();
        return false;
    }
    file.write(write(report));
    if (!file.commit()) {
        if (error)
            *error = path + u"："_s + file.errorString();
        return false;
    }
    return true;
}

} // namespace ReportFormat
