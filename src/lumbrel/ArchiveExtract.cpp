/*
 * Unpacks an archive with libarchive into one flat folder, handing every regular file to an update
 * transaction so that its placement can be taken back with the rest of the update. Each entry's
 * path is reduced to its last component by safeFileName; folders are passed over, and links, other
 * non-regular entries and refused names are listed in skipped. File data is streamed into a
 * temporary file in the target folder and then given to the transaction, which puts it in place of
 * any existing file with the same name in another letter case. The first read, write or replace
 * error stops the run, and ok is set only after every entry has been handled.
 */
#include "ArchiveExtract.h"

#include "ProgramFolder.h"
#include "UpdateTransaction.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace {

struct ReaderDeleter
{
    // Lets unique_ptr free the reader on every return path, early failures included.
    void operator()(archive *a) const { archive_read_free(a); }
};

QString entryPath(archive_entry *entry)
{
    // The UTF-8 path is preferred; the raw path is decoded with the local 8-bit encoding; an entry
    // with neither gives an empty path, which is then refused.
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char *raw = archive_entry_pathname(entry))
        return QString::fromLocal8Bit(raw);
    return {};
}

// The file name an entry lands under, or empty when the entry must be left out.
QString safeFileName(const QString &path)
{
    // A colon as the second character also catches drive forms such as "C:x" and "C:\x".
    if (path.isEmpty() || path.startsWith(u'/') || path.startsWith(u'\\') ||
        (path.size() >= 2 && path.at(1) == u':'))
        return {}; // absolute, also in the Windows spellings
    // Both separators split the path and empty parts are dropped, so "docs\\a//readme.txt" gives
    // parts ending in "readme.txt".
    const QStringList parts = path.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (part == QLatin1String(".."))
            return {};
    }
    // Names of the update's own files (its journal, backups) are never taken from an archive.
    if (parts.isEmpty() || !IsSafePathComponent(parts.last()) ||
        UpdateTransaction::IsReservedName(parts.last()))
        return {};
    return parts.last();
}

} // namespace

ArchiveResult ExtractArchive(const QString &archivePath, const QString &targetFolder,
                             UpdateTransaction &transaction)
{
    ArchiveResult result;
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), 65536) !=
        ARCHIVE_OK) {
        result.error = QString::fromLocal8Bit(archive_error_string(reader.get()));
        return result;
    }
    QString folder = targetFolder;
    if (!folder.endsWith(u'/'))
        folder += u'/';
    QDir().mkpath(folder);

    archive_entry *entry = nullptr;
    for (;;) {
        const int rc = archive_read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF)
            break;
        // Warnings do not stop the run; only results below ARCHIVE_WARN do.
        if (rc < ARCHIVE_WARN) {
            result.error = QString::fromLocal8Bit(archive_error_string(reader.get()));
            return result;
        }
        const QString path = entryPath(entry);
        const mode_t type = archive_entry_filetype(entry);
        // Folders are passed over silently and are not listed in skipped.
        if (type == AE_IFDIR)
            continue;
        const bool link = archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr;
        const QString name = safeFileName(path);
        if (type != AE_IFREG || link || name.isEmpty()) {
            result.skipped.append(path);
            continue;
        }
        // The data goes to a temporary file in the target folder itself, so a half-written file
        // never takes the real name.
        QTemporaryFile temp(folder + QStringLiteral(".lumbrel-unpack-XXXXXX"));
        if (!temp.open()) {
            result.error = temp.errorString();
            return result;
        }
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        qint64 written = 0;
        for (;;) {
            const int r = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (r == ARCHIVE_EOF)
                break;
            if (r < ARCHIVE_WARN) {
                result.error =
                    path + QStringLiteral(": ") + QString::fromLocal8Bit(archive_error_string(reader.get()));
                return result;
            }
            // For a sparse entry the file position jumps over the hole, and written follows it so
            // that the next offset is compared correctly.
            if (offset > written) { // a hole in a sparse entry
                temp.seek(offset);
                written = offset;
            }
            if (temp.write(static_cast<const char *>(block), qint64(size)) != qint64(size)) {
                result.error = temp.errorString();
                return result;
            }
            written += qint64(size);
        }
        // Buffered data is written out before the file is handed to the transaction.
        if (!temp.flush()) {
            result.error = temp.errorString();
            return result;
        }
        QString error;
        // An existing file whose name differs only in letter case is replaced rather than joined
        // by a second file.
        if (!transaction.replace(FindPathIgnoringCase(folder, name), temp.fileName(), &error)) {
            result.error = name + QStringLiteral(": ") + error;
            return result;
        }
        result.extracted.append(name);
    }
    result.ok = true;
    return result;
}
