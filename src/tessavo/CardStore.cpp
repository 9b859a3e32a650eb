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

} // namespace

bool CardStore::save(const StoredCard &card, QString *error)
{
    QSqlDatabase db = m_connection.database();
    if (!db.transaction()) {
        *error = saveError(db.lastError());
        return false;
    }
    QSqlQuery q(db);
    q.setForwardOnly(true);
    const auto fail = [&](const QSqlError &e) {
        *error = saveError(e);
        q = QSqlQuery();
        db.rollback();
        return false;
    };
    if (!run(q, QStringLiteral("select ID from Card_Info where ID=? and name=? and Addr=? and Vid=?"),
             {card.id, card.name, card.addr, card.vid}))
        return fail(q.lastError());
    const bool stored = q.next();
    q.finish();
    if (!stored) {
        if (!run(q, QStringLiteral("delete from Card_Info where ID=?"), {card.id}))
            return fail(q.lastError());
        const QVariant photo = card.photo.isEmpty() ? QVariant(QMetaType::fromType<QByteArray>()) : QVariant(card.photo);
        if (!run(q,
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
    if (!run(q, QStringLiteral("select ID,name,sex,people,Bday,Addr,photo from Card_Info where ID=?"), {id})) {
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
