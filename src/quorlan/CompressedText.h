#pragma once
// The compressed dataset texts that pages send: Base64 of a zlib stream (RFC 1950) of GBK bytes, or of
// UTF-8 bytes that say so (a byte-order mark or an XML declaration naming UTF-8).

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <functional>

// Decodes the Base64 text, inflates it as one zlib stream and reads the bytes as DecodeInflatedText does.
// Raises Exception when the stream is corrupt or ends early, or when it inflates to more than
// maxInflatedSize bytes. tally, when given, is told the bytes of every buffer before it is made or
// grows (it may raise to stop there) and, as negative bytes, of every buffer when it is gone: what
// stays told at the end is the text returned.
QString UnzipBase64Text(QStringView text, qint64 maxInflatedSize,
                        const std::function<void(qint64 bytes)> &tally = {});

// Reads bytes as GBK (GB18030), to the same text as QStringDecoder("GB18030") gives, but quickly for
// the usual dataset text of ASCII and two-byte characters.
QString DecodeGbk(QByteArrayView bytes);

// The inflated bytes as text: UTF-8 when they begin with a UTF-8 byte-order mark (which is dropped) or
// with an XML declaration whose encoding is "UTF-8" (letters ignoring case); GBK (GB18030) otherwise.
QString DecodeInflatedText(QByteArrayView bytes);
