/*
 * Drives a Mifare Classic 1K reader through libdcrf32.so to keep a card's fixed texts (card
 * number, dates, offices) and its per-bank records. The constructor resolves every entry point
 * into Api. Each public operation opens the device through a DeviceSession, selects the card with
 * GetCardSerial, authenticates a sector with the configured key, then reads or writes blocks of 32
 * hex digits; the session closes the device on every way out. Everything runs under one recursive
 * mutex, so one operation can call others, as IsNullCard does. TOneCardReaderHolder creates the
 * reader on first use.
 */
#include "unitOrviOneCard.h"

#include "DeviceSettings.h"
#include "OutParameter.h"
#include "ReaderText.h"
#include "dcrf32.h"

#include <QFile>

namespace {

constexpr int16_t ReaderPort = 100;
constexpr int32_t ReaderBaud = 115200;
// A block is 16 bytes, shown as 32 hex digits.
constexpr int BlockDigits = 32;
constexpr int MaxPrefixedText = 15; // bytes of text after the length byte
// Accounts and phone numbers: 30 digits plus a two-digit prefix fill one block.
constexpr int MaxDigitsAfterPrefix = 30;

const QString TooLongText = QStringLiteral("写入内容超出卡片的长度（最多15字节）！");

// Returns -1 for a character that is not a hex digit; each caller decides whether that is an error
// or counts as zero.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// An empty text counts as all decimal, so an empty account or phone passes the checks.
bool AllDecimal(const QString &text)
{
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// One byte of length (its low eight bits), then the text; refused when the text does not fit the block.
QByteArray LengthPrefixed(const QByteArray &text)
{
    if (text.size() > MaxPrefixedText)
        throw EOneCardError(TooLongText);
    // "ABCDE" becomes byte 0x05 followed by "ABCDE"; the result is at most 16 bytes, one block.
    return char(text.size() & 0xFF) + text;
}

QByteArray DateBlock(const QDate &date)
{
    if (!date.isValid())
        throw EOneCardError(QStringLiteral("日期无效！"));
    // "yyyy-MM-dd" is ten characters; with two NULs the length byte is 12 and the value 13 bytes,
    // and PadBlock fills the rest with F.
    return LengthPrefixed(date.toString(QStringLiteral("yyyy-MM-dd")).toLatin1() + QByteArray(2, '\0'));
}

QByteArray WithoutTrailingNuls(QByteArray bytes)
{
    // Only trailing NULs are removed; NULs inside the text remain.
    while (!bytes.isEmpty() && bytes.back() == '\0')
        bytes.chop(1);
    return bytes;
}

bool Meaningful(const QByteArray &value)
{
    // A value counts as written unless it is empty, 32 '0' digits (a hex read of a zeroed block)
    // or 16 NUL bytes (a text read of a zeroed block). A block of all F reads as empty in either
    // mode.
    return !value.isEmpty() && value != QByteArray(BlockDigits, '0') && value != QByteArray(16, '\0');
}

// The entries of a bank id list: split at "|" and blanks; an entry may stand in double quotes.
QStringList SplitBankIds(const QString &list)
{
    QStringList entries;
    qsizetype i = 0;
    const qsizetype n = list.size();
    // '|' and any character up to 0x20, including the space and control characters, separate
    // entries.
    auto isDelimiter = [](QChar c) { return c == QLatin1Char('|') || c.unicode() <= 0x20; };
    while (i < n) {
        while (i < n && isDelimiter(list.at(i)))
            ++i;
        if (i >= n)
            break;
        QString entry;
        // In a quoted entry a doubled quote stands for one quote, and an unclosed quote takes the
        // rest of the list. For example, "1""2"|3 gives 1"2 and 3; a character right after the
        // closing quote starts the next entry.
        if (list.at(i) == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (list.at(i) == QLatin1Char('"')) {
                    if (i + 1 < n && list.at(i + 1) == QLatin1Char('"')) {
                        entry += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                entry += list.at(i++);
            }
        } else {
            while (i < n && !isDelimiter(list.at(i)))
                entry += list.at(i++);
        }
        // An empty quoted entry is kept as an empty string; IsNullCard skips it.
        entries.append(entry);
    }
    return entries;
}

} // namespace

// Only the nine listed ids have a layout. Any other id returns false and leaves layout untouched.
// On a 1K card sector s spans blocks 4s to 4s+3, the last being the sector trailer.
bool GetBankSlotLayout(int bankID, TBankSlotLayout &layout)
{
    switch (bankID) {
    case 1:
        layout = {0, 1, 4, 16, 17, 18};
        return true;
    case 2:
        layout = {0, 2, 5, 20, 21, 22};
        return true;
    case 4:
        layout = {1, 4, 7, 28, 29, 30};
        return true;
    case 5:
        layout = {1, 5, 8, 32, 33, 34};
        return true;
    case 6:
        layout = {1, 6, 9, 36, 37, 38};
        return true;
    case 8:
        layout = {2, 8, 11, 44, 45, 46};
        return true;
    case 9:
        layout = {2, 9, 12, 48, 49, 50};
        return true;
    case 10:
        layout = {2, 10, 10, 40, 41, 42};
        return true;
    case 12:
        layout = {3, 12, 6, 24, 25, 26};
        return true;
    default:
        return false;
    }
}

QByteArray PadBlock(const QByteArray &digits)
{
    // F digits are appended and the result is cut to 32: "1234" becomes "1234" followed by 28 F,
    // and a longer input keeps its first 32 digits.
    return QByteArray(digits + QByteArray(BlockDigits, 'F')).left(BlockDigits);
}

QByteArray TrimBlockPadding(const QByteArray &digits)
{
    qsizetype length = digits.size();
    // Only trailing F digits are dropped, so a value that itself ends in F loses that digit too.
    while (length > 0 && digits.at(length - 1) == 'F')
        --length;
    return digits.left(length);
}

QByteArray TextToHexPairs(const QByteArray &bytes)
{
    return bytes.toHex().toUpper();
}

QByteArray HexPairsToText(const QByteArray &digits)
{
    QByteArray bytes;
    // An odd last digit is ignored, and a non-hex digit counts as zero.
    for (qsizetype i = 0; i + 1 < digits.size(); i += 2) {
        const int high = HexValue(digits.at(i));
        const int low = HexValue(digits.at(i + 1));
        bytes.append(char(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low)));
    }
    // Trailing 0xFF bytes are F padding: "4142" followed by 28 F decodes to "AB" plus 14 bytes of
    // 0xFF, leaving "AB".
    while (!bytes.isEmpty() && static_cast<unsigned char>(bytes.back()) == 0xFF)
        bytes.chop(1);
    return bytes;
}

QByteArray DecPairsToHex(const QByteArray &digits)
{
    QByteArray hex;
    for (qsizetype i = 0; i + 1 < digits.size(); i += 2) {
        bool ok = false;
        // Each pair of decimal digits becomes one byte: "42" gives "2A" and "09" gives "09"; every
        // pair from 00 to 99 fits two hex digits.
        const int value = digits.mid(i, 2).toInt(&ok, 10);
        if (!ok || value < 0)
            throw EOneCardError(
                QStringLiteral("“%1”不是有效的整数！").arg(QString::fromLatin1(digits.mid(i, 2))));
        hex += QByteArray::number(value, 16).toUpper().rightJustified(2, '0');
    }
    return hex;
}

QByteArray HexToDecPairs(const QByteArray &digits)
{
    QByteArray decimal;
    for (qsizetype i = 0; i + 1 < digits.size(); i += 2) {
        const int high = HexValue(digits.at(i));
        const int low = HexValue(digits.at(i + 1));
        if (high < 0 || low < 0)
            throw EOneCardError(
                QStringLiteral("“%1”不是有效的整数！").arg(QString::fromLatin1(digits.mid(i, 2))));
        // This is the inverse of DecPairsToHex: "2A" gives "42". A pair above 0x63 gives three
        // decimal digits, e.g. "FF" gives "255".
        decimal += QByteArray::number(high * 16 + low).rightJustified(2, '0');
    }
    return decimal;
}

// After construction succeeds, every pointer is resolved.
struct TOrviOneCard::Api
{
    dc_init_t init = nullptr;
    dc_exit_t exit = nullptr;
    dc_card_t card = nullptr;
    dc_load_key_hex_t loadKeyHex = nullptr;
    dc_authentication_t authentication = nullptr;
    dc_read_hex_t readHex = nullptr;
    dc_write_hex_t writeHex = nullptr;
    dc_reset_t reset = nullptr;
    dc_beep_t beep = nullptr;
};

// Opens the device for one operation and closes it on every way out.
class TOrviOneCard::DeviceSession
{
public:
    // If OpenDevice throws, no session exists, so its destructor and CloseDevice do not run.
    explicit DeviceSession(TOrviOneCard &reader) : m_reader(reader) { m_reader.OpenDevice(); }
    ~DeviceSession() { m_reader.CloseDevice(); }
    DeviceSession(const DeviceSession &) = delete;
    DeviceSession &operator=(const DeviceSession &) = delete;

private:
    TOrviOneCard &m_reader;
};

// A load failure or any missing entry point throws, so every constructed object holds all nine
// functions.
TOrviOneCard::TOrviOneCard(const QString &libraryPath, const QByteArray &sectorKey)
    : m_library(libraryPath), m_api(std::make_unique<Api>()), m_sectorKey(sectorKey)
{
    if (!m_library.isLoaded())
        throw EOneCardError(QStringLiteral("加载dcrf32.dll失败！\r\n错误码：0"));
    QString missing;
    // Every name is tried even after a failure, but only the first missing one is reported.
    auto resolve = [&](auto &entry, const char *name) {
        if (!m_library.resolve(entry, name) && missing.isEmpty())
            missing = QStringLiteral("找不到函数") + QString::fromLatin1(name);
    };
    resolve(m_api->init, "dc_init");
    resolve(m_api->exit, "dc_exit");
    resolve(m_api->card, "dc_card");
    resolve(m_api->loadKeyHex, "dc_load_key_hex");
    resolve(m_api->authentication, "dc_authentication");
    resolve(m_api->readHex, "dc_read_hex");
    resolve(m_api->writeHex, "dc_write_hex");
    resolve(m_api->reset, "dc_reset");
    resolve(m_api->beep, "dc_beep");
    if (!missing.isEmpty())
        throw EOneCardError(QStringLiteral("加载dcrf32.dll中的函数失败！\r\n错误提示：") + missing);
}

TOrviOneCard::~TOrviOneCard()
{
    // CloseDevice returns at once when no handle is held.
    CloseDevice();
}

int TOrviOneCard::OpenDevice()
{
    std::lock_guard lock(m_lock);
    // Each open overwrites m_device. A negative handle is stored before the throw, and CloseDevice
    // treats it as closed.
    m_device = m_api->init(ReaderPort, ReaderBaud);
    if (m_device < 0)
        throw EOneCardError(QStringLiteral("请检查是否连接了读卡器！"));
    return m_device;
}

void TOrviOneCard::CloseDevice()
{
    std::lock_guard lock(m_lock);
    // Handles of 0 or below count as closed, so a second call returns at once.
    if (m_device <= 0)
        return;
    // The RF field is reset for 10 ms before the port is closed, and -1 then marks the object as
    // closed.
    m_api->reset(m_device, 10);
    m_api->exit(m_device);
    m_device = -1;
}

QString TOrviOneCard::GetCardSerial()
{
    std::lock_guard lock(m_lock);
    if (m_device <= 0)
        return {};
    TOutParameter<sizeof(uint32_t)> serial;
    // Mode 1 selects any card in the field. The 32-bit serial is returned in decimal, and any
    // nonzero status gives an empty string.
    if (m_api->card(m_device, 1, serial.number()) != 0)
        return {};
    return QString::number(serial.documentedNumber());
}

bool TOrviOneCard::AuthSector(int sector)
{
    std::lock_guard lock(m_lock);
    // Sectors 0 to 15 are the 16 sectors of a 1K card. The card is selected again before each
    // authentication.
    if (m_device <= 0 || sector < 0 || sector > 15 || GetCardSerial().isEmpty())
        return false;
    // Key A is loaded from m_sectorKey and then used. Both calls must return 0.
    return m_api->loadKeyHex(m_device, 0, uint8_t(sector), m_sectorKey.constData()) == 0 &&
           m_api->authentication(m_device, 0, uint8_t(sector)) == 0;
}

QByteArray TOrviOneCard::ReadBlock(int block, bool textMode)
{
    std::lock_guard lock(m_lock);
    // Blocks 0 to 63 are the card's 64 blocks. A failed read returns empty, and so does a hex
    // block of all F.
    if (m_device <= 0 || block < 0 || block > 63)
        return {};
    TOutParameter<BlockDigits + 1> buffer;
    if (m_api->readHex(m_device, uint8_t(block), buffer.chars()) != 0)
        return {};
    // qstrnlen caps the length at 32 digits even if the library left no NUL.
    const QByteArray digits(buffer.chars(), qstrnlen(buffer.chars(), BlockDigits));
    // A text is decoded whole before its padding goes, so a last byte ending in the digit F stays.
    return textMode ? HexPairsToText(digits) : TrimBlockPadding(digits);
}

bool TOrviOneCard::WriteBlock(int block, const QByteArray &value, bool textMode)
{
    std::lock_guard lock(m_lock);
    if (m_device <= 0 || block < 0 || block > 63)
        return false;
    // A text is hex-encoded first. Either kind is then padded or cut to exactly 32 digits, so text
    // beyond 16 bytes is cut off.
    const QByteArray digits = PadBlock(textMode ? TextToHexPairs(value) : value);
    return m_api->writeHex(m_device, uint8_t(block), digits.constData()) == 0;
}

bool TOrviOneCard::Beep(int duration)
{
    std::lock_guard lock(m_lock);
    DeviceSession session(*this);
    if (m_device <= 0)
        return false;
    // duration is cut to 16 bits for the library.
    return m_api->beep(m_device, uint16_t(duration)) == 0;
}

bool TOrviOneCard::IsOwnCard()
{
    std::lock_guard lock(m_lock);
    DeviceSession session(*this);
    if (m_device <= 0)
        return false;
    // A card counts as its own when it can be selected and sector 0 accepts the configured key.
    return !GetCardSerial().isEmpty() && AuthSector(0);
}

QString TOrviOneCard::GetICId()
{
    std::lock_guard lock(m_lock);
    DeviceSession session(*this);
    return GetCardSerial();
}

QString TOrviOneCard::ReadFixedText(int sector, int block, bool date)
{
    std::lock_guard lock(m_lock);
    DeviceSession session(*this);
    if (GetCardSerial().isEmpty() || !AuthSector(sector))
        return {};
    // mid(1) drops the length byte. The text then ends where trailing NULs or blanks begin, not
    // where that length says.
    QByteArray bytes = ReadBlock(block, true).mid(1);
    if (date) {
        bytes = TrimBlanks(bytes);
    } else {
        // A block never written holds zeros: no text, not fifteen NUL characters.
        bytes = WithoutTrailingNuls(bytes);
    }
    return FromGbk(bytes);
}

bool TOrviOneCard::WriteFixedText(int sector, int block, const QByteArray &bytes)
{
    std::lock_guard lock(m_lock);
    DeviceSession session(*this);
    if (GetCardSerial().isEmpty() || !AuthSector(sector))
        return false;
    return WriteBlock(block, bytes, true);
}

// The fixed places: card number in sector 15 block 62, dates in sector 14 blocks 56 and 57, head
// office in block 58, subsidiaries in sector 13 block 54.
QString TOrviOneCard::GetOneCardNum()
{
    return ReadFixedText(15, 62, false);
}
bool TOrviOneCard::SetOneCardNum(const QString &number)
{
    // LengthPrefixed runs before WriteFixedText, so a text over 15 GBK bytes throws before the
    // device is opened.
    return WriteFixedText(15, 62, LengthPrefixed(ToGbk(number)));
}
QString TOrviOneCard::GetTollDate()
{
    return ReadFixedText(14, 56, true);
}
bool TOrviOneCard::SetTollDate(const QDate &date)
{
    return WriteFixedText(14, 56, DateBlock(date));
}
QString TOrviOneCard::GetExpiryDate()
{
    return ReadFixedText(14, 57, true);
}
bool TOrviOneCard::SetExpiryDate(const QDate &date)
{
    return WriteFixedText(14, 57, DateBlock(date));
}
QString TOrviOneCard::GetHeadOffice()
{
    return ReadFixedText(14, 58, false);
}
bool TOrviOneCard::SetHeadOffice(const QString &text)
{
    return WriteFixedText(14, 58, LengthPrefixed(ToGbk(text)));
}
QString TOrviOneCard::GetSubsidiaries()
{
    return ReadFixedText(13, 54, false);
}
bool TOrviOneCard::SetSubsidiaries(const QString &text)
{
    return WriteFixedText(13, 54, LengthPrefixed(ToGbk(text)));
}

bool TOrviOneCard::GetBankCardInfo(int bankID, QString &account, QString &name, QString &idCard,
                                   QString &phone)
{
    // All four outputs are cleared first, so a false return leaves them all empty.
    account.clear();
    name.clear();
    idCard.clear();
    phone.clear();
    TBankSlotLayout slot;
    if (!GetBankSlotLayout(bankID, slot))
        return false;
    std::lock_guard lock(m_lock);
    DeviceSession session(*this);
    if (GetCardSerial().isEmpty() || !AuthSector(slot.IndexSector))
        return false;
    // The index block is read while the index sector is authenticated. The detail sector needs its
    // own authentication before its blocks can be read.
    const QByteArray index = ReadBlock(slot.IndexBlock, false);
    if (!AuthSector(slot.DetailSector))
        return false;
    // Blocks never written hold zeros: they read as empty, like the fixed texts.
    const QByteArray nameBlock = ReadBlock(slot.NameBlock, true);
    if (Meaningful(nameBlock)) {
        // The name block's first byte holds the account length. That length cuts the account out
        // of the index block after its "00" prefix: with index "001234" and byte 4, the account is
        // "1234".
        const int length = static_cast<unsigned char>(nameBlock.at(0));
        account = QString::fromLatin1(index.mid(2, length));
        name = FromGbk(WithoutTrailingNuls(nameBlock.mid(1)));
    }
    const QByteArray idBlock = ReadBlock(slot.IDCardBlock, false);
    if (Meaningful(idBlock)) {
        // The padding is put back before decoding, so a last character ending in the digit F stays.
        const QByteArray digits = PadBlock(idBlock);
        // The first 16 hex digits are eight bytes of decimal pairs, which give the 16 leading ID
        // digits. The rest is the hex-encoded tail, read back as text.
        idCard = QString::fromLatin1(HexToDecPairs(digits.left(16))) +
                 FromGbk(WithoutTrailingNuls(HexPairsToText(digits.mid(16))));
    }
    const QByteArray phoneBlock = ReadBlock(slot.PhoneBlock, false);
    if (!phoneBlock.isEmpty()) {
        bool ok = false;
        // The phone block starts with its two-digit length: "0512345" gives "12345", and "00"
        // gives an empty phone.
        const int length = phoneBlock.left(2).toInt(&ok, 10);
        if (!ok || length < 0)
            throw EOneCardError(
                QStringLiteral("“%1”不是有效的整数！").arg(QString::fromLatin1(phoneBlock.left(2))));
        phone = QString::fromLatin1(phoneBlock.mid(2, length));
    }
    return true;
}

bool TOrviOneCard::SetBankCardInfo(int bankID, const QString &account, const QString &name,
                                   const QString &idCard, const QString &phone)
{
    TBankSlotLayout slot;
    if (!GetBankSlotLayout(bankID, slot))
        return false;
    const QString a = TrimBlanks(account);
    const QString n = TrimBlanks(name);
    const QString i = TrimBlanks(idCard);
    const QString p = TrimBlanks(phone);
    // Every value is checked before the first block is written.
    if (a.size() > MaxDigitsAfterPrefix || !AllDecimal(a))
        throw EOneCardError(QStringLiteral("银行账号必须是不超过30位的数字！"));
    const QByteArray nameBytes = ToGbk(n);
    if (nameBytes.size() > MaxPrefixedText)
        throw EOneCardError(QStringLiteral("姓名超出卡片的长度（最多15字节）！"));
    // Characters after the 16th form the tail: at most 8 printable ASCII characters, which
    // hex-encode to the 16 digits left in the block.
    const QString idTail = i.mid(16);
    bool idTailPlain = idTail.size() <= 8;
    for (QChar c : idTail)
        idTailPlain = idTailPlain && c.unicode() > 0x20 && c.unicode() < 0x7F;
    if (i.size() < 16 || !AllDecimal(i.left(16)) || !idTailPlain)
        throw EOneCardError(QStringLiteral("身份证号格式不正确！"));
    if (p.size() > MaxDigitsAfterPrefix || !AllDecimal(p))
        throw EOneCardError(QStringLiteral("电话号码必须是不超过30位的数字！"));
    // Index block: "00" then the account. Name block: one byte of account length, then the GBK
    // name. ID block: 16 decimal digits packed into 16 hex digits, then the hex tail. Phone block:
    // a two-digit length, then the digits, so "12345" is written as "0512345" plus F padding.
    const QByteArray indexValue = "00" + a.toLatin1();
    const QByteArray nameValue = char(a.size()) + nameBytes;
    const QByteArray idValue = DecPairsToHex(i.left(16).toLatin1()) + TextToHexPairs(idTail.toLatin1());
    const QByteArray phoneValue = QByteArray::number(p.size()).rightJustified(2, '0') + p.toLatin1();

    std::lock_guard lock(m_lock);
    DeviceSession session(*this);
    if (GetCardSerial().isEmpty() || !AuthSector(slot.IndexSector))
        return false;
    // The index block is written first, then the three detail blocks. A failure partway returns
    // false, and blocks already written stay written.
    if (!WriteBlock(slot.IndexBlock, indexValue, false))
        return false;
    if (!AuthSector(slot.DetailSector))
        return false;
    return WriteBlock(slot.NameBlock, nameValue, true) && WriteBlock(slot.IDCardBlock, idValue, false) &&
           WriteBlock(slot.PhoneBlock, phoneValue, false);
}

QString TOrviOneCard::ReadBankSlot(int bankID)
{
    std::lock_guard lock(m_lock);
    return ReadBankSlotLocked(bankID);
}

// Returns the first written value, looking at index, name, ID and phone in that order, as raw
// block text; returns empty when the slot holds nothing. The caller must already hold the lock.
QString TOrviOneCard::ReadBankSlotLocked(int bankID)
{
    TBankSlotLayout slot;
    if (!GetBankSlotLayout(bankID, slot))
        return {};
    DeviceSession session(*this);
    if (GetCardSerial().isEmpty() || !AuthSector(slot.IndexSector))
        return {};
    const QByteArray index = ReadBlock(slot.IndexBlock, false);
    if (Meaningful(index))
        return QString::fromLatin1(index);
    if (!AuthSector(slot.DetailSector))
        return {};
    const QByteArray nameBlock = ReadBlock(slot.NameBlock, true);
    if (Meaningful(nameBlock))
        return FromGbk(nameBlock);
    for (int block : {slot.IDCardBlock, slot.PhoneBlock}) {
        const QByteArray value = ReadBlock(block, false);
        if (Meaningful(value))
            return QString::fromLatin1(value);
    }
    return {};
}

// Returns 0 for a blank card, 1 when the opened handle is 0, 2 when no card serial is read, 3 when
// the sector refuses the key, and 4 when the card already holds a toll date or data in any listed
// bank.
int TOrviOneCard::IsNullCard(int sector, const QString &bankIds)
{
    std::lock_guard lock(m_lock);
    int handle = 0;
    {
        // The device is opened and closed only to learn the handle. A failed open throws instead
        // of returning 1.
        DeviceSession session(*this);
        handle = m_device;
    }
    if (handle == 0)
        return 1;
    if (TrimBlanks(GetICId()).isEmpty())
        return 2;
    bool accepted = false;
    {
        DeviceSession session(*this);
        accepted = AuthSector(sector);
    }
    if (!accepted)
        return 3;
    if (!GetTollDate().isEmpty())
        return 4;
    for (const QString &entry : SplitBankIds(bankIds)) {
        if (entry.isEmpty())
            continue;
        bool ok = false;
        // An entry that does not parse becomes 0, which has no layout and is skipped, like any
        // unknown id.
        int bankID = entry.trimmed().toInt(&ok);
        if (!ok)
            bankID = 0;
        TBankSlotLayout slot;
        if (!GetBankSlotLayout(bankID, slot))
            continue;
        const QString value = TrimBlanks(ReadBankSlotLocked(bankID));
        // A single used slot in any listed bank is enough to report the card as not blank.
        if (!value.isEmpty() && value != QString(BlockDigits, QLatin1Char('0')))
            return 4;
    }
    return 0;
}

TOneCardReaderHolder::TOneCardReaderHolder(const QString &programFolder) : m_programFolder(programFolder) {}

TOneCardReaderHolder::~TOneCardReaderHolder() = default;

TOrviOneCard &TOneCardReaderHolder::GetOneCardReader()
{
    // The lock makes sure that concurrent first calls create only one reader.
    std::lock_guard lock(m_lock);
    // The reader is built on the first request, with the sector key from the device settings. If
    // construction throws, m_reader stays empty and the next call tries again.
    if (!m_reader) {
        const TDeviceSettings settings = ReadDeviceSettings(m_programFolder);
        m_reader = std::make_unique<TOrviOneCard>(m_programFolder + QStringLiteral("libdcrf32.so"),
                                                  settings.SectorKey);
    }
    return *m_reader;
}
