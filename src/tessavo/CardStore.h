#pragma once

#include <QByteArray>
#include <QString>

class HostConnection;

// One card as the host's table Card_Info keeps it.
struct StoredCard
{
    QString id;     // ID: ID number
    QString name;   // name
    QString sex;    // sex
    QString people; // people: nation
    QString bday;   // Bday: birth date
    QString addr;   // Addr: address
    QString dep;    // Dep: issuing authority
    QString vid;    // Vid: validity period
    QByteArray photo; // photo: BMP file bytes; empty is stored as NULL
};

// The cards in the host's table Card_Info, over an open HostConnection. Every value goes into the
// statements as a bound parameter.
class CardStore
{
public:
    explicit CardStore(HostConnection &connection) : m_connection(connection) {}

    // Keeps card in one transaction: when a row with the same ID, name, Addr and Vid exists nothing
    // changes (its photo included); otherwise every row with the ID is deleted and card is inserted.
    // False with the message in *error and the table unchanged when a statement fails.
    bool save(const StoredCard &card, QString *error);

    enum class Lookup { Found, NotFound, Failed };
    // The first row whose ID equals id exactly (dep and vid are not read). An empty id finds nothing.
    Lookup find(const QString &id, StoredCard *card, QString *error);

private:
    HostConnection &m_connection;
};
