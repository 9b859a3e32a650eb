#include "AppServer.h"
#include "AppServerSettings.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    // Transfer blocks are allocated and freed by the thousand: keep freed memory instead of giving it
    // back to the system after every block (which costs a page fault per page on the next block).
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("appserver"));

    AppServerSettings settings;
    QString error;
    if (!AppServerSettings::load(QCoreApplication::arguments(), &settings, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QFileInfo settingsFile(settings.settingsFile);
    if (settingsFile.exists() &&
        (settingsFile.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther)))
        std::fprintf(stderr,
                     "appserver: %s can be read by others; it may hold the transfer key (chmod 600)\n",
                     qPrintable(settings.settingsFile));

    // SIGTERM and SIGINT end the event loop, so open uploads are thrown away cleanly.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }

    AppServer server(settings);
    if (!server.start(&error)) {
        std::fprintf(stderr, "appserver: %s\n", qPrintable(error));
        return 2;
    }
    std::printf("appserver ready %s %u %u %u\n", qPrintable(settings.listenAddress), settings.addressingPort,
                settings.messagePort, settings.taskPort);
    std::fflush(stdout);
    return app.exec();
}
