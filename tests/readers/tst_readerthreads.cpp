// The readers' own threads, through the real service: every call of a reader runs on one thread, a
// reader that hangs holds up only its own callers, and requests that cannot wait for it are refused at
// once with the busy failure.

#include "DeviceFixture.h"
#include "TestMain.h"
#include "unitWebSocketServer.h"

#include <QSet>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

namespace {
const QString OneCard = QStringLiteral("oneCard");
const QString IdCard = QStringLiteral("orviIdCard");
const QString Dc = QStringLiteral("dcrf32");
const QString Syn = QStringLiteral("synidcard");
const QString Busy = QStringLiteral("读卡器正忙，请稍后再试！");
constexpr int MaxWaiting = 8; // requests that may wait for a reader busy with another

// The threads (the second word of a call log line) that called a library.
QSet<QString> ThreadsOf(const QStringList &calls, const QString &library)
{
    QSet<QString> threads;
    for (const QString &line : calls) {
        const QStringList parts = line.split(u' ');
        if (parts.size() >= 2 && parts[0] == library)
            threads.insert(parts[1]);
    }
    return threads;
}
} // namespace

class TestReaderThreads : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void idCardCallsShareOneThread();
    void otherCommandsKeepTheirSpeedWhileAReaderHangs(); // last: leaves the one-card reader hanging

private:
    std::unique_ptr<DeviceFixture> m_fixture;
};

void TestReaderThreads::initTestCase()
{
    m_fixture = std::make_unique<DeviceFixture>();
    QVERIFY(m_fixture->setUp());
}

void TestReaderThreads::idCardCallsShareOneThread()
{
    DeviceFixture &fixture = *m_fixture;
    QVERIFY(fixture.state().attach(Syn));
    QVERIFY(fixture.state().putIdCard(Syn, {{QStringLiteral("name"), QStringLiteral("张三")},
                                            {QStringLiteral("idno"), QStringLiteral("110101199001011234")}}));
    QVERIFY(fixture.state().setDelay(Syn, 2)); // so that requests of both pages meet
    fixture.state().clearCalls();
    ServiceClient second;
    QVERIFY(second.open(fixture.service().server().Port()));
    ServiceClient &first = fixture.client();
    const int firstBefore = int(first.messages().size());
    const int secondBefore = int(second.messages().size());
    const int rounds = 4;
    for (int i = 0; i < rounds; ++i) {
        first.send(DeviceCommand(IdCard, QStringLiteral("getIDCardTextInfo")));
        second.send(DeviceCommand(IdCard, QStringLiteral("getDeviceID")));
    }
    QVERIFY(first.waitMessages(firstBefore + rounds, 30000));
    QVERIFY(second.waitMessages(secondBefore + rounds, 30000));
    for (const QString &reply : first.messages().mid(firstBefore))
        QVERIFY2(reply.contains(QStringLiteral("\"IDCardNo\":\"110101199001011234\"")), qPrintable(reply));
    const QStringList calls = fixture.state().calls();
    QVERIFY(calls.size() >= 2 * rounds);
    QCOMPARE(ThreadsOf(calls, Syn).size(), 1);
}

void TestReaderThreads::otherCommandsKeepTheirSpeedWhileAReaderHangs()
{
    DeviceFixture &fixture = *m_fixture;
    ReaderState &state = fixture.state();
    QVERIFY(state.attach(Dc));
    QVERIFY(state.putCard(ReaderState::blankCard(0x12345678, "4F52564943A1")));
    QVERIFY(state.attach(Syn));
    QVERIFY(state.setDelay(Dc, 60000)); // every call of the one-card reader hangs for a minute
    const quint16 port = fixture.service().server().Port();

    // More pages ask the hanging reader than the service has workers.
    const int pages = 2 * QThread::idealThreadCount() + MaxWaiting + 2;
    std::vector<std::unique_ptr<ServiceClient>> clients;
    for (int i = 0; i < pages; ++i) {
        clients.push_back(std::make_unique<ServiceClient>());
        QVERIFY(clients.back()->open(port));
        clients.back()->send(
            DeviceCommand(OneCard, QStringLiteral("getICId"), {}, QStringLiteral("h%1").arg(i)));
    }
    // Those that cannot wait are refused at once: all but the one running and those waiting.
    const auto refused = [&] {
        int count = 0;
        for (int i = 0; i < pages; ++i) {
            const QStringList replies = clients[i]->messages().mid(1);
            if (replies.contains(
                    DeviceFail(OneCard, QStringLiteral("getICId"), Busy, QStringLiteral("h%1").arg(i))))
                ++count;
        }
        return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(refused() >= pages - MaxWaiting - 1, 10000);

    // Meanwhile the service answers everything else, on other connections and on a refused one.
    ServiceClient other;
    QVERIFY(other.open(port));
    const auto quick = [](ServiceClient &client, const QString &command) {
        return client.request(command, 5000).value_or(QStringLiteral("<no reply within 5 s>"));
    };
    QVERIFY(quick(other, Command(QStringLiteral("getBatchInterval"), QStringLiteral("b1")))
                .startsWith(QStringLiteral("{\"result\":true")));
    QCOMPARE(quick(other, DeviceCommand(IdCard, QStringLiteral("getDeviceID"))),
             DeviceOk(IdCard, QStringLiteral("getDeviceID"),
                      Extra(QStringLiteral("deviceID"), QStringLiteral("011223344"))));
    QVERIFY(quick(other, DeviceCommand(QStringLiteral("localInfo"), QStringLiteral("getComputerName")))
                .startsWith(QStringLiteral("{\"result\":true")));
    // A further request for the hanging reader: refused at once, in its command's failure shape.
    QCOMPARE(quick(other, DeviceCommand(OneCard, QStringLiteral("beep"), {}, QStringLiteral("b2"))),
             DeviceFail(OneCard, QStringLiteral("beep"), Busy, QStringLiteral("b2")));
    ServiceClient *refusedPage = nullptr;
    for (int i = 0; i < pages && !refusedPage; ++i)
        if (clients[i]->messages().size() > 1)
            refusedPage = clients[i].get();
    QVERIFY(refusedPage);
    QVERIFY(quick(*refusedPage, Command(QStringLiteral("getBatchInterval"), QStringLiteral("b3")))
                .startsWith(QStringLiteral("{\"result\":true")));
    // None but the refused ones has an answer yet: the others still wait for the reader.
    QVERIFY(refused() <= pages - MaxWaiting);
    QVERIFY(state.setDelay(Dc, 0));
}

QUORLAN_TEST_MAIN(TestReaderThreads)
#include "tst_readerthreads.moc"
