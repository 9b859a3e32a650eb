// Upload and download of a large file through a real appserver on loopback, beside a plain file copy of
// the same file in the same run. Usage: bench_appserver_transfer [size in MB, default 200]
// Environment: BENCH_BLOCK (block size), BENCH_CONNECTIONS (threadCount), BENCH_WINDOW (blocks in flight).
#include "AppServerFixture.h"
#include "unitQBServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

double mbPerSecond(qint64 bytes, qint64 ns)
{
    return ns > 0 ? double(bytes) / (1024.0 * 1024.0) / (double(ns) / 1e9) : 0.0;
}

QByteArray digest(const QString &path)
{
    QFile f(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (f.open(QIODevice::ReadOnly))
        hash.addData(&f);
    return hash.result().toHex();
}

// A plain copy: read and write in 1 MiB pieces, flushed to the page cache like the transfers.
bool plainCopy(const QString &from, const QString &to)
{
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray buffer;
    while (!(buffer = in.read(1 << 20)).isEmpty()) {
        if (out.write(buffer) != buffer.size())
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const qint64 size = megabytes * 1024 * 1024;

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (qint64 done = 0; done < size; done += chunk.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
            f.write(chunk.constData(), qMin<qint64>(chunk.size(), size - done));
        }
    }

    AppServerFixture server;
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QBServerSettings settings = server.clientSettings();
    if (qEnvironmentVariableIsSet("BENCH_BLOCK"))
        settings.blockSize = qEnvironmentVariableIntValue("BENCH_BLOCK");
    if (qEnvironmentVariableIsSet("BENCH_CONNECTIONS"))
        settings.threadCount = qEnvironmentVariableIntValue("BENCH_CONNECTIONS");
    if (qEnvironmentVariableIsSet("BENCH_WINDOW"))
        settings.blocksInFlight = qEnvironmentVariableIntValue("BENCH_WINDOW");
    TdmQBServer client(settings);
    if (!client.Connected()) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
    }

    QElapsedTimer timer;
    timer.start();
    if (!plainCopy(source, dir.filePath(QStringLiteral("copy.bin"))))
        return 1;
    const qint64 copyNs = timer.nsecsElapsed();

    timer.restart();
    if (!client.UploadFile(source, QStringLiteral("X:\\Bench\\big.bin"))) {
        std::fprintf(stderr, "upload failed: %s%s\n", qPrintable(client.TransferErrCode), qPrintable(client.TransferErrText));
        return 1;
    }
    const qint64 uploadNs = timer.nsecsElapsed();

    const QString back = dir.filePath(QStringLiteral("back.bin"));
    timer.restart();
    if (!client.DownloadFile(QStringLiteral("X:\\Bench\\big.bin"), back)) {
        std::fprintf(stderr, "download failed: %s%s\n", qPrintable(client.TransferErrCode), qPrintable(client.TransferErrText));
        return 1;
    }
    const qint64 downloadNs = timer.nsecsElapsed();

    const bool same = digest(source) == digest(back) && digest(source) == digest(server.localPath(QStringLiteral("X:\\Bench\\big.bin")));
    const double copy = mbPerSecond(size, copyNs);
    const double up = mbPerSecond(size, uploadNs);
    const double down = mbPerSecond(size, downloadNs);
    std::printf("file %lld MB, block %d bytes, up to %d connections with %d blocks in flight each\n", megabytes,
                client.settings().blockSize, client.settings().threadCount, client.settings().blocksInFlight);
    std::printf("plain copy  %8.1f MB/s\n", copy);
    std::printf("upload      %8.1f MB/s  (%.2f of the copy)\n", up, up / copy);
    std::printf("download    %8.1f MB/s  (%.2f of the copy)\n", down, down / copy);
    std::printf("content %s\n", same ? "identical" : "DIFFERENT");
    return same ? 0 : 1;
}
