// The example page of docs/examples in a real browser (Debian's headless chromium) against the real
// Quorlan, Dremont and the CUPS "PDF" queue. A small HTTP server of the test serves the page from a
// loopback origin and collects every entry the page lists (the page posts them to its own origin);
// the test checks the replies the page received and the text of the jobs it printed.

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <unistd.h>

#include "DremontTestSupport.h"
#include "E2ERoad.h"
#include "IniFile.h"
#include "ReportEngine.h"
#include "ReportPrinting.h"

namespace {

const QString kPage = QStringLiteral("quorlan-example.html");

// Serves the files of one folder (GET) and keeps every body posted to "/collect" as one entry.
class PageServer : public QTcpServer
{
public:
    explicit PageServer(const QString &folder) : m_folder(folder) {}

    QList<QJsonObject> entries;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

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
            entries << QJsonDocument::fromJson(body).object();
            socket->write("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
        } else if (method == "GET" && path == u'/' + kPage) {
            QFile file(m_folder + u'/' + kPage);
            const QByteArray content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                          "Content-Length: " +
                          QByteArray::number(content.size()) + "\r\n\r\n" + content);
        } else {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }
        socket->disconnectFromHost();
    }

    QString m_folder;
    QHash<QTcpSocket *, QByteArray> m_buffers;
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

private:
    // The reply the page listed for a step (kind "reply" or "failure"); empty when none.
    QJsonObject replyOf(const QString &step) const;

    E2ERoad road;
    std::unique_ptr<PageServer> pages;
    QProcess browser;
    QTemporaryDir profile;
    QString title; // of the sample template's copy: the printed PDFs' names begin with it
};

void E2EBrowser::initTestCase()
{
    QString error;
    QVERIFY2(road.start(&error), qPrintable(error));
    pages = std::make_unique<PageServer>(QStringLiteral(EXAMPLES_DIR));
    QVERIFY(QFileInfo::exists(QStringLiteral(EXAMPLES_DIR "/") + kPage));
    QVERIFY(pages->listen(QHostAddress::LocalHost));
    QVERIFY(profile.isValid());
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
    if (browser.state() != QProcess::NotRunning) {
        browser.terminate();
        if (!browser.waitForFinished(10000)) {
            browser.kill();
            browser.waitForFinished(5000);
        }
    }
    RemovePrintedPdfs(title);
    road.quitQuorlan(); // closes the previews' Dremont processes too
}

QJsonObject E2EBrowser::replyOf(const QString &step) const
{
    for (const QJsonObject &entry : std::as_const(pages->entries)) {
        const QString kind = entry.value(u"kind").toString();
        if (entry.value(u"step").toString() == step && (kind == u"reply" || kind == u"failure"))
            return entry;
    }
    return {};
}

void E2EBrowser::examplePageRunsEveryStep()
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    QVERIFY2(!chromium.isEmpty(), "chromium is not installed (scripts/install-deps.sh installs it)");

    const int port =
        IniFile(road.app() + QStringLiteral("Config.ini")).readInteger(u"ParamConfig", u"Port", 0);
    QVERIFY(port > 0);
    const QString prefix = QStringLiteral("WEB%1T%2")
                               .arg(QCoreApplication::applicationPid())
                               .arg(QDateTime::currentMSecsSinceEpoch() % 100000);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("ws"), QStringLiteral("ws://127.0.0.1:%1/").arg(port));
    query.addQueryItem(QStringLiteral("prefix"), prefix);
    query.addQueryItem(QStringLiteral("auto"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("collect"), QStringLiteral("/collect"));
    QUrl url(QStringLiteral("http://127.0.0.1:%1/%2").arg(pages->serverPort()).arg(kPage));
    url.setQuery(query);

    QStringList arguments{QStringLiteral("--headless"),
                          QStringLiteral("--disable-gpu"),
                          QStringLiteral("--no-first-run"),
                          QStringLiteral("--disable-background-networking"),
                          QStringLiteral("--disable-component-update"),
                          QStringLiteral("--disable-sync"),
                          QStringLiteral("--disable-crash-reporter"),
                          QStringLiteral("--user-data-dir=") + profile.path()};
    if (::geteuid() == 0)
        arguments << QStringLiteral("--no-sandbox"); // chromium refuses to run as root with its sandbox
    arguments << url.toString(QUrl::FullyEncoded);
    browser.setProcessChannelMode(QProcess::MergedChannels);
    QByteArray browserOutput;
    connect(&browser, &QProcess::readyRead, this, [&] { browserOutput += browser.readAll(); });
    browser.start(chromium, arguments);
    QVERIFY2(browser.waitForStarted(20000),
             qPrintable(QStringLiteral("chromium did not start: ") + browser.errorString()));

    // The page lists "page" when it has loaded and "done" after its last step.
    const auto has = [this](const QString &kind) {
        for (const QJsonObject &entry : std::as_const(pages->entries))
            if (entry.value(u"kind").toString() == kind)
                return true;
        return false;
    };
    QVERIFY2(WaitFor([&] { return has(QStringLiteral("page")) || browser.state() == QProcess::NotRunning; },
                     60000) &&
                 has(QStringLiteral("page")),
             qPrintable(QStringLiteral("the browser did not load the page: ") +
                        QString::fromLocal8Bit(browserOutput)));
    QVERIFY2(WaitFor([&] { return has(QStringLiteral("done")) || browser.state() == QProcess::NotRunning; },
                     120000) &&
                 has(QStringLiteral("done")),
             qPrintable(QStringLiteral("the page did not finish: ") + QString::fromLocal8Bit(browserOutput)));

    QStringList listed;
    for (const QJsonObject &entry : std::as_const(pages->entries))
        listed << entry.value(u"kind").toString() + u' ' + entry.value(u"text").toString().left(200);
    const QByteArray all = listed.join(u'\n').toUtf8();

    // The greeting first, then one reply per step; no errors, timeouts or replies nobody asked for.
    bool greeted = false;
    for (const QJsonObject &entry : std::as_const(pages->entries)) {
        const QString kind = entry.value(u"kind").toString();
        QVERIFY2(kind != u"error" && kind != u"timeout" && kind != u"unexpected" && kind != u"failure",
                 all.constData());
        if (kind == u"greeting") {
            QCOMPARE(entry.value(u"text").toString(),
                     QStringLiteral("{\"result\":true,\"code\":200,\"message\":\"连接成功\"}"));
            greeted = true;
        }
    }
    QVERIFY2(greeted, all.constData());

    // Every reply names the request the page sent: requestIds are the page's own.
    const auto requestId = [](const QJsonObject &entry) {
        return QJsonDocument::fromJson(entry.value(u"text").toString().toUtf8())
            .object()
            .value(u"resultObject")
            .toObject()
            .value(u"requestId")
            .toString();
    };
    const QJsonObject printers = replyOf(QStringLiteral("printers"));
    QVERIFY2(!printers.isEmpty(), all.constData());
    const QJsonObject printersReply =
        QJsonDocument::fromJson(printers.value(u"text").toString().toUtf8()).object();
    QCOMPARE(printersReply.value(u"message").toString(), QStringLiteral("接口调用成功"));
    QVERIFY(requestId(printers).startsWith(QStringLiteral("printers-")));
    QStringList names;
    for (const QJsonValue &p : printersReply.value(u"resultObject").toObject().value(u"printers").toArray())
        names << p.toObject().value(u"name").toString();
    QVERIFY2(names.contains(QStringLiteral("PDF")), qPrintable(names.join(u',')));

    const QList<QPair<QString, QString>> jobs{{QStringLiteral("printJson"), QStringLiteral("toPrint")},
                                              {QStringLiteral("previewJson"), QStringLiteral("toPreview")},
                                              {QStringLiteral("printXml"), QStringLiteral("toPrint")},
                                              {QStringLiteral("previewXml"), QStringLiteral("toPreview")}};
    for (const auto &[step, action] : jobs) {
        const QJsonObject entry = replyOf(step);
        const QString id = requestId(entry);
        QVERIFY2(id.startsWith(step + u'-'), all.constData());
        QCOMPARE(entry.value(u"text").toString(), TakenReply(action, id));
    }

    // The two print jobs on paper: the sample template filled from the JSON and from the compressed
    // XML datasets (GBK, zlib and Base64 made by the page), master and detail rows alike. The previews
    // print nothing.
    QStringList texts;
    QTRY_VERIFY_WITH_TIMEOUT((texts = PrintedPdfTexts(title, QStringLiteral("QuorlanCopy"))).size() >= 2,
                             90000);
    QCOMPARE(texts.size(), 2);
    for (const QString &suffix : {QStringLiteral("JSON-PRINT"), QStringLiteral("XML-PRINT")}) {
        const QString orderNo = prefix + u'-' + suffix;
        const auto it =
            std::find_if(texts.cbegin(), texts.cend(), [&](const QString &t) { return t.contains(orderNo); });
        QVERIFY2(it != texts.cend(), qPrintable(orderNo + QStringLiteral(" not in:\n") + texts.join(u'\n')));
        for (const QString &expected : {QStringLiteral("华东贸易有限公司"), QStringLiteral("不锈钢螺丝M6"),
                                        QStringLiteral("平垫片M6"), QStringLiteral("示例 ") + suffix})
            QVERIFY2(it->contains(expected), qPrintable(expected + QStringLiteral(" missing in:\n") + *it));
    }
    // Each preview opened in a Dremont of its own.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            int shown = 0;
            for (const auto &[stage, at] : road.stages())
                shown += stage == QStringLiteral("showing preview") ? 1 : 0;
            return shown >= 2;
        }(),
        30000);
    QVERIFY(road.messageBoxes().isEmpty());
}

QTEST_MAIN(E2EBrowser)
#include "e2e_browser.moc"
