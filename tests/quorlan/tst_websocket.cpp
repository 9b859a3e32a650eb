// The command service over real sockets: "/hello" and plain HTTP, the handshake, the envelope rules,
// dispatch, getBatchInterval, getPrinters, the read failure, start and stop, and the service's bounds
// (listen address, origins, message size, waiting requests, order per connection).

#include "Json.h"
#include "ServiceClient.h"
#include "TestMain.h"
#include "TestSupport.h"
#include "unitWebSocketServer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPrinterInfo>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <thread>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Truncates any earlier content. A failed open fails the test, and the QVERIFY returns only from
// this helper.
void WriteFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// Builds the exact text of a getBatchInterval success reply. Tests compare whole strings, so the
// key order and spacing here must match the service's output character for character.
QString BatchReply(const QString &actionType, const QString &requestId, int interval)
{
    return QStringLiteral("{\"result\":true,\"code\":200,\"message\":\"接口调用成功\",\"resultObject\":"
                          "{\"actionType\":\"%1\",\"requestId\":\"%2\",\"batchInterval\":%3}}")
        .arg(actionType, requestId)
        .arg(interval);
}

// The text the service sends right after a completed handshake; ServiceClient's greeting() returns
// it.
const QString kGreeting = QStringLiteral("{\"result\":true,\"code\":200,\"message\":\"连接成功\"}");

// One client frame (RFC 6455) carrying payload, masked with a fixed key unless masked is false.
QByteArray ClientFrame(const QByteArray &payload, bool masked = true, quint8 opcode = 0x1)
{
    QByteArray frame;
    // FIN bit set with the given opcode (0x1 text by default), so each call makes a whole,
    // unfragmented message.
    frame.append(char(0x80 | opcode));
    const char maskBit = masked ? char(0x80) : char(0);
    // The length takes one of three forms. Under 126 it fits in the 7 low bits. Up to 0xFFFF it is
    // marker 126 plus 16 bits, for example 300 bytes masked gives 0xFE 0x01 0x2C. Anything larger
    // is marker 127 plus 64 bits big-endian.
    if (payload.size() < 126) {
        frame.append(char(maskBit | char(payload.size())));
    } else if (payload.size() <= 0xFFFF) {
        frame.append(char(maskBit | 126));
        frame.append(char(payload.size() >> 8));
        frame.append(char(payload.size() & 0xFF));
    } else {
        frame.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((quint64(payload.size()) >> shift) & 0xFF));
    }
    // Unmasked frames carry no key, and the payload goes out as it is.
    if (!masked)
        return frame + payload;
    const char key[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(key, 4);
    // Each payload byte is XORed with key[i % 4]: bytes 0, 4, 8, … with 0x12, bytes 1, 5, … with
    // 0x34, and so on.
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload[i] ^ key[i % 4]));
    return frame;
}

// A page's WebSocket on a plain TCP socket, to send frames as a hostile page would.
class RawWebSocket
{
public:
    bool open(quint16 port)
    {
        // Connected before connectToHost, so no byte that arrives early is lost; everything is
        // appended to received for frames() to parse.
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { received += socket.readAll(); });
        socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!socket.waitForConnected(5000))
            return false;
        // The key in this request is fixed, so a test can check the server's answer to it exactly.
        socket.write("GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        // A single frame means the greeting has arrived after the 101 response.
        return WaitFor([this] { return frames().size() == 1; });
    }
    // The server's frames received so far: opcode and payload.
    QList<QPair<int, QByteArray>> frames() const
    {
        QList<QPair<int, QByteArray>> out;
        // Parsing starts after the blank line that ends the HTTP response headers; until that line
        // arrives there are no frames.
        qsizetype p = received.indexOf("\r\n\r\n");
        if (p < 0)
            return out;
        p += 4;
        // Server frames carry no mask, so each one is two header bytes, an optional extended
        // length, then the payload. A frame that is still partial stops the loop, and a later call
        // parses it once more bytes are in.
        while (received.size() - p >= 2) {
            const int opcode = quint8(received[p]) & 0x0F;
            qint64 length = quint8(received[p + 1]) & 0x7F;
            qsizetype at = p + 2;
            if (length == 126) {
                if (received.size() - at < 2)
                    break;
                // The 16-bit extended length, big-endian.
                length = (quint8(received[at]) << 8) | quint8(received[at + 1]);
                at += 2;
            } else if (length == 127) {
                if (received.size() - at < 8)
                    break;
                length = 0;
                // The 64-bit extended length, built up a byte at a time, most significant byte
                // first.
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | quint8(received[at + i]);
                at += 8;
            }
            // The payload is not all here yet, so it is left for a later call.
            if (received.size() - at < length)
                break;
            out.append({opcode, received.mid(at, length)});
            p = at + length;
        }
        return out;
    }
    // The code of the server's close frame; 0 while none came.
    int closeCode() const
    {
        // The code is the first two payload bytes of a close frame (opcode 0x8), big-endian. For
        // example 0x03 0xEA gives 1002.
        for (const auto &[opcode, payload] : frames()) {
            if (opcode == 0x8 && payload.size() >= 2)
                return (quint8(payload[0]) << 8) | quint8(payload[1]);
        }
        return 0;
    }
    // Becomes true once the server has dropped the TCP connection.
    bool closed() const { return socket.state() == QAbstractSocket::UnconnectedState; }

    QTcpSocket socket;
    QByteArray received;
};

} // namespace

class TestWebSocket : public QObject
{
    Q_OBJECT

private:
    // A service on a free port over a program folder of its own.
    struct Service
    {
        // Each service gets its own program folder, so Config.ini settings and any files a test
        // writes never reach another service.
        QTemporaryDir folder;
        std::unique_ptr<TWebSocketServer> server;
        quint16 port = 0;
        // Every (active, port) pair the service reports, in order.
        QList<QPair<bool, int>> states;

        explicit Service(const QByteArray &configIni = {})
        {
            // Config.ini is written before the server is constructed, so the server sees these
            // settings from the start.
            if (!configIni.isEmpty())
                WriteFile(folder.path() + QStringLiteral("/Config.ini"), configIni);
            // The server is given the folder path with a trailing slash.
            server = std::make_unique<TWebSocketServer>(folder.path() + u'/');
            server->OnStateChange = [this](bool active, int p) { states.append({active, p}); };
        }
        // Up to five tries: a port that FreeTcpPort found free can be taken by another process
        // before Start binds it, and Start then throws EWebSocketServer.
        bool start()
        {
            for (int attempt = 0; attempt < 5; ++attempt) {
                port = FreeTcpPort();
                try {
                    server->Start(port);
                    return true;
                } catch (const EWebSocketServer &) {
                }
            }
            return false;
        }
    };

    // A command "testBlock" that holds its worker until released, then answers reply.
    struct BlockingCommand
    {
        // The handler waits on this semaphore; one release() lets exactly one waiting call return.
        QSemaphore release;
        // Set as soon as the handler runs on its worker, so a test can wait until the command
        // really holds that worker.
        std::atomic<bool> blocked{false};
        // Set only after release, just before the reply is returned, so a test can tell whether
        // the handler has completed.
        std::atomic<bool> finished{false};

        // The reply is captured by value. It can be std::nullopt, in which case the released
        // command sends nothing back.
        void addTo(TWebSocketServer &server, TCommandReply reply)
        {
            server.AddCommand(QStringLiteral("testBlock"),
                              [this, reply](const TCommandRequest &) -> TCommandReply {
                                  blocked = true;
                                  release.acquire();
                                  finished = true;
                                  return reply;
                              });
        }
    };

private slots:
    // /hello matches in any letter case and with a query string. It answers plain HTTP even when
    // the upgrade headers are present.
    void hello_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("plain") << QByteArray("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
        QTest::newRow("query string") << QByteArray("GET /hello?t=1&x=2 HTTP/1.1\r\nHost: x\r\n\r\n");
        QTest::newRow("capitals") << QByteArray("GET /HELLO HTTP/1.1\r\nHost: x\r\n\r\n");
        QTest::newRow("with upgrade header")
            << QByteArray("GET /hello HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    }
    // RawHttp gives nothing when the server keeps the connection open, so a value means the server
    // closed the connection after answering.
    void hello()
    {
        QFETCH(QByteArray, request);
        Service s;
        QVERIFY(s.start());
        const std::optional<QByteArray> reply = RawHttp(s.port, request);
        QVERIFY2(reply, "the connection was not closed after the answer");
        QVERIFY2(reply->startsWith("HTTP/1.1 200 OK\r\n"), reply->constData());
        QVERIFY(reply->endsWith("\r\n\r\nhello world"));
        QVERIFY(reply->contains("Content-Type: text/html;charset=UTF-8\r\n"));
        // No 101 anywhere: /hello is answered as plain HTTP, never as a WebSocket handshake.
        QVERIFY(!reply->contains("101"));
    }

    // Any other plain request, an upgrade to something other than websocket, or bytes that are not
    // HTTP at all: the connection is closed with no bytes sent.
    void otherPlainHttpIsClosedWithoutAnswer_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("root") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        QTest::newRow("hello as prefix") << QByteArray("GET /hello/x HTTP/1.1\r\nHost: x\r\n\r\n");
        QTest::newRow("upgrade to something else") << QByteArray("GET / HTTP/1.1\r\nUpgrade: h2c\r\n\r\n");
        QTest::newRow("not http") << QByteArray("hello\r\n\r\n");
    }
    void otherPlainHttpIsClosedWithoutAnswer()
    {
        QFETCH(QByteArray, request);
        Service s;
        QVERIFY(s.start());
        const std::optional<QByteArray> reply = RawHttp(s.port, request);
        QVERIFY2(reply, "the connection stayed open");
        QCOMPARE(*reply, QByteArray());
    }

    void handshakeOnAnyPathSendsGreeting_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("root") << QStringLiteral("/");
        QTest::newRow("deep with query") << QStringLiteral("/any/where?x=1");
    }
    // Any path gets the WebSocket handshake and the greeting, unlike plain HTTP, where only /hello
    // gets an answer.
    void handshakeOnAnyPathSendsGreeting()
    {
        QFETCH(QString, path);
        Service s;
        QVERIFY(s.start());
        ServiceClient client;
        QVERIFY(client.open(s.port, path));
        QCOMPARE(client.greeting(), kGreeting);
    }

    void upgradeValueInAnyLetterCase()
    {
        Service s;
        QVERIFY(s.start());
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), s.port);
        QVERIFY(socket.waitForConnected(5000));
        // The Upgrade value is written "WebSocket" and must be accepted like "websocket".
        socket.write("GET /x HTTP/1.1\r\nHost: x\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QByteArray got;
        QVERIFY(WaitFor([&] {
            got += socket.readAll();
            return got.contains("连接成功");
        }));
        QVERIFY(got.startsWith("HTTP/1.1 101"));
        QVERIFY(got.contains("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    }

    // The rows show several rules. Blanks may surround the object. Anything that is not a JSON
    // object gets no reply. The keys are checked in the order version, requestId, actionType, each
    // with its own failure message. A numeric or null requestId is echoed as text. Keys match in
    // any case, and the first of duplicate keys counts. actionType is echoed as sent. An unknown
    // command gets no reply.
    void envelope_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reply"); // empty: no reply at all
        // The envelope failure has no resultObject, unlike a command's reply.
        const QString envelopeFailure = QStringLiteral("{\"result\":false,\"code\":500,\"message\":\"%1\"}");
        QTest::newRow("blanks and line breaks before the brace")
            << QStringLiteral(
                   " \r\n\t {\"actionType\":\"getBatchInterval\",\"requestId\":\"r1\",\"version\":\"1\"}\r\n")
            << BatchReply(QStringLiteral("getBatchInterval"), QStringLiteral("r1"), 2000);
        QTest::newRow("array") << QStringLiteral("[{\"actionType\":\"getBatchInterval\"}]") << QString();
        QTest::newRow("plain words") << QStringLiteral("hello there") << QString();
        QTest::newRow("blanks only") << QStringLiteral("   \r\n ") << QString();
        QTest::newRow("not json") << QStringLiteral("{\"actionType\":") << QString();
        QTest::newRow("no key at all")
            << QStringLiteral("{}") << envelopeFailure.arg(QStringLiteral("参数[version]不能为空！"));
        QTest::newRow("version only") << QStringLiteral("{\"version\":\"1\"}")
                                      << envelopeFailure.arg(QStringLiteral("参数[requestId]不能为空！"));
        QTest::newRow("actionType missing")
            << QStringLiteral("{\"requestId\":\"1\",\"version\":\"1\"}")
            << envelopeFailure.arg(QStringLiteral("参数[actionType]不能为空！"));
        QTest::newRow("empty version")
            << QStringLiteral("{\"actionType\":\"getBatchInterval\",\"requestId\":\"1\",\"version\":\"\"}")
            << envelopeFailure.arg(QStringLiteral("参数[version]不能为空！"));
        QTest::newRow("numeric requestId")
            << QStringLiteral("{\"actionType\":\"getBatchInterval\",\"requestId\":12,\"version\":1}")
            << BatchReply(QStringLiteral("getBatchInterval"), QStringLiteral("12"), 2000);
        QTest::newRow("null requestId")
            << QStringLiteral("{\"actionType\":\"getBatchInterval\",\"requestId\":null,\"version\":\"1\"}")
            << BatchReply(QStringLiteral("getBatchInterval"), QStringLiteral("null"), 2000);
        QTest::newRow("keys in other letter case")
            << QStringLiteral("{\"ACTIONTYPE\":\"getBatchInterval\",\"RequestID\":\"k\",\"VERSION\":\"1\"}")
            << BatchReply(QStringLiteral("getBatchInterval"), QStringLiteral("k"), 2000);
        QTest::newRow("first of duplicate keys counts")
            << QStringLiteral("{\"actionType\":\"getBatchInterval\",\"requestId\":\"a\",\"requestid\":\"b\","
                              "\"version\":\"1\"}")
            << BatchReply(QStringLiteral("getBatchInterval"), QStringLiteral("a"), 2000);
        QTest::newRow("actionType in capitals is echoed as sent")
            << Command(QStringLiteral("GETBATCHINTERVAL"), QStringLiteral("c"))
            << BatchReply(QStringLiteral("GETBATCHINTERVAL"), QStringLiteral("c"), 2000);
        QTest::newRow("unknown actionType")
            << Command(QStringLiteral("noSuchCommand"), QStringLiteral("u")) << QString();
    }
    void envelope()
    {
        QFETCH(QString, message);
        QFETCH(QString, reply);
        Service s;
        QVERIFY(s.start());
        ServiceClient client;
        QVERIFY(client.open(s.port));
        // For the no-reply rows the connection must also stay open: silence is not a reason to
        // drop the page.
        if (reply.isEmpty()) {
            QVERIFY(client.noReplyTo(message));
            QVERIFY(client.isConnected());
        } else {
            QCOMPARE(client.request(message).value_or(QString()), reply);
        }
    }

    // With the service default of 2000, the rows work out as follows. Values below 1000, including
    // 500 and -7, are raised to 1000. 1500 and 3000 are kept. A missing key, text that is not a
    // number or no file gives 2000. The file name, section and key match in any letter case, and
    // CRLF line ends are read too.
    void batchInterval_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("expected");
        QTest::newRow("500") << QStringLiteral("Config.ini")
                             << QByteArray("[Config]\r\nBatchInterval=500\r\n") << 1000;
        QTest::newRow("1500") << QStringLiteral("Config.ini") << QByteArray("[Config]\nBatchInterval=1500\n")
                              << 1500;
        QTest::newRow("negative") << QStringLiteral("Config.ini")
                                  << QByteArray("[Config]\nBatchInterval=-7\n") << 1000;
        QTest::newRow("missing key") << QStringLiteral("Config.ini") << QByteArray("[Config]\nOther=1\n")
                                     << 2000;
        QTest::newRow("not a number")
            << QStringLiteral("Config.ini") << QByteArray("[Config]\nBatchInterval=soon\n") << 2000;
        QTest::newRow("no file") << QString() << QByteArray() << 2000;
        QTest::newRow("file and keys in other case")
            << QStringLiteral("CONFIG.INI") << QByteArray("[config]\nbatchinterval=3000\n") << 3000;
    }
    void batchInterval()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(int, expected);
        Service s;
        QVERIFY(s.start());
        // The file is written after start, so the service must read it when asked and not only
        // when starting.
        if (!fileName.isEmpty())
            WriteFile(s.folder.path() + u'/' + fileName, content);
        ServiceClient client;
        QVERIFY(client.open(s.port));
        QCOMPARE(client.request(Command(QStringLiteral("getBatchInterval"), QStringLiteral("b")))
                     .value_or(QString()),
                 BatchReply(QStringLiteral("getBatchInterval"), QStringLiteral("b"), expected));
    }

    // Every request sees the file's current content without a restart. Once Config.ini is removed,
    // the default of 2000 applies, and a CONFIG.INI written afterwards is found under its
    // other-case name.
    void batchIntervalFollowsTheFile()
    {
        Service s;
        QVERIFY(s.start());
        ServiceClient client;
        QVERIFY(client.open(s.port));
        const auto ask = [&] {
            return client.request(Command(QStringLiteral("getBatchInterval"), QStringLiteral("f")))
                .value_or(QString());
        };
        const QString ini = s.folder.path() + QStringLiteral("/Config.ini");
        WriteFile(ini, "[Config]\nBatchInterval=1500\n");
        QCOMPARE(ask(), BatchReply(QStringLiteral("getBatchInterval"), QStringLiteral("f"), 1500));
        WriteFile(ini, "[Config]\nBatchInterval=12000\n");
        QCOMPARE(ask(), BatchReply(QStringLiteral("getBatchInterval"), QStringLiteral("f"), 12000));
        WriteFile(ini, "[Config]\nBatchInterval=1200\n");
        QCOMPARE(ask(), BatchReply(QStringLiteral("getBatchInterval"), QStringLiteral("f"), 1200));
        QVERIFY(QFile::remove(ini));
        QCOMPARE(ask(), BatchReply(QStringLiteral("getBatchInterval"), QStringLiteral("f"), 2000));
        WriteFile(s.folder.path() + QStringLiteral("/CONFIG.INI"), "[Config]\nBatchInterval=4000\n");
        QCOMPARE(ask(), BatchReply(QStringLiteral("getBatchInterval"), QStringLiteral("f"), 4000));
    }

    // A Config.ini that is a moment old (on a file system with times finer than a second) is read once:
    // the requests after that neither list the program folder nor open the file again. A changed file
    // is read again by its own name, without a listing of the folder.
    void batchIntervalReadOnceTheFileIsAMomentOld()
    {
        Service s;
        QVERIFY(s.start());
        const QString ini = s.folder.path() + QStringLiteral("/Config.ini");
        WriteFile(ini, "[Config]\nBatchInterval=1500\n");
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(ini).constData(), &st), 0);
        // Without sub-second times, a change within the same second could not be told apart from
        // the old file, so the test does not apply.
        if (st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0)
            QSKIP("the test folder's file system keeps whole seconds");
        const QDateTime written = QFileInfo(ini).lastModified();
        // Waits until the file is at least 100 ms old, the "moment" after which the service may
        // keep what it read.
        QTRY_VERIFY(written.msecsTo(QDateTime::currentDateTime()) >= 100);
        ServiceClient client;
        QVERIFY(client.open(s.port));
        const auto ask = [&] {
            return client.request(Command(QStringLiteral("getBatchInterval"), QStringLiteral("m")))
                .value_or(QString());
        };
        const auto reply = [](int interval) {
            return BatchReply(QStringLiteral("getBatchInterval"), QStringLiteral("m"), interval);
        };
        QCOMPARE(ask(), reply(1500));

        // Non-blocking, so the drain loop below ends when no event is left instead of waiting.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
        // IN_OPEN on the folder reports opens of the folder itself, that is a listing, as well as
        // opens of any file in it.
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(s.folder.path()).constData(), IN_OPEN) >= 0);
        // What was opened in the folder since the last call.
        const auto opened = [watch] {
            QStringList names;
            alignas(inotify_event) char buffer[4096];
            // Reads until nothing is left. Each event is its header followed by len bytes of name;
            // an empty name is the folder itself.
            for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
                for (ssize_t at = 0; at < n;) {
                    const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                    names << (event->len ? QFile::decodeName(event->name) : QStringLiteral("(the folder)"));
                    at += ssize_t(sizeof(inotify_event) + event->len);
                }
            }
            return names;
        };
        for (int i = 0; i < 5; ++i)
            QCOMPARE(ask(), reply(1500));
        // Five more requests opened neither the folder nor the file, so the value was served from
        // memory.
        QCOMPARE(opened(), QStringList());

        WriteFile(ini, "[Config]\nBatchInterval=2500\n");
        // Drains the open caused by this test's own write, so the next check sees only the
        // service's opens.
        QVERIFY(opened().contains(QStringLiteral("Config.ini")));
        QCOMPARE(ask(), reply(2500));
        // After the change the service opened Config.ini once by name. No "(the folder)" entry
        // appears, so it did not list the folder.
        QCOMPARE(opened(), QStringList{QStringLiteral("Config.ini")});
    }

    // The expected list is built in the order QPrinterInfo returns the names, and is compared as
    // whole text. The queue "PDF" only has to be present among them.
    void printersFromCups()
    {
        const QStringList installed = QPrinterInfo::availablePrinterNames();
        QVERIFY2(installed.contains(QStringLiteral("PDF")),
                 "the CUPS queue \"PDF\" is not installed (scripts/start-cups.sh)");
        Service s;
        QVERIFY(s.start());
        ServiceClient client;
        QVERIFY(client.open(s.port));
        QString list;
        for (const QString &name : installed)
            list += (list.isEmpty() ? QString() : QStringLiteral(",")) +
                    QStringLiteral("{\"name\":\"%1\"}").arg(name);
        QCOMPARE(
            client.request(Command(QStringLiteral("getPrinters"), QStringLiteral("p"))).value_or(QString()),
            QStringLiteral("{\"result\":true,\"code\":200,\"message\":\"接口调用成功\",\"resultObject\":"
                           "{\"actionType\":\"getPrinters\",\"requestId\":\"p\",\"printers\":[%1]}}")
                .arg(list));
    }

    void requestIdNeedingEscapesStaysJson()
    {
        Service s;
        QVERIFY(s.start());
        ServiceClient client;
        QVERIFY(client.open(s.port));
        // A quote, a backslash, a line break and the control character U+0001: each must be
        // escaped in the reply for it to parse back to the same text.
        const QString id = QStringLiteral("a\"b\\c\nd\u0001e");
        const QString message = QStringLiteral("{\"actionType\":\"getBatchInterval\",\"requestId\":"
                                               "\"a\\\"b\\\\c\\nd\\u0001e\",\"version\":\"1\"}");
        const std::optional<QString> reply = client.request(message);
        QVERIFY(reply);
        QString error;
        const std::optional<JsonValue> parsed = JsonValue::parse(*reply, &error);
        QVERIFY2(parsed, qPrintable(error + u' ' + *reply));
        // The requestId survives the round trip unchanged.
        QCOMPARE(parsed->find(u"resultObject")->text(u"requestId"), id);
        QCOMPARE(parsed->text(u"result"), QStringLiteral("true"));
    }

    // A binary frame is answered exactly like a text frame carrying the same bytes.
    void binaryFrames()
    {
        Service s;
        QVERIFY(s.start());
        ServiceClient client;
        QVERIFY(client.open(s.port));
        // A binary frame is read as UTF-8 text like a text frame.
        QCOMPARE(
            client.requestBinary(Command(QStringLiteral("getBatchInterval"), QStringLiteral("bin")).toUtf8())
                .value_or(QString()),
            BatchReply(QStringLiteral("getBatchInterval"), QStringLiteral("bin"), 2000));
        // Bytes that are not UTF-8: the read failure, which says "result":false.
        const std::optional<QString> reply =
            client.requestBinary(QByteArray("{\"actionType\":\"\xff\xfe\"}"));
        // The read failure is still valid JSON, ends the object properly, and leaves the
        // connection open.
        QVERIFY(reply);
        QVERIFY2(
            reply->startsWith(QStringLiteral("{\"result\":false,\"code\":500,\"message\":\"获取数据异常：")),
            qPrintable(*reply));
        QVERIFY(reply->endsWith(QStringLiteral("\"}")));
        QVERIFY(JsonValue::parse(*reply));
        QVERIFY(client.isConnected());
    }

    // A frame that a client sends without a mask is a protocol error (RFC 6455): its command is not
    // run, and the connection is closed with 1002.
    void unmaskedFrameClosesTheConnection()
    {
        Service s;
        QVERIFY(s.start());
        RawWebSocket page;
        QVERIFY(page.open(s.port));
        page.socket.write(
            ClientFrame(Command(QStringLiteral("getBatchInterval"), QStringLiteral("masked")).toUtf8()));
        // Two frames: the greeting and the reply to the masked request.
        QVERIFY(WaitFor([&] { return page.frames().size() == 2; }));
        QCOMPARE(page.frames().last().second,
                 BatchReply(QStringLiteral("getBatchInterval"), QStringLiteral("masked"), 2000).toUtf8());
        // The warning names the client's local port, which is how the service identifies the
        // connection.
        ExpectWarning(QStringLiteral("connection from port %1 sent a frame without a mask : closed")
                          .arg(page.socket.localPort()));
        page.socket.write(
            ClientFrame(Command(QStringLiteral("getBatchInterval"), QStringLiteral("bare")).toUtf8(), false));
        QVERIFY(WaitFor([&] { return page.closed(); }));
        QCOMPARE(page.closeCode(), 1002);
        // The unmasked request's id appears nowhere in what came back, so its command never ran.
        QVERIFY(!page.received.contains("bare"));
    }

    // A frame must come whole within the time limit (MaxFrameSeconds, plus a second per MiB of its
    // payload): one trickled a few bytes at a time closes the connection with 1008; one sent in parts
    // in time is served.
    void slowFrameClosesTheConnection()
    {
        // A limit of one second for a small frame.
        Service s("[ParamConfig]\nMaxFrameSeconds=1\n");
        QVERIFY(s.start());
        const QByteArray frame =
            ClientFrame(Command(QStringLiteral("getBatchInterval"), QStringLiteral("slow")).toUtf8());

        RawWebSocket inTime;
        QVERIFY(inTime.open(s.port));
        // The first 10 bytes, then a 300 ms pause, then the rest: the whole frame arrives well
        // within the second, so it is answered.
        inTime.socket.write(frame.left(10));
        QTest::qWait(300);
        inTime.socket.write(frame.mid(10));
        QVERIFY(WaitFor([&] { return inTime.frames().size() == 2; }));

        RawWebSocket trickle;
        QVERIFY(trickle.open(s.port));
        ExpectWarning(QStringLiteral("connection from port %1 did not send a frame whole in time : closed")
                          .arg(trickle.socket.localPort()));
        QElapsedTimer sending;
        sending.start();
        // Two bytes every 100 ms, so the frame takes far longer than a second to arrive. The loop
        // stops when the server closes the connection, or after 10 s at the latest.
        for (qsizetype sent = 0; sent < frame.size() && !trickle.closed() && sending.elapsed() < 10000;
             sent += 2) {
            trickle.socket.write(frame.mid(sent, 2));
            trickle.socket.flush();
            QTest::qWait(100);
        }
        QVERIFY(WaitFor([&] { return trickle.closed(); }));
        QCOMPARE(trickle.closeCode(), 1008);
        QCOMPARE(trickle.frames().size(), 2); // the greeting and the close: the frame never came whole
    }

    // A message that would parse into more than the service may hold is refused before it is parsed:
    // its command gets the failure reply (its envelope read alone), an envelope without its keys the
    // envelope failure, and anything else no reply, as for any message.
    void messagesPastTheMemoryAreRefused_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("reply"); // empty: none
        // Some 100000 values: more to parse than 1 MiB holds.
        const QString values = QStringLiteral(",\"param\":{\"n\":[") + QStringLiteral("0,").repeated(100000) +
                               QStringLiteral("0]}}");
        // The message carries the limit in bytes: 1 MiB from MaxRequestsMemoryMB=1.
        const QString refused = QStringLiteral("正在处理的请求占用的内存超过1048576字节的上限");
        QTest::newRow("command")
            << QStringLiteral("{\"actionType\":\"getBatchInterval\",\"requestId\":\"m\",\"version\":\"1\"") +
                   values
            << QStringLiteral("{\"result\":false,\"code\":500,\"message\":\"%1\",\"resultObject\":"
                              "{\"actionType\":\"getBatchInterval\",\"requestId\":\"m\"}}")
                   .arg(refused);
        // The keys are found in any letter case even after the large array, and the numeric
        // requestId 7 is echoed as "7".
        QTest::newRow("keys in any case, after the values")
            << QStringLiteral("{\"n\":[") + QStringLiteral("0,").repeated(100000) +
                   QStringLiteral("0],\"ACTIONTYPE\":\"getPrinters\",\"RequestId\":7,\"version\":\"1\"}")
            << QStringLiteral("{\"result\":false,\"code\":500,\"message\":\"%1\",\"resultObject\":"
                              "{\"actionType\":\"getPrinters\",\"requestId\":\"7\"}}")
                   .arg(refused);
        // Without a requestId the envelope failure is sent instead, as for a small message.
        QTest::newRow("no request id")
            << QStringLiteral("{\"actionType\":\"getBatchInterval\",\"version\":\"1\"") + values
            << QStringLiteral("{\"result\":false,\"code\":500,\"message\":\"参数[requestId]不能为空！\"}");
        // An unknown command gets no reply, large or small.
        QTest::newRow("unknown command")
            << QStringLiteral("{\"actionType\":\"noSuch\",\"requestId\":\"m\",\"version\":\"1\"") + values
            << QString();
        // The trailing comma makes the text invalid JSON, so there is no reply here either, even
        // though the envelope keys come first.
        QTest::newRow("not JSON")
            << QStringLiteral("{\"actionType\":\"getBatchInterval\",\"requestId\":\"m\",\"version\":\"1\"") +
                   values + u','
            << QString();
    }
    void messagesPastTheMemoryAreRefused()
    {
        QFETCH(QString, message);
        QFETCH(QString, reply);
        Service s("[ParamConfig]\nMaxRequestsMemoryMB=1\n");
        QVERIFY(s.start());
        ServiceClient client;
        QVERIFY(client.open(s.port));
        if (reply.isEmpty())
            QVERIFY(client.noReplyTo(message));
        else
            QCOMPARE(client.request(message), std::optional<QString>(reply));
        // A small request still fits.
        QCOMPARE(client.request(Command(QStringLiteral("getBatchInterval"), QStringLiteral("small"))),
                 std::optional<QString>(
                     BatchReply(QStringLiteral("getBatchInterval"), QStringLiteral("small"), 2000)));
    }

    void startAndStop()
    {
        Service s;
        // Ports 0 and 65536 and above are rejected, and so is a negative port, with the same
        // message. None of them produces a state report or makes the service active.
        for (int bad : {0, -1, 65536, 100000}) {
            try {
                s.server->Start(bad);
                QFAIL("no exception for a port out of range");
            } catch (const EWebSocketServer &e) {
                QCOMPARE(e.message(), QStringLiteral("端口号超出范围！"));
            }
        }
        QVERIFY(s.states.isEmpty());
        QVERIFY(!s.server->Active());

        QVERIFY(s.start());
        QVERIFY(s.server->Active());
        QCOMPARE(s.states.last(), qMakePair(true, int(s.port)));

        // Again on the same port: stays active, reports again, serves its connections.
        ServiceClient client;
        QVERIFY(client.open(s.port));
        const qsizetype before = s.states.size();
        // Starting again on the port it already serves keeps the open connection, reports (true,
        // port) once more and goes on answering.
        s.server->Start(s.port);
        QCOMPARE(s.states.size(), before + 1);
        QCOMPARE(s.states.last(), qMakePair(true, int(s.port)));
        QVERIFY(client.request(Command(QStringLiteral("getBatchInterval"), QStringLiteral("x"))));

        // Stop reports (false, port), closes every open connection and stops listening, so a new
        // connection to the port fails.
        s.server->Stop();
        QCOMPARE(s.states.last(), qMakePair(false, int(s.port)));
        QVERIFY(!s.server->Active());
        QVERIFY(client.waitClosed());
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), s.port);
        QVERIFY(!probe.waitForConnected(2000));

        // Started again after a stop.
        QVERIFY(s.start());
        ServiceClient again;
        QVERIFY(again.open(s.port));
    }

    void portInUse()
    {
        Service first;
        QVERIFY(first.start());
        Service second;
        // Both services run in this process, so the warning names this process's pid as the
        // holder.
        ExpectWarning(QRegularExpression(
            QStringLiteral(
                "^Quorlan cannot serve on 127\\.0\\.0\\.1:%1: the port is taken by \\S+ \\(pid %2\\)$")
                .arg(first.port)
                .arg(QCoreApplication::applicationPid())));
        try {
            second.server->Start(first.port);
            QFAIL("a busy port was bound");
        } catch (const EWebSocketServer &e) {
            // The exception's message must contain the code 10048 for a port that is in use.
            QVERIFY2(e.message().contains(QStringLiteral("10048")), qPrintable(e.message()));
        }
        // A failed start still reports once, as (false, port), and leaves the service inactive.
        QCOMPARE(second.states.size(), 1);
        QCOMPARE(second.states.last(), qMakePair(false, int(first.port)));
        QVERIFY(!second.server->Active());
    }

    void startMovesToAnotherPort()
    {
        Service s;
        QVERIFY(s.start());
        const quint16 old = s.port;
        quint16 next = FreeTcpPort();
        // Another port is asked for until it differs from the current one, so the test really
        // moves.
        while (next == old)
            next = FreeTcpPort();
        // Start on another port switches the service over: the new port serves and the old one no
        // longer accepts connections.
        s.server->Start(next);
        QCOMPARE(s.states.last(), qMakePair(true, int(next)));
        ServiceClient client;
        QVERIFY(client.open(next));
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), old);
        QVERIFY(!probe.waitForConnected(2000));
    }

    void listensOnLoopbackByDefault()
    {
        Service s;
        QVERIFY(s.start());
        // 127.0.0.2 reaches the loopback interface too, but not a socket bound to 127.0.0.1.
        ServiceClient other;
        QVERIFY(!other.open(s.port, QStringLiteral("/"), QStringLiteral("127.0.0.2")));
        ServiceClient local;
        QVERIFY(local.open(s.port));
    }

    void listenAddressSetting()
    {
        Service s("[ParamConfig]\nListenAddress=127.0.0.2\n");
        QVERIFY(s.start());
        ServiceClient widened;
        QVERIFY(widened.open(s.port, QStringLiteral("/"), QStringLiteral("127.0.0.2")));
        ServiceClient local;
        QVERIFY(!local.open(s.port));
    }

    // Origins are listed in one comma-separated value with spaces allowed. A page's Origin matches
    // regardless of letter case and a trailing slash. When a list is set, a request without any
    // Origin is refused.
    void allowedOrigins_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("listed") << QStringLiteral("http://app.example.com") << true;
        QTest::newRow("listed, other case and slash")
            << QStringLiteral("HTTP://Web.Example.com:8080/") << true;
        QTest::newRow("not listed") << QStringLiteral("http://evil.example.com") << false;
        QTest::newRow("no origin") << QString() << false;
    }
    void allowedOrigins()
    {
        QFETCH(QString, origin);
        QFETCH(bool, accepted);
        Service s("[ParamConfig]\nAllowedOrigins=http://app.example.com, http://web.example.com:8080\n");
        QVERIFY(s.start());
        ServiceClient client(origin);
        QCOMPARE(client.open(s.port), accepted);
        if (accepted)
            QVERIFY(client.request(Command(QStringLiteral("getBatchInterval"), QStringLiteral("o"))));
    }

    void messageSizeCap()
    {
        // 4096 bytes per message at most.
        Service s("[ParamConfig]\nMaxMessageSize=4096\n");
        QVERIFY(s.start());
        ServiceClient client;
        QVERIFY(client.open(s.port));
        // 3000 blanks plus the command stays under 4096, so it is answered; with 5000 blanks the
        // message is over the limit.
        const QString padding(3000, u' ');
        QVERIFY(
            client.request(padding + Command(QStringLiteral("getBatchInterval"), QStringLiteral("small"))));
        client.send(QString(5000, u' ') + Command(QStringLiteral("getBatchInterval"), QStringLiteral("big")));
        // An oversized message closes the connection, and its command is not answered.
        QVERIFY(client.waitClosed());
        QVERIFY(!client.messages().join(QString()).contains(QStringLiteral("big")));
    }

    // The connection cap counts the connections open at the moment: ten times as many may come and go
    // one after another, however each of them ended, and the service still serves.
    void connectionCapCountsOpenConnectionsOnly_data()
    {
        // The rows are three ways a connection can end: the page closes its WebSocket, the
        // handshake is refused with 400, or plain /hello is answered.
        QTest::addColumn<QByteArray>("request"); // empty: a page opens its WebSocket and closes it
        QTest::newRow("WebSocket closed by the page") << QByteArray();
        // Sec-WebSocket-Version 8 is not 13, so the handshake is refused.
        QTest::newRow("handshake answered 400")
            << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n");
        QTest::newRow("/hello") << QByteArray("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    void connectionCapCountsOpenConnectionsOnly()
    {
        QFETCH(QByteArray, request);
        constexpr int cap = 20;
        Service s(QByteArray("[ParamConfig]\nMaxConnections=") + QByteArray::number(cap) + '\n');
        QVERIFY(s.start());
        // 200 connections one after another with a cap of 20. If ended connections were still
        // counted, connection 21 would already be refused.
        for (int i = 0; i < 10 * cap; ++i) {
            if (request.isEmpty()) {
                ServiceClient page;
                QVERIFY2(page.open(s.port),
                         qPrintable(QStringLiteral("connection %1 was refused").arg(i + 1)));
                page.socket().close();
                // Waits for the close to finish before the next connection, so at most one is open
                // at any time.
                QVERIFY(page.waitClosed());
            } else {
                const std::optional<QByteArray> answer = RawHttp(s.port, request);
                QVERIFY2(answer && answer->startsWith("HTTP/1.1 "),
                         qPrintable(QStringLiteral("connection %1 got no answer").arg(i + 1)));
            }
        }
        ServiceClient last;
        QVERIFY(last.open(s.port));
        QCOMPARE(last.request(Command(QStringLiteral("getBatchInterval"), QStringLiteral("after"))),
                 std::optional<QString>(
                     BatchReply(QStringLiteral("getBatchInterval"), QStringLiteral("after"), 2000)));
    }

    // Past the cap a new connection is refused; once some close, new ones are served again.
    void connectionCapRefusesOnlyWhileFull()
    {
        constexpr int cap = 20;
        Service s(QByteArray("[ParamConfig]\nMaxConnections=") + QByteArray::number(cap) + '\n');
        QVERIFY(s.start());
        std::vector<std::unique_ptr<ServiceClient>> open;
        for (int i = 0; i < cap; ++i) {
            open.push_back(std::make_unique<ServiceClient>());
            // Fills the cap exactly with 20 open connections.
            QVERIFY(open.back()->open(s.port));
        }
        ServiceClient refused;
        ExpectWarning(QStringLiteral("%1 connections are open: further ones are refused").arg(cap));
        // Connection 21 is refused, and the first refusal is logged.
        QVERIFY(!refused.open(s.port));
        // Later refusals are logged at most every few seconds: once more or not at all, as time goes.
        const AllowedWarnings later(QRegularExpression(
            QStringLiteral("^%1 connections are open: further ones are refused$").arg(cap)));
        for (int i = 0; i < 5; ++i) {
            // Closing five brings the count down to 15.
            open.back()->socket().close();
            QVERIFY(open.back()->waitClosed());
            open.pop_back();
        }
        for (int i = 0; i < 5; ++i) {
            open.push_back(std::make_unique<ServiceClient>());
            // Retried because the service may notice the closes only a moment after the client
            // sees them.
            QVERIFY(WaitFor([&] { return open.back()->open(s.port); }));
        }
        QVERIFY(open.back()->request(Command(QStringLiteral("getBatchInterval"), QStringLiteral("again"))));
        ServiceClient full;
        // Back at 20 open connections, so a new one is refused again.
        QVERIFY(!full.open(s.port));
    }

    void ordering()
    {
        Service s;
        std::atomic<int> running{0};
        std::atomic<int> overlap{0};
        // running counts the handler calls in progress; overlap records any moment when two calls
        // ran at once.
        s.server->AddCommand(QStringLiteral("testSlow"), [&](const TCommandRequest &r) -> TCommandReply {
            if (running.fetch_add(1) > 0)
                overlap = 1;
            QThread::msleep(2);
            running.fetch_sub(1);
            return r.RequestId;
        });
        QVERIFY(s.start());
        ServiceClient client;
        QVERIFY(client.open(s.port));
        QStringList expected;
        // 60 messages are sent without waiting for replies, so they queue up on one connection.
        for (int i = 0; i < 60; ++i) {
            client.send(Command(QStringLiteral("testSlow"), QString::number(i)));
            expected.append(QString::number(i));
        }
        // 61 messages: the greeting plus one reply for each request, compared in send order after
        // skipping the greeting.
        QVERIFY(client.waitMessages(61));
        QCOMPARE(client.messages().mid(1), expected);
        QCOMPARE(overlap.load(), 0);
    }

    // Connections are spread over a few I/O threads: a slow message holds up none of the other
    // connections, also those that share its thread, while the slow connection's next message waits
    // behind its first.
    void connectionsRunInParallel()
    {
        BlockingCommand block;
        Service s;
        block.addTo(*s.server, QStringLiteral("released"));
        QVERIFY(s.start());
        ServiceClient slow;
        QVERIFY(slow.open(s.port));
        slow.send(Command(QStringLiteral("testBlock"), QStringLiteral("1")));
        // Waits until the handler really holds a worker before opening the other connections.
        QVERIFY(WaitFor([&] { return block.blocked.load(); }));
        std::vector<std::unique_ptr<ServiceClient>> others;
        // Nine more connections, enough to share an I/O thread with the slow one; each of them is
        // answered while the slow command is still held.
        for (int i = 0; i < 9; ++i) {
            others.push_back(std::make_unique<ServiceClient>());
            QVERIFY(others.back()->open(s.port));
            const std::optional<QString> reply =
                others.back()->request(Command(QStringLiteral("getBatchInterval"), QString::number(i + 10)));
            QVERIFY(reply);
            QVERIFY(reply->contains(QStringLiteral("\"requestId\":\"%1\"").arg(i + 10)));
        }
        // The slow connection's second message has to wait behind its first.
        slow.send(Command(QStringLiteral("getBatchInterval"), QStringLiteral("3")));
        // Still only the greeting: the second request is not answered before the first.
        QCOMPARE(slow.messages().size(), 1);
        block.release.release();
        // Three messages in order: the greeting, "released" and then the reply to request "3".
        QVERIFY(slow.waitMessages(3));
        QCOMPARE(slow.messages().at(1), QStringLiteral("released"));
        QVERIFY(slow.messages().at(2).contains(QStringLiteral("\"requestId\":\"3\"")));
    }

    // getBatchInterval answers from what is at hand: it is answered while every worker is held by a
    // slow command of another connection.
    void quickCommandNeedsNoFreeWorker()
    {
        Service s;
        std::atomic<int> blocked{0};
        QSemaphore release;
        s.server->AddCommand(QStringLiteral("testHoldWorker"), [&](const TCommandRequest &) -> TCommandReply {
            ++blocked;
            release.acquire();
            return QStringLiteral("released");
        });
        QVERIFY(s.start());
        // The number of workers the test assumes: twice the ideal thread count minus one, but at
        // least one. With 4 cores that is 7 holders.
        const int workers = qMax(1, 2 * QThread::idealThreadCount() - 1);
        std::vector<std::unique_ptr<ServiceClient>> holders;
        for (int i = 0; i < workers; ++i) {
            holders.push_back(std::make_unique<ServiceClient>());
            QVERIFY(holders.back()->open(s.port));
            holders.back()->send(Command(QStringLiteral("testHoldWorker"), QString::number(i)));
        }
        // If the test fails early, the guard releases every holder so that destroying the service
        // does not wait forever.
        auto releaseAll = qScopeGuard([&] { release.release(workers); });
        QVERIFY(WaitFor([&] { return blocked.load() == workers; }));

        ServiceClient quick;
        QVERIFY(quick.open(s.port));
        const std::optional<QString> reply =
            quick.request(Command(QStringLiteral("getBatchInterval"), QStringLiteral("q")), 5000);
        QVERIFY(reply);
        QVERIFY(reply->contains(QStringLiteral("\"requestId\":\"q\"")));
        // Every holder is still blocked, so the quick reply was made without a free worker.
        QCOMPARE(blocked.load(), workers);
        // The guard is dismissed and the release done explicitly, so the holders' replies can be
        // awaited below.
        releaseAll.dismiss();
        release.release(workers);
        for (const auto &holder : holders)
            QVERIFY(holder->waitMessages(2));
    }

    // Many connections sending at once: every one gets all its replies, in its own order, and never
    // has two of its messages running at the same time.
    void everyConnectionInOrderUnderLoad()
    {
        Service s;
        constexpr int kConnections = 12;
        constexpr int kMessages = 40;
        // One counter per connection; overlap is only set when a connection has two messages
        // running at once.
        std::array<std::atomic<int>, kConnections> running{};
        std::atomic<bool> overlap{false};
        s.server->AddCommand(QStringLiteral("testTagged"), [&](const TCommandRequest &r) -> TCommandReply {
            // The connection's index is the part of the requestId before the dash: "3-17" gives 3.
            const int connection = r.RequestId.section(u'-', 0, 0).toInt();
            if (running[size_t(connection)].fetch_add(1) > 0)
                overlap = true;
            QThread::usleep(200);
            running[size_t(connection)].fetch_sub(1);
            return r.RequestId;
        });
        QVERIFY(s.start());
        std::vector<std::unique_ptr<ServiceClient>> clients;
        for (int c = 0; c < kConnections; ++c) {
            clients.push_back(std::make_unique<ServiceClient>());
            QVERIFY(clients.back()->open(s.port));
        }
        // Messages are sent round-robin across the connections, so all of them are busy at the
        // same time.
        for (int m = 0; m < kMessages; ++m) {
            for (int c = 0; c < kConnections; ++c)
                clients[size_t(c)]->send(
                    Command(QStringLiteral("testTagged"), QStringLiteral("%1-%2").arg(c).arg(m)));
        }
        for (int c = 0; c < kConnections; ++c) {
            // kMessages replies plus the greeting, so 41 messages per connection.
            QVERIFY(clients[size_t(c)]->waitMessages(kMessages + 1));
            QStringList expected;
            for (int m = 0; m < kMessages; ++m)
                expected.append(QStringLiteral("%1-%2").arg(c).arg(m));
            QCOMPARE(clients[size_t(c)]->messages().mid(1), expected);
        }
        QVERIFY(!overlap.load());
    }

    // Destroying the service waits for the message that runs and drops those that wait behind it.
    void destroyWaitsForTheRunningMessage()
    {
        BlockingCommand block;
        Service s;
        std::atomic<int> laterRuns{0};
        block.addTo(*s.server, QStringLiteral("late"));
        s.server->AddCommand(QStringLiteral("testLater"), [&](const TCommandRequest &) -> TCommandReply {
            ++laterRuns;
            return std::nullopt;
        });
        QVERIFY(s.start());
        ServiceClient client;
        QVERIFY(client.open(s.port));
        client.send(Command(QStringLiteral("testBlock"), QStringLiteral("1")));
        // Three more requests queue up behind the blocked one.
        for (int i = 0; i < 3; ++i)
            client.send(Command(QStringLiteral("testLater"), QString::number(i)));
        QVERIFY(WaitFor([&] { return block.blocked.load(); }));
        // Released once the port is closed, that is, while the destructor runs.
        const quint16 port = s.port;
        // A second thread is needed because the main thread is inside the destructor. It tries to
        // connect until the port refuses, which shows that the destructor has closed it, and then
        // releases the command. The 10-second limit keeps it from polling forever.
        std::thread releaser([&block, port] {
            QDeadlineTimer deadline(10000);
            while (!deadline.hasExpired()) {
                QTcpSocket probe;
                probe.connectToHost(QStringLiteral("127.0.0.1"), port);
                if (!probe.waitForConnected(1000))
                    break;
                probe.abort();
                QThread::msleep(5);
            }
            block.release.release();
        });
        s.server.reset();
        // Read right after the destructor returns: true means the destructor waited for the
        // running command.
        const bool finishedBeforeReturn = block.finished.load();
        releaser.join();
        QVERIFY(finishedBeforeReturn);
        // The queued requests were dropped, not run.
        QCOMPARE(laterRuns.load(), 0);
    }

    void tooManyWaitingRequestsCloseTheConnection()
    {
        BlockingCommand block;
        Service s;
        // The blocked command replies nothing, so only the queue is in play.
        block.addTo(*s.server, std::nullopt);
        QVERIFY(s.start());
        ServiceClient client;
        QVERIFY(client.open(s.port));
        client.send(Command(QStringLiteral("testBlock"), QStringLiteral("b")));
        QVERIFY(WaitFor([&] { return block.blocked.load(); }));
        // Exactly 1000 requests wait behind the blocked one; flush sends them all before the
        // check.
        for (int i = 0; i < 1000; ++i)
            client.send(Command(QStringLiteral("getBatchInterval"), QString::number(i)));
        client.socket().flush();
        // 1000 waiting are allowed; one more closes the connection.
        QVERIFY(!client.waitClosed(300));
        ExpectWarning(QStringLiteral("connection from port %1 has too many waiting requests  : closed")
                          .arg(client.socket().localPort()));
        client.send(Command(QStringLiteral("getBatchInterval"), QStringLiteral("one too many")));
        QVERIFY(client.waitClosed());
        // Releasing the command ends it, and a new connection is still served.
        block.release.release();
        ServiceClient next;
        QVERIFY(next.open(s.port));
    }

    void stopWhileACommandRuns()
    {
        BlockingCommand block;
        Service s;
        block.addTo(*s.server, QStringLiteral("late"));
        QVERIFY(s.start());
        ServiceClient client;
        QVERIFY(client.open(s.port));
        client.send(Command(QStringLiteral("testBlock"), QStringLiteral("1")));
        client.send(Command(QStringLiteral("getBatchInterval"), QStringLiteral("2")));
        QVERIFY(WaitFor([&] { return block.blocked.load(); }));
        // Stop closes the client's connection while the command still holds its worker.
        s.server->Stop();
        QVERIFY(client.waitClosed());
        block.release.release();
        // The command completes after the stop; its reply has no connection to go to.
        QVERIFY(WaitFor([&] { return block.finished.load(); }));
        // The late reply and the waiting request went with the connection; the service starts again.
        QVERIFY(s.start());
        ServiceClient again;
        QVERIFY(again.open(s.port));
        QVERIFY(again.request(Command(QStringLiteral("getBatchInterval"), QStringLiteral("3"))));
        // The old client only ever received the greeting.
        QCOMPARE(client.messages().size(), 1);
    }

    // What a command keeps for after its reply (a print request's record with its datasets) is
    // released only once the reply is on its way: its release never holds the reply back.
    void releaseComesAfterTheReply()
    {
        struct Held
        {
            // replied is released by the test once the reply has arrived; seen is where the
            // destructor records the outcome.
            QSemaphore &replied;
            std::atomic<int> &seen;
            Held(QSemaphore &r, std::atomic<int> &s) : replied(r), seen(s) {}
            // The destructor waits up to 15 s for the test's signal, so a release that ran before
            // the reply went out would hold the reply back for those 15 s.
            ~Held() { seen = replied.tryAcquire(1, 15000) ? 1 : 2; } // 1: the page had the reply by now
        };
        QSemaphore replied;
        std::atomic<int> seen{0};
        Service s;
        s.server->AddCommand(QStringLiteral("testHold"), [&](const TCommandRequest &r) -> TCommandReply {
            // AfterReply may be null, and then the command answers nothing.
            if (!r.AfterReply)
                return std::nullopt;
            // Held is kept alive by the request's AfterReply list and destroyed only after the
            // reply.
            r.AfterReply->push_back(std::make_shared<Held>(replied, seen));
            return r.RequestId;
        });
        QVERIFY(s.start());
        ServiceClient client;
        QVERIFY(client.open(s.port));
        QCOMPARE(client.request(Command(QStringLiteral("testHold"), QStringLiteral("h1"))),
                 std::optional<QString>(QStringLiteral("h1")));
        // Still 0 when the reply has arrived: the destructor, if it runs at all, is still waiting,
        // and did not hold the reply back.
        QCOMPARE(seen.load(), 0);
        // Lets the waiting destructor finish, setting seen to 1.
        replied.release();
        QTRY_COMPARE_WITH_TIMEOUT(seen.load(), 1, 20000);
    }

    void exceptionInAHandlerGivesNoReply()
    {
        Service s;
        s.server->AddCommand(QStringLiteral("testThrow"), [](const TCommandRequest &) -> TCommandReply {
            // An exception thrown in a handler is logged with its message.
            throw Exception(QStringLiteral("boom"));
        });
        QVERIFY(s.start());
        ServiceClient client;
        QVERIFY(client.open(s.port));
        ExpectWarning(QStringLiteral("a command raised: boom"));
        QVERIFY(client.noReplyTo(Command(QStringLiteral("testThrow"), QStringLiteral("t"))));
        // Neither a reply nor a closed connection: the page simply gets no answer to that request.
        QVERIFY(client.isConnected());
    }
};

QUORLAN_TEST_MAIN(TestWebSocket)
#include "tst_websocket.moc"
