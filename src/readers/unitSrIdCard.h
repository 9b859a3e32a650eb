#pragma once
// The SR ID-card reader: libSRIDreadcard.so and its photo decoder libWltRS.so, linked at build time
// (a program that uses this does not start without them), wrapped in small stateless functions that
// pass their arguments through and return the library's answer. Used by Quorlan's ID-card facade and
// by Tessavo. Needs only Qt Core.

#include <QByteArray>
#include <QString>

// The buffer readCard fills: each field is single-byte (GBK) text, ended by a NUL inside the field or
// filling its width without one.
struct TSrCardBuffer
{
    static constexpr int Size = 3638;
    char Bytes[Size] = {};
};

enum class TSrCardField {
    Address,   // offset 0, 1024 bytes
    GrantDept, // 1024, 256 (issuing authority)
    Born,      // 2304, 30
    IDCardNo,  // 2334, 20
    Nation,    // 2354, 50
    Name,      // 2404, 100
    UserLife,  // 2504, 50 (validity period)
    Sex,       // 2554, 10
};

struct TSrFieldPlace
{
    int Offset;
    int Width;
};

TSrFieldPlace SrFieldPlace(TSrCardField field);
// The field's bytes up to its first NUL or its width, whichever comes first, untrimmed.
QByteArray SrCardField(const TSrCardBuffer &buffer, TSrCardField field);

constexpr int SrDeviceIdSize = 118; // the buffer getDeviceInfo fills with NUL-ended text
constexpr int SrReadMode = 15;      // the mode every caller passes to readCard
constexpr int SrPhotoMode = 2;      // the mode passed to GetBmp
// The reader leaves a card's photo as this name with ".wlt" in the current folder.
inline constexpr char SrReaderPhotoName[] = "zp";

// getDeviceInfo into a buffer of SrDeviceIdSize bytes: 0 when it holds the device id, else a result code.
int SrGetDeviceInfo(char *deviceId);
// readCard: 0 when the buffer holds the card's fields, else a result code.
int SrReadIdCard(TSrCardBuffer &buffer, int mode = SrReadMode);
// setTheServer: the library's server address and port and a second host and port.
int SrSetServer(const QByteArray &address, int port, const QByteArray &secondHost, int secondPort);
// The code in decimal directly followed by its text (which begins with a blank), e.g. "-1 没有找到阅读器".
QString SrResultText(int code);
// True when GetBmp decodes name + ".wlt" (mode 2) into name + ".bmp", i.e. answers exactly 1.
bool SrDecodePhoto(const QString &nameWithoutExtension);
