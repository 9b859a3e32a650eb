// OSSDown: downloads one file over HTTP or HTTPS and reports to a window of the message layer.
//
//   OSSDown <window> <address> <target path>
//
// Messages posted to <window>: WM_OSSDOWN_START (wParam: total size in bytes, 0 when unknown),
// WM_OSSDOWN_PROGRESS (lParam: bytes done), WM_OSSDOWN_FINISH, WM_OSSDOWN_ERROR (wParam 1: the target
// cannot be written, 2: network failure, 3: bad arguments, 4: the server refused the file).
// The target is written through a temporary file and appears only when the download is complete.
// Exit code: 0 finished, otherwise the error code.

#include "MessageLayer.h"
#include "unitPublicData.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

#include <cstdio>

namespace {
constexpr quint64 kErrOpenFile = 1;
constexpr quint64 kErrNetwork = 2;
constexpr quint64 kErrArguments = 3;
constexpr quint64 kErrOther = 4;

QString Unquoted(QString s)
{
    if (s.size() >= 2 && s.startsWith(u'"') && s.endsWith(u'"'))
        s = s.mid(1, s.size() - 2);
    return s;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();

    bool handleOk = false;
    const HWND32 wnd = args.size() > 1 ? HWND32(args.at(1).toUInt(&handleOk)) : 0;
    if (!handleOk || wnd == 0) {
        std::fprintf(stderr, "usage: OSSDown <window> <address> <target path>\n");
        return int(kErrArguments);
    }
    auto fail = [wnd](quint64 code) {
        PostMessage(wnd, WM_OSSDOWN_ERROR, code, 0);
        return int(code);
    };
    if (args.size() != 4)
        return fail(kErrArguments);
    const QUrl url(Unquoted(args.at(2)), QUrl::StrictMode);
    const QString target = Unquoted(args.at(3));
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https")) ||
        url.host().isEmpty() || target.isEmpty())
        return fail(kErrArguments);

    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        return fail(kErrOpenFile);

    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(30000);
    QNetworkReply *reply = nam.get(request);

    bool started = false;
    bool writeFailed = false;
    qint64 written = 0;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    auto announce = [&] {
        if (started)
            return;
        started = true;
        const qint64 total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        PostMessage(wnd, WM_OSSDOWN_START, quint64(qMax<qint64>(total, 0)), 0);
    };
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status >= 300)
            return; // an error page is not the file
        announce();
        const QByteArray chunk = reply->readAll();
        if (file.write(chunk) != chunk.size()) {
            writeFailed = true;
            reply->abort();
        }
        written += chunk.size();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 received, qint64) {
        if (!started || sinceProgress.elapsed() < 100)
            return;
        sinceProgress.restart();
        PostMessage(wnd, WM_OSSDOWN_PROGRESS, 0, received);
    });

    int rc = 0;
    QObject::connect(reply, &QNetworkReply::finished, &app, [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (writeFailed) {
            file.cancelWriting();
            rc = fail(kErrOpenFile);
        } else if (reply->error() != QNetworkReply::NoError || status >= 300) {
            file.cancelWriting();
            // Connection-level failures (below 100) are the network's; the rest is the server's answer.
            const bool network = reply->error() != QNetworkReply::NoError && int(reply->error()) < 100;
            std::fprintf(stderr, "OSSDown: %s\n", qPrintable(reply->errorString()));
            rc = fail(network ? kErrNetwork : kErrOther);
        } else {
            announce();
            const QByteArray rest = reply->readAll();
            written += rest.size();
            if (file.write(rest) != rest.size() || !file.commit()) {
                rc = fail(kErrOpenFile);
            } else {
                PostMessage(wnd, WM_OSSDOWN_PROGRESS, 0, written);
                PostMessage(wnd, WM_OSSDOWN_FINISH, 0, 0);
            }
        }
        QCoreApplication::exit(rc);
    });
    return QCoreApplication::exec();
}
