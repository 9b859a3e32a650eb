#include "AppServerFixture.h"

#include "IniFile.h"
#include "QBProtocol.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

AppServerFixture::AppServerFixture()
    : m_transferKey(QBProtocol::builtInTransferKey())
    , m_userPassword(QBProtocol::builtInUserPassword())
    , m_connection(QStringLiteral("AppServerFixture-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
}

AppServerFixture::~AppServerFixture()
{
    stop();
    if (QSqlDatabase::contains(m_connection)) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
}

void AppServerFixture::setSecrets(const QString &transferKey, const QString &userPassword)
{
    m_transferKey = transferKey;
    m_userPassword = userPassword;
}

QString AppServerFixture::dataRoot() const
{
    return m_dir.path() + QStringLiteral("/data");
}

QString AppServerFixture::databaseFile() const
{
    return m_dir.path() + QStringLiteral("/db/UpgradeInfo.db");
}

QString AppServerFixture::localPath(const QString &serverPath) const
{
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
    if (!m_dir.isValid()) {
        if (error)
            *error = QStringLiteral("no temporary folder");
        return false;
    }
    QDir().mkpath(dataRoot());
    for (int tries = 0; tries < 20; ++tries) {
        auto *rng = QRandomGenerator::global();
        m_address = QStringLiteral("127.%1.%2.%3")
                        .arg(rng->bounded(2, 255))
                        .arg(rng->bounded(1, 255))
                        .arg(rng->bounded(2, 255));
        if (launch(error))
            return true;
        if (m_process.exitCode() != 2)
            return false; // not a taken address: give up
    }
    return false;
}

bool AppServerFixture::restart(QString *error)
{
    stop();
    return launch(error);
}

bool AppServerFixture::launch(QString *error)
{
    const QString settings = m_dir.path() + QStringLiteral("/appserver.ini");
    QFile::remove(settings);
    IniFile ini(settings);
    ini.writeString(u"Server", u"ListenAddress", m_address);
    ini.writeString(u"Server", u"DataRoot", QStringLiteral("data"));
    ini.writeString(u"Security", u"TransferKey", m_transferKey);
    ini.writeString(u"Security", u"UserPassword", m_userPassword);
    ini.writeString(u"Database", u"DatabaseName", QStringLiteral("db/UpgradeInfo.db"));
    QFile::setPermissions(settings, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    m_process.setProgram(QStringLiteral(QUORLAN_DIST_DIR "/server/appserver"));
    m_process.setArguments({QStringLiteral("--settings"), settings});
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        if (error)
            *error = QStringLiteral("appserver did not start: ") + m_process.errorString();
        return false;
    }
    QByteArray out;
    const QDeadlineTimer deadline(15000);
    while (!out.contains("appserver ready")) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired()) {
            m_process.waitForFinished(1000);
            if (error)
                *error = QStringLiteral("appserver on %1 did not come up: %2")
                             .arg(m_address, QString::fromLocal8Bit(m_process.readAllStandardError()));
            if (m_process.state() == QProcess::Running) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
            return false;
        }
        m_process.waitForReadyRead(100);
        out += m_process.readAllStandardOutput();
    }
    return true;
}

void AppServerFixture::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool AppServerFixture::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

QBServerSettings AppServerFixture::clientSettings() const
{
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
    QSqlDatabase db = QSqlDatabase::contains(m_connection)
                          ? QSqlDatabase::database(m_connection)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    if (!db.isOpen()) {
        db.setDatabaseName(databaseFile());
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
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
    for (const QVariant &v : params)
        query.addBindValue(v);
    if (!query.exec()) {
        if (error)
            *error = query.lastError().text();
        return false;
    }
    return true;
}

bool AppServerFixture::addPublicSetRow(const QString &organizationCode, const QString &setName, const QString &setValue1)
{
    return execSql(QStringLiteral("INSERT OR REPLACE INTO PublicSet (OrganizationCode, SetName, SetValue1) VALUES (?, ?, ?)"),
                   {organizationCode, setName, setValue1});
}

bool AppServerFixture::putFile(const QString &serverPath, const QByteArray &content)
{
    const QString path = localPath(serverPath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}
