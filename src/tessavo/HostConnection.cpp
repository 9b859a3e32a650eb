/*
 * Turns a connection string into Settings and opens a uniquely named Qt SQL connection from them.
 * parse calls splitPairs to cut the text into key/value pairs, then maps each key without regard
 * to letter case onto a field, rejecting unknown, repeated or missing ones. open first closes any
 * earlier connection, then matches the driver against the installed ones and rewrites a SQLite
 * path into a read-write URI. It opens the connection and checks for Card_Info. m_name is the only
 * state: it is empty exactly when no named connection is registered, and every failure after
 * addDatabase ends in close().
 */
#include "HostConnection.h"

#include <QAtomicInteger>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace {

QString connectionStringError(const QString &detail)
{
    return QStringLiteral("数据库连接串不正确：") + detail;
}

// The pairs of text, with quoted values unquoted. False with the reason in *error.
bool splitPairs(const QString &text, QList<QPair<QString, QString>> *pairs, QString *error)
{
    // Each turn consumes one segment, up to and including its ';'. Example: A=1; B="x;""y" gives
    // (A, 1) and then (B, x;"y), because the ';' inside the quotes lies after B's '='.
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        const qsizetype eq = text.indexOf(u'=', i);
        const qsizetype semi = text.indexOf(u';', i);
        // When no '=' comes before the next ';', the segment is not a pair. Only a blank segment,
        // as after a trailing ';' or between ";;", is skipped.
        if (eq < 0 || (semi >= 0 && semi < eq)) {
            const QString rest = text.mid(i, semi < 0 ? -1 : semi - i).trimmed();
            if (!rest.isEmpty()) {
                *error = QStringLiteral("“%1”不是“名称=值”").arg(rest);
                return false;
            }
            i = semi < 0 ? n : semi + 1;
            continue;
        }
        const QString key = text.mid(i, eq - i).trimmed();
        i = eq + 1;
        while (i < n && text.at(i).isSpace())
            ++i;
        QString value;
        // In a quoted value a doubled quote stands for one quote. After the closing quote only
        // blanks may follow before the ';' or the end of the text.
        if (i < n && text.at(i) == u'"') {
            ++i;
            bool closed = false;
            while (i < n) {
                if (text.at(i) == u'"') {
                    if (i + 1 < n && text.at(i + 1) == u'"') {
                        value += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += text.at(i++);
            }
            if (!closed) {
                *error = QStringLiteral("%1 的值缺少结尾的引号").arg(key);
                return false;
            }
            while (i < n && text.at(i).isSpace())
                ++i;
            if (i < n && text.at(i) != u';') {
                *error = QStringLiteral("%1 的值在引号之后还有文字").arg(key);
                return false;
            }
            // Steps past the ';'. When the text ends right after the quote, this moves i to n + 1,
            // which still ends the loop.
            ++i;
        } else {
            const qsizetype end = text.indexOf(u';', i);
            value = text.mid(i, end < 0 ? -1 : end - i).trimmed();
            i = end < 0 ? n : end + 1;
        }
        // Checked only after the value has been consumed, so "=x" fails here and not as a pair
        // without '='.
        if (key.isEmpty()) {
            *error = QStringLiteral("缺少名称");
            return false;
        }
        pairs->append({key, value});
    }
    return true;
}

// Atomic so that connections opened on different threads get distinct names, since Qt's registry
// of connection names is shared by the whole process.
QAtomicInteger<quint32> connectionCounter;

} // namespace

bool HostConnection::parse(const QString &text, Settings *settings, QString *error)
{
    QString detail;
    QList<QPair<QString, QString>> pairs;
    if (text.trimmed().isEmpty()) {
        *error = connectionStringError(QStringLiteral("连接串为空"));
        return false;
    }
    if (!splitPairs(text, &pairs, &detail)) {
        *error = connectionStringError(detail);
        return false;
    }
    Settings s;
    QStringList seen;
    // Keys are compared lower-cased, so "Database" followed by "DATABASE" counts as a repeat and
    // is rejected.
    for (const auto &[key, value] : pairs) {
        const QString k = key.toLower();
        if (seen.contains(k)) {
            *error = connectionStringError(QStringLiteral("%1 出现了两次").arg(key));
            return false;
        }
        seen.append(k);
        if (k == u"driver") {
            s.driver = value;
        } else if (k == u"database") {
            s.database = value;
        } else if (k == u"host") {
            s.host = value;
        } else if (k == u"port") {
            // toInt fails on empty or non-numeric text, and 0 or values above 65535 are refused
            // too. A parsed port is therefore 1..65535, and it stays -1 when the key is absent.
            bool ok = false;
            s.port = value.toInt(&ok);
            if (!ok || s.port <= 0 || s.port > 65535) {
                *error = connectionStringError(QStringLiteral("Port 不是端口号：%1").arg(value));
                return false;
            }
        } else if (k == u"user") {
            s.user = value;
        } else if (k == u"password") {
            s.password = value;
        } else if (k == u"options") {
            s.options = value;
        } else {
            *error = connectionStringError(QStringLiteral("不认识的名称 %1").arg(key));
            return false;
        }
    }
    // Settings starts with QSQLITE, so this fails only for an explicit empty "Driver=".
    if (s.driver.isEmpty()) {
        *error = connectionStringError(QStringLiteral("Driver 为空"));
        return false;
    }
    if (s.database.isEmpty()) {
        *error = connectionStringError(QStringLiteral("缺少 Database"));
        return false;
    }
    *settings = s;
    return true;
}

HostConnection::~HostConnection()
{
    close();
}

// The scoped handle is destroyed before removeDatabase, which needs no live QSqlDatabase copy of
// the connection; database(m_name, false) fetches the connection without opening it.
void HostConnection::close()
{
    if (m_name.isEmpty())
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
    m_name.clear();
}

QSqlDatabase HostConnection::database() const
{
    // Passes false so that fetching never reopens a connection.
    return m_name.isEmpty() ? QSqlDatabase() : QSqlDatabase::database(m_name, false);
}

bool HostConnection::open(const QString &connectionString, QString *error)
{
    // Any earlier connection is removed first, so a failed open leaves the object with none.
    close();
    Settings s;
    if (!parse(connectionString, &s, error))
        return false;
    // The driver's name, like the keys, in any letter case.
    const QStringList drivers = QSqlDatabase::drivers();
    const auto installed = std::find_if(drivers.begin(), drivers.end(), [&s](const QString &name) {
        return name.compare(s.driver, Qt::CaseInsensitive) == 0;
    });
    if (installed == drivers.end()) {
        *error = QStringLiteral("数据库驱动不可用：") + s.driver;
        return false;
    }
    // Uses the name as Qt lists it, so "qsqlite" in the string is passed on as "QSQLITE".
    s.driver = *installed;
    const bool sqlite = s.driver.compare(u"QSQLITE", Qt::CaseInsensitive) == 0;
    QString databaseName = s.database;
    QString options = s.options;
    if (sqlite) {
        const QFileInfo file(s.database);
        if (!file.isFile()) {
            *error = QStringLiteral("数据库不存在：") + s.database;
            return false;
        }
        // Opened through a URI with mode=rw: SQLite then refuses to create the file even when it
        // vanished a moment ago.
        QUrl uri = QUrl::fromLocalFile(file.absoluteFilePath());
        uri.setQuery(QStringLiteral("mode=rw"));
        databaseName = uri.toString(QUrl::FullyEncoded);
        options = QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000") +
                  (options.isEmpty() ? QString() : u';' + options);
    }

    // Pre-increment, so the first name is tessavo-1.
    m_name = QStringLiteral("tessavo-%1").arg(++connectionCounter);
    QSqlDatabase db = QSqlDatabase::addDatabase(s.driver, m_name);
    db.setDatabaseName(databaseName);
    if (!s.host.isEmpty())
        db.setHostName(s.host);
    if (s.port > 0)
        db.setPort(s.port);
    if (!s.user.isEmpty())
        db.setUserName(s.user);
    if (!s.password.isEmpty())
        db.setPassword(s.password);
    if (!options.isEmpty())
        db.setConnectOptions(options);
    if (!db.open()) {
        *error = QStringLiteral("打开数据库失败：") + db.lastError().text();
        // db is reset before close() so that no copy of this connection is alive when close()
        // removes it.
        db = QSqlDatabase();
        close();
        return false;
    }
    // A SQLite file that is not a database opens all the same and fails at the first statement.
    if (sqlite) {
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("PRAGMA schema_version"))) {
            *error = QStringLiteral("打开数据库失败：") + probe.lastError().text();
            // The query is reset before db, because it still refers to the connection.
            probe = QSqlQuery();
            db = QSqlDatabase();
            close();
            return false;
        }
    }
    bool hasTable = false;
    // Table names are compared without letter case, so a table listed as card_info counts too.
    const QStringList tables = db.tables(QSql::Tables);
    for (const QString &t : tables)
        hasTable = hasTable || t.compare(u"Card_Info", Qt::CaseInsensitive) == 0;
    if (!hasTable) {
        *error = QStringLiteral("数据库中没有表 Card_Info");
        db = QSqlDatabase();
        close();
        return false;
    }
    return true;
}
