/*
 * Implements the single ID-card facade: a stored reader kind chooses between the TIDCardRead
 * library reader (kind 0) and the SR reader functions (kind 1). Each public operation takes the
 * recursive lock and then calls a Locked helper, so one operation never interleaves with another.
 * A read fills a TIDCardInfo, which GetIDCardInfo and GetIDCardTextInfo turn into JSON.
 * DetectDeviceID probes both kinds and keeps the first that answers, through SetBrandLocked and
 * SaveConfig. For any other stored kind, reads leave Result false and device ids come back empty.
 */
#include "unitOrviIDCard.h"

#include "IniFile.h"
#include "ReaderText.h"
#include "unitSrIdCard.h"
#include "unitXzxIDCard.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace {
// An SR device id is cut to its first 16 characters.
constexpr int SrDeviceIdLength = 16;
const QString FormatError = QStringLiteral("返回数据格式错误！");
} // namespace

TOrviIDCard::TOrviIDCard(const QString &programFolder) : m_programFolder(programFolder)
{
    // The kind is read at once, so the first operation already uses the stored reader.
    LoadConfig();
}

quint8 TOrviIDCard::Brand()
{
    // m_brand can change under DetectDeviceID on another thread, so even this read takes the lock.
    std::lock_guard lock(m_lock);
    return m_brand;
}

void TOrviIDCard::LoadConfig()
{
    std::lock_guard lock(m_lock);
    const IniFile ini(m_programFolder + QStringLiteral("Config.ini"));
    // A missing key gives kind 0. The cast keeps the low eight bits, so a stored 257 becomes kind
    // 1.
    m_brand = quint8(ini.readInteger(u"UseDeviceBrand", u"IDCard", 0));
}

void TOrviIDCard::SaveConfig()
{
    // The mutex is recursive because SaveConfig is also called from SetBrandLocked while the lock
    // is already held.
    std::lock_guard lock(m_lock);
    IniFile ini(m_programFolder + QStringLiteral("Config.ini"));
    ini.writeInteger(u"UseDeviceBrand", u"IDCard", m_brand);
}

void TOrviIDCard::SetBrand(quint8 brand)
{
    std::lock_guard lock(m_lock);
    SetBrandLocked(brand);
}

void TOrviIDCard::SetBrandLocked(quint8 brand)
{
    // Config.ini is written only when the kind actually changes, e.g. not when detection finds the
    // kind already stored.
    if (brand == m_brand)
        return;
    m_brand = brand;
    SaveConfig();
}

QString TOrviIDCard::GetDeviceID()
{
    std::lock_guard lock(m_lock);
    return GetDeviceIDOf(m_brand);
}

QString TOrviIDCard::GetDeviceIDOf(quint8 brand)
{
    if (brand == 0) {
        // A reader object, with its library, is created for each call and dropped when the call
        // returns.
        TIDCardRead reader(m_programFolder + QStringLiteral("libSynIDCardAPI.so"));
        return reader.GetDeviceID();
    }
    if (brand == 1) {
        // The SR call fills a buffer of SrDeviceIdSize bytes. Its last byte is then forced to NUL,
        // so fromLatin1 stops inside the buffer even if the reader filled all of it.
        char buffer[SrDeviceIdSize] = {};
        if (SrGetDeviceInfo(buffer) != 0)
            return {};
        buffer[SrDeviceIdSize - 1] = '\0';
        return QString::fromLatin1(buffer).left(SrDeviceIdLength);
    }
    return {};
}

void TOrviIDCard::ReadIDCard(TIDCardInfo &info)
{
    std::lock_guard lock(m_lock);
    ReadIDCardLocked(info);
}

void TOrviIDCard::ReadIDCardLocked(TIDCardInfo &info)
{
    // Result is reset first, so every early return reports failure. Msg keeps what the caller
    // passed in unless a reader sets it.
    info.Result = false;
    if (m_brand == 0) {
        TIDCardRead reader(m_programFolder + QStringLiteral("libSynIDCardAPI.so"));
        // On failure, Read writes its own message into info.Msg.
        info.Result = reader.Read(info.Msg);
        if (!info.Result)
            return;
        // A getter throws on malformed data. Any std::exception turns the whole read into a format
        // error, and fields already filled stay as they are.
        try {
            info.Name = reader.GetName();
            info.Sex = reader.GetSex();
            info.Nation = reader.GetNation();
            info.Born = reader.GetBorn();
            info.Address = reader.GetAddress();
            info.IDCardNo = reader.GetIDCardNo();
            info.GrantDept = reader.GetGrantDept();
            info.UserLife = reader.GetUserLife();
            info.PhotoFile = reader.GetPhotoFileName();
        } catch (const std::exception &) {
            info.Msg = FormatError;
            info.Result = false;
        }
        return;
    }
    if (m_brand != 1)
        return;

    TSrCardBuffer buffer;
    const int code = SrReadIdCard(buffer, SrReadMode);
    if (code != 0) {
        // A nonzero SR code becomes text through SrResultText, with Result still false.
        info.Msg = SrResultText(code);
        return;
    }
    // The reader leaves the photo as zp.wlt in the current folder; it is decoded under a name of its
    // own, so the photo of every read stays apart.
    const QString photoName =
        QStringLiteral("sr") + QDateTime::currentDateTime().toString(QStringLiteral("yyMMddHHmmss"));
    const QString current = QDir::currentPath() + QLatin1Char('/');
    const QString readerPhoto = current + QString::fromLatin1(SrReaderPhotoName) + QStringLiteral(".wlt");
    const QString namedPhoto = current + photoName + QStringLiteral(".wlt");
    // Any earlier file with the new name is removed first, because QFile::rename does not replace
    // an existing file.
    if (QFile::exists(readerPhoto)) {
        QFile::remove(namedPhoto);
        QFile::rename(readerPhoto, namedPhoto);
    }
    // The decoder gets the base name only; on success the bitmap is taken to lie beside it with a
    // .bmp extension. The renamed .wlt is removed whether or not decoding succeeds.
    if (SrDecodePhoto(photoName))
        info.PhotoFile = current + photoName + QStringLiteral(".bmp");
    QFile::remove(namedPhoto);
    try {
        // Each field arrives in GBK and is converted. One malformed field throws, and the read
        // then reports FormatError with Result false.
        info.Name = FromGbk(SrCardField(buffer, TSrCardField::Name));
        info.Sex = FromGbk(SrCardField(buffer, TSrCardField::Sex));
        info.Nation = FromGbk(SrCardField(buffer, TSrCardField::Nation));
        info.Born = FromGbk(SrCardField(buffer, TSrCardField::Born));
        info.Address = FromGbk(SrCardField(buffer, TSrCardField::Address));
        info.IDCardNo = FromGbk(SrCardField(buffer, TSrCardField::IDCardNo));
        info.GrantDept = FromGbk(SrCardField(buffer, TSrCardField::GrantDept));
        info.UserLife = FromGbk(SrCardField(buffer, TSrCardField::UserLife));
        info.Result = true;
    } catch (const std::exception &) {
        info.Msg = FormatError;
    }
}

void TOrviIDCard::ReadIDCardText(TIDCardInfo &info)
{
    std::lock_guard lock(m_lock);
    ReadIDCardLocked(info);
    // Only the path is dropped from info, so the caller gets the texts without a photo.
    info.PhotoFile.clear();
}

// The photo path is passed through as the photo info; an empty path leaves photoInfo as it was.
void TOrviIDCard::GetPhotoInfo(const QString &photoFile, QString &photoInfo)
{
    if (!photoFile.isEmpty())
        photoInfo = photoFile;
}

JsonValue TOrviIDCard::ToJson(const TIDCardInfo &info, bool withPhoto)
{
    JsonValue object = JsonValue::object();
    object.insert(QStringLiteral("Result"), JsonValue::boolean(info.Result));
    object.insert(QStringLiteral("Msg"), JsonValue::string(info.Msg));
    // A failed read gives only Result and Msg, so leftover fields never reach the page.
    if (!info.Result)
        return object;
    object.insert(QStringLiteral("Name"), JsonValue::string(info.Name));
    object.insert(QStringLiteral("Sex"), JsonValue::string(info.Sex));
    object.insert(QStringLiteral("Nation"), JsonValue::string(info.Nation));
    object.insert(QStringLiteral("Born"), JsonValue::string(info.Born));
    object.insert(QStringLiteral("Address"), JsonValue::string(info.Address));
    object.insert(QStringLiteral("IDCardNo"), JsonValue::string(info.IDCardNo));
    object.insert(QStringLiteral("GrantDept"), JsonValue::string(info.GrantDept));
    object.insert(QStringLiteral("UserLife"), JsonValue::string(info.UserLife));
    if (withPhoto)
        object.insert(QStringLiteral("PhotoInfo"), JsonValue::string(info.PhotoInfo));
    return object;
}

JsonValue TOrviIDCard::GetIDCardInfo()
{
    // The lock covers the whole read, so a detection on another thread cannot switch the kind
    // partway through it.
    std::lock_guard lock(m_lock);
    TIDCardInfo info;
    ReadIDCardLocked(info);
    GetPhotoInfo(info.PhotoFile, info.PhotoInfo);
    return ToJson(info, true);
}

JsonValue TOrviIDCard::GetIDCardTextInfo()
{
    std::lock_guard lock(m_lock);
    TIDCardInfo info;
    ReadIDCardLocked(info);
    // Because PhotoFile is cleared first, GetPhotoInfo leaves PhotoInfo empty; ToJson omits it
    // anyway, since withPhoto is false.
    info.PhotoFile.clear();
    GetPhotoInfo(info.PhotoFile, info.PhotoInfo);
    return ToJson(info, false);
}

QString TOrviIDCard::DetectDeviceID()
{
    std::lock_guard lock(m_lock);
    // The kind is stored only once a reader has answered, so a failed detection changes nothing.
    for (quint8 brand : {quint8(0), quint8(1)}) {
        // An exception from kind 0 leaves the loop before kind 1 is tried.
        const QString id = GetDeviceIDOf(brand);
        if (!id.isEmpty()) {
            SetBrandLocked(brand);
            return id;
        }
    }
    return {};
}
