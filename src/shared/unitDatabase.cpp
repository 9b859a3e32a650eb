/*
 * Gives each thread its own SQLite connection to one database file and runs statements and queries
 * on it, one at a time, under a per-module mutex. Connection names combine the module id and the
 * thread, and a process-wide registry keeps them. Both the module's destructor and the
 * thread-local ThreadConnections destructor remove them, whichever runs first. Every public method
 * takes m_mutex and goes through exec() or open(), which find or open the calling thread's
 * connection via connectionName(). WriteErrRecord also trims the error table by row count and,
 * through boundErrBytes(), by the space the database uses.
 */
#include "unitDatabase.h"

#include "ProgramFolder.h"

#include "SqlDataSet.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <atomic>

Q_LOGGING_CATEGORY(lcDatabase, "quorlan.database", QtWarningMsg)

TdmDatabase *dmDatabase = nullptr;

namespace {
// Module ids start at 1 and are not reused within the process, so connections of a destroyed
// module never share a name with a new module's.
std::atomic<quint64> g_nextId{1};

// Connections alive, by name; guarded by registryMutex(). A connection is removed by its module or by
// its thread's end, whichever comes first.
QMutex &registryMutex()
{
    static QMutex mutex;
    return mutex;
}
QHash<QString, quint64> &registry()
{
    static QHash<QString, quint64> names;
    return names;
}

// The names of the connections this thread opened. At thread exit the destructor removes those
// still registered; a name already removed by its module fails registry().remove and is skipped.
struct ThreadConnections
{
    QStringList names;
    ~ThreadConnections()
    {
        QMutexLocker locker(&registryMutex());
        for (const QString &name : std::as_const(names)) {
            if (registry().remove(name))
                QSqlDatabase::removeDatabase(name);
        }
    }
};
// Destroyed at the end of each thread that touched it, which is what closes the connections of
// threads that outlive no module.
thread_local ThreadConnections t_connections;

// Whether the database file is in write-ahead-log mode already: the mode is kept in the file, as
// its format versions (header bytes 18 and 19 are 2). Asking SQLite would read the whole schema.
bool inWalMode(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(20);
    return header.size() == 20 && header.startsWith(QByteArrayView("SQLite format 3\0", 16)) &&
           header.at(18) == 2 && header.at(19) == 2;
}

bool isBlank(const QString &sql)
{
    for (QChar c : sql) {
        // Space and every control character up to U+0020 count as blank; any higher character
        // makes the text non-blank.
        if (c.unicode() > u' ')
            return false;
    }
    return true;
}

// Runs `sql` on `query`: as it stands, or prepared with `params` bound in their order.
bool Run(QSqlQuery &query, const QString &sql, const QVariantList *params)
{
    if (!params)
        return query.exec(sql);
    // Values are bound even when prepare fails, but the result stays false because ok is tested
    // before exec() runs.
    const bool ok = query.prepare(sql);
    for (const QVariant &p : *params)
        query.addBindValue(p);
    return ok && query.exec();
}

} // namespace

TdmDatabase::TdmDatabase(const QString &folder) : m_id(g_nextId++)
{
    QString dir = folder;
    // An empty folder leaves the bare file name, which is then relative to the working directory.
    if (!dir.isEmpty() && !dir.endsWith(u'/'))
        dir += u'/';
    m_path = dir + QLatin1StringView(FileName);
    // Without the file, the module stays unconnected and no connection is ever attempted, since
    // exec() and open() test m_connected first.
    if (!QFileInfo(m_path).isFile()) {
        m_openError = QStringLiteral("找不到数据库文件：%1").arg(m_path);
        qCWarning(lcDatabase, "%s", qUtf8Printable(m_openError));
        return;
    }
    // The log may hold what users typed: for our user only (SQLite gives -wal and -shm the same mode).
    for (const char *suffix : {"", "-wal", "-shm"})
        ProtectPrivateFile(m_path + QLatin1StringView(suffix));
    m_connected = true; // so that connectionName() tries
    // connectionName() expects m_mutex to be held by its caller.
    QMutexLocker locker(&m_mutex);
    const QString name = connectionName();
    if (name.isEmpty()) {
        m_connected = false;
        // An empty driver message is replaced by one that names the path.
        if (m_openError.trimmed().isEmpty())
            m_openError = QStringLiteral("无法打开数据库：%1").arg(m_path);
        qCWarning(lcDatabase, "%s", qUtf8Printable(m_openError));
        return;
    }
    if (!inWalMode(m_path))
        QSqlQuery(QSqlDatabase::database(name, false)).exec(QStringLiteral("PRAGMA journal_mode=WAL"));
}

TdmDatabase::~TdmDatabase()
{
    // The global pointer is cleared only when it points at this module.
    if (dmDatabase == this)
        dmDatabase = nullptr;
    QMutexLocker locker(&registryMutex());
    // Removes every connection of this module, whichever thread opened it. The thread-local lists
    // still hold those names: connectionName() prunes them later, and ThreadConnections skips
    // them.
    for (auto it = registry().begin(); it != registry().end();) {
        if (it.value() == m_id) {
            const QString name = it.key();
            it = registry().erase(it);
            QSqlDatabase::removeDatabase(name);
        } else {
            ++it;
        }
    }
}

// The open connection of this module for the calling thread (opened on first use); caller holds m_mutex.
QString TdmDatabase::connectionName()
{
    // The name joins m_id with the current thread object's address in hex. For example, module 3
    // on a thread object at 0x7f12a0 ends in "-3-7f12a0".
    const QString name =
        QStringLiteral("quorlan-db-%1-%2").arg(m_id).arg(quintptr(QThread::currentThread()), 0, 16);
    {
        QMutexLocker locker(&registryMutex());
        // The registry lock is dropped before opening. Callers of one module are already
        // serialised by m_mutex, and other modules never use this name.
        if (registry().contains(name))
            return name;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(m_path);
    // A locked database is waited for up to 30 seconds before a statement fails.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    // The file is checked again because it may have gone since construction, and SQLite would
    // otherwise create an empty database in its place.
    if (!QFileInfo(m_path).isFile() || !db.open()) { // never let SQLite create a missing file
        // Only the first open error is kept.
        if (m_openError.isEmpty())
            m_openError = db.lastError().text();
        // The handle is released before removeDatabase so that the connection is no longer in use
        // when it is removed.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        return QString();
    }
    QMutexLocker locker(&registryMutex());
    registry().insert(name, m_id);
    // forget the names of connections that their modules already closed
    t_connections.names.removeIf([](const QString &n) { return !registry().contains(n); });
    t_connections.names.append(name);
    return name;
}

bool TdmDatabase::exec(const QString &sql, const QVariantList *params, int *rowsAffected)
{
    // A blank text or an unconnected module fails before any connection is looked up or opened.
    if (isBlank(sql) || !m_connected)
        return false;
    try {
        const QString name = connectionName();
        if (name.isEmpty())
            return false;
        QSqlQuery query(QSqlDatabase::database(name, false));
        if (!Run(query, sql, params)) {
            qCDebug(lcDatabase, "statement failed: %s", qUtf8Printable(query.lastError().text()));
            return false;
        }
        if (rowsAffected)
            *rowsAffected = qMax(0, query.numRowsAffected());
        return true;
    } catch (...) {
        return false;
    }
}

bool TdmDatabase::open(const QString &sql, const QVariantList *params, DataSet &ds)
{
    if (isBlank(sql) || !m_connected)
        return false;
    try {
        const QString name = connectionName();
        if (name.isEmpty())
            return false;
        QSqlQuery query(QSqlDatabase::database(name, false));
        query.setForwardOnly(true);
        // A statement that yields no result set, such as an UPDATE, runs but still counts as a
        // failed query here.
        if (!Run(query, sql, params) || !query.isSelect()) {
            qCDebug(lcDatabase, "query failed: %s", qUtf8Printable(query.lastError().text()));
            return false;
        }
        // ds is only touched from here on; every earlier failure leaves it as it was.
        return FillDataSetFromQuery(query, ds);
    } catch (...) {
        return false;
    }
}

bool TdmDatabase::ExecSQL(const QString &sql, int *rowsAffected)
{
    QMutexLocker locker(&m_mutex);
    return exec(sql, nullptr, rowsAffected);
}

bool TdmDatabase::ExecSQL(const QString &sql, const QVariantList &params, int *rowsAffected)
{
    QMutexLocker locker(&m_mutex);
    return exec(sql, &params, rowsAffected);
}

bool TdmDatabase::OpenSQL(const QString &sql, DataSet &ds)
{
    QMutexLocker locker(&m_mutex);
    return open(sql, nullptr, ds);
}

bool TdmDatabase::OpenSQL(const QString &sql, const QVariantList &params, DataSet &ds)
{
    QMutexLocker locker(&m_mutex);
    return open(sql, &params, ds);
}

void TdmDatabase::WriteErrRecord(const QString &productName, const QString &totalCompany, const QString &oper,
                                 const QString &errType, const QString &errInfo) noexcept
{
    try {
        // Example: a 5000-character text keeps the first 3999 characters plus the ellipsis, 4000
        // in all. If the character at index 3998 is a high surrogate, only 3998 are kept, so no
        // surrogate pair is split.
        const auto text = [](const QString &s) {
            if (s.size() > MaxErrTextLength) {
                qsizetype keep = MaxErrTextLength - 1;
                if (s.at(keep - 1).isHighSurrogate())
                    --keep;
                return QVariant(s.first(keep) + u'…');
            }
            // A null QString would bind as NULL, so it is replaced by an empty text.
            return QVariant(s.isNull() ? QStringLiteral("") : s);
        };
        const QVariantList params{text(productName), text(totalCompany), text(oper), text(errType),
                                  text(errInfo)};
        const QVariantList keep{MaxErrRecords};
        QMutexLocker locker(&m_mutex);
        // The insert and both trims run under one hold of the lock on this thread's connection, so
        // last_insert_rowid() below is this insert's ID.
        if (exec(QStringLiteral("INSERT INTO ErrRecord(ProductName,TotalCompany,Operator,ErrType,ErrInfo) "
                                "VALUES(?,?,?,?,?)"),
                 &params, nullptr)) {
            // With MaxErrRecords 100000 and a new ID of 250000, rows with ID up to 150000 go. That
            // keeps the newest 100000 only when the IDs have no gaps.
            exec(QStringLiteral("DELETE FROM ErrRecord WHERE ID <= last_insert_rowid() - ?"), &keep, nullptr);
            // Runs only after a successful insert, so a failed write never deletes anything.
            boundErrBytes();
        }
    } catch (...) {
    }
}

// When the pages in use (the file less its free pages) exceed MaxErrBytes, the oldest records whose
// texts add up to the excess and a sixteenth of the bound go; the newest record always stays. Caller
// holds m_mutex.
void TdmDatabase::boundErrBytes()
{
    const QString name = connectionName();
    if (name.isEmpty())
        return;
    QSqlQuery query(QSqlDatabase::database(name, false));
    const auto number = [&query](const QString &pragma) {
        return query.exec(pragma) && query.next() ? query.value(0).toLongLong() : -1;
    };
    const qint64 pages = number(QStringLiteral("PRAGMA page_count"));
    const qint64 freePages = number(QStringLiteral("PRAGMA freelist_count"));
    const qint64 pageSize = number(QStringLiteral("PRAGMA page_size"));
    query.finish();
    if (pages < 0 || freePages < 0 || pageSize <= 0 || (pages - freePages) * pageSize <= MaxErrBytes)
        return;
    // Example: 20000 pages of 4096 bytes with 1000 free is 77,824,000 bytes in use. Against 64 MiB
    // (67,108,864) the excess is 10,715,136; adding 4,194,304 gives 14,909,440 bytes of estimated
    // record size to remove.
    const qint64 excess = (pages - freePages) * pageSize - MaxErrBytes + MaxErrBytes / 16;
    // A row's texts in bytes, plus what its cell and its ErrTime index entry take besides.
    query.setForwardOnly(true);
    // The newest row is excluded by the WHERE clause, so it always stays however large it is.
    if (!query.exec(
            QStringLiteral("SELECT ID, length(CAST(ProductName AS BLOB)) + length(CAST(TotalCompany AS BLOB))"
                           " + length(CAST(Operator AS BLOB)) + length(CAST(ErrType AS BLOB))"
                           " + length(CAST(ErrInfo AS BLOB)) + 2 * length(ErrTime) + 32"
                           " FROM ErrRecord WHERE ID < (SELECT max(ID) FROM ErrRecord) ORDER BY ID")))
        return;
    qint64 freed = 0;
    qint64 last = -1;
    // Rows are taken oldest first until their estimated bytes reach the excess; last ends as the
    // highest ID to delete.
    while (freed < excess && query.next()) {
        last = query.value(0).toLongLong();
        freed += query.value(1).toLongLong();
    }
    // The read is finished before the DELETE runs on the same connection.
    query.finish();
    // last stays -1 when no row was read, for example when only the newest record exists.
    if (last >= 0) {
        const QVariantList upTo{last};
        exec(QStringLiteral("DELETE FROM ErrRecord WHERE ID <= ?"), &upTo, nullptr);
    }
}

void TdmDatabase::PurgeErrRecords(int days) noexcept
{
    try {
        const QVariantList params{days};
        QMutexLocker locker(&m_mutex);
        // Both sides are reduced to a date before subtracting, so the time of day does not count.
        // A record whose ErrTime date() cannot read gives NULL and is never deleted.
        exec(QStringLiteral("DELETE FROM ErrRecord WHERE julianday(date('now','localtime')) - "
                            "julianday(date(ErrTime)) > ?"),
             &params, nullptr);
    } catch (...) {
    }
}
