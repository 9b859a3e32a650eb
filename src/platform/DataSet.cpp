/*
 * Implements an in-memory table: field definitions with a case-folded name index, a vector of rows
 * holding one QVariant per field, and a cursor made of m_cur, m_eof and m_bof. Row access goes
 * through requireOpen, requireRow and requireField, which throw Exception, and every stored value
 * passes through convert() so it has its field's type. toPacket and packetSize write or measure
 * the same little-endian layout that loadPacket parses into local copies before replacing
 * anything. Each row keeps exactly one entry per field: addField pads the rows, clearFields drops
 * those of an open dataset.
 */
#include "DataSet.h"

#include "Exception.h"

#include <QDateTime>
#include <QtEndian>

#include <cstring>

void DataSet::rebuildIndex()
{
    // As in addField, a duplicated name maps to its earliest field, the same one fieldIndex's
    // linear scan finds first.
    m_index.clear();
    for (int i = 0; i < m_fields.size(); ++i) {
        const QString key = m_fields.at(i).name.toCaseFolded();
        if (!m_index.contains(key))
            m_index.insert(key, i); // the first of equal names wins
    }
}

void DataSet::clearFields()
{
    m_fields.clear();
    m_index.clear();
    // Rows of an open dataset would no longer match the field count, so they go and the cursor
    // returns to the empty state; a closed dataset holds no rows.
    if (m_open) {
        m_rows.clear();
        m_cur = -1;
        m_eof = m_bof = true;
    }
}

void DataSet::addField(const QString &name, FieldType type, int size)
{
    m_fields.append(DataField{name, type, size});
    const QString key = name.toCaseFolded();
    if (!m_index.contains(key))
        m_index.insert(key, int(m_fields.size()) - 1);
    // Every existing row grows by a null entry, keeping its length equal to the field count.
    for (auto &row : m_rows)
        row.append(QVariant());
}

int DataSet::fieldIndex(QStringView name) const
{
    if (m_fields.size() <= 16) { // a short scan beats folding the name
        for (int i = 0; i < m_fields.size(); ++i) {
            const QString &f = m_fields.at(i).name;
            // Equal lengths are checked first as a cheap filter before the case-insensitive
            // compare.
            if (f.size() == name.size() && QStringView(f).compare(name, Qt::CaseInsensitive) == 0)
                return i;
        }
        return -1;
    }
    // With more than 16 fields the name is folded and looked up in m_index.
    const auto it = m_index.constFind(name.toString().toCaseFolded());
    return it == m_index.constEnd() ? -1 : it.value();
}

void DataSet::createDataSet()
{
    m_rows.clear();
    m_open = true;
    m_cur = -1;
    m_eof = m_bof = true;
}

void DataSet::open()
{
    // An open dataset keeps its rows and cursor; only a closed one is reset.
    if (!m_open)
        createDataSet();
}

void DataSet::close()
{
    m_rows.clear();
    m_open = false;
    m_cur = -1;
    m_eof = m_bof = true;
}

QString DataSet::describe() const
{
    return m_name.isEmpty() ? QStringLiteral("数据集")
                            : QStringLiteral("数据集【") + m_name + QStringLiteral("】");
}

void DataSet::requireOpen() const
{
    if (!m_open)
        throw Exception(describe() + QStringLiteral("未打开，不能执行此操作"));
}

void DataSet::requireRow() const
{
    requireOpen();
    // Needs an open dataset and a cursor on an existing row; an empty dataset fails here.
    if (m_cur < 0 || m_cur >= int(m_rows.size()))
        throw Exception(describe() + QStringLiteral("没有数据，不能执行此操作"));
}

int DataSet::requireField(QStringView name) const
{
    const int i = fieldIndex(name);
    if (i < 0)
        throw Exception(describe() + QStringLiteral("中找不到字段【") + name.toString() +
                        QStringLiteral("】"));
    return i;
}

int DataSet::recordCount() const
{
    requireOpen();
    return int(m_rows.size());
}

void DataSet::appendRow()
{
    requireOpen();
    QList<QVariant> row;
    row.resize(m_fields.size());
    m_rows.push_back(std::move(row));
    // The new row becomes current and both flags clear, wherever the cursor was before.
    m_cur = int(m_rows.size()) - 1;
    m_eof = m_bof = false;
}

void DataSet::deleteRow()
{
    requireRow();
    // The cursor keeps its index and so lands on the row that followed; if the last row went, it
    // steps back. Example: deleting index 2 of 3 rows leaves 2 rows with the cursor on index 1.
    m_rows.erase(m_rows.begin() + m_cur);
    if (m_rows.empty()) {
        m_cur = -1;
        m_eof = m_bof = true;
        return;
    }
    if (m_cur >= int(m_rows.size()))
        m_cur = int(m_rows.size()) - 1;
    m_eof = m_bof = false;
}

void DataSet::emptyDataSet()
{
    requireOpen();
    m_rows.clear();
    m_cur = -1;
    m_eof = m_bof = true;
}

void DataSet::first()
{
    requireOpen();
    // bof is set even when rows exist; eof only for an empty dataset, where the cursor is -1.
    m_cur = m_rows.empty() ? -1 : 0;
    m_bof = true;
    m_eof = m_rows.empty();
}

void DataSet::next()
{
    requireOpen();
    // On the last row, or in an empty dataset where m_cur + 1 is 0, the cursor stays and only eof
    // is set.
    if (m_cur + 1 < int(m_rows.size())) {
        ++m_cur;
        m_bof = false;
        m_eof = false;
    } else {
        m_eof = true;
    }
}

void DataSet::prior()
{
    requireOpen();
    // At index 0, or with no row, the cursor stays and only bof is set.
    if (m_cur > 0) {
        --m_cur;
        m_bof = false;
        m_eof = false;
    } else {
        m_bof = true;
    }
}

void DataSet::last()
{
    requireOpen();
    // Empty: m_cur becomes -1 and both flags are set; otherwise eof is set on the last row and bof
    // cleared.
    m_cur = int(m_rows.size()) - 1;
    m_eof = true;
    m_bof = m_rows.empty();
}

bool DataSet::eof() const
{
    requireOpen();
    return m_eof;
}

bool DataSet::bof() const
{
    requireOpen();
    return m_bof;
}

int DataSet::recNo() const
{
    requireOpen();
    // m_cur is -1 without a current row, giving 0.
    return m_cur + 1;
}

void DataSet::setRecNo(int recNo)
{
    requireOpen();
    if (recNo < 1 || recNo > int(m_rows.size()))
        throw Exception(QStringLiteral("Record %1 not found").arg(recNo));
    m_cur = recNo - 1;
    // Both flags clear even for the first or last row, unlike first() and last().
    m_eof = m_bof = false;
}

QVariant DataSet::value(int field) const
{
    requireOpen();
    if (field < 0 || field >= m_fields.size())
        throw Exception(QStringLiteral("Field index %1 out of range").arg(field));
    // No current row gives a null value instead of an error, unlike setValue.
    if (m_cur < 0)
        return QVariant();
    return m_rows[size_t(m_cur)].at(field);
}

QVariant DataSet::value(QStringView name) const
{
    requireOpen();
    // Checked before the name, so a closed dataset reports being closed rather than a missing
    // field.
    return value(requireField(name));
}

QString DataSet::asString(int field) const
{
    return variantToText(value(field));
}

QString DataSet::asString(QStringView name) const
{
    return variantToText(value(name));
}

QString DataSet::variantToText(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return QString();
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QDateTime:
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case QMetaType::Double:
    case QMetaType::Float:
        // Fifteen significant digits in 'g' form, so 0.1 + 0.2 prints as 0.3.
        return QString::number(v.toDouble(), 'g', 15);
    case QMetaType::QByteArray:
        return QString::fromUtf8(v.toByteArray());
    default:
        return v.toString();
    }
}

QVariant DataSet::convert(int field, const QVariant &v) const
{
    // A null or invalid input is stored as null for every field type, without further checks.
    if (!v.isValid() || v.isNull())
        return QVariant();
    const FieldType type = m_fields.at(field).type;
    // The exception is built only when thrown; its message shows the rejected value as text.
    const auto bad = [&]() {
        return Exception(QStringLiteral("'%1' is not a valid value for field '%2'")
                             .arg(variantToText(v), m_fields.at(field).name));
    };
    switch (type) {
    case FieldType::String:
        if (v.typeId() == QMetaType::QString)
            return v;
        // Any other type becomes its variantToText form, such as true as "True".
        return QVariant(variantToText(v));
    case FieldType::Integer: {
        if (v.typeId() == QMetaType::LongLong)
            return v;
        // Booleans give 1 or 0. Text is trimmed and parsed as a base-10 integer: " 42 " gives 42,
        // "4.2" throws.
        if (v.typeId() == QMetaType::Bool)
            return QVariant(qint64(v.toBool() ? 1 : 0));
        bool ok = false;
        const qint64 n =
            v.typeId() == QMetaType::QString ? v.toString().trimmed().toLongLong(&ok) : v.toLongLong(&ok);
        if (!ok)
            throw bad();
        return QVariant(n);
    }
    case FieldType::Float: {
        bool ok = false;
        const double d =
            v.typeId() == QMetaType::QString ? v.toString().trimmed().toDouble(&ok) : v.toDouble(&ok);
        if (!ok)
            throw bad();
        return QVariant(d);
    }
    case FieldType::Boolean: {
        if (v.typeId() == QMetaType::QString) {
            const QString t = v.toString().trimmed();
            // Only true or false in any case, and 1 or 0, are accepted as text; "yes" throws.
            // Other types go through QVariant::toBool.
            if (t.compare(QLatin1StringView("true"), Qt::CaseInsensitive) == 0 || t == u"1")
                return QVariant(true);
            if (t.compare(QLatin1StringView("false"), Qt::CaseInsensitive) == 0 || t == u"0")
                return QVariant(false);
            throw bad();
        }
        return QVariant(v.toBool());
    }
    case FieldType::DateTime: {
        QDateTime dt;
        if (v.typeId() == QMetaType::QString) {
            const QString t = v.toString().trimmed();
            // Three text forms are tried in order: date with time, date alone (midnight), then ISO
            // 8601 with milliseconds.
            dt = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (!dt.isValid())
                dt = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd"));
            if (!dt.isValid())
                dt = QDateTime::fromString(t, Qt::ISODateWithMs);
        } else {
            dt = v.toDateTime();
        }
        if (!dt.isValid())
            throw bad();
        return QVariant(dt);
    }
    case FieldType::Blob:
        // Text is stored as its UTF-8 bytes.
        if (v.typeId() == QMetaType::QString)
            return QVariant(v.toString().toUtf8());
        return QVariant(v.toByteArray());
    }
    // Reached only for a type value outside the enum; the value is kept as given.
    return v;
}

void DataSet::setValue(int field, const QVariant &value)
{
    requireRow();
    if (field < 0 || field >= m_fields.size())
        throw Exception(QStringLiteral("Field index %1 out of range").arg(field));
    // convert runs before the store, so a rejected value throws and leaves the cell as it was.
    m_rows[size_t(m_cur)][field] = convert(field, value);
}

void DataSet::setValue(QStringView name, const QVariant &value)
{
    // The row is checked before the name, so an empty dataset reports having no data first.
    requireRow();
    setValue(requireField(name), value);
}

QVariant DataSet::valueAt(int row, int field) const
{
    // Row and field are 0-based; the cursor is neither used nor moved.
    requireOpen();
    if (row < 0 || row >= int(m_rows.size()) || field < 0 || field >= m_fields.size())
        throw Exception(QStringLiteral("Row %1, field %2 out of range").arg(row).arg(field));
    return m_rows[size_t(row)].at(field);
}

void DataSet::setValueAt(int row, int field, const QVariant &value)
{
    requireOpen();
    if (row < 0 || row >= int(m_rows.size()) || field < 0 || field >= m_fields.size())
        throw Exception(QStringLiteral("Row %1, field %2 out of range").arg(row).arg(field));
    m_rows[size_t(row)][field] = convert(field, value);
}

void DataSet::copyFrom(const DataSet &other)
{
    // Self-copy is skipped. m_name is not copied, and the index is taken along with the fields
    // rather than rebuilt.
    if (&other == this)
        return;
    m_fields = other.m_fields;
    m_index = other.m_index;
    m_rows = other.m_rows;
    m_open = other.m_open;
    m_cur = other.m_cur;
    m_eof = other.m_eof;
    m_bof = other.m_bof;
}

// ---- packet -------------------------------------------------------------------------------------

namespace {
constexpr char Magic[4] = {'Q', 'D', 'S', 'P'};
constexpr quint16 PacketVersion = 1;

// Writes v's bytes in little-endian order whatever the host order.
template <typename T> void put(QByteArray &out, T v)
{
    char buf[sizeof(T)];
    qToLittleEndian(v, buf);
    out.append(buf, sizeof(T));
}

void putBytes(QByteArray &out, const QByteArray &bytes)
{
    put<quint32>(out, quint32(bytes.size()));
    out.append(bytes);
}

// Read cursor over the packet: each read checks the bytes left first and, on a shortfall, returns
// false without moving.
class Reader
{
public:
    explicit Reader(const QByteArray &data) : m_p(data.constData()), m_end(data.constData() + data.size()) {}
    qsizetype left() const { return m_end - m_p; }
    template <typename T> bool get(T &v)
    {
        if (left() < qsizetype(sizeof(T)))
            return false;
        v = qFromLittleEndian<T>(m_p);
        m_p += sizeof(T);
        return true;
    }
    bool bytes(qsizetype n, const char *&start)
    {
        // A negative length is refused as well as one past the end.
        if (n < 0 || left() < n)
            return false;
        start = m_p;
        m_p += n;
        return true;
    }

private:
    const char *m_p;
    const char *m_end;
};
} // namespace

QByteArray DataSet::toPacket() const
{
    QByteArray out;
    // A capacity hint of about 12 bytes per value; the buffer still grows as needed.
    out.reserve(64 + qsizetype(m_rows.size()) * m_fields.size() * 12);
    out.append(Magic, 4);
    put<quint16>(out, PacketVersion);
    // Flags are always written as 0; loadPacket reads them without using them.
    put<quint16>(out, 0);
    put<quint32>(out, quint32(m_fields.size()));
    for (const DataField &f : m_fields) {
        const QByteArray name = f.name.toUtf8();
        // Names longer than 0xFFFF UTF-8 bytes are cut to that length, so the length field and the
        // written bytes agree.
        put<quint16>(out, quint16(qMin<qsizetype>(name.size(), 0xFFFF)));
        out.append(name.left(0xFFFF));
        put<quint8>(out, quint8(f.type));
        put<qint32>(out, f.size);
    }
    // Rows without fields hold nothing: they are not written.
    put<quint32>(out, m_fields.isEmpty() ? 0u : quint32(m_rows.size()));
    for (const auto &row : m_rows) {
        for (int i = 0; i < m_fields.size(); ++i) {
            const QVariant &v = row.at(i);
            if (!v.isValid() || v.isNull()) {
                // Null and invalid values take only their tag byte 0.
                put<quint8>(out, 0);
                continue;
            }
            put<quint8>(out, 1);
            switch (m_fields.at(i).type) {
            case FieldType::String:
                putBytes(out, v.toString().toUtf8());
                break;
            case FieldType::Integer:
                put<qint64>(out, v.toLongLong());
                break;
            case FieldType::Float: {
                const double d = v.toDouble();
                quint64 bits;
                // The double's bit pattern is copied into an integer and written little-endian
                // like the other values.
                std::memcpy(&bits, &d, sizeof bits);
                put<quint64>(out, bits);
                break;
            }
            case FieldType::Boolean:
                put<quint8>(out, v.toBool() ? 1 : 0);
                break;
            case FieldType::DateTime:
                // loadPacket turns these milliseconds back with fromMSecsSinceEpoch, giving a
                // local-time QDateTime for the same instant.
                put<qint64>(out, v.toDateTime().toMSecsSinceEpoch());
                break;
            case FieldType::Blob:
                putBytes(out, v.toByteArray());
                break;
            }
        }
    }
    return out;
}

qint64 DataSet::packetSize() const
{
    // Magic 4, version 2, flags 2, field count 4 and row count 4 bytes, as toPacket writes them.
    qint64 size = 4 + 2 + 2 + 4 + 4;
    // Each field takes 7 bytes plus its name, capped as in toPacket: a field named "id" takes 9.
    for (const DataField &f : m_fields)
        size += 2 + qMin<qsizetype>(f.name.toUtf8().size(), 0xFFFF) + 1 + 4;
    // Without fields toPacket writes a row count of 0 and no rows.
    if (m_fields.isEmpty())
        return size;
    for (const auto &row : m_rows) {
        for (int i = 0; i < m_fields.size(); ++i) {
            const QVariant &v = row.at(i);
            // Each value's tag byte, also for nulls.
            size += 1;
            if (!v.isValid() || v.isNull())
                continue;
            switch (m_fields.at(i).type) {
            case FieldType::String:
                size += 4 + v.toString().toUtf8().size();
                break;
            case FieldType::Blob:
                size += 4 + v.toByteArray().size();
                break;
            case FieldType::Boolean:
                size += 1;
                break;
            case FieldType::Integer:
            case FieldType::Float:
            case FieldType::DateTime:
                size += 8;
                break;
            }
        }
    }
    return size;
}

bool DataSet::loadPacket(const QByteArray &packet, QString *error)
{
    const auto fail = [error](const char *what) {
        if (error)
            *error = QString::fromLatin1(what);
        return false;
    };
    Reader r(packet);
    const char *magic = nullptr;
    if (!r.bytes(4, magic) || std::memcmp(magic, Magic, 4) != 0)
        return fail("not a dataset packet");
    quint16 version = 0, flags = 0;
    quint32 fieldCount = 0;
    if (!r.get(version) || !r.get(flags) || !r.get(fieldCount))
        return fail("truncated packet header");
    if (version != PacketVersion)
        return fail("unsupported dataset packet version");
    // A field definition takes at least 7 bytes (u16 length, u8 type, i32 size), so a count that
    // cannot fit is refused before reserve() allocates: 1000 fields with 500 bytes left fail here.
    if (qint64(fieldCount) * 7 > r.left())
        return fail("field count exceeds the packet");
    QList<DataField> fields;
    fields.reserve(fieldCount);
    for (quint32 i = 0; i < fieldCount; ++i) {
        quint16 len = 0;
        const char *name = nullptr;
        quint8 type = 0;
        qint32 size = 0;
        if (!r.get(len) || !r.bytes(len, name) || !r.get(type) || !r.get(size))
            return fail("truncated field definition");
        // Types above Blob (5) are refused, so the switch below sees only defined values.
        if (type > quint8(FieldType::Blob))
            return fail("unknown field type");
        fields.append(DataField{QString::fromUtf8(name, len), FieldType(type), size});
    }
    quint32 rowCount = 0;
    if (!r.get(rowCount))
        return fail("truncated row count");
    // Every value takes at least its tag byte, so rows and fields are each bounded by the bytes left;
    // rows without fields carry nothing and could claim any count, so there are none.
    if (fieldCount == 0 && rowCount != 0)
        return fail("rows without fields");
    // Each value takes at least its tag byte, so rows × fields tag bytes must fit in what is left,
    // which also bounds reserve() below.
    if (qint64(rowCount) > r.left() || qint64(rowCount) * fieldCount > r.left())
        return fail("row count exceeds the packet");
    // Example: 1000 rows of 10 fields estimate 1000 × (128 + 10 × 64) + 10 × 512 = 773120 bytes,
    // and each remaining byte adds 2 for the text it may become.
    if (EstimatedSize(rowCount, fieldCount) + 2 * r.left() > MaxPacketMemory)
        return fail("dataset exceeds the memory a packet may take");
    std::vector<QList<QVariant>> rows;
    rows.reserve(rowCount);
    for (quint32 rowNo = 0; rowNo < rowCount; ++rowNo) {
        QList<QVariant> row;
        row.resize(fields.size());
        for (int i = 0; i < fields.size(); ++i) {
            quint8 tag = 0;
            // Tag 0 leaves the cell null; values above 1 are refused.
            if (!r.get(tag) || tag > 1)
                return fail("bad value tag");
            if (tag == 0)
                continue;
            switch (fields.at(i).type) {
            case FieldType::String:
            case FieldType::Blob: {
                quint32 len = 0;
                const char *p = nullptr;
                // The u32 length fits qsizetype and is checked against the bytes left before any
                // copy.
                if (!r.get(len) || !r.bytes(qsizetype(len), p))
                    return fail("truncated value");
                if (fields.at(i).type == FieldType::String)
                    row[i] = QString::fromUtf8(p, qsizetype(len));
                else
                    row[i] = QByteArray(p, qsizetype(len));
                break;
            }
            case FieldType::Integer: {
                qint64 n = 0;
                if (!r.get(n))
                    return fail("truncated value");
                row[i] = n;
                break;
            }
            case FieldType::Float: {
                quint64 bits = 0;
                if (!r.get(bits))
                    return fail("truncated value");
                double d;
                std::memcpy(&d, &bits, sizeof d);
                row[i] = d;
                break;
            }
            case FieldType::Boolean: {
                quint8 b = 0;
                if (!r.get(b))
                    return fail("truncated value");
                row[i] = b != 0;
                break;
            }
            case FieldType::DateTime: {
                qint64 ms = 0;
                if (!r.get(ms))
                    return fail("truncated value");
                row[i] = QDateTime::fromMSecsSinceEpoch(ms);
                break;
            }
            }
        }
        rows.push_back(std::move(row));
    }
    // The rows must end exactly at the packet's end.
    if (r.left() != 0)
        return fail("unexpected bytes after the rows");
    // Nothing changes until the whole packet has parsed, so every failure above leaves the dataset
    // as it was; m_name is kept.
    m_fields = std::move(fields);
    rebuildIndex();
    m_rows = std::move(rows);
    m_open = true;
    // The cursor is placed as first() places it.
    m_cur = m_rows.empty() ? -1 : 0;
    m_bof = true;
    m_eof = m_rows.empty();
    return true;
}
