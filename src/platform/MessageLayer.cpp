/*
 * Implements the window-message calls: a window owned by a thread of this process is reached in
 * memory through its ThreadContext, any other through the runtime directory's socket and caption
 * files. PostMessage queues on the owner or transmits a Post frame, while SendMessage and
 * SendCopyData both go through sendTo. FindWindow, IsWindow and WindowProcessId look windows up in
 * the runtime directory, and FindWindow and IsWindow remove the files of windows whose socket no
 * longer answers.
 */
#include "MessageLayer.h"

#include "MessageFrame.h"
#include "MessageRuntimeDir.h"
#include "MessageSending.h"
#include "MessageThreadContext.h"

#include <QDeadlineTimer>
#include <QFile>

#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Messaging;

namespace {

constexpr int PostTimeoutMs = 5000;

} // namespace

bool PostMessage(HWND32 window, quint32 msg, quint64 wParam, qint64 lParam)
{
    // Ids above 0x7fffffff are refused, and a post never carries copy data.
    if (window == 0 || window > 0x7fffffff || msg == WindowMessage::CopyData)
        return false;
    WindowMessage m;
    m.msg = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    // A window of this process: the post goes onto its owner's queue under the owner's mutex, and
    // the owner is woken after the lock is released.
    if (const std::shared_ptr<ThreadContext> owner = ownerOf(window)) {
        m.senderPid = getpid();
        {
            QMutexLocker lock(&owner->mutex);
            owner->posts.push_back(QueuedPost{window, std::move(m)});
        }
        owner->wake();
        return true;
    }
    // Any other window gets a Post frame over its socket, giving up after PostTimeoutMs (5 s).
    return transmit(*threadContext(), window, MessageFrame::Post, m, QDeadlineTimer(PostTimeoutMs), nullptr);
}

qint64 SendMessage(HWND32 window, quint32 msg, quint64 wParam, qint64 lParam, int timeoutMs)
{
    WindowMessage m;
    m.msg = msg;
    m.wParam = wParam;
    m.lParam = lParam;
    return sendTo(window, std::move(m), timeoutMs);
}

qint64 SendCopyData(HWND32 window, quint64 wParam, quint64 dwData, const QByteArray &data, int timeoutMs,
                    bool *answered)
{
    if (answered)
        *answered = false;
    // Data above MaxData (128 MiB) cannot fit one frame, so nothing is sent and 0 is returned with
    // answered left false.
    if (quint64(data.size()) > MessageFrame::MaxData)
        return 0;
    WindowMessage m;
    m.msg = WindowMessage::CopyData;
    m.wParam = wParam;
    m.dwData = dwData;
    m.data = data;
    return sendTo(window, std::move(m), timeoutMs, answered);
}

HWND32 FindWindow(const QString &caption)
{
    if (caption.isEmpty())
        return 0;
    HWND32 best = 0;
    timespec bestTime{};
    const QString dir = MessageRuntimeDir();
    if (!dir.isEmpty()) {
        const QByteArray folder = QFile::encodeName(dir);
        if (DIR *handle = opendir(folder.constData())) {
            std::vector<HWND32> ids;
            // Caption ids are gathered first and the directory is closed before any file is read
            // or removed.
            while (dirent *entry = readdir(handle)) {
                HWND32 id = 0;
                bool isCaption = false;
                if (parseWindowName(entry->d_name, &id, &isCaption) && isCaption)
                    ids.push_back(id);
            }
            closedir(handle);
            for (HWND32 id : ids) {
                QFile file(QFile::decodeName(captionPath(id)));
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QString text = QString::fromUtf8(file.read(4096));
                struct stat st
                {
                };
                // fstat supplies the caption file's modification time, which chooses among several
                // matching windows.
                if (text.compare(caption, Qt::CaseInsensitive) != 0 || fstat(file.handle(), &st) != 0)
                    continue;
                // A window of another process counts only while its socket answers as alive;
                // otherwise its files are removed and it is skipped.
                if (!ownerOf(id)) {
                    const Liveness alive = probeSocket(socketPath(id));
                    if (alive != Liveness::Alive) {
                        removeWindowFiles(id);
                        continue;
                    }
                }
                // The most recently modified caption wins: times 10.5 s and 10.7 s pick the
                // second, and the first match always takes best.
                if (best == 0 || st.st_mtim.tv_sec > bestTime.tv_sec ||
                    (st.st_mtim.tv_sec == bestTime.tv_sec && st.st_mtim.tv_nsec > bestTime.tv_nsec)) {
                    best = id;
                    bestTime = st.st_mtim;
                }
            }
        }
    }
    // No caption file matched: this process's registry is searched, and the last match in its
    // iteration order wins.
    if (best == 0) {
        Registry &r = registry();
        QMutexLocker lock(&r.mutex);
        for (auto it = r.windows.constBegin(); it != r.windows.constEnd(); ++it) {
            if (it->caption.compare(caption, Qt::CaseInsensitive) == 0)
                best = it.key();
        }
    }
    return best;
}

bool IsWindow(HWND32 window)
{
    if (window == 0 || window > 0x7fffffff)
        return false;
    if (ownerOf(window))
        return true;
    if (MessageRuntimeDir().isEmpty())
        return false;
    // Missing gives false without removing anything; Stale also removes the window's files.
    switch (probeSocket(socketPath(window))) {
    case Liveness::Alive:
        return true;
    case Liveness::Stale:
        removeWindowFiles(window);
        return false;
    case Liveness::Missing:
        break;
    }
    return false;
}

qint64 WindowProcessId(HWND32 window)
{
    if (window == 0 || window > 0x7fffffff)
        return 0;
    if (ownerOf(window))
        return getpid();
    // Another process's window: connect to its socket and take the peer's process id from the
    // connection; a failed connection gives 0.
    const int fd = connectWindow(window, QDeadlineTimer(PostTimeoutMs));
    if (fd < 0)
        return 0;
    qint64 pid = 0;
    peerIsSameUser(fd, &pid);
    ::close(fd);
    return pid;
}

qint64 MaxCopyDataSize()
{
    return qint64(MessageFrame::MaxData);
}
