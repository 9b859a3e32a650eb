#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <limits>
#include <vector>

enum class FieldType : quint8 { String = 0, Integer = 1, Float = 2, Boolean = 3, DateTime = 4, Blob = 5 };

struct DataField
{
    QString name;
    FieldType type = FieldType::String;
    int size = 255;
};

// An in-memory table: ordered fields, rows and a cursor, with an open and a closed state.
//
// Structure: fields have a name, a type and a size (the declared width, kept and carried in packets; a
// longer text is stored whole, never cut). Fields are defined with addField/clearFields (on a closed or an
// open dataset; adding a field to an open dataset gives every row a null value for it). Field names are found
// ignoring case. State: createDataSet() opens an empty dataset with the current fields; close() drops the
// rows; open() on a closed dataset is createDataSet(). A closed dataset counts as empty (isEmpty() never
// raises), but asking it for its rows (recordCount, cursor moves, values) raises Exception.
// Cursor (as the Delphi datasets): first() goes to row 1 and sets bof(); next() past the last row sets
// eof() and stays on the last row; prior() before the first sets bof(); last() goes to the last row
// and sets eof(); an empty dataset is at eof() and bof() with recNo() 0.
// Values: stored converted to the field's type (String -> QString, Integer -> qint64, Float -> double,
// Boolean -> bool, DateTime -> QDateTime, Blob -> QByteArray); a null QVariant is a null value. A value
// that does not convert raises Exception. Reading a value of an empty (open) dataset gives null.
// asString gives "" for null, "True"/"False" for Booleans, "yyyy-MM-dd HH:mm:ss" for date-times.
//
// Packet (toPacket/loadPacket), all integers little-endian:
//   "QDSP" | u16 version (1) | u16 flags (0) | u32 field count
//   per field: u16 name length | name (UTF-8) | u8 type (FieldType) | i32 size
//   u32 row count
//   per row, per field: u8 0 (null) or 1 (value), then for a value by type:
//     String: u32 length + UTF-8 bytes; Integer: i64; Float: IEEE double (8 bytes); Boolean: u8 0/1;
//     DateTime: i64 milliseconds since 1970-01-01T00:00:00 UTC; Blob: u32 length + bytes.
// loadPacket checks every length against the bytes present and refuses anything else (false, the
// dataset unchanged). It also refuses a packet whose dataset would take more than MaxPacketMemory
// (EstimatedSize of its records and fields, and two bytes for every byte of text): a byte of a null
// value becomes a value of its own, so a packet could otherwise expand a hundredfold.
class DataSet
{
public:
    DataSet() = default;

    // The name that the dataset's errors give it ("数据集【name】..."); not part of what copyFrom
    // copies or a packet carries.
    void setName(const QString &name) { m_name = name; }
    QString name() const { return m_name; }

    // What a dataset takes in memory, estimated from above: every field (with its name and index entry),
    // every record, and every value of every record (null, or text shared with its source); a value
    // that holds text of its own takes StringCost of its characters on top.
    static constexpr qint64 FieldCost = 512;
    static constexpr qint64 RecordCost = 128;
    static constexpr qint64 ValueCost = 64;
    static constexpr qint64 StringCost(qint64 characters) { return 48 + 2 * characters; }
    // The most a packet's dataset may take, as the command service bounds its requests by default.
    static constexpr qint64 MaxPacketMemory = 1LL << 30;
    // records x (RecordCost + fields x ValueCost) + fields x FieldCost; the largest qint64 when that
    // does not fit.
    static qint64 EstimatedSize(qint64 records, qint64 fields)
    {
        constexpr qint64 most = std::numeric_limits<qint64>::max();
        records = qMax<qint64>(records, 0);
        fields = qMax<qint64>(fields, 0);
        if (fields > most / (FieldCost + ValueCost + RecordCost))
            return most;
        const qint64 perRecord = RecordCost + fields * ValueCost;
        if (records > (most - fields * FieldCost) / perRecord)
            return most;
        return records * perRecord + fields * FieldCost;
    }

    // structure
    void clearFields();
    void addField(const QString &name, FieldType type = FieldType::String, int size = 255);
    int fieldCount() const { return int(m_fields.size()); }
    const DataField &field(int index) const { return m_fields.at(index); }
    const QList<DataField> &fields() const { return m_fields; }
    int fieldIndex(QStringView name) const; // ignoring case; -1 when absent

    // state
    void createDataSet();
    void open();
    void close();
    bool isOpen() const { return m_open; }
    bool isEmpty() const { return !m_open || m_rows.empty(); }

    // rows (raise Exception when closed)
    int recordCount() const;
    void appendRow(); // a new row of nulls, which becomes the current row
    void deleteRow(); // deletes the current row; raises when there is none
    void emptyDataSet();

    // cursor
    void first();
    void next();
    void prior();
    void last();
    bool eof() const;
    bool bof() const;
    int recNo() const;        // 1-based, 0 when empty
    void setRecNo(int recNo); // 1..recordCount(); other values raise

    // values of the current row (unknown fields raise)
    QVariant value(int field) const;
    QVariant value(QStringView name) const;
    QString asString(int field) const;
    QString asString(QStringView name) const;
    void setValue(int field, const QVariant &value);
    void setValue(QStringView name, const QVariant &value);

    // direct access by row (0-based) and field
    QVariant valueAt(int row, int field) const;
    void setValueAt(int row, int field, const QVariant &value);

    // copies structure, rows and state (open, cursor)
    void copyFrom(const DataSet &other);

    QByteArray toPacket() const;
    // toPacket().size(), without building the packet.
    qint64 packetSize() const;
    bool loadPacket(const QByteArray &packet, QString *error = nullptr);

    // "" for null, "True"/"False", "yyyy-MM-dd HH:mm:ss" for date-times, numbers in plain decimal
    static QString variantToText(const QVariant &value);

private:
    QString describe() const; // the dataset as its errors name it
    void requireOpen() const;
    void requireRow() const;
    int requireField(QStringView name) const;
    QVariant convert(int field, const QVariant &value) const;
    void rebuildIndex();

    QString m_name;
    QList<DataField> m_fields;
    QHash<QString, int> m_index; // case-folded name -> first field with it
    std::vector<QList<QVariant>> m_rows;
    bool m_open = false;
    int m_cur = -1;
    bool m_eof = true;
    bool m_bof = true;
};
