#pragma once
// Base64 decoding as the pages' compressed datasets need it: whole groups of four characters, each
// group on its own ("=" ends only its group), trailing characters of an incomplete group ignored.
// A character outside the alphabet counts as the value 0.

#include <QByteArray>
#include <QStringView>

// Decodes length characters of source into destination (room for length / 4 * 3 bytes) and returns
// the number of bytes written.
qsizetype DecodeBase64Buf(const char16_t *source, char *destination, qsizetype length);

QByteArray DecodeBase64(QStringView text);
