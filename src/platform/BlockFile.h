#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

// A file that arrives in blocks: the blocks are written, at any offset and from any thread, to a
// temporary file beside the target, which is renamed into place only by commit(). Readers never see a
// partial file, and a transfer that is cut off leaves the old file as it was. Like a plain copy, the
// data is left to the system's write-back; nothing is forced to disk.
//
// The temporary file is ".<target's name>.<random>.part", held under an exclusive lock (flock) while
// it is written, so that what a killed writer left behind can be told from a transfer in progress,
// also by another process over the same folder.
class BlockFile
{
public:
    // Whether fileName (one path component) is the name of such a temporary file.
    static bool isTemporaryName(QStringView fileName);
    // Removes the temporary files below folder (at any depth) that nobody holds any more; returns how
    // many went. Links are not followed.
    static int removeAbandoned(const QString &folder);

    explicit BlockFile(const QString &target);
    ~BlockFile(); // throws the temporary file away unless committed
    BlockFile(const BlockFile &) = delete;
    BlockFile &operator=(const BlockFile &) = delete;

    // Creates the temporary file (with the target's permissions when it exists).
    bool open();
    bool isOpen() const { return m_fd >= 0; }
    bool writeAt(qint64 offset, const char *data, qint64 length);
    // Renames the temporary file over the target.
    bool commit();
    void cancel();

    const QString &target() const { return m_target; }
    QString errorString() const { return m_error; }

private:
    QString m_target;
    QString m_temporary;
    QString m_error;
    int m_fd = -1;
};
