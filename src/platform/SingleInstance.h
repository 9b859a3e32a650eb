#pragma once
// One running instance per user: a lock that two simultaneous starts cannot both take, and the
// question to the running instance's window.

#include <QString>

#include "MessageLayer.h"

// An exclusive lock on "<name>.lock" in the runtime folder (MessageRuntimeDir), held until unlock()
// or destruction, and released by the system when the process ends, however it ends.
class SingleInstanceLock
{
public:
    explicit SingleInstanceLock(const QString &name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock &) = delete;
    SingleInstanceLock &operator=(const SingleInstanceLock &) = delete;

    // True when this object holds the lock now (also when it held it already). Never waits.
    bool tryLock();
    bool isLocked() const;
    // True when the last tryLock failed because another process holds the lock.
    bool isHeldElsewhere() const;
    void unlock();
    QString errorString() const;

private:
    QString m_path;
    QString m_error;
    int m_fd = -1;
    bool m_heldElsewhere = false;
};

// Asks the window with this caption whether its program runs: a send of `message` with wParam 1 and
// lParam 0, answered with 2 by a running instance.
bool AskWindowIsRunning(const QString &caption, quint32 message, int timeoutMs = 5000);

// The start-up test of a single-instance program. Takes the process-wide lock named after the caption
// (held for the rest of the process). True, meaning "quit now", when another process holds the lock
// (it runs or is starting) or when a window with the caption answers the question with 2 (covers an
// instance whose lock file was removed behind its back).
bool IsAlreadyRunning(const QString &caption, quint32 message, int timeoutMs = 5000);
