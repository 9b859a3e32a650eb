#pragma once
// Texts as the reader libraries and cards hold them: GBK bytes (GB18030).

#include <QByteArray>
#include <QString>

QByteArray ToGbk(const QString &text);
QString FromGbk(const QByteArray &bytes);
// Blanks and control characters (everything up to U+0020) cut from both ends.
QString TrimBlanks(const QString &text);
QByteArray TrimBlanks(const QByteArray &bytes);
