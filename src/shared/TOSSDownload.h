#pragma once

#include "MessageLayer.h"

#include <QElapsedTimer>
#include <QString>

#include <functional>

// One download through the outside downloader "OSSDown" in a program folder.
// The downloader gets, as separate arguments, this window's handle, the address and the target path;
// it reports with WM_OSSDOWN_START/PROGRESS/FINISH/ERROR. Download() keeps the event loop running and
// gives up after TimeoutMs without any message ("下载超时！"). Only messages from the started process count.
class TOSSDownload : public MessageWindow
{
public:
    explicit TOSSDownload(const QString &programFolder);

    bool Download(const QString &url, const QString &targetPath);

    int TimeoutMs;        // [Config] OSSDownTimeout of the folder's Config.ini, default 60000
    QString ErrorText;    // the reason of the last failure
    qint64 TotalSize = 0; // wParam of WM_OSSDOWN_START
    qint64 DoneSize = 0;  // lParam of the last WM_OSSDOWN_PROGRESS
    std::function<void(qint64)> OnStart;
    std::function<void(qint64)> OnProgress;

    static QString ErrorReason(quint64 code);

protected:
    qint64 windowProc(const WindowMessage &m) override;

private:
    QString FFolder;
    qint64 FPid = 0;
    int FState = 0;            // 0 waiting, 1 started, 3 finished, 4 failed
    QElapsedTimer FSinceHeard; // since the start or the downloader's last message
};
