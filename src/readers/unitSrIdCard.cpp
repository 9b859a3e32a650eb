/*
 * Thin wrappers around the SR reader library. SrFieldPlace gives each field's fixed span in the
 * buffer that readCard fills, and SrCardField cuts one field out of it. The remaining functions
 * pass their arguments to getDeviceInfo, readCard, setTheServer and GetBmp and return the
 * library's result. Out buffers are first filled as TOutParameter objects of the header's sizes
 * and then handed to the caller with copyTo.
 */
#include "unitSrIdCard.h"

#include "OutParameter.h"
#include "SRIDreadcard.h"
#include "WltRS.h"

#include <QFile>

#include <memory>

TSrFieldPlace SrFieldPlace(TSrCardField field)
{
    // The spans do not meet: GrantDept ends at 1280 while Born starts at 2304, and Sex ends at
    // 2564, well below the buffer's 3638 bytes.
    switch (field) {
    case TSrCardField::Address:
        return {0, 1024};
    case TSrCardField::GrantDept:
        return {1024, 256};
    case TSrCardField::Born:
        return {2304, 30};
    case TSrCardField::IDCardNo:
        return {2334, 20};
    case TSrCardField::Nation:
        return {2354, 50};
    case TSrCardField::Name:
        return {2404, 100};
    case TSrCardField::UserLife:
        return {2504, 50};
    case TSrCardField::Sex:
        return {2554, 10};
    }
    // Reached only for a value outside the enum; a width of 0 makes SrCardField return an empty
    // array.
    return {0, 0};
}

QByteArray SrCardField(const TSrCardBuffer &buffer, TSrCardField field)
{
    const TSrFieldPlace place = SrFieldPlace(field);
    const char *start = buffer.Bytes + place.Offset;
    qsizetype length = 0;
    // A field filled to its width has no NUL, so the width bounds the scan; e.g. Sex stops at byte
    // 2564 at the latest.
    while (length < place.Width && start[length] != '\0')
        ++length;
    return QByteArray(start, length);
}

int SrGetDeviceInfo(char *deviceId)
{
    TOutParameter<SrDeviceIdSize> guarded;
    const int code = getDeviceInfo(guarded.chars());
    guarded.copyTo(deviceId);
    return code;
}

int SrReadIdCard(TSrCardBuffer &buffer, int mode)
{
    // The 3638-byte parameter is held on the heap, not on the stack.
    const auto guarded = std::make_unique<TOutParameter<TSrCardBuffer::Size>>();
    const int code = readCard(guarded->chars(), mode);
    guarded->copyTo(buffer.Bytes);
    return code;
}

int SrSetServer(const QByteArray &address, int port, const QByteArray &secondHost, int secondPort)
{
    return setTheServer(address.constData(), port, secondHost.constData(), secondPort);
}

QString SrResultText(int code)
{
    const char *text = nullptr;
    switch (code) {
    case 0:
        text = " 读取成功";
        break;
    case -1:
        text = " 没有找到阅读器";
        break;
    case -2:
        text = " 不允许阅读器匹配多部手机";
        break;
    case -3:
        text = " 网络异常，请检查当前网络状态";
        break;
    case -4:
        text = " 请检查证件是否旋转在设备上";
        break;
    case -5:
        text = " 服务器处理异常";
        break;
    case -6:
        text = " 阅读器异常错误";
        break;
    case -7:
        text = " 出现错误需要重试";
        break;
    case -8:
        text = " 打开身份证错误";
        break;
    case -9:
        text = " 无法连接服务器";
        break;
    case -10:
        text = " 服务器连接超时";
        break;
    case -11:
        text = " 服务器连接失败";
        break;
    case -12:
        text = " 服务器处理繁忙";
        break;
    default:
        text = " 未知状态";
        break;
    }
    // E.g. -5 gives "-5" followed by its text; any code not listed gets the default text.
    return QString::number(code) + QString::fromUtf8(text);
}

bool SrDecodePhoto(const QString &nameWithoutExtension)
{
    // encodeName turns the name into the local 8-bit file-name encoding that GetBmp takes.
    const QByteArray path = QFile::encodeName(nameWithoutExtension + QStringLiteral(".wlt"));
    return GetBmp(path.constData(), SrPhotoMode) == 1;
}
