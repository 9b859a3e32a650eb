#pragma once
// The baseline of the service benchmarks: a bare QWebSocketServer that answers every text message
// with itself, padded with spaces to replySize characters when shorter (so that its reply is as long
// as the real one). It serves on the thread it lives in; a benchmark runs it on a thread of its own or
// in a process of its own. Await and Median are the benchmarks' shared waiting and summing.

#include "../BenchMedian.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

class EchoServer : public QObject
{
public:
    explicit EchoServer(QObject *parent = nullptr)
        : QObject(parent), m_server(QStringLiteral("echo"), QWebSocketServer::NonSecureMode)
    {
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *ws = m_server.nextPendingConnection()) {
                ws->setParent(this);
                connect(ws, &QWebSocket::textMessageReceived, ws, [this, ws](const QString &m) {
                    const int size = replySize.load(std::memory_order_relaxed);
                    ws->sendTextMessage(m.size() < size ? m + QString(size - m.size(), u' ') : m);
                });
                connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
            }
        });
    }

    // Listens on a free loopback port; 0 when it cannot.
    quint16 listen() { return m_server.listen(QHostAddress::LocalHost, 0) ? m_server.serverPort() : 0; }

    std::atomic<int> replySize{0};

private:
    QWebSocketServer m_server;
};

// Waits for cond while handling events, woken by each event rather than by a polling sleep.
inline bool Await(const std::function<bool()> &cond, int timeoutMs)
{
    QTimer tick;
    tick.start(50);
    QElapsedTimer timer;
    timer.start();
    while (!cond()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}
