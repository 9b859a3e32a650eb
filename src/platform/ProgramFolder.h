#pragma once

#include <QString>
#include <QStringView>

// The folder of the running executable, with a trailing "/". Every program finds its settings, the
// database, the template tree and the other programs here, so the folder can be moved as a whole.
// Works before a QCoreApplication exists (read from /proc/self/exe).
QString ProgramFolder();

// True when name can be used as one path component inside a folder: not empty, not "." or "..", and
// without "/", "\", ":", NUL or other control characters. Names that pages or servers send are checked
// with this before they become part of a local path.
bool IsSafePathComponent(QStringView name);

// The existing path below folder whose components match relative ("/"-separated) without regard to
// letter case, as Windows finds files. An exact match of a component is preferred. When some component
// has no match the result is folder + relative as given. folder may end with "/" or not. relative is
// not checked: names from outside must pass IsSafePathComponent first.
QString FindPathIgnoringCase(const QString &folder, const QString &relative);

// Narrows what other users may do with the files that can hold secrets: folder (when it is ours)
// becomes 0700, and Config.ini, Quorlan.db and the database's -wal and -shm files 0600, where they
// exist and belong to us. Only permissions are taken away, never added.
void ProtectPrivateFiles(const QString &folder);
// The same for one file: its mode loses every group and other permission (when it is ours).
void ProtectPrivateFile(const QString &path);
