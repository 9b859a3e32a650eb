#include "DataSetLoaders.h"

#include "DataSet.h"
#include "Exception.h"
#include "Json.h"

#include <QHash>
#include <QSet>

#include <vector>

bool IsBlankOrControl(QChar c)
{
    return c.unicode() <= 0x20;
}

QStringView TrimBlanks(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && IsBlankOrControl(s[b]))
        ++b;
    while (e > b && IsBlankOrControl(s[e - 1]))
        --e;
    return s.sliced(b, e - b);
}

namespace {

constexpr int kMaxFieldNameLength = 30;
// A loader tells its size check again whenever what it counted grew by this much.
constexpr qint64 kSizeCheckStep = 1 << 20;

// Field names end up as XML names in the data packet.
bool IsXmlName(QStringView name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        const bool start =
            (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u':' || c >= 0x80;
        const bool rest = start || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
        if (!(i == 0 ? start : rest))
            return false;
        if (c >= 0x80 && (QChar(c).isSpace() || QChar(c).category() == QChar::Other_Control))
            return false;
    }
    return true;
}

// A name that can stand in a field declaration of the data packet (attrname="NAME"): any text that
// cannot end the attribute value or start markup inside it.
bool IsDeclarableName(QStringView name)
{
    if (name.isEmpty())
        return false;
    for (QChar c : name) {
        if (c == u'"' || c == u'<' || c == u'&')
            return false;
    }
    return true;
}

// The value of one field line as the data packet's attribute holds it: entity references decoded,
// tabs read as blanks. Characters that cannot stand in an attribute value make it unloadable.
bool DecodeAttributeValue(QStringView raw, QString &value, QString &error, QStringView field)
{
    bool plain = true;
    for (QChar c : raw) {
        const char16_t u = c.unicode();
        if (u == u'<' || u == u'"' || u == u'&' || u == u'\t') {
            plain = false;
            break;
        }
    }
    if (plain) {
        value = raw.toString();
        return true;
    }
    value.clear();
    value.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c == u'<' || c == u'"') {
            error = QStringLiteral("字段[%1]的值含有字符%2").arg(field.toString(), c);
            return false;
        }
        if (c == u'\t') {
            value += u' ';
            continue;
        }
        if (c != u'&') {
            value += c;
            continue;
        }
        const qsizetype semi = raw.indexOf(u';', i + 1);
        const QStringView entity = semi < 0 ? QStringView() : raw.sliced(i + 1, semi - i - 1);
        bool ok = semi > i + 1;
        if (ok) {
            if (entity == u"lt")
                value += u'<';
            else if (entity == u"gt")
                value += u'>';
            else if (entity == u"amp")
                value += u'&';
            else if (entity == u"quot")
                value += u'"';
            else if (entity == u"apos")
                value += u'\'';
            else if (entity.startsWith(u'#')) {
                const bool hex = entity.size() > 1 && entity[1] == u'x';
                const uint code = entity.sliced(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
                ok = ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
                if (ok) {
                    const char32_t ucs4 = code;
                    value += QString::fromUcs4(&ucs4, 1);
                }
            } else {
                ok = false;
            }
        }
        if (!ok) {
            error = QStringLiteral("字段[%1]的值含有无效的实体引用").arg(field.toString());
            return false;
        }
        i = semi;
    }
    return true;
}

} // namespace

bool cdsLoadJsonData(DataSet &dataset, const JsonValue &array, QString &message, QString *detail,
                     const DataSetSizeCheck &check)
{
    message.clear();
    if (array.size() == 0)
        return false;
    const auto fail = [&](const QString &reason) {
        if (detail)
            *detail = reason;
        message = QStringLiteral("数据集转换失败：") + reason;
        return false;
    };
    QHash<QString, int> fieldOf; // lower-case name -> field
    QStringList names;
    try {
        dataset.close();
        dataset.clearFields();
        for (int e = 0; e < array.size(); ++e) {
            const JsonValue &element = array.at(e);
            if (!element.isObject())
                throw Exception(QStringLiteral("第%1个元素不是JSON对象").arg(e + 1));
            for (int k = 0; k < element.size(); ++k) {
                const QString name = element.keyAt(k).left(kMaxFieldNameLength);
                if (name.isEmpty())
                    throw Exception(QStringLiteral("字段名不能为空"));
                const QString key = name.toLower();
                if (!fieldOf.contains(key)) {
                    fieldOf.insert(key, int(names.size()));
                    names.append(name);
                }
            }
        }
        if (names.isEmpty())
            throw Exception(QStringLiteral("数据集没有字段"));
    } catch (const Exception &e) {
        return fail(e.message());
    } catch (const std::exception &e) {
        return fail(QString::fromUtf8(e.what()));
    }

    // Every record has every field of the whole array. The values share the text of the array's.
    if (check)
        check(array.size(), names.size(), 0);

    try {
        for (const QString &name : std::as_const(names))
            dataset.addField(name, FieldType::String, kDatasetFieldWidth);
        dataset.createDataSet();

        for (int e = 0; e < array.size(); ++e) {
            const JsonValue &element = array.at(e);
            dataset.appendRow();
            for (int k = 0; k < element.size(); ++k) {
                const int field = fieldOf.value(element.keyAt(k).left(kMaxFieldNameLength).toLower());
                dataset.setValue(field, element.at(k).toText());
            }
        }
        return true;
    } catch (const Exception &e) {
        return fail(e.message());
    } catch (const std::exception &e) {
        return fail(QString::fromUtf8(e.what()));
    }
}

namespace {

// One line of an XML dataset text as cdsLoadXmlData reads it.
struct XmlLine
{
    enum Kind { Other, RowStart, RowEnd, Field } kind = Other;
    QStringView name;
    QStringView value;
};

// Calls fn(XmlLine) for every line of text; a line ends at a line feed and between ">" and "<".
// fn returns false to stop.
template <typename Fn> void ForEachXmlLine(QStringView text, Fn fn)
{
    const QChar *d = text.data();
    const qsizetype n = text.size();
    qsizetype pos = 0;
    while (pos < n) {
        qsizetype end = pos;
        while (end < n && d[end] != u'\n' && !(d[end] == u'>' && end + 1 < n && d[end + 1] == u'<'))
            ++end;
        const bool splitTag = end < n && d[end] == u'>';
        const QStringView line = TrimBlanks(text.sliced(pos, (splitTag ? end + 1 : end) - pos));
        pos = end + 1;

        XmlLine l;
        // (Looking for the "?" first is much quicker than looking for the whole "?xml" on every line.)
        if (line.size() < 3 || line == u"<ROWSET>" || line == u"</ROWSET>" ||
            (line.contains(u'?') && line.contains(u"?xml")))
            continue;
        if (line == u"<ROW>") {
            l.kind = XmlLine::RowStart;
        } else if (line == u"</ROW>") {
            l.kind = XmlLine::RowEnd;
        } else if (line[0] == u'<' && line[1] != u'/') {
            const qsizetype gt = line.indexOf(u'>');
            if (gt < 0)
                continue;
            l.kind = XmlLine::Field;
            l.name = line.sliced(1, gt - 1);
            qsizetype close = line.indexOf(u'<', gt + 1);
            while (close >= 0 && (close + 1 >= line.size() || line[close + 1] != u'/'))
                close = line.indexOf(u'<', close + 1);
            l.value = close < 0 ? QStringView() : line.sliced(gt + 1, close - gt - 1);
        } else {
            continue;
        }
        if (!fn(l))
            return;
    }
}

// Field lookup by name ignoring case; field lines usually come in field order, so the field after
// the last one found is tried first.
class XmlFieldNames
{
public:
    int find(QStringView name)
    {
        if (m_guess < m_names.size() && name.compare(m_names[m_guess], Qt::CaseInsensitive) == 0)
            return m_guess++;
        const int field = m_fieldOf.value(name.toString().toLower(), -1);
        if (field >= 0)
            m_guess = field + 1;
        return field;
    }
    int add(QStringView name)
    {
        const int field = int(m_names.size());
        m_names.append(name.toString());
        m_fieldOf.insert(name.toString().toLower(), field);
        m_guess = field + 1;
        return field;
    }
    const QStringList &names() const { return m_names; }

private:
    QStringList m_names;
    QHash<QString, int> m_fieldOf;
    int m_guess = 0;
};

struct ListAttribute
{
    int field;
    QStringView name;
    QStringView value;
};

} // namespace

bool cdsLoadXmlData(DataSet &dataset, QStringView text, QString &message, const DataSetSizeCheck &check)
{
    message.clear();
    const auto fail = [&](const QString &reason) {
        message = QStringLiteral("加载失败：") + reason;
        return false;
    };

    // First pass: the field declarations, in order of first appearance, and the checks that the data
    // packet would fail on. The attribute list lives from one "<ROW>" to the next; every "</ROW>"
    // makes a record of it. A field line that no "</ROW>" takes into a record (before the first
    // "<ROW>", after the last "</ROW>") only declares its field: its name has to stand in the
    // declaration, but it is no attribute of any row.
    // What the dataset will hold is counted as the lines come (check is told whenever it grew by a
    // step), so that neither the declarations nor the list grow unchecked: every record has every
    // field, and a record's values hold their own copies of the text (the same list may end several
    // records).
    XmlFieldNames fields;
    std::vector<ListAttribute> list;
    size_t checked = 0;              // entries of the list already checked as attributes of a row
    std::vector<quint64> seenInList; // per field: the list generation it was last checked in
    quint64 generation = 1;
    qint64 records = 0;
    qint64 valueBytes = 0; // the values' own text, of every record so far
    qint64 listBytes = 0;  // the text the list's values will take in one record
    qint64 toldSize = 0;   // the size check was last told
    const auto tell = [&](bool always) {
        if (!check)
            return;
        const qint64 more = valueBytes + qint64(list.capacity() * sizeof(ListAttribute));
        const qint64 size = DataSet::EstimatedSize(records, qint64(fields.names().size())) + more;
        if (always || size - toldSize >= kSizeCheckStep) {
            toldSize = size;
            check(records, qint64(fields.names().size()), more);
        }
    };
    QString error;
    ForEachXmlLine(text, [&](const XmlLine &line) {
        if (line.kind == XmlLine::RowStart) {
            list.clear();
            listBytes = 0;
            checked = 0;
            ++generation;
        } else if (line.kind == XmlLine::Field) {
            int field = fields.find(line.name);
            if (field < 0) {
                if (!IsDeclarableName(line.name)) {
                    error = QStringLiteral("字段名[%1]无效").arg(line.name.toString());
                    return false;
                }
                field = fields.add(line.name);
                seenInList.push_back(0);
            }
            list.push_back({field, line.name, line.value});
            if (!line.value.isEmpty())
                listBytes += DataSet::StringCost(line.value.size());
            tell(false);
        } else if (line.kind == XmlLine::RowEnd) {
            ++records;
            valueBytes += listBytes;
            tell(false);
            for (; checked < list.size(); ++checked) {
                const ListAttribute &a = list[checked];
                if (!IsXmlName(a.name)) {
                    error = QStringLiteral("字段名[%1]无效").arg(a.name.toString());
                    return false;
                }
                if (seenInList[size_t(a.field)] == generation) {
                    // Set again in the same row: the same attribute twice is not loadable; a name that
                    // differs in letter case is another attribute of the packet and sets the same field.
                    for (size_t i = 0; i < checked; ++i) {
                        if (list[i].field == a.field && list[i].name == a.name) {
                            error = QStringLiteral("字段[%1]在一行中重复").arg(a.name.toString());
                            return false;
                        }
                    }
                }
                seenInList[size_t(a.field)] = generation;
            }
        }
        return true;
    });
    if (!error.isEmpty())
        return fail(error);
    if (fields.names().isEmpty()) {
        dataset.close();
        return true;
    }
    tell(true);

    // Second pass: the records.
    try {
        dataset.close();
        dataset.clearFields();
        for (const QString &name : fields.names())
            dataset.addField(name, FieldType::String, kDatasetFieldWidth);
        dataset.createDataSet();
        list.clear();
        QString value;
        ForEachXmlLine(text, [&](const XmlLine &line) {
            if (line.kind == XmlLine::RowStart) {
                list.clear();
            } else if (line.kind == XmlLine::Field) {
                list.push_back({fields.find(line.name), line.name, line.value});
            } else if (line.kind == XmlLine::RowEnd) {
                dataset.appendRow();
                for (const ListAttribute &a : list) {
                    if (!DecodeAttributeValue(a.value, value, error, a.name))
                        return false;
                    dataset.setValue(a.field, value);
                }
            }
            return true;
        });
        if (!error.isEmpty()) {
            dataset.close();
            return fail(error);
        }
    } catch (const Exception &e) {
        return fail(e.message());
    } catch (const std::exception &e) {
        return fail(QString::fromUtf8(e.what()));
    }
    return true;
}

void ExpandIndexList(DataSet &dataset, QStringView indexList, int maxCount, qint64 maxCells,
                     const DataSetSizeCheck &check)
{
    QStringList entries;
    QSet<QString> seen;
    qint64 visited = 0;
    const qint64 maxVisited = qint64(maxCount) * 4;
    const auto tooMany = [maxCount] {
        return Exception(QStringLiteral("索引列表展开的条目超过上限%1").arg(maxCount));
    };
    const auto add = [&](const QString &entry) {
        if (++visited > maxVisited)
            throw tooMany();
        const QString key = entry.toLower();
        if (seen.contains(key))
            return;
        if (entries.size() >= maxCount)
            throw tooMany();
        seen.insert(key);
        entries.append(entry);
    };
    const auto toInteger = [](QStringView s) {
        bool ok = false;
        const int v = s.trimmed().toInt(&ok, 10);
        if (!ok)
            throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(s.toString()));
        return v;
    };

    qsizetype pos = 0;
    const qsizetype n = indexList.size();
    while (pos < n) {
        qsizetype end = pos;
        while (end < n && indexList[end] != u',' && !IsBlankOrControl(indexList[end]))
            ++end;
        const QStringView item = TrimBlanks(indexList.sliced(pos, end - pos));
        pos = end + 1;
        if (item.isEmpty())
            continue;
        const qsizetype dash = item.indexOf(u'-');
        if (dash < 0) {
            add(item.toString());
            continue;
        }
        const qint64 first = toInteger(item.first(dash));
        const qint64 last = toInteger(item.sliced(dash + 1));
        if (last - first + 1 > maxCount)
            throw tooMany();
        for (qint64 v = first; v <= last; ++v)
            add(QString::number(v));
    }

    // Every entry repeats the whole record and adds the index field.
    const qint64 cells = qint64(entries.size()) * (dataset.fieldCount() + 1);
    if (cells > maxCells)
        throw Exception(QStringLiteral("索引列表展开的数据超过%1个值的上限").arg(maxCells));
    if (check) {
        // The record's values are shared by every copy; each index entry is a text of its own.
        qint64 entryBytes = 0;
        for (const QString &entry : std::as_const(entries))
            entryBytes += DataSet::StringCost(entry.size());
        check(entries.size(), dataset.fieldCount() + 1, entryBytes);
    }

    // The record to repeat, as text.
    dataset.first();
    QStringList fieldNames;
    QStringList values;
    for (int i = 0; i < dataset.fieldCount(); ++i) {
        fieldNames.append(dataset.field(i).name);
        values.append(dataset.value(i).toString());
    }
    QString indexField = QStringLiteral("XH");
    while (dataset.fieldIndex(indexField) >= 0)
        indexField += QStringLiteral("_1");

    dataset.close();
    dataset.clearFields();
    for (const QString &name : std::as_const(fieldNames))
        dataset.addField(name, FieldType::String, kDatasetFieldWidth);
    dataset.addField(indexField, FieldType::String, kIndexFieldWidth);
    dataset.createDataSet();
    const int indexColumn = int(fieldNames.size());
    for (const QString &entry : std::as_const(entries)) {
        dataset.appendRow();
        for (int i = 0; i < indexColumn; ++i)
            dataset.setValue(i, values[i]);
        dataset.setValue(indexColumn, entry);
    }
}
