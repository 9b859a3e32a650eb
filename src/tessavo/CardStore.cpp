#include "CardStore.h"

#include "HostConnection.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

QString saveError(const QSqlError &e)
{
    return QStringLiteral("保存身份证信息失败：") + e.text();
}

bool run(QSqlQuery &q, const QString &sql, const QVariantList &values)
{
    if (!q.prepare(sql))
        return false;
    for (const QVariant &v : values)
        q.addBindValue(v);
    return q.exec();
}

// A key of 32 bits for a card's ID (FNV-1a of its UTF-8 bytes), the same in every process.
qint32 idLockKey(const QString &id)
{
    quint32 hash = 2166136261u;
    for (const char byte : id.toUtf8()) {
        hash ^= quint8(byte);
        hash *= 16777619u;
    }
    return qint32(hash);
}

// The class of PostgreSQL's advisory locks this library takes on card IDs ("TSVO").
constexpr qint32 CardLockClass = 0x5453564F;

} // namespace

// The check and the replace form one unit against other readers storing the same card: on SQLite the
// transaction takes the write lock at its start (BEGIN IMMEDIATE; others wait for it, up to the busy
// timeout); on PostgreSQL it takes a transaction-level advisory lock on the card's ID first, so two
// readers never both find no row and both insert one.
bool CardStore::save(const StoredCard &card, QString *error)
{
    QSqlDatabase db = m_connection.database();
    const QString driver = db.driverName();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    const bool sqlite = driver.compare(u"QSQLITE", Qt::CaseInsensitive) == 0;
    if (sqlite ? !q.exec(QStringLiteral("BEGIN IMMEDIATE")) : !db.transaction()) {
        *error = saveError(sqlite ? q.lastError() : db.lastError());
        return false;
    }
    const auto fail = [&](const QSqlError &e) {
        *error = saveError(e);
        q = QSqlQuery();
        db.rollback();
        return false;
    };
    if (driver.compare(u"QPSQL", Qt::CaseInsensitive) == 0 &&
        !run(q, QStringLiteral("select pg_advisory_xact_lock(?, ?)"), {CardLockClass, idLockKey(card.id)}))
        return fail(q.lastError());
    q.finish();
    if (!run(q, QStringLiteral("select ID from Card_Info where ID=? and name=? and Addr=? and Vid=?"),
             {card.id, card.name, card.addr, card.vid}))
        return fail(q.lastError());
    const bool stored = q.next();
    q.finish();
    if (!stored) {
        if (!run(q, QStringLiteral("delete from Card_Info where ID=?"), {card.id}))
            return fail(q.lastError());
        const QVariant photo =
            card.photo.isEmpty() ? QVariant(QMetaType::fromType<QByteArray>()) : QVariant(card.photo);
        if (!run(
                q,
                QStringLiteral("insert into Card_Info(ID,name,sex,people,Bday,Addr,Dep,Vid,photo) "
                               "values (?,?,?,?,?,?,?,?,?)"),
                {card.id, card.name, card.sex, card.people, card.bday, card.addr, card.dep, card.vid, photo}))
            return fail(q.lastError());
    }
    q = QSqlQuery();
    if (!db.commit())
        return fail(db.lastError());
    return true;
}

CardStore::Lookup CardStore::find(const QString &id, StoredCard *card, QString *error)
{
    if (id.isEmpty())
        return Lookup::NotFound;
    QSqlQuery q(m_connection.database());
    q.setForwardOnly(true);
    if (!run(q, QStringLiteral("select ID,name,sex,people,Bday,Addr,photo from Card_Info where ID=?"),
             {id})) {
        *error = QStringLiteral("查询身份证信息失败：") + q.lastError().text();
        return Lookup::Failed;
    }
    if (!q.next())
        return Lookup::NotFound;
    card->id = q.value(0).toString();
    card->name = q.value(1).toString();
    card->sex = q.value(2).toString();
    card->people = q.value(3).toString();
    card->bday = q.value(4).toString();
    card->addr = q.value(5).toString();
    card->photo = q.value(6).toByteArray();
    return Lookup::Found;
}
