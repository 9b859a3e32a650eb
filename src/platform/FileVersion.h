#pragma once

#include <QString>

// The file version of a program or library of the system ("1.0.0.1"), read from the version note that
// the build writes into every binary, without running the file. "" when the file is missing, unreadable
// or carries no note.
QString GetFileVersionStr(const QString &fileName);

// True when text is a version text: four dot-separated decimal numbers ("1.0.0.10").
bool IsVersionText(const QString &text);

// Compares two version texts number by number: 1 when b is newer than a, -1 when a is newer, 0 when
// they are the same text or equal numbers ("1.0.0.1" and "1.0.0.01"). A b that is not a version text
// is never newer (-1, unless it is the same text as a); an a that is not one, against a b that is,
// gives 1 (a missing or unreadable version is older than any real one).
int CompareVersionText(const QString &a, const QString &b);

// The file digest of the system: MD5 of the file's content as 32 lower-case hexadecimal digits. A
// missing or unreadable file gives the digest of empty content.
QString FileDigest(const QString &fileName);
