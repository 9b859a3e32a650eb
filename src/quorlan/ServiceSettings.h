#pragma once
// Every setting of the command service, read in one place with its default.

#include <QString>
#include <QStringList>

struct TServiceSettings
{
    QString ListenAddress = QStringLiteral("127.0.0.1");
    QStringList AllowedOrigins;                  // empty: any origin
    qint64 MaxMessageSize = 64LL << 20;          // bytes of one incoming message
    qint64 MaxInflatedSize = 256LL << 20;        // bytes of one inflated compressed dataset
    int MaxIndexListCount = 100000;              // records one index list may expand to
    qint64 MaxIndexListCells = 4000000;          // values (records x fields) one index list may make
    qint64 MaxRequestInflatedSize = 256LL << 20; // bytes all compressed datasets of one request inflate to
    qint64 MaxRequestRows = 1000000;             // records all datasets of one request may hold
    qint64 MaxRequestsMemory =
        1LL << 30; // estimated bytes the service may hold at once (requests, unread replies)
    qint64 MaxUnsentBytes = 64LL << 20; // reply bytes a connection may leave unread before it is closed
    int MaxConnections = 4000;          // open connections; further ones are refused
    int MaxFrameSeconds = 10;           // a WebSocket frame must come whole within this, plus 1 s per MiB
    bool SameUserOnly = true;           // loopback connections only from sockets of Quorlan's own user
};

// Reads [ParamConfig] of Config.ini in programFolder (the file found ignoring case).
TServiceSettings ReadServiceSettings(const QString &programFolder);
