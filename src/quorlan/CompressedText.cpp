#include "CompressedText.h"

#include "Base64.h"
#include "Exception.h"

#include <QStringDecoder>

#include <zlib.h>

QString UnzipBase64Text(QStringView text, qint64 maxInflatedSize)
{
    const QByteArray compressed = DecodeBase64(text);

    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        throw Exception(QStringLiteral("解压初始化失败"));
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
        if (used == out.size()) {
            if (out.size() >= maxInflatedSize)
                throw Exception(QStringLiteral("解压后的数据超过%1字节的上限").arg(maxInflatedSize));
            // Text compresses to a tenth or so: start there, then double.
            const qsizetype grow = out.isEmpty() ? qMax<qsizetype>(compressed.size() * 8, 64 * 1024) : out.size();
            out.resize(qMin<qint64>(out.size() + grow, maxInflatedSize));
        }
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + used);
        const qsizetype room = qMin<qsizetype>(out.size() - used, 1 << 30);
        stream.avail_out = uInt(room);
        rc = inflate(&stream, Z_NO_FLUSH);
        used += room - qsizetype(stream.avail_out);
        if (rc == Z_STREAM_END)
            break;
        if (rc == Z_BUF_ERROR && stream.avail_in == 0)
            throw Exception(QStringLiteral("压缩数据不完整"));
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            throw Exception(QStringLiteral("压缩数据损坏：%1").arg(QString::fromLatin1(stream.msg ? stream.msg : "")));
    }
    out.truncate(used);

    QStringDecoder gbk("GB18030");
    if (!gbk.isValid())
        throw Exception(QStringLiteral("不支持GBK编码"));
    return gbk.decode(out);
}
