/*
 * Converts report templates between JSON text and ReportTemplate trees. Reading parses the text
 * with JsonValue, then a Reader walks it top-down (template, pages, bands, objects), matching each
 * member against the tables from ReportProperties, setting values through them and putting
 * unclaimed members into each element's `extra`. Only the first error is kept, as a dotted path
 * plus a message, and the loops over members, rows and parts stop once one is recorded. Writing
 * goes the other way: each property that differs from a default-constructed element is written,
 * then the element's parts, then its extra members, and Pretty indents the result. load and save
 * wrap read and write with file access.
 */
#include "ReportFormat.h"

#include "ReportProperties.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <climits>
#include <functional>

namespace {

using namespace Qt::StringLiterals;

// ---------------------------------------------------------------- reading

class Reader
{
public:
    // The first failure as "path：message"; empty while reading succeeds. Callers test this rather
    // than the values the readers return.
    QString error;

    // Keeps only the first message, so the path points at where reading first went wrong; returns
    // false so callers can write `return fail(...)`.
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
            // `known` may record an error itself when a nested element fails, so the check below
            // runs after it and stops the walk there.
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
        // Each bound is one past the int limit, so a value with a fraction just inside passes:
        // 2147483647.5 is accepted and truncates to 2147483647, while 2147483648 is refused. NaN
        // fails both comparisons and is refused too.
        if (!(d > double(INT_MIN) - 1 && d < double(INT_MAX) + 1)) {
            fail(where, u"超出范围"_s);
            return 0;
        }
        // The cast truncates toward zero: 2.9 becomes 2 and -2.9 becomes -2.
        return int(d);
    }

    bool boolean(const JsonValue &v, const QString &where)
    {
        if (v.type() != JsonValue::Type::Bool)
            fail(where, u"应为true或false"_s);
        // A wrong type yields false after the error is recorded.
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
        // Unlike cells and parts, this loop goes on after a bad element; fail keeps only the first
        // message anyway, e.g. "items[2]：应为文字".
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
        // An empty string, or a non-string after its error, means no color: an invalid QColor,
        // which ColorValue writes back as "", so the pair round-trips.
        if (s.isEmpty())
            return QColor();
        QColor c = QColor::fromString(s);
        if (!c.isValid())
            fail(where, u"不是颜色："_s + s);
        return c;
    }

    QList<QStringList> cells(const JsonValue &v, const QString &where)
    {
        QList<QStringList> rows;
        if (!v.isArray()) {
            fail(where, u"应为数组"_s);
            return rows;
        }
        // Stops after the first bad row.
        for (int r = 0; r < v.size() && error.isEmpty(); ++r)
            rows.append(strings(v.at(r), where + u'[' + QString::number(r) + u']'));
        return rows;
    }

    QByteArray image(const JsonValue &v, const QString &where)
    {
        const QString data = string(v, where);
        // AbortOnBase64DecodingErrors makes any character outside the Base64 alphabet fail the
        // decode instead of being skipped.
        auto decoded =
            QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            fail(where, u"不是Base64数据"_s);
        return *decoded;
    }

    QVariant value(ReportPropertyType type, const QList<ReportPropertyChoice> &choices, bool choicesOnly,
                   const JsonValue &v, const QString &where)
    {
        switch (type) {
        case ReportPropertyType::Text:
        case ReportPropertyType::Flags:
            return string(v, where);
        case ReportPropertyType::Choice: {
            const QString s = string(v, where);
            // Checked only when the text itself was read. With allowed values "left" and "right"
            // the message reads "应为left或right".
            if (choicesOnly && error.isEmpty()) {
                QStringList values;
                for (const ReportPropertyChoice &c : choices)
                    values << c.value;
                if (!values.contains(s))
                    fail(where, u"应为"_s + values.join(u"或"_s));
            }
            return s;
        }
        case ReportPropertyType::Number:
            return number(v, where);
        case ReportPropertyType::Integer:
            return integer(v, where);
        case ReportPropertyType::Bool:
            return boolean(v, where);
        case ReportPropertyType::Color:
            return color(v, where);
        case ReportPropertyType::TextList:
            return strings(v, where);
        case ReportPropertyType::NumberList:
            // These list types go through QVariant::fromValue; Write takes them back out with
            // value<>().
            return QVariant::fromValue(numbers(v, where));
        case ReportPropertyType::Cells:
            return QVariant::fromValue(cells(v, where));
        case ReportPropertyType::Image:
            return image(v, where);
        // Groups never reach here, because properties() recurses into them; this yields a null
        // QVariant.
        case ReportPropertyType::Group:
            break;
        }
        return {};
    }

    // The members of an element: those of its properties, those that `more` takes (its parts), and the
    // rest into `extra`. `where` is the element's path ("pages[0].bands[1]"), empty for the root.
    template <class T>
    void properties(const JsonValue &v, const QString &where, T &element,
                    const QList<ReportProperty<T>> &list, JsonValue &extra,
                    const std::function<bool(const QString &, const JsonValue &)> &more = {})
    {
        // The root has no path, so its own errors say "模板" and its members' paths are bare keys
        // such as "pages"; deeper paths join with dots.
        members(v, where.isEmpty() ? u"模板"_s : where, extra, [&](const QString &key, const JsonValue &m) {
            const QString at = where.isEmpty() ? key : where + u'.' + key;
            // Linear search through the table; the first entry with the key wins.
            for (const ReportProperty<T> &p : list) {
                if (p.key != key)
                    continue;
                // A group is a nested JSON object whose members are set on the same element;
                // members it does not know go to the group's own extra store.
                if (p.type == ReportPropertyType::Group)
                    properties(m, at, element, p.members, p.extra(element));
                else
                    p.set(element, value(p.type, p.choices, p.choicesOnly, m, at));
                return true;
            }
            // Keys that neither the table nor `more` claims return false, so members() keeps them
            // in `extra`.
            return more && more(key, m);
        });
    }

    // An array of parts (pages, bands, objects), each read by `read`.
    template <class Part>
    bool parts(const JsonValue &m, const QString &at, QList<Part> &list,
               const std::function<void(const JsonValue &, const QString &, Part &)> &read)
    {
        if (!m.isArray())
            return fail(at, u"应为数组"_s);
        for (int i = 0; i < m.size() && error.isEmpty(); ++i) {
            // Each part starts default-constructed, so members absent from the file keep their
            // defaults.
            Part part;
            read(m.at(i), at + u'[' + QString::number(i) + u']', part);
            // Appended even after a failure; read() then drops the whole template.
            list.append(part);
        }
        return true;
    }

    void object(const JsonValue &v, const QString &where, ReportObject &o)
    {
        properties(v, where, o, ReportProperties::object(), o.extra);
        // Checked after every member is read, so the position of its member among the others does
        // not matter.
        if (o.typeName.isEmpty())
            fail(where, u"对象没有type"_s);
    }

    void band(const JsonValue &v, const QString &where, ReportBand &b)
    {
        properties(v, where, b, ReportProperties::band(), b.extra,
                   [&](const QString &key, const JsonValue &m) {
                       // "objects" is the only part a band has; every other unclaimed key returns
                       // false and ends up in `extra`.
                       if (key != u"objects"_s)
                           return false;
                       parts<ReportObject>(m, where + u'.' + key, b.objects,
                                           [this](const JsonValue &o, const QString &at, ReportObject &x) {
                                               object(o, at, x);
                                           });
                       return true;
                   });
        if (b.typeName.isEmpty())
            fail(where, u"带没有type"_s);
    }

    void page(const JsonValue &v, const QString &where, ReportPage &p)
    {
        properties(v, where, p, ReportProperties::page(), p.extra,
                   [&](const QString &key, const JsonValue &m) {
                       if (key != u"bands"_s)
                           return false;
                       parts<ReportBand>(
                           m, where + u'.' + key, p.bands,
                           [this](const JsonValue &b, const QString &at, ReportBand &x) { band(b, at, x); });
                       return true;
                   });
        // Checked after all members, so a size left out keeps ReportPage's default and is checked
        // as that default.
        if (p.width <= 0 || p.height <= 0)
            fail(where, u"纸张的宽度和高度须大于0"_s);
    }

    void report(const JsonValue &v, ReportTemplate &r)
    {
        bool sawFormat = false;
        properties(v, QString(), r, ReportProperties::report(), r.extra,
                   [&](const QString &key, const JsonValue &m) {
                       if (key == u"format"_s) {
                           sawFormat = true;
                           // "format" is not a property in the table, so it is matched here, and
                           // write() emits it itself.
                           if (string(m, key) != QStringView(ReportFormat::FormatName))
                               fail(key, u"不是报表模板"_s);
                       } else if (key == u"version"_s) {
                           // Any version of 1 or more is accepted here.
                           r.version = integer(m, key);
                           if (r.version < 1)
                               fail(key, u"不支持的版本"_s);
                       } else if (key == u"pages"_s) {
                           parts<ReportPage>(m, key, r.pages,
                                             [this](const JsonValue &p, const QString &at, ReportPage &x) {
                                                 page(p, at, x);
                                             });
                       } else {
                           return false;
                       }
                       return true;
                   });
        // Reported only when nothing else failed, so a more specific earlier error takes
        // precedence.
        if (error.isEmpty() && !sawFormat)
            fail(u"模板"_s, u"不是报表模板（没有\"format\"）"_s);
    }
};

// ---------------------------------------------------------------- writing

JsonValue Number(double v)
{
    // The shortest text that reads back as the same double.
    QString text = QString::number(v, 'g', 15);
    // Fifteen digits round-trips most values; when it does not, 17 always does. Example: 0.1 gives
    // "0.1", while 0.1+0.2 prints as "0.3" at 15, reads back unequal, and becomes
    // "0.30000000000000004".
    if (text.toDouble() != v)
        text = QString::number(v, 'g', 17);
    return JsonValue::number(text);
}

JsonValue ColorValue(const QColor &c)
{
    if (!c.isValid())
        return JsonValue::string(QString());
    // Opaque colors are written as "#rrggbb" and others as "#aarrggbb"; QColor::fromString reads
    // both back in Reader::color.
    return JsonValue::string(c.alpha() == 255 ? c.name(QColor::HexRgb) : c.name(QColor::HexArgb));
}

// Called after the known members are inserted, so unknown members follow them in the output.
void AppendExtra(JsonValue &target, const JsonValue &extra)
{
    for (int i = 0; i < extra.size(); ++i)
        target.insert(extra.keyAt(i), extra.at(i));
}

// Mirrors Reader::value type for type; Group yields a null JsonValue because WriteProperties
// writes groups itself.
JsonValue Write(ReportPropertyType type, const QVariant &v)
{
    const auto strings = [](const QStringList &list) {
        JsonValue a = JsonValue::array();
        for (const QString &s : list)
            a.append(JsonValue::string(s));
        return a;
    };
    switch (type) {
    case ReportPropertyType::Text:
    case ReportPropertyType::Choice:
    case ReportPropertyType::Flags:
        return JsonValue::string(v.toString());
    case ReportPropertyType::Number:
        return Number(v.toDouble());
    case ReportPropertyType::Integer:
        return JsonValue::number(v.toInt());
    case ReportPropertyType::Bool:
        return JsonValue::boolean(v.toBool());
    case ReportPropertyType::Color:
        return ColorValue(v.value<QColor>());
    case ReportPropertyType::TextList:
        return strings(v.toStringList());
    case ReportPropertyType::NumberList: {
        JsonValue a = JsonValue::array();
        for (double n : v.value<QList<double>>())
            a.append(Number(n));
        return a;
    }
    case ReportPropertyType::Cells: {
        JsonValue rows = JsonValue::array();
        for (const QStringList &row : v.value<QList<QStringList>>())
            rows.append(strings(row));
        return rows;
    }
    case ReportPropertyType::Image:
        // Standard Base64, the form Reader::image decodes.
        return JsonValue::string(QString::fromLatin1(v.toByteArray().toBase64()));
    case ReportPropertyType::Group:
        break;
    }
    return JsonValue();
}

// The element's properties that it has, each unless it is left out (by default: when it has its default
// value, as in `defaults`, to keep files small).
template <class T>
void WriteProperties(JsonValue &target, const QList<ReportProperty<T>> &list, const T &element,
                     const T &defaults)
{
    for (const ReportProperty<T> &p : list) {
        // A property that does not apply to this element is never written.
        if (p.applies && !p.applies(element))
            continue;
        // A `written` predicate decides on its own; otherwise a value equal to the default
        // element's is skipped, and reading the file back leaves that property at the same
        // default.
        if (p.written ? !p.written(element) : p.get(element) == p.get(defaults))
            continue;
        if (p.type == ReportPropertyType::Group) {
            JsonValue group = JsonValue::object();
            WriteProperties(group, p.members, element, defaults);
            // p.extra takes a non-const element, as Reader::properties needs it to; here the
            // result is only read.
            AppendExtra(group, p.extra(const_cast<T &>(element)));
            target.insert(p.key, group);
        } else {
            target.insert(p.key, Write(p.type, p.get(element)));
        }
    }
}

JsonValue WriteObject(const ReportObject &o)
{
    // Built once and shared by every call as the baseline for leaving properties out.
    static const ReportObject defaults;
    JsonValue v = JsonValue::object();
    WriteProperties(v, ReportProperties::object(), o, defaults);
    AppendExtra(v, o.extra);
    return v;
}

JsonValue WriteBand(const ReportBand &b)
{
    static const ReportBand defaults;
    JsonValue v = JsonValue::object();
    WriteProperties(v, ReportProperties::band(), b, defaults);
    JsonValue objects = JsonValue::array();
    for (const ReportObject &o : b.objects)
        objects.append(WriteObject(o));
    // Always written, even when empty, after the properties and before the extra members.
    v.insert(u"objects"_s, objects);
    AppendExtra(v, b.extra);
    return v;
}

JsonValue WritePage(const ReportPage &p)
{
    static const ReportPage defaults;
    JsonValue v = JsonValue::object();
    WriteProperties(v, ReportProperties::page(), p, defaults);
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
    // Empty containers, arrays of leaves of any length, and objects of leaves whose compact text
    // plus the indent stays under 110 characters are written on one line. At indent 4, an object
    // of leaves stays inline up to 105 characters.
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
    // The closing bracket goes at the container's own indent, its members two spaces further in.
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
            *error = at.hasMatch() ? u"不是有效的JSON（第"_s + at.captured(1) + u"个字符处）"_s
                                   : u"不是有效的JSON"_s;
        return false;
    }
    Reader reader;
    // Reading into a fresh template means `report` changes only on success; extra starts as an
    // object so unknown root members can be inserted.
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
    // "format" and "version" come first, ahead of every property.
    v.insert(u"format"_s, JsonValue::string(QString::fromUtf16(FormatName)));
    // Never lower than FormatVersion, so a template read from an older file is saved with the
    // current version, and a higher version keeps its number.
    v.insert(u"version"_s, JsonValue::number(qMax(report.version, ReportTemplate::FormatVersion)));
    // The root's defaults are a temporary ReportTemplate, built per call.
    WriteProperties(v, ReportProperties::report(), report, ReportTemplate());
    JsonValue pages = JsonValue::array();
    for (const ReportPage &p : report.pages)
        pages.append(WritePage(p));
    v.insert(u"pages"_s, pages);
    AppendExtra(v, report.extra);
    QString out;
    Pretty(v, out, 0);
    // The text ends with a newline after the closing brace.
    out += u'\n';
    return out.toUtf8();
}

bool load(const QString &path, ReportTemplate &report, QString *error)
{
    QFile file(path);
    // A missing file gets its own message; other open failures use QFile's errorString.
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
    // The existing file is replaced only when commit() succeeds; until then the data goes to a
    // temporary file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = path + u"："_s + file.errorString();
        return false;
    }
    file.write(write(report));
    // A failed write makes commit() fail, so errors from writing surface here.
    if (!file.commit()) {
        if (error)
            *error = path + u"："_s + file.errorString();
        return false;
    }
    return true;
}

} // namespace ReportFormat
