// Quorlan: the tray program with the local command service.
//
// Order of start-up: the system manager (task manager, command service not yet listening, server data
// module starting its one connection), then the single-instance test (a second start asks the running
// one and quits), then the tray form, which starts everything else, the service before its own window.
// Shut-down reverses it: the system manager's tear-down first, then the form with the local database.
// SIGTERM, SIGHUP and SIGINT quit the same way as the tray menu's "退出". Arguments (such as the updater's
// "UpgradeRestart") are accepted and ignored.

#include "GuiProgram.h"
#include "MessageLayer.h"
#include "ProgramFolder.h"
#include "SingleInstance.h"
#include "UpdateHandOver.h"
#include "unitPublicData.h"
#include "unitQuorlan.h"
#include "unitSysManage.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int gSignalPipe[2] = {-1, -1};

void OnQuitSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(gSignalPipe[0], &c, 1);
}

void InstallQuitSignals()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0)
        return;
    struct sigaction sa = {};
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr); // Ctrl+C where Quorlan runs from a terminal
}

const QString kCaption = QStringLiteral("OrviQuorlan");
} // namespace

// Every connection of the command service takes a descriptor: allow as many as the system lets us.
void RaiseOpenFileLimit()
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
}

int main(int argc, char *argv[])
{
    // A half-installed folder is taken back by the updater first; a new start then runs the restored files.
    if (HandOverUnfinishedUpdate(argc, argv))
        return 0;
    // Large blocks (a request's text, an inflated dataset, a reply) come from the system and go back
    // to it when freed, at any size: glibc would otherwise raise this threshold after the first such
    // block is freed and keep the later ones in the heaps of the threads that used them, so the
    // memory the service gave back would stay with the process (the service bounds what it holds,
    // MaxRequestsMemoryMB, not what the heaps keep).
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    // Our own threads (the service's, the server link's, the readers') wait in Qt's plain poll loop,
    // not in GLib's: under GLib every reply sent enabled and disabled the socket's write notifier, and
    // each change woke the thread once more through its own event descriptor. The main thread keeps
    // GLib's loop, which the desktop's dialogs may need. Set before any thread starts.
    qputenv("QT_NO_THREADED_GLIB", "1");
    InstallQuitSignals();
    RaiseOpenFileLimit();
    // Config.ini may hold the transfer key and the user's password, the database what users typed.
    ProtectPrivateFiles(ProgramFolder());
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    SysManage = new TSysManage;

    // Two starts at the same moment cannot both pass the lock; a running Quorlan answers
    // WM_ASSIST_COMMAND (1) with 2.
    if (IsAlreadyRunning(kCaption, WM_ASSIST_COMMAND)) {
        delete SysManage;
        SysManage = nullptr;
        return 0;
    }

    SetUpGuiProgram(kCaption);

    // The form starts the service first and draws its pictures (the icon among them) afterwards.
    auto *form = new TFrmQuorlan;
    QApplication::setWindowIcon(form->windowIcon());
    if (gSignalPipe[1] >= 0) {
        auto *notifier = new QSocketNotifier(gSignalPipe[1], QSocketNotifier::Read, form);
        QObject::connect(notifier, &QSocketNotifier::activated, form, [form] {
            char buf[16];
            [[maybe_unused]] const auto n = ::read(gSignalPipe[1], buf, sizeof buf);
            form->CloseForGood();
        });
    }

    const int rc = QApplication::exec();

    SysManage->Free();
    delete form;
    delete SysManage;
    SysManage = nullptr;
    return rc;
}
