#pragma once
// The settings of the card and device readers, read from Config.ini in the program folder, each with
// its default.
//
//   [OneCard]   SectorKey   key A of the system's one-cards, 12 hexadecimal digits (never logged)
//   [LocalInfo] WanIpUrl    the page that shows the caller's public address inside <h2>...</h2>
//   [LocalInfo] WanIpTimeout milliseconds the page may take before "getWanIp" fails

#include <QByteArray>
#include <QString>

struct TDeviceSettings
{
    QByteArray SectorKey = QByteArrayLiteral("4F52564943A1");
    QString WanIpUrl = QStringLiteral("http://www.net.cn/static/customercare/yourip.asp");
    int WanIpTimeoutMs = 5000;
};

TDeviceSettings ReadDeviceSettings(const QString &programFolder);
