#pragma once
// The state folder of the reader-library stand-ins for tests: a temporary folder that
// QUORLAN_READER_STATE names while the object lives (the old value comes back with its end). The
// layout is described in the README ("Reader libraries").

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class ReaderState
{
public:
    // Library folders: "dcrf32", "synidcard", "sridreadcard", "wltrs".
    ReaderState();
    ~ReaderState();
    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path() + QLatin1Char('/'); }

    // A reader is attached while its library folder exists (detaching removes the folder with its card).
    bool attach(const QString &library);
    bool detach(const QString &library);
    bool writeFile(const QString &library, const QString &name, const QByteArray &bytes);
    bool removeFile(const QString &library, const QString &name);
    QByteArray readFile(const QString &library, const QString &name) const;
    // results/<function> or results/<function>.<key>: the code the function returns instead of working.
    bool inject(const QString &library, const QString &function, long value, int key = -1);
    bool clearInjected(const QString &library, const QString &function, int key = -1);
    // Every call takes this long (a slow reader).
    bool setDelay(const QString &library, int ms);
    // Out-parameters are written past their documented width (numbers as 64 bits, buffers to twice
    // their size), as a vendor's build may do.
    bool setWideOut(const QString &library, bool wide);

    // The call log: "<library> <thread> <call> = <result>" lines, oldest first.
    QStringList calls() const;
    // The calls of one library, without library and thread: "<call> = <result>".
    QStringList callsOf(const QString &library) const;
    void clearCalls();

    // One-card: a blank card image (64 blocks of 32 hex digits): block 0 starts with the serial number
    // (least significant byte first), every trailer holds keyA (12 hex digits), data blocks are zero.
    static QList<QByteArray> blankCard(quint32 serial, const QByteArray &keyA);
    bool putCard(const QList<QByteArray> &blocks); // lays the card on the one-card reader
    bool removeCard();
    QList<QByteArray> card() const; // the card image as it is now (empty without a card)

    // ID readers: card.txt from fields (key=value, UTF-8) and the photo as photo.bmp (none when empty).
    bool putIdCard(const QString &library, const QMap<QString, QString> &fields,
                   const QByteArray &photoBmp = {});

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
    bool m_hadOld = false;
};
