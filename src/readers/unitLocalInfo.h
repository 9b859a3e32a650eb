#pragma once
// Information about the machine Quorlan runs on, for the "localInfo" command. Stateless: several worker
// threads may ask at once. Failures raise Exception with the message the page gets.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// One IPv4 address of a network interface.
struct TInterfaceAddress
{
    QString Interface;
    quint32 Address = 0;   // host byte order
    bool Loopback = false; // the interface is a loopback interface
};

class TLocalInfo
{
public:
    // The machine's host name.
    static QString GetComputerName();
    // The first local address (LocalAddresses) followed by one blank, or "0.0.0.0" when there is none.
    static QString GetLocalIP();
    // Every local address (LocalAddresses), each followed by "|".
    static QString GetLocalIPList();
    // The machine's own IPv4 addresses, taken from its interfaces in their order, without loopback
    // (127.0.0.0/8 or a loopback interface) and link-local (169.254.0.0/16) addresses. Only when no
    // interface has such an address, the addresses the resolver gives for the host name. (The host
    // name often resolves to a loopback address, e.g. 127.0.1.1 in /etc/hosts.)
    static QStringList LocalAddresses(const QList<TInterfaceAddress> &interfaces,
                                      const std::function<QStringList()> &resolveHostName);
    // The IPv4 addresses of the machine's interfaces, in the system's order (getifaddrs).
    static QList<TInterfaceAddress> SystemInterfaces();
    // The IPv4 addresses of the host name, in the resolver's order.
    static QStringList HostNameAddresses();
    // The public address: the text between the first "<h2>" and the first "</h2>" of the page at url
    // (empty when the page holds no such element). Fails when the page does not answer within timeoutMs.
    static QString GetWanIp(const QString &url, int timeoutMs);
    // The version text of libOSVersion.so in programFolder, loaded and released on every call.
    static QString GetOSVersion(const QString &programFolder);
};
