/*
 * Gathers facts about the host for the localInfo command: its host name, its IPv4 addresses, its
 * public address and an OS version text. Address queries run SystemInterfaces, then
 * LocalAddresses, which filters and formats the result. LocalAddresses falls back to
 * HostNameAddresses only when filtering leaves nothing. GetLocalIP and GetLocalIPList then join
 * that list in their own formats. GetWanIp waits on a blocking HTTP request inside a private event
 * loop, and GetOSVersion loads a library for one call; no state is kept between calls.
 */
#include "unitLocalInfo.h"

#include "Exception.h"
#include "LazyLibrary.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

namespace {

// Connects LocalAddresses to the live system, with the resolver as fallback; LocalAddresses itself
// takes plain lists, so it can be given fixed data.
QStringList MachineAddresses()
{
    return TLocalInfo::LocalAddresses(TLocalInfo::SystemInterfaces(), &TLocalInfo::HostNameAddresses);
}

} // namespace

QStringList TLocalInfo::LocalAddresses(const QList<TInterfaceAddress> &interfaces,
                                       const std::function<QStringList()> &resolveHostName)
{
    QStringList addresses;
    for (const TInterfaceAddress &entry : interfaces) {
        const bool loopback = entry.Loopback || (entry.Address >> 24) == 127;
        const bool linkLocal = (entry.Address >> 16) == 0xA9FE; // 169.254.0.0/16
        if (loopback || linkLocal)
            continue;
        addresses.append(QStringLiteral("%1.%2.%3.%4")
                             .arg(entry.Address >> 24)
                             .arg((entry.Address >> 16) & 0xFF)
                             .arg((entry.Address >> 8) & 0xFF)
                             .arg(entry.Address & 0xFF));
    }
    // The fallback runs only when no address survived the filter and a resolver was passed; an
    // empty std::function gives an empty list. The resolver's addresses are returned without
    // filtering.
    if (addresses.isEmpty() && resolveHostName)
        return resolveHostName();
    return addresses;
}

QList<TInterfaceAddress> TLocalInfo::SystemInterfaces()
{
    QList<TInterfaceAddress> interfaces;
    ifaddrs *list = nullptr;
    // When getifaddrs fails, list stays unallocated, so there is nothing to free.
    if (getifaddrs(&list) != 0)
        return interfaces;
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        // Entries with no address, or with a family other than AF_INET, are skipped; only AF_INET
        // entries can be read as sockaddr_in below.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        TInterfaceAddress address;
        address.Interface = QString::fromLocal8Bit(entry->ifa_name);
        // ntohl turns the network-order word into host order, which the shifts in LocalAddresses
        // rely on.
        address.Address = ntohl(reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr);
        address.Loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        interfaces.append(address);
    }
    // ifa_name points into this list, so the list is freed only after every name has been copied
    // into a QString.
    freeifaddrs(list);
    return interfaces;
}

QStringList TLocalInfo::HostNameAddresses()
{
    char name[256] = {};
    // Passing one byte less than the buffer, with the buffer zero-filled, keeps a NUL at the end
    // even if gethostname truncates without writing one.
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    addrinfo hints{};
    // AF_INET keeps every result castable to sockaddr_in, and the socket type limits the results
    // to one per address instead of one per socket type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0)
        return {};
    QStringList addresses;
    for (const addrinfo *entry = list; entry; entry = entry->ai_next) {
        const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ai_addr);
        char text[INET_ADDRSTRLEN] = {};
        // An entry that inet_ntop cannot format is skipped, not added as empty text.
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
            addresses.append(QString::fromLatin1(text));
    }
    freeaddrinfo(list);
    return addresses;
}

QString TLocalInfo::GetComputerName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return QString::fromLocal8Bit(name);
}

QString TLocalInfo::GetLocalIP()
{
    const QStringList addresses = MachineAddresses();
    if (addresses.isEmpty())
        return QStringLiteral("0.0.0.0");
    return addresses.first() + QLatin1Char(' ');
}

QString TLocalInfo::GetLocalIPList()
{
    QString list;
    for (const QString &address : MachineAddresses())
        list += address + QLatin1Char('|');
    return list;
}

QString TLocalInfo::GetWanIp(const QString &url, int timeoutMs)
{
    QNetworkAccessManager manager;
    manager.setTransferTimeout(timeoutMs);
    QNetworkRequest request{QUrl(url)};
    // Redirects are followed, except those going from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(timeoutMs);
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    // Two limits bound the wait. The transfer timeout ends a transfer that stalls, and this
    // single-shot timer caps the whole wait even while data keeps trickling in.
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    // A reply that has already finished emitted finished before the connect, so entering the loop
    // would only wait for the deadline.
    if (!reply->isFinished())
        loop.exec();
    // If the reply is still running here, the timer ended the loop, so the request is aborted and
    // freed before the throw.
    if (!reply->isFinished()) {
        reply->abort();
        delete reply;
        throw Exception(QStringLiteral("获取外网IP超时！"));
    }
    if (reply->error() == QNetworkReply::OperationCanceledError) { // the transfer timeout ended it
        delete reply;
        throw Exception(QStringLiteral("获取外网IP超时！"));
    }
    if (reply->error() != QNetworkReply::NoError) {
        const QString error = reply->errorString();
        delete reply;
        throw Exception(QStringLiteral("获取外网IP失败：") + error);
    }
    const QString page = QString::fromUtf8(reply->readAll());
    delete reply;
    const qsizetype open = page.indexOf(QStringLiteral("<h2>"));
    const qsizetype close = page.indexOf(QStringLiteral("</h2>"));
    if (open < 0 || close < open + 4)
        return {};
    return page.mid(open + 4, close - open - 4);
}

QString TLocalInfo::GetOSVersion(const QString &programFolder)
{
    // The library is loaded here for this one call. The QString is built in the return statement,
    // while library is still in scope.
    LazyLibrary library(programFolder + QStringLiteral("libOSVersion.so"));
    if (!library.isLoaded())
        throw Exception(QStringLiteral("加载OSVersion.dll失败！"));
    using GetOSVersion_t = const char16_t *(*)();
    GetOSVersion_t getVersion = nullptr;
    if (!library.resolve(getVersion, "GetOSVersion"))
        throw Exception(QStringLiteral("加载OSVersion.dll中函数失败！"));
    const char16_t *text = getVersion();
    // A null pointer from the library gives an empty string.
    return text ? QString::fromUtf16(text) : QString();
}
