// Upload and download of a large file through a real appserver on loopback, beside a plain file copy of
// the same file in the same run. Each is measured in several rounds (copy, upload, download in turn, so
// the system's write-back of earlier rounds weighs on all three alike); the medians are compared.
// Usage: bench_appserver_transfer [size in MB, default 200] [rounds, default 3]
// Environment: BENCH_BLOCK (block size), BENCH_CONNECTIONS (threadCount), BENCH_WINDOW (blocks in flight).
#include "AppServerFixture.h"
#include "unitQBServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Converts a byte count and a time in nanoseconds into MiB per second, returning 0 for a
// non-positive time instead of dividing by it. For example, 200 MiB in 2e9 ns gives 100.
double mbPerSecond(qint64 bytes, qint64 ns)
{
    return ns > 0 ? double(bytes) / (1024.0 * 1024.0) / (double(ns) / 1e9) : 0.0;
}

// Hashes the whole file with MD5 and returns the digest as hex. When the file cannot be opened,
// the digest of no data is returned.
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
    // The loop ends when read() returns an empty array, which happens at end of file and also on a
    // read error.
    while (!(buffer = in.read(1 << 20)).isEmpty()) {
        // A short write makes the copy fail, and main then exits with code 1.
        if (out.write(buffer) != buffer.size())
            return false;
    }
    return true;
}

// Takes the element at index size/2 after sorting. That is the middle value for an odd count and
// the upper of the two middle values for an even count, so {1,3,5,7} gives 5. The vector must not
// be empty; main guarantees at least one entry per round.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // An argument that does not parse as a number gives 0 MB, so the source file is empty.
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const qint64 size = megabytes * 1024 * 1024;
    // At least one round is run, so each median below has a value to pick.
    const int rounds = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : 3;

    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        // fillRange writes size/4 random 32-bit values, which covers the whole 1 MiB chunk. The
        // last write is cut to the bytes still missing, so 2.5 MiB is written as 1, 1 and 0.5 MiB.
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (qint64 done = 0; done < size; done += chunk.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(chunk.data()),
                                                  chunk.size() / 4);
            f.write(chunk.constData(), qMin<qint64>(chunk.size(), size - done));
        }
    }

    AppServerFixture server;
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // The fixture's client settings are the base, and each environment variable overrides a single
    // field. The client is made only after all overrides, since it takes the settings at
    // construction.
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

    std::vector<double> copies;
    std::vector<double> uploads;
    std::vector<double> downloads;
    bool same = true;
    const QString copy = dir.filePath(QStringLiteral("copy.bin"));
    const QString back = dir.filePath(QStringLiteral("back.bin"));
    for (int round = 0; round < rounds; ++round) {
        // Every measurement writes a new file, none replaces one.
        QFile::remove(copy);
        QFile::remove(back);
        // The server's local copy of the uploaded path is removed as well, so each upload also
        // creates its file.
        QFile::remove(server.localPath(QStringLiteral("X:\\Bench\\big.bin")));
        // Only the copy or transfer itself is timed; the removals above happen before the timer
        // starts.
        QElapsedTimer timer;
        timer.start();
        if (!plainCopy(source, copy))
            return 1;
        copies.push_back(mbPerSecond(size, timer.nsecsElapsed()));

        timer.restart();
        if (!client.UploadFile(source, QStringLiteral("X:\\Bench\\big.bin"))) {
            std::fprintf(stderr, "upload failed: %s%s\n", qPrintable(client.TransferErrCode),
                         qPrintable(client.TransferErrText));
            return 1;
        }
        uploads.push_back(mbPerSecond(size, timer.nsecsElapsed()));

        timer.restart();
        if (!client.DownloadFile(QStringLiteral("X:\\Bench\\big.bin"), back)) {
            std::fprintf(stderr, "download failed: %s%s\n", qPrintable(client.TransferErrCode),
                         qPrintable(client.TransferErrText));
            return 1;
        }
        downloads.push_back(mbPerSecond(size, timer.nsecsElapsed()));
        std::printf("round %d: copy %.1f MB/s, upload %.1f MB/s, download %.1f MB/s\n", round + 1,
                    copies.back(), uploads.back(), downloads.back());
        // Hashing happens after the timers, so it adds nothing to the figures. The source must
        // match both the downloaded file and the server's stored copy, and a single mismatch keeps
        // same false for all later rounds.
        same = same && digest(source) == digest(back) &&
               digest(source) == digest(server.localPath(QStringLiteral("X:\\Bench\\big.bin")));
    }
    const double copySpeed = median(copies);
    const double up = median(uploads);
    const double down = median(downloads);
    std::printf("file %lld MB, block %d bytes, up to %d connections with %d blocks in flight each; medians "
                "of %d rounds\n",
                megabytes, client.settings().blockSize, client.settings().threadCount,
                client.settings().blocksInFlight, rounds);
    std::printf("plain copy  %8.1f MB/s\n", copySpeed);
    std::printf("upload      %8.1f MB/s  (%.2f of the copy)\n", up, up / copySpeed);
    std::printf("download    %8.1f MB/s  (%.2f of the copy)\n", down, down / copySpeed);
    std::printf("content %s\n", same ? "identical" : "DIFFERENT");
    // A content mismatch makes the run fail with exit code 1, even though the speeds were printed.
    return same ? 0 : 1;
}
