/*
 * Records every message it receives. On WM_TASK_READY it keeps the sender's window from wParam
 * and, when answerHex is set, answers with it.
 */
#include "TaskManagerStub.h"

#include "unitPublicData.h"

qint64 TaskManagerStub::windowProc(const WindowMessage &m)
{
    received.append({m.msg, m.wParam, m.lParam});
    if (m.msg == WM_TASK_READY) {
        dremontWindow = HWND32(m.wParam);
        if (answerReady && !answerHex.isNull())
            SendCopyData(dremontWindow, quint64(m.lParam), quint64(answerHex.size()), answerHex);
    }
    emit messageReceived(m.msg);
    return 0;
}
