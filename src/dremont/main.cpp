// Dremont: runs one print job handed over by Quorlan's task manager, then ends.
// Command line: <task manager window> <task id> [spare] (window and id decimal); a spare is started ahead of
// its job and waits for it.

#include <QApplication>
#include <QClipboard>

#include <cstdio>
#include <malloc.h>
#include <memory>
#include <thread>
#include <unistd.h>

#include "GuiProgram.h"
#include "ProgramFolder.h"
#include "QBTlsSocket.h"
#include "unitDMPrint.h"
#include "unitReportPrint.h"

int main(int argc, char *argv[])
{
    // One heap for all of our threads. A thread's heap of its own grows a page at a time, each time a
    // system call that flushes the address translations of every processor running one of our threads;
    // the encryption's set-up below alone made some sixty of them.
    mallopt(M_ARENA_MAX, 1);
    // Nearly every job asks the application server first. The encryption's set-up is the same each
    // time and takes milliseconds: it is made while the rest of the program starts.
    std::jthread tls(QBTlsSocket::prepareClient);
    QApplication app(argc, argv);
    SetUpGuiProgram(QStringLiteral("Dremont"));
    QApplication::setQuitOnLastWindowClosed(false);

    auto form = std::make_unique<TFrmReportPrint>();
    if (!form->FormCreate(QApplication::arguments().mid(1), ProgramFolder()))
        return 0;
    auto dm = std::make_unique<TDMPrint>();
    DMPrint = dm.get();
    QObject::connect(form.get(), &TFrmReportPrint::closed, &app, [] { QCoreApplication::exit(0); });
    const int code = QApplication::exec();
    // Taking Qt down and unloading every library, and our own objects with them, costs more than a
    // small job's printing, one Dremont per job. It is worth doing only when we hold the clipboard:
    // the desktop's clipboard manager then takes over what the user copied.
    const QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->ownsClipboard() || clipboard->ownsSelection()) {
        DMPrint = nullptr;
        dm.reset();
        form.reset();
        return code;
    }
    // Otherwise Dremont ends at once. By now every file is written and the task manager has its
    // answer; the job's window leaves the runtime folder. Nothing else needs a goodbye: the server
    // connection ends with the process just as the link's own close ends it (neither sends one), and
    // SQLite's write-ahead log stays whole without a close.
    form->destroyWindow();
    std::fflush(nullptr);
    ::_exit(code);
}
