/*
 * Runs one appserver child process per fixture from a temporary folder. start() picks a random
 * loopback address, creates a PostgreSQL database when that driver is chosen, and calls launch().
 * launch() writes the settings file, starts the process and waits for "appserver ready" on its
 * output. restart() calls launch() again on the same address, while stop, kill, hang and resume
 * act on the process by signals. execSql opens a named connection of its own to the same database;
 * startBeside copies another fixture's database, data root and secrets, but only the fixture that
 * created a PostgreSQL database drops it in the destructor.
 */
#include "AppServerFixture.h"

#include "IniFile.h"
#include "QBProtocol.h"
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>

#include <signal.h>

// The UUID makes the connection name unique, so several fixtures in one test process never share a
// QSqlDatabase connection. Upper-casing the driver lets "qpsql" in the environment work too.
AppServerFixture::AppServerFixture()
    : m_transferKey(QBProtocol::builtInTransferKey()), m_userPassword(QBProtocol::builtInUserPassword()),
      m_connection(QStringLiteral("AppServerFixture-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_driver(qEnvironmentVariable("QUORLAN_TEST_DB_DRIVER", QStringLiteral("QSQLITE")).toUpper())
{
    // Output and errors are kept apart: launch() scans the standard output for the ready line, and
    // the error output becomes log() and launch's error text.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
}

AppServerFixture::~AppServerFixture()
{
    // The server is ended first, so it no longer holds the database that may be dropped below.
    stop();
    if (QSqlDatabase::contains(m_connection)) {
        // Passing false fetches the connection without opening it. The handle is a temporary, so
        // no live copy remains when removeDatabase runs.
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
    // Only the fixture whose createDatabase made the database has this flag; startBeside copies
    // the name but not the ownership.
    if (m_ownsDatabase) {
        const QString admin = m_connection + QStringLiteral("-admin");
        {
            // The block ends this handle before removeDatabase runs after it.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), admin);
            configure(db, QStringLiteral("postgres"));
            if (db.open()) {
                QSqlQuery drop(db);
                // WITH (FORCE) ends any sessions still connected. A failure to drop is ignored.
                drop.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_pgDatabase));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(admin);
    }
}

// qEnvironmentVariableIntValue gives 0 when the port variable is unset or not a number.
void AppServerFixture::configure(QSqlDatabase &db, const QString &databaseName) const
{
    db.setHostName(qEnvironmentVariable("QUORLAN_TEST_PGHOST"));
    db.setPort(qEnvironmentVariableIntValue("QUORLAN_TEST_PGPORT"));
    db.setUserName(qEnvironmentVariable("QUORLAN_TEST_PGUSER", QStringLiteral("postgres")));
    db.setDatabaseName(databaseName);
}

bool AppServerFixture::createDatabase(QString *error)
{
    // SQLite needs no creation. A name that is already set, from an earlier start or from
    // startBeside, means the database exists, so restarts and second servers create none.
    if (m_driver != QLatin1String("QPSQL") || !m_pgDatabase.isEmpty())
        return true;
    if (qEnvironmentVariable("QUORLAN_TEST_PGHOST").isEmpty() ||
        qEnvironmentVariableIntValue("QUORLAN_TEST_PGPORT") <= 0) {
        if (error)
            *error =
                QStringLiteral("QUORLAN_TEST_DB_DRIVER=QPSQL, but no PostgreSQL server is named: run the "
                               "tests through scripts/with-postgres.sh (as make test does)");
        return false;
    }
    // Id128 gives 32 hex digits without braces or dashes, so the name works unquoted in the
    // statement it is inserted into with arg().
    const QString name = QStringLiteral("appserver_") + QUuid::createUuid().toString(QUuid::Id128);
    const QString admin = m_connection + QStringLiteral("-admin");
    bool made = false;
    {
        // The temporary admin connection goes to the "postgres" database, because the new one does
        // not exist yet.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), admin);
        configure(db, QStringLiteral("postgres"));
        if (!db.open()) {
            if (error)
                *error = QStringLiteral("cannot reach the PostgreSQL server: ") + db.lastError().text();
        } else {
            QSqlQuery create(db);
            made = create.exec(QStringLiteral("CREATE DATABASE %1").arg(name));
            if (!made && error)
                *error = QStringLiteral("cannot create a database: ") + create.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(admin);
    // Name and ownership are recorded only on success, so a failed attempt leaves m_pgDatabase
    // empty and a later start tries again.
    if (made) {
        m_pgDatabase = name;
        m_ownsDatabase = true;
    }
    return made;
}

bool AppServerFixture::startBeside(const AppServerFixture &first, QString *error)
{
    // These must be copied before start(). With m_pgDatabase set, createDatabase returns at once,
    // and m_ownsDatabase stays false. dataRoot() and databaseFile() then return first's paths,
    // while the settings file still goes into this fixture's own folder.
    m_driver = first.m_driver;
    m_pgDatabase = first.m_pgDatabase;
    m_sharedDataRoot = first.dataRoot();
    m_sharedDatabaseFile = first.databaseFile();
    m_transferKey = first.m_transferKey;
    m_userPassword = first.m_userPassword;
    return start(error);
}

void AppServerFixture::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
}

void AppServerFixture::setSecrets(const QString &transferKey, const QString &userPassword)
{
    m_transferKey = transferKey;
    m_userPassword = userPassword;
}

QString AppServerFixture::dataRoot() const
{
    // An empty shared path means this fixture's own data root in its temporary folder.
    return m_sharedDataRoot.isEmpty() ? m_dir.path() + QStringLiteral("/data") : m_sharedDataRoot;
}

QString AppServerFixture::databaseFile() const
{
    return m_sharedDatabaseFile.isEmpty() ? m_dir.path() + QStringLiteral("/db/UpgradeInfo.db")
                                          : m_sharedDatabaseFile;
}

QString AppServerFixture::localPath(const QString &serverPath) const
{
    // Example: "X:\ReportServer\a.ini" loses "X:", becomes "/ReportServer/a.ini", then loses its
    // leading slash, and the result is dataRoot()/ReportServer/a.ini, with the spelling kept.
    QString rest = serverPath;
    if (rest.size() >= 2 && rest.at(1) == QLatin1Char(':'))
        rest = rest.mid(2);
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    return dataRoot() + QLatin1Char('/') + rest;
}

bool AppServerFixture::start(QString *error)
{
    // QTemporaryDir can fail to create its folder; isValid reports that.
    if (!m_dir.isValid()) {
        if (error)
            *error = QStringLiteral("no temporary folder");
        return false;
    }
    // The data root must exist before the server starts with it.
    QDir().mkpath(dataRoot());
    if (!createDatabase(error))
        return false;
    for (int tries = 0; tries < 20; ++tries) {
        auto *rng = QRandomGenerator::global();
        m_address = QStringLiteral("127.%1.%2.%3")
                        .arg(rng->bounded(2, 255))
                        .arg(rng->bounded(1, 255))
                        .arg(rng->bounded(2, 255));
        if (launch(error))
            return true;
        // Exit code 2 is treated as a taken address. Any other failure ends the attempts, with
        // launch's error already set.
        if (m_process.exitCode() != 2)
            return false; // not a taken address: give up
    }
    return false;
}

bool AppServerFixture::restart(QString *error)
{
    // m_address, the data root and the database are kept, and launch() writes the settings file
    // anew.
    stop();
    return launch(error);
}

bool AppServerFixture::launch(QString *error)
{
    const QString settings = m_dir.path() + QStringLiteral("/appserver.ini");
    // Removing the old file lets IniFile start empty, so no key from an earlier launch lingers.
    QFile::remove(settings);
    IniFile ini(settings);
    ini.writeString(u"Server", u"ListenAddress", m_address);
    ini.writeString(u"Server", u"DataRoot", dataRoot());
    ini.writeString(u"Security", u"TransferKey", m_transferKey);
    ini.writeString(u"Security", u"UserPassword", m_userPassword);
    // For SQLite only DatabaseName, the file path, is written, with no Driver key.
    if (m_driver == QLatin1String("QPSQL")) {
        ini.writeString(u"Database", u"Driver", m_driver);
        ini.writeString(u"Database", u"HostName", qEnvironmentVariable("QUORLAN_TEST_PGHOST"));
        ini.writeInteger(u"Database", u"Port", qEnvironmentVariableIntValue("QUORLAN_TEST_PGPORT"));
        ini.writeString(u"Database", u"UserName",
                        qEnvironmentVariable("QUORLAN_TEST_PGUSER", QStringLiteral("postgres")));
        ini.writeString(u"Database", u"DatabaseName", m_pgDatabase);
    } else {
        ini.writeString(u"Database", u"DatabaseName", databaseFile());
    }
    if (!m_initScript.isEmpty())
        ini.writeString(u"Database", u"InitScript", m_initScript);
    // The file holds the transfer key and the user password, so only the owner may read it.
    QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    // QUORLAN_DIST_DIR is a string literal macro that is joined with the path at compile time.
    m_process.setProgram(QStringLiteral(QUORLAN_DIST_DIR "/server/appserver"));
    m_process.setArguments({QStringLiteral("--settings"), settings});
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        if (error)
            *error = QStringLiteral("appserver did not start: ") + m_process.errorString();
        return false;
    }
    QByteArray out;
    // This 15 s is counted after the 10 s allowed for the process to start.
    const QDeadlineTimer deadline(15000);
    // Output builds up across reads, so a ready line split between two reads is still found.
    while (!out.contains("appserver ready")) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired()) {
            // A short wait lets an exiting process finish writing its error output before it is
            // read.
            m_process.waitForFinished(1000);
            if (error)
                *error = QStringLiteral("appserver on %1 did not come up: %2")
                             .arg(m_address, QString::fromLocal8Bit(m_process.readAllStandardError()));
            // A server still running after the deadline is killed, so it does not keep holding the
            // address.
            if (m_process.state() == QProcess::Running) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
            return false;
        }
        // The 100 ms limit means the process state and the deadline are checked again at least
        // that often.
        m_process.waitForReadyRead(100);
        out += m_process.readAllStandardOutput();
    }
    return true;
}

void AppServerFixture::hang()
{
    if (m_process.state() != QProcess::Running)
        return;
    const qint64 pid = m_process.processId();
    ::kill(pid_t(pid), SIGSTOP);
    // The signal stops the threads as each next runs, not when kill() returns: until every one has
    // stopped, a request sent now could still be answered.
    const auto allStopped = [pid] {
        // Each entry of /proc/<pid>/task is one thread of the process.
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &id : ids) {
            QFile stat(tasks.filePath(id + QStringLiteral("/stat")));
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            // "pid (name) S ...": the state follows the last parenthesis.
            const QByteArray line = stat.readAll();
            const qsizetype close = line.lastIndexOf(')');
            // The name in parentheses may itself contain ")", so the last one is searched for; the
            // state letter follows it after a space, and 'T' means stopped. Example: "812 (app) T
            // 1 ..." passes. An unreadable file counts as not yet stopped.
            if (close < 0 || close + 2 >= line.size() || line.at(close + 2) != 'T')
                return false;
        }
        // An empty list, as when the process is gone, counts as not stopped, so the loop runs
        // until its deadline.
        return !ids.isEmpty();
    };
    // After 10 s the wait ends without any error being reported.
    QDeadlineTimer deadline(10000);
    while (!allStopped() && !deadline.hasExpired())
        QThread::msleep(5);
}

void AppServerFixture::resume()
{
    // SIGCONT to a process that is not stopped has no effect, so calling this needs no check
    // beyond the running state.
    if (m_process.state() == QProcess::Running)
        ::kill(pid_t(m_process.processId()), SIGCONT);
}

void AppServerFixture::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    resume(); // a stopped process would take SIGTERM only once it runs again
    StopProcess(m_process, 5000);
}

QString AppServerFixture::log()
{
    // Reading the error output drains it, so it is added to m_log to keep everything across calls.
    m_log += QString::fromLocal8Bit(m_process.readAllStandardError());
    return m_log;
}

bool AppServerFixture::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

QBServerSettings AppServerFixture::clientSettings() const
{
    // Both node addresses point at this one server; the remaining settings stay the built-in ones.
    QBServerSettings s = QBServerSettings::builtIn();
    s.rootNodeAddress = m_address;
    s.userNodeAddress = m_address;
    s.transferKey = m_transferKey;
    s.userPassword = m_userPassword;
    return s;
}

bool AppServerFixture::writeClientConfig(const QString &programFolder) const
{
    QDir().mkpath(programFolder);
    IniFile config(QDir(programFolder).filePath(QStringLiteral("Config.ini")));
    return config.writeString(u"ParamConfig", u"Address", m_address);
}

bool AppServerFixture::execSql(const QString &sql, const QVariantList &params, QString *error)
{
    // The connection is opened on first use and then stays open until the destructor removes it.
    QSqlDatabase db = QSqlDatabase::contains(m_connection)
                          ? QSqlDatabase::database(m_connection)
                          : QSqlDatabase::addDatabase(m_driver, m_connection);
    // For PostgreSQL this needs m_pgDatabase, which is set by start() or startBeside().
    if (!db.isOpen()) {
        if (m_driver == QLatin1String("QPSQL")) {
            configure(db, m_pgDatabase);
        } else {
            db.setDatabaseName(databaseFile());
            // The busy timeout makes SQLite wait up to 5000 ms for a lock the server holds,
            // instead of failing at once.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        }
        if (!db.open()) {
            if (error)
                *error = db.lastError().text();
            return false;
        }
    }
    QSqlQuery query(db);
    if (!query.prepare(sql)) {
        if (error)
            *error = query.lastError().text();
        return false;
    }
    // Values bind to the "?" placeholders in order.
    for (const QVariant &v : params)
        query.addBindValue(v);
    if (!query.exec()) {
        if (error)
            *error = query.lastError().text();
        return false;
    }
    return true;
}

bool AppServerFixture::addPublicSetRow(const QString &organizationCode, const QString &setName,
                                       const QString &setValue1)
{
    // ON CONFLICT needs a unique index on (OrganizationCode, SetName); excluded names the row
    // being inserted, so an existing row gets the new SetValue1.
    return execSql(
        QStringLiteral(
            "INSERT INTO PublicSet (OrganizationCode, SetName, SetValue1) VALUES (?, ?, ?) "
            "ON CONFLICT (OrganizationCode, SetName) DO UPDATE SET SetValue1 = excluded.SetValue1"),
        {organizationCode, setName, setValue1.isNull() ? QStringLiteral("") : setValue1});
}

bool AppServerFixture::putFile(const QString &serverPath, const QByteArray &content)
{
    const QString path = localPath(serverPath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A short write counts as a failure.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}
