#pragma once
// Several readers storing the same card at once, as several host processes would: one thread per
// reader, each with a connection of its own, all starting a store together, round after round.

#include "CardStore.h"
#include "HostConnection.h"

#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

struct ConcurrentStoreResult
{
    QStringList failures; // the errors of stores that failed
    QStringList rounds;   // "round <n>: <rows> rows" for every round that did not leave exactly one row
};

// In every round each of `readers` threads stores the card of idOf(round) with an address of its own
// (so that each of them replaces the stored row), then rowsOf(id) counts the rows with that ID.
inline ConcurrentStoreResult StoreConcurrently(const QString &connection, int readers, int rounds,
                                               const std::function<QString(int round)> &idOf,
                                               const std::function<int(const QString &id)> &rowsOf)
{
    ConcurrentStoreResult result;
    for (int round = 0; round < rounds; ++round) {
        const QString id = idOf(round);
        QSemaphore ready;
        QSemaphore go;
        QStringList errors(readers);
        QList<QThread *> threads;
        for (int reader = 0; reader < readers; ++reader) {
            threads << QThread::create([&, reader] {
                HostConnection conn;
                QString error;
                const bool opened = conn.open(connection, &error);
                ready.release();
                go.acquire();
                StoredCard card;
                card.id = id;
                card.name = QStringLiteral("张三");
                card.addr = QStringLiteral("地址%1").arg(reader);
                card.vid = QStringLiteral("长期");
                card.photo = QByteArray("BM") + QByteArray::number(reader);
                if (!opened || !CardStore(conn).save(card, &error))
                    errors[reader] = error;
            });
            threads.last()->start();
        }
        ready.acquire(readers);
        go.release(readers);
        for (QThread *thread : threads) {
            thread->wait();
            delete thread;
        }
        for (const QString &error : errors)
            if (!error.isEmpty())
                result.failures << error;
        const int rows = rowsOf(id);
        if (rows != 1)
            result.rounds << QStringLiteral("round %1: %2 rows").arg(round).arg(rows);
    }
    return result;
}
