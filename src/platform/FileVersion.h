#pragma once

#include <QString>

// The file version of a program or library of the system ("1.0.0.1"), read from the version note that
// the build writes into every binary, without running the file. "" when the file is missing, unreadable
// or carries no note.
QString GetFileVersionStr(const QString &fileName);
