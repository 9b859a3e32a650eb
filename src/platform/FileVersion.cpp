/*
 * Reads a four-number dotted version from a marker text inside a binary file, compares such
 * version texts and hashes file contents. GetFileVersionStr searches the file's bytes for the
 * marker and returns the digits that follow it. parseVersion is shared by IsVersionText and
 * CompareVersionText, and FileDigest works on its own.
 */
#include "FileVersion.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QFile>
#include <QStringList>

QString GetFileVersionStr(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || file.size() <= 0)
        return QString();
    const qint64 size = file.size();
    // The file is memory-mapped when possible; when mapping fails the whole content is read into
    // copy and data points there, so both paths are searched the same way.
    const uchar *data = file.map(0, size);
    QByteArray copy;
    if (!data) {
        copy = file.readAll();
        data = reinterpret_cast<const uchar *>(copy.constData());
    }
    const QByteArrayView content(reinterpret_cast<const char *>(data), qsizetype(size));
    // Built from two pieces so that this reader's own binary does not carry the whole marker.
    const QByteArray marker = QByteArray("QUORLAN-FILE-") + QByteArray("VERSION=");
    // A marker whose text does not parse is skipped and the search resumes one byte after it, so a
    // later, valid occurrence can still be found.
    qsizetype from = 0;
    while (true) {
        const qsizetype at = content.indexOf(marker, from);
        if (at < 0)
            return QString();
        qsizetype p = at + marker.size();
        const qsizetype start = p;
        int dots = 0;
        bool digitBefore = false;
        bool ok = true;
        while (p < content.size() && content.at(p) != '\0') {
            const char c = content.at(p);
            if (c >= '0' && c <= '9') {
                digitBefore = true;
            } else if (c == '.' && digitBefore) {
                ++dots;
                digitBefore = false;
            } else {
                ok = false;
                break;
            }
            if (p - start > 64) {
                ok = false;
                break;
            }
            ++p;
        }
        if (ok && p < content.size() && dots == 3 && digitBefore)
            return QString::fromLatin1(content.data() + start, p - start);
        from = at + 1;
    }
}

namespace {

// Splits on dots and needs exactly four parts, each non-empty and accepted by toLongLong; the
// numbers are left in parts for comparing.
bool parseVersion(const QString &text, qint64 parts[4])
{
    const QStringList list = text.split(QLatin1Char('.'));
    if (list.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        parts[i] = list.at(i).toLongLong(&ok);
        if (!ok || list.at(i).isEmpty())
            return false;
    }
    return true;
}

} // namespace

bool IsVersionText(const QString &text)
{
    qint64 parts[4];
    return parseVersion(text, parts);
}

int CompareVersionText(const QString &a, const QString &b)
{
    // Identical texts are equal before any parsing, so two equal texts that are not versions also
    // give 0.
    if (a == b)
        return 0;
    qint64 pa[4];
    qint64 pb[4];
    // b is checked first, so when neither text is a version (and they differ) the result is -1.
    if (!parseVersion(b, pb))
        return -1;
    if (!parseVersion(a, pa))
        return 1;
    for (int i = 0; i < 4; ++i) {
        if (pa[i] < pb[i])
            return 1;
        if (pa[i] > pb[i])
            return -1;
    }
    return 0;
}

QString FileDigest(const QString &fileName)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    QFile file(fileName);
    // addData reads the open device to its end; when open fails nothing is added and the result is
    // the MD5 of empty input.
    if (file.open(QIODevice::ReadOnly))
        hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}
