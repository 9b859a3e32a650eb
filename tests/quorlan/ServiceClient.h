#pragma once
// A page's side of the command service for tests: a WebSocket client that waits for the greeting
// before it sends, and raw HTTP requests.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QWebSocket>

#include <optional>

class ServiceClient : public QObject
{
public:
    explicit ServiceClient(const QString &origin = {});

    // Opens ws://host:port + path and waits for the first message (the greeting).
    bool open(quint16 port, const QString &path = QStringLiteral("/"),
              const QString &host = QStringLiteral("127.0.0.1"));
    const QString &greeting() const { return m_greeting; }
    bool isConnected() const;
    // Waits until the connection is gone.
    bool waitClosed(int timeoutMs = 10000);

    // Sends text and waits for the next message.
    std::optional<QString> request(const QString &text, int timeoutMs = 10000);
    std::optional<QString> requestBinary(const QByteArray &bytes, int timeoutMs = 10000);
    void send(const QString &text);
    // Sends text, then a getBatchInterval probe: true when the next message is the probe's reply, so
    // that text got no reply (a connection handles its messages in order).
    bool noReplyTo(const QString &text);
    // Waits for count messages in all (the greeting included).
    bool waitMessages(int count, int timeoutMs = 10000);
    const QStringList &messages() const { return m_messages; }

    QWebSocket &socket() { return m_socket; }

private:
    std::optional<QString> waitNext(qsizetype before, int timeoutMs);

    QWebSocket m_socket;
    QStringList m_messages;
    QString m_greeting;
    int m_probe = 0;
};

// Sends bytes on a plain TCP connection and returns everything received until the server closes it
// (nullopt when it stays open longer than timeoutMs).
std::optional<QByteArray> RawHttp(quint16 port, const QByteArray &request, int timeoutMs = 10000,
                                  const QString &host = QStringLiteral("127.0.0.1"));

// The envelope of one command as the pages send it.
QString Command(const QString &actionType, const QString &requestId, const QString &paramJson = {});
