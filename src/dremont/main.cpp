// Dremont: runs one print job handed over by Quorlan's task manager, then ends.
// Command line: <task manager window> <task id>, both decimal.

#include <QApplication>
#include <QClipboard>

#include <cstdio>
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
    // Our own part ends as always: the server connection and the database are closed, every file is
    // written and the job's window has left the runtime folder.
    DMPrint = nullptr;
    dm.reset();
    form.reset();
    // Taking Qt down and unloading every library costs more than a small job's printing, one Dremont
    // per job. It is worth doing only when we hold the clipboard: the desktop's clipboard manager then
    // takes over what the user copied.
    const QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard->ownsClipboard() || clipboard->ownsSelection())
        return code;
    std::fflush(nullptr);
    ::_exit(code);
}
