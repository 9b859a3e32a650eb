#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class Parcel;

// The wire protocol between TdmQBServer (the client) and appserver (the application server).
//
// Channel (QBTlsSocket): TLS 1.2 with an ECDHE-PSK cipher (ECDHE-PSK-CHACHA20-POLY1305, else
// ECDHE-PSK-AES256-CBC-SHA384) and no certificate. The PSK identity is the user id; the key is
// QBProtocol::preSharedKey(transfer key, user id, user password), so a peer that does not know both the
// transfer key and the user password cannot finish the handshake and never sees an answer. Nothing
// secret travels in clear; the identity (the user id, "Q7") does.
//
// Frames: a 4-byte big-endian length, then one Parcel image of that length. Both sides refuse a frame
// larger than their limit and close the connection.
//
// Every request carries "Seq" (a positive integer chosen by the client) and "Service"; its answer
// carries the same "Seq", "Success" (Boolean) and, when Success is false, "Error" (text) and
// "ErrorCode" (integer). A connection must begin with a "Login" request; anything else before a
// successful login is dropped together with the connection. Services and their keys:
//
//   Login          UserId, NodeId                                   -> Success
//   Ping           -                                                 -> Success
//   OpenSQL        DatabaseId, SQL                                   -> Data (DataSet packet)
//   Plugin         PluginId, Body (Parcel image of the plug-in call) -> Body (Parcel image of the answer)
//                  plug-ins: "remotefiles" (FunctionId 3, 14, 15, 19, 20, 24, 25),
//                  "RemoteIniFile" (FunctionId 1, 8, 11 and 101), "Q7_Server_Update"
//   UploadBegin    FileName, FileSize                                -> Handle
//   UploadBlock    Handle, BlockNo (from 0), Data                    -> Success
//   UploadEnd      Handle                                            -> Success (file renamed into place)
//   UploadAbort    Handle                                            -> Success
//   DownloadBegin  FileName, BlockSize                               -> Handle, FileSize, BlockCount
//   DownloadBlock  Handle, BlockNo                                   -> Data
//   DownloadEnd    Handle                                            -> Success
//
// Plug-in answers: "remotefiles" answers "RemoteResult" (Boolean) and the function's keys, or "Error";
// "RemoteIniFile" answers "ProcessResult" (Boolean) and its keys, or "Error". Remote-ini function 101
// ("IncInteger") is our own addition: it adds "IntegerValue" to the
// integer under "SectionName"/"KeyName" (missing counts as "DefaultValue") in one step on the server and
// answers the new value as "IntegerValue", so two clients bumping one version both count.
// Times ("FileModifyTime", "FileCreateTime") travel as ISO 8601 text in UTC with milliseconds.
class QBProtocol
{
public:
    static constexpr quint32 DefaultMaxFrame = 64 * 1024 * 1024;
    static constexpr quint16 DefaultAddressingPort = 30021;
    static constexpr quint16 DefaultMessagePort = 30022;
    static constexpr quint16 DefaultTaskPort = 30023;
    static constexpr int RemoteIniIncInteger = 101;

    // The built-in values, shared by the client, Lumbrel and the server's settings defaults. Callers
    // take them only as defaults of their settings (Config.ini / appserver.ini override them).
    static QString builtInHost();
    static QString builtInNodeId();
    static QString builtInUserId();
    static QString builtInTransferKey();  // 22 characters
    static QString builtInUserPassword(); // 12 characters
    static QString databaseId();          // "UpgradeInfo"

    // The PSK both sides derive: SHA-256 over a label, the transfer key, the user id and the password.
    static QByteArray preSharedKey(const QString &transferKey, const QString &userId,
                                   const QString &userPassword);

    // One frame: length and the parcel image.
    static QByteArray frame(const Parcel &parcel);

    // Times as they travel.
    static QString timeToWire(const class QDateTime &time);
    static class QDateTime timeFromWire(const QString &text);
};

// Cuts the bytes of a stream into frames. Bytes are appended as they arrive; frames are taken off
// the front without moving what follows them, so a burst of many frames costs one copy each.
class QBFrameReader
{
public:
    explicit QBFrameReader(quint32 maxFrame = QBProtocol::DefaultMaxFrame) : m_maxFrame(maxFrame) {}

    void setMaxFrame(quint32 maxFrame) { m_maxFrame = maxFrame; }
    void append(const QByteArray &bytes);
    // 1 with the next frame's image in *image, 0 when no complete frame is buffered yet, -1 when the
    // next frame is larger than the limit (the stream is then unusable).
    int next(QByteArray *image);
    void clear();

private:
    QByteArray m_buffer;
    qsizetype m_position = 0; // start of the first frame not yet taken
    quint32 m_maxFrame;
};
