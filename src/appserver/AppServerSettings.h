#pragma once

#include <QString>
#include <QStringList>

// Every setting of appserver, read in one place. The settings file is an ini file ("appserver.ini"
// beside the program unless --settings names another); relative folders and files in it are taken
// relative to the settings file's folder. Missing keys keep the defaults below. The file may hold the
// transfer key and user password, so keep it private (mode 0600); the program warns when others can
// read it.
//
//   [Server]   ListenAddress (127.0.0.1), AddressingPort (30021), MessagePort (30022), TaskPort (30023),
//              NodeId ("Q7"), DataRoot ("data": the folder that stands for "X:\"),
//              MaxFrameBytes (64 MiB), IdleTimeoutSeconds (600), LoginTimeoutSeconds (10)
//   [Security] UserId ("Q7"), TransferKey and UserPassword (the built-in values)
//   [Database] Driver ("QSQLITE", or "QPSQL" for PostgreSQL), DatabaseName ("db/UpgradeInfo.db"; kept outside
//   the data root),
//              HostName, Port, UserName, Password, ConnectOptions,
//              InitScript (SQL statements run once, when the database is created)
//   [Update]   DownloadAddress (address handed out in "UpgradeServerConfig"; default: the address the
//              client reached this server on)
//
// Command line: appserver [--settings FILE] [--listen ADDRESS] [--data-root FOLDER] [--database FILE]
// The options override the file. On start the program prints "appserver ready ADDRESS PORT PORT PORT"
// on stdout once it listens; it ends with exit code 2 when it cannot listen or open its database.
struct AppServerSettings
{
    QString settingsFile;
    QString listenAddress = QStringLiteral("127.0.0.1");
    quint16 addressingPort = 30021;
    quint16 messagePort = 30022;
    quint16 taskPort = 30023;
    QString nodeId;
    QString dataRoot;
    quint32 maxFrameBytes = 64 * 1024 * 1024;
    int idleTimeoutSeconds = 600;
    int loginTimeoutSeconds = 10;

    QString userId;
    QString transferKey;
    QString userPassword;

    QString dbDriver = QStringLiteral("QSQLITE");
    QString dbName;
    QString dbHost;
    int dbPort = -1;
    QString dbUser;
    QString dbPassword;
    QString dbOptions;
    QString dbInitScript;

    QString downloadAddress;

    // Reads the settings; false with a reason when the command line is wrong.
    static bool load(const QStringList &arguments, AppServerSettings *settings, QString *error);
};
