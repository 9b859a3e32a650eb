#pragma once

#include "unitQBServer.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

// A real appserver for tests (library `appserver_fixture`; add `DEPENDS appserver` to the test).
//
// Each fixture runs its own server process from build/dist/server/appserver with a temporary settings
// file, data root and database, listening on a loopback address of its own (a random 127.x.y.z; all of
// 127/8 reaches the loopback interface on Linux) with the fixed ports 30021-30023 that the clients use,
// so tests in parallel (and other developers' tests) never meet. Point a client at it:
//   - a program started from a temporary program folder: writeClientConfig(folder) writes
//     [ParamConfig] Address into folder/Config.ini (keeping what else the file holds);
//   - a TdmQBServer made in the test: TdmQBServer client(fixture.clientSettings());
// Server paths "X:\..." are files under dataRoot() (localPath() maps one, as given).
//
//     AppServerFixture server;
//     QVERIFY2(server.start(&error), qPrintable(error));
//     server.addPublicSetRow("qelQuorlan", "服务端报表保存目录", "X:\\ReportServer\\");
//
// Database: SQLite in the temporary folder, or, when the environment names QUORLAN_TEST_DB_DRIVER=QPSQL,
// a database of its own (made by start(), dropped at the end) on the PostgreSQL server that
// QUORLAN_TEST_PGHOST (its socket folder), QUORLAN_TEST_PGPORT and QUORLAN_TEST_PGUSER name
// (scripts/with-postgres.sh starts one and sets them). start() fails when that server cannot be reached.
//
// Several servers over one database and one data root: start the first with start(), then
//     AppServerFixture second;
//     QVERIFY2(second.startBeside(first, &error), qPrintable(error));
class AppServerFixture
{
public:
    AppServerFixture();
    ~AppServerFixture();
    AppServerFixture(const AppServerFixture &) = delete;
    AppServerFixture &operator=(const AppServerFixture &) = delete;

    // Secrets of the server (before start); the built-in ones by default.
    void setSecrets(const QString &transferKey, const QString &userPassword);

    // SQL run by the server when it creates the database (before start); none by default.
    void setInitScript(const QString &file) { m_initScript = file; }

    // Starts the server and waits until it listens (up to 15 s); tries other addresses when one is taken.
    bool start(QString *error = nullptr);
    // Starts it again on the same address with the same data (after stop()).
    bool restart(QString *error = nullptr);
    // Ends it (SIGTERM, then SIGKILL after 5 s) and waits.
    void stop();
    bool isRunning() const;
    // Ends it at once (SIGKILL), as a crash would, and waits.
    void kill();
    // Stops the process where it is (SIGSTOP): its connections stay open and nothing is answered, as
    // with a hung server; resume() (SIGCONT) lets it go on. stop() and the destructor resume it first.
    void hang();
    void resume();
    // Starts a further server on an address of its own over the data root and database of first
    // (started); first keeps owning them.
    bool startBeside(const AppServerFixture &first, QString *error = nullptr);

    // "QSQLITE" or "QPSQL", as the environment chose.
    QString databaseDriver() const { return m_driver; }

    QString address() const { return m_address; }
    QString folder() const { return m_dir.path(); }
    QString dataRoot() const;
    QString databaseFile() const;
    // "X:\a\b" -> dataRoot()/a/b, spelled as given.
    QString localPath(const QString &serverPath) const;

    // Client settings aimed at this server (built-in or setSecrets() secrets).
    QBServerSettings clientSettings() const;
    // Writes [ParamConfig] Address into programFolder/Config.ini.
    bool writeClientConfig(const QString &programFolder) const;

    // Runs a statement on the server's database (after start(): the tables exist then).
    bool execSql(const QString &sql, const QVariantList &params = {}, QString *error = nullptr);
    bool addPublicSetRow(const QString &organizationCode, const QString &setName, const QString &setValue1);

    // Writes a file under the data root (folders made as needed).
    bool putFile(const QString &serverPath, const QByteArray &content);

    // Everything the server has written to its error output (its log) so far.
    QString log();

private:
    bool launch(QString *error);
    bool createDatabase(QString *error);
    void configure(QSqlDatabase &db, const QString &databaseName) const;

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_address;
    QString m_transferKey;
    QString m_userPassword;
    QString m_connection;
    QString m_driver;
    QString m_pgDatabase; // QPSQL: the database's name
    bool m_ownsDatabase = false;
    QString m_sharedDataRoot; // startBeside(): the first server's
    QString m_sharedDatabaseFile;
    QString m_initScript;
    QString m_log;
};
