/*
 * Keeps a list of named, typed entries and converts it to and from a flat little-endian image. The
 * put methods encode integers, booleans, text, raw streams and data sets as bytes and append them
 * through add; the readers find an entry by name and convert between the stored type and the one
 * asked for. save writes an 8-byte header (entry count, code page, total data length), one 40-byte
 * descriptor per entry with the last added first, then all data in the order of adding. load
 * checks that layout and rebuilds the list in the order of adding.
 */
#include "Parcel.h"

#include "DataSet.h"
#include "Exception.h"

#include <QtEndian>

#include <algorithm>

namespace {
constexpr int HeaderSize = 8;
constexpr int DescriptorSize = 40;
constexpr int NameSize = 30;

// When the byte at the limit is a UTF-8 continuation byte (10xxxxxx), n steps back to the lead
// byte of that character and the whole character is dropped. For a three-byte character starting
// two bytes before the limit, n falls by two.
QByteArray cutName(const QString &name)
{
    QByteArray bytes = name.toUtf8();
    if (bytes.size() <= Parcel::MaxNameBytes)
        return bytes;
    qsizetype n = Parcel::MaxNameBytes;
    while (n > 0 && (quint8(bytes.at(n)) & 0xC0) == 0x80) // do not cut inside a character
        --n;
    bytes.truncate(n);
    return bytes;
}
} // namespace

void Parcel::add(const QString &name, EntryType type, QByteArray data)
{
    // The check comes before push_back, so a throw leaves the parcel unchanged.
    if (m_entries.size() >= size_t(MaxEntries))
        throw Exception(QStringLiteral("A parcel holds at most %1 entries").arg(MaxEntries));
    // The stored name is already cut, so find matches the same name that save writes.
    m_entries.push_back(Entry{QString::fromUtf8(cutName(name)), type, std::move(data)});
}

void Parcel::putInteger(const QString &name, qint32 value)
{
    QByteArray data(4, Qt::Uninitialized);
    qToLittleEndian(value, data.data());
    add(name, IntegerEntry, std::move(data));
}

void Parcel::putBoolean(const QString &name, bool value)
{
    add(name, BooleanEntry, QByteArray(1, value ? '\1' : '\0'));
}

void Parcel::putText(const QString &name, const QString &value)
{
    add(name, TextEntry, value.toUtf8());
}

void Parcel::putStream(const QString &name, const QByteArray &value)
{
    add(name, StreamEntry, value);
}

void Parcel::putDataSet(const QString &name, const DataSet &dataSet)
{
    add(name, StreamEntry, dataSet.toPacket());
}

const Parcel::Entry *Parcel::find(QStringView name) const
{
    for (const Entry &e : m_entries) {
        // Linear search with the first match winning; only the stored name is trimmed, not the one
        // asked for, and case is ignored. Among duplicate names the first added wins, and since
        // load restores the order of adding, this also holds after a round trip.
        if (QStringView(e.name).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return &e;
    }
    return nullptr;
}

qint32 Parcel::integer(QStringView name) const
{
    const Entry *e = find(name);
    if (!e)
        return 0;
    switch (e->type) {
    case IntegerEntry:
        // putInteger writes exactly 4 bytes, and load rejects an integer entry of any other
        // length.
        return qFromLittleEndian<qint32>(e->data.constData());
    case BooleanEntry:
        return e->data.at(0) != 0 ? 1 : 0;
    case TextEntry:
        // Text that is not a whole number, such as "12abc", gives 0.
        return QString::fromUtf8(e->data).trimmed().toInt();
    default:
        return 0;
    }
}

bool Parcel::boolean(QStringView name) const
{
    const Entry *e = find(name);
    if (!e)
        return false;
    switch (e->type) {
    case IntegerEntry:
        return qFromLittleEndian<qint32>(e->data.constData()) != 0;
    case BooleanEntry:
        return e->data.at(0) != 0;
    case TextEntry: {
        const QString t = QString::fromUtf8(e->data).trimmed();
        // True for "true" in any case or for a nonzero integer; "yes" and "1.5" give false.
        return t.compare(QLatin1StringView("true"), Qt::CaseInsensitive) == 0 || (t.toInt() != 0);
    }
    default:
        return false;
    }
}

QString Parcel::text(QStringView name) const
{
    const Entry *e = find(name);
    if (!e)
        return QString();
    switch (e->type) {
    case IntegerEntry:
        return QString::number(qFromLittleEndian<qint32>(e->data.constData()));
    case BooleanEntry:
        // A boolean reads as "True" or "False"; text, streams and data sets come back as UTF-8
        // decoded bytes.
        return e->data.at(0) != 0 ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return QString::fromUtf8(e->data);
    }
}

QByteArray Parcel::stream(QStringView name) const
{
    const Entry *e = find(name);
    return e ? e->data : QByteArray();
}

bool Parcel::contains(QStringView name) const
{
    return find(name) != nullptr;
}

bool Parcel::readDataSet(QStringView name, DataSet &dataSet) const
{
    const Entry *e = find(name);
    if (!e || e->data.isEmpty())
        return false;
    return dataSet.loadPacket(e->data);
}

QByteArray Parcel::save(qsizetype headroom) const
{
    qsizetype dataLength = 0;
    for (const Entry &e : m_entries)
        dataLength += e.data.size();
    const qsizetype count = qsizetype(m_entries.size());
    // Only the header and the descriptors need clearing: the entries' data fill the rest.
    QByteArray image(headroom + HeaderSize + DescriptorSize * count + dataLength, Qt::Uninitialized);
    std::fill_n(image.data(), headroom + HeaderSize + DescriptorSize * count, '\0');
    char *p = image.data() + headroom;
    qToLittleEndian<quint16>(quint16(count), p);
    qToLittleEndian<quint16>(CodePage, p + 2);
    qToLittleEndian<quint32>(quint32(dataLength), p + 4);

    // offsets in the order of adding
    std::vector<quint32> offsets(m_entries.size());
    quint32 offset = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        offsets[i] = offset;
        offset += quint32(m_entries[i].data.size());
    }
    char *desc = p + HeaderSize;
    for (qsizetype k = 0; k < count; ++k) {
        // In that example the descriptor at p+8 is "abc" (offset 4, length 3) and the one at p+48
        // is "A" (offset 0, length 4). Data start at p+88, where A comes before "abc".
        const size_t i = size_t(count - 1 - k); // the last added entry first
        const Entry &e = m_entries[i];
        const QByteArray name = cutName(e.name);
        std::copy(name.constBegin(), name.constEnd(), desc);
        // Byte 30 of every descriptor is always 1; byte 31 holds the entry type.
        desc[30] = 1;
        desc[31] = char(e.type);
        qToLittleEndian<quint32>(offsets[i], desc + 32);
        qToLittleEndian<quint32>(quint32(e.data.size()), desc + 36);
        desc += DescriptorSize;
    }
    char *data = p + HeaderSize + DescriptorSize * count;
    for (const Entry &e : m_entries) {
        std::copy(e.data.constBegin(), e.data.constEnd(), data);
        data += e.data.size();
    }
    return image;
}

bool Parcel::load(const QByteArray &image)
{
    // Clearing first means that a rejected image leaves the parcel empty.
    m_entries.clear();
    if (image.size() < HeaderSize)
        return false;
    const char *p = image.constData();
    const int count = qFromLittleEndian<quint16>(p);
    const quint64 dataLength = qFromLittleEndian<quint32>(p + 4);
    if (count < 1 || count > MaxEntries)
        return false;
    // 64-bit arithmetic keeps count*40 and offset+length from wrapping. Bytes past
    // dataStart+dataLength are ignored; the header is read at byte 0, with no headroom.
    const quint64 dataStart = HeaderSize + quint64(DescriptorSize) * quint64(count);
    if (quint64(image.size()) < dataStart + dataLength)
        return false;

    std::vector<Entry> entries;
    entries.reserve(size_t(count));
    for (int k = count - 1; k >= 0; --k) { // descriptors hold the last added entry first
        const char *desc = p + HeaderSize + DescriptorSize * k;
        const quint8 type = quint8(desc[31]);
        const quint64 offset = qFromLittleEndian<quint32>(desc + 32);
        const quint64 length = qFromLittleEndian<quint32>(desc + 36);
        if (offset + length > dataLength)
            return false;
        // These length checks keep integer() and boolean() within the entry's data; entries of
        // other types are accepted with any length.
        if ((type == IntegerEntry && length != 4) || (type == BooleanEntry && length != 1))
            return false;
        qsizetype nameLength = 0;
        // A name ends at its first NUL byte or after 30 bytes.
        while (nameLength < NameSize && desc[nameLength] != '\0')
            ++nameLength;
        entries.push_back(Entry{QString::fromUtf8(desc, nameLength), EntryType(type),
                                QByteArray(p + dataStart + offset, qsizetype(length))});
    }
    // The list is replaced only after every descriptor has passed its checks.
    m_entries = std::move(entries);
    return true;
}
