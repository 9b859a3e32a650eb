// Dremont: runs one print job handed over by Quorlan's task manager, then ends.
// Command line: <task manager window> <task id>, both decimal.

#include <QApplication>

#include "GuiProgram.h"
#include "ProgramFolder.h"
#include "unitDMPrint.h"
#include "unitReportPrint.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    SetUpGuiProgram(QStringLiteral("Dremont"));
    QApplication::setQuitOnLastWindowClosed(false);

    TFrmReportPrint form;
    if (!form.FormCreate(QApplication::arguments().mid(1), ProgramFolder()))
        return 0;
    TDMPrint dm;
    DMPrint = &dm;
    QObject::connect(&form, &TFrmReportPrint::closed, &app, [] { QCoreApplication::exit(0); });
    const int code = QApplication::exec();
    DMPrint = nullptr;
    return code;
}
