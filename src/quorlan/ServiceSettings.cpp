/*
 * Reads the [ParamConfig] section of Config.ini in the program folder over the defaults of
 * TServiceSettings. A numeric key replaces its default only when it is positive, so a missing,
 * zero or negative value keeps the default. AllowedOrigins is a comma-separated list; each entry
 * is trimmed and empty entries are dropped.
 */
#include "ServiceSettings.h"

#include "IniFile.h"

TServiceSettings ReadServiceSettings(const QString &programFolder)
{
    TServiceSettings s;
    // The folder is joined to the file name as it stands, so it has to end with a path separator.
    const IniFile ini(programFolder + QStringLiteral("Config.ini"));
    const QString section = QStringLiteral("ParamConfig");

    const QString address = ini.readString(section, QStringLiteral("ListenAddress"), QString()).trimmed();
    if (!address.isEmpty())
        s.ListenAddress = address;

    const QStringList origins =
        ini.readString(section, QStringLiteral("AllowedOrigins"), QString()).split(u',', Qt::SkipEmptyParts);
    for (const QString &origin : origins) {
        if (!origin.trimmed().isEmpty())
            s.AllowedOrigins.append(origin.trimmed());
    }

    const auto positive = [&](const QString &key, qint64 fallback) -> qint64 {
        // A missing key reads as 0, which keeps the fallback; values are read as int.
        const int value = ini.readInteger(section, key, 0);
        return value > 0 ? value : fallback;
    };
    s.MaxMessageSize = positive(QStringLiteral("MaxMessageSize"), s.MaxMessageSize);
    s.MaxInflatedSize = positive(QStringLiteral("MaxInflatedSize"), s.MaxInflatedSize);
    s.MaxIndexListCount = int(positive(QStringLiteral("MaxIndexListCount"), s.MaxIndexListCount));
    s.MaxIndexListCells = positive(QStringLiteral("MaxIndexListCells"), s.MaxIndexListCells);
    s.MaxRequestInflatedSize = positive(QStringLiteral("MaxRequestInflatedSize"), s.MaxRequestInflatedSize);
    s.MaxRequestRows = positive(QStringLiteral("MaxRequestRows"), s.MaxRequestRows);
    // In MiB, so that the default and larger values fit the ini's integers.
    s.MaxRequestsMemory = positive(QStringLiteral("MaxRequestsMemoryMB"), s.MaxRequestsMemory >> 20) << 20;
    s.MaxUnsentBytes = positive(QStringLiteral("MaxUnsentBytes"), s.MaxUnsentBytes);
    s.MaxConnections = int(positive(QStringLiteral("MaxConnections"), s.MaxConnections));
    s.MaxFrameSeconds =
        int(qMin<qint64>(positive(QStringLiteral("MaxFrameSeconds"), s.MaxFrameSeconds), 24 * 3600));
    // Defaults to true when the key is absent.
    s.SameUserOnly = ini.readBool(section, QStringLiteral("SameUserOnly"), true);
    return s;
}
