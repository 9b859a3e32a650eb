#include "ReaderState.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

ReaderState::ReaderState()
{
    // Whether the variable existed is kept apart from its value, because an unset variable and an
    // empty one both read back as an empty array; the destructor needs the difference.
    m_hadOld = qEnvironmentVariableIsSet("QUORLAN_READER_STATE");
    m_old = qgetenv("QUORLAN_READER_STATE");
    qputenv("QUORLAN_READER_STATE", QFile::encodeName(m_dir.path()));
}

ReaderState::~ReaderState()
{
    if (m_hadOld)
        qputenv("QUORLAN_READER_STATE", m_old);
    else
        qunsetenv("QUORLAN_READER_STATE");
}

bool ReaderState::attach(const QString &library)
{
    // mkpath creates the library folder and its results folder in one step, and it also returns
    // true when they already exist.
    return QDir(m_dir.path()).mkpath(library + QStringLiteral("/results"));
}

bool ReaderState::detach(const QString &library)
{
    // removeRecursively returns true for a folder that is already gone, so detaching twice
    // succeeds.
    return QDir(path() + library).removeRecursively();
}

bool ReaderState::writeFile(const QString &library, const QString &name, const QByteArray &bytes)
{
    const QString file = path() + library + QLatin1Char('/') + name;
    // name may hold a subfolder such as "results/<function>", so the file's parent is created
    // first; writing into a detached library therefore creates its folder again.
    if (!QDir().mkpath(QFileInfo(file).path()))
        return false;
    QSaveFile out(file);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
}

bool ReaderState::removeFile(const QString &library, const QString &name)
{
    const QString file = path() + library + QLatin1Char('/') + name;
    // A file that is not there counts as removed, so clearing what was never set returns true.
    return !QFile::exists(file) || QFile::remove(file);
}

QByteArray ReaderState::readFile(const QString &library, const QString &name) const
{
    QFile in(path() + library + QLatin1Char('/') + name);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

namespace {
// A negative key (the default -1) gives no suffix: ("open", -1) gives "results/open" and ("open",
// 2) gives "results/open.2".
QString resultName(const QString &function, int key)
{
    return QStringLiteral("results/") + function +
           (key >= 0 ? QLatin1Char('.') + QString::number(key) : QString());
}
} // namespace

bool ReaderState::inject(const QString &library, const QString &function, long value, int key)
{
    // The value is widened to qint64 before formatting, so the width of long does not matter: -3
    // is written as "-3\n".
    return writeFile(library, resultName(function, key), QByteArray::number(qint64(value)) + '\n');
}

bool ReaderState::clearInjected(const QString &library, const QString &function, int key)
{
    return removeFile(library, resultName(function, key));
}

bool ReaderState::setDelay(const QString &library, int ms)
{
    return writeFile(library, QStringLiteral("delay-ms"), QByteArray::number(ms) + '\n');
}

bool ReaderState::setWideOut(const QString &library, bool wide)
{
    // wide-out is a flag by presence: an empty file turns it on, and removing the file turns it
    // off.
    return wide ? writeFile(library, QStringLiteral("wide-out"), {})
                : removeFile(library, QStringLiteral("wide-out"));
}

QStringList ReaderState::calls() const
{
    QFile in(path() + QStringLiteral("calls.log"));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    // SkipEmptyParts drops the empty piece after the last newline and any blank lines.
    return QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList ReaderState::callsOf(const QString &library) const
{
    QStringList result;
    for (const QString &line : calls()) {
        const QStringList parts = line.split(QLatin1Char(' '));
        // A line such as "dcrf32 140 open = 0" has at least three words; only exact first-word
        // matches are kept, and section(' ', 2) keeps everything from the third word on, giving
        // "open = 0".
        if (parts.size() >= 3 && parts[0] == library)
            result.append(line.section(QLatin1Char(' '), 2));
    }
    return result;
}

void ReaderState::clearCalls()
{
    QFile::remove(path() + QStringLiteral("calls.log"));
}

QList<QByteArray> ReaderState::blankCard(quint32 serial, const QByteArray &keyA)
{
    QList<QByteArray> blocks;
    for (int block = 0; block < 64; ++block) {
        if (block == 0) {
            QByteArray uid;
            for (int i = 0; i < 4; ++i)
                uid.append(char((serial >> (8 * i)) & 0xFF));
            // The serial 0x01020304 gives the bytes 04 03 02 01, so "04030201" plus 24 zeros makes
            // 32 digits.
            blocks.append(uid.toHex().toUpper() + QByteArray(24, '0'));
        } else if (block % 4 == 3) {
            blocks.append(keyA.toUpper() + "FF078069FFFFFFFFFFFF");
        } else {
            blocks.append(QByteArray(32, '0'));
        }
    }
    return blocks;
}

bool ReaderState::putCard(const QList<QByteArray> &blocks)
{
    // The card always goes to the dcrf32 folder, and writing it creates that folder if it is
    // missing.
    return writeFile(QStringLiteral("dcrf32"), QStringLiteral("card.hex"), blocks.join('\n') + '\n');
}

bool ReaderState::removeCard()
{
    return removeFile(QStringLiteral("dcrf32"), QStringLiteral("card.hex"));
}

QList<QByteArray> ReaderState::card() const
{
    const QByteArray data = readFile(QStringLiteral("dcrf32"), QStringLiteral("card.hex"));
    QList<QByteArray> blocks;
    // trimmed() drops spaces and "\r", so an image written by putCard reads back block for block.
    for (const QByteArray &line : data.split('\n'))
        if (!line.trimmed().isEmpty())
            blocks.append(line.trimmed());
    return blocks;
}

bool ReaderState::putIdCard(const QString &library, const QMap<QString, QString> &fields,
                            const QByteArray &photoBmp)
{
    QByteArray text;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        QString value = it.value();
        // Backslashes are doubled first, or the backslashes added for line breaks would be doubled
        // too; "a\nb" is stored as a, backslash, n, b. Keys are not escaped, and QMap gives them
        // in key order.
        value.replace(u'\\', QStringLiteral("\\\\"))
            .replace(u'\n', QStringLiteral("\\n"))
            .replace(u'\r', QStringLiteral("\\r"));
        text += it.key().toUtf8() + '=' + value.toUtf8() + '\n';
    }
    // card.txt is written last, so the photo of the same card is already in place, or already
    // gone, when it changes.
    if (!photoBmp.isEmpty() && !writeFile(library, QStringLiteral("photo.bmp"), photoBmp))
        return false;
    if (photoBmp.isEmpty() && !removeFile(library, QStringLiteral("photo.bmp")))
        return false;
    return writeFile(library, QStringLiteral("card.txt"), text);
}
