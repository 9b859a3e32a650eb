#pragma once
// The compressed dataset texts that pages send: Base64 of a zlib stream (RFC 1950) of GBK bytes.

#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Decodes the Base64 text, inflates it as one zlib stream and reads the bytes as GBK (GB18030).
// Raises Exception when the stream is corrupt or ends early, or when it inflates to more than
// maxInflatedSize bytes.
QString UnzipBase64Text(QStringView text, qint64 maxInflatedSize);

// Reads bytes as GBK (GB18030), to the same text as QStringDecoder("GB18030") gives, but quickly for
// the usual dataset text of ASCII and two-byte characters.
QString DecodeGbk(QByteArrayView bytes);
