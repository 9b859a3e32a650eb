#pragma once
// Messages that the test peer (messagepeer) understands.

#include <QByteArray>
#include <QCryptographicHash>
#include <QtEndian>

namespace Peer {
constexpr quint32 Base = 0x0400;
constexpr quint32 EchoL = Base + 1;    // returns lParam
constexpr quint32 EchoW = Base + 2;    // returns wParam as a signed number
constexpr quint32 CallBack = Base + 3; // sends Base+20 (0, lParam) to window wParam; returns its answer + 1
constexpr quint32 PostThenReply = Base + 4; // posts Base+21 (i, 0) for i < lParam to window wParam, then
                                            // sends Base+20 (0, lParam) to it; returns lParam
constexpr quint32 Record = Base + 5;        // posted to the peer: records wParam in order
constexpr quint32 Report = Base + 6;   // returns the number of Record posts, -1 when one came out of order
constexpr quint32 LastCopy = Base + 7; // about the last copy data: wParam 0 its wParam, 1 dwData, 2 size
constexpr quint32 Die = Base + 8;      // ends the process at once from inside the handler
constexpr quint32 Slow = Base + 9;     // sleeps lParam ms, returns wParam
constexpr quint32 Quit = Base + 10;    // quits the peer after answering 1
constexpr quint32 CloseWindow = Base + 11; // destroys the peer's window inside the handler, answers 5
constexpr quint32 CopyBack = Base + 12;    // posted: sends lParam bytes of copy data to window wParam
constexpr quint32 Assist = Base + 89;      // 1 is answered 2 (the single-instance question)

constexpr quint32 Callback = Base + 20; // what CallBack sends back
constexpr quint32 Posted = Base + 21;   // what PostThenReply posts

// The hash that copy-data answers carry: 62 bits of a SHA-256 of the bytes.
inline qint64 hashOf(const QByteArray &data)
{
    const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
    return qint64(qFromLittleEndian<quint64>(digest.constData()) >> 2);
}
} // namespace Peer
