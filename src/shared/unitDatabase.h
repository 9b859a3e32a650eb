#pragma once

#include "DataSet.h"
#include "ProgramFolder.h"

#include <QMutex>
#include <QString>
#include <QVariantList>

// The local database Quorlan.db (SQLite) beside the programs: statements, queries and the error record
// ErrRecord, the log of Quorlan and Dremont.
//
// The database file and its tables come with the installation; nothing here creates the file or a
// table. When the file cannot be opened at construction the module exists all the same, unconnected:
// isConnected() is false, openError() says why (the program shows it once), and every operation fails
// quietly (false, error records lost).
//
// Thread-safe: every thread gets its own connection to the file (opened on first use, closed when the
// thread ends or the module goes), and one operation runs at a time on the module (a mutex).
// Statement texts are run as they are: a colon inside a text is never taken for a parameter. Outside
// values belong in the parameterised forms (positional "?" markers).
class TdmDatabase
{
public:
    static constexpr const char *FileName = "Quorlan.db";

    explicit TdmDatabase(const QString &folder = ProgramFolder());
    ~TdmDatabase();
    TdmDatabase(const TdmDatabase &) = delete;
    TdmDatabase &operator=(const TdmDatabase &) = delete;

    bool isConnected() const { return m_connected; }
    const QString &openError() const { return m_openError; }
    const QString &path() const { return m_path; }

    // One statement. A blank text (nothing left after cutting blanks and control characters) gives false
    // and runs nothing. On success rowsAffected (when given) receives the rows touched; on failure it is
    // left as it was.
    bool ExecSQL(const QString &sql, int *rowsAffected = nullptr);
    bool ExecSQL(const QString &sql, const QVariantList &params, int *rowsAffected = nullptr);

    // A query whose whole result replaces ds (fields, rows; opened, on the first row). Blank text or any
    // failure gives false and leaves ds as it was. Column types: INTEGER/INT -> Integer, REAL/DOUBLE/
    // FLOAT/NUMERIC -> Float, BLOB -> Blob, BOOL/BOOLEAN -> Boolean, anything else -> String.
    bool OpenSQL(const QString &sql, DataSet &ds);
    bool OpenSQL(const QString &sql, const QVariantList &params, DataSet &ds);

    // One ErrRecord row (ErrTime filled by the database); values go in as bound parameters, so quotes
    // and colons are stored unchanged; a null text is stored as "". Each text is cut to
    // MaxErrTextLength characters (a cut text ends in "…"), and once the table holds more than
    // MaxErrRecords rows, or the database's pages in use exceed MaxErrBytes, the oldest go (down to
    // a sixteenth below the bound, so that not every write deletes): the pages they leave are reused,
    // so the file stops growing at about MaxErrBytes. Never raises; a failed write is dropped without
    // a word.
    static constexpr int MaxErrTextLength = 4000;
    int MaxErrRecords = 100000;
    qint64 MaxErrBytes = qint64(64) << 20;
    void WriteErrRecord(const QString &productName, const QString &totalCompany, const QString &oper,
                        const QString &errType, const QString &errInfo) noexcept;

    // Deletes the error records whose ErrTime lies more than days calendar days before today (local
    // time): with 30, a record of exactly 30 days ago stays and one of 31 days ago goes. Never raises.
    void PurgeErrRecords(int days) noexcept;

private:
    bool exec(const QString &sql, const QVariantList *params, int *rowsAffected);
    bool open(const QString &sql, const QVariantList *params, DataSet &ds);
    void boundErrBytes();
    QString connectionName();

    const quint64 m_id;
    QString m_path;
    bool m_connected = false;
    QString m_openError;
    QMutex m_mutex;
};

// The module of the running program, set by the program that creates it (nullptr before and after).
extern TdmDatabase *dmDatabase;
