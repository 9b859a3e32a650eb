#pragma once
// The head of one plain HTTP/1.1 request, as far as the command service's front needs it.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

struct HttpRequestHead
{
    QByteArray method;
    QByteArray target;                            // as sent, query string included
    QByteArray path;                              // target before any "?"
    QList<QPair<QByteArray, QByteArray>> headers; // names as sent, values trimmed

    // First header whose name equals name ignoring case; empty when absent.
    QByteArray header(QByteArrayView name) const;
};

enum class HttpHeadStatus {
    Incomplete, // no blank line yet: wait for more bytes
    Complete,   // parsed; headLength tells where the head ends
    Invalid     // not an HTTP request head
};

// Parses the request head at the start of data (up to and including the blank line).
HttpHeadStatus ParseHttpRequestHead(QByteArrayView data, HttpRequestHead &head,
                                    qsizetype *headLength = nullptr);
