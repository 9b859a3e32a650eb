#pragma once
// Every setting of the command service, read in one place with its default.

#include <QString>
#include <QStringList>

struct TServiceSettings
{
    QString ListenAddress = QStringLiteral("127.0.0.1");
    QStringList AllowedOrigins;                // empty: any origin
    qint64 MaxMessageSize = 64LL << 20;        // bytes of one incoming message
    qint64 MaxInflatedSize = 256LL << 20;      // bytes of one inflated compressed dataset
    int MaxIndexListCount = 100000;            // records one index list may expand to
};

// Reads [ParamConfig] of Config.ini in programFolder (the file found ignoring case).
TServiceSettings ReadServiceSettings(const QString &programFolder);
