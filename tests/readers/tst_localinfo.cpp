// "localInfo" through the real service: the machine's name, addresses and version, and the public
// address from a local page standing in for the public one, including a page that never answers.

#include "DeviceFixture.h"
#include "Json.h"
#include "TestMain.h"
#include "unitLocalInfo.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {
// The action type under test.
const QString LocalInfo = QStringLiteral("localInfo");

QString S(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// A page on 127.0.0.1 that answers every GET with body, or, when silent, accepts and never answers.
class PageStub : public QObject
{
public:
    PageStub()
    {
        // Listening without a port lets the system pick a free one, which url() reads back.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, &PageStub::accept);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/ip").arg(m_server.serverPort()); }
    // body is what each answer carries. silent means read requests but never answer. requests
    // counts complete request heads, answered or not.
    QByteArray body;
    bool silent = false;
    int requests = 0;

private:
    void accept()
    {
        // Loops because one signal can stand for several pending connections.
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            // The socket is the context object, so the handler goes away with the socket.
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                m_pending[socket] += socket->readAll();
                // Data can arrive in pieces. The request counts only once the blank line that ends
                // the headers has arrived.
                if (!m_pending[socket].contains("\r\n\r\n"))
                    return;
                ++requests;
                if (silent)
                    return;
                // Content-Length and Connection: close both tell the client where the body ends.
                socket->write(
                    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body);
                socket->disconnectFromHost();
            });
        }
    }
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

// The machine's own addresses as Qt's independent reading of the interfaces gives them (loopback and
// link-local left out), or the resolver's for the host name when no interface has one.
QStringList Ipv4Addresses()
{
    QStringList list;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        // Any address on a loopback interface is skipped, not only 127.x.
        if (interface.type() == QNetworkInterface::Loopback)
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback() &&
                !address.isLinkLocal())
                list.append(address.toString());
        }
    }
    if (!list.isEmpty())
        return list;
    // Used only when no interface address survived, which is when the addressesFromTheInterfaces
    // rows expect the resolver to be asked.
    for (const QHostAddress &address : QHostInfo::fromName(QHostInfo::localHostName()).addresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            list.append(address.toString());
    return list;
}

quint32 V4(const char *text)
{
    // Converts a dotted address to the 32-bit form TInterfaceAddress takes.
    return QHostAddress(QString::fromLatin1(text)).toIPv4Address();
}
} // namespace

class TestLocalInfo : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void getAll();
    void singleActions();
    void addressesFromTheInterfaces_data();
    void addressesFromTheInterfaces();
    void wanIpFromThePage_data();
    void wanIpFromThePage();
    void pageThatNeverAnswers();
    void versionLibraryMissingOrBroken();

private:
    QString call(const QString &action) { return m_fixture->call(LocalInfo, action); }
    bool usePage(const QString &url, int timeoutMs);

    std::unique_ptr<DeviceFixture> m_fixture;
    // One page serves the whole test case. Tests change its body or point the service elsewhere.
    PageStub m_page;
};

void TestLocalInfo::initTestCase()
{
    m_fixture = std::make_unique<DeviceFixture>();
    QVERIFY(m_fixture->setUp());
    // Points the service at the local page with a 5 s timeout before any test asks for the public
    // address.
    QVERIFY(usePage(m_page.url(), 5000));
}

bool TestLocalInfo::usePage(const QString &url, int timeoutMs)
{
    // Only Config.ini is written, with no restart. Later calls still see the new address and
    // timeout, so the service reads these keys per request.
    return m_fixture->setConfigValue(QStringLiteral("LocalInfo"), QStringLiteral("WanIpUrl"), url) &&
           m_fixture->setConfigValue(QStringLiteral("LocalInfo"), QStringLiteral("WanIpTimeout"),
                                     QString::number(timeoutMs));
}

void TestLocalInfo::getAll()
{
    // On a machine of known interfaces the independent reading above must find exactly those.
    if (qEnvironmentVariableIsSet("QUORLAN_EXPECTED_ADDRESSES"))
        QCOMPARE(Ipv4Addresses(), qEnvironmentVariable("QUORLAN_EXPECTED_ADDRESSES").split(u'|'));
    m_page.body = "<html><body><h1>Your address</h1><h2>203.0.113.7</h2></body></html>";
    const QStringList addresses = Ipv4Addresses();
    const QString localIP = addresses.isEmpty() ? QStringLiteral("0.0.0.0") : addresses.first() + u' ';
    const QString list = addresses.isEmpty() ? QString() : addresses.join(u'|') + u'|';
    const QString reply = call(QStringLiteral("getAll"));
    const auto parsed = JsonValue::parse(reply);
    QVERIFY(parsed);
    // The version text varies by machine, so it is taken from the reply itself and only required
    // to contain the kernel version.
    const QString version = parsed->find(u"resultObject")->text(u"OSVersion");
    QVERIFY2(version.contains(QSysInfo::kernelVersion()), qPrintable(version));
    // The reply is compared whole, so this key order is required: computerName, localIP,
    // localIPList, wanIp, OSVersion.
    QCOMPARE(reply, DeviceOk(LocalInfo, QStringLiteral("getAll"),
                             Extra(QStringLiteral("computerName"), QHostInfo::localHostName()) +
                                 Extra(QStringLiteral("localIP"), localIP) +
                                 Extra(QStringLiteral("localIPList"), list) +
                                 Extra(QStringLiteral("wanIp"), QStringLiteral("203.0.113.7")) +
                                 Extra(QStringLiteral("OSVersion"), version)));
}

void TestLocalInfo::singleActions()
{
    // A host name that does not resolve gives "0.0.0.0" without the blank and an empty list.
    const QStringList addresses = Ipv4Addresses();
    const QString first = addresses.isEmpty() ? QStringLiteral("0.0.0.0") : addresses.first() + u' ';
    const QString list = addresses.isEmpty() ? QString() : addresses.join(u'|') + u'|';
    QCOMPARE(call(QStringLiteral("getLocalIP")),
             DeviceOk(LocalInfo, QStringLiteral("getLocalIP"), Extra(QStringLiteral("localIP"), first)));
    QCOMPARE(call(QStringLiteral("getLocalIPList")), DeviceOk(LocalInfo, QStringLiteral("getLocalIPList"),
                                                              Extra(QStringLiteral("localIPList"), list)));
    // An upper-case action still matches and is echoed as sent.
    QCOMPARE(call(QStringLiteral("GETCOMPUTERNAME")),
             DeviceOk(LocalInfo, QStringLiteral("GETCOMPUTERNAME"),
                      Extra(QStringLiteral("computerName"), QHostInfo::localHostName())));
    const QString version = call(QStringLiteral("getOSVersion"));
    QVERIFY2(version.contains(QStringLiteral("\"OSVersion\":\"")) &&
                 version.contains(QSysInfo::kernelVersion()),
             qPrintable(version));
    // An unsupported action gets no reply.
    QVERIFY(m_fixture->client().noReplyTo(DeviceCommand(LocalInfo, QStringLiteral("getMacAddress"))));
}

void TestLocalInfo::addressesFromTheInterfaces_data()
{
    QTest::addColumn<QList<TInterfaceAddress>>("interfaces");
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<bool>("resolverAsked");
    // What the stub resolver returns; the rows that expect it also expect the resolver to be
    // asked.
    const QStringList resolved{S("127.0.1.1")};
    QTest::newRow("loopback and link-local left out")
        << QList<TInterfaceAddress>{{S("lo"), V4("127.0.0.1"), true},
                                    {S("eth0"), V4("169.254.3.4"), false},
                                    {S("eth0"), V4("192.0.2.5"), false},
                                    {S("wlan0"), V4("198.51.100.9"), false}}
        << QStringList{S("192.0.2.5"), S("198.51.100.9")} << false;
    QTest::newRow("interface order, not address order")
        << QList<TInterfaceAddress>{{S("eth1"), V4("203.0.113.1"), false}, {S("eth0"), V4("10.1.2.3"), false}}
        << QStringList{S("203.0.113.1"), S("10.1.2.3")} << false;
    QTest::newRow("loopback range on another interface, any address on a loopback interface")
        << QList<TInterfaceAddress>{{S("dummy0"), V4("127.0.1.1"), false},
                                    {S("lo"), V4("192.0.2.99"), true},
                                    {S("eth0"), V4("192.0.2.7"), false}}
        << QStringList{S("192.0.2.7")} << false;
    QTest::newRow("only loopback and link-local: the resolver")
        << QList<TInterfaceAddress>{{S("lo"), V4("127.0.0.1"), true}, {S("eth0"), V4("169.254.0.1"), false}}
        << resolved << true;
    QTest::newRow("no interface: the resolver") << QList<TInterfaceAddress>{} << resolved << true;
}

void TestLocalInfo::addressesFromTheInterfaces()
{
    QFETCH(QList<TInterfaceAddress>, interfaces);
    QFETCH(QStringList, addresses);
    QFETCH(bool, resolverAsked);
    bool asked = false;
    const auto resolver = [&asked] {
        asked = true;
        return QStringList{S("127.0.1.1")};
    };
    // LocalAddresses takes the interface list and a resolver, and calls the resolver only when no
    // address survives the filters.
    QCOMPARE(TLocalInfo::LocalAddresses(interfaces, resolver), addresses);
    QCOMPARE(asked, resolverAsked);
}

void TestLocalInfo::wanIpFromThePage_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("wanIp");
    // Only the text of the first <h2>...</h2> counts. A closing tag before any opening one, no h2,
    // or an empty one give an empty wanIp, still in a successful reply.
    QTest::newRow("first element") << QByteArray("<h2>198.51.100.1</h2><h2>10.0.0.1</h2>")
                                   << S("198.51.100.1");
    QTest::newRow("closing before opening") << QByteArray("</h2>x<h2>198.51.100.1") << QString();
    QTest::newRow("no element") << QByteArray("<p>198.51.100.1</p>") << QString();
    QTest::newRow("empty element") << QByteArray("<h2></h2>") << QString();
}

void TestLocalInfo::wanIpFromThePage()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, wanIp);
    // The page reads body when it answers, so the change applies to the next request.
    m_page.body = body;
    QCOMPARE(call(QStringLiteral("getWanIp")),
             DeviceOk(LocalInfo, QStringLiteral("getWanIp"), Extra(QStringLiteral("wanIp"), wanIp)));
}

void TestLocalInfo::pageThatNeverAnswers()
{
    PageStub silent;
    silent.silent = true;
    // 300 ms is far below the client's wait, so the service's own timeout must be what ends the
    // request.
    QVERIFY(usePage(silent.url(), 300));
    for (const QString &action : {S("getWanIp"), S("getAll")}) // the client waits 10 s at most
        QCOMPARE(call(action), DeviceFail(LocalInfo, action, QStringLiteral("获取外网IP超时！")));
    // One request per action: getAll asked the page as well, and nothing was retried.
    QCOMPARE(silent.requests, 2);
    // An address where nothing listens fails as well.
    QVERIFY(usePage(QStringLiteral("http://127.0.0.1:1/ip"), 300));
    QVERIFY(call(QStringLiteral("getWanIp"))
                .startsWith(QStringLiteral("{\"result\":false,\"code\":500,\"message\":\"获取外网IP失败：")));
    // The connection is still served.
    QVERIFY(call(QStringLiteral("getLocalIP")).startsWith(QStringLiteral("{\"result\":true")));
    // Points back at the answering page for the tests that follow.
    QVERIFY(usePage(m_page.url(), 5000));
}

void TestLocalInfo::versionLibraryMissingOrBroken()
{
    // A service of its own whose version library has never been loaded in this process.
    DeviceFixture fixture;
    QVERIFY(fixture.setUp());
    QVERIFY(fixture.setConfigValue(QStringLiteral("LocalInfo"), QStringLiteral("WanIpUrl"), m_page.url()));
    const QString library = fixture.programFolder() + QStringLiteral("libOSVersion.so");
    // Renamed rather than removed so it can be put back.
    QVERIFY(QFile::rename(library, library + QStringLiteral(".aside")));
    const QString missing =
        QStringLiteral("cannot load %1: %1: cannot open shared object file: No such file or directory")
            .arg(library);
    ExpectWarning(missing); // each request tries the library again
    QCOMPARE(
        fixture.call(LocalInfo, QStringLiteral("getOSVersion")),
        DeviceFail(LocalInfo, QStringLiteral("getOSVersion"), QStringLiteral("加载OSVersion.dll失败！")));
    ExpectWarning(missing);
    // getAll fails as a whole when the version library is missing, not just its OSVersion field.
    QCOMPARE(fixture.call(LocalInfo, QStringLiteral("getAll")),
             DeviceFail(LocalInfo, QStringLiteral("getAll"), QStringLiteral("加载OSVersion.dll失败！")));
    // Once the file is back, the next request loads it without a restart.
    QVERIFY(QFile::rename(library + QStringLiteral(".aside"), library));
    QVERIFY(fixture.call(LocalInfo, QStringLiteral("getOSVersion"))
                .startsWith(QStringLiteral("{\"result\":true")));

    // A library without the function, in a folder of its own.
    DeviceFixture other;
    QVERIFY(other.setUp());
    const QString otherLibrary = other.programFolder() + QStringLiteral("libOSVersion.so");
    QVERIFY(QFile::remove(otherLibrary));
    // libWltRS.so loads but has no GetOSVersion, which gives the missing-function failure instead
    // of the load failure.
    QVERIFY(QFile::copy(other.programFolder() + QStringLiteral("libWltRS.so"), otherLibrary));
    ExpectWarning(
        QStringLiteral("no entry point GetOSVersion: %1: undefined symbol: GetOSVersion").arg(otherLibrary));
    QCOMPARE(other.call(LocalInfo, QStringLiteral("getOSVersion")),
             DeviceFail(LocalInfo, QStringLiteral("getOSVersion"),
                        QStringLiteral("加载OSVersion.dll中函数失败！")));
}

QUORLAN_TEST_MAIN(TestLocalInfo)
#include "tst_localinfo.moc"
