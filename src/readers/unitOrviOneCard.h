#pragma once
// The IC one-card reader: a Mifare Classic 1K card (16 sectors of four 16-byte blocks) with a fixed
// block layout, read and written through the RF card-reader library libdcrf32.so of the program
// folder. Every operation opens the device, does its work and closes it again on every path.
//
// Card layout: one-card number block 62 (sector 15), toll date 56 and expiry date 57 (sector 14), head
// office 58 (sector 14), subsidiaries 54 (sector 13), and nine bank slots (GetBankSlotLayout). Block 0
// and the sector trailers are never touched. The library exchanges a block as 32 hexadecimal digits.
//
// Texts on the card are GBK. Values that do not fit their blocks are refused (EOneCardError) before the
// device is opened, so a card is never half written because of its input.
//
// One object serves every worker thread: each public operation holds the reader's lock from its start
// to its end, so operations of different connections never interleave their library calls.

#include "Exception.h"
#include "LazyLibrary.h"

#include <QByteArray>
#include <QDate>
#include <QString>

#include <memory>
#include <mutex>

class EOneCardError : public Exception
{
public:
    using Exception::Exception;
};

// The blocks of one bank slot.
struct TBankSlotLayout
{
    int IndexSector;
    int IndexBlock;
    int DetailSector;
    int NameBlock;
    int IDCardBlock;
    int PhoneBlock;
};

// False for a bank id without a slot (anything but 1, 2, 4, 5, 6, 8, 9, 10, 12).
bool GetBankSlotLayout(int bankID, TBankSlotLayout &layout);

// Block encodings (hexadecimal digits are upper case).
QByteArray PadBlock(const QByteArray &digits);         // cut or padded with "F" to 32 digits
QByteArray TrimBlockPadding(const QByteArray &digits); // every trailing "F" removed
QByteArray TextToHexPairs(const QByteArray &bytes);    // two digits a byte
QByteArray
HexPairsToText(const QByteArray &digits); // a byte a pair (odd last digit ignored), trailing 0xFF removed
// Eight two-digit decimal numbers as two hexadecimal digits each ("12" -> "0C"); whole pairs only.
// Raises EOneCardError for a pair that is not a decimal number.
QByteArray DecPairsToHex(const QByteArray &digits);
// Each hexadecimal pair as a decimal number of at least two digits ("0C" -> "12").
QByteArray HexToDecPairs(const QByteArray &digits);

class TOrviOneCard
{
public:
    // Loads libraryPath (libdcrf32.so) and its nine entry points; raises EOneCardError on failure.
    // sectorKey: key A of the system's cards, 12 hexadecimal digits.
    TOrviOneCard(const QString &libraryPath, const QByteArray &sectorKey);
    ~TOrviOneCard();
    TOrviOneCard(const TOrviOneCard &) = delete;
    TOrviOneCard &operator=(const TOrviOneCard &) = delete;

    bool Beep(int duration);
    bool IsOwnCard();
    QString GetICId();
    QString GetOneCardNum();
    bool SetOneCardNum(const QString &number);
    bool GetBankCardInfo(int bankID, QString &account, QString &name, QString &idCard, QString &phone);
    bool SetBankCardInfo(int bankID, const QString &account, const QString &name, const QString &idCard,
                         const QString &phone);
    QString GetTollDate();
    bool SetTollDate(const QDate &date);
    QString GetExpiryDate();
    bool SetExpiryDate(const QDate &date);
    QString GetHeadOffice();
    bool SetHeadOffice(const QString &text);
    QString GetSubsidiaries();
    bool SetSubsidiaries(const QString &text);
    // The first meaningful block of a slot (not empty, not 32 "0" digits, not 16 NUL characters).
    QString ReadBankSlot(int bankID);
    // 0 blank card, 1 no device, 2 no card, 3 the card refuses the sector key, 4 the card holds data.
    // sector is used as a sector number; bankIds is a list of bank ids split at "|" and blanks.
    int IsNullCard(int sector, const QString &bankIds);

    // The device steps the operations are made of (the caller holds the lock through an operation).
    int OpenDevice();
    void CloseDevice();
    QString GetCardSerial();
    bool AuthSector(int sector);
    QByteArray ReadBlock(int block, bool textMode);
    bool WriteBlock(int block, const QByteArray &value, bool textMode);

private:
    struct Api;
    class DeviceSession;

    QString ReadFixedText(int sector, int block, bool date);
    bool WriteFixedText(int sector, int block, const QByteArray &bytes);
    QString ReadBankSlotLocked(int bankID);

    LazyLibrary m_library;
    std::unique_ptr<Api> m_api;
    QByteArray m_sectorKey;
    int m_device = 0;
    std::recursive_mutex m_lock;
};

// The one reader of a program folder, created on first use; a failed creation leaves none, so the next
// call tries again (a library put back in place is picked up without a restart).
class TOneCardReaderHolder
{
public:
    explicit TOneCardReaderHolder(const QString &programFolder);
    ~TOneCardReaderHolder();
    TOrviOneCard &GetOneCardReader();

private:
    QString m_programFolder;
    std::mutex m_lock;
    std::unique_ptr<TOrviOneCard> m_reader;
};
