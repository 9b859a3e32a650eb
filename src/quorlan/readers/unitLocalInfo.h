#pragma once
// Information about the machine Quorlan runs on, for the "localInfo" command. Stateless: several worker
// threads may ask at once. Failures raise Exception with the message the page gets.

#include <QString>

class TLocalInfo
{
public:
    // The machine's host name.
    static QString GetComputerName();
    // The first IPv4 address of the host name followed by one blank, or "0.0.0.0" when it does not resolve.
    static QString GetLocalIP();
    // Every IPv4 address of the host name in the resolver's order, each followed by "|".
    static QString GetLocalIPList();
    // The public address: the text between the first "<h2>" and the first "</h2>" of the page at url
    // (empty when the page holds no such element). Fails when the page does not answer within timeoutMs.
    static QString GetWanIp(const QString &url, int timeoutMs);
    // The version text of libOSVersion.so in programFolder, loaded and released on every call.
    static QString GetOSVersion(const QString &programFolder);
};
