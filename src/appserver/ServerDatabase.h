#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

class DataSet;
struct AppServerSettings;

// The server database "UpgradeInfo" (through Qt SQL): SQLite unless the settings name another driver;
// PostgreSQL ("QPSQL") for several servers over one database. It holds PublicSet and the update
// plug-in's tables; the tables (and, in a new database, the sample rows of InitScript) are created when
// missing, in one transaction, so servers starting together create them once.
//
// Clients name queries by their SQL text, and the server runs only the queries it knows: the text is
// matched against a fixed pattern (blanks and letter case of the keywords do not matter), the values in
// it are taken out and bound as parameters. Anything else is refused; no client text is ever executed.
//   PublicSet:  SELECT OrganizationCode, SetName, SetValue1 FROM PublicSet
//               WHERE OrganizationCode = '<code>' AND SetName = '<name>'
class ServerDatabase
{
public:
    ServerDatabase() = default;
    ~ServerDatabase();
    ServerDatabase(const ServerDatabase &) = delete;
    ServerDatabase &operator=(const ServerDatabase &) = delete;

    bool open(const AppServerSettings &settings, QString *error);

    // The known query that sql names, run into result; false with a reason otherwise.
    bool openNamedQuery(const QString &sql, DataSet &result, QString *error);

    // A query of the server's own with bound values, all fields read as they come.
    bool select(const QString &sql, const QVariantList &params, DataSet &result, QString *error);

    QSqlDatabase database() const;

private:
    bool runScript(const QString &script, QString *error);

    QString m_connection;
    bool m_postgres = false;
};
