/*
 * Drives the command service from the page's side in tests. Every text message the socket receives
 * is appended to one list in arrival order, and open keeps the first one as the greeting. request
 * and requestBinary note the list's size before sending, and waitNext returns the message at that
 * index. A reply is therefore matched by its position, which relies on the service answering each
 * connection's messages in order. noReplyTo builds on this with a probe command. RawHttp and
 * Command are free helpers: a plain TCP exchange and the JSON envelope of one command.
 */
#include "ServiceClient.h"

#include "TestSupport.h"

#include <QTcpSocket>
#include <QUrl>

ServiceClient::ServiceClient(const QString &origin) : m_socket(origin)
{
    // The handler is connected in the constructor, so messages that arrive before open returns are
    // already collected, the greeting among them.
    connect(&m_socket, &QWebSocket::textMessageReceived, this,
            [this](const QString &m) { m_messages.append(m); });
}

bool ServiceClient::open(quint16 port, const QString &path, const QString &host)
{
    m_socket.open(QUrl(QStringLiteral("ws://%1:%2%3").arg(host).arg(port).arg(path)));
    // The wait ends either on the first message or when the socket falls back to unconnected, as
    // it does on a refused or closed connection. A false result from WaitFor means neither
    // happened in time.
    if (!WaitFor([this] {
            return !m_messages.isEmpty() || m_socket.state() == QAbstractSocket::UnconnectedState;
        }))
        return false;
    // A connection that closed without sending anything counts as a failed open.
    if (m_messages.isEmpty())
        return false;
    m_greeting = m_messages.first();
    return true;
}

bool ServiceClient::isConnected() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

bool ServiceClient::waitClosed(int timeoutMs)
{
    return WaitFor([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
}

std::optional<QString> ServiceClient::waitNext(qsizetype before, int timeoutMs)
{
    // The wait's own result is ignored and the list is checked afterwards, so a reply that arrived
    // just before the connection dropped is still returned. For example, with only the greeting
    // received, before is 1 and the reply is m_messages[1].
    WaitFor([&] { return m_messages.size() > before || !isConnected(); }, timeoutMs);
    if (m_messages.size() > before)
        return m_messages.at(before);
    return std::nullopt;
}

std::optional<QString> ServiceClient::request(const QString &text, int timeoutMs)
{
    const qsizetype before = m_messages.size();
    m_socket.sendTextMessage(text);
    return waitNext(before, timeoutMs);
}

std::optional<QString> ServiceClient::requestBinary(const QByteArray &bytes, int timeoutMs)
{
    const qsizetype before = m_messages.size();
    m_socket.sendBinaryMessage(bytes);
    return waitNext(before, timeoutMs);
}

void ServiceClient::send(const QString &text)
{
    m_socket.sendTextMessage(text);
}

bool ServiceClient::noReplyTo(const QString &text)
{
    const qsizetype before = m_messages.size();
    // The counter gives each probe its own id ("probe-1", "probe-2", and so on), so an earlier
    // probe's reply is never mistaken for this one.
    const QString probe = QStringLiteral("probe-%1").arg(++m_probe);
    m_socket.sendTextMessage(text);
    m_socket.sendTextMessage(Command(QStringLiteral("getBatchInterval"), probe));
    const std::optional<QString> next = waitNext(before, 10000);
    // If text did get a reply, that reply sits at index before and this returns false.
    return next && next->contains(QStringLiteral("\"requestId\":\"%1\"").arg(probe));
}

bool ServiceClient::waitMessages(int count, int timeoutMs)
{
    return WaitFor([&] { return m_messages.size() >= count; }, timeoutMs);
}

std::optional<QByteArray> RawHttp(quint16 port, const QByteArray &request, int timeoutMs, const QString &host)
{
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { received += socket.readAll(); });
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(timeoutMs))
        return std::nullopt;
    socket.write(request);
    // Success needs the server to close the connection within timeoutMs. Bytes still buffered at
    // the close are read on the next line.
    if (!WaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs))
        return std::nullopt;
    received += socket.readAll();
    return received;
}

QString Command(const QString &actionType, const QString &requestId, const QString &paramJson)
{
    // actionType and requestId go in without JSON escaping. For example,
    // Command("getBatchInterval", "probe-1") gives
    // {"actionType":"getBatchInterval","requestId":"probe-1","version":"1.0"}.
    QString text = QStringLiteral("{\"actionType\":\"%1\",\"requestId\":\"%2\",\"version\":\"1.0\"")
                       .arg(actionType, requestId);
    // paramJson is raw JSON text appended as it is. An empty one leaves the param member out.
    if (!paramJson.isEmpty())
        text += QStringLiteral(",\"param\":") + paramJson;
    return text + u'}';
}
