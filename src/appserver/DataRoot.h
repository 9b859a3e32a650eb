#pragma once

#include <QString>
#include <QStringList>

// The server's data root: the folder that stands for the server drive ("X:\"). Server paths name files
// and folders below it with backslashes; they are mapped here without regard to letter case, and a path
// that would leave the root is refused.
//
// Accepted forms: "X:\a\b" (any drive letter; the drive is the root), "\a\b" and "a\b" (below the root);
// "/" counts as a separator like "\"; empty components (doubled or trailing separators) are skipped.
// Refused: a Unix absolute path ("/a"), a UNC path ("\\host\share"), a drive-relative path ("X:a"), and
// any component that is "." or ".." or holds ":" or a control character, and the name of an upload's
// temporary file (BlockFile), which no client may read or list. Existing components are
// matched ignoring case (the exact spelling first); the rest keep the given spelling. Symbolic links
// that lead out of the root are refused as well.
class DataRoot
{
public:
    explicit DataRoot(const QString &folder);

    const QString &folder() const { return m_folder; }

    // The local path for serverPath, or false with a reason in *error.
    bool map(const QString &serverPath, QString *localPath, QString *error = nullptr) const;

private:
    QString resolve(const QStringList &parts) const;
    bool confined(const QString &localPath) const;

    QString m_folder;    // absolute, without trailing "/"
    QString m_canonical; // canonical form of m_folder
};
