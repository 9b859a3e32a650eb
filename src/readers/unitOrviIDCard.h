#pragma once
// The one object through which Quorlan reads second-generation resident ID cards. Reader kind 0 is the
// SynIDCardAPI reader (TIDCardRead), kind 1 the SR reader (unitSrIdCard); the kind is kept in
// Config.ini, [UseDeviceBrand] IDCard, and changes only when a detection finds a reader of the other
// kind. Operations never overlap: each holds the facade's lock from its start to its end.

#include "Json.h"

#include <QString>

#include <mutex>

struct TIDCardInfo
{
    bool Result = false;
    QString Msg;
    QString Name;
    QString Sex;
    QString Nation;
    QString Born;
    QString Address;
    QString IDCardNo;
    QString GrantDept;
    QString UserLife;
    QString PhotoFile;
    QString PhotoInfo;
};

class TOrviIDCard
{
public:
    // programFolder ends in "/": where Config.ini and libSynIDCardAPI.so are found.
    explicit TOrviIDCard(const QString &programFolder);

    quint8 Brand();
    void LoadConfig();
    void SaveConfig();
    void SetBrand(quint8 brand);

    // The device id of the current kind's reader, or empty. Raises EIDCardReadError for kind 0 when its
    // library cannot be loaded.
    QString GetDeviceID();
    void ReadIDCard(TIDCardInfo &info);
    void ReadIDCardText(TIDCardInfo &info);
    static void GetPhotoInfo(const QString &photoFile, QString &photoInfo);
    // {"Result":...,"Msg":...} and, after a successful read, the card's texts (and "PhotoInfo").
    JsonValue GetIDCardInfo();
    JsonValue GetIDCardTextInfo();
    // Tries kind 0, then kind 1, and keeps the first kind that gives a device id; finding none leaves
    // the kind as it was, and so does an error of kind 0's library (which passes out).
    QString DetectDeviceID();

private:
    QString GetDeviceIDOf(quint8 brand);
    void ReadIDCardLocked(TIDCardInfo &info);
    JsonValue ToJson(const TIDCardInfo &info, bool withPhoto);
    void SetBrandLocked(quint8 brand);

    QString m_programFolder;
    quint8 m_brand = 0;
    std::recursive_mutex m_lock;
};
