#pragma once

#include <QString>
#include <QStringList>

class UpdateTransaction;

// Unpacks an archive (any format libarchive reads: zip, 7z, rar, tar and its compressions) into one
// folder without the entries' folders, every file through the update transaction, so a failed update
// takes the unpacked files back too. Entries are skipped, never written, when they are links, devices
// or anything else but a regular file or a folder, when their path is absolute or names "..", or when
// their file name is not a safe name (IsSafePathComponent) or is reserved for the update's own files
// (UpdateTransaction::IsReservedName). Folders are not made (the files land in the target folder
// itself); of two entries with the same file name the later one wins.
struct ArchiveResult
{
    bool ok = false;
    QString error;         // why it failed
    QStringList extracted; // file names written
    QStringList skipped;   // entry paths left out as unsafe
};

ArchiveResult ExtractArchive(const QString &archivePath, const QString &targetFolder,
                             UpdateTransaction &transaction);
