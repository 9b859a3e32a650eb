#pragma once
// A window that stands in for Quorlan's task manager in Dremont's tests: it records what Dremont
// sends and can answer WM_TASK_READY with a parcel.

#include <QByteArray>
#include <QList>

#include "MessageLayer.h"

struct ReceivedMessage
{
    quint32 msg = 0;
    quint64 wParam = 0;
    qint64 lParam = 0;
};

class TaskManagerStub : public MessageWindow
{
    Q_OBJECT
public:
    explicit TaskManagerStub(QObject *parent = nullptr) : MessageWindow(QString(), parent) {}

    // When set, WM_TASK_READY is answered with this hex text by WM_COPYDATA (wParam: task id).
    QByteArray answerHex;
    bool answerReady = true;

    QList<ReceivedMessage> received;
    HWND32 dremontWindow = 0;

    int count(quint32 msg) const
    {
        int n = 0;
        for (const ReceivedMessage &m : received)
            n += m.msg == msg ? 1 : 0;
        return n;
    }
    const ReceivedMessage *first(quint32 msg) const
    {
        for (const ReceivedMessage &m : received)
            if (m.msg == msg)
                return &m;
        return nullptr;
    }

signals:
    void messageReceived(quint32 msg);

protected:
    qint64 windowProc(const WindowMessage &m) override;
};
