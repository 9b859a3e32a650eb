#pragma once
// The message layer's private runtime folder (MessageRuntimeDir): every window that other processes
// can reach has a socket "w<id>" there, and a caption file "w<id>.caption" when it has a caption.
// Internal to the message layer; MessageLayer.h is its public face.

#include "MessageLayer.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <sys/un.h>

namespace Messaging {

Q_DECLARE_LOGGING_CATEGORY(lcMessages)

struct RuntimeDir
{
    QString path;
    QString error;
};

const RuntimeDir &runtimeDir();

QByteArray socketPath(HWND32 id);
QByteArray captionPath(HWND32 id);
bool fillAddress(sockaddr_un &addr, const QByteArray &path);
// Whether the peer on a connected socket runs as our effective user; *pid: its process.
bool peerIsSameUser(int fd, qint64 *pid = nullptr);

enum class Liveness { Alive, Stale, Missing };

// Whether a listener answers on the path. ECONNREFUSED means the process that bound it has gone.
Liveness probeSocket(const QByteArray &path);

void removeWindowFiles(HWND32 id);
// Reads a window's file name: "w<id>" (its socket) or "w<id>.caption".
bool parseWindowName(const char *name, HWND32 *id, bool *isCaption);

// Removes what processes that died left behind: sockets nobody listens on, captions without a
// socket, half-made sockets of processes that no longer exist. Once per process, and at most once per
// SweepIntervalSeconds in the folder: telling a live socket from a dead one takes a connection that its
// window must accept, so programs starting together (a burst of print jobs) would each connect to every
// window of the others. Until the next sweep, FindWindow removes what it meets on the way.
void sweepRuntimeDir();

} // namespace Messaging
