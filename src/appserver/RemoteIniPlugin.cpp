#include "RemoteIniPlugin.h"

#include "DataRoot.h"
#include "IniFile.h"
#include "Parcel.h"
#include "QBProtocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

Parcel failure(const QString &text)
{
    Parcel answer;
    answer.putBoolean(QStringLiteral("ProcessResult"), false);
    answer.putText(QStringLiteral("Error"), text);
    return answer;
}

Parcel success()
{
    Parcel answer;
    answer.putBoolean(QStringLiteral("ProcessResult"), true);
    return answer;
}

} // namespace

Parcel RemoteIniPlugin::call(const Parcel &request) const
{
    const int function = request.integer(u"FunctionId");
    QString path;
    QString error;
    if (!m_root.map(request.text(u"IniFileName"), &path, &error))
        return failure(error);
    if (QFileInfo(path).isDir())
        return failure(QStringLiteral("不是文件：") + request.text(u"IniFileName"));
    const QString section = request.text(u"SectionName");
    const QString key = request.text(u"KeyName");
    const auto ensureFolder = [&] { return QDir().mkpath(QFileInfo(path).absolutePath()); };

    switch (function) {
    case 1: {
        if (QFileInfo(path).isFile())
            return success();
        QFile file(path);
        if (!ensureFolder() || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return failure(QStringLiteral("创建文件失败：") + request.text(u"IniFileName"));
        return success();
    }
    case 8: {
        const IniFile ini(path);
        Parcel answer = success();
        answer.putInteger(QStringLiteral("IntegerValue"),
                          ini.readInteger(section, key, request.integer(u"DefaultValue")));
        return answer;
    }
    case 11: {
        IniFile ini(path);
        if (!ensureFolder() || !ini.writeInteger(section, key, request.integer(u"IntegerValue")))
            return failure(QStringLiteral("写入失败：") + request.text(u"IniFileName"));
        return success();
    }
    case QBProtocol::RemoteIniIncInteger: {
        IniFile ini(path);
        const qint64 value = qint64(ini.readInteger(section, key, request.integer(u"DefaultValue")))
                             + request.integer(u"IntegerValue");
        if (value > std::numeric_limits<qint32>::max() || value < std::numeric_limits<qint32>::min())
            return failure(QStringLiteral("数值越界"));
        if (!ensureFolder() || !ini.writeInteger(section, key, int(value)))
            return failure(QStringLiteral("写入失败：") + request.text(u"IniFileName"));
        Parcel answer = success();
        answer.putInteger(QStringLiteral("IntegerValue"), int(value));
        return answer;
    }
    default:
        return failure(QStringLiteral("不支持的功能号：%1").arg(function));
    }
}
