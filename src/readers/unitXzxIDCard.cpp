/*
 * Loads the reader library, resolves its entry points into Api, and drives one card read per Read
 * call. A read finds the reader, opens its port, sets the return formats, finds and selects the
 * card, reads the message into a fixed 547-byte record and closes the port. The getters cut GBK
 * fields at fixed offsets out of that record, so they show what the last Read left. GetSAMID and
 * GetDeviceID talk to the reader on their own, without opening a port, and ErrorText turns the
 * library's result codes into messages.
 */
#include "unitXzxIDCard.h"

#include "OutParameter.h"
#include "ReaderText.h"
#include "SynIDCardAPI.h"

#include <QFile>

#include <cstring>

namespace {
constexpr int SamIdSize = 201;
constexpr int DeviceIdLength = 9;
} // namespace

struct TIDCardRead::Api
{
    Syn_FindReader_t findReader = nullptr;
    Syn_Port_t openPort = nullptr;
    Syn_SetType_t setSexType = nullptr;
    Syn_SetType_t setNationType = nullptr;
    Syn_SetType_t setBornType = nullptr;
    Syn_SetType_t setUserLifeBType = nullptr;
    Syn_SetUserLifeEType_t setUserLifeEType = nullptr;
    Syn_SetPhotoPath_t setPhotoPath = nullptr;
    Syn_SetType_t setPhotoType = nullptr;
    Syn_SetType_t setPhotoName = nullptr;
    Syn_Find_t startFindIDCard = nullptr;
    Syn_Find_t selectIDCard = nullptr;
    Syn_ReadMsg_t readMsg = nullptr;
    Syn_Port_t closePort = nullptr;
    Syn_GetSAMIDToStr_t getSAMIDToStr = nullptr;
};

TIDCardRead::TIDCardRead(const QString &libraryPath) : m_library(libraryPath), m_api(std::make_unique<Api>())
{
    if (!m_library.isLoaded())
        throw EIDCardReadError(QStringLiteral("加载SynIDCardAPI.dll失败！\r\n错误码：0"));
    QString missing;
    // Every name is tried even after a failure; only the first missing name goes into the message.
    auto resolve = [&](auto &entry, const char *name) {
        if (!m_library.resolve(entry, name) && missing.isEmpty())
            missing = QStringLiteral("找不到函数") + QString::fromLatin1(name);
    };
    resolve(m_api->findReader, "Syn_FindReader");
    resolve(m_api->openPort, "Syn_OpenPort");
    resolve(m_api->setSexType, "Syn_SetSexType");
    resolve(m_api->setNationType, "Syn_SetNationType");
    resolve(m_api->setBornType, "Syn_SetBornType");
    resolve(m_api->setUserLifeBType, "Syn_SetUserLifeBType");
    resolve(m_api->setUserLifeEType, "Syn_SetUserLifeEType");
    resolve(m_api->setPhotoPath, "Syn_SetPhotoPath");
    resolve(m_api->setPhotoType, "Syn_SetPhotoType");
    resolve(m_api->setPhotoName, "Syn_SetPhotoName");
    resolve(m_api->startFindIDCard, "Syn_StartFindIDCard");
    resolve(m_api->selectIDCard, "Syn_SelectIDCard");
    resolve(m_api->readMsg, "Syn_ReadMsg");
    resolve(m_api->closePort, "Syn_ClosePort");
    resolve(m_api->getSAMIDToStr, "Syn_GetSAMIDToStr");
    if (!missing.isEmpty())
        throw EIDCardReadError(QStringLiteral("加载SynIDCardAPI.dll中的函数失败！\r\n错误提示：") + missing);
}

TIDCardRead::~TIDCardRead() = default;

bool TIDCardRead::Read(QString &msg)
{
    msg.clear();
    // The record is replaced before anything else, so a failed Read never leaves the previous
    // card's fields to the getters.
    m_record = std::make_unique<TOutParameter<RecordSize>>();
    const int port = m_api->findReader();
    // A port number of 0 means no reader was found.
    if (port == 0) {
        msg = QStringLiteral("没有找到读卡器！");
        return false;
    }
    const int opened = m_api->openPort(port);
    if (opened != 0) {
        msg = ErrorText(opened);
        return false;
    }
    // From here on every return, including a failed format or read, closes the port when closer
    // goes out of scope.
    struct PortCloser
    {
        Api &api;
        int port;
        ~PortCloser() { api.closePort(port); }
    } closer{*m_api, port};

    // The && chain stops at the first setter that does not answer 0; the setters after it are not
    // called.
    const bool formatsSet = m_api->setSexType(1) == 0 && m_api->setNationType(1) == 0 &&
                            m_api->setBornType(1) == 0 && m_api->setUserLifeBType(2) == 0 &&
                            m_api->setUserLifeEType(2, 0) == 0 && m_api->setPhotoPath(1, nullptr) == 0 &&
                            m_api->setPhotoType(0) == 0 && m_api->setPhotoName(0) == 0;
    if (!formatsSet) {
        msg = QStringLiteral("设置返回数据格式失败！");
        return false;
    }
    TOutParameter<4> manageId;
    TOutParameter<8> serial;
    // The answers of finding and selecting the card are not checked; only readMsg's result
    // decides, so a missing card shows up as readMsg's error code.
    m_api->startFindIDCard(port, manageId.bytes(), 0);
    m_api->selectIDCard(port, serial.bytes(), 0);
    const int read = m_api->readMsg(port, 0, m_record->bytes());
    if (read != 0) {
        msg = ErrorText(read);
        return false;
    }
    return true;
}

QString TIDCardRead::Field(int offset, int width) const
{
    // qstrnlen stops at the first NUL inside the width, so a full field ends at its width. The
    // bytes are then decoded by FromGbk and trimmed by TrimBlanks.
    const char *start = m_record->chars() + offset;
    return TrimBlanks(FromGbk(QByteArray(start, qstrnlen(start, uint(width)))));
}

QString TIDCardRead::GetName() const
{
    // Fields follow each other without gaps up to the validity end at 254: name 0–32, sex 32–38,
    // nation 38–58, born 58–76, address 76–148, number 148–186, authority 186–218, begin 218–236,
    // end 236–254.
    return Field(0, 32);
}
QString TIDCardRead::GetSex() const
{
    return Field(32, 6);
}
QString TIDCardRead::GetNation() const
{
    return Field(38, 20);
}
QString TIDCardRead::GetBorn() const
{
    return Field(58, 18);
}
QString TIDCardRead::GetAddress() const
{
    return Field(76, 72);
}
QString TIDCardRead::GetIDCardNo() const
{
    return Field(148, 38);
}
QString TIDCardRead::GetGrantDept() const
{
    return Field(186, 32);
}
QString TIDCardRead::GetUserLifeBegin() const
{
    return Field(218, 18);
}
QString TIDCardRead::GetUserLifeEnd() const
{
    return Field(236, 18);
}
QString TIDCardRead::GetUserLife() const
{
    return GetUserLifeBegin() + QLatin1Char('-') + GetUserLifeEnd();
}
QString TIDCardRead::GetPhotoFileName() const
{
    // The photo name runs from 292 to 292 + 255 = 547, the record's end. It is decoded as a local
    // file name, not as GBK.
    const char *start = m_record->chars() + 292;
    return TrimBlanks(QFile::decodeName(QByteArray(start, qstrnlen(start, 255))));
}

QString TIDCardRead::GetSAMID()
{
    const int port = m_api->findReader();
    // Failing to find the reader and failing to read the identity both give an empty string.
    if (port == 0)
        return {};
    TOutParameter<SamIdSize> samId;
    if (m_api->getSAMIDToStr(port, samId.chars(), 1) != 0)
        return {};
    // At most 200 characters are taken, so the last byte of the 201-byte buffer is never read as
    // text.
    return QString::fromLatin1(samId.chars(), qstrnlen(samId.chars(), SamIdSize - 1));
}

QString TIDCardRead::GetDeviceID()
{
    // right returns the whole text when it has fewer than 9 characters, and an empty text when
    // GetSAMID failed.
    return GetSAMID().right(DeviceIdLength);
}

QString TIDCardRead::ErrorText(int code)
{
    // Codes 144 and 159 are success answers of the library; any code not listed gets the default
    // text.
    switch (code) {
    case 1:
        return QStringLiteral("端口打开失败/端口尚未打开/端口号不合法！");
    case 2:
        return QStringLiteral("PC接收超时，在规定的时间内未接收到规定长度的数据！");
    case 3:
        return QStringLiteral("数据传输错误！");
    case 5:
        return QStringLiteral("SAM_A串口不可用，只有Syn_GetCOMBaud函数返回！");
    case 9:
        return QStringLiteral("打开文件失败！");
    case 16:
        return QStringLiteral("接收业务终端数据的校验和错！");
    case 17:
        return QStringLiteral("接收业务终端数据的长度错！");
    case 33:
        return QStringLiteral("接收业务终端的命令错误，包括命令中的各种数值或逻辑搭配错误！");
    case 35:
        return QStringLiteral("越权操作！");
    case 36:
        return QStringLiteral("无法识别的错误！");
    case 49:
        return QStringLiteral("居民身份证认证SAM_A失败！");
    case 50:
        return QStringLiteral("SAM_A认证居民身份证失败！");
    case 51:
        return QStringLiteral("信息验证失败！");
    case 55:
        return QStringLiteral("指纹信息验证错误！");
    case 63:
        return QStringLiteral("信息长度错误！");
    case 64:
        return QStringLiteral("无法识别的居民身份证类型！");
    case 65:
        return QStringLiteral("读居民身份证操作失败！");
    case 71:
        return QStringLiteral("取随机数失败！");
    case 96:
        return QStringLiteral("SAM_A自检失败，不能接收命令！");
    case 102:
        return QStringLiteral("SAM_A没经过授权，无法使用！");
    case 128:
        return QStringLiteral("寻找居民身份证失败！");
    case 129:
        return QStringLiteral("选取居民身份证失败！");
    case 144:
        return QStringLiteral("操作成功！");
    case 145:
        return QStringLiteral("居民身份证中无此项内容！");
    case 159:
        return QStringLiteral("寻找居民身份证成功！");
    default:
        return QStringLiteral("未知的返回结果！");
    }
}
