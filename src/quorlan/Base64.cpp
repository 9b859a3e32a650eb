/*
 * Decodes Base64 held as UTF-16 text through a 128-entry lookup table built at compile time.
 * DecodeBase64 allocates room for the full groups, lets DecodeBase64Buf fill it, and trims the
 * array to the count it reports.
 */
#include "Base64.h"

#include <array>

namespace {
constexpr std::array<quint8, 128> MakeTable()
{
    // Entries left unset stay 0, so '=' and any other ASCII outside the alphabet decode as 0, as
    // do characters from 128 up via Value.
    std::array<quint8, 128> t{};
    for (int i = 0; i < 26; ++i) {
        t[size_t('A' + i)] = quint8(i);
        t[size_t('a' + i)] = quint8(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        t[size_t('0' + i)] = quint8(52 + i);
    t[size_t('+')] = 62;
    t[size_t('/')] = 63;
    return t;
}
constexpr std::array<quint8, 128> kValues = MakeTable();

inline unsigned Value(char16_t c)
{
    return c < 128 ? kValues[c] : 0;
}
} // namespace

qsizetype DecodeBase64Buf(const char16_t *source, char *destination, qsizetype length)
{
    qsizetype out = 0;
    const qsizetype groups = length / 4;
    for (qsizetype g = 0; g < groups; ++g) {
        const char16_t *p = source + g * 4;
        const unsigned a = Value(p[0]), b = Value(p[1]), c = Value(p[2]), d = Value(p[3]);
        // A '=' at p[2] ends the group after one byte, and a '=' at p[3] after two; for example
        // "TQ==" gives 19*4 + 16/16 = 77 ('M') only.
        destination[out++] = char(((a * 4) + (b / 16)) % 256);
        if (p[2] == u'=')
            continue;
        destination[out++] = char(((b * 16) + (c / 4)) % 256);
        if (p[3] == u'=')
            continue;
        destination[out++] = char(((c * 64) + d) % 256);
    }
    return out;
}

QByteArray DecodeBase64(QStringView text)
{
    // Three bytes per full group of four, with the characters of an incomplete group ignored; 10
    // characters give room for 6 bytes.
    QByteArray bytes(text.size() / 4 * 3, Qt::Uninitialized);
    const qsizetype n =
        DecodeBase64Buf(reinterpret_cast<const char16_t *>(text.utf16()), bytes.data(), text.size());
    bytes.truncate(n);
    return bytes;
}
