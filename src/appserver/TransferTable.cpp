/*
 * Keeps the open transfers in one map keyed by handle under one mutex, so each connection's thread
 * can register, look up and remove them. The shared_ptr copies handed out keep a transfer alive
 * after it leaves the map, and its download descriptor is closed when the last copy goes.
 */
#include "TransferTable.h"

#include <QRandomGenerator>

#include <unistd.h>

ServerTransfer::~ServerTransfer()
{
    if (in >= 0)
        ::close(in);
}

qint32 TransferTable::add(std::shared_ptr<ServerTransfer> t, int limit)
{
    std::lock_guard lock(m_mutex);
    int owned = 0;
    for (const auto &[handle, open] : m_transfers)
        owned += open->owner == t->owner ? 1 : 0;
    // A refused add returns 0, which is never a valid handle.
    if (owned >= limit)
        return 0;
    // Handles are not counted up: a client's connections share the table, so one never guesses another's.
    qint32 handle = 0;
    // bounded excludes its upper bound, so handles run from 1 to 0x7ffffffe; a draw that clashes
    // with an open handle is drawn again.
    while (handle == 0 || m_transfers.count(handle))
        handle = qint32(QRandomGenerator::global()->bounded(1, 0x7fffffff));
    m_transfers.emplace(handle, std::move(t));
    return handle;
}

std::shared_ptr<ServerTransfer> TransferTable::find(qint32 handle) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_transfers.find(handle);
    return it == m_transfers.end() ? nullptr : it->second;
}

std::shared_ptr<ServerTransfer> TransferTable::take(qint32 handle)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_transfers.find(handle);
    if (it == m_transfers.end())
        return nullptr;
    auto t = std::move(it->second);
    m_transfers.erase(it);
    return t;
}

void TransferTable::dropOwner(quint64 owner)
{
    std::vector<std::shared_ptr<ServerTransfer>> dropped;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_transfers.begin(); it != m_transfers.end();) {
            if (it->second->owner == owner) {
                dropped.push_back(std::move(it->second));
                it = m_transfers.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Each transfer is ended outside the table lock: taking its exclusive gate waits for blocks
    // still at work, while other connections keep using the table meanwhile.
    for (const auto &t : dropped) {
        std::unique_lock gate(t->gate);
        t->ended = true;
        if (t->out)
            t->out->cancel();
    }
}
