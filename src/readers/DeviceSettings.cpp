/*
 * Fills TDeviceSettings from Config.ini, each missing key keeping its default.
 */
#include "DeviceSettings.h"

#include "IniFile.h"

TDeviceSettings ReadDeviceSettings(const QString &programFolder)
{
    TDeviceSettings settings;
    const IniFile ini(programFolder + QStringLiteral("Config.ini"));
    // The default key goes in as Latin-1 text and comes back trimmed as bytes.
    settings.SectorKey = ini.readString(u"OneCard", u"SectorKey", QString::fromLatin1(settings.SectorKey))
                             .trimmed()
                             .toLatin1();
    settings.WanIpUrl = ini.readString(u"LocalInfo", u"WanIpUrl", settings.WanIpUrl).trimmed();
    const int timeout = ini.readInteger(u"LocalInfo", u"WanIpTimeout", settings.WanIpTimeoutMs);
    // Zero or negative timeouts keep the default.
    if (timeout > 0)
        settings.WanIpTimeoutMs = timeout;
    return settings;
}
