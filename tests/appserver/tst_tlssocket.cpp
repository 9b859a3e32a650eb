// The encrypted channel on its own: two ends in one process, over loopback.

#include "QBTlsSocket.h"
#include "TestMain.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The listener always presents this identity; a client that gives a different one must not
// connect.
const QByteArray Identity = "Q7";

// Builds a 32-byte key of one repeated byte. key('k') on both ends matches; key('x') does not.
QByteArray key(char fill)
{
    return QByteArray(32, fill);
}

// A listener whose accepted sockets become the server ends of the channel.
class Listener : public QTcpServer
{
public:
    // The key used by every server end; clients that pass key('k') match it.
    QByteArray serverKey = key('k');
    // Keeps the server ends alive after incomingConnection returns. A socket whose startServer
    // fails is not kept and is destroyed at once.
    std::vector<std::unique_ptr<QBTlsSocket>> accepted;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto socket = std::make_unique<QBTlsSocket>();
        if (socket->startServer(descriptor, Identity, serverKey))
            accepted.push_back(std::move(socket));
    }
};

} // namespace

class tst_TlsSocket : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // A fresh listener on an ephemeral loopback port before every test function, because
        // nothingListening destroys it.
        m_listener = std::make_unique<Listener>();
        QVERIFY(m_listener->listen(QHostAddress::LocalHost, 0));
    }

    void largeWritesArriveWhole()
    {
        // One write far larger than the socket takes at once, both ways, while the other end reads only
        // when it gets to it: every byte arrives, in order, and the queue drains.
        QBTlsSocket client;
        QSignalSpy encrypted(&client, &QBTlsSocket::encrypted);
        client.connectToHost(u"127.0.0.1"_s, m_listener->serverPort(), Identity, key('k'));
        // Waits for both conditions: the client's encrypted signal and the listener having
        // accepted a server end.
        QTRY_VERIFY_WITH_TIMEOUT(encrypted.count() == 1 && !m_listener->accepted.empty(), 10000);
        QBTlsSocket &server = *m_listener->accepted.front();
        QTRY_VERIFY_WITH_TIMEOUT(server.isEncrypted(), 10000);

        // 24 MiB + 7 = 25165831 bytes. fillRange writes up.size()/4 = 6291457 words, which is
        // 25165828 bytes, so the last 3 bytes stay as allocated. Only equality between sent and
        // received bytes is checked.
        QByteArray up(24 * 1024 * 1024 + 7, Qt::Uninitialized);
        // A fixed seed of 1, so every run sends the same bytes.
        QRandomGenerator(1).fillRange(reinterpret_cast<quint32 *>(up.data()), up.size() / 4);
        // The last 5 MiB of the upload travel back the other way, so both directions carry a large
        // write at the same time.
        const QByteArray down = up.right(5 * 1024 * 1024);
        client.write(up);
        server.write(down);
        // Checked before any read handler exists: the write has to queue rather than complete
        // synchronously.
        QVERIFY(client.bytesToWrite() > 0); // the socket could not take it all at once

        QByteArray gotUp;
        QByteArray gotDown;
        // The handlers are connected only after both writes, so the data sits queued while neither
        // end reads.
        connect(&server, &QBTlsSocket::readyRead, this, [&] { gotUp += server.readAll(); });
        connect(&client, &QBTlsSocket::readyRead, this, [&] { gotDown += client.readAll(); });
        const auto progress = [&] {
            return QStringLiteral("received %1 of %2 and %3 of %4; %5 and %6 left to send")
                .arg(gotUp.size())
                .arg(up.size())
                .arg(gotDown.size())
                .arg(down.size())
                .arg(client.bytesToWrite())
                .arg(server.bytesToWrite());
        };
        // If the wait times out, the message shows how far each direction got and how much each
        // end still holds.
        QTRY_VERIFY2_WITH_TIMEOUT(gotUp.size() >= up.size() && gotDown.size() >= down.size(),
                                  qPrintable(progress()), 30000);
        QVERIFY(gotUp == up);
        QVERIFY(gotDown == down);
        QCOMPARE(client.bytesToWrite(), 0);
        QCOMPARE(server.bytesToWrite(), 0);
        // Addresses come back as text and are compared with the literal loopback string.
        QCOMPARE(server.peerAddress(), u"127.0.0.1"_s);
        QCOMPARE(client.localAddress(), u"127.0.0.1"_s);

        // The peer going away is signalled once, with a reason.
        QSignalSpy gone(&server, &QBTlsSocket::disconnected);
        // The client aborts. The server end must report disconnected exactly once, close itself,
        // and carry an error string.
        client.abort();
        QTRY_COMPARE_WITH_TIMEOUT(gone.count(), 1, 10000);
        QVERIFY(!server.isOpen());
        QVERIFY(!server.errorString().isEmpty());
    }

    void wrongKeyOrIdentityNeverConnects_data()
    {
        QTest::addColumn<QByteArray>("identity");
        QTest::addColumn<QByteArray>("clientKey");
        QTest::newRow("wrong key") << Identity << key('x');
        QTest::newRow("other identity") << QByteArray("Q8") << key('k');
    }
    void wrongKeyOrIdentityNeverConnects()
    {
        QFETCH(QByteArray, identity);
        QFETCH(QByteArray, clientKey);
        QBTlsSocket client;
        QSignalSpy encrypted(&client, &QBTlsSocket::encrypted);
        QSignalSpy failed(&client, &QBTlsSocket::disconnected);
        // Written before connecting. No server end may receive it, which the bytesAvailable check
        // at the end confirms.
        client.write("never sent");
        client.connectToHost(u"127.0.0.1"_s, m_listener->serverPort(), identity, clientKey);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
        QCOMPARE(encrypted.count(), 0);
        QVERIFY(!client.errorString().isEmpty());
        // The listener may accept a server end before the handshake fails. Every end it accepted
        // must close and must have received nothing.
        for (const auto &server : m_listener->accepted)
            QTRY_VERIFY_WITH_TIMEOUT(!server->isOpen(), 10000);
        for (const auto &server : m_listener->accepted)
            QCOMPARE(server->bytesAvailable(), 0);
    }

    void nothingListening()
    {
        const quint16 port = m_listener->serverPort();
        // The port number is read first. Destroying the listener then leaves nothing listening on
        // that port when the client connects.
        m_listener.reset();
        QBTlsSocket client;
        QSignalSpy failed(&client, &QBTlsSocket::disconnected);
        client.connectToHost(u"127.0.0.1"_s, port, Identity, key('k'));
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
        QVERIFY(!client.isOpen());
    }

    void hostNamesAreLookedUp_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("connects");
        QTest::newRow("name") << u"localhost"_s << true;
        QTest::newRow("unknown name") << u"no-such-host.invalid"_s << false;
    }
    void hostNamesAreLookedUp()
    {
        QFETCH(QString, host);
        QFETCH(bool, connects);
        // Whichever of its addresses the name gives first, something listens there.
        m_listener = std::make_unique<Listener>();
        QVERIFY(m_listener->listen(QHostAddress::Any, 0));
        QBTlsSocket client;
        QSignalSpy encrypted(&client, &QBTlsSocket::encrypted);
        QSignalSpy failed(&client, &QBTlsSocket::disconnected);
        client.connectToHost(host, m_listener->serverPort(), Identity, key('k'));
        // The socket already counts as open right after connectToHost, while the name is still
        // being looked up.
        QVERIFY(client.isOpen());
        if (connects) {
            QTRY_COMPARE_WITH_TIMEOUT(encrypted.count(), 1, 20000);
            QVERIFY(client.isEncrypted());
            QVERIFY(!client.peerAddress().isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
            // The expected error is the fixed prefix followed by the host name exactly as it was
            // given.
            QCOMPARE(client.errorString(), u"host not found: "_s + host);
            QCOMPARE(encrypted.count(), 0);
        }
    }

    void lookupOutlivedByItsAttemptIsDropped()
    {
        // Closed while its name is looked up: nothing is signalled, and a socket deleted meanwhile is
        // not called when the answer comes.
        QBTlsSocket closed;
        QSignalSpy encrypted(&closed, &QBTlsSocket::encrypted);
        QSignalSpy failed(&closed, &QBTlsSocket::disconnected);
        closed.connectToHost(u"localhost"_s, m_listener->serverPort(), Identity, key('k'));
        // Aborted immediately, while its lookup is still pending.
        closed.abort();
        auto deleted = std::make_unique<QBTlsSocket>();
        deleted->connectToHost(u"localhost"_s, m_listener->serverPort(), Identity, key('k'));
        // Deleted with its lookup still pending; the test passes only if the late answer does not
        // reach the deleted object.
        deleted.reset();
        // A new attempt on the same socket is the one that counts.
        QBTlsSocket again;
        QSignalSpy againEncrypted(&again, &QBTlsSocket::encrypted);
        // The second connectToHost on again replaces this one. The failing lookup of the unknown
        // name must not end the later attempt, which connects through the literal address.
        again.connectToHost(u"no-such-host.invalid"_s, m_listener->serverPort(), Identity, key('k'));
        again.connectToHost(u"127.0.0.1"_s, m_listener->serverPort(), Identity, key('k'));
        QTRY_COMPARE_WITH_TIMEOUT(againEncrypted.count(), 1, 20000);
        // Runs the event loop for another half second, so the pending lookups of closed and
        // deleted finish before the spies are checked.
        QTest::qWait(500); // the lookups end meanwhile
        QCOMPARE(encrypted.count(), 0);
        QCOMPARE(failed.count(), 0);
        QVERIFY(!closed.isOpen());
        QVERIFY(again.isEncrypted());
    }

private:
    // Recreated in init and in hostNamesAreLookedUp, and reset in nothingListening.
    std::unique_ptr<Listener> m_listener;
};

QUORLAN_TEST_GUILESS_MAIN(tst_TlsSocket)
#include "tst_tlssocket.moc"
