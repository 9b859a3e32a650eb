// A second process for the message-layer tests.
//
//   messagepeer [--caption TEXT]   a window that handles the Peer messages; prints "ready <window>"
//   messagepeer --single CAPTION   the start-up test of a single-instance program: prints "second" and
//                                  ends when another instance runs, else prints "first <window>" and
//                                  serves a window with that caption until Peer::Quit
//   messagepeer --ignore-term      ignores SIGTERM and waits forever (for the kill tests)

#include "MessageLayer.h"
#include "PeerMessages.h"
#include "SingleInstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QThread>
#include <QtEndian>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();

    if (args.value(1) == QLatin1String("--ignore-term")) {
        std::signal(SIGTERM, SIG_IGN);
        say("ready");
        for (;;)
            pause();
    }

    QString caption;
    bool single = false;
    if (args.value(1) == QLatin1String("--caption"))
        caption = args.value(2);
    if (args.value(1) == QLatin1String("--single")) {
        caption = args.value(2);
        single = true;
        if (IsAlreadyRunning(caption, Peer::Assist, 2000)) {
            say("second");
            return 0;
        }
    }

    auto window = std::make_unique<MessageWindow>(caption);
    QList<quint64> records;
    bool inOrder = true;
    WindowMessage lastCopy;
    window->setHandler([&](const WindowMessage &m) -> qint64 {
        switch (m.msg) {
        case Peer::EchoL:
            return m.lParam;
        case Peer::EchoW:
            return qint64(m.wParam);
        case Peer::CallBack:
            return SendMessage(HWND32(m.wParam), Peer::Callback, 0, m.lParam, 5000) + 1;
        case Peer::PostThenReply:
            for (qint64 i = 0; i < m.lParam; ++i)
                PostMessage(HWND32(m.wParam), Peer::Posted, quint64(i), 0);
            // A send behind the posts: the waiting sender reads the posts before it.
            SendMessage(HWND32(m.wParam), Peer::Callback, 0, m.lParam);
            return m.lParam;
        case Peer::Record:
            if (m.sent)
                return -1;
            if (m.wParam != quint64(records.size()))
                inOrder = false;
            records.append(m.wParam);
            return 0;
        case Peer::Report:
            return inOrder ? records.size() : -1;
        case WindowMessage::CopyData:
            lastCopy = m;
            return Peer::hashOf(m.data);
        case Peer::LastCopy:
            return m.wParam == 0   ? qint64(lastCopy.wParam)
                   : m.wParam == 1 ? qint64(lastCopy.dwData)
                                   : lastCopy.data.size();
        case Peer::Die:
            _exit(3);
        case Peer::Slow:
            QThread::msleep(quint64(m.lParam));
            return qint64(m.wParam);
        case Peer::Quit:
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
            return 1;
        case Peer::CopyBack:
            SendCopyData(HWND32(m.wParam), 0, quint64(m.lParam), QByteArray(m.lParam, 'q'), 10000);
            return 0;
        case Peer::CloseWindow:
            window.reset();
            return 5;
        case Peer::Assist:
            return m.wParam == 1 ? 2 : 0;
        default:
            return 0;
        }
    });
    if (single)
        say("first " + QByteArray::number(window->handle()));
    else
        say("ready " + QByteArray::number(window->handle()));
    return app.exec();
}
