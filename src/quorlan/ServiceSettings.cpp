#include "ServiceSettings.h"

#include "IniFile.h"

TServiceSettings ReadServiceSettings(const QString &programFolder)
{
    TServiceSettings s;
    const IniFile ini(programFolder + QStringLiteral("Config.ini"));
    const QString section = QStringLiteral("ParamConfig");

    const QString address = ini.readString(section, QStringLiteral("ListenAddress"), QString()).trimmed();
    if (!address.isEmpty())
        s.ListenAddress = address;

    const QStringList origins = ini.readString(section, QStringLiteral("AllowedOrigins"), QString())
                                    .split(u',', Qt::SkipEmptyParts);
    for (const QString &origin : origins) {
        if (!origin.trimmed().isEmpty())
            s.AllowedOrigins.append(origin.trimmed());
    }

    const auto positive = [&](const QString &key, qint64 fallback) -> qint64 {
        const int value = ini.readInteger(section, key, 0);
        return value > 0 ? value : fallback;
    };
    s.MaxMessageSize = positive(QStringLiteral("MaxMessageSize"), s.MaxMessageSize);
    s.MaxInflatedSize = positive(QStringLiteral("MaxInflatedSize"), s.MaxInflatedSize);
    s.MaxIndexListCount = int(positive(QStringLiteral("MaxIndexListCount"), s.MaxIndexListCount));
    return s;
}
