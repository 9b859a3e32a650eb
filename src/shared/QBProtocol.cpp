#include "QBProtocol.h"

#include "Parcel.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QIODevice>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QtEndian>

QString QBProtocol::builtInHost()
{
    return QStringLiteral("127.0.0.1");
}

QString QBProtocol::builtInNodeId()
{
    return QStringLiteral("Q7");
}

QString QBProtocol::builtInUserId()
{
    return QStringLiteral("Q7");
}

QString QBProtocol::builtInTransferKey()
{
    return QStringLiteral("Qb7rLw9vTz2Wm4Xp8Kd6Nf");
}

QString QBProtocol::builtInUserPassword()
{
    return QStringLiteral("Q7u5Rn8eHw3j");
}

QString QBProtocol::databaseId()
{
    return QStringLiteral("UpgradeInfo");
}

QByteArray QBProtocol::preSharedKey(const QString &transferKey, const QString &userId, const QString &userPassword)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView("Quorlan QB channel v1"));
    for (const QString &part : {transferKey, userId, userPassword}) {
        const QByteArray utf8 = part.toUtf8();
        const quint32 size = qToBigEndian(quint32(utf8.size()));
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(&size), sizeof size));
        hash.addData(utf8);
    }
    return hash.result();
}

QSslConfiguration QBProtocol::tlsConfiguration()
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);
    conf.setProtocol(QSsl::TlsV1_2);
    QList<QSslCipher> ciphers;
    for (const char *name : {"ECDHE-PSK-CHACHA20-POLY1305", "ECDHE-PSK-AES256-CBC-SHA384"}) {
        const QSslCipher cipher(QString::fromLatin1(name));
        if (!cipher.isNull())
            ciphers.append(cipher);
    }
    conf.setCiphers(ciphers);
    return conf;
}

qint64 QBProtocol::write(QIODevice *device, const Parcel &parcel)
{
    const QByteArray image = parcel.save();
    const quint32 size = qToBigEndian(quint32(image.size()));
    if (device->write(reinterpret_cast<const char *>(&size), 4) != 4)
        return -1;
    return device->write(image);
}

QByteArray QBProtocol::frame(const Parcel &parcel)
{
    const QByteArray image = parcel.save();
    QByteArray out;
    out.reserve(image.size() + 4);
    const quint32 size = qToBigEndian(quint32(image.size()));
    out.append(reinterpret_cast<const char *>(&size), 4);
    out.append(image);
    return out;
}

int QBProtocol::takeFrame(QByteArray &buffer, QByteArray *image, quint32 maxFrame)
{
    if (buffer.size() < 4)
        return 0;
    const quint32 size = qFromBigEndian<quint32>(buffer.constData());
    if (size > maxFrame)
        return -1;
    if (quint64(buffer.size()) < quint64(size) + 4)
        return 0;
    if (quint64(buffer.size()) == quint64(size) + 4) {
        // The usual case: the buffer holds just this frame; take it without copying.
        *image = std::move(buffer);
        buffer = QByteArray();
        image->remove(0, 4);
        return 1;
    }
    *image = buffer.mid(4, size);
    buffer.remove(0, qsizetype(size) + 4);
    return 1;
}

QString QBProtocol::timeToWire(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime QBProtocol::timeFromWire(const QString &text)
{
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    return t.toLocalTime();
}
