/*
 * Wraps the SR reader calls. The server address comes from Tessavo.ini in the given folder, with a
 * built-in fallback. The device id and the card fields are decoded from GBK. ReadCard also
 * collects the photo file that the reader writes into the current folder: the file is moved into a
 * temporary folder, decoded to BMP there and read back as bytes, and removing that folder takes
 * both files with it.
 */
#include "NewIdCard.h"

#include "CardStore.h"
#include "IniFile.h"
#include "ReaderText.h"
#include "unitSrIdCard.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QString field(const TSrCardBuffer &buffer, TSrCardField f)
{
    return FromGbk(SrCardField(buffer, f));
}

QString readerPhotoPath()
{
    // Resolved against the process's current folder at the time of the call.
    return QDir::current().filePath(QString::fromLatin1(SrReaderPhotoName) + QStringLiteral(".wlt"));
}

// The BMP bytes of the photo the reader just left, or empty.
QByteArray takeReaderPhoto()
{
    const QString left = readerPhotoPath();
    if (!QFile::exists(left))
        return {};
    QTemporaryDir dir; // mode 0700, removed with everything in it
    const QString name = dir.filePath(QString::fromLatin1(SrReaderPhotoName));
    // When the move fails, the file is removed where it lies so that no photo stays in the current
    // folder.
    if (!dir.isValid() || !QFile::rename(left, name + QStringLiteral(".wlt"))) {
        QFile::remove(left);
        return {};
    }
    // On a failed decode the result is empty, and the temporary folder is still removed on return.
    if (!SrDecodePhoto(name))
        return {};
    QFile bmp(name + QStringLiteral(".bmp"));
    if (!bmp.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = bmp.readAll();
    // Only bytes that start with the BMP signature "BM" are kept; anything else counts as no
    // photo.
    return bytes.startsWith("BM") ? bytes : QByteArray();
}

} // namespace

QString ReaderServerAddress(const QString &folder)
{
    const QString fallback = QString::fromLatin1(TessavoDefaultServer);
    const IniFile ini(QDir(folder).filePath(QStringLiteral("Tessavo.ini")));
    if (!ini.exists())
        return fallback;
    return ini.readString(u"ServerSet", u"ServerAddress", fallback);
}

void ConfigureReaderServer(const QString &folder)
{
    SrSetServer(ReaderServerAddress(folder).toUtf8(), TessavoServerPort, QByteArray(TessavoSecondServer),
                TessavoServerPort);
}

QString ReadDeviceId()
{
    // Zero-filled, and qstrnlen stops at SrDeviceIdSize, so an id that fills the buffer without a
    // NUL is cut at the buffer's size.
    char buffer[SrDeviceIdSize] = {};
    const int code = SrGetDeviceInfo(buffer);
    if (code != 0)
        return SrResultText(code);
    return FromGbk(QByteArray(buffer, int(qstrnlen(buffer, SrDeviceIdSize))));
}

bool ReadCard(StoredCard *card, QString *message)
{
    // Removed before the read and again after a failed read, so a stale file is never taken for
    // this card's photo nor left behind.
    QFile::remove(readerPhotoPath());
    TSrCardBuffer buffer;
    const int code = SrReadIdCard(buffer, SrReadMode);
    if (code != 0) {
        QFile::remove(readerPhotoPath());
        *message = SrResultText(code);
        return false;
    }
    card->name = field(buffer, TSrCardField::Name);
    card->sex = field(buffer, TSrCardField::Sex);
    card->people = field(buffer, TSrCardField::Nation);
    card->bday = field(buffer, TSrCardField::Born);
    card->addr = field(buffer, TSrCardField::Address);
    card->id = field(buffer, TSrCardField::IDCardNo);
    card->dep = field(buffer, TSrCardField::GrantDept);
    card->vid = field(buffer, TSrCardField::UserLife);
    card->photo = takeReaderPhoto();
    return true;
}
