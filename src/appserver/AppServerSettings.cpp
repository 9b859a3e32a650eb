/*
 * Builds AppServerSettings from the command line and an ini file. The options are parsed first,
 * only to find the settings file and the overrides; then every key is read with its default, and
 * the overrides are applied last so they win. Relative paths from the file are resolved against
 * the settings file's folder, the override paths against the current directory.
 */
#include "AppServerSettings.h"

#include "IniFile.h"
#include "ProgramFolder.h"
#include "QBProtocol.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Empty stays empty, so an unset InitScript is not turned into the folder itself; with base
// /etc/q, "data" gives /etc/q/data and "../x" gives /etc/x.
QString resolved(const QString &base, const QString &path)
{
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(QDir(base).absoluteFilePath(path));
}

quint16 port(const IniFile &ini, QStringView key, quint16 fallback)
{
    const int value = ini.readInteger(u"Server", key, fallback);
    // Zero, negative and too large values fall back: 70000 gives the default port.
    return value > 0 && value < 65536 ? quint16(value) : fallback;
}

} // namespace

bool AppServerSettings::load(const QStringList &arguments, AppServerSettings *s, QString *error)
{
    QString settingsFile = ProgramFolder() + QStringLiteral("appserver.ini");
    QString listen;
    QString dataRoot;
    QString database;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        auto value = [&](QString *target) {
            // Consumes the next argument by advancing i; an option given as the last argument has
            // no value and becomes a usage error.
            if (i + 1 >= arguments.size())
                return false;
            *target = arguments.at(++i);
            return true;
        };
        // An unknown argument leaves ok false and also ends in the usage error.
        bool ok = false;
        if (arg == QLatin1String("--settings"))
            ok = value(&settingsFile);
        else if (arg == QLatin1String("--listen"))
            ok = value(&listen);
        else if (arg == QLatin1String("--data-root"))
            ok = value(&dataRoot);
        else if (arg == QLatin1String("--database"))
            ok = value(&database);
        if (!ok) {
            *error =
                QStringLiteral("usage: appserver [--settings FILE] [--listen ADDRESS] [--data-root FOLDER] "
                               "[--database FILE]");
            return false;
        }
    }

    const IniFile ini(settingsFile);
    const QString base = QFileInfo(settingsFile).absolutePath();
    s->settingsFile = QFileInfo(settingsFile).absoluteFilePath();
    s->listenAddress = ini.readString(u"Server", u"ListenAddress", QStringLiteral("127.0.0.1"));
    s->addressingPort = port(ini, u"AddressingPort", QBProtocol::DefaultAddressingPort);
    s->messagePort = port(ini, u"MessagePort", QBProtocol::DefaultMessagePort);
    s->taskPort = port(ini, u"TaskPort", QBProtocol::DefaultTaskPort);
    s->nodeId = ini.readString(u"Server", u"NodeId", QBProtocol::builtInNodeId());
    s->dataRoot = resolved(base, ini.readString(u"Server", u"DataRoot", QStringLiteral("data")));
    // Clamped to 1 MiB..1 GiB: a value of 512 becomes 1 MiB.
    s->maxFrameBytes =
        quint32(qBound(1 << 20, ini.readInteger(u"Server", u"MaxFrameBytes", 64 << 20), 1 << 30));
    // At least 30 seconds idle and 1 second for the login, whatever the file says.
    s->idleTimeoutSeconds = qMax(30, ini.readInteger(u"Server", u"IdleTimeoutSeconds", 600));
    s->loginTimeoutSeconds = qMax(1, ini.readInteger(u"Server", u"LoginTimeoutSeconds", 10));

    s->userId = ini.readString(u"Security", u"UserId", QBProtocol::builtInUserId());
    s->transferKey = ini.readString(u"Security", u"TransferKey", QBProtocol::builtInTransferKey());
    s->userPassword = ini.readString(u"Security", u"UserPassword", QBProtocol::builtInUserPassword());

    s->dbDriver = ini.readString(u"Database", u"Driver", QStringLiteral("QSQLITE"));
    s->dbName = ini.readString(u"Database", u"DatabaseName", QStringLiteral("db/UpgradeInfo.db"));
    // Only SQLite names a file, so only then is the name resolved; other drivers keep it as
    // written.
    if (s->dbDriver.compare(QLatin1String("QSQLITE"), Qt::CaseInsensitive) == 0)
        s->dbName = resolved(base, s->dbName);
    s->dbHost = ini.readString(u"Database", u"HostName");
    s->dbPort = ini.readInteger(u"Database", u"Port", -1);
    s->dbUser = ini.readString(u"Database", u"UserName");
    s->dbPassword = ini.readString(u"Database", u"Password");
    s->dbOptions = ini.readString(u"Database", u"ConnectOptions");
    s->dbInitScript = resolved(base, ini.readString(u"Database", u"InitScript"));

    s->downloadAddress = ini.readString(u"Update", u"DownloadAddress");

    if (!listen.isEmpty())
        s->listenAddress = listen;
    // Resolved against the current directory, not the settings file's folder.
    if (!dataRoot.isEmpty())
        s->dataRoot = QDir(dataRoot).absolutePath();
    if (!database.isEmpty())
        s->dbName = QDir(database).absolutePath();
    return true;
}
