#pragma once

#include <QSqlDatabase>
#include <QString>

// The host's database, named by a connection string of "Key=Value" pairs separated by ";" (see
// Tessavo.h for the keys). One object opens one connection of its own for the calling thread and
// closes it when it goes; it never creates a database: a SQLite file that does not exist is an error.
class HostConnection
{
public:
    struct Settings
    {
        QString driver = QStringLiteral("QSQLITE");
        QString database;
        QString host;
        int port = -1;
        QString user;
        QString password;
        QString options;
    };

    // Reads text into settings; false with the reason in *error when the text cannot be read (empty,
    // an unknown or repeated key, a pair without "=", unbalanced quotes, no Database, a bad Port).
    static bool parse(const QString &text, Settings *settings, QString *error);

    HostConnection() = default;
    ~HostConnection();
    HostConnection(const HostConnection &) = delete;
    HostConnection &operator=(const HostConnection &) = delete;

    // Opens the database named by connectionString and checks that it holds the table Card_Info.
    // False with the user-facing message (the library's texts in Tessavo.h) in *error.
    bool open(const QString &connectionString, QString *error);

    // The open connection (invalid before a successful open()).
    QSqlDatabase database() const;

private:
    void close();
    QString m_name;
};
