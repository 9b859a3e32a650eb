#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <vector>

class DataSet;

// A list of named, typed entries with a fixed byte image; the job parcel that Quorlan hands to Dremont
// and the frames of the application server are parcels.
//
// Image (all integers little-endian):
//   u16 entry count (1..128) | u16 code page (65001: texts and names are UTF-8) | u32 data-area length
//   40-byte descriptors, the last added entry first:
//     30 bytes name (UTF-8, NUL-padded, at most 29 bytes) | u8 flag (1) | u8 type (6 integer,
//     11 Boolean, 34 text, 41 stream) | u32 value offset in the data area | u32 value length
//   the data area: the values in the order of adding, without gaps (integer: 4 bytes signed;
//   Boolean: 1 byte 0/1; text: UTF-8 bytes without terminator; stream: the bytes).
// load() refuses (false, no entries) an image shorter than 8 bytes, with 0 or more than 128 entries,
// shorter than its descriptors and data area, with a value outside the data area, or with an integer
// whose length is not 4 or a Boolean whose length is not 1. An empty parcel saves as the 8-byte header
// with count 0, which load() refuses like any image without entries.
//
// Readers find the first entry (in the order of adding) whose name, trimmed of blanks, equals the key
// ignoring case. Absent entries read 0, false, "" and an empty stream. An entry of another type is
// converted: integer <-> Boolean (non-zero is true), integer/Boolean as text ("123", "True"/"False"),
// a text holding a decimal integer as integer; stream() gives the raw value bytes of any entry.
class Parcel
{
public:
    enum EntryType : quint8 { IntegerEntry = 6, BooleanEntry = 11, TextEntry = 34, StreamEntry = 41 };
    static constexpr int MaxEntries = 128;
    static constexpr int MaxNameBytes = 29;
    static constexpr quint16 CodePage = 65001;

    // Adding a 129th entry raises Exception. Names longer than 29 UTF-8 bytes are cut to 29 (never
    // inside a character).
    void putInteger(const QString &name, qint32 value);
    void putBoolean(const QString &name, bool value);
    void putText(const QString &name, const QString &value);
    void putStream(const QString &name, const QByteArray &value);
    void putDataSet(const QString &name, const DataSet &dataSet); // its packet as a stream

    qint32 integer(QStringView name) const;
    bool boolean(QStringView name) const;
    QString text(QStringView name) const;
    QByteArray stream(QStringView name) const;
    bool contains(QStringView name) const;
    // Loads the stream entry's dataset packet into dataSet. An absent or zero-length entry, or a packet
    // that does not load, leaves dataSet unchanged and gives false.
    bool readDataSet(QStringView name, DataSet &dataSet) const;

    int count() const { return int(m_entries.size()); }
    QString nameAt(int i) const { return m_entries.at(size_t(i)).name; }
    EntryType typeAt(int i) const { return m_entries.at(size_t(i)).type; }
    void clear() { m_entries.clear(); }

    // The image; headroom zero bytes in front of it leave room for a caller's own header.
    QByteArray save(qsizetype headroom = 0) const;
    bool load(const QByteArray &image);

private:
    struct Entry
    {
        QString name;
        EntryType type;
        QByteArray data;
    };
    void add(const QString &name, EntryType type, QByteArray data);
    const Entry *find(QStringView name) const;

    std::vector<Entry> m_entries;
};
