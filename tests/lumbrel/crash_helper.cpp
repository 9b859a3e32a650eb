// Runs the updater's whole procedure in a process of its own and stops for good after a given number
// of installed files, so a test can kill it in the middle of an installation:
//   lumbrel_crash_helper <program folder> <caller window> <files before the stop> <ready file>
// The ready file is written when the stop is reached.
#include "unitLumbrel.h"

#include <QApplication>
#include <QFile>

#include <unistd.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 5)
        return 2;
    const QString folder = args.at(1);
    const int stopAfter = args.at(3).toInt();
    const QString ready = args.at(4);
    int installed = 0;
    TFrmLumbrel::Options options;
    options.programFolder = folder;
    options.selfPath = folder + QStringLiteral("/Lumbrel");
    options.endProcess = [] { ::_exit(0); };
    options.afterFileInstalled = [&](const QString &) {
        if (++installed < stopAfter)
            return;
        QFile file(ready);
        if (file.open(QIODevice::WriteOnly))
            file.close();
        for (;;)
            pause();
    };
    TFrmLumbrel form(
        {args.at(2), QStringLiteral("UpgradeInfo"), QStringLiteral("Quorlan"), QStringLiteral("Quorlan")},
        options);
    if (!form.FormCreate())
        return 3;
    form.BeginUpdate();
    return 4; // the stop was never reached
}
