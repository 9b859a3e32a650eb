// A stand-in executor for the tests: speaks Dremont's side of the job hand-over over the message layer.
//
//   Dremont <task manager window> <task id> [spare]
//
// Control: the folder $QUORLAN_TEST_DREMONT_DIR; its file "mode" says what to do (read at the start, and
// again when the parcel comes, since a spare is started long before its job):
//   done:N      announce, take the parcel, then report WM_TASK_DONE (N, task id) and end
//   wait:N      as done:N, but only once the file "<dir>/go" exists (the test decides when the job ends)
//   hold        announce, take the parcel, wait for WM_TASK_DONE (0, 0) from the task manager and end
//   hang        announce, then block for 30 s inside the WM_COPYDATA handler (a hung executor)
//   silent      never announce; wait for WM_TASK_DONE (0, 0) or 30 s
//   done-now:N  report WM_TASK_DONE (N, task id) at once, without announcing (a process not started
//               for the task)
// Every event is appended to "<dir>/dremont-<pid>.log", one line each, fields separated by a tab:
//   start <window> <task id> <mode> <own window> <third argument>;  copydata <wParam> <dwData> <bytes>
//   <data>;  taskdone <wParam> <lParam>; exit.  Each line begins with the time in ms since the epoch.

#include "MessageLayer.h"
#include "unitPublicData.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>

namespace {
QString gLogPath;
QString gModePath;

QString ReadMode()
{
    QFile modeFile(gModePath);
    if (gModePath.isEmpty() || !modeFile.open(QIODevice::ReadOnly))
        return QStringLiteral("done:0");
    return QString::fromUtf8(modeFile.readAll()).trimmed();
}

void Log(const QStringList &fields)
{
    if (gLogPath.isEmpty())
        return;
    QFile f(gLogPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    f.write(
        (QString::number(QDateTime::currentMSecsSinceEpoch()) + u'\t' + fields.join(u'\t') + u'\n').toUtf8());
}

class StandInWindow : public MessageWindow
{
public:
    HWND32 Manager = 0;
    qint32 TaskId = 0;
    QString Mode;

    qint64 windowProc(const WindowMessage &m) override
    {
        if (m.msg == WM_COPYDATA) {
            Mode = ReadMode();
            Log({QStringLiteral("copydata"), QString::number(m.wParam), QString::number(m.dwData),
                 QString::number(m.data.size()), QString::fromLatin1(m.data)});
            if (Mode == QLatin1StringView("hang")) {
                QThread::sleep(30);
                QCoreApplication::exit(0);
                return 0;
            }
            if (Mode.startsWith(QLatin1StringView("done:")) || Mode.startsWith(QLatin1StringView("wait:"))) {
                // After the sender has been released, as the real executor does.
                QTimer::singleShot(1, [this] { FinishWhenTold(); });
            }
            return 0;
        }
        if (m.msg == WM_TASK_DONE) {
            Log({QStringLiteral("taskdone"), QString::number(m.wParam), QString::number(m.lParam)});
            if (m.wParam == 0 && m.lParam == 0) {
                QTimer::singleShot(0, [] {
                    Log({QStringLiteral("exit")});
                    QCoreApplication::exit(0);
                });
            }
            return 0;
        }
        if (m.msg == WM_ASSIST_COMMAND && m.wParam == 1)
            return 2;
        return MessageWindow::windowProc(m);
    }

    void FinishWhenTold()
    {
        if (Mode.startsWith(QLatin1StringView("wait:")) && !QFile::exists(GoFile)) {
            QTimer::singleShot(20, [this] { FinishWhenTold(); });
            return;
        }
        SendMessage(Manager, WM_TASK_DONE, Mode.mid(5).toULongLong(), TaskId);
        Log({QStringLiteral("exit")});
        QCoreApplication::exit(0);
    }

    QString GoFile;
};
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3)
        return 0;
    bool ok1 = false, ok2 = false;
    const HWND32 manager = args.at(1).toUInt(&ok1);
    const qint32 taskId = args.at(2).toInt(&ok2);
    if (!ok1 || !ok2 || manager == 0 || taskId == 0)
        return 0;

    const QString dir = qEnvironmentVariable("QUORLAN_TEST_DREMONT_DIR");
    if (!dir.isEmpty()) {
        gLogPath =
            QDir(dir).filePath(QStringLiteral("dremont-%1.log").arg(QCoreApplication::applicationPid()));
        gModePath = QDir(dir).filePath(QStringLiteral("mode"));
    }
    const QString mode = ReadMode();

    StandInWindow window;
    window.Manager = manager;
    window.TaskId = taskId;
    window.Mode = mode;
    window.GoFile = QDir(dir).filePath(QStringLiteral("go"));
    Log({QStringLiteral("start"), args.at(1), args.at(2), mode, QString::number(window.handle()),
         args.value(3)});

    if (mode.startsWith(QLatin1StringView("done-now:"))) {
        SendMessage(manager, WM_TASK_DONE, mode.mid(9).toULongLong(), taskId);
        Log({QStringLiteral("exit")});
        return 0;
    }
    if (mode != QLatin1StringView("silent"))
        PostMessage(manager, WM_TASK_READY, window.handle(), taskId);

    // Never outlive a test run.
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(0); });
    return QCoreApplication::exec();
}
