/*
 * Routes Qt's messages by thread. Messages from the library's GUI thread, or from a host thread
 * while an InsideCall lives on it, are appended to the log file; all others go to the handler
 * installed before, or to stderr when there was none. Install sets the file path and takes over
 * the handler, and Uninstall puts the earlier handler back.
 */
#include "LibraryLog.h"

#include "GuiThread.h"

#include <QDateTime>
#include <QFile>

#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr off_t MaxLogSize = 1 << 20;

// Counts per thread, so InsideCall objects may nest and the thread counts as the host's again only
// when the outermost one ends.
thread_local int t_insideCall = 0;
QtMessageHandler g_previous = nullptr;
std::mutex g_fileMutex;
QByteArray g_path; // Tessavo.log beside the library; empty: no log

const char *TypeName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "message";
}

void WriteLine(QtMsgType type, const QString &message)
{
    const QByteArray line =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")).toUtf8() +
        TypeName(type) + ": " + message.toUtf8() + '\n';
    std::lock_guard lock(g_fileMutex);
    if (g_path.isEmpty())
        return;
    struct stat st
    {
    };
    // The file is renamed only once it is larger than the limit, and that rename replaces any
    // older .1 file.
    if (::stat(g_path.constData(), &st) == 0 && st.st_size > MaxLogSize)
        ::rename(g_path.constData(), QByteArray(g_path + ".1").constData());
    // The file is opened and closed for each line, so after a rotation or deletion the next
    // message creates a fresh file; mode 0600 applies only when the file is created.
    const int fd = ::open(g_path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    ::close(fd);
}

void Handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const bool gui = TessavoGui::IsGuiThread();
    if (!gui && t_insideCall == 0) {
        if (g_previous)
            g_previous(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        return;
    }
    WriteLine(type, message);
    // A fatal message ends in StopAfterFatal only on the GUI thread. On a host thread inside a
    // call it is just written to the file.
    if (type == QtFatalMsg && gui)
        TessavoGui::StopAfterFatal(message); // the host lives on; the library reports it
}

} // namespace

namespace TessavoLog {

void Install(const QString &folder)
{
    {
        std::lock_guard lock(g_fileMutex);
        g_path = folder.isEmpty() ? QByteArray() : QFile::encodeName(folder + QStringLiteral("Tessavo.log"));
    }
    // Keeps the handler that was installed before, possibly null, so that Handler can pass the
    // host's messages on to it.
    g_previous = qInstallMessageHandler(Handler);
}

void Uninstall()
{
    const QtMessageHandler current = qInstallMessageHandler(g_previous);
    if (current != Handler)
        qInstallMessageHandler(current); // someone took them after us: theirs stays
}

InsideCall::InsideCall()
{
    ++t_insideCall;
}

InsideCall::~InsideCall()
{
    --t_insideCall;
}

} // namespace TessavoLog
