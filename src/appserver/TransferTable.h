#pragma once

#include "BlockFile.h"

#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

// One open block transfer of the server. Blocks may come over several connections at once and in any
// order: each block is written or read at its own offset under the shared side of `gate`; ending the
// transfer takes the exclusive side, so no block is still at work on the file when it is renamed into
// place or closed.
struct ServerTransfer
{
    ~ServerTransfer();

    quint64 owner = 0; // the connection that began it
    bool upload = false;
    QString name;
    qint64 size = 0;
    qint64 blockSize = 0;
    qint64 blocks = 0;
    std::unique_ptr<BlockFile> out; // upload
    int in = -1;                    // download: read with pread

    std::shared_mutex gate;
    std::mutex blocksMutex;
    std::vector<bool> received; // upload: blocks written (under blocksMutex)
    std::atomic<qint64> receivedCount{0};
    std::atomic<bool> failed{false};
    bool ended = false; // under the exclusive gate
};

// The open transfers of the server, by handle. A transfer belongs to the connection that began it and
// is thrown away when that connection ends; any logged-in connection may move its blocks (a client
// uses several connections for a large file). Safe to use from every connection's thread.
class TransferTable
{
public:
    // Registers t under a new handle; 0 when its owner has `limit` transfers open already.
    qint32 add(std::shared_ptr<ServerTransfer> t, int limit);
    std::shared_ptr<ServerTransfer> find(qint32 handle) const;
    std::shared_ptr<ServerTransfer> take(qint32 handle);
    // Ends every transfer of owner; unfinished uploads are thrown away.
    void dropOwner(quint64 owner);

private:
    mutable std::mutex m_mutex;
    std::map<qint32, std::shared_ptr<ServerTransfer>> m_transfers;
};
