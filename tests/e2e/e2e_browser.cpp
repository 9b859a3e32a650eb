// The example page of docs/examples in a real browser (Debian's headless chromium) against the real
// Quorlan, Dremont and the CUPS queues. Small HTTP servers of the test serve the page, one from a
// loopback origin and one over https from names that the browser is told are public addresses, and
// collect every entry the page lists (the page posts them to its own origin). The browser is driven
// through its DevTools protocol: the test grants the page its local-network permissions as a user who
// allowed them would, opens the page and keeps a screenshot of it. The test checks the replies the page
// received, the jobs it printed and, where it cannot connect, what the page says the cause is.

#include <algorithm>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include "DremontTestSupport.h"
#include "E2ERoad.h"
#include "IniFile.h"
#include "ReportEngine.h"
#include "ReportPrinting.h"
#include "TestMain.h"

using namespace Qt::StringLiterals;

namespace {

const QString kPage = QStringLiteral("quorlan-example.html");
// The names of the https pages; the browser resolves both to 127.0.0.1 and takes that address, on the
// https server's port, for one of the public internet.
const QString kErp = QStringLiteral("erp.example.com");
const QString kShop = QStringLiteral("shop.example.net");

// A self-signed certificate for the https pages' names (the browser is told to accept it).
bool MakeCertificate(QSslCertificate *certificate, QSslKey *key)
{
    EVP_PKEY *pkey = EVP_RSA_gen(2048);
    X509 *x509 = X509_new();
    bool ok = pkey && x509;
    if (ok) {
        X509_set_version(x509, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
        X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x509), 86400);
        X509_set_pubkey(x509, pkey);
        X509_NAME *name = X509_get_subject_name(x509);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>("Quorlan example pages"), -1, -1,
                                   0);
        X509_set_issuer_name(x509, name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, x509, x509, nullptr, nullptr, 0);
        const QByteArray names = (u"DNS:"_s + kErp + u",DNS:"_s + kShop).toLatin1();
        X509_EXTENSION *alternative =
            X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, names.constData());
        ok = alternative && X509_add_ext(x509, alternative, -1) && X509_sign(x509, pkey, EVP_sha256()) > 0;
        X509_EXTENSION_free(alternative);
    }
    QByteArray certificatePem, keyPem;
    if (ok) {
        BIO *bio = BIO_new(BIO_s_mem());
        char *data = nullptr;
        ok = PEM_write_bio_X509(bio, x509) == 1;
        long size = BIO_get_mem_data(bio, &data);
        certificatePem = QByteArray(data, size);
        BIO_free(bio);
        bio = BIO_new(BIO_s_mem());
        ok = ok && PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        size = BIO_get_mem_data(bio, &data);
        keyPem = QByteArray(data, size);
        BIO_free(bio);
    }
    X509_free(x509);
    EVP_PKEY_free(pkey);
    if (!ok)
        return false;
    *certificate = QSslCertificate(certificatePem, QSsl::Pem);
    *key = QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
    return !certificate->isNull() && !key->isNull();
}

// Serves the files of one folder (GET), over https when given a TLS configuration, and keeps every body
// posted to "/collect" as one entry.
class PageServer : public QObject
{
public:
    explicit PageServer(const QString &folder, const QSslConfiguration *tls = nullptr) : m_folder(folder)
    {
        if (tls) {
            auto *server = new QSslServer(this);
            server->setSslConfiguration(*tls);
            m_server = server;
        } else {
            m_server = new QTcpServer(this);
        }
        connect(m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_server->nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                if (socket->bytesAvailable() > 0)
                    serve(socket);
            }
        });
    }

    bool listen() { return m_server->listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server->serverPort(); }

    QList<QJsonObject> entries;
    QHash<QString, QByteArray> extraPages; // path ("/name.html") -> the page

private:
    void serve(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        qsizetype length = 0;
        for (const QByteArray &line : lines) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (buffer.size() < headEnd + 4 + length)
            return;
        const QByteArray body = buffer.mid(headEnd + 4, length);
        m_buffers.remove(socket);

        const QByteArray method = requestLine.value(0);
        const QString path = QUrl(QString::fromUtf8(requestLine.value(1))).path();
        if (method == "POST" && path == u"/collect") {
            // The page numbers its entries ("entry"): each is posted at once, and they can come in
            // another order than the page listed them.
            const QJsonObject entry = QJsonDocument::fromJson(body).object();
            const int number = entry.value(u"entry").toInt();
            entries.insert(std::find_if(entries.cbegin(), entries.cend(),
                                        [number](const QJsonObject &e) {
                                            return number > 0 && e.value(u"entry").toInt() > number;
                                        }),
                           entry);
            socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
        } else if (method == "GET" && (path == u'/' + kPage || extraPages.contains(path))) {
            QFile file(m_folder + u'/' + kPage);
            const QByteArray content = extraPages.contains(path)        ? extraPages.value(path)
                                       : file.open(QIODevice::ReadOnly) ? file.readAll()
                                                                        : QByteArray();
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                          "Content-Length: " +
                          QByteArray::number(content.size()) + "\r\n\r\n" + content);
        } else {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }
        socket->disconnectFromHost();
    }

    QString m_folder;
    QTcpServer *m_server = nullptr;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// Debian's chromium, headless, with a profile of its own, driven through its DevTools protocol.
class Browser
{
public:
    ~Browser()
    {
        stop();
        // The browser's helper processes may still write into the profile for a moment. (QTemporaryDir's
        // remove() would warn on each try; only its last one, on its end, may.)
        WaitFor([this] { return QDir(m_profile.path()).removeRecursively(); }, 10000);
    }

    bool start(const QStringList &extraArguments, QString *error)
    {
        const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (chromium.isEmpty()) {
            *error = QStringLiteral("chromium is not installed (scripts/install-deps.sh installs it)");
            return false;
        }
        QStringList arguments{QStringLiteral("--headless"),
                              QStringLiteral("--disable-gpu"),
                              QStringLiteral("--no-first-run"),
                              QStringLiteral("--disable-background-networking"),
                              QStringLiteral("--disable-component-update"),
                              QStringLiteral("--disable-sync"),
                              QStringLiteral("--disable-crash-reporter"),
                              QStringLiteral("--window-size=1366,768"),
                              QStringLiteral("--remote-debugging-port=0"),
                              QStringLiteral("--user-data-dir=") + m_profile.path()};
        if (::geteuid() == 0)
            arguments << QStringLiteral("--no-sandbox"); // chromium refuses to run as root with its sandbox
        arguments << extraArguments << QStringLiteral("about:blank");
        // The browser keeps its single-instance socket in a folder of the temporary folder that it does not
        // remove: it is given one inside the profile, which goes with it.
        const QString temporary = m_profile.filePath(QStringLiteral("tmp"));
        QDir().mkpath(temporary);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), temporary);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_process, &QProcess::readyRead, &m_process,
                         [this] { m_output += m_process.readAll(); });
        m_process.start(chromium, arguments);
        if (!m_process.waitForStarted(20000)) {
            *error = QStringLiteral("chromium did not start: ") + m_process.errorString();
            return false;
        }
        // The browser names its DevTools endpoint in its profile: "<port>\n<path>".
        QList<QByteArray> endpoint;
        const bool named = WaitFor(
            [&] {
                QFile file(m_profile.filePath(QStringLiteral("DevToolsActivePort")));
                endpoint = file.open(QIODevice::ReadOnly) ? file.readAll().split('\n') : QList<QByteArray>();
                return endpoint.size() >= 2 || m_process.state() == QProcess::NotRunning;
            },
            30000);
        if (!named || endpoint.size() < 2) {
            *error = QStringLiteral("chromium named no DevTools endpoint: ") + output();
            return false;
        }
        QObject::connect(&m_devtools, &QWebSocket::textMessageReceived, &m_devtools,
                         [this](const QString &text) {
                             const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
                             if (message.contains(u"id"))
                                 m_replies.insert(message.value(u"id").toInt(), message);
                         });
        m_devtools.open(QUrl(QStringLiteral("ws://127.0.0.1:%1%2")
                                 .arg(QString::fromLatin1(endpoint[0].trimmed()),
                                      QString::fromLatin1(endpoint[1].trimmed()))));
        if (!WaitFor([this] { return m_devtools.state() == QAbstractSocket::ConnectedState; }, 20000)) {
            *error = QStringLiteral("cannot reach chromium's DevTools: ") + m_devtools.errorString();
            return false;
        }
        return true;
    }

    // One DevTools command; its "result", or an object with "error" (also when no answer came).
    QJsonObject call(const QString &method, const QJsonObject &params, const QString &session = {})
    {
        const int id = ++m_serial;
        QJsonObject message{{u"id"_s, id}, {u"method"_s, method}, {u"params"_s, params}};
        if (!session.isEmpty())
            message.insert(u"sessionId", session);
        m_devtools.sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
        if (!WaitFor([&] { return m_replies.contains(id); }, 30000))
            return {{u"error"_s, QString(QStringLiteral("no answer to ") + method)}};
        const QJsonObject reply = m_replies.take(id);
        return reply.contains(u"error") ? reply : reply.value(u"result").toObject();
    }

    // Grants a permission to pages of one origin, as the user's "允许" does.
    bool grant(const QString &permission, const QString &origin)
    {
        return !call(QStringLiteral("Browser.setPermission"),
                     {{u"permission"_s, QJsonObject{{u"name"_s, permission}}},
                      {u"setting"_s, QStringLiteral("granted")},
                      {u"origin"_s, origin}})
                    .contains(u"error");
    }

    // Opens a tab with the page; its DevTools session (empty when it could not be opened).
    QString open(const QUrl &url)
    {
        const QString target =
            call(QStringLiteral("Target.createTarget"), {{u"url"_s, url.toString(QUrl::FullyEncoded)}})
                .value(u"targetId")
                .toString();
        if (target.isEmpty())
            return {};
        return call(QStringLiteral("Target.attachToTarget"), {{u"targetId"_s, target}, {u"flatten"_s, true}})
            .value(u"sessionId")
            .toString();
    }

    bool screenshot(const QString &session, const QString &path)
    {
        const QByteArray png = QByteArray::fromBase64(
            call(QStringLiteral("Page.captureScreenshot"), {{u"format"_s, QStringLiteral("png")}}, session)
                .value(u"data")
                .toString()
                .toLatin1());
        QFile file(path);
        return !png.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(png) == png.size();
    }

    bool running() const { return m_process.state() == QProcess::Running; }
    QString output() const { return QString::fromLocal8Bit(m_output); }

    void stop()
    {
        m_devtools.close();
        StopProcess(m_process, 10000);
    }

private:
    QTemporaryDir m_profile;
    QProcess m_process;
    QByteArray m_output;
    QWebSocket m_devtools;
    QHash<int, QJsonObject> m_replies;
    int m_serial = 0;
};

// The page prints the sample template of the program folder's copy, which gets a title of this run:
// the title names the printed documents.
bool RetitleSample(const QString &path, const QString &title)
{
    ReportEngine engine;
    if (!engine.loadFromFile(path))
        return false;
    engine.reportTemplate().title = title;
    return engine.saveToFile(path);
}

// Binds the sample's print type to the raw queue "QuorlanCopy", which keeps each document as Qt made it:
// cups-pdf's trip through PostScript loses the text of some glyphs, which could then not be read back.
bool BindSampleToCopyQueue(const QString &folder)
{
    const QString name = QStringLiteral("e2e_browser_bind");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(folder + QStringLiteral("Quorlan.db"));
        QSqlQuery query(db);
        ok = db.open() && query.prepare(QStringLiteral(
                              "INSERT INTO ReportBind (ProductName, TotalCompany, PrintType, UseRange, "
                              "PrinterName) VALUES (?, ?, ?, ?, ?)"));
        if (ok) {
            for (const QString &value :
                 {QStringLiteral("演示产品"), QStringLiteral("演示公司"), QStringLiteral("发货单"),
                  QStringLiteral("标准"), QStringLiteral("QuorlanCopy")})
                query.addBindValue(value);
            ok = query.exec();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

class E2EBrowser : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void examplePageRunsEveryStep();
    void publicHttpsPageWithLoopbackPermission();
    void examplePageTellsWhyItCannotConnect_data();
    void examplePageTellsWhyItCannotConnect();
    void guideExamplesRunAsWritten();

private:
    // Opens the example page of `server` at `url` (with its query) in a fresh browser, granted
    // `permissions` for the page's origin, and waits until the page has listed "done". A screenshot of
    // the page goes to the test output as `shot`.png. Returns the page's entries.
    QList<QJsonObject> runPage(PageServer &server, const QUrl &url, const QStringList &permissions,
                               const QString &shot);
    // The page's address on a server: the page itself with the service address and the collector.
    QUrl pageUrl(const QString &origin, int servicePort, const QString &prefix) const;
    // Every step of the page succeeded, with its own requestIds, and its two print jobs printed the
    // sample template with its orders (numbered with `prefix`); each preview opened after `since`.
    void verifyEveryStep(const QList<QJsonObject> &entries, const QString &prefix, qint64 since);

    E2ERoad road;
    std::unique_ptr<PageServer> pages; // http://127.0.0.1:<port>
    std::unique_ptr<PageServer>
        httpsPages;             // https://erp.example.com:<port> and https://shop.example.net:<port>
    QStringList httpsArguments; // what makes the browser take the https pages for public ones
    QString title;              // of the sample template's copy: the printed PDFs' names begin with it
    int servicePort = 0;
};

void E2EBrowser::initTestCase()
{
    QVERIFY(QFileInfo::exists(QStringLiteral(EXAMPLES_DIR "/") + kPage));
    pages = std::make_unique<PageServer>(QStringLiteral(EXAMPLES_DIR));
    QVERIFY(pages->listen());
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    QSslCertificate certificate;
    QSslKey key;
    QVERIFY(MakeCertificate(&certificate, &key));
    tls.setLocalCertificate(certificate);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    httpsPages = std::make_unique<PageServer>(QStringLiteral(EXAMPLES_DIR), &tls);
    QVERIFY(httpsPages->listen());
    httpsArguments = {
        QStringLiteral("--host-resolver-rules=MAP %1 127.0.0.1, MAP %2 127.0.0.1").arg(kErp, kShop),
        QStringLiteral("--ip-address-space-overrides=127.0.0.1:%1=public").arg(httpsPages->port()),
        QStringLiteral("--ignore-certificate-errors")};

    // The pages of the loopback origin and of erp.example.com may connect; shop.example.net may not.
    road.allowedOrigins = {QStringLiteral("http://127.0.0.1:%1").arg(pages->port()),
                           QStringLiteral("https://%1:%2").arg(kErp).arg(httpsPages->port())};
    QString error;
    QVERIFY2(road.start(&error), qPrintable(error));
    servicePort = IniFile(road.app() + QStringLiteral("Config.ini")).readInteger(u"ParamConfig", u"Port", 0);
    QVERIFY(servicePort > 0);
    title = QStringLiteral("e2ebrowser%1x%2z")
                .arg(QCoreApplication::applicationPid())
                .arg(QDateTime::currentMSecsSinceEpoch() % 100000);
    QVERIFY(RetitleSample(road.app() + QStringLiteral("Report/演示产品/演示公司/发货单-标准.rmf"), title));
    QVERIFY2(ReportPrinting::isInstalled(QStringLiteral("QuorlanCopy")),
             "the raw CUPS queue \"QuorlanCopy\" is missing (scripts/start-cups.sh)");
    QVERIFY(BindSampleToCopyQueue(road.app()));
}

void E2EBrowser::cleanupTestCase()
{
    RemovePrintedPdfs(title);
    road.quitQuorlan(); // closes the previews' Dremont processes too
}

QUrl E2EBrowser::pageUrl(const QString &origin, int port, const QString &prefix) const
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("ws"), QStringLiteral("ws://127.0.0.1:%1/").arg(port));
    query.addQueryItem(QStringLiteral("prefix"), prefix);
    query.addQueryItem(QStringLiteral("auto"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("collect"), QStringLiteral("/collect"));
    QUrl url(origin + u'/' + kPage);
    url.setQuery(query);
    return url;
}

QList<QJsonObject> E2EBrowser::runPage(PageServer &server, const QUrl &url, const QStringList &permissions,
                                       const QString &shot)
{
    server.entries.clear();
    Browser browser;
    QString error;
    if (!browser.start(url.scheme() == u"https" ? httpsArguments : QStringList(), &error)) {
        qWarning("%s", qPrintable(error));
        return {};
    }
    const QString origin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString();
    for (const QString &permission : permissions) {
        if (!browser.grant(permission, origin))
            qWarning("the browser did not grant %s to %s", qPrintable(permission), qPrintable(origin));
    }
    const QString session = browser.open(url);
    if (session.isEmpty()) {
        qWarning("the browser did not open the page: %s", qPrintable(browser.output()));
        return {};
    }
    // The page lists "page" when it has loaded and "done" after its last step; finished once every
    // entry up to "done" has come.
    const auto finished = [&server] {
        for (const QJsonObject &entry : std::as_const(server.entries))
            if (entry.value(u"kind").toString() == u"done")
                return entry.value(u"entry").toInt() <= server.entries.size();
        return false;
    };
    if (!WaitFor([&] { return finished() || !browser.running(); }, 120000))
        qWarning("the page did not finish: %s", qPrintable(browser.output()));
    browser.screenshot(session, TestOutputDir() + u'/' + shot + QStringLiteral(".png"));
    return server.entries;
}

namespace {
// The entries as lines "kind text", for failure messages.
QByteArray Listed(const QList<QJsonObject> &entries)
{
    QStringList listed;
    for (const QJsonObject &entry : entries)
        listed << entry.value(u"kind").toString() + u' ' + entry.value(u"text").toString().left(300);
    return listed.join(u'\n').toUtf8();
}

// The reply the page listed for a step (kind "reply" or "failure"); empty when none.
QJsonObject ReplyOf(const QList<QJsonObject> &entries, const QString &step)
{
    for (const QJsonObject &entry : entries) {
        const QString kind = entry.value(u"kind").toString();
        if (entry.value(u"step").toString() == step && (kind == u"reply" || kind == u"failure"))
            return entry;
    }
    return {};
}

QString RequestId(const QJsonObject &entry)
{
    return QJsonDocument::fromJson(entry.value(u"text").toString().toUtf8())
        .object()
        .value(u"resultObject")
        .toObject()
        .value(u"requestId")
        .toString();
}
} // namespace

void E2EBrowser::verifyEveryStep(const QList<QJsonObject> &entries, const QString &prefix, qint64 since)
{
    const QByteArray all = Listed(entries);
    QVERIFY2(!entries.isEmpty() && entries.last().value(u"kind").toString() == u"done", all.constData());

    // The greeting first, then one reply per step; no errors, timeouts or replies nobody asked for.
    bool greeted = false;
    for (const QJsonObject &entry : entries) {
        const QString kind = entry.value(u"kind").toString();
        QVERIFY2(kind != u"error" && kind != u"timeout" && kind != u"unexpected" && kind != u"failure" &&
                     kind != u"diagnosis",
                 all.constData());
        if (kind == u"greeting") {
            QCOMPARE(entry.value(u"text").toString(),
                     QStringLiteral("{\"result\":true,\"code\":200,\"message\":\"连接成功\"}"));
            greeted = true;
        }
    }
    QVERIFY2(greeted, all.constData());

    // Every reply names the request the page sent: requestIds are the page's own.
    const QJsonObject printers = ReplyOf(entries, QStringLiteral("printers"));
    QVERIFY2(!printers.isEmpty(), all.constData());
    const QJsonObject printersReply =
        QJsonDocument::fromJson(printers.value(u"text").toString().toUtf8()).object();
    QCOMPARE(printersReply.value(u"message").toString(), QStringLiteral("接口调用成功"));
    QVERIFY(RequestId(printers).startsWith(QStringLiteral("printers-")));
    QStringList names;
    for (const QJsonValue &p : printersReply.value(u"resultObject").toObject().value(u"printers").toArray())
        names << p.toObject().value(u"name").toString();
    QVERIFY2(names.contains(QStringLiteral("PDF")), qPrintable(names.join(u',')));

    const QList<QPair<QString, QString>> jobs{{QStringLiteral("printJson"), QStringLiteral("toPrint")},
                                              {QStringLiteral("previewJson"), QStringLiteral("toPreview")},
                                              {QStringLiteral("printXml"), QStringLiteral("toPrint")},
                                              {QStringLiteral("previewXml"), QStringLiteral("toPreview")}};
    for (const auto &[step, action] : jobs) {
        const QJsonObject entry = ReplyOf(entries, step);
        const QString id = RequestId(entry);
        QVERIFY2(id.startsWith(step + u'-'), all.constData());
        QCOMPARE(entry.value(u"text").toString(), TakenReply(action, id));
    }

    // The two print jobs on paper: the sample template filled from the JSON and from the compressed
    // XML datasets (GBK, zlib and Base64 made by the page), master and detail rows alike. The previews
    // print nothing.
    const auto printedOrders = [&] {
        QStringList mine;
        for (const QString &text : PrintedPdfTexts(title, QStringLiteral("QuorlanCopy")))
            if (text.contains(prefix + u'-'))
                mine << text;
        return mine;
    };
    QStringList texts;
    QTRY_VERIFY_WITH_TIMEOUT((texts = printedOrders()).size() >= 2, 90000);
    QCOMPARE(texts.size(), 2);
    for (const QString &suffix : {QStringLiteral("JSON-PRINT"), QStringLiteral("XML-PRINT")}) {
        const QString orderNo = prefix + u'-' + suffix;
        const auto it =
            std::find_if(texts.cbegin(), texts.cend(), [&](const QString &t) { return t.contains(orderNo); });
        QVERIFY2(it != texts.cend(), qPrintable(orderNo + QStringLiteral(" not in:\n") + texts.join(u'\n')));
        for (const QString &expected :
             QStringList{QStringLiteral("华东贸易有限公司"), QStringLiteral("不锈钢螺丝M6"),
                         QStringLiteral("平垫片M6"), QStringLiteral("示例 ") + suffix})
            QVERIFY2(it->contains(expected), qPrintable(expected + QStringLiteral(" missing in:\n") + *it));
    }
    // Each preview opened in a Dremont of its own.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            int shown = 0;
            for (const auto &[stage, at] : road.stages())
                shown += stage == QStringLiteral("showing preview") && at >= since ? 1 : 0;
            return shown >= 2;
        }(),
        30000);
    QVERIFY(road.messageBoxes().isEmpty());
}

void E2EBrowser::examplePageRunsEveryStep()
{
    // A page of this machine (loopback) needs no permission of the browser.
    const qint64 since = QDateTime::currentMSecsSinceEpoch();
    const QString prefix = QStringLiteral("WEB%1T%2")
                               .arg(QCoreApplication::applicationPid())
                               .arg(QDateTime::currentMSecsSinceEpoch() % 100000);
    const QList<QJsonObject> entries = runPage(
        *pages, pageUrl(QStringLiteral("http://127.0.0.1:%1").arg(pages->port()), servicePort, prefix), {},
        QStringLiteral("example-page-loopback"));
    verifyEveryStep(entries, prefix, since);
}

void E2EBrowser::publicHttpsPageWithLoopbackPermission()
{
    // A page of the public internet, served over https, reaches 127.0.0.1 once the user has granted it
    // the "loopback-network" permission.
    const qint64 since = QDateTime::currentMSecsSinceEpoch();
    const QString prefix = QStringLiteral("PUB%1T%2")
                               .arg(QCoreApplication::applicationPid())
                               .arg(QDateTime::currentMSecsSinceEpoch() % 100000);
    const QList<QJsonObject> entries = runPage(
        *httpsPages,
        pageUrl(QStringLiteral("https://%1:%2").arg(kErp).arg(httpsPages->port()), servicePort, prefix),
        {QStringLiteral("loopback-network")}, QStringLiteral("example-page-https-public"));
    verifyEveryStep(entries, prefix, since);
}

void E2EBrowser::examplePageTellsWhyItCannotConnect_data()
{
    QTest::addColumn<QString>("host");            // of the https page
    QTest::addColumn<QStringList>("permissions"); // granted to it
    QTest::addColumn<bool>("serviceRuns");        // false: the page is pointed at a port nobody serves
    QTest::addColumn<QString>("cause");           // what the page says
    QTest::addColumn<QString>("says");            // a part of its text
    QTest::newRow("origin outside AllowedOrigins")
        << kShop << QStringList{QStringLiteral("loopback-network")} << true << QStringLiteral("refused")
        << QStringLiteral("不在 Quorlan 的 AllowedOrigins 里");
    QTest::newRow("loopback-network not granted")
        << kErp << QStringList() << true << QStringLiteral("blocked")
        << QStringLiteral("loopback-network 权限");
    // The permission of earlier Chromium versions no longer lets a page reach this machine.
    QTest::newRow("only local-network-access granted")
        << kErp << QStringList{QStringLiteral("local-network-access")} << true << QStringLiteral("blocked")
        << QStringLiteral("loopback-network 权限");
    QTest::newRow("service not running") << kErp << QStringList{QStringLiteral("loopback-network")} << false
                                         << QStringLiteral("down") << QStringLiteral("服务未运行");
}

void E2EBrowser::examplePageTellsWhyItCannotConnect()
{
    QFETCH(QString, host);
    QFETCH(QStringList, permissions);
    QFETCH(bool, serviceRuns);
    QFETCH(QString, cause);
    QFETCH(QString, says);
    const QString origin = QStringLiteral("https://%1:%2").arg(host).arg(httpsPages->port());
    const int port = serviceRuns ? servicePort : int(FreeTcpPort());
    const QList<QJsonObject> entries = runPage(
        *httpsPages, pageUrl(origin, port, QStringLiteral("NOPE")), permissions,
        QStringLiteral("example-page-") + QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-'));
    const QByteArray all = Listed(entries);
    QVERIFY2(!entries.isEmpty() && entries.last().value(u"kind").toString() == u"done", all.constData());

    // One cause, said once; no request was sent.
    QList<QJsonObject> diagnoses;
    for (const QJsonObject &entry : entries) {
        QVERIFY2(entry.value(u"kind").toString() != u"sent", all.constData());
        if (entry.value(u"kind").toString() == u"diagnosis")
            diagnoses << entry;
    }
    QCOMPARE(diagnoses.size(), 1);
    QCOMPARE(diagnoses.first().value(u"cause").toString(), cause);
    const QString text = diagnoses.first().value(u"text").toString();
    QVERIFY2(text.contains(says), qPrintable(text));
    if (cause == u"refused")
        QVERIFY2(text.contains(origin), qPrintable(text));
    if (cause == u"down")
        QVERIFY2(text.contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(text));
}

// The worked examples of docs/integration.md, pasted into a page as a developer would: the client, the
// set-up, then every example in a block of its own. Each reply the client resolves with is collected.
void E2EBrowser::guideExamplesRunAsWritten()
{
    QFile guide(QStringLiteral(EXAMPLES_DIR "/../integration.md"));
    QVERIFY(guide.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(guide.readAll());
    const qsizetype from = text.indexOf(QStringLiteral("\n## Worked examples\n"));
    QVERIFY(from >= 0);
    const QString section = text.mid(from, text.indexOf(QStringLiteral("\n## "), from + 1) - from);
    QStringList blocks;
    const QRegularExpression code(QStringLiteral("```js\\n(.*?)```"),
                                  QRegularExpression::DotMatchesEverythingOption);
    for (auto it = code.globalMatch(section); it.hasNext();)
        blocks << it.next().captured(1);
    QVERIFY2(blocks.size() >= 3, "the client, the set-up and the examples");

    QString script = blocks.takeFirst(); // the client
    QString setUp = blocks.takeFirst();
    QVERIFY(setUp.contains(QStringLiteral("openQuorlan()")));
    setUp.replace(QStringLiteral("openQuorlan()"),
                  QStringLiteral("openQuorlan('ws://127.0.0.1:%1/')").arg(servicePort));
    script += QStringLiteral(
        "const post = (entry) => fetch('/collect', {method: 'POST', body: JSON.stringify(entry)});\n"
        "window.addEventListener('error', (e) => post({kind: 'error', text: String(e.message)}));\n"
        "window.addEventListener('unhandledrejection', (e) => post({kind: 'error', text: "
        "String(e.reason)}));\n");
    script += setUp;
    script += QStringLiteral("const send = quorlan.send;\n"
                             "quorlan.send = async (actionType, param) => {\n"
                             "  const reply = await send(actionType, param);\n"
                             "  await post({kind: 'reply', actionType, reply});\n"
                             "  return reply;\n"
                             "};\n");
    for (const QString &block : std::as_const(blocks))
        script += u"{\n"_s + block + u"}\n"_s;
    script += QStringLiteral("await post({kind: 'done'});\n");
    pages->extraPages.insert(QStringLiteral("/guide.html"),
                             "<!DOCTYPE html><meta charset=\"utf-8\"><script type=\"module\">\n" +
                                 script.toUtf8() + "</script>\n");

    const QList<QJsonObject> entries =
        runPage(*pages, QUrl(QStringLiteral("http://127.0.0.1:%1/guide.html").arg(pages->port())), {},
                QStringLiteral("guide-examples"));
    const QByteArray all = Listed(entries);
    QVERIFY2(!entries.isEmpty() && entries.last().value(u"kind").toString() == u"done", all.constData());
    QMap<QString, QList<QJsonObject>> replies;
    for (const QJsonObject &entry : entries) {
        QVERIFY2(entry.value(u"kind").toString() != u"error", all.constData());
        if (entry.value(u"kind").toString() == u"reply") {
            const QJsonObject reply = entry.value(u"reply").toObject();
            const QString action = entry.value(u"actionType").toString();
            QCOMPARE(reply.value(u"resultObject").toObject().value(u"actionType").toString(), action);
            replies[action] << reply;
        }
    }
    // One example (at least) of every command, and the commands that do not depend on what the
    // application server holds succeed.
    for (const char *action :
         {"getPrinters", "getBatchInterval", "existsReportFile", "existsServerReportFile", "toPrint",
          "toPreview", "toDesign", "toCustomPrint", "bindPrinter", "upload", "down"})
        QVERIFY2(replies.contains(QString::fromLatin1(action)), action);
    for (const char *action : {"getPrinters", "getBatchInterval", "existsReportFile", "toPrint", "toPreview",
                               "toDesign", "toCustomPrint", "bindPrinter", "upload"})
        QVERIFY2(replies.value(QString::fromLatin1(action)).first().value(u"result").toBool(),
                 QJsonDocument(replies.value(QString::fromLatin1(action)).first()).toJson().constData());
}

QUORLAN_TEST_MAIN(E2EBrowser)
#include "e2e_browser.moc"
