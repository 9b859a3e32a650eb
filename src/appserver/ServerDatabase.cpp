/*
 * Holds the server's Qt SQL connection, its schema and the queries it will run. open adds the
 * named connection and prepares SQLite's files. It sets the connection fields and runs the session
 * setup, then creates the tables inside one transaction: schema lock first, then the freshness
 * check, the schema, and the init script for a new database. runScript cuts a script into
 * statements at lines that end in ';'. openNamedQuery matches client text against Queries and
 * hands the captured values to select, which binds them. For PostgreSQL, select rebuilds the data
 * set with the schema's column spelling.
 */
#include "ServerDatabase.h"

#include "AppServerSettings.h"
#include "DataSet.h"
#include "ProgramFolder.h"
#include "SqlDataSet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcServerDb, "quorlan.appserver.db", QtInfoMsg)

namespace {

// runScript needs every statement to end with ";" at the end of a line. columnName reads column
// names from the lines that start with blanks. Because of IF NOT EXISTS, the script can run on
// every open.
const char *const Schema = R"SQL(
CREATE TABLE IF NOT EXISTS PublicSet (
  OrganizationCode VARCHAR(50) NOT NULL,
  SetName VARCHAR(100) NOT NULL,
  SetValue1 VARCHAR(500) NOT NULL DEFAULT '',
  SetValue2 VARCHAR(500) NOT NULL DEFAULT '',
  PRIMARY KEY (OrganizationCode, SetName));
CREATE TABLE IF NOT EXISTS ProgramVersion (
  VersionNo VARCHAR(30) NOT NULL PRIMARY KEY,
  UpdateContents TEXT NOT NULL DEFAULT '',
  ReleaseTime VARCHAR(30) NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS ProgramVersionFile (
  VersionNo VARCHAR(30) NOT NULL,
  FileName VARCHAR(255) NOT NULL,
  SaveDir VARCHAR(255) NOT NULL DEFAULT '',
  FileMd5 VARCHAR(32) NOT NULL DEFAULT '',
  FileDir VARCHAR(255) NOT NULL DEFAULT '',
  FileVersionNumber VARCHAR(30) NOT NULL DEFAULT '',
  OSSFileName VARCHAR(255) NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS FileUpdate (
  UpdateId INTEGER NOT NULL PRIMARY KEY,
  OrganizationCode VARCHAR(50) NOT NULL DEFAULT '',
  CompanyName VARCHAR(100) NOT NULL DEFAULT '',
  FileDownloadID VARCHAR(100) NOT NULL DEFAULT '',
  FileExplain TEXT NOT NULL DEFAULT '',
  Forcibly INTEGER NOT NULL DEFAULT 0,
  CompressedFile INTEGER NOT NULL DEFAULT 0,
  CompressedFileName VARCHAR(255) NOT NULL DEFAULT '',
  FileDownloadMode VARCHAR(50) NOT NULL DEFAULT '',
  FileDownloadAddress VARCHAR(255) NOT NULL DEFAULT '',
  Enabled INTEGER NOT NULL DEFAULT 1);
CREATE TABLE IF NOT EXISTS FileUpdateFile (
  UpdateId INTEGER NOT NULL,
  FileName VARCHAR(255) NOT NULL,
  SaveDir VARCHAR(255) NOT NULL DEFAULT '',
  FileMd5 VARCHAR(32) NOT NULL DEFAULT '',
  FileDir VARCHAR(255) NOT NULL DEFAULT '',
  FileVersionNumber VARCHAR(30) NOT NULL DEFAULT '',
  OSSFileName VARCHAR(255) NOT NULL DEFAULT '');
)SQL";

struct NamedQuery
{
    const char *name;
    const char *pattern; // over the client's text, whole match, case-insensitive
    const char *sql;     // what runs, with one ? per captured value
};

// Each value is captured by ([^']*), so it cannot hold a quote. The anchors require the whole text
// to match. "select OrganizationCode,SetName,SetValue1 from PublicSet where OrganizationCode='A1'
// and SetName='X';" gives the parameters A1 and X.
const NamedQuery Queries[] = {
    {"PublicSet",
     R"(^\s*SELECT\s+OrganizationCode\s*,\s*SetName\s*,\s*SetValue1\s+FROM\s+PublicSet\s+WHERE\s+OrganizationCode\s*=\s*'([^']*)'\s+AND\s+SetName\s*=\s*'([^']*)'\s*;?\s*$)",
     "SELECT OrganizationCode, SetName, SetValue1 FROM PublicSet WHERE OrganizationCode = ? AND SetName = ?"},
};

// What differs between the database systems the server runs on, kept in this one place. The schema
// above and every query are written once, in SQL both understand.
struct Dialect
{
    bool sqlite = false;
    bool postgres = false;

    // Driver names are compared ignoring case; any other driver leaves both flags false and gets
    // no dialect-specific statements.
    explicit Dialect(const QString &driver)
        : sqlite(driver.compare(QLatin1String("QSQLITE"), Qt::CaseInsensitive) == 0),
          postgres(driver.compare(QLatin1String("QPSQL"), Qt::CaseInsensitive) == 0)
    {
    }

    QString defaultOptions() const
    {
        // Only SQLite gets default options, and open uses them only when the settings give none.
        return sqlite ? QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000") : QString();
    }

    // Run once on a new connection.
    QStringList sessionSetup() const
    {
        if (sqlite)
            return {QStringLiteral("PRAGMA journal_mode=WAL")};
        return {};
    }

    // Run first in the transaction that creates the tables: several servers starting together over one
    // database create them (and the sample rows) once, one after the other.
    QStringList schemaLock() const
    {
        // pg_advisory_xact_lock is held until the transaction commits or rolls back, so a second
        // server waits here until the first has created everything.
        if (postgres)
            return {QStringLiteral("SELECT pg_advisory_xact_lock(7307160020)")};
        return {};
    }

    // PostgreSQL folds unquoted names to lower case, so result columns come back as "setname": give
    // them the spelling of the schema, which is what clients see in every data set.
    QString columnName(const QString &name) const
    {
        if (!postgres)
            return name;
        // The map is built once, from the first word of each indented schema line, keyed by its
        // lower-case form. For example, "setname" becomes "SetName", and a name not in the schema
        // is returned unchanged.
        static const QHash<QString, QString> spelled = [] {
            QHash<QString, QString> names;
            const QRegularExpression column(QStringLiteral(R"(^\s+([A-Za-z][A-Za-z0-9]*)\s)"),
                                            QRegularExpression::MultilineOption);
            for (auto it = column.globalMatch(QString::fromUtf8(Schema)); it.hasNext();) {
                const QString n = it.next().captured(1);
                names.insert(n.toLower(), n);
            }
            return names;
        }();
        return spelled.value(name, name);
    }
};

// The database file is for the server's user alone, and so are its log and shared-memory files, to
// which SQLite gives the file's mode: a missing file is made empty (SQLite takes an empty file for a
// new database) with mode 0600 before SQLite opens it, and an older installation's files lose every
// group and other permission. The folder, when it holds nothing but the database, becomes 0700.
void ProtectDatabaseFiles(const QString &path)
{
    const QFileInfo file(path);
    QDir().mkpath(file.absolutePath());
    // O_EXCL leaves an existing database file untouched. O_NOFOLLOW makes the open fail when the
    // path is a symbolic link.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        ProtectPrivateFile(path + QLatin1StringView(suffix));
    const QDir folder = file.absoluteDir();
    const QStringList entries =
        folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Every entry must start with the database file name, as "app.db", "app.db-wal" and
    // "app.db-shm" do; an empty folder also counts.
    const bool onlyTheDatabase = std::all_of(entries.begin(), entries.end(), [&file](const QString &name) {
        return name.startsWith(file.fileName());
    });
    if (onlyTheDatabase)
        ProtectPrivateFile(folder.absolutePath());
}

} // namespace

ServerDatabase::~ServerDatabase()
{
    // m_connection stays empty when open was never called, and then there is nothing to remove.
    if (!m_connection.isEmpty()) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

QSqlDatabase ServerDatabase::database() const
{
    // The false argument returns the named connection without trying to open it.
    return QSqlDatabase::database(m_connection, false);
}

bool ServerDatabase::open(const AppServerSettings &s, QString *error)
{
    m_connection = QStringLiteral("UpgradeInfo");
    QSqlDatabase db = QSqlDatabase::addDatabase(s.dbDriver, m_connection);
    if (!db.isValid()) {
        *error = QStringLiteral("database driver %1 is not available").arg(s.dbDriver);
        return false;
    }
    const Dialect dialect(s.dbDriver);
    m_postgres = dialect.postgres;
    // This runs before the database name is set and the connection opened, so SQLite finds the
    // file already made with mode 0600.
    if (dialect.sqlite)
        ProtectDatabaseFiles(s.dbName);
    db.setDatabaseName(s.dbName);
    if (!s.dbHost.isEmpty())
        db.setHostName(s.dbHost);
    if (s.dbPort > 0)
        db.setPort(s.dbPort);
    if (!s.dbUser.isEmpty())
        db.setUserName(s.dbUser);
    if (!s.dbPassword.isEmpty())
        db.setPassword(s.dbPassword);
    db.setConnectOptions(s.dbOptions.isEmpty() ? dialect.defaultOptions() : s.dbOptions);
    if (!db.open()) {
        *error = QStringLiteral("cannot open the database: ") + db.lastError().text();
        return false;
    }
    for (const QString &statement : dialect.sessionSetup()) {
        QSqlQuery setup(db);
        // The result of a session setup statement is not checked; a failure does not stop the
        // open.
        setup.exec(statement);
    }

    if (!db.transaction()) {
        *error = QStringLiteral("cannot begin a transaction: ") + db.lastError().text();
        return false;
    }
    // Every failure after the transaction has begun rolls it back, so a half-created schema is
    // never committed.
    const auto fail = [&](const QString &reason) {
        db.rollback();
        *error = reason;
        return false;
    };
    for (const QString &statement : dialect.schemaLock()) {
        QSqlQuery lock(db);
        if (!lock.exec(statement))
            return fail(lock.lastError().text());
    }
    // Asked inside the transaction, after the lock: a server that started alongside has either
    // created everything already or not begun.
    const bool fresh = !db.tables().contains(QStringLiteral("PublicSet"), Qt::CaseInsensitive);
    QString reason;
    if (!runScript(QString::fromUtf8(Schema), &reason))
        return fail(reason);
    // The init script runs only in a new database and inside the same transaction, so a failing
    // script also undoes the tables created with it.
    if (fresh && !s.dbInitScript.isEmpty()) {
        QFile script(s.dbInitScript);
        if (!script.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read ") + s.dbInitScript);
        if (!runScript(QString::fromUtf8(script.readAll()), &reason))
            return fail(reason);
    }
    if (!db.commit())
        return fail(QStringLiteral("cannot create the tables: ") + db.lastError().text());
    return true;
}

bool ServerDatabase::runScript(const QString &script, QString *error)
{
    QSqlDatabase db = database();
    QString statement;
    const QStringList lines = script.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        // Comment lines are dropped wherever they occur. Blank lines are dropped only between
        // statements. Text after the last ";" is never executed.
        if (trimmed.startsWith(QLatin1String("--")) || (trimmed.isEmpty() && statement.isEmpty()))
            continue;
        statement += line + QLatin1Char('\n');
        if (trimmed.endsWith(QLatin1Char(';'))) {
            QSqlQuery query(db);
            if (!query.exec(statement)) {
                *error = query.lastError().text() + QStringLiteral(" in: ") + statement.trimmed();
                return false;
            }
            statement.clear();
        }
    }
    return true;
}

bool ServerDatabase::select(const QString &sql, const QVariantList &params, DataSet &result, QString *error)
{
    QSqlQuery query(database());
    // Forward-only lets the driver stream rows instead of keeping them for scrolling back.
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        *error = query.lastError().text();
        return false;
    }
    for (const QVariant &value : params)
        query.addBindValue(value);
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    if (!FillDataSetFromQuery(query, result, error))
        return false;
    if (!m_postgres)
        return true;
    // PostgreSQL results are copied into a data set whose fields carry the schema's spelling, with
    // types, sizes and every value kept.
    const Dialect dialect(QStringLiteral("QPSQL"));
    DataSet spelled;
    for (const DataField &f : result.fields())
        spelled.addField(dialect.columnName(f.name), f.type, f.size);
    spelled.createDataSet();
    for (int row = 0; row < result.recordCount(); ++row) {
        spelled.appendRow();
        for (int i = 0; i < result.fieldCount(); ++i)
            spelled.setValueAt(row, i, result.valueAt(row, i));
    }
    spelled.first();
    result.copyFrom(spelled);
    return true;
}

bool ServerDatabase::openNamedQuery(const QString &sql, DataSet &result, QString *error)
{
    for (const NamedQuery &named : Queries) {
        // The patterns are compiled on every call, in table order, and the first match wins.
        const QRegularExpression pattern(QString::fromUtf8(named.pattern),
                                         QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = pattern.match(sql);
        if (!match.hasMatch())
            continue;
        QVariantList params;
        // Captures are bound in order, one for each "?" in the entry's SQL.
        for (int i = 1; i <= pattern.captureCount(); ++i)
            params.append(match.captured(i));
        qCDebug(lcServerDb) << "named query" << named.name;
        return select(QString::fromUtf8(named.sql), params, result, error);
    }
    *error = QStringLiteral("不支持的查询");
    qCWarning(lcServerDb) << "refused a query the server does not know";
    return false;
}
