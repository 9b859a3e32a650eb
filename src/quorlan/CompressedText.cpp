/*
 * Turns a page's Base64 text of a zlib stream into a QString. UnzipBase64Text decodes and inflates
 * into a growing buffer under a size cap, reporting each buffer's bytes to an optional tally, then
 * hands the bytes to DecodeInflatedText, which picks UTF-8 or GBK. The GBK path uses a table of
 * every two-byte code, filled once from Qt's GB18030 decoder. Whenever the quick path meets
 * something it cannot map, the whole input is decoded by Qt instead, so both ways give the same
 * text.
 */
#include "CompressedText.h"

#include "Base64.h"
#include "Exception.h"

#include <QStringDecoder>

#include <zlib.h>

#include <array>

namespace {

// 126 lead bytes; TrailSpan is 191 slots, with the slot for 0x7F never filled, so the table has
// 126*191 = 24066 entries.
constexpr int LeadCount = 0xFE - 0x81 + 1; // lead bytes 0x81-0xFE
constexpr int TrailSpan = 0xFE - 0x40 + 1; // trail bytes 0x40-0xFE (0x7F is none)

// The characters of every two-byte code, read once through Qt's own decoder.
struct TwoByteTable
{
    std::array<char16_t, LeadCount * TrailSpan> chars{};
    bool usable = false;
};

const TwoByteTable &twoByteTable()
{
    // A function-local static, so it is built on first use only and the language makes that first
    // initialization thread-safe.
    static const TwoByteTable table = [] {
        TwoByteTable t;
        QByteArray codes;
        codes.reserve(LeadCount * TrailSpan * 2);
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                // 0x7F is left out of the byte string but keeps its slot in the table, so the
                // index is (lead-0x81)*TrailSpan + (trail-0x40); lead 0x81 with trail 0x80 lands
                // at 64.
                if (trail != 0x7F) {
                    codes.append(char(lead));
                    codes.append(char(trail));
                }
            }
        }
        QStringDecoder gbk("GB18030");
        if (!gbk.isValid())
            return t;
        const QString text = gbk.decode(codes);
        // k maps decoded units back to codes in order, which holds only when each code gave
        // exactly one unit; otherwise usable stays false.
        if (text.size() != codes.size() / 2)
            return t; // some code is not one UTF-16 unit: leave it all to Qt
        qsizetype k = 0;
        for (int lead = 0x81; lead <= 0xFE; ++lead) {
            for (int trail = 0x40; trail <= 0xFE; ++trail) {
                if (trail != 0x7F)
                    t.chars[size_t((lead - 0x81) * TrailSpan + (trail - 0x40))] = text.at(k++).unicode();
            }
        }
        t.usable = true;
        return t;
    }();
    return table;
}

QString decodeWithQt(QByteArrayView bytes)
{
    QStringDecoder gbk("GB18030");
    // Raises Exception when Qt has no GB18030 decoder; with the table unusable for that reason,
    // DecodeGbk raises too.
    if (!gbk.isValid())
        throw Exception(QStringLiteral("不支持GBK编码"));
    return gbk.decode(bytes);
}

} // namespace

QString DecodeGbk(QByteArrayView bytes)
{
    const TwoByteTable &table = twoByteTable();
    if (!table.usable)
        return decodeWithQt(bytes);
    // Every byte gives at most one UTF-16 unit.
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    char16_t *const begin = out;
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *const end = p + bytes.size();
    while (p < end) {
        const uchar c = *p;
        if (c < 0x80) {
            *out++ = c;
            ++p;
            continue;
        }
        if (c >= 0x81 && c <= 0xFE && end - p >= 2) {
            const uchar trail = p[1];
            if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) {
                const char16_t ch = table.chars[size_t((c - 0x81) * TrailSpan + (trail - 0x40))];
                // Codes that Qt reads as the replacement character are not taken from the table;
                // they reach the fallback below.
                if (ch != QChar::ReplacementCharacter) {
                    *out++ = ch;
                    p += 2;
                    continue;
                }
            } else if (trail >= 0x30 && trail <= 0x39 && end - p >= 4 && p[2] >= 0x81 && p[2] <= 0xFE &&
                       p[3] >= 0x30 && p[3] <= 0x39) {
                // A four-byte code (rare in datasets): Qt reads it.
                const QString four = decodeWithQt(QByteArrayView(p, 4));
                if (!four.isEmpty() && !four.contains(QChar::ReplacementCharacter)) {
                    for (QChar ch : four)
                        *out++ = ch.unicode();
                    p += 4;
                    continue;
                }
            }
        }
        // Anything else (a byte that starts no code, a broken or unmapped code): the whole text as Qt
        // reads it, so that the result never depends on the way taken.
        return decodeWithQt(bytes);
    }
    // Trims the result to the units actually written.
    text.truncate(out - begin);
    return text;
}

QString UnzipBase64Text(QStringView text, qint64 maxInflatedSize,
                        const std::function<void(qint64 bytes)> &tally)
{
    // Sums everything reported, so the final tally(-told) withdraws every buffer and leaves only
    // the 2*used reported for the text.
    qint64 told = 0; // of the byte buffers
    const auto tell = [&](qint64 bytes) {
        if (tally)
            tally(bytes);
        told += bytes;
    };
    // Reported before decoding, using the same bound that DecodeBase64 allocates.
    tell(text.size() / 4 * 3);
    QByteArray compressed = DecodeBase64(text);

    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        throw Exception(QStringLiteral("解压初始化失败"));
    // The guard calls inflateEnd on every way out, throws included.
    struct End
    {
        z_stream *s;
        ~End() { inflateEnd(s); }
    } end{&stream};

    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());

    QByteArray out;
    qsizetype used = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // The buffer grows only when it is full. The first size is max(8 * compressed size, 64
        // KiB) and each later growth doubles it, clipped at maxInflatedSize; 10000 compressed
        // bytes give 80000, then 160000. A full buffer that has already reached the cap raises.
        if (used == out.size()) {
            if (out.size() >= maxInflatedSize)
                throw Exception(QStringLiteral("解压后的数据超过%1字节的上限").arg(maxInflatedSize));
            // Text compresses to a tenth or so: start there, then double.
            const qsizetype grow =
                out.isEmpty() ? qMax<qsizetype>(compressed.size() * 8, 64 * 1024) : out.size();
            const qint64 size = qMin<qint64>(out.size() + grow, maxInflatedSize);
            tell(size - out.size());
            out.reserve(size); // exactly, so that what was told is what is taken
            out.resize(size);
        }
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + used);
        // avail_out is a uInt, so each call offers at most 1 GiB of room.
        const qsizetype room = qMin<qsizetype>(out.size() - used, 1 << 30);
        stream.avail_out = uInt(room);
        rc = inflate(&stream, Z_NO_FLUSH);
        used += room - qsizetype(stream.avail_out);
        if (rc == Z_STREAM_END)
            break;
        // No progress with all input consumed and no stream end means the data stops early. With
        // input left, the loop goes on and the buffer grows once it is full.
        if (rc == Z_BUF_ERROR && stream.avail_in == 0)
            throw Exception(QStringLiteral("压缩数据不完整"));
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            throw Exception(
                QStringLiteral("压缩数据损坏：%1").arg(QString::fromLatin1(stream.msg ? stream.msg : "")));
    }
    out.truncate(used);
    // The compressed bytes are freed before text decoding to lower the peak, though their reported
    // size is withdrawn only at the end.
    compressed = QByteArray();
    if (tally)
        tally(2 * used); // the text
    QString result = DecodeInflatedText(out);
    out = QByteArray();
    if (tally)
        tally(-told);
    return result;
}

namespace {

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// True when bytes begin (after blanks) with an XML declaration whose encoding is UTF-8.
bool DeclaresUtf8(QByteArrayView bytes)
{
    qsizetype p = 0;
    while (p < bytes.size() && IsXmlSpace(bytes[p]))
        ++p;
    // The declaration must start at the first non-blank byte; everything up to the first "?>" is
    // searched for the encoding.
    if (!bytes.sliced(p).startsWith("<?xml"))
        return false;
    const qsizetype end = bytes.indexOf("?>", p);
    if (end < 0)
        return false;
    const QByteArrayView declaration = bytes.sliced(p + 5, end - p - 5);
    qsizetype at = declaration.indexOf("encoding");
    // "encoding" must come first in the declaration or after a blank, so that it is not matched
    // inside a longer name.
    if (at < 0 || (at > 0 && !IsXmlSpace(declaration[at - 1])))
        return false;
    at += 8;
    while (at < declaration.size() && IsXmlSpace(declaration[at]))
        ++at;
    if (at >= declaration.size() || declaration[at] != '=')
        return false;
    ++at;
    while (at < declaration.size() && IsXmlSpace(declaration[at]))
        ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\''))
        return false;
    const char quote = declaration[at];
    const qsizetype close = declaration.indexOf(quote, at + 1);
    if (close < 0)
        return false;
    // Only the quoted value is compared, ignoring letter case, so encoding='Utf-8' counts.
    return declaration.sliced(at + 1, close - at - 1).compare("utf-8", Qt::CaseInsensitive) == 0;
}

} // namespace

QString DecodeInflatedText(QByteArrayView bytes)
{
    // The byte-order mark is dropped; with a UTF-8 declaration the bytes are decoded whole,
    // declaration included.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.sliced(3));
    if (DeclaresUtf8(bytes))
        return QString::fromUtf8(bytes);
    return DecodeGbk(bytes);
}
