/*
 * Shared helpers of the client–server channel: built-in setting defaults, the pre-shared key
 * derivation, length-prefixed framing of Parcel images, splitting a byte stream back into frames,
 * and the wire form of times. A sender passes a Parcel to frame and writes the resulting bytes. A
 * receiver appends whatever arrives to a QBFrameReader and calls next until it returns 0, dropping
 * the connection on -1.
 */
#include "QBProtocol.h"

#include "Parcel.h"

#include <QCryptographicHash>
#include <QDateTime>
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

QByteArray QBProtocol::preSharedKey(const QString &transferKey, const QString &userId,
                                    const QString &userPassword)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView("Quorlan QB channel v1"));
    // Each part is preceded by its 4-byte big-endian length, so the boundaries between parts
    // cannot shift: ("ab", "c") and ("a", "bc") hash differently. The leading label keeps this
    // hash apart from other uses of the same inputs.
    for (const QString &part : {transferKey, userId, userPassword}) {
        const QByteArray utf8 = part.toUtf8();
        const quint32 size = qToBigEndian(quint32(utf8.size()));
        hash.addData(QByteArrayView(reinterpret_cast<const char *>(&size), sizeof size));
        hash.addData(utf8);
    }
    return hash.result();
}

QByteArray QBProtocol::frame(const Parcel &parcel)
{
    QByteArray out = parcel.save(4);
    // The first 4 bytes receive the length of what follows them, big-endian.
    qToBigEndian(quint32(out.size() - 4), out.data());
    return out;
}

void QBFrameReader::append(const QByteArray &bytes)
{
    // Once every buffered frame has been taken, the buffer starts over instead of growing.
    if (m_position > 0 && m_position == m_buffer.size()) {
        m_buffer.clear();
        m_position = 0;
    }
    if (m_buffer.isEmpty())
        m_buffer = bytes;
    else
        m_buffer.append(bytes);
}

int QBFrameReader::next(QByteArray *image)
{
    const qsizetype available = m_buffer.size() - m_position;
    quint32 size = 0;
    // The size is checked as soon as its 4 bytes arrive, before waiting for the rest of the frame.
    if (available >= 4) {
        size = qFromBigEndian<quint32>(m_buffer.constData() + m_position);
        if (size > m_maxFrame)
            return -1;
    }
    // Adding in 64 bits keeps size + 4 from wrapping when the limit is near the 32-bit maximum.
    if (available < 4 || quint64(available) < quint64(size) + 4) {
        // Keep only the unfinished frame.
        if (m_position > 0) {
            m_buffer.remove(0, m_position);
            m_position = 0;
        }
        return 0;
    }
    // Example: if the buffer holds a 10-byte frame and then a 6-byte frame (24 bytes), the first
    // call copies bytes 4 to 13 and sets the position to 14. The second call copies bytes 18 to 23
    // and sets it to 24, and the next append then starts over.
    if (m_position == 0 && quint64(available) == quint64(size) + 4) {
        // The usual case: the buffer holds just this frame; take it without copying the data.
        *image = std::exchange(m_buffer, QByteArray());
        image->remove(0, 4);
        return 1;
    }
    *image = m_buffer.mid(m_position + 4, size);
    m_position += qsizetype(size) + 4;
    return 1;
}

void QBFrameReader::clear()
{
    m_buffer.clear();
    m_position = 0;
}

QString QBProtocol::timeToWire(const QDateTime &time)
{
    // Sent in UTC with milliseconds.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime QBProtocol::timeFromWire(const QString &text)
{
    // Text without milliseconds is accepted too. The result is in local time, and text that parses
    // neither way gives an invalid QDateTime.
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    return t.toLocalTime();
}
