// msgtool: speaks the message layer from the command line, for tests and for people following a
// job hand-over.
//
//   msgtool post     <window> <msg> [wParam] [lParam]
//   msgtool send     <window> <msg> [wParam] [lParam] [--timeout ms]        prints the result
//   msgtool copydata <window> <wParam> <dwData> (<text> | --hex HEX | --file PATH) [--timeout ms]
//   msgtool listen   [--caption TEXT] [--answer N] [--count N]
//   msgtool find     <caption>                                               prints the window or 0
//   msgtool pid      <window>
//   msgtool dir                                                              prints the runtime folder
//
// Numbers are decimal or 0x-hexadecimal; a message may also be written WM_USER+N. `listen` prints
// "window <id>" first, then one line per message that arrives; sends are answered with --answer
// (default 0); it ends after --count messages when given. The frames are described in
// docs/message-frames.md.

#include "MessageLayer.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>

namespace {

// Accepts decimal or 0x/0X hexadecimal after an optional leading minus, with surrounding blanks
// trimmed; the digits are read unsigned and negated afterwards, so "-0x10" gives -16. *value is
// written even when parsing fails.
bool parseNumber(const QString &text, qint64 *value)
{
    bool ok = false;
    QString t = text.trimmed();
    const bool negative = t.startsWith(u'-');
    if (negative)
        t = t.mid(1);
    qint64 v = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = qint64(t.mid(2).toULongLong(&ok, 16));
    else
        v = qint64(t.toULongLong(&ok, 10));
    *value = negative ? -v : v;
    return ok;
}

// A "WM_USER+" prefix (any letter case) adds 0x0400 to the number after it, so "WM_USER+5" gives
// 1029. Any result outside 0..0xffffffff, negatives included, is rejected so that it fits quint32.
bool parseMessage(const QString &text, quint32 *msg)
{
    qint64 v = 0;
    if (text.startsWith(QLatin1String("WM_USER+"), Qt::CaseInsensitive)) {
        if (!parseNumber(text.mid(8), &v))
            return false;
        v += 0x0400;
    } else if (!parseNumber(text, &v)) {
        return false;
    }
    if (v < 0 || v > 0xffffffffLL)
        return false;
    *msg = quint32(v);
    return true;
}

// Prints the synopsis to stderr and returns 2, which each caller passes straight back from main as
// the exit status for bad arguments.
int usage()
{
    std::fputs(
        "usage: msgtool post|send <window> <msg> [wParam] [lParam] [--timeout ms]\n"
        "       msgtool copydata <window> <wParam> <dwData> (<text>|--hex HEX|--file PATH) [--timeout ms]\n"
        "       msgtool listen [--caption TEXT] [--answer N] [--count N]\n"
        "       msgtool find <caption> | pid <window> | dir\n",
        stderr);
    return 2;
}

// Takes "--name value" out of args.
bool takeOption(QStringList &args, const QString &name, QString *value)
{
    const qsizetype i = args.indexOf(name);
    // Only the first occurrence is taken. A name given as the last argument, with no value after
    // it, stays in args and reads as absent; the later argument-count checks then reject it.
    if (i < 0 || i + 1 >= args.size())
        return false;
    *value = args.at(i + 1);
    args.remove(i, 2);
    return true;
}

void printLine(const QString &line)
{
    // Each line is UTF-8 and is flushed at once, so a reader on a pipe sees every `listen` line as
    // its message arrives.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // The application object is needed for arguments() and for the event loop that `listen` runs;
    // mid(1) drops the program name.
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();

    // --timeout is removed before the command is dispatched, so it may stand anywhere among the
    // arguments; only send and copydata use it, and it defaults to 5000 ms.
    int timeoutMs = 5000;
    QString option;
    if (takeOption(args, QStringLiteral("--timeout"), &option)) {
        qint64 v = 0;
        if (!parseNumber(option, &v))
            return usage();
        timeoutMs = int(v);
    }

    // dir and find take no window, so they are handled before the window number is read. On
    // failure dir prints the error text instead of a folder and exits with 1.
    if (command == QLatin1String("dir")) {
        QString error;
        const QString dir = MessageRuntimeDir(&error);
        printLine(dir.isEmpty() ? error : dir);
        return dir.isEmpty() ? 1 : 0;
    }
    if (command == QLatin1String("find")) {
        if (args.size() != 1)
            return usage();
        const HWND32 window = FindWindow(args.at(0));
        printLine(QString::number(window));
        // The handle is printed either way; exit status 1 means no window has that caption (handle
        // 0).
        return window ? 0 : 1;
    }

    if (command == QLatin1String("listen")) {
        QString caption;
        takeOption(args, QStringLiteral("--caption"), &caption);
        qint64 answer = 0;
        // -1 means no limit. Because only count > 0 is checked, a count of 0 or below also runs
        // until the process is stopped.
        qint64 count = -1;
        if (takeOption(args, QStringLiteral("--answer"), &option) && !parseNumber(option, &answer))
            return usage();
        if (takeOption(args, QStringLiteral("--count"), &option) && !parseNumber(option, &count))
            return usage();
        // Each option is removed first, so any argument still left over is a usage error.
        if (!args.isEmpty())
            return usage();
        MessageWindow window(caption);
        if (!window.isReachable()) {
            std::fprintf(stderr, "msgtool: %s\n", qPrintable(window.errorString()));
            return 1;
        }
        qint64 seen = 0;
        // Runs once for each arriving message. Copydata is shown with its payload as hex, anything
        // else as send or post with its parameters, and every line ends with the sender's pid. The
        // value returned, `answer`, is what a send receives.
        window.setHandler([&](const WindowMessage &m) -> qint64 {
            QString line;
            if (m.msg == WindowMessage::CopyData)
                line = QStringLiteral("copydata wParam=%1 dwData=%2 cbData=%3 data=%4")
                           .arg(m.wParam)
                           .arg(m.dwData)
                           .arg(m.data.size())
                           .arg(QString::fromLatin1(m.data.toHex()));
            else
                line = QStringLiteral("%1 msg=%2 wParam=%3 lParam=%4")
                           .arg(m.sent ? QStringLiteral("send") : QStringLiteral("post"))
                           .arg(m.msg)
                           .arg(m.wParam)
                           .arg(m.lParam);
            printLine(line + QStringLiteral(" pid=%1").arg(m.senderPid));
            // The quit is queued, so the handler still returns its answer before the event loop
            // stops.
            if (count > 0 && ++seen >= count)
                QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
            return answer;
        });
        // This line comes after the handler is set and before the loop starts, so a test reading
        // stdout learns the handle to target.
        printLine(QStringLiteral("window %1").arg(window.handle()));
        return app.exec();
    }

    if (args.isEmpty())
        return usage();
    qint64 target = 0;
    // Every remaining command takes a window number, accepted only in 1..0x7fffffff before it is
    // converted to HWND32.
    if (!parseNumber(args.takeFirst(), &target) || target <= 0 || target > 0x7fffffff)
        return usage();
    const HWND32 window = HWND32(target);

    if (command == QLatin1String("pid")) {
        const qint64 pid = WindowProcessId(window);
        printLine(QString::number(pid));
        // A pid of 0 is printed and gives exit status 1.
        return pid ? 0 : 1;
    }

    if (command == QLatin1String("post") || command == QLatin1String("send")) {
        // After the window come the message and up to two parameters; a wParam or lParam that is
        // left out stays 0.
        if (args.isEmpty() || args.size() > 3)
            return usage();
        quint32 msg = 0;
        qint64 wParam = 0;
        qint64 lParam = 0;
        if (!parseMessage(args.at(0), &msg) || (args.size() > 1 && !parseNumber(args.at(1), &wParam)) ||
            (args.size() > 2 && !parseNumber(args.at(2), &lParam)))
            return usage();
        if (command == QLatin1String("post")) {
            const bool posted = PostMessage(window, msg, quint64(wParam), lParam);
            printLine(posted ? QStringLiteral("posted") : QStringLiteral("failed"));
            return posted ? 0 : 1;
        }
        // The exit status is 0 whatever SendMessage returns; only the printed number tells the
        // outcome.
        printLine(QString::number(SendMessage(window, msg, quint64(wParam), lParam, timeoutMs)));
        return 0;
    }

    if (command == QLatin1String("copydata")) {
        QByteArray data;
        // --hex takes precedence over --file, and --file over a positional text. The text is
        // accepted only as the third of exactly three remaining arguments, after wParam and
        // dwData, and is sent as UTF-8.
        if (takeOption(args, QStringLiteral("--hex"), &option)) {
            data = QByteArray::fromHex(option.toLatin1());
        } else if (takeOption(args, QStringLiteral("--file"), &option)) {
            QFile file(option);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "msgtool: cannot read %s\n", qPrintable(option));
                return 1;
            }
            data = file.readAll();
        } else if (args.size() == 3) {
            data = args.takeLast().toUtf8();
        } else {
            return usage();
        }
        qint64 wParam = 0;
        qint64 dwData = 0;
        // Once the payload is taken, exactly wParam and dwData must remain.
        if (args.size() != 2 || !parseNumber(args.at(0), &wParam) || !parseNumber(args.at(1), &dwData))
            return usage();
        printLine(QString::number(SendCopyData(window, quint64(wParam), quint64(dwData), data, timeoutMs)));
        return 0;
    }
    // Any other command name.
    return usage();
}
