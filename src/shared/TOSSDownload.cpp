/*
 * Runs the downloader program from the configured folder and waits for it in a nested event loop
 * while it reports back by window messages to this object's window. Download() starts the process
 * with this window's handle. windowProc() then records the size, progress and outcome that
 * messages from that process carry. A 50 ms timer ends the wait on finish, on failure, or on
 * silence longer than TimeoutMs. FState, FPid and FSinceHeard are the state the two methods share.
 */
#include "TOSSDownload.h"

#include "IniFile.h"
#include "Process.h"
#include "ProgramFolder.h"
#include "unitPublicData.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcOSSDownload, "quorlan.ossdownload")

// ---------------------------------------------------------------------------------------------------
// The outside downloader

TOSSDownload::TOSSDownload(const QString &programFolder) : MessageWindow(QString()), FFolder(programFolder)
{
    if (!FFolder.endsWith(u'/'))
        FFolder += u'/';
    IniFile ini(FFolder + QStringLiteral("Config.ini"));
    // A missing key gives 60000 ms, and a zero or negative value is replaced by the same default
    // below.
    TimeoutMs = ini.readInteger(QStringLiteral("Config"), QStringLiteral("OSSDownTimeout"), 60000);
    if (TimeoutMs <= 0)
        TimeoutMs = 60000;
}

QString TOSSDownload::ErrorReason(quint64 code)
{
    // Only codes 1 to 3 have their own text; 0 and every other code fall to the generic text.
    switch (code) {
    case 1:
        return QStringLiteral("打开文件失败！");
    case 2:
        return QStringLiteral("下载文件过程异常，请检查网络后重试！");
    case 3:
        return QStringLiteral("参数不正确！");
    default:
        return QStringLiteral("下载文件过程异常！");
    }
}

qint64 TOSSDownload::windowProc(const WindowMessage &m)
{
    // The range test depends on the four downloader message numbers being consecutive, from START
    // to ERROR.
    if (m.msg < WM_OSSDOWN_START || m.msg > WM_OSSDOWN_ERROR)
        return MessageWindow::windowProc(m);
    // Only the downloader this object started may report.
    if (FPid == 0 || !m.fromOtherProcess || m.senderPid != FPid || FState >= 3)
        return 0;
    // Any accepted message restarts the silence timer, progress included, so a download that keeps
    // reporting never times out however long it takes.
    FSinceHeard.restart();
    switch (m.msg) {
    case WM_OSSDOWN_START:
        TotalSize = qint64(m.wParam);
        if (OnStart)
            OnStart(TotalSize);
        break;
    case WM_OSSDOWN_PROGRESS:
        DoneSize = m.lParam;
        if (OnProgress)
            OnProgress(DoneSize);
        break;
    case WM_OSSDOWN_FINISH:
        FState = 3;
        break;
    case WM_OSSDOWN_ERROR:
        ErrorText = ErrorReason(m.wParam);
        FState = 4;
        break;
    default:
        break;
    }
    return 0;
}

bool TOSSDownload::Download(const QString &url, const QString &targetPath)
{
    const QString program = FindPathIgnoringCase(FFolder, QStringLiteral("OSSDown"));
    ErrorText.clear();
    TotalSize = 0;
    DoneSize = 0;
    if (!QFileInfo(program).isFile()) {
        ErrorText = QStringLiteral("OSS下载文件不存在！");
        return false;
    }
    FState = 0;
    FPid = 0;
    qint64 pid = 0;
    // Separate arguments: the address and the path never pass through a shell.
    const int result = StartProgram(program, {QString::number(handle()), url, targetPath}, &pid);
    // A result of 32 or less counts as a failed start, and the generic reason is used for it.
    if (result <= 32) {
        ErrorText = ErrorReason(0);
        qCWarning(lcOSSDownload) << "cannot start the downloader, result" << result;
        return false;
    }
    FPid = pid;
    FState = 1;
    FSinceHeard.start();

    QEventLoop loop;
    QTimer tick;
    tick.setInterval(50);
    // The lambda only reads the state that windowProc changes; messages are delivered while
    // loop.exec() runs.
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (FState >= 3 || FSinceHeard.elapsed() > TimeoutMs)
            loop.quit();
    });
    tick.start();
    loop.exec();
    tick.stop();

    // A reported error (state 4) keeps the downloader's own reason; only a wait that ended with
    // neither finish nor error gets the timeout text.
    const bool ok = FState == 3;
    if (FState < 3)
        ErrorText = QStringLiteral("下载超时！");
    // State 5 and a zero pid make windowProc ignore any late message from the finished or
    // abandoned downloader.
    FState = 5;
    FPid = 0;
    return ok;
}
