// The baseline of Quorlan's start: a bare Qt program (the same application object as Quorlan's) that
// serves a WebSocket echo on 127.0.0.1 and the given port, and nothing else.
// Usage: echo_server <port>

#include <QApplication>
#include <QHostAddress>
#include <QWebSocket>
#include <QWebSocketServer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QWebSocketServer server(QStringLiteral("echo"), QWebSocketServer::NonSecureMode);
    if (!server.listen(QHostAddress::LocalHost, quint16(QString::fromLocal8Bit(argv[1]).toUInt())))
        return 1;
    QObject::connect(&server, &QWebSocketServer::newConnection, &server, [&server] {
        while (QWebSocket *ws = server.nextPendingConnection()) {
            QObject::connect(ws, &QWebSocket::textMessageReceived, ws,
                             [ws](const QString &m) { ws->sendTextMessage(m); });
            QObject::connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
        }
    });
    return QApplication::exec();
}
