/*
 * Converts between QString and GB18030 bytes for the reader libraries, and cuts blanks and control
 * characters from both ends of texts and byte strings.
 */
#include "ReaderText.h"

#include <QStringDecoder>
#include <QStringEncoder>

QByteArray ToGbk(const QString &text)
{
    QStringEncoder encoder("GB18030");
    return encoder.encode(text);
}

QString FromGbk(const QByteArray &bytes)
{
    QStringDecoder decoder("GB18030");
    return decoder.decode(bytes);
}

QString TrimBlanks(const QString &text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text.at(first).unicode() <= 0x20)
        ++first;
    while (last > first && text.at(last - 1).unicode() <= 0x20)
        --last;
    return text.mid(first, last - first);
}

QByteArray TrimBlanks(const QByteArray &bytes)
{
    qsizetype first = 0;
    qsizetype last = bytes.size();
    // The unsigned cast keeps bytes from 0x80 up, GBK's lead and trail bytes, from reading as
    // negative and being cut.
    while (first < last && static_cast<unsigned char>(bytes.at(first)) <= 0x20)
        ++first;
    while (last > first && static_cast<unsigned char>(bytes.at(last - 1)) <= 0x20)
        --last;
    return bytes.mid(first, last - first);
}
