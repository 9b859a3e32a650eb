#pragma once
// Helpers of the tests of Quorlan's own units: the stand-in executor's logs and small file writes.
// Program folders, environments, message boxes, ports and error records come from `testsupport`.

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

namespace QuorlanTest {

// Lines of every stand-in executor log in dir, by pid: each line split at tabs (time first).
inline QMap<qint64, QList<QStringList>> StandInLogs(const QString &dir)
{
    QMap<qint64, QList<QStringList>> result;
    const QStringList files = QDir(dir).entryList({QStringLiteral("dremont-*.log")}, QDir::Files);
    for (const QString &name : files) {
        QFile f(QDir(dir).filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const qint64 pid = name.mid(8, name.size() - 12).toLongLong();
        QList<QStringList> lines;
        for (const QByteArray &raw : f.readAll().split('\n')) {
            if (!raw.isEmpty())
                lines.append(QString::fromUtf8(raw).split(u'\t'));
        }
        result.insert(pid, lines);
    }
    return result;
}

inline bool WriteText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

inline bool MakeExecutable(const QString &path, const QByteArray &script)
{
    return WriteText(path, script) &&
           QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// True when an ErrRecord row of folder's database has this type and information.
inline bool HasErrRecord(const QString &folder, const QString &errType, const QString &errInfo)
{
    for (const ErrRecordRow &row : ReadErrRecords(folder))
        if (row.errType == errType && row.errInfo == errInfo)
            return true;
    return false;
}

} // namespace QuorlanTest
