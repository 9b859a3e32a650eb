/*
 * Runs the messagepeer executable from the test binary's own directory as a child process and
 * reads the one line it prints at start-up, keeping the window number from that line for tests to
 * address. start must come before anything else. readLine then reads later lines against a
 * deadline. stop, which the destructor also runs, resumes the child before killing it and waiting
 * for it to end.
 */
#pragma once
// Starts the test peer (messagepeer, built beside the tests) and reads its first line.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

#include <csignal>

class PeerProcess
{
public:
    ~PeerProcess() { stop(); }

    static QString program()
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/messagepeer");
    }

    // Starts the peer and waits for its first line ("ready <window>", "first <window>", "second").
    bool start(const QStringList &args = {})
    {
        process.setProgram(program());
        process.setArguments(args);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start();
        if (!process.waitForStarted(10000))
            return false;
        firstLine = readLine(10000);
        const QList<QByteArray> parts = firstLine.split(' ');
        // "ready 42" splits into two parts and gives window 42, while "second" has one part and
        // leaves window at 0.
        window = parts.size() == 2 ? parts.at(1).toUInt() : 0;
        return !firstLine.isEmpty();
    }

    QByteArray readLine(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!process.canReadLine()) {
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
                return process.canReadLine() ? process.readLine().trimmed() : QByteArray();
            // Clamped to at least 1 ms, so the wait never gets zero or a negative value.
            process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        return process.readLine().trimmed();
    }

    void signal(int sig) { ::kill(pid_t(process.processId()), sig); }

    void stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        // Resumes a child that a test may have stopped with a signal, then kills it.
        signal(SIGCONT);
        process.kill();
        process.waitForFinished(10000);
    }

    QProcess process;
    QByteArray firstLine;
    quint32 window = 0;
};
