// A stand-in task manager in a process of its own, for tests that end it without a word: prints
// "window <id>", reads the job parcel's hex text as one line from stdin, then answers WM_TASK_READY
// with it and prints "ready" when Dremont announces itself.

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

#include "TaskManagerStub.h"
#include "unitPublicData.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TaskManagerStub manager;
    std::printf("window %u\n", unsigned(manager.handle()));
    std::fflush(stdout);
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return 1;
    manager.answerHex = input.readLine().trimmed();
    QObject::connect(&manager, &TaskManagerStub::messageReceived, &app, [](quint32 msg) {
        if (msg == WM_TASK_READY) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    });
    return app.exec();
}
