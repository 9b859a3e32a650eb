#pragma once
// The frame that travels on a window's socket; docs/message-frames.md describes it for people.
//
// Every frame is a 48-byte header, all integers little-endian, followed by `length` data bytes:
//
//   offset size  field
//    0      4    magic 0x47534D51 (the bytes "QMSG")
//    4      1    version, 1
//    5      1    kind: 1 post, 2 send, 3 reply
//    6      2    reserved, 0
//    8      4    target window id (post, send) / answering window id (reply)
//   12      4    message number
//   16      8    wParam
//   24      8    lParam (signed); in a reply: the result
//   32      8    dwData (WM_COPYDATA)
//   40      4    sequence number, chosen by the sender; a reply repeats it
//   44      4    length of the data that follows (WM_COPYDATA bytes; 0 otherwise), at most MaxData

#include <QByteArray>
#include <QtEndian>

#include <cstring>

namespace MessageFrame {

constexpr quint32 Magic = 0x47534D51;
constexpr quint8 Version = 1;
constexpr int HeaderSize = 48;
constexpr quint32 MaxData = 128u * 1024 * 1024;

enum Kind : quint8 { Post = 1, Send = 2, Reply = 3 };

struct Header
{
    quint8 kind = 0;
    quint32 window = 0;
    quint32 msg = 0;
    quint64 wParam = 0;
    qint64 lParam = 0;
    quint64 dwData = 0;
    quint32 seq = 0;
    quint32 length = 0;
};

inline void encode(const Header &h, char *out)
{
    std::memset(out, 0, HeaderSize);
    qToLittleEndian<quint32>(Magic, out);
    out[4] = char(Version);
    out[5] = char(h.kind);
    qToLittleEndian<quint32>(h.window, out + 8);
    qToLittleEndian<quint32>(h.msg, out + 12);
    qToLittleEndian<quint64>(h.wParam, out + 16);
    qToLittleEndian<qint64>(h.lParam, out + 24);
    qToLittleEndian<quint64>(h.dwData, out + 32);
    qToLittleEndian<quint32>(h.seq, out + 40);
    qToLittleEndian<quint32>(h.length, out + 44);
}

enum class Status { Incomplete, Invalid, Complete };

// Reads a header from `avail` bytes. Incomplete: fewer than HeaderSize bytes; Invalid: wrong magic,
// version, kind or a length above MaxData. The data bytes are not looked at.
inline Status decode(const char *in, qsizetype avail, Header &h)
{
    if (avail < HeaderSize)
        return Status::Incomplete;
    if (qFromLittleEndian<quint32>(in) != Magic || quint8(in[4]) != Version)
        return Status::Invalid;
    h.kind = quint8(in[5]);
    if (h.kind < Post || h.kind > Reply || in[6] != 0 || in[7] != 0)
        return Status::Invalid;
    h.window = qFromLittleEndian<quint32>(in + 8);
    h.msg = qFromLittleEndian<quint32>(in + 12);
    h.wParam = qFromLittleEndian<quint64>(in + 16);
    h.lParam = qFromLittleEndian<qint64>(in + 24);
    h.dwData = qFromLittleEndian<quint64>(in + 32);
    h.seq = qFromLittleEndian<quint32>(in + 40);
    h.length = qFromLittleEndian<quint32>(in + 44);
    if (h.length > MaxData)
        return Status::Invalid;
    return Status::Complete;
}

} // namespace MessageFrame
