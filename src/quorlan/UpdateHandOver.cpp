/*
 * Before a normal start, this checks for the update journal with one stat. When the journal is
 * there, it starts the updater and polls, at most every 50 ms, until the journal is gone, the
 * updater has ended, or 30 s have passed. Only when the journal has disappeared does it relaunch
 * the program, and true then tells the caller to end.
 */
#include "UpdateHandOver.h"

#include "Process.h"
#include "ProgramFolder.h"
#include "unitPublicData.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QStringList>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcHandOver, "quorlan.update")

namespace {

// Lumbrel puts the files back within moments of its start; this only bounds a hand-over gone wrong.
constexpr int RecoveryWaitMs = 30000;

bool exists(const QByteArray &path)
{
    struct stat st
    {
    };
    return ::stat(path.constData(), &st) == 0;
}

} // namespace

bool HandOverUnfinishedUpdate(int argc, char *argv[])
{
    const QString folder = ProgramFolder();
    const QByteArray journal = QFile::encodeName(folder + QLatin1String(UpdateJournalName));
    if (!exists(journal))
        return false;

    // Lumbrel as Quorlan starts it, without a window to report to yet.
    const QString updater = FindPathIgnoringCase(folder, QStringLiteral("Lumbrel"));
    // -1 means no process descriptor was given back; the wait below then falls back to plain
    // sleeps.
    int pidfd = -1;
    if (StartProgram(updater,
                     {QStringLiteral("0"), QStringLiteral("UpgradeInfo"), QStringLiteral("Quorlan"),
                      QStringLiteral("Quorlan")},
                     nullptr, &pidfd) <= 31) {
        qCWarning(lcHandOver) << "an unfinished update is in the folder, and the updater cannot start:"
                              << updater;
        return false;
    }
    const QDeadlineTimer deadline(RecoveryWaitMs);
    bool ended = false;
    // Each turn waits at most 50 ms, so the journal is checked about 20 times a second until one
    // of the three conditions holds.
    while (exists(journal) && !ended && !deadline.hasExpired()) {
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ended = ::poll(&p, 1, 50) > 0; // readable once the updater has ended
        } else {
            ::usleep(50 * 1000);
        }
    }
    if (pidfd >= 0)
        ::close(pidfd);
    // Checked again because the loop may have ended on the updater's exit or on the deadline while
    // the journal remained.
    if (exists(journal)) {
        qCWarning(lcHandOver) << "the updater did not take back the unfinished update; starting as it is";
        return false;
    }

    QStringList args;
    // argv[0] is skipped: the new process gets only the arguments after it, decoded from the local
    // 8-bit encoding.
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    const QString program = FindPathIgnoringCase(folder, QStringLiteral("Quorlan"));
    if (StartProgram(program, args) <= 31) {
        qCWarning(lcHandOver) << "cannot start the restored program:" << program;
        return false;
    }
    return true;
}
