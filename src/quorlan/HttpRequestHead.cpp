/*
 * Finds the blank line that ends an HTTP request head, then splits the head into lines and fills
 * an HttpRequestHead. The request line gives the method, target and path, and each later line
 * gives one name/value pair, kept in the order sent. Callers pass the bytes received so far and
 * try again on Incomplete; once the head is Complete, headLength tells where the body begins.
 */
#include "HttpRequestHead.h"

QByteArray HttpRequestHead::header(QByteArrayView name) const
{
    for (const auto &h : headers) {
        if (QByteArrayView(h.first).compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

HttpHeadStatus ParseHttpRequestHead(QByteArrayView data, HttpRequestHead &head, qsizetype *headLength)
{
    // A head ends at the first empty line; lines end in CRLF (a bare LF is accepted too).
    qsizetype end = -1;
    qsizetype bodyStart = -1;
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (data[i] != '\n')
            continue;
        // Example: in "GET / HTTP/1.1\n\n" the LF at index 14 is followed by another LF, so end is
        // 15 and bodyStart is 16; the CRLF form below skips one more byte.
        if (i + 1 < data.size() && data[i + 1] == '\n') {
            end = i + 1;
            bodyStart = i + 2;
            break;
        }
        if (i + 2 < data.size() && data[i + 1] == '\r' && data[i + 2] == '\n') {
            end = i + 1;
            bodyStart = i + 3;
            break;
        }
    }
    if (end < 0)
        return HttpHeadStatus::Incomplete;

    head = HttpRequestHead();
    // end stops just after the last header's LF, so the split leaves a trailing empty piece, which
    // the isEmpty test below skips.
    const QList<QByteArray> lines = data.first(end).toByteArray().split('\n');
    bool first = true;
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (first) {
            first = false;
            // simplified() collapses runs of spaces and tabs, so "GET  /x  HTTP/1.1" still splits
            // into exactly three parts.
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() != 3 || !parts[2].startsWith("HTTP/") || parts[0].isEmpty() ||
                parts[1].isEmpty())
                return HttpHeadStatus::Invalid;
            head.method = parts[0];
            head.target = parts[1];
            const qsizetype q = head.target.indexOf('?');
            head.path = q < 0 ? head.target : head.target.left(q);
            continue;
        }
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // A line with no colon, or one that starts with a colon, makes the whole head Invalid;
        // repeated names are all kept, and header() returns the first.
        if (colon <= 0)
            return HttpHeadStatus::Invalid;
        head.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    if (headLength)
        *headLength = bodyStart;
    return HttpHeadStatus::Complete;
}
